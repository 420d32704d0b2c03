/*
 * Parses a box's decimal integer after trimming spaces, and throws EConvertError when the text is
 * not a number or lies outside the range.
 */
#include "kezApp_Integer.h"

#include <charconv>
#include <climits>

namespace kez {

int64_t IntegerOfBox(const std::string& aText, const std::string& aWhat, int64_t aMin, int64_t aMax) {
    // Leading and trailing blanks are not part of a number, as the user sees it.
    const size_t first = aText.find_first_not_of(' ');
    const size_t last = aText.find_last_not_of(' ');
    const std::string text =
        first == std::string::npos ? std::string() : aText.substr(first, last - first + 1);
    int64_t value = 0;
    const char* begin = text.data();
    // from_chars takes no leading plus, so it is skipped here; a lone "+" then parses nothing and
    // is refused.
    if (!text.empty() && text[0] == '+') ++begin;
    const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
    // "12a" stops at "a" and is refused; a value beyond int64 makes from_chars report an error.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        throw EConvertError("'" + aText + "' is not a valid integer value", aWhat);
    if (value < aMin || value > aMax)
        throw EConvertError("'" + aText + "' is not a valid " + aWhat + ": it must lie between " +
                                std::to_string(aMin) + " and " + std::to_string(aMax),
                            aWhat);
    return value;
}

} // namespace kez
