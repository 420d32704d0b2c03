#include "kezBase_ReadCycle.h"

#include <mutex>
#include <thread>

#include <pthread.h>

namespace kez {

namespace {

thread_local TkezReadCycle* CurrentCycle = nullptr;

int64_t SteadyTicks() noexcept { return std::chrono::steady_clock::now().time_since_epoch().count(); }

// One thread for the whole process looks at the cycles that run deferred work, every few milliseconds while
// any has run some lately, and hands reading on for one whose work has run too long. It ends once no cycle
// has run deferred work for 100 ms, so an idle process pays nothing and keeps no thread, and a busy one pays
// a look per tick, not a wake-up per cycle.
class TReadCycleWatch {
public:
    // Never destroyed: a read thread let go may still end after the process's statics have gone.
    static TReadCycleWatch& Instance() {
        static auto* const watch = new TReadCycleWatch;
        return *watch;
    }

    void Add(TkezReadCycle* aCycle) {
        std::lock_guard guard(FLock);
        FCycles.push_back(aCycle);
    }

    void Remove(TkezReadCycle* aCycle) {
        std::lock_guard guard(FLock);
        std::erase(FCycles, aCycle);
    }

    /// A cycle has begun running deferred work. The watch's thread runs from then on until no cycle has run
    /// any for a while: a process whose read threads defer no work has none.
    void Began() {
        // Counted before the look, as the watch stops before its last look at the count: one of the two sees
        // the other.
        FRuns.fetch_add(1);
        if (FRunning.load()) return;
        std::lock_guard guard(FLock);
        if (FRunning.load()) return;
        std::thread([this] { Watch(); }).detach();
        FRunning.store(true);
    }

private:
    static constexpr auto Tick = std::chrono::milliseconds(5);
    // Ticks without a run before the watch's thread ends.
    static constexpr int QuietTicks = 20;

    bool AnyBusy() const {
        for (const TkezReadCycle* cycle : FCycles)
            if (cycle->BusySince() != 0) return true;
        return false;
    }

    void Watch() {
        pthread_setname_np(pthread_self(), "AMQP read watch");
        const int64_t limit =
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(TkezReadCycle::HandOverAfter)
                .count();
        std::unique_lock lock(FLock);
        uint64_t seen = FRuns.load();
        int quiet = 0;
        for (;;) {
            const int64_t now = SteadyTicks();
            bool busy = false;
            for (TkezReadCycle* cycle : FCycles) {
                const int64_t since = cycle->BusySince();
                if (since == 0) continue;
                busy = true;
                if (now - since > limit) cycle->HandOver();
            }
            const uint64_t runs = FRuns.load();
            quiet = runs != seen ? 0 : quiet + 1;
            seen = runs;
            if (!busy && quiet >= QuietTicks) {
                FRunning.store(false);
                if (!AnyBusy() && FRuns.load() == seen) return;
                // A run began meanwhile; its cycle saw this thread still running, or waits for the lock and
                // then sees it running again.
                FRunning.store(true);
                quiet = 0;
            }
            lock.unlock();
            std::this_thread::sleep_for(Tick);
            lock.lock();
        }
    }

    std::mutex FLock;
    std::vector<TkezReadCycle*> FCycles;
    std::atomic<uint64_t> FRuns{0};
    std::atomic<bool> FRunning{false};
};

} // namespace

TkezReadCycle::TkezReadCycle(TTakeOver aTakeOver) : FTakeOver(std::move(aTakeOver)), FOuter(CurrentCycle) {
    CurrentCycle = this;
    TReadCycleWatch::Instance().Add(this);
}

TkezReadCycle::~TkezReadCycle() {
    TReadCycleWatch::Instance().Remove(this);
    CurrentCycle = FOuter;
}

TkezReadCycle* TkezReadCycle::Current() noexcept { return CurrentCycle; }

void TkezReadCycle::Defer(std::function<void()> aWork) { FDeferred.push_back(std::move(aWork)); }

void TkezReadCycle::RunDeferred() {
    if (FDeferred.empty()) return;
    FRanWork = true;
    FRunning.swap(FDeferred);
    int expected = stateReading;
    FState.compare_exchange_strong(expected, stateDeferred);
    FBusySince.store(SteadyTicks());
    TReadCycleWatch::Instance().Began();
    for (std::function<void()>& work : FRunning) {
        // Work never raises into the reading thread: what it cannot handle, it reports itself.
        try {
            work();
        } catch (...) {}
    }
    FRunning.clear();
    FBusySince.store(0);
    expected = stateDeferred;
    FState.compare_exchange_strong(expected, stateReading);
}

void TkezReadCycle::HandOver() {
    int expected = stateDeferred;
    if (!FState.compare_exchange_strong(expected, stateHandedOver)) return;
    if (FTakeOver) FTakeOver();
}

void TkezReadCycle::HandOverCurrent() {
    if (!CurrentCycle) return;
    ++CurrentCycle->FWaitsAsked;
    CurrentCycle->HandOver();
}

} // namespace kez
