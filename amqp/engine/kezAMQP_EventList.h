// The events of the engine, listed once:
//   X(Route, Name, Type, Thread, Parameters)
// Type names the event's signature (kezAMQP_Events.h); Parameters are its parameters after Sender, as a hook
// of TkezAMQPObserver takes them; Thread is where it is raised. The engine declares its members from this
// list, TkezAMQPObserver its hooks, and the AMQP component its own members and the wiring that re-raises
// them. Route says what the component does with the event:
//   Connection, Channel  its parts' hooks see it first, then the component raises its own member of the
//            same name; a Channel event of the channel the recovery works on (which the application did not
//            open) stays with the parts;
//   Observe  only its parts' hooks see it (the component has no member of that name);
//   Own      the component's own code handles it and raises its member;
//   Inner    the engine's alone (the component writes what it sends, and reads no frame before the engine).
#pragma once

#include "kezAMQP_Events.h"

#include <type_traits>

// The events of TkezAMQP: the connection, channels and the octets on the wire.
#define KEZ_AMQP_CONNECTION_EVENTS(X)                                                                        \
    X(Inner, OnAMQPBeforeReadFrame, TkezAMQPBeforeReadFrameEvent, "the worker of the frame's channel",       \
      (const TkezAMQPFrame& aFrame, bool& Handled))                                                          \
    X(Channel, OnAMQPChannelOpen, TkezAMQPChannelEvent, "the channel's worker",                              \
      (const std::string& aChannel))                                                                         \
    X(Channel, OnAMQPChannelClose, TkezAMQPChannelCloseEvent, "the channel's worker",                        \
      (const std::string& aChannel, const TkezAMQPFramePayload_Method_ChannelClose& aChannelClose,           \
       bool aAck))                                                                                           \
    /* The component also raises it, on the socket's read thread, when the socket closed. */                 \
    X(Own, OnAMQPDisconnect, TkezAMQPDisconnectEvent, "channel 0's worker",                                  \
      (const TkezAMQPFramePayload_Method_ConnectionClose& aClose, bool aAck))                                \
    X(Connection, OnAMQPHeartBeat, TkezAMQPHeartBeatEvent, "channel 0's worker", ())                         \
    /* Unassigned, it costs nothing; the component assigns the engine's only while its own is assigned. */   \
    X(Own, OnAMQPTrace, TkezAMQPTraceEvent, "the thread that calls Read, and the thread that sends",         \
      (bool aSent, TBytesView aOctets))                                                                      \
    /* The same frames parsed, for a reader that shows them; unassigned, it costs nothing, and the       */  \
    /* component assigns the engine's only while its own is assigned.                                     */ \
    X(Own, OnAMQPFrameTrace, TkezAMQPFrameTraceEvent,                                                        \
      "the thread that calls Read, and the thread that sends",                                               \
      (bool aSent, TkezAMQPFrame& aFrame, std::string_view aError))                                          \
    X(Inner, OnAMQPWriteBytes, TkezAMQPWriteBytesEvent, "the thread that sends", (const TBytes& aBytes))     \
    /* Optional: a large message to publish comes here as pieces, to be sent in order as one block, its  */  \
    /* body not copied. While unassigned, the pieces are joined into one block for OnAMQPWriteBytes.      */ \
    X(Inner, OnAMQPWritePieces, TkezAMQPWritePiecesEvent, "the thread that sends", (TBytesPieces aPieces))   \
    X(Channel, OnAMQPChannelFlow, TkezAMQPChannelFlowEvent, "the channel's worker",                          \
      (const std::string& aChannel, bool aFlow, bool aAck))                                                  \
    /* The component also raises it on the socket's read thread (a receive error) and its scheduler's. */    \
    X(Own, OnAMQPException, TkezAMQPExceptionEvent, "channel 0's worker, or the thread that calls Read",     \
      (const std::exception& E))                                                                             \
    /* Before the method goes out, so before any reply to it can come back; publishes excepted. */           \
    X(Observe, OnAMQPMethodWritten, TkezAMQPMethodWrittenEvent, "the thread that sends",                     \
      (uint16_t aChannel, const TkezAMQPFramePayload_Method& aMethod))

