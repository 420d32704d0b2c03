/*
 * Caches the locale's decimal separator in an atomic, read from the C numeric locale on first use
 * and replaceable at any time.
 */
#include "kezBase_FormatSettings.h"

#include <atomic>
#include <clocale>

namespace kez {

namespace {
// 0 until the locale has been read.
std::atomic<char> GDecimalSeparator{0};
} // namespace

char DecimalSeparator() {
    char separator = GDecimalSeparator.load(std::memory_order_relaxed);
    if (separator == 0) {
        const std::lconv* conv = std::localeconv();
        // Falls back to '.' when the locale gives no decimal point or an empty one.
        separator = conv && conv->decimal_point && conv->decimal_point[0] ? conv->decimal_point[0] : '.';
        GDecimalSeparator.store(separator, std::memory_order_relaxed);
    }
    return separator;
}

void SetDecimalSeparator(char aSeparator) { GDecimalSeparator.store(aSeparator, std::memory_order_relaxed); }

} // namespace kez
