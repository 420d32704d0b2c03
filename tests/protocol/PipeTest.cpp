// The AMQP component over a pipe in memory, with the test as the broker and the network, on a clock the test
// steps: time-outs come at their millisecond, a broker's close ends or loses the connection, and the recovery
// rebuilds after a drop at any stage of an earlier rebuild. No broker, no socket, no real-time wait but for
// the replies of the component's own threads.
#include "../common/EventLog.h"
#include "MemoryPipe.h"
#include "kezWebSocket_Protocol_AMQP_Client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>

using namespace kez;
using namespace kez::test;

namespace {

// The component on a memory pipe, every event it raises a line of the pipe's log.
struct TPipeComponent {
    explicit TPipeComponent(TSplit aSplit) : Pipe(std::make_shared<TMemoryPipe>(aSplit)) {
        TkezWSPClient_AMQP& amqp = *AMQP;
        TEventLog& log = Pipe->Log;
        amqp.OnAMQPConnect = [&log](TObject*) { log.Add("connect"); };
        amqp.OnAMQPDisconnect = [&log](TObject*, const TkezAMQPFramePayload_Method_ConnectionClose& aClose,
                                       bool aAck) {
            log.Add("disconnect:" + std::to_string(aClose.ReplyCode()) + ":" + aClose.ReplyText() + ":" +
                    (aAck ? "ack" : "broker"));
        };
        amqp.OnAMQPException = [&log](TObject*, const std::exception& E) {
            log.Add(std::string("exception:") + E.what());
        };
        amqp.OnAMQPConnectionBlocked = [&log](TObject*, const std::string& aReason) {
            log.Add("blocked:" + aReason);
        };
        amqp.OnAMQPChannelOpen = [&log](TObject*, const std::string& aChannel) {
            log.Add("channel-open:" + aChannel);
        };
        amqp.OnAMQPRecoveryStarted = [&log](TObject*) { log.Add("recovery-started"); };
        amqp.OnAMQPRecovered = [&log](TObject*) { log.Add("recovered"); };
        amqp.OnAMQPRecoveryFailed = [&log](TObject*, const std::string& aEntity, uint16_t aCode,
                                           const std::string& aText) {
            log.Add("recovery-failed:" + aEntity + ":" + std::to_string(aCode) + ":" + aText);
        };
        amqp.OnAMQPBasicConsume = [&log](TObject*, const std::string& aChannel, const std::string& aTag) {
            log.Add("consume:" + aChannel + ":" + aTag);
        };
        amqp.SetPipe(Pipe);
    }
    ~TPipeComponent() {
        Pipe->Stop();
        AMQP.reset();
        Log.Quiesce();
    }
    // Connects and plays the broker's side of the handshake; true once the component heard of the open.
    bool Open(uint16_t aHeartBeat = 0) {
        const size_t connects = Log.Count("connect");
        Pipe->Connect();
        Pipe->Handshake(aHeartBeat);
        return Log.WaitForCount("connect", connects + 1);
    }
    void SetOptions(const std::function<void(TkezWSAMQP_Options&)>& aChange) {
        TkezWSAMQP_Options options = AMQP->AMQPOptions();
        aChange(options);
        AMQP->SetAMQPOptions(options);
    }

