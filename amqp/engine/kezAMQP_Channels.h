// The channel table: one entry per AMQP channel, each with the queue of its frames (handled in arrival order
// on a thread of its own, or on the engine's worker pool), its synchronous-request record and the state the
// engine keeps for it.
//
// Entries are held in shared ownership: a waiter or a worker that still holds an entry keeps it alive after
// the table has removed it. Workers are owned by their entry and also registered with the table, which stops
// and joins every one of them (also those of removed entries) before it goes.
#pragma once

#include "kezAMQP_ChannelQueue.h"
#include "kezAMQP_Confirms.h"
#include "kezAMQP_Events.h"
#include "kezAMQP_FramePool.h"
#include "kezAMQP_Requests.h"
#include "kezAMQP_WorkerPool.h"
#include "kezBase_Clock.h"
#include "kezBase_ReadCycle.h"
#include "kezBase_WakeSignal.h"
#include "kezWebSocket_Classes_Queues.h"
#include "kezWebSocket_Classes_Threads.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kez {

/// The thread of its own that runs one channel's queue when the engine has no worker pool: it sleeps until
/// the queue has something to act on.
class TkezAMQPChannelThread : public TkezVoxThread {
public:
    /// Named aName for debuggers; wires itself as aQueue's wake-up. Start it once made.
    TkezAMQPChannelThread(std::string aName, std::shared_ptr<TkezAMQPChannelQueue> aQueue);
    ~TkezAMQPChannelThread() override;

protected:
    void Execute() override;
    void DoTerminate() override;

private:
    const std::shared_ptr<TkezAMQPChannelQueue> FQueue;
    // Shared with the queue's wake-up, which may outlive this thread.
    const std::shared_ptr<TkezWakeSignal> FFrameQueued = std::make_shared<TkezWakeSignal>();
};

class TkezAMQPChannelThreads;
class TkezAMQPWakeList;

