// Writes of many threads leave a connection through one writer at a time, gathered into as few sends as the
// socket allows. A write that finds the line idle is sent at once by its own thread: nothing is held back,
// no timer runs. A write that finds another one under way leaves a copy of its octets for the writer, which
// takes everything left meanwhile along in its next send. A thread that writes flat out on its own would
// still pay a send per write, so when writes follow each other closely, the writer role passes after a
// direct send to a thread of the connection's own, which stays on for a moment and sends what comes in the
// meantime in batches.
//
// Octets leave in the order their writes were accepted: one thread's writes stay in order, and a caller
// that numbers its writes under a lock of its own, held across Write, finds them on the wire in that order.
#pragma once

#include "kezBase_BriefLock.h"
#include "kezBase_Classes.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace kez {

/// Combines the writes of many threads into few sends (see the file's comment).
class TkezWriteCombiner {
public:
    /// Sends a block whole or raises; called by one thread at a time.
    using TSend = std::function<void(TBytesPieces)>;
    /// A send of octets whose writers had already returned failed: the connection has to learn of it
    /// another way. Called at most once, on the thread whose send failed.
    using TFailed = std::function<void(std::exception_ptr)>;

    /// aSend sends blocks; aFailed hears of a failed send of gathered octets.
    TkezWriteCombiner(TSend aSend, TFailed aFailed);
    /// Ends the writer thread; octets still waiting are dropped.
    ~TkezWriteCombiner();
    TkezWriteCombiner(const TkezWriteCombiner&) = delete;
    TkezWriteCombiner& operator=(const TkezWriteCombiner&) = delete;

    /// Sends the pieces as one block, or leaves a copy for the writer under way. Raises when this thread's
    /// own send fails, the failure of an earlier send once one has failed, and EkezClosedSocket after Close.
    void Write(TBytesPieces aPieces);
    /// Takes the writer role for this thread until the matching Release: its writes go out one after the
    /// other with nothing of other threads between them. Nests.
    void Hold();
    /// Ends a Hold; the outermost sends what other threads left meanwhile.
    void Release();
    /// Drops what waits and refuses further writes (the connection is going).
    void Close();

private:
    enum class TRole : uint8_t { None, Caller, Flusher };
    using TClock = std::chrono::steady_clock;

    /// Under FLock: appends a copy of the pieces to what waits.
    void Leave(TBytesPieces aPieces);
    /// With the role held and aLock locked: sends everything that waits. False when the send failed.
    bool SendWaiting(std::unique_lock<TkezBriefLock>& aLock);
    /// With the role held by this thread: sends what others left until nothing is left, then lets the role
    /// go, or hands it to the writer thread when writes come closely. Failures go to FFailed.
    void DrainAndRelease(bool aDirect);
    /// Under FLock (held by aLock): waits until the role is let go, a failure is noted or the writer closes.
    void AwaitRoleChange(std::unique_lock<TkezBriefLock>& aLock);
    /// Under FLock: the role is free again.
    void FreeRole();
    /// Under FLock: notes the failure, drops what waits and frees the role.
    void NoteFailure(std::exception_ptr aFailure);
    void RunFlusher();
    /// The writer thread's wait for something to send while it holds the role; false when it gave up.
    bool AwaitWork(std::unique_lock<TkezBriefLock>& aLock);

    const TSend FSend;
    const TFailed FFailed;
    alignas(64) TkezBriefLock FLock;
    std::condition_variable_any FRoleFreed;
    std::condition_variable_any FFlusherCalled;
    TRole FRole = TRole::None;
    std::thread::id FHolder;
    int FHolds = 0;
    /// Changed under FLock; the writer thread also watches it while it waits for work.
    std::atomic<size_t> FRoleWaiters{0};
    /// What waits for the writer, and the block being sent.
    TBytes FWaiting;
    TBytes FSending;
    /// FWaiting's size, for the writer thread to watch without the lock. On a line of its own: the watching
    /// would otherwise pull the lock's line away from the writer that is about to let go of it.
    alignas(64) std::atomic<size_t> FWaitingSize{0};
    std::exception_ptr FFailure;
    bool FClosed = false;
    bool FStopping = false;
    /// When a direct send last let the role go: a write that comes soon after is taken for a burst.
    TClock::time_point FLastDirectEnd{};
    TClock::time_point FDirectStart{};
    std::thread FFlusher;
};

} // namespace kez
