// Identifiers that no other object of this process (nor, in practice, of another) will carry.
#pragma once

#include <string>

namespace kez {

/// 32 hexadecimal digits from a per-thread generator seeded by the system.
std::string NewRandomId();

} // namespace kez
