/*
 * Checks the typed field-table codec and how basic properties track which properties are present.
 * A parameterised suite puts each tagged value in a table as the only entry, named "k". It reads
 * the table back and checks the octets consumed, the type name and the rendered text, then writes
 * the fields and expects the same octets. Other tests check three things: values that do not fit
 * their tag are refused without touching the output; malformed or too-deeply nested tables are
 * frame errors; and headers that are read keep their exact types until the caller replaces them.
 */
#include "WireBuilder.h"
#include "kezAMQP_Classes.h"
#include "kezAMQP_FieldValue.h"

#include <gtest/gtest.h>

using namespace kez;
using kez::test::Wire;

namespace {

// One row of the suite. Value is the tag octet followed by its value octets, Type is the expected
// AMQPFieldTypeName and Text the expected AMQPFieldValueText.
struct TypedCase {
    const char* Name;
    Wire Value; // tag and value octets
    const char* Type;
    const char* Text;
};
// Found by gtest through argument-dependent lookup, so a failing case is reported by its name
// instead of a dump of its octets.
void PrintTo(const TypedCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

class TypedFieldValues : public testing::TestWithParam<TypedCase> {};

// Each value as the only entry of a table: read, typed, rendered at full precision, and written back to the
// same octets.
TEST_P(TypedFieldValues, ReadWithTheirTypeAtFullPrecisionAndWriteBackUnchanged) {
    const TypedCase& c = GetParam();
    // For the boolean case the table is 00 00 00 04, 01 'k', 't' 01: the length 4 counts the short
    // string's two octets and the value's two.
    const Wire table = Wire().Table(Wire().ShortStr("k").Raw(c.Value.Bytes()));
    int32_t pos = 0;
    const TkezAMQPFieldTable fields = ReadFieldTableTyped(table.Bytes(), pos);
    // The position must pass the length prefix as well as the entries, for the boolean case from 0
    // to 8.
    EXPECT_EQ(static_cast<size_t>(pos), table.Size());
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0].Name, "k");
    EXPECT_STREQ(AMQPFieldTypeName(fields[0].Value.Tag), c.Type);
    EXPECT_EQ(AMQPFieldValueText(fields[0].Value), c.Text);
    TBytes written;
    WriteFieldTableTyped(fields, written);
    // Comparing octets proves the tag and width survive. 'I' with 0xFFFFFFFF renders as -1 but
    // must go back out as 'I' and four octets.
    EXPECT_EQ(written, table.Bytes());
}

// The same octet reads differently by tag: 0xFE is -2 under 'b' and 254 under 'B'. A decimal is a
// scale octet then a 32-bit value, so scale 3 with 12345 gives 12.345, and scale 4 with -25 pads
// to -0.0025. Bytes render as lowercase hex, and strings inside arrays are quoted with escapes.
INSTANTIATE_TEST_SUITE_P(
    Codec, TypedFieldValues,
    testing::Values(TypedCase{"boolean", Wire{'t', 1}, "boolean", "true"},
                    TypedCase{"int8", Wire{'b', 0xFE}, "int8", "-2"},
                    TypedCase{"uint8", Wire{'B', 0xFE}, "uint8", "254"},
                    TypedCase{"int16", Wire{'s', 0x80, 0x00}, "int16", "-32768"},
                    TypedCase{"uint16", Wire{'u', 0xFF, 0xFF}, "uint16", "65535"},
                    TypedCase{"int32", Wire{'I'}.Long(0xFFFFFFFF), "int32", "-1"},
                    TypedCase{"uint32", Wire{'i'}.Long(0xFFFFFFFF), "uint32", "4294967295"},
                    TypedCase{"int64", Wire{'l'}.LongLong(0x8000000000000000), "int64",
                              "-9223372036854775808"},
                    TypedCase{"timestamp", Wire{'T'}.LongLong(1700000000), "timestamp", "1700000000"},
                    TypedCase{"double keeps every digit", Wire{'d'}.Double(3.14159), "double", "3.14159"},
                    TypedCase{"float", Wire{'f'}.Float(0.1f), "float", "0.1"},
                    TypedCase{"decimal", Wire{'D', 3}.Long(12345), "decimal", "12.345"},
                    TypedCase{"negative decimal below one", Wire{'D', 4}.Long(static_cast<uint32_t>(-25)),
                              "decimal", "-0.0025"},
                    TypedCase{"string", Wire{'S'}.LongStr("h\xc3\xa9"), "string", "h\xc3\xa9"},
                    TypedCase{"bytes", Wire{'x'}.LongStr(std::string("\x00\xff\x10", 3)), "bytes", "00ff10"},
                    TypedCase{"void", Wire{'V'}, "void", "null"},
                    TypedCase{"array", Wire{'A'}.Table(Wire{'I'}.Long(1).Octet('S').LongStr("a\"b")), "array",
                              "[1, \"a\\\"b\"]"},
                    // x-death as RabbitMQ writes it: an array of tables.
                    TypedCase{"x-death",
                              Wire{'A'}.Table(Wire{'F'}.Table(Wire()
                                                                  .ShortStr("count")
                                                                  .Octet('l')
                                                                  .LongLong(2)
                                                                  .ShortStr("reason")
                                                                  .Octet('S')
                                                                  .LongStr("expired")
                                                                  .ShortStr("time")
                                                                  .Octet('T')
                                                                  .LongLong(1700000000))),
                              "array", "[{\"count\": 2, \"reason\": \"expired\", \"time\": 1700000000}]"}));

