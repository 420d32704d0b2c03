/*
 * Produces random identifiers from two 64-bit draws of a thread-local generator.
 */
#include "kezBase_RandomId.h"

#include <cstdint>
#include <random>

namespace kez {

std::string NewRandomId() {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string id;
    for (int part = 0; part < 2; ++part) {
        uint64_t value = random();
        // Each 64-bit draw yields 16 digits, taken from its lowest four bits upward.
        for (int i = 0; i < 16; ++i, value >>= 4)
            id.push_back(Digits[value & 15]);
    }
    return id;
}

} // namespace kez
