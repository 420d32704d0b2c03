// The AMQP protocol component: rides on a socket client, makes one AMQP engine per socket connection, hands
// every received block to that engine and writes every block the engine produces, takes the heartbeat over
// once the AMQP connection is open, re-raises the engine's events with itself as Sender, and forwards every
// operation to the engine in use.
#pragma once

#include "kezAMQP_ConfirmPublisher.h"
#include "kezAMQP_Link.h"
#include "kezAMQP_Recovery.h"
#include "kezAMQP_SocketPipe.h"
#include "kezWebSocket_Protocol_AMQP_Options.h"
#include "kezWebSocket_Protocol_Base.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <tuple>
#include <type_traits>

namespace kez {

/// The AMQP protocol component's body: attach it to a socket client (SetClient), set its options and events,
/// activate the client, and call the AMQP operations here. Use TkezWSPClient_AMQP, which is this made final.
class TkezWSProtocol_AMQP_Client_Base : public TkezWSProtocol_Client_Base,
                                        private TkezAMQPLinkHost,
                                        private TkezAMQPPartsHost {
public:
    /// Names its protocol "amqp" and takes binary messages; attach it to a client with SetClient.
    TkezWSProtocol_AMQP_Client_Base();
    ~TkezWSProtocol_AMQP_Client_Base() override;

    /// --- options (copied into each new connection's engine) ---
    TkezWSAMQP_Options AMQPOptions() const;
    /// Takes effect for the engines made after it (each connection makes one at its connect); Recovery and
    /// the confirm buffer's limits take effect at once.
    void SetAMQPOptions(const TkezWSAMQP_Options& aValue);
    /// The heartbeat options (a copy). The tune agrees on the lower of Interval and the broker's proposal;
    /// Timeout (seconds) drops the connection ("HeartBeat Timeout exceeded.") when the broker stays silent
    /// that long while heartbeats go out, and with Timeout 0 two agreed intervals of silence do.
    TkezWSAMQPHeartBeat_Options HeartBeat() const;
    /// Takes effect for the next connection's engine; the time-out at the next heartbeat tick.
    void SetHeartBeat(const TkezWSAMQPHeartBeat_Options& aValue);
    /// The login credentials (a copy).
    TkezWSAMQPAuthentication_Options Authentication() const;
    /// Read at each login, so it takes effect at the next connect.
    void SetAuthentication(const TkezWSAMQPAuthentication_Options& aValue);
    /// The channel table of the engine in use.
    TkezAMQPChannelThreads& Channels();
    /// Runs the AMQP connection over aPipe instead of the client's socket: a pipe in memory that a test's
    /// scripted broker drives, on a clock the test steps. Null goes back to the client.
    void SetPipe(std::shared_ptr<TkezAMQPPipe> aPipe);

    /// --- the heartbeat tick: sends an AMQP heartbeat frame instead of the client's ping ---
    bool DoHeartBeat() override;
    /// Hands a received block to the connection's engine on the socket's read thread and notes the broker as
    /// heard; the client's generic binary event is not raised for it.
    void DoNotifyBinary(const TkezWSConnectionPtr& aConnection) override;
    /// The socket closed: lets a Connection.Close already received be handled first (up to 1 s), marks the
    /// engine down so that no wait outlives the connection, then does the client's disconnect handling.
    void DoNotifyDisconnect(const TkezWSConnectionPtr& aConnection) override;

    /// --- operations, forwarded to the engine in use ---
    ///
    /// Closes the AMQP connection with reply code 0 (Connection.Close, no wait). A close by the application
    /// is final: the recorded topology is forgotten and the next connect recovers nothing. Nothing is sent
    /// without a connection; a write failure goes to the client's error event.
    void Close();
    /// As Close() with the reply code and text the broker is told, and the class and method that caused the
    /// close (amqpClassNone, amqpMethodNone for none).
    void Close(uint16_t aReplyCode, const std::string& aReplyText, TkezAMQPClass aFailClassId,
               TkezAMQPMethod aFailMethodId);
    /// Waits at most aTimeout ms for Connection.CloseOk.
    bool CloseEx(uint16_t aReplyCode, const std::string& aReplyText, TkezAMQPClass aFailClassId,
                 TkezAMQPMethod aFailMethodId, int32_t aTimeout = 10000);
    // The engine's operations (kezAMQP_Operations.h), each a forward to the engine in use.
#define KEZ_AMQP_FORWARD(Result, Name, Parameters, Arguments)                                                \
    Result Name Parameters {                                                                                 \
        const auto engine = GetWSMessage();                                                                  \
        if (const char* refusal = Refusal(*engine, AMQPSettlesADelivery(#Name)))                             \
            return Refuse<Result>(#Name, refusal);                                                           \
        GuardSettle<AMQPSettlesADelivery(#Name)> Arguments;                                                  \
        return engine->Name Arguments;                                                                       \
    }
    KEZ_AMQP_CHANNEL_OPERATIONS(KEZ_AMQP_FORWARD)
    KEZ_AMQP_CLIENT_OPERATIONS(KEZ_AMQP_FORWARD)
#undef KEZ_AMQP_FORWARD
    // Publishing, through the confirm buffer on a confirm channel when there is one
    // (kezWebSocket_Protocol_AMQP_Publish.cpp): 0 while the message waits in it.
#define KEZ_AMQP_DECLARE(Result, Name, Parameters, Arguments) Result Name Parameters;
    KEZ_AMQP_PUBLISH_OPERATIONS(KEZ_AMQP_DECLARE)
#undef KEZ_AMQP_DECLARE
    /// A publish whose outcome the caller follows through the confirm buffer: on a channel whose messages
    /// the buffer keeps, aTag (the caller's own number for the message, not 0) comes back with
    /// OnAMQPConfirmBufferAck once the broker has it for good or with OnAMQPConfirmBufferDrop once the buffer
    /// gives it up, however often it is published again meanwhile. Elsewhere it is PublishMessage. Returns
    /// the sequence number of its first publish, 0 while it waits.
    uint64_t PublishKept(const std::string& aChannel, const std::string& aExchange,
                         const std::string& aRoutingKey, const TkezAMQPBasicProperties* aHeader,
                         TStream& aMessage, bool aMandatory, uint64_t aTag);
    /// Writes aMethod on the named channel through the engine in use and returns its request, whose end
    /// says how the broker answered (null for a method it does not answer); refused as the operations are
    /// while the connection is down or being recovered. What it declares or consumes is recorded for recovery
    /// as the operations' is.
    TkezAMQPRequestPtr Request(const std::string& aChannel,
                               std::unique_ptr<TkezAMQPFramePayload_Method> aMethod) {
        const auto engine = GetWSMessage();
        if (const char* refusal = Refusal(*engine)) return Refuse<TkezAMQPRequestPtr>("Request", refusal);
        return engine->Request(aChannel, std::move(aMethod));
    }
    /// Runs aOperation, calls of this component's operations, and returns the request it wrote on this thread
    /// (null when it wrote none that the broker answers).
    template <typename Operation>
    TkezAMQPRequestPtr RequestWrittenBy(Operation&& aOperation) {
        return GetWSMessage()->RequestWrittenBy(std::forward<Operation>(aOperation));
    }
    /// Whether the confirm buffer keeps what is published on aChannel (a confirm channel, with the buffer
    /// and recovery on): then PublishKept's tags come back.
    bool ConfirmBufferKeeps(const std::string& aChannel) const { return FPublisher.Buffers(aChannel); }
    /// Messages and body octets in the confirm buffer now.
    size_t ConfirmBufferCount() const { return FPublisher.Count(); }
    /// Body octets in the confirm buffer now (compared with AMQPOptions.ConfirmBufferSize).
    int64_t ConfirmBufferOctets() const { return FPublisher.Octets(); }
    /// Between the broker's Connection.Blocked and Connection.Unblocked on the current connection.
    bool Blocked() { return GetWSMessage()->Blocked(); }
    /// With AMQPOptions.Recovery: between the open of a reconnected connection and OnAMQPRecovered (or the
    /// connection's next drop).
    bool Recovering() const noexcept { return FRecovery.Recovering(); }
    /// What a recovery would rebuild now (recorded with AMQPOptions.Recovery only).
    TkezAMQPTopologySnapshot Topology() const { return FRecovery.Topology().Snapshot(); }

    /// --- events: the engine's (kezAMQP_EventList.h: what each carries and the thread it comes on), with
    /// this component as Sender. OnAMQPTrace: every octet each way, and OnAMQPFrameTrace: the same frames
    /// parsed, for a window that shows the frames; assign them before connecting. ---
#define KEZ_AMQP_MEMBER(aRoute, aName, aType, aThread, aParameters)                                          \
    KEZ_AMQP_IF_ROUTE(MEMBER, aRoute, aType aName;)
    KEZ_AMQP_EVENTS(KEZ_AMQP_MEMBER)
#undef KEZ_AMQP_MEMBER
    /// Recovery (AMQPOptions.Recovery), on the recovery's own thread; OnAMQPConnect comes first. Channels,
    /// declares and consumers it rebuilds raise their events as the application's own calls do.
    TkezAMQPRecoveryEvent OnAMQPRecoveryStarted;
    TkezAMQPRecoveryEvent OnAMQPRecovered;
    TkezAMQPRecoveryFailedEvent OnAMQPRecoveryFailed;
    TkezAMQPQueueRenamedEvent OnAMQPQueueRenamed;
    /// On the thread that publishes (full) or a channel's worker (given up, channel closed).
    TkezAMQPConfirmBufferDropEvent OnAMQPConfirmBufferDrop;
    /// On the channel's worker, after the broker's ack; for messages published with PublishKept only.
    TkezAMQPConfirmBufferAckEvent OnAMQPConfirmBufferAck;
    /// Restoring a consumer the broker cancelled or a channel it closed
    /// (AMQPOptions.RestoreCancelledConsumers, RestoreClosedChannels), on the recovery's thread.
    TkezAMQPRestoreAttemptEvent OnAMQPRestoreAttempt;
    TkezAMQPRestoredEvent OnAMQPRestored;
    TkezAMQPRestoreFailedEvent OnAMQPRestoreFailed;

protected:
    /// The socket connected: raises OnConnect, makes the connection's engine current, starts the handshake
    /// timer and sends the protocol header.
    void DoConnectEvent(const TkezWSConnectionPtr& aConnection) override;
    /// The socket is gone: stops the handshake and blocked timers, clears the engine (kept for a recovery's
    /// delivery tags), raises OnAMQPDisconnect with aCode as reply code, then the client's disconnect
    /// handling.
    void DoDisconnectEvent(const TkezWSConnectionPtr& aConnection, int aCode) override;
    /// Nothing: received octets go to the engine in DoNotifyBinary.
    void DoBinaryEvent(const TkezWSConnectionPtr&, TMemoryStream&) override {}

    /// The engine of the current connection, or the component's own while there is none.
    std::shared_ptr<TkezWSAMQPMessage> GetWSMessage() { return FLink.Engine(); }
    /// Wires the engine's events to this component and copies the options into it.
    virtual void InitializeWSMessage(TkezWSAMQPMessage& aEngine);
    /// Raises OnAMQPDisconnect for a socket that closed, aCode as the reply code and aAck false.
    virtual void DoAMQPDisconnect(int aCode);
    /// Writes a block the engine produced through the pipe (dropped without a connection).
    virtual void DoSendBytes(const TBytes& aBytes) { FLink.Write(TBytesView(aBytes)); }
    /// Writes the pieces of a large publish through the pipe, in order, without joining them.
    virtual void DoSendPieces(TBytesPieces aPieces) { FLink.Write(aPieces); }
    /// Raises OnAMQPException; an exception from the handler is swallowed.
    virtual void DoAMQPException(const std::exception& E);
    /// The connection is open: stops the handshake timer, sets the client's heartbeat to the agreed interval,
    /// raises OnAMQPConnect and, after a reconnect with Recovery, starts the recovery.
    virtual void OnAMQPConnectEvent();
    /// Connection.Close or CloseOk: raises OnAMQPDisconnect, then deactivates the client.
    virtual void OnAMQPDisconnectEvent(const TkezAMQPFramePayload_Method_ConnectionClose& aClose, bool aAck);
    /// An engine error: raises OnAMQPException, then deactivates the client.
    virtual void OnAMQPExceptionEvent(const std::exception& E);

    /// Raises one of this component's events; an exception from the handler goes to OnAMQPException.
    template <typename Event, typename... Args>
    void Raise(const Event& aEvent, Args&&... aArgs) {
        if (!aEvent) return;
        try {
            aEvent(this, std::forward<Args>(aArgs)...);
        } catch (const std::exception& e) {
            DoAMQPException(e);
        }
    }

    /// Stops a recovery under way and waits for its thread; descendants call it first in their destructor.
    void StopRecovery() { FRecovery.Stop(); }

private:
    /// --- as the connection part's host ---
    std::shared_ptr<TkezWSAMQPMessage> MakeEngine() override;
    TkezWSAMQP_Options LinkOptions() const override { return AMQPOptions(); }
    TkezWSAMQPHeartBeat_Options LinkHeartBeat() const override { return HeartBeat(); }
    void LinkError(const std::exception& E) override { DoAMQPException(E); }
    void LinkClosed(const std::shared_ptr<TkezWSAMQPMessage>& aEngine, int aCode) override;
    /// Whether the socket client's hooks feed the connection (no other pipe is set).
    bool OnSocket() const { return FLink.Pipe() == FSocketPipe; }
    /// --- as the recovery's and the confirm publisher's host ---
    TkezWSAMQP_Options PartOptions() const override { return AMQPOptions(); }
    TkezAMQPLink& PartLink() override { return FLink; }
    void RaiseRecoveryStarted() override { Raise(OnAMQPRecoveryStarted); }
    void RaiseRecovered() override { Raise(OnAMQPRecovered); }
    void RaiseRecoveryFailed(const std::string& aEntity, uint16_t aCode, const std::string& aText) override {
        Raise(OnAMQPRecoveryFailed, aEntity, aCode, aText);
    }
    void RaiseQueueRenamed(const std::string& aOld, const std::string& aNew) override {
        Raise(OnAMQPQueueRenamed, aOld, aNew);
    }
    void RaiseRestoreAttempt(const std::string& aEntity, int32_t aAttempt) override {
        Raise(OnAMQPRestoreAttempt, aEntity, aAttempt);
    }
    void RaiseRestored(const std::string& aEntity) override { Raise(OnAMQPRestored, aEntity); }
    void RaiseRestoreFailed(const std::string& aEntity, uint16_t aCode, const std::string& aText) override {
        Raise(OnAMQPRestoreFailed, aEntity, aCode, aText);
    }
    void RaiseConfirmBufferDrop(const TkezAMQPBufferedMessage& aMessage,
                                const std::string& aReason) override {
        Raise(OnAMQPConfirmBufferDrop, aMessage, aReason);
    }
    void RaiseConfirmBufferAck(const std::string& aChannel, uint64_t aTag) override {
        Raise(OnAMQPConfirmBufferAck, aChannel, aTag);
    }
    void RaiseException(const std::exception& E) override { DoAMQPException(E); }

    /// Why an operation is refused now (the connection is down or being recovered), or null. A delivery may
    /// be settled during a recovery: recovered consumers receive before it ends.
    const char* Refusal(TkezWSAMQPMessage& aEngine, bool aSettlesADelivery = false) const noexcept {
        if (!FRecovery.Enabled()) return nullptr;
        if (!aEngine.Opened()) return "the connection is down.";
        if (!aSettlesADelivery && FRecovery.Recovering()) return "the connection is being recovered.";
        return nullptr;
    }
    /// For AckMessage, RejectMessage and NackMessage (channel and tag first): refuses a tag of a channel the
    /// broker closed while it is restored.
    template <bool Settles, typename... Args>
    void GuardSettle(const Args&... aArgs) {
        if constexpr (Settles) {
            const auto arguments = std::tie(aArgs...);
            FRecovery.RefuseStaleSettle(*GetWSMessage(), std::get<0>(arguments), std::get<1>(arguments));
        }
    }
    template <typename Result>
    static Result Refuse(const char* aOperation, const char* aRefusal) {
        if constexpr (std::is_same_v<Result, bool>)
            return false;
        else
            throw EkezAMQPConnectionDown(std::string(aOperation) + " refused: " + aRefusal);
    }
    /// True for an event of the channel the recovery works on, which the application never opened.
    template <typename... Args>
    bool FromRecoveryChannel(const Args&... aArgs) const {
        if constexpr (sizeof...(Args) == 0) {
            return false;
        } else {
            const auto& first = std::get<0>(std::forward_as_tuple(aArgs...));
            if constexpr (std::is_convertible_v<decltype(first), const std::string&>)
                return FRecovery.FromRecoveryChannel(first);
            else
                return false;
        }
    }
    using TObserver = TkezAMQPObserver<TkezWSAMQPMessage>;
    /// Hands aEngine's event to the parts' hook, then (with aOwn) raises this component's event, under its
    /// gate; an event of a channel (aOfChannel: its first argument names it) of the recovery's own stays
    /// with the parts.
    template <typename... Args>
    void Relay(TkezWSAMQPMessage& aEngine, TkezEvent<void(TObject*, Args...)>& aEngineEvent,
               void (TObserver::*aHook)(TkezWSAMQPMessage&, Args...),
               std::type_identity_t<const TkezEvent<void(TObject*, Args...)>*> aOwn, bool aOfChannel) {
        aEngineEvent = [gate = FGate, this, engine = &aEngine, aHook, aOwn, aOfChannel](TObject*,
                                                                                        Args... aArgs) {
            const auto entry = gate->Enter();
            if (!entry) return;
            for (TObserver* part : FParts)
                (part->*aHook)(*engine, aArgs...);
            if (aOwn && !(aOfChannel && FromRecoveryChannel(aArgs...))) Raise(*aOwn, aArgs...);
        };
    }
    /// A PublishMessage with properties, whatever holds the body: through the buffer, refused, or to the
    /// engine.
    template <typename TMessage>
    uint64_t PublishEither(const std::string& aChannel, const std::string& aExchange,
                           const std::string& aRoutingKey, const TkezAMQPBasicProperties* aHeader,
                           TMessage& aMessage, bool aMandatory, bool aImmediate);
    uint64_t PublishBuffered(TkezWSAMQPMessage& aEngine, const std::string& aChannel,
                             const std::string& aExchange, const std::string& aRoutingKey,
                             const TkezAMQPBasicProperties* aHeader, TBytes aBody, uint64_t aTag = 0);

    mutable std::mutex FLock; // the options
    TkezWSAMQP_Options FAMQPOptions;
    TkezWSAMQPHeartBeat_Options FHeartBeat;
    TkezWSAMQPAuthentication_Options FAuthentication;
    /// The socket client as a pipe, and the connection part over the pipe in use (this one unless SetPipe).
    const std::shared_ptr<TkezAMQPSocketPipe> FSocketPipe = std::make_shared<TkezAMQPSocketPipe>(*this);
    TkezAMQPLink FLink{*this, Gate()};
    /// The recovery and the confirm publisher, which renews its channels through the recovery's jobs.
    TkezAMQPRecovery FRecovery{*this, Gate()};
    TkezAMQPConfirmPublisher FPublisher{*this, FRecovery};
    /// Who hears the engine's events before the application, in this order.
    const std::array<TObserver*, 3> FParts{&FLink, &FRecovery, &FPublisher};
};

class TkezWSProtocol_AMQP_Client : public TkezWSProtocol_AMQP_Client_Base {};

/// The component as published.
class TkezWSPClient_AMQP : public TkezWSProtocol_AMQP_Client {
public:
    ~TkezWSPClient_AMQP() override {
        StopRecovery();
        ShutdownProtocol();
    }
};

} // namespace kez
