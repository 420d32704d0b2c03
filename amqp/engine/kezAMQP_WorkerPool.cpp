#include "kezAMQP_WorkerPool.h"

#include "kezBase_BriefLock.h"
#include "kezWebSocket_Classes_Threads.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace kez {

namespace {
class TPoolThread;
} // namespace

// Shared with the pool's threads, so that a worker let go in a handler still finds the line when it returns.
struct TkezAMQPWorkerPool::TState : std::enable_shared_from_this<TkezAMQPWorkerPool::TState> {
    TkezBriefLock Lock;
    std::condition_variable_any WorkCame;
    std::condition_variable_any WatcherCall;
    std::deque<std::shared_ptr<TkezAMQPChannelQueue>> Ready;
    /// Workers asleep.
    size_t Idle = 0;
    /// Queues taken from the line so far: the watcher's sign that it moves.
    uint64_t Taken = 0;
    bool Stopping = false;
    bool WatcherAsleep = false;
    size_t Named = 0;
    std::vector<std::shared_ptr<TPoolThread>> Threads;

    /// Under Lock.
    void StartThread(int aRole);
    /// Under aLock, which it lets go: wakes whoever must hear that the line holds a queue.
    void TellOfWork(std::unique_lock<TkezBriefLock>& aLock);
    void WorkerLoop(TPoolThread& aSelf, bool aExtra);
    void WatcherLoop();
    /// Waits under aLock for the line to hold a queue; false when the pool stops, or when an extra worker has
    /// been idle long enough to end.
    bool AwaitQueue(std::unique_lock<TkezBriefLock>& aLock, bool aExtra);
    void Leave(TPoolThread& aSelf);
};

namespace {

class TPoolThread : public TkezVoxThread {
public:
    enum TRole { roleWorker, roleExtraWorker, roleWatcher };
    TPoolThread(std::shared_ptr<TkezAMQPWorkerPool::TState> aState, TRole aRole, std::string aName)
        : TkezVoxThread(false, std::move(aName)), FState(std::move(aState)), FRole(aRole) {}
    ~TPoolThread() override { StopAndJoin(); }

protected:
    void Execute() override {
        if (FRole == roleWatcher)
            FState->WatcherLoop();
        else
            FState->WorkerLoop(*this, FRole == roleExtraWorker);
    }

private:
    const std::shared_ptr<TkezAMQPWorkerPool::TState> FState;
    const TRole FRole;
};

} // namespace

void TkezAMQPWorkerPool::TState::StartThread(int aRole) {
    const auto role = static_cast<TPoolThread::TRole>(aRole);
    const std::string name = role == TPoolThread::roleWatcher ? std::string("AMQP pool watch")
                                                              : "AMQP worker " + std::to_string(++Named);
    auto thread = std::make_shared<TPoolThread>(shared_from_this(), role, name);
    thread->Start();
    Threads.push_back(std::move(thread));
}

void TkezAMQPWorkerPool::TState::TellOfWork(std::unique_lock<TkezBriefLock>& aLock) {
    if (Idle > 0) {
        aLock.unlock();
        WorkCame.notify_one();
    } else if (WatcherAsleep) {
        // Every worker is busy: the watcher starts timing the line.
        WatcherAsleep = false;
        aLock.unlock();
        WatcherCall.notify_one();
    }
}

bool TkezAMQPWorkerPool::TState::AwaitQueue(std::unique_lock<TkezBriefLock>& aLock, bool aExtra) {
    while (Ready.empty() && !Stopping) {
        ++Idle;
        if (aExtra) {
            const bool timedOut =
                WorkCame.wait_for(aLock, std::chrono::seconds(ExtraIdleSeconds)) == std::cv_status::timeout;
            --Idle;
            if (timedOut && Ready.empty()) return false;
        } else {
            WorkCame.wait(aLock);
            --Idle;
        }
    }
    return !Ready.empty() && !Stopping;
}

void TkezAMQPWorkerPool::TState::Leave(TPoolThread& aSelf) {
    // Under Lock. The thread ends on its own; nobody joins it.
    aSelf.SetFreeOnTerminate(true);
    std::erase_if(Threads, [&](const auto& aThread) { return aThread.get() == &aSelf; });
}

void TkezAMQPWorkerPool::TState::WorkerLoop(TPoolThread& aSelf, bool aExtra) {
    for (;;) {
        std::shared_ptr<TkezAMQPChannelQueue> queue;
        {
            std::unique_lock lock(Lock);
            if (!AwaitQueue(lock, aExtra)) {
                if (!Stopping) Leave(aSelf);
                return;
            }
            queue = std::move(Ready.front());
            Ready.pop_front();
            ++Taken;
        }
        queue->RunQueued();
        queue->ClearScheduled();
        // Frames that came during the run: the queue goes to the back of the line.
        if (queue->HasWork() && queue->MarkScheduled()) {
            std::unique_lock lock(Lock);
            if (Stopping) return;
            Ready.push_back(std::move(queue));
            TellOfWork(lock);
        }
    }
}

void TkezAMQPWorkerPool::TState::WatcherLoop() {
    std::unique_lock lock(Lock);
    while (!Stopping) {
        if (Ready.empty() || Idle > 0) {
            WatcherAsleep = true;
            WatcherCall.wait(lock);
            continue;
        }
        const uint64_t taken = Taken;
        WatcherCall.wait_for(lock, std::chrono::milliseconds(StallMilliseconds));
        // Nothing left the line for a while and no worker is free: one is held by a handler.
        if (!Stopping && !Ready.empty() && Idle == 0 && Taken == taken)
            StartThread(TPoolThread::roleExtraWorker);
    }
}

TkezAMQPWorkerPool::TkezAMQPWorkerPool(size_t aWorkers) : FState(std::make_shared<TState>()) {
    std::lock_guard guard(FState->Lock);
    FState->StartThread(TPoolThread::roleWatcher);
    for (size_t i = 0; i < std::max<size_t>(aWorkers, 1); ++i)
        FState->StartThread(TPoolThread::roleWorker);
}

TkezAMQPWorkerPool::~TkezAMQPWorkerPool() { Shutdown(); }

void TkezAMQPWorkerPool::Schedule(TkezAMQPChannelQueue& aQueue) {
    if (!aQueue.MarkScheduled()) return;
    std::unique_lock lock(FState->Lock);
    if (FState->Stopping) return;
    FState->Ready.push_back(aQueue.shared_from_this());
    FState->TellOfWork(lock);
}

void TkezAMQPWorkerPool::Shutdown() {
    std::vector<std::shared_ptr<TPoolThread>> threads;
    {
        std::lock_guard guard(FState->Lock);
        FState->Stopping = true;
        FState->Ready.clear();
        threads.swap(FState->Threads);
    }
    FState->WorkCame.notify_all();
    FState->WatcherCall.notify_all();
    for (auto& thread : threads) {
        thread->Terminate();
        // A worker that runs this (the engine released from its own handler) ends after it returns.
        if (thread->IsCurrentThread() || !thread->WaitFor(5000)) thread->SetFreeOnTerminate(true);
    }
}

size_t TkezAMQPWorkerPool::Workers() const {
    std::lock_guard guard(FState->Lock);
    return FState->Threads.empty() ? 0 : FState->Threads.size() - 1;
}

} // namespace kez
