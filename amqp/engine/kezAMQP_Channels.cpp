#include "kezAMQP_Channels.h"
#include "kezAMQP_WakeList.h"

#include "kezBase_Format.h"

#include <stdexcept>

namespace kez {

// --- worker ---

TkezAMQPChannelThread::TkezAMQPChannelThread(std::string aName, std::shared_ptr<TkezAMQPChannelQueue> aQueue)
    : TkezVoxThread(false, std::move(aName)), FQueue(std::move(aQueue)) {
    FQueue->SetWake([signal = FFrameQueued] { signal->Notify(); });
}

TkezAMQPChannelThread::~TkezAMQPChannelThread() { StopAndJoin(); }

void TkezAMQPChannelThread::DoTerminate() {
    FQueue->Stop();
    FFrameQueued->Notify();
}

void TkezAMQPChannelThread::Execute() {
    for (;;) {
        const uint32_t epoch = FFrameQueued->Epoch();
        if (Terminated()) break;
        // The receiving thread may be running the queue itself (an idle channel's frames, handled where
        // they were read); it wakes this thread again if it leaves frames behind. Woken with nothing to act
        // on (at its start), this thread does not take the queue from under it.
        if (!FQueue->HasWork() || !FQueue->MarkScheduled()) {
            FFrameQueued->Wait(epoch);
            continue;
        }
        const bool ran = FQueue->RunQueued();
        FQueue->ClearScheduled();
        if (!ran) FFrameQueued->Wait(epoch);
    }
}

// --- entry ---

TkezAMQPChannelThreadItem::TkezAMQPChannelThreadItem(uint16_t aNumber, std::string aChannel)
    : FNumber(aNumber), FChannel(std::move(aChannel)) {
    SetID(std::to_string(aNumber));
}

TkezAMQPChannelThreadItem::~TkezAMQPChannelThreadItem() {
    if (FQueue) FQueue->Stop();
    if (FThread) FThread->Terminate();
}

std::shared_ptr<TkezAMQPChannelThread>
TkezAMQPChannelThreadItem::StartWorker(TkezAMQPChannelQueue::TOwnerGuard aOwnerGuard, size_t aQueueLimit,
                                       std::shared_ptr<TkezAMQPFramePool> aPool,
                                       const std::shared_ptr<TkezAMQPWorkerPool>& aWorkers) {
    FQueue = std::make_shared<TkezAMQPChannelQueue>(std::move(aOwnerGuard), aQueueLimit, std::move(aPool));
    std::weak_ptr<TkezAMQPChannelThreadItem> weak = weak_from_this();
    FQueue->SetOnFailure([weak](const std::exception& E) {
        if (auto entry = weak.lock()) entry->OnThreadExceptionEvent(entry.get(), E);
    });
    if (aWorkers) {
        FQueue->SetWake([workers = std::weak_ptr(aWorkers), queue = FQueue.get()] {
            if (auto pool = workers.lock()) pool->Schedule(*queue);
        });
        return nullptr;
    }
    FThread = std::make_shared<TkezAMQPChannelThread>("AMQP channel " + ID(), FQueue);
    FThread->Start();
    return FThread;
}

TkezAMQPFramePayload_Method_ChannelClose TkezAMQPChannelThreadItem::ChannelClose() const {
    std::lock_guard guard(FLock);
    return FChannelClose;
}

void TkezAMQPChannelThreadItem::SetChannelClose(const TkezAMQPFramePayload_Method_ChannelClose& aClose) {
    std::lock_guard guard(FLock);
    FChannelClose.SetReplyCode(aClose.ReplyCode());
    FChannelClose.SetReplyText(aClose.ReplyText());
    FChannelClose.SetFailClassId(aClose.FailClassId());
    FChannelClose.SetFailMethodId(aClose.FailMethodId());
}

TkezAMQPFramePayload_Method_BasicQoS TkezAMQPChannelThreadItem::QoS() const {
    std::lock_guard guard(FLock);
    return FQoS;
}

void TkezAMQPChannelThreadItem::SetQoS(const TkezAMQPFramePayload_Method_BasicQoS& aQoS) {
    std::lock_guard guard(FLock);
    FQoS.SetPrefetchSize(aQoS.PrefetchSize());
    FQoS.SetPrefetchCount(aQoS.PrefetchCount());
    FQoS.SetGlobal(aQoS.Global());
}

void TkezAMQPChannelThreadItem::EndAnswer(TkezAMQPFrame& aReply) {
    const TkezAMQPRequestPtr request = std::move(FAnswering);
    if (!request || aReply.Header().Type() != amqpFrameMethod) return;
    // The reply's arguments go to the request, for whoever reads what the broker chose (a queue's name).
    TkezAMQPFramePayloadType_Method& method = aReply.Payload_Method();
    request->Complete(method.MethodId(), method.ReleasePayload());
}

void TkezAMQPChannelThreadItem::AddFrame(std::unique_ptr<TkezAMQPFrame> aFrame) {
    TkezAMQPFrames frames;
    frames.push_back(std::move(aFrame));
    AddFrames(frames);
}

bool TkezAMQPChannelThreadItem::AddFrames(TkezAMQPFrames& aFrames, const std::function<void()>* aWakeOthers) {
    return FQueue && FQueue->AddFrames(aFrames, aWakeOthers);
}

void TkezAMQPChannelThreadItem::Terminate() {
    FEnded.store(true, std::memory_order_release);
    if (FQueue) FQueue->Stop();
    if (FThread) FThread->Terminate();
    OnTerminate.Fire(this);
}

void TkezAMQPChannelThreadItem::OnThreadExceptionEvent(TObject* /*Sender*/, const std::exception& E) {
    OnException.Fire(this, E);
}

// --- table ---

TkezAMQPChannelThreads::~TkezAMQPChannelThreads() { Shutdown(); }

TkezAMQPChannelThreads::TItemPtr TkezAMQPChannelThreads::FindNumber(uint16_t aId) const {
    for (const TItemPtr& item : FList)
        if (item->Number() == aId) return item;
    return nullptr;
}

TkezAMQPChannelThreads::TItemPtr TkezAMQPChannelThreads::CreateEntry(uint16_t aNumber,
                                                                     const std::string& aChannel) {
    auto entry = std::make_shared<TkezAMQPChannelThreadItem>(aNumber, aChannel);
    entry->OnTerminate = [this](TObject* aSender) { OnItemTerminateEvent(aSender); };
    entry->OnException = [this](TObject* aSender, const std::exception& E) {
        OnItemExceptionEvent(aSender, E);
    };
    std::shared_ptr<TkezAMQPWorkerPool> pool;
    {
        std::lock_guard guard(FWorkersLock);
        if (!FWorkersChosen) {
            FWorkersChosen = true;
            const uint32_t count = FWorkerCount ? FWorkerCount() : 0;
            if (count > 0) FWorkerPool = std::make_shared<TkezAMQPWorkerPool>(count);
        }
        pool = FWorkerPool;
    }
    auto worker = entry->StartWorker(FOwnerGuard, FQueueLimit, FFramePool, pool);
    if (!worker) return entry;
    std::lock_guard guard(FWorkersLock);
    PruneFinishedWorkers();
    FWorkers.push_back(std::move(worker));
    return entry;
}

void TkezAMQPChannelThreads::PruneFinishedWorkers() {
    std::erase_if(FWorkers, [](const auto& aWorker) { return aWorker->Finished(); });
}

uint16_t TkezAMQPChannelThreads::AddChannel(const std::string& aChannel) {
    TItemPtr replaced; // released after the lock
    std::lock_guard guard(FLock);
    for (auto it = FList.begin(); it != FList.end(); ++it) {
        if ((*it)->Channel() != aChannel || (*it)->Abandoned()) continue;
        // A channel the broker closed is dead, and so is one whose close was just confirmed (its entry leaves
        // the table right after its waiter was released): the name may be opened again under a new number.
        const TkezAMQPMethod state = (*it)->MethodId();
        if (state != amqpChannClose && state != amqpChannCloseOk) return 0;
        replaced = std::move(*it);
        FList.erase(it);
        break;
    }
    const int64_t next = FId.Inc();
    if (next > 65535) {
        FId.Dec();
        if (replaced) FList.push_back(std::move(replaced));
        throw std::runtime_error(Format(
            "Channel: %s cannot be opened: all 65535 channel numbers of this connection have been used.",
            {aChannel}));
    }
    const auto number = static_cast<uint16_t>(next);
    FList.push_back(CreateEntry(number, aChannel));
    return number;
}

TkezAMQPChannelThreads::TItemPtr TkezAMQPChannelThreads::GetChannel(const std::string& aChannel) const {
    std::lock_guard guard(FLock);
    for (const TItemPtr& item : FList)
        if (item->Channel() == aChannel && !item->Abandoned()) return item;
    return nullptr;
}

TkezAMQPChannelThreads::TItemPtr TkezAMQPChannelThreads::GetChannel(uint16_t aId) const {
    std::lock_guard guard(FLock);
    return FindNumber(aId);
}

std::vector<TkezAMQPChannelThreads::TItemPtr> TkezAMQPChannelThreads::Items() const {
    std::lock_guard guard(FLock);
    return FList;
}

void TkezAMQPChannelThreads::Abandon(TkezAMQPChannelThreadItem& aEntry) {
    std::lock_guard guard(FLock);
    if (!aEntry.FAbandoned.exchange(true, std::memory_order_acq_rel))
        FAbandonedCount.fetch_add(1, std::memory_order_acq_rel);
}

bool TkezAMQPChannelThreadItem::RunOnReader(const TkezReadCycle& aCycle) {
    if (!FQueue || FOffReader.load(std::memory_order_acquire)) return false;
    const bool handedOverBefore = aCycle.HandedOver();
    const uint64_t waitsBefore = aCycle.WaitsAsked();
    // Off the reader is decided while the queue is still held, and read again once it is: a reading thread
    // that takes the queue the moment it is let go must not run it.
    return FQueue->TryRunHere([this] { return !FOffReader.load(std::memory_order_acquire); },
                              [&] {
                                  // Its handler held the reading thread long enough for reading to move on,
                                  // or was about to wait (the watch may have handed reading on just before
                                  // it asked): it is not run there again.
                                  if ((!handedOverBefore && aCycle.HandedOver()) ||
                                      aCycle.WaitsAsked() != waitsBefore)
                                      FOffReader.store(true, std::memory_order_release);
                              });
}

void TkezAMQPChannelThreads::AddFrames(TkezAMQPFrames& aFrames, TkezAMQPWakeList* aWakeLater) {
    if (aFrames.empty()) return;
    const uint16_t number = aFrames.front()->Header().Channel();
    TItemPtr entry;
    {
        std::lock_guard guard(FLock);
        entry = FindNumber(number);
        if (!entry) {
            entry = CreateEntry(number, {});
            FList.push_back(entry);
        }
    }
    // Outside the table lock: this may wait while the channel's queue is full.
    if (!aWakeLater) {
        entry->AddFrames(aFrames);
        return;
    }
    // A full queue waits for its worker; the workers told of nothing yet must not wait with it (one of them
    // may bring the reply the full channel's handler waits for).
    const std::function<void()> wakeOthers = [aWakeLater] { aWakeLater->WakeAll(); };
    if (entry->AddFrames(aFrames, &wakeOthers)) aWakeLater->Add(std::move(entry));
}

void TkezAMQPChannelThreads::AddFrame(std::unique_ptr<TkezAMQPFrame> aFrame) {
    TkezAMQPFrames frames;
    frames.push_back(std::move(aFrame));
    AddFrames(frames);
}

void TkezAMQPChannelThreads::OnItemTerminateEvent(TObject* Sender) {
    auto* entry = static_cast<TkezAMQPChannelThreadItem*>(Sender);
    if (DeleteItem(entry->ID()) && entry->Abandoned())
        FAbandonedCount.fetch_sub(1, std::memory_order_acq_rel);
}

void TkezAMQPChannelThreads::OnItemExceptionEvent(TObject* Sender, const std::exception& E) {
    OnException.Fire(Sender, E);
}

std::shared_ptr<TkezAMQPWorkerPool> TkezAMQPChannelThreads::WorkerPool() const {
    std::lock_guard guard(FWorkersLock);
    return FWorkerPool;
}

void TkezAMQPChannelThreads::Shutdown() {
    std::vector<std::shared_ptr<TkezAMQPChannelThread>> workers;
    std::shared_ptr<TkezAMQPWorkerPool> pool;
    {
        std::lock_guard guard(FWorkersLock);
        workers.swap(FWorkers);
        pool = std::move(FWorkerPool);
        FWorkersChosen = false;
    }
    if (pool) pool->Shutdown();
    for (auto& worker : workers)
        worker->Terminate();
    for (auto& worker : workers) {
        // A worker that runs this (the engine released from its own handler) ends after it returns.
        if (worker->IsCurrentThread() || !worker->WaitFor(5000)) worker->SetFreeOnTerminate(true);
    }
    Clear();
    FAbandonedCount.store(0, std::memory_order_release);
}

} // namespace kez
