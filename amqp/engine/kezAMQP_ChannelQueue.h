// The frames of one channel waiting for their handling, in arrival order, and the one place they are handled.
// Whatever runs a channel (a thread of its own, or a worker of a pool) calls RunQueued, never two threads at
// once for one queue: that keeps a channel's events in order and never at the same time.
#pragma once

#include "kezAMQP_FramePool.h"
#include "kezBase_Clock.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

namespace kez {

/// A frame queue holds at most this many payload octets; beyond it the receiving thread waits for the worker.
inline constexpr size_t AMQPChannelQueueLimit = 64 * 1024 * 1024;

/// One channel's queued frames (see the file's comment). Held in shared ownership by its channel and its
/// runner.
class TkezAMQPChannelQueue : public std::enable_shared_from_this<TkezAMQPChannelQueue> {
public:
    /// Returns a token that keeps the engine alive while a frame is handled, or null when the engine is
    /// going.
    using TOwnerGuard = std::function<std::shared_ptr<void>()>;
    /// Told, outside the queue's lock, that the queue has something to act on.
    using TWake = std::function<void()>;
    /// Told of a frame whose handling raised.
    using TFailure = std::function<void(const std::exception&)>;

    /// Handled frames go back to aPool when there is one.
    TkezAMQPChannelQueue(TOwnerGuard aOwnerGuard, size_t aQueueLimit,
                         std::shared_ptr<TkezAMQPFramePool> aPool);
    TkezAMQPChannelQueue(const TkezAMQPChannelQueue&) = delete;
    TkezAMQPChannelQueue& operator=(const TkezAMQPChannelQueue&) = delete;

    /// Both set before the first frame comes.
    void SetWake(TWake aWake) { FWake = std::move(aWake); }
    /// A frame whose handling raised.
    void SetOnFailure(TFailure aFailure) { FOnFailure = std::move(aFailure); }

    /// Queues frames, telling the runner once when they give it something to act on; waits while the queue
    /// holds more than its limit, so that a slow channel throttles the receiving thread instead of growing
    /// without end. With aWakeOthers the runner is not told: true then means the caller must call Wake once
    /// it has queued the rest of what it received; and before this waits for room, it calls aWakeOthers, so
    /// that the runners the caller has not told yet are not held up by this one.
    bool AddFrames(TkezAMQPFrames& aFrames, const std::function<void()>* aWakeOthers = nullptr);
    /// Tells the runner that the queue has something to act on.
    void Wake() {
        if (FWake) FWake();
    }
    /// Payload octets queued and not yet handled.
    size_t QueuedBytes() const;
    /// Whether frames that give the runner something to act on wait.
    bool HasWork() const;
    /// Waits until every frame queued so far has been handled (or aDeadline passes, or the queue stops).
    /// Returns at once on the thread that runs this queue's frames.
    void WaitDrained(TkezClockPoint aDeadline);

    /// Handles everything queued so far, outside the lock; false when nothing was queued. Called by one
    /// thread at a time.
    bool RunQueued();
    /// Runs the queue on the calling thread when no runner holds it and aMayRun() still allows it once the
    /// queue is held; aRan() follows the run before the queue is let go, so that what it decides is seen by
    /// whoever takes the queue next. False when it did not run.
    template <typename TMayRun, typename TRan>
    bool TryRunHere(TMayRun&& aMayRun, TRan&& aRan) {
        if (!MarkScheduled()) return false;
        if (!aMayRun()) {
            ClearScheduled();
            return false;
        }
        RunQueued();
        aRan();
        ClearScheduled();
        if (HasWork()) Wake();
        return true;
    }
    /// From now on frames are dropped, not handled, and every waiter is released.
    void Stop();
    /// Whether Stop has been called.
    bool Stopped() const noexcept { return FStopped.load(std::memory_order_acquire); }

    /// --- for a pool: whether the queue waits for a worker or is being run (so that it is never run twice
    /// at once) ---
    /// True when this call marked it so.
    bool MarkScheduled() noexcept { return !FScheduled.exchange(true, std::memory_order_acq_rel); }
    /// Its run has ended: a later wake schedules it again.
    void ClearScheduled() noexcept { FScheduled.store(false, std::memory_order_seq_cst); }

private:
    void Handle(TkezAMQPFrame& aFrame);
    /// Waits, under aLock, until aSize more octets fit or the queue stops; false when it stopped.
    bool WaitForSpace(std::unique_lock<std::mutex>& aLock, size_t aSize,
                      const std::function<void()>* aWakeOthers);
    /// Whether the runner has something to act on once aFrame is queued behind the frames before it.
    bool GivesWork(const TkezAMQPFrame& aFrame) noexcept;

    const TOwnerGuard FOwnerGuard;
    const size_t FQueueLimit;
    const std::shared_ptr<TkezAMQPFramePool> FPool;
    TWake FWake;
    TFailure FOnFailure;
    std::atomic<bool> FStopped{false};
    std::atomic<bool> FScheduled{false};
    mutable std::mutex FLock;
    std::condition_variable FSpaceFreed;
    std::condition_variable FDrained;
    /// Swapped with the runner's batch, so that both vectors keep their room and queueing allocates nothing.
    TkezAMQPFrames FFrames;
    TkezAMQPFrames FBatch;
    size_t FBytes = 0;
    /// Frames queued or being handled.
    size_t FPending = 0;
    bool FWorkQueued = false;
    bool FReceiverWaiting = false;
    /// Where the receiving side stands in a delivered message, and the body octets it still lacks.
    enum TContentState { contentNone, contentHeaderDue, contentBodyDue };
    TContentState FContent = contentNone;
    uint64_t FContentLeft = 0;
};

} // namespace kez
