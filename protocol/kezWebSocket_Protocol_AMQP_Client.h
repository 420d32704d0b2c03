// The AMQP protocol component: rides on a socket client, makes one AMQP engine per socket connection, hands
// every received block to that engine and writes every block the engine produces, takes the heartbeat over
// once the AMQP connection is open, re-raises the engine's events with itself as Sender, and forwards every
// operation to the engine in use.
#pragma once

#include "kezAMQP_Client.h"
#include "kezAMQP_ConfirmBuffer.h"
#include "kezAMQP_Topology.h"
#include "kezBase_DeadPeerRule.h"
#include "kezWebSocket_Classes_Threads.h"
#include "kezWebSocket_Protocol_Base.h"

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

namespace kez {

/// A recovery began or ended (OnAMQPRecoveryStarted, OnAMQPRecovered).
using TkezAMQPRecoveryEvent = TkezEvent<void(TObject* Sender)>;
/// A step of a recovery failed: what it rebuilt ("queue orders", "consumer t1 on channel c1") and the
/// broker's reply (code 0 when none came: then the text says why). The steps that can still be done are done.
using TkezAMQPRecoveryFailedEvent = TkezEvent<void(TObject* Sender, const std::string& aEntity,
                                                   uint16_t aReplyCode, const std::string& aReplyText)>;
/// A queue the broker named came back under a new name; its bindings and consumers follow it.
using TkezAMQPQueueRenamedEvent =
    TkezEvent<void(TObject* Sender, const std::string& aOldName, const std::string& aNewName)>;

/// A consumer the broker cancelled, or a channel it closed, is being restored (AMQPOptions
/// RestoreCancelledConsumers, RestoreClosedChannels): attempt aAttempt (from 1) for aEntity ("consumer t1 on
/// channel c1", "channel c1"). OnAMQPRestored follows when it stands again.
using TkezAMQPRestoreAttemptEvent =
    TkezEvent<void(TObject* Sender, const std::string& aEntity, int32_t aAttempt)>;
/// The restoring of aEntity is given up after its attempts: the broker's last reply (code 0 when none came:
/// then the text says why). The consumer, or the channel with its consumers, is forgotten.
using TkezAMQPRestoreFailedEvent = TkezEvent<void(TObject* Sender, const std::string& aEntity,
                                                  uint16_t aReplyCode, const std::string& aReplyText)>;
/// aEntity stands again.
using TkezAMQPRestoredEvent = TkezEvent<void(TObject* Sender, const std::string& aEntity)>;

/// The confirm buffer gave a message up (refused too often, or its channel closed) or could not take it
/// (full).
using TkezAMQPConfirmBufferDropEvent =
    TkezEvent<void(TObject* Sender, const TkezAMQPBufferedMessage& aMessage, const std::string& aReason)>;

/// The engine's options (copied into each new connection's engine) and the component's own.
class TkezWSAMQP_Options : public TkezAMQPOptions {
public:
    /// Milliseconds from the socket's connect until Connection.Open-Ok; past it the connection is dropped
    /// with "Handshake Timeout exceeded." through OnAMQPException. 0: no limit.
    KEZ_PROPERTY(int32_t, HandshakeTimeout, 10000)
    /// Milliseconds a connection may stay blocked by the broker (Connection.Blocked, a resource alarm); past
    /// it the connection is dropped with "Blocked Timeout exceeded." and the broker's reason through
    /// OnAMQPException. 0: it waits as long as the broker's alarm lasts.
    KEZ_PROPERTY(int32_t, BlockedTimeout, 0)
    /// After a reconnect, rebuild what the application built on the connection that was lost: its open
    /// channels with their QoS and confirm mode, the exchanges, queues and bindings it declared and has not
    /// deleted, and its consumers (OnAMQPRecoveryStarted, OnAMQPRecovered). While the connection is down or
    /// being recovered, an operation is refused at once: an Ex form returns false, any other raises
    /// EkezAMQPConnectionDown. A close by the broker (an operator's, a node's shutdown) counts as a loss: the
    /// client stays active for its watchdog. Off: every operation goes to the engine in use, connected or
    /// not, and the broker's close deactivates the client.
    KEZ_PROPERTY(bool, Recovery, false)
    /// Milliseconds each step of a recovery waits for the broker's reply.
    KEZ_PROPERTY(int32_t, RecoveryStepTimeout, 10000)
    /// With Recovery, the confirm buffer: every message published on a confirm channel is kept until the
    /// broker acks it, up to this many body octets in all (0: no buffer). It is published mandatory; what a
    /// lost connection left unconfirmed goes again after the recovery, before anything newer; a nacked or
    /// returned one goes again on a renewed channel, up to ConfirmBufferRetries times (renewals wait 0, 0.2,
    /// 0.4, 0.8 and 1.6 s, so that the default spans a quorum queue's election of a new leader). While the
    /// connection is down a publish waits in the buffer instead of raising. What it gives up, or cannot take
    /// because it is full, comes through OnAMQPConfirmBufferDrop.
    KEZ_PROPERTY(int64_t, ConfirmBufferSize, 0)
    /// How often the confirm buffer publishes a nacked or returned message again before it gives it up
    /// through OnAMQPConfirmBufferDrop.
    KEZ_PROPERTY(int32_t, ConfirmBufferRetries, 5)
    /// With Recovery: a consumer the broker cancels (its queue deleted, a node holding its classic queue
    /// gone) is consumed again, under its tag, once its queue can be consumed: the queue is looked for
    /// (passively, on a channel of the recovery's own) before each attempt.
    KEZ_PROPERTY(bool, RestoreCancelledConsumers, false)
    /// With Recovery: a channel the broker closes (406 after a delivery acknowledgement time-out, 404 on a
    /// queue that vanished) is opened again under its name with its QoS, confirm mode and consumers. Its
    /// delivery tags stay the application's: an acknowledgement of one the closed channel gave raises
    /// EkezAMQPStaleDeliveryTag instead of being sent (the message comes again, redelivered).
    KEZ_PROPERTY(bool, RestoreClosedChannels, false)
    /// Attempts to restore a consumer or a channel before OnAMQPRestoreFailed gives it up.
    KEZ_PROPERTY(int32_t, RestoreAttempts, 10)
    /// Milliseconds before the first attempt; each further one waits twice as long, up to RestoreMaxDelay,
    /// each drawn between half and all of that.
    KEZ_PROPERTY(int32_t, RestoreFirstDelay, 100)
    KEZ_PROPERTY(int32_t, RestoreMaxDelay, 30000)
public:
    /// Copies every option, the engine's included.
    void Assign(const TkezWSAMQP_Options& aSource) { *this = aSource; }
};

/// The engine's heartbeat options, on by default at 60 seconds here, and the component's own time-out.
class TkezWSAMQPHeartBeat_Options : public TkezAMQPHeartBeat {
public:
    /// Enabled, Interval 60 s, Timeout 0.
    TkezWSAMQPHeartBeat_Options() {
        SetEnabled(true);
        SetInterval(60);
    }
    /// Seconds a broker may stay silent while heartbeats go out before the connection is dropped ("HeartBeat
    /// Timeout exceeded."). 0: two agreed heartbeat intervals of silence drop it, reported through
    /// OnAMQPException with the silence and the interval.
    KEZ_PROPERTY(int32_t, Timeout, 0)
public:
    /// Copies every option.
    void Assign(const TkezWSAMQPHeartBeat_Options& aSource) { *this = aSource; }
};

/// When enabled, the login's user name and password (OnAMQPAuthentication may still change them); otherwise
/// the login takes its credentials from OnAMQPAuthentication alone.
class TkezWSAMQPAuthentication_Options : public TObject {
public:
    /// Whether UserName and Password below are handed to the login (before OnAMQPAuthentication is raised).
    KEZ_PROPERTY(bool, Enabled, false)
    /// The login's password, used while Enabled.
    KEZ_PROPERTY(std::string, Password)
    /// The login's user name, used while Enabled.
    KEZ_PROPERTY(std::string, UserName)
public:
    /// Copies every option.
    void Assign(const TkezWSAMQPAuthentication_Options& aSource) { *this = aSource; }
};

/// Whether the operation of that name settles a delivery (its channel and tag first).
constexpr bool AMQPSettlesADelivery(std::string_view aOperation) {
    return aOperation == "AckMessage" || aOperation == "RejectMessage" || aOperation == "NackMessage";
}

/// The engine of one connection.
class TkezWSAMQPMessage : public TkezAMQP_Client {
public:
    /// A new engine, shared-owned as every engine must be, with the next connection number.
    static std::shared_ptr<TkezWSAMQPMessage> Create();
    /// Which of the process's engines (one a connection) this is: numbers count up from 1 and never repeat.
    uint64_t ConnectionNumber() const noexcept { return FConnectionNumber; }

protected:
    TkezWSAMQPMessage();

private:
    const uint64_t FConnectionNumber;
};

/// The AMQP protocol component's body: attach it to a socket client (SetClient), set its options and events,
/// activate the client, and call the AMQP operations here. Use TkezWSPClient_AMQP, which is this made final.
class TkezWSProtocol_AMQP_Client_Base : public TkezWSProtocol_Client_Base {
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
    /// Messages and body octets in the confirm buffer now.
    size_t ConfirmBufferCount() const { return FBuffer.Count(); }
    /// Body octets in the confirm buffer now (compared with AMQPOptions.ConfirmBufferSize).
    int64_t ConfirmBufferOctets() const { return FBuffer.Octets(); }
    /// Between the broker's Connection.Blocked and Connection.Unblocked on the current connection.
    bool Blocked() { return GetWSMessage()->Blocked(); }
    /// With AMQPOptions.Recovery: between the open of a reconnected connection and OnAMQPRecovered (or the
    /// connection's next drop).
    bool Recovering() const noexcept { return FRecovering.load(std::memory_order_acquire); }
    /// What a recovery would rebuild now (recorded with AMQPOptions.Recovery only).
    TkezAMQPTopologySnapshot Topology() const { return FTopology.Snapshot(); }