// The events of TkezAMQP_Client: the login, and the replies and notices of every class.
#define KEZ_AMQP_CLIENT_EVENTS(X)                                                                            \
    /* The component fills in the user and password of its Authentication options first. */                  \
    X(Own, OnAMQPAuthentication, TkezAMQPAuthenticationEvent, "channel 0's worker",                          \
      (TkezAMQPAuthentications aMechanisms, TkezAMQPAuthentication & Mechanism, std::string & User,          \
       std::string & Password))                                                                              \
    X(Connection, OnAMQPChallenge, TkezAMQPChallengeEvent, "channel 0's worker",                             \
      (const std::string& aChallenge, std::string& Challenge))                                               \
    X(Own, OnAMQPConnect, TkezAMQPConnectEvent, "channel 0's worker", ())                                    \
    X(Connection, OnAMQPConnectionBlocked, TkezAMQPConnectionBlockedEvent, "channel 0's worker",             \
      (const std::string& aReason))                                                                          \
    X(Connection, OnAMQPConnectionUnblocked, TkezAMQPConnectionUnblockedEvent, "channel 0's worker", ())     \
    X(Connection, OnAMQPUpdateSecretOk, TkezAMQPUpdateSecretEvent, "channel 0's worker", ())                 \
    X(Channel, OnAMQPExchangeDeclare, TkezAMQPExchangeEvent, "the channel's worker",                         \
      (const std::string& aChannel, const std::string& aExchange))                                           \
    X(Channel, OnAMQPExchangeDelete, TkezAMQPExchangeEvent, "the channel's worker",                          \
      (const std::string& aChannel, const std::string& aExchange))                                           \
    X(Channel, OnAMQPExchangeBind, TkezAMQPExchangeBindEvent, "the channel's worker",                        \
      (const std::string& aChannel, const std::string& aDestination, const std::string& aSource))            \
    X(Channel, OnAMQPExchangeUnBind, TkezAMQPExchangeBindEvent, "the channel's worker",                      \
      (const std::string& aChannel, const std::string& aDestination, const std::string& aSource))            \
    X(Channel, OnAMQPQueueDeclare, TkezAMQPQueueDeclareEvent, "the channel's worker",                        \
      (const std::string& aChannel, const std::string& aQueue, int32_t aMessageCount,                        \
       int32_t aConsumerCount))                                                                              \
    X(Channel, OnAMQPQueueBind, TkezAMQPQueueBindEvent, "the channel's worker",                              \
      (const std::string& aChannel, const std::string& aQueue, const std::string& aExchange))                \
    X(Channel, OnAMQPQueueUnBind, TkezAMQPQueueBindEvent, "the channel's worker",                            \
      (const std::string& aChannel, const std::string& aQueue, const std::string& aExchange))                \
    X(Channel, OnAMQPQueuePurge, TkezAMQPQueueCountEvent, "the channel's worker",                            \
      (const std::string& aChannel, const std::string& aQueue, int32_t aMessageCount))                       \
    X(Channel, OnAMQPQueueDelete, TkezAMQPQueueCountEvent, "the channel's worker",                           \
      (const std::string& aChannel, const std::string& aQueue, int32_t aMessageCount))                       \
    X(Channel, OnAMQPBasicQoS, TkezAMQPBasicQoSEvent, "the channel's worker",                                \
      (const std::string& aChannel, const TkezAMQPFramePayload_Method_BasicQoS& aQoS))                       \
    X(Channel, OnAMQPBasicConsume, TkezAMQPConsumerTagEvent, "the channel's worker",                         \
      (const std::string& aChannel, const std::string& aConsumerTag))                                        \
    /* The reply to the client's own cancel; OnAMQPBasicCancel is the broker's (its queue went away). */     \
    X(Channel, OnAMQPBasicCancelConsume, TkezAMQPConsumerTagEvent, "the channel's worker",                   \
      (const std::string& aChannel, const std::string& aConsumerTag))                                        \
    X(Channel, OnAMQPBasicCancel, TkezAMQPConsumerTagEvent, "the channel's worker",                          \
      (const std::string& aChannel, const std::string& aConsumerTag))                                        \
    X(Channel, OnAMQPBasicDeliver, TkezAMQPBasicDeliverEvent, "the channel's worker",                        \
      (const std::string& aChannel, const TkezAMQPFramePayload_Method_BasicDeliver& aDeliver,                \
       TkezAMQPMessageContent& aContent))                                                                    \
    X(Channel, OnAMQPBasicGetOk, TkezAMQPBasicGetOkEvent, "the channel's worker",                            \
      (const std::string& aChannel, const TkezAMQPFramePayload_Method_BasicGetOk& aGetOk,                    \
       TkezAMQPMessageContent& aContent))                                                                    \
    X(Channel, OnAMQPBasicGetEmpty, TkezAMQPChannelEvent, "the channel's worker",                            \
      (const std::string& aChannel))                                                                         \
    X(Channel, OnAMQPBasicReturn, TkezAMQPBasicReturnEvent, "the channel's worker",                          \
      (const std::string& aChannel, const TkezAMQPFramePayload_Method_BasicReturn& aReturn,                  \
       TkezAMQPMessageContent& aContent))                                                                    \
    X(Channel, OnAMQPBasicRecoverOk, TkezAMQPChannelEvent, "the channel's worker",                           \
      (const std::string& aChannel))                                                                         \
    X(Channel, OnAMQPTransactionOk, TkezAMQPTransactionEvent, "the channel's worker",                        \
      (const std::string& aChannel, TkezAMQPTransaction aTransaction))                                       \
    /* Publisher confirms: Confirm.SelectOk, the broker's acks and nacks, and the publishes a confirm     */ \
    /* channel left unconfirmed (when it closes, on its worker; when the connection drops, on the thread  */ \
    /* that calls Disconnect, the socket's read thread in the component).                                 */ \
    X(Channel, OnAMQPConfirmSelect, TkezAMQPChannelEvent, "the channel's worker",                            \
      (const std::string& aChannel))                                                                         \
    X(Channel, OnAMQPConfirmAck, TkezAMQPConfirmAckEvent, "the channel's worker",                            \
      (const std::string& aChannel, uint64_t aSequence, bool aMultiple))                                     \
    X(Channel, OnAMQPConfirmNack, TkezAMQPConfirmNackEvent, "the channel's worker",                          \
      (const std::string& aChannel, uint64_t aSequence, bool aMultiple, bool aRequeue))                      \
    X(Channel, OnAMQPUnconfirmed, TkezAMQPUnconfirmedEvent,                                                  \
      "the channel's worker, or the thread that calls Disconnect",                                           \
      (const std::string& aChannel, const std::vector<uint64_t>& aSequences))

