// Publishing through the confirm buffer: a message published on a confirm channel is kept until the broker
// acks it, and published again when a lost connection, a nack or a return left it undelivered.
#include "kezWebSocket_Protocol_AMQP_Client.h"

namespace kez {

namespace {

TBytes BytesOf(const std::string& aText) { return TBytes(aText.begin(), aText.end()); }

TBytes BytesOf(TBytesView aBytes) { return TBytes(aBytes.begin(), aBytes.end()); }

// A memory stream is copied straight from its buffer, leaving its position alone; any other stream
// is rewound to 0 and read up to its Size.
TBytes BytesOf(TStream& aStream) {
    if (auto* memory = dynamic_cast<TMemoryStream*>(&aStream))
        return TBytes(memory->Memory(), memory->Memory() + memory->Size());
    aStream.SetPosition(0);
    // A negative Size is clamped to 0, giving an empty body.
    TBytes body(static_cast<size_t>(std::max<int64_t>(aStream.Size(), 0)));
    // The body is shrunk to what Read actually returned, so a short read keeps only the octets
    // read, and a negative result leaves it empty.
    body.resize(static_cast<size_t>(
        std::max<int64_t>(aStream.Read(body.data(), static_cast<int64_t>(body.size())), 0)));
    return body;
}

} // namespace

// --- the publishing operations ---

template <typename TMessage>
uint64_t TkezWSProtocol_AMQP_Client_Base::PublishEither(
    const std::string& aChannel, const std::string& aExchange, const std::string& aRoutingKey,
    const TkezAMQPBasicProperties* aHeader, TMessage& aMessage, bool aMandatory, bool aImmediate) {
    // The engine is fetched once, so the buffering test, the refusal checks and the publish all
    // see the same connection.
    const auto engine = GetWSMessage();
    // A buffering channel takes the message before any refusal check, which lets a publish wait in
    // the buffer while the connection is down; the body is copied to bytes, and aMandatory and
    // aImmediate are not passed on.
    if (FPublisher.Buffers(aChannel))
        return PublishBuffered(*engine, aChannel, aExchange, aRoutingKey, aHeader, BytesOf(aMessage));
    // Refusal yields null when the engine may take the operation now; any other text becomes the
    // reason the publish is refused.
    if (const char* refusal = Refusal(*engine)) return Refuse<uint64_t>("PublishMessage", refusal);
    // A publish on the channel the broker closed would cost the whole connection.
    if (FRecovery.Restoring(aChannel))
        return Refuse<uint64_t>("PublishMessage",
                                "the channel is being restored after the broker closed it.");
    // Only here does the message reach the engine unbuffered, with the caller's mandatory and
    // immediate flags as given.
    return engine->PublishMessage(aChannel, aExchange, aRoutingKey, aHeader, aMessage, aMandatory,
                                  aImmediate);
}

// TMessage is deduced as TStream here; the stream is read into bytes only when the channel
// buffers.
uint64_t TkezWSProtocol_AMQP_Client_Base::PublishMessage(
    const std::string& aChannel, const std::string& aExchange, const std::string& aRoutingKey,
    const TkezAMQPBasicProperties* aHeader, TStream& aMessage, bool aMandatory, bool aImmediate) {
    return PublishEither(aChannel, aExchange, aRoutingKey, aHeader, aMessage, aMandatory, aImmediate);
}

uint64_t TkezWSProtocol_AMQP_Client_Base::PublishMessage(
    const std::string& aChannel, const std::string& aExchange, const std::string& aRoutingKey,
    const TkezAMQPBasicProperties* aHeader, TBytesView aMessage, bool aMandatory, bool aImmediate) {
    return PublishEither(aChannel, aExchange, aRoutingKey, aHeader, aMessage, aMandatory, aImmediate);
}

uint64_t TkezWSProtocol_AMQP_Client_Base::PublishMessage(
    const std::string& aChannel, const std::string& aExchange, const std::string& aRoutingKey,
    const TkezAMQPBasicProperties* aHeader, const std::string& aMessage, bool aMandatory, bool aImmediate) {
    return PublishEither(aChannel, aExchange, aRoutingKey, aHeader, aMessage, aMandatory, aImmediate);
}

// This overload and the next pass no header, so a buffered message keeps default properties.
uint64_t TkezWSProtocol_AMQP_Client_Base::PublishMessage(const std::string& aChannel,
                                                         const std::string& aExchange,
                                                         const std::string& aRoutingKey,
                                                         const std::string& aMessage, bool aMandatory,
                                                         bool aImmediate) {
    return PublishMessage(aChannel, aExchange, aRoutingKey, nullptr, aMessage, aMandatory, aImmediate);
}

uint64_t TkezWSProtocol_AMQP_Client_Base::PublishMessage(const std::string& aChannel,
                                                         const std::string& aExchange,
                                                         const std::string& aRoutingKey, TStream& aMessage,
                                                         bool aMandatory, bool aImmediate) {
    return PublishMessage(aChannel, aExchange, aRoutingKey, nullptr, aMessage, aMandatory, aImmediate);
}

// Unlike the plain publish, this one carries the caller's tag into the buffer, where the broker's
// final ack for it is reported.
uint64_t TkezWSProtocol_AMQP_Client_Base::PublishKept(const std::string& aChannel,
                                                      const std::string& aExchange,
                                                      const std::string& aRoutingKey,
                                                      const TkezAMQPBasicProperties* aHeader,
                                                      TStream& aMessage, bool aMandatory, uint64_t aTag) {
    // On a channel that does not buffer, the tag is dropped and the message is published with
    // immediate off.
    if (!FPublisher.Buffers(aChannel))
        return PublishEither(aChannel, aExchange, aRoutingKey, aHeader, aMessage, aMandatory, false);
    return PublishBuffered(*GetWSMessage(), aChannel, aExchange, aRoutingKey, aHeader, BytesOf(aMessage),
                           aTag);
}

// --- the buffer ---

uint64_t TkezWSProtocol_AMQP_Client_Base::PublishBuffered(
    TkezWSAMQPMessage& aEngine, const std::string& aChannel, const std::string& aExchange,
    const std::string& aRoutingKey, const TkezAMQPBasicProperties* aHeader, TBytes aBody, uint64_t aTag) {
    // The buffered record copies the routing fields and takes the body by move, so the body is
    // copied only once, in BytesOf.
    TkezAMQPBufferedMessage message;
    message.Tag = aTag;
    message.Channel = aChannel;
    message.Exchange = aExchange;
    message.RoutingKey = aRoutingKey;
    // With no header, Properties stays default-constructed.
    if (aHeader) message.Properties = *aHeader;
    message.Body = std::move(aBody);
    // The second argument tells the buffer whether the engine can take the message now, i.e.
    // whether Refusal is null.
    return FPublisher.Publish(aEngine, Refusal(aEngine) == nullptr, std::move(message));
}

} // namespace kez
