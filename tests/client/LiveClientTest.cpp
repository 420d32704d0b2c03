// The C++ interface against the tests' RabbitMQ: every operation in its blocking and its awaitable form, the
// errors a program catches, publishes that report their outcome, consumers three ways, typed arguments the
// broker reads by type, metrics and trace context.
#include "kez_client.h"

#include "Detached.h"
#include "ThreadSanitizerSuppressions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <coroutine>
#include <future>
#include <mutex>
#include <random>
#include <thread>

using namespace kez::amqp;
using kez::test::Detached;
using namespace std::chrono_literals;

#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() { return KEZ_TSAN_SUPPRESS_EXCEPTION_PTR_FREE; }
#endif

namespace {

const std::string Uri = "amqp://guest:guest@127.0.0.1:" + std::to_string(KEZ_TEST_AMQP_PORT) + "/%2F";

std::string UniqueName(const std::string& aPrefix) {
    static std::mt19937_64 random{std::random_device{}()};
    return aPrefix + "-" + std::to_string(random() % 1000000000);
}

template <typename T>
T Within(std::future<T>& aFuture, std::chrono::milliseconds aTime = 10s) {
    if (aFuture.wait_for(aTime) != std::future_status::ready) throw std::runtime_error("no result in time");
    return aFuture.get();
}

TEST(LiveConnection, RefusalsCarryTheBrokersCodeOrEveryAddressTried) {
    try {
        Connection refused("amqp://guest:wrong@127.0.0.1:" + std::to_string(KEZ_TEST_AMQP_PORT) + "/%2F",
                           {.recovery = false});
        FAIL() << "a wrong password opened a connection";
    } catch (const ConnectionError& e) {
        EXPECT_EQ(e.code(), 403) << e.what();
    }
    try {
        Connection unreachable("amqp://guest:guest@127.0.0.1:1/%2F",
                               {.recovery = false, .connect_timeout = 2000ms});
        FAIL() << "a closed port opened a connection";
    } catch (const ConnectionError& e) {
        EXPECT_EQ(e.code(), 0);
        EXPECT_THAT(e.text(), testing::HasSubstr("127.0.0.1"));
    }
    EXPECT_THROW(Connection("http://nowhere"), ConnectionError);
}

// TLS from an amqps URI: the hook sees the broker's chain down to its own certificate and its verdict is the
// one that counts; the client's key opens with its pass phrase. A refusal of the hook's, or a wrong pass
// phrase, is a ConnectionError.
TEST(LiveConnection, TlsVerifiesTheBrokerThroughTheHookAndOpensTheKeyWithItsPassPhrase) {
    const std::string certs = std::string(KEZ_TEST_BROKER_DIR) + "/certs/";
    const std::string uri = "amqps://guest:guest@127.0.0.1:" + std::to_string(KEZ_TEST_AMQP_PORT - 1) +
                            "/%2F?server_name_indication=localhost&cacertfile=" + certs +
                            "ca.pem&certfile=" + certs + "client.pem&keyfile=" + certs + "client.key";
    std::mutex lock;
    std::vector<PeerCertificate> chain;
    ConnectionOptions options{.recovery = false, .connect_timeout = 5000ms};
    options.tls.key_pass_phrase = "kez-secret";
    options.tls.verify_peer = [&](const PeerCertificate& aCertificate) {
        std::lock_guard guard(lock);
        chain.push_back(aCertificate);
        return aCertificate.verified;
    };
    {
        Connection secure(uri, options);
        EXPECT_FALSE(secure.channel().declare_queue("", {.exclusive = true}).name.empty());
    }
    {
        std::lock_guard guard(lock);
        ASSERT_GE(chain.size(), 2u);
        EXPECT_EQ(chain.back().depth, 0);
        EXPECT_TRUE(chain.back().verified);
        EXPECT_EQ(chain.back().subject, "CN = localhost");
        EXPECT_THAT(chain.back().fingerprint, testing::MatchesRegex("([0-9A-F]{2}:){31}[0-9A-F]{2}"));
    }

    options.tls.verify_peer = [](const PeerCertificate& aCertificate) { return aCertificate.depth != 0; };
    EXPECT_THROW(Connection(uri, options), ConnectionError);
    options.tls.verify_peer = {};
    options.tls.key_pass_phrase = "not the pass phrase";
    EXPECT_THROW(Connection(uri, options), ConnectionError);
}

class LiveClient : public testing::Test {
protected:
    Connection Broker{Uri};
    Channel Chan = Broker.channel();
};

TEST_F(LiveClient, QueueAndExchangeOperationsReportWhatTheBrokerSaid) {
    const QueueInfo server = Chan.declare_queue("", {.exclusive = true});
    EXPECT_THAT(server.name, testing::StartsWith("amq.gen-"));
    const std::string queue = UniqueName("client-ops");
    const std::string exchange = UniqueName("client-ops-x");
    Chan.declare_exchange(exchange, "direct");
    EXPECT_EQ(Chan.declare_queue(queue, {.auto_delete = true}).name, queue);
    Chan.bind_queue(queue, exchange, "key");
    for (int i = 0; i < 3; ++i)
        Chan.publish(exchange, "key", "m" + std::to_string(i)).get();
    Chan.confirm_select(); // a round trip: the three publishes are in the queue before the passive declare
    EXPECT_EQ(Chan.declare_queue(queue, {.passive = true}).message_count, 3u);
    EXPECT_EQ(Chan.purge_queue(queue), 3u);
    Chan.unbind_queue(queue, exchange, "key");
    const std::string other = UniqueName("client-ops-x2");
    Chan.declare_exchange(other, "fanout", {.auto_delete = true});
    Chan.bind_exchange(other, exchange, "key");
    Chan.unbind_exchange(other, exchange, "key");
    Chan.delete_exchange(other);
    EXPECT_EQ(Chan.delete_queue(queue), 0u);
    Chan.delete_exchange(exchange);
    Chan.qos(10);
    Chan.close();
    EXPECT_FALSE(Chan.is_open());
    EXPECT_THROW(Chan.purge_queue(queue), ClosedError);
}

TEST_F(LiveClient, ARefusalIsAChannelErrorAndTheChannelIsGone) {
    try {
        Chan.declare_queue(UniqueName("missing"), {.passive = true});
        FAIL() << "a passive declare of a missing queue succeeded";
    } catch (const ChannelError& e) {
        EXPECT_EQ(e.code(), 404);
        EXPECT_EQ(e.class_id(), 50);
        EXPECT_EQ(e.method_id(), 10);
    }
    // The connection stays; a new channel works.
    Channel next = Broker.channel();
    EXPECT_FALSE(next.declare_queue("", {.exclusive = true}).name.empty());
}

TEST_F(LiveClient, EveryOperationHasAnAwaitableForm) {
    std::promise<std::string> done;
    [](Channel& aChannel, std::promise<std::string>& aDone) -> Detached {
        try {
            const std::string exchange = UniqueName("client-await-x");
            co_await aChannel.async_declare_exchange(exchange, "fanout", {.auto_delete = true});
            const QueueInfo queue = co_await aChannel.async_declare_queue("", {.exclusive = true});
            co_await aChannel.async_bind_queue(queue.name, exchange, "");
            co_await aChannel.async_qos(5);
            co_await aChannel.async_confirm_select();
            Operation<void> confirmation = co_await aChannel.async_publish(exchange, "", "awaited");
            co_await confirmation;
            std::optional<Delivery> got = co_await aChannel.async_get(queue.name);
            if (!got) throw std::runtime_error("nothing to get");
            got->ack();
            const std::optional<Delivery> empty = co_await aChannel.async_get(queue.name);
            co_await aChannel.async_unbind_queue(queue.name, exchange, "");
            const uint32_t purged = co_await aChannel.async_purge_queue(queue.name);
            co_await aChannel.async_delete_queue(queue.name);
            co_await aChannel.async_delete_exchange(exchange);
            aDone.set_value(std::string(got->message.text()) + (empty ? " more" : " then empty") + " " +
                            std::to_string(purged));
        } catch (const std::exception& e) {
            aDone.set_value(std::string("failed: ") + e.what());
        }
    }(Chan, done);
    auto result = done.get_future();
    EXPECT_EQ(Within(result), "awaited then empty 0");
}

// Opening, cancelling and closing have awaitable forms too: a coroutine opens a connection, consumes, cancels
// and closes without blocking a thread (it ends on the connection's own dispatch thread, where the last
// handle goes); a refused open fails the awaited operation with the broker's code.
TEST(LiveConnection, OpensCancelsAndClosesWithoutBlocking) {
    std::promise<std::string> done;
    [](std::promise<std::string>& aDone) -> Detached {
        try {
            Connection connection = co_await Connection::async_open(Uri);
            Channel channel = co_await connection.async_channel();
            const QueueInfo queue = co_await channel.async_declare_queue("", {.exclusive = true});
            // Named: GCC 12 misplaces a braced temporary holding a string (here the tag) in the frame.
            const ConsumeOptions noAck{.no_ack = true};
            Consumer consumer = co_await channel.async_consume(queue.name, noAck);
            Operation<void> written = co_await channel.async_publish("", queue.name, "one");
            co_await written;
            Delivery delivery = co_await consumer.async_next();
            co_await consumer.async_cancel();
            const bool active = consumer.is_active();
            co_await channel.async_close();
            const bool open = channel.is_open();
            co_await connection.async_close();
            aDone.set_value(std::string(delivery.message.text()) + (active ? " active" : " cancelled") +
                            (open ? " open" : " closed") + (connection.is_open() ? " up" : " down"));
        } catch (const std::exception& e) {
            aDone.set_value(std::string("failed: ") + e.what());
        }
    }(done);
    auto result = done.get_future();
    EXPECT_EQ(Within(result), "one cancelled closed down");

    Operation<Connection> refused = Connection::async_open(
        "amqp://guest:wrong@127.0.0.1:" + std::to_string(KEZ_TEST_AMQP_PORT) + "/%2F", {.recovery = false});
    ASSERT_TRUE(refused.wait_for(30s));
    try {
        refused.get();
        FAIL() << "a wrong password opened a connection";
    } catch (const ConnectionError& e) {
        EXPECT_EQ(e.code(), 403) << e.what();
    }
}

// What a moved-from connection does: refuses a channel with ClosedError, closes as a no-op, reads as down.
TEST(LiveConnection, AMovedFromConnectionRefusesRatherThanCrashes) {
    Connection first(Uri);
    Connection second(std::move(first));
    EXPECT_THROW((void)first.channel(), ClosedError);
    EXPECT_NO_THROW(first.close());
    EXPECT_NO_THROW(first.async_close().get());
    EXPECT_FALSE(first.is_open());
    EXPECT_TRUE(second.channel().is_open());
}

TEST_F(LiveClient, TransactionsCommitAndRollBack) {
    const std::string queue = Chan.declare_queue("", {.exclusive = true}).name;
    Chan.tx_select();
    Chan.publish("", queue, "rolled back").get();
    Chan.tx_rollback();
    Chan.publish("", queue, "committed").get();
    Chan.tx_commit();
    const auto got = Chan.get(queue, true);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->message.text(), "committed");
    EXPECT_FALSE(Chan.get(queue, true));
}

