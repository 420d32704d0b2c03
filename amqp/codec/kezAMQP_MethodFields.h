// A method's fields as the method table lists them (KEZ_AMQP_FIELDS_<Arguments> in kezAMQP_MethodTable.h),
// and the three visitors that every argument class runs over its list: the reader, the writer and the walk
// that shows the values. An argument class names its list with KEZ_AMQP_FIELDS(Arguments); nothing else
// reads or writes its arguments.
#pragma once

#include "kezAMQP_FieldValue.h"
#include "kezAMQP_Helpers.h"
#include "kezAMQP_Types.h"

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

namespace kez {

/// One field of a method as the table lists it.
struct TkezAMQPFieldInfo {
    const char* Name;
    TkezAMQPDomain Domain;
};

/// The fields of aMethod in wire order; empty for a method without arguments and for the "none" values.
std::span<const TkezAMQPFieldInfo> GetAMQPMethodFields(TkezAMQPMethod aMethod) noexcept;
/// "octet", "short", "long", "longlong", "shortstr", "longstr", "bit", "table", "timestamp".
const char* GetAMQPDomainName(TkezAMQPDomain aDomain) noexcept;

/// One field and its value, as WalkFields hands it over.
struct TkezAMQPMethodField {
    const char* Name = "";
    TkezAMQPDomain Domain = amqpDomainOctet;
    /// Numbers in decimal, a bit as true or false, a string as its octets unchanged; empty for a table.
    std::string Text;
    /// A table's entries with their wire types, in wire order.
    TkezAMQPFieldTable Table;
};
using TkezAMQPFieldWalk = std::function<void(const TkezAMQPMethodField& aField)>;

/// A method's arguments table (Queue.Declare's, Basic.Consume's, ...): JSON object text, as the operations
/// take it, or a table with its wire types (a timestamp, a 16-bit integer), which is written exactly as
/// given. Read from the wire, it is the JSON text.
class TkezAMQPArgumentTable {
public:
    TkezAMQPArgumentTable() = default;
    /// JSON object text, as the operations have always taken it.
    TkezAMQPArgumentTable(std::string aJSON) : FJson(std::move(aJSON)) {}
    TkezAMQPArgumentTable(const char* aJSON) : FJson(aJSON) {}
    /// A typed table; raises TkezAMQPException (code -1) for a value its tag cannot hold.
    static TkezAMQPArgumentTable Typed(TkezAMQPFieldTable aFields) {
        TkezAMQPArgumentTable table;
        table.SetTyped(std::move(aFields));
        return table;
    }

    /// The JSON text; for a typed table, the text AMQPFieldValueJSON makes of it.
    const std::string& Json() const noexcept { return FJson; }
    void SetJson(std::string aJSON) {
        FJson = std::move(aJSON);
        FTyped.reset();
    }
    /// The typed table, or null when the arguments are JSON text.
    const TkezAMQPFieldTable* Typed() const noexcept { return FTyped ? &*FTyped : nullptr; }
    /// Raises TkezAMQPException (code -1), changing nothing, for a value its tag cannot hold.
    void SetTyped(TkezAMQPFieldTable aFields);

    void Read(TBytesView aBytes, int32_t& aPos);
    void Write(TBytes& aOut) const;

