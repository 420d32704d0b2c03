// Every AMQP 0-9-1 method this client knows, in one table. The method enumeration, the wire ids, the names,
// the factory of received arguments, the engine's dispatch and its handlers' declarations all follow from it:
// adding a method is its argument class plus one line here.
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

// A received method's handler, declared in the class its Receiver names, and its case in that class's
// dispatch switch (where aFrame is the frame and arguments points to its argument object).
#define KEZ_AMQP_HANDLER(Arguments)                                                                          \
    virtual void Do##Arguments(TkezAMQPFrame& aFrame, TkezAMQPFramePayload_Method_##Arguments& aPayload);
#define KEZ_AMQP_DISPATCH_CASE(Method, Arguments)                                                            \
    case Method:                                                                                             \
        Do##Arguments(aFrame, static_cast<TkezAMQPFramePayload_Method_##Arguments&>(*arguments));            \
        break;

// Filters for the Receiver column: KEZ_AMQP_IF_<WHAT>(Receiver, code) expands code for the rows it keeps.
#define KEZ_AMQP_IF_RECEIVED(Receiver, ...) KEZ_AMQP_IF_RECEIVED_##Receiver(__VA_ARGS__)
#define KEZ_AMQP_IF_RECEIVED_Engine(...) __VA_ARGS__
#define KEZ_AMQP_IF_RECEIVED_Client(...) __VA_ARGS__
#define KEZ_AMQP_IF_RECEIVED_Sent(...)
#define KEZ_AMQP_IF_RECEIVED_None(...)

#define KEZ_AMQP_IF_ENGINE(Receiver, ...) KEZ_AMQP_IF_ENGINE_##Receiver(__VA_ARGS__)
#define KEZ_AMQP_IF_ENGINE_Engine(...) __VA_ARGS__
#define KEZ_AMQP_IF_ENGINE_Client(...)
#define KEZ_AMQP_IF_ENGINE_Sent(...)
#define KEZ_AMQP_IF_ENGINE_None(...)

#define KEZ_AMQP_IF_CLIENT(Receiver, ...) KEZ_AMQP_IF_CLIENT_##Receiver(__VA_ARGS__)
#define KEZ_AMQP_IF_CLIENT_Engine(...)
#define KEZ_AMQP_IF_CLIENT_Client(...) __VA_ARGS__
#define KEZ_AMQP_IF_CLIENT_Sent(...)
#define KEZ_AMQP_IF_CLIENT_None(...)

// Rows that have an argument class.
#define KEZ_AMQP_IF_ARGUMENTS(Receiver, ...) KEZ_AMQP_IF_ARGUMENTS_##Receiver(__VA_ARGS__)
#define KEZ_AMQP_IF_ARGUMENTS_Engine(...) __VA_ARGS__
#define KEZ_AMQP_IF_ARGUMENTS_Client(...) __VA_ARGS__
#define KEZ_AMQP_IF_ARGUMENTS_Sent(...) __VA_ARGS__
#define KEZ_AMQP_IF_ARGUMENTS_None(...)
