// The wait between reconnect attempts.
#include "kezBase_Backoff.h"

#include <gtest/gtest.h>

using namespace kez;

namespace {

// One row: first delay and largest delay in milliseconds, the step number, the jitter fraction,
// and the delay the row expects.
struct TBackoffCase {
    int32_t FirstMs, MaxMs;
    int Step;
    double Jitter;
    int32_t ExpectedMs;
};

TEST(Backoff, DoublesPerStepUpToTheLargestAndJittersIntoTheUpperHalf) {
    // Jitter 0 gives half the step's delay and 1 the whole: step 3 of 100 is 800, so 0.5 gives
    // 600. Jitter outside 0..1 acts as its nearer end, and a first or largest delay of zero or
    // below yields 1.
    const TBackoffCase cases[] = {
        {100, 30000, 0, 1.0, 100},   {100, 30000, 0, 0.0, 50},
        {100, 30000, 1, 1.0, 200},   {100, 30000, 3, 0.5, 600},
        {100, 30000, 8, 1.0, 25600}, {100, 30000, 9, 1.0, 30000},
        {100, 30000, 9, 0.0, 15000}, {100, 30000, 1000000, 1.0, 30000}, // no overflow on a long outage
        {0, 1000, 0, 1.0, 1},        {-5, 1000, 0, 1.0, 1},
        {5000, 1000, 0, 1.0, 1000},  {100, 0, 4, 1.0, 1},
        {100, 30000, 0, 7.0, 100},   {100, 30000, 0, -3.0, 50},
    };
    for (const TBackoffCase& c : cases)
        EXPECT_EQ(BackoffDelayMs(c.FirstMs, c.MaxMs, c.Step, c.Jitter), c.ExpectedMs)
            << c.FirstMs << ".." << c.MaxMs << " step " << c.Step << " jitter " << c.Jitter;
}

TEST(Backoff, DrawnDelaysStayWithinTheirStepsBoundsAndVary) {
    int32_t lowest = 1 << 30, highest = 0;
    for (int i = 0; i < 200; ++i) {
        // Step 2 of 400 is 1600, so its jittered delay lies in 800..1600; this call passes no
        // jitter, so each draw picks its own.
        const int32_t delay = BackoffDelayMs(400, 30000, 2);
        ASSERT_GE(delay, 800);
        ASSERT_LE(delay, 1600);
        lowest = std::min(lowest, delay);
        highest = std::max(highest, delay);
    }
    EXPECT_LT(lowest, highest) << "every draw gave the same delay: no jitter";
}

} // namespace
