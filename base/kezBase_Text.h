// Comparing the ASCII names of protocols (schemes, locales, protocol tokens): folded without the locale,
// which std::tolower would consult for every character.
#pragma once

#include <algorithm>
#include <string_view>

namespace kez {

constexpr char FoldAsciiCase(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool SameTextIgnoringCase(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return FoldAsciiCase(x) == FoldAsciiCase(y);
           });
}

} // namespace kez
