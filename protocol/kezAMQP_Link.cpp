#include "kezAMQP_Link.h"

#include "kezBase_Clock.h"
#include "kezBase_Format.h"

#include <stdexcept>

namespace kez {

TkezAMQPLink::TkezAMQPLink(TkezAMQPLinkHost& aHost, TkezCallGatePtr aGate)
    : FHost(aHost), FGate(std::move(aGate)) {}

TkezAMQPLink::~TkezAMQPLink() { Shutdown(); }

void TkezAMQPLink::Shutdown() {
    StopTimeout(FHandshakeTimeout);
    StopTimeout(FBlockedTimeout);
}

// --- the pipe and the engines ---

void TkezAMQPLink::SetPipe(std::shared_ptr<TkezAMQPPipe> aPipe) {
    std::shared_ptr<TkezAMQPPipe> previous;
    {
        std::lock_guard guard(FLock);
        previous = std::exchange(FPipe, aPipe);
    }
    if (previous && previous != aPipe) previous->SetListener(nullptr);
    if (aPipe) aPipe->SetListener(this);
}

std::shared_ptr<TkezAMQPPipe> TkezAMQPLink::Pipe() const {
    std::lock_guard guard(FLock);
    return FPipe;
}

std::shared_ptr<TkezWSAMQPMessage> TkezAMQPLink::ConnectionEngine() const {
    std::lock_guard guard(FLock);
    return FConnectionEngine;
}

std::shared_ptr<TkezWSAMQPMessage> TkezAMQPLink::Engine() {
    {
        std::lock_guard guard(FLock);
        if (FConnectionEngine) return FConnectionEngine;
        if (FOwnEngine) return FOwnEngine;
    }
    // Made outside the lock: wiring its events may ask for the options, under the component's own lock.
    auto engine = FHost.MakeEngine();
    std::lock_guard guard(FLock);
    if (FConnectionEngine) return FConnectionEngine;
    if (!FOwnEngine) FOwnEngine = std::move(engine);
    return FOwnEngine;
}

std::shared_ptr<TkezWSAMQPMessage> TkezAMQPLink::EngineOf(const std::shared_ptr<void>& aConnection,
                                                          bool aCreate) {
    {
        std::lock_guard guard(FLock);
        if (aConnection && aConnection == FConnection) return FConnectionEngine;
        if (!aCreate || !aConnection) return nullptr;
    }
    auto engine = FHost.MakeEngine();
    std::lock_guard guard(FLock);
    // Two threads may have asked for the same new connection: the first one's engine stays.
    if (aConnection == FConnection) return FConnectionEngine;
    FConnection = aConnection;
    FConnectionEngine = std::move(engine);
    return FConnectionEngine;
}

bool TkezAMQPLink::Current(const std::weak_ptr<void>& aConnection,
                           std::shared_ptr<TkezWSAMQPMessage>& aEngine) const {
    const std::shared_ptr<void> connection = aConnection.lock();
    std::lock_guard guard(FLock);
    if (!connection || connection != FConnection) return false;
    aEngine = FConnectionEngine;
    return aEngine != nullptr;
}

std::shared_ptr<TkezScheduler> TkezAMQPLink::Scheduler() {
    if (const auto pipe = Pipe()) return pipe->Scheduler();
    std::lock_guard guard(FLock);
    if (!FOwnScheduler) FOwnScheduler = std::make_shared<TkezScheduler>("AMQP deadlines");
    return FOwnScheduler;
}

int64_t TkezAMQPLink::NowMs() { return Scheduler()->NowMs(); }

void TkezAMQPLink::Write(TBytesView aBytes) {
    if (const auto pipe = Pipe()) pipe->Write(aBytes);
}

void TkezAMQPLink::Write(TBytesPieces aPieces) {
    if (const auto pipe = Pipe()) pipe->Write(aPieces);
}

void TkezAMQPLink::End(TkezAMQPPipeEnd aHow) {
    std::shared_ptr<void> connection;
    {
        std::lock_guard guard(FLock);
        connection = FConnection;
    }
    if (const auto pipe = Pipe(); pipe && connection) pipe->End(connection, aHow);
}

// --- time-outs ---

void TkezAMQPLink::StartTimeout(TTimeout& aTimeout, int32_t aMs, std::function<void()> aOnTimeout) {
    StopTimeout(aTimeout);
    if (aMs <= 0) return;
    const std::shared_ptr<TkezScheduler> scheduler = Scheduler();
    // Under the time-out's lock: the action, which takes it too, finds its own task in place.
    std::lock_guard guard(aTimeout.Lock);
    const uint64_t generation = ++aTimeout.Generation;
    aTimeout.Scheduler = scheduler;
    aTimeout.Task =
        scheduler->After(aMs, [gate = FGate, &aTimeout, generation, onTimeout = std::move(aOnTimeout)] {
            const auto entry = gate->Enter();
            if (!entry) return;
            {
                std::lock_guard guard(aTimeout.Lock);
                if (aTimeout.Generation != generation || aTimeout.Task == 0) return; // stopped, or replaced
                aTimeout.Task = 0;                                                   // once
            }
            onTimeout();
        });
}

void TkezAMQPLink::StopTimeout(TTimeout& aTimeout) {
    std::lock_guard guard(aTimeout.Lock);
    ++aTimeout.Generation;
    if (aTimeout.Task && aTimeout.Scheduler) aTimeout.Scheduler->Cancel(aTimeout.Task);
    aTimeout.Task = 0;
}

// --- a connection's life ---

void TkezAMQPLink::PipeConnected(const std::shared_ptr<void>& aConnection) {
    {
        const int64_t now = NowMs();
        std::lock_guard guard(FDeadPeerLock);
        FDeadPeer.Reset(now);
    }
    // A peer that accepts the socket and then says nothing (or stops halfway) would otherwise hold the
    // connect attempt for ever: nothing else bounds the wait before the heartbeat is agreed on.
    const int32_t timeout = FHost.LinkOptions().HandshakeTimeout();
    StartTimeout(FHandshakeTimeout, timeout, [this, weak = std::weak_ptr<void>(aConnection), timeout] {
        std::shared_ptr<TkezWSAMQPMessage> engine;
        if (!Current(weak, engine) || engine->Opened()) return;
        FHost.LinkError(
            std::runtime_error("Handshake Timeout exceeded: the broker did not open the connection "
                               "within " +
                               std::to_string(timeout) + " ms."));
        End(pipeFinal);
    });
    if (const auto engine = EngineOf(aConnection, true)) engine->Connect();
}

void TkezAMQPLink::PipeBytes(const std::shared_ptr<void>& aConnection, TBytesView aBytes) {
    {
        const int64_t now = NowMs();
        std::lock_guard guard(FDeadPeerLock);
        FDeadPeer.Heard(now);
    }
    if (const auto engine = EngineOf(aConnection, true)) engine->Read(aBytes);
}

void TkezAMQPLink::PipeClosing(const std::shared_ptr<void>& aConnection) {
    const auto engine = EngineOf(aConnection, false);
    if (!engine) return;
    // A broker that refuses (an unknown virtual host) sends its Connection.Close and closes the socket at
    // once: both may come in one read. The close already received is handled first, so that its reason is
    // reported before the socket's close. Bounded: a worker held up elsewhere does not hold this up.
    if (const auto connection = engine->Channels().GetChannel(uint16_t{0}))
        connection->WaitDrained(TkezClock::now() + std::chrono::seconds(1));
    // Marked down on the thread that saw the close, so that no wait outlives the connection.
    engine->Disconnect();
}

void TkezAMQPLink::PipeClosed(const std::shared_ptr<void>& aConnection, int aCode) {
    StopTimeout(FHandshakeTimeout);
    StopTimeout(FBlockedTimeout);
    const auto engine = EngineOf(aConnection, false);
    if (engine) engine->Clear();
    FHost.LinkClosed(engine, aCode);
    std::lock_guard guard(FLock);
    if (FConnection == aConnection) {
        FConnection.reset();
        FConnectionEngine.reset();
    }
}

void TkezAMQPLink::Opened(TkezWSAMQPMessage& aEngine) {
    StopTimeout(FHandshakeTimeout);
    // The agreed interval rules the pipe's keep-alive from now on.
    if (const auto pipe = Pipe())
        pipe->SetKeepAlive(aEngine.AMQPNegotiatedValues().HeartBeat(), aEngine.HeartBeat().Enabled());
}

// A broker under a resource alarm reads nothing from a blocked connection, for as long as the alarm lasts; an
// application that cannot wait that long has the connection dropped.
void TkezAMQPLink::OnAMQPConnectionBlocked(TkezWSAMQPMessage&, const std::string& aReason) {
    const int32_t timeout = FHost.LinkOptions().BlockedTimeout();
    std::weak_ptr<void> connection;
    {
        std::lock_guard guard(FLock);
        connection = FConnection;
    }
    StartTimeout(FBlockedTimeout, timeout, [this, connection, timeout, aReason] {
        std::shared_ptr<TkezWSAMQPMessage> engine;
        if (!Current(connection, engine) || !engine->Blocked()) return;
        FHost.LinkError(std::runtime_error("Blocked Timeout exceeded: the broker blocked the connection for "
                                           "longer than " +
                                           std::to_string(timeout) + " ms (" + aReason + ")."));
        End(pipeFinal);
    });
}

void TkezAMQPLink::OnAMQPConnectionUnblocked(TkezWSAMQPMessage&) { StopTimeout(FBlockedTimeout); }

// --- heartbeat ---

bool TkezAMQPLink::PipeKeepAlive() {
    const TkezWSAMQPHeartBeat_Options options = FHost.LinkHeartBeat();
    if (!options.Enabled()) return false;
    // The tune agrees on heartbeats: before it has agreed on one, none is sent (and no keep-alive of the
    // pipe's either, which would break the AMQP stream).
    const auto engine = Engine();
    const uint16_t negotiated = engine->Tuned() ? engine->AMQPNegotiatedValues().HeartBeat() : 0;
    if (negotiated == 0) return true;
    int64_t silence = 0;
    {
        const int64_t now = NowMs();
        std::lock_guard guard(FDeadPeerLock);
        if (options.Timeout() > 0) {
            FDeadPeer.SetTimes(options.Interval() * 1000LL, options.Timeout() * 1000LL);
            if (FDeadPeer.Dead(now)) throw std::runtime_error("HeartBeat Timeout exceeded.");
        } else {
            silence = FDeadPeer.SilenceMs(now);
        }
    }
    // Without a time-out of its own, a peer silent for two agreed intervals is taken for dead, as AMQP has
    // it: a host gone without a reset, or a partition, would otherwise leave the connection open for ever.
    // The application hears why through OnAMQPException; the drop that follows is a lost connection's.
    if (silence >= 2000LL * negotiated) {
        const std::runtime_error dead(
            Format("HeartBeat Timeout exceeded: nothing was heard from the broker for %s s, two heartbeat "
                   "intervals of %s s.",
                   {std::to_string(silence / 1000), std::to_string(negotiated)}));
        FHost.LinkError(dead);
        throw dead;
    }
    engine->Ping();
    const int64_t now = NowMs();
    std::lock_guard guard(FDeadPeerLock);
    FDeadPeer.Sent(now);
    return true;
}

} // namespace kez
