// The TCP client object of the socket client and its read thread. The read thread polls the socket (at most
// 10 ms per wait, so that a stop is noticed quickly), hands every buffered block on through OnRead and
// reports the error that ends it through OnReadException.
#pragma once

#include "kezBase_ReadCycle.h"
#include "kezSocket_TCPClient.h"
#include "kezWebSocket_Classes_SyncObjs.h"
#include "kezWebSocket_Classes_Threads.h"

#include <atomic>
#include <memory>
#include <vector>

namespace kez {

enum TkezTCPMode : uint8_t { tcpmDefault, tcpmCommands };

using TkezReadExceptionEvent = TkezEvent<void(TObject* Sender, const std::exception& aException)>;

class TkezVoxTCPClient;

/// The read thread of one connection (see the file's comment).
class TkezTCPReadThread : public TkezVoxThread {
public:
    TkezTCPReadThread(std::weak_ptr<TkezVoxTCPClient> aClient, TkezTCPMode aMode);
    ~TkezTCPReadThread() override { StopAndJoin(); }

    /// The thread polls only while this is set.
    std::atomic<bool> ReadSocket{false};
    /// Set at the start of every cycle.
    bool Executed() const noexcept { return FExecuted.load(std::memory_order_acquire); }
    TkezTCPMode TCPMode() const noexcept { return FMode; }

    /// Assigned before Start.
    TNotifyEvent OnReadMessage;
    TNotifyEvent OnReadThread;
    TkezReadExceptionEvent OnReadException;

protected:
    void Execute() override;
    void Run() override;
    void DoReadMessage();
    void DoReadException(const std::exception& E);

private:
    std::weak_ptr<TkezVoxTCPClient> FClient;
    /// This thread's read cycle, while Execute runs.
    TkezReadCycle* FCycle = nullptr;
    /// Set once deferred work (event handlers) has run on this thread.
    bool FHandlesEvents = false;
    const TkezTCPMode FMode;
    std::atomic<bool> FExecuted{false};
};

/// The TCP client of one connection: the socket layer's connect, then a read thread that hands on what
/// arrives.
class TkezVoxTCPClient : public TkezSocketTCPClient, public std::enable_shared_from_this<TkezVoxTCPClient> {
public:
    ~TkezVoxTCPClient() override;

    /// Runs the socket layer's connect (which fires OnConnected in this thread), then starts the read thread.
    void Connect() override;
    /// Under this object's lock, which the read thread holds while it polls.
    bool Connected() override;
    /// Stops the read thread (never joining it from itself), closes the socket and clears the input buffer.
    void Disconnect(bool aNotifyPeer) override;

    void EnterCS() { DoEnterCS(); }
    void LeaveCS() { DoLeaveCS(); }
    TkezTCPMode Mode() const noexcept { return FMode; }
    void SetMode(TkezTCPMode aMode) noexcept { FMode = aMode; }
    std::shared_ptr<TkezTCPReadThread> ReadThread() const;
    /// Asks the read thread to stop and waits for it up to aTimeoutMs; it is not waited for when asked from
    /// its own thread or while it is busy in a callback (which may be waiting for the caller). A thread not
    /// seen to end is kept, for JoinReadThreads.
    void StopReadThread(int aTimeoutMs);
    /// Waits up to aTimeoutMs until every read thread this client started has ended; false when one still
    /// runs, and at once when asked from one of them.
    ///
    /// A read thread holds this client while it runs a cycle. The owner lets its last reference go only once
    /// this returned true: otherwise the read thread may be the one to destroy the client, and its TLS
    /// session with it, with nothing ordering that after the owner's last use of the session.
    bool JoinReadThreads(int aTimeoutMs);

    TNotifyEvent OnThread;
    TNotifyEvent OnRead;
    TkezReadExceptionEvent OnReadException;

protected:
    friend class TkezTCPReadThread;
    virtual void DoThreadEvent() { OnThread.Fire(this); }
    virtual void DoReadEvent() { OnRead.Fire(this); }
    virtual void DoReadExceptionEvent(const std::exception& aException) {
        OnReadException.Fire(this, aException);
    }
    virtual void DoEnterCS() { FLock.Acquire(); }
    virtual void DoLeaveCS() { FLock.Release(); }

private:
    /// Makes a read thread wired to this client's events, unstarted.
    std::shared_ptr<TkezTCPReadThread> MakeReadThread();
    /// aThread has handed reading on (its handlers run long): a fresh read thread takes its place.
    void TakeOverReading(const TkezTCPReadThread* aThread);

    /// Around the read thread's look at the socket and Connected. Recursive: EnterCS hands it to a caller
    /// that goes on calling the client (Connected among its calls) while it holds it.
    TkezCriticalSection FLock;
    TkezTCPMode FMode = tcpmDefault;
    mutable std::mutex FThreadLock;
    std::shared_ptr<TkezTCPReadThread> FReadThread;
    /// Stopped, but not yet seen to end.
    std::vector<std::shared_ptr<TkezTCPReadThread>> FStoppedThreads;
};

class TkezWSCustomClient : public TkezVoxTCPClient {};

} // namespace kez
