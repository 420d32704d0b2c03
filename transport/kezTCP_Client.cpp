#include "kezTCP_Client.h"

#include "kezSocket_Errors.h"

#include <algorithm>
#include <chrono>
#include <pthread.h>
#include <sched.h>
#include <utility>

namespace kez {

// --- read thread ---

TkezTCPReadThread::TkezTCPReadThread(std::weak_ptr<TkezVoxTCPClient> aClient, TkezTCPMode aMode)
    : TkezVoxThread(true, "TCP read"), FClient(std::move(aClient)), FMode(aMode) {}

void TkezTCPReadThread::DoReadMessage() {
    SetIsExecuting(true);
    try {
        OnReadMessage.Fire(this);
    } catch (...) {
        SetIsExecuting(false);
        throw;
    }
    SetIsExecuting(false);
}

void TkezTCPReadThread::DoReadException(const std::exception& E) {
    SetIsExecuting(true);
    try {
        OnReadException.Fire(this, E);
    } catch (...) {
        // The report of the error that ends the thread has nowhere further to go.
    }
    SetIsExecuting(false);
}

void TkezTCPReadThread::Execute() {
    // A batch thread is not let in ahead of the running thread when data arrives: it runs once a core is free
    // or at the next scheduling point, and then takes in everything that came meanwhile. Run with the usual
    // wake-up preemption, it would interrupt a sender on the same cores (a local broker) after each of its
    // writes and read a few messages per wake-up, each wake-up costing a hand-over to a channel's worker too.
    // On idle cores, data is taken in as soon as it comes either way. Where the policy cannot be set, the
    // thread keeps the usual one.
    const sched_param unused{};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &unused);
    TkezReadCycle cycle([this] {
        if (const auto client = FClient.lock()) client->TakeOverReading(this);
    });
    FCycle = &cycle;
    TkezVoxThread::Execute();
    FCycle = nullptr;
}

void TkezTCPReadThread::Run() {
    FExecuted.store(true, std::memory_order_release);
    std::shared_ptr<TkezVoxTCPClient> client = FClient.lock();
    if (!client) {
        Terminate();
        return;
    }
    try {
        if (!Terminated()) OnReadThread.Fire(this);
        if (!ReadSocket.load(std::memory_order_acquire)) {
            SleepUntilTerminated(std::chrono::steady_clock::now() + std::chrono::milliseconds(1));
            return;
        }
        const std::shared_ptr<TkezIOHandlerSocket> handler = client->IOHandler();
        if (!Terminated() && handler->InputBufferIsEmpty()) {
            std::lock_guard guard(client->FLock);
            handler->CheckForDataOnSource(10);
        }
        if (!Terminated() && !handler->InputBufferIsEmpty()) DoReadMessage();
        // Work left for the end of the cycle (handlers of idle channels). Another thread reads from the
        // moment it is handed on; this one then only finishes that work.
        FCycle->RunDeferred();
        if (FCycle->RanWork() && !FHandlesEvents) {
            // Handlers run here now, as they would on a channel's worker: the thread is woken as promptly as
            // a worker would be.
            FHandlesEvents = true;
            const sched_param unused{};
            pthread_setschedparam(pthread_self(), SCHED_OTHER, &unused);
        }
        if (FCycle->HandedOver()) {
            Terminate();
            return;
        }
        if (Terminated()) return;
        handler->CheckForDisconnect(true, false);
    } catch (const std::exception& e) {
        // One reported error ends the read thread.
        if (!Terminated()) Terminate();
        DoReadException(e);
    }
}

// --- TCP client object ---

TkezVoxTCPClient::~TkezVoxTCPClient() {
    StopReadThread(5000);
    // A thread that has not ended yet is between cycles (a cycle holds this client), or this runs on it:
    // either way it touches this client no more, and it keeps itself until it ends.
    for (const auto& thread : FStoppedThreads)
        thread->SetFreeOnTerminate(true);
}

std::shared_ptr<TkezTCPReadThread> TkezVoxTCPClient::ReadThread() const {
    std::lock_guard guard(FThreadLock);
    return FReadThread;
}

void TkezVoxTCPClient::StopReadThread(int aTimeoutMs) {
    std::shared_ptr<TkezTCPReadThread> thread;
    {
        std::lock_guard guard(FThreadLock);
        thread = std::move(FReadThread);
    }
    if (!thread) return;
    thread->Terminate();
    if (!thread->IsCurrentThread() && !thread->IsExecuting() && thread->WaitFor(aTimeoutMs)) return;
    std::lock_guard guard(FThreadLock);
    FStoppedThreads.push_back(std::move(thread));
}

bool TkezVoxTCPClient::JoinReadThreads(int aTimeoutMs) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(aTimeoutMs, 0));
    std::vector<std::shared_ptr<TkezTCPReadThread>> threads;
    {
        std::lock_guard guard(FThreadLock);
        threads = FStoppedThreads;
        if (FReadThread) threads.push_back(FReadThread);
    }
    bool ended = true;
    for (const auto& thread : threads) {
        if (thread->IsCurrentThread()) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (!thread->WaitFor(static_cast<int>(std::max<int64_t>(left.count(), 0)))) ended = false;
    }
    std::lock_guard guard(FThreadLock);
    std::erase_if(FStoppedThreads, [](const auto& aThread) { return aThread->Finished(); });
    return ended;
}

std::shared_ptr<TkezTCPReadThread> TkezVoxTCPClient::MakeReadThread() {
    auto thread = std::make_shared<TkezTCPReadThread>(weak_from_this(), FMode);
    std::weak_ptr<TkezVoxTCPClient> weak = weak_from_this();
    thread->OnReadThread = [weak](TObject*) {
        if (auto client = weak.lock()) client->DoThreadEvent();
    };
    thread->OnReadMessage = [weak](TObject*) {
        if (auto client = weak.lock()) client->DoReadEvent();
    };
    thread->OnReadException = [weak](TObject*, const std::exception& E) {
        if (auto client = weak.lock()) client->DoReadExceptionEvent(E);
    };
    return thread;
}

void TkezVoxTCPClient::TakeOverReading(const TkezTCPReadThread* aThread) {
    std::shared_ptr<TkezTCPReadThread> thread;
    {
        std::lock_guard guard(FThreadLock);
        // A thread already stopped (the connection is going) hands on to no one.
        if (FReadThread.get() != aThread || aThread->Terminated()) return;
        thread = MakeReadThread();
        FStoppedThreads.push_back(std::exchange(FReadThread, thread));
    }
    try {
        thread->Start();
        thread->ReadSocket.store(true, std::memory_order_release);
    } catch (const std::exception& e) {
        // No thread reads any more: the connection is lost, as when reading fails.
        DoReadExceptionEvent(e);
    }
}

void TkezVoxTCPClient::Connect() {
    StopReadThread(5000);
    TkezSocketTCPClient::Connect();
    try {
        auto thread = MakeReadThread();
        {
            std::lock_guard guard(FThreadLock);
            FReadThread = thread;
        }
        thread->Start();
        thread->ReadSocket.store(true, std::memory_order_release);
    } catch (...) {
        Disconnect(true);
        throw;
    }
}

bool TkezVoxTCPClient::Connected() {
    std::lock_guard guard(FLock);
    return TkezSocketTCPClient::Connected();
}

void TkezVoxTCPClient::Disconnect(bool aNotifyPeer) {
    if (const auto thread = ReadThread()) thread->Terminate();
    TkezSocketTCPClient::Disconnect(aNotifyPeer);
    IOHandler()->ClearInputBuffer();
    StopReadThread(5000);
}

} // namespace kez
