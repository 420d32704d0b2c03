/*
 * Encodes and decodes AMQP field tables while keeping each value's wire tag, and renders values as
 * readable text. Reading runs ReadFieldTableTyped, then ReadItems, then ReadValue, and recurses
 * for nested tables and arrays. The top-level table is at depth 1, and the depth is checked
 * against AMQPMaxTableDepth before each block. Writing mirrors this through WriteItems and
 * WriteValue, which range-check a value before its tag octet goes out. WriteFieldTableTyped cuts
 * its output back on any throw, so a failed write leaves no partial table behind.
 */
#include "kezAMQP_FieldValue.h"

#include "kezAMQP_Helpers.h"
#include "kezAMQP_WireBuffer.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>

namespace kez {

// Only the fields the tag uses are compared. A bit-for-bit match makes a NaN equal to the same
// NaN, and numeric equality makes 0.0 equal to -0.0. The default branch covers the boolean, every
// integer tag and unknown tags.
bool TkezAMQPFieldValue::operator==(const TkezAMQPFieldValue& aOther) const {
    if (Tag != aOther.Tag) return false;
    switch (Tag) {
    case 'f':
    case 'd':
        return std::bit_cast<uint64_t>(Real) == std::bit_cast<uint64_t>(aOther.Real) || Real == aOther.Real;
    case 'D': return Scale == aOther.Scale && Integer == aOther.Integer;
    case 'S':
    case 'x': return Octets == aOther.Octets;
    case 'F':
    case 'A': return Items == aOther.Items;
    case 'V': return true;
    default: return Integer == aOther.Integer;
    }
}

namespace {
// Sets only the tag and Integer; every other field keeps its default.
TkezAMQPFieldValue Tagged(char aTag, int64_t aInteger = 0) {
    TkezAMQPFieldValue value;
    value.Tag = aTag;
    value.Integer = aInteger;
    return value;
}
} // namespace

TkezAMQPFieldValue AMQPFieldString(std::string aText) {
    auto value = Tagged('S');
    value.Octets = std::move(aText);
    return value;
}

TkezAMQPFieldValue AMQPFieldInteger(char aTag, int64_t aValue) { return Tagged(aTag, aValue); }

// Stored as 1 or 0, which WriteValue accepts through its 0..1 check for 't'.
TkezAMQPFieldValue AMQPFieldBoolean(bool aValue) { return Tagged('t', aValue ? 1 : 0); }

TkezAMQPFieldValue AMQPFieldDouble(double aValue) {
    auto value = Tagged('d');
    value.Real = aValue;
    return value;
}

TkezAMQPFieldValue AMQPFieldDecimal(uint8_t aScale, int32_t aValue) {
    auto value = Tagged('D', aValue);
    value.Scale = aScale;
    return value;
}

TkezAMQPFieldValue AMQPFieldBytes(std::string aOctets) {
    auto value = Tagged('x');
    value.Octets = std::move(aOctets);
    return value;
}

TkezAMQPFieldValue AMQPFieldTable(TkezAMQPFieldTable aTable) {
    auto value = Tagged('F');
    value.Items = std::move(aTable);
    return value;
}

// Each item is wrapped with an empty name and keeps its given order.
TkezAMQPFieldValue AMQPFieldArray(std::vector<TkezAMQPFieldValue> aValues) {
    auto value = Tagged('A');
    value.Items.reserve(aValues.size());
    for (auto& item : aValues)
        value.Items.push_back({{}, std::move(item)});
    return value;
}

namespace {

TkezAMQPFieldValue ReadValue(TBytesView aBytes, int32_t& aPos, int aDepth);

// The depth is checked before the block's length is read. EnterBlock yields the block's end, and
// entries are read from the view it returns until aPos reaches that end. Names are read only for
// tables (aNamed). Example: a table nested in the top table is read at depth 2.
void ReadItems(TBytesView aBytes, int32_t& aPos, int aDepth, bool aNamed,
               std::vector<TkezAMQPField>& aItems) {
    if (aDepth > AMQPMaxTableDepth) RaiseAMQPException(501);
    int32_t end = 0;
    const TBytesView block = wire::EnterBlock(aBytes, aPos, end);
    while (aPos < end) {
        TkezAMQPField field;
        if (aNamed) field.Name = ReadShortString(block, aPos);
        field.Value = ReadValue(block, aPos, aDepth);
        aItems.push_back(std::move(field));
    }
}

// aDepth is the depth of the table or array that holds the value.
TkezAMQPFieldValue ReadValue(TBytesView aBytes, int32_t& aPos, int aDepth) {
    // The first octet is the tag. The casts sign-extend the signed kinds: octet 0xFF gives -1
    // under 'b' and 255 under 'B'. 'U' reads as a signed 16-bit value, like 's'. An unknown tag
    // raises 501.
    auto value = Tagged(static_cast<char>(ReadOctet(aBytes, aPos)));
    switch (value.Tag) {
    case 't': value.Integer = ReadOctet(aBytes, aPos) != 0; break;
    case 'b': value.Integer = static_cast<int8_t>(ReadOctet(aBytes, aPos)); break;
    case 'B': value.Integer = ReadOctet(aBytes, aPos); break;
    case 's':
    case 'U': value.Integer = static_cast<int16_t>(ReadShort(aBytes, aPos)); break;
    case 'u': value.Integer = ReadShort(aBytes, aPos); break;
    case 'I': value.Integer = static_cast<int32_t>(ReadLong(aBytes, aPos)); break;
    case 'i': value.Integer = ReadLong(aBytes, aPos); break;
    case 'l':
    case 'L':
    case 'T': value.Integer = static_cast<int64_t>(ReadLongLong(aBytes, aPos)); break;
    // The 32-bit word is reinterpreted as a float and then widened into Real.
    case 'f': value.Real = std::bit_cast<float>(ReadLong(aBytes, aPos)); break;
    case 'd': value.Real = std::bit_cast<double>(ReadLongLong(aBytes, aPos)); break;
    case 'D':
        value.Scale = ReadOctet(aBytes, aPos);
        value.Integer = static_cast<int32_t>(ReadLong(aBytes, aPos));
        break;
    case 'S': value.Octets = ReadLongString(aBytes, aPos); break;
    case 'x': {
        const TBytes octets = ReadLongBytes(aBytes, aPos);
        value.Octets.assign(octets.begin(), octets.end());
        break;
    }
    case 'V': break;
    case 'A': ReadItems(aBytes, aPos, aDepth + 1, false, value.Items); break;
    case 'F': ReadItems(aBytes, aPos, aDepth + 1, true, value.Items); break;
    default: RaiseAMQPException(501);
    }
    return value;
}

[[noreturn]] void Refuse(const std::string& aWhy) { throw TkezAMQPException(-1, "Field table: " + aWhy); }

// Refuses with a message such as "300 does not fit a field of type uint8.".
void CheckRange(const TkezAMQPFieldValue& aValue, int64_t aLow, int64_t aHigh) {
    if (aValue.Integer < aLow || aValue.Integer > aHigh)
        Refuse(std::string(std::to_string(aValue.Integer))
                   .append(" does not fit a field of type ")
                   .append(AMQPFieldTypeName(aValue.Tag))
                   .append("."));
}

template <typename T>
void CheckFits(const TkezAMQPFieldValue& aValue) {
    CheckRange(aValue, static_cast<int64_t>(std::numeric_limits<T>::min()),
               static_cast<int64_t>(std::numeric_limits<T>::max()));
}

void WriteValue(const TkezAMQPFieldValue& aValue, TBytes& aOut, int aDepth);

// BeginLength reserves the length field and PatchLength fills it after the items, so the length
// counts every nested octet.
void WriteItems(const std::vector<TkezAMQPField>& aItems, bool aNamed, TBytes& aOut, int aDepth) {
    if (aDepth > AMQPMaxTableDepth) Refuse("nested deeper than " + std::to_string(AMQPMaxTableDepth) + ".");
    const size_t length = wire::BeginLength(aOut);
    for (const auto& item : aItems) {
        if (aNamed) WriteShortString(item.Name, aOut);
        WriteValue(item.Value, aOut, aDepth);
    }
    wire::PatchLength(aOut, length);
}

void WriteValue(const TkezAMQPFieldValue& aValue, TBytes& aOut, int aDepth) {
    // The first switch only validates, so a refused value appends nothing. The second switch
    // appends the tag and then the value. Narrowing the uint64_t keeps two's complement: -1 under
    // 'b' is written as 0xFF.
    const auto integer = static_cast<uint64_t>(aValue.Integer);
    switch (aValue.Tag) {
    case 't': CheckRange(aValue, 0, 1); break;
    case 'b': CheckFits<int8_t>(aValue); break;
    case 'B': CheckFits<uint8_t>(aValue); break;
    case 's':
    case 'U': CheckFits<int16_t>(aValue); break;
    case 'u': CheckFits<uint16_t>(aValue); break;
    case 'I': CheckFits<int32_t>(aValue); break;
    // 'i' is unsigned, so its range is 0..4294967295.
    case 'i': CheckFits<uint32_t>(aValue); break;
    case 'D': CheckFits<int32_t>(aValue); break;
    case 'l':
    case 'L':
    case 'T':
    case 'f':
    case 'd':
    case 'S':
    case 'x':
    case 'V':
    case 'A':
    case 'F': break;
    default: Refuse(std::string("no type has the tag '").append(1, aValue.Tag).append("'."));
    }
    aOut.push_back(static_cast<uint8_t>(aValue.Tag));
    switch (aValue.Tag) {
    case 't':
    case 'b':
    case 'B': WriteOctet(static_cast<uint8_t>(integer), aOut); break;
    case 's':
    case 'U':
    case 'u': WriteShort(static_cast<uint16_t>(integer), aOut); break;
    case 'I':
    case 'i': WriteLong(static_cast<uint32_t>(integer), aOut); break;
    case 'l':
    case 'L':
    case 'T': WriteLongLong(integer, aOut); break;
    // Real is narrowed to float before its bits are written.
    case 'f': WriteLong(std::bit_cast<uint32_t>(static_cast<float>(aValue.Real)), aOut); break;
    case 'd': WriteLongLong(std::bit_cast<uint64_t>(aValue.Real), aOut); break;
    case 'D':
        WriteOctet(aValue.Scale, aOut);
        WriteLong(static_cast<uint32_t>(integer), aOut);
        break;
    case 'S':
    // Byte arrays use the same length-prefixed form as strings. 'V' writes only its tag octet.
    case 'x': WriteLongString(aValue.Octets, aOut); break;
    case 'A': WriteItems(aValue.Items, false, aOut, aDepth + 1); break;
    case 'F': WriteItems(aValue.Items, true, aOut, aDepth + 1); break;
    default: break;
    }
}

// Writes two lowercase digits per octet, high nibble first: 0x1F becomes "1f".
std::string Hex(std::string_view aOctets) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(aOctets.size() * 2);
    for (const char c : aOctets) {
        const auto b = static_cast<uint8_t>(c);
        text.push_back(Digits[b >> 4]);
        text.push_back(Digits[b & 15]);
    }
    return text;
}

// NaN and the infinities get names. Otherwise to_chars with no format writes the shortest text
// that reads back equal, so a float 0.1 renders as "0.1".
template <typename T>
std::string Shortest(T aValue) {
    if (std::isnan(aValue)) return "NaN";
    if (std::isinf(aValue)) return aValue < 0 ? "-Infinity" : "Infinity";
    char buffer[40];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, aValue);
    return std::string(buffer, result.ptr);
}

