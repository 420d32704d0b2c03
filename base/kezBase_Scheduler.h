// Deadlines on one thread: each action runs once, in the order of its time on the scheduler's clock, on a
// thread of the scheduler's own that starts with the first action and ends with the scheduler. A client's
// heartbeat, time-outs, watchdog and back-off delays all run here, so that one clock, which a test may step
// by hand, decides when each comes.
//
// Actions must be short: a wait for a broker's reply belongs on a thread of its own, started from here.
#pragma once

#include "kezBase_TimeSource.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kez {

/// Runs actions at their time (see the file's comment). Thread-safe. The scheduler may be destroyed from one
/// of its own actions: its thread then ends once that action returns.
class TkezScheduler final {
public:
    /// An action's handle; 0 is none.
    using TTask = uint64_t;

    /// aName names the thread for debuggers.
    explicit TkezScheduler(std::string aName, std::shared_ptr<TkezTimeSource> aTime = SteadyTimeSource());
    /// Stops: actions not yet run are dropped, the one running is waited for (unless this is its thread).
    ~TkezScheduler();
    TkezScheduler(const TkezScheduler&) = delete;
    TkezScheduler& operator=(const TkezScheduler&) = delete;

    /// Runs aAction once aDelayMs have passed on the scheduler's clock; 0 once stopped.
    TTask After(int64_t aDelayMs, std::function<void()> aAction);
    /// Runs aAction once the clock reads aDueMs; 0 once stopped.
    TTask At(int64_t aDueMs, std::function<void()> aAction);
    /// Drops an action not yet run; true when it was waiting. One that is running now goes on.
    bool Cancel(TTask aTask);
    /// Drops every action and ends the thread (waiting for it unless called from it); After and At do nothing
    /// from then on.
    void Stop();

    int64_t NowMs() const;
    const std::shared_ptr<TkezTimeSource>& TimeSource() const noexcept;
    /// Whether the caller is the scheduler's own thread (an action).
    bool OnSchedulerThread() const;

private:
    class TCore;
    /// Shared with the thread, which may outlive the scheduler by the action it is running.
    std::shared_ptr<TCore> FCore;
};

} // namespace kez
