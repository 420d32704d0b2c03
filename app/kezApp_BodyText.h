// A message body as the received-messages view shows it: a hex dump, and a one-line preview that never breaks
// a table row.
#pragma once

#include <string>
#include <string_view>

namespace kez {

// Sixteen octets a line (lines apart by line feeds, none after the last): offset, the octets in hex, and
// their printable ASCII ("." for the rest).
//   00000000  48 65 6c 6c 6f 00                                 |Hello.|
std::string HexDump(std::string_view aOctets);

// Whether the octets are valid UTF-8 without control characters other than tab, line feed and carriage
// return: a body a person can read as text.
bool LooksLikeText(std::string_view aOctets);

} // namespace kez
