#include "kezWebSocket_Protocol_AMQP_Client.h"

#include "kezBase_Format.h"
#include "kezBase_RandomId.h"

#include <stdexcept>
#include <string>

namespace kez {

TkezWSProtocol_AMQP_Client_Base::TkezWSProtocol_AMQP_Client_Base() {
    SetProtocol("amqp");
    SetMsgType(msgBinary);
    FLink.SetPipe(FSocketPipe);
    FRecovery.SetPublisher(&FPublisher);
}

TkezWSProtocol_AMQP_Client_Base::~TkezWSProtocol_AMQP_Client_Base() {
    StopRecovery();
    ShutdownProtocol();
    FLink.Shutdown();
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
        FRecovery.SetEnabled(aValue.Recovery());
    }
    // Not under the options' lock: the buffer holds its own while it publishes, and a publish whose write
    // fails takes the connections' lock, under which a connect reads the options.
    FPublisher.SetLimits(aValue.Recovery() ? aValue.ConfirmBufferSize() : 0, aValue.ConfirmBufferRetries());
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

// --- engines and pipes ---

void TkezWSProtocol_AMQP_Client_Base::SetPipe(std::shared_ptr<TkezAMQPPipe> aPipe) {
    FLink.SetPipe(aPipe ? std::move(aPipe) : FSocketPipe);
}

std::shared_ptr<TkezWSAMQPMessage> TkezWSProtocol_AMQP_Client_Base::MakeEngine() {
    auto engine = TkezWSAMQPMessage::Create();
    InitializeWSMessage(*engine);
    return engine;
}

void TkezWSProtocol_AMQP_Client_Base::InitializeWSMessage(TkezWSAMQPMessage& aEngine) {
    // Each engine event enters this component through its gate: a component that is going is not called.
#define KEZ_AMQP_RELAY_Connection(aName) Relay(aEngine, aEngine.aName, &TObserver::aName, &aName, false);
#define KEZ_AMQP_RELAY_Channel(aName) Relay(aEngine, aEngine.aName, &TObserver::aName, &aName, true);
#define KEZ_AMQP_RELAY_Observe(aName) Relay(aEngine, aEngine.aName, &TObserver::aName, nullptr, false);
#define KEZ_AMQP_RELAY_Own(aName)
#define KEZ_AMQP_RELAY_Inner(aName)
#define KEZ_AMQP_RELAY(aRoute, aName, aType, aThread, aParameters) KEZ_AMQP_RELAY_##aRoute(aName)
    KEZ_AMQP_EVENTS(KEZ_AMQP_RELAY)
#undef KEZ_AMQP_RELAY
#undef KEZ_AMQP_RELAY_Inner
#undef KEZ_AMQP_RELAY_Own
#undef KEZ_AMQP_RELAY_Observe
#undef KEZ_AMQP_RELAY_Channel
#undef KEZ_AMQP_RELAY_Connection
    // The events this component handles itself.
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
    // Only when assigned: a trace costs a call per block read and written, a parsed trace a parse per frame.
    if (OnAMQPTrace)
        aEngine.OnAMQPTrace = [gate = FGate, this](TObject*, bool aSent, TBytesView aOctets) {
            if (const auto entry = gate->Enter()) Raise(OnAMQPTrace, aSent, aOctets);
        };
    if (OnAMQPFrameTrace)
        aEngine.OnAMQPFrameTrace = [gate = FGate, this](TObject*, bool aSent, TkezAMQPFrame& aFrame,
                                                        std::string_view aError) {
            if (const auto entry = gate->Enter()) Raise(OnAMQPFrameTrace, aSent, aFrame, aError);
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

// --- the connection's life: the socket client's hooks feed the connection part while it runs over them ---

void TkezWSProtocol_AMQP_Client_Base::DoConnectEvent(const TkezWSConnectionPtr& aConnection) {
    TkezWSProtocol_Client_Base::DoConnectEvent(aConnection);
    if (OnSocket()) FLink.PipeConnected(aConnection);
}

void TkezWSProtocol_AMQP_Client_Base::DoNotifyBinary(const TkezWSConnectionPtr& aConnection) {
    // Received AMQP data goes to the engine on the reading thread, whatever NotifyEvents holds; the generic
    // binary event of the base is never raised by this component, so no copy of the block is queued for it.
    if (aConnection && OnSocket())
        FLink.PipeBytes(aConnection, TBytesView(aConnection->MsgBinaryReceived().Bytes()));
}

void TkezWSProtocol_AMQP_Client_Base::DoNotifyDisconnect(const TkezWSConnectionPtr& aConnection) {
    if (OnSocket()) FLink.PipeClosing(aConnection);
    TkezWSProtocol_Client_Base::DoNotifyDisconnect(aConnection);
}

void TkezWSProtocol_AMQP_Client_Base::DoDisconnectEvent(const TkezWSConnectionPtr& aConnection, int aCode) {
    if (OnSocket()) FLink.PipeClosed(aConnection, aCode);
    TkezWSProtocol_Client_Base::DoDisconnectEvent(aConnection, aCode);
}

bool TkezWSProtocol_AMQP_Client_Base::DoHeartBeat() { return OnSocket() && FLink.PipeKeepAlive(); }

void TkezWSProtocol_AMQP_Client_Base::LinkClosed(const std::shared_ptr<TkezWSAMQPMessage>& aEngine,
                                                 int aCode) {
    FRecovery.Dropped(aEngine);
    DoAMQPDisconnect(aCode);
}

// A broker under a resource alarm reads nothing from a blocked connection, for as long as the alarm lasts;
// the connection part drops one blocked for longer than BlockedTimeout.
void TkezWSProtocol_AMQP_Client_Base::DoAMQPDisconnect(int aCode) {
    if (!OnAMQPDisconnect) return;
    TkezAMQPFramePayload_Method_ConnectionClose close;
    close.SetReplyCode(static_cast<uint16_t>(aCode));
    Raise(OnAMQPDisconnect, close, false);
}

// --- the engine's own events ---

void TkezWSProtocol_AMQP_Client_Base::OnAMQPConnectEvent() {
    const auto engine = GetWSMessage();
    FLink.Opened(*engine);
    // Before the application hears of the connection: a call of its own refuses until the rebuild is done.
    const bool recover = FRecovery.Opened();
    Raise(OnAMQPConnect);
    if (recover) FRecovery.Start(engine);
}

void TkezWSProtocol_AMQP_Client_Base::OnAMQPDisconnectEvent(
    const TkezAMQPFramePayload_Method_ConnectionClose& aClose, bool aAck) {
    // The AMQP reason first, then the socket close it causes: the application reads why before it reads
    // that the line went down.
    Raise(OnAMQPDisconnect, aClose, aAck);
    // The broker closing a connection that recovery rebuilds (its node shutting down, an operator closing
    // it) loses the line as a failure does: the pipe's connection goes, and comes back (the client's
    // watchdog, left on, reconnects). Deactivating the client would turn the watchdog off whenever this ran
    // before the socket's own close was seen. Any other close ends the connection for good.
    const bool lost = !aAck && FRecovery.KeepsConnection();
    FLink.End(lost ? pipeLost : pipeFinal);
}

void TkezWSProtocol_AMQP_Client_Base::OnAMQPExceptionEvent(const std::exception& E) {
    DoAMQPException(E);
    FLink.End(pipeFinal);
}

void TkezWSProtocol_AMQP_Client_Base::DoAMQPException(const std::exception& E) {
    if (!OnAMQPException) return;
    try {
        OnAMQPException(this, E);
    } catch (...) {
        // Nothing is left to report a failing exception handler to.
    }
}

// --- operations ---

// A connection the application closes is done with: nothing of it is rebuilt on the next connect.
void TkezWSProtocol_AMQP_Client_Base::Close() { Close(0, {}, amqpClassNone, amqpMethodNone); }
void TkezWSProtocol_AMQP_Client_Base::Close(uint16_t aReplyCode, const std::string& aReplyText,
                                            TkezAMQPClass aFailClassId, TkezAMQPMethod aFailMethodId) {
    FRecovery.Forget();
    GetWSMessage()->Close(aReplyCode, aReplyText, aFailClassId, aFailMethodId);
}
bool TkezWSProtocol_AMQP_Client_Base::CloseEx(uint16_t aReplyCode, const std::string& aReplyText,
                                              TkezAMQPClass aFailClassId, TkezAMQPMethod aFailMethodId,
                                              int32_t aTimeout) {
    FRecovery.Forget();
    return GetWSMessage()->CloseEx(aReplyCode, aReplyText, aFailClassId, aFailMethodId, aTimeout);
}

} // namespace kez