/// One channel as the engine keeps it: its number and name, its state, its requests whose replies are due,
/// the message under way, its confirms and its delivery-tag offset.
class TkezAMQPChannelThreadItem : public TkezQueueItemBase,
                                  public std::enable_shared_from_this<TkezAMQPChannelThreadItem> {
public:
    TkezAMQPChannelThreadItem(uint16_t aNumber, std::string aChannel);
    ~TkezAMQPChannelThreadItem() override;

    /// The application's name; empty for entries created by frame routing.
    const std::string& Channel() const noexcept { return FChannel; }
    uint16_t Number() const noexcept { return FNumber; }

    /// The broker's last Channel.Close for this channel (copies; empty until one came).
    TkezAMQPFramePayload_Method_ChannelClose ChannelClose() const;
    void SetChannelClose(const TkezAMQPFramePayload_Method_ChannelClose& aClose);
    /// The last QoS requested on this channel.
    TkezAMQPFramePayload_Method_BasicQoS QoS() const;
    void SetQoS(const TkezAMQPFramePayload_Method_BasicQoS& aQoS);

    bool Flow() const noexcept { return FFlow.load(std::memory_order_acquire); }
    void SetFlow(bool aValue) noexcept { FFlow.store(aValue, std::memory_order_release); }
    /// The channel's last lifecycle method: Open, OpenOk, Close (by the broker) or CloseOk.
    TkezAMQPMethod MethodId() const noexcept { return FMethodId.load(std::memory_order_acquire); }
    void SetMethodId(TkezAMQPMethod aValue) noexcept { FMethodId.store(aValue, std::memory_order_release); }

    /// Its requests whose replies are due, in the order they were written.
    TkezAMQPRequestQueue& Requests() noexcept { return FRequests; }
    /// --- the reply being handled, on this channel's worker alone ---
    /// A reply came: the oldest request it answers is the one its handling reports on.
    void BeginAnswer(TkezAMQPMethod aReply) { FAnswering = FRequests.Take(aReply); }
    /// The request the reply being handled answers; null for a reply nobody asked for.
    const TkezAMQPRequest* Answering() const noexcept { return FAnswering.get(); }
    /// The reply has been handled (or its waiter must hear of it before the handling goes on): its request
    /// ends with it and the reply's arguments. Once per reply; later calls do nothing.
    void EndAnswer(TkezAMQPFrame& aReply);
    /// The message being assembled; touched only by this channel's worker and the handlers it runs.
    TkezAMQPMessageContent& MessageContent() noexcept { return FMessageContent; }
    /// Its publishes awaiting the broker's confirmation, once in confirm mode.
    TkezAMQPConfirms& Confirms() noexcept { return FConfirms; }
    /// Delivery tags as the application sees them: the broker's plus an offset that a recovered channel takes
    /// over from its lost predecessor, so that a tag of the lost connection is never taken for a new one.
    uint64_t DeliveryTagOffset() const noexcept { return FDeliveryTagOffset.load(std::memory_order_acquire); }
    void SetDeliveryTagOffset(uint64_t aValue) noexcept {
        FDeliveryTagOffset.store(aValue, std::memory_order_release);
    }
    /// The highest tag delivered to the application (offset included).
    uint64_t LastDeliveryTag() const noexcept { return FLastDeliveryTag.load(std::memory_order_acquire); }
    void NoteDeliveryTag(uint64_t aTag) noexcept {
        if (aTag > LastDeliveryTag()) FLastDeliveryTag.store(aTag, std::memory_order_release);
    }

    /// With aWakeOthers, see TkezAMQPChannelQueue::AddFrames.
    bool AddFrames(TkezAMQPFrames& aFrames, const std::function<void()>* aWakeOthers = nullptr);
    void AddFrame(std::unique_ptr<TkezAMQPFrame> aFrame);
    /// Tells the worker that frames wait (after AddFrames with aWakeOthers).
    void WakeWorker() {
        if (FQueue) FQueue->Wake();
    }
    /// Handles the queued frames on the calling thread, the one that read them (aCycle's), when nothing else
    /// runs them; false when the worker must be told instead. A channel whose handler held that thread until
    /// reading moved on is left to its worker from then on.
    bool RunOnReader(const TkezReadCycle& aCycle);
    /// Payload octets queued for the worker and not yet handled.
    size_t QueuedBytes() const { return FQueue ? FQueue->QueuedBytes() : 0; }
    /// Waits until every frame queued so far has been handled (or aDeadline passes, or the channel ends).
    /// Returns at once on the channel's own worker.
    void WaitDrained(TkezClockPoint aDeadline) {
        if (FQueue) FQueue->WaitDrained(aDeadline);
    }
    /// Tells the worker to stop and raises OnTerminate, whose handler removes the entry from its table.
    void Terminate();
    /// True once Terminate ran: the entry has left, or is leaving, the table.
    bool Ended() const noexcept { return FEnded.load(std::memory_order_acquire); }
    /// Left behind (TkezAMQPChannelThreads::Abandon): closing under its number, its name free again.
    bool Abandoned() const noexcept { return FAbandoned.load(std::memory_order_acquire); }

    TkezAMQPThreadExceptionEvent OnException;
    TNotifyEvent OnTerminate;

protected:
    virtual void OnThreadExceptionEvent(TObject* Sender, const std::exception& E);

private:
    friend class TkezAMQPChannelThreads;
    friend class TkezAMQPWakeList;
    /// Makes the channel's queue; with aWorkers it runs there, else on a thread of its own (returned).
    std::shared_ptr<TkezAMQPChannelThread> StartWorker(TkezAMQPChannelQueue::TOwnerGuard aOwnerGuard,
                                                       size_t aQueueLimit,
                                                       std::shared_ptr<TkezAMQPFramePool> aPool,
                                                       const std::shared_ptr<TkezAMQPWorkerPool>& aWorkers);

    const uint16_t FNumber;
    const std::string FChannel;
    std::atomic<bool> FEnded{false};
    std::atomic<bool> FAbandoned{false};
    /// In a wake list (under that list's lock).
    bool FWakeListed = false;
    std::atomic<bool> FOffReader{false};
    std::shared_ptr<TkezAMQPChannelQueue> FQueue;
    std::shared_ptr<TkezAMQPChannelThread> FThread;
    mutable std::mutex FLock;
    TkezAMQPFramePayload_Method_ChannelClose FChannelClose;
    TkezAMQPFramePayload_Method_BasicQoS FQoS;
    std::atomic<bool> FFlow{true};
    std::atomic<TkezAMQPMethod> FMethodId{amqpChannOpen};
    TkezAMQPRequestQueue FRequests;
    TkezAMQPRequestPtr FAnswering;
    TkezAMQPMessageContent FMessageContent;
    TkezAMQPConfirms FConfirms;
    std::atomic<uint64_t> FDeliveryTagOffset{0};
    std::atomic<uint64_t> FLastDeliveryTag{0}; // written by the worker alone
};