    std::shared_ptr<TMemoryPipe> Pipe;
    TEventLog& Log = Pipe->Log;
    std::unique_ptr<TkezWSPClient_AMQP> AMQP = std::make_unique<TkezWSPClient_AMQP>();
};

class Pipe : public testing::TestWithParam<TSplit> {};

TEST_P(Pipe, TheHandshakeTimeOutComesAtItsMillisecondAndEndsTheConnection) {
    TPipeComponent c(GetParam());
    c.Pipe->Connect();
    c.Pipe->Time->Advance(9999);
    EXPECT_TRUE(c.Pipe->Connected());
    EXPECT_EQ(c.Log.CountPrefix("exception:"), 0u);
    c.Pipe->Time->Advance(1);
    EXPECT_EQ(c.Log.Events(),
              (std::vector<std::string>{
                  "exception:Handshake Timeout exceeded: the broker did not open the connection "
                  "within 10000 ms.",
                  "disconnect:0::broker"}));
    EXPECT_FALSE(c.Pipe->Connected());
}

TEST_P(Pipe, TheParsedTraceIsRaisedWithTheComponentAsSender) {
    TPipeComponent c(GetParam());
    TObject* sender = nullptr;
    c.AMQP->OnAMQPFrameTrace = [&](TObject* aSender, bool aSent, TkezAMQPFrame& aFrame, std::string_view) {
        sender = aSender;
        if (aFrame.Header().Type() == amqpFrameMethod)
            c.Log.Add(std::string(aSent ? "sent " : "received ") +
                      GetAMQPMethodName(aFrame.Payload_Method().MethodId()));
    };
    ASSERT_TRUE(c.Open());
    EXPECT_EQ(c.Log.Events("sent "),
              (std::vector<std::string>{"sent connection.start-ok", "sent connection.tune-ok",
                                        "sent connection.open"}));
    EXPECT_EQ(c.Log.Events("received "),
              (std::vector<std::string>{"received connection.start", "received connection.tune",
                                        "received connection.open-ok"}));
    EXPECT_EQ(sender, c.AMQP.get());
}

TEST_P(Pipe, ABlockedTimeOutDropsAConnectionBlockedTooLongAndAnUnblockStopsIt) {
    TPipeComponent c(GetParam());
    c.SetOptions([](auto& aOptions) { aOptions.SetBlockedTimeout(5000); });
    ASSERT_TRUE(c.Open());
    // Blocked and unblocked within the time-out: nothing happens at its end.
    c.Pipe->SendMethod(0, 10, 60, Wire().ShortStr("low on disk"));
    ASSERT_TRUE(c.Log.WaitFor("blocked:low on disk"));
    c.Pipe->SendMethod(0, 10, 61);
    ASSERT_TRUE(WaitUntil([&] { return !c.AMQP->Blocked(); }));
    c.Pipe->Time->Advance(10000);
    EXPECT_TRUE(c.Pipe->Connected());
    // Blocked for longer: dropped at the time-out's millisecond, with the broker's reason.
    c.Pipe->SendMethod(0, 10, 60, Wire().ShortStr("low on memory"));
    ASSERT_TRUE(c.Log.WaitFor("blocked:low on memory"));
    c.Pipe->Time->Advance(4999);
    EXPECT_TRUE(c.Pipe->Connected());
    c.Pipe->Time->Advance(1);
    EXPECT_FALSE(c.Pipe->Connected());
    EXPECT_EQ(
        c.Log.Events("exception:"),
        std::vector<std::string>{"exception:Blocked Timeout exceeded: the broker blocked the connection for "
                                 "longer than 5000 ms (low on memory)."});
}

TEST_P(Pipe, ABrokersCloseEndsTheConnectionOrLosesItWhenItIsRecovered) {
    for (const bool recovery : {false, true}) {
        SCOPED_TRACE(recovery ? "recovery" : "no recovery");
        TPipeComponent c(GetParam());
        c.SetOptions([&](auto& aOptions) { aOptions.SetRecovery(recovery); });
        c.Pipe->SetReconnect(100);
        ASSERT_TRUE(c.Open());
        c.Pipe->SendMethod(0, 10, 50,
                           Wire().Short(320).ShortStr("CONNECTION_FORCED - shutdown").Short(0).Short(0));
        ASSERT_TRUE(c.Log.WaitForCount("disconnect:", 2)) << testing::PrintToString(c.Log.Events());
        EXPECT_EQ(c.Log.Events("disconnect:"),
                  (std::vector<std::string>{"disconnect:320:CONNECTION_FORCED - shutdown:broker",
                                            "disconnect:0::broker"}));
        EXPECT_TRUE(c.Pipe->NextFrame().Is(10, 51)); // the client's Close-Ok
        // Ended for good without recovery; lost with it, so that it comes back.
        ASSERT_TRUE(WaitUntil([&] { return c.Pipe->Closes() == 1; }));
        c.Pipe->Time->Advance(100);
        EXPECT_EQ(c.Pipe->Connects(), recovery ? 2 : 1);
    }
}

// The replies of a broker that answers the recovery's requests: a channel's open and close, a QoS, a queue's
// declare (under the name asked for, or a new one for a server-named queue), a consume. A request aDrop picks
// is not answered: the line drops as it is written, as a write that fails takes the socket down.
void AnswerTheRecovery(TMemoryPipe& aPipe, std::function<bool(const TWrittenFrame&)> aDrop) {
    const auto answer = [&aPipe, aDrop](uint16_t aClass, uint16_t aMethod,
                                        std::function<TBytes(const TWrittenFrame&)> aReply) {
        aPipe.Respond(aClass, aMethod, [&aPipe, aDrop, aReply](const TWrittenFrame& f) {
            if (!aDrop(f)) return aReply(f);
            aPipe.Drop();
            return TBytes();
        });
    };
    answer(20, 10, [](const TWrittenFrame& f) { return MethodFrame(f.Channel, 20, 11, Wire().Long(0)); });
    answer(20, 40, [](const TWrittenFrame& f) { return MethodFrame(f.Channel, 20, 41); });
    answer(60, 10, [](const TWrittenFrame& f) { return MethodFrame(f.Channel, 60, 11); });
    answer(50, 10, [](const TWrittenFrame& f) {
        const TBytes arguments = f.Arguments();
        int32_t at = 2; // past the reserved short
        const std::string asked = ReadShortString(arguments, at);
        return MethodFrame(f.Channel, 50, 11,
                           Wire().ShortStr(asked.empty() ? "amq.gen-again" : asked).Long(0).Long(0));
    });
    answer(60, 20, [](const TWrittenFrame& f) {
        const TBytes arguments = f.Arguments();
        int32_t at = 2;
        ReadShortString(arguments, at); // the queue
        return MethodFrame(f.Channel, 60, 21, Wire().ShortStr(ReadShortString(arguments, at)));
    });
}

// A stage of a recovery at which the connection drops again: the request of the rebuild that the broker
// never answers, because the line went just as it was written.
struct TDropStage {
    const char* Name;
    uint16_t Class, Method;
};
void PrintTo(const TDropStage& aStage, std::ostream* aOut) { *aOut << aStage.Name; }

class RecoveryDrop : public testing::TestWithParam<std::tuple<TDropStage, TSplit>> {};

TEST_P(RecoveryDrop, TheNextConnectRebuildsEverythingAfterADropAtAnyStage) {
    const auto& [stage, split] = GetParam();
    TPipeComponent c(split);
    c.SetOptions([](auto& aOptions) { aOptions.SetRecovery(true); });
    c.Pipe->SetReconnect(100);
    // Armed once the application's own requests are answered: the first request of the stage's kind that a
    // rebuild writes drops the line.
    std::atomic<bool> armed{false}, dropped{false};
    AnswerTheRecovery(*c.Pipe, [&, stage = stage](const TWrittenFrame& f) {
        return armed.load() && f.Is(stage.Class, stage.Method) && !dropped.exchange(true);
    });
    ASSERT_TRUE(c.Open());
    TkezWSPClient_AMQP& amqp = *c.AMQP;
    ASSERT_TRUE(amqp.OpenChannelEx("c", 5000));
    ASSERT_TRUE(amqp.SetQoSEx("c", 0, 10, false, 5000));
    ASSERT_TRUE(amqp.DeclareQueueEx("c", "orders", false, true, false, false, false, 5000));
    ASSERT_TRUE(amqp.DeclareQueueEx("c", "", false, false, true, true, false, 5000));
    ASSERT_TRUE(amqp.ConsumeEx("c", "orders", "t1", false, false, false, 5000));
    const TkezAMQPTopologySnapshot built = amqp.Topology();

    // The first rebuild: the line drops again when it reaches the stage.
    armed.store(true);
    c.Pipe->Drop();
    c.Pipe->Time->Advance(100);
    ASSERT_TRUE(c.Pipe->Connected());
    c.Pipe->Handshake();
    ASSERT_TRUE(WaitUntil([&] { return c.Pipe->Closes() == 2; }, 10000))
        << testing::PrintToString(c.Log.Events());
    // The second one completes: everything is back, in its order.
    c.Pipe->Time->Advance(100);
    ASSERT_TRUE(c.Pipe->Connected());
    c.Pipe->Handshake();
    ASSERT_TRUE(c.Log.WaitFor("recovered", 10000)) << testing::PrintToString(c.Log.Events());
    EXPECT_EQ(c.Log.CountPrefix("recovery-failed:"), 0u) << testing::PrintToString(c.Log.Events());
    const TkezAMQPTopologySnapshot rebuilt = amqp.Topology();
    ASSERT_EQ(rebuilt.Channels.size(), 1u);
    EXPECT_EQ(rebuilt.Channels[0].Name, "c");
    ASSERT_EQ(rebuilt.Queues.size(), 2u);
    EXPECT_EQ(rebuilt.Queues[0].Name, "orders");
    EXPECT_EQ(rebuilt.Queues[1].Name, "amq.gen-again");
    ASSERT_EQ(rebuilt.Consumers.size(), 1u);
    EXPECT_EQ(rebuilt.Consumers[0].Tag, "t1");
    EXPECT_EQ(built.Channels.size(), rebuilt.Channels.size());
    EXPECT_FALSE(amqp.Recovering());
    EXPECT_TRUE(amqp.OpenChannelEx("after", 5000));
}

INSTANTIATE_TEST_SUITE_P(
    Stages, RecoveryDrop,
    testing::Combine(testing::Values(TDropStage{"ChannelOpen", 20, 10}, TDropStage{"QoS", 60, 10},
                                     TDropStage{"QueueDeclare", 50, 10}, TDropStage{"Consume", 60, 20}),
                     testing::Values(splitWhole, splitOneByte, splitRandom)),
    [](const auto& aInfo) {
        return std::string(std::get<0>(aInfo.param).Name) + SplitName(std::get<1>(aInfo.param));
    });

// The confirm buffer's renewals of a channel that keeps nacking: each renewal leaves the channel behind,
// opens it afresh and publishes the message again, the first at once, the next 200 ms later, then 400 ms:
// exactly then on the clock, never before; an ack ends the sequence with nothing lost.
TEST_P(Pipe, ARenewalSequenceIsSpacedOnTheClockAndEndsWithTheAck) {
    TPipeComponent c(GetParam());
    c.SetOptions([](auto& aOptions) {
        aOptions.SetRecovery(true);
        aOptions.SetConfirmBufferSize(1 << 20);
    });
    TMemoryPipe& broker = *c.Pipe;
    broker.Respond(20, 10,
                   [](const TWrittenFrame& f) { return MethodFrame(f.Channel, 20, 11, Wire().Long(0)); });
    broker.Respond(20, 40, [](const TWrittenFrame& f) { return MethodFrame(f.Channel, 20, 41); });
    broker.Respond(85, 10, [](const TWrittenFrame& f) { return MethodFrame(f.Channel, 85, 11); });
    c.AMQP->OnAMQPConfirmNack = [&](TObject*, const std::string& aChannel, uint64_t aTag, bool, bool) {
        c.Log.Add("nack:" + aChannel + ":" + std::to_string(aTag));
    };
    c.AMQP->OnAMQPConfirmAck = [&](TObject*, const std::string& aChannel, uint64_t aTag, bool) {
        c.Log.Add("ack:" + aChannel + ":" + std::to_string(aTag));
    };
    c.AMQP->OnAMQPConfirmBufferDrop = [&](TObject*, const TkezAMQPBufferedMessage&, const std::string& aWhy) {
        c.Log.Add("drop:" + aWhy);
    };
    ASSERT_TRUE(c.Open());
    ASSERT_TRUE(c.AMQP->OpenChannelEx("p", 5000));
    ASSERT_TRUE(c.AMQP->SelectConfirmEx("p", 5000));
    // The channel each publish goes out on; its content header and body are taken too.
    const auto published = [&] {
        for (;;) {
            const TWrittenFrame frame = broker.NextFrame();
            if (frame.Type == 0) return uint16_t{0};
            if (!frame.Is(60, 40)) continue;
            EXPECT_EQ(broker.NextFrame().Type, 2);
            EXPECT_EQ(broker.NextFrame().Type, 3);
            return frame.Channel;
        }
    };
    const auto nack = [&](uint16_t aChannel, size_t aNacks) {
        broker.SendMethod(aChannel, 60, 120, Wire().LongLong(1).Octet(2));
        ASSERT_TRUE(c.Log.WaitForCount("nack:p:1", aNacks)) << testing::PrintToString(c.Log.Events());
    };
    c.AMQP->PublishMessage("p", "", "q", "m", false, false);
    uint16_t channel = published();
    nack(channel, 1);
    channel = published(); // the first renewal at once
    for (const int spacing : {200, 400}) {
        nack(channel, spacing == 200 ? 2 : 3);
        broker.Time->Advance(spacing - 1);
        EXPECT_TRUE(broker.NoFrameWithin(0)) << "renewed " << spacing << " ms after the nack or sooner";
        broker.Time->Advance(1);
        const uint16_t renewed = published();
        EXPECT_NE(renewed, channel);
        channel = renewed;
    }
    broker.SendMethod(channel, 60, 80, Wire().LongLong(1).Octet(0));
    ASSERT_TRUE(c.Log.WaitFor("ack:p:1"));
    EXPECT_TRUE(WaitUntil([&] { return c.AMQP->ConfirmBufferCount() == 0; }));
    EXPECT_EQ(c.Log.CountPrefix("drop:"), 0u);
}

// How many of this process's threads carry aName.
size_t ThreadsNamed(const std::string& aName) {
    size_t count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        count += name == aName;
    }
    return count;
}

