// A consumer that acknowledges each message itself, with a prefetch limit: the broker sends no more than that
// many unacknowledged messages at a time, and a message not acknowledged goes back to the queue. The program
// first publishes N messages of its own, consumes and acks them, and exits 0 when all N came in order and the
// queue was left empty.
//
//   kez_example_consume_manual_ack [AMQP-URI [N]]   (default amqp://guest:guest@127.0.0.1:5672/%2F, 200)
#include "example_support.h"
#include "kez_amqp.h"

#include <cstdio>
#include <string>
#include <vector>

using namespace kez;

int main(int argc, char** argv) {
    const std::string uri = argc > 1 ? argv[1] : "amqp://guest:guest@127.0.0.1:5672/%2F";
    const size_t count = argc > 2 ? std::stoul(argv[2]) : 200;
    constexpr uint16_t Prefetch = 10;
    constexpr int Timeout = 10000; // ms

    // What the handlers report, declared before the client and the component so that it outlives them:
    // their destructors wait for handlers still running.
    example::TWaiter waiter;
    bool connected = false;
    std::string failure;
    std::vector<std::string> received; // bodies, in the order they came
    bool redelivered = false;
    int32_t ready = -1; // messages the queue holds, as the last declare said

    TkezWebSocketClient client;
    TkezWSPClient_AMQP amqp;
    client.Specifications().SetRFC6455(false); // AMQP straight on TCP
    client.SetNotifyEvents(neNoSync);          // events on the library's threads
    client.SetConnectTimeout(5000);
    try {
        ApplyAMQPUris({uri}, client, amqp);
    } catch (const EkezAMQPUriError& e) {
        return example::Fail(e.what());
    }

    const auto fail = [&](const std::string& aWhy) {
        waiter.Update([&] {
            if (failure.empty()) failure = aWhy;
        });
    };
    amqp.OnAMQPConnect = [&](TObject*) { waiter.Update([&] { connected = true; }); };
    amqp.OnAMQPDisconnect = [&](TObject*, const TkezAMQPFramePayload_Method_ConnectionClose& aClose, bool) {
        fail("connection closed: " + aClose.ReplyText());
    };
    amqp.OnAMQPException = [&](TObject*, const std::exception& e) { fail(e.what()); };
    client.OnException = [&](const TkezWSConnectionPtr&, const std::exception& e) { fail(e.what()); };
    amqp.OnAMQPQueueDeclare = [&](TObject*, const std::string&, const std::string&, int32_t aMessages,
                                  int32_t) { waiter.Update([&] { ready = aMessages; }); };
    // A delivery, on the consuming channel's own thread. The content lives only during the call: copy what
    // is kept. The ack names the delivery by its tag, on the channel it came on; "multiple" false acks this
    // one alone. A real consumer acks once the message is dealt with (stored, forwarded, ...).
    amqp.OnAMQPBasicDeliver = [&](TObject*, const std::string& aChannel,
                                  const TkezAMQPFramePayload_Method_BasicDeliver& aDeliver,
                                  TkezAMQPMessageContent& aContent) {
        const std::string body = aContent.Body().AsString();
        waiter.Update([&] {
            received.push_back(body);
            redelivered = redelivered || aDeliver.Redelivered();
        });
        amqp.AckMessage(aChannel, aDeliver.DeliveryTag(), false);
    };

    amqp.SetClient(&client);
    std::printf("connecting to %s\n", uri.c_str());
    client.SetActive(true);
    waiter.WaitFor(Timeout, [&] { return connected || !failure.empty(); });
    if (const auto [open, why] = waiter.Get([&] { return std::pair(connected, failure); }); !open)
        return example::Fail("no connection: " + (why.empty() ? std::string("no answer in time") : why));

    // A queue of this run, filled first. Exclusive: this connection's alone, gone when it closes.
    const std::string queue = example::UniqueName("example-consume");
    if (!amqp.OpenChannelEx("work", Timeout)) return example::Fail("could not open a channel");
    if (!amqp.DeclareQueueEx("work", queue, false, false, true, false, false, Timeout))
        return example::Fail("could not declare " + queue);
    std::printf("publishing %zu messages to %s\n", count, queue.c_str());
    for (size_t n = 1; n <= count; ++n)
        amqp.PublishMessage("work", "", queue, std::string("job ").append(std::to_string(n)), false, false);

    // The prefetch: at most this many unacknowledged messages on the channel at a time. Then the consumer,
    // with no-ack false, so that every message waits for its ack.
    if (!amqp.SetQoSEx("work", 0, Prefetch, false, Timeout)) return example::Fail("QoS refused");
    if (!amqp.ConsumeEx("work", queue, "example-worker", false, false, false, Timeout))
        return example::Fail("could not consume from " + queue);
    std::printf("consuming with a prefetch of %u\n", Prefetch);

    if (!waiter.WaitFor(Timeout, [&] { return received.size() >= count || !failure.empty(); }))
        return example::Fail(std::to_string(waiter.Get([&] { return received.size(); })).append(" received"));
    if (const std::string why = waiter.Get([&] { return failure; }); !why.empty()) return example::Fail(why);

    // Stop the consumer, then see what the queue holds: a message left unacknowledged would be back in it
    // once its channel closes, so close the channel and look from a fresh one.
    if (!amqp.CancelConsumeEx("work", "example-worker", Timeout)) return example::Fail("cancel failed");
    if (!amqp.CloseChannelEx("work", 200, "done", amqpClassNone, amqpMethodNone, Timeout))
        return example::Fail("channel close failed");
    if (!amqp.OpenChannelEx("check", Timeout)) return example::Fail("could not open a channel");
    // Passive: only asks how many messages the queue holds.
    if (!amqp.DeclareQueueEx("check", queue, true, false, false, false, false, Timeout))
        return example::Fail("passive declare failed");
    const int32_t left = waiter.Get([&] { return ready; });

    const auto [bodies, again] = waiter.Get([&] { return std::pair(received, redelivered); });
    if (bodies.size() != count) return example::Fail(std::to_string(bodies.size()).append(" messages came"));
    for (size_t n = 1; n <= count; ++n)
        if (bodies[n - 1] != std::string("job ").append(std::to_string(n)))
            return example::Fail("message " + std::to_string(n) + " was \"" + bodies[n - 1] + "\"");
    if (again) return example::Fail("a message came twice");
    if (left != 0) return example::Fail(std::to_string(left).append(" messages were left in the queue"));
    std::printf("received and acked all %zu in order; the queue is empty\n", count);

    amqp.CloseEx(200, "done", amqpClassNone, amqpMethodNone, Timeout);
    client.SetActive(false);
    std::printf("OK\n");
    return 0;
}
