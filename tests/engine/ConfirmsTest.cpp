/*
 * Tests publisher confirms on the engine against a scripted broker. They cover selecting confirm
 * mode, the number each publish gets, and how single and multiple acks and nacks settle
 * outstanding numbers. They also cover the errors raised for confirmations that match nothing, and
 * the unconfirmed report when a channel closes, is abandoned or the connection drops. The last two
 * tests check numbering when threads publish together or a write handler publishes again. Every
 * engine event becomes one text line in the broker's log, so the tests compare the order of events
 * as lists of strings.
 */
#include "EngineTestBase.h"

#include <future>
#include <map>
#include <thread>
#include <utility>

using namespace kez;
using namespace kez::test;

namespace {

// Builds the broker's acknowledgement of aTag on aChannel; the one flag octet marks aMultiple,
// which settles every outstanding number up to aTag, as the first test shows with 5.
TBytes Ack(uint16_t aChannel, uint64_t aTag, bool aMultiple) {
    return MethodFrame(aChannel, 60, 80, Wire().LongLong(aTag).Octet(aMultiple ? 1 : 0));
}

// Both flags share one octet: bit 0 for aMultiple and bit 1 for aRequeue, so a multiple requeueing
// nack carries 3 and a plain one 0.
TBytes Nack(uint16_t aChannel, uint64_t aTag, bool aMultiple, bool aRequeue) {
    return MethodFrame(
        aChannel, 60, 120,
        Wire().LongLong(aTag).Octet(static_cast<uint8_t>((aMultiple ? 1 : 0) | (aRequeue ? 2 : 0))));
}

// Joins with commas and no spaces, so {3, 4} gives "3,4", the form the unconfirmed lines are
// compared in; an empty list gives an empty string.
std::string Numbers(const std::vector<uint64_t>& aNumbers) {
    std::string text;
    for (uint64_t number : aNumbers) {
        if (!text.empty()) text += ',';
        text += std::to_string(number);
    }
    return text;
}

// Each handler writes one line, "kind:channel" and then the tag, with ":multiple" or ":requeue"
// only when set: ack 5 multiple on ch becomes "ack:ch:5:multiple", and ack 3 alone becomes
// "ack:ch:3". The lambdas hold a reference to the broker's log, so the broker must outlive any
// event the engine raises.
void LogConfirms(TScriptedBroker& aBroker) {
    TkezAMQP_Client& engine = aBroker.Engine();
    TEventLog& log = aBroker.Log;
    engine.OnAMQPConfirmSelect = [&log](TObject*, const std::string& aChannel) {
        log.Add("select:" + aChannel);
    };
    engine.OnAMQPConfirmAck = [&log](TObject*, const std::string& aChannel, uint64_t aTag, bool aMultiple) {
        log.Add("ack:" + aChannel + ":" + std::to_string(aTag) + (aMultiple ? ":multiple" : ""));
    };
    engine.OnAMQPConfirmNack = [&log](TObject*, const std::string& aChannel, uint64_t aTag, bool aMultiple,
                                      bool aRequeue) {
        log.Add("nack:" + aChannel + ":" + std::to_string(aTag) + (aMultiple ? ":multiple" : "") +
                (aRequeue ? ":requeue" : ""));
    };
    engine.OnAMQPUnconfirmed = [&log](TObject*, const std::string& aChannel,
                                      const std::vector<uint64_t>& aNumbers) {
        log.Add("unconfirmed:" + aChannel + ":" + Numbers(aNumbers));
    };
    engine.OnAMQPBasicReturn = [&log](TObject*, const std::string& aChannel,
                                      const TkezAMQPFramePayload_Method_BasicReturn& aReturn,
                                      TkezAMQPMessageContent& aContent) {
        log.Add("return:" + aChannel + ":" + std::to_string(aReturn.ReplyCode()) + ":" +
                aContent.Body().AsString());
    };
    engine.OnAMQPException = [&log](TObject*, const std::exception& E) {
        log.Add(std::string("exception:") + E.what());
    };
}

class Confirms : public EngineTest {
protected:
    // The handlers are set before the handshake; Channel keeps the number ch was opened on, which
    // addresses every frame sent back on it.
    void SetUp() override {
        LogConfirms(Broker);
        Broker.Handshake();
        Channel = Broker.OpenChannel("ch");
    }

