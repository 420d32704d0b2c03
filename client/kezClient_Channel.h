// A channel: every AMQP operation, each in two forms. The plain form blocks until the broker's reply and
// returns what it reported, or throws; the async_ form returns an Operation to wait for, give a callback or
// co_await. Options are named structs:
//   channel.declare_queue("orders", {.durable = true, .arguments = {arguments::queue_type("quorum")}});
#pragma once

#include "kezClient_Delivery.h"
#include "kezClient_Message.h"
#include "kezClient_Operation.h"
#include "kezClient_Table.h"

#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kez::amqp {

namespace detail {
class ChannelCore;
class ConnectionCore;
} // namespace detail

/// Every option's deadline: unset takes the connection's operation_timeout.
using Deadline = std::optional<std::chrono::milliseconds>;

/// How declare_queue declares (all off by default: a queue that lives while the broker runs).
struct QueueOptions {
    /// Only check that the queue exists (ChannelError 404 when it does not).
    bool passive = false;
    /// Kept across a broker's restart (its persistent messages too).
    bool durable = false;
    /// Used by this connection only, and deleted with it.
    bool exclusive = false;
    /// Deleted once its last consumer has gone.
    bool auto_delete = false;
    /// x-queue-type, x-max-length, ... (see kezClient_Arguments.h).
    Table arguments{};
    /// How long to wait for the broker's answer (see Deadline).
    Deadline timeout{};
};

/// What a queue's declare reported: its name (the broker's for a queue declared without one) and counts.
struct QueueInfo {
    /// The queue's name: the broker's own for a queue declared with an empty one.
    std::string name{};
    /// Messages ready in the queue (not counting those delivered and not yet acknowledged).
    uint32_t message_count = 0;
    /// Consumers the queue has.
    uint32_t consumer_count = 0;
};

/// Conditions of delete_queue: refused (406) when the queue is in use or holds messages.
struct DeleteQueueOptions {
    /// Delete only a queue without consumers (406 otherwise).
    bool if_unused = false;
    /// Delete only a queue without messages (406 otherwise).
    bool if_empty = false;
    /// How long to wait for the broker's answer (see Deadline).
    Deadline timeout{};
};

/// How declare_exchange declares.
struct ExchangeOptions {
    /// Only check that the exchange exists (ChannelError 404 when it does not).
    bool passive = false;
    /// Kept across a broker's restart.
    bool durable = false;
    /// Deleted once its last binding has gone (after it had one).
    bool auto_delete = false;
    /// Routes only what other exchanges send it; publishing to it is refused.
    bool internal = false;
    /// alternate-exchange, or a plugin's arguments.
    Table arguments{};
    /// How long to wait for the broker's answer (see Deadline).
    Deadline timeout{};
};

/// A binding's arguments (a headers exchange matches on them) and deadline.
struct BindOptions {
    /// What a headers exchange matches (x-match and the headers wanted); other types ignore them.
    Table arguments{};
    /// How long to wait for the broker's answer (see Deadline).
    Deadline timeout{};
};

/// How publish sends a message.
struct PublishOptions {
    /// Return the message (and fail its confirmation) when no queue takes it.
    bool mandatory = false;
    /// How long a publish may wait for room in flight (or for a blocked connection) before it fails with
    /// TimeoutError.
    Deadline timeout{};
};

/// How a consumer starts.
struct ConsumeOptions {
    /// Empty: the broker chooses the tag.
    std::string tag{};
    /// The channel's prefetch, set before the consumer starts (0: no limit).
    uint16_t prefetch = 0;
    /// The broker counts every delivery settled when it sends it: nothing to ack.
    bool no_ack = false;
    /// The queue's only consumer: refused (403) while it has another, and others are refused while it lasts.
    bool exclusive = false;
    /// x-priority, x-stream-offset, ... (see kezClient_Arguments.h).
    Table arguments{};
    /// How long to wait for the broker's answer to the consume (see Deadline).
    Deadline timeout{};
};

/// A channel (see the file's comment); closed when destroyed. Move-only.
class Channel {
public:
    /// Takes over the other's channel; the moved-from object holds none.
    Channel(Channel&&) noexcept;
    /// Closes the channel held before.
    Channel& operator=(Channel&&) noexcept;
    /// Closes the channel (waiting up to the operation deadline for the broker's answer).
    ~Channel();

