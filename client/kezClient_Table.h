// Field tables as C++ values: arguments of declares, binds and consumers, and message headers alike. Each
// value keeps its AMQP type, chosen by the C++ type it was made from (an int is a 32-bit integer, an int64_t
// a 64-bit one, a Timestamp a timestamp), because RabbitMQ compares a redeclared queue's arguments by type
// too.
#pragma once

#include "kezAMQP_FieldValue.h"

#include <chrono>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kez::amqp {

class Table;
class FieldValue;

/// A point in time to the second, as AMQP timestamps carry it.
using Timestamp = std::chrono::sys_seconds;
/// Octets that are not text (AMQP's byte array).
struct Bytes {
    /// The octets, as they are.
    std::string Octets;
};
/// A decimal: Value / 10^Scale.
struct Decimal {
    /// Decimal places: 2 makes Value 123 read 1.23.
    uint8_t Scale = 0;
    /// The digits, unscaled.
    int32_t Value = 0;
};
/// An AMQP array (A): values of any types, in order.
using Array = std::vector<FieldValue>;

/// One value of a table, with its AMQP type (see the file's comment). Default-constructed: void.
class FieldValue {
public:
    /// Void (V): a field without a value.
    FieldValue() = default;
    /// A boolean (t).
    FieldValue(bool aValue) : FValue(AMQPFieldBoolean(aValue)) {}
    /// int8 b, uint8 B, int16 s, uint16 u, int32 I, uint32 i, int64 l; a uint64 above int64's range raises.
    template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>) FieldValue(T aValue)
        : FValue(AMQPFieldInteger(IntegerTag<T>(), CheckedInteger(aValue))) {}
    /// A 32-bit float (f).
    FieldValue(float aValue);
    /// A 64-bit float (d).
    FieldValue(double aValue) : FValue(AMQPFieldDouble(aValue)) {}
    /// A long string (S).
    FieldValue(const char* aText) : FValue(AMQPFieldString(aText)) {}
    /// A long string (S): text, or any octets.
    FieldValue(std::string aText) : FValue(AMQPFieldString(std::move(aText))) {}
    /// A long string (S), copied.
    FieldValue(std::string_view aText) : FValue(AMQPFieldString(std::string(aText))) {}
    /// A byte array (x).
    FieldValue(Bytes aBytes) : FValue(AMQPFieldBytes(std::move(aBytes.Octets))) {}
    /// A decimal (D).
    FieldValue(Decimal aDecimal) : FValue(AMQPFieldDecimal(aDecimal.Scale, aDecimal.Value)) {}
    /// A timestamp (T): seconds since the epoch.
    FieldValue(Timestamp aTime);
    /// A nested table (F).
    FieldValue(const Table& aTable);
    /// An array (A).
    FieldValue(const Array& aArray);

    /// The AMQP type's tag (t b B s u I i l T f d D S x V F A).
    char tag() const noexcept { return FValue.Tag; }
    /// "int32", "string", "timestamp", ... (as AMQPFieldTypeName).
    const char* type_name() const noexcept { return AMQPFieldTypeName(FValue.Tag); }
    /// Whether it holds no value (V).
    bool is_void() const noexcept { return FValue.Tag == 'V'; }
    /// Any integer type, a boolean or a timestamp, as int64; raises kez::amqp::Error for another type.
    int64_t as_integer() const;
    /// f or d; raises for another type.
    double as_double() const;
    /// A string or a byte array's octets; raises for another type.
    const std::string& as_string() const;
    /// A boolean (t); raises for another type.
    bool as_bool() const;
    /// A timestamp (T); raises for another type.
    Timestamp as_timestamp() const;
    /// A nested table (F), copied out; raises for another type.
    Table as_table() const;
    /// An array (A), copied out; raises for another type.
    Array as_array() const;

    /// The codec's form of it, as the wire writes it.
    const TkezAMQPFieldValue& native() const noexcept { return FValue; }
    /// A value in the codec's form, as the wire carried it (the reverse of native()).
    static FieldValue from_native(TkezAMQPFieldValue aValue) {
        FieldValue value;
        value.FValue = std::move(aValue);
        return value;
    }

    /// The same type and the same value: an int32 1 and an int64 1 differ.
    bool operator==(const FieldValue&) const = default;

private:
    template <typename T>
    static constexpr char IntegerTag() {
        if constexpr (sizeof(T) == 1) return std::is_signed_v<T> ? 'b' : 'B';
        if constexpr (sizeof(T) == 2) return std::is_signed_v<T> ? 's' : 'u';
        if constexpr (sizeof(T) == 4) return std::is_signed_v<T> ? 'I' : 'i';
        return 'l';
    }
    template <typename T>
    static int64_t CheckedInteger(T aValue) {
        if constexpr (std::is_unsigned_v<T> && sizeof(T) == 8)
            if (aValue > static_cast<uint64_t>(INT64_MAX)) TooLarge();
        return static_cast<int64_t>(aValue);
    }
    [[noreturn]] static void TooLarge();

    TkezAMQPFieldValue FValue;
};

/// A field table: names and values in the order they were set (a name set again keeps its place).
class Table {
public:
    /// One field: its name and its value.
    using value_type = std::pair<std::string, FieldValue>;

    /// An empty table.
    Table() = default;
    /// The fields set one by one, in order (a name given twice keeps its first place and its last value).
    Table(std::initializer_list<value_type> aEntries) {
        for (const value_type& entry : aEntries)
            set(entry.first, entry.second);
    }

    /// Sets aName to aValue; returns *this for chaining.
    Table& set(std::string aName, FieldValue aValue);
    /// The value of aName, or null.
    const FieldValue* find(std::string_view aName) const;
    /// Whether aName is set.
    bool contains(std::string_view aName) const { return find(aName) != nullptr; }
    /// Removes aName; true when it was there.
    bool erase(std::string_view aName);
    /// How many fields it has.
    size_t size() const noexcept { return FFields.size(); }
    /// Whether it has no field.
    bool empty() const noexcept { return FFields.empty(); }
    /// The first field (a value_type); fields come in order.
    auto begin() const noexcept { return FFields.begin(); }
    /// Past the last field.
    auto end() const noexcept { return FFields.end(); }

    /// The codec's typed table, as the wire writes it.
    TkezAMQPFieldTable native() const;
    /// A table in the codec's form, as the wire carried it (the reverse of native()).
    static Table from_native(const TkezAMQPFieldTable& aTable);

    /// The same fields in the same order, with equal values.
    bool operator==(const Table&) const = default;

private:
    std::vector<value_type> FFields;
};

} // namespace kez::amqp