// Each table holds one entry its writer must refuse. 128 is above int8's 127, -1 is below uint8
// and uint32, 65536 is above uint16's 65535, and 2^31 is above int32's maximum. '?' is not an
// accepted tag. A 256-character name does not fit a short string's one-octet length. The last
// table nests a boolean holding 2.
TEST(TypedFieldTables, ValuesThatDoNotFitTheirTypeAreRefusedAndWriteNothing) {
    const TkezAMQPFieldTable cases[] = {
        {{"k", AMQPFieldInteger('b', 128)}},
        {{"k", AMQPFieldInteger('B', -1)}},
        {{"k", AMQPFieldInteger('u', 65536)}},
        {{"k", AMQPFieldInteger('i', -1)}},
        {{"k", AMQPFieldInteger('I', int64_t{1} << 31)}},
        {{"k", AMQPFieldInteger('?', 1)}},
        {{std::string(256, 'n'), AMQPFieldString("v")}},
        {{"ok", AMQPFieldString("v")}, {"k", AMQPFieldTable({{"inner", AMQPFieldInteger('t', 2)}})}},
    };
    for (const auto& table : cases) {
        // The output starts non-empty, so the check below shows a refused write neither clears it
        // nor appends part of a table. In the last case the valid entry "ok" comes before the
        // refused one.
        TBytes out{1, 2};
        // The last entry's name is streamed so that a failure says which case it was.
        EXPECT_THROW(WriteFieldTableTyped(table, out), TkezAMQPException) << table.back().Name;
        EXPECT_EQ(out, (TBytes{1, 2}));
    }
}

// The first table has the unknown tag 'Z'. In the second, the outer table is 7 octets long but its
// nested 'F' table claims 100; the 200 trailing zeros make the buffer long enough, so only the
// outer bound can catch it. The third claims 10 octets where 2 follow.
TEST(TypedFieldTables, MalformedTablesAreFrameErrors) {
    const Wire cases[] = {
        Wire().Table(Wire().ShortStr("k").Octet('Z')),
        Wire().Table(Wire().ShortStr("t").Octet('F').Long(100)).Raw(std::string(200, '\0')),
        Wire().Long(10).ShortStr("k"),
    };
    for (const auto& table : cases) {
        int32_t pos = 0;
        EXPECT_THROW(ReadFieldTableTyped(table.Bytes(), pos), TkezAMQPException);
    }
    // Nesting is bounded as for table text.
    Wire deep;
    // Each level adds seven octets: its length, the name "n" and the tag 'F'. So level L claims 7
    // * (99999 - L); the innermost claims 7, which covers "n", 'F' and the final empty table's
    // length. Every length is consistent, so only the nesting limit can refuse this.
    for (int level = 0; level < 99999; ++level)
        deep.Long(static_cast<uint32_t>(7 * (99999 - level))).ShortStr("n").Octet('F');
    deep.Long(0);
    int32_t pos = 0;
    EXPECT_THROW(ReadFieldTableTyped(deep.Bytes(), pos), TkezAMQPException);
}

