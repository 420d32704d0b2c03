// Recovery after the throw-away node is killed and started again: everything the application built comes
// back on the new connection, and messages flow to the recovered consumers.
#include "RecoveryLog.h"
#include "ThrowawayNode.h"

#include <atomic>
#include <csignal>
#include <map>
#include <mutex>
#include <set>

using namespace kez;
using namespace kez::test;

namespace {

constexpr int Timeout = 5000;

// The lines of a rabbitmqctl listing, for a substring search.
bool Listed(const std::string& aArguments, const std::string& aText) {
    return BrokerCtl(aArguments).find(aText) != std::string::npos;
}

TEST(BrokerRecovery, AKilledAndRestartedBrokerGetsBackEveryChannelEntityQoSAndConsumer) {
    TLiveBroker broker;
    RecordRecovery(broker);
    ReconnectWithBackoff(broker);
    TkezWSPClient_AMQP& amqp = *broker.AMQP;
    ASSERT_TRUE(broker.Connect()) << testing::PrintToString(broker.Log.Events());

    // Two channels, one publishing with confirms, one consuming with a prefetch of 7.
    ASSERT_TRUE(amqp.OpenChannelEx("pub", Timeout));
    ASSERT_TRUE(amqp.OpenChannelEx("sub", Timeout));
    ASSERT_TRUE(amqp.SelectConfirmEx("pub", Timeout));
    ASSERT_TRUE(amqp.SetQoSEx("sub", 0, 7, false, Timeout));
    // A durable direct exchange feeding a plain fanout one; a durable queue, a plain one and a server-named
    // one.
    const std::string durableExchange = UniqueName("rx-durable"), plainExchange = UniqueName("rx-plain");
    const std::string durableQueue = UniqueName("rq-durable"), plainQueue = UniqueName("rq-plain");
    ASSERT_TRUE(
        amqp.DeclareExchangeEx("pub", durableExchange, "direct", false, true, false, false, false, Timeout));
    ASSERT_TRUE(
        amqp.DeclareExchangeEx("pub", plainExchange, "fanout", false, false, false, false, false, Timeout));
    ASSERT_TRUE(amqp.BindExchangeEx("pub", plainExchange, durableExchange, "k", false, Timeout));
    ASSERT_TRUE(amqp.DeclareQueueEx("sub", durableQueue, false, true, false, false, false, Timeout));
    ASSERT_TRUE(amqp.DeclareQueueEx("sub", plainQueue, false, false, false, false, false, Timeout));
    ASSERT_TRUE(amqp.DeclareQueueEx("sub", "", false, false, true, true, false, Timeout));
    const std::string serverNamed = After(broker.Log.Events("queue:sub:amq.gen-").at(0), "queue:sub:");
    ASSERT_TRUE(amqp.BindQueueEx("sub", durableQueue, durableExchange, "d", false, Timeout));
    ASSERT_TRUE(amqp.BindQueueEx("sub", plainQueue, plainExchange, "", false, Timeout));
    ASSERT_TRUE(amqp.BindQueueEx("sub", serverNamed, durableExchange, "k", false, Timeout));
    ASSERT_TRUE(amqp.ConsumeEx("sub", durableQueue, "c-durable", false, false, false, Timeout));
    ASSERT_TRUE(amqp.ConsumeEx("sub", plainQueue, "c-plain", false, false, false, Timeout));
    ASSERT_TRUE(amqp.ConsumeEx("sub", serverNamed, "", false, true, false, Timeout));
    const std::string brokerTag = After(broker.Log.Events("consume:sub:amq.ctag-").at(0), "consume:sub:");

    // Publish and consume, then kill the node in the middle of it.
    for (int i = 0; i < 5; ++i)
        amqp.PublishMessage("pub", durableExchange, "k", "before-" + std::to_string(i), false, false);
    ASSERT_TRUE(broker.Log.WaitForCount("deliver:c-plain:", 5, Timeout));
    const pid_t node = NodeProcess();
    ASSERT_GT(node, 0);
    amqp.PublishMessage("pub", durableExchange, "k", "during", false, false);
    ASSERT_EQ(kill(node, SIGKILL), 0);
    ASSERT_TRUE(broker.Log.WaitForCount("disconnect:", 1, 10000));

    // Down: refused at once, never a hang nor a silent drop.
    EXPECT_FALSE(amqp.DeclareQueueEx("sub", UniqueName("never"), false, false, false, false, false, Timeout));
    EXPECT_THROW(amqp.PublishMessage("pub", durableExchange, "k", "lost", false, false),
                 EkezAMQPConnectionDown);
    EXPECT_THROW(amqp.AckMessage("sub", 1, false), EkezAMQPConnectionDown);

    ASSERT_TRUE(WaitUntil([&] { return kill(node, 0) != 0; }, 10000));
    ASSERT_TRUE(StartNode());
    ASSERT_TRUE(broker.Log.WaitFor("recovered", 60000)) << testing::PrintToString(broker.Log.Events());
    EXPECT_EQ(broker.Log.CountPrefix("recovery-failed:"), 0u) << testing::PrintToString(broker.Log.Events());

    // In order: the connection, the start, the channels, the entities, the consumers, the end.
    std::vector<std::string> sequence;
    const std::vector<std::string> events = broker.Log.Events();
    const auto second =
        std::find(std::find(events.begin(), events.end(), "connect") + 1, events.end(), "connect");
    for (auto event = second; event != events.end(); ++event)
        if (event->rfind("channel-open:", 0) == 0 || event->rfind("consume:", 0) == 0 ||
            event->rfind("recover", 0) == 0 || event->rfind("renamed:", 0) == 0 || *event == "connect")
            sequence.push_back(*event);
    const std::vector<std::string> expected = {"connect",
                                               "recovery-started",
                                               "channel-open:pub",
                                               "channel-open:sub",
                                               "renamed:" + serverNamed + ":",
                                               "consume:sub:c-durable",
                                               "consume:sub:c-plain",
                                               "consume:sub:" + brokerTag,
                                               "recovered"};
    ASSERT_GE(sequence.size(), expected.size());
    const std::vector<std::string> tail(sequence.end() - static_cast<long>(expected.size()), sequence.end());
    for (size_t i = 0; i < tail.size(); ++i)
        EXPECT_EQ(tail[i].substr(0, expected[i].size()), expected[i]) << testing::PrintToString(tail);
    const std::string renamed = After(broker.Log.Events("renamed:").at(0), "renamed:" + serverNamed + ":");
    ASSERT_FALSE(renamed.empty());
    EXPECT_NE(renamed, serverNamed);

    // The broker sees all of it again.
    for (const std::string& queue : {durableQueue, plainQueue, renamed})
        EXPECT_TRUE(Listed("list_queues --silent name", queue)) << queue;
    for (const std::string& exchange : {durableExchange, plainExchange})
        EXPECT_TRUE(Listed("list_exchanges --silent name", exchange)) << exchange;
    const std::string bindings = BrokerCtl("list_bindings --silent source_name destination_name routing_key");
    for (const std::string& binding :
         {durableExchange + "\t" + plainExchange + "\tk", durableExchange + "\t" + durableQueue + "\td",
          plainExchange + "\t" + plainQueue + "\t", durableExchange + "\t" + renamed + "\tk"})
        EXPECT_NE(bindings.find(binding), std::string::npos) << binding << " in\n" << bindings;
    EXPECT_TRUE(Listed("list_channels --silent confirm prefetch_count", "true\t0"));
    EXPECT_TRUE(Listed("list_channels --silent confirm prefetch_count", "false\t7"));
    EXPECT_TRUE(Listed("list_consumers --silent consumer_tag", brokerTag));

    // Messages published now reach the recovered consumers, with tags above those of the lost connection.
    const size_t plainBefore = broker.Log.CountPrefix("deliver:c-plain:");
    amqp.PublishMessage("pub", durableExchange, "k", "after", false, false);
    amqp.PublishMessage("pub", durableExchange, "d", "after-d", false, false);
    EXPECT_TRUE(amqp.WaitForConfirms("pub", Timeout));
    ASSERT_TRUE(broker.Log.WaitForCount("deliver:c-plain:", plainBefore + 1, Timeout));
    ASSERT_TRUE(broker.Log.WaitForCount("deliver:c-durable:", 1, Timeout));
    const auto endsWith = [](const std::string& aEvent, const std::string& aEnd) {
        return aEvent.size() >= aEnd.size() &&
               aEvent.compare(aEvent.size() - aEnd.size(), aEnd.size(), aEnd) == 0;
    };
    EXPECT_TRUE(WaitUntil(
        [&] {
            const auto delivered = broker.Log.Events("deliver:" + brokerTag + ":");
            return !delivered.empty() && endsWith(delivered.back(), ":after");
        },
        Timeout))
        << testing::PrintToString(broker.Log.Events("deliver:"));
    const std::string lastPlain = broker.Log.Events("deliver:c-plain:").back();
    EXPECT_EQ(lastPlain.substr(lastPlain.rfind(':') + 1), "after");
    const uint64_t tag = std::stoull(After(lastPlain, "deliver:c-plain:"));
    EXPECT_GT(tag, 5u); // five (or six) deliveries on the lost connection came before it
    EXPECT_THROW(amqp.AckMessage("sub", 1, false), EkezAMQPStaleDeliveryTag);
    amqp.AckMessage("sub", tag, true);
    EXPECT_TRUE(amqp.OpenChannelEx("later", Timeout)); // the connection goes on after all this
    EXPECT_EQ(broker.Log.CountPrefix("channel-close:sub"), 0u) << testing::PrintToString(broker.Log.Events());
}

} // namespace

