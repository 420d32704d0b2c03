/*
 * Keeps, under one mutex, two records: a queue per channel of the no-ack flags of Basic.Consume
 * calls still awaiting their Consume-Ok, and the set of (channel, tag) pairs of consumers running
 * with no-ack. Asked pushes at the back of the queue and StartedAsAsked pops from the front, so
 * answers pair with asks in the order they were sent. Started with no-wait and Cancelled change
 * the set directly, ChannelClosed drops both records for a channel, and IsNoAck reads the set.
 */
#include "kezApp_NoAckConsumers.h"

namespace kez {

void TkezNoAckConsumers::Asked(const std::string& aChannel, bool aNoAck) {
    std::lock_guard guard(FLock);
    FAsked[aChannel].push_back(aNoAck);
}

void TkezNoAckConsumers::Withdrawn(const std::string& aChannel) {
    std::lock_guard guard(FLock);
    // Pops the back rather than the front, because the ask just recorded is the one that was never
    // sent, while the older asks still await their answers; an empty or unknown channel changes
    // nothing.
    if (const auto asked = FAsked.find(aChannel); asked != FAsked.end() && !asked->second.empty())
        asked->second.pop_back();
}

void TkezNoAckConsumers::Started(const std::string& aChannel, const std::string& aTag, bool aNoAck) {
    std::lock_guard guard(FLock);
    if (aNoAck) FNoAck.emplace(aChannel, aTag);
}

void TkezNoAckConsumers::StartedAsAsked(const std::string& aChannel, const std::string& aTag) {
    std::lock_guard guard(FLock);
    const auto asked = FAsked.find(aChannel);
    // A Consume-Ok nobody here asked for (another caller of the component): nothing to pair it with.
    if (asked == FAsked.end() || asked->second.empty()) return;
    if (asked->second.front()) FNoAck.emplace(aChannel, aTag);
    asked->second.pop_front();
}

void TkezNoAckConsumers::Cancelled(const std::string& aChannel, const std::string& aTag) {
    std::lock_guard guard(FLock);
    FNoAck.erase({aChannel, aTag});
}

void TkezNoAckConsumers::ChannelClosed(const std::string* aChannel) {
    std::lock_guard guard(FLock);
    if (!aChannel) {
        FAsked.clear();
        FNoAck.clear();
        return;
    }
    FAsked.erase(*aChannel);
    std::erase_if(FNoAck, [&](const auto& aConsumer) { return aConsumer.first == *aChannel; });
}

bool TkezNoAckConsumers::IsNoAck(const std::string& aChannel, const std::string& aTag) const {
    std::lock_guard guard(FLock);
    return FNoAck.contains({aChannel, aTag});
}

} // namespace kez
