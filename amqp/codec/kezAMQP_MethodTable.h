// Every AMQP 0-9-1 method this client knows, in one table. The method enumeration, the wire ids, the names,
// the factory of received arguments, the engine's dispatch and its handlers' declarations all follow from it;
// the fields of each argument class, listed below the methods, give its reading, its writing and the walk
// that shows its values: adding a method is its argument class, its fields and one line here.
//
//   X(Method, Class, WireId, Name, Arguments, Receiver)
//
// Method     the TkezAMQPMethod value, in enumeration order (each class has a "none" entry, wire id 0, first)
// Class      its TkezAMQPClass
// WireId     the method id on the wire
// Name       as the AMQP 0-9-1 reference writes it
// Arguments  the argument class is TkezAMQPFramePayload_Method_<Arguments>; its handler is Do<Arguments>
// Receiver   who handles it when the broker sends it: Engine (TkezAMQP, the connection and channel control
//            every engine needs) or Client (TkezAMQP_Client); Sent for a method only this client sends, None
//            for a class's "none" entry
#pragma once

#define KEZ_AMQP_METHODS(X)                                                                                  \
    X(amqpMethodNone, amqpClassNone, 0, "", None, None)                                                      \
    X(amqpConnNone, amqpClassConnection, 0, "connection", None, None)                                        \
    X(amqpConnStart, amqpClassConnection, 10, "connection.start", ConnectionStart, Client)                   \
    X(amqpConnStartOk, amqpClassConnection, 11, "connection.start-ok", ConnectionStartOk, Sent)              \
    X(amqpConnSecure, amqpClassConnection, 20, "connection.secure", ConnectionSecure, Client)                \
    X(amqpConnSecureOk, amqpClassConnection, 21, "connection.secure-ok", ConnectionSecureOk, Sent)           \
    X(amqpConnTune, amqpClassConnection, 30, "connection.tune", ConnectionTune, Client)                      \
    X(amqpConnTuneOk, amqpClassConnection, 31, "connection.tune-ok", ConnectionTuneOk, Sent)                 \
    X(amqpConnOpen, amqpClassConnection, 40, "connection.open", ConnectionOpen, Sent)                        \
    X(amqpConnOpenOk, amqpClassConnection, 41, "connection.open-ok", ConnectionOpenOk, Client)               \
    X(amqpConnClose, amqpClassConnection, 50, "connection.close", ConnectionClose, Engine)                   \
    X(amqpConnCloseOk, amqpClassConnection, 51, "connection.close-ok", ConnectionCloseOk, Engine)            \
    X(amqpConnBlocked, amqpClassConnection, 60, "connection.blocked", ConnectionBlocked, Client)             \
    X(amqpConnUnblocked, amqpClassConnection, 61, "connection.unblocked", ConnectionUnblocked, Client)       \
    X(amqpConnUpdateSecret, amqpClassConnection, 70, "connection.update-secret", ConnectionUpdateSecret,     \
      Sent)                                                                                                  \
    X(amqpConnUpdateSecretOk, amqpClassConnection, 71, "connection.update-secret-ok",                        \
      ConnectionUpdateSecretOk, Client)                                                                      \
    X(amqpChannNone, amqpClassChannel, 0, "channel", None, None)                                             \
    X(amqpChannOpen, amqpClassChannel, 10, "channel.open", ChannelOpen, Sent)                                \
    X(amqpChannOpenOk, amqpClassChannel, 11, "channel.open-ok", ChannelOpenOk, Client)                       \
    X(amqpChannFlow, amqpClassChannel, 20, "channel.flow", ChannelFlow, Engine)                              \
    X(amqpChannFlowOk, amqpClassChannel, 21, "channel.flow-ok", ChannelFlowOk, Engine)                       \
    X(amqpChannClose, amqpClassChannel, 40, "channel.close", ChannelClose, Engine)                           \
    X(amqpChannCloseOk, amqpClassChannel, 41, "channel.close-ok", ChannelCloseOk, Engine)                    \
    X(amqpExchNone, amqpClassExchange, 0, "exchange", None, None)                                            \
    X(amqpExchDeclare, amqpClassExchange, 10, "exchange.declare", ExchangeDeclare, Sent)                     \
    X(amqpExchDeclareOk, amqpClassExchange, 11, "exchange.declare-ok", ExchangeDeclareOk, Client)            \
    X(amqpExchDelete, amqpClassExchange, 20, "exchange.delete", ExchangeDelete, Sent)                        \
    X(amqpExchDeleteOk, amqpClassExchange, 21, "exchange.delete-ok", ExchangeDeleteOk, Client)               \
    X(amqpExchBind, amqpClassExchange, 30, "exchange.bind", ExchangeBind, Sent)                              \
    X(amqpExchBindOk, amqpClassExchange, 31, "exchange.bind-ok", ExchangeBindOk, Client)                     \
    X(amqpExchUnBind, amqpClassExchange, 40, "exchange.unbind", ExchangeUnBind, Sent)                        \
    X(amqpExchUnBindOk, amqpClassExchange, 51, "exchange.unbind-ok", ExchangeUnBindOk, Client)               \
    X(amqpQueueNone, amqpClassQueue, 0, "queue", None, None)                                                 \
    X(amqpQueueDeclare, amqpClassQueue, 10, "queue.declare", QueueDeclare, Sent)                             \
    X(amqpQueueDeclareOk, amqpClassQueue, 11, "queue.declare-ok", QueueDeclareOk, Client)                    \
    X(amqpQueueBind, amqpClassQueue, 20, "queue.bind", QueueBind, Sent)                                      \
    X(amqpQueueBindOk, amqpClassQueue, 21, "queue.bind-ok", QueueBindOk, Client)                             \
    X(amqpQueueUnBind, amqpClassQueue, 50, "queue.unbind", QueueUnBind, Sent)                                \
    X(amqpQueueUnBindOk, amqpClassQueue, 51, "queue.unbind-ok", QueueUnBindOk, Client)                       \
    X(amqpQueuePurge, amqpClassQueue, 30, "queue.purge", QueuePurge, Sent)                                   \
    X(amqpQueuePurgeOk, amqpClassQueue, 31, "queue.purge-ok", QueuePurgeOk, Client)                          \
    X(amqpQueueDelete, amqpClassQueue, 40, "queue.delete", QueueDelete, Sent)                                \
    X(amqpQueueDeleteOk, amqpClassQueue, 41, "queue.delete-ok", QueueDeleteOk, Client)                       \
    X(amqpBasicNone, amqpClassBasic, 0, "basic", None, None)                                                 \
    X(amqpBasicQos, amqpClassBasic, 10, "basic.qos", BasicQoS, Sent)                                         \
    X(amqpBasicQosOk, amqpClassBasic, 11, "basic.qos-ok", BasicQoSOk, Client)                                \
    X(amqpBasicConsume, amqpClassBasic, 20, "basic.consume", BasicConsume, Sent)                             \
    X(amqpBasicConsumeOk, amqpClassBasic, 21, "basic.consume-ok", BasicConsumeOk, Client)                    \
    X(amqpBasicCancel, amqpClassBasic, 30, "basic.cancel", BasicCancel, Client)                              \
    X(amqpBasicCancelOk, amqpClassBasic, 31, "basic.cancel-ok", BasicCancelOk, Client)                       \
    X(amqpBasicPublish, amqpClassBasic, 40, "basic.publish", BasicPublish, Sent)                             \
    X(amqpBasicReturn, amqpClassBasic, 50, "basic.return", BasicReturn, Client)                              \
    X(amqpBasicDeliver, amqpClassBasic, 60, "basic.deliver", BasicDeliver, Client)                           \
    X(amqpBasicGet, amqpClassBasic, 70, "basic.get", BasicGet, Sent)                                         \
    X(amqpBasicGetOk, amqpClassBasic, 71, "basic.get-ok", BasicGetOk, Client)                                \
    X(amqpBasicGetEmpty, amqpClassBasic, 72, "basic.get-empty", BasicGetEmpty, Client)                       \
    X(amqpBasicAck, amqpClassBasic, 80, "basic.ack", BasicAck, Client)                                       \
    X(amqpBasicReject, amqpClassBasic, 90, "basic.reject", BasicReject, Sent)                                \
    X(amqpBasicRecoverAsync, amqpClassBasic, 100, "basic.recover-async", BasicRecoverAsync, Sent)            \
    X(amqpBasicRecover, amqpClassBasic, 110, "basic.recover", BasicRecover, Sent)                            \
    X(amqpBasicRecoverOk, amqpClassBasic, 111, "basic.recover-ok", BasicRecoverOk, Client)                   \
    X(amqpBasicNack, amqpClassBasic, 120, "basic.nack", BasicNack, Client)                                   \
    X(amqpTxNone, amqpClassTx, 0, "tx", None, None)                                                          \
    X(amqpTxSelect, amqpClassTx, 10, "tx.select", TxSelect, Sent)                                            \
    X(amqpTxSelectOk, amqpClassTx, 11, "tx.select-ok", TxSelectOk, Client)                                   \
    X(amqpTxCommit, amqpClassTx, 20, "tx.commit", TxCommit, Sent)                                            \
    X(amqpTxCommitOk, amqpClassTx, 21, "tx.commit-ok", TxCommitOk, Client)                                   \
    X(amqpTxRollback, amqpClassTx, 30, "tx.rollback", TxRollback, Sent)                                      \
    X(amqpTxRollbackOk, amqpClassTx, 31, "tx.rollback-ok", TxRollbackOk, Client)                             \
    X(amqpConfirmNone, amqpClassConfirm, 0, "confirm", None, None)                                           \
    X(amqpConfirmSelect, amqpClassConfirm, 10, "confirm.select", ConfirmSelect, Sent)                        \
    X(amqpConfirmSelectOk, amqpClassConfirm, 11, "confirm.select-ok", ConfirmSelectOk, Client)

