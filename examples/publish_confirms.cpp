// Publisher confirms: the broker says, for every message published on a confirm channel, that it has taken it
// (ack) or could not (nack). This program publishes N messages to a queue of its own and exits 0 once the
// broker has acked every one of them.
//
//   kez_example_publish_confirms [AMQP-URI [N]]     (default amqp://guest:guest@127.0.0.1:5672/%2F, 1000)
#include "example_support.h"
#include "kez_amqp.h" // the socket client, the AMQP component and the URIs that set them up

#include <cstdio>
#include <set>
#include <string>

using namespace kez;

int main(int argc, char** argv) {
    const std::string uri = argc > 1 ? argv[1] : "amqp://guest:guest@127.0.0.1:5672/%2F";
    const uint64_t count = argc > 2 ? std::stoull(argv[2]) : 1000;
    constexpr int Timeout = 10000; // ms, for every wait below

    // What the handlers below report, read by the main thread; declared before the client and the component
    // so that it outlives them (their destructors wait for handlers still running). Sequence numbers count
    // from 1 on a fresh confirm channel, so every number from 1 to N is outstanding until the broker settles
    // it.
    example::TWaiter waiter;
    bool connected = false;
    std::string failure;
    std::set<uint64_t> outstanding;
    for (uint64_t n = 1; n <= count; ++n)
        outstanding.insert(n);
    uint64_t acks = 0;
    int32_t held = -1; // messages in the queue, as the last declare reported

    // A socket client carries the bytes; the AMQP component rides on it and speaks AMQP. The client goes
    // last.
    TkezWebSocketClient client;
    TkezWSPClient_AMQP amqp;
    client.Specifications().SetRFC6455(false); // raw TCP: AMQP frames as they are, no WebSocket framing
    client.SetNotifyEvents(neNoSync); // events on the library's threads: this program has no GUI loop
    client.SetConnectTimeout(5000);
    try {
        // Host, port, user, password and virtual host from the URI ("/" is written %2F).
        ApplyAMQPUris({uri}, client, amqp);
    } catch (const EkezAMQPUriError& e) {
        return example::Fail(e.what());
    }

    // Handlers are set before connecting: they run on the library's threads from then on. The first failure
    // is the one to tell: a broker's refusal (its reason) is followed by the socket's close (no reason).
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
    // One ack may settle many messages at once: "multiple" means every number up to this one.
    amqp.OnAMQPConfirmAck = [&](TObject*, const std::string&, uint64_t aSequence, bool aMultiple) {
        waiter.Update([&] {
            ++acks;
            outstanding.erase(aMultiple ? outstanding.begin() : outstanding.find(aSequence),
                              outstanding.upper_bound(aSequence));
        });
    };
    amqp.OnAMQPConfirmNack = [&](TObject*, const std::string&, uint64_t aSequence, bool, bool) {
        fail(std::string("the broker nacked message ").append(std::to_string(aSequence)));
    };
    // A declare's reply: the queue's name and how many messages it holds.
    amqp.OnAMQPQueueDeclare = [&](TObject*, const std::string&, const std::string&, int32_t aMessages,
                                  int32_t) { waiter.Update([&] { held = aMessages; }); };

    amqp.SetClient(&client);
    std::printf("connecting to %s\n", uri.c_str());
    client.SetActive(true);
    waiter.WaitFor(Timeout, [&] { return connected || !failure.empty(); });
    if (const auto [open, why] = waiter.Get([&] { return std::pair(connected, failure); }); !open)
        return example::Fail("no connection: " + (why.empty() ? std::string("no answer in time") : why));

    // A channel, switched to confirm mode, and an exclusive queue (gone when this connection closes).
    const std::string queue = example::UniqueName("example-confirms");
    if (!amqp.OpenChannelEx("publisher", Timeout)) return example::Fail("could not open a channel");
    if (!amqp.SelectConfirmEx("publisher", Timeout)) return example::Fail("no confirm mode");
    if (!amqp.DeclareQueueEx("publisher", queue, false, false, true, false, false, Timeout))
        return example::Fail("could not declare " + queue);

    // Through the default exchange ("") a routing key names the queue itself. Each publish returns its
    // sequence number; nothing waits here, the acks come in while the loop goes on.
    std::printf("publishing %llu messages to %s\n", static_cast<unsigned long long>(count), queue.c_str());
    for (uint64_t n = 1; n <= count; ++n) {
        const uint64_t sequence = amqp.PublishMessage(
            "publisher", "", queue, std::string("message ").append(std::to_string(n)), false, false);
        if (sequence != n) return example::Fail("unexpected sequence number " + std::to_string(sequence));
    }

    // Wait, with a deadline, until nothing is outstanding (or something went wrong).
    if (!waiter.WaitFor(Timeout, [&] { return outstanding.empty() || !failure.empty(); }))
        return example::Fail(
            std::to_string(waiter.Get([&] { return outstanding.size(); })).append(" not confirmed in time"));
    if (const std::string why = waiter.Get([&] { return failure; }); !why.empty()) return example::Fail(why);
    std::printf("all %llu messages acked, in %llu acks\n", static_cast<unsigned long long>(count),
                static_cast<unsigned long long>(waiter.Get([&] { return acks; })));

    // The blocking way to the same answer: true when every publish since the last call was acked.
    if (!amqp.WaitForConfirms("publisher", Timeout)) return example::Fail("WaitForConfirms disagrees");

    // Acked means enqueued: a passive declare reports how many messages the queue holds now (its event comes
    // before the Ex call returns).
    if (!amqp.DeclareQueueEx("publisher", queue, true, false, false, false, false, Timeout))
        return example::Fail("passive declare failed");
    const int32_t messages = waiter.Get([&] { return held; });
    if (messages != static_cast<int32_t>(count))
        return example::Fail(
            std::string("the queue holds ").append(std::to_string(messages)).append(" messages"));
    std::printf("the queue holds all %d\n", messages);

    amqp.CloseEx(200, "done", amqpClassNone, amqpMethodNone, Timeout);
    client.SetActive(false);
    std::printf("OK\n");
    return 0;
}
