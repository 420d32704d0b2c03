// Recovery against the tests' broker, without killing it: the client goes down, the broker changes under it,
// and the client comes back.
#include "RecoveryLog.h"

using namespace kez;
using namespace kez::test;

namespace {

constexpr int Timeout = 5000;

TEST(LiveRecovery, AQueueRedeclaredWithOtherArgumentsWhileDownFailsItsStepWith406AndTheRestRecovers) {
    TLiveBroker broker;
    RecordRecovery(broker);
    TkezWSPClient_AMQP& amqp = *broker.AMQP;
    ASSERT_TRUE(broker.Connect()) << testing::PrintToString(broker.Log.Events());
    const std::string changed = UniqueName("rec-changed"), kept = UniqueName("rec-kept");
    ASSERT_TRUE(amqp.OpenChannelEx("ch", Timeout));
    ASSERT_TRUE(amqp.DeclareQueueEx("ch", changed, false, false, false, false, false, Timeout));
    ASSERT_TRUE(amqp.DeclareQueueEx("ch", kept, false, false, false, false, false, Timeout));
    ASSERT_TRUE(amqp.ConsumeEx("ch", kept, "t-kept", false, true, false, Timeout));
    broker.Client->SetActive(false);
    ASSERT_TRUE(broker.Log.WaitForCount("disconnect:", 1, Timeout));

    // Meanwhile another application deletes the queue and declares it with a length limit.
    {
        TLiveBroker other;
        ASSERT_TRUE(other.Connect());
        ASSERT_TRUE(other.AMQP->OpenChannelEx("o", Timeout));
        ASSERT_TRUE(other.AMQP->DeleteQueueEx("o", changed, false, false, false, Timeout));
        ASSERT_TRUE(other.AMQP->DeclareQueueEx("o", changed, false, false, false, false, false, Timeout,
                                               R"({"x-max-length": 5})"));
    }

    broker.Client->SetActive(true);
    ASSERT_TRUE(broker.Log.WaitFor("recovered", 20000)) << testing::PrintToString(broker.Log.Events());
    const std::vector<std::string> failed = broker.Log.Events("recovery-failed:");
    ASSERT_EQ(failed.size(), 1u) << testing::PrintToString(broker.Log.Events());
    EXPECT_EQ(failed[0].rfind("recovery-failed:queue " + changed +
                                  ":406:PRECONDITION_FAILED - inequivalent arg "
                                  "'x-max-length'",
                              0),
              0u)
        << failed[0];
    // The consumer after it still came back, and the application's channel was never touched.
    EXPECT_EQ(broker.Log.Count("consume:ch:t-kept"), 2u);
    EXPECT_EQ(broker.Log.CountPrefix("channel-close:"), 0u) << testing::PrintToString(broker.Log.Events());
    amqp.PublishMessage("ch", "", kept, "still here", false, false);
    EXPECT_TRUE(WaitUntil([&] { return broker.Log.CountPrefix("deliver:t-kept:") == 1; }, Timeout));
    amqp.DeleteQueue("ch", changed, false, false, true);
    amqp.DeleteQueue("ch", kept, false, false, true);
}

// The broker's own close (an operator's, or its node shutting down: 320) loses the line as a failure does:
// the watchdog reconnects and the recovery rebuilds, whichever of the close and the socket's end the client
// handles first. The application's own close stays final.
TEST(LiveRecovery, ABrokersCloseIsALostLineThatTheWatchdogReconnectsAndTheRecoveryRebuilds) {
    TLiveBroker broker;
    RecordRecovery(broker);
    ReconnectWithBackoff(broker);
    TkezWSPClient_AMQP& amqp = *broker.AMQP;
    ASSERT_TRUE(broker.Connect()) << testing::PrintToString(broker.Log.Events());
    const std::string queue = UniqueName("rec-forced");
    ASSERT_TRUE(amqp.OpenChannelEx("ch", Timeout));
    ASSERT_TRUE(amqp.DeclareQueueEx("ch", queue, false, false, false, true, false, Timeout));
    ASSERT_TRUE(amqp.ConsumeEx("ch", queue, "t-forced", false, true, false, Timeout));

    const uint16_t port = broker.Client->Connection()->LocalPort();
    std::string pid;
    ASSERT_TRUE(WaitUntil([&] { return !(pid = BrokerConnection(port)).empty(); }, 20000));
    BrokerCtl("close_connection '" + pid + "' 'closed by the test'");
    ASSERT_TRUE(broker.Log.WaitFor("recovered", 20000)) << testing::PrintToString(broker.Log.Events());
    EXPECT_EQ(broker.Log.Events("disconnect:").at(0),
              "disconnect:320:CONNECTION_FORCED - closed by the test:broker");
    EXPECT_EQ(broker.Log.Count("consume:ch:t-forced"), 2u);
    amqp.PublishMessage("ch", "", queue, "after the close", false, false);
    EXPECT_TRUE(WaitUntil([&] { return broker.Log.CountPrefix("deliver:t-forced:") == 1; }, Timeout));

    // The application's own close ends it.
    ASSERT_TRUE(amqp.CloseEx(200, "done", amqpClassNone, amqpMethodNone, Timeout));
    EXPECT_TRUE(WaitUntil([&] { return !broker.Client->Active(); }));
    EXPECT_FALSE(broker.Log.WaitForCount("connect", 3, 1500)) << testing::PrintToString(broker.Log.Events());
}

TEST(LiveRecovery, WithoutRecoveryNothingIsRecordedAndACallWhileDownGoesToTheEngineAsBefore) {
    TLiveBroker broker;
    broker.AMQP->OnAMQPRecoveryStarted = [&](TObject*) { broker.Log.Add("recovery-started"); };
    ASSERT_TRUE(broker.Connect());
    ASSERT_TRUE(broker.AMQP->OpenChannelEx("ch", Timeout));
    EXPECT_TRUE(broker.AMQP->Topology().Channels.empty());
    broker.Client->SetActive(false);
    ASSERT_TRUE(broker.Log.WaitForCount("disconnect:", 1, Timeout));
    // As before: the call goes to the engine of no connection, which raises nothing.
    EXPECT_FALSE(broker.AMQP->OpenChannelEx("x", 100));
    ASSERT_TRUE(broker.Connect());
    EXPECT_FALSE(broker.Log.WaitFor("recovery-started", 300));
}

TEST(LiveRecovery, TheConfirmBufferSendsARefusedMessageAgainOnARenewedChannelThenGivesItUp) {
    TLiveBroker broker;
    RecordRecovery(broker, 1 << 20, 2);
    TkezWSPClient_AMQP& amqp = *broker.AMQP;
    ASSERT_TRUE(broker.Connect()) << testing::PrintToString(broker.Log.Events());
    // A queue that takes one message and nacks every publish beyond it.
    const std::string full = UniqueName("buffer-full");
    ASSERT_TRUE(amqp.OpenChannelEx("pub", Timeout));
    ASSERT_TRUE(amqp.SelectConfirmEx("pub", Timeout));
    ASSERT_TRUE(amqp.DeclareQueueEx("pub", full, false, false, false, false, false, Timeout,
                                    R"({"x-max-length": 1, "x-overflow": "reject-publish"})"));
    amqp.PublishMessage("pub", "", full, "first", false, false);
    EXPECT_TRUE(amqp.WaitForConfirms("pub", Timeout));
    amqp.PublishMessage("pub", "", full, "second", false, false); // the queue holds "first" unacked
    amqp.PublishMessage("pub", "", UniqueName("nowhere"), "unroutable", false, false); // returned

    // Each refusal renews the channel and publishes again; the third gives each up.
    ASSERT_TRUE(broker.Log.WaitForCount("drop:", 2, 20000)) << testing::PrintToString(broker.Log.Events());
    const std::vector<std::string> drops = broker.Log.Events("drop:");
    const std::string givenUp =
        ":The broker refused the message 3 times (nacked or returned): it is given up.";
    EXPECT_NE(std::find(drops.begin(), drops.end(), "drop:second" + givenUp), drops.end()) << drops[0];
    EXPECT_NE(std::find(drops.begin(), drops.end(), "drop:unroutable" + givenUp), drops.end());
    // Renewed after each refusal: left behind (its close raises no event) and opened again.
    EXPECT_EQ(broker.Log.CountPrefix("channel-close:pub"), 0u) << testing::PrintToString(broker.Log.Events());
    EXPECT_GE(broker.Log.Count("channel-open:pub"), 3u) << testing::PrintToString(broker.Log.Events());
    EXPECT_TRUE(WaitUntil([&] { return amqp.ConfirmBufferCount() == 0; }, Timeout));
    EXPECT_TRUE(amqp.GetMessageEx("pub", full, Timeout)); // "first", which was acked
    EXPECT_TRUE(amqp.DeleteQueueEx("pub", full, false, false, false, Timeout));
}

} // namespace
