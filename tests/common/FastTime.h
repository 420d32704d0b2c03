// A clock that runs a given number of times faster than real time, for heartbeats, their time-outs and the
// watchdog, whose periods are whole seconds: at 50 times, a second of theirs passes in 20 ms.
#pragma once

#include "kezBase_Clock.h"
#include "kezBase_TimeSource.h"

#include <memory>

namespace kez::test {

class TFastTime : public TkezTimeSource {
public:
    explicit TFastTime(int64_t aSpeed = 50) : FSpeed(aSpeed) {}
    int64_t NowMs() const override { return FStart + (TickCountMs() - FStart) * FSpeed; }
    int64_t RealSleepMs(int64_t aMs) const override { return (aMs + FSpeed - 1) / FSpeed; }

private:
    const int64_t FSpeed;
    const int64_t FStart = TickCountMs();
};

inline std::shared_ptr<TkezTimeSource> FastTime(int64_t aSpeed = 50) {
    return std::make_shared<TFastTime>(aSpeed);
}

} // namespace kez::test
