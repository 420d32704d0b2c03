// A broker that dies or freezes under the client: a throw-away RabbitMQ node of these tests' own, killed,
// frozen and started again.
#include "LiveBroker.h"
#include "ThrowawayNode.h"

#include <gmock/gmock.h>

#include <csignal>

using namespace kez;
using namespace kez::test;

namespace {

constexpr int Timeout = 5000;

// Resumes a frozen node whatever the test's outcome, so that later tests find it serving.
struct TThawOnExit {
    pid_t Pid;
    ~TThawOnExit() { kill(Pid, SIGCONT); }
};

TEST(BrokerFaults, AFrozenBrokerTripsTheHeartBeatTimeoutAndTheConnectionDrops) {
    TLiveBroker broker;
    TkezWSAMQPHeartBeat_Options heartBeat;
    heartBeat.SetInterval(1);
    heartBeat.SetTimeout(2);
    broker.AMQP->SetHeartBeat(heartBeat);
    // The client reports the failed heartbeat through the protocol component that handles the connection,
    // and only when it has an exception handler itself.
    broker.Client->OnException = [](const TkezWSConnectionPtr&, const std::exception&) {};
    broker.AMQP->OnException = [&](const TkezWSConnectionPtr&, const std::exception& E) {
        broker.Log.Add(std::string("exception:") + E.what());
    };
    ASSERT_TRUE(broker.Connect()) << testing::PrintToString(broker.Log.Events());
    const pid_t node = NodeProcess();
    ASSERT_GT(node, 0);
    ASSERT_EQ(kill(node, SIGSTOP), 0);
    TThawOnExit thaw{node};
    // Two seconds of silence past the last heartbeat, checked at one-second ticks: the drop comes within a
    // few seconds, not at TCP's pace.
    EXPECT_TRUE(broker.Log.WaitFor("exception:HeartBeat Timeout exceeded.", 8000))
        << testing::PrintToString(broker.Log.Events());
    EXPECT_TRUE(broker.Log.WaitForCount("disconnect:", 1, 2000));
    EXPECT_TRUE(WaitUntil([&] { return !broker.Client->Active(); }, 2000));
}

TEST(BrokerFaults, AFrozenBrokerIsTakenForDeadUnderTheDefaultHeartBeatOptions) {
    TLiveBroker broker;
    TkezWSAMQPHeartBeat_Options heartBeat;
    heartBeat.SetInterval(1); // no time-out of its own: two agreed intervals of silence
    broker.AMQP->SetHeartBeat(heartBeat);
    ASSERT_TRUE(broker.Connect()) << testing::PrintToString(broker.Log.Events());
    const pid_t node = NodeProcess();
    ASSERT_GT(node, 0);
    ASSERT_EQ(kill(node, SIGSTOP), 0);
    TThawOnExit thaw{node};
    const std::string report = "exception:HeartBeat Timeout exceeded: nothing was heard from the broker for ";
    ASSERT_TRUE(broker.Log.WaitForCount(report, 1, 8000)) << testing::PrintToString(broker.Log.Events());
    // Judged at the one-second ticks: two seconds of silence, or a little more.
    EXPECT_THAT(broker.Log.Events(report),
                testing::ElementsAre(testing::EndsWith(" s, two heartbeat intervals of 1 s.")));
    EXPECT_TRUE(broker.Log.WaitForCount("disconnect:", 1, 2000));
}

// Stop, then Start with a shorter heartbeat, as in the window: the client's own heartbeat (30 s there) runs
// from the socket's connect, and the interval agreed at the open must rule from then on. The first heartbeat
// went out only after the 30 s, and RabbitMQ had closed the connection for missed heartbeats long before.
TEST(BrokerFaults, EachConnectSendsHeartBeatsAtTheIntervalItAgreedOn) {
    TLiveBroker broker;
    TkezWSHeartBeat_Options own;
    own.SetEnabled(true);
    own.SetInterval(30);
    broker.Client->SetHeartBeat(own);
    broker.AMQP->OnAMQPTrace = [&](TObject*, bool aSent, TBytesView aOctets) {
        if (aSent && aOctets.size() == 8 && aOctets[0] == 8) broker.Log.Add("heartbeat");
    };
    ASSERT_TRUE(broker.Connect()) << testing::PrintToString(broker.Log.Events()); // 60 s agreed
    broker.Client->SetActive(false);
    TkezWSAMQPHeartBeat_Options heartBeat = broker.AMQP->HeartBeat();
    heartBeat.SetInterval(2);
    broker.AMQP->SetHeartBeat(heartBeat);
    broker.Client->SetHeartBeat(own);
    broker.Client->SetActive(true);
    ASSERT_TRUE(broker.Log.WaitForCount("connect", 2)) << testing::PrintToString(broker.Log.Events());
    // RabbitMQ takes a client silent for two intervals for dead: three heartbeats at 2 s, and still open.
    EXPECT_TRUE(broker.Log.WaitForCount("heartbeat", 3, 10000))
        << testing::PrintToString(broker.Log.Events());
    EXPECT_EQ(broker.Log.CountPrefix("disconnect:"), 1u) << testing::PrintToString(broker.Log.Events());
}

TEST(BrokerFaults, ABrokerKilledDuringAConsumeDisconnectsOnceAndTheWatchdogReconnects) {
    TLiveBroker broker;
    TkezWSWatchDogClient_Options watchDog;
    watchDog.SetEnabled(true);
    watchDog.SetInterval(1);
    broker.Client->SetWatchDog(watchDog);
    broker.AMQP->OnAMQPBasicDeliver = [&](TObject*, const std::string&,
                                          const TkezAMQPFramePayload_Method_BasicDeliver&,
                                          TkezAMQPMessageContent&) { broker.Log.Add("deliver"); };
    ASSERT_TRUE(broker.Connect()) << testing::PrintToString(broker.Log.Events());
    const std::string queue = UniqueName("killed");
    ASSERT_TRUE(broker.AMQP->OpenChannelEx("ch", Timeout));
    ASSERT_TRUE(broker.AMQP->DeclareQueueEx("ch", queue, false, false, true, false, false, Timeout));
    ASSERT_TRUE(broker.AMQP->ConsumeEx("ch", queue, "", false, true, false, Timeout));
    for (int i = 0; i < 100; ++i)
        broker.AMQP->PublishMessage("ch", "", queue, std::string(1000, 'k'), false, false);
    ASSERT_TRUE(broker.Log.WaitForCount("deliver", 1));

    const pid_t node = NodeProcess();
    ASSERT_GT(node, 0);
    ASSERT_EQ(kill(node, SIGKILL), 0);
    EXPECT_TRUE(broker.Log.WaitForCount("disconnect:", 1, 10000));
    // While the node is away the watchdog's attempts are refused: no further disconnects.
    ASSERT_TRUE(WaitUntil([&] { return kill(node, 0) != 0; }, 10000));
    EXPECT_EQ(broker.Log.CountPrefix("disconnect:"), 1u) << testing::PrintToString(broker.Log.Events());

    ASSERT_TRUE(StartNode());
    EXPECT_TRUE(broker.Log.WaitForCount("connect", 2, 30000)) << testing::PrintToString(broker.Log.Events());
    // The fresh connection works.
    EXPECT_TRUE(broker.AMQP->OpenChannelEx("again", Timeout));
}

// A memory alarm raised on the node by lowering its watermark below what it uses; lifted whatever the test's
// outcome, so that later tests find the node accepting publishes.
struct TMemoryAlarm {
    TMemoryAlarm() { BrokerCtl("set_vm_memory_high_watermark 0.0000001"); }
    ~TMemoryAlarm() { Lift(); }
    void Lift() { BrokerCtl("set_vm_memory_high_watermark 0.4"); }
};

// The broker blocks a connection that publishes once the alarm has reached it, which can be a moment after
// rabbitmqctl returns: a publish that came first goes through unblocked. So publish until aEvent comes.
bool PublishUntil(TLiveBroker& aBroker, const std::string& aQueue, const std::string& aEvent,
                  int aTimeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        try {
            aBroker.AMQP->PublishMessage("ch", "", aQueue, "held", false, false);
        } catch (const std::exception&) {
            // The connection went down between two looks; the event says why.
        }
        if (aBroker.Log.WaitFor(aEvent, 250)) return true;
    }
    return false;
}