    /// --- events: the engine's, with this component as Sender, on the engine's channel workers (connection
    /// events on channel 0's); OnAMQPException also on the socket's read thread (a receive error) and on the
    /// handshake timer ---
    TkezAMQPConnectEvent OnAMQPConnect;
    TkezAMQPAuthenticationEvent OnAMQPAuthentication;
    TkezAMQPChallengeEvent OnAMQPChallenge;
    TkezAMQPHeartBeatEvent OnAMQPHeartBeat;
    /// Every octet each way, as the engine reads and writes them (see TkezAMQP::OnAMQPTrace); for a window
    /// that shows the frames. Assign before connecting.
    TkezAMQPTraceEvent OnAMQPTrace;
    TkezAMQPChannelEvent OnAMQPChannelOpen;
    TkezAMQPChannelCloseEvent OnAMQPChannelClose;
    TkezAMQPChannelFlowEvent OnAMQPChannelFlow;
    TkezAMQPExchangeEvent OnAMQPExchangeDeclare;
    TkezAMQPExchangeEvent OnAMQPExchangeDelete;
    TkezAMQPExchangeBindEvent OnAMQPExchangeBind;
    TkezAMQPExchangeBindEvent OnAMQPExchangeUnBind;
    TkezAMQPQueueDeclareEvent OnAMQPQueueDeclare;
    TkezAMQPQueueBindEvent OnAMQPQueueBind;
    TkezAMQPQueueBindEvent OnAMQPQueueUnBind;
    TkezAMQPQueueCountEvent OnAMQPQueuePurge;
    TkezAMQPQueueCountEvent OnAMQPQueueDelete;
    TkezAMQPBasicQoSEvent OnAMQPBasicQoS;
    TkezAMQPConsumerTagEvent OnAMQPBasicConsume;
    TkezAMQPConsumerTagEvent OnAMQPBasicCancelConsume;
    TkezAMQPBasicReturnEvent OnAMQPBasicReturn;
    TkezAMQPBasicDeliverEvent OnAMQPBasicDeliver;
    TkezAMQPBasicGetOkEvent OnAMQPBasicGetOk;
    TkezAMQPChannelEvent OnAMQPBasicGetEmpty;
    TkezAMQPChannelEvent OnAMQPBasicRecoverOk;
    TkezAMQPTransactionEvent OnAMQPTransactionOk;
    TkezAMQPConnectionBlockedEvent OnAMQPConnectionBlocked;
    TkezAMQPConnectionUnblockedEvent OnAMQPConnectionUnblocked;
    TkezAMQPUpdateSecretEvent OnAMQPUpdateSecretOk;
    /// The broker cancelled a consumer (its queue went away); OnAMQPBasicCancelConsume is the reply to the
    /// client's own cancel.
    TkezAMQPConsumerTagEvent OnAMQPBasicCancel;
    /// Publisher confirms. OnAMQPUnconfirmed, for a connection that drops, comes on the socket's read thread.
    TkezAMQPChannelEvent OnAMQPConfirmSelect;
    TkezAMQPConfirmAckEvent OnAMQPConfirmAck;
    TkezAMQPConfirmNackEvent OnAMQPConfirmNack;
    TkezAMQPUnconfirmedEvent OnAMQPUnconfirmed;
    TkezAMQPDisconnectEvent OnAMQPDisconnect;
    TkezAMQPExceptionEvent OnAMQPException;
    /// Recovery (AMQPOptions.Recovery), on the recovery's own thread; OnAMQPConnect comes first. Channels,
    /// declares and consumers it rebuilds raise their events as the application's own calls do.
    TkezAMQPRecoveryEvent OnAMQPRecoveryStarted;
    TkezAMQPRecoveryEvent OnAMQPRecovered;
    TkezAMQPRecoveryFailedEvent OnAMQPRecoveryFailed;
    TkezAMQPQueueRenamedEvent OnAMQPQueueRenamed;
    /// On the thread that publishes (full) or a channel's worker (given up, channel closed).
    TkezAMQPConfirmBufferDropEvent OnAMQPConfirmBufferDrop;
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
    std::shared_ptr<TkezWSAMQPMessage> GetWSMessage();
    /// The engine a connection carries for this component, made on first need; null for a null connection.
    std::shared_ptr<TkezWSAMQPMessage> GetConnectionWSMessage(const TkezWSConnectionPtr& aConnection,
                                                              bool aCreate = true);
    /// Wires the engine's events to this component and copies the options into it.
    virtual void InitializeWSMessage(TkezWSAMQPMessage& aEngine);
    /// Starts the AMQP handshake on the connection's engine.
    virtual void DoAMQPConnect(const TkezWSConnectionPtr& aConnection);
    /// Raises OnAMQPDisconnect for a socket that closed, aCode as the reply code and aAck false.
    virtual void DoAMQPDisconnect(int aCode);
    /// Writes a block the engine produced through the client (dropped without a connection).
    virtual void DoSendBytes(const TBytes& aBytes);
    /// Writes the pieces of a large publish through the client, in order, without joining them.
    virtual void DoSendPieces(TBytesPieces aPieces);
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
    void StopRecovery();

private:
    TkezWSConnectionPtr CurrentConnection() const;
    /// Why an operation is refused now (the connection is down or being recovered), or null. A delivery may
    /// be settled during a recovery: recovered consumers receive before it ends.
    const char* Refusal(TkezWSAMQPMessage& aEngine, bool aSettlesADelivery = false) const noexcept {
        if (!FRecoveryEnabled.load(std::memory_order_acquire)) return nullptr;
        if (!aEngine.Opened()) return "the connection is down.";
        if (!aSettlesADelivery && FRecovering.load(std::memory_order_acquire))
            return "the connection is being recovered.";
        return nullptr;
    }
    /// For AckMessage, RejectMessage and NackMessage (channel and tag first): refuses a tag of a channel the
    /// broker closed while it is restored.
    template <bool Settles, typename... Args>
    void GuardSettle(const Args&... aArgs) {
        if constexpr (Settles) {
            const auto arguments = std::tie(aArgs...);
            RefuseStaleSettle(*GetWSMessage(), std::get<0>(arguments), std::get<1>(arguments));
        }
    }
    template <typename Result>
    static Result Refuse(const char* aOperation, const char* aRefusal) {
        if constexpr (std::is_same_v<Result, bool>)
            return false;
        else
            throw EkezAMQPConnectionDown(std::string(aOperation) + " refused: " + aRefusal);
    }
    /// --- recovery (kezWebSocket_Protocol_AMQP_Recovery.cpp) ---
    void WireRecoveryEvents(TkezWSAMQPMessage& aEngine);
    /// Runs aJob on the recovery's thread, aDelay from now on the client's clock, after the jobs due before
    /// it.
    void PostRecoveryJob(std::function<void()> aJob,
                         std::chrono::milliseconds aDelay = std::chrono::milliseconds(0));
    void StartRecovery(std::shared_ptr<TkezWSAMQPMessage> aEngine);
    void RunRecovery(TkezWSAMQPMessage& aEngine);
    /// Reopens a recorded channel with its QoS and confirm mode; aConsumers: its consumers too.
    bool RecoverChannel(TkezWSAMQPMessage& aEngine, const TkezAMQPRecordedChannel& aChannel,
                        uint64_t aLastDeliveryTag, bool aConsumers);
    /// --- the confirm buffer (kezWebSocket_Protocol_AMQP_Publish.cpp) ---
    void WireConfirmBufferEvents(TkezWSAMQPMessage& aEngine);
    bool BufferedChannel(const std::string& aChannel) const;
    /// A PublishMessage with properties, whatever holds the body: through the buffer, refused, or to the
    /// engine.
    template <typename TMessage>
    uint64_t PublishEither(const std::string& aChannel, const std::string& aExchange,
                           const std::string& aRoutingKey, const TkezAMQPBasicProperties* aHeader,
                           TMessage& aMessage, bool aMandatory, bool aImmediate);
    uint64_t PublishBuffered(TkezWSAMQPMessage& aEngine, const std::string& aChannel,
                             const std::string& aExchange, const std::string& aRoutingKey,
                             const TkezAMQPBasicProperties* aHeader, TBytes aBody);
    static TkezAMQPConfirmBuffer::TPublish Publisher(TkezWSAMQPMessage& aEngine);
    /// After a nack or a return: leaves the channel behind, opens it afresh, then publishes its waiting
    /// messages again.
    void RenewChannel(const std::shared_ptr<TkezWSAMQPMessage>& aEngine, const std::string& aChannel);
    /// How long the channel's next renewal waits: at once the first time, then longer each time until an ack
    /// shows a renewal worked.
    std::chrono::milliseconds NextRenewalDelay(const std::string& aChannel);
    void RenewalWorked(const std::string& aChannel);
    /// Publishes again what waits in the buffer for the channels of a recovered connection.
    void ResendBuffered(TkezWSAMQPMessage& aEngine);
    void ReportDropped(const std::vector<TkezAMQPBufferedMessage>& aMessages, const std::string& aReason);
    /// False, with the failed-step event, when the channel cannot carry a step (the broker closed it).
    bool ChannelUsable(TkezWSAMQPMessage& aEngine, const std::string& aEntity, const std::string& aChannel);
    /// One step: true when it was done; otherwise OnAMQPRecoveryFailed names aEntity and why.
    bool RecoveryStep(TkezWSAMQPMessage& aEngine, const std::string& aEntity, const std::string& aChannel,
                      const std::function<bool()>& aStep);
    bool OpenRecoveryChannel(TkezWSAMQPMessage& aEngine);
    void RecoverChannels(TkezWSAMQPMessage& aEngine, const TkezAMQPTopologySnapshot& aTopology,
                         TkezWSAMQPMessage* aDropped);
    void RecoverEntities(TkezWSAMQPMessage& aEngine, const TkezAMQPTopologySnapshot& aTopology);
    void RecoverConsumers(TkezWSAMQPMessage& aEngine, const TkezAMQPTopologySnapshot& aTopology);
    /// --- restoring what the broker cancelled or closed (kezWebSocket_Protocol_AMQP_Restore.cpp) ---
    /// Takes the broker's cancel or close in hand when an option says so; false leaves it to the record.
    bool RestoreConsumerLater(const std::shared_ptr<TkezWSAMQPMessage>& aEngine, const std::string& aChannel,
                              const std::string& aTag);
    bool RestoreChannelLater(const std::shared_ptr<TkezWSAMQPMessage>& aEngine, const std::string& aChannel);
    void RestoreConsumer(const std::shared_ptr<TkezWSAMQPMessage>& aEngine, const std::string& aTag);
    void RestoreChannel(const std::shared_ptr<TkezWSAMQPMessage>& aEngine, const std::string& aChannel);
    /// The next attempt of a restore, after the backoff's delay for aAttempts made; false when they are used
    /// up.
    bool NextRestoreAttempt(int32_t aAttempts, std::function<void()> aJob);
    /// Whether the queue exists now, asked passively on the recovery's own channel; aWhy says why not.
    bool QueueExists(TkezWSAMQPMessage& aEngine, const std::string& aQueue, uint16_t& aCode,
                     std::string& aWhy);
    /// Consumes again a recorded consumer whose queue exists; aCode and aWhy say why not.
    bool Reconsume(TkezWSAMQPMessage& aEngine, const TkezAMQPRecordedConsumer& aConsumer, uint16_t& aCode,
                   std::string& aWhy);
    /// Whether aChannel is being restored now (its confirm buffer keeps its messages meanwhile).
    bool Restoring(const std::string& aChannel) const;
    /// Refuses to settle a delivery of a channel the broker closed while it is restored.
    void RefuseStaleSettle(TkezWSAMQPMessage& aEngine, const std::string& aChannel, uint64_t aTag) const;
    /// True for an event of the channel the recovery declares on, which the application never opened.
    template <typename... Args>
    bool FromRecoveryChannel(const Args&... aArgs) const {
        if constexpr (sizeof...(Args) == 0) {
            return false;
        } else {
            const auto& first = std::get<0>(std::forward_as_tuple(aArgs...));
            if constexpr (std::is_convertible_v<decltype(first), const std::string&>)
                return FRecoveryChannelOpen.load(std::memory_order_acquire) &&
                       static_cast<const std::string&>(first) == RecoveryChannel;
            else
                return false;
        }
    }
    static inline const std::string RecoveryChannel = "kez.recovery";
    int64_t KeepAliveNowMs() const;
    /// A time-out of this component, on its client's scheduler: its action runs once, through the gate,
    /// unless it is stopped first; starting it again replaces the one pending.
    struct TTimeout {
        std::mutex Lock;
        std::shared_ptr<TkezScheduler> Scheduler;
        TkezScheduler::TTask Task = 0;
        uint64_t Generation = 0;
    };
    void StartTimeout(TTimeout& aTimeout, int32_t aMs, std::function<void()> aOnTimeout);
    static void StopTimeout(TTimeout& aTimeout);
    /// The client's scheduler, or one of this component's own while it has no client.
    std::shared_ptr<TkezScheduler> Scheduler();
    /// Runs aJob on the recovery's thread after the jobs queued before it.
    void QueueRecoveryJob(std::function<void()> aJob);
    void StartHandshakeTimer(const TkezWSConnectionPtr& aConnection);
    void StopHandshakeTimer();
    void DoConnectionBlocked(const std::string& aReason);
    void DoConnectionUnblocked();

