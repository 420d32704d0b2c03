// Header values typed into the publish form: each type's text, what is refused, and the way back.
#include "kezApp_FieldText.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace kez;

namespace {

TEST(FieldText, EachTypeReadsItsTextAndGivesItBack) {
    const struct {
        const char* Type;
        const char* Text;
        TkezAMQPFieldValue Value;
        const char* Back; // the text FieldTextOfValue gives, when not Text
    } cases[] = {
        {"string", " a b ", AMQPFieldString(" a b "), nullptr},
        {"int8", "-128", AMQPFieldInteger('b', -128), nullptr},
        {"uint32", "+4294967295", AMQPFieldInteger('i', 4294967295), "4294967295"},
        {"int64", "-9223372036854775808", AMQPFieldInteger('l', INT64_MIN), nullptr},
        {"boolean", "1", AMQPFieldBoolean(true), "true"},
        {"double", "3.14159", AMQPFieldDouble(3.14159), nullptr},
        {"decimal", "-0.0025", AMQPFieldDecimal(4, -25), nullptr},
        {"timestamp", "2023-11-14T22:13:20Z", AMQPFieldInteger('T', 1700000000), "1700000000"},
        {"bytes", "01 FE", AMQPFieldBytes("\x01\xfe"), "01fe"},
        {"void", "", AMQPFieldInteger('V', 0), nullptr},
        {"table", R"({"z": 1, "a": [2.5, null, "s\"q"]})",
         AMQPFieldTable({{"z", AMQPFieldInteger('I', 1)},
                         {"a", AMQPFieldArray({AMQPFieldDouble(2.5), AMQPFieldInteger('V', 0),
                                               AMQPFieldString("s\"q")})}}),
         R"({"z": 1, "a": [2.5, null, "s\"q"]})"},
        {"array", "[5000000000]", AMQPFieldArray({AMQPFieldInteger('l', 5000000000)}), nullptr},
        // A whole double in a table keeps its fraction, so that it reads back as a double.
        {"table", R"({"d": 2.0})", AMQPFieldTable({{"d", AMQPFieldDouble(2)}}), nullptr},
    };
    for (const auto& c : cases) {
        const TkezAMQPFieldValue value = FieldValueOfText(c.Type, c.Text);
        EXPECT_EQ(value, c.Value) << c.Type << " " << c.Text << " read as " << AMQPFieldValueText(value);
        const auto [type, text] = FieldTextOfValue(value);
        EXPECT_EQ(type, c.Type);
        EXPECT_EQ(text, c.Back ? c.Back : c.Text) << c.Type;
    }
}

TEST(FieldText, TextThatIsNotAValueOfItsTypeIsRefusedSayingWhy) {
    const struct {
        const char* Type;
        const char* Text;
        const char* Message;
    } cases[] = {
        {"int8", "128", "'128' is not a valid int8 (-128 to 127)"},
        {"uint16", "-1", "'-1' is not a valid uint16 (0 to 65535)"},
        {"int32", "4x", "'4x' is not a valid int32 (-2147483648 to 2147483647)"},
        {"boolean", "yes", "'yes' is not a boolean (true or false)"},
        {"double", "", "'' is not a number"},
        {"decimal", "99999999999",
         "'99999999999' is not a valid decimal (its digits within 32 bits) (-2147483648 to 2147483647)"},
        {"timestamp", "yesterday", "'yesterday' is not a timestamp (seconds since 1970 or an ISO 8601 time)"},
        {"bytes", "abc", "'abc' is not bytes in hex (two digits an octet)"},
        {"void", "x", "'x' is not empty, as a void value is"},
        {"table", "[1]", "'[1]' is not a JSON object, as a table is"},
        {"array", "{", "'{' is not JSON: unterminated object"},
        {"text", "x", "'text' is not a field type"},
    };
    for (const auto& c : cases) {
        try {
            FieldValueOfText(c.Type, c.Text);
            ADD_FAILURE() << c.Type << " " << c.Text << " was taken";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.Message);
        }
    }
}

} // namespace