// The fields of each argument class, in wire order (KEZ_AMQP_FIELDS_<Arguments>, for every Arguments of the
// table above; methods that share a layout share a list):
//
//   F(Member, Name, Domain)
//
// Member     what holds the value in the argument class: its member (FExchange), or for a value kept in
//            another form than the wire's, the field the class makes of it (ResponseField(): the response
//            follows the mechanism, the user and the password)
// Name       as the AMQP 0-9-1 reference writes it
// Domain     Octet, Short, Long, LongLong, ShortStr, LongStr, Bit, Table or Timestamp (TkezAMQPDomain). A
//            Table held as text is JSON object text
#define KEZ_AMQP_FIELDS_None(F)

// Two single octets, then the server properties through ServerPropertiesField(), a computed field:
// the reader and writer call the class's ReadField and WriteField overloads for
// TServerPropertiesField instead of touching a member, and the walk shows the table those writes
// produce. With version 0 and 9 the payload starts 00 09.
#define KEZ_AMQP_FIELDS_ConnectionStart(F)                                                                   \
    F(FVersionMajor, "version-major", Octet)                                                                 \
    F(FVersionMinor, "version-minor", Octet)                                                                 \
    F(ServerPropertiesField(), "server-properties", Table)                                                   \
    F(FMechanisms, "mechanisms", LongStr)                                                                    \
    F(FLocales, "locales", LongStr)
