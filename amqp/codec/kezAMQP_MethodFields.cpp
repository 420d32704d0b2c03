// The fields' names and domains by method, from the method table, and the walk's rendering of a value.
#include "kezAMQP_MethodFields.h"

#include <array>

namespace kez {

namespace {

// Turns F(Member, Name, Domain) into a brace initializer of the name and the amqpDomain value
// pasted from Domain, dropping Member: F(FQueue, "queue", ShortStr) becomes {"queue",
// amqpDomainShortStr},.
#define KEZ_AMQP_FIELD_INFO(Member, Name, Domain) TkezAMQPFieldInfo{Name, amqpDomain##Domain},
// Expands one row's field list; a row without fields, every none row among them, adds nothing to
// Fields.
#define KEZ_AMQP_ROW_FIELDS(Method, Class, WireId, Name, Arguments, Receiver)                                \
    KEZ_AMQP_FIELDS_##Arguments(KEZ_AMQP_FIELD_INFO)
// Every method's fields, one method after the other in the table's order.
constexpr TkezAMQPFieldInfo Fields[] = {KEZ_AMQP_METHODS(KEZ_AMQP_ROW_FIELDS)};
#undef KEZ_AMQP_ROW_FIELDS
#undef KEZ_AMQP_FIELD_INFO

#define KEZ_AMQP_FIELD_ONE(...) +1
// Each row becomes 0 plus one +1 per field: ConnectionTune gives 0 +1 +1 +1, that is 3. A table
// with more rows than AMQPMethodCount does not compile.
#define KEZ_AMQP_ROW_COUNT(Method, Class, WireId, Name, Arguments, Receiver)                                 \
    0 KEZ_AMQP_FIELDS_##Arguments(KEZ_AMQP_FIELD_ONE),
constexpr std::array<size_t, AMQPMethodCount> FieldCounts = {KEZ_AMQP_METHODS(KEZ_AMQP_ROW_COUNT)};
#undef KEZ_AMQP_ROW_COUNT
#undef KEZ_AMQP_FIELD_ONE

// Where each method's fields start in Fields, and one past the last method's.
constexpr auto BuildFieldStarts() {
    std::array<size_t, AMQPMethodCount + 1> starts{};
    // Running sum: counts 0, 0, 5, 4 for the first four rows give starts 0, 0, 0, 5, 9.
    for (size_t m = 0; m < FieldCounts.size(); ++m)
        starts[m + 1] = starts[m] + FieldCounts[m];
    return starts;
}
constexpr auto FieldStarts = BuildFieldStarts();
// Breaks the build if the counts and the field initializers disagree.
static_assert(FieldStarts.back() == std::size(Fields));

// Indexed by the domain's numeric value, so this order has to follow TkezAMQPDomain's.
constexpr const char* DomainNames[] = {"octet",   "short", "long",  "longlong", "shortstr",
                                       "longstr", "bit",   "table", "timestamp"};

} // namespace

std::span<const TkezAMQPFieldInfo> GetAMQPMethodFields(TkezAMQPMethod aMethod) noexcept {
    // Values past the table give an empty span, as do rows with no fields.
    if (aMethod >= AMQPMethodCount) return {};
    return std::span<const TkezAMQPFieldInfo>(Fields).subspan(FieldStarts[aMethod], FieldCounts[aMethod]);
}

const char* GetAMQPDomainName(TkezAMQPDomain aDomain) noexcept {
    return aDomain < std::size(DomainNames) ? DomainNames[aDomain] : "";
}

void TkezAMQPFieldWalker::EmitBit(const char* aName, bool aValue) {
    TkezAMQPMethodField field;
    field.Name = aName;
    field.Domain = amqpDomainBit;
    field.Text = aValue ? "true" : "false";
    FOnField(field);
}

void TkezAMQPFieldWalker::Emit(const char* aName, TkezAMQPDomain aDomain) {
    TkezAMQPMethodField field;
    field.Name = aName;
    field.Domain = aDomain;
    // FScratch holds only this field's bytes, so reading starts at 0.
    int32_t pos = 0;
    switch (aDomain) {
    case amqpDomainOctet: field.Text = std::to_string(ReadOctet(FScratch, pos)); break;
    case amqpDomainShort: field.Text = std::to_string(ReadShort(FScratch, pos)); break;
    case amqpDomainLong: field.Text = std::to_string(ReadLong(FScratch, pos)); break;
    case amqpDomainLongLong:
    case amqpDomainTimestamp: field.Text = std::to_string(ReadLongLong(FScratch, pos)); break;
    case amqpDomainShortStr: field.Text = ReadShortString(FScratch, pos); break;
    case amqpDomainLongStr: field.Text = ReadLongString(FScratch, pos); break;
    // A table goes to Table with its wire types; Text stays empty.
    case amqpDomainTable: field.Table = ReadFieldTableTyped(FScratch, pos); break;
    // Bits never reach Emit: the walker's operator() sends them to EmitBit.
    case amqpDomainBit: break;
    }
    FOnField(field);
}

} // namespace kez

namespace kez {

void TkezAMQPArgumentTable::SetTyped(TkezAMQPFieldTable aFields) {
    TBytes check;
    WriteFieldTableTyped(aFields, check); // raises before anything changes
    // The JSON is made before aFields is moved into FTyped; the other order would build it from a
    // moved-from table.
    FJson = AMQPFieldValueJSON(AMQPFieldTable(aFields));
    FTyped = std::move(aFields);
}

void TkezAMQPArgumentTable::Read(TBytesView aBytes, int32_t& aPos) {
    // Text from the wire replaces both forms, so a later Write encodes the JSON.
    FJson = ReadFieldTableJSON(aBytes, aPos);
    FTyped.reset();
}

void TkezAMQPArgumentTable::Write(TBytes& aOut) const {
    // A typed table goes out exactly as given; otherwise the JSON text is encoded.
    if (FTyped)
        WriteFieldTableTyped(*FTyped, aOut);
    else
        WriteFieldTableJSON(FJson, aOut);
}

} // namespace kez
