/*
 * Decides whether one received message passes the received page's filter. ReceivedMessageMatches
 * picks the part to test, and every test ends in Holds, a case-insensitive substring search over
 * text decoded as UTF-8. Properties are turned into text first, and headers are split into name
 * and value.
 */
#include "kezApp_ReceivedFilter.h"

#include "kezApp_FieldText.h"

#include <string>
#include <vector>

namespace kez {

namespace {

bool Holds(const std::string& aWhere, const QString& aText) {
    // The stored octets are read as UTF-8, whatever the message's content encoding says.
    return QString::fromUtf8(aWhere.data(), static_cast<qsizetype>(aWhere.size()))
        .contains(aText, Qt::CaseInsensitive);
}

// The present properties' values as text (the headers are filtered on their own).
std::vector<std::string> PropertyTexts(const TkezAMQPBasicProperties& aProperties) {
    const TkezAMQPBasicProperties& p = aProperties;
    const std::pair<TkezAMQPBasicProperty, std::string> all[] = {
        {amqpPropContentType, p.ContentType()},
        {amqpPropContentEncoding, p.ContentEncoding()},
        {amqpPropDeliveryMode, std::to_string(static_cast<int>(p.DeliveryMode()))},
        {amqpPropPriority, std::to_string(p.Priority())},
        {amqpPropCorrelationId, p.CorrelationId()},
        {amqpPropReplyTo, p.ReplyTo()},
        {amqpPropExpiration, p.Expiration()},
        {amqpPropMessageId, p.MessageId()},
        {amqpPropTimeStamp, std::to_string(p.TimeStamp())},
        {amqpPropType, p.Type()},
        {amqpPropUserId, p.UserId()},
        {amqpPropAppId, p.AppId()},
        {amqpPropReserved, p.Reserved()},
    };
    std::vector<std::string> texts;
    for (const auto& [property, text] : all)
        if (p.IsPresent(property)) texts.push_back(text);
    return texts;
}

bool HeaderMatches(const TkezAMQPBasicProperties& aProperties, const QString& aText) {
    // Only the first '=' splits: "x-path=a=b" asks for a header x-path whose value holds "a=b".
    const qsizetype equals = aText.indexOf('=');
    const QString name = equals < 0 ? aText : aText.left(equals);
    for (const TkezAMQPField& field : aProperties.HeaderFields()) {
        if (equals < 0) {
            // Without '=', part of the name is enough: "retry" finds "x-retry-count".
            if (Holds(field.Name, name)) return true;
        } else if (QString::fromStdString(field.Name).compare(name, Qt::CaseInsensitive) == 0 &&
                   Holds(FieldTextOfValue(field.Value).second, aText.mid(equals + 1))) {
            return true;
        }
    }
    return false;
}

} // namespace

bool ReceivedMessageMatches(const TkezReceivedMessage& aMessage, TkezReceivedFilterField aField,
                            const QString& aText) {
    if (aText.isEmpty()) return true;
    switch (aField) {
    case rfRoutingKey: return Holds(aMessage.RoutingKey, aText);
    case rfProperty:
        for (const std::string& text : PropertyTexts(aMessage.Properties))
            if (Holds(text, aText)) return true;
        return false;
    case rfHeader: return HeaderMatches(aMessage.Properties, aText);
    case rfBody: return Holds(aMessage.Body, aText);
    }
    // Reached only by a value outside the enum.
    return false;
}

} // namespace kez
