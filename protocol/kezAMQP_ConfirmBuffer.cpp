#include "kezAMQP_ConfirmBuffer.h"

#include <algorithm>
#include <exception>

namespace kez {

namespace {

TkezAMQPPublished TryPublish(const TkezAMQPConfirmBuffer::TPublish& aPublish,
                             const TkezAMQPBufferedMessage& aMessage) {
    try {
        return aPublish(aMessage);
    } catch (const std::exception&) {
        // Not sent (the connection went between two looks): it waits for the next one.
        return 0;
    }
}

} // namespace

void TkezAMQPConfirmBuffer::SetLimits(int64_t aOctets, int aRetries) {
    std::lock_guard guard(FLock);
    FLimit = std::max<int64_t>(aOctets, 0);
    FRetries = std::max(aRetries, 0);
}

bool TkezAMQPConfirmBuffer::Enabled() const {
    std::lock_guard guard(FLock);
    return FLimit > 0;
}

bool TkezAMQPConfirmBuffer::Add(TkezAMQPBufferedMessage& aMessage, const TPublish& aPublish,
                                uint64_t& aSequence) {
    aSequence = 0;
    // Held while publishing: an ack handled on another thread finds the number already in place.
    std::lock_guard guard(FLock);
    const auto size = static_cast<int64_t>(aMessage.Body.size());
    if (FOctets + size > FLimit) return false;
    std::deque<TkezAMQPBufferedMessage>& messages = FMessages[aMessage.Channel];
    // Behind older waiting messages it waits too, so that the channel keeps its order.
    const bool older =
        std::any_of(messages.begin(), messages.end(), [](const auto& m) { return m.Sequence == 0; });
    const bool now = aPublish && !older && !Renewing(aMessage.Channel) && !Probing(aMessage.Channel);
    FOctets += size;
    messages.push_back(std::move(aMessage));
    if (!now) return true;
    // Kept before it goes: a connection dropped by this very write finds it waiting, not lost.
    if (PublishLocked(messages.back(), aPublish)) aSequence = messages.back().Sequence;
    return true;
}

bool TkezAMQPConfirmBuffer::PublishLocked(TkezAMQPBufferedMessage& aMessage, const TPublish& aPublish) {
    const uint64_t changes = FChanges;
    const TkezAMQPPublished published = TryPublish(aPublish, aMessage);
    // Stopped by a failed write: the messages (perhaps the whole channel) changed under it.
    if (published.Sequence == 0 || FChanges != changes) return false;
    aMessage.Sequence = published.Sequence;
    aMessage.Connection = published.Connection;
    ++aMessage.Attempts;
    return true;
}

bool TkezAMQPConfirmBuffer::Settle(const std::string& aChannel, uint64_t aSequence, bool aMultiple,
                                   bool aDelivered, std::vector<TkezAMQPBufferedMessage>& aGivenUp,
                                   uint64_t aConnection, std::vector<uint64_t>* aDone) {
    const auto found = FMessages.find(aChannel);
    if (found == FMessages.end()) return false;
    bool waiting = false;
    std::deque<TkezAMQPBufferedMessage>& messages = found->second;
    for (auto message = messages.begin(); message != messages.end();) {
        const bool settled =
            message->Sequence != 0 && message->Connection == aConnection &&
            (aMultiple ? aSequence == 0 || message->Sequence <= aSequence : message->Sequence == aSequence);
        if (!settled) {
            ++message;
            continue;
        }
        if (aDelivered && !message->Returned) {
            if (aDone && message->Tag != 0) aDone->push_back(message->Tag);
            FOctets -= static_cast<int64_t>(message->Body.size());
            message = messages.erase(message);
            continue;
        }
        if (++message->Refusals > FRetries) {
            FOctets -= static_cast<int64_t>(message->Body.size());
            aGivenUp.push_back(std::move(*message));
            message = messages.erase(message);
            continue;
        }
        message->Sequence = 0;
        message->Returned = false;
        waiting = true;
        ++message;
    }
    return waiting;
}

bool TkezAMQPConfirmBuffer::Ack(const std::string& aChannel, uint64_t aSequence, bool aMultiple,
                                std::vector<TkezAMQPBufferedMessage>& aGivenUp, uint64_t aConnection,
                                std::vector<uint64_t>* aDone) {
    std::lock_guard guard(FLock);
    return Settle(aChannel, aSequence, aMultiple, true, aGivenUp, aConnection, aDone);
}

bool TkezAMQPConfirmBuffer::Nack(const std::string& aChannel, uint64_t aSequence, bool aMultiple,
                                 std::vector<TkezAMQPBufferedMessage>& aGivenUp, uint64_t aConnection) {
    std::lock_guard guard(FLock);
    return Settle(aChannel, aSequence, aMultiple, false, aGivenUp, aConnection, nullptr);
}

void TkezAMQPConfirmBuffer::Returned(const std::string& aChannel, const std::string& aExchange,
                                     const std::string& aRoutingKey, TBytesView aBody, uint64_t aConnection) {
    std::lock_guard guard(FLock);
    const auto found = FMessages.find(aChannel);
    if (found == FMessages.end()) return;
    ++FChanges;
    for (TkezAMQPBufferedMessage& message : found->second)
        if (message.Sequence != 0 && message.Connection == aConnection && !message.Returned &&
            message.Exchange == aExchange && message.RoutingKey == aRoutingKey &&
            std::equal(message.Body.begin(), message.Body.end(), aBody.begin(), aBody.end())) {
            message.Returned = true;
            return;
        }
}

void TkezAMQPConfirmBuffer::Unconfirmed(const std::string& aChannel, const std::vector<uint64_t>& aSequences,
                                        uint64_t aConnection) {
    std::lock_guard guard(FLock);
    const auto found = FMessages.find(aChannel);
    if (found == FMessages.end()) return;
    ++FChanges;
    for (TkezAMQPBufferedMessage& message : found->second)
        if (message.Sequence != 0 && message.Connection == aConnection &&
            std::binary_search(aSequences.begin(), aSequences.end(), message.Sequence)) {
            message.Sequence = 0;
            message.Returned = false;
        }
}

std::vector<TkezAMQPBufferedMessage> TkezAMQPConfirmBuffer::Remove(const std::string& aChannel) {
    std::lock_guard guard(FLock);
    std::vector<TkezAMQPBufferedMessage> removed;
    const auto found = FMessages.find(aChannel);
    if (found == FMessages.end()) return removed;
    ++FChanges;
    for (TkezAMQPBufferedMessage& message : found->second) {
        FOctets -= static_cast<int64_t>(message.Body.size());
        removed.push_back(std::move(message));
    }
    FMessages.erase(found);
    SetRenewing(aChannel, false);
    return removed;
}

void TkezAMQPConfirmBuffer::SetRenewing(const std::string& aChannel, bool aValue) {
    std::lock_guard guard(FRenewingLock);
    FProbing.erase(aChannel);
    if (aValue)
        FRenewing.insert(aChannel);
    else
        FRenewing.erase(aChannel);
}

bool TkezAMQPConfirmBuffer::Probing(const std::string& aChannel) const {
    std::lock_guard guard(FRenewingLock);
    return FProbing.contains(aChannel);
}

void TkezAMQPConfirmBuffer::Probe(const std::string& aChannel, const TPublish& aPublish) {
    std::lock_guard guard(FLock);
    SetRenewing(aChannel, false);
    const auto found = FMessages.find(aChannel);
    if (found == FMessages.end()) return;
    const auto first = std::find_if(found->second.begin(), found->second.end(),
                                    [](const auto& aMessage) { return aMessage.Sequence == 0; });
    if (first == found->second.end()) return;
    {
        std::lock_guard probing(FRenewingLock);
        FProbing.insert(aChannel);
    }
    PublishLocked(*first, aPublish);
}

void TkezAMQPConfirmBuffer::EndProbe(const std::string& aChannel, const TPublish& aPublish) {
    if (!Probing(aChannel)) return;
    std::lock_guard guard(FLock);
    {
        std::lock_guard probing(FRenewingLock);
        if (FProbing.erase(aChannel) == 0) return;
    }
    if (const auto found = FMessages.find(aChannel); found != FMessages.end())
        ResendLocked(found->second, aPublish);
}

bool TkezAMQPConfirmBuffer::Renewing(const std::string& aChannel) const {
    std::lock_guard guard(FRenewingLock);
    return FRenewing.contains(aChannel);
}

void TkezAMQPConfirmBuffer::ResendLocked(std::deque<TkezAMQPBufferedMessage>& aMessages,
                                         const TPublish& aPublish) {
    for (TkezAMQPBufferedMessage& message : aMessages)
        if (message.Sequence == 0 && !PublishLocked(message, aPublish)) return;
}

void TkezAMQPConfirmBuffer::Resend(const std::string& aChannel, const TPublish& aPublish, bool aEndRenewal) {
    std::lock_guard guard(FLock);
    if (const auto found = FMessages.find(aChannel); found != FMessages.end())
        ResendLocked(found->second, aPublish);
    if (aEndRenewal) SetRenewing(aChannel, false);
}

std::vector<std::string> TkezAMQPConfirmBuffer::Channels() const {
    std::lock_guard guard(FLock);
    std::vector<std::string> channels;
    for (const auto& [channel, messages] : FMessages)
        if (!messages.empty()) channels.push_back(channel);
    return channels;
}

size_t TkezAMQPConfirmBuffer::Count() const {
    std::lock_guard guard(FLock);
    size_t count = 0;
    for (const auto& [channel, messages] : FMessages)
        count += messages.size();
    return count;
}

int64_t TkezAMQPConfirmBuffer::Octets() const {
    std::lock_guard guard(FLock);
    return FOctets;
}

} // namespace kez
