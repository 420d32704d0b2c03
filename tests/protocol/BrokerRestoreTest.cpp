// What the broker takes away while the connection stays, restored: a channel it closes for a delivery held
// past its acknowledgement time-out (lowered on the throw-away node for the test), and a consumer it cancels
// because its queue was deleted, which consumes again once the queue is declared anew.
#include "RecoveryLog.h"

#include <gmock/gmock.h>

using namespace kez;
using namespace kez::test;

namespace {

constexpr int Timeout = 5000;

// Records the restore events; options as given on top of the recovery.
void RecordRestore(TLiveBroker& aBroker, bool aChannels, bool aConsumers, int32_t aAttempts = 20) {
    RecordRecovery(aBroker);
    TkezWSAMQP_Options options = aBroker.AMQP->AMQPOptions();
    options.SetRestoreClosedChannels(aChannels);
    options.SetRestoreCancelledConsumers(aConsumers);
    options.SetRestoreAttempts(aAttempts);
    options.SetRestoreFirstDelay(50);
    options.SetRestoreMaxDelay(400);
    aBroker.AMQP->SetAMQPOptions(options);
    TEventLog& log = aBroker.Log;
    aBroker.AMQP->OnAMQPRestoreAttempt = [&log](TObject*, const std::string& aEntity, int32_t aAttempt) {
        log.Add("restore-attempt:" + aEntity + ":" + std::to_string(aAttempt));
    };
    aBroker.AMQP->OnAMQPRestored = [&log](TObject*, const std::string& aEntity) {
        log.Add("restored:" + aEntity);
    };
    aBroker.AMQP->OnAMQPRestoreFailed = [&log](TObject*, const std::string& aEntity, uint16_t aCode,
                                               const std::string& aText) {
        log.Add("restore-failed:" + aEntity + ":" + std::to_string(aCode) + ":" + aText);
    };
    aBroker.AMQP->OnAMQPBasicCancel = [&log](TObject*, const std::string& aChannel, const std::string& aTag) {
        log.Add("cancel:" + aChannel + ":" + aTag);
    };
}

// The node's delivery acknowledgement time-out, in ms, for the channels opened while it lives (RabbitMQ looks
// at it on each channel's tick, once a second here); the node's own values come back after (a channel cannot
// start without a tick interval).
struct TConsumerTimeout {
    explicit TConsumerTimeout(int aMs) {
        Saved = BrokerCtl("eval '{application:get_env(rabbit, channel_tick_interval), "
                          "application:get_env(rabbit, consumer_timeout)}.'");
        Ok = Saved.find("{{ok,") == 0 &&
             BrokerCtl("eval 'application:set_env(rabbit, channel_tick_interval, 1000), "
                       "application:set_env(rabbit, consumer_timeout, " +
                       std::to_string(aMs) + ").'")
                     .find("ok") != std::string::npos;
    }
    ~TConsumerTimeout() {
        if (!Ok) return;
        BrokerCtl(
            "eval '{{ok, Tick}, {ok, Timeout}} = " + Saved.substr(0, Saved.find_last_not_of(" \n") + 1) +
            ", application:set_env(rabbit, channel_tick_interval, Tick), "
            "application:set_env(rabbit, consumer_timeout, Timeout).'");
    }
    std::string Saved;
    bool Ok = false;
};

TEST(BrokerRestore, AChannelClosedForADeliveryHeldTooLongIsReopenedAndItsConsumerReceivesAgain) {
    const TConsumerTimeout consumerTimeout(1000);
    ASSERT_TRUE(consumerTimeout.Ok);
    TLiveBroker broker;
    RecordRestore(broker, true, false);
    TkezWSPClient_AMQP& amqp = *broker.AMQP;
    amqp.OnAMQPBasicDeliver = [&](TObject*, const std::string&,
                                  const TkezAMQPFramePayload_Method_BasicDeliver& aDeliver,
                                  TkezAMQPMessageContent& aContent) {
        broker.Log.Add("deliver:" + std::to_string(aDeliver.DeliveryTag()) + ":" +
                       (aDeliver.Redelivered() ? "again" : "first") + ":" + aContent.Body().AsString());
    };
    ASSERT_TRUE(broker.Connect()) << testing::PrintToString(broker.Log.Events());
    const std::string queue = UniqueName("held");
    ASSERT_TRUE(amqp.OpenChannelEx("c", Timeout));
    ASSERT_TRUE(amqp.SetQoSEx("c", 0, 5, false, Timeout));
    // Not auto-delete: the closed channel's consumer is its last, and the queue must stay for the next one.
    ASSERT_TRUE(amqp.DeclareQueueEx("c", queue, false, false, false, false, false, Timeout));
    ASSERT_TRUE(amqp.ConsumeEx("c", queue, "holder", false, false, false, Timeout));
    amqp.PublishMessage("c", "", queue, "held", false, false);
    ASSERT_TRUE(broker.Log.WaitFor("deliver:1:first:held")) << testing::PrintToString(broker.Log.Events());

    // Not acknowledged: the broker closes the channel, which comes back with its QoS and its consumer, and
    // the message comes again.
    ASSERT_TRUE(broker.Log.WaitForCount("channel-close:c:406:broker:PRECONDITION_FAILED", 1, 20000))
        << testing::PrintToString(broker.Log.Events());
    ASSERT_TRUE(broker.Log.WaitFor("restored:channel c", 10000))
        << testing::PrintToString(broker.Log.Events());
    ASSERT_TRUE(broker.Log.WaitFor("deliver:2:again:held", 10000))
        << testing::PrintToString(broker.Log.Events());
    EXPECT_EQ(broker.Log.Events("restore-attempt:"), std::vector<std::string>{"restore-attempt:channel c:1"});
    // The closed channel's tag is refused, the new one taken: the channel goes on.
    EXPECT_THROW(amqp.AckMessage("c", 1, false), EkezAMQPStaleDeliveryTag);
    amqp.AckMessage("c", 2, false);
    EXPECT_TRUE(amqp.SetQoSEx("c", 0, 5, false, Timeout));
    EXPECT_EQ(broker.Log.CountPrefix("channel-close:c:"), 1u) << testing::PrintToString(broker.Log.Events());
    EXPECT_TRUE(amqp.DeleteQueueEx("c", queue, false, false, false, Timeout));
}

TEST(BrokerRestore, AConsumerCancelledByTheBrokerConsumesAgainOnceItsQueueIsBack) {
    TLiveBroker broker;
    RecordRestore(broker, false, true);
    TLiveBroker admin;
    ASSERT_TRUE(broker.Connect()) << testing::PrintToString(broker.Log.Events());
    ASSERT_TRUE(admin.Connect()) << testing::PrintToString(admin.Log.Events());
    TkezWSPClient_AMQP& amqp = *broker.AMQP;
    const std::string queue = UniqueName("reborn");
    ASSERT_TRUE(admin.AMQP->OpenChannelEx("a", Timeout));
    ASSERT_TRUE(admin.AMQP->DeclareQueueEx("a", queue, false, false, false, false, false, Timeout));
    ASSERT_TRUE(amqp.OpenChannelEx("c", Timeout));
    ASSERT_TRUE(amqp.ConsumeEx("c", queue, "t1", false, true, false, Timeout));

    ASSERT_TRUE(admin.AMQP->DeleteQueueEx("a", queue, false, false, false, Timeout));
    ASSERT_TRUE(broker.Log.WaitFor("cancel:c:t1")) << testing::PrintToString(broker.Log.Events());
    // The queue is looked for and missed at least once before it is declared again.
    ASSERT_TRUE(broker.Log.WaitFor("restore-attempt:consumer t1 on channel c:2", 10000))
        << testing::PrintToString(broker.Log.Events());
    ASSERT_TRUE(admin.AMQP->DeclareQueueEx("a", queue, false, false, false, false, false, Timeout));
    ASSERT_TRUE(broker.Log.WaitFor("restored:consumer t1 on channel c", 10000))
        << testing::PrintToString(broker.Log.Events());
    admin.AMQP->PublishMessage("a", "", queue, "again", false, false);
    EXPECT_TRUE(broker.Log.WaitForCount("deliver:t1:", 1)) << testing::PrintToString(broker.Log.Events());
    EXPECT_EQ(broker.Log.CountPrefix("restore-failed:"), 0u);
    EXPECT_EQ(broker.Log.CountPrefix("channel-close:c:"), 0u)
        << "the looks for the queue stay off its channel";
    ASSERT_TRUE(admin.AMQP->DeleteQueueEx("a", queue, false, false, false, Timeout));
}

TEST(BrokerRestore, AConsumerWhoseQueueNeverComesBackIsGivenUpAfterItsAttempts) {
    TLiveBroker broker;
    RecordRestore(broker, false, true, 3);
    ASSERT_TRUE(broker.Connect()) << testing::PrintToString(broker.Log.Events());
    TkezWSPClient_AMQP& amqp = *broker.AMQP;
    const std::string queue = UniqueName("gone");
    ASSERT_TRUE(amqp.OpenChannelEx("c", Timeout)) << testing::PrintToString(broker.Log.Events());
    ASSERT_TRUE(amqp.DeclareQueueEx("c", queue, false, false, false, false, false, Timeout));
    ASSERT_TRUE(amqp.ConsumeEx("c", queue, "t1", false, true, false, Timeout));
    // Deleted by another connection: a queue the application deletes itself takes its consumers out of the
    // record, and nothing is restored.
    TLiveBroker admin;
    ASSERT_TRUE(admin.Connect()) << testing::PrintToString(admin.Log.Events());
    ASSERT_TRUE(admin.AMQP->OpenChannelEx("a", Timeout));
    ASSERT_TRUE(admin.AMQP->DeleteQueueEx("a", queue, false, false, false, Timeout));
    ASSERT_TRUE(broker.Log.WaitForCount("restore-failed:", 1, 10000))
        << testing::PrintToString(broker.Log.Events());
    EXPECT_THAT(
        broker.Log.Events("restore-failed:"),
        testing::ElementsAre(testing::StartsWith("restore-failed:consumer t1 on channel c:404:NOT_FOUND")));
    EXPECT_EQ(broker.Log.CountPrefix("restore-attempt:"), 3u);
    EXPECT_TRUE(amqp.Topology().Consumers.empty());
}

} // namespace