TEST_F(LiveClient, ConfirmationsEndOnAckNackAndReturn) {
    Chan.confirm_select();
    // First publishes whose confirmations nobody awaits: what their operations used serves the publishes
    // below, each of which must still end with its own outcome.
    const std::string unawaited = Chan.declare_queue("", {.exclusive = true}).name;
    for (int i = 0; i < 50; ++i)
        (void)Chan.publish("", unawaited, "unawaited");
    Chan.publish("", unawaited, "awaited").get();
    const std::string queue =
        Chan.declare_queue("",
                           {.exclusive = true,
                            .arguments = {arguments::max_length(1), arguments::overflow("reject-publish")}})
            .name;
    std::vector<Operation<void>> confirmations;
    for (int i = 0; i < 3; ++i)
        confirmations.push_back(Chan.publish("", queue, "m" + std::to_string(i)));
    confirmations.front().get(); // the first fits
    for (size_t i = 1; i < confirmations.size(); ++i) {
        try {
            confirmations[i].get();
            ADD_FAILURE() << "message " << i << " acked past the queue's length";
        } catch (const PublishError& e) {
            EXPECT_EQ(e.reason(), PublishError::Reason::nacked);
        }
    }
    try {
        Chan.publish("", UniqueName("nobody"), "lost", {.mandatory = true}).get();
        FAIL() << "an unroutable mandatory message was confirmed";
    } catch (const PublishError& e) {
        EXPECT_EQ(e.reason(), PublishError::Reason::returned);
        EXPECT_EQ(e.reply_code(), 312);
    }
    // Not mandatory: the broker acks what no queue took.
    Chan.publish("", UniqueName("nobody"), "dropped").get();
}

