#include "kezWebSocket_Protocol_AMQP_Client.h"

#include "kezBase_Format.h"
#include "kezBase_RandomId.h"

#include <stdexcept>
#include <string>

namespace kez {

namespace {

struct TSharedMessage : TkezWSAMQPMessage {};

} // namespace

std::shared_ptr<TkezWSAMQPMessage> TkezWSAMQPMessage::Create() { return std::make_shared<TSharedMessage>(); }

TkezWSAMQPMessage::TkezWSAMQPMessage()
    : FConnectionNumber([] {
          static std::atomic<uint64_t> last{0};
          return last.fetch_add(1, std::memory_order_relaxed) + 1;
      }()) {}

TkezWSProtocol_AMQP_Client_Base::TkezWSProtocol_AMQP_Client_Base() : FWSMessageId(NewRandomId()) {
    SetProtocol("amqp");
    SetMsgType(msgBinary);
}

TkezWSProtocol_AMQP_Client_Base::~TkezWSProtocol_AMQP_Client_Base() {
    StopRecovery();
    ShutdownProtocol();
    StopTimeout(FHandshakeTimeout);
    StopTimeout(FBlockedTimeout);
}

// --- options ---

TkezWSAMQP_Options TkezWSProtocol_AMQP_Client_Base::AMQPOptions() const {
    std::lock_guard guard(FLock);
    return FAMQPOptions;
}
void TkezWSProtocol_AMQP_Client_Base::SetAMQPOptions(const TkezWSAMQP_Options& aValue) {
    {
        std::lock_guard guard(FLock);
        FAMQPOptions.Assign(aValue);
        FRecoveryEnabled.store(aValue.Recovery(), std::memory_order_release);
    }
    // Not under the options' lock: the buffer holds its own while it publishes, and a publish whose write
    // fails takes the connections' lock, under which a connect reads the options.
    FBuffer.SetLimits(aValue.Recovery() ? aValue.ConfirmBufferSize() : 0, aValue.ConfirmBufferRetries());
}
TkezWSAMQPHeartBeat_Options TkezWSProtocol_AMQP_Client_Base::HeartBeat() const {
    std::lock_guard guard(FLock);
    return FHeartBeat;
}
void TkezWSProtocol_AMQP_Client_Base::SetHeartBeat(const TkezWSAMQPHeartBeat_Options& aValue) {
    std::lock_guard guard(FLock);
    FHeartBeat.Assign(aValue);
}
TkezWSAMQPAuthentication_Options TkezWSProtocol_AMQP_Client_Base::Authentication() const {
    std::lock_guard guard(FLock);
    return FAuthentication;
}
void TkezWSProtocol_AMQP_Client_Base::SetAuthentication(const TkezWSAMQPAuthentication_Options& aValue) {
    std::lock_guard guard(FLock);
    FAuthentication.Assign(aValue);
}

TkezAMQPChannelThreads& TkezWSProtocol_AMQP_Client_Base::Channels() { return GetWSMessage()->Channels(); }

// --- engines ---

TkezWSConnectionPtr TkezWSProtocol_AMQP_Client_Base::CurrentConnection() const {
    std::lock_guard guard(FLock);
    return FWSConnection;
}

std::shared_ptr<TkezWSAMQPMessage> TkezWSProtocol_AMQP_Client_Base::GetWSMessage() {
    if (const TkezWSConnectionPtr connection = CurrentConnection()) {
        if (auto engine = GetConnectionWSMessage(connection)) return engine;
    }
    std::shared_ptr<TkezWSAMQPMessage> engine;
    {
        std::lock_guard guard(FLock);
        if (FWSMessage) return FWSMessage;
        engine = TkezWSAMQPMessage::Create();
        FWSMessage = engine;
    }
    InitializeWSMessage(*engine);
    return engine;
}

std::shared_ptr<TkezWSAMQPMessage>
TkezWSProtocol_AMQP_Client_Base::GetConnectionWSMessage(const TkezWSConnectionPtr& aConnection,
                                                        bool aCreate) {
    if (!aConnection) return nullptr;
    // Under the connection's protocol-data lock, so that two threads never make two engines for it.
    const auto locked = aConnection->ProtocolData().Locked();
    if (auto item = GetProtocolItem(aConnection, FWSMessageId))
        return std::static_pointer_cast<TkezWSAMQPMessage>(item->WSMessage);
    if (!aCreate) return nullptr;
    auto engine = TkezWSAMQPMessage::Create();
    InitializeWSMessage(*engine);
    auto item = std::make_shared<TkezQueueItemProtocolMessage>();
    item->WSMessage = engine;
    SetProtocolItem(aConnection, FWSMessageId, std::move(item));
    return engine;
}

void TkezWSProtocol_AMQP_Client_Base::InitializeWSMessage(TkezWSAMQPMessage& aEngine) {
    // Each engine event enters this component through its gate: a component that is going is not called.
#define KEZ_REPLAY(Event)                                                                                    \
    aEngine.Event = [gate = FGate, this](TObject*, auto&&... aArgs) {                                        \
        if (const auto entry = gate->Enter(); entry && !FromRecoveryChannel(aArgs...))                       \
            Raise(Event, aArgs...);                                                                          \
    };
    KEZ_REPLAY(OnAMQPChallenge)
    KEZ_REPLAY(OnAMQPHeartBeat)
    KEZ_REPLAY(OnAMQPChannelOpen)
    KEZ_REPLAY(OnAMQPChannelFlow)
    KEZ_REPLAY(OnAMQPExchangeDeclare)
    KEZ_REPLAY(OnAMQPExchangeDelete)
    KEZ_REPLAY(OnAMQPExchangeBind)
    KEZ_REPLAY(OnAMQPExchangeUnBind)
    KEZ_REPLAY(OnAMQPQueueBind)
    KEZ_REPLAY(OnAMQPQueueUnBind)
    KEZ_REPLAY(OnAMQPQueuePurge)
    KEZ_REPLAY(OnAMQPQueueDelete)
    KEZ_REPLAY(OnAMQPBasicQoS)
    KEZ_REPLAY(OnAMQPBasicCancelConsume)
    KEZ_REPLAY(OnAMQPBasicDeliver)
    KEZ_REPLAY(OnAMQPBasicGetOk)
    KEZ_REPLAY(OnAMQPBasicGetEmpty)
    KEZ_REPLAY(OnAMQPBasicRecoverOk)
    KEZ_REPLAY(OnAMQPTransactionOk)
    KEZ_REPLAY(OnAMQPUpdateSecretOk)
    KEZ_REPLAY(OnAMQPConfirmSelect)
#undef KEZ_REPLAY
    WireRecoveryEvents(aEngine);
    WireConfirmBufferEvents(aEngine);
    aEngine.OnAMQPAuthentication = [gate = FGate, this](TObject*, TkezAMQPAuthentications aOffered,
                                                        TkezAMQPAuthentication& Mechanism, std::string& User,
                                                        std::string& Password) {
        const auto entry = gate->Enter();
        if (!entry) return;
        if (const TkezWSAMQPAuthentication_Options options = Authentication(); options.Enabled()) {
            User = options.UserName();
            Password = options.Password();
        }
        Raise(OnAMQPAuthentication, aOffered, Mechanism, User, Password);
    };
    aEngine.OnAMQPConnectionBlocked = [gate = FGate, this](TObject*, const std::string& aReason) {
        if (const auto entry = gate->Enter()) DoConnectionBlocked(aReason);
    };
    aEngine.OnAMQPConnectionUnblocked = [gate = FGate, this](TObject*) {
        if (const auto entry = gate->Enter()) DoConnectionUnblocked();
    };
    aEngine.OnAMQPConnect = [gate = FGate, this](TObject*) {
        if (const auto entry = gate->Enter()) OnAMQPConnectEvent();
    };
    aEngine.OnAMQPDisconnect =
        [gate = FGate, this](TObject*, const TkezAMQPFramePayload_Method_ConnectionClose& aClose, bool aAck) {
            if (const auto entry = gate->Enter()) OnAMQPDisconnectEvent(aClose, aAck);
        };
    aEngine.OnAMQPException = [gate = FGate, this](TObject*, const std::exception& E) {
        if (const auto entry = gate->Enter()) OnAMQPExceptionEvent(E);
    };
    // Only when assigned: a trace costs a call per block read and written.
    if (OnAMQPTrace)
        aEngine.OnAMQPTrace = [gate = FGate, this](TObject*, bool aSent, TBytesView aOctets) {
            if (const auto entry = gate->Enter()) Raise(OnAMQPTrace, aSent, aOctets);
        };
    aEngine.OnAMQPWriteBytes = [gate = FGate, this](TObject*, const TBytes& aBytes) {
        if (const auto entry = gate->Enter()) DoSendBytes(aBytes);
    };
    aEngine.OnAMQPWritePieces = [gate = FGate, this](TObject*, TBytesPieces aPieces) {
        if (const auto entry = gate->Enter()) DoSendPieces(aPieces);
    };

    aEngine.SetHeartBeat(HeartBeat());
    aEngine.SetAMQPOptions(AMQPOptions());
}

// --- the connection's life ---

void TkezWSProtocol_AMQP_Client_Base::DoConnectEvent(const TkezWSConnectionPtr& aConnection) {
    TkezWSProtocol_Client_Base::DoConnectEvent(aConnection);
    {
        std::lock_guard guard(FLock);
        FWSConnection = aConnection;
    }
    {
        const int64_t now = KeepAliveNowMs();
        std::lock_guard guard(FDeadPeerLock);
        FDeadPeer.Reset(now);
    }
    StartHandshakeTimer(aConnection);
    DoAMQPConnect(aConnection);
}

// --- time-outs ---

std::shared_ptr<TkezScheduler> TkezWSProtocol_AMQP_Client_Base::Scheduler() {
    if (const TkezWSClient* client = Client()) return client->Scheduler();
    std::lock_guard guard(FSchedulerLock);
    if (!FOwnScheduler) FOwnScheduler = std::make_shared<TkezScheduler>("AMQP deadlines");
    return FOwnScheduler;
}

void TkezWSProtocol_AMQP_Client_Base::StartTimeout(TTimeout& aTimeout, int32_t aMs,
                                                   std::function<void()> aOnTimeout) {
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

void TkezWSProtocol_AMQP_Client_Base::StopTimeout(TTimeout& aTimeout) {
    std::lock_guard guard(aTimeout.Lock);
    ++aTimeout.Generation;
    if (aTimeout.Task && aTimeout.Scheduler) aTimeout.Scheduler->Cancel(aTimeout.Task);
    aTimeout.Task = 0;
}

// A peer that accepts the socket and then says nothing (or stops halfway) would otherwise hold the connect
// attempt for ever: nothing else bounds the wait before the heartbeat is agreed on.
void TkezWSProtocol_AMQP_Client_Base::StartHandshakeTimer(const TkezWSConnectionPtr& aConnection) {
    const int32_t timeout = AMQPOptions().HandshakeTimeout();
    StartTimeout(FHandshakeTimeout, timeout,
                 [this, weak = std::weak_ptr<TkezWSConnection>(aConnection), timeout] {
                     const TkezWSConnectionPtr connection = weak.lock();
                     if (!connection || connection != CurrentConnection()) return;
                     const auto engine = GetConnectionWSMessage(connection, false);
                     if (!engine || engine->Opened()) return;
                     OnAMQPExceptionEvent(std::runtime_error(
                         "Handshake Timeout exceeded: the broker did not open the connection within " +
                         std::to_string(timeout) + " ms."));
                 });
}

void TkezWSProtocol_AMQP_Client_Base::StopHandshakeTimer() { StopTimeout(FHandshakeTimeout); }

// A broker under a resource alarm reads nothing from a blocked connection, for as long as the alarm lasts;
// an application that cannot wait that long has the connection dropped.
void TkezWSProtocol_AMQP_Client_Base::DoConnectionBlocked(const std::string& aReason) {
    const int32_t timeout = AMQPOptions().BlockedTimeout();
    StartTimeout(FBlockedTimeout, timeout,
                 [this, connection = std::weak_ptr<TkezWSConnection>(CurrentConnection()), timeout, aReason] {
                     const TkezWSConnectionPtr current = connection.lock();
                     if (!current || current != CurrentConnection()) return;
                     const auto engine = GetConnectionWSMessage(current, false);
                     if (!engine || !engine->Blocked()) return;
                     OnAMQPExceptionEvent(
                         std::runtime_error("Blocked Timeout exceeded: the broker blocked the connection for "
                                            "longer than " +
                                            std::to_string(timeout) + " ms (" + aReason + ")."));
                 });
    Raise(OnAMQPConnectionBlocked, aReason);
}

void TkezWSProtocol_AMQP_Client_Base::DoConnectionUnblocked() {
    StopTimeout(FBlockedTimeout);
    Raise(OnAMQPConnectionUnblocked);
}

void TkezWSProtocol_AMQP_Client_Base::DoAMQPConnect(const TkezWSConnectionPtr& aConnection) {
    if (const auto engine = GetConnectionWSMessage(aConnection)) engine->Connect();
}

void TkezWSProtocol_AMQP_Client_Base::DoNotifyBinary(const TkezWSConnectionPtr& aConnection) {
    // Received AMQP data goes to the engine on the reading thread, whatever NotifyEvents holds; the generic
    // binary event of the base is never raised by this component, so no copy of the block is queued for it.
    {
        const int64_t now = KeepAliveNowMs();
        std::lock_guard guard(FDeadPeerLock);
        FDeadPeer.Heard(now);
    }
    if (!aConnection) return;
    if (const auto engine = GetConnectionWSMessage(aConnection))
        engine->Read(TBytesView(aConnection->MsgBinaryReceived().Bytes()));
}

void TkezWSProtocol_AMQP_Client_Base::DoNotifyDisconnect(const TkezWSConnectionPtr& aConnection) {
    if (const auto engine = GetConnectionWSMessage(aConnection, false)) {
        // A broker that refuses (an unknown virtual host) sends its Connection.Close and closes the socket at
        // once: both may come in one read. The close already received is handled first, so that its reason
        // is reported before the socket's close. Bounded: a worker held up elsewhere does not hold this up.
        if (const auto connection = engine->Channels().GetChannel(uint16_t{0}))
            connection->WaitDrained(TkezClock::now() + std::chrono::seconds(1));
        // The engine is marked down on the thread that saw the close, so that no wait outlives it.
        engine->Disconnect();
    }
    TkezWSProtocol_Client_Base::DoNotifyDisconnect(aConnection);
}

void TkezWSProtocol_AMQP_Client_Base::DoDisconnectEvent(const TkezWSConnectionPtr& aConnection, int aCode) {
    StopHandshakeTimer();
    StopTimeout(FBlockedTimeout);
    if (const auto engine = GetConnectionWSMessage(aConnection, false)) {
        engine->Clear();
        if (FRecoveryEnabled.load(std::memory_order_acquire)) {
            std::lock_guard guard(FRecoveryLock);
            FDroppedEngine = engine;
        }
    }
    DoAMQPDisconnect(aCode);
    TkezWSProtocol_Client_Base::DoDisconnectEvent(aConnection, aCode);
    std::lock_guard guard(FLock);
    if (FWSConnection == aConnection) FWSConnection.reset();
}

void TkezWSProtocol_AMQP_Client_Base::DoAMQPDisconnect(int aCode) {
    if (!OnAMQPDisconnect) return;
    TkezAMQPFramePayload_Method_ConnectionClose close;
    close.SetReplyCode(static_cast<uint16_t>(aCode));
    Raise(OnAMQPDisconnect, close, false);
}

// --- the engine's own events ---

void TkezWSProtocol_AMQP_Client_Base::DoSendBytes(const TBytes& aBytes) {
    // No stream around the block: the client writes the octets as they are.
    WithClient([&](TkezWSClient& aClient) { aClient.WriteData(TBytesView(aBytes)); });
}

void TkezWSProtocol_AMQP_Client_Base::DoSendPieces(TBytesPieces aPieces) {
    WithClient([&](TkezWSClient& aClient) { aClient.WriteData(aPieces); });
}

void TkezWSProtocol_AMQP_Client_Base::OnAMQPConnectEvent() {
    StopHandshakeTimer();
    const auto engine = GetWSMessage();
    WithClient([&](TkezWSClient& aClient) {
        // The negotiated interval rules the client's heartbeat from now on.
        const uint16_t negotiated = engine->AMQPNegotiatedValues().HeartBeat();
        TkezWSHeartBeat_Options heartBeat = aClient.HeartBeat();
        heartBeat.SetEnabled(negotiated > 0);
        heartBeat.SetInterval(negotiated);
        heartBeat.SetTimeout(0);
        aClient.SetHeartBeat(heartBeat);
        if (engine->HeartBeat().Enabled())
            aClient.StartHeartBeat();
        else
            aClient.StopHeartBeat();
    });
    const bool recover =
        FRecoveryEnabled.load(std::memory_order_acquire) && FHadOpenConnection.exchange(true);
    // Before the application hears of the connection: a call of its own refuses until the rebuild is done.
    if (recover) FRecovering.store(true, std::memory_order_release);
    Raise(OnAMQPConnect);
    if (recover) StartRecovery(engine);
}

void TkezWSProtocol_AMQP_Client_Base::OnAMQPDisconnectEvent(
    const TkezAMQPFramePayload_Method_ConnectionClose& aClose, bool aAck) {
    // The AMQP reason first, then the socket close it causes: the application reads why before it reads
    // that the line went down.
    Raise(OnAMQPDisconnect, aClose, aAck);
    // The broker closing a connection that recovery rebuilds (its node shutting down, an operator closing
    // it) loses the line as a failure does: the socket goes, and the client's watchdog, left on, reconnects.
    // Deactivating the client would turn the watchdog off whenever this ran before the socket's own close
    // was seen. Any other close ends the client's activity.
    const bool lost = !aAck && FRecoveryEnabled.load(std::memory_order_acquire) &&
                      FHadOpenConnection.load(std::memory_order_acquire);
    WithClient([lost](TkezWSClient& aClient) {
        const TkezWSConnectionPtr connection = aClient.Connection();
        if (!connection) return;
        if (lost)
            connection->DoErrorDisconnect();
        else
            aClient.DeactivateIfCurrent(connection);
    });
}

void TkezWSProtocol_AMQP_Client_Base::OnAMQPExceptionEvent(const std::exception& E) {
    DoAMQPException(E);
    WithClient([](TkezWSClient& aClient) { aClient.DeactivateIfCurrent(aClient.Connection()); });
}

void TkezWSProtocol_AMQP_Client_Base::DoAMQPException(const std::exception& E) {
    if (!OnAMQPException) return;
    try {
        OnAMQPException(this, E);
    } catch (...) {
        // Nothing is left to report a failing exception handler to.
    }
}

// --- heartbeat ---

bool TkezWSProtocol_AMQP_Client_Base::DoHeartBeat() {
    const TkezWSAMQPHeartBeat_Options options = HeartBeat();
    if (!options.Enabled()) return false;
    // The tune agrees on heartbeats: before it has agreed on one, none is sent (and no ping of the client's
    // either, which would break the AMQP stream).
    const auto engine = GetWSMessage();
    const uint16_t negotiated = engine->Tuned() ? engine->AMQPNegotiatedValues().HeartBeat() : 0;
    if (negotiated == 0) return true;
    int64_t silence = 0;
    {
        const int64_t now = KeepAliveNowMs();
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
        DoAMQPException(dead);
        throw dead;
    }
    engine->Ping();
    const int64_t now = KeepAliveNowMs();
    std::lock_guard guard(FDeadPeerLock);
    FDeadPeer.Sent(now);
    return true;
}

int64_t TkezWSProtocol_AMQP_Client_Base::KeepAliveNowMs() const {
    const TkezWSClient* client = Client();
    return (client ? client->TimeSource() : SteadyTimeSource())->NowMs();
}

// --- operations ---

// A connection the application closes is done with: nothing of it is rebuilt on the next connect.
void TkezWSProtocol_AMQP_Client_Base::Close() { Close(0, {}, amqpClassNone, amqpMethodNone); }
void TkezWSProtocol_AMQP_Client_Base::Close(uint16_t aReplyCode, const std::string& aReplyText,
                                            TkezAMQPClass aFailClassId, TkezAMQPMethod aFailMethodId) {
    FHadOpenConnection.store(false, std::memory_order_release);
    FTopology.Clear();
    GetWSMessage()->Close(aReplyCode, aReplyText, aFailClassId, aFailMethodId);
}
bool TkezWSProtocol_AMQP_Client_Base::CloseEx(uint16_t aReplyCode, const std::string& aReplyText,
                                              TkezAMQPClass aFailClassId, TkezAMQPMethod aFailMethodId,
                                              int32_t aTimeout) {
    FHadOpenConnection.store(false, std::memory_order_release);
    FTopology.Clear();
    return GetWSMessage()->CloseEx(aReplyCode, aReplyText, aFailClassId, aFailMethodId, aTimeout);
}

} // namespace kez