TEST(BasicPropertiesPresence, TellsAnAbsentPropertyFromOnePresentWithItsDefaultValue) {
    TkezAMQPBasicProperties absent;
    // Two zero flag octets mean no property is present. Priority() still returns 1, so only
    // IsPresent tells an absent priority from one set to 1.
    absent.Read(TBytes{0, 0}, 0);
    EXPECT_EQ(absent.Priority(), 1);
    EXPECT_FALSE(absent.IsPresent(amqpPropPriority));
    EXPECT_FALSE(absent.IsPresent(amqpPropDeliveryMode));
    EXPECT_EQ(absent.PresentFlags(), 0);

    TkezAMQPBasicProperties present;
    // 0x1800 sets the delivery-mode bit 0x1000 and the priority bit 0x0800. The values follow in
    // flag order: delivery mode 2, then priority 1, which equals the value read when absent.
    present.Read(Wire().Short(0x1800).Octets({2, 1}).Bytes(), 0);
    EXPECT_TRUE(present.IsPresent(amqpPropPriority));
    EXPECT_TRUE(present.IsPresent(amqpPropDeliveryMode));
    EXPECT_EQ(present.PresentFlags(), amqpPropDeliveryMode | amqpPropPriority);
}

TEST(BasicPropertiesPresence, ReadHeadersKeepTheirTypesAndGoOnUnchangedUntilReplaced) {
    const Wire headers = Wire().Table(Wire()
                                          .ShortStr("pi")
                                          .Octet('d')
                                          .Double(3.14159)
                                          .ShortStr("n")
                                          .Octet('s')
                                          .Short(7)
                                          .ShortStr("x")
                                          .Octet('V'));
    const Wire wire = Wire().Short(0x2000).Raw(headers.Bytes());
    TkezAMQPBasicProperties properties;
    properties.Read(wire.Bytes(), 0);
    // The text form shows the double with one decimal and void as an empty string. The typed
    // fields below keep the full value and the 's' tag.
    EXPECT_EQ(properties.Headers(), "{\"pi\": 3.1, \"n\": 7, \"x\": \"\"}");
    const TkezAMQPFieldTable fields = properties.HeaderFields();
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[0].Value, AMQPFieldDouble(3.14159));
    EXPECT_EQ(fields[1].Value, AMQPFieldInteger('s', 7));

    // Written back as they came, not through the table text's one decimal.
    properties.SetContentType("");
    properties.SetContentEncoding("");
    properties.SetDeliveryMode(amqpMDMNone);
    properties.SetPriority(0);
    EXPECT_EQ(properties.Write(), wire.Bytes());

    // Headers set as text type the integer 1 as 'I', while SetHeaderFields keeps the caller's 'l'
    // and writes it with eight octets.
    properties.SetHeaders("{\"a\": 1}");
    EXPECT_EQ(properties.HeaderFields(), (TkezAMQPFieldTable{{"a", AMQPFieldInteger('I', 1)}}));
    properties.SetHeaderFields({{"b", AMQPFieldInteger('l', 5)}});
    EXPECT_EQ(properties.Headers(), "{\"b\": 5}");
    EXPECT_EQ(properties.Write(),
              Wire().Short(0x2000).Table(Wire().ShortStr("b").Octet('l').LongLong(5)).Bytes());
    // An empty field list clears the headers flag, leaving just the two zero flag octets.
    properties.SetHeaderFields({});
    EXPECT_EQ(properties.Write(), (TBytes{0, 0}));
}

} // namespace
