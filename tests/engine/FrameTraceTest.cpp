// The parsed trace: every frame each way, in order, with its arguments whichever way it goes, and nothing
// the octet trace beside it does not carry.
#include "EngineTestBase.h"

using namespace kez;
using namespace kez::test;

namespace {

// "sent method connection.tune-ok channel-max=2047 ...": a frame's kind, its method and the fields a test
// reads as text (tables and long strings left out).
std::string Describe(bool aSent, TkezAMQPFrame& aFrame, std::string_view aError) {
    // Builds one log line per traced frame. The frame type chooses what follows "sent" or
    // "received", and any error is appended last, as in "received method queue.declare-ok
    // error=Frame Error".
    std::string text = aSent ? "sent " : "received ";
    switch (aFrame.Header().Type()) {
    case amqpFrameNone: {
        const TBytes& octets = aFrame.Payload().Payload();
        // The protocol header, or octets that could not be framed (their count varies with the split).
        if (!aError.empty()) {
            text.append("none unframed");
            break;
        }
        // The first four octets are shown as characters and the rest as numbers, so the protocol
        // header reads "AMQP 0 0 9 1".
        text.append("none ").append(octets.begin(), octets.begin() + 4);
        for (size_t i = 4; i < octets.size(); ++i)
            text.append(" ").append(std::to_string(octets[i]));
        break;
    }
    case amqpFrameMethod: {
        text.append("method ").append(GetAMQPMethodName(aFrame.Payload_Method().MethodId()));
        // A method that could not be read holds what it read before, and defaults after: no fields then.
        if (const auto* arguments = aFrame.Payload_Method().Payload(); arguments && aError.empty())
            arguments->WalkFields([&](const TkezAMQPMethodField& aField) {
                // Tables and long strings are skipped, and every other field prints as name=text,
                // so an empty string shows as "reserved-1=" with nothing after it.
                if (aField.Domain != amqpDomainTable && aField.Domain != amqpDomainLongStr)
                    text.append(" ").append(aField.Name).append("=").append(aField.Text);
            });
        break;
    }
    case amqpFrameHeader:
        text.append("header ").append(std::to_string(aFrame.Payload_ContentHeader().BodySize()));
        break;
    case amqpFrameBody: text += "body " + std::to_string(aFrame.Payload_ContentBody().DataSize()); break;
    case amqpFrameHeartBeat: text += "heartbeat"; break;
    }
    if (!aError.empty()) text.append(" error=").append(aError);
    return text;
}

class FrameTrace : public EngineTest {
protected:
    void SetUp() override {
        // Every frame either way is logged. Each sent frame is also turned back into octets: the
        // protocol header, which has no frame, is taken raw, and any other frame is written again.
        // Tests compare these octets with what the octet trace saw.
        Engine().OnAMQPFrameTrace = [this](TObject*, bool aSent, TkezAMQPFrame& aFrame,
                                           std::string_view aError) {
            Broker.Log.Add(Describe(aSent, aFrame, aError));
            // Written again, a sent frame gives the octets that went out.
            if (aSent) {
                // FLock guards both buffers against SentAndRewritten reading them while a handler
                // appends.
                std::lock_guard guard(FLock);
                const TBytes octets =
                    aFrame.Header().Type() == amqpFrameNone ? aFrame.Payload().Payload() : aFrame.Write();
                FRewritten.insert(FRewritten.end(), octets.begin(), octets.end());
            }
        };
        Engine().OnAMQPTrace = [this](TObject*, bool aSent, TBytesView aOctets) {
            std::lock_guard guard(FLock);
            // Only sent octets are kept; the tests compare nothing received at octet level.
            if (aSent) FSent.insert(FSent.end(), aOctets.begin(), aOctets.end());
        };
        Engine().OnAMQPException = [this](TObject*, const std::exception& E) {
            Broker.Log.Add(std::string("exception:") + E.what());
        };
    }

    // What the octet trace saw go out, and the traced frames written again.
    std::pair<TBytes, TBytes> SentAndRewritten() {
        std::lock_guard guard(FLock);
        // Both copies are taken under one lock, so the pair returned is consistent.
        return {FSent, FRewritten};
    }

