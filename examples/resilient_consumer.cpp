// A consumer that outlives a broker restart. A connection reconnects (with backoff) after a loss and rebuilds
// what the program declared through it: its channels with their prefetch and confirm mode, its queue, its
// consumer, whose handler goes on receiving. The queue is durable and the messages persistent, so what the
// broker held when it went down is there when it comes back.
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
#include "kez_client.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The connection reports its losses and rebuilds to its metrics; this program only prints and counts them.
class TConnectionWatch : public kez::amqp::Metrics {
public:
    explicit TConnectionWatch(example::TWaiter& aWaiter) : FWaiter(aWaiter) {}
    void connection_lost() override {
        std::printf("the connection is down\n");
        FWaiter.Update([&] { ++Losses; });
    }
    void recovered() override {
        std::printf("reconnected: channels, queue and consumer are back\n");
        FWaiter.Update([&] { ++Recoveries; });
    }
    int Losses = 0, Recoveries = 0; // under the waiter's lock

private:
    example::TWaiter& FWaiter;
};

} // namespace

int main(int argc, char** argv) try {
    const std::string uri = argc > 1 ? argv[1] : "amqp://guest:guest@127.0.0.1:5672/%2F";
    const std::string restart = argc > 2 ? argv[2] : "";
    constexpr int Batch = 50, Unacked = 5, Timeout = 10000, RestartTimeout = 60000; // messages; ms
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // lines in the order they happen, beside the command's own

    // What the consumer's handler and the watch report; declared before the connection, whose end waits for
    // handlers still running.
    example::TWaiter waiter;
    std::set<std::string> received;     // every message body seen, once each
    std::set<std::string> held, redone; // the unfinished ones: left unacked, then acked when they came again
    auto watch = std::make_shared<TConnectionWatch>(waiter);

    // Recovery is on by default; an operation started while the broker is away waits for the rebuild up to
    // its deadline, here longer than a restart takes.
    kez::amqp::ConnectionOptions options;
    options.metrics = watch;
    options.operation_timeout = std::chrono::milliseconds(RestartTimeout);
    std::printf("connecting to %s\n", uri.c_str());
    kez::amqp::Connection connection(uri, options);

    // A durable queue, declared on the consuming channel: the recovery declares it again before consuming,
    // which a broker that is still loading its queues after a restart needs.
    kez::amqp::Channel consuming = connection.channel();
    const std::string queue =
        consuming.declare_queue(example::UniqueName("example-resilient"), {.durable = true}).name;
    // Acks a message at once, save an unfinished one the first time it comes: it stays unacknowledged.
    const auto handle = [&](kez::amqp::Delivery& aDelivery) {
        const std::string body(aDelivery.message.text());
        bool hold = false;
        waiter.Update([&] {
            received.insert(body);
            if (body.rfind("unfinished-", 0) == 0 && !(hold = held.insert(body).second)) redone.insert(body);
        });
        if (hold) return;
        try {
            aDelivery.ack();
        } catch (const kez::amqp::ClosedError& e) {
            // A delivery of the lost connection: the broker delivers the message again.
            std::printf("  ack of %s refused: %s\n", body.c_str(), e.what());
        }
    };
    const kez::amqp::ConsumeOptions consumeOptions{.tag = "resilient", .prefetch = 20};
    kez::amqp::Consumer consumer = consuming.consume(queue, handle, consumeOptions);

    kez::amqp::Channel publishing = connection.channel();
    publishing.confirm_select();
    const auto publish = [&](const std::string& aPrefix, int aFrom, int aTo) {
        std::vector<kez::amqp::Operation<void>> confirmations;
        for (int n = aFrom; n <= aTo; ++n) {
            kez::amqp::Message message(aPrefix + std::to_string(n));
            message.delivery_mode = kez::amqp::DeliveryMode::persistent; // on disk: survives the restart
            confirmations.push_back(publishing.publish("", queue, std::move(message)));
        }
        for (auto& confirmation : confirmations)
            confirmation.get();
    };

    std::printf("publishing the first batch to %s\n", queue.c_str());
    publish("before-", 1, Batch - Unacked);
    publish("unfinished-", 1, Unacked);
    if (!waiter.WaitFor(Timeout, [&] { return received.size() == Batch; }))
        return example::Fail("the first batch did not arrive");
    std::printf("first batch consumed, %d of it not acknowledged yet\n", Unacked);

    if (!restart.empty()) {
        std::printf("restarting the broker: %s\n", restart.c_str());
        if (std::system(restart.c_str()) != 0) return example::Fail("the restart command failed");
    } else {
        std::printf("restart the broker now (waiting %d s)\n", RestartTimeout / 1000);
    }
    if (!waiter.WaitFor(RestartTimeout, [&] { return watch->Losses > 0; }))
        return example::Fail("the connection never went down");
    if (!waiter.WaitFor(RestartTimeout, [&] { return watch->Recoveries > 0; }))
        return example::Fail("no recovery in time");

    publish("after-", 1, Batch);
    if (!waiter.WaitFor(Timeout, [&] { return received.size() == 2 * Batch && redone.size() == Unacked; }))
        return example::Fail(waiter.Get([&] {
            return std::to_string(received.size()) + " messages received, " + std::to_string(redone.size()) +
                   " unfinished ones again";
        }));
    std::printf("all %d messages received; the %d unfinished ones came again and were acked\n", 2 * Batch,
                Unacked);

    consumer.cancel();
    consuming.delete_queue(queue);
    std::printf("OK\n");
    return 0;
} catch (const kez::amqp::Error& e) {
    return example::Fail(e.what());
}
