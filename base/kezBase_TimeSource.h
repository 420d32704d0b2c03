// The time that keep-alives, dead-peer checks, time-outs, the watchdog and the recovery's delays run on. The
// library runs them on the steady clock; a test puts in a clock of its own: one it steps by hand
// (TkezSteppedTime), so that minutes of heartbeats and back-offs pass in one call and what fell due has run
// when the call returns.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kez {

/// Something that does things when a clock reaches their time (a scheduler): a clock moved by hand tells it
/// that it moved, and waits for it to catch up.
class TkezClockWaiter {
public:
    virtual ~TkezClockWaiter() = default;
    /// The clock moved: look at what fell due.
    virtual void ClockMoved() = 0;
    /// The earliest time something waits for, if anything does.
    virtual std::optional<int64_t> NextDueMs() const = 0;
    /// Returns once everything due at or before aNowMs has been done (or after a few real seconds, so that a
    /// stuck action cannot hang the one who moves the clock).
    virtual void WaitCaughtUp(int64_t aNowMs) = 0;
};

/// A clock in milliseconds for the keep-alive timers and the scheduler (see the file's comment).
class TkezTimeSource {
public:
    virtual ~TkezTimeSource() = default;
    /// Milliseconds since an arbitrary start; never goes back.
    virtual int64_t NowMs() const = 0;
    /// How long, in real milliseconds, a sleeper waiting for aMs more of this clock's time sleeps before it
    /// looks again. A clock that real time drives sleeps all of it; one that is moved by hand looks often.
    virtual int64_t RealSleepMs(int64_t aMs) const { return aMs; }
    /// A clock moved by hand tells its waiters when it moves; real time tells nobody.
    virtual void AddWaiter(std::weak_ptr<TkezClockWaiter> /*aWaiter*/) {}
    virtual void RemoveWaiter(const TkezClockWaiter* /*aWaiter*/) {}
};

/// The steady clock, shared by everything that was given no clock of its own.
const std::shared_ptr<TkezTimeSource>& SteadyTimeSource();

/// A clock that stands still until it is moved by hand. Advance moves it from one deadline of its waiters to
/// the next, so that each action sees the time it was due at, and returns once all of them have run.
class TkezSteppedTime final : public TkezTimeSource {
public:
    explicit TkezSteppedTime(int64_t aStartMs = 0) : FNow(aStartMs) {}
    int64_t NowMs() const override;
    /// Waiters are woken when it moves; anything else that sleeps on it looks every few real milliseconds.
    int64_t RealSleepMs(int64_t aMs) const override { return aMs < 5 ? aMs : 5; }
    void AddWaiter(std::weak_ptr<TkezClockWaiter> aWaiter) override;
    void RemoveWaiter(const TkezClockWaiter* aWaiter) override;
    /// Moves the clock aMs forward (see the class's comment).
    void Advance(int64_t aMs);

private:
    /// The waiters that live, held for the step.
    std::vector<std::shared_ptr<TkezClockWaiter>> Waiters() const;
    void MoveTo(int64_t aNowMs);

    mutable std::mutex FLock;
    int64_t FNow;
    std::vector<std::weak_ptr<TkezClockWaiter>> FWaiters;
    /// One Advance at a time.
    std::mutex FAdvancing;
};

} // namespace kez
