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
    std::string Octets;
};
/// A decimal: Value / 10^Scale.
struct Decimal {
    uint8_t Scale = 0;
    int32_t Value = 0;
};
using Array = std::vector<FieldValue>;

/// One value of a table, with its AMQP type (see the file's comment). Default-constructed: void.
class FieldValue {
public:
    FieldValue() = default;
    FieldValue(bool aValue) : FValue(AMQPFieldBoolean(aValue)) {}
    /// int8 b, uint8 B, int16 s, uint16 u, int32 I, uint32 i, int64 l; a uint64 above int64's range raises.
    template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>) FieldValue(T aValue)
        : FValue(AMQPFieldInteger(IntegerTag<T>(), CheckedInteger(aValue))) {}
    FieldValue(float aValue);
    FieldValue(double aValue) : FValue(AMQPFieldDouble(aValue)) {}
    FieldValue(const char* aText) : FValue(AMQPFieldString(aText)) {}
    FieldValue(std::string aText) : FValue(AMQPFieldString(std::move(aText))) {}
    FieldValue(std::string_view aText) : FValue(AMQPFieldString(std::string(aText))) {}
    FieldValue(Bytes aBytes) : FValue(AMQPFieldBytes(std::move(aBytes.Octets))) {}
    FieldValue(Decimal aDecimal) : FValue(AMQPFieldDecimal(aDecimal.Scale, aDecimal.Value)) {}
    FieldValue(Timestamp aTime);
    FieldValue(const Table& aTable);
    FieldValue(const Array& aArray);

    /// The AMQP type's tag (t b B s u I i l T f d D S x V F A).
    char tag() const noexcept { return FValue.Tag; }
    /// "int32", "string", "timestamp", ... (as AMQPFieldTypeName).
    const char* type_name() const noexcept { return AMQPFieldTypeName(FValue.Tag); }
    bool is_void() const noexcept { return FValue.Tag == 'V'; }
    /// Any integer type, a boolean or a timestamp, as int64; raises kez::amqp::Error for another type.
    int64_t as_integer() const;
    /// f or d; raises for another type.
    double as_double() const;
    /// A string or a byte array's octets; raises for another type.
    const std::string& as_string() const;
    bool as_bool() const;
    Timestamp as_timestamp() const;
    Table as_table() const;
    Array as_array() const;

    /// The codec's form of it, as the wire writes it.
    const TkezAMQPFieldValue& native() const noexcept { return FValue; }
    static FieldValue from_native(TkezAMQPFieldValue aValue) {
        FieldValue value;
        value.FValue = std::move(aValue);
        return value;
    }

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
    using value_type = std::pair<std::string, FieldValue>;

    Table() = default;
    Table(std::initializer_list<value_type> aEntries) {
        for (const value_type& entry : aEntries)
            set(entry.first, entry.second);
    }

    /// Sets aName to aValue; returns *this for chaining.
    Table& set(std::string aName, FieldValue aValue);
    /// The value of aName, or null.
    const FieldValue* find(std::string_view aName) const;
    bool contains(std::string_view aName) const { return find(aName) != nullptr; }
    /// Removes aName; true when it was there.
    bool erase(std::string_view aName);
    size_t size() const noexcept { return FFields.size(); }
    bool empty() const noexcept { return FFields.empty(); }
    auto begin() const noexcept { return FFields.begin(); }
    auto end() const noexcept { return FFields.end(); }

    /// The codec's typed table, as the wire writes it.
    TkezAMQPFieldTable native() const;
    static Table from_native(const TkezAMQPFieldTable& aTable);

    bool operator==(const Table&) const = default;

private:
    std::vector<value_type> FFields;
};

} // namespace kez::amqp
