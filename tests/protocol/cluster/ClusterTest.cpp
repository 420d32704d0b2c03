// A three-node RabbitMQ cluster on loopback, one node of which each test kills: clients given every node's
// address carry on against the survivors.
#include "RecoveryLog.h"
#include "TestCluster.h"

#include <atomic>
#include <csignal>
#include <mutex>

using namespace kez;
using namespace kez::test;

namespace {

constexpr int32_t Timeout = 20000;
using TClock = std::chrono::steady_clock;

// Each test starts with three running nodes and leaves a node it killed running again.
class Cluster : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(RestartDeadNodes()) << "a node of the cluster does not start"; }
    void TearDown() override { RestartDeadNodes(); }
};

// The watchdog with backoff, its delays as they come: what an application that recovers would set.
void Reconnecting(TLiveBroker& aBroker, int aFirstNode) {
    GiveAllAddresses(aBroker, aFirstNode);
    TkezWSWatchDogClient_Options watchDog;
    watchDog.SetEnabled(true);
    watchDog.SetBackoff(true);
    aBroker.Client->SetWatchDog(watchDog);
}

// Milliseconds from aFrom to the time in aTo (nanoseconds of the steady clock), or -1 when it never came.
double MsSince(TClock::time_point aFrom, const std::atomic<int64_t>& aTo) {
    const int64_t to = aTo.load();
    if (to == 0) return -1;
    return std::chrono::duration<double, std::milli>(TClock::time_point(TClock::duration(to)) - aFrom)
        .count();
}

void Stamp(std::atomic<int64_t>& aTime) {
    int64_t none = 0;
    aTime.compare_exchange_strong(none, TClock::now().time_since_epoch().count());
}

// Stamps aTime at the component's recovery start, keeping the log's own handler.
void StampRecoveryStart(TLiveBroker& aBroker, std::atomic<int64_t>& aTime) {
    aBroker.AMQP->OnAMQPRecoveryStarted = [&aBroker, &aTime](TObject*) {
        Stamp(aTime);
        aBroker.Log.Add("recovery-started");
    };
}

