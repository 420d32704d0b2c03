// The operations of the engine that the AMQP component forwards to the engine in use, listed once:
//   X(Result, Name, Parameters, Arguments)
// Parameters with their defaults; Arguments: the parameters' names, as the forward passes them on. The engine
// declares each operation from this list, the component defines its forward from it.
#pragma once

// The channel operations of TkezAMQP (opening a channel is TkezAMQP_Client's).
#define KEZ_AMQP_CHANNEL_OPERATIONS(X)                                                                       \
    X(void, CloseChannel,                                                                                    \
      (const std::string& aChannel, uint16_t aReplyCode, const std::string& aReplyText,                      \
       TkezAMQPClass aFailClassId, TkezAMQPMethod aFailMethodId),                                            \
      (aChannel, aReplyCode, aReplyText, aFailClassId, aFailMethodId))                                       \
    X(bool, CloseChannelEx,                                                                                  \
      (const std::string& aChannel, uint16_t aReplyCode, const std::string& aReplyText,                      \
       TkezAMQPClass aFailClassId, TkezAMQPMethod aFailMethodId, int32_t aTimeout),                          \
      (aChannel, aReplyCode, aReplyText, aFailClassId, aFailMethodId, aTimeout))                             \
    X(void, EnableChannel, (const std::string& aChannel), (aChannel))                                        \
    X(bool, EnableChannelEx, (const std::string& aChannel, int32_t aTimeout), (aChannel, aTimeout))          \
    X(void, DisableChannel, (const std::string& aChannel), (aChannel))                                       \
    X(bool, DisableChannelEx, (const std::string& aChannel, int32_t aTimeout), (aChannel, aTimeout))

