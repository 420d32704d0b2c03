#include "kezApp_RateCounter.h"

#include "kezAMQP_Helpers.h"

namespace kez {

namespace {
constexpr size_t FrameHeaderSize = 7;
constexpr uint16_t ClassBasic = 60;
constexpr uint16_t BasicPublish = 40, BasicDeliver = 60, BasicGetOk = 71, BasicAck = 80, BasicReject = 90,
                   BasicNack = 120;
} // namespace

uint64_t TkezRateCounter::Settled(std::map<uint16_t, uint64_t>& aHighest, uint16_t aChannel, uint64_t aTag,
                                  bool aMultiple) {
    uint64_t& highest = aHighest[aChannel];
    uint64_t count = 1;
    if (aMultiple) count = aTag > highest ? aTag - highest : 0;
    if (aTag > highest) highest = aTag;
    return count;
}

void TkezRateCounter::CountFrame(TBytesView aFrame, bool aSent) {
    if (aFrame.size() < FrameHeaderSize + 4 || aFrame[0] != 1) return;
    const auto channel = static_cast<uint16_t>(aFrame[1] << 8 | aFrame[2]);
    const TBytesView payload = aFrame.subspan(FrameHeaderSize, aFrame.size() - FrameHeaderSize - 1);
    try {
        int32_t pos = 0;
        if (ReadShort(payload, pos) != ClassBasic) return;
        const uint16_t method = ReadShort(payload, pos);
        if (aSent && method == BasicPublish) {
            FPublished.fetch_add(1, std::memory_order_relaxed);
        } else if (!aSent && (method == BasicDeliver || method == BasicGetOk)) {
            FDelivered.fetch_add(1, std::memory_order_relaxed);
        } else if (method == BasicAck || method == BasicNack || method == BasicReject) {
            const uint64_t tag = ReadLongLong(payload, pos);
            const bool multiple = method != BasicReject && (ReadOctet(payload, pos) & 1) != 0;
            // From the broker: a publish confirmed (acked or nacked); from here: a delivery settled.
            if (aSent)
                FAcknowledged.fetch_add(Settled(FAcknowledgedUpTo, channel, tag, multiple),
                                        std::memory_order_relaxed);
            else
                FConfirmed.fetch_add(Settled(FConfirmedUpTo, channel, tag, multiple),
                                     std::memory_order_relaxed);
        }
    } catch (const std::exception&) {
        // A frame too short for its method counts nothing.
    }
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
