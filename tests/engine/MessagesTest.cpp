/*
 * Drives message content through the engine in both directions. Publishing is checked against the
 * exact frames the scripted broker receives. On receipt, a Deliver, GetOk or Return method
 * followed by a content header and body frames is assembled into one message and reported through
 * the handlers SetUp installs. Each handler logs a line naming the kind, channel, a number from
 * the method and the body as Describe renders it, and tests wait on those lines. Error cases check
 * the code reported through OnAMQPException and that the channel still works afterwards.
 */
#include "EngineTestBase.h"

using namespace kez;
using namespace kez::test;

namespace {

class Messages : public EngineTest {
protected:
    // The handshake and one channel named "ch" come first, and the number OpenChannel returns is
    // kept in Channel for building frames addressed to it.
    void SetUp() override {
        Broker.Handshake();
        Channel = Broker.OpenChannel("ch");
        Engine().OnAMQPException = [this](TObject*, const std::exception& E) {
            // An exception that is not a TkezAMQPException logs code 0, so tests that wait for a
            // specific code only match engine protocol errors.
            const auto* amqp = dynamic_cast<const TkezAMQPException*>(&E);
            Broker.Log.Add("exception:" + std::to_string(amqp ? amqp->Code() : 0));
        };
        Engine().OnAMQPBasicDeliver = [this](TObject*, const std::string& c,
                                             const TkezAMQPFramePayload_Method_BasicDeliver& d,
                                             TkezAMQPMessageContent& m) {
            Broker.Log.Add("deliver:" + c + ":" + std::to_string(d.DeliveryTag()) + ":" + Describe(m));
        };
        Engine().OnAMQPBasicGetOk = [this](TObject*, const std::string& c,
                                           const TkezAMQPFramePayload_Method_BasicGetOk& g,
                                           TkezAMQPMessageContent& m) {
            // MessageCount is the count the GetOk carries, for example 9 in the receive test
            // below.
            Broker.Log.Add("getok:" + c + ":" + std::to_string(g.MessageCount()) + ":" + Describe(m));
        };
        Engine().OnAMQPBasicReturn = [this](TObject*, const std::string& c,
                                            const TkezAMQPFramePayload_Method_BasicReturn& r,
                                            TkezAMQPMessageContent& m) {
            // ReplyCode is the Return's code, for example 312 with NO_ROUTE below.
            Broker.Log.Add("return:" + c + ":" + std::to_string(r.ReplyCode()) + ":" + Describe(m));
        };
    }

    // The body as text, its size, and that the stream was handed over at its start.
    static std::string Describe(TkezAMQPMessageContent& aMessage) {
        // A position other than 0 means the handler got the stream already read past its start,
        // which shows as a ":moved" suffix that no expected line contains.
        const bool atStart = aMessage.Body().Data().Position() == 0;
        return std::to_string(aMessage.Body().DataSize()) + ":" + aMessage.Body().AsString() +
               (atStart ? "" : ":moved");
    }

