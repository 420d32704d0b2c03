// Counts of messages published, confirmed by the broker, delivered and acknowledged, read off the frames as
// they cross the wire, for the window's rates chart. An ack or nack with multiple counts every message it
// settles that was not settled before (in order, as RabbitMQ settles them).
#pragma once

#include "kezAMQP_Classes.h"

#include <atomic>
#include <cstdint>
#include <map>

namespace kez {

class TkezRateCounter {
public:
    struct TCounts {
        uint64_t Published = 0, Confirmed = 0, Delivered = 0, Acknowledged = 0;
    };

    // Called with every parsed frame of one direction, in order; each direction from one thread at a time.
    // A method whose arguments could not be read (aArgumentsRead false) counts by its name alone: a publish
    // or a delivery still counts, an ack settles nothing.
    void CountFrame(TkezAMQPFrame& aFrame, bool aSent, bool aArgumentsRead = true);
    TCounts Counts() const noexcept;
    // A new connection numbers its publishes and deliveries from 1 again.
    void ResetConnection();

private:
    // How many messages an ack (or nack) of aTag settles on a channel whose highest settled tag is aHighest.
    static uint64_t Settled(std::map<uint16_t, uint64_t>& aHighest, uint16_t aChannel, uint64_t aTag,
                            bool aMultiple);
    // From the broker: a publish confirmed (acked or nacked); from here: a delivery settled.
    void Settle(bool aSent, uint16_t aChannel, uint64_t aTag, bool aMultiple);

    std::atomic<uint64_t> FPublished{0}, FConfirmed{0}, FDelivered{0}, FAcknowledged{0};
    // The highest confirmed publish and acknowledged delivery per channel: the first touched by the reading
    // thread alone, the second by the sending side alone.
    std::map<uint16_t, uint64_t> FConfirmedUpTo;
    std::map<uint16_t, uint64_t> FAcknowledgedUpTo;
};

} // namespace kez
