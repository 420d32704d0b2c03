// Arguments of the Basic (60), Tx (90) and Confirm (85) methods.
#pragma once

#include "kezAMQP_Classes_Arguments.h"

namespace kez {

/// Basic.Qos: the prefetch window (octets, 0: no limit; messages, 0: no limit) of a consumer, or of the whole
/// channel with Global. OnAMQPBasicQoS passes the one the client asked for.
class TkezAMQPFramePayload_Method_BasicQoS : public TkezAMQPFramePayload_Method_Basic {
public:
    TkezAMQPFramePayload_Method_BasicQoS() { FMethod = amqpBasicQos; }
    KEZ_PROPERTY(uint32_t, PrefetchSize)
    KEZ_PROPERTY(uint16_t, PrefetchCount)
    KEZ_PROPERTY(bool, Global)
    KEZ_AMQP_FIELDS(BasicQoS)
};

/// Basic.QosOk: no arguments.
class TkezAMQPFramePayload_Method_BasicQoSOk : public TkezAMQPFramePayload_Method_Basic {
public:
    TkezAMQPFramePayload_Method_BasicQoSOk() { FMethod = amqpBasicQosOk; }
};

/// Basic.Consume: starts a consumer on a queue.
class TkezAMQPFramePayload_Method_BasicConsume : public TkezAMQPFramePayload_Method_Basic {
public:
    TkezAMQPFramePayload_Method_BasicConsume() { FMethod = amqpBasicConsume; }
    KEZ_PROPERTY(uint16_t, Reserved1)
    KEZ_PROPERTY(std::string, Queue)
    KEZ_PROPERTY(std::string, ConsumerTag)
    KEZ_PROPERTY(bool, NoLocal)
    KEZ_PROPERTY(bool, NoAck)
    KEZ_PROPERTY(bool, Exclusive)
    KEZ_PROPERTY(bool, NoWait)
    KEZ_AMQP_ARGUMENTS_PROPERTY
    KEZ_AMQP_FIELDS(BasicConsume)
};

/// Basic.ConsumeOk and Basic.CancelOk carry the consumer tag.
template <TkezAMQPMethod Method>
class TkezAMQPConsumerTagArguments : public TkezAMQPFramePayload_Method_Basic {
public:
    TkezAMQPConsumerTagArguments() { FMethod = Method; }
    KEZ_PROPERTY(std::string, ConsumerTag)
    KEZ_AMQP_FIELDS(BasicConsumeOk)
};

/// Basic.ConsumeOk.
class TkezAMQPFramePayload_Method_BasicConsumeOk : public TkezAMQPConsumerTagArguments<amqpBasicConsumeOk> {};

/// Basic.Cancel: ends a consumer, by its tag; both ways: the client cancels its consumer, or the broker
/// cancels it (its queue went away).
class TkezAMQPFramePayload_Method_BasicCancel : public TkezAMQPFramePayload_Method_Basic {
public:
    TkezAMQPFramePayload_Method_BasicCancel() { FMethod = amqpBasicCancel; }
    KEZ_PROPERTY(std::string, ConsumerTag)
    KEZ_PROPERTY(bool, NoWait)
    KEZ_AMQP_FIELDS(BasicCancel)
};

/// Basic.CancelOk.
class TkezAMQPFramePayload_Method_BasicCancelOk : public TkezAMQPConsumerTagArguments<amqpBasicCancelOk> {};

/// Basic.Publish: the exchange and routing key a message goes to; Mandatory has it returned when no queue
/// takes it.
class TkezAMQPFramePayload_Method_BasicPublish : public TkezAMQPFramePayload_Method_Basic {
public:
    TkezAMQPFramePayload_Method_BasicPublish() { FMethod = amqpBasicPublish; }
    KEZ_PROPERTY(uint16_t, Reserved1)
    KEZ_PROPERTY(std::string, Exchange)
    KEZ_PROPERTY(std::string, RoutingKey)
    KEZ_PROPERTY(bool, Mandatory)
    KEZ_PROPERTY(bool, Immediate)
    KEZ_AMQP_FIELDS(BasicPublish)
};

/// Basic.Return: the broker gives back a mandatory message, with why (reply code and text) and where it was
/// published.
class TkezAMQPFramePayload_Method_BasicReturn : public TkezAMQPFramePayload_Method_Basic {
public:
    TkezAMQPFramePayload_Method_BasicReturn() { FMethod = amqpBasicReturn; }
    KEZ_PROPERTY(uint16_t, ReplyCode)
    KEZ_PROPERTY(std::string, ReplyText)
    KEZ_PROPERTY(std::string, Exchange)
    KEZ_PROPERTY(std::string, RoutingKey)
    KEZ_AMQP_FIELDS(BasicReturn)
};

/// Basic.Deliver: a message for a consumer. DeliveryTag is what AckMessage, NackMessage and RejectMessage
/// take; Redelivered: it was delivered before and not acknowledged.
class TkezAMQPFramePayload_Method_BasicDeliver : public TkezAMQPFramePayload_Method_Basic {
public:
    TkezAMQPFramePayload_Method_BasicDeliver() { FMethod = amqpBasicDeliver; }
    KEZ_PROPERTY(std::string, ConsumerTag)
    KEZ_PROPERTY(uint64_t, DeliveryTag)
    KEZ_PROPERTY(bool, Redelivered)
    KEZ_PROPERTY(std::string, Exchange)
    KEZ_PROPERTY(std::string, RoutingKey)
    KEZ_AMQP_FIELDS(BasicDeliver)
};

/// Basic.Get: asks a queue for one message.
class TkezAMQPFramePayload_Method_BasicGet : public TkezAMQPFramePayload_Method_Basic {
public:
    TkezAMQPFramePayload_Method_BasicGet() { FMethod = amqpBasicGet; }
    KEZ_PROPERTY(uint16_t, Reserved1)
    KEZ_PROPERTY(std::string, Queue)
    KEZ_PROPERTY(bool, NoAck)
    KEZ_AMQP_FIELDS(BasicGet)
};

/// Basic.GetOk: the message Basic.Get asked for, its delivery tag, and how many messages the queue still
/// holds.
class TkezAMQPFramePayload_Method_BasicGetOk : public TkezAMQPFramePayload_Method_Basic {
public:
    TkezAMQPFramePayload_Method_BasicGetOk() { FMethod = amqpBasicGetOk; }
    KEZ_PROPERTY(uint64_t, DeliveryTag)
    KEZ_PROPERTY(bool, Redelivered)
    KEZ_PROPERTY(std::string, Exchange)
    KEZ_PROPERTY(std::string, RoutingKey)
    KEZ_PROPERTY(int32_t, MessageCount)
    KEZ_AMQP_FIELDS(BasicGetOk)
};

/// Basic.GetEmpty: the queue had no message for Basic.Get.
class TkezAMQPFramePayload_Method_BasicGetEmpty : public TkezAMQPFramePayload_Method_Basic {
public:
    TkezAMQPFramePayload_Method_BasicGetEmpty() { FMethod = amqpBasicGetEmpty; }
    /// Not on the wire (its reserved field is the short string ClusterId); stays 0.
    KEZ_PROPERTY(uint16_t, Reserved1)
    /// The reserved short string the wire carries, always empty from RabbitMQ.
    KEZ_PROPERTY(std::string, ClusterId)
    KEZ_AMQP_FIELDS(BasicGetEmpty)
};

/// Basic.Ack: a delivery acknowledged (with Multiple, every one up to the tag), or a publish confirmed; both
/// ways: the client acknowledges a delivery, the broker confirms a publish on a confirm channel.
class TkezAMQPFramePayload_Method_BasicAck : public TkezAMQPFramePayload_Method_Basic {
public:
    TkezAMQPFramePayload_Method_BasicAck() { FMethod = amqpBasicAck; }
    KEZ_PROPERTY(uint64_t, DeliveryTag)
    KEZ_PROPERTY(bool, Multiple)
    KEZ_AMQP_FIELDS(BasicAck)
};

/// Basic.Nack (a RabbitMQ extension): a rejection that may cover every tag up to this one; from the broker,
/// on a confirm channel, publishes it did not take.
class TkezAMQPFramePayload_Method_BasicNack : public TkezAMQPFramePayload_Method_Basic {
public:
    TkezAMQPFramePayload_Method_BasicNack() { FMethod = amqpBasicNack; }
    KEZ_PROPERTY(uint64_t, DeliveryTag)
    KEZ_PROPERTY(bool, Multiple)
    KEZ_PROPERTY(bool, Requeue)
    KEZ_AMQP_FIELDS(BasicNack)
};

/// Basic.Reject: one delivery refused, requeued or dropped.
class TkezAMQPFramePayload_Method_BasicReject : public TkezAMQPFramePayload_Method_Basic {
public:
    TkezAMQPFramePayload_Method_BasicReject() { FMethod = amqpBasicReject; }
    KEZ_PROPERTY(uint64_t, DeliveryTag)
    KEZ_PROPERTY(bool, Requeue)
    KEZ_AMQP_FIELDS(BasicReject)
};

/// Basic.RecoverAsync and Basic.Recover.
template <TkezAMQPMethod Method>
class TkezAMQPRecoverArguments : public TkezAMQPFramePayload_Method_Basic {
public:
    TkezAMQPRecoverArguments() { FMethod = Method; }
    KEZ_PROPERTY(bool, Requeue)
    KEZ_AMQP_FIELDS(BasicRecoverAsync)
};

/// Basic.RecoverAsync.
class TkezAMQPFramePayload_Method_BasicRecoverAsync : public TkezAMQPRecoverArguments<amqpBasicRecoverAsync> {
};
/// Basic.Recover: redeliver the unacknowledged messages (Requeue: possibly to other consumers).
class TkezAMQPFramePayload_Method_BasicRecover : public TkezAMQPRecoverArguments<amqpBasicRecover> {};

/// Basic.RecoverOk: no arguments.
class TkezAMQPFramePayload_Method_BasicRecoverOk : public TkezAMQPFramePayload_Method_Basic {
public:
    TkezAMQPFramePayload_Method_BasicRecoverOk() { FMethod = amqpBasicRecoverOk; }
};

/// The Tx methods carry no arguments.
template <TkezAMQPMethod Method>
class TkezAMQPTxArguments : public TkezAMQPFramePayload_Method_Tx {
public:
    TkezAMQPTxArguments() { FMethod = Method; }
};

/// Tx.Select.
class TkezAMQPFramePayload_Method_TxSelect : public TkezAMQPTxArguments<amqpTxSelect> {};
/// Tx.SelectOk.
class TkezAMQPFramePayload_Method_TxSelectOk : public TkezAMQPTxArguments<amqpTxSelectOk> {};
/// Tx.Commit.
class TkezAMQPFramePayload_Method_TxCommit : public TkezAMQPTxArguments<amqpTxCommit> {};
/// Tx.CommitOk.
class TkezAMQPFramePayload_Method_TxCommitOk : public TkezAMQPTxArguments<amqpTxCommitOk> {};
/// Tx.Rollback.
class TkezAMQPFramePayload_Method_TxRollback : public TkezAMQPTxArguments<amqpTxRollback> {};
/// Tx.RollbackOk.
class TkezAMQPFramePayload_Method_TxRollbackOk : public TkezAMQPTxArguments<amqpTxRollbackOk> {};

/// Confirm.Select (a RabbitMQ extension): from now on the broker acks or nacks every publish on the channel.
class TkezAMQPFramePayload_Method_ConfirmSelect : public TkezAMQPFramePayload_Method_Confirm {
public:
    TkezAMQPFramePayload_Method_ConfirmSelect() { FMethod = amqpConfirmSelect; }
    KEZ_PROPERTY(bool, NoWait)
    KEZ_AMQP_FIELDS(ConfirmSelect)
};

/// Confirm.SelectOk: the channel is in confirm mode.
class TkezAMQPFramePayload_Method_ConfirmSelectOk : public TkezAMQPFramePayload_Method_Confirm {
public:
    TkezAMQPFramePayload_Method_ConfirmSelectOk() { FMethod = amqpConfirmSelectOk; }
};

} // namespace kez
