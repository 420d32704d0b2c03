// A message as the application builds and reads it: the body, the properties of class Basic (each one absent
// unless set) and the headers as a typed table.
#pragma once

#include "kezClient_Table.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kez {
class TkezAMQPBasicProperties;
}

namespace kez::amqp {

/// Delivery mode 1 and 2: a persistent message in a durable queue survives a broker's restart.
enum class DeliveryMode : uint8_t { transient = 1, persistent = 2 };

/// A message to publish, or the one a delivery carries: the body, the properties and the headers.
struct Message {
    /// An empty body and no property set.
    Message() = default;
    /// A body of these octets (text as its UTF-8).
    Message(std::string_view aBody) : body(aBody.begin(), aBody.end()) {}
    /// A body of this text's octets.
    Message(const char* aBody) : Message(std::string_view(aBody)) {}
    /// A body of the string's octets.
    Message(const std::string& aBody) : Message(std::string_view(aBody)) {}
    /// A body of these octets.
    Message(std::vector<uint8_t> aBody) : body(std::move(aBody)) {}

    /// The body as text (its octets as they are).
    std::string_view text() const noexcept {
        return {reinterpret_cast<const char*>(body.data()), body.size()};
    }

    /// The content, octets as they are: nothing reads or converts them.
    std::vector<uint8_t> body;
    /// The application's headers (what a headers exchange routes on).
    Table headers;
    /// The body's MIME type ("application/json").
    std::optional<std::string> content_type;
    /// How the body is encoded ("gzip").
    std::optional<std::string> content_encoding;
    /// Persistent: written to disk by durable queues (absent: transient).
    std::optional<DeliveryMode> delivery_mode;
    /// 0 to 9 on a priority queue (0 is sent as absent).
    std::optional<uint8_t> priority;
    /// Ties a reply to its request.
    std::optional<std::string> correlation_id;
    /// The queue a reply should go to.
    std::optional<std::string> reply_to;
    /// Time to live in milliseconds, as decimal text ("60000").
    std::optional<std::string> expiration;
    /// The application's identifier for the message.
    std::optional<std::string> message_id;
    /// When the message was made, to the second.
    std::optional<Timestamp> timestamp;
    /// The application's name for the kind of message.
    std::optional<std::string> type;
    /// The publishing user; RabbitMQ refuses (406) one that is not the connection's.
    std::optional<std::string> user_id;
    /// The publishing application's name.
    std::optional<std::string> app_id;
    /// Deprecated in AMQP 0-9-1; carried as it is.
    std::optional<std::string> cluster_id;

    /// Whether any property or header is set (a message with none publishes the same empty property list).
    bool has_properties() const noexcept {
        return !headers.empty() || content_type || content_encoding || delivery_mode || priority ||
               correlation_id || reply_to || expiration || message_id || timestamp || type || user_id ||
               app_id || cluster_id;
    }
    /// The properties as the codec writes them: only what is set goes on the wire.
    void to_native(TkezAMQPBasicProperties& aProperties) const;
    /// The properties present in aProperties (a body is not part of them).
    static Message from_native(const TkezAMQPBasicProperties& aProperties);
};

} // namespace kez::amqp