    // Confirm mode through the Ex form, the broker answering.
    void Select() {
        // The rule is registered before the request is written, so the Select-Ok goes back on the
        // request's own channel as soon as the Select arrives, and the Ex form's 5000 ms wait ends
        // there.
        Broker.Respond(85, 10,
                       [](const TWrittenFrame& aSelect) { return MethodFrame(aSelect.Channel, 85, 11); });
        ASSERT_TRUE(Engine().SelectConfirmEx("ch", 5000));
        ASSERT_TRUE(Broker.Log.WaitFor("select:ch"));
        // The Select is still queued among the written frames; taking it here keeps later
        // NextFrame calls aligned with the publishes.
        const TWrittenFrame select = Broker.NextFrame();
        EXPECT_TRUE(select.Is(85, 10));
        EXPECT_EQ(select.Arguments(), Wire{0}.Bytes()); // waits for Select-Ok
    }

    // Publishes aCount messages and returns their numbers; the frames written are taken off the broker.
    std::vector<uint64_t> Publish(int aCount, bool aMandatory = false) {
        std::vector<uint64_t> numbers;
        for (int i = 0; i < aCount; ++i) {
            numbers.push_back(Engine().PublishMessage("ch", "", "q", "m", aMandatory, false));
            // Each publish writes three frames (method, content header, body); taking them leaves
            // the next NextFrame on whatever follows.
            for (int frame = 0; frame < 3; ++frame)
                Broker.NextFrame();
        }
        return numbers;
    }

