// Request and reply over AMQP. A server consumes a request queue and answers each request to the queue its
// reply_to names, with the request's correlation_id, so that the client can tell which question an answer
// belongs to. The client asks twice: once with a reply queue of its own (exclusive, named by the broker),
// once with RabbitMQ's direct reply-to (the pseudo-queue amq.rabbitmq.reply-to, no queue at all). Server and
// client are two connections of this one process; it exits 0 when every answer came back right.
//
//   kez_example_rpc [AMQP-URI]                      (default amqp://guest:guest@127.0.0.1:5672/%2F)
#include "example_support.h"
#include "kez_amqp.h"

#include <cstdio>
#include <map>
#include <string>

using namespace kez;

namespace {

constexpr int Timeout = 10000; // ms

// One connection: the socket client, the AMQP component on it, and what its connect came to.
struct TConnection {
    // First, so that they outlive the client and the component: their destructors wait for handlers still
    // running, and those use them.
    example::TWaiter Waiter;
    bool Connected = false;
    std::string Failure;
    TkezWebSocketClient Client;
    TkezWSPClient_AMQP AMQP;
};

// Connects and waits for the broker to accept the connection; the reason when it did not. Set the other
// handlers first: the library calls them from its own threads as soon as the connection is up.
std::string Open(TConnection& c, const std::string& aUri) {
    c.Client.Specifications().SetRFC6455(false); // AMQP straight on TCP
    c.Client.SetNotifyEvents(neNoSync);          // events on the library's threads
    c.Client.SetConnectTimeout(5000);
    try {
        ApplyAMQPUris({aUri}, c.Client, c.AMQP);
    } catch (const EkezAMQPUriError& e) {
        return e.what();
    }
    // The first failure tells why: a broker's refusal (with its reason) is followed by the socket's close.
    const auto fail = [&c](const std::string& aWhy) {
        c.Waiter.Update([&] {
            if (c.Failure.empty()) c.Failure = aWhy;
        });
    };
    c.AMQP.OnAMQPConnect = [&c](TObject*) { c.Waiter.Update([&] { c.Connected = true; }); };
    c.AMQP.OnAMQPDisconnect = [fail](TObject*, const TkezAMQPFramePayload_Method_ConnectionClose& aClose,
                                     bool) { fail("connection closed: " + aClose.ReplyText()); };
    c.Client.OnException = [fail](const TkezWSConnectionPtr&, const std::exception& e) { fail(e.what()); };
    c.AMQP.SetClient(&c.Client);
    c.Client.SetActive(true);
    c.Waiter.WaitFor(Timeout, [&] { return c.Connected || !c.Failure.empty(); });
    const auto [open, why] = c.Waiter.Get([&] { return std::pair(c.Connected, c.Failure); });
    return open ? std::string() : why.empty() ? std::string("no answer in time") : why;
}

} // namespace

