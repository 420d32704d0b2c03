// AMQP through a proxy: the connection first asks the proxy for a tunnel to the broker (HTTP CONNECT, or
// SOCKS 4, 4A or 5, with a user name and password when the proxy wants them), then speaks AMQP through it as
// if connected directly; every reconnect goes through it too. The program sends a message through the broker
// and exits 0 when it came back.
//
//   kez_example_through_proxy AMQP-URI PROXY-URL
//   PROXY-URL: http://[user:password@]host:port, socks5://..., socks4://[user@]host:port or socks4a://...
//   e.g. kez_example_through_proxy amqp://guest:guest@127.0.0.1:5672/%2F socks5://127.0.0.1:1080
#include "example_support.h"
#include "kez_client.h"

#include <cstdio>
#include <stdexcept>
#include <string>

using namespace std::chrono_literals;

int main(int argc, char** argv) try {
    if (argc < 3) return example::Fail("usage: kez_example_through_proxy AMQP-URI PROXY-URL");
    const std::string uri = argv[1];

    // The broker's address is the one the proxy is asked to reach. A proxy that is not there, refuses the
    // login ("HTTP/1.0 407 Proxy Authentication Required", "SOCKS5 proxy: authentication failed.") or says
    // nothing throws from the constructor, within the connect's deadline.
    kez::amqp::ConnectionOptions options;
    options.proxy = kez::amqp::parse_proxy_url(argv[2]);
    options.connect_timeout = 5s;
    std::printf("connecting to %s through the proxy at %s:%d\n", uri.c_str(), options.proxy->host.c_str(),
                options.proxy->port);
    kez::amqp::Connection connection(uri, options);
    std::printf("connected through the proxy\n");

    // A round trip through an exclusive queue of this run shows the tunnel carries AMQP both ways.
    kez::amqp::Channel channel = connection.channel();
    const std::string queue =
        channel.declare_queue(example::UniqueName("example-proxy"), {.exclusive = true}).name;
    kez::amqp::Consumer consumer = channel.consume(queue, {.no_ack = true});
    const std::string message = "via the proxy";
    // Without confirms, a publish's operation ends once the message is written.
    channel.publish("", queue, message).get();
    const std::optional<kez::amqp::Delivery> delivery = consumer.next(10s);
    if (!delivery) return example::Fail("the message never came");
    if (delivery->message.text() != message)
        return example::Fail("the message came back changed: " + std::string(delivery->message.text()));
    std::printf("message sent and received through the proxy\n");
    std::printf("OK\n");
    return 0;
} catch (const std::invalid_argument& e) { // the proxy URL
    return example::Fail(e.what());
} catch (const kez::amqp::Error& e) {
    return example::Fail(e.what());
}