TEST_F(LiveClient, ConsumesThreeWays) {
    const std::string queue = Chan.declare_queue("", {.exclusive = true}).name;
    Channel publisher = Broker.channel();
    for (int i = 0; i < 8; ++i)
        publisher.publish("", queue, std::to_string(i)).get();

    // A handler per delivery, on the channel's thread.
    std::promise<std::vector<std::string>> handled;
    std::vector<std::string> seen;
    Consumer byHandler = Chan.consume(queue,
                                      [&](Delivery& aDelivery) {
                                          // Two for this consumer; what else its prefetch brought goes back
                                          // for the others.
                                          if (seen.size() == 2) return aDelivery.reject(true);
                                          seen.emplace_back(aDelivery.message.text());
                                          aDelivery.ack();
                                          if (seen.size() == 2) handled.set_value(seen);
                                      },
                                      {.prefetch = 2});
    auto handledFuture = handled.get_future();
    EXPECT_THAT(Within(handledFuture), testing::ElementsAre("0", "1"));
    byHandler.cancel();
    EXPECT_FALSE(byHandler.is_active());

    // Pulling with a time-out.
    Channel puller = Broker.channel();
    Consumer pulled = puller.consume(queue, {.prefetch = 10});
    std::vector<std::string> pulledTexts;
    while (pulledTexts.size() < 2) {
        std::optional<Delivery> delivery = pulled.next(5s);
        ASSERT_TRUE(delivery);
        pulledTexts.emplace_back(delivery->message.text());
        delivery->ack();
    }
    EXPECT_EQ(pulledTexts.size(), 2u);
    pulled.cancel();
    EXPECT_FALSE(pulled.is_active());

    // Awaiting the next in a coroutine.
    Channel awaiter = Broker.channel();
    Consumer awaited = awaiter.consume(queue, {.prefetch = 10});
    // The promise is the coroutine's own: a test that gives up waiting leaves it something to write to.
    auto next = std::make_shared<std::promise<std::string>>();
    auto nextFuture = next->get_future();
    [](Consumer& aConsumer, std::shared_ptr<std::promise<std::string>> aNext) -> Detached {
        try {
            Delivery delivery = co_await aConsumer.async_next();
            delivery.ack();
            aNext->set_value(std::string(delivery.message.text()));
        } catch (const std::exception& e) {
            aNext->set_value(std::string("failed: ") + e.what());
        }
    }(awaited, next);
    EXPECT_THAT(Within(nextFuture), testing::Not(testing::StartsWith("failed")));
}

