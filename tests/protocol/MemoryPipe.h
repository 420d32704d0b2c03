// A pipe in memory with a scripted broker at its other end and a clock the test steps by hand: the AMQP
// component's connection, recovery and confirm buffer, with no broker and no socket. The test plays the
// broker (TScriptedPeer) and the network: a connect, a reset, a watchdog's reconnect after a delay on the
// clock.
#pragma once

#include "../common/ScriptedPeer.h"
#include "kezAMQP_Pipe.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace kez::test {

class TMemoryPipe final : public TScriptedPeer, public TkezAMQPPipe {
public:
    explicit TMemoryPipe(TSplit aSplit = splitWhole);
    ~TMemoryPipe() override;

    const std::shared_ptr<TkezSteppedTime> Time = std::make_shared<TkezSteppedTime>();

    /// --- the test's side ---
    /// A connection stands, as after a socket's connect; its listener hears of it on this thread.
    void Connect();
    /// The broker's side goes away without a word (a reset, a dead host): the listener hears the close.
    void Drop(int aCode = 0);
    /// A lost connection comes back after aDelayMs on the clock, as the socket client's watchdog brings it
    /// back (-1, the default: it does not).
    void SetReconnect(int aDelayMs) { FReconnectMs.store(aDelayMs); }
    bool Connected() const;
    /// Connections made so far.
    int Connects() const { return FConnects.load(); }
    /// Connections that ended so far, the listener told and a reconnect in place.
    int Closes() const { return FCloses.load(); }
    /// The keep-alive period the component agreed on (0: none).
    int KeepAliveSeconds() const { return FKeepAliveSeconds.load(); }
    /// The broker's side of the handshake, with a heartbeat of aHeartBeat seconds; ends with Open-Ok.
    void Handshake(uint16_t aHeartBeat = 0);
    /// Ends the pipe's own activity (its keep-alive, its reconnects, its sending thread); a test's teardown
    /// calls it before the component goes.
    void Stop();

    /// --- the pipe ---
    void SetListener(TkezAMQPPipeListener* aListener) override { FListener.store(aListener); }
    void Write(TBytesView aBytes) override { OnWrite(aBytes); }
    void Write(TBytesPieces aPieces) override;
    void End(const std::shared_ptr<void>& aConnection, TkezAMQPPipeEnd aHow) override;
    void SetKeepAlive(int aSeconds, bool aOn) override;
    std::shared_ptr<TkezScheduler> Scheduler() override { return FScheduler; }

protected:
    void Deliver(TBytesView aOctets) override;

private:
    std::shared_ptr<void> Current() const;
    /// The connection goes; a lost one comes back after the reconnect delay.
    void Close(const std::shared_ptr<void>& aConnection, int aCode, bool aLost);
    void KeepAliveTick();

    const std::shared_ptr<TkezScheduler> FScheduler = std::make_shared<TkezScheduler>("memory pipe", Time);
    std::atomic<TkezAMQPPipeListener*> FListener{nullptr};
    mutable std::mutex FLock;
    std::shared_ptr<void> FConnection;
    TkezScheduler::TTask FKeepAliveTask = 0;
    std::atomic<int> FKeepAliveSeconds{0};
    std::atomic<int> FReconnectMs{-1};
    std::atomic<int> FConnects{0};
    std::atomic<int> FCloses{0};
    std::atomic<bool> FStopped{false};
};

} // namespace kez::test
