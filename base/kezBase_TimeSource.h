// The time that keep-alives, dead-peer checks and the watchdog run on. The library runs them on the steady
// clock; a test puts in a clock of its own, so that minutes of heartbeats pass in milliseconds.
#pragma once

#include <cstdint>
#include <memory>

namespace kez {

/// A clock in milliseconds for the keep-alive timers (see the file's comment).
class TkezTimeSource {
public:
    virtual ~TkezTimeSource() = default;
    /// Milliseconds since an arbitrary start; never goes back.
    virtual int64_t NowMs() const = 0;
    /// How long, in real milliseconds, a sleeper waiting for aMs more of this clock's time sleeps before it
    /// looks again. A clock that real time drives sleeps all of it; one that is moved by hand looks often.
    virtual int64_t RealSleepMs(int64_t aMs) const { return aMs; }
};

/// The steady clock, shared by everything that was given no clock of its own.
const std::shared_ptr<TkezTimeSource>& SteadyTimeSource();

} // namespace kez