// A handler's deliveries come one after the other in one object: what a handler keeps is its own, and
// nothing of one message (a property, a header) shows in the next.
TEST_F(LiveClient, AHandlerKeepsWhatItMovesAwayAndEachDeliveryIsOnlyItsMessage) {
    const std::string queue = Chan.declare_queue("", {.exclusive = true}).name;
    // Dressed and bare messages alternate; small bodies and large ones too (a small body is copied into the
    // room the last one left, a large one is handed over as it was read).
    const std::vector<std::string> bodies = {"dressed",
                                             "bare",
                                             std::string(10000, 'L'),
                                             "bare again",
                                             "d",
                                             std::string(20000, 'M'),
                                             std::string(3, 'x'),
                                             std::string(5000, 'y')};
    for (size_t i = 0; i < bodies.size(); ++i) {
        Message message(bodies[i]);
        if (i % 2 == 0) {
            message.content_type = "text/plain";
            message.headers.set("trace", "t-1");
        }
        Chan.publish("", queue, message).get();
    }

    std::mutex lock;
    std::vector<Delivery> kept;
    std::promise<void> all;
    Consumer consumer = Chan.consume(queue, [&](Delivery& aDelivery) {
        std::lock_guard guard(lock);
        // Every other one is kept by moving it away; the rest are only looked at and copied.
        if (kept.size() % 2 == 0)
            kept.push_back(std::move(aDelivery));
        else
            kept.push_back(aDelivery);
        if (kept.size() == bodies.size()) all.set_value();
    });
    auto allFuture = all.get_future();
    ASSERT_EQ(allFuture.wait_for(10s), std::future_status::ready);
    consumer.cancel();
    std::lock_guard guard(lock);
    for (size_t i = 0; i < kept.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(kept[i].message.text(), bodies[i]);
        EXPECT_EQ(kept[i].delivery_tag, i + 1);
        EXPECT_EQ(kept[i].message.content_type.has_value(), i % 2 == 0);
        EXPECT_EQ(kept[i].message.headers.empty(), i % 2 == 1);
        EXPECT_EQ(kept[i].routing_key, queue);
    }
    // Kept deliveries settle on their channel, moved or copied: none comes back when it closes.
    for (Delivery& delivery : kept)
        EXPECT_NO_THROW(delivery.ack());
    Chan.close();
    EXPECT_EQ(Broker.channel().declare_queue(queue, {.passive = true}).message_count, 0u);
}

