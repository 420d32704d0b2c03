/*
 * Converts between the text a person types and typed field values. A fixed table pairs each type
 * name with a one-character tag. FieldValueOfText looks the name up, then parses the text with the
 * helper for that tag, throwing std::invalid_argument with a reason when the text does not fit.
 * Tables and arrays pass through JSON and the library's field-table encoding. FieldTextOfValue
 * goes the other way, using the library's type names and its text or JSON renderings.
 */
#include "kezApp_FieldText.h"

#include "kezAMQP_Helpers.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonDocument>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace kez {

namespace {

struct TFieldType {
    const char* Name;
    char Tag;
};

// This order is the order of FieldTypeNames and so of the form's combo. The names must stay
// unique, since the lookup in FieldValueOfText keeps the last match.
constexpr TFieldType FieldTypes[] = {
    {"string", 'S'},    {"int8", 'b'},  {"uint8", 'B'},   {"int16", 's'}, {"uint16", 'u'}, {"int32", 'I'},
    {"uint32", 'i'},    {"int64", 'l'}, {"boolean", 't'}, {"float", 'f'}, {"double", 'd'}, {"decimal", 'D'},
    {"timestamp", 'T'}, {"bytes", 'x'}, {"void", 'V'},    {"table", 'F'}, {"array", 'A'},
};

[[noreturn]] void Refuse(const std::string& aText, const std::string& aWhy) {
    throw std::invalid_argument("'" + aText + "' " + aWhy);
}

// Strips only spaces and tabs at both ends; all-blank text becomes empty. For "  42\t", first is 2
// and last is 3, giving "42".
std::string Trimmed(const std::string& aText) {
    const size_t first = aText.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return aText.substr(first, aText.find_last_not_of(" \t") - first + 1);
}

int64_t Integer(const std::string& aText, int64_t aMin, int64_t aMax, const char* aType) {
    const std::string text = Trimmed(aText);
    int64_t value = 0;
    // Skips one leading '+', which from_chars does not accept. A lone "+" keeps begin on the sign
    // so it fails to parse.
    const char* begin = text.data() + (text.size() > 1 && text[0] == '+' ? 1 : 0);
    const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
    // The whole trimmed text must be consumed and the value must lie in [aMin, aMax]. Text beyond
    // int64 gives an error code and is refused too. "300" as uint8 is refused with "(0 to 255)" in
    // the message.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < aMin ||
        value > aMax)
        Refuse(aText, std::string("is not a valid ")
                          .append(aType)
                          .append(" (")
                          .append(std::to_string(aMin))
                          .append(" to ")
                          .append(std::to_string(aMax))
                          .append(")"));
    return value;
}

// Floating from_chars takes exponents such as "1e3" but no leading '+', so "+1.5" is refused.
double Real(const std::string& aText) {
    const std::string text = Trimmed(aText);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        Refuse(aText, "is not a number");
    return value;
}

TkezAMQPFieldValue Decimal(const std::string& aText) {
    std::string digits = Trimmed(aText);
    const size_t point = digits.find('.');
    size_t scale = 0;
    if (point != std::string::npos) {
        // The scale is the count of digits after the first point, and that point is removed:
        // "12.345" becomes "12345" with scale 3. A second point stays and fails the integer parse.
        scale = digits.size() - point - 1;
        digits.erase(point, 1);
    }
    // The scale is stored in one octet, hence the 255 limit.
    if (scale > 255) Refuse(aText, "has more than 255 decimal places");
    // The unscaled digits must fit in int32, so "21474836.48" (2147483648 unscaled) is refused.
    const int64_t value = Integer(digits, std::numeric_limits<int32_t>::min(),
                                  std::numeric_limits<int32_t>::max(), "decimal (its digits within 32 bits)");
    return AMQPFieldDecimal(static_cast<uint8_t>(scale), static_cast<int32_t>(value));
}

// Members keep their order and their JSON types (integer -> int32 or int64, fraction -> double, string,
// boolean, null -> void, object -> table, array -> array), as the library writes JSON arguments.
TkezAMQPFieldValue OfJson(const std::string& aJson, bool aArray) {
    TBytes table;
    // An array has no field table of its own, so it is wrapped as the single member "a" of an
    // object and that member's value is taken back out.
    WriteFieldTableJSON(aArray ? "{\"a\": " + aJson + "}" : aJson, table);
    // The offset ReadFieldTableTyped advances; the table is read from its start.
    int32_t pos = 0;
    TkezAMQPFieldTable fields = ReadFieldTableTyped(table, pos);
    if (aArray) return fields.empty() ? AMQPFieldArray({}) : fields.front().Value;
    return AMQPFieldTable(std::move(fields));
}

} // namespace

const std::vector<std::string>& FieldTypeNames() {
    // Built once on the first call from the fixed table and returned by reference from then on.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (const TFieldType& type : FieldTypes)
            list.emplace_back(type.Name);
        return list;
    }();
    return names;
}

