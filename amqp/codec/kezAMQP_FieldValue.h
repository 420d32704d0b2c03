// Field tables with each value's wire type kept, for callers that show or build headers exactly: table text
// renders numbers with one decimal and loses the difference between, say, a 16-bit and a 64-bit integer.
#pragma once

#include "kezBase_Classes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kez {

struct TkezAMQPField;

/// One value and its tag, as RabbitMQ encodes them:
///   t boolean, b/B signed/unsigned 8-bit, s/u signed/unsigned 16-bit, I/i signed/unsigned 32-bit,
///   l signed 64-bit (L too), T timestamp (seconds), f float, d double, D decimal, S long string,
///   x byte array, V void, F nested table, A array.
struct TkezAMQPFieldValue {
    char Tag = 'V';
    /// t b B s u I i l L T, and D's unscaled value (signed 32-bit on the wire).
    int64_t Integer = 0;
    /// D: the number of decimal places.
    uint8_t Scale = 0;
    /// f d
    double Real = 0;
    /// S (UTF-8 as it came) and x (raw octets).
    std::string Octets;
    /// F (named entries) and A (names empty), in wire order.
    std::vector<TkezAMQPField> Items;

    /// Same tag and same value in the fields that tag uses (doubles bit for bit, or numerically equal).
    bool operator==(const TkezAMQPFieldValue&) const;
};

/// One named entry of a table (an array's items have empty names).
struct TkezAMQPField {
    std::string Name;
    TkezAMQPFieldValue Value;

    bool operator==(const TkezAMQPField&) const = default;
};

/// A field table (headers, arguments) with its entries in wire order.
using TkezAMQPFieldTable = std::vector<TkezAMQPField>;

/// Short constructors for building headers by hand.
TkezAMQPFieldValue AMQPFieldString(std::string aText);
TkezAMQPFieldValue AMQPFieldInteger(char aTag, int64_t aValue);
TkezAMQPFieldValue AMQPFieldBoolean(bool aValue);
TkezAMQPFieldValue AMQPFieldDouble(double aValue);
TkezAMQPFieldValue AMQPFieldDecimal(uint8_t aScale, int32_t aValue);
TkezAMQPFieldValue AMQPFieldBytes(std::string aOctets);
TkezAMQPFieldValue AMQPFieldTable(TkezAMQPFieldTable aTable);
TkezAMQPFieldValue AMQPFieldArray(std::vector<TkezAMQPFieldValue> aValues);

/// Reads a table (its length first) with the same limits as the text readers: 501 for a tag outside the set,
/// a length past its block or nesting deeper than AMQPMaxTableDepth.
TkezAMQPFieldTable ReadFieldTableTyped(TBytesView aBytes, int32_t& aPos);
/// Writes a table (its length first). An integer that does not fit its tag's width, a tag outside the set or
/// a name over 255 octets raises TkezAMQPException (code -1) and leaves aOut as it was.
void WriteFieldTableTyped(const TkezAMQPFieldTable& aTable, TBytes& aOut);

/// The value at full precision, as a person reads it: integers in decimal, doubles with as many digits as
/// they need to read back equal, decimals with their scale, byte arrays in hex, timestamps as seconds; a
/// table or array as JSON-like text of its items.
std::string AMQPFieldValueText(const TkezAMQPFieldValue& aValue);
/// The value as JSON that WriteFieldTableJSON writes back as the same value (a table as an object, an array
/// as an array, a double always with a fraction); the tags JSON has no type for as ReadFieldTableJSON gives
/// them.
std::string AMQPFieldValueJSON(const TkezAMQPFieldValue& aValue);
/// "boolean", "int8", "uint8", "int16", "uint16", "int32", "uint32", "int64", "timestamp", "float", "double",
/// "decimal", "string", "bytes", "void", "table", "array"; "unknown" for another tag.
const char* AMQPFieldTypeName(char aTag) noexcept;

} // namespace kez