TEST_F(Cluster, AQuorumQueuesProducerAndConsumerLoseNothingWhenItsLeaderIsKilled) {
    constexpr int Count = 100000;
    constexpr size_t Window = 5000; // unconfirmed messages the producer lets out at once
    constexpr int KillAt = Count * 3 / 10;

    const std::string queue = UniqueName("kez-failover");
    int leader = 0;
    {
        TLiveBroker setup;
        GiveAllAddresses(setup, 1);
        ASSERT_TRUE(setup.Connect()) << testing::PrintToString(setup.Log.Events());
        ASSERT_TRUE(setup.AMQP->OpenChannelEx("s", Timeout));
        ASSERT_TRUE(setup.AMQP->DeclareQueueEx("s", queue, false, true, false, false, false, Timeout,
                                               R"({"x-queue-type": "quorum"})"));
        leader = QueueLeader(1, queue);
        ASSERT_GT(leader, 0) << ClusterCtl(1, "list_queues name leader");
    }

    TLiveBroker consumer;
    RecordRecovery(consumer);
    TLiveBroker producer;
    RecordRecovery(producer, 64 << 20);
    std::atomic<int64_t> consumerRecovering{0}, producerRecovering{0}, firstDelivery{0}, firstConfirm{0};
    StampRecoveryStart(consumer, consumerRecovering);
    StampRecoveryStart(producer, producerRecovering);

    std::mutex lock;
    std::vector<uint16_t> received(Count);
    std::atomic<int> deliveries{0};
    consumer.AMQP->OnAMQPBasicDeliver = [&](TObject*, const std::string& aChannel,
                                            const TkezAMQPFramePayload_Method_BasicDeliver& aDeliver,
                                            TkezAMQPMessageContent& aContent) {
        if (consumerRecovering.load() != 0) Stamp(firstDelivery);
        const int id = std::stoi(aContent.Body().AsString().substr(3));
        {
            std::lock_guard guard(lock);
            if (id >= 0 && id < Count) ++received[static_cast<size_t>(id)];
        }
        ++deliveries;
        try {
            consumer.AMQP->AckMessage(aChannel, aDeliver.DeliveryTag(), false);
        } catch (const std::exception&) {
            // Its connection is gone: the queue delivers it again.
        }
    };
    producer.AMQP->OnAMQPConfirmAck = [&](TObject*, const std::string&, uint64_t, bool) {
        if (producerRecovering.load() != 0) Stamp(firstConfirm);
    };

    // Both first on the leader, so that its death takes both connections and the queue's leader at once.
    for (TLiveBroker* broker : {&consumer, &producer}) {
        Reconnecting(*broker, leader);
        ASSERT_TRUE(broker->Connect()) << testing::PrintToString(broker->Log.Events());
    }
    ASSERT_TRUE(consumer.AMQP->OpenChannelEx("sub", Timeout));
    ASSERT_TRUE(consumer.AMQP->SetQoSEx("sub", 0, 500, false, Timeout));
    ASSERT_TRUE(consumer.AMQP->ConsumeEx("sub", queue, "c", false, false, false, Timeout));
    ASSERT_TRUE(producer.AMQP->OpenChannelEx("pub", Timeout));
    ASSERT_TRUE(producer.AMQP->SelectConfirmEx("pub", Timeout));

    TkezAMQPBasicProperties persistent;
    persistent.SetDeliveryMode(amqpMDMPersistent);
    TClock::time_point killed{};
    const auto started = TClock::now();
    for (int i = 0; i < Count; ++i) {
        ASSERT_TRUE(WaitUntil([&] { return producer.AMQP->ConfirmBufferCount() < Window; }, 120000))
            << "stuck at " << i << ": " << testing::PrintToString(producer.Log.Events());
        if (i == KillAt) {
            killed = TClock::now();
            ASSERT_EQ(kill(ClusterNodeProcess(leader), SIGKILL), 0);
        }
        producer.AMQP->PublishMessage("pub", "", queue, &persistent, "id-" + std::to_string(i), false, false);
    }
    EXPECT_TRUE(WaitUntil([&] { return producer.AMQP->ConfirmBufferCount() == 0; }, 120000))
        << producer.AMQP->ConfirmBufferCount() << " unconfirmed; "
        << testing::PrintToString(producer.Log.Events());
    const auto allReceived = [&] {
        std::lock_guard guard(lock);
        return std::all_of(received.begin(), received.end(), [](uint16_t n) { return n > 0; });
    };
    EXPECT_TRUE(WaitUntil(allReceived, 120000)) << testing::PrintToString(consumer.Log.Events());
    const double seconds = std::chrono::duration<double>(TClock::now() - started).count();

    std::lock_guard guard(lock);
    int lost = 0, duplicates = 0;
    for (const uint16_t n : received) {
        if (n == 0) ++lost;
        if (n > 1) duplicates += n - 1;
    }
    std::printf("%d messages through a quorum queue whose leader (node %d) was killed after %d, in %.1f s: "
                "%d lost, %d delivered more than once; from the kill, the producer recovering after %.0f ms "
                "and its first confirm after %.0f ms, the consumer recovering after %.0f ms and its first "
                "delivery after %.0f ms\n",
                Count, leader, KillAt, seconds, lost, duplicates, MsSince(killed, producerRecovering),
                MsSince(killed, firstConfirm), MsSince(killed, consumerRecovering),
                MsSince(killed, firstDelivery));
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(producer.Log.CountPrefix("drop:"), 0u) << testing::PrintToString(producer.Log.Events("drop:"));
    EXPECT_EQ(producer.Log.Count("recovered"), 1u) << testing::PrintToString(producer.Log.Events());
    EXPECT_EQ(consumer.Log.Count("recovered"), 1u) << testing::PrintToString(consumer.Log.Events());
}

// A client on one node only, with deliveries and the broker's cancels recorded: "deliver:<tag>:<body>",
// "cancel:<tag>", "blocked:<reason>", "unblocked".
void OnNode(TLiveBroker& aBroker, int aNode) {
    aBroker.Client->SetPort(NodePort(aNode));
    TEventLog& log = aBroker.Log;
    aBroker.AMQP->OnAMQPBasicDeliver = [&log](TObject*, const std::string&,
                                              const TkezAMQPFramePayload_Method_BasicDeliver& aDeliver,
                                              TkezAMQPMessageContent& aContent) {
        log.Add("deliver:" + aDeliver.ConsumerTag() + ":" + aContent.Body().AsString());
    };
    aBroker.AMQP->OnAMQPBasicCancel = [&log](TObject*, const std::string&, const std::string& aTag) {
        log.Add("cancel:" + aTag);
    };
    aBroker.AMQP->OnAMQPConnectionBlocked = [&log](TObject*, const std::string& aReason) {
        log.Add("blocked:" + aReason);
    };
    aBroker.AMQP->OnAMQPConnectionUnblocked = [&log](TObject*) { log.Add("unblocked"); };
}

