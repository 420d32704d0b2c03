// A clock the test moves by hand (TkezSteppedTime) for heartbeats, their time-outs, the watchdog and its
// back-off, whose periods are whole seconds: the test says how far the time goes, so that nothing depends on
// how fast the machine runs. What a step sets off on other threads (a connect, a socket's close) is waited
// for with a deadline.
#pragma once

#include "EventLog.h"
#include "kezBase_TimeSource.h"

#include <functional>
#include <memory>

namespace kez::test {

inline std::shared_ptr<TkezSteppedTime> SteppedClock() { return std::make_shared<TkezSteppedTime>(); }

/// Moves aClock on aStepMs at a time until aDone holds, giving each step's effects aSettleMs real ms to show;
/// false once aLimitMs of the clock's time passed without it.
inline bool StepUntil(TkezSteppedTime& aClock, int64_t aStepMs, const std::function<bool()>& aDone,
                      int64_t aLimitMs = 60000, int aSettleMs = 200) {
    for (int64_t moved = 0;; moved += aStepMs) {
        if (WaitUntil(aDone, aSettleMs)) return true;
        if (moved >= aLimitMs) return false;
        aClock.Advance(aStepMs);
    }
}

} // namespace kez::test
