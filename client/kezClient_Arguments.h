// RabbitMQ's common arguments by name and with the type the broker expects, for declares and consumers:
//   channel.declare_queue("orders", {.durable = true, .arguments = {arguments::queue_type("quorum"),
//                                                                   arguments::delivery_limit(5)}});
#pragma once

#include "kezClient_Table.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace kez::amqp::arguments {

using Argument = Table::value_type;

/// "classic", "quorum" or "stream".
inline Argument queue_type(std::string aType) { return {"x-queue-type", std::move(aType)}; }
inline Argument max_length(int64_t aMessages) { return {"x-max-length", aMessages}; }
inline Argument max_length_bytes(int64_t aOctets) { return {"x-max-length-bytes", aOctets}; }
/// What a full queue does: "drop-head", "reject-publish" or "reject-publish-dlx".
inline Argument overflow(std::string aBehaviour) { return {"x-overflow", std::move(aBehaviour)}; }
inline Argument message_ttl(std::chrono::milliseconds aTime) {
    return {"x-message-ttl", static_cast<int64_t>(aTime.count())};
}
/// An unused queue is deleted after this long.
inline Argument expires(std::chrono::milliseconds aTime) {
    return {"x-expires", static_cast<int64_t>(aTime.count())};
}
inline Argument dead_letter_exchange(std::string aExchange) {
    return {"x-dead-letter-exchange", std::move(aExchange)};
}
inline Argument dead_letter_routing_key(std::string aKey) {
    return {"x-dead-letter-routing-key", std::move(aKey)};
}
inline Argument max_priority(uint8_t aPriority) {
    return {"x-max-priority", static_cast<int32_t>(aPriority)};
}
inline Argument single_active_consumer(bool aOn = true) { return {"x-single-active-consumer", aOn}; }
/// Quorum queues: deliveries of one message before it is dropped or dead-lettered.
inline Argument delivery_limit(int64_t aDeliveries) { return {"x-delivery-limit", aDeliveries}; }
/// Streams: how much the stream keeps, as RabbitMQ writes a duration ("7D", "12h", "1Y").
inline Argument max_age(std::string aAge) { return {"x-max-age", std::move(aAge)}; }
/// A consumer's priority among the queue's consumers.
inline Argument consumer_priority(int32_t aPriority) { return {"x-priority", aPriority}; }

/// Where a stream consumer starts (x-stream-offset).
namespace stream_offset {
inline Argument first() { return {"x-stream-offset", "first"}; }
inline Argument last() { return {"x-stream-offset", "last"}; }
inline Argument next() { return {"x-stream-offset", "next"}; }
inline Argument offset(int64_t aOffset) { return {"x-stream-offset", aOffset}; }
/// The first chunk written at or after aTime.
inline Argument timestamp(Timestamp aTime) { return {"x-stream-offset", aTime}; }
inline Argument timestamp(std::chrono::system_clock::time_point aTime) {
    return timestamp(std::chrono::floor<std::chrono::seconds>(aTime));
}
/// Messages of the last aInterval, as RabbitMQ writes an interval ("30m", "12h", "7D").
inline Argument interval(std::string aInterval) { return {"x-stream-offset", std::move(aInterval)}; }
} // namespace stream_offset

} // namespace kez::amqp::arguments