// The client's properties and the response are both computed fields; as the notes above say,
// ResponseField() makes the response from the mechanism and the credentials, so a walk shows the
// long string that goes on the wire, not those parts. Wire order is table, short string, long
// string, short string, with no bits.
#define KEZ_AMQP_FIELDS_ConnectionStartOk(F)                                                                 \
    F(ClientPropertiesField(), "client-properties", Table)                                                   \
    F(FMechanism, "mechanism", ShortStr)                                                                     \
    F(ResponseField(), "response", LongStr)                                                                  \
    F(FLocale, "locale", ShortStr)
// A single long string; ConnectionSecureOk below keeps its value in a member of the same name,
// FChallenge.
#define KEZ_AMQP_FIELDS_ConnectionSecure(F) F(FChallenge, "challenge", LongStr)
// The member is FChallenge, as in ConnectionSecure, but the name walks show is "response".
#define KEZ_AMQP_FIELDS_ConnectionSecureOk(F) F(FChallenge, "response", LongStr)
// Two octets, four, two, in network byte order: channel-max 2047, frame-max 131072 and heartbeat
// 60 give 07 FF 00 02 00 00 00 3C.
#define KEZ_AMQP_FIELDS_ConnectionTune(F)                                                                    \
    F(FChannelMax, "channel-max", Short)                                                                     \
    F(FFrameMax, "frame-max", Long)                                                                          \
    F(FHeartBeat, "heartbeat", Short)
