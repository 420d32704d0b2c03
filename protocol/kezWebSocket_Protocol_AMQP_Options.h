// The AMQP component's option groups and the types of its events beyond the engine's: the recovery, the
// confirm buffer and the restoring of what the broker took away.
#pragma once

#include "kezAMQP_ConfirmBuffer.h"
#include "kezWebSocket_Protocol_AMQP_Message.h"

#include <string>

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
/// The broker acked, for good, a message the confirm buffer kept with a tag (PublishKept): delivered, not
/// returned, whatever connection or channel renewal it took.
using TkezAMQPConfirmBufferAckEvent =
    TkezEvent<void(TObject* Sender, const std::string& aChannel, uint64_t aTag)>;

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

} // namespace kez
