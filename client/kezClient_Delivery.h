// What a consumer or a get receives, and the consumer itself: a handler per delivery, a pull with a time-out,
// or a coroutine awaiting the next one.
#pragma once

#include "kezClient_Error.h"
#include "kezClient_Message.h"
#include "kezClient_Operation.h"

#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kez::amqp {

namespace detail {
class ChannelCore;
class ConsumerCore;
} // namespace detail

/// A message as the broker delivered it, with the means to settle it on the channel it came on.
class Delivery {
public:
    /// The message as it was published: body, properties and headers.
    Message message;
    /// The exchange it was published to (empty: the default exchange).
    std::string exchange;
    /// The routing key it was published with.
    std::string routing_key;
    /// Empty for a get.
    std::string consumer_tag;
    /// Its number on the channel that delivered it, as ack and nack name it.
    uint64_t delivery_tag = 0;
    /// Delivered before without being acknowledged: it may have been handled already.
    bool redelivered = false;
    /// A get: the messages left in the queue after this one.
    std::optional<uint32_t> message_count;

    /// Settles it (with aMultiple every unsettled delivery of the channel up to it). Throws ClosedError
    /// when the channel that delivered it has gone: its tag means nothing on another, and the broker
    /// delivers the message again.
    void ack(bool aMultiple = false);
    /// Refuses it: requeued, or dropped (dead-lettered) without aRequeue.
    void nack(bool aRequeue = true, bool aMultiple = false);
    /// Refuses this delivery alone: requeued, or dropped (dead-lettered) without aRequeue.
    void reject(bool aRequeue = true);

private:
    friend class detail::ChannelCore;
    std::weak_ptr<detail::ChannelCore> FChannel;
};

/// What a consumer calls for each delivery: anything callable with a Delivery&. Its constructor takes only
/// such a callable, so that a braced list of options never reaches it (clang with libstdc++ 12 fails hard on
/// one tried against a std::function parameter).
class DeliveryHandler {
public:
    /// From a lambda, a function or a std::function taking a Delivery&.
    template <typename F>
    requires std::invocable<F&, Delivery&> DeliveryHandler(F&& aHandler) : FCall(std::forward<F>(aHandler)) {}

    /// The handler as a std::function.
    std::function<void(Delivery&)> release() && { return std::move(FCall); }

private:
    std::function<void(Delivery&)> FCall;
};

/// A consumer; cancelled when destroyed. Move-only.
class Consumer {
public:
    /// No consumer: something to move one into.
    Consumer() = default;
    /// Takes over the other's consumer; the moved-from object holds none.
    Consumer(Consumer&&) noexcept;
    /// Cancels the consumer held before.
    Consumer& operator=(Consumer&&) noexcept;
    /// Cancels the consumer (see cancel()).
    ~Consumer();

    /// The tag the broker knows it by.
    const std::string& tag() const;
    /// A pulling consumer: the next delivery, waiting at most aTimeout; none when the time ran out or the
    /// consumer ended (cancelled, its channel closed).
    std::optional<Delivery> next(std::chrono::milliseconds aTimeout);
    /// The next delivery, awaited; fails with ClosedError once the consumer has ended.
    Operation<Delivery> async_next();
    /// Cancels the consumer (Basic.Cancel) and waits for the broker's answer; deliveries it received that
    /// next() never handed out go back to the queue.
    void cancel();
    /// As cancel(), without blocking: the operation ends once the consumer has ended.
    Operation<void> async_cancel();
    /// Whether deliveries may still come (false once cancelled by either side or its channel closed).
    bool is_active() const;

private:
    friend class detail::ChannelCore;
    explicit Consumer(std::shared_ptr<detail::ConsumerCore> aCore) : FCore(std::move(aCore)) {}

    std::shared_ptr<detail::ConsumerCore> FCore;
};

} // namespace kez::amqp