// TuneOk reuses Tune's list, so its argument class must hold the same three members under the same
// names.
#define KEZ_AMQP_FIELDS_ConnectionTuneOk(F) KEZ_AMQP_FIELDS_ConnectionTune(F)
// The bit after two short strings opens an octet of its own, since the writer's bit position is 8
// after any field that is not a bit: reserved-2 set gives 01 after the strings.
#define KEZ_AMQP_FIELDS_ConnectionOpen(F)                                                                    \
    F(FVirtualHost, "virtual-host", ShortStr)                                                                \
    F(FReserved1, "reserved-1", ShortStr)                                                                    \
    F(FReserved2, "reserved-2", Bit)
// Only a reserved short string, kept in FReserved1.
#define KEZ_AMQP_FIELDS_ConnectionOpenOk(F) F(FReserved1, "reserved-1", ShortStr)
// Reply code and text, then the failing class and method ids held in FFailClass and FFailMethod;
// ChannelClose reuses this list, so its class needs those members too.
#define KEZ_AMQP_FIELDS_ConnectionClose(F)                                                                   \
    F(FReplyCode, "reply-code", Short)                                                                       \
    F(FReplyText, "reply-text", ShortStr)                                                                    \
    F(FFailClass, "class-id", Short)                                                                         \
    F(FFailMethod, "method-id", Short)
// No fields: the reader visits nothing past the base payload's own reading, the writer appends
// nothing, and GetAMQPMethodFields returns an empty span for this method.
#define KEZ_AMQP_FIELDS_ConnectionCloseOk(F)
// One short string; ConnectionUpdateSecret below has a reason field of the same member, name and
// domain.
#define KEZ_AMQP_FIELDS_ConnectionBlocked(F) F(FReason, "reason", ShortStr)
#define KEZ_AMQP_FIELDS_ConnectionUnblocked(F)
// A long string then a short string, so the new secret carries a four-byte length and the reason a
// one-byte length.
#define KEZ_AMQP_FIELDS_ConnectionUpdateSecret(F)                                                            \
    F(FNewSecret, "new-secret", LongStr)                                                                     \
    F(FReason, "reason", ShortStr)
#define KEZ_AMQP_FIELDS_ConnectionUpdateSecretOk(F)

// A reserved short string, the same member as ChannelOpenOk's but not the same domain.
#define KEZ_AMQP_FIELDS_ChannelOpen(F) F(FReserved1, "reserved-1", ShortStr)
// Here reserved-1 is a long string, so a four-byte length comes before it even when the value is
// empty (00 00 00 00).
#define KEZ_AMQP_FIELDS_ChannelOpenOk(F) F(FReserved1, "reserved-1", LongStr)
// A lone bit still costs a full octet: active true writes 01, false 00.
#define KEZ_AMQP_FIELDS_ChannelFlow(F) F(FActive, "active", Bit)
// FlowOk reuses Flow's list and its member FActive.
#define KEZ_AMQP_FIELDS_ChannelFlowOk(F) KEZ_AMQP_FIELDS_ChannelFlow(F)
// Same four fields as ConnectionClose, so a channel close reads and writes exactly like a
// connection close.
#define KEZ_AMQP_FIELDS_ChannelClose(F) KEZ_AMQP_FIELDS_ConnectionClose(F)
#define KEZ_AMQP_FIELDS_ChannelCloseOk(F)