TkezAMQPFieldValue FieldValueOfText(const std::string& aType, const std::string& aText) {
    char tag = 0;
    // An unknown name leaves tag 0, which falls through both switches to the default that refuses
    // the type name.
    for (const TFieldType& type : FieldTypes)
        if (aType == type.Name) tag = type.Tag;
    switch (tag) {
    case 'S': return AMQPFieldString(aText);
    // Each integer case passes its own tag, so the field keeps the chosen width, not just the
    // value.
    case 'b': return AMQPFieldInteger(tag, Integer(aText, INT8_MIN, INT8_MAX, "int8"));
    case 'B': return AMQPFieldInteger(tag, Integer(aText, 0, UINT8_MAX, "uint8"));
    case 's': return AMQPFieldInteger(tag, Integer(aText, INT16_MIN, INT16_MAX, "int16"));
    case 'u': return AMQPFieldInteger(tag, Integer(aText, 0, UINT16_MAX, "uint16"));
    case 'I': return AMQPFieldInteger(tag, Integer(aText, INT32_MIN, INT32_MAX, "int32"));
    case 'i': return AMQPFieldInteger(tag, Integer(aText, 0, UINT32_MAX, "uint32"));
    case 'l': return AMQPFieldInteger(tag, Integer(aText, INT64_MIN, INT64_MAX, "int64"));
    default: break;
    }
    // The first switch returns for every integer tag; every other tag is handled here.
    switch (tag) {
    case 't': {
        const std::string text = Trimmed(aText);
        if (text == "true" || text == "1") return AMQPFieldBoolean(true);
        if (text == "false" || text == "0") return AMQPFieldBoolean(false);
        // Refuse never returns, so this case cannot fall into the next.
        Refuse(aText, "is not a boolean (true or false)");
    }
    case 'f': {
        // Parsed as a double, then narrowed to float, so extra precision is lost; the tag is then
        // set to 'f' to mark the field as a float.
        TkezAMQPFieldValue value = AMQPFieldDouble(static_cast<float>(Real(aText)));
        value.Tag = 'f';
        return value;
    }
    case 'd': return AMQPFieldDouble(Real(aText));
    case 'D': return Decimal(aText);
    case 'T': {
        const std::string text = Trimmed(aText);
        // All-digit text such as "1700000000" is taken as seconds since 1970. Anything else, a
        // signed number included, goes to the ISO 8601 parser.
        if (text.find_first_not_of("0123456789") == std::string::npos && !text.empty())
            return AMQPFieldInteger('T', Integer(text, 0, INT64_MAX, "timestamp"));
        const QDateTime time = QDateTime::fromString(QString::fromStdString(text), Qt::ISODate);
        if (!time.isValid()) Refuse(aText, "is not a timestamp (seconds since 1970 or an ISO 8601 time)");
        return AMQPFieldInteger('T', time.toSecsSinceEpoch());
    }
    case 'x': {
        QByteArray hex = QByteArray::fromStdString(aText);
        // Only spaces are dropped, not tabs. The rest must be an even count of hex digits: "0a ff"
        // gives two octets, "abc" is refused.
        hex.replace(' ', QByteArray());
        if (hex.size() % 2 != 0 ||
            hex.toStdString().find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            Refuse(aText, "is not bytes in hex (two digits an octet)");
        return AMQPFieldBytes(QByteArray::fromHex(hex).toStdString());
    }
    case 'V':
        // Blank text is accepted as void; the stored integer 0 carries no meaning.
        if (!Trimmed(aText).empty()) Refuse(aText, "is not empty, as a void value is");
        return AMQPFieldInteger('V', 0);
    case 'F':
    case 'A': {
        // Qt's parser checks the syntax and the top-level kind first so the error reads clearly.
        // The original text, not the parsed document, is what OfJson encodes.
        QJsonParseError error{};
        const QJsonDocument json = QJsonDocument::fromJson(QByteArray::fromStdString(aText), &error);
        if (error.error != QJsonParseError::NoError)
            Refuse(aText, "is not JSON: " + error.errorString().toStdString());
        if (tag == 'F' && !json.isObject()) Refuse(aText, "is not a JSON object, as a table is");
        if (tag == 'A' && !json.isArray()) Refuse(aText, "is not a JSON array");
        return OfJson(aText, tag == 'A');
    }
    default: throw std::invalid_argument("'" + aType + "' is not a field type");
    }
}

std::pair<std::string, std::string> FieldTextOfValue(const TkezAMQPFieldValue& aValue) {
    // Void gives empty text, the only text FieldValueOfText takes for void. Tables and arrays give
    // JSON, which the table and array types parse back.
    std::string type = AMQPFieldTypeName(aValue.Tag);
    if (aValue.Tag == 'F' || aValue.Tag == 'A') {
        return {type, AMQPFieldValueJSON(aValue)};
    }
    if (aValue.Tag == 'V') return {type, {}};
    return {type, AMQPFieldValueText(aValue)};
}

} // namespace kez
