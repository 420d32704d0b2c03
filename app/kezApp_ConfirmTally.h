// The broker's answers to the publish form's publishes, counted per channel and sequence number, with each
// answer's latency. Publishes are told in the order they were made on each channel, but from another thread
// than the answers: an answer may come before its publish is told, and is then kept until it is.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kez {

class TkezConfirmTally {
public:
    using TClock = std::chrono::steady_clock;
    enum TOutcome { coAcked, coNacked, coUnconfirmed };
    struct TSettled {
        std::string Channel;
        uint64_t Sequence = 0;
        TOutcome Outcome = coAcked;
    };
    struct TLatencies {
        TClock::duration Min{}, Median{}, Max{};
    };

    // A publish made at aAt; 0 for one on a channel outside confirm mode, counted but never answered. What
    // it settled at once: an answer that came first.
    std::vector<TSettled> Published(const std::string& aChannel, uint64_t aSequence, TClock::time_point aAt);
    // An ack or nack that came at aAt.
    std::vector<TSettled> Confirmed(const std::string& aChannel, uint64_t aSequence, bool aMultiple,
                                    bool aAck, TClock::time_point aAt);
    // Publishes a channel's close or the connection's drop left without an answer.
    std::vector<TSettled> Unconfirmed(const std::string& aChannel, const std::vector<uint64_t>& aSequences);

    uint64_t PublishedCount() const noexcept { return FPublished; }
    uint64_t AckedCount() const noexcept { return FAcked; }
    uint64_t NackedCount() const noexcept { return FNacked; }
    uint64_t UnconfirmedCount() const noexcept { return FUnconfirmed; }
    uint64_t WaitingCount() const noexcept;
    // From each publish to its ack or nack; none before the first.
    std::optional<TLatencies> Latencies() const;

private:
    struct TAnswer {
        TOutcome Outcome = coAcked;
        TClock::time_point At;
    };
    struct TChannel {
        // Told and not yet answered, with the time each was made.
        std::map<uint64_t, TClock::time_point> Waiting;
        // Answers to single numbers not told yet.
        std::map<uint64_t, TAnswer> Early;
        // Multiple answers, by the number they reach, for numbers not told yet.
        std::map<uint64_t, TAnswer> EarlyUpTo;
    };
    void Settle(const std::string& aChannel, uint64_t aSequence, TClock::time_point aMade,
                const TAnswer& aAnswer, std::vector<TSettled>& aSettled);

    std::map<std::string, TChannel> FChannels;
    uint64_t FPublished = 0, FAcked = 0, FNacked = 0, FUnconfirmed = 0;
    std::vector<TClock::duration> FLatencies;
};

} // namespace kez
