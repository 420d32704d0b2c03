// A timer as TkezTimer is one (an interval, enabled or not, where its handler runs, a handler for what the
// handler raises) whose periods are deadlines on a scheduler instead of a thread of its own: the timers of
// one client share that client's scheduler and its clock.
#pragma once

#include "kezBase_Classes.h"
#include "kezBase_MainThread.h"
#include "kezBase_Scheduler.h"

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>

namespace kez {

/// The handler of what a timer's handler raised.
using TkezScheduledTimerException = TkezEvent<void(TObject* Sender, const std::exception& E)>;

/// Fires OnTimer every Interval milliseconds on its scheduler's clock, plus the time the handler takes;
/// NotifyEvents says where the handler runs: on the scheduler's thread (neNoSync), posted to the main thread
/// (neAsynchronous) or run there while the scheduler's thread waits (neSynchronous). A new interval starts a
/// new period at once. Disabled, it never fires again: a stopped timer stays stopped, as a TkezTimer does.
/// Assign OnTimer and OnException before enabling. Shared-owned: a tick holds it only while it runs.
class TkezScheduledTimer : public TObject, public std::enable_shared_from_this<TkezScheduledTimer> {
public:
    explicit TkezScheduledTimer(std::shared_ptr<TkezScheduler> aScheduler);
    ~TkezScheduledTimer() override;

    bool Enabled() const noexcept { return FEnabled.load(std::memory_order_acquire); }
    void SetEnabled(bool aValue);
    /// Whether it was disabled after it was enabled: it never fires again.
    bool Terminated() const noexcept { return FTerminated.load(std::memory_order_acquire); }
    int Interval() const noexcept { return FInterval.load(std::memory_order_acquire); }
    void SetInterval(int aMilliseconds);
    TwsNotifyEvent NotifyEvents() const noexcept { return FNotifyEvents.load(std::memory_order_acquire); }
    void SetNotifyEvents(TwsNotifyEvent aValue) noexcept {
        FNotifyEvents.store(aValue, std::memory_order_release);
    }
    /// Whether its handler runs now (it may be waiting for the main thread).
    bool IsExecuting() const noexcept { return FExecuting.load(std::memory_order_acquire); }

    TNotifyEvent OnTimer;
    TkezScheduledTimerException OnException;

private:
    /// Under FLock: the next period from now.
    void ScheduleLocked();
    void Tick();
    void Fire();

    const std::shared_ptr<TkezScheduler> FScheduler;
    std::mutex FLock;
    TkezScheduler::TTask FTask = 0;
    std::atomic<bool> FEnabled{false};
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FExecuting{false};
    std::atomic<int> FInterval{60000};
    std::atomic<TwsNotifyEvent> FNotifyEvents{neNoSync};
};

} // namespace kez
