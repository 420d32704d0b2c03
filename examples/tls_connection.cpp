// AMQP over TLS with both sides proven: the broker's certificate is verified against a CA file and its name
// checked, and the client shows a certificate of its own (whose key is protected by a pass phrase). The URI
// carries the files; the pass phrase comes as the second argument. The program prints the broker's chain as
// it is verified, sends a message through the broker and exits 0 when it came back.
//
//   kez_example_tls_connection AMQPS-URI [KEY-PASS-PHRASE]
//   e.g. amqps://guest:guest@127.0.0.1:5671/%2F?server_name_indication=localhost&cacertfile=ca.pem
//        &certfile=client.pem&keyfile=client.key
#include "example_support.h"
#include "kez_client.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

using namespace std::chrono_literals;

int main(int argc, char** argv) try {
    const std::string uri =
        argc > 1 ? argv[1] : "amqps://guest:guest@127.0.0.1:5671/%2F?server_name_indication=localhost";
    if (uri.rfind("amqps://", 0) != 0) return example::Fail("give an amqps:// URI");

    // The chain as it is verified, from the root (highest depth) down to the broker's own (depth 0). The
    // hook runs on the connecting thread, hence the lock. Returning the check's verdict keeps it strict; a
    // program could also pin a fingerprint here.
    std::mutex lock;
    std::vector<kez::amqp::PeerCertificate> chain;
    kez::amqp::ConnectionOptions options;
    options.tls.verify_peer = [&](const kez::amqp::PeerCertificate& aCertificate) {
        std::printf("  depth %d: %s (%s)\n", aCertificate.depth, aCertificate.subject.c_str(),
                    aCertificate.verified ? "verified" : "REJECTED");
        std::lock_guard guard(lock);
        chain.push_back(aCertificate);
        return aCertificate.verified;
    };
    // The client key's pass phrase is no part of a URI.
    if (argc > 2) options.tls.key_pass_phrase = argv[2];

    // A failed handshake (unknown CA, wrong name, wrong pass phrase, no client certificate) throws here.
    std::printf("connecting over TLS\n");
    kez::amqp::Connection connection(uri, options);
    {
        std::lock_guard guard(lock);
        if (chain.empty() || chain.back().depth != 0 || !chain.back().verified)
            return example::Fail("the broker's certificate was not verified");
        std::printf("connected over TLS, %zu certificates verified\n", chain.size());
    }

    // Anything AMQP works as without TLS: a round trip through an exclusive queue of this run.
    kez::amqp::Channel channel = connection.channel();
    const std::string queue =
        channel.declare_queue(example::UniqueName("example-tls"), {.exclusive = true}).name;
    const kez::amqp::ConsumeOptions noAck{.no_ack = true};
    kez::amqp::Consumer consumer = channel.consume(queue, noAck);
    const std::string message = "sealed in transit";
    // Without confirms, a publish's operation ends once the message is written.
    channel.publish("", queue, message).get();
    const std::optional<kez::amqp::Delivery> delivery = consumer.next(10s);
    if (!delivery) return example::Fail("the message never came");
    if (delivery->message.text() != message)
        return example::Fail("the message came back changed: " + std::string(delivery->message.text()));
    std::printf("message sent and received over TLS\n");
    std::printf("OK\n");
    return 0;
} catch (const kez::amqp::Error& e) {
    return example::Fail(e.what());
}