// The five bits share one octet, the first at bit 0: passive 0, durable 1, auto-delete 2, internal
// 3, no-wait 4, so durable with no-wait gives 0x12. The table that follows resets the bit
// position, so a bit after it would open a new octet. When FArguments is a TkezAMQPArgumentTable,
// the reader and writer hand it the bytes through its own Read and Write.
#define KEZ_AMQP_FIELDS_ExchangeDeclare(F)                                                                   \
    F(FReserved1, "reserved-1", Short)                                                                       \
    F(FExchange, "exchange", ShortStr)                                                                       \
    F(FExchangeType, "type", ShortStr)                                                                       \
    F(FPassive, "passive", Bit)                                                                              \
    F(FDurable, "durable", Bit)                                                                              \
    F(FAutoDelete, "auto-delete", Bit)                                                                       \
    F(FInternal, "internal", Bit)                                                                            \
    F(FNoWait, "no-wait", Bit)                                                                               \
    F(FArguments, "arguments", Table)
// No fields, like the other empty lists below.
#define KEZ_AMQP_FIELDS_ExchangeDeclareOk(F)
// if-unused is bit 0 and no-wait bit 1 of one octet; both set gives 0x03.
#define KEZ_AMQP_FIELDS_ExchangeDelete(F)                                                                    \
    F(FReserved1, "reserved-1", Short)                                                                       \
    F(FExchange, "exchange", ShortStr)                                                                       \
    F(FIfUnused, "if-unused", Bit)                                                                           \
    F(FNoWait, "no-wait", Bit)
#define KEZ_AMQP_FIELDS_ExchangeDeleteOk(F)
// Destination comes before source on the wire. The single no-wait bit takes its own octet before
// the arguments table.
#define KEZ_AMQP_FIELDS_ExchangeBind(F)                                                                      \
    F(FReserved1, "reserved-1", Short)                                                                       \
    F(FDestination, "destination", ShortStr)                                                                 \
    F(FSource, "source", ShortStr)                                                                           \
    F(FRoutingKey, "routing-key", ShortStr)                                                                  \
    F(FNoWait, "no-wait", Bit)                                                                               \
    F(FArguments, "arguments", Table)
#define KEZ_AMQP_FIELDS_ExchangeBindOk(F)
// UnBind shares Bind's list, so both argument classes need the same members.
#define KEZ_AMQP_FIELDS_ExchangeUnBind(F) KEZ_AMQP_FIELDS_ExchangeBind(F)
#define KEZ_AMQP_FIELDS_ExchangeUnBindOk(F)

// Bits in one octet: passive 0, durable 1, exclusive 2, auto-delete 3, no-wait 4; a durable,
// auto-delete queue gives 0x0A. The arguments table ends the list.
#define KEZ_AMQP_FIELDS_QueueDeclare(F)                                                                      \
    F(FReserved1, "reserved-1", Short)                                                                       \
    F(FQueue, "queue", ShortStr)                                                                             \
    F(FPassive, "passive", Bit)                                                                              \
    F(FDurable, "durable", Bit)                                                                              \
    F(FExclusive, "exclusive", Bit)                                                                          \
    F(FAutoDelete, "auto-delete", Bit)                                                                       \
    F(FNoWait, "no-wait", Bit)                                                                               \
    F(FArguments, "arguments", Table)
// The queue name, then two counts, each cast through uint32_t when written.
#define KEZ_AMQP_FIELDS_QueueDeclareOk(F)                                                                    \
    F(FQueue, "queue", ShortStr)                                                                             \
    F(FMessageCount, "message-count", Long)                                                                  \
    F(FConsumerCount, "consumer-count", Long)
// The flags of QueueDeclare are gone but for no-wait, alone in its octet before the table.
#define KEZ_AMQP_FIELDS_QueueBind(F)                                                                         \
    F(FReserved1, "reserved-1", Short)                                                                       \
    F(FQueue, "queue", ShortStr)                                                                             \
    F(FExchange, "exchange", ShortStr)                                                                       \
    F(FRoutingKey, "routing-key", ShortStr)                                                                  \
    F(FNoWait, "no-wait", Bit)                                                                               \
    F(FArguments, "arguments", Table)