    std::mutex FLock;
    TBytes FSent, FRewritten;
};

TEST_P(FrameTrace, TheHandshakeEachWayInOrderWithItsArguments) {
    Broker.Handshake();
    EXPECT_EQ(Broker.Log.Events("sent "),
              (std::vector<std::string>{
                  "sent none AMQP 0 0 9 1", "sent method connection.start-ok mechanism=AMQPLAIN locale=en_US",
                  "sent method connection.tune-ok channel-max=2047 frame-max=131072 heartbeat=0",
                  "sent method connection.open virtual-host=/ reserved-1= reserved-2=false"}));
    EXPECT_EQ(Broker.Log.Events("received "),
              (std::vector<std::string>{
                  "received method connection.start version-major=0 version-minor=9",
                  "received method connection.tune channel-max=2047 frame-max=131072 heartbeat=0",
                  "received method connection.open-ok reserved-1="}));
    const auto [sent, rewritten] = SentAndRewritten();
    // Equal streams show that every octet sent came out of a traced frame, in the same order.
    EXPECT_EQ(rewritten, sent);
}

TEST_P(FrameTrace, APublishWrittenWholeOrInPiecesComesAsItsFrames) {
    Broker.Handshake();
    const uint16_t channel = Broker.OpenChannel("ch");
    // 300000 octets exceed the tuned frame-max of 131072, so the body goes out as three frames.
    // Two carry 131064 each, which is the frame-max less 8 octets of frame header and frame end,
    // and the third carries the remaining 37872, that is 300000 − 2 × 131064.
    const std::string large(300000, 'b');
    Engine().PublishMessage("ch", "x", "k", "small", false, false);
    Engine().OnAMQPWritePieces = [this](TObject*, TBytesPieces aPieces) {
        Broker.Log.Add("pieces");
        (void)aPieces;
    };
    Engine().PublishMessage("ch", "", "q", nullptr, large, false, false);
    Engine().OnAMQPWritePieces = nullptr;
    ASSERT_TRUE(Broker.Log.WaitFor("pieces"));
    const std::vector<std::string> publish = {
        "sent method basic.publish reserved-1=0 exchange=x routing-key=k mandatory=false immediate=false",
        "sent header 5",
        "sent body 5",
        "sent method basic.publish reserved-1=0 exchange= routing-key=q mandatory=false immediate=false",
        "sent header 300000",
        "sent body 131064",
        "sent body 131064",
        "sent body 37872"};
    // Only the last eight sent frames are compared, since the handshake and the channel open come
    // before them.
    const auto sentFrames = Broker.Log.Events("sent ");
    ASSERT_GE(sentFrames.size(), publish.size());
    EXPECT_EQ(std::vector<std::string>(sentFrames.end() - static_cast<std::ptrdiff_t>(publish.size()),
                                       sentFrames.end()),
              publish);
    EXPECT_EQ(channel, 1);
    const auto [sent, rewritten] = SentAndRewritten();
    // The pieces went to their own event, not through the broker's writes, but the octet trace saw them.
    EXPECT_EQ(rewritten, sent);
}

TEST_P(FrameTrace, AMethodCutShortComesWithWhyAndTheEngineStillRefusesIt) {
    Broker.Handshake();
    const uint16_t channel = Broker.OpenChannel("ch");
    // A Declare-Ok cut short after the queue name: the trace shows the method with the error and
    // no fields, and the engine still raises the error as an exception.
    Broker.Send(MethodFrame(channel, 50, 11, Wire().ShortStr("q")));
    EXPECT_TRUE(Broker.Log.WaitFor("received method queue.declare-ok error=Frame Error"))
        << testing::PrintToString(Broker.Log.Events());
    EXPECT_TRUE(Broker.Log.WaitFor("exception:Frame Error")) << testing::PrintToString(Broker.Log.Events());
}

TEST_P(FrameTrace, OctetsThatCannotBeFramedComeWithWhy) {
    Broker.Handshake();
    // A heartbeat whose last octet is not the frame end cannot be framed, so it is traced as
    // unframed.
    TBytes heartbeat = Wire::Frame(8, 0, Wire()).Bytes();
    heartbeat.back() = 0; // not the frame end
    Broker.Send(heartbeat);
    EXPECT_TRUE(Broker.Log.WaitFor("exception:Frame Error")) << testing::PrintToString(Broker.Log.Events());
    const auto received = Broker.Log.Events("received none");
    ASSERT_EQ(received.size(), 1u) << testing::PrintToString(Broker.Log.Events());
    // A prefix check, because more may follow "Frame Error" in the line.
    EXPECT_EQ(received[0].rfind("received none unframed error=Frame Error", 0), 0u) << received[0];
}

TEST_P(FrameTrace, ReceivedContentAndHeartbeats) {
    Broker.Handshake();
    const uint16_t channel = Broker.OpenChannel("ch");
    // A delivery with its content header and three-octet body, then a heartbeat on channel 0. The
    // heartbeat comes last, so once it is logged, the three before it have been traced.
    Broker.Send(Join(
        {MethodFrame(channel, 60, 60, Wire().ShortStr("c").LongLong(7).Octet(1).ShortStr("x").ShortStr("k")),
         ContentHeaderFrame(channel, 3), BodyFrame(channel, "abc"), Wire::Frame(8, 0, Wire()).Bytes()}));
    EXPECT_TRUE(Broker.Log.WaitFor("received heartbeat"));
    const auto received = Broker.Log.Events("received ");
    // The redelivered octet 1 prints as true, and the header's body size and the body's data size
    // both show 3.
    EXPECT_EQ(std::vector<std::string>(received.end() - 4, received.end()),
              (std::vector<std::string>{
                  "received method basic.deliver consumer-tag=c delivery-tag=7 redelivered=true "
                  "exchange=x routing-key=k",
                  "received header 3", "received body 3", "received heartbeat"}));
}

// Each FrameTrace test runs once for every way the broker's octets are split.
KEZ_FOR_EVERY_SPLIT(FrameTrace);

} // namespace
