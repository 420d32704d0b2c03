// Publishing through the confirm buffer: a message published on a confirm channel is kept until the broker
// acks it, and published again when a lost connection, a nack or a return left it undelivered.
#include "kezWebSocket_Protocol_AMQP_Client.h"

namespace kez {

namespace {

TBytes BytesOf(const std::string& aText) { return TBytes(aText.begin(), aText.end()); }

TBytes BytesOf(TStream& aStream) {
    if (auto* memory = dynamic_cast<TMemoryStream*>(&aStream))
        return TBytes(memory->Memory(), memory->Memory() + memory->Size());
    aStream.SetPosition(0);
    TBytes body(static_cast<size_t>(std::max<int64_t>(aStream.Size(), 0)));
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
    const auto engine = GetWSMessage();
    if (BufferedChannel(aChannel))
        return PublishBuffered(*engine, aChannel, aExchange, aRoutingKey, aHeader, BytesOf(aMessage));
    if (const char* refusal = Refusal(*engine)) return Refuse<uint64_t>("PublishMessage", refusal);
    // A publish on the channel the broker closed would cost the whole connection.
    if (Restoring(aChannel))
        return Refuse<uint64_t>("PublishMessage",
                                "the channel is being restored after the broker closed it.");
    return engine->PublishMessage(aChannel, aExchange, aRoutingKey, aHeader, aMessage, aMandatory,
                                  aImmediate);
}

uint64_t TkezWSProtocol_AMQP_Client_Base::PublishMessage(
    const std::string& aChannel, const std::string& aExchange, const std::string& aRoutingKey,
    const TkezAMQPBasicProperties* aHeader, TStream& aMessage, bool aMandatory, bool aImmediate) {
    return PublishEither(aChannel, aExchange, aRoutingKey, aHeader, aMessage, aMandatory, aImmediate);
}

uint64_t TkezWSProtocol_AMQP_Client_Base::PublishMessage(
    const std::string& aChannel, const std::string& aExchange, const std::string& aRoutingKey,
    const TkezAMQPBasicProperties* aHeader, const std::string& aMessage, bool aMandatory, bool aImmediate) {
    return PublishEither(aChannel, aExchange, aRoutingKey, aHeader, aMessage, aMandatory, aImmediate);
}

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

// --- the buffer ---

bool TkezWSProtocol_AMQP_Client_Base::BufferedChannel(const std::string& aChannel) const {
    return FRecoveryEnabled.load(std::memory_order_acquire) && FBuffer.Enabled() &&
           FTopology.ConfirmChannel(aChannel);
}

TkezAMQPConfirmBuffer::TPublish TkezWSProtocol_AMQP_Client_Base::Publisher(TkezWSAMQPMessage& aEngine) {
    // Mandatory: a message no queue takes comes back as a return instead of being acked and dropped.
    return [&aEngine](const TkezAMQPBufferedMessage& aMessage) {
        return TkezAMQPPublished(aEngine.PublishBody(aMessage.Channel, aMessage.Exchange, aMessage.RoutingKey,
                                                     aMessage.Properties ? &*aMessage.Properties : nullptr,
                                                     aMessage.Body, true, false),
                                 aEngine.ConnectionNumber());
    };
}

uint64_t
TkezWSProtocol_AMQP_Client_Base::PublishBuffered(TkezWSAMQPMessage& aEngine, const std::string& aChannel,
                                                 const std::string& aExchange, const std::string& aRoutingKey,
                                                 const TkezAMQPBasicProperties* aHeader, TBytes aBody) {
    TkezAMQPBufferedMessage message;
    message.Channel = aChannel;
    message.Exchange = aExchange;
    message.RoutingKey = aRoutingKey;
    if (aHeader) message.Properties = *aHeader;
    message.Body = std::move(aBody);
    uint64_t sequence = 0;
    // While the channel is restored, its messages wait for it as for a recovered connection.
    const bool up = Refusal(aEngine) == nullptr && !Restoring(aChannel);
    if (FBuffer.Add(message, up ? Publisher(aEngine) : TkezAMQPConfirmBuffer::TPublish(), sequence))
        return sequence;
    const int64_t limit = AMQPOptions().ConfirmBufferSize();
    Raise(OnAMQPConfirmBufferDrop, message,
          std::string("The confirm buffer is full: it keeps ")
              .append(std::to_string(FBuffer.Octets()))
              .append(" of its ")
              .append(std::to_string(limit))
              .append(" octets, and the message has ")
              .append(std::to_string(message.Body.size()))
              .append("."));
    return 0;
}

void TkezWSProtocol_AMQP_Client_Base::ReportDropped(const std::vector<TkezAMQPBufferedMessage>& aMessages,
                                                    const std::string& aReason) {
    for (const TkezAMQPBufferedMessage& message : aMessages)
        Raise(OnAMQPConfirmBufferDrop, message, aReason);
}

void TkezWSProtocol_AMQP_Client_Base::WireConfirmBufferEvents(TkezWSAMQPMessage& aEngine) {
    // After a nack or a returned message's ack: a channel that keeps nacking (a quorum queue whose leader it
    // knew died) is renewed before anything goes again; a fresh one is acked once the queue has a leader
    // again, which renewals spaced out wait for.
    const auto settled = [this, engine = &aEngine](const std::string& aChannel, bool aWaiting,
                                                   const std::vector<TkezAMQPBufferedMessage>& aGivenUp) {
        ReportDropped(aGivenUp, std::string("The broker refused the message ")
                                    .append(std::to_string(AMQPOptions().ConfirmBufferRetries() + 1))
                                    .append(" times (nacked or returned): it is given up."));
        if (!aWaiting || FBuffer.Renewing(aChannel)) return;
        FBuffer.SetRenewing(aChannel, true);
        const auto current = FLink.ConnectionEngine();
        if (current.get() != engine) return; // the recovery of the next connection publishes it again
        PostRecoveryJob([this, current, aChannel] { RenewChannel(current, aChannel); },
                        NextRenewalDelay(aChannel));
    };
    aEngine.OnAMQPConfirmAck = [gate = FGate, this, settled,
                                engine = &aEngine](TObject*, const std::string& aChannel, uint64_t aSequence,
                                                   bool aMultiple) {
        const auto entry = gate->Enter();
        if (!entry) return;
        std::vector<TkezAMQPBufferedMessage> givenUp;
        const bool waiting = FBuffer.Ack(aChannel, aSequence, aMultiple, givenUp, engine->ConnectionNumber());
        if (!waiting) {
            if (givenUp.empty()) RenewalWorked(aChannel);
            FBuffer.EndProbe(aChannel, Publisher(*engine));
        }
        settled(aChannel, waiting, givenUp);
        Raise(OnAMQPConfirmAck, aChannel, aSequence, aMultiple);
    };
    aEngine.OnAMQPConfirmNack = [gate = FGate, this, settled,
                                 engine = &aEngine](TObject*, const std::string& aChannel, uint64_t aSequence,
                                                    bool aMultiple, bool aRequeue) {
        const auto entry = gate->Enter();
        if (!entry) return;
        std::vector<TkezAMQPBufferedMessage> givenUp;
        const bool waiting =
            FBuffer.Nack(aChannel, aSequence, aMultiple, givenUp, engine->ConnectionNumber());
        // A probe given up: the next ones go, and are refused or taken on their own.
        if (!waiting) FBuffer.EndProbe(aChannel, Publisher(*engine));
        settled(aChannel, waiting, givenUp);
        Raise(OnAMQPConfirmNack, aChannel, aSequence, aMultiple, aRequeue);
    };
    aEngine.OnAMQPBasicReturn = [gate = FGate, this,
                                 engine = &aEngine](TObject*, const std::string& aChannel,
                                                    const TkezAMQPFramePayload_Method_BasicReturn& aReturn,
                                                    TkezAMQPMessageContent& aContent) {
        const auto entry = gate->Enter();
        if (!entry) return;
        if (FBuffer.Enabled()) {
            const std::string body = aContent.Body().AsString();
            aContent.Body().Data().SetPosition(0);
            FBuffer.Returned(aChannel, aReturn.Exchange(), aReturn.RoutingKey(),
                             TBytesView(reinterpret_cast<const uint8_t*>(body.data()), body.size()),
                             engine->ConnectionNumber());
        }
        Raise(OnAMQPBasicReturn, aChannel, aReturn, aContent);
    };
    aEngine.OnAMQPUnconfirmed = [gate = FGate, this,
                                 engine = &aEngine](TObject*, const std::string& aChannel,
                                                    const std::vector<uint64_t>& aSequences) {
        const auto entry = gate->Enter();
        if (!entry) return;
        FBuffer.Unconfirmed(aChannel, aSequences, engine->ConnectionNumber());
        // A channel closed while its connection stays (by the broker, or by the application) will not be
        // recovered: what it kept cannot go again. A renewed or restored channel and a lost connection keep
        // theirs.
        if (engine->Opened() && !FBuffer.Renewing(aChannel) && !Restoring(aChannel))
            ReportDropped(FBuffer.Remove(aChannel),
                          std::string("Channel ")
                              .append(aChannel)
                              .append(" closed: the message is not published again."));
        Raise(OnAMQPUnconfirmed, aChannel, aSequences);
    };
}

void TkezWSProtocol_AMQP_Client_Base::RenewChannel(const std::shared_ptr<TkezWSAMQPMessage>& aEngine,
                                                   const std::string& aChannel) {
    TkezWSAMQPMessage& engine = *aEngine;
    // A recovery under way, or the next one, publishes the channel's messages itself.
    if (!engine.Opened() || FRecovering.load(std::memory_order_acquire)) return;
    const TkezAMQPTopologySnapshot topology = FTopology.Snapshot();
    const auto recorded = std::find_if(topology.Channels.begin(), topology.Channels.end(),
                                       [&](const auto& aRecorded) { return aRecorded.Name == aChannel; });
    if (recorded == topology.Channels.end()) {
        ReportDropped(
            FBuffer.Remove(aChannel),
            std::string("Channel ").append(aChannel).append(" closed: the message is not published again."));
        return;
    }
    const uint64_t lastTag = engine.LastDeliveryTag(aChannel);
    // Not closed and waited for: a broker may hold the close of such a channel up for seconds.
    try {
        engine.AbandonChannel(aChannel, 200, "renewed to publish again");
    } catch (const std::exception& e) {
        if (!engine.Opened()) return; // the recovery of the next connection publishes them again
        ReportDropped(FBuffer.Remove(aChannel), std::string("Channel ")
                                                    .append(aChannel)
                                                    .append(" could not be renewed (")
                                                    .append(e.what())
                                                    .append("): the message is not published again."));
        return;
    }
    if (RecoverChannel(engine, *recorded, lastTag, true)) FBuffer.Probe(aChannel, Publisher(engine));
}

std::chrono::milliseconds TkezWSProtocol_AMQP_Client_Base::NextRenewalDelay(const std::string& aChannel) {
    // 0, 200, 400, 800 ms ...: a quorum queue elects a new leader within about half a second of its old
    // one's death, and ConfirmBufferRetries renewals should span that.
    constexpr std::chrono::milliseconds First(200), Largest(5000);
    std::lock_guard guard(FRenewalLock);
    const int done = FRenewals[aChannel]++;
    FRenewed.store(true, std::memory_order_release);
    if (done == 0) return std::chrono::milliseconds(0);
    return std::min(Largest, First * (1 << std::min(done - 1, 5)));
}

void TkezWSProtocol_AMQP_Client_Base::RenewalWorked(const std::string& aChannel) {
    if (!FRenewed.load(std::memory_order_acquire)) return;
    std::lock_guard guard(FRenewalLock);
    FRenewals.erase(aChannel);
    if (FRenewals.empty()) FRenewed.store(false, std::memory_order_release);
}

void TkezWSProtocol_AMQP_Client_Base::ResendBuffered(TkezWSAMQPMessage& aEngine) {
    for (const std::string& channel : FBuffer.Channels()) {
        const auto entry = aEngine.Channels().GetChannel(channel);
        if (entry && entry->MethodId() == amqpChannOpenOk && entry->Confirms().Selected())
            FBuffer.Probe(channel, Publisher(aEngine));
        else
            ReportDropped(FBuffer.Remove(channel),
                          std::string("Channel ")
                              .append(channel)
                              .append(" was not recovered: the message is not published again."));
    }
}

} // namespace kez