#define KEZ_AMQP_FIELDS_QueueBindOk(F)
// No no-wait bit, so the arguments table follows the routing key directly.
#define KEZ_AMQP_FIELDS_QueueUnBind(F)                                                                       \
    F(FReserved1, "reserved-1", Short)                                                                       \
    F(FQueue, "queue", ShortStr)                                                                             \
    F(FExchange, "exchange", ShortStr)                                                                       \
    F(FRoutingKey, "routing-key", ShortStr)                                                                  \
    F(FArguments, "arguments", Table)
#define KEZ_AMQP_FIELDS_QueueUnBindOk(F)
// Reserved short, queue name, then no-wait alone in an octet.
#define KEZ_AMQP_FIELDS_QueuePurge(F)                                                                        \
    F(FReserved1, "reserved-1", Short)                                                                       \
    F(FQueue, "queue", ShortStr)                                                                             \
    F(FNoWait, "no-wait", Bit)
// One 32-bit message count; QueueDeleteOk reuses this list.
#define KEZ_AMQP_FIELDS_QueuePurgeOk(F) F(FMessageCount, "message-count", Long)
// if-unused bit 0, if-empty bit 1, no-wait bit 2 in one octet; if-empty alone gives 0x02.
#define KEZ_AMQP_FIELDS_QueueDelete(F)                                                                       \
    F(FReserved1, "reserved-1", Short)                                                                       \
    F(FQueue, "queue", ShortStr)                                                                             \
    F(FIfUnused, "if-unused", Bit)                                                                           \
    F(FIfEmpty, "if-empty", Bit)                                                                             \
    F(FNoWait, "no-wait", Bit)
// Shares PurgeOk's list, so its class needs FMessageCount as well.
#define KEZ_AMQP_FIELDS_QueueDeleteOk(F) KEZ_AMQP_FIELDS_QueuePurgeOk(F)

// A 32-bit size, a 16-bit count and the global bit in its own octet, seven bytes in all: size 0,
// count 10, global false give 00 00 00 00 00 0A 00.
#define KEZ_AMQP_FIELDS_BasicQoS(F)                                                                          \
    F(FPrefetchSize, "prefetch-size", Long)                                                                  \
    F(FPrefetchCount, "prefetch-count", Short)                                                               \
    F(FGlobal, "global", Bit)
#define KEZ_AMQP_FIELDS_BasicQoSOk(F)
// no-local bit 0, no-ack bit 1, exclusive bit 2, no-wait bit 3 of one octet; no-ack alone gives
// 0x02. The arguments table closes the list.
#define KEZ_AMQP_FIELDS_BasicConsume(F)                                                                      \
    F(FReserved1, "reserved-1", Short)                                                                       \
    F(FQueue, "queue", ShortStr)                                                                             \
    F(FConsumerTag, "consumer-tag", ShortStr)                                                                \
    F(FNoLocal, "no-local", Bit)                                                                             \
    F(FNoAck, "no-ack", Bit)                                                                                 \
    F(FExclusive, "exclusive", Bit)                                                                          \
    F(FNoWait, "no-wait", Bit)                                                                               \
    F(FArguments, "arguments", Table)
// One short string; BasicCancelOk reuses this list.
#define KEZ_AMQP_FIELDS_BasicConsumeOk(F) F(FConsumerTag, "consumer-tag", ShortStr)
// The consumer tag, then no-wait alone in an octet.
#define KEZ_AMQP_FIELDS_BasicCancel(F)                                                                       \
    F(FConsumerTag, "consumer-tag", ShortStr)                                                                \
    F(FNoWait, "no-wait", Bit)
