#include "kezBase_TimeSource.h"

#include "kezBase_Clock.h"

#include <algorithm>

namespace kez {

namespace {

class TSteadyTimeSource final : public TkezTimeSource {
public:
    int64_t NowMs() const override { return TickCountMs(); }
};

} // namespace

const std::shared_ptr<TkezTimeSource>& SteadyTimeSource() {
    static const std::shared_ptr<TkezTimeSource> steady = std::make_shared<TSteadyTimeSource>();
    return steady;
}

// --- stepped time ---

int64_t TkezSteppedTime::NowMs() const {
    std::lock_guard guard(FLock);
    return FNow;
}

void TkezSteppedTime::AddWaiter(std::weak_ptr<TkezClockWaiter> aWaiter) {
    std::lock_guard guard(FLock);
    FWaiters.push_back(std::move(aWaiter));
}

void TkezSteppedTime::RemoveWaiter(const TkezClockWaiter* aWaiter) {
    std::lock_guard guard(FLock);
    std::erase_if(FWaiters, [&](const std::weak_ptr<TkezClockWaiter>& aKept) {
        const auto kept = aKept.lock();
        return !kept || kept.get() == aWaiter;
    });
}

std::vector<std::shared_ptr<TkezClockWaiter>> TkezSteppedTime::Waiters() const {
    std::lock_guard guard(FLock);
    std::vector<std::shared_ptr<TkezClockWaiter>> waiters;
    for (const std::weak_ptr<TkezClockWaiter>& kept : FWaiters)
        if (auto waiter = kept.lock()) waiters.push_back(std::move(waiter));
    return waiters;
}

void TkezSteppedTime::MoveTo(int64_t aNowMs) {
    {
        std::lock_guard guard(FLock);
        FNow = std::max(FNow, aNowMs);
    }
    const std::vector<std::shared_ptr<TkezClockWaiter>> waiters = Waiters();
    for (const auto& waiter : waiters)
        waiter->ClockMoved();
    for (const auto& waiter : waiters)
        waiter->WaitCaughtUp(aNowMs);
}

void TkezSteppedTime::Advance(int64_t aMs) {
    std::lock_guard advancing(FAdvancing);
    const int64_t target = NowMs() + std::max<int64_t>(aMs, 0);
    // Deadline by deadline: an action due at 100 runs when the clock reads 100, and one it adds within the
    // step runs at its own time too.
    // Bounded: an action that keeps adding itself at no delay would otherwise hold the clock for ever.
    for (int step = 0; step < 100000; ++step) {
        std::optional<int64_t> next;
        for (const auto& waiter : Waiters())
            if (const std::optional<int64_t> due = waiter->NextDueMs(); due && (!next || *due < *next))
                next = due;
        if (!next || *next > target) break;
        MoveTo(*next);
    }
    MoveTo(target);
}

} // namespace kez