// Pads with zeros so at least one digit precedes the point. Example: unscaled -5 at scale 2 gives
// "5", padded to "005", then "0.05", returned as "-0.05". 12345 at scale 2 gives "123.45".
std::string Decimal(int64_t aUnscaled, uint8_t aScale) {
    std::string digits = std::to_string(aUnscaled < 0 ? -aUnscaled : aUnscaled);
    if (aScale > 0) {
        if (digits.size() <= aScale) digits.insert(0, aScale + 1 - digits.size(), '0');
        digits.insert(digits.size() - aScale, 1, '.');
    }
    return aUnscaled < 0 ? "-" + digits : digits;
}

// Escapes only the double quote and the backslash.
void AppendQuoted(std::string& aText, std::string_view aValue) {
    aText.push_back('"');
    for (const char c : aValue) {
        if (c == '"' || c == '\\') aText.push_back('\\');
        aText.push_back(c);
    }
    aText.push_back('"');
}

} // namespace

// The top-level table counts as depth 1.
TkezAMQPFieldTable ReadFieldTableTyped(TBytesView aBytes, int32_t& aPos) {
    TkezAMQPFieldTable table;
    ReadItems(aBytes, aPos, 1, true, table);
    return table;
}

// Remembers aOut's size so that any exception from a nested write truncates aOut back before it is
// rethrown.
void WriteFieldTableTyped(const TkezAMQPFieldTable& aTable, TBytes& aOut) {
    const size_t start = aOut.size();
    try {
        WriteItems(aTable, true, aOut, 1);
    } catch (...) {
        aOut.resize(start);
        throw;
    }
}

