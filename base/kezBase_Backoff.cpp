#include "kezBase_Backoff.h"

#include <algorithm>
#include <random>

namespace kez {

int32_t BackoffDelayMs(int32_t aFirstMs, int32_t aMaxMs, int aStep, double aJitter) noexcept {
    const int64_t largest = std::max<int64_t>(1, aMaxMs);
    int64_t delay = std::clamp<int64_t>(aFirstMs, 1, largest);
    // Doubling stops at the bound, so a long outage cannot overflow the step count into a tiny delay.
    for (int step = 0; step < aStep && delay < largest; ++step)
        delay = std::min(largest, delay * 2);
    const double jitter = std::clamp(aJitter, 0.0, 1.0);
    const auto scaled = static_cast<int64_t>(static_cast<double>(delay) * (0.5 + 0.5 * jitter));
    return static_cast<int32_t>(std::clamp<int64_t>(scaled, 1, largest));
}

int32_t BackoffDelayMs(int32_t aFirstMs, int32_t aMaxMs, int aStep) {
    thread_local std::mt19937 random{std::random_device{}()};
    return BackoffDelayMs(aFirstMs, aMaxMs, aStep, std::uniform_real_distribution<double>(0.0, 1.0)(random));
}

} // namespace kez
