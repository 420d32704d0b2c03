// AMQP through a proxy: the socket client first asks the proxy for a tunnel to the broker (HTTP CONNECT, or
// SOCKS 4, 4A or 5, with a user name and password when the proxy wants them), then speaks AMQP through it as
// if connected directly. The program sends a message through the broker and exits 0 when it came back.
//
//   kez_example_through_proxy AMQP-URI PROXY-URL
//   PROXY-URL: http://[user:password@]host:port, socks5://..., socks4://[user@]host:port or socks4a://...
//   e.g. kez_example_through_proxy amqp://guest:guest@127.0.0.1:5672/%2F socks5://127.0.0.1:1080
#include "example_support.h"
#include "kez_amqp.h"

#include <charconv>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

using namespace kez;

namespace {

// A proxy URL in the socket client's terms (no percent-decoding: keep the credentials plain).
std::optional<TkezWSProxy_Options> ParseProxyUrl(const std::string& aUrl) {
    static const std::map<std::string, TwsProxy> Schemes = {
        {"http", pxyHTTP}, {"socks4", pxySocks4}, {"socks4a", pxySocks4A}, {"socks5", pxySocks5}};
    const size_t schemeEnd = aUrl.find("://");
    const auto scheme = Schemes.find(aUrl.substr(0, schemeEnd));
    if (schemeEnd == std::string::npos || scheme == Schemes.end()) return std::nullopt;
    std::string rest = aUrl.substr(schemeEnd + 3);
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    TkezWSProxy_Options proxy;
    proxy.SetEnabled(true);
    proxy.SetProxyType(scheme->second);
    if (const size_t at = rest.rfind('@'); at != std::string::npos) {
        const std::string credentials = rest.substr(0, at);
        const size_t colon = credentials.find(':');
        proxy.SetUsername(credentials.substr(0, colon));
        if (colon != std::string::npos) proxy.SetPassword(credentials.substr(colon + 1));
        rest = rest.substr(at + 1);
    }
    const size_t colon = rest.rfind(':');
    int port = 0;
    if (colon == std::string::npos || colon == 0 ||
        std::from_chars(rest.data() + colon + 1, rest.data() + rest.size(), port).ec != std::errc() ||
        port < 1 || port > 65535)
        return std::nullopt;
    proxy.SetHost(rest.substr(0, colon));
    proxy.SetPort(port);
    return proxy;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) return example::Fail("usage: kez_example_through_proxy AMQP-URI PROXY-URL");
    const std::string uri = argv[1];
    constexpr int Timeout = 10000; // ms
    const std::optional<TkezWSProxy_Options> proxy = ParseProxyUrl(argv[2]);
    if (!proxy) return example::Fail(std::string("not a proxy URL: ").append(argv[2]));

    // What the handlers report, declared before the client and the component so that it outlives them:
    // their destructors wait for handlers still running.
    example::TWaiter waiter;
    bool connected = false;
    std::string failure, received;

    TkezWebSocketClient client;
    TkezWSPClient_AMQP amqp;
    client.Specifications().SetRFC6455(false); // AMQP straight on TCP (inside the tunnel)
    client.SetNotifyEvents(neNoSync);          // events on the library's threads
    client.SetConnectTimeout(5000);
    client.SetReadTimeout(5000); // bounds the talk with the proxy: a silent proxy ends the connect
    try {
        ApplyAMQPUris({uri}, client, amqp); // the broker: the address the proxy is asked to reach
    } catch (const EkezAMQPUriError& e) {
        return example::Fail(e.what());
    }
    client.SetProxy(*proxy); // every connect (and reconnect) now goes through it
    std::printf("connecting to %s:%d through the proxy at %s:%d\n", client.Host().c_str(), client.Port(),
                proxy->Host().c_str(), proxy->Port());

    const auto fail = [&](const std::string& aWhy) {
        waiter.Update([&] {
            if (failure.empty()) failure = aWhy;
        });
    };
    amqp.OnAMQPConnect = [&](TObject*) { waiter.Update([&] { connected = true; }); };
    amqp.OnAMQPDisconnect = [&](TObject*, const TkezAMQPFramePayload_Method_ConnectionClose& aClose, bool) {
        fail("connection closed: " + aClose.ReplyText());
    };
    // The proxy's refusal ("HTTP/1.0 407 Proxy Authentication Required", "SOCKS5 proxy: authentication
    // failed.", ...) lands here, as does a proxy that is not there.
    client.OnException = [&](const TkezWSConnectionPtr&, const std::exception& e) { fail(e.what()); };
    amqp.OnAMQPBasicDeliver = [&](TObject*, const std::string&,
                                  const TkezAMQPFramePayload_Method_BasicDeliver&,
                                  TkezAMQPMessageContent& aContent) {
        const std::string body = aContent.Body().AsString();
        waiter.Update([&] { received = body; });
    };

    amqp.SetClient(&client);
    client.SetActive(true);
    waiter.WaitFor(Timeout, [&] { return connected || !failure.empty(); });
    if (const auto [open, why] = waiter.Get([&] { return std::pair(connected, failure); }); !open)
        return example::Fail("no connection: " + (why.empty() ? std::string("no answer in time") : why));
    std::printf("connected through the proxy\n");

    // A round trip through an exclusive queue of this run shows the tunnel carries AMQP both ways.
    const std::string queue = example::UniqueName("example-proxy");
    const std::string message = "via the proxy";
    if (!amqp.OpenChannelEx("ch", Timeout) ||
        !amqp.DeclareQueueEx("ch", queue, false, false, true, false, false, Timeout) ||
        !amqp.ConsumeEx("ch", queue, "", false, true, false, Timeout))
        return example::Fail("could not set up " + queue);
    amqp.PublishMessage("ch", "", queue, message, false, false);
    if (!waiter.WaitFor(Timeout, [&] { return !received.empty(); }))
        return example::Fail("the message never came");
    if (const std::string body = waiter.Get([&] { return received; }); body != message)
        return example::Fail("the message came back changed: " + body);
    std::printf("message sent and received through the proxy\n");

    amqp.CloseEx(200, "done", amqpClassNone, amqpMethodNone, Timeout);
    client.SetActive(false);
    std::printf("OK\n");
    return 0;
}
