// Arguments of the Exchange (40) and Queue (50) methods. Arguments tables are JSON object text (see
// WriteFieldTableJSON); an empty text writes the empty table.
#pragma once

#include "kezAMQP_Classes_Arguments.h"

namespace kez {

/// Exchange.Declare: creates an exchange, or with Passive only checks that it exists.
class TkezAMQPFramePayload_Method_ExchangeDeclare : public TkezAMQPFramePayload_Method_Exchange {
public:
    TkezAMQPFramePayload_Method_ExchangeDeclare() { FMethod = amqpExchDeclare; }
    KEZ_PROPERTY(uint16_t, Reserved1)
    KEZ_PROPERTY(std::string, Exchange)
    KEZ_PROPERTY(std::string, ExchangeType)
    KEZ_PROPERTY(bool, Passive)
    KEZ_PROPERTY(bool, Durable)
    KEZ_PROPERTY(bool, AutoDelete)
    KEZ_PROPERTY(bool, Internal)
    KEZ_PROPERTY(bool, NoWait)
    KEZ_AMQP_ARGUMENTS_PROPERTY
    KEZ_AMQP_FIELDS(ExchangeDeclare)
};

/// Exchange.DeclareOk: no arguments.
class TkezAMQPFramePayload_Method_ExchangeDeclareOk : public TkezAMQPFramePayload_Method_Exchange {
public:
    TkezAMQPFramePayload_Method_ExchangeDeclareOk() { FMethod = amqpExchDeclareOk; }
};

/// Exchange.Delete: with IfUnused only when no queue or exchange is bound to it.
class TkezAMQPFramePayload_Method_ExchangeDelete : public TkezAMQPFramePayload_Method_Exchange {
public:
    TkezAMQPFramePayload_Method_ExchangeDelete() { FMethod = amqpExchDelete; }
    KEZ_PROPERTY(uint16_t, Reserved1)
    KEZ_PROPERTY(std::string, Exchange)
    KEZ_PROPERTY(bool, IfUnused)
    KEZ_PROPERTY(bool, NoWait)
    KEZ_AMQP_FIELDS(ExchangeDelete)
};

/// Exchange.DeleteOk: no arguments.
class TkezAMQPFramePayload_Method_ExchangeDeleteOk : public TkezAMQPFramePayload_Method_Exchange {
public:
    TkezAMQPFramePayload_Method_ExchangeDeleteOk() { FMethod = amqpExchDeleteOk; }
};

/// Exchange.Bind and Exchange.UnBind: the destination exchange receives what the source routes with the key.
template <TkezAMQPMethod Method>
class TkezAMQPExchangeBindArguments : public TkezAMQPFramePayload_Method_Exchange {
public:
    TkezAMQPExchangeBindArguments() { FMethod = Method; }
    KEZ_PROPERTY(uint16_t, Reserved1)
    KEZ_PROPERTY(std::string, Destination)
    KEZ_PROPERTY(std::string, Source)
    KEZ_PROPERTY(std::string, RoutingKey)
    KEZ_PROPERTY(bool, NoWait)
    KEZ_AMQP_ARGUMENTS_PROPERTY
    KEZ_AMQP_FIELDS(ExchangeBind)
};

/// Exchange.Bind.
class TkezAMQPFramePayload_Method_ExchangeBind : public TkezAMQPExchangeBindArguments<amqpExchBind> {};
/// Exchange.Unbind.
class TkezAMQPFramePayload_Method_ExchangeUnBind : public TkezAMQPExchangeBindArguments<amqpExchUnBind> {};

/// Exchange.BindOk: no arguments.
class TkezAMQPFramePayload_Method_ExchangeBindOk : public TkezAMQPFramePayload_Method_Exchange {
public:
    TkezAMQPFramePayload_Method_ExchangeBindOk() { FMethod = amqpExchBindOk; }
};

/// Exchange.UnbindOk: no arguments.
class TkezAMQPFramePayload_Method_ExchangeUnBindOk : public TkezAMQPFramePayload_Method_Exchange {
public:
    TkezAMQPFramePayload_Method_ExchangeUnBindOk() { FMethod = amqpExchUnBindOk; }
};

/// Queue.Declare: creates a queue (an empty name lets the broker name it), or with Passive only checks it.
class TkezAMQPFramePayload_Method_QueueDeclare : public TkezAMQPFramePayload_Method_Queue {
public:
    TkezAMQPFramePayload_Method_QueueDeclare() { FMethod = amqpQueueDeclare; }
    KEZ_PROPERTY(uint16_t, Reserved1)
    KEZ_PROPERTY(std::string, Queue)
    KEZ_PROPERTY(bool, Passive)
    KEZ_PROPERTY(bool, Durable)
    KEZ_PROPERTY(bool, Exclusive)
    KEZ_PROPERTY(bool, AutoDelete)
    KEZ_PROPERTY(bool, NoWait)
    KEZ_AMQP_ARGUMENTS_PROPERTY
    KEZ_AMQP_FIELDS(QueueDeclare)
};

/// Queue.DeclareOk: the queue's name, its messages and its consumers.
class TkezAMQPFramePayload_Method_QueueDeclareOk : public TkezAMQPFramePayload_Method_Queue {
public:
    TkezAMQPFramePayload_Method_QueueDeclareOk() { FMethod = amqpQueueDeclareOk; }
    KEZ_PROPERTY(std::string, Queue)
    KEZ_PROPERTY(int32_t, MessageCount)
    KEZ_PROPERTY(int32_t, ConsumerCount)
    KEZ_AMQP_FIELDS(QueueDeclareOk)
};

/// Queue.Bind: the queue receives what the exchange routes with the key.
class TkezAMQPFramePayload_Method_QueueBind : public TkezAMQPFramePayload_Method_Queue {
public:
    TkezAMQPFramePayload_Method_QueueBind() { FMethod = amqpQueueBind; }
    KEZ_PROPERTY(uint16_t, Reserved1)
    KEZ_PROPERTY(std::string, Queue)
    KEZ_PROPERTY(std::string, Exchange)
    KEZ_PROPERTY(std::string, RoutingKey)
    KEZ_PROPERTY(bool, NoWait)
    KEZ_AMQP_ARGUMENTS_PROPERTY
    KEZ_AMQP_FIELDS(QueueBind)
};

/// Queue.BindOk: no arguments.
class TkezAMQPFramePayload_Method_QueueBindOk : public TkezAMQPFramePayload_Method_Queue {
public:
    TkezAMQPFramePayload_Method_QueueBindOk() { FMethod = amqpQueueBindOk; }
};

/// Queue.UnBind has no no-wait flag, so its arguments end with the routing key and the table.
class TkezAMQPFramePayload_Method_QueueUnBind : public TkezAMQPFramePayload_Method_Queue {
public:
    TkezAMQPFramePayload_Method_QueueUnBind() { FMethod = amqpQueueUnBind; }
    KEZ_PROPERTY(uint16_t, Reserved1)
    KEZ_PROPERTY(std::string, Queue)
    KEZ_PROPERTY(std::string, Exchange)
    KEZ_PROPERTY(std::string, RoutingKey)
    KEZ_AMQP_ARGUMENTS_PROPERTY
    KEZ_AMQP_FIELDS(QueueUnBind)
};

/// Queue.UnbindOk: no arguments.
class TkezAMQPFramePayload_Method_QueueUnBindOk : public TkezAMQPFramePayload_Method_Queue {
public:
    TkezAMQPFramePayload_Method_QueueUnBindOk() { FMethod = amqpQueueUnBindOk; }
};

/// Queue.Purge: removes the queue's ready messages.
class TkezAMQPFramePayload_Method_QueuePurge : public TkezAMQPFramePayload_Method_Queue {
public:
    TkezAMQPFramePayload_Method_QueuePurge() { FMethod = amqpQueuePurge; }
    KEZ_PROPERTY(uint16_t, Reserved1)
    KEZ_PROPERTY(std::string, Queue)
    KEZ_PROPERTY(bool, NoWait)
    KEZ_AMQP_FIELDS(QueuePurge)
};

/// Queue.PurgeOk and Queue.DeleteOk carry the number of messages removed.
template <TkezAMQPMethod Method>
class TkezAMQPMessageCountArguments : public TkezAMQPFramePayload_Method_Queue {
public:
    TkezAMQPMessageCountArguments() { FMethod = Method; }
    KEZ_PROPERTY(int32_t, MessageCount)
    KEZ_AMQP_FIELDS(QueuePurgeOk)
};

/// Queue.PurgeOk: how many messages went.
class TkezAMQPFramePayload_Method_QueuePurgeOk : public TkezAMQPMessageCountArguments<amqpQueuePurgeOk> {};

/// Queue.Delete: with IfUnused only without consumers, with IfEmpty only without messages.
class TkezAMQPFramePayload_Method_QueueDelete : public TkezAMQPFramePayload_Method_Queue {
public:
    TkezAMQPFramePayload_Method_QueueDelete() { FMethod = amqpQueueDelete; }
    KEZ_PROPERTY(uint16_t, Reserved1)
    KEZ_PROPERTY(std::string, Queue)
    KEZ_PROPERTY(bool, IfUnused)
    KEZ_PROPERTY(bool, IfEmpty)
    KEZ_PROPERTY(bool, NoWait)
    KEZ_AMQP_FIELDS(QueueDelete)
};

/// Queue.DeleteOk: how many messages went with it.
class TkezAMQPFramePayload_Method_QueueDeleteOk : public TkezAMQPMessageCountArguments<amqpQueueDeleteOk> {};

} // namespace kez
