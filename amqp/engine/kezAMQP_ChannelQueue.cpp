#include "kezAMQP_ChannelQueue.h"

#include "kezAMQP_Helpers.h"
#include "kezAMQP_WireBuffer.h"
#include "kezBase_ReadCycle.h"

#include <stdexcept>

namespace kez {

namespace {
// The queue whose frames the calling thread is handling, if any.
thread_local const TkezAMQPChannelQueue* RunningQueue = nullptr;
} // namespace

TkezAMQPChannelQueue::TkezAMQPChannelQueue(TOwnerGuard aOwnerGuard, size_t aQueueLimit,
                                           std::shared_ptr<TkezAMQPFramePool> aPool)
    : FOwnerGuard(std::move(aOwnerGuard)), FQueueLimit(aQueueLimit), FPool(std::move(aPool)) {}

bool TkezAMQPChannelQueue::WaitForSpace(std::unique_lock<std::mutex>& aLock, size_t aSize,
                                        const std::function<void()>* aWakeOthers) {
    // A frame always fits into an empty queue, however large it is.
    while (FBytes > 0 && FBytes + aSize > FQueueLimit && !Stopped()) {
        FReceiverWaiting = true;
        // The runner may be asleep on frames queued by this very call.
        FWorkQueued = true;
        aLock.unlock();
        if (aWakeOthers) (*aWakeOthers)();
        Wake();
        aLock.lock();
        if (FBytes > 0 && FBytes + aSize > FQueueLimit && !Stopped()) FSpaceFreed.wait(aLock);
    }
    FReceiverWaiting = false;
    return !Stopped(); // the channel is going; its frames go with it
}

bool TkezAMQPChannelQueue::GivesWork(const TkezAMQPFrame& aFrame) noexcept {
    // The content header and the body frames of a delivered message only gather octets until the message is
    // whole: the runner is told of the whole message, not once per received block of a large one. Content
    // that did not follow its method (or does not add up) is told at once, so that it reports the fault.
    const TBytes& payload = aFrame.Payload().Payload();
    switch (aFrame.Header().Type()) {
    case amqpFrameMethod: {
        const TkezAMQPMethod method = payload.size() >= 4
                                          ? GetAMQPMethod(GetAMQPClass(wire::LoadBE16(payload.data())),
                                                          wire::LoadBE16(payload.data() + 2))
                                          : amqpMethodNone;
        FContent = method == amqpBasicDeliver || method == amqpBasicGetOk || method == amqpBasicReturn
                       ? contentHeaderDue
                       : contentNone;
        return true;
    }
    case amqpFrameHeader:
        // Class, weight, then the body size.
        if (FContent == contentHeaderDue && payload.size() >= 12) {
            FContentLeft = wire::LoadBE64(payload.data() + 4);
            FContent = FContentLeft > 0 ? contentBodyDue : contentNone;
            return FContent == contentNone;
        }
        break;
    case amqpFrameBody:
        if (FContent == contentBodyDue && static_cast<uint64_t>(aFrame.Header().Size()) < FContentLeft) {
            FContentLeft -= static_cast<uint64_t>(aFrame.Header().Size());
            return false;
        }
        break;
    default: break;
    }
    FContent = contentNone;
    return true;
}

bool TkezAMQPChannelQueue::AddFrames(TkezAMQPFrames& aFrames, const std::function<void()>* aWakeOthers) {
    std::unique_lock lock(FLock);
    bool work = false;
    for (std::unique_ptr<TkezAMQPFrame>& frame : aFrames) {
        const auto size = static_cast<size_t>(frame->Header().Size());
        if (!WaitForSpace(lock, size, aWakeOthers)) return false;
        work = GivesWork(*frame) || work;
        FFrames.push_back(std::move(frame));
        FBytes += size;
        ++FPending;
    }
    if (!work) return false;
    FWorkQueued = true;
    if (aWakeOthers) return true;
    lock.unlock();
    Wake();
    return false;
}

size_t TkezAMQPChannelQueue::QueuedBytes() const {
    std::lock_guard guard(FLock);
    return FBytes;
}

bool TkezAMQPChannelQueue::HasWork() const {
    std::lock_guard guard(FLock);
    return FWorkQueued;
}

void TkezAMQPChannelQueue::WaitDrained(TkezClockPoint aDeadline) {
    if (RunningQueue == this) return;
    // A handler run where its frames were read lets reading go on elsewhere while it waits.
    if (RunningQueue) TkezReadCycle::HandOverCurrent();
    {
        // Frames of an incomplete message are handled too.
        std::lock_guard guard(FLock);
        FWorkQueued = true;
    }
    Wake();
    std::unique_lock lock(FLock);
    FDrained.wait_until(lock, aDeadline, [this] { return FPending == 0 || Stopped(); });
}

void TkezAMQPChannelQueue::Stop() {
    FStopped.store(true, std::memory_order_release);
    { std::lock_guard guard(FLock); }
    FSpaceFreed.notify_all();
    FDrained.notify_all();
}

bool TkezAMQPChannelQueue::RunQueued() {
    {
        // Everything queued so far is taken at once and handled outside the lock: the receiving thread never
        // waits for a running event handler, and one wake-up serves a whole burst.
        std::lock_guard guard(FLock);
        FBatch.swap(FFrames);
        FWorkQueued = false;
    }
    if (FBatch.empty()) return false;
    const TkezAMQPChannelQueue* const outer = RunningQueue;
    RunningQueue = this;
    size_t handled = 0;
    size_t count = 0;
    {
        // Declared first, released last: the engine may be destroyed right here when this was its last
        // holder. Taken once for the whole burst.
        std::shared_ptr<void> ownerAlive;
        if (FOwnerGuard) ownerAlive = FOwnerGuard();
        for (std::unique_ptr<TkezAMQPFrame>& frame : FBatch) {
            if (Stopped() || (FOwnerGuard && !ownerAlive)) break;
            handled += static_cast<size_t>(frame->Header().Size());
            ++count;
            Handle(*frame);
            // What the handling made of the frame goes now, not with the rest of the burst.
            frame->Clear();
        }
    }
    RunningQueue = outer;
    size_t dropped = 0;
    for (size_t i = count; i < FBatch.size(); ++i)
        dropped += static_cast<size_t>(FBatch[i]->Header().Size());
    const size_t frames = FBatch.size();
    if (FPool)
        FPool->Return(FBatch);
    else
        FBatch.clear();
    std::lock_guard guard(FLock);
    FBytes -= handled + dropped;
    FPending -= frames;
    if (FReceiverWaiting) FSpaceFreed.notify_all();
    if (FPending == 0) FDrained.notify_all();
    return true;
}

void TkezAMQPChannelQueue::Handle(TkezAMQPFrame& aFrame) {
    try {
        aFrame.DoReadPayload();
    } catch (const std::exception& e) {
        if (FOnFailure) FOnFailure(e);
    } catch (...) {
        if (FOnFailure) FOnFailure(std::runtime_error("Unknown exception while handling a frame."));
    }
}

} // namespace kez