int main(int argc, char** argv) {
    const std::string uri = argc > 1 ? argv[1] : "amqp://guest:guest@127.0.0.1:5672/%2F";
    const std::string requests = example::UniqueName("example-rpc-requests");

    // --- the server: squares the number it is sent ---
    TConnection server;
    server.AMQP.OnAMQPBasicDeliver = [&](TObject*, const std::string& aChannel,
                                         const TkezAMQPFramePayload_Method_BasicDeliver& aDeliver,
                                         TkezAMQPMessageContent& aContent) {
        const TkezAMQPBasicProperties& request = aContent.Header().Header();
        const long long n = std::stoll(aContent.Body().AsString());
        TkezAMQPBasicProperties reply;
        reply.SetCorrelationId(request.CorrelationId());
        // The default exchange routes by queue name: reply_to is where the answer goes.
        server.AMQP.PublishMessage(aChannel, "", request.ReplyTo(), &reply, std::to_string(n * n), false,
                                   false);
        server.AMQP.AckMessage(aChannel, aDeliver.DeliveryTag(), false);
        std::printf("  server: %lld squared for %s, to %s\n", n, request.CorrelationId().c_str(),
                    request.ReplyTo().c_str());
    };
    if (const std::string why = Open(server, uri); !why.empty()) return example::Fail("server: " + why);
    if (!server.AMQP.OpenChannelEx("serve", Timeout) ||
        !server.AMQP.DeclareQueueEx("serve", requests, false, false, false, true, false, Timeout) ||
        !server.AMQP.ConsumeEx("serve", requests, "rpc-server", false, false, false, Timeout))
        return example::Fail("the server could not consume from " + requests);
    std::printf("server consuming from %s\n", requests.c_str());

    // --- the client: answers by correlation id, and the name the broker gives its reply queue ---
    // What the handlers report, declared before the client and the component so that it outlives them:
    // their destructors wait for handlers still running.
    example::TWaiter waiter;
    std::map<std::string, std::string> answers;
    std::string replyQueue, returned;

    TConnection caller;
    caller.AMQP.OnAMQPQueueDeclare = [&](TObject*, const std::string&, const std::string& aQueue, int32_t,
                                         int32_t) { waiter.Update([&] { replyQueue = aQueue; }); };
    caller.AMQP.OnAMQPBasicDeliver = [&](TObject*, const std::string&,
                                         const TkezAMQPFramePayload_Method_BasicDeliver&,
                                         TkezAMQPMessageContent& aContent) {
        const std::string id = aContent.Header().Header().CorrelationId(),
                          answer = aContent.Body().AsString();
        waiter.Update([&] { answers[id] = answer; });
    };
    // A request published mandatory that no queue takes (no server) comes back here.
    caller.AMQP.OnAMQPBasicReturn =
        [&](TObject*, const std::string&, const TkezAMQPFramePayload_Method_BasicReturn& r,
            TkezAMQPMessageContent&) { waiter.Update([&] { returned = r.ReplyText(); }); };
    if (const std::string why = Open(caller, uri); !why.empty()) return example::Fail("client: " + why);
    if (!caller.AMQP.OpenChannelEx("ask", Timeout)) return example::Fail("client: no channel");

    // Sends three requests answered at aReplyTo, then checks every answer.
    const auto ask = [&](const std::string& aReplyTo, const std::string& aPrefix) -> std::string {
        for (int n = 1; n <= 3; ++n) {
            TkezAMQPBasicProperties request;
            request.SetReplyTo(aReplyTo);
            request.SetCorrelationId(aPrefix + std::to_string(n));
            caller.AMQP.PublishMessage("ask", "", requests, &request, std::to_string(n * 7), true, false);
        }
        for (int n = 1; n <= 3; ++n) {
            const std::string id = aPrefix + std::to_string(n), expected = std::to_string(49 * n * n);
            if (!waiter.WaitFor(Timeout, [&] { return answers.count(id) > 0 || !returned.empty(); }))
                return "no answer for " + id;
            if (const std::string why = waiter.Get([&] { return returned; }); !why.empty())
                return "a request came back: " + why;
            const std::string answer = waiter.Get([&] { return answers[id]; });
            if (answer != expected) return id + " was answered " + answer + ", not " + expected;
            std::printf("client: %s answered %s\n", id.c_str(), answer.c_str());
        }
        return {};
    };

    // 1. A reply queue of the client's own: the empty name asks the broker for one, exclusive to this
    //    connection and deleted with it. No-ack: a lost reply is lost either way.
    if (!caller.AMQP.DeclareQueueEx("ask", "", false, false, true, true, false, Timeout))
        return example::Fail("client: no reply queue");
    const std::string queue = waiter.Get([&] { return replyQueue; });
    if (!caller.AMQP.ConsumeEx("ask", queue, "replies", false, true, false, Timeout))
        return example::Fail("client: could not consume replies");
    std::printf("client: asking with reply queue %s\n", queue.c_str());
    if (const std::string why = ask(queue, "queue-"); !why.empty()) return example::Fail(why);

    // 2. Direct reply-to: consume from amq.rabbitmq.reply-to with no-ack first, then publish the requests on
    //    the same channel with that name as reply_to; the broker hands the server a name that leads back
    //    here.
    if (!caller.AMQP.ConsumeEx("ask", "amq.rabbitmq.reply-to", "direct-replies", false, true, false, Timeout))
        return example::Fail("client: direct reply-to refused");
    std::printf("client: asking with direct reply-to\n");
    if (const std::string why = ask("amq.rabbitmq.reply-to", "direct-"); !why.empty())
        return example::Fail(why);

    caller.AMQP.CloseEx(200, "done", amqpClassNone, amqpMethodNone, Timeout);
    caller.Client.SetActive(false);
    server.AMQP.CloseEx(200, "done", amqpClassNone, amqpMethodNone, Timeout);
    server.Client.SetActive(false);
    std::printf("OK\n");
    return 0;
}