    uint16_t Channel = 0;
};

TEST_P(Confirms, AcksAndNacksOverRangesWithGapsInterleavedWithReturnsSettleExactlyWhatTheyCover) {
    EXPECT_EQ(Engine().PublishMessage("ch", "", "q", "before", false, false), 0u); // not numbered yet
    // The unnumbered publish's three frames are taken off, so that Select finds its own request
    // next.
    Broker.NextFrame(), Broker.NextFrame(), Broker.NextFrame();
    Select();
    EXPECT_EQ(Publish(10, true), (std::vector<uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(Engine().OutstandingConfirms("ch"), 10u);

    // 3 alone, then everything up to 5 (1, 2, 4, 5: 3 is gone already); a return between them, as a broker
    // sends it before the ack of a mandatory message it could not route.
    Broker.Send(
        Join({Ack(Channel, 3, false),
              MethodFrame(Channel, 60, 50, Wire().Short(312).ShortStr("NO_ROUTE").ShortStr("").ShortStr("q")),
              ContentHeaderFrame(Channel, 1), BodyFrame(Channel, "m"), Ack(Channel, 5, true),
              Nack(Channel, 8, false, false), Nack(Channel, 7, true, true)}));
    // The requeueing nack of 7 is the last in the batch, so once it is logged, all of them have
    // been handled. Ack 3 settles 3, and ack 5 multiple settles 1, 2, 4 and 5. Nack 8 settles 8,
    // and nack 7 multiple settles only 6 and 7, since 8 is gone.
    ASSERT_TRUE(Broker.Log.WaitFor("nack:ch:7:multiple:requeue"));
    EXPECT_EQ(Engine().OutstandingConfirms("ch"), 2u); // 9 and 10
    Broker.Send(Ack(Channel, 10, true));
    ASSERT_TRUE(Broker.Log.WaitFor("ack:ch:10:multiple"));
    // An empty prefix gives the whole log in order; the return sits between the two acks just as
    // its frames did on the wire.
    std::vector<std::string> events = Broker.Log.Events("");
    events.erase(events.begin()); // "connect"
    EXPECT_EQ(events,
              (std::vector<std::string>{"select:ch", "ack:ch:3", "return:ch:312:m", "ack:ch:5:multiple",
                                        "nack:ch:8", "nack:ch:7:multiple:requeue", "ack:ch:10:multiple"}));
    EXPECT_EQ(Engine().OutstandingConfirms("ch"), 0u);
    // A nack since the last wait makes it false, once.
    EXPECT_FALSE(Engine().WaitForConfirms("ch", 5000));
    // The nack was reported by the first wait and nothing is outstanding, so this one is true.
    EXPECT_TRUE(Engine().WaitForConfirms("ch", 5000));

    // A waiter returns once the application has heard of the confirmation that settled it.
    EXPECT_EQ(Publish(2), (std::vector<uint64_t>{11, 12}));
    // The waiter counts the log's line for the ack of 12 the moment it returns: a count of 1 shows
    // the wait did not end before the handler for the settling ack had run.
    auto waiter = std::async(std::launch::async, [this] {
        const bool acked = Engine().WaitForConfirms("ch", 5000);
        return std::make_pair(acked, Broker.Log.Count("ack:ch:12:multiple"));
    });
    Broker.Send(Join({Ack(Channel, 11, false), Ack(Channel, 12, true)}));
    EXPECT_EQ(waiter.get(), std::make_pair(true, size_t{1}));
    Publish(1);
    EXPECT_FALSE(Engine().WaitForConfirms("ch", 1)); // timed out
}

// Only the first ack of 1 matches anything. The acks of 5 and 0 were never published, since
// numbering starts at 1, and the nack and the second ack of 1 come after 1 was settled. Each
// mismatch raises one exception and leaves the outstanding set alone, so 2 stays open until its
// own ack.
TEST_P(Confirms, AConfirmationOfANumberNeverPublishedOrConfirmedTwiceIsAClearErrorAndChangesNothing) {
    Select();
    Publish(2);
    Broker.Send(Join({Ack(Channel, 5, false), Ack(Channel, 0, false), Ack(Channel, 1, false),
                      Nack(Channel, 1, false, false), Ack(Channel, 1, true)}));
    ASSERT_TRUE(Broker.Log.WaitForCount("exception:", 4));
    EXPECT_EQ(
        Broker.Log.Events("exception:"),
        (std::vector<std::string>{
            "exception:The broker acked sequence number 5 on channel 1 (ch), which was never published on "
            "it.",
            "exception:The broker acked sequence number 0 on channel 1 (ch), which was never published on "
            "it.",
            "exception:The broker nacked sequence number 1 on channel 1 (ch), which was confirmed before.",
            "exception:The broker acked sequence number 1 on channel 1 (ch), which was confirmed before."}));
    // Only the first ack of 1 reached the application; the rejected confirmations produced
    // exceptions instead.
    EXPECT_EQ(Broker.Log.Count("ack:ch:1"), 1u);
    EXPECT_EQ(Engine().OutstandingConfirms("ch"), 1u);
    EXPECT_TRUE(Broker.NoFrameWithin(20)); // the connection goes on: nothing is closed for it
    Broker.Send(Ack(Channel, 2, false));
    EXPECT_TRUE(Broker.Log.WaitFor("ack:ch:2"));

    // On a channel that never selected confirm mode, any confirmation is one of a number never published.
    const uint16_t plain = Broker.OpenChannel("plain");
    Broker.Send(Ack(plain, 1, true));
    EXPECT_TRUE(Broker.Log.WaitFor("exception:The broker acked sequence number 1 on channel 2 (plain), which "
                                   "was never published on it."));
    // A wait on a channel outside confirm mode throws instead of returning a result.
    EXPECT_THROW(Engine().WaitForConfirms("plain", 10), std::runtime_error);
}

TEST_P(Confirms, AChannelThatClosesOrAConnectionThatDropsReportsWhatItLeftUnconfirmedOnce) {
    Select();
    Publish(4);
    // Ack 2 multiple settles 1 and 2, and the broker's channel Close with 404 then ends ch,
    // leaving 3 and 4 to be reported unconfirmed.
    Broker.Send(
        Join({Ack(Channel, 2, true),
              MethodFrame(Channel, 20, 40, Wire().Short(404).ShortStr("NOT_FOUND").Short(60).Short(40))}));
    EXPECT_TRUE(Broker.Log.WaitFor("unconfirmed:ch:3,4"));
    // The client answers the broker's Close with its Close-Ok.
    EXPECT_TRUE(Broker.NextFrame().Is(20, 41));
    // The unconfirmed 3 and 4 count against the wait, so it is false.
    EXPECT_FALSE(Engine().WaitForConfirms("ch", 5000));
    // A confirmation after the close changes nothing: the numbers were reported already.
    Broker.Send(Ack(Channel, 4, true));
    EXPECT_TRUE(Broker.NoFrameWithin(20) && Broker.Log.Events("exception").empty());
    // No line starting with ack:ch:4 at all, multiple or not: confirmations for the closed channel
    // are dropped without a word.
    EXPECT_EQ(Broker.Log.CountPrefix("ack:ch:4"), 0u);

    // A channel closed by the client reports at its Close-Ok; the connection's drop reports the rest.
    for (const char* name : {"closed", "dropped"}) {
        const uint16_t number = Broker.OpenChannel(name);
        // The no-wait form writes the Select and returns without waiting for a Select-Ok, so no
        // rule is needed and none is answered.
        Engine().SelectConfirm(name, true);
        const TWrittenFrame select = Broker.NextFrame();
        EXPECT_TRUE(select.Is(85, 10));
        EXPECT_EQ(select.Arguments(), Wire{1}.Bytes()); // no-wait
        for (int i = 0; i < 3; ++i) {
            Engine().PublishMessage(name, "", "q", "m", false, false);
            Broker.NextFrame(), Broker.NextFrame(), Broker.NextFrame();
        }
        Broker.Send(Ack(number, 1, false));
        if (std::string(name) == "closed") Broker.Send(MethodFrame(number, 20, 41));
    }
    EXPECT_TRUE(Broker.Log.WaitFor("unconfirmed:closed:2,3"));
    // The disconnect reports what "dropped" left; each channel appears once in the list, in the
    // order of its report.
    Engine().Disconnect();
    EXPECT_EQ(Broker.Log.Events("unconfirmed:"),
              (std::vector<std::string>{"unconfirmed:ch:3,4", "unconfirmed:closed:2,3",
                                        "unconfirmed:dropped:2,3"}));
    // The dropped channel's unconfirmed numbers make its wait false even after the connection is
    // gone.
    EXPECT_FALSE(Engine().WaitForConfirms("dropped", 5000));
}

// Left behind so that the name can be opened again at once: what it left unconfirmed is reported before the
// call returns, and nothing the broker still sends on the old number reaches the application.
TEST_P(Confirms, AnAbandonedChannelReportsWhatItLeftFreesItsNameAndStaysSilentUntilItsCloseOk) {
    // A marker line, so that the comparison at the end covers only the events from here on.
    Broker.Log.Add("-");
    Engine().OnAMQPChannelClose = [this](TObject*, const std::string& aChannel,
                                         const TkezAMQPFramePayload_Method_ChannelClose&,
                                         bool) { Broker.Log.Add("close:" + aChannel); };
    Engine().OnAMQPBasicDeliver = [this](TObject*, const std::string& aChannel,
                                         const TkezAMQPFramePayload_Method_BasicDeliver&,
                                         TkezAMQPMessageContent&) { Broker.Log.Add("deliver:" + aChannel); };
    Select();
    Publish(3);
    Broker.Send(Ack(Channel, 1, false));
    ASSERT_TRUE(Broker.Log.WaitFor("ack:ch:1"));

    // The abandon writes the channel's Close and reports 2 and 3 before it returns, so the log is
    // checked without waiting.
    Engine().AbandonChannel("ch", 200, "renewed");
    EXPECT_EQ(Broker.Log.Events("unconfirmed:"), std::vector<std::string>{"unconfirmed:ch:2,3"});
    const TWrittenFrame close = Broker.NextFrame();
    EXPECT_TRUE(close.Is(20, 40));
    EXPECT_EQ(close.Channel, Channel);
    // The name is free at once, but the reopened ch gets a different number while the old one
    // still awaits its Close-Ok.
    const uint16_t renewed = Broker.OpenChannel("ch");
    EXPECT_NE(renewed, Channel);

    // Late confirmations, a delivery and the Close-Ok on the old number; then an ack on the new one.
    Broker.Send(Join(
        {Ack(Channel, 3, true),
         MethodFrame(Channel, 60, 60, Wire().ShortStr("t").LongLong(1).Octet(0).ShortStr("").ShortStr("q")),
         ContentHeaderFrame(Channel, 1), BodyFrame(Channel, "m"), MethodFrame(Channel, 20, 41)}));
    ASSERT_TRUE(Engine().SelectConfirmEx("ch", 5000)); // the broker answers as it did before
    Broker.NextFrame();
    // Numbering starts again at 1 on the renewed channel.
    EXPECT_EQ(Engine().PublishMessage("ch", "", "q", "m", false, false), 1u);
    Broker.NextFrame(), Broker.NextFrame(), Broker.NextFrame();
    Broker.Send(Ack(renewed, 1, false));
    // Two ack:ch:1 lines in all: the one before the abandon and the one on the renewed channel.
    // The late ack of 3, the delivery and the Close-Ok on the old number add none.
    ASSERT_TRUE(Broker.Log.WaitForCount("ack:ch:1", 2));
    // The old number's channel object goes only once its Close-Ok has been handled.
    EXPECT_TRUE(WaitUntil([&] { return Engine().Channels().GetChannel(Channel) == nullptr; }, 5000));
    const std::vector<std::string> all = Broker.Log.Events("");
    // The expected list from the marker on holds no deliver or close line, which shows that the
    // old number stayed silent.
    const std::vector<std::string> after(std::find(all.begin(), all.end(), "-"), all.end());
    EXPECT_EQ(after, (std::vector<std::string>{"-", "select:ch", "ack:ch:1", "unconfirmed:ch:2,3",
                                               "select:ch", "ack:ch:1"}));
    EXPECT_TRUE(Broker.NoFrameWithin(20));
}

KEZ_FOR_EVERY_SPLIT(Confirms);

// Several threads publishing on one confirm channel: the numbers they are given follow the order in which
// their messages went on the wire, which is how the broker numbers them.
TEST(ConfirmNumbers, FollowTheWireOrderWhenThreadsPublishTogether) {
    // Confirm mode is selected with no-wait and no Select-Ok is ever sent; the publishes are
    // numbered anyway.
    TScriptedBroker broker(splitWhole);
    broker.Handshake();
    broker.OpenChannel("ch");
    broker.Engine().SelectConfirm("ch", true);
    constexpr int PerThread = 300;
    std::map<std::string, uint64_t> numbers;
    std::mutex lock;
    std::vector<std::thread> publishers;
    // Two threads publish 300 messages each, with distinct bodies "t.i", so each body maps to the
    // number its own publish returned.
    for (int t = 0; t < 2; ++t)
        publishers.emplace_back([&, t] {
            for (int i = 0; i < PerThread; ++i) {
                const std::string body = std::to_string(t) + "." + std::to_string(i);
                const uint64_t number = broker.Engine().PublishMessage("ch", "", "q", body, false, false);
                std::lock_guard guard(lock);
                numbers[body] = number;
            }
        });
    for (std::thread& publisher : publishers)
        publisher.join();
    // The wire is read in order: the Select, then for each message its method, its content header
    // (frame type 2) and its body. The body's text looks up the number its thread got, which must
    // equal the message's place on the wire.
    EXPECT_TRUE(broker.NextFrame().Is(85, 10));
    for (uint64_t expected = 1; expected <= 2 * PerThread; ++expected) {
        EXPECT_TRUE(broker.NextFrame().Is(60, 40));
        EXPECT_EQ(broker.NextFrame().Type, 2);
        const TWrittenFrame body = broker.NextFrame();
        const std::string text(body.Payload.begin(), body.Payload.end());
        ASSERT_EQ(numbers[text], expected) << text;
    }
    // None is acked, so all 600 stay outstanding.
    EXPECT_EQ(broker.Engine().OutstandingConfirms("ch"), uint64_t{2 * PerThread});
}

// A write handler that publishes again: on another channel it may, on the same confirm channel it is told
// plainly why not, instead of waiting for itself.
TEST(ConfirmNumbers, APublishFromInsideTheWriteOfAnotherOnTheSameChannelIsAClearErrorNotAHang) {
    TScriptedBroker broker(splitWhole);
    broker.Handshake();
    broker.OpenChannel("ch");
    broker.OpenChannel("other");
    TkezAMQP_Client& engine = broker.Engine();
    engine.SelectConfirm("ch", true);
    engine.SelectConfirm("other", true);
    // The previous write handler is kept and called first, so the frames still reach the broker.
    // The nested flag lets only the first write call publish again, and later writes pass straight
    // through.
    const auto write = engine.OnAMQPWriteBytes;
    bool nested = false;
    std::string error;
    uint64_t other = 0;
    engine.OnAMQPWriteBytes = [&](TObject* aSender, const TBytes& aBytes) {
        write(aSender, aBytes);
        if (std::exchange(nested, true)) return;
        // On "other" the nested publish is allowed and gets that channel's first number.
        other = engine.PublishMessage("other", "", "q", "inner", false, false);
        try {
            // On ch the nested publish throws logic_error while the outer publish's write is still
            // in progress, rather than waiting on it.
            engine.PublishMessage("ch", "", "q", "inner", false, false);
        } catch (const std::logic_error& e) {
            error = e.what();
        }
    };
    EXPECT_EQ(engine.PublishMessage("ch", "", "q", "outer", false, false), 1u);
    EXPECT_EQ(other, 1u);
    EXPECT_EQ(error,
              "A publish on a confirm channel from inside the write of another publish on the same channel: "
              "it cannot be numbered in the order of the wire.");
    // The rejected publish took no number: only the outer one is outstanding, and the next
    // publish, after the handler is restored, gets 2.
    EXPECT_EQ(engine.OutstandingConfirms("ch"), 1u);
    engine.OnAMQPWriteBytes = write;
    EXPECT_EQ(engine.PublishMessage("ch", "", "q", "after", false, false), 2u);
}

} // namespace