namespace {

TEST(BrokerRecovery, WithTheConfirmBufferNoConfirmedOrUnconfirmedMessageIsLostWhenTheBrokerIsKilled) {
    constexpr int Count = 3000;
    // The consumer acks each message as it comes; one of the lost connection is delivered again.
    TLiveBroker consumer;
    RecordRecovery(consumer);
    TLiveBroker producer;
    RecordRecovery(producer, 16 << 20);
    std::mutex lock;
    std::map<std::string, int> received;
    // For a loss, where each side stood at the kill: what the consumer had, what the broker had confirmed.
    std::atomic<bool> killed{false};
    std::set<std::string> receivedBefore;
    uint64_t confirmedBefore = 0;
    consumer.AMQP->OnAMQPBasicDeliver = [&](TObject*, const std::string& aChannel,
                                            const TkezAMQPFramePayload_Method_BasicDeliver& aDeliver,
                                            TkezAMQPMessageContent& aContent) {
        {
            std::lock_guard guard(lock);
            const std::string body = aContent.Body().AsString();
            ++received[body];
            if (consumer.Log.CountPrefix("disconnect") == 0) receivedBefore.insert(body);
        }
        try {
            consumer.AMQP->AckMessage(aChannel, aDeliver.DeliveryTag(), false);
        } catch (const std::exception&) {
            // Down: the broker delivers it again.
        }
    };
    for (TLiveBroker* broker : {&consumer, &producer}) {
        ReconnectWithBackoff(*broker);
        ASSERT_TRUE(broker->Connect()) << testing::PrintToString(broker->Log.Events());
    }
    const std::string queue = UniqueName("kept");
    ASSERT_TRUE(producer.AMQP->OpenChannelEx("pub", Timeout));
    ASSERT_TRUE(producer.AMQP->SelectConfirmEx("pub", Timeout));
    ASSERT_TRUE(producer.AMQP->DeclareQueueEx("pub", queue, false, true, false, false, false, Timeout));
    ASSERT_TRUE(consumer.AMQP->OpenChannelEx("sub", Timeout));
    // Declared by the consumer too, as a consumer should: its recovery declares it again before consuming,
    // whereas a restarted broker may still be recovering its durable queues when the consumer is back (404).
    ASSERT_TRUE(consumer.AMQP->DeclareQueueEx("sub", queue, false, true, false, false, false, Timeout));
    ASSERT_TRUE(consumer.AMQP->SetQoSEx("sub", 0, 100, false, Timeout));
    ASSERT_TRUE(consumer.AMQP->ConsumeEx("sub", queue, "c", false, false, false, Timeout));
    // The broker's durability is not what is tested here: the queue is on its disk before the kill.
    ASSERT_TRUE(SyncDeclarations());

    // Persistent messages to a durable queue: what the broker confirmed survives its death; what it had not
    // confirmed, the buffer publishes again.
    TkezAMQPBasicProperties persistent;
    persistent.SetDeliveryMode(amqpMDMPersistent);
    producer.AMQP->OnAMQPConfirmAck = [&](TObject*, const std::string&, uint64_t aSequence, bool) {
        std::lock_guard guard(lock);
        if (producer.Log.CountPrefix("disconnect") == 0)
            confirmedBefore = std::max(confirmedBefore, aSequence);
    };
    const pid_t node = NodeProcess();
    ASSERT_GT(node, 0);
    std::map<uint64_t, int> numbered; // sequence number on the first connection -> message
    for (int i = 0; i < Count; ++i) {
        if (i == Count / 2) {
            ASSERT_EQ(kill(node, SIGKILL), 0);
            killed.store(true);
        }
        const uint64_t sequence = producer.AMQP->PublishMessage("pub", "", queue, &persistent,
                                                                "m-" + std::to_string(i), false, false);
        if (!killed.load() && sequence != 0) numbered[sequence] = i;
    }
    ASSERT_TRUE(WaitUntil([&] { return kill(node, 0) != 0; }, 10000));
    ASSERT_TRUE(StartNode());
    ASSERT_TRUE(producer.Log.WaitFor("recovered", 60000)) << testing::PrintToString(producer.Log.Events());
    EXPECT_TRUE(WaitUntil([&] { return producer.AMQP->ConfirmBufferCount() == 0; }, 30000))
        << producer.AMQP->ConfirmBufferCount() << " still unconfirmed";
    EXPECT_TRUE(WaitUntil(
        [&] {
            std::lock_guard guard(lock);
            return received.size() == static_cast<size_t>(Count);
        },
        30000))
        << testing::PrintToString(consumer.Log.Events());
    std::lock_guard guard(lock);
    int lost = 0, duplicates = 0;
    for (int i = 0; i < Count; ++i) {
        const auto found = received.find("m-" + std::to_string(i));
        if (found == received.end())
            ++lost;
        else
            duplicates += found->second - 1;
    }
    std::printf("%d published across a broker kill: %d lost, %d delivered more than once\n", Count, lost,
                duplicates);
    if (lost > 0) {
        // Where the lost ones stand: which numbers, and whether the broker still holds them.
        std::string missing;
        for (int i = 0, first = -1; i <= Count; ++i) {
            const bool gone = i < Count && !received.contains("m-" + std::to_string(i));
            if (gone && first < 0) first = i;
            if (!gone && first >= 0) {
                missing.append(" ").append(std::to_string(first)).append("-").append(std::to_string(i - 1));
                first = -1;
            }
        }
        int lastReceived = -1;
        for (const std::string& body : receivedBefore)
            lastReceived = std::max(lastReceived, std::stoi(body.substr(2)));
        const auto confirmed = numbered.upper_bound(confirmedBefore);
        std::printf(
            "at the kill: the consumer had %zu (the last m-%d); the broker had confirmed sequence %llu "
            "(up to m-%d)\n",
            receivedBefore.size(), lastReceived, static_cast<unsigned long long>(confirmedBefore),
            confirmed == numbered.begin() ? -1 : std::prev(confirmed)->second);
        std::printf("lost:%s\nthe queue now: %s\nproducer: %s\n", missing.c_str(),
                    BrokerCtl("list_queues -s name messages_ready messages_unacknowledged consumers").c_str(),
                    testing::PrintToString(producer.Log.Events()).c_str());
    }
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(producer.Log.CountPrefix("drop:"), 0u);
}

} // namespace