#define KEZ_AMQP_EVENTS(X) KEZ_AMQP_CONNECTION_EVENTS(X) KEZ_AMQP_CLIENT_EVENTS(X)

// --- helpers for the expansions ---
#define KEZ_AMQP_EXPAND(...) __VA_ARGS__
#define KEZ_AMQP_PREPEND_(aFirst, ...) aFirst __VA_OPT__(, ) __VA_ARGS__
/// A parameter list with aFirst in front: KEZ_AMQP_PREPEND(TObject* Sender, (int a)) is TObject* Sender, int
/// a.
#define KEZ_AMQP_PREPEND(aFirst, aList) KEZ_AMQP_PREPEND_(aFirst, KEZ_AMQP_EXPAND aList)
/// Expands Then for the routes given as Route##_Yes, nothing for the others (see the users of the list).
#define KEZ_AMQP_IF(aCondition, ...) KEZ_AMQP_IF_##aCondition(__VA_ARGS__)
#define KEZ_AMQP_IF_1(...) __VA_ARGS__
#define KEZ_AMQP_IF_0(...)

// Which routes give the component a member, and which give the parts a hook.
#define KEZ_AMQP_HAS_MEMBER_Connection 1
#define KEZ_AMQP_HAS_MEMBER_Channel 1
#define KEZ_AMQP_HAS_MEMBER_Observe 0
#define KEZ_AMQP_HAS_MEMBER_Own 1
#define KEZ_AMQP_HAS_MEMBER_Inner 0
#define KEZ_AMQP_HAS_HOOK_Connection 1
#define KEZ_AMQP_HAS_HOOK_Channel 1
#define KEZ_AMQP_HAS_HOOK_Observe 1
#define KEZ_AMQP_HAS_HOOK_Own 0
#define KEZ_AMQP_HAS_HOOK_Inner 0
#define KEZ_AMQP_ROUTE_(aWhat, aRoute) KEZ_AMQP_HAS_##aWhat##_##aRoute
#define KEZ_AMQP_ROUTE(aWhat, aRoute) KEZ_AMQP_ROUTE_(aWhat, aRoute)
#define KEZ_AMQP_IF_ROUTE_(aCondition, ...) KEZ_AMQP_IF(aCondition, __VA_ARGS__)
/// Expands what follows only for an event whose route gives it aWhat (MEMBER or HOOK).
#define KEZ_AMQP_IF_ROUTE(aWhat, aRoute, ...) KEZ_AMQP_IF_ROUTE_(KEZ_AMQP_ROUTE(aWhat, aRoute), __VA_ARGS__)

namespace kez {

/// An event of the list, for a reader that wants them all (a window, a trace): its name and thread.
struct TkezAMQPEventInfo {
    const char* Name;
    const char* Thread;
};

/// Every event of the engine, in the list's order.
inline constexpr TkezAMQPEventInfo AMQPEvents[] = {
#define KEZ_AMQP_INFO(aRoute, aName, aType, aThread, aParameters) {#aName, aThread},
    KEZ_AMQP_EVENTS(KEZ_AMQP_INFO)
#undef KEZ_AMQP_INFO
};

// Each event's member type is the signature its parameters spell.
#define KEZ_AMQP_SAME_SIGNATURE(aRoute, aName, aType, aThread, aParameters)                                  \
    static_assert(std::is_same_v<aType, TkezEvent<void(KEZ_AMQP_PREPEND(TObject*, aParameters))>>,           \
                  #aName ": its parameters are not those of " #aType);
KEZ_AMQP_EVENTS(KEZ_AMQP_SAME_SIGNATURE)
#undef KEZ_AMQP_SAME_SIGNATURE

} // namespace kez