    /// --- queues ---
    /// Declares the queue aName (empty: the broker names it), or only checks it with passive. ChannelError
    /// 406 when it exists with other options, 405 when another connection holds it exclusive.
    QueueInfo declare_queue(const std::string& aName, const QueueOptions& aOptions = {});
    /// As declare_queue, without blocking: the operation ends with what declare_queue returns or throws.
    Operation<QueueInfo> async_declare_queue(const std::string& aName, const QueueOptions& aOptions = {});
    /// Returns how many messages were deleted with it.
    uint32_t delete_queue(const std::string& aName, const DeleteQueueOptions& aOptions = {});
    /// As delete_queue, without blocking: the operation ends with what delete_queue returns or throws.
    Operation<uint32_t> async_delete_queue(const std::string& aName, const DeleteQueueOptions& aOptions = {});
    /// Returns how many messages were purged.
    uint32_t purge_queue(const std::string& aName, Deadline aTimeout = {});
    /// As purge_queue, without blocking: the operation ends with what purge_queue returns or throws.
    Operation<uint32_t> async_purge_queue(const std::string& aName, Deadline aTimeout = {});
    /// aQueue receives what aExchange routes with the key (a pattern for a topic exchange).
    void bind_queue(const std::string& aQueue, const std::string& aExchange, const std::string& aRoutingKey,
                    const BindOptions& aOptions = {});
    /// As bind_queue, without blocking: the operation ends with what bind_queue returns or throws.
    Operation<void> async_bind_queue(const std::string& aQueue, const std::string& aExchange,
                                     const std::string& aRoutingKey, const BindOptions& aOptions = {});
    /// Removes the binding bind_queue made with the same key and arguments.
    void unbind_queue(const std::string& aQueue, const std::string& aExchange, const std::string& aRoutingKey,
                      const BindOptions& aOptions = {});
    /// As unbind_queue, without blocking: the operation ends with what unbind_queue returns or throws.
    Operation<void> async_unbind_queue(const std::string& aQueue, const std::string& aExchange,
                                       const std::string& aRoutingKey, const BindOptions& aOptions = {});

    /// --- exchanges ---
    /// aType: "direct", "fanout", "topic", "headers", or a plugin's.
    void declare_exchange(const std::string& aName, const std::string& aType,
                          const ExchangeOptions& aOptions = {});
    /// As declare_exchange, without blocking: the operation ends with what declare_exchange returns or
    /// throws.
    Operation<void> async_declare_exchange(const std::string& aName, const std::string& aType,
                                           const ExchangeOptions& aOptions = {});
    /// Deletes the exchange and its bindings; with aIfUnused, refused (406) while anything is bound to it.
    void delete_exchange(const std::string& aName, bool aIfUnused = false, Deadline aTimeout = {});
    /// As delete_exchange, without blocking: the operation ends with what delete_exchange returns or throws.
    Operation<void> async_delete_exchange(const std::string& aName, bool aIfUnused = false,
                                          Deadline aTimeout = {});
    /// aDestination receives what aSource routes with the key.
    void bind_exchange(const std::string& aDestination, const std::string& aSource,
                       const std::string& aRoutingKey, const BindOptions& aOptions = {});
    /// As bind_exchange, without blocking: the operation ends with what bind_exchange returns or throws.
    Operation<void> async_bind_exchange(const std::string& aDestination, const std::string& aSource,
                                        const std::string& aRoutingKey, const BindOptions& aOptions = {});
    /// Removes the binding bind_exchange made with the same key and arguments.
    void unbind_exchange(const std::string& aDestination, const std::string& aSource,
                         const std::string& aRoutingKey, const BindOptions& aOptions = {});
    /// As unbind_exchange, without blocking: the operation ends with what unbind_exchange returns or throws.
    Operation<void> async_unbind_exchange(const std::string& aDestination, const std::string& aSource,
                                          const std::string& aRoutingKey, const BindOptions& aOptions = {});

    /// --- quality of service ---
    /// At most aPrefetchCount unacknowledged deliveries (and aPrefetchSize octets, 0: no limit) per consumer,
    /// or with aGlobal for the channel.
    void qos(uint16_t aPrefetchCount, uint32_t aPrefetchSize = 0, bool aGlobal = false,
             Deadline aTimeout = {});
    /// As qos, without blocking: the operation ends with what qos returns or throws.
    Operation<void> async_qos(uint16_t aPrefetchCount, uint32_t aPrefetchSize = 0, bool aGlobal = false,
                              Deadline aTimeout = {});

