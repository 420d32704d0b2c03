// A JSON body laid out for reading exactly as it was written: members in their order, numbers and strings
// with the characters they came with, a lone scalar as valid JSON. A parser into a document model would sort
// keys and round numbers, and a person debugging a message must see what was sent.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kez {

struct TkezJsonLayout {
    bool Valid = false;
    // Indented by four blanks per level, one member or element per line; empty when not valid.
    std::string Text;
    // Why the text is not JSON, and the octet where that was found.
    std::string Error;
    size_t Offset = 0;
};

// Deeper nesting than this is refused rather than followed: a hostile body must not exhaust the stack.
inline constexpr int MaxJsonDepth = 256;

TkezJsonLayout LayOutJson(std::string_view aText);

} // namespace kez
