/*
 * Implements the memory pipe's side of the component's pipe. Connect hands out a fresh connection
 * token (a shared int holding the connect count) and tells the listener. Deliver passes the
 * scripted broker's octets to the listener, but only while a connection stands. Close ends only
 * the connection that is still current: it cancels the keep-alive, tells the listener of the
 * closing and then the close, and on a loss schedules a reconnect on the stepped clock. FLock
 * guards the connection and the keep-alive task.
 */
#include "MemoryPipe.h"

#include <gtest/gtest.h>

namespace kez::test {

TMemoryPipe::TMemoryPipe(TSplit aSplit) : TScriptedPeer(aSplit) {}

TMemoryPipe::~TMemoryPipe() { Stop(); }

void TMemoryPipe::Stop() {
    // Set first, so a reconnect already queued on the scheduler finds it and returns without
    // connecting.
    FStopped.store(true);
    FScheduler->Stop();
    StopFeeding();
}

std::shared_ptr<void> TMemoryPipe::Current() const {
    std::lock_guard guard(FLock);
    return FConnection;
}

bool TMemoryPipe::Connected() const { return Current() != nullptr; }

void TMemoryPipe::Connect() {
    if (FStopped.load()) return;
    // Each connection gets its own token, so Close can tell a stale connection from the current
    // one by pointer.
    auto connection = std::make_shared<int>(++FConnects);
    ForgetWritten();
    {
        std::lock_guard guard(FLock);
        FConnection = connection;
    }
    if (TkezAMQPPipeListener* listener = FListener.load()) listener->PipeConnected(connection);
}

void TMemoryPipe::Deliver(TBytesView aOctets) {
    const std::shared_ptr<void> connection = Current();
    if (TkezAMQPPipeListener* listener = FListener.load(); listener && connection)
        listener->PipeBytes(connection, aOctets);
}

void TMemoryPipe::Write(TBytesPieces aPieces) {
    for (const TBytesView piece : aPieces)
        OnWrite(piece);
}

void TMemoryPipe::Close(const std::shared_ptr<void>& aConnection, int aCode, bool aLost) {
    {
        std::lock_guard guard(FLock);
        // A null or stale connection returns here, so a second Drop or End after a close neither
        // tells the listener again nor counts.
        if (!aConnection || aConnection != FConnection) return;
        FConnection.reset();
        if (FKeepAliveTask) FScheduler->Cancel(FKeepAliveTask);
        FKeepAliveTask = 0;
    }
    FKeepAliveSeconds.store(0);
    if (TkezAMQPPipeListener* listener = FListener.load()) {
        listener->PipeClosing(aConnection);
        listener->PipeClosed(aConnection, aCode);
    }
    // A delay of -1, the default, means no reconnect; SetReconnect(100) then Advance(100) runs
    // Connect.
    if (const int delay = FReconnectMs.load(); aLost && delay >= 0)
        FScheduler->After(delay, [this] { Connect(); });
    // Counted last, after the listener is told and the reconnect is queued, so a test waiting on
    // Closes sees both.
    ++FCloses;
}

void TMemoryPipe::Drop(int aCode) { Close(Current(), aCode, true); }

void TMemoryPipe::End(const std::shared_ptr<void>& aConnection, TkezAMQPPipeEnd aHow) {
    Close(aConnection, 0, aHow == pipeLost);
}

void TMemoryPipe::SetKeepAlive(int aSeconds, bool aOn) {
    std::lock_guard guard(FLock);
    if (FKeepAliveTask) FScheduler->Cancel(FKeepAliveTask);
    FKeepAliveTask = 0;
    FKeepAliveSeconds.store(aOn ? aSeconds : 0);
    // Seconds become milliseconds as long long: 30 gives 30000.
    if (aOn && aSeconds > 0)
        FKeepAliveTask = FScheduler->After(aSeconds * 1000LL, [this] { KeepAliveTick(); });
}

void TMemoryPipe::KeepAliveTick() {
    const std::shared_ptr<void> connection = Current();
    TkezAMQPPipeListener* listener = FListener.load();
    if (!connection || !listener) return;
    try {
        listener->PipeKeepAlive();
    } catch (const std::exception&) {
        // As the socket client does with a failed heartbeat: the connection is lost.
        Close(connection, 0, true);
        return;
    }
    std::lock_guard guard(FLock);
    // The tick reschedules only if the same connection still stands and keep-alive is still on, so
    // a close or a switch-off in between ends the chain.
    if (FConnection == connection && FKeepAliveSeconds.load() > 0)
        FKeepAliveTask = FScheduler->After(FKeepAliveSeconds.load() * 1000LL, [this] { KeepAliveTick(); });
}

void TMemoryPipe::Handshake(uint16_t aHeartBeat) { PlayHandshake(aHeartBeat); }

} // namespace kez::test
