#include "kezBase_Scheduler.h"

#include "kezBase_MainThread.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace kez {

/// The scheduler's state, which its thread holds while it runs.
class TkezScheduler::TCore final : public TkezClockWaiter, public std::enable_shared_from_this<TCore> {
public:
    TCore(std::string aName, std::shared_ptr<TkezTimeSource> aTime)
        : Name(std::move(aName)), Time(aTime ? std::move(aTime) : SteadyTimeSource()) {}

    TTask At(int64_t aDueMs, std::function<void()> aAction) {
        std::lock_guard guard(Lock);
        if (Stopped || !aAction) return 0;
        const TTask task = Next++;
        Actions.emplace(std::make_pair(aDueMs, task), std::move(aAction));
        Due.emplace(task, aDueMs);
        if (!Thread.joinable()) {
            Thread = std::thread([core = shared_from_this()] { core->Run(); });
            ThreadId = Thread.get_id();
        }
        Changed.notify_all();
        return task;
    }

    bool Cancel(TTask aTask) {
        std::function<void()> dropped; // released outside the lock: what it holds may do anything as it goes
        {
            std::lock_guard guard(Lock);
            const auto due = Due.find(aTask);
            if (due == Due.end()) return false;
            const auto action = Actions.find({due->second, aTask});
            dropped = std::move(action->second);
            Actions.erase(action);
            Due.erase(due);
            Progress.notify_all();
        }
        return true;
    }

    void Stop() {
        std::thread thread;
        std::map<std::pair<int64_t, TTask>, std::function<void()>> dropped;
        {
            std::lock_guard guard(Lock);
            Stopped = true;
            dropped.swap(Actions);
            Due.clear();
            thread = std::move(Thread);
            Changed.notify_all();
            Progress.notify_all();
        }
        if (!thread.joinable()) return;
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach(); // stopped by its own action: the thread ends once the action returns
            return;
        }
        // On the main thread, an action may be waiting to run a call here (a timer whose handler is sent
        // there): run such calls while waiting for the thread to end.
        const auto dispatcher = MainThreadDispatcher();
        if (dispatcher && dispatcher->IsMainThread()) {
            std::unique_lock lock(Lock);
            while (!Finished) {
                lock.unlock();
                dispatcher->RunWaitingCalls();
                lock.lock();
                Progress.wait_for(lock, std::chrono::milliseconds(5), [this] { return Finished; });
            }
        }
        thread.join();
    }

    bool OnThread() const {
        std::lock_guard guard(Lock);
        return ThreadId == std::this_thread::get_id();
    }

    void ClockMoved() override {
        { std::lock_guard guard(Lock); } // the thread is now either waiting or about to look at the clock
        Changed.notify_all();
    }

    std::optional<int64_t> NextDueMs() const override {
        std::lock_guard guard(Lock);
        if (Actions.empty()) return std::nullopt;
        return Actions.begin()->first.first;
    }

    void WaitCaughtUp(int64_t aNowMs) override {
        std::unique_lock lock(Lock);
        if (ThreadId == std::this_thread::get_id()) return;
        Progress.wait_for(lock, std::chrono::seconds(10), [&] {
            return Running == 0 && (Stopped || Actions.empty() || Actions.begin()->first.first > aNowMs);
        });
    }

    const std::string Name;
    const std::shared_ptr<TkezTimeSource> Time;

private:
    void Run() {
        // Named for debuggers and /proc; the system keeps 15 characters.
        pthread_setname_np(pthread_self(), Name.substr(0, 15).c_str());
        std::unique_lock lock(Lock);
        while (!Stopped) {
            if (Actions.empty()) {
                Changed.wait(lock);
                continue;
            }
            const auto first = Actions.begin();
            const int64_t left = first->first.first - Time->NowMs();
            if (left > 0) {
                Changed.wait_for(lock, std::chrono::milliseconds(Time->RealSleepMs(left)));
                continue;
            }
            std::function<void()> action = std::move(first->second);
            Running = first->first.second;
            Due.erase(Running);
            Actions.erase(first);
            lock.unlock();
            try {
                action();
            } catch (...) {
                // An action reports its own failures; none ends the thread.
            }
            action = nullptr;
            lock.lock();
            Running = 0;
            Progress.notify_all();
        }
        Finished = true;
        Progress.notify_all();
    }

    mutable std::mutex Lock;
    /// A new action, a cancel, a stop or a moved clock.
    std::condition_variable Changed;
    /// An action ran or went.
    std::condition_variable Progress;
    /// By time, then by the order they were added.
    std::map<std::pair<int64_t, TTask>, std::function<void()>> Actions;
    std::unordered_map<TTask, int64_t> Due;
    TTask Next = 1;
    TTask Running = 0;
    bool Stopped = false;
    bool Finished = false;
    std::thread Thread;
    std::thread::id ThreadId;
};

TkezScheduler::TkezScheduler(std::string aName, std::shared_ptr<TkezTimeSource> aTime)
    : FCore(std::make_shared<TCore>(std::move(aName), std::move(aTime))) {
    FCore->Time->AddWaiter(FCore);
}

TkezScheduler::~TkezScheduler() {
    FCore->Time->RemoveWaiter(FCore.get());
    FCore->Stop();
}

TkezScheduler::TTask TkezScheduler::At(int64_t aDueMs, std::function<void()> aAction) {
    return FCore->At(aDueMs, std::move(aAction));
}

TkezScheduler::TTask TkezScheduler::After(int64_t aDelayMs, std::function<void()> aAction) {
    return FCore->At(NowMs() + std::max<int64_t>(aDelayMs, 0), std::move(aAction));
}

bool TkezScheduler::Cancel(TTask aTask) { return FCore->Cancel(aTask); }
void TkezScheduler::Stop() { FCore->Stop(); }
int64_t TkezScheduler::NowMs() const { return FCore->Time->NowMs(); }
const std::shared_ptr<TkezTimeSource>& TkezScheduler::TimeSource() const noexcept { return FCore->Time; }
bool TkezScheduler::OnSchedulerThread() const { return FCore->OnThread(); }

} // namespace kez
