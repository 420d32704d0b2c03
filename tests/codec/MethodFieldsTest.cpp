// Every method's fields as the method table lists them: each argument class reads what it writes and writes
// what it reads, refuses any cut of its arguments, packs its bits, and walks its fields as they are on the
// wire.
#include "WireBuilder.h"
#include "kezAMQP_Classes.h"
#include "kezAMQP_Helpers.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <vector>

using namespace kez;
using kez::test::Wire;

namespace {

// KEZ_AMQP_METHODS expands KEZ_ROW once per row of the method table. KEZ_AMQP_IF_ARGUMENTS keeps
// the push only for rows whose Receiver selects it. The list holds those methods in table order
// and is the parameter set for every EveryMethod test below.
std::vector<TkezAMQPMethod> MethodsWithArguments() {
    std::vector<TkezAMQPMethod> methods;
#define KEZ_ROW(Method, Class, WireId, Name, Arguments, Receiver)                                            \
    KEZ_AMQP_IF_ARGUMENTS(Receiver, methods.push_back(Method);)
    KEZ_AMQP_METHODS(KEZ_ROW)
#undef KEZ_ROW
    return methods;
}

// Test names may hold only letters, digits and underscores, so a name such as "a.b-c" becomes
// "a_b_c". Two methods whose names differ only in these characters would give the same test name,
// and instantiation would fail.
std::string MethodName(const testing::TestParamInfo<TkezAMQPMethod>& aInfo) {
    std::string name = GetAMQPMethodName(aInfo.param);
    for (char& c : name)
        if (c == '.' || c == '-') c = '_';
    return name;
}

// The arguments of aMethod as a peer would send them, each field given a value of its domain that no other
// field has; a few fields need a value that means something (a close's failing class and method, the
// mechanism that says how the response reads).
Wire SampleArguments(TkezAMQPMethod aMethod) {
    // n counts fields from 1, so every field gets a value no other field has. bit == 8 means no
    // packed octet is open. bitsAt is the offset of the octet that holds the current run of bits.
    Wire wire;
    int n = 0;
    int bit = 8;
    size_t bitsAt = 0;
    TBytes bytes;
    for (const TkezAMQPFieldInfo& field : GetAMQPMethodFields(aMethod)) {
        ++n;
        const std::string name = field.Name;
        // Any field that is not a bit ends the run, so the next bit opens a fresh octet.
        // WalksTheValuesOnTheWire applies the same rule when it reads the octets back.
        if (field.Domain != amqpDomainBit) bit = 8;
        switch (field.Domain) {
        case amqpDomainOctet: wire.Octet(n); break;
        case amqpDomainShort:
            // 60 and 40 are the numbers Basic and Publish write as in the Close cases of
            // MethodsTest. ReadBackArgumentsKeepTheirMeaning expects them back as amqpClassBasic
            // and amqpBasicPublish.
            wire.Short(name == "class-id" ? 60 : name == "method-id" ? 40 : 1000 + n);
            break;
        // 0x10000 needs a seventeenth bit, so a long read or written as a short loses it and the
        // round trip fails.
        case amqpDomainLong: wire.Long(0x10000u + static_cast<uint32_t>(n)); break;
        case amqpDomainLongLong:
        // 1 << 40 does not fit in 32 bits, so a longlong or timestamp cut to a long shows.
        case amqpDomainTimestamp: wire.LongLong((1ULL << 40) + static_cast<uint64_t>(n)); break;
        case amqpDomainShortStr:
            // The Connection.StartOk class reads its response according to the mechanism. PLAIN
            // makes the response below parse into a user and a password.
            wire.ShortStr(name == "mechanism" ? "PLAIN" : name + "-" + std::to_string(n));
            break;
        case amqpDomainLongStr:
            // The length 12 is needed because the text holds NULs: 1 + 4 ("user") + 1 + 6
            // ("secret") octets. A C string would stop at the first octet.
            wire.LongStr(name == "response" ? std::string("\0user\0secret", 12)
                                            : name + " " + std::to_string(n));
            break;
        case amqpDomainBit:
            // The first bit of a run appends a zero octet and remembers where it sits, so later
            // bits of the run are ORed into it.
            if (bit == 8) {
                bitsAt = wire.Size();
                wire.Octet(0);
                bit = 0;
            }
            // Every other bit set, starting with the first: a bit read or written at the wrong place shows.
            if (bit % 2 == 0) {
                // The octets are copied, the bit is set at bitsAt, and the wire is rebuilt from
                // them. For Queue.Declare's five bits this sets bits 0, 2 and 4, which gives
                // 0b10101. That reads as passive and exclusive but not durable.
                bytes = wire.Bytes();
                bytes[bitsAt] |= static_cast<uint8_t>(1u << bit);
                wire = Wire().Raw(bytes);
            }
            ++bit;
            break;
        case amqpDomainTable:
            // The entries are laid out in the order Write emits them: product, the capabilities
            // (each 't' true), then connection_name. Writing the read class back then reproduces
            // these octets exactly.
            if (name == "client-properties") {
                // The lines, then what writing adds to them.
                Wire capabilities;
                // Each capability is a short string name, the tag 't' and the octet 1.
                for (const char* capability : ClientCapabilities)
                    capabilities.ShortStr(capability).Octet('t').Octet(1);
                wire.Table(Wire()
                               .ShortStr("product")
                               .Octet('S')
                               .LongStr("peer")
                               .ShortStr("capabilities")
                               .Octet('F')
                               .Table(capabilities)
                               .ShortStr("connection_name")
                               .Octet('S')
                               .LongStr("orders"));
            } else
                // What JSON text writes: a string, an integer, a boolean and a nested table.
                wire.Table(Wire()
                               .ShortStr("x-name")
                               .Octet('S')
                               .LongStr("v")
                               .ShortStr("x-max-length")
                               .Octet('I')
                               .Long(10)
                               .ShortStr("x-flag")
                               .Octet('t')
                               .Octet(1)
                               .ShortStr("x-nested")
                               .Octet('F')
                               .Table(Wire().ShortStr("deep").Octet('d').Double(1.5)));
            break;
        }
    }
    return wire;
}

// Read takes the class id and method id in front of the arguments, so they are wrapped with
// Wire::Method first. Any TkezAMQPException that Read throws reaches the caller, which
// RefusesEveryCutOfItsArguments relies on.
std::unique_ptr<TkezAMQPFramePayload_Method> ReadMethod(TkezAMQPMethod aMethod, const Wire& aArguments) {
    auto arguments = CreateMethodArguments(aMethod);
    arguments->Read(
        Wire::Method(GetAMQPClassId(GetAMQPMethodClass(aMethod)), GetAMQPMethodId(aMethod), aArguments)
            .Bytes());
    return arguments;
}

// There is one instance per method from MethodsWithArguments, named by MethodName.
class EveryMethod : public testing::TestWithParam<TkezAMQPMethod> {};

// The walk must report the same names and domains as GetAMQPMethodFields, in the same order and
// with the same count.
TEST_P(EveryMethod, WalksTheFieldsItsRowLists) {
    const auto arguments = CreateMethodArguments(GetParam());
    ASSERT_NE(arguments, nullptr);
    EXPECT_EQ(arguments->MethodId(), GetParam());
    std::vector<std::pair<std::string, TkezAMQPDomain>> walked, listed;
    arguments->WalkFields(
        [&](const TkezAMQPMethodField& aField) { walked.emplace_back(aField.Name, aField.Domain); });
    for (const TkezAMQPFieldInfo& field : GetAMQPMethodFields(GetParam()))
        listed.emplace_back(field.Name, field.Domain);
    EXPECT_EQ(walked, listed);
}

// The sample is read into the class, and Write must give back the argument octets exactly, without
// the ids.
TEST_P(EveryMethod, WritesBackTheOctetsItRead) {
    const Wire sample = SampleArguments(GetParam());
    const auto arguments = ReadMethod(GetParam(), sample);
    EXPECT_EQ(arguments->Write(), sample.Bytes());
}

// Every proper prefix, from zero octets up to one short of the whole, must be refused with code
// 501. A prefix that reads without throwing is reported with its size.
TEST_P(EveryMethod, RefusesEveryCutOfItsArguments) {
    const TBytes sample = SampleArguments(GetParam()).Bytes();
    for (size_t size = 0; size < sample.size(); ++size) {
        try {
            ReadMethod(GetParam(), Wire().Raw(TBytes(sample.begin(),
                                                     sample.begin() + static_cast<std::ptrdiff_t>(size))));
            ADD_FAILURE() << size << " of " << sample.size() << " octets were read";
        } catch (const TkezAMQPException& e) {
            EXPECT_EQ(e.Code(), 501) << size;
        }
    }
}

TEST_P(EveryMethod, WalksTheValuesOnTheWire) {
    // The walk of what was read, field by field, against the octets read one field at a time.
    const Wire sample = SampleArguments(GetParam());
    const auto arguments = ReadMethod(GetParam(), sample);
    // pos advances through the sample as each helper reads one field. bit and bits follow the same
    // packing rule as SampleArguments.
    int32_t pos = 0;
    int bit = 8;
    uint8_t bits = 0;
    arguments->WalkFields([&](const TkezAMQPMethodField& aField) {
        if (aField.Domain != amqpDomainBit) bit = 8;
        std::string expected;
        switch (aField.Domain) {
        // Each helper reads the field at pos and moves pos past it. Numbers are compared as their
        // decimal text.
        case amqpDomainOctet: expected = std::to_string(ReadOctet(sample.Bytes(), pos)); break;
        case amqpDomainShort: expected = std::to_string(ReadShort(sample.Bytes(), pos)); break;
        case amqpDomainLong: expected = std::to_string(ReadLong(sample.Bytes(), pos)); break;
        case amqpDomainLongLong:
        case amqpDomainTimestamp: expected = std::to_string(ReadLongLong(sample.Bytes(), pos)); break;
        case amqpDomainShortStr: expected = ReadShortString(sample.Bytes(), pos); break;
        case amqpDomainLongStr: expected = ReadLongString(sample.Bytes(), pos); break;
        case amqpDomainBit:
            if (bit == 8) {
                bits = ReadOctet(sample.Bytes(), pos);
                bit = 0;
            }
            // Bits are taken from the least significant end, so the first bit field of a run is
            // bit 0 of its octet.
            expected = (bits >> bit++) & 1 ? "true" : "false";
            break;
        case amqpDomainTable:
            // For a table, expected stays empty, so the walked Text of a table field must also be
            // empty. The typed table is compared instead.
            EXPECT_EQ(aField.Table, ReadFieldTableTyped(sample.Bytes(), pos)) << aField.Name;
            break;
        }
        EXPECT_EQ(aField.Text, expected) << aField.Name;
    });
    // pos must reach the end, so the walk covers every octet of the arguments and no field is
    // skipped.
    EXPECT_EQ(static_cast<size_t>(pos), sample.Size());
}

// The instance prefix "Table" names the parameter set drawn from the method table.
INSTANTIATE_TEST_SUITE_P(Table, EveryMethod, testing::ValuesIn(MethodsWithArguments()), MethodName);

TEST(MethodFields, TheNoneValuesHaveNoFieldsAndNoArguments) {
    // Each of the four none values has no field list and no argument class. The value
    // AMQPMethodCount, one past the last method, also has an empty field list.
    for (const TkezAMQPMethod none : {amqpMethodNone, amqpConnNone, amqpBasicNone, amqpConfirmNone}) {
        EXPECT_TRUE(GetAMQPMethodFields(none).empty());
        EXPECT_EQ(CreateMethodArguments(none), nullptr);
    }
    EXPECT_TRUE(GetAMQPMethodFields(static_cast<TkezAMQPMethod>(AMQPMethodCount)).empty());
}

TEST(MethodFields, ReadBackArgumentsKeepTheirMeaning) {
    // What the engine and the component read from the classes: the forms they keep, not the octets.
    const auto close = ReadMethod(amqpChannClose, SampleArguments(amqpChannClose));
    // The cast holds because ReadMethod builds the class by CreateMethodArguments for
    // amqpChannClose.
    const auto& channelClose = static_cast<TkezAMQPFramePayload_Method_ChannelClose&>(*close);
    EXPECT_EQ(channelClose.FailClassId(), amqpClassBasic);
    EXPECT_EQ(channelClose.FailMethodId(), amqpBasicPublish);
    // A failing method this client does not know is none to the engine, yet its numbers stay for display
    // and write back as they came.
    const Wire unknownFailure = Wire().Short(540).ShortStr("").Short(77).Short(5);
    const auto unknown = ReadMethod(amqpChannClose, unknownFailure);
    const auto& unknownClose = static_cast<TkezAMQPFramePayload_Method_ChannelClose&>(*unknown);
    // The unknown numbers map to the none values, while FailClassNumber and FailMethodNumber keep
    // 77 and 5 so that Write reproduces the octets.
    EXPECT_EQ(unknownClose.FailClassId(), amqpClassNone);
    EXPECT_EQ(unknownClose.FailMethodId(), amqpMethodNone);
    EXPECT_EQ(unknownClose.FailClassNumber(), 77);
    EXPECT_EQ(unknownClose.FailMethodNumber(), 5);
    EXPECT_EQ(unknown->Write(), unknownFailure.Bytes());

    const auto declare = ReadMethod(amqpQueueDeclare, SampleArguments(amqpQueueDeclare));
    const auto& queueDeclare = static_cast<TkezAMQPFramePayload_Method_QueueDeclare&>(*declare);
    // The JSON keeps the table's wire order and separates entries with ", " and keys with ": ".
    // The nested table becomes a nested object.
    EXPECT_EQ(queueDeclare.Arguments(),
              R"({"x-name": "v", "x-max-length": 10, "x-flag": true, "x-nested": {"deep": 1.5}})");
    // Passive is bit 0, durable bit 1 and exclusive bit 2, matching the alternate bits that
    // SampleArguments sets.
    EXPECT_TRUE(queueDeclare.Passive());
    EXPECT_FALSE(queueDeclare.Durable());
    EXPECT_TRUE(queueDeclare.Exclusive());

    const auto startOk = ReadMethod(amqpConnStartOk, SampleArguments(amqpConnStartOk));
    auto& login = static_cast<TkezAMQPFramePayload_Method_ConnectionStartOk&>(*startOk);
    // The PLAIN response "\0user\0secret" splits at its NULs into user and password.
    // connection_name becomes ConnectionName. The capabilities are dropped from the lines, which
    // leave only product.
    EXPECT_EQ(login.User(), "user");
    EXPECT_EQ(login.Password(), "secret");
    EXPECT_EQ(login.ConnectionName(), "orders");
    ASSERT_EQ(login.ClientProperties().Count(), 1);
    EXPECT_EQ(login.ClientProperties()[0], "product=peer");

    const auto start = ReadMethod(amqpConnStart, SampleArguments(amqpConnStart));
    auto& server = static_cast<TkezAMQPFramePayload_Method_ConnectionStart&>(*start);
    // server-properties is read as the generic sample table of four entries. Entry 1,
    // x-max-length, stays typed as 'I' 10, and as text it is "10".
    ASSERT_EQ(server.ServerPropertyFields().size(), 4u);
    EXPECT_EQ(server.ServerPropertyFields()[1].Value, AMQPFieldInteger('I', 10));
    EXPECT_EQ(server.ServerProperties().Values("x-max-length"), "10");
}

// An AMQPLAIN response carries the credentials in a table rather than between NULs. Reading what
// was written must recover them, and writing again must give the same octets.
TEST(MethodFields, AnAMQPlainResponseReadsBackItsCredentials) {
    TkezAMQPFramePayload_Method_ConnectionStartOk sent;
    sent.SetMechanism("AMQPLAIN");
    sent.SetUser("u");
    sent.SetPassword("p");
    const TBytes octets = sent.Write();
    TkezAMQPFramePayload_Method_ConnectionStartOk read;
    // 10 and 11 are the class and method numbers of Connection.StartOk, put in front of the
    // argument octets that Read expects.
    read.Read(Wire::Method(10, 11, Wire().Raw(octets)).Bytes());
    EXPECT_EQ(read.User(), "u");
    EXPECT_EQ(read.Password(), "p");
    EXPECT_EQ(read.Write(), octets);
}

TEST(MethodFields, APlainResponseWithoutItsSeparatorsIsRefused) {
    // The fields are an empty client-properties table, the PLAIN mechanism, a response with no
    // NULs and the locale.
    const Wire arguments = Wire().Table(Wire()).ShortStr("PLAIN").LongStr("no separators").ShortStr("en_US");
    TkezAMQPFramePayload_Method_ConnectionStartOk read;
    try {
        read.Read(Wire::Method(10, 11, arguments).Bytes());
        ADD_FAILURE() << "read";
    } catch (const TkezAMQPException& e) {
        EXPECT_EQ(e.Code(), 501);
    }
}

TEST(MethodFields, BitsShareAnOctetAndOtherFieldsEndTheRun) {
    // Queue.Declare's five bits in one octet, the table after them; Basic.Nack's two bits after the tag.
    TkezAMQPFramePayload_Method_QueueDeclare declare;
    declare.SetQueue("q");
    declare.SetDurable(true);
    declare.SetNoWait(true);
    // 0b10010 is durable (bit 1) with no-wait (bit 4). The empty arguments table follows as a zero
    // length, with no octet between the bits and it.
    EXPECT_EQ(declare.Write(), Wire().Short(0).ShortStr("q").Octet(0b10010).Long(0).Bytes());
    TkezAMQPFramePayload_Method_BasicNack nack;
    nack.SetDeliveryTag(5);
    nack.SetRequeue(true);
    // Multiple is bit 0 and requeue bit 1, so requeue alone packs as 0b10 after the eight-octet
    // tag.
    EXPECT_EQ(nack.Write(), Wire().LongLong(5).Octet(0b10).Bytes());
}

// The walk reflects the setters without a Write call. Bits show as "true" or "false", numbers as
// decimal, and the arguments as a typed table parsed from the JSON.
TEST(MethodFields, TheWalkShowsWhatTheClassWrites) {
    std::map<std::string, std::string> texts;
    TkezAMQPFieldTable arguments;
    TkezAMQPFramePayload_Method_ExchangeDeclare declare;
    declare.SetExchange("x");
    declare.SetExchangeType("topic");
    declare.SetArguments(R"({"alternate-exchange": "ae"})");
    declare.SetInternal(true);
    declare.WalkFields([&](const TkezAMQPMethodField& aField) {
        texts[aField.Name] = aField.Text;
        if (aField.Domain == amqpDomainTable) arguments = aField.Table;
    });
    EXPECT_EQ(texts["exchange"], "x");
    EXPECT_EQ(texts["type"], "topic");
    EXPECT_EQ(texts["internal"], "true");
    EXPECT_EQ(texts["durable"], "false");
    EXPECT_EQ(texts["reserved-1"], "0");
    EXPECT_EQ(arguments, (TkezAMQPFieldTable{{"alternate-exchange", AMQPFieldString("ae")}}));

    texts.clear();
    TkezAMQPFramePayload_Method_ConnectionClose close;
    close.SetReplyCode(404);
    close.SetFailClassId(amqpClassQueue);
    close.SetFailMethodId(amqpQueueUnBind);
    close.WalkFields([&](const TkezAMQPMethodField& aField) { texts[aField.Name] = aField.Text; });
    // The fail class and method are walked as their wire numbers: Queue and UnBind both are 50.
    EXPECT_EQ(texts["class-id"], "50");
    EXPECT_EQ(texts["method-id"], "50");

    texts.clear();
    TkezAMQPFramePayload_Method_ConnectionStartOk startOk;
    startOk.SetMechanism("PLAIN");
    startOk.SetUser("u");
    startOk.SetPassword("p");
    startOk.WalkFields([&](const TkezAMQPMethodField& aField) { texts[aField.Name] = aField.Text; });
    // The walked response text holds the octets built for PLAIN, NULs included, so its length of 4
    // must be given.
    EXPECT_EQ(texts["response"], std::string("\0u\0p", 4));
}

TEST(MethodFields, DomainNames) {
    EXPECT_STREQ(GetAMQPDomainName(amqpDomainLongLong), "longlong");
    EXPECT_STREQ(GetAMQPDomainName(amqpDomainTimestamp), "timestamp");
    // A value outside the domain enum gives an empty name rather than failing.
    EXPECT_STREQ(GetAMQPDomainName(static_cast<TkezAMQPDomain>(99)), "");
}

// --- a table read back as JSON text ---

TEST(TableJson, WritesBackTheOctetsOfWhatJsonWrites) {
    // The texts cover an empty object, escapes, an integer above 32 bits, doubles, booleans, null,
    // arrays, nested objects and UTF-8 text.
    const char* texts[] = {
        R"({})",
        R"({"s": "a\"b\\c\nd\u0001", "i": -5, "big": 8589934592, "d": 2.0, "e": 1e+300, "t": true, "f": false})",
        R"({"n": null, "a": [1, "x", [], {}], "o": {"p": {"q": -0.25}}})",
        "{\"utf8\": \"\xC3\xBC\xE2\x82\xAC\"}",
    };
    // The JSON read back need not match the input text. Writing it again must give the same
    // octets, and the read must consume the whole table.
    for (const char* text : texts) {
        TBytes written;
        WriteFieldTableJSON(text, written);
        int32_t pos = 0;
        const std::string json = ReadFieldTableJSON(written, pos);
        EXPECT_EQ(static_cast<size_t>(pos), written.size()) << text;
        TBytes again;
        WriteFieldTableJSON(json, again);
        EXPECT_EQ(again, written) << text << " read back as " << json;
    }
}

// Field tags with no JSON type of their own are each shown as the closest JSON value.
TEST(TableJson, OtherTagsComeOutAsTheNearestJson) {
    struct Case {
        TkezAMQPFieldValue Value;
        const char* Json;
    } cases[] = {
        {AMQPFieldInteger('u', 65535), "65535"},
        {AMQPFieldInteger('T', 1700000000), "1700000000"},
        {AMQPFieldDecimal(2, 1234), "12.34"},
        {AMQPFieldDecimal(0, 7), "7.0"},
        {AMQPFieldDouble(std::numeric_limits<double>::infinity()), "null"},
        {AMQPFieldBytes(std::string("\x01\xFF", 2)), "\"\\u0001\xFF\""},
    };
    for (const Case& c : cases) {
        TBytes written;
        WriteFieldTableTyped({{"k", c.Value}}, written);
        int32_t pos = 0;
        EXPECT_EQ(ReadFieldTableJSON(written, pos), std::string("{\"k\": ") + c.Json + "}");
    }
}

} // namespace