// The operations of TkezAMQP_Client.
#define KEZ_AMQP_CLIENT_OPERATIONS(X)                                                                        \
    /* --- channels --- */                                                                                   \
    X(void, OpenChannel, (const std::string& aChannel), (aChannel))                                          \
    X(bool, OpenChannelEx, (const std::string& aChannel, int32_t aTimeout), (aChannel, aTimeout))            \
    /* --- the connection --- */                                                                             \
    /* A new secret for the open connection (a refreshed token); the Ex form waits for UpdateSecretOk. */    \
    X(void, UpdateSecret, (const std::string& aNewSecret, const std::string& aReason),                       \
      (aNewSecret, aReason))                                                                                 \
    X(bool, UpdateSecretEx, (const std::string& aNewSecret, const std::string& aReason, int32_t aTimeout),   \
      (aNewSecret, aReason, aTimeout))                                                                       \
    /* --- exchanges and queues --- */                                                                       \
    X(void, DeclareExchange,                                                                                 \
      (const std::string& aChannel, const std::string& aExchange, const std::string& aExchangeType,          \
       bool aPassive, bool aDurable, bool aAutoDelete, bool aInternal, bool aNoWait,                         \
       const TkezAMQPArgumentTable& aArguments = {}),                                                        \
      (aChannel, aExchange, aExchangeType, aPassive, aDurable, aAutoDelete, aInternal, aNoWait, aArguments)) \
    X(bool, DeclareExchangeEx,                                                                               \
      (const std::string& aChannel, const std::string& aExchange, const std::string& aExchangeType,          \
       bool aPassive, bool aDurable, bool aAutoDelete, bool aInternal, bool aNoWait, int32_t aTimeout,       \
       const TkezAMQPArgumentTable& aArguments = {}),                                                        \
      (aChannel, aExchange, aExchangeType, aPassive, aDurable, aAutoDelete, aInternal, aNoWait, aTimeout,    \
       aArguments))                                                                                          \
    X(void, DeleteExchange,                                                                                  \
      (const std::string& aChannel, const std::string& aExchange, bool aIfUnused, bool aNoWait),             \
      (aChannel, aExchange, aIfUnused, aNoWait))                                                             \
    X(bool, DeleteExchangeEx,                                                                                \
      (const std::string& aChannel, const std::string& aExchange, bool aIfUnused, bool aNoWait,              \
       int32_t aTimeout),                                                                                    \
      (aChannel, aExchange, aIfUnused, aNoWait, aTimeout))                                                   \
    /* The destination exchange receives what the source routes with the key (a RabbitMQ extension); the Ex  \
       forms with no-wait return true once sent. */                                                          \
    X(void, BindExchange,                                                                                    \
      (const std::string& aChannel, const std::string& aDestination, const std::string& aSource,             \
       const std::string& aRoutingKey, bool aNoWait, const TkezAMQPArgumentTable& aArguments = {}),          \
      (aChannel, aDestination, aSource, aRoutingKey, aNoWait, aArguments))                                   \
    X(bool, BindExchangeEx,                                                                                  \
      (const std::string& aChannel, const std::string& aDestination, const std::string& aSource,             \
       const std::string& aRoutingKey, bool aNoWait, int32_t aTimeout,                                       \
       const TkezAMQPArgumentTable& aArguments = {}),                                                        \
      (aChannel, aDestination, aSource, aRoutingKey, aNoWait, aTimeout, aArguments))                         \
    X(void, UnBindExchange,                                                                                  \
      (const std::string& aChannel, const std::string& aDestination, const std::string& aSource,             \
       const std::string& aRoutingKey, bool aNoWait, const TkezAMQPArgumentTable& aArguments = {}),          \
      (aChannel, aDestination, aSource, aRoutingKey, aNoWait, aArguments))                                   \
    X(bool, UnBindExchangeEx,                                                                                \
      (const std::string& aChannel, const std::string& aDestination, const std::string& aSource,             \
       const std::string& aRoutingKey, bool aNoWait, int32_t aTimeout,                                       \
       const TkezAMQPArgumentTable& aArguments = {}),                                                        \
      (aChannel, aDestination, aSource, aRoutingKey, aNoWait, aTimeout, aArguments))                         \
    X(void, DeclareQueue,                                                                                    \
      (const std::string& aChannel, const std::string& aQueue, bool aPassive, bool aDurable,                 \
       bool aExclusive, bool aAutoDelete, bool aNoWait, const TkezAMQPArgumentTable& aArguments = {}),       \
      (aChannel, aQueue, aPassive, aDurable, aExclusive, aAutoDelete, aNoWait, aArguments))                  \
    X(bool, DeclareQueueEx,                                                                                  \
      (const std::string& aChannel, const std::string& aQueue, bool aPassive, bool aDurable,                 \
       bool aExclusive, bool aAutoDelete, bool aNoWait, int32_t aTimeout,                                    \
       const TkezAMQPArgumentTable& aArguments = {}),                                                        \
      (aChannel, aQueue, aPassive, aDurable, aExclusive, aAutoDelete, aNoWait, aTimeout, aArguments))        \
    X(void, BindQueue,                                                                                       \
      (const std::string& aChannel, const std::string& aQueue, const std::string& aExchange,                 \
       const std::string& aRoutingKey, bool aNoWait, const TkezAMQPArgumentTable& aArguments = {}),          \
      (aChannel, aQueue, aExchange, aRoutingKey, aNoWait, aArguments))                                       \
    X(bool, BindQueueEx,                                                                                     \
      (const std::string& aChannel, const std::string& aQueue, const std::string& aExchange,                 \
       const std::string& aRoutingKey, bool aNoWait, int32_t aTimeout,                                       \
       const TkezAMQPArgumentTable& aArguments = {}),                                                        \
      (aChannel, aQueue, aExchange, aRoutingKey, aNoWait, aTimeout, aArguments))                             \
    X(void, UnBindQueue,                                                                                     \
      (const std::string& aChannel, const std::string& aQueue, const std::string& aExchange,                 \
       const std::string& aRoutingKey, const TkezAMQPArgumentTable& aArguments = {}),                        \
      (aChannel, aQueue, aExchange, aRoutingKey, aArguments))                                                \
    X(bool, UnBindQueueEx,                                                                                   \
      (const std::string& aChannel, const std::string& aQueue, const std::string& aExchange,                 \
       const std::string& aRoutingKey, int32_t aTimeout, const TkezAMQPArgumentTable& aArguments = {}),      \
      (aChannel, aQueue, aExchange, aRoutingKey, aTimeout, aArguments))                                      \
    X(void, PurgeQueue, (const std::string& aChannel, const std::string& aQueue, bool aNoWait),              \
      (aChannel, aQueue, aNoWait))                                                                           \
    X(bool, PurgeQueueEx,                                                                                    \
      (const std::string& aChannel, const std::string& aQueue, bool aNoWait, int32_t aTimeout),              \
      (aChannel, aQueue, aNoWait, aTimeout))                                                                 \
    X(void, DeleteQueue,                                                                                     \
      (const std::string& aChannel, const std::string& aQueue, bool aIfUnused, bool aIfEmpty, bool aNoWait), \
      (aChannel, aQueue, aIfUnused, aIfEmpty, aNoWait))                                                      \
    X(bool, DeleteQueueEx,                                                                                   \
      (const std::string& aChannel, const std::string& aQueue, bool aIfUnused, bool aIfEmpty, bool aNoWait,  \
       int32_t aTimeout),                                                                                    \
      (aChannel, aQueue, aIfUnused, aIfEmpty, aNoWait, aTimeout))                                            \
    /* --- consumers and QoS --- */                                                                          \
    X(void, SetQoS,                                                                                          \
      (const std::string& aChannel, uint32_t aPrefetchSize, uint16_t aPrefetchCount, bool aGlobal),          \
      (aChannel, aPrefetchSize, aPrefetchCount, aGlobal))                                                    \
    X(bool, SetQoSEx,                                                                                        \
      (const std::string& aChannel, uint32_t aPrefetchSize, uint16_t aPrefetchCount, bool aGlobal,           \
       int32_t aTimeout),                                                                                    \
      (aChannel, aPrefetchSize, aPrefetchCount, aGlobal, aTimeout))                                          \
    X(void, Consume,                                                                                         \
      (const std::string& aChannel, const std::string& aQueue, const std::string& aConsumerTag,              \
       bool aNoLocal, bool aNoAck, bool aExclusive, bool aNoWait,                                            \
       const TkezAMQPArgumentTable& aArguments = {}),                                                        \
      (aChannel, aQueue, aConsumerTag, aNoLocal, aNoAck, aExclusive, aNoWait, aArguments))                   \
    /* Always waits for Basic.ConsumeOk (no-wait false). */                                                  \
    X(bool, ConsumeEx,                                                                                       \
      (const std::string& aChannel, const std::string& aQueue, const std::string& aConsumerTag,              \
       bool aNoLocal, bool aNoAck, bool aExclusive, int32_t aTimeout,                                        \
       const TkezAMQPArgumentTable& aArguments = {}),                                                        \
      (aChannel, aQueue, aConsumerTag, aNoLocal, aNoAck, aExclusive, aTimeout, aArguments))                  \
    X(void, CancelConsume, (const std::string& aChannel, const std::string& aConsumerTag, bool aNoWait),     \
      (aChannel, aConsumerTag, aNoWait))                                                                     \
    X(bool, CancelConsumeEx,                                                                                 \
      (const std::string& aChannel, const std::string& aConsumerTag, int32_t aTimeout),                      \
      (aChannel, aConsumerTag, aTimeout))                                                                    \
    /* --- messages (publishing: KEZ_AMQP_PUBLISH_OPERATIONS) --- */                                         \
    X(void, GetMessage, (const std::string& aChannel, const std::string& aQueue, bool aNoAck),               \
      (aChannel, aQueue, aNoAck))                                                                            \
    /* True for Basic.GetOk (the message follows through OnAMQPBasicGetOk), false for Basic.GetEmpty. No-ack \
     * false. */                                                                                             \
    X(bool, GetMessageEx, (const std::string& aChannel, const std::string& aQueue, int32_t aTimeout),        \
      (aChannel, aQueue, aTimeout))                                                                          \
    X(void, AckMessage, (const std::string& aChannel, uint64_t aDeliveryTag, bool aMultiple),                \
      (aChannel, aDeliveryTag, aMultiple))                                                                   \
    X(void, RejectMessage, (const std::string& aChannel, uint64_t aDeliveryTag, bool aRequeue),              \
      (aChannel, aDeliveryTag, aRequeue))                                                                    \
    /* Rejects aDeliveryTag, and with aMultiple every unacknowledged tag up to it (a RabbitMQ extension). */ \
    X(void, NackMessage,                                                                                     \
      (const std::string& aChannel, uint64_t aDeliveryTag, bool aMultiple, bool aRequeue),                   \
      (aChannel, aDeliveryTag, aMultiple, aRequeue))                                                         \
    X(void, Recover, (const std::string& aChannel, bool aRequeue), (aChannel, aRequeue))                     \
    X(bool, RecoverEx, (const std::string& aChannel, bool aRequeue, int32_t aTimeout),                       \
      (aChannel, aRequeue, aTimeout))                                                                        \
    X(void, RecoverAsync, (const std::string& aChannel, bool aRequeue), (aChannel, aRequeue))                \
    /* --- publisher confirms (a RabbitMQ extension) --- */                                                  \
    /* From now on the broker acks or nacks every publish on the channel (OnAMQPConfirmAck and               \
     * OnAMQPConfirmNack), and each publish returns its sequence number, from 1. The Ex form always waits    \
     * for Confirm.SelectOk. */                                                                              \
    X(void, SelectConfirm, (const std::string& aChannel, bool aNoWait), (aChannel, aNoWait))                 \
    X(bool, SelectConfirmEx, (const std::string& aChannel, int32_t aTimeout), (aChannel, aTimeout))          \
    /* Waits until the broker has confirmed every publish on the channel: true when it acked all of them     \
     * since the previous wait; false on a nack, a time-out, the channel's close or the connection's drop.   \
     * Raises for a channel not in confirm mode. */                                                          \
    X(bool, WaitForConfirms, (const std::string& aChannel, int32_t aTimeout), (aChannel, aTimeout))          \
    /* Publishes on the channel that the broker has neither acked nor nacked yet. */                         \
    X(uint64_t, OutstandingConfirms, (const std::string& aChannel), (aChannel))                              \
    /* --- transactions --- */                                                                               \
    X(void, SelectTransaction, (const std::string& aChannel), (aChannel))                                    \
    X(bool, SelectTransactionEx, (const std::string& aChannel, int32_t aTimeout), (aChannel, aTimeout))      \
    X(void, CommitTransaction, (const std::string& aChannel), (aChannel))                                    \
    X(bool, CommitTransactionEx, (const std::string& aChannel, int32_t aTimeout), (aChannel, aTimeout))      \
    X(void, RollbackTransaction, (const std::string& aChannel), (aChannel))                                  \
    X(bool, RollbackTransactionEx, (const std::string& aChannel, int32_t aTimeout), (aChannel, aTimeout))