    bool operator==(const TkezAMQPArgumentTable&) const = default;

private:
    std::string FJson;
    std::optional<TkezAMQPFieldTable> FTyped;
};

template <TkezAMQPDomain Domain>
using TkezAMQPDomainTag = std::integral_constant<TkezAMQPDomain, Domain>;

/// A field that its class keeps in another form than the wire's (a table as name=value lines, a response
/// made of the mechanism and the credentials): Owner reads and writes it with its own ReadField and
/// WriteField, overloaded on Tag.
template <typename Owner, typename Tag>
struct TkezAMQPComputedField {
    Owner& Self;
    void Read(TBytesView aBytes, int32_t& aPos) const { Self.ReadField(Tag{}, aBytes, aPos); }
    void Write(TBytes& aOut) const { Self.WriteField(Tag{}, aOut); }
};

template <typename T>
inline constexpr bool IsAMQPComputedField = false;
template <typename Owner, typename Tag>
inline constexpr bool IsAMQPComputedField<TkezAMQPComputedField<Owner, Tag>> = true;

/// Appends one field's value as its domain writes it; bits are the writer's, which packs them.
template <TkezAMQPDomain Domain, typename T>
void WriteAMQPField(const T& aValue, TBytes& aOut) {
    if constexpr (IsAMQPComputedField<T> || std::is_same_v<T, TkezAMQPArgumentTable>)
        aValue.Write(aOut);
    else if constexpr (Domain == amqpDomainOctet)
        WriteOctet(static_cast<uint8_t>(aValue), aOut);
    else if constexpr (Domain == amqpDomainShort)
        WriteShort(static_cast<uint16_t>(aValue), aOut);
    else if constexpr (Domain == amqpDomainLong)
        WriteLong(static_cast<uint32_t>(aValue), aOut);
    else if constexpr (Domain == amqpDomainLongLong || Domain == amqpDomainTimestamp)
        WriteLongLong(static_cast<uint64_t>(aValue), aOut);
    else if constexpr (Domain == amqpDomainShortStr)
        WriteShortString(aValue, aOut);
    else if constexpr (Domain == amqpDomainLongStr)
        WriteLongString(aValue, aOut);
    else if constexpr (Domain == amqpDomainTable) {
        if constexpr (std::is_same_v<T, std::string>)
            WriteFieldTableJSON(aValue, aOut);
        else
            WriteFieldTableTyped(aValue, aOut);
    } else
        static_assert(Domain != amqpDomainBit, "the writer packs bits");
}

/// Reads the fields in wire order from a method payload at aPos, with the bounds checks of the primitive
/// readers (501 for a payload cut short).
class TkezAMQPFieldReader {
public:
    TkezAMQPFieldReader(TBytesView aBytes, int32_t& aPos) noexcept : FBytes(aBytes), FPos(aPos) {}

    template <TkezAMQPDomain Domain, typename M>
    void operator()(TkezAMQPDomainTag<Domain>, const char* /*aName*/, M&& aField) {
        using T = std::remove_cvref_t<M>;
        if constexpr (Domain == amqpDomainBit) {
            if (FBit == 8) {
                FBits = ReadOctet(FBytes, FPos);
                FBit = 0;
            }
            aField = ((FBits >> FBit++) & 1) != 0;
        } else {
            FBit = 8;
            if constexpr (IsAMQPComputedField<T> || std::is_same_v<T, TkezAMQPArgumentTable>)
                aField.Read(FBytes, FPos);
            else if constexpr (Domain == amqpDomainOctet)
                aField = static_cast<T>(ReadOctet(FBytes, FPos));
            else if constexpr (Domain == amqpDomainShort)
                aField = static_cast<T>(ReadShort(FBytes, FPos));
            else if constexpr (Domain == amqpDomainLong)
                aField = static_cast<T>(ReadLong(FBytes, FPos));
            else if constexpr (Domain == amqpDomainLongLong || Domain == amqpDomainTimestamp)
                aField = static_cast<T>(ReadLongLong(FBytes, FPos));
            else if constexpr (Domain == amqpDomainShortStr)
                aField = ReadShortString(FBytes, FPos);
            else if constexpr (Domain == amqpDomainLongStr)
                aField = ReadLongString(FBytes, FPos);
            else if constexpr (Domain == amqpDomainTable) {
                if constexpr (std::is_same_v<T, std::string>)
                    aField = ReadFieldTableJSON(FBytes, FPos);
                else
                    aField = ReadFieldTableTyped(FBytes, FPos);
            }
        }
    }

private:
    TBytesView FBytes;
    int32_t& FPos;
    uint8_t FBits = 0;
    // The next bit of FBits; 8 when the next bit needs an octet of its own.
    int FBit = 8;
};

/// Appends the fields in wire order, consecutive bits in one octet (the first at bit 0, a ninth in the next).
class TkezAMQPFieldWriter {
public:
    explicit TkezAMQPFieldWriter(TBytes& aOut) noexcept : FOut(aOut) {}

    template <TkezAMQPDomain Domain, typename T>
    void operator()(TkezAMQPDomainTag<Domain>, const char* /*aName*/, const T& aField) {
        if constexpr (Domain == amqpDomainBit) {
            if (FBit == 8) {
                FBitsAt = FOut.size();
                FOut.push_back(0);
                FBit = 0;
            }
            if (aField) FOut[FBitsAt] |= static_cast<uint8_t>(1u << FBit);
            ++FBit;
        } else {
            FBit = 8;
            WriteAMQPField<Domain>(aField, FOut);
        }
    }

private:
    TBytes& FOut;
    size_t FBitsAt = 0;
    int FBit = 8;
};

/// Hands each field to a walk with its value as it goes on the wire.
class TkezAMQPFieldWalker {
public:
    explicit TkezAMQPFieldWalker(const TkezAMQPFieldWalk& aOnField) : FOnField(aOnField) {}

