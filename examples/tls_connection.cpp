// AMQP over TLS with both sides proven: the broker's certificate is verified against a CA file and its name
// checked, and the client shows a certificate of its own (whose key is protected by a pass phrase). The URI
// carries the files; the pass phrase comes as the second argument. The program prints the broker's chain as
// it is verified, sends a message through the broker and exits 0 when it came back.
//
//   kez_example_tls_connection AMQPS-URI [KEY-PASS-PHRASE]
//   e.g. amqps://guest:guest@127.0.0.1:5671/%2F?server_name_indication=localhost&cacertfile=ca.pem
//        &certfile=client.pem&keyfile=client.key
#include "example_support.h"
#include "kezSocket_OpenSSL.h" // TkezX509, the certificate a verification event shows
#include "kez_amqp.h"

#include <cstdio>
#include <string>
#include <vector>

using namespace kez;

int main(int argc, char** argv) {
    const std::string uri =
        argc > 1 ? argv[1] : "amqps://guest:guest@127.0.0.1:5671/%2F?server_name_indication=localhost";
    constexpr int Timeout = 10000; // ms

    // The URI alone, to say what is about to happen: amqps verifies the peer unless told verify_none.
    TkezAMQPUri parsed;
    try {
        parsed = ParseAMQPUri(uri);
    } catch (const EkezAMQPUriError& e) {
        return example::Fail(e.what());
    }
    if (!parsed.Secure || !parsed.VerifyPeer)
        return example::Fail("give an amqps:// URI that verifies the broker");
    std::printf("TLS to %s:%u, certificate checked for \"%s\" against %s\n", parsed.Host.c_str(), parsed.Port,
                parsed.ServerName.value_or(parsed.Host).c_str(),
                parsed.CACertFile.value_or("the system's CAs").c_str());

    // What the handlers report, declared before the client and the component so that it outlives them:
    // their destructors wait for handlers still running.
    example::TWaiter waiter;
    bool connected = false;
    std::string failure, received;
    std::vector<std::string> chain;

    TkezWebSocketClient client;
    TkezWSPClient_AMQP amqp;
    client.Specifications().SetRFC6455(false); // AMQP straight on TCP (here: on TLS)
    client.SetNotifyEvents(neNoSync);          // events on the library's threads
    client.SetConnectTimeout(5000);
    client.SetReadTimeout(5000); // bounds the TLS handshake: a silent server ends the connect
    ApplyAMQPUris({uri}, client, amqp);
    // The client key's pass phrase is no part of a URI.
    if (argc > 2) client.TLSOptions().SetPassword(argv[2]);

    const auto fail = [&](const std::string& aWhy) {
        waiter.Update([&] {
            if (failure.empty()) failure = aWhy;
        });
    };
    // Each certificate of the broker's chain as OpenSSL verifies it, from the root (highest depth) down to
    // the broker's own (depth 0). Accept starts as OpenSSL's verdict; leaving it as it is keeps the check
    // strict.
    client.OnSSLVerifyPeer = [&](TObject*, const TkezX509& aCertificate, bool aOk, int aDepth, int, bool&) {
        std::printf("  depth %d: %s (%s)\n", aDepth, aCertificate.Subject().c_str(),
                    aOk ? "verified" : "REJECTED");
        waiter.Update([&] { chain.push_back(std::to_string(aDepth).append(aOk ? ":ok" : ":bad")); });
    };
    amqp.OnAMQPConnect = [&](TObject*) { waiter.Update([&] { connected = true; }); };
    amqp.OnAMQPDisconnect = [&](TObject*, const TkezAMQPFramePayload_Method_ConnectionClose& aClose, bool) {
        fail("connection closed: " + aClose.ReplyText());
    };
    // A failed handshake (unknown CA, wrong name, wrong pass phrase, no client certificate) lands here.
    client.OnException = [&](const TkezWSConnectionPtr&, const std::exception& e) { fail(e.what()); };
    amqp.OnException = client.OnException;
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
    const std::vector<std::string> verified = waiter.Get([&] { return chain; });
    if (verified.empty() || verified.back() != "0:ok")
        return example::Fail("the broker's certificate was not verified");
    std::printf("connected over TLS, %zu certificates verified\n", verified.size());

    // Anything AMQP works as without TLS: a round trip through an exclusive queue of this run.
    const std::string queue = example::UniqueName("example-tls");
    const std::string message = "sealed in transit";
    if (!amqp.OpenChannelEx("ch", Timeout) ||
        !amqp.DeclareQueueEx("ch", queue, false, false, true, false, false, Timeout) ||
        !amqp.ConsumeEx("ch", queue, "", false, true, false, Timeout))
        return example::Fail("could not set up " + queue);
    amqp.PublishMessage("ch", "", queue, message, false, false);
    if (!waiter.WaitFor(Timeout, [&] { return !received.empty(); }))
        return example::Fail("the message never came");
    if (const std::string body = waiter.Get([&] { return received; }); body != message)
        return example::Fail("the message came back changed: " + body);
    std::printf("message sent and received over TLS\n");

    amqp.CloseEx(200, "done", amqpClassNone, amqpMethodNone, Timeout);
    client.SetActive(false);
    std::printf("OK\n");
    return 0;
}