    const std::string FWSMessageId;
    mutable std::mutex FLock; // options, the own engine, the current connection
    TkezWSAMQP_Options FAMQPOptions;
    TkezWSAMQPHeartBeat_Options FHeartBeat;
    TkezWSAMQPAuthentication_Options FAuthentication;
    std::shared_ptr<TkezWSAMQPMessage> FWSMessage;
    TkezWSConnectionPtr FWSConnection;
    /// Heartbeats sent and frames heard, on the clock of the client it is registered with.
    std::mutex FDeadPeerLock;
    TkezDeadPeerRule FDeadPeer;
    TTimeout FHandshakeTimeout;
    TTimeout FBlockedTimeout;
    /// Recovery.
    std::atomic<bool> FRecoveryEnabled{false};
    std::atomic<bool> FRecovering{false};
    std::atomic<bool> FRecoveryStop{false};
    std::atomic<bool> FRecoveryChannelOpen{false};
    /// A connection has opened since the application last closed one: the next open recovers.
    std::atomic<bool> FHadOpenConnection{false};
    TkezAMQPTopology FTopology;
    std::mutex FRecoveryThreadLock; // the thread and its jobs
    std::condition_variable FRecoveryJobsChanged;
    std::deque<std::function<void()>> FRecoveryJobs; // in the order they fell due
    std::thread FRecoveryThread;
    /// Without a client: the deadlines' own scheduler.
    std::mutex FSchedulerLock;
    std::shared_ptr<TkezScheduler> FOwnScheduler;
    TkezAMQPConfirmBuffer FBuffer;
    std::mutex FRecoveryLock; // the one below
    /// The engine of the connection that dropped: its channels' last delivery tags carry over.
    std::shared_ptr<TkezWSAMQPMessage> FDroppedEngine;
    /// Consumers (by tag) and channels being restored, with the attempts made.
    mutable std::mutex FRestoreLock;
    std::map<std::string, int32_t> FRestoringConsumers;
    std::map<std::string, int32_t> FRestoringChannels;
    /// Whether any channel is being restored: every publish and acknowledgement looks, without the lock.
    std::atomic<bool> FAnyChannelRestoring{false};
    /// Renewals of each channel since its last ack; FRenewed: any at all, a look without the lock.
    std::mutex FRenewalLock;
    std::map<std::string, int> FRenewals;
    std::atomic<bool> FRenewed{false};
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