TEST_F(LiveClient, ASettleAfterItsChannelClosedIsRefused) {
    const std::string queue = Chan.declare_queue("", {.exclusive = true}).name;
    Chan.publish("", queue, "once").get();
    Channel reader = Broker.channel();
    // The publish and the get go on different channels: the broker may answer the get before it has queued
    // the message, so the get is asked again until it comes (each ask a round trip).
    std::optional<Delivery> got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!got && std::chrono::steady_clock::now() < deadline)
        got = reader.get(queue);
    ASSERT_TRUE(got);
    reader.close();
    EXPECT_THROW(got->ack(), ClosedError);
}

TEST_F(LiveClient, AStreamOffsetGivenAsATimestampReachesTheBrokerTyped) {
    const std::string stream = UniqueName("client-stream");
    Chan.declare_queue(stream, {.durable = true, .arguments = {arguments::queue_type("stream")}});
    Chan.confirm_select();
    for (int i = 0; i < 3; ++i)
        Chan.publish("", stream, "s" + std::to_string(i)).get();
    Channel reader = Broker.channel();
    // A timestamp an hour back: every message of the stream; sent as a text or an integer, RabbitMQ would
    // refuse it or read an offset.
    const auto hourAgo = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now() - 1h);
    Consumer consumer =
        reader.consume(stream, {.prefetch = 10, .arguments = {arguments::stream_offset::timestamp(hourAgo)}});
    std::vector<std::string> texts;
    while (texts.size() < 3) {
        std::optional<Delivery> delivery = consumer.next(10s);
        ASSERT_TRUE(delivery) << "got " << texts.size();
        texts.emplace_back(delivery->message.text());
        delivery->ack();
    }
    EXPECT_THAT(texts, testing::ElementsAre("s0", "s1", "s2"));
    consumer.cancel();
    Chan.delete_queue(stream);
}

