/*
 * Keeps the publisher-confirm record of one channel. The publish-order guard pairs a channel mutex
 * with a per-thread chain of held guards, so re-entry on the same channel is caught before it
 * could deadlock. Everything else runs under FLock: Add extends or opens runs of numbers, Confirm
 * removes one number or a prefix and counts a pending report, and Settled retires that report and
 * wakes waiters. End drains what is left. Wait succeeds only when nothing is outstanding and no
 * nack or leftover was seen, then clears that failure.
 */
#include "kezAMQP_Confirms.h"

#include <algorithm>
#include <stdexcept>

namespace kez {

thread_local TkezAMQPConfirms::TPublishOrder* TkezAMQPConfirms::FHeld = nullptr;

TkezAMQPConfirms::TPublishOrder::TPublishOrder(TkezAMQPConfirms& aConfirms)
    : FConfirms(aConfirms), FOuter(FHeld) {
    // The check must come before the lock: a thread locking a std::mutex it already holds would
    // wait on itself.
    for (const TPublishOrder* held = FHeld; held; held = held->FOuter)
        if (&held->FConfirms == &aConfirms)
            throw std::logic_error(
                "A publish on a confirm channel from inside the write of another publish on "
                "the same channel: it cannot be numbered in the order of the wire.");
    FConfirms.FPublishOrder.lock();
    FHeld = this;
}

TkezAMQPConfirms::TPublishOrder::~TPublishOrder() {
    // Restoring the outer holder assumes guards die in reverse order of construction, as scoped
    // objects do.
    FHeld = FOuter;
    FConfirms.FPublishOrder.unlock();
}

void TkezAMQPConfirms::Select() {
    std::lock_guard guard(FLock);
    if (FEnded) return;
    FSelected.store(true, std::memory_order_release);
}

uint64_t TkezAMQPConfirms::Add() {
    std::lock_guard guard(FLock);
    if (FEnded || !Selected()) return 0;
    const uint64_t number = FNext++;
    // Example: runs {1,3}, Add gives 4 and runs become {1,4}; after Remove(2), runs {1,1},{3,4},
    // and 5 extends {3,4}.
    if (!FRuns.empty() && FRuns.back().Last + 1 == number)
        FRuns.back().Last = number;
    else
        FRuns.push_back({number, number});
    ++FCount;
    return number;
}

bool TkezAMQPConfirms::RemoveUpTo(uint64_t aTag) {
    uint64_t removed = 0;
    // Example: runs {1,2},{4,6} and aTag 5: the first run goes (2 removed), the second becomes
    // {6,6} (2 more), so 4 in all.
    while (!FRuns.empty() && FRuns.front().First <= aTag) {
        TRun& run = FRuns.front();
        if (run.Last <= aTag) {
            removed += run.Last - run.First + 1;
            FRuns.pop_front();
        } else {
            removed += aTag - run.First + 1;
            run.First = aTag + 1;
        }
    }
    FCount -= removed;
    return removed > 0;
}

bool TkezAMQPConfirms::Remove(uint64_t aTag) {
    // The first run that does not end before aTag.
    const auto run = std::lower_bound(FRuns.begin(), FRuns.end(), aTag,
                                      [](const TRun& aRun, uint64_t aValue) { return aRun.Last < aValue; });
    if (run == FRuns.end() || run->First > aTag) return false;
    if (run->First == run->Last)
        FRuns.erase(run);
    else if (run->First == aTag)
        ++run->First;
    else if (run->Last == aTag)
        --run->Last;
    else {
        // Example: run {3,7} and aTag 5 become {3,4} and {6,7}.
        const TRun after{aTag + 1, run->Last};
        run->Last = aTag - 1;
        FRuns.insert(run + 1, after);
    }
    --FCount;
    return true;
}

TkezAMQPConfirms::TResult TkezAMQPConfirms::Confirm(uint64_t aTag, bool aMultiple, bool aAck) {
    std::lock_guard guard(FLock);
    // A multiple confirmation of 0 covers everything published so far.
    const uint64_t upTo = aMultiple && aTag == 0 ? FNext - 1 : aTag;
    // Tested before FEnded, so a number never issued is reported as such even after the end.
    if (!Selected() || (aTag == 0 && !aMultiple) || upTo >= FNext) return confirmNeverPublished;
    if (FEnded) return confirmLate;
    if (!(aMultiple ? RemoveUpTo(upTo) : Remove(upTo))) return confirmAlreadyConfirmed;
    // FFailed stays set until the next Wait reads and clears it.
    if (!aAck) FFailed = true;
    // Until Settled brings this back to 0, Wait cannot return for a drained record.
    ++FReporting;
    return confirmTaken;
}

void TkezAMQPConfirms::Settled() {
    {
        std::lock_guard guard(FLock);
        if (FReporting > 0) --FReporting;
    }
    FChanged.notify_all();
}

std::vector<uint64_t> TkezAMQPConfirms::End() {
    std::vector<uint64_t> left;
    {
        std::lock_guard guard(FLock);
        if (FEnded) return left;
        FEnded = true;
        left.reserve(FCount);
        for (const TRun& run : FRuns)
            for (uint64_t number = run.First; number <= run.Last; ++number)
                left.push_back(number);
        // Numbers left unconfirmed make the next Wait report failure.
        if (!left.empty()) FFailed = true;
        FRuns.clear();
        FCount = 0;
    }
    FChanged.notify_all();
    return left;
}

bool TkezAMQPConfirms::Ended() const {
    std::lock_guard guard(FLock);
    return FEnded;
}

bool TkezAMQPConfirms::WaitReported(TkezClockPoint aDeadline) {
    std::unique_lock lock(FLock);
    return FChanged.wait_until(lock, aDeadline, [&] { return FReporting == 0; });
}

uint64_t TkezAMQPConfirms::Outstanding() const {
    std::lock_guard guard(FLock);
    return FCount;
}

bool TkezAMQPConfirms::Wait(TkezClockPoint aDeadline, const std::atomic<bool>& aConnected) {
    std::unique_lock lock(FLock);
    const bool settled = FChanged.wait_until(lock, aDeadline, [&] {
        return (FCount == 0 && FReporting == 0) || FEnded || !aConnected.load(std::memory_order_acquire);
    });
    // A time-out, an end or a lost connection with numbers still outstanding all give false.
    const bool acked = settled && FCount == 0 && !FFailed;
    FFailed = false;
    return acked;
}

void TkezAMQPConfirms::Wake() {
    { std::lock_guard guard(FLock); }
    FChanged.notify_all();
}

} // namespace kez