    template <TkezAMQPDomain Domain, typename T>
    void operator()(TkezAMQPDomainTag<Domain>, const char* aName, const T& aField) {
        if constexpr (Domain == amqpDomainBit)
            EmitBit(aName, static_cast<bool>(aField));
        else {
            // What the writer writes, read back: the walk shows the wire's value, whatever form the class
            // keeps it in.
            FScratch.clear();
            WriteAMQPField<Domain>(aField, FScratch);
            Emit(aName, Domain);
        }
    }

private:
    void EmitBit(const char* aName, bool aValue);
    void Emit(const char* aName, TkezAMQPDomain aDomain);

    const TkezAMQPFieldWalk& FOnField;
    TBytes FScratch;
};

} // namespace kez

#define KEZ_AMQP_VISIT_FIELD(Member, Name, Domain)                                                           \
    aVisitor(TkezAMQPDomainTag<amqpDomain##Domain>{}, Name, aSelf.Member);

/// Inside an argument class: its reading, writing and walk from the table's list KEZ_AMQP_FIELDS_<Arguments>.
#define KEZ_AMQP_FIELDS(Arguments)                                                                           \
public:                                                                                                      \
    /* Each field in wire order, with its domain and name, to aVisitor; Self is the class, const or not. */  \
    template <typename Self, typename Visitor>                                                               \
    static void VisitFields(Self& aSelf, Visitor& aVisitor) {                                                \
        KEZ_AMQP_FIELDS_##Arguments(KEZ_AMQP_VISIT_FIELD)                                                    \
    }                                                                                                        \
                                                                                                             \
protected:                                                                                                   \
    void DoRead(TBytesView aBytes) override {                                                                \
        TkezAMQPFramePayload_Method::DoRead(aBytes);                                                         \
        TkezAMQPFieldReader reader(aBytes, this->FOffset);                                                   \
        VisitFields(*this, reader);                                                                          \
    }                                                                                                        \
    void DoWrite(TBytes& aOut) override {                                                                    \
        TkezAMQPFieldWriter writer(aOut);                                                                    \
        VisitFields(std::as_const(*this), writer);                                                           \
    }                                                                                                        \
    void DoWalkFields(TkezAMQPFieldWalker& aWalker) const override { VisitFields(*this, aWalker); }          \
                                                                                                             \
public:

/// Inside an argument class: NameField(), the computed field of that name, which the class reads and writes
/// with ReadField(TNameField, ...) and WriteField(TNameField, ...) const.
#define KEZ_AMQP_COMPUTED_FIELD(Name)                                                                        \
public:                                                                                                      \
    struct T##Name##Field {};                                                                                \
                                                                                                             \
private:                                                                                                     \
    template <typename, typename>                                                                            \
    friend struct TkezAMQPComputedField;                                                                     \
    auto Name##Field() {                                                                                     \
        return TkezAMQPComputedField<std::remove_reference_t<decltype(*this)>, T##Name##Field>{*this};       \
    }                                                                                                        \
    auto Name##Field() const {                                                                               \
        return TkezAMQPComputedField<std::remove_reference_t<decltype(*this)>, T##Name##Field>{*this};       \
    }                                                                                                        \
                                                                                                             \
public:

/// Inside an argument class: its arguments table (FArguments), as JSON text (Arguments) or typed
/// (ArgumentFields).
#define KEZ_AMQP_ARGUMENTS_PROPERTY                                                                          \
private:                                                                                                     \
    TkezAMQPArgumentTable FArguments;                                                                        \
                                                                                                             \
public:                                                                                                      \
    /* JSON object text; for arguments given typed, the text their table reads as. */                        \
    const std::string& Arguments() const noexcept { return FArguments.Json(); }                              \
    /* The arguments as given, JSON text or typed. */                                                        \
    const TkezAMQPArgumentTable& ArgumentTable() const noexcept { return FArguments; }                       \
    void SetArgumentTable(TkezAMQPArgumentTable aTable) { FArguments = std::move(aTable); }                  \
    void SetArguments(std::string aJSON) { FArguments.SetJson(std::move(aJSON)); }                           \
    /* The arguments with their wire types, when they were given so; null for JSON text. */                  \
    const TkezAMQPFieldTable* ArgumentFields() const noexcept { return FArguments.Typed(); }                 \
    /* Raises TkezAMQPException (code -1), changing nothing, for a value its tag cannot hold. */             \
    void SetArgumentFields(TkezAMQPFieldTable aFields) { FArguments.SetTyped(std::move(aFields)); }
