/*
 * Judges from the recorded times whether the last keep-alive was answered, and when unanswered
 * keep-alives have outlasted the time-out.
 */
#include "kezBase_DeadPeerRule.h"

namespace kez {

bool TkezDeadPeerRule::Answered() const noexcept {
    if (!FLastSent) return true; // nothing asked yet
    if (!FLastHeard) return false;
    // Example: time-out 3000, sent at 10000, heard at 8000: the gap of 2000 is under 3000, so it
    // counts as answered.
    return *FLastHeard >= *FLastSent || *FLastSent - *FLastHeard < FTimeoutMs;
}

bool TkezDeadPeerRule::Dead(int64_t aNowMs) noexcept {
    if (FTimeoutMs <= 0) return false;
    if (Answered()) {
        FFirstUnanswered.reset();
        return false;
    }
    const int64_t lastSent = *FLastSent;
    if (FIntervalMs >= FTimeoutMs && aNowMs - lastSent >= FTimeoutMs) return true;
    // Frequent keep-alives count from the first unanswered one, or from the last when none was
    // recorded.
    return FTimeoutMs >= FIntervalMs && aNowMs - FFirstUnanswered.value_or(lastSent) >= FTimeoutMs;
}

} // namespace kez
