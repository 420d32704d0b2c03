// RabbitMQ's common arguments by name and with the type the broker expects, for declares and consumers:
//   channel.declare_queue("orders", {.durable = true, .arguments = {arguments::queue_type("quorum"),
//                                                                   arguments::delivery_limit(5)}});
#pragma once

#include "kezClient_Table.h"

#include <chrono>
#include <cstdint>
#include <string>

/// The common arguments of queues, streams and consumers, named and typed as the broker expects them.
namespace kez::amqp::arguments {

/// One entry of an arguments table: its name and value.
using Argument = Table::value_type;

/// "classic", "quorum" or "stream".
inline Argument queue_type(std::string aType) { return {"x-queue-type", std::move(aType)}; }
/// At most this many messages ready in the queue; overflow says what happens past it.
inline Argument max_length(int64_t aMessages) { return {"x-max-length", aMessages}; }
/// At most this many body octets ready in the queue; overflow says what happens past it.
inline Argument max_length_bytes(int64_t aOctets) { return {"x-max-length-bytes", aOctets}; }
/// What a full queue does: "drop-head", "reject-publish" or "reject-publish-dlx".
inline Argument overflow(std::string aBehaviour) { return {"x-overflow", std::move(aBehaviour)}; }
/// How long a message may wait in the queue before it expires (dropped, or dead-lettered).
inline Argument message_ttl(std::chrono::milliseconds aTime) {
    return {"x-message-ttl", static_cast<int64_t>(aTime.count())};
}
/// An unused queue is deleted after this long.
inline Argument expires(std::chrono::milliseconds aTime) {
    return {"x-expires", static_cast<int64_t>(aTime.count())};
}
/// Where the queue's dead messages go: rejected without requeue, expired, or pushed out by overflow.
inline Argument dead_letter_exchange(std::string aExchange) {
    return {"x-dead-letter-exchange", std::move(aExchange)};
}
/// The routing key dead messages are published with (unset: the one each was published with).
inline Argument dead_letter_routing_key(std::string aKey) {
    return {"x-dead-letter-routing-key", std::move(aKey)};
}
/// Makes a priority queue, with priorities 0 to aPriority (RabbitMQ advises at most 10).
inline Argument max_priority(uint8_t aPriority) {
    return {"x-max-priority", static_cast<int32_t>(aPriority)};
}
/// One consumer at a time receives the queue's messages; the others wait to take over in order.
inline Argument single_active_consumer(bool aOn = true) { return {"x-single-active-consumer", aOn}; }
/// Quorum queues: deliveries of one message before it is dropped or dead-lettered.
inline Argument delivery_limit(int64_t aDeliveries) { return {"x-delivery-limit", aDeliveries}; }
/// Streams: how much the stream keeps, as RabbitMQ writes a duration ("7D", "12h", "1Y").
inline Argument max_age(std::string aAge) { return {"x-max-age", std::move(aAge)}; }
/// A consumer's priority among the queue's consumers.
inline Argument consumer_priority(int32_t aPriority) { return {"x-priority", aPriority}; }

/// Where a stream consumer starts (x-stream-offset).
namespace stream_offset {
/// From the first message the stream still holds.
inline Argument first() { return {"x-stream-offset", "first"}; }
/// From the start of the last chunk written.
inline Argument last() { return {"x-stream-offset", "last"}; }
/// Only what is written after the consumer starts.
inline Argument next() { return {"x-stream-offset", "next"}; }
/// From the message at aOffset (the first one kept, when it is gone already).
inline Argument offset(int64_t aOffset) { return {"x-stream-offset", aOffset}; }
/// The first chunk written at or after aTime.
inline Argument timestamp(Timestamp aTime) { return {"x-stream-offset", aTime}; }
/// As timestamp(Timestamp), from a clock's time point (rounded down to the second).
inline Argument timestamp(std::chrono::system_clock::time_point aTime) {
    return timestamp(std::chrono::floor<std::chrono::seconds>(aTime));
}
/// Messages of the last aInterval, as RabbitMQ writes an interval ("30m", "12h", "7D").
inline Argument interval(std::string aInterval) { return {"x-stream-offset", std::move(aInterval)}; }
} // namespace stream_offset

} // namespace kez::amqp::arguments
