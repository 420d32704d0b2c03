// A consumer that acknowledges each message itself, with a prefetch limit: the broker sends no more than that
// many unacknowledged messages at a time, and a message not acknowledged goes back to the queue. The program
// first publishes N messages of its own, consumes and acks them, and exits 0 when all N came in order and the
// queue was left empty.
//
//   kez_example_consume_manual_ack [AMQP-URI [N]]   (default amqp://guest:guest@127.0.0.1:5672/%2F, 200)
#include "example_support.h"
#include "kez_client.h"

#include <cstdio>
#include <string>
#include <vector>

using namespace std::chrono_literals;

int main(int argc, char** argv) try {
    const std::string uri = argc > 1 ? argv[1] : "amqp://guest:guest@127.0.0.1:5672/%2F";
    const size_t count = argc > 2 ? std::stoul(argv[2]) : 200;
    constexpr uint16_t Prefetch = 10;
    const auto numbered = [](std::string aText, size_t aNumber) {
        return aText.append(std::to_string(aNumber));
    };

    // Opening blocks until the broker has opened the connection, or throws with its reason.
    std::printf("connecting to %s\n", uri.c_str());
    kez::amqp::Connection connection(uri);
    kez::amqp::Channel channel = connection.channel();

    // A queue of this run, filled first. Exclusive: this connection's alone, gone when it closes. With
    // confirms, each publish's confirmation ends once the broker has the message.
    const std::string queue =
        channel.declare_queue(example::UniqueName("example-consume"), {.exclusive = true}).name;
    channel.confirm_select();
    std::printf("publishing %zu messages to %s\n", count, queue.c_str());
    std::vector<kez::amqp::Operation<void>> confirmations;
    for (size_t n = 1; n <= count; ++n)
        confirmations.push_back(channel.publish("", queue, numbered("job ", n)));
    for (auto& confirmation : confirmations)
        confirmation.get();

    // The consumer, with acks (no_ack false) and a prefetch: at most this many unacknowledged deliveries on
    // their way. next() hands the deliveries out in order, waiting at most the time given for each; a real
    // consumer acks once the message is dealt with (stored, forwarded, ...).
    const kez::amqp::ConsumeOptions options{.prefetch = Prefetch};
    kez::amqp::Consumer consumer = channel.consume(queue, options);
    std::printf("consuming with a prefetch of %u\n", Prefetch);
    for (size_t n = 1; n <= count; ++n) {
        std::optional<kez::amqp::Delivery> delivery = consumer.next(10s);
        if (!delivery) return example::Fail(numbered("message ", n) + " did not come");
        if (delivery->message.text() != numbered("job ", n))
            return example::Fail(numbered("message ", n) + " was \"" + std::string(delivery->message.text()) +
                                 "\"");
        if (delivery->redelivered) return example::Fail("a message came twice");
        delivery->ack();
    }

    // Stop the consumer, then see what the queue holds: a message left unacknowledged would be back in it
    // once its channel closes, so close the channel and look from a fresh one (passive: it only asks).
    consumer.cancel();
    channel.close();
    const uint32_t left = connection.channel().declare_queue(queue, {.passive = true}).message_count;
    if (left != 0) return example::Fail(std::to_string(left) + " messages were left in the queue");
    std::printf("received and acked all %zu in order; the queue is empty\n", count);
    std::printf("OK\n");
    return 0;
} catch (const kez::amqp::Error& e) {
    // Refused (the broker's code and text), unreachable (every address and why), or out of time.
    return example::Fail(e.what());
}