// With the confirm buffer a confirmation follows its message through the buffer's publishes again: a queue
// that refuses everything has it nacked, the channel renewed and the message published again until the buffer
// gives it up; the message behind it, which a queue takes, ends acked. The channel stays the application's.
TEST(LiveConfirmBuffer, AConfirmationEndsOnTheFinalAckOrWhenTheBufferGivesTheMessageUp) {
    Connection broker(Uri, {.confirm_buffer = 1 << 20});
    Channel channel = broker.channel();
    const std::string refusing =
        channel
            .declare_queue(UniqueName("full"),
                           {.exclusive = true,
                            .arguments = {arguments::max_length(0), arguments::overflow("reject-publish")}})
            .name;
    const std::string taking = channel.declare_queue("", {.exclusive = true}).name;
    channel.confirm_select();
    Operation<void> refused = channel.publish("", refusing, "no room");
    Operation<void> taken = channel.publish("", taking, "room");
    try {
        refused.get();
        FAIL() << "a message the queue refuses was confirmed";
    } catch (const PublishError& e) {
        EXPECT_EQ(e.reason(), PublishError::Reason::given_up) << e.what();
    }
    EXPECT_NO_THROW(taken.get());
    EXPECT_TRUE(channel.is_open());
    // At least once: a message still unconfirmed when the channel is renewed under it is published again.
    EXPECT_GE(channel.declare_queue(taking, {.passive = true}).message_count, 1u);
}

TEST(LiveObservability, MetricsCountAndInterceptorsCarryTraceContext) {
    struct Tracing : Interceptor {
        std::mutex Lock;
        std::vector<std::string> Spans;
        void on_publish(Message& aMessage, std::string_view, std::string_view) override {
            const TraceParent span = TraceParent::make_root();
            span.inject(aMessage.headers);
            std::lock_guard guard(Lock);
            Spans.push_back("publish " + span.trace_id);
        }
        void on_delivery(Delivery& aDelivery) override {
            const auto context = TraceParent::extract(aDelivery.message.headers);
            std::lock_guard guard(Lock);
            Spans.push_back("deliver " + (context ? context->trace_id : std::string("none")));
        }
    };
    auto metrics = std::make_shared<InMemoryMetrics>();
    auto tracing = std::make_shared<Tracing>();
    {
        Connection connection(Uri, {.metrics = metrics, .interceptors = {tracing}});
        Channel channel = connection.channel();
        channel.confirm_select();
        const std::string queue = channel.declare_queue("", {.exclusive = true}).name;
        channel.publish("", queue, "traced").get();
        std::optional<Delivery> got = channel.get(queue);
        ASSERT_TRUE(got);
        got->ack();
    }
    const InMemoryMetrics::Snapshot counted = metrics->snapshot();
    EXPECT_EQ(counted.connections_opened, 1u);
    EXPECT_EQ(counted.connections_closed, 1u);
    EXPECT_EQ(counted.channels_opened, 1u);
    EXPECT_EQ(counted.published, 1u);
    EXPECT_EQ(counted.published_octets, 6u);
    EXPECT_EQ(counted.confirmed, 1u);
    EXPECT_EQ(counted.delivered, 1u);
    EXPECT_EQ(counted.acked, 1u);
    ASSERT_EQ(tracing->Spans.size(), 2u);
    EXPECT_EQ(tracing->Spans[0].substr(8), tracing->Spans[1].substr(8));
}

TEST(LiveThreads, OperationsFromSeveralThreadsOnOneConnection) {
    Connection connection(Uri);
    constexpr int Threads = 4, Each = 50;
    std::vector<std::thread> threads;
    std::atomic<int> confirmed{0};
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&] {
            Channel channel = connection.channel();
            channel.confirm_select();
            const std::string queue = channel.declare_queue("", {.exclusive = true}).name;
            std::vector<Operation<void>> confirmations;
            for (int i = 0; i < Each; ++i)
                confirmations.push_back(channel.publish("", queue, "x"));
            for (auto& confirmation : confirmations) {
                confirmation.get();
                ++confirmed;
            }
            EXPECT_EQ(channel.purge_queue(queue), static_cast<uint32_t>(Each));
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(confirmed.load(), Threads * Each);
}