#define KEZ_AMQP_FIELDS_BasicCancelOk(F) KEZ_AMQP_FIELDS_BasicConsumeOk(F)
// mandatory is bit 0 and immediate bit 1 of one octet; both set give 0x03. No table follows.
#define KEZ_AMQP_FIELDS_BasicPublish(F)                                                                      \
    F(FReserved1, "reserved-1", Short)                                                                       \
    F(FExchange, "exchange", ShortStr)                                                                       \
    F(FRoutingKey, "routing-key", ShortStr)                                                                  \
    F(FMandatory, "mandatory", Bit)                                                                          \
    F(FImmediate, "immediate", Bit)
// No bits: reply code and text, then the exchange and routing key.
#define KEZ_AMQP_FIELDS_BasicReturn(F)                                                                       \
    F(FReplyCode, "reply-code", Short)                                                                       \
    F(FReplyText, "reply-text", ShortStr)                                                                    \
    F(FExchange, "exchange", ShortStr)                                                                       \
    F(FRoutingKey, "routing-key", ShortStr)
// The redelivered bit sits between a 64-bit delivery tag and a short string: it takes its own
// octet, and the short string after it resets the bit position.
#define KEZ_AMQP_FIELDS_BasicDeliver(F)                                                                      \
    F(FConsumerTag, "consumer-tag", ShortStr)                                                                \
    F(FDeliveryTag, "delivery-tag", LongLong)                                                                \
    F(FRedelivered, "redelivered", Bit)                                                                      \
    F(FExchange, "exchange", ShortStr)                                                                       \
    F(FRoutingKey, "routing-key", ShortStr)
// Reserved short, queue name, then no-ack in its own octet.
#define KEZ_AMQP_FIELDS_BasicGet(F)                                                                          \
    F(FReserved1, "reserved-1", Short)                                                                       \
    F(FQueue, "queue", ShortStr)                                                                             \
    F(FNoAck, "no-ack", Bit)
// The order of BasicDeliver without the consumer tag, plus a 32-bit message count at the end.
#define KEZ_AMQP_FIELDS_BasicGetOk(F)                                                                        \
    F(FDeliveryTag, "delivery-tag", LongLong)                                                                \
    F(FRedelivered, "redelivered", Bit)                                                                      \
    F(FExchange, "exchange", ShortStr)                                                                       \
    F(FRoutingKey, "routing-key", ShortStr)                                                                  \
    F(FMessageCount, "message-count", Long)
// The member is FClusterId, but the name walks and GetAMQPMethodFields give is "reserved-1".
#define KEZ_AMQP_FIELDS_BasicGetEmpty(F) F(FClusterId, "reserved-1", ShortStr)
// A 64-bit delivery tag, then multiple in its own octet: tag 5 with multiple set gives 00 00 00 00
// 00 00 00 05 01.
#define KEZ_AMQP_FIELDS_BasicAck(F)                                                                          \
    F(FDeliveryTag, "delivery-tag", LongLong)                                                                \
    F(FMultiple, "multiple", Bit)
// Same layout as BasicAck, with requeue in the bit.
#define KEZ_AMQP_FIELDS_BasicReject(F)                                                                       \
    F(FDeliveryTag, "delivery-tag", LongLong)                                                                \
    F(FRequeue, "requeue", Bit)
// One bit in one octet; BasicRecover reuses the list.
#define KEZ_AMQP_FIELDS_BasicRecoverAsync(F) F(FRequeue, "requeue", Bit)
#define KEZ_AMQP_FIELDS_BasicRecover(F) KEZ_AMQP_FIELDS_BasicRecoverAsync(F)
#define KEZ_AMQP_FIELDS_BasicRecoverOk(F)
// multiple is bit 0 and requeue bit 1 of the octet after the tag; both set give 0x03.
#define KEZ_AMQP_FIELDS_BasicNack(F)                                                                         \
    F(FDeliveryTag, "delivery-tag", LongLong)                                                                \
    F(FMultiple, "multiple", Bit)                                                                            \
    F(FRequeue, "requeue", Bit)

// The tx methods carry no fields; each list expands to nothing, so reading and writing them goes
// no further than the base payload.
#define KEZ_AMQP_FIELDS_TxSelect(F)
#define KEZ_AMQP_FIELDS_TxSelectOk(F)
#define KEZ_AMQP_FIELDS_TxCommit(F)
#define KEZ_AMQP_FIELDS_TxCommitOk(F)
#define KEZ_AMQP_FIELDS_TxRollback(F)
#define KEZ_AMQP_FIELDS_TxRollbackOk(F)

