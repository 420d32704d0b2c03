// Every event signature of the AMQP engine, in one place. Sender is always the engine (or, inside the channel
// table, the object that raises). Objects passed by reference belong to the raiser and live only during the
// call; a handler copies what it keeps.
#pragma once

#include "kezAMQP_Classes.h"
#include "kezBase_Classes.h"

#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace kez {

/// A set of AMQP methods (what a synchronous request waits for).
using TkezAMQPMethods = TkezSet<TkezAMQPMethod>;
static_assert(AMQPMethodCount <= TkezAMQPMethods::Capacity, "a set of methods holds every method");

/// An exception on a channel's worker thread.
using TkezAMQPThreadExceptionEvent = TkezEvent<void(TObject* Sender, const std::exception& E)>;
/// An error of the connection: a frame it cannot accept, a handler that raised, a time-out; E says which.
using TkezAMQPExceptionEvent = TkezEvent<void(TObject* Sender, const std::exception& E)>;
/// Every parsed frame before the engine handles it; setting Handled makes the engine skip it.
using TkezAMQPBeforeReadFrameEvent =
    TkezEvent<void(TObject* Sender, const TkezAMQPFrame& aFrame, bool& Handled)>;
/// A block the engine wants sent, in order.
using TkezAMQPWriteBytesEvent = TkezEvent<void(TObject* Sender, const TBytes& aBytes)>;
/// A block the engine wants sent, as pieces to be written in order as one.
using TkezAMQPWritePiecesEvent = TkezEvent<void(TObject* Sender, TBytesPieces aPieces)>;
/// A heartbeat frame arrived from the broker.
using TkezAMQPHeartBeatEvent = TkezEvent<void(TObject* Sender)>;
/// The octets as they cross the wire, in order each way: aSent for what goes to the broker (whole frames),
/// else a block as it was read (frames may be cut at its ends).
using TkezAMQPTraceEvent = TkezEvent<void(TObject* Sender, bool aSent, TBytesView aOctets)>;
/// Each frame as it crosses the wire, parsed, in order each way (aSent for what goes to the broker): its
/// header and its payload kind, every method with its argument object whichever way it goes. The protocol
/// header that opens a connection comes first as a frame of type none whose raw payload is its eight octets.
/// aError is empty, or says why the payload could not be parsed (it is then parsed as far as it went).
/// Received octets that cannot be cut into frames come as one frame of type none too, holding the octets the
/// engine dropped from their block, with why. The frame is the trace's own copy: a handler
/// may take from it what it keeps (ReleasePayload), during the call only.
using TkezAMQPFrameTraceEvent =
    TkezEvent<void(TObject* Sender, bool aSent, TkezAMQPFrame& aFrame, std::string_view aError)>;
/// A method about to be written on channel aChannel (publishes excepted).
using TkezAMQPMethodWrittenEvent =
    TkezEvent<void(TObject* Sender, uint16_t aChannel, const TkezAMQPFramePayload_Method& aMethod)>;
/// Connection.Close from the broker (aAck false) or the broker's Connection.CloseOk to the client's close
/// (aAck true); the socket component also raises it with aAck false when the socket closed, the close code as
/// reply code.
using TkezAMQPDisconnectEvent =
    TkezEvent<void(TObject* Sender, const TkezAMQPFramePayload_Method_ConnectionClose& aClose, bool aAck)>;
/// Connection.OpenOk: the AMQP connection is open and operations may start.
using TkezAMQPConnectEvent = TkezEvent<void(TObject* Sender)>;
/// The login: the mechanisms the broker offers, the one chosen (AMQPLAIN, else PLAIN, when offered; with
/// neither the login is anonymous and this is not raised), and the user and password to fill in.
using TkezAMQPAuthenticationEvent =
    TkezEvent<void(TObject* Sender, TkezAMQPAuthentications aMechanisms, TkezAMQPAuthentication& Mechanism,
                   std::string& User, std::string& Password)>;
/// Connection.Secure: the broker's challenge; Challenge is the response to send.
using TkezAMQPChallengeEvent =
    TkezEvent<void(TObject* Sender, const std::string& aChallenge, std::string& Challenge)>;

/// Connection.Blocked: the broker's reason (a resource alarm); Connection.Unblocked carries nothing.
using TkezAMQPConnectionBlockedEvent = TkezEvent<void(TObject* Sender, const std::string& aReason)>;
/// Connection.Unblocked: the broker reads from the connection again.
using TkezAMQPConnectionUnblockedEvent = TkezEvent<void(TObject* Sender)>;
/// Connection.UpdateSecretOk: the broker took the new secret.
using TkezAMQPUpdateSecretEvent = TkezEvent<void(TObject* Sender)>;

