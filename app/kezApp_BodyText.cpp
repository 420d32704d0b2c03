/*
 * Renders message bodies for display: HexDump lays octets out as offset, hex and ASCII columns,
 * and LooksLikeText accepts only well-formed UTF-8 whose control characters are tab, line feed or
 * carriage return.
 */
#include "kezApp_BodyText.h"

#include <cstdint>

namespace kez {

std::string HexDump(std::string_view aOctets) {
    static constexpr char Digits[] = "0123456789abcdef";
    constexpr size_t PerLine = 16;
    std::string text;
    text.reserve((aOctets.size() / PerLine + 1) * 79);
    for (size_t line = 0; line < aOctets.size(); line += PerLine) {
        if (line > 0) text.push_back('\n');
        // The offset as eight hex digits, four bits at a time from the top: offset 32 gives
        // 00000020.
        for (int shift = 28; shift >= 0; shift -= 4)
            text.push_back(Digits[(line >> shift) & 15]);
        text += "  ";
        const std::string_view chunk = aOctets.substr(line, PerLine);
        for (size_t i = 0; i < PerLine; ++i) {
            if (i < chunk.size()) {
                const auto b = static_cast<uint8_t>(chunk[i]);
                text.push_back(Digits[b >> 4]);
                text.push_back(Digits[b & 15]);
                text.push_back(' ');
            } else {
                // A short last line gets three spaces for each missing octet, so its ASCII column
                // lines up with the lines above.
                text += "   ";
            }
        }
        text += " |";
        // Octets 0x80 and above fail this test whether char is signed or not, and show as '.'.
        for (const char c : chunk)
            text.push_back(c >= 0x20 && c < 0x7f ? c : '.');
        text.push_back('|');
    }
    return text;
}

bool LooksLikeText(std::string_view aOctets) {
    size_t i = 0;
    while (i < aOctets.size()) {
        const auto b = static_cast<uint8_t>(aOctets[i]);
        if (b < 0x80) {
            if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') return false;
            if (b == 0x7f) return false;
            ++i;
            continue;
        }
        // The length of the sequence and the smallest code point it may encode (no overlong forms).
        size_t length = 0;
        uint32_t point = 0, least = 0;
        // The lead octet sets the length; a stray continuation octet (10xxxxxx) or a lead beyond
        // 11110xxx rejects the input.
        if ((b & 0xe0) == 0xc0)
            length = 2, point = b & 0x1f, least = 0x80;
        else if ((b & 0xf0) == 0xe0)
            length = 3, point = b & 0x0f, least = 0x800;
        else if ((b & 0xf8) == 0xf0)
            length = 4, point = b & 0x07, least = 0x10000;
        else
            return false;
        // A sequence cut off by the end of the input rejects it.
        if (i + length > aOctets.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<uint8_t>(aOctets[i + k]);
            if ((next & 0xc0) != 0x80) return false;
            point = (point << 6) | (next & 0x3f);
        }
        // C0 80 decodes to 0, below least 0x80, an overlong form; ED A0 80 decodes to 0xD800, a
        // surrogate; both reject.
        if (point < least || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) return false;
        i += length;
    }
    // Empty input counts as text.
    return true;
}

} // namespace kez
