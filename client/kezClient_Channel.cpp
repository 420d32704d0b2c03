// Each operation builds its method's arguments by name and asks through the channel's core; the blocking
// form waits for the asynchronous one.
#include "kezClient_Channel.h"

#include "detail/kezClient_ChannelCore.h"

namespace kez::amqp {

namespace {

// Builds a request writer of method type T. Each call makes a fresh method, fills it with aFill
// and requests it on the channel's current name, so a second call (the retry after a recovery)
// writes the same arguments again. The captured core keeps the channel's core alive as long as the
// writer lives.
template <typename T, typename Fill>
std::function<TkezAMQPRequestPtr()> Writer(const std::shared_ptr<detail::ChannelCore>& aCore, Fill aFill) {
    return [core = aCore, fill = std::move(aFill)] {
        auto method = std::make_unique<T>();
        fill(*method);
        // The returned request is what the reply is later matched against; a null one means no
        // reply is awaited.
        return core->Connection->Amqp().Request(core->Name, std::move(method));
    };
}

// For the operations the component writes itself (channel-level ones without arguments tables).
template <typename Operation>
std::function<TkezAMQPRequestPtr()> Written(const std::shared_ptr<detail::ChannelCore>& aCore,
                                            Operation aOperation) {
    // For methods the component writes through its own calls: at each call the operation gets the
    // component and the channel's name as the core holds them then, and RequestWrittenBy turns
    // what that call wrote into a request.
    return [core = aCore, operation = std::move(aOperation)] {
        return core->Connection->Amqp().RequestWrittenBy(
            [&] { operation(core->Connection->Amqp(), core->Name); });
    };
}

// The reply of these operations carries nothing for the caller: with Ask<void> the answer just
// completes the operation once the reply has come.
const auto NoResult = [](const TkezAMQPRequest&) {};

// Reads the message count from a reply of type T, narrowed to 32 bits. When the reply is not of
// that type, ReplyAs gives null and the count is 0; for example, a purge of a queue holding 3
// messages yields 3.
template <typename T>
uint32_t MessageCount(const TkezAMQPRequest& aRequest) {
    const auto* reply = aRequest.ReplyAs<T>();
    return reply ? static_cast<uint32_t>(reply->MessageCount()) : 0;
}

} // namespace

// Moving a shared_ptr leaves the source null, so the moved-from channel's destructor closes
// nothing.
Channel::Channel(Channel&&) noexcept = default;
// The self-check matters: without it the channel would close the core it is about to keep. The
// channel held before is closed first, then the other's is taken.
Channel& Channel::operator=(Channel&& aOther) noexcept {
    if (this != &aOther) {
        if (FCore) FCore->Close();
        FCore = std::move(aOther.FCore);
    }
    return *this;
}
// Only a channel that still holds a core closes it; a moved-from one holds none.
Channel::~Channel() {
    if (FCore) FCore->Close();
}

// --- queues ---

Operation<QueueInfo> Channel::async_declare_queue(const std::string& aName, const QueueOptions& aOptions) {
    // The name and options are captured by value: the writer may run after the caller's arguments
    // are gone, and again on a retry.
    return FCore->Ask<QueueInfo>(
        aOptions.timeout,
        Writer<TkezAMQPFramePayload_Method_QueueDeclare>(FCore,
                                                         [aName, aOptions](auto& a) {
                                                             a.SetQueue(aName);
                                                             a.SetPassive(aOptions.passive);
                                                             a.SetDurable(aOptions.durable);
                                                             a.SetExclusive(aOptions.exclusive);
                                                             a.SetAutoDelete(aOptions.auto_delete);
                                                             a.SetArgumentFields(aOptions.arguments.native());
                                                         }),
        [](const TkezAMQPRequest& aRequest) {
            // When the reply is not a Declare-Ok, the info stays at its defaults: an empty name
            // and zero counts.
            QueueInfo info;
            if (const auto* ok = aRequest.ReplyAs<TkezAMQPFramePayload_Method_QueueDeclareOk>()) {
                info.name = ok->Queue();
                info.message_count = static_cast<uint32_t>(ok->MessageCount());
                info.consumer_count = static_cast<uint32_t>(ok->ConsumerCount());
            }
            return info;
        });
}

// get() blocks until the operation ends and rethrows the error it ended with, so this form throws
// what the async form fails with.
QueueInfo Channel::declare_queue(const std::string& aName, const QueueOptions& aOptions) {
    return async_declare_queue(aName, aOptions).get();
}

// Ends with the number of messages deleted with the queue, read from Delete-Ok by MessageCount.
Operation<uint32_t> Channel::async_delete_queue(const std::string& aName,
                                                const DeleteQueueOptions& aOptions) {
    return FCore->Ask<uint32_t>(
        aOptions.timeout,
        Writer<TkezAMQPFramePayload_Method_QueueDelete>(FCore,
                                                        [aName, aOptions](auto& a) {
                                                            a.SetQueue(aName);
                                                            a.SetIfUnused(aOptions.if_unused);
                                                            a.SetIfEmpty(aOptions.if_empty);
                                                        }),
        MessageCount<TkezAMQPFramePayload_Method_QueueDeleteOk>);
}

// Blocks on the async form and returns its count or rethrows its error.
uint32_t Channel::delete_queue(const std::string& aName, const DeleteQueueOptions& aOptions) {
    return async_delete_queue(aName, aOptions).get();
}

// Ends with the number of messages purged, read from Purge-Ok.
Operation<uint32_t> Channel::async_purge_queue(const std::string& aName, Deadline aTimeout) {
    return FCore->Ask<uint32_t>(
        aTimeout,
        Writer<TkezAMQPFramePayload_Method_QueuePurge>(FCore, [aName](auto& a) { a.SetQueue(aName); }),
        MessageCount<TkezAMQPFramePayload_Method_QueuePurgeOk>);
}

// Blocks on the async form and returns its count or rethrows its error.
uint32_t Channel::purge_queue(const std::string& aName, Deadline aTimeout) {
    return async_purge_queue(aName, aTimeout).get();
}

namespace {

// Bind and unbind fill the same four fields and differ only in the method type T; [=] copies the
// strings and options into the writer.
template <typename T>
std::function<TkezAMQPRequestPtr()>
QueueBinding(const std::shared_ptr<detail::ChannelCore>& aCore, const std::string& aQueue,
             const std::string& aExchange, const std::string& aRoutingKey, const BindOptions& aOptions) {
    return Writer<T>(aCore, [=](auto& a) {
        a.SetQueue(aQueue);
        a.SetExchange(aExchange);
        a.SetRoutingKey(aRoutingKey);
        a.SetArgumentFields(aOptions.arguments.native());
    });
}

} // namespace

// No result is needed: the broker's Bind-Ok alone completes the operation.
Operation<void> Channel::async_bind_queue(const std::string& aQueue, const std::string& aExchange,
                                          const std::string& aRoutingKey, const BindOptions& aOptions) {
    return FCore->Ask<void>(
        aOptions.timeout,
        QueueBinding<TkezAMQPFramePayload_Method_QueueBind>(FCore, aQueue, aExchange, aRoutingKey, aOptions),
        NoResult);
}

// Blocks on the async form and rethrows its error.
void Channel::bind_queue(const std::string& aQueue, const std::string& aExchange,
                         const std::string& aRoutingKey, const BindOptions& aOptions) {
    async_bind_queue(aQueue, aExchange, aRoutingKey, aOptions).get();
}

// The key and arguments must match the earlier bind for the broker to find the binding.
Operation<void> Channel::async_unbind_queue(const std::string& aQueue, const std::string& aExchange,
                                            const std::string& aRoutingKey, const BindOptions& aOptions) {
    return FCore->Ask<void>(aOptions.timeout,
                            QueueBinding<TkezAMQPFramePayload_Method_QueueUnBind>(FCore, aQueue, aExchange,
                                                                                  aRoutingKey, aOptions),
                            NoResult);
}

// Blocks on the async form and rethrows its error.
void Channel::unbind_queue(const std::string& aQueue, const std::string& aExchange,
                           const std::string& aRoutingKey, const BindOptions& aOptions) {
    async_unbind_queue(aQueue, aExchange, aRoutingKey, aOptions).get();
}

// --- exchanges ---

Operation<void> Channel::async_declare_exchange(const std::string& aName, const std::string& aType,
                                                const ExchangeOptions& aOptions) {
    // Every option and the type string are copied into the writer, so a retry declares the same
    // exchange again.
    return FCore->Ask<void>(aOptions.timeout,
                            Writer<TkezAMQPFramePayload_Method_ExchangeDeclare>(
                                FCore,
                                [=](auto& a) {
                                    a.SetExchange(aName);
                                    a.SetExchangeType(aType);
                                    a.SetPassive(aOptions.passive);
                                    a.SetDurable(aOptions.durable);
                                    a.SetAutoDelete(aOptions.auto_delete);
                                    a.SetInternal(aOptions.internal);
                                    a.SetArgumentFields(aOptions.arguments.native());
                                }),
                            NoResult);
}

// Blocks on the async form and rethrows its error.
void Channel::declare_exchange(const std::string& aName, const std::string& aType,
                               const ExchangeOptions& aOptions) {
    async_declare_exchange(aName, aType, aOptions).get();
}

Operation<void> Channel::async_delete_exchange(const std::string& aName, bool aIfUnused, Deadline aTimeout) {
    // Only the name and aIfUnused are sent; the reply carries nothing, so NoResult ends the
    // operation.
    return FCore->Ask<void>(aTimeout,
                            Writer<TkezAMQPFramePayload_Method_ExchangeDelete>(FCore,
                                                                               [=](auto& a) {
                                                                                   a.SetExchange(aName);
                                                                                   a.SetIfUnused(aIfUnused);
                                                                               }),
                            NoResult);
}

// Blocks on the async form and rethrows its error.
void Channel::delete_exchange(const std::string& aName, bool aIfUnused, Deadline aTimeout) {
    async_delete_exchange(aName, aIfUnused, aTimeout).get();
}

namespace {

// Shared by exchange bind and unbind: the destination receives what the source routes, and the two
// are set in that order.
template <typename T>
std::function<TkezAMQPRequestPtr()>
ExchangeBinding(const std::shared_ptr<detail::ChannelCore>& aCore, const std::string& aDestination,
                const std::string& aSource, const std::string& aRoutingKey, const BindOptions& aOptions) {
    return Writer<T>(aCore, [=](auto& a) {
        a.SetDestination(aDestination);
        a.SetSource(aSource);
        a.SetRoutingKey(aRoutingKey);
        a.SetArgumentFields(aOptions.arguments.native());
    });
}

} // namespace

// No result is needed: the broker's Bind-Ok alone completes the operation.
Operation<void> Channel::async_bind_exchange(const std::string& aDestination, const std::string& aSource,
                                             const std::string& aRoutingKey, const BindOptions& aOptions) {
    return FCore->Ask<void>(aOptions.timeout,
                            ExchangeBinding<TkezAMQPFramePayload_Method_ExchangeBind>(
                                FCore, aDestination, aSource, aRoutingKey, aOptions),
                            NoResult);
}

// Blocks on the async form and rethrows its error.
void Channel::bind_exchange(const std::string& aDestination, const std::string& aSource,
                            const std::string& aRoutingKey, const BindOptions& aOptions) {
    async_bind_exchange(aDestination, aSource, aRoutingKey, aOptions).get();
}

// The key and arguments must match the earlier exchange bind.
Operation<void> Channel::async_unbind_exchange(const std::string& aDestination, const std::string& aSource,
                                               const std::string& aRoutingKey, const BindOptions& aOptions) {
    return FCore->Ask<void>(aOptions.timeout,
                            ExchangeBinding<TkezAMQPFramePayload_Method_ExchangeUnBind>(
                                FCore, aDestination, aSource, aRoutingKey, aOptions),
                            NoResult);
}

// Blocks on the async form and rethrows its error.
void Channel::unbind_exchange(const std::string& aDestination, const std::string& aSource,
                              const std::string& aRoutingKey, const BindOptions& aOptions) {
    async_unbind_exchange(aDestination, aSource, aRoutingKey, aOptions).get();
}

// --- quality of service, confirms, transactions ---

Operation<void> Channel::async_qos(uint16_t aPrefetchCount, uint32_t aPrefetchSize, bool aGlobal,
                                   Deadline aTimeout) {
    return FCore->Ask<void>(aTimeout,
                            Written(FCore,
                                    [=](TkezWSPClient_AMQP& aAmqp, const std::string& aName) {
                                        // The component takes the size before the count, the
                                        // reverse of qos's own parameter order; swapping them here
                                        // would set the wrong limits.
                                        aAmqp.SetQoS(aName, aPrefetchSize, aPrefetchCount, aGlobal);
                                    }),
                            NoResult);
}

// Blocks on the async form and rethrows its error.
void Channel::qos(uint16_t aPrefetchCount, uint32_t aPrefetchSize, bool aGlobal, Deadline aTimeout) {
    async_qos(aPrefetchCount, aPrefetchSize, aGlobal, aTimeout).get();
}

Operation<void> Channel::async_confirm_select(Deadline aTimeout) {
    // Confirm mode counts from the select on: the publishes after it are numbered, so the core tracks them
    // from the moment it is written.
    return FCore->Ask<void>(aTimeout,
                            Written(FCore,
                                    [core = FCore](TkezWSPClient_AMQP& aAmqp, const std::string& aName) {
                                        // Set on every write, a retry included, so the rebuilt
                                        // channel is in confirm mode again before its select goes
                                        // out.
                                        core->SetConfirmMode();
                                        aAmqp.SelectConfirm(aName, false);
                                    }),
                            NoResult);
}

// Blocks on the async form and rethrows its error.
void Channel::confirm_select(Deadline aTimeout) { async_confirm_select(aTimeout).get(); }

// Defines the async and blocking pair for one transaction method; the component's method needs
// only the channel's name, so nothing is captured.
#define KEZ_CLIENT_TX(Name, Method)                                                                          \
    Operation<void> Channel::async_##Name(Deadline aTimeout) {                                               \
        return FCore->Ask<void>(aTimeout,                                                                    \
                                Written(FCore, [](TkezWSPClient_AMQP& aAmqp,                                 \
                                                  const std::string& aChannel) { aAmqp.Method(aChannel); }), \
                                NoResult);                                                                   \
    }                                                                                                        \
    void Channel::Name(Deadline aTimeout) { async_##Name(aTimeout).get(); }
// The three transaction operations, each expanded to its async and blocking form.
KEZ_CLIENT_TX(tx_select, SelectTransaction)
KEZ_CLIENT_TX(tx_commit, CommitTransaction)
KEZ_CLIENT_TX(tx_rollback, RollbackTransaction)
#undef KEZ_CLIENT_TX

// --- publishing ---

Operation<void> Channel::publish(const std::string& aExchange, const std::string& aRoutingKey,
                                 Message aMessage, const PublishOptions& aOptions) {
    // The waiting for room in flight, for an unblocked connection and for the confirmation is all
    // done by the core.
    return FCore->Publish(aExchange, aRoutingKey, std::move(aMessage), aOptions);
}

// The outer operation ends once the message is written, the inner one with its confirmation.
Operation<Operation<void>> Channel::async_publish(const std::string& aExchange,
                                                  const std::string& aRoutingKey, Message aMessage,
                                                  const PublishOptions& aOptions) {
    return FCore->AsyncPublish(aExchange, aRoutingKey, std::move(aMessage), aOptions);
}

// --- consuming ---

Operation<Consumer> Channel::async_consume(const std::string& aQueue, DeliveryHandler aHandler,
                                           const ConsumeOptions& aOptions) {
    // The handler's callable is handed to the core by release(); the forms without a handler pass
    // null instead, for a consumer whose deliveries wait for next().
    return FCore->Consume(aQueue, std::move(aHandler).release(), aOptions);
}

Operation<Consumer> Channel::async_consume(const std::string& aQueue, DeliveryHandler aHandler) {
    // Forwards to the full form with a fresh default ConsumeOptions.
    return async_consume(aQueue, std::move(aHandler), ConsumeOptions{});
}

Consumer Channel::consume(const std::string& aQueue, DeliveryHandler aHandler,
                          const ConsumeOptions& aOptions) {
    // Blocks until the broker has answered the consume and returns the consumer, or rethrows the
    // error.
    return async_consume(aQueue, std::move(aHandler), aOptions).get();
}

Operation<Consumer> Channel::async_consume(const std::string& aQueue, const ConsumeOptions& aOptions) {
    // Null as the handler: deliveries are kept for next() or async_next().
    return FCore->Consume(aQueue, nullptr, aOptions);
}

Operation<Consumer> Channel::async_consume(const std::string& aQueue) {
    // Forwards to the full form with a fresh default ConsumeOptions.
    return async_consume(aQueue, ConsumeOptions{});
}

Consumer Channel::consume(const std::string& aQueue, const ConsumeOptions& aOptions) {
    // Blocks until the broker has answered the consume and returns the consumer, or rethrows the
    // error.
    return async_consume(aQueue, aOptions).get();
}

Operation<std::optional<Delivery>> Channel::async_get(const std::string& aQueue, bool aNoAck,
                                                      Deadline aTimeout) {
    // Ends with an empty optional when the queue had nothing to give.
    return FCore->Get(aQueue, aNoAck, aTimeout);
}

std::optional<Delivery> Channel::get(const std::string& aQueue, bool aNoAck, Deadline aTimeout) {
    // Blocks on the async form and returns its delivery, or rethrows its error.
    return async_get(aQueue, aNoAck, aTimeout).get();
}

void Channel::close() {
    // A moved-from channel holds no core, and closing it does nothing.
    if (FCore) FCore->Close();
}

// A moved-from channel has nothing to close, so it returns an operation that is complete already.
Operation<void> Channel::async_close() { return FCore ? FCore->AsyncClose() : Operation<void>::ready(); }

// False for a moved-from channel, and otherwise whatever the core reports.
bool Channel::is_open() const { return FCore && FCore->IsOpen(); }

} // namespace kez::amqp