TEST(BrokerFaults, AMemoryAlarmBlocksTheConnectionWithItsReasonAndAPublishArrivesOnceItIsLifted) {
    TLiveBroker broker;
    broker.AMQP->OnAMQPConnectionBlocked = [&](TObject*, const std::string& aReason) {
        broker.Log.Add("blocked:" + aReason);
    };
    broker.AMQP->OnAMQPConnectionUnblocked = [&](TObject*) { broker.Log.Add("unblocked"); };
    broker.AMQP->OnAMQPBasicGetOk =
        [&](TObject*, const std::string&, const TkezAMQPFramePayload_Method_BasicGetOk&,
            TkezAMQPMessageContent& aContent) { broker.Log.Add("getok:" + aContent.Body().AsString()); };
    ASSERT_TRUE(broker.Connect()) << testing::PrintToString(broker.Log.Events());
    ASSERT_TRUE(broker.AMQP->OpenChannelEx("ch", Timeout));
    const std::string queue = UniqueName("alarm");
    ASSERT_TRUE(broker.AMQP->DeclareQueueEx("ch", queue, false, false, true, false, false, Timeout));
    TMemoryAlarm alarm;
    EXPECT_TRUE(PublishUntil(broker, queue, "blocked:low on memory", 20000))
        << testing::PrintToString(broker.Log.Events());
    EXPECT_TRUE(broker.AMQP->Blocked());
    alarm.Lift();
    EXPECT_TRUE(broker.Log.WaitFor("unblocked", 20000));
    EXPECT_FALSE(broker.AMQP->Blocked());
    EXPECT_TRUE(WaitUntil([&] { return broker.AMQP->GetMessageEx("ch", queue, Timeout); }, 10000));
    EXPECT_TRUE(broker.Log.WaitFor("getok:held"));
}

TEST(BrokerFaults, ABlockedTimeoutDropsAConnectionBlockedForLongerWithItsReason) {
    TLiveBroker broker;
    TkezWSAMQP_Options options = broker.AMQP->AMQPOptions();
    options.SetBlockedTimeout(500);
    broker.AMQP->SetAMQPOptions(options);
    ASSERT_TRUE(broker.Connect()) << testing::PrintToString(broker.Log.Events());
    ASSERT_TRUE(broker.AMQP->OpenChannelEx("ch", Timeout));
    TMemoryAlarm alarm;
    EXPECT_TRUE(
        PublishUntil(broker, "",
                     "exception:Blocked Timeout exceeded: the broker blocked the connection for longer "
                     "than 500 ms (low on memory).",
                     20000))
        << testing::PrintToString(broker.Log.Events());
    EXPECT_TRUE(WaitUntil([&] { return !broker.Client->Active(); }, 5000));
}

} // namespace
