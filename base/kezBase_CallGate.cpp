/*
 * Tracks, per thread, how deep its calls are inside a guarded object, and refuses new calls once
 * closed. Enter and the entry's Leave adjust a shared list under one mutex. Close clears the open
 * flag under that mutex, then waits until only the closing thread remains inside.
 */
#include "kezBase_CallGate.h"

#include "kezBase_MainThread.h"

#include <chrono>
#include <cstdio>

namespace kez {

TkezCallGate::TEntry TkezCallGate::Enter() {
    const auto self = std::this_thread::get_id();
    std::lock_guard guard(FLock);
    if (!FOpen) return TEntry();
    // A thread already inside only deepens its count, so a call that re-enters through a handler
    // leaves when its outermost entry goes.
    for (auto& [thread, depth] : FInside)
        if (thread == self) {
            ++depth;
            return TEntry(this);
        }
    FInside.emplace_back(self, 1);
    return TEntry(this);
}

void TkezCallGate::Leave() {
    const auto self = std::this_thread::get_id();
    std::lock_guard guard(FLock);
    for (size_t i = 0; i < FInside.size(); ++i) {
        if (FInside[i].first != self) continue;
        if (--FInside[i].second == 0) {
            // The last pair fills the gap; order does not matter because lookups scan the list.
            FInside[i] = FInside.back();
            FInside.pop_back();
        }
        break;
    }
    // Only a closing owner waits for calls to leave.
    if (!FOpen) FLeft.notify_all();
}

bool TkezCallGate::IsOpen() const {
    std::lock_guard guard(FLock);
    return FOpen;
}

void TkezCallGate::Close(int aReportAfterMs) {
    const auto start = std::chrono::steady_clock::now();
    auto deadline = start + std::chrono::milliseconds(aReportAfterMs);
    bool reported = false;
    const auto self = std::this_thread::get_id();
    // The closing thread's own depth is ignored, so a destructor run from inside a call does not
    // wait on itself.
    const auto onlySelf = [&] {
        return FInside.empty() || (FInside.size() == 1 && FInside.front().first == self);
    };
    const auto dispatcher = MainThreadDispatcher();
    const bool mainThread = dispatcher && dispatcher->IsMainThread();
    std::unique_lock lock(FLock);
    FOpen = false;
    while (!onlySelf()) {
        if (!reported && std::chrono::steady_clock::now() >= deadline) {
            // Going on would let the calls inside run into an object that is gone: wait, but say so.
            size_t others = 0;
            for (const auto& inside : FInside)
                others += inside.first != self ? 1 : 0;
            std::fprintf(
                stderr,
                "kez: an object being destroyed still has calls of %zu other thread(s) inside after %d ms "
                "(a handler that does not return?); waiting for them to leave\n",
                others, aReportAfterMs);
            reported = true;
            // Moving the deadline out of reach keeps the report to a single line.
            deadline = std::chrono::steady_clock::time_point::max();
        }
        // On the main thread the wait is a 5 ms poll between runs of queued calls, so a thread
        // blocked waiting on the main thread can finish and leave.
        if (mainThread) {
            lock.unlock();
            dispatcher->RunWaitingCalls();
            lock.lock();
            FLeft.wait_for(lock, std::chrono::milliseconds(5));
        } else {
            if (reported)
                FLeft.wait(lock);
            else
                FLeft.wait_until(lock, deadline);
        }
    }
}

} // namespace kez