/// Channel.OpenOk, Basic.GetEmpty and Basic.RecoverOk: the channel's name alone.
using TkezAMQPChannelEvent = TkezEvent<void(TObject* Sender, const std::string& aChannel)>;
/// Channel.Close from the broker (aAck false, with its reply code and text) or Channel.CloseOk to the
/// client's close (aAck true).
using TkezAMQPChannelCloseEvent =
    TkezEvent<void(TObject* Sender, const std::string& aChannel,
                   const TkezAMQPFramePayload_Method_ChannelClose& aChannelClose, bool aAck)>;
/// Channel.Flow from the broker (aAck false: the client answered it) or Channel.FlowOk to the client's (aAck
/// true); aFlow true: the channel may send content.
using TkezAMQPChannelFlowEvent =
    TkezEvent<void(TObject* Sender, const std::string& aChannel, bool aFlow, bool aAck)>;

/// Exchange.DeclareOk and Exchange.DeleteOk.
using TkezAMQPExchangeEvent =
    TkezEvent<void(TObject* Sender, const std::string& aChannel, const std::string& aExchange)>;
/// Exchange.BindOk and Exchange.UnBindOk: the exchange that receives (destination) from the other (source).
using TkezAMQPExchangeBindEvent =
    TkezEvent<void(TObject* Sender, const std::string& aChannel, const std::string& aDestination,
                   const std::string& aSource)>;
/// Queue.DeclareOk: the queue's name (the broker's for a server-named queue), its messages and consumers.
using TkezAMQPQueueDeclareEvent =
    TkezEvent<void(TObject* Sender, const std::string& aChannel, const std::string& aQueue,
                   int32_t aMessageCount, int32_t aConsumerCount)>;
/// Queue.BindOk and Queue.UnBindOk.
using TkezAMQPQueueBindEvent = TkezEvent<void(TObject* Sender, const std::string& aChannel,
                                              const std::string& aQueue, const std::string& aExchange)>;
/// Queue.PurgeOk and Queue.DeleteOk.
using TkezAMQPQueueCountEvent = TkezEvent<void(TObject* Sender, const std::string& aChannel,
                                               const std::string& aQueue, int32_t aMessageCount)>;
/// Basic.QosOk, with the QoS the client asked for.
using TkezAMQPBasicQoSEvent = TkezEvent<void(TObject* Sender, const std::string& aChannel,
                                             const TkezAMQPFramePayload_Method_BasicQoS& aQoS)>;
/// Basic.ConsumeOk, Basic.CancelOk and the broker's own Basic.Cancel.
using TkezAMQPConsumerTagEvent =
    TkezEvent<void(TObject* Sender, const std::string& aChannel, const std::string& aConsumerTag)>;
/// A complete message. The content is the channel's own: its body may be read (which moves its stream), and
/// it stays valid only during the call.
using TkezAMQPBasicDeliverEvent = TkezEvent<void(TObject* Sender, const std::string& aChannel,
                                                 const TkezAMQPFramePayload_Method_BasicDeliver& aDeliver,
                                                 TkezAMQPMessageContent& aContent)>;
/// Basic.GetOk with its complete message; the content lives only during the call.
using TkezAMQPBasicGetOkEvent =
    TkezEvent<void(TObject* Sender, const std::string& aChannel,
                   const TkezAMQPFramePayload_Method_BasicGetOk& aGetOk, TkezAMQPMessageContent& aContent)>;
/// Basic.Return: a mandatory message no queue took, with its reply code and text and the message itself.
using TkezAMQPBasicReturnEvent =
    TkezEvent<void(TObject* Sender, const std::string& aChannel,
                   const TkezAMQPFramePayload_Method_BasicReturn& aReturn, TkezAMQPMessageContent& aContent)>;
/// Publisher confirms: the broker's ack or nack of publish aSequence on a confirm channel, with aMultiple of
/// every publish up to it that was still outstanding.
using TkezAMQPConfirmAckEvent =
    TkezEvent<void(TObject* Sender, const std::string& aChannel, uint64_t aSequence, bool aMultiple)>;
/// The broker's nack (see TkezAMQPConfirmAckEvent); aRequeue as the broker sent it.
using TkezAMQPConfirmNackEvent = TkezEvent<void(TObject* Sender, const std::string& aChannel,
                                                uint64_t aSequence, bool aMultiple, bool aRequeue)>;
/// The sequence numbers, in order, that a confirm channel left unconfirmed when it closed or its connection
/// dropped: the broker may or may not have taken those messages.
using TkezAMQPUnconfirmedEvent =
    TkezEvent<void(TObject* Sender, const std::string& aChannel, const std::vector<uint64_t>& aSequences)>;
/// Tx.SelectOk, Tx.CommitOk or Tx.RollbackOk, which aTransaction names.
using TkezAMQPTransactionEvent =
    TkezEvent<void(TObject* Sender, const std::string& aChannel, TkezAMQPTransaction aTransaction)>;

} // namespace kez
