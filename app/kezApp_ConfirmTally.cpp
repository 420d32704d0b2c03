/*
 * Matches the publish form's publishes to the broker's acks and nacks, per channel and sequence
 * number, counting outcomes and latencies. A publish and its answer may be told in either order.
 * Each channel therefore keeps the publishes still waiting, the single answers that came early,
 * and the early multiple answers keyed by the highest number they cover. Whichever call completes
 * a pair passes it to Settle, which counts it, records its latency and adds it to the list the
 * call returns. Unconfirmed settles what a close or a drop left unanswered, without any latency.
 */
#include "kezApp_ConfirmTally.h"

#include <algorithm>

namespace kez {

std::vector<TkezConfirmTally::TSettled>
TkezConfirmTally::Published(const std::string& aChannel, uint64_t aSequence, TClock::time_point aAt) {
    ++FPublished;
    std::vector<TSettled> settled;
    // Sequence 0 is counted as published but never tracked, and no channel entry is created for
    // it.
    if (aSequence == 0) return settled;
    TChannel& channel = FChannels[aChannel];
    // Numbers are told in order: answers kept for lower ones belong to publishes never told (the one-line
    // publish on the same channel), and go.
    channel.Early.erase(channel.Early.begin(), channel.Early.lower_bound(aSequence));
    channel.EarlyUpTo.erase(channel.EarlyUpTo.begin(), channel.EarlyUpTo.lower_bound(aSequence));
    if (const auto early = channel.Early.find(aSequence); early != channel.Early.end()) {
        // The answer is copied before erase invalidates the iterator.
        const TAnswer answer = early->second;
        channel.Early.erase(early);
        Settle(aChannel, aSequence, aAt, answer, settled);
    } else if (const auto upTo = channel.EarlyUpTo.lower_bound(aSequence); upTo != channel.EarlyUpTo.end()) {
        // An early multiple answer covers every number up to its key. With one kept for 10,
        // telling 7 finds key 10 and settles 7. The entry stays for 8..10, since only lower keys
        // are erased.
        Settle(aChannel, aSequence, aAt, upTo->second, settled);
    } else {
        // A publish with no answer yet waits here with the time it was made, for its latency.
        channel.Waiting.emplace(aSequence, aAt);
    }
    return settled;
}

std::vector<TkezConfirmTally::TSettled> TkezConfirmTally::Confirmed(const std::string& aChannel,
                                                                    uint64_t aSequence, bool aMultiple,
                                                                    bool aAck, TClock::time_point aAt) {
    std::vector<TSettled> settled;
    TChannel& channel = FChannels[aChannel];
    const TAnswer answer{aAck ? coAcked : coNacked, aAt};
    if (aMultiple) {
        // A multiple answer settles every waiting number up to and including aSequence. Waiting 3,
        // 5 and 9 with a multiple ack of 5 settles 3 and 5 and leaves 9. The answer is then kept
        // for numbers up to 5 not yet told.
        const auto end = channel.Waiting.upper_bound(aSequence);
        for (auto it = channel.Waiting.begin(); it != end; ++it)
            Settle(aChannel, it->first, it->second, answer, settled);
        channel.Waiting.erase(channel.Waiting.begin(), end);
        channel.EarlyUpTo.emplace(aSequence, answer);
    } else if (const auto waiting = channel.Waiting.find(aSequence); waiting != channel.Waiting.end()) {
        Settle(aChannel, aSequence, waiting->second, answer, settled);
        channel.Waiting.erase(waiting);
    } else {
        // A single answer to a number not yet told waits in Early until Published tells that
        // number.
        channel.Early.emplace(aSequence, answer);
    }
    return settled;
}

std::vector<TkezConfirmTally::TSettled>
TkezConfirmTally::Unconfirmed(const std::string& aChannel, const std::vector<uint64_t>& aSequences) {
    std::vector<TSettled> settled;
    TChannel& channel = FChannels[aChannel];
    // The time is only a placeholder here: Settle records no latency for unconfirmed.
    const TAnswer lost{coUnconfirmed, TClock::now()};
    for (const uint64_t sequence : aSequences) {
        if (const auto waiting = channel.Waiting.find(sequence); waiting != channel.Waiting.end()) {
            Settle(aChannel, sequence, waiting->second, lost, settled);
            channel.Waiting.erase(waiting);
        } else {
            // A number not yet told is kept as early, so its later Published settles it as
            // unconfirmed.
            channel.Early.emplace(sequence, lost);
        }
    }
    return settled;
}

void TkezConfirmTally::Settle(const std::string& aChannel, uint64_t aSequence, TClock::time_point aMade,
                              const TAnswer& aAnswer, std::vector<TSettled>& aSettled) {
    aSettled.push_back({aChannel, aSequence, aAnswer.Outcome});
    switch (aAnswer.Outcome) {
    case coAcked: ++FAcked; break;
    case coNacked: ++FNacked; break;
    case coUnconfirmed: ++FUnconfirmed; return;
    }
    // Latency is clamped at zero, so an answer stamped before its publish counts as 0 rather than
    // negative.
    FLatencies.push_back(std::max(aAnswer.At - aMade, TClock::duration::zero()));
}

uint64_t TkezConfirmTally::WaitingCount() const noexcept {
    // This sums the waiting publishes across all channels.
    uint64_t waiting = 0;
    for (const auto& [name, channel] : FChannels)
        waiting += channel.Waiting.size();
    return waiting;
}

std::optional<TkezConfirmTally::TLatencies> TkezConfirmTally::Latencies() const {
    if (FLatencies.empty()) return std::nullopt;
    std::vector<TClock::duration> sorted = FLatencies;
    // The vector is copied because this method is const. The median is the element at size/2 after
    // nth_element, so with 4 latencies it is the third smallest. Min and max come from the
    // original vector.
    const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
    std::nth_element(sorted.begin(), middle, sorted.end());
    const auto [min, max] = std::minmax_element(FLatencies.begin(), FLatencies.end());
    return TLatencies{*min, *middle, *max};
}

} // namespace kez
