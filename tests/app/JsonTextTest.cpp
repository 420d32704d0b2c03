// The JSON view's layout: what was sent, indented, and nothing else changed; what is not JSON says why and
// where.
#include "kezApp_JsonText.h"

#include <gtest/gtest.h>

#include <string>

using namespace kez;

namespace {

TEST(JsonText, LaysOutValidJsonKeepingOrderNumbersAndStringsAsWritten) {
    const struct {
        const char* Body;
        const char* Laid;
    } cases[] = {
        // Members in their order, not sorted; numbers with every digit and form they came with.
        {R"({"z":1,"a":1.50,"m":-0e+7,"big":12345678901234567890123})",
         "{\n    \"z\": 1,\n    \"a\": 1.50,\n    \"m\": -0e+7,\n    \"big\": 12345678901234567890123\n}"},
        // A lone scalar is valid JSON.
        {"42", "42"},
        {" \"text\" ", "\"text\""},
        {"null", "null"},
        // Escapes stay as written; empty containers stay on one line.
        {R"([{"k":"a\"b\u00e9\n"},[],{}])",
         "[\n    {\n        \"k\": \"a\\\"b\\u00e9\\n\"\n    },\n    [],\n    {}\n]"},
        {"[true,false]", "[\n    true,\n    false\n]"},
    };
    for (const auto& c : cases) {
        const TkezJsonLayout layout = LayOutJson(c.Body);
        EXPECT_TRUE(layout.Valid) << c.Body << ": " << layout.Error;
        EXPECT_EQ(layout.Text, c.Laid) << c.Body;
    }
}

TEST(JsonText, TextThatIsNotJsonSaysWhyAndWhere) {
    const struct {
        std::string Body;
        const char* Error;
        size_t Offset;
    } cases[] = {
        {"{\"a\":1,}", "a member's name must be a string", 7},
        {"[1 2]", "a comma or ] was expected", 3},
        {"01", "text after the JSON value", 1},
        {"1.", "a digit must follow the decimal point", 2},
        {"\"open", "a string is not closed", 5},
        {"\"a\\qb\"", "an unknown escape in a string", 3},
        {"{\"a\" 1}", "a colon must follow a member's name", 5},
        {"", "the text ends where a value was expected", 0},
        {"nul", "not a JSON value", 0},
        {std::string("\"a\x01\""), "a control character inside a string", 2},
        // A body nested beyond any sensible depth is refused, not followed down the stack.
        {std::string(100000, '['), "nested too deeply", static_cast<size_t>(MaxJsonDepth)},
    };
    for (const auto& c : cases) {
        const TkezJsonLayout layout = LayOutJson(c.Body);
        EXPECT_FALSE(layout.Valid) << c.Body.substr(0, 20);
        EXPECT_EQ(layout.Error, c.Error) << c.Body.substr(0, 20);
        EXPECT_EQ(layout.Offset, c.Offset) << c.Body.substr(0, 20);
        EXPECT_TRUE(layout.Text.empty());
    }
}

} // namespace
