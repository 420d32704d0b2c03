#include "kezBase_ScheduledTimer.h"

#include <algorithm>
#include <stdexcept>

namespace kez {

TkezScheduledTimer::TkezScheduledTimer(std::shared_ptr<TkezScheduler> aScheduler)
    : FScheduler(std::move(aScheduler)) {}

TkezScheduledTimer::~TkezScheduledTimer() {
    std::lock_guard guard(FLock);
    if (FTask) FScheduler->Cancel(FTask);
}

void TkezScheduledTimer::ScheduleLocked() {
    if (FTask) FScheduler->Cancel(FTask);
    // A period of whole 100 ms steps, at least one, so that an interval of 0 cannot spin.
    const int steps = std::max(1, (Interval() + 99) / 100);
    FTask = FScheduler->After(100LL * steps, [weak = weak_from_this()] {
        if (const auto timer = weak.lock()) timer->Tick();
    });
}

void TkezScheduledTimer::SetEnabled(bool aValue) {
    std::lock_guard guard(FLock);
    if (aValue) {
        if (Terminated() || Enabled()) return; // a stopped timer stays stopped
        FEnabled.store(true, std::memory_order_release);
        ScheduleLocked();
        return;
    }
    if (FEnabled.exchange(false, std::memory_order_acq_rel))
        FTerminated.store(true, std::memory_order_release);
    if (FTask) FScheduler->Cancel(FTask);
    FTask = 0;
}

void TkezScheduledTimer::SetInterval(int aMilliseconds) {
    if (FInterval.exchange(aMilliseconds, std::memory_order_acq_rel) == aMilliseconds) return;
    std::lock_guard guard(FLock);
    // A tick under way schedules its next period itself, from the new interval.
    if (Enabled() && !IsExecuting()) ScheduleLocked();
}

void TkezScheduledTimer::Tick() {
    {
        std::lock_guard guard(FLock);
        if (!Enabled()) return;
        FTask = 0;
    }
    switch (NotifyEvents()) {
    case neNoSync: Fire(); break;
    case neAsynchronous:
        MainThreadPost([weak = weak_from_this()] {
            // Stopped or released before the main thread got here: nothing.
            if (const auto timer = weak.lock(); timer && timer->Enabled()) timer->Fire();
        });
        break;
    case neSynchronous: {
        // Marked as executing while it waits, so that the main thread stopping it does not wait in turn.
        FExecuting.store(true, std::memory_order_release);
        MainThreadSend([this] { Fire(); });
        FExecuting.store(false, std::memory_order_release);
        break;
    }
    }
    std::lock_guard guard(FLock);
    if (Enabled() && FTask == 0) ScheduleLocked();
}

void TkezScheduledTimer::Fire() {
    FExecuting.store(true, std::memory_order_release);
    try {
        OnTimer.Fire(this);
    } catch (const std::exception& e) {
        try {
            OnException.Fire(this, e);
        } catch (...) {
            // A failing exception handler must not end the timer.
        }
    } catch (...) {
        try {
            OnException.Fire(this, std::runtime_error("Unknown exception in a timer handler."));
        } catch (...) {}
    }
    FExecuting.store(false, std::memory_order_release);
}

} // namespace kez
