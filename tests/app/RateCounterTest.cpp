// The rates chart's counts, read off parsed frames as the engine's trace hands them over.
#include "../codec/WireBuilder.h"
#include "kezApp_RateCounter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

using namespace kez;
using kez::test::Wire;

namespace {

// Counts one frame as the window does: parsed, arguments read or not; aAt: when it passed.
void Count(TkezRateCounter& aCounter, bool aSent, uint16_t aClass, uint16_t aMethod, const Wire& aArguments,
           TkezRateCounter::TClock::time_point aAt = TkezRateCounter::TClock::now()) {
    TkezAMQPFrame frame;
    frame.Read(Wire::Frame(1, 1, Wire::Method(aClass, aMethod, aArguments)).Bytes(), 0);
    frame.Payload_Method().SetEveryMethod(true);
    bool read = true;
    try {
        frame.DoReadPayload();
    } catch (const std::exception&) {
        read = false;
    }
    aCounter.CountFrame(frame, aSent, read, aAt);
}

TEST(RateCounter, CountsWhatEachFrameSettlesOnce) {
    TkezRateCounter counter;
    const Wire publish = Wire().Short(0).ShortStr("").ShortStr("q").Octet(0);
    for (int i = 0; i < 3; ++i)
        Count(counter, true, 60, 40, publish);
    // The broker confirms the first two at once, then the third; a repeated ack settles nothing more.
    Count(counter, false, 60, 80, Wire().LongLong(2).Octet(1));
    Count(counter, false, 60, 120, Wire().LongLong(3).Octet(0));
    Count(counter, false, 60, 80, Wire().LongLong(3).Octet(1));
    const Wire deliver = Wire().ShortStr("c").LongLong(1).Octet(0).ShortStr("").ShortStr("q");
    Count(counter, false, 60, 60, deliver);
    // A delivery whose arguments are cut still counts by its name; an ack cut short settles nothing.
    Count(counter, false, 60, 60, Wire().ShortStr("c"));
    Count(counter, true, 60, 80, Wire().Long(1));
    Count(counter, true, 60, 90, Wire().LongLong(1).Octet(0));
    // A publish received, and a delivery sent, are not this side's.
    Count(counter, false, 60, 40, publish);
    Count(counter, true, 60, 60, deliver);
    const TkezRateCounter::TCounts counts = counter.Counts();
    EXPECT_EQ(counts.Published, 3u);
    EXPECT_EQ(counts.Confirmed, 3u);
    EXPECT_EQ(counts.Delivered, 2u);
    EXPECT_EQ(counts.Acknowledged, 1u);
}

// Each message counts in the second its frame passed, whenever the seconds are read; seconds before the
// counter began, and those older than its history, hold nothing.
TEST(RateCounter, CountsEachMessageInTheSecondItsFramePassed) {
    const auto start = TkezRateCounter::TClock::now();
    TkezRateCounter counter(start);
    const Wire publish = Wire().Short(0).ShortStr("").ShortStr("q").Octet(0);
    const auto at = [&](int aMilliseconds) { return start + std::chrono::milliseconds(aMilliseconds); };
    for (const int ms : {0, 999, 1000, 2500, 2501, 2999})
        Count(counter, true, 60, 40, publish, at(ms));
    const auto published = [&](int64_t aFirst, int64_t aEnd) {
        std::vector<uint64_t> counts;
        for (const TkezRateCounter::TCounts& second : counter.Seconds(aFirst, aEnd))
            counts.push_back(second.Published);
        return counts;
    };
    EXPECT_EQ(counter.SecondOf(at(2999)), 2);
    EXPECT_EQ(published(-1, 4), (std::vector<uint64_t>{0, 2, 1, 3, 0}));
    // Six hundred seconds on, the history has moved past the first one.
    Count(counter, true, 60, 40, publish, at(600500));
    EXPECT_EQ(published(0, 1), std::vector<uint64_t>{0}) << "second 0's slot now holds second 600";
    EXPECT_EQ(published(600, 601), std::vector<uint64_t>{1});
    EXPECT_EQ(counter.Counts().Published, 7u);
}

} // namespace