// An application may let the component go from a handler of a recovery event, which runs on the recovery's
// own thread: that thread cannot be waited for, so it is let go, and from then on touches nothing of the
// component, neither the rest of the rebuild nor its own queue of jobs.
TEST_P(Pipe, AHandlerOnTheRecoveryThreadMayLetTheComponentGo) {
    for (const bool atStart : {true, false}) {
        SCOPED_TRACE(atStart ? "recovery started" : "recovered");
        TPipeComponent c(GetParam());
        c.SetOptions([](auto& aOptions) { aOptions.SetRecovery(true); });
        c.Pipe->SetReconnect(100);
        AnswerTheRecovery(*c.Pipe, [](const TWrittenFrame&) { return false; });
        ASSERT_TRUE(c.Open());
        ASSERT_TRUE(c.AMQP->OpenChannelEx("c", 5000));
        ASSERT_TRUE(c.AMQP->DeclareQueueEx("c", "orders", false, true, false, false, false, 5000));
        std::atomic<bool> gone{false};
        const auto letGo = [&gone, &amqp = c.AMQP](TObject*) {
            // The handler is the component's own: what it uses after the reset is copied out first.
            std::atomic<bool>& done = gone;
            std::unique_ptr<TkezWSPClient_AMQP> component = std::move(amqp);
            component.reset();
            done.store(true);
        };
        if (atStart)
            c.AMQP->OnAMQPRecoveryStarted = letGo;
        else
            c.AMQP->OnAMQPRecovered = letGo;
        c.Pipe->Drop();
        c.Pipe->Time->Advance(100);
        ASSERT_TRUE(c.Pipe->Connected());
        c.Pipe->Handshake();
        ASSERT_TRUE(WaitUntil([&] { return gone.load(); }, 10000)) << testing::PrintToString(c.Log.Events());
        EXPECT_TRUE(WaitUntil([] { return ThreadsNamed("AMQP recovery") == 0; }, 10000));
    }
}

INSTANTIATE_TEST_SUITE_P(Splits, Pipe, testing::Values(splitWhole, splitOneByte, splitRandom),
                         [](const auto& aInfo) { return SplitName(aInfo.param); });

} // namespace