/// The engine's channels, found by name or number.
class TkezAMQPChannelThreads : public TkezQueue<TkezAMQPChannelThreadItem> {
public:
    using TItemPtr = std::shared_ptr<TkezAMQPChannelThreadItem>;

    TkezAMQPChannelThreads() = default;
    ~TkezAMQPChannelThreads() override;

    /// Registers a name under the next channel number and returns the number; 0 when the name is in use.
    /// A name whose channel is closed (by the broker, or by a confirmed close) is given a fresh entry. Raises
    /// std::runtime_error when all 65535 numbers have been used.
    uint16_t AddChannel(const std::string& aChannel);
    /// The first entry with that name (exact, case-sensitive) that is not abandoned, or null.
    TItemPtr GetChannel(const std::string& aChannel) const;
    TItemPtr GetChannel(uint16_t aId) const;
    /// Queues received frames, all of one channel, on that channel's worker, creating an unnamed entry for a
    /// number without one. With aWakeLater, an entry whose worker must be told is added there instead, for
    /// the caller to wake once it has queued everything it received: the workers of a block's many channels
    /// are each woken once for the block, not once for each message.
    void AddFrames(TkezAMQPFrames& aFrames, TkezAMQPWakeList* aWakeLater = nullptr);
    void AddFrame(std::unique_ptr<TkezAMQPFrame> aFrame);
    /// Every entry, for walks outside the lock.
    std::vector<TItemPtr> Items() const;
    /// The entry keeps its number until its channel's close is over, and gives up its name: lookups by name
    /// pass it by, and the name may be opened again at once under a new number.
    void Abandon(TkezAMQPChannelThreadItem& aEntry);
    /// Whether any entry is abandoned now: a cheap look before a lookup.
    bool AnyAbandoned() const noexcept { return FAbandonedCount.load(std::memory_order_acquire) > 0; }

    TkezThreadSafeInteger& Id() noexcept { return FId; }
    void SetOwnerGuard(TkezAMQPChannelQueue::TOwnerGuard aGuard) { FOwnerGuard = std::move(aGuard); }
    void SetQueueLimit(size_t aBytes) noexcept { FQueueLimit = aBytes; }
    /// Where the workers return handled frames; set before the first entry is made.
    void SetFramePool(std::shared_ptr<TkezAMQPFramePool> aPool) { FFramePool = std::move(aPool); }
    /// How many workers the channels share, read when the first entry is made (see
    /// TkezAMQPOptions::ChannelWorkers): 0, a thread for each channel.
    void SetWorkerCount(std::function<uint32_t()> aCount) { FWorkerCount = std::move(aCount); }
    /// The shared workers, once the first entry made them; null with a thread for each channel.
    std::shared_ptr<TkezAMQPWorkerPool> WorkerPool() const;
    /// Stops every worker and waits for them (never for the calling thread's own); entries are released.
    void Shutdown();

    TkezAMQPThreadExceptionEvent OnException;

protected:
    virtual void OnItemTerminateEvent(TObject* Sender);
    virtual void OnItemExceptionEvent(TObject* Sender, const std::exception& E);

private:
    /// Under the table lock.
    TItemPtr FindNumber(uint16_t aId) const;
    TItemPtr CreateEntry(uint16_t aNumber, const std::string& aChannel);
    void PruneFinishedWorkers();

    TkezThreadSafeInteger FId;
    std::atomic<int> FAbandonedCount{0};
    TkezAMQPChannelQueue::TOwnerGuard FOwnerGuard;
    size_t FQueueLimit = AMQPChannelQueueLimit;
    std::shared_ptr<TkezAMQPFramePool> FFramePool;
    std::function<uint32_t()> FWorkerCount;
    bool FWorkersChosen = false;
    std::shared_ptr<TkezAMQPWorkerPool> FWorkerPool;
    mutable std::mutex FWorkersLock;
    std::vector<std::shared_ptr<TkezAMQPChannelThread>> FWorkers;
};

} // namespace kez
