/*
 * Keeps channels listed once each until a block has been read, then hands them to their runners,
 * or defers a single run to the read cycle's end that handles them on the reader. Take hands the
 * vector out and clears each flag under the lock, so a channel can be listed again while it is
 * being woken.
 */
#include "kezAMQP_WakeList.h"

namespace kez {

void TkezAMQPWakeList::Add(TItemPtr aEntry) {
    std::lock_guard guard(FLock);
    if (aEntry->FWakeListed) return;
    aEntry->FWakeListed = true;
    FEntries.push_back(std::move(aEntry));
}

void TkezAMQPWakeList::Take(std::vector<TItemPtr>& aTaken) {
    std::lock_guard guard(FLock);
    aTaken.swap(FEntries);
    for (const TItemPtr& entry : aTaken)
        entry->FWakeListed = false;
}

void TkezAMQPWakeList::WakeAll() {
    std::vector<TItemPtr> taken;
    Take(taken);
    // In the order the channels' frames came.
    for (const TItemPtr& entry : taken)
        entry->WakeWorker();
    // The emptied vector goes back only when nothing was listed meanwhile, so its room is reused
    // rather than allocated anew.
    taken.clear();
    std::lock_guard guard(FLock);
    if (FEntries.empty()) FEntries.swap(taken);
}

void TkezAMQPWakeList::BlockRead(bool aOnReader) {
    TkezReadCycle* const cycle = aOnReader ? TkezReadCycle::Current() : nullptr;
    if (!cycle) {
        WakeAll();
        return;
    }
    {
        std::lock_guard guard(FLock);
        // FDeferred keeps one run pending per cycle however often BlockRead is called, and an
        // empty list needs none.
        if (FDeferred || FEntries.empty()) return;
        FDeferred = true;
    }
    cycle->Defer([list = shared_from_this(), cycle] { list->RunOnReader(*cycle); });
}

void TkezAMQPWakeList::RunOnReader(const TkezReadCycle& aCycle) {
    std::vector<TItemPtr> taken;
    {
        std::lock_guard guard(FLock);
        // Cleared before Take, so a channel listed after this point makes the next BlockRead defer
        // again instead of relying on a run that has already taken the list.
        FDeferred = false;
    }
    Take(taken);
    for (const TItemPtr& entry : taken) {
        // Once another thread reads, the channels left go to their runners: none waits behind a handler.
        if (aCycle.HandedOver() || !entry->RunOnReader(aCycle)) entry->WakeWorker();
    }
    taken.clear();
    std::lock_guard guard(FLock);
    if (FEntries.empty()) FEntries.swap(taken);
}

} // namespace kez
