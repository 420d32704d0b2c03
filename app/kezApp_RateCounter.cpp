/*
 * Counts publishes sent, deliveries received and settlements in each direction from method frames,
 * both as running atomic totals and in a ring of per-second slots. Each slot is keyed by its whole
 * second since FStart. Acks, nacks and rejects become counts by tracking, per channel, the highest
 * tag settled so far, so that a multiple ack counts only the tags above it. ResetConnection clears
 * those highs and keeps the totals and the history.
 */
#include "kezApp_RateCounter.h"

#include <algorithm>

namespace kez {

uint64_t TkezRateCounter::Settled(std::map<uint16_t, uint64_t>& aHighest, uint16_t aChannel, uint64_t aTag,
                                  bool aMultiple) {
    uint64_t& highest = aHighest[aChannel];
    uint64_t count = 1;
    // With highest 4, a multiple ack of tag 10 counts 6 (tags 5 to 10), and one at or below 4
    // counts 0; a single ack always counts 1.
    if (aMultiple) count = aTag > highest ? aTag - highest : 0;
    if (aTag > highest) highest = aTag;
    return count;
}

void TkezRateCounter::Settle(bool aSent, uint16_t aChannel, uint64_t aTag, bool aMultiple,
                             TClock::time_point aAt) {
    // A sent ack settles deliveries and counts as Acknowledged; a received one is the broker's
    // confirm of publishes and counts as Confirmed. Each direction keeps its own highs.
    if (aSent)
        Add(FAcknowledged, &TCounts::Acknowledged, Settled(FAcknowledgedUpTo, aChannel, aTag, aMultiple),
            aAt);
    else
        Add(FConfirmed, &TCounts::Confirmed, Settled(FConfirmedUpTo, aChannel, aTag, aMultiple), aAt);
}

void TkezRateCounter::Add(std::atomic<uint64_t>& aTotal, uint64_t TCounts::*aField, uint64_t aCount,
                          TClock::time_point aAt) {
    // A zero count returns early, so it never resets a stale slot.
    if (aCount == 0) return;
    aTotal.fetch_add(aCount, std::memory_order_relaxed);
    const int64_t second = SecondOf(aAt);
    std::lock_guard guard(FHistoryLock);
    // Seconds s and s + HistorySeconds share a slot, and the later second replaces the earlier
    // one.
    TSecond& slot = FHistory[static_cast<size_t>(second % HistorySeconds)];
    // A slot still holding a second of ten minutes ago starts over for this one.
    if (slot.Second < second) slot = {second, {}};
    slot.Counts.*aField += aCount;
}

void TkezRateCounter::CountFrame(TkezAMQPFrame& aFrame, bool aSent, bool aArgumentsRead,
                                 TClock::time_point aAt) {
    if (aFrame.Header().Type() != amqpFrameMethod) return;
    const TkezAMQPFramePayloadType_Method& method = aFrame.Payload_Method();
    switch (method.MethodId()) {
    case amqpBasicPublish:
        if (aSent) Add(FPublished, &TCounts::Published, 1, aAt);
        return;
    case amqpBasicDeliver:
    case amqpBasicGetOk:
        if (!aSent) Add(FDelivered, &TCounts::Delivered, 1, aAt);
        return;
    default: break;
    }
    // An ack whose tag could not be read would settle what it does not.
    if (!aArgumentsRead) return;
    const uint16_t channel = aFrame.Header().Channel();
    if (const auto* ack = method.PayloadAs<TkezAMQPFramePayload_Method_BasicAck>())
        Settle(aSent, channel, ack->DeliveryTag(), ack->Multiple(), aAt);
    else if (const auto* nack = method.PayloadAs<TkezAMQPFramePayload_Method_BasicNack>())
        Settle(aSent, channel, nack->DeliveryTag(), nack->Multiple(), aAt);
    else if (const auto* reject = method.PayloadAs<TkezAMQPFramePayload_Method_BasicReject>())
        Settle(aSent, channel, reject->DeliveryTag(), false, aAt);
}

int64_t TkezRateCounter::SecondOf(TClock::time_point aAt) const noexcept {
    // Times before FStart are clamped to second 0.
    return std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(aAt - FStart).count());
}

std::vector<TkezRateCounter::TCounts> TkezRateCounter::Seconds(int64_t aFirst, int64_t aEnd) const {
    std::vector<TCounts> seconds;
    if (aEnd <= aFirst) return seconds;
    seconds.reserve(static_cast<size_t>(aEnd - aFirst));
    std::lock_guard guard(FHistoryLock);
    for (int64_t second = aFirst; second < aEnd; ++second) {
        // Before the counter began nothing passed.
        if (second < 0) {
            seconds.push_back({});
            continue;
        }
        const TSecond& slot = FHistory[static_cast<size_t>(second % HistorySeconds)];
        // A slot holding another second, whether overwritten or never written, reads as zero
        // counts.
        seconds.push_back(slot.Second == second ? slot.Counts : TCounts{});
    }
    return seconds;
}

TkezRateCounter::TCounts TkezRateCounter::Counts() const noexcept {
    return {FPublished.load(std::memory_order_relaxed), FConfirmed.load(std::memory_order_relaxed),
            FDelivered.load(std::memory_order_relaxed), FAcknowledged.load(std::memory_order_relaxed)};
}

void TkezRateCounter::ResetConnection() {
    // A new connection's channels number delivery tags afresh, so the old highs would make its
    // multiple acks count too few.
    FConfirmedUpTo.clear();
    FAcknowledgedUpTo.clear();
}

} // namespace kez
