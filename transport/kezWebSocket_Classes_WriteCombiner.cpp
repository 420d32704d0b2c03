#include "kezWebSocket_Classes_WriteCombiner.h"

#include "kezSocket_Errors.h"

#include <pthread.h>

namespace kez {

namespace {
// A write up to this size is copied for the writer under way; a larger one waits for the role and goes out
// without a copy.
constexpr size_t CopiedWriteUpTo = 16 * 1024;
// What may wait for the writer before further writers wait for the role instead.
constexpr size_t MostWaiting = 256 * 1024;
// A write that starts this soon after a direct send ended is taken for part of a burst. A thread publishing
// flat out comes back within a microsecond or two; a request that waits for its answer takes tens.
constexpr auto BurstGap = std::chrono::microseconds(10);
// How long the writer thread stays on after its last send before it lets the role go and sleeps.
constexpr auto FlusherStay = std::chrono::microseconds(50);
} // namespace

TkezWriteCombiner::TkezWriteCombiner(TSend aSend, TFailed aFailed)
    : FSend(std::move(aSend)), FFailed(std::move(aFailed)) {}

TkezWriteCombiner::~TkezWriteCombiner() {
    {
        std::lock_guard guard(FLock);
        FStopping = true;
        FWaiting.clear();
    }
    FFlusherCalled.notify_all();
    if (FFlusher.joinable()) FFlusher.join();
}

void TkezWriteCombiner::Leave(TBytesPieces aPieces) {
    for (const TBytesView piece : aPieces)
        FWaiting.insert(FWaiting.end(), piece.begin(), piece.end());
    FWaitingSize.store(FWaiting.size(), std::memory_order_release);
}

void TkezWriteCombiner::Write(TBytesPieces aPieces) {
    const size_t size = PiecesSize(aPieces);
    if (size == 0) return;
    const auto me = std::this_thread::get_id();
    std::unique_lock lock(FLock);
    for (;;) {
        if (FFailure) std::rethrow_exception(FFailure);
        if (FClosed || FStopping) throw EkezClosedSocket("Socket is closed.");
        if (FRole == TRole::None) break;
        if (FRole == TRole::Caller && FHolder == me) {
            // Within this thread's Hold: straight out, between nothing of anyone else.
            lock.unlock();
            try {
                FSend(aPieces);
            } catch (...) {
                lock.lock();
                NoteFailure(std::current_exception());
                throw;
            }
            return;
        }
        if (size <= CopiedWriteUpTo && FWaiting.size() + size <= MostWaiting) {
            Leave(aPieces);
            return;
        }
        AwaitRoleChange(lock);
    }
    // The line is idle: this thread sends its own octets itself, at once.
    FRole = TRole::Caller;
    FHolder = me;
    FHolds = 1;
    lock.unlock();
    // Only the role's holder reads or writes the burst's times.
    FDirectStart = TClock::now();
    try {
        FSend(aPieces);
    } catch (...) {
        lock.lock();
        NoteFailure(std::current_exception());
        FreeRole();
        throw;
    }
    DrainAndRelease(true);
}

void TkezWriteCombiner::Hold() {
    const auto me = std::this_thread::get_id();
    std::unique_lock lock(FLock);
    if (FRole == TRole::Caller && FHolder == me) {
        ++FHolds;
        return;
    }
    while (FRole != TRole::None)
        AwaitRoleChange(lock);
    FRole = TRole::Caller;
    FHolder = me;
    FHolds = 1;
}

void TkezWriteCombiner::Release() {
    {
        std::lock_guard guard(FLock);
        if (FRole != TRole::Caller || FHolder != std::this_thread::get_id() || FHolds == 0) return;
        if (--FHolds > 0) return;
    }
    DrainAndRelease(false);
}

void TkezWriteCombiner::Close() {
    {
        std::lock_guard guard(FLock);
        FClosed = true;
        FWaiting.clear();
        FWaitingSize.store(0, std::memory_order_relaxed);
    }
    FRoleFreed.notify_all();
}

void TkezWriteCombiner::NoteFailure(std::exception_ptr aFailure) {
    if (!FFailure) FFailure = std::move(aFailure);
    FWaiting.clear();
    FWaitingSize.store(0, std::memory_order_relaxed);
    FRoleFreed.notify_all();
}

void TkezWriteCombiner::AwaitRoleChange(std::unique_lock<TkezBriefLock>& aLock) {
    // Counted, so that the writer thread hands the role over at once instead of staying on.
    ++FRoleWaiters;
    FRoleFreed.wait(aLock);
    --FRoleWaiters;
}

void TkezWriteCombiner::FreeRole() {
    FRole = TRole::None;
    FHolder = {};
    FHolds = 0;
    if (FRoleWaiters > 0) FRoleFreed.notify_all();
}

bool TkezWriteCombiner::SendWaiting(std::unique_lock<TkezBriefLock>& aLock) {
    std::swap(FWaiting, FSending);
    FWaitingSize.store(0, std::memory_order_relaxed);
    aLock.unlock();
    std::exception_ptr failure;
    try {
        const TBytesView block(FSending);
        FSend(TBytesPieces(&block, 1));
    } catch (...) {
        failure = std::current_exception();
    }
    FSending.clear();
    aLock.lock();
    if (!failure) return true;
    // The writers of these octets have returned: the connection hears of it through FFailed, unless it is
    // going anyway (a send cut short by the close).
    const bool report = !FFailure && !FClosed && !FStopping;
    NoteFailure(failure);
    if (report) {
        aLock.unlock();
        FFailed(failure);
        aLock.lock();
    }
    return false;
}

void TkezWriteCombiner::DrainAndRelease(bool aDirect) {
    std::unique_lock lock(FLock);
    while (!FFailure && !FClosed && !FWaiting.empty())
        if (!SendWaiting(lock)) break;
    if (!aDirect || FFailure || FClosed || FStopping) {
        FreeRole();
        return;
    }
    const auto now = TClock::now();
    const bool burst = FDirectStart - FLastDirectEnd < BurstGap && FRoleWaiters == 0;
    FLastDirectEnd = now;
    if (!burst) {
        FreeRole();
        return;
    }
    // Writes come closely: the writer thread keeps the role, so that the next ones only leave their octets.
    FRole = TRole::Flusher;
    FHolder = {};
    FHolds = 0;
    if (!FFlusher.joinable())
        FFlusher = std::thread([this] { RunFlusher(); });
    else
        FFlusherCalled.notify_one();
}

bool TkezWriteCombiner::AwaitWork(std::unique_lock<TkezBriefLock>& aLock) {
    const auto until = TClock::now() + FlusherStay;
    for (;;) {
        if (FStopping || FFailure || FClosed) return false;
        if (!FWaiting.empty()) return true;
        // Someone waits for the role (a large write or a Hold): it goes to them at once.
        if (FRoleWaiters > 0) return false;
        aLock.unlock();
        bool late = false;
        for (int spin = 0; FWaitingSize.load(std::memory_order_acquire) == 0; ++spin) {
            if (FRoleWaiters.load(std::memory_order_relaxed) > 0) break;
            TkezBriefLock::Relax();
            if (spin % 64 == 63 && TClock::now() >= until) {
                late = true;
                break;
            }
        }
        aLock.lock();
        if (late && FWaiting.empty()) return false;
    }
}

void TkezWriteCombiner::RunFlusher() {
    pthread_setname_np(pthread_self(), "TCP write");
    std::unique_lock lock(FLock);
    for (;;) {
        FFlusherCalled.wait(lock, [&] { return FStopping || FRole == TRole::Flusher; });
        if (FStopping) return;
        while (AwaitWork(lock))
            if (!SendWaiting(lock)) break;
        if (FRole == TRole::Flusher) FreeRole();
    }
}

} // namespace kez