// The publishing operations of TkezAMQP_Client, which the component passes through its confirm buffer.
#define KEZ_AMQP_PUBLISH_OPERATIONS(X)                                                                       \
    /* One block: Basic.Publish, the content header (aHeader's properties, or the defaults when null) and    \
     * body frames of at most the negotiated frame size, read from the stream in place from its start.       \
     * Returns the publish's sequence number on a confirm channel, 0 on any other. */                        \
    X(uint64_t, PublishMessage,                                                                              \
      (const std::string& aChannel, const std::string& aExchange, const std::string& aRoutingKey,            \
       const TkezAMQPBasicProperties* aHeader, TStream& aMessage, bool aMandatory, bool aImmediate),         \
      (aChannel, aExchange, aRoutingKey, aHeader, aMessage, aMandatory, aImmediate))                         \
    /* The octets where they lie, read during the call. */                                                   \
    X(uint64_t, PublishMessage,                                                                              \
      (const std::string& aChannel, const std::string& aExchange, const std::string& aRoutingKey,            \
       const TkezAMQPBasicProperties* aHeader, TBytesView aMessage, bool aMandatory, bool aImmediate),       \
      (aChannel, aExchange, aRoutingKey, aHeader, aMessage, aMandatory, aImmediate))                         \
    /* The text as its UTF-8 octets. */                                                                      \
    X(uint64_t, PublishMessage,                                                                              \
      (const std::string& aChannel, const std::string& aExchange, const std::string& aRoutingKey,            \
       const TkezAMQPBasicProperties* aHeader, const std::string& aMessage, bool aMandatory,                 \
       bool aImmediate),                                                                                     \
      (aChannel, aExchange, aRoutingKey, aHeader, aMessage, aMandatory, aImmediate))                         \
    X(uint64_t, PublishMessage,                                                                              \
      (const std::string& aChannel, const std::string& aExchange, const std::string& aRoutingKey,            \
       const std::string& aMessage, bool aMandatory, bool aImmediate),                                       \
      (aChannel, aExchange, aRoutingKey, aMessage, aMandatory, aImmediate))                                  \
    X(uint64_t, PublishMessage,                                                                              \
      (const std::string& aChannel, const std::string& aExchange, const std::string& aRoutingKey,            \
       TStream& aMessage, bool aMandatory, bool aImmediate),                                                 \
      (aChannel, aExchange, aRoutingKey, aMessage, aMandatory, aImmediate))
