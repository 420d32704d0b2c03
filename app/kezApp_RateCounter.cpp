#include "kezApp_RateCounter.h"

namespace kez {

uint64_t TkezRateCounter::Settled(std::map<uint16_t, uint64_t>& aHighest, uint16_t aChannel, uint64_t aTag,
                                  bool aMultiple) {
    uint64_t& highest = aHighest[aChannel];
    uint64_t count = 1;
    if (aMultiple) count = aTag > highest ? aTag - highest : 0;
    if (aTag > highest) highest = aTag;
    return count;
}

void TkezRateCounter::Settle(bool aSent, uint16_t aChannel, uint64_t aTag, bool aMultiple) {
    if (aSent)
        FAcknowledged.fetch_add(Settled(FAcknowledgedUpTo, aChannel, aTag, aMultiple),
                                std::memory_order_relaxed);
    else
        FConfirmed.fetch_add(Settled(FConfirmedUpTo, aChannel, aTag, aMultiple), std::memory_order_relaxed);
}

void TkezRateCounter::CountFrame(TkezAMQPFrame& aFrame, bool aSent, bool aArgumentsRead) {
    if (aFrame.Header().Type() != amqpFrameMethod) return;
    const TkezAMQPFramePayloadType_Method& method = aFrame.Payload_Method();
    switch (method.MethodId()) {
    case amqpBasicPublish:
        if (aSent) FPublished.fetch_add(1, std::memory_order_relaxed);
        return;
    case amqpBasicDeliver:
    case amqpBasicGetOk:
        if (!aSent) FDelivered.fetch_add(1, std::memory_order_relaxed);
        return;
    default: break;
    }
    // An ack whose tag could not be read would settle what it does not.
    if (!aArgumentsRead) return;
    const uint16_t channel = aFrame.Header().Channel();
    if (const auto* ack = method.PayloadAs<TkezAMQPFramePayload_Method_BasicAck>())
        Settle(aSent, channel, ack->DeliveryTag(), ack->Multiple());
    else if (const auto* nack = method.PayloadAs<TkezAMQPFramePayload_Method_BasicNack>())
        Settle(aSent, channel, nack->DeliveryTag(), nack->Multiple());
    else if (const auto* reject = method.PayloadAs<TkezAMQPFramePayload_Method_BasicReject>())
        Settle(aSent, channel, reject->DeliveryTag(), false);
}

TkezRateCounter::TCounts TkezRateCounter::Counts() const noexcept {
    return {FPublished.load(std::memory_order_relaxed), FConfirmed.load(std::memory_order_relaxed),
            FDelivered.load(std::memory_order_relaxed), FAcknowledged.load(std::memory_order_relaxed)};
}

void TkezRateCounter::ResetConnection() {
    FConfirmedUpTo.clear();
    FAcknowledgedUpTo.clear();
}

} // namespace kez
