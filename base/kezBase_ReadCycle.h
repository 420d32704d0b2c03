// The thread that reads a connection, as the code it calls sees it. Work that reading finds (an idle
// channel's frames) may be left for the end of the read cycle and done right there, on the reading thread,
// instead of being handed to another thread and waking it. That work runs the application's handlers, which
// may block; so reading is handed on to a fresh thread when the work runs longer than a moment, or at once
// before a wait the code knows of. The connection is never left unread behind a handler.
//   reader:        TkezReadCycle cycle(takeOver); loop { read (code may Defer); cycle.RunDeferred();
//                  if (cycle.HandedOver()) stop reading; }
//   code it calls: if (auto* cycle = TkezReadCycle::Current()) cycle->Defer(work);
//   before a wait: TkezReadCycle::HandOverCurrent();
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <vector>

namespace kez {

/// A reading thread's cycle (see the file's comment). Made and used on that thread only; HandOver may also be
/// called from the watch.
class TkezReadCycle {
public:
    /// Starts another thread reading in this one's place; called at most once, on this thread or the watch's.
    using TTakeOver = std::function<void()>;
    /// How long deferred work may run before reading is handed on.
    static constexpr std::chrono::milliseconds HandOverAfter{20};

    /// Becomes the calling thread's cycle until destroyed.
    explicit TkezReadCycle(TTakeOver aTakeOver);
    ~TkezReadCycle();
    TkezReadCycle(const TkezReadCycle&) = delete;
    TkezReadCycle& operator=(const TkezReadCycle&) = delete;

    /// The calling thread's cycle, or null on a thread that does not read a connection.
    static TkezReadCycle* Current() noexcept;

    /// Runs aWork at the end of this cycle's reading, after the work deferred before it.
    void Defer(std::function<void()> aWork);
    /// Runs the deferred work. While it runs, the watch hands reading on once HandOverAfter has passed.
    void RunDeferred();
    /// Whether deferred work has ever run on this cycle.
    bool RanWork() const noexcept { return FRanWork; }
    /// Reading goes on in another thread from now on; this one stops reading once its deferred work is done.
    /// Only while deferred work runs (before that, this thread is still in the middle of reading); at most
    /// once.
    void HandOver();
    /// HandOver for the calling thread's cycle, if it runs deferred work; counted as the work's own asking
    /// (see WaitsAsked) even when the watch handed reading on a moment before.
    static void HandOverCurrent();
    /// How often the work run on this thread asked to hand reading on before a wait (HandOverCurrent): the
    /// work that asked must not be run on a reading thread again, however the hand-over itself came about.
    uint64_t WaitsAsked() const noexcept { return FWaitsAsked; }
    /// Whether reading has been handed on.
    bool HandedOver() const noexcept { return FState.load() == stateHandedOver; }

    /// --- for the watch ---
    /// When the deferred work under way began, in steady-clock ticks; 0 when none runs.
    int64_t BusySince() const noexcept { return FBusySince.load(); }

private:
    enum TState : int { stateReading, stateDeferred, stateHandedOver };
    const TTakeOver FTakeOver;
    std::vector<std::function<void()>> FDeferred;
    std::vector<std::function<void()>> FRunning;
    std::atomic<int64_t> FBusySince{0};
    bool FRanWork = false;
    uint64_t FWaitsAsked = 0;
    /// Moves from reading to deferred and back on this thread; HandOver moves it from deferred to handed
    /// over, so that reading is never handed on while this thread still reads.
    std::atomic<int> FState{stateReading};
    TkezReadCycle* const FOuter;
};

} // namespace kez
