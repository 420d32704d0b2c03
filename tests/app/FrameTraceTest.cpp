// The frames page's rows from parsed frames, as the engine's parsed trace hands them over: each method's
// fields in wire order as the method table lists them, quoted and shown as the page shows them, and why a
// frame could not be parsed.
#include "../codec/WireBuilder.h"
#include "kezApp_FrameTrace.h"

#include <gtest/gtest.h>

using namespace kez;
using kez::test::Wire;

namespace {

// Parses a frame's octets as the engine's trace does.
TkezFrameRecord Describe(const Wire& aFrame, bool aSent = false) {
    TkezAMQPFrame frame;
    frame.Read(aFrame.Bytes(), 0);
    if (frame.Header().Type() == amqpFrameMethod) frame.Payload_Method().SetEveryMethod(true);
    std::string error;
    try {
        frame.DoReadPayload();
    } catch (const std::exception& e) {
        error = e.what();
    }
    return DescribeFrame(frame, aSent, error);
}

Wire Method(uint16_t aClass, uint16_t aMethod, const Wire& aArguments) {
    return Wire::Frame(1, 1, Wire::Method(aClass, aMethod, aArguments));
}

TEST(FrameTrace, EachMethodShowsItsFieldsInWireOrder) {
    const struct {
        Wire Frame;
        const char* Method;
        const char* Details;
    } cases[] = {
        {Method(60, 40, Wire().Short(0).ShortStr("amq.direct").ShortStr("nowhere").Octet(2)), "basic.publish",
         "reserved-1=0 exchange=\"amq.direct\" routing-key=\"nowhere\" mandatory=false immediate=true"},
        {Method(10, 10,
                Wire{0, 9}
                    .Table(Wire()
                               .ShortStr("product")
                               .Octet('S')
                               .LongStr("RabbitMQ")
                               .ShortStr("capabilities")
                               .Octet('F')
                               .Table(Wire().ShortStr("publisher_confirms").Octet('t').Octet(1)))
                    .LongStr("PLAIN AMQPLAIN")
                    .LongStr("en_US")),
         "connection.start",
         "version-major=0 version-minor=9 server-properties={\"product\": \"RabbitMQ\", \"capabilities\": "
         "{\"publisher_confirms\": true}} mechanisms=\"PLAIN AMQPLAIN\" locales=\"en_US\""},
        {Method(10, 50, Wire().Short(406).ShortStr("say \"no\"").Short(50).Short(10)), "connection.close",
         "reply-code=406 reply-text=\"say \\\"no\\\"\" class-id=50 method-id=10"},
        // A failing method this client does not know shows by the numbers the broker sent.
        {Method(20, 40, Wire().Short(540).ShortStr("").Short(77).Short(5)), "channel.close",
         "reply-code=540 reply-text=\"\" class-id=77 method-id=5"},
        {Method(10, 21, Wire().LongStr(std::string("\0u\0p", 4))), "connection.secure-ok",
         "response=<4 octets>"},
        {Method(60, 60, Wire().ShortStr("c").LongLong(1ULL << 40).Octet(1).ShortStr("").ShortStr("k")),
         "basic.deliver",
         "consumer-tag=\"c\" delivery-tag=1099511627776 redelivered=true exchange=\"\" routing-key=\"k\""},
        {Method(50, 10,
                Wire().Short(0).ShortStr("q").Octet(0b10010).Table(
                    Wire().ShortStr("x-max-length").Octet('I').Long(10))),
         "queue.declare",
         "reserved-1=0 queue=\"q\" passive=false durable=true exclusive=false auto-delete=false no-wait=true "
         "arguments={\"x-max-length\": 10}"},
        {Method(20, 11, Wire().Long(0)), "channel.open-ok", "reserved-1=\"\""},
        {Method(90, 11, Wire()), "tx.select-ok", ""},
        // Cut short: why alone.
        {Method(50, 11, Wire().ShortStr("q").Long(3)), "queue.declare-ok", "(cannot be read: Frame Error)"},
        // Unknown: its ids and its first octets.
        {Method(60, 99, Wire{1, 2}), "60.99", "(unknown method) 01 02"},
        {Method(99, 1, Wire()), "99.1", "(unknown method) "},
    };
    for (const auto& c : cases) {
        const TkezFrameRecord record = Describe(c.Frame);
        EXPECT_EQ(record.Kind, fkMethod) << c.Method;
        EXPECT_EQ(record.Channel, 1) << c.Method;
        EXPECT_EQ(record.Method, c.Method);
        EXPECT_EQ(record.Details, c.Details) << c.Method;
        EXPECT_EQ(record.Size, c.Frame.Size() - 8) << c.Method;
    }
}

TEST(FrameTrace, ContentHeartbeatsAndTheProtocolHeader) {
    const TkezFrameRecord header = Describe(Wire::Frame(
        2, 3, Wire().Short(60).Short(0).LongLong(5).Short(0x8000 | 0x1000).ShortStr("text/plain").Octet(2)));
    EXPECT_EQ(header.Kind, fkHeader);
    EXPECT_EQ(header.Size, 5u);
    EXPECT_EQ(header.Details, "class=60 body-size=5 content-type=\"text/plain\" delivery-mode=2");

    const TkezFrameRecord body = Describe(Wire::Frame(3, 3, Wire().Raw(std::string(20, 'a'))), true);
    EXPECT_EQ(body.Kind, fkBody);
    EXPECT_TRUE(body.Sent);
    EXPECT_EQ(body.Size, 20u);
    EXPECT_EQ(body.Details, "61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 ...");
    // A large body hands its octets to the body's stream: the page reads them there.
    const TkezFrameRecord large = Describe(Wire::Frame(3, 3, Wire().Raw(std::string(5000, 'b'))));
    EXPECT_EQ(large.Details, "62 62 62 62 62 62 62 62 62 62 62 62 62 62 62 62 ...");

    const TkezFrameRecord refused =
        Describe(Wire::Frame(2, 3, Wire().Short(70).Short(0).LongLong(5).Short(0)));
    EXPECT_EQ(refused.Kind, fkHeader);
    EXPECT_EQ(refused.Details, "(cannot be read: Frame Error)");

    EXPECT_EQ(Describe(Wire::Frame(8, 0, Wire())).Kind, fkHeartbeat);

    TkezAMQPFrame protocolHeader;
    protocolHeader.Payload().Append(TBytes{'A', 'M', 'Q', 'P', 0, 0, 9, 1});
    const TkezFrameRecord opening = DescribeFrame(protocolHeader, true);
    EXPECT_EQ(opening.Kind, fkProtocolHeader);
    EXPECT_EQ(opening.Details, "AMQP 0-9-1");

    // Octets the engine could not cut into frames: the first of them, and why.
    TkezAMQPFrame unframed;
    unframed.Payload().Append(TBytes{8, 0, 0, 0, 0, 0, 0, 0});
    const TkezFrameRecord malformed = DescribeFrame(unframed, false, "Frame Error");
    EXPECT_EQ(malformed.Kind, fkMalformed);
    EXPECT_EQ(malformed.Size, 8u);
    EXPECT_EQ(malformed.Details, "08 00 00 00 00 00 00 00 (cannot be read: Frame Error)");
}

TEST(FrameTrace, TheHandshakesOutcomeFromItsFrames) {
    TkezAMQPFrame start;
    start.Read(
        Method(10, 10, Wire{0, 9}.Table(Wire().ShortStr("v").Octet('s').Short(7)).LongStr("").LongStr(""))
            .Bytes(),
        0);
    start.DoReadPayload();
    TkezAMQPFieldTable properties;
    ASSERT_TRUE(ReadServerProperties(start, properties));
    EXPECT_EQ(properties, (TkezAMQPFieldTable{{"v", AMQPFieldInteger('s', 7)}}));

    TkezAMQPFrame tuneOk;
    tuneOk.Read(Method(10, 31, Wire().Short(2047).Long(131072).Short(60)).Bytes(), 0);
    tuneOk.Payload_Method().SetEveryMethod(true);
    tuneOk.DoReadPayload();
    uint16_t channelMax = 0, heartbeat = 0;
    uint32_t frameMax = 0;
    ASSERT_TRUE(ReadTuneOk(tuneOk, channelMax, frameMax, heartbeat));
    EXPECT_EQ(channelMax, 2047);
    EXPECT_EQ(frameMax, 131072u);
    EXPECT_EQ(heartbeat, 60);
    EXPECT_FALSE(ReadServerProperties(tuneOk, properties));
    EXPECT_FALSE(ReadTuneOk(start, channelMax, frameMax, heartbeat));
}

} // namespace