// A string is returned raw at the top level but quoted inside a table or array; byte arrays are
// quoted as hex there too. A comma goes before every item after the opening bracket. Timestamps
// and all integer tags fall to the default branch as decimal.
std::string AMQPFieldValueText(const TkezAMQPFieldValue& aValue) {
    switch (aValue.Tag) {
    case 't': return aValue.Integer ? "true" : "false";
    case 'f': return Shortest(static_cast<float>(aValue.Real));
    case 'd': return Shortest(aValue.Real);
    case 'D': return Decimal(aValue.Integer, aValue.Scale);
    case 'S': return aValue.Octets;
    case 'x': return Hex(aValue.Octets);
    case 'V': return "null";
    case 'F':
    case 'A': {
        const bool named = aValue.Tag == 'F';
        std::string text(1, named ? '{' : '[');
        for (const auto& item : aValue.Items) {
            if (text.size() > 1) text += ", ";
            if (named) {
                AppendQuoted(text, item.Name);
                text += ": ";
            }
            if (item.Value.Tag == 'S' || item.Value.Tag == 'x')
                AppendQuoted(text, AMQPFieldValueText(item.Value));
            else
                text += AMQPFieldValueText(item.Value);
        }
        text.push_back(named ? '}' : ']');
        return text;
    }
    default: return std::to_string(aValue.Integer);
    }
}

// 's' and 'U' share "int16", and 'l' and 'L' share "int64", matching how ReadValue decodes them.
const char* AMQPFieldTypeName(char aTag) noexcept {
    switch (aTag) {
    case 't': return "boolean";
    case 'b': return "int8";
    case 'B': return "uint8";
    case 's':
    case 'U': return "int16";
    case 'u': return "uint16";
    case 'I': return "int32";
    case 'i': return "uint32";
    case 'l':
    case 'L': return "int64";
    case 'T': return "timestamp";
    case 'f': return "float";
    case 'd': return "double";
    case 'D': return "decimal";
    case 'S': return "string";
    case 'x': return "bytes";
    case 'V': return "void";
    case 'F': return "table";
    case 'A': return "array";
    default: return "unknown";
    }
}

} // namespace kez