// Handlers run on the thread that read their frames: one that blocks, or waits for the broker's reply to an
// operation of its own, must not stop that thread's reading for the other channels. Without the hand-over to
// a fresh reader, the other channel's deliveries and the reply never come and the waits time out.
TEST(LiveThreads, WithHandlersOnTheReaderABlockedHandlerHoldsOnlyItsOwnChannel) {
    Connection connection(Uri, {.handle_on_reader = true});
    Channel setup = connection.channel();
    const std::string blockingQueue = setup.declare_queue("", {.exclusive = true}).name;
    const std::string declaringQueue = setup.declare_queue("", {.exclusive = true}).name;
    const std::string freeQueue = setup.declare_queue("", {.exclusive = true}).name;

    // Each on a channel of its own: a channel whose handler held the reader is not run there again.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    Channel blocking = connection.channel();
    Consumer held = blocking.consume(blockingQueue, [released](Delivery& aDelivery) {
        released.wait_for(30s);
        aDelivery.ack();
    });
    std::promise<std::string> declared;
    auto declaredFuture = declared.get_future();
    Channel declaring = connection.channel();
    Channel other = connection.channel();
    Consumer asking = declaring.consume(declaringQueue, [&](Delivery& aDelivery) {
        // An operation from a handler: its reply has to be read while the handler waits for it.
        declared.set_value(other.declare_queue("", {.exclusive = true}).name);
        aDelivery.ack();
    });
    setup.publish("", declaringQueue, "declare").get();
    EXPECT_THAT(Within(declaredFuture), testing::StartsWith("amq.gen-"));

    constexpr int Count = 200;
    std::mutex lock;
    std::vector<int> seen;
    std::promise<void> allSeen;
    auto allSeenFuture = allSeen.get_future();
    Consumer counted = other.consume(freeQueue, [&](Delivery& aDelivery) {
        std::lock_guard guard(lock);
        seen.push_back(std::stoi(std::string(aDelivery.message.text())));
        aDelivery.ack();
        if (seen.size() == Count) allSeen.set_value();
    });
    setup.publish("", blockingQueue, "block").get();
    std::vector<Operation<void>> sent;
    for (int i = 0; i < Count; ++i)
        sent.push_back(setup.publish("", freeQueue, std::to_string(i)));
    EXPECT_NO_THROW(Within(allSeenFuture));
    release.set_value();
    std::lock_guard guard(lock);
    std::vector<int> expected(Count);
    for (int i = 0; i < Count; ++i)
        expected[static_cast<size_t>(i)] = i;
    EXPECT_EQ(seen, expected);
}

// Two threads on one channel with room for a single unconfirmed message: each one's write must let the other
// go when it ends, however it ends, and a channel without confirmations has nothing in flight to wait for.
// A publisher stranded until its deadline (long here) keeps its thread from finishing in time.
TEST(LiveThreads, PublishersSharingAChannelOfRoomForOneNeverStrandEachOther) {
    Connection connection(Uri, {.max_in_flight_messages = 1});
    for (const bool confirms : {false, true}) {
        SCOPED_TRACE(confirms ? "confirm channel" : "channel without confirmations");
        Channel channel = connection.channel();
        if (confirms) channel.confirm_select();
        const std::string queue = channel.declare_queue("", {.exclusive = true}).name;
        constexpr int Threads = 2, Each = 500;
        const auto publisher = [&] {
            for (int i = 0; i < Each; ++i) {
                Operation<void> confirmation = channel.publish("", queue, "x", {.timeout = 30s});
                if (confirms) confirmation.get();
            }
        };
        std::vector<std::future<void>> publishers;
        for (int t = 0; t < Threads; ++t)
            publishers.push_back(std::async(std::launch::async, publisher));
        for (auto& finished : publishers)
            EXPECT_NO_THROW(Within(finished));
        EXPECT_EQ(channel.purge_queue(queue), static_cast<uint32_t>(Threads * Each));
    }
}

} // namespace