    uint16_t Channel = 0;
};

// Builds a Basic.Deliver method frame (class 60, method 60) with consumer tag "ctag", the given
// delivery tag, redelivered 0, exchange "x" and routing key "k"; the content header and body
// frames must be sent after it.
TBytes DeliverFrame(uint16_t aChannel, uint64_t aTag) {
    return MethodFrame(aChannel, 60, 60,
                       Wire().ShortStr("ctag").LongLong(aTag).Octet(0).ShortStr("x").ShortStr("k"));
}

TEST_P(Messages, PublishedTextGoesOutAsOneBlockWithDefaultProperties) {
    // Counting blocks before the publish shows it wrote exactly one block, so method, header and
    // body went out in a single write.
    const size_t before = Broker.Blocks().size();
    Engine().PublishMessage("ch", "x", "k", "hello", true, false);
    const std::vector<TBytes> blocks = Broker.Blocks();
    ASSERT_EQ(blocks.size(), before + 1);
    // The final octet 1 of the method frame carries mandatory true and immediate false. The header
    // values are the ones the engine fills in when only text is given.
    const TBytes expected =
        Join({MethodFrame(Channel, 60, 40, Wire().Short(0).ShortStr("x").ShortStr("k").Octet(1)),
              ContentHeaderFrame(Channel, 5,
                                 Wire{0xD8, 0}.ShortStr("text/plain").ShortStr("utf-8").Octets({2, 1})),
              BodyFrame(Channel, "hello")});
    EXPECT_EQ(blocks.back(), expected);
}

TEST_P(Messages, EmptyBodyHasNoBodyFrameAndPropertiesAreCopied) {
    TkezAMQPBasicProperties properties;
    properties.SetContentType("application/json");
    properties.SetHeaders(R"({"n":1})");
    properties.SetDeliveryMode(amqpMDMNonPersistent);
    properties.SetPriority(0);
    properties.SetContentEncoding("");
    // An empty std::string body yields a header that announces size 0 and no body frame at all.
    Engine().PublishMessage("ch", "", "q", &properties, std::string(), false, false);
    // The expected header holds the content type, the JSON headers turned into an AMQP table with
    // n as a 32-bit 'I' field, and one octet 1.
    const TBytes expected =
        Join({MethodFrame(Channel, 60, 40, Wire().Short(0).ShortStr("").ShortStr("q").Octet(0)),
              ContentHeaderFrame(Channel, 0,
                                 Wire{0xB0, 0}
                                     .ShortStr("application/json")
                                     .Table(Wire().ShortStr("n").Octet('I').Long(1))
                                     .Octet(1))});
    EXPECT_EQ(Broker.Blocks().back(), expected);
}

TEST_P(Messages, LargeStreamIsCutAtTheNegotiatedFrameSize) {
    TMemoryStream stream;
    TBytes body(300000);
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<uint8_t>(i % 251);
    stream.WriteBuffer(body.data(),
                       static_cast<int64_t>(body.size())); // left at its end: publishing rewinds it
    Engine().PublishMessage("ch", "", "q", stream, false, false);
    const TBytes block = Broker.Blocks().back();
    std::vector<int32_t> sizes;
    TBytes reassembled;
    // Walks the block frame by frame. Read returns the number of octets consumed, and a count of 0
    // would loop forever, hence the ASSERT.
    for (int32_t at = 0; at < static_cast<int32_t>(block.size());) {
        TkezAMQPFrame frame;
        const int32_t n = frame.Read(block, at);
        ASSERT_GT(n, 0);
        if (frame.Header().Type() == amqpFrameBody) {
            sizes.push_back(frame.Header().Size());
            reassembled.insert(reassembled.end(), frame.Payload().Payload().begin(),
                               frame.Payload().Payload().end());
        }
        at += n;
    }
    // Each body frame carries the frame max of 131072 minus 8 octets of framing, that is 131064.
    // So 300000 octets become two full frames and a last one of 300000 − 2 × 131064 = 37872.
    EXPECT_EQ(sizes, (std::vector<int32_t>{131072 - 8, 131072 - 8, 37872}));
    EXPECT_EQ(reassembled, body);
}

TEST_P(Messages, LargeBodyGoesOutAsPiecesThatJoinToTheSameBlockWithoutCopyingIt) {
    // chunk is one body frame's payload. The sizes straddle 65536, where copying is expected to
    // stop, as well as the one- and two-frame boundaries.
    const size_t chunk = 131072 - 8;
    for (const size_t size : {size_t{65535}, size_t{65536}, chunk, chunk + 1, 2 * chunk, size_t{300000}}) {
        SCOPED_TRACE(size);
        std::string body(size, '\0');
        for (size_t i = 0; i < size; ++i)
            body[i] = static_cast<char>(i % 253);
        // The first publish, made with no pieces handler, records the single block a copied
        // publish writes; the second publish must produce the same octets.
        Engine().PublishMessage("ch", "", "q", body, false, false);
        const TBytes whole = Broker.Blocks().back();

        std::vector<TBytes> pieces;
        size_t fromBody = 0;
        // Keeps a copy of each piece and counts the octets whose memory lies inside body's own
        // buffer. This is how the test tells a piece that points into the caller's string from one
        // that points into a copy.
        Engine().OnAMQPWritePieces = [&](TObject*, TBytesPieces aPieces) {
            for (const TBytesView piece : aPieces) {
                pieces.emplace_back(piece.begin(), piece.end());
                const auto* start = reinterpret_cast<const uint8_t*>(body.data());
                if (piece.data() >= start && piece.data() + piece.size() <= start + size)
                    fromBody += piece.size();
            }
        };
        const size_t before = Broker.Blocks().size();
        Engine().PublishMessage("ch", "", "q", nullptr, body, false, false);
        // Cleared so that the next round's first publish writes a block again, which that round
        // reads as whole.
        Engine().OnAMQPWritePieces = nullptr;

        TBytes joined;
        for (const TBytes& piece : pieces)
            joined.insert(joined.end(), piece.begin(), piece.end());
        // 65535 stays below the threshold. Every size from 65536 up must leave Blocks() unchanged
        // and send every body octet straight from the string.
        if (size < 65536) {
            // Small enough to copy: one block as before, no pieces.
            EXPECT_TRUE(pieces.empty());
            EXPECT_EQ(Broker.Blocks().size(), before + 1);
            EXPECT_EQ(Broker.Blocks().back(), whole);
        } else {
            EXPECT_EQ(Broker.Blocks().size(), before);
            EXPECT_EQ(joined, whole);
            EXPECT_EQ(fromBody, size);
        }
    }
}

// Pairs each content-carrying method with an empty body, one body frame and three. The delivery
// tag 2^40 + 3 = 1099511627779 checks that the tag is read as a full 64-bit value.
TEST_P(Messages, DeliverGetOkAndReturnWithZeroOneAndManyBodyFrames) {
    struct Kind {
        TBytes Method;
        std::string Event;
    };
    const Kind kinds[] = {
        {DeliverFrame(Channel, (1ULL << 40) + 3), "deliver:ch:1099511627779"},
        {MethodFrame(Channel, 60, 71, Wire().LongLong(4).Octet(1).ShortStr("").ShortStr("q").Long(9)),
         "getok:ch:9"},
        {MethodFrame(Channel, 60, 50, Wire().Short(312).ShortStr("NO_ROUTE").ShortStr("x").ShortStr("k")),
         "return:ch:312"},
    };
    const std::vector<std::vector<std::string>> bodies = {{}, {"hello"}, {"hel", "lo wo", "rld"}};
    for (const Kind& kind : kinds)
        for (const auto& parts : bodies) {
            std::string text;
            TBytes message = Join({kind.Method});
            for (const std::string& part : parts)
                text += part;
            // The header announces the joined length, for example 3 + 5 + 3 = 11 for "hello
            // world", while the body frames carry the parts.
            const TBytes header = ContentHeaderFrame(Channel, text.size());
            message.insert(message.end(), header.begin(), header.end());
            for (const std::string& part : parts) {
                const TBytes body = BodyFrame(Channel, part);
                message.insert(message.end(), body.begin(), body.end());
            }
            Broker.Send(message);
            const std::string expected = kind.Event + ":" + std::to_string(text.size()) + ":" + text;
            EXPECT_TRUE(Broker.Log.WaitFor(expected)) << expected;
        }
    // No case may raise an exception, including the empty body, which completes on its header
    // alone.
    EXPECT_TRUE(Broker.Log.Events("exception").empty());
}

// A content header may announce any size: one above MaxMessageSize ends the connection before any octet of
// its body is kept, and nothing that follows it on the stream is taken in.
TEST_P(Messages, AMessageAboveMaxMessageSizeEndsTheConnectionBeforeItsBody) {
    // A body of exactly 1000 must still be delivered; only an announced size of 1001 or more ends
    // the connection.
    Engine().AMQPOptions().SetMaxMessageSize(1000);
    std::string reason;
    Engine().OnAMQPException = [&](TObject*, const std::exception& E) {
        reason = E.what();
        Broker.Log.Add("exception");
    };
    const std::string atTheLimit(1000, 'a');
    Broker.Send(
        Join({DeliverFrame(Channel, 1), ContentHeaderFrame(Channel, 1000), BodyFrame(Channel, atTheLimit)}));
    EXPECT_TRUE(Broker.Log.WaitFor("deliver:ch:1:1000:" + atTheLimit));

    // Message 2 announces 1001 octets. Message 3 follows in the same send and message 4 in a later
    // one, and neither may be delivered once the connection is ending.
    Broker.Send(Join({DeliverFrame(Channel, 2), ContentHeaderFrame(Channel, 1001),
                      BodyFrame(Channel, std::string(1001, 'b')), DeliverFrame(Channel, 3),
                      ContentHeaderFrame(Channel, 1), BodyFrame(Channel, "c")}));
    Broker.Send(Join({DeliverFrame(Channel, 4), ContentHeaderFrame(Channel, 1), BodyFrame(Channel, "d")}));
    ASSERT_TRUE(Broker.Log.WaitFor("exception"));
    EXPECT_EQ(reason,
              "Content Too Large: the broker announced a message of 1001 octets on channel 1, more than "
              "the 1000 octets MaxMessageSize allows.");
    // The engine answers with Connection.Close (10/50). It carries reply code 311, the same text
    // as the exception, and class and method 0.
    const TWrittenFrame close = Broker.NextFrame();
    EXPECT_TRUE(close.Is(10, 50));
    EXPECT_EQ(close.Arguments(), Wire().Short(311).ShortStr(reason).Short(0).Short(0).Bytes());
    // Waits until the channel has handled everything it took in, so the delivery count below is
    // final rather than caught mid-flight.
    Engine().Channels().GetChannel(Channel)->WaitDrained(TkezClock::now() + std::chrono::seconds(5));
    EXPECT_EQ(Broker.Log.CountPrefix("deliver:"), 1u);
    EXPECT_EQ(Broker.Log.Count("exception"), 1u);
}

TEST_P(Messages, ContentWithoutAMethodIsUnexpectedAndTheChannelGoesOn) {
    // A content header with no method before it is reported as code 505, and the channel stays
    // usable for the next full message.
    Broker.Send(ContentHeaderFrame(Channel, 1));
    EXPECT_TRUE(Broker.Log.WaitFor("exception:505"));
    Broker.Send(Join({DeliverFrame(Channel, 5), ContentHeaderFrame(Channel, 1), BodyFrame(Channel, "!")}));
    EXPECT_TRUE(Broker.Log.WaitFor("deliver:ch:5:1:!"));
    // Nothing was sent back to the broker for the error.
    EXPECT_TRUE(Broker.NoFrameWithin(20));
}

TEST_P(Messages, AFinishedMessageNeverCompletesAgain) {
    // After a complete message, any body frame is unexpected, whatever its size; the next message is
    // delivered as usual.
    const std::pair<std::string, std::string> cases[] = {
        {"hello", ""}, {"", ""}, {"hello", "abc"}, {"", "x"}};
    uint64_t tag = 0;
    for (const auto& [body, stray] : cases) {
        SCOPED_TRACE("body '" + body + "', stray '" + stray + "'");
        // An empty body is complete on its header alone and gets no body frame. Any stray body
        // frame after that, even an empty one, must count as unexpected.
        TBytes message = Join({DeliverFrame(Channel, ++tag), ContentHeaderFrame(Channel, body.size())});
        if (!body.empty()) message = Join({message, BodyFrame(Channel, body)});
        // The log is cumulative, so the count taken before the send gives the number to wait for.
        const size_t errors = Broker.Log.Count("exception:505");
        Broker.Send(Join({message, BodyFrame(Channel, stray)}));
        const std::string delivered =
            "deliver:ch:" + std::to_string(tag) + ":" + std::to_string(body.size()) + ":" + body;
        EXPECT_TRUE(Broker.Log.WaitFor(delivered));
        EXPECT_TRUE(Broker.Log.WaitForCount("exception:505", errors + 1));
        Broker.Send(
            Join({DeliverFrame(Channel, ++tag), ContentHeaderFrame(Channel, 1), BodyFrame(Channel, "!")}));
        EXPECT_TRUE(Broker.Log.WaitFor("deliver:ch:" + std::to_string(tag) + ":1:!"));
        // The stray frame must not cause the finished message to be reported a second time.
        EXPECT_EQ(Broker.Log.Count(delivered), 1u);
    }
    // Two deliveries per case: the message itself and the one sent after the stray frame.
    EXPECT_EQ(Broker.Log.Events("deliver").size(), 2 * std::size(cases));
}

TEST_P(Messages, ABodyBeyondItsAnnouncedSizeIsAFrameErrorAndTheMessageIsDropped) {
    Engine().OnAMQPException = [this](TObject*, const std::exception& E) {
        const auto* amqp = dynamic_cast<const TkezAMQPException*>(&E);
        Broker.Log.Add("exception:" + std::to_string(amqp ? amqp->Code() : 0) + ":" + E.what());
    };
    // Too long in one frame, and too long only with its second frame.
    const std::vector<std::vector<std::string>> cases = {{"toolong"}, {"abc", "defg"}};
    // Both cases overshoot the announced 5 by 2 octets: 7 in one frame, or 3 + 4 = 7 across two.
    // So one message text covers both, raised on the frame that crosses the limit.
    const std::string error =
        "exception:501:Frame Error: a content body frame brought 2 octets more than the 5 "
        "its content header announced";
    uint64_t tag = 100;
    for (const auto& parts : cases) {
        const size_t errors = Broker.Log.Count(error);
        TBytes message = Join({DeliverFrame(Channel, ++tag), ContentHeaderFrame(Channel, 5)});
        for (const std::string& part : parts)
            message = Join({message, BodyFrame(Channel, part)});
        Broker.Send(message);
        EXPECT_TRUE(Broker.Log.WaitForCount(error, errors + 1));
        // The next message on the same channel must arrive whole, showing the dropped message left
        // no partial body behind.
        Broker.Send(
            Join({DeliverFrame(Channel, ++tag), ContentHeaderFrame(Channel, 1), BodyFrame(Channel, "!")}));
        EXPECT_TRUE(Broker.Log.WaitFor("deliver:ch:" + std::to_string(tag) + ":1:!"));
    }
    EXPECT_EQ(Broker.Log.Events("deliver").size(), cases.size());
    // Exactly one exception per case, and none of the dropped messages reaches OnAMQPBasicDeliver.
    EXPECT_EQ(Broker.Log.CountPrefix("exception:"), cases.size());
}

TEST_P(Messages, ANewDeliverDiscardsAnUnfinishedMessage) {
    // Message 1 announces 10 octets but gets only 4 before the Deliver of message 2 arrives; only
    // message 2 may be reported.
    Broker.Send(
        Join({DeliverFrame(Channel, 1), ContentHeaderFrame(Channel, 10), BodyFrame(Channel, "part")}));
    Broker.Send(Join({DeliverFrame(Channel, 2), ContentHeaderFrame(Channel, 4), BodyFrame(Channel, "next")}));
    EXPECT_TRUE(Broker.Log.WaitFor("deliver:ch:2:4:next"));
    EXPECT_EQ(Broker.Log.Events("deliver").size(), 1u);
}

TEST_P(Messages, ManyMessagesArriveInOrder) {
    TBytes all;
    // All 200 messages go in one write, which the split mode then cuts as it likes; the log must
    // still hold them in tag order.
    for (uint64_t tag = 1; tag <= 200; ++tag) {
        const TBytes message =
            Join({DeliverFrame(Channel, tag), ContentHeaderFrame(Channel, 3), BodyFrame(Channel, "abc")});
        all.insert(all.end(), message.begin(), message.end());
    }
    Broker.Send(all);
    ASSERT_TRUE(Broker.Log.WaitFor("deliver:ch:200:3:abc"));
    const std::vector<std::string> events = Broker.Log.Events("deliver");
    ASSERT_EQ(events.size(), 200u);
    for (uint64_t tag = 1; tag <= 200; ++tag)
        EXPECT_EQ(events[tag - 1], "deliver:ch:" + std::to_string(tag) + ":3:abc");
}

TEST_P(Messages, FramesUsedAgainCarryNothingOverFromTheirLastMessage) {
    // Received frames are recycled once handled. Messages of changing shape, in rounds that each wait for the
    // last, show that a frame used again starts empty: no property, body octet or size of an earlier message
    // shows up in a later one. The sizes go across the largest payload a recycled frame keeps.
    Engine().OnAMQPBasicDeliver = [this](TObject*, const std::string&,
                                         const TkezAMQPFramePayload_Method_BasicDeliver& d,
                                         TkezAMQPMessageContent& m) {
        Broker.Log.Add("deliver:" + std::to_string(d.DeliveryTag()) + ":" +
                       m.Header().Header().ContentType() + ":" + Describe(m));
    };
    // The sizes 4095, 4096 and 4097 sit on either side of 4096. Size 0 sends no body frame at all.
    const size_t sizes[] = {0, 1, 4095, 4096, 4097, 10000};
    uint64_t tag = 0;
    for (int round = 0; round < 3; ++round) {
        TBytes all;
        std::string last;
        for (const size_t size : sizes)
            for (const bool typed : {true, false}) {
                ++tag;
                // Each message gets its fill letter from its tag, so any octet carried over from
                // an earlier message shows as the wrong letter.
                const std::string body(size, static_cast<char>('a' + tag % 26));
                // (Appended rather than "t" + ...: GCC 12 at -O3 reports a false overlap for a literal plus a
                // temporary.)
                const std::string type = typed ? std::string("t").append(std::to_string(tag)) : "text/plain";
                // A typed message sets a content type in its header, and an untyped one sets no
                // properties. A recycled frame that kept the earlier type would report it in place
                // of the "text/plain" expected for untyped messages.
                const TBytes header = ContentHeaderFrame(
                    Channel, size, typed ? Wire().Short(0x8000).ShortStr(type) : Wire{0, 0});
                // The largest body comes in two frames.
                const size_t cut = size > 4097 ? size / 2 : size;
                TBytes message = Join({DeliverFrame(Channel, tag), header});
                for (const std::string& part : {body.substr(0, cut), body.substr(cut)})
                    if (!part.empty()) {
                        const TBytes frame = BodyFrame(Channel, part);
                        message.insert(message.end(), frame.begin(), frame.end());
                    }
                all.insert(all.end(), message.begin(), message.end());
                last =
                    "deliver:" + std::to_string(tag) + ":" + type + ":" + std::to_string(size) + ":" + body;
            }
        // Each round is one send, and the next round starts only after its last message is logged,
        // so the frames of the previous round have been handled and can be reused.
        Broker.Send(all);
        ASSERT_TRUE(Broker.Log.WaitFor(last)) << "round " << round;
    }
    const std::vector<std::string> events = Broker.Log.Events("deliver");
    ASSERT_EQ(events.size(), tag);
    for (uint64_t i = 1; i <= tag; ++i) {
        // Messages alternate typed and untyped within each size, so tag i uses size index (i − 1)
        // / 2 mod 6 and odd tags are typed. For example, tag 14 gives 13 / 2 = 6, 6 mod 6 = 0:
        // size 0, untyped.
        const size_t size = sizes[(i - 1) / 2 % std::size(sizes)];
        const std::string type = i % 2 == 1 ? std::string("t").append(std::to_string(i)) : "text/plain";
        EXPECT_EQ(events[i - 1], "deliver:" + std::to_string(i) + ":" + type + ":" + std::to_string(size) +
                                     ":" + std::string(size, static_cast<char>('a' + i % 26)));
    }
}

KEZ_FOR_EVERY_SPLIT(Messages);

} // namespace