// The name is written "nowait", not "no-wait", and walks show it so.
#define KEZ_AMQP_FIELDS_ConfirmSelect(F) F(FNoWait, "nowait", Bit)
#define KEZ_AMQP_FIELDS_ConfirmSelectOk(F)

// A received method's handler, declared in the class its Receiver names, and its case in that class's
// dispatch switch (where aFrame is the frame and arguments points to its argument object).
#define KEZ_AMQP_HANDLER(Arguments)                                                                          \
    virtual void Do##Arguments(TkezAMQPFrame& aFrame, TkezAMQPFramePayload_Method_##Arguments& aPayload);
// The cast is unchecked, so arguments must point to an object of the argument class the row names;
// the case ends with break after its one handler call.
#define KEZ_AMQP_DISPATCH_CASE(Method, Arguments)                                                            \
    case Method:                                                                                             \
        Do##Arguments(aFrame, static_cast<TkezAMQPFramePayload_Method_##Arguments&>(*arguments));            \
        break;

// Filters for the Receiver column: KEZ_AMQP_IF_<WHAT>(Receiver, code) expands code for the rows it keeps.
#define KEZ_AMQP_IF_RECEIVED(Receiver, ...) KEZ_AMQP_IF_RECEIVED_##Receiver(__VA_ARGS__)
// Engine rows are received, so code under this filter expands for them.
#define KEZ_AMQP_IF_RECEIVED_Engine(...) __VA_ARGS__
// Client rows are received too.
#define KEZ_AMQP_IF_RECEIVED_Client(...) __VA_ARGS__
// Sent rows drop the code: only this client sends them.
#define KEZ_AMQP_IF_RECEIVED_Sent(...)
// A class's none row is dropped as well.
#define KEZ_AMQP_IF_RECEIVED_None(...)

// Keeps only the rows TkezAMQP handles itself; Client rows are left to KEZ_AMQP_IF_CLIENT.
#define KEZ_AMQP_IF_ENGINE(Receiver, ...) KEZ_AMQP_IF_ENGINE_##Receiver(__VA_ARGS__)
#define KEZ_AMQP_IF_ENGINE_Engine(...) __VA_ARGS__
// Client rows are handled by TkezAMQP_Client, so nothing expands here.
#define KEZ_AMQP_IF_ENGINE_Client(...)
#define KEZ_AMQP_IF_ENGINE_Sent(...)
#define KEZ_AMQP_IF_ENGINE_None(...)

// Keeps only the rows TkezAMQP_Client handles.
#define KEZ_AMQP_IF_CLIENT(Receiver, ...) KEZ_AMQP_IF_CLIENT_##Receiver(__VA_ARGS__)
// Engine rows are left to KEZ_AMQP_IF_ENGINE.
#define KEZ_AMQP_IF_CLIENT_Engine(...)
#define KEZ_AMQP_IF_CLIENT_Client(...) __VA_ARGS__
#define KEZ_AMQP_IF_CLIENT_Sent(...)
#define KEZ_AMQP_IF_CLIENT_None(...)

// Rows that have an argument class.
#define KEZ_AMQP_IF_ARGUMENTS(Receiver, ...) KEZ_AMQP_IF_ARGUMENTS_##Receiver(__VA_ARGS__)
// Engine, Client and Sent rows all have an argument class, received or not.
#define KEZ_AMQP_IF_ARGUMENTS_Engine(...) __VA_ARGS__
#define KEZ_AMQP_IF_ARGUMENTS_Client(...) __VA_ARGS__
// A sent method still needs its argument class, which writes it.
#define KEZ_AMQP_IF_ARGUMENTS_Sent(...) __VA_ARGS__
// A class's none row has no argument class, so nothing expands for it.
#define KEZ_AMQP_IF_ARGUMENTS_None(...)
