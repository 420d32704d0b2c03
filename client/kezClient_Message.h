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

struct Message {
    Message() = default;
    /// A body of these octets (text as its UTF-8).
    Message(std::string_view aBody) : body(aBody.begin(), aBody.end()) {}
    Message(const char* aBody) : Message(std::string_view(aBody)) {}
    Message(const std::string& aBody) : Message(std::string_view(aBody)) {}
    Message(std::vector<uint8_t> aBody) : body(std::move(aBody)) {}

    /// The body as text (its octets as they are).
    std::string_view text() const noexcept {
        return {reinterpret_cast<const char*>(body.data()), body.size()};
    }

    std::vector<uint8_t> body;
    Table headers;
    std::optional<std::string> content_type;
    std::optional<std::string> content_encoding;
    std::optional<DeliveryMode> delivery_mode;
    /// 0 to 9 on a priority queue (0 is sent as absent).
    std::optional<uint8_t> priority;
    std::optional<std::string> correlation_id;
    std::optional<std::string> reply_to;
    /// Time to live in milliseconds, as decimal text ("60000").
    std::optional<std::string> expiration;
    std::optional<std::string> message_id;
    std::optional<Timestamp> timestamp;
    std::optional<std::string> type;
    std::optional<std::string> user_id;
    std::optional<std::string> app_id;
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
