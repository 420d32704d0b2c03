/*
 * Converts a Message to and from the codec's Basic property object. to_native fills every property
 * setter: an unset optional becomes an empty string, zero or amqpMDMNone, and headers are written
 * only when the table has entries. from_native works the other way. It trusts the codec's presence
 * flags rather than the values, so a property is set in the Message only when its flag is present.
 */
#include "kezClient_Message.h"

#include "kezAMQP_Classes_Content.h"

namespace kez::amqp {

void Message::to_native(TkezAMQPBasicProperties& aProperties) const {
    // The codec's defaults (text/plain, utf-8, persistent, priority 1) are the component's; here a property
    // the application did not set is not sent.
    aProperties.SetContentType(content_type.value_or(""));
    aProperties.SetContentEncoding(content_encoding.value_or(""));
    // Unset maps to amqpMDMNone, persistent maps to amqpMDMPersistent, and every other set value
    // (transient) maps to amqpMDMNonPersistent.
    aProperties.SetDeliveryMode(!delivery_mode                               ? amqpMDMNone
                                : *delivery_mode == DeliveryMode::persistent ? amqpMDMPersistent
                                                                             : amqpMDMNonPersistent);
    // An explicit priority of 0 and an unset one write the same value.
    aProperties.SetPriority(priority.value_or(0));
    aProperties.SetCorrelationId(correlation_id.value_or(""));
    aProperties.SetReplyTo(reply_to.value_or(""));
    aProperties.SetExpiration(expiration.value_or(""));
    aProperties.SetMessageId(message_id.value_or(""));
    // Writes the Timestamp's tick count since the epoch, which from_native reads back as seconds.
    // Unset writes 0.
    aProperties.SetTimeStamp(timestamp ? static_cast<uint64_t>(timestamp->time_since_epoch().count()) : 0);
    aProperties.SetType(type.value_or(""));
    aProperties.SetUserId(user_id.value_or(""));
    aProperties.SetAppId(app_id.value_or(""));
    // cluster_id travels in the codec's reserved property. from_native reads it back from the same
    // flag.
    aProperties.SetReserved(cluster_id.value_or(""));
    // An empty table calls no setter, so the codec's header fields stay as they were.
    if (!headers.empty()) aProperties.SetHeaderFields(headers.native());
}

Message Message::from_native(const TkezAMQPBasicProperties& aProperties) {
    Message message;
    // No flags means no property, so the default Message is returned without reading any getter.
    if (aProperties.PresentFlags() == 0) return message; // most messages carry none
    // The getter's value is passed in even when absent, but only the flag decides between the
    // value and nullopt. A present empty string therefore stays an empty string, not nullopt.
    const auto text = [&](TkezAMQPBasicProperty aFlag, const std::string& aValue) {
        return aProperties.IsPresent(aFlag) ? std::optional<std::string>(aValue) : std::nullopt;
    };
    message.content_type = text(amqpPropContentType, aProperties.ContentType());
    message.content_encoding = text(amqpPropContentEncoding, aProperties.ContentEncoding());
    // Any present mode other than amqpMDMPersistent is read as transient.
    if (aProperties.IsPresent(amqpPropDeliveryMode))
        message.delivery_mode = aProperties.DeliveryMode() == amqpMDMPersistent ? DeliveryMode::persistent
                                                                                : DeliveryMode::transient;
    if (aProperties.IsPresent(amqpPropPriority)) message.priority = aProperties.Priority();
    message.correlation_id = text(amqpPropCorrelationId, aProperties.CorrelationId());
    message.reply_to = text(amqpPropReplyTo, aProperties.ReplyTo());
    message.expiration = text(amqpPropExpiration, aProperties.Expiration());
    message.message_id = text(amqpPropMessageId, aProperties.MessageId());
    // The wire value is taken as seconds since the epoch and cast to int64 before building the
    // Timestamp.
    if (aProperties.IsPresent(amqpPropTimeStamp))
        message.timestamp = Timestamp(std::chrono::seconds(static_cast<int64_t>(aProperties.TimeStamp())));
    message.type = text(amqpPropType, aProperties.Type());
    message.user_id = text(amqpPropUserId, aProperties.UserId());
    message.app_id = text(amqpPropAppId, aProperties.AppId());
    message.cluster_id = text(amqpPropReserved, aProperties.Reserved());
    if (aProperties.IsPresent(amqpPropHeaders))
        message.headers = Table::from_native(aProperties.HeaderFields());
    return message;
}

} // namespace kez::amqp
