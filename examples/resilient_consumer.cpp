// A consumer that outlives a broker restart. With AMQPOptions.Recovery on, and the socket client's watchdog
// reconnecting (with backoff), the component rebuilds after a reconnect what the program had set up: its
// channels with their QoS and confirm mode, its queue, its consumer. The queue is durable and the messages
// persistent, so what the broker held when it went down is there when it comes back.
//
// The program publishes a first batch and consumes it, but leaves the last few messages unacknowledged (work
// still in progress when the broker goes). Then the broker restarts: with a RESTART-COMMAND the program runs
// it, otherwise it asks you to restart the broker. After the recovery the unacknowledged messages come again,
// a second batch is published, and the program exits 0 once every message of both batches has arrived.
//
//   kez_example_resilient_consumer [AMQP-URI [RESTART-COMMAND]]
//   e.g. kez_example_resilient_consumer amqp://guest:guest@127.0.0.1:5672/%2F "sudo systemctl restart
//   rabbitmq-server"
#include "example_support.h"
#include "kez_amqp.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

using namespace kez;

int main(int argc, char** argv) {
    const std::string uri = argc > 1 ? argv[1] : "amqp://guest:guest@127.0.0.1:5672/%2F";
    const std::string restart = argc > 2 ? argv[2] : "";
    constexpr int Batch = 50, Unacked = 5, Timeout = 10000, RestartTimeout = 60000; // messages; ms
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // lines in the order they happen, beside the command's own

    // What the handlers report, declared before the client and the component so that it outlives them:
    // their destructors wait for handlers still running.
    example::TWaiter waiter;
    int connects = 0, disconnects = 0, recoveries = 0;
    std::atomic<bool> closing = false; // the program's own close at the end: nothing to report
    std::string failure;
    std::set<std::string> received;     // every message body seen, once each
    std::set<std::string> held, redone; // the unfinished ones: left unacked, then acked when they came again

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
    // Reconnect after a loss: the first attempt after 100 ms, then twice as long each time, up to 2 s.
    TkezWSWatchDogClient_Options watchDog;
    watchDog.SetEnabled(true);
    watchDog.SetBackoff(true);
    watchDog.SetBackoffMaxDelay(2000);
    client.SetWatchDog(watchDog);
    // Rebuild what this program set up on every new connection.
    TkezWSAMQP_Options options = amqp.AMQPOptions();
    options.SetRecovery(true);
    amqp.SetAMQPOptions(options);

    amqp.OnAMQPConnect = [&](TObject*) { waiter.Update([&] { ++connects; }); };
    amqp.OnAMQPDisconnect = [&](TObject*, const TkezAMQPFramePayload_Method_ConnectionClose& aClose,
                                bool aAck) {
        // A broker's close comes with its reason, then the socket's close (code 0); a line lost has only
        // that.
        if (closing) return;
        if (aClose.ReplyCode() != 0 && !aAck)
            std::printf("the broker closed the connection: %u %s\n", aClose.ReplyCode(),
                        aClose.ReplyText().c_str());
        else if (aClose.ReplyCode() == 0)
            std::printf("the connection is down\n");
        waiter.Update([&] { ++disconnects; });
    };
    // The watchdog's attempts while the broker is away fail here, until one connects.
    client.OnException = [&](const TkezWSConnectionPtr&, const std::exception& e) {
        std::printf("  no connection yet: %s\n", e.what());
    };
    amqp.OnAMQPRecoveryStarted = [&](TObject*) { std::printf("reconnected, recovering\n"); };
    amqp.OnAMQPRecovered = [&](TObject*) { waiter.Update([&] { ++recoveries; }); };
    amqp.OnAMQPRecoveryFailed = [&](TObject*, const std::string& aEntity, uint16_t aCode,
                                    const std::string& aText) {
        waiter.Update([&] {
            failure = "not recovered: " + aEntity + " (" + std::to_string(aCode) + " " + aText + ")";
        });
    };
    // Acks a message at once, save an unfinished one the first time it comes: it stays unacknowledged.
    amqp.OnAMQPBasicDeliver = [&](TObject*, const std::string& aChannel,
                                  const TkezAMQPFramePayload_Method_BasicDeliver& aDeliver,
                                  TkezAMQPMessageContent& aContent) {
        const std::string body = aContent.Body().AsString();
        bool hold = false;
        waiter.Update([&] {
            received.insert(body);
            if (body.rfind("unfinished-", 0) == 0 && !(hold = held.insert(body).second)) redone.insert(body);
        });
        if (hold) return;
        try {
            amqp.AckMessage(aChannel, aDeliver.DeliveryTag(), false);
        } catch (const std::exception& e) {
            // Down, or a tag of the lost connection: the broker delivers the message again.
            std::printf("  ack of %s refused: %s\n", body.c_str(), e.what());
        }
    };

    amqp.SetClient(&client);
    std::printf("connecting to %s\n", uri.c_str());
    client.SetActive(true);
    if (!waiter.WaitFor(Timeout, [&] { return connects > 0; })) return example::Fail("no connection");

    // A durable queue, declared on the consuming channel: the recovery declares it again before consuming,
    // which a broker that is still loading its queues after a restart needs.
    const std::string queue = example::UniqueName("example-resilient");
    if (!amqp.OpenChannelEx("consume", Timeout) ||
        !amqp.DeclareQueueEx("consume", queue, false, true, false, false, false, Timeout) ||
        !amqp.SetQoSEx("consume", 0, 20, false, Timeout) ||
        !amqp.ConsumeEx("consume", queue, "resilient", false, false, false, Timeout))
        return example::Fail("could not consume from " + queue);
    if (!amqp.OpenChannelEx("publish", Timeout) || !amqp.SelectConfirmEx("publish", Timeout))
        return example::Fail("no confirm channel");
    TkezAMQPBasicProperties persistent;
    persistent.SetDeliveryMode(amqpMDMPersistent); // written to disk: survives the broker's restart
    const auto publish = [&](const std::string& aPrefix, int aFrom, int aTo) {
        for (int n = aFrom; n <= aTo; ++n)
            amqp.PublishMessage("publish", "", queue, &persistent, aPrefix + std::to_string(n), false, false);
        return amqp.WaitForConfirms("publish", Timeout);
    };

    std::printf("publishing the first batch to %s\n", queue.c_str());
    if (!publish("before-", 1, Batch - Unacked) || !publish("unfinished-", 1, Unacked))
        return example::Fail("the first batch was not confirmed");
    if (!waiter.WaitFor(Timeout, [&] { return received.size() == Batch; }))
        return example::Fail("the first batch did not arrive");
    std::printf("first batch consumed, %d of it not acknowledged yet\n", Unacked);

    if (!restart.empty()) {
        std::printf("restarting the broker: %s\n", restart.c_str());
        if (std::system(restart.c_str()) != 0) return example::Fail("the restart command failed");
    } else {
        std::printf("restart the broker now (waiting %d s)\n", RestartTimeout / 1000);
    }
    if (!waiter.WaitFor(RestartTimeout, [&] { return disconnects > 0; }))
        return example::Fail("the connection never went down");
    if (!waiter.WaitFor(RestartTimeout, [&] { return recoveries > 0 || !failure.empty(); }))
        return example::Fail("no recovery in time");
    if (const std::string why = waiter.Get([&] { return failure; }); !why.empty()) return example::Fail(why);
    std::printf("recovered: channels, queue and consumer are back\n");

    if (!publish("after-", 1, Batch)) return example::Fail("the second batch was not confirmed");
    if (!waiter.WaitFor(Timeout, [&] { return received.size() == 2 * Batch && redone.size() == Unacked; }))
        return example::Fail(waiter.Get([&] {
            return std::to_string(received.size()) + " messages received, " + std::to_string(redone.size()) +
                   " unfinished ones again";
        }));
    std::printf("all %d messages received; the %d unfinished ones came again and were acked\n", 2 * Batch,
                Unacked);

    amqp.DeleteQueueEx("consume", queue, false, false, false, Timeout);
    closing = true;
    amqp.CloseEx(200, "done", amqpClassNone, amqpMethodNone, Timeout); // no recovery after this close
    client.SetActive(false);
    std::printf("OK\n");
    return 0;
}