    /// --- publishing ---
    /// Puts the channel in confirm mode: from now on each publish's confirmation ends on the broker's ack.
    void confirm_select(Deadline aTimeout = {});
    /// As confirm_select, without blocking: the operation ends with what confirm_select returns or throws.
    Operation<void> async_confirm_select(Deadline aTimeout = {});
    /// Publishes aMessage. Waits while too much is in flight or the broker blocks the connection (see
    /// ConnectionOptions), then writes it and returns its confirmation: on a confirm channel it completes on
    /// the broker's ack and fails (PublishError) on a nack, a return or the channel's or connection's loss;
    /// on any other channel it is complete once written.
    Operation<void> publish(const std::string& aExchange, const std::string& aRoutingKey, Message aMessage,
                            const PublishOptions& aOptions = {});
    /// Publishes a body of text or octets with no property set: the same as publish with a Message of aBody,
    /// but the body is written from where it lies rather than copied into a message first (unless a publish
    /// interceptor or the confirm buffer needs a message of its own).
    template <typename Body>
    requires std::convertible_to<const Body&, std::string_view> Operation<void>
    publish(const std::string& aExchange, const std::string& aRoutingKey, const Body& aBody,
            const PublishOptions& aOptions = {}) {
        return publish_body(aExchange, aRoutingKey, std::string_view(aBody), aOptions);
    }
    /// As publish, without blocking: completes with the confirmation once the message is written.
    Operation<Operation<void>> async_publish(const std::string& aExchange, const std::string& aRoutingKey,
                                             Message aMessage, const PublishOptions& aOptions = {});

    /// --- consuming ---
    /// Calls aHandler for each delivery, on the channel's own thread, in order (it must not block there on
    /// an operation of this channel). Prefetch and the tag with aOptions.
    Consumer consume(const std::string& aQueue, DeliveryHandler aHandler,
                     const ConsumeOptions& aOptions = {});
    /// As consume, without blocking: the operation ends with what consume returns or throws.
    Operation<Consumer> async_consume(const std::string& aQueue, DeliveryHandler aHandler,
                                      const ConsumeOptions& aOptions);
    /// As async_consume with the default options. (Not a default argument: GCC 12 misplaces such a
    /// temporary of a co_await expression in the coroutine's frame when it holds a string.)
    Operation<Consumer> async_consume(const std::string& aQueue, DeliveryHandler aHandler);
    /// A consumer whose deliveries wait for next() or async_next().
    Consumer consume(const std::string& aQueue, const ConsumeOptions& aOptions = {});
    /// As consume, without blocking: the operation ends with what consume returns or throws.
    Operation<Consumer> async_consume(const std::string& aQueue, const ConsumeOptions& aOptions);
    /// As async_consume with the default options (see the handler's form).
    Operation<Consumer> async_consume(const std::string& aQueue);
    /// One message, or none when the queue is empty (Basic.Get).
    std::optional<Delivery> get(const std::string& aQueue, bool aNoAck = false, Deadline aTimeout = {});
    /// As get, without blocking: the operation ends with what get returns or throws.
    Operation<std::optional<Delivery>> async_get(const std::string& aQueue, bool aNoAck = false,
                                                 Deadline aTimeout = {});

    /// --- transactions ---
    /// Makes the channel transactional: its publishes and acknowledgements take effect at tx_commit.
    void tx_select(Deadline aTimeout = {});
    /// Applies the publishes and acknowledgements made since the last commit or rollback.
    void tx_commit(Deadline aTimeout = {});
    /// Discards the publishes and acknowledgements made since the last commit or rollback.
    void tx_rollback(Deadline aTimeout = {});
    /// As tx_select, without blocking: the operation ends with what tx_select returns or throws.
    Operation<void> async_tx_select(Deadline aTimeout = {});
    /// As tx_commit, without blocking: the operation ends with what tx_commit returns or throws.
    Operation<void> async_tx_commit(Deadline aTimeout = {});
    /// As tx_rollback, without blocking: the operation ends with what tx_rollback returns or throws.
    Operation<void> async_tx_rollback(Deadline aTimeout = {});

    /// Closes the channel and waits for the broker's answer; its consumers end with it.
    void close();
    /// As close(), without blocking: the operation ends once the broker answered, the deadline passed or the
    /// channel was gone already, the channel closed in each case.
    Operation<void> async_close();
    /// Whether the channel is open (false once closed by either side).
    bool is_open() const;

private:
    friend class detail::ConnectionCore;
    explicit Channel(std::shared_ptr<detail::ChannelCore> aCore) : FCore(std::move(aCore)) {}
    Operation<void> publish_body(const std::string& aExchange, const std::string& aRoutingKey,
                                 std::string_view aBody, const PublishOptions& aOptions);

    std::shared_ptr<detail::ChannelCore> FCore;
};

} // namespace kez::amqp
