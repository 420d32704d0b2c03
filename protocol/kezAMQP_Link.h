// The AMQP component's connection part: one engine per connection of its pipe (the protocol header at the
// connect, received octets to the engine, the engine's writes to the pipe), the handshake and blocked
// time-outs, the heartbeat and the dead-peer rule, and what a close or a failure does to the pipe's
// connection: lost, so that it comes back as the pipe's policy has it, or ended for good.
#pragma once

#include "kezAMQP_Observer.h"
#include "kezAMQP_Pipe.h"
#include "kezBase_CallGate.h"
#include "kezBase_DeadPeerRule.h"
#include "kezWebSocket_Protocol_AMQP_Options.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace kez {

/// What the connection part asks of the component it serves.
class TkezAMQPLinkHost {
public:
    virtual ~TkezAMQPLinkHost() = default;
    /// A new engine with its events wired, for a connection that begins.
    virtual std::shared_ptr<TkezWSAMQPMessage> MakeEngine() = 0;
    virtual TkezWSAMQP_Options LinkOptions() const = 0;
    virtual TkezWSAMQPHeartBeat_Options LinkHeartBeat() const = 0;
    /// An error that ends the connection (a time-out, a silent broker): for OnAMQPException.
    virtual void LinkError(const std::exception& E) = 0;
    /// The pipe's connection is gone; aEngine was its engine (null when none was made), aCode the pipe's
    /// close code.
    virtual void LinkClosed(const std::shared_ptr<TkezWSAMQPMessage>& aEngine, int aCode) = 0;
};

/// The connection part (see the file's comment). Thread-safe; its deadlines run on the pipe's scheduler and
/// enter through the component's gate.
class TkezAMQPLink final : public TkezAMQPPipeListener, public TkezAMQPObserver<TkezWSAMQPMessage> {
public:
    TkezAMQPLink(TkezAMQPLinkHost& aHost, TkezCallGatePtr aGate);
    ~TkezAMQPLink() override;

    /// The pipe it runs over, listened to from now on; null for none (writes are dropped).
    void SetPipe(std::shared_ptr<TkezAMQPPipe> aPipe);
    std::shared_ptr<TkezAMQPPipe> Pipe() const;
    /// The engine of the current connection, or the part's own while there is none (made on first need).
    std::shared_ptr<TkezWSAMQPMessage> Engine();
    /// The engine of the current connection; null while there is none.
    std::shared_ptr<TkezWSAMQPMessage> ConnectionEngine() const;
    /// Where the deadlines run: the pipe's scheduler, or the part's own without a pipe.
    std::shared_ptr<TkezScheduler> Scheduler();
    int64_t NowMs();

    /// --- what the engine does ---
    void Write(TBytesView aBytes);
    void Write(TBytesPieces aPieces);
    /// Connection.Open-Ok: the handshake's time-out ends, and the agreed heartbeat rules the pipe's
    /// keep-alive.
    void Opened(TkezWSAMQPMessage& aEngine);
    /// Connection.Blocked and Connection.Unblocked: the blocked time-out starts and ends.
    void OnAMQPConnectionBlocked(TkezWSAMQPMessage& aEngine, const std::string& aReason) override;
    void OnAMQPConnectionUnblocked(TkezWSAMQPMessage& aEngine) override;
    /// Ends the current connection: lost (it comes back) or final.
    void End(TkezAMQPPipeEnd aHow);
    /// Stops the time-outs; the component's destructor calls it.
    void Shutdown();

    /// --- the pipe's side ---
    void PipeConnected(const std::shared_ptr<void>& aConnection) override;
    void PipeBytes(const std::shared_ptr<void>& aConnection, TBytesView aBytes) override;
    void PipeClosing(const std::shared_ptr<void>& aConnection) override;
    void PipeClosed(const std::shared_ptr<void>& aConnection, int aCode) override;
    bool PipeKeepAlive() override;

private:
    /// A time-out on the scheduler: its action runs once, through the gate, unless stopped first; starting it
    /// again replaces the one pending.
    struct TTimeout {
        std::mutex Lock;
        std::shared_ptr<TkezScheduler> Scheduler;
        TkezScheduler::TTask Task = 0;
        uint64_t Generation = 0;
    };
    void StartTimeout(TTimeout& aTimeout, int32_t aMs, std::function<void()> aOnTimeout);
    static void StopTimeout(TTimeout& aTimeout);
    /// The engine of aConnection, made when aCreate and it is a new one (it then becomes the current one).
    std::shared_ptr<TkezWSAMQPMessage> EngineOf(const std::shared_ptr<void>& aConnection, bool aCreate);
    /// Whether the current connection is still aConnection, with its engine.
    bool Current(const std::weak_ptr<void>& aConnection, std::shared_ptr<TkezWSAMQPMessage>& aEngine) const;

    TkezAMQPLinkHost& FHost;
    const TkezCallGatePtr FGate;
    mutable std::mutex FLock; // the pipe, the connection and its engine, the own engine and scheduler
    std::shared_ptr<TkezAMQPPipe> FPipe;
    std::shared_ptr<void> FConnection;
    std::shared_ptr<TkezWSAMQPMessage> FConnectionEngine;
    std::shared_ptr<TkezWSAMQPMessage> FOwnEngine;
    std::shared_ptr<TkezScheduler> FOwnScheduler;
    std::mutex FDeadPeerLock;
    TkezDeadPeerRule FDeadPeer;
    TTimeout FHandshakeTimeout;
    TTimeout FBlockedTimeout;
};

} // namespace kez
