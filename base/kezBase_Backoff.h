// How long a reconnect waits before its next attempt: exponential backoff with jitter.
#pragma once

#include <cstdint>

namespace kez {

/// The wait before attempt aStep (0 for the first after a loss), in ms: aFirstMs doubled per step up to
/// aMaxMs, then scaled into its upper half by aJitter (0..1), so that clients that lost one broker together
/// do not all come back in the same instant. Never below 1 ms nor above aMaxMs.
int32_t BackoffDelayMs(int32_t aFirstMs, int32_t aMaxMs, int aStep, double aJitter) noexcept;

/// The same with a jitter drawn from a per-thread generator seeded by the system.
int32_t BackoffDelayMs(int32_t aFirstMs, int32_t aMaxMs, int aStep);

} // namespace kez
