// Counts of messages published, confirmed by the broker, delivered and acknowledged, read off the frames as
// they cross the wire, for the window's rates chart. An ack or nack with multiple counts every message it
// settles that was not settled before (in order, as RabbitMQ settles them). Each count also goes to the
// second in which its frame passed, so that a chart sampled late (the GUI thread held up) still shows when
// the messages went, not when the chart looked.
#pragma once

#include "kezAMQP_Classes.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace kez {

class TkezRateCounter {
public:
    struct TCounts {
        uint64_t Published = 0, Confirmed = 0, Delivered = 0, Acknowledged = 0;
    };

    // Called with every parsed frame of one direction, in order; each direction from one thread at a time.
    // A method whose arguments could not be read (aArgumentsRead false) counts by its name alone: a publish
    // or a delivery still counts, an ack settles nothing.
    using TClock = std::chrono::steady_clock;
    // Seconds of history kept per second counted.
    static constexpr int64_t HistorySeconds = 600;

    explicit TkezRateCounter(TClock::time_point aStart = TClock::now()) : FStart(aStart) {}

    // aAt: when the frame passed (now, on the thread it passes on).
    void CountFrame(TkezAMQPFrame& aFrame, bool aSent, bool aArgumentsRead = true,
                    TClock::time_point aAt = TClock::now());
    // The totals so far.
    TCounts Counts() const noexcept;
    // Whole seconds since the counter began that aAt falls in.
    int64_t SecondOf(TClock::time_point aAt) const noexcept;
    // What passed in each whole second from aFirst up to, not including, aEnd; seconds before the counter
    // began, or older than the history keeps, count as nothing.
    std::vector<TCounts> Seconds(int64_t aFirst, int64_t aEnd) const;
    // A new connection numbers its publishes and deliveries from 1 again.
    void ResetConnection();

private:
    // How many messages an ack (or nack) of aTag settles on a channel whose highest settled tag is aHighest.
    static uint64_t Settled(std::map<uint16_t, uint64_t>& aHighest, uint16_t aChannel, uint64_t aTag,
                            bool aMultiple);
    // From the broker: a publish confirmed (acked or nacked); from here: a delivery settled.
    void Settle(bool aSent, uint16_t aChannel, uint64_t aTag, bool aMultiple, TClock::time_point aAt);
    void Add(std::atomic<uint64_t>& aTotal, uint64_t TCounts::*aField, uint64_t aCount,
             TClock::time_point aAt);

    struct TSecond {
        int64_t Second = -1;
        TCounts Counts;
    };
    const TClock::time_point FStart;
    // Both directions write here: one lock, taken once per counted frame.
    mutable std::mutex FHistoryLock;
    std::array<TSecond, HistorySeconds> FHistory{};

    std::atomic<uint64_t> FPublished{0}, FConfirmed{0}, FDelivered{0}, FAcknowledged{0};
    // The highest confirmed publish and acknowledged delivery per channel: the first touched by the reading
    // thread alone, the second by the sending side alone.
    std::map<uint16_t, uint64_t> FConfirmedUpTo;
    std::map<uint16_t, uint64_t> FAcknowledgedUpTo;
};

} // namespace kez
