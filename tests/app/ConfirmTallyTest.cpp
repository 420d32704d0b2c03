// The publish form's tally of confirms: answers that overtake the publish they answer (the publishing thread
// tells the form after the reading thread heard the broker) are kept until it is told, then counted once.
#include "kezApp_ConfirmTally.h"

#include <gtest/gtest.h>

using namespace kez;

namespace {

using Clock = TkezConfirmTally::TClock;
using namespace std::chrono_literals;

std::vector<uint64_t> Sequences(const std::vector<TkezConfirmTally::TSettled>& aSettled) {
    std::vector<uint64_t> sequences;
    for (const auto& settled : aSettled)
        sequences.push_back(settled.Sequence);
    return sequences;
}

TEST(ConfirmTally, AnswersBeforeOrAfterTheirPublishCountOnceWithTheirLatency) {
    TkezConfirmTally tally;
    const Clock::time_point t0 = Clock::now();
    // In order: published, then acked.
    EXPECT_TRUE(tally.Published("a", 1, t0).empty());
    EXPECT_EQ(Sequences(tally.Confirmed("a", 1, false, true, t0 + 4ms)), std::vector<uint64_t>{1});
    // Overtaken: a nack for 2 and an ack of everything up to 4 before 2, 3 and 4 are told.
    EXPECT_TRUE(tally.Confirmed("a", 2, false, false, t0 + 5ms).empty());
    EXPECT_TRUE(tally.Confirmed("a", 4, true, true, t0 + 6ms).empty());
    EXPECT_EQ(tally.WaitingCount(), 0u);
    const auto two = tally.Published("a", 2, t0 + 3ms);
    ASSERT_EQ(two.size(), 1u);
    EXPECT_EQ(two[0].Outcome, TkezConfirmTally::coNacked);
    EXPECT_EQ(Sequences(tally.Published("a", 3, t0 + 3ms)), std::vector<uint64_t>{3});
    EXPECT_EQ(Sequences(tally.Published("a", 4, t0 + 3ms)), std::vector<uint64_t>{4});
    // 5 is past every answer so far: it waits, and the channel's close leaves it unconfirmed.
    EXPECT_TRUE(tally.Published("a", 5, t0).empty());
    EXPECT_EQ(tally.WaitingCount(), 1u);
    EXPECT_EQ(Sequences(tally.Unconfirmed("a", {5})), std::vector<uint64_t>{5});

    EXPECT_EQ(tally.PublishedCount(), 5u);
    EXPECT_EQ(tally.AckedCount(), 3u);
    EXPECT_EQ(tally.NackedCount(), 1u);
    EXPECT_EQ(tally.UnconfirmedCount(), 1u);
    const auto latencies = tally.Latencies();
    ASSERT_TRUE(latencies);
    EXPECT_EQ(latencies->Min, 2ms);
    EXPECT_EQ(latencies->Median, 3ms);
    EXPECT_EQ(latencies->Max, 4ms);
}

TEST(ConfirmTally, AnswersToPublishesNeverToldAreDroppedOnceLaterOnesAre) {
    TkezConfirmTally tally;
    const Clock::time_point t0 = Clock::now();
    // 1 and 2 went by another way (the one-line publish); their answers must not settle the form's 3.
    EXPECT_TRUE(tally.Confirmed("a", 1, false, true, t0).empty());
    EXPECT_TRUE(tally.Confirmed("a", 2, true, false, t0).empty());
    EXPECT_TRUE(tally.Published("a", 3, t0).empty());
    EXPECT_EQ(tally.WaitingCount(), 1u);
    // Another channel's numbers are its own; a publish outside confirm mode is counted and never waits.
    EXPECT_TRUE(tally.Published("b", 3, t0).empty());
    EXPECT_TRUE(tally.Published("b", 0, t0).empty());
    EXPECT_EQ(tally.WaitingCount(), 2u);
    EXPECT_EQ(tally.PublishedCount(), 3u);
    EXPECT_FALSE(tally.Latencies());
}

} // namespace
