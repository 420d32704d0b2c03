#include "kezAMQP_ConfirmPublisher.h"

#include "kezAMQP_Recovery.h"

#include <algorithm>

namespace kez {

TkezAMQPConfirmPublisher::TkezAMQPConfirmPublisher(TkezAMQPPartsHost& aHost, TkezAMQPRecovery& aRecovery)
    : FHost(aHost), FRecovery(aRecovery) {}

bool TkezAMQPConfirmPublisher::Buffers(const std::string& aChannel) const {
    return FRecovery.Enabled() && FBuffer.Enabled() && FRecovery.Topology().ConfirmChannel(aChannel);
}

TkezAMQPConfirmBuffer::TPublish TkezAMQPConfirmPublisher::Publisher(TkezWSAMQPMessage& aEngine) {
    // Mandatory: a message no queue takes comes back as a return instead of being acked and dropped.
    return [&aEngine](const TkezAMQPBufferedMessage& aMessage) {
        return TkezAMQPPublished(aEngine.PublishBody(aMessage.Channel, aMessage.Exchange, aMessage.RoutingKey,
                                                     aMessage.Properties ? &*aMessage.Properties : nullptr,
                                                     aMessage.Body, true, false),
                                 aEngine.ConnectionNumber());
    };
}

uint64_t TkezAMQPConfirmPublisher::Publish(TkezWSAMQPMessage& aEngine, bool aUp,
                                           TkezAMQPBufferedMessage aMessage) {
    uint64_t sequence = 0;
    // While the channel is restored, its messages wait for it as for a recovered connection.
    const bool up = aUp && !FRecovery.Restoring(aMessage.Channel);
    if (FBuffer.Add(aMessage, up ? Publisher(aEngine) : TkezAMQPConfirmBuffer::TPublish(), sequence))
        return sequence;
    const int64_t limit = FHost.PartOptions().ConfirmBufferSize();
    FRecovery.RaiseEvent(&TkezAMQPPartsHost::RaiseConfirmBufferDrop, aMessage,
                         std::string("The confirm buffer is full: it keeps ")
                             .append(std::to_string(FBuffer.Octets()))
                             .append(" of its ")
                             .append(std::to_string(limit))
                             .append(" octets, and the message has ")
                             .append(std::to_string(aMessage.Body.size()))
                             .append("."));
    return 0;
}

void TkezAMQPConfirmPublisher::ReportDropped(const std::vector<TkezAMQPBufferedMessage>& aMessages,
                                             const std::string& aReason) {
    for (const TkezAMQPBufferedMessage& message : aMessages)
        FRecovery.RaiseEvent(&TkezAMQPPartsHost::RaiseConfirmBufferDrop, message, aReason);
}

void TkezAMQPConfirmPublisher::GiveUp(const std::string& aChannel, const std::string& aReason) {
    ReportDropped(FBuffer.Remove(aChannel), aReason);
}

// --- what the broker says ---

// After a nack or a returned message's ack: a channel that keeps nacking (a quorum queue whose leader it knew
// died) is renewed before anything goes again; a fresh one is acked once the queue has a leader again, which
// renewals spaced out wait for.
void TkezAMQPConfirmPublisher::Settled(TkezWSAMQPMessage& aEngine, const std::string& aChannel, bool aWaiting,
                                       const std::vector<TkezAMQPBufferedMessage>& aGivenUp) {
    ReportDropped(aGivenUp, std::string("The broker refused the message ")
                                .append(std::to_string(FHost.PartOptions().ConfirmBufferRetries() + 1))
                                .append(" times (nacked or returned): it is given up."));
    if (!aWaiting || FBuffer.Renewing(aChannel)) return;
    FBuffer.SetRenewing(aChannel, true);
    const auto current = FHost.PartLink().ConnectionEngine();
    if (current.get() != &aEngine) return; // the recovery of the next connection publishes it again
    FRecovery.Post([this, current, aChannel] { RenewChannel(current, aChannel); },
                   NextRenewalDelay(aChannel));
}

void TkezAMQPConfirmPublisher::OnAMQPConfirmAck(TkezWSAMQPMessage& aEngine, const std::string& aChannel,
                                                uint64_t aSequence, bool aMultiple) {
    std::vector<TkezAMQPBufferedMessage> givenUp;
    std::vector<uint64_t> done; // the tags of PublishKept's messages; nothing to hold for the rest
    const bool waiting =
        FBuffer.Ack(aChannel, aSequence, aMultiple, givenUp, aEngine.ConnectionNumber(), &done);
    if (!waiting) {
        if (givenUp.empty()) RenewalWorked(aChannel);
        FBuffer.EndProbe(aChannel, Publisher(aEngine));
    }
    Settled(aEngine, aChannel, waiting, givenUp);
    for (const uint64_t tag : done)
        FHost.RaiseConfirmBufferAck(aChannel, tag);
}

void TkezAMQPConfirmPublisher::OnAMQPConfirmNack(TkezWSAMQPMessage& aEngine, const std::string& aChannel,
                                                 uint64_t aSequence, bool aMultiple, bool) {
    std::vector<TkezAMQPBufferedMessage> givenUp;
    const bool waiting = FBuffer.Nack(aChannel, aSequence, aMultiple, givenUp, aEngine.ConnectionNumber());
    // A probe given up: the next ones go, and are refused or taken on their own.
    if (!waiting) FBuffer.EndProbe(aChannel, Publisher(aEngine));
    Settled(aEngine, aChannel, waiting, givenUp);
}

void TkezAMQPConfirmPublisher::OnAMQPBasicReturn(TkezWSAMQPMessage& aEngine, const std::string& aChannel,
                                                 const TkezAMQPFramePayload_Method_BasicReturn& aReturn,
                                                 TkezAMQPMessageContent& aContent) {
    if (!FBuffer.Enabled()) return;
    const std::string body = aContent.Body().AsString();
    aContent.Body().Data().SetPosition(0);
    FBuffer.Returned(aChannel, aReturn.Exchange(), aReturn.RoutingKey(),
                     TBytesView(reinterpret_cast<const uint8_t*>(body.data()), body.size()),
                     aEngine.ConnectionNumber());
}

void TkezAMQPConfirmPublisher::OnAMQPUnconfirmed(TkezWSAMQPMessage& aEngine, const std::string& aChannel,
                                                 const std::vector<uint64_t>& aSequences) {
    FBuffer.Unconfirmed(aChannel, aSequences, aEngine.ConnectionNumber());
    // A channel closed while its connection stays (by the broker, or by the application) will not be
    // recovered: what it kept cannot go again. A renewed or restored channel and a lost connection keep
    // theirs.
    if (aEngine.Opened() && !FBuffer.Renewing(aChannel) && !FRecovery.Restoring(aChannel))
        GiveUp(
            aChannel,
            std::string("Channel ").append(aChannel).append(" closed: the message is not published again."));
}

// --- renewals ---

void TkezAMQPConfirmPublisher::RenewChannel(const std::shared_ptr<TkezWSAMQPMessage>& aEngine,
                                            const std::string& aChannel) {
    TkezWSAMQPMessage& engine = *aEngine;
    // A recovery under way, or the next one, publishes the channel's messages itself.
    if (!engine.Opened() || FRecovery.Recovering()) return;
    const TkezAMQPTopologySnapshot topology = FRecovery.Topology().Snapshot();
    const auto recorded = std::find_if(topology.Channels.begin(), topology.Channels.end(),
                                       [&](const auto& aRecorded) { return aRecorded.Name == aChannel; });
    if (recorded == topology.Channels.end()) {
        GiveUp(
            aChannel,
            std::string("Channel ").append(aChannel).append(" closed: the message is not published again."));
        return;
    }
    const uint64_t lastTag = engine.LastDeliveryTag(aChannel);
    // Not closed and waited for: a broker may hold the close of such a channel up for seconds.
    try {
        engine.AbandonChannel(aChannel, 200, "renewed to publish again");
    } catch (const std::exception& e) {
        if (!engine.Opened()) return; // the recovery of the next connection publishes them again
        GiveUp(aChannel, std::string("Channel ")
                             .append(aChannel)
                             .append(" could not be renewed (")
                             .append(e.what())
                             .append("): the message is not published again."));
        return;
    }
    if (FRecovery.RecoverChannel(engine, *recorded, lastTag, true))
        FBuffer.Probe(aChannel, Publisher(engine));
}

std::chrono::milliseconds TkezAMQPConfirmPublisher::NextRenewalDelay(const std::string& aChannel) {
    // 0, 200, 400, 800 ms ...: a quorum queue elects a new leader within about half a second of its old one's
    // death, and ConfirmBufferRetries renewals should span that.
    constexpr std::chrono::milliseconds First(200), Largest(5000);
    std::lock_guard guard(FRenewalLock);
    const int done = FRenewals[aChannel]++;
    FRenewed.store(true, std::memory_order_release);
    if (done == 0) return std::chrono::milliseconds(0);
    return std::min(Largest, First * (1 << std::min(done - 1, 5)));
}

void TkezAMQPConfirmPublisher::RenewalWorked(const std::string& aChannel) {
    if (!FRenewed.load(std::memory_order_acquire)) return;
    std::lock_guard guard(FRenewalLock);
    FRenewals.erase(aChannel);
    if (FRenewals.empty()) FRenewed.store(false, std::memory_order_release);
}

void TkezAMQPConfirmPublisher::ForgetRenewals() {
    std::lock_guard guard(FRenewalLock);
    FRenewals.clear();
    FRenewed.store(false, std::memory_order_release);
}

// --- after a recovery or a restore ---

void TkezAMQPConfirmPublisher::ResendBuffered(TkezWSAMQPMessage& aEngine) {
    for (const std::string& channel : FBuffer.Channels()) {
        const auto entry = aEngine.Channels().GetChannel(channel);
        if (entry && entry->MethodId() == amqpChannOpenOk && entry->Confirms().Selected())
            FBuffer.Probe(channel, Publisher(aEngine));
        else
            GiveUp(channel, std::string("Channel ")
                                .append(channel)
                                .append(" was not recovered: the message is not "
                                        "published again."));
    }
}

void TkezAMQPConfirmPublisher::Probe(TkezWSAMQPMessage& aEngine, const std::string& aChannel) {
    FBuffer.Probe(aChannel, Publisher(aEngine));
}

} // namespace kez
