#include "kezClient_Table.h"

#include "kezClient_Error.h"

#include <algorithm>
#include <cstring>

namespace kez::amqp {

namespace {

[[noreturn]] void WrongType(const FieldValue& aValue, const char* aWanted) {
    throw Error(std::string("field value of type ") + aValue.type_name() + " read as " + aWanted);
}

} // namespace

void FieldValue::TooLarge() {
    throw Error("field value: an unsigned 64-bit integer above 2^63-1 has no AMQP type");
}

FieldValue::FieldValue(float aValue) {
    FValue.Tag = 'f';
    FValue.Real = aValue;
}

FieldValue::FieldValue(Timestamp aTime) : FValue(AMQPFieldInteger('T', aTime.time_since_epoch().count())) {}

FieldValue::FieldValue(const Table& aTable) : FValue(AMQPFieldTable(aTable.native())) {}

FieldValue::FieldValue(const Array& aArray) {
    std::vector<TkezAMQPFieldValue> values;
    values.reserve(aArray.size());
    for (const FieldValue& value : aArray)
        values.push_back(value.native());
    FValue = AMQPFieldArray(std::move(values));
}

int64_t FieldValue::as_integer() const {
    if (std::strchr("tbBsuIilLT", FValue.Tag) == nullptr || FValue.Tag == '\0') WrongType(*this, "integer");
    return FValue.Integer;
}

double FieldValue::as_double() const {
    if (FValue.Tag != 'f' && FValue.Tag != 'd') WrongType(*this, "double");
    return FValue.Real;
}

const std::string& FieldValue::as_string() const {
    if (FValue.Tag != 'S' && FValue.Tag != 'x') WrongType(*this, "string");
    return FValue.Octets;
}

bool FieldValue::as_bool() const {
    if (FValue.Tag != 't') WrongType(*this, "boolean");
    return FValue.Integer != 0;
}

Timestamp FieldValue::as_timestamp() const {
    if (FValue.Tag != 'T') WrongType(*this, "timestamp");
    return Timestamp(std::chrono::seconds(FValue.Integer));
}

Table FieldValue::as_table() const {
    if (FValue.Tag != 'F') WrongType(*this, "table");
    return Table::from_native(FValue.Items);
}

Array FieldValue::as_array() const {
    if (FValue.Tag != 'A') WrongType(*this, "array");
    Array items;
    items.reserve(FValue.Items.size());
    for (const TkezAMQPField& item : FValue.Items)
        items.push_back(FieldValue::from_native(item.Value));
    return items;
}

Table& Table::set(std::string aName, FieldValue aValue) {
    const auto found = std::find_if(FFields.begin(), FFields.end(),
                                    [&](const value_type& aEntry) { return aEntry.first == aName; });
    if (found != FFields.end())
        found->second = std::move(aValue);
    else
        FFields.emplace_back(std::move(aName), std::move(aValue));
    return *this;
}

const FieldValue* Table::find(std::string_view aName) const {
    const auto found = std::find_if(FFields.begin(), FFields.end(),
                                    [&](const value_type& aEntry) { return aEntry.first == aName; });
    return found == FFields.end() ? nullptr : &found->second;
}

bool Table::erase(std::string_view aName) {
    return std::erase_if(FFields, [&](const value_type& aEntry) { return aEntry.first == aName; }) > 0;
}

TkezAMQPFieldTable Table::native() const {
    TkezAMQPFieldTable table;
    table.reserve(FFields.size());
    for (const auto& [name, value] : FFields)
        table.push_back({name, value.native()});
    return table;
}

Table Table::from_native(const TkezAMQPFieldTable& aTable) {
    Table table;
    table.FFields.reserve(aTable.size());
    for (const TkezAMQPField& field : aTable)
        table.FFields.emplace_back(field.Name, FieldValue::from_native(field.Value));
    return table;
}

} // namespace kez::amqp
