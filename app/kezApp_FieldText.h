// Header values as a person types them into the publish form: a type by its name and the value as text.
#pragma once

#include "kezAMQP_FieldValue.h"

#include <string>
#include <vector>

namespace kez {

// The type names the form offers, in its order: "string", "int8", "uint8", "int16", "uint16", "int32",
// "uint32", "int64", "boolean", "float", "double", "decimal", "timestamp", "bytes", "void", "table", "array".
const std::vector<std::string>& FieldTypeNames();

// The value of aText as a field of type aType:
//   integers in decimal within their width; boolean true/false (or 1/0); float and double as numbers;
//   decimal as digits with an optional point ("12.345": scale 3); timestamp as seconds since 1970 or an ISO
//   8601 UTC time ("2023-11-14T22:13:20Z"); bytes as hex (blanks ignored); void with no text; table as a JSON
//   object and array as a JSON array, their members typed as JSON types are (integer, double, string,
//   boolean, null, object, array).
// Text that is not a value of the type raises std::invalid_argument saying why.
TkezAMQPFieldValue FieldValueOfText(const std::string& aType, const std::string& aText);

// The type name and the text that give aValue back through FieldValueOfText (a table or array as JSON).
std::pair<std::string, std::string> FieldTextOfValue(const TkezAMQPFieldValue& aValue);

} // namespace kez