// Declares aQueue through a connection to aNode, which is then its home (classic) or leader (quorum).
void DeclareOn(int aNode, const std::string& aQueue, const std::string& aArguments) {
    TLiveBroker declarer;
    OnNode(declarer, aNode);
    ASSERT_TRUE(declarer.Connect()) << testing::PrintToString(declarer.Log.Events());
    ASSERT_TRUE(declarer.AMQP->OpenChannelEx("d", Timeout));
    ASSERT_TRUE(
        declarer.AMQP->DeclareQueueEx("d", aQueue, false, true, false, false, false, Timeout, aArguments));
}

TEST_F(Cluster, AClassicQueuesConsumerIsCancelledWhenItsNodeDiesWhileAQuorumQueuesConsumerKeepsReceiving) {
    constexpr int Dying = 3, Serving = 1;
    const std::string classic = UniqueName("kez-classic"), quorum = UniqueName("kez-quorum");
    DeclareOn(Dying, classic, {});
    DeclareOn(Serving, quorum, R"({"x-queue-type": "quorum"})");

    TLiveBroker consumer;
    OnNode(consumer, Serving);
    ASSERT_TRUE(consumer.Connect()) << testing::PrintToString(consumer.Log.Events());
    for (const auto& [channel, queue] : {std::pair{"classic", classic}, std::pair{"quorum", quorum}}) {
        ASSERT_TRUE(consumer.AMQP->OpenChannelEx(channel, Timeout));
        ASSERT_TRUE(consumer.AMQP->ConsumeEx(channel, queue, channel, false, true, false, Timeout));
    }
    ASSERT_TRUE(consumer.AMQP->OpenChannelEx("pub", Timeout));
    consumer.AMQP->PublishMessage("pub", "", classic, "before", false, false);
    consumer.AMQP->PublishMessage("pub", "", quorum, "before", false, false);
    ASSERT_TRUE(consumer.Log.WaitFor("deliver:classic:before", Timeout));
    ASSERT_TRUE(consumer.Log.WaitFor("deliver:quorum:before", Timeout));

    ASSERT_EQ(kill(ClusterNodeProcess(Dying), SIGKILL), 0);
    EXPECT_TRUE(consumer.Log.WaitFor("cancel:classic", Timeout))
        << testing::PrintToString(consumer.Log.Events());
    // The channel stays open: it still answers.
    EXPECT_TRUE(consumer.AMQP->SetQoSEx("classic", 0, 10, false, Timeout));
    consumer.AMQP->PublishMessage("pub", "", quorum, "after", false, false);
    EXPECT_TRUE(consumer.Log.WaitFor("deliver:quorum:after", Timeout))
        << testing::PrintToString(consumer.Log.Events());
    EXPECT_EQ(consumer.Log.Count("cancel:quorum"), 0u);
    EXPECT_EQ(consumer.Log.CountPrefix("channel-close:"), 0u)
        << testing::PrintToString(consumer.Log.Events());
}

TEST_F(Cluster, AMemoryAlarmOnOneNodeBlocksAPublisherOnAnotherUntilItIsLifted) {
    constexpr int Alarmed = 1, Other = 2;
    TLiveBroker publisher;
    OnNode(publisher, Other);
    ASSERT_TRUE(publisher.Connect()) << testing::PrintToString(publisher.Log.Events());
    ASSERT_TRUE(publisher.AMQP->OpenChannelEx("pub", Timeout));
    const std::string queue = UniqueName("kez-alarm");
    ASSERT_TRUE(publisher.AMQP->DeclareQueueEx("pub", queue, false, false, true, false, false, Timeout));

    // Lifted whatever the outcome, so that later tests find the node accepting publishes.
    struct TAlarm {
        TAlarm() { ClusterCtl(Alarmed, "set_vm_memory_high_watermark 0.0000001"); }
        ~TAlarm() { Lift(); }
        void Lift() { ClusterCtl(Alarmed, "set_vm_memory_high_watermark absolute 1GB"); }
    } alarm;
    // The broker blocks a connection when it next publishes once the alarm has reached its node.
    EXPECT_TRUE(WaitUntil(
        [&] {
            publisher.AMQP->PublishMessage("pub", "", queue, "held", false, false);
            return publisher.Log.WaitFor("blocked:low on memory", 250);
        },
        Timeout))
        << testing::PrintToString(publisher.Log.Events());
    EXPECT_TRUE(publisher.AMQP->Blocked());
    alarm.Lift();
    EXPECT_TRUE(publisher.Log.WaitFor("unblocked", Timeout))
        << testing::PrintToString(publisher.Log.Events());
    EXPECT_FALSE(publisher.AMQP->Blocked());
}

} // namespace
