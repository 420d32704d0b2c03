#include "kezBase_ReadCycle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

using namespace kez;
using namespace std::chrono_literals;

namespace {

TEST(ReadCycle, DeferredWorkRunsInOrderOnItsThreadAndBriefWorkKeepsTheReading) {
    EXPECT_EQ(TkezReadCycle::Current(), nullptr);
    std::atomic<int> takeOvers{0};
    std::vector<int> ran;
    {
        TkezReadCycle cycle([&] { ++takeOvers; });
        EXPECT_EQ(TkezReadCycle::Current(), &cycle);
        std::thread([] { EXPECT_EQ(TkezReadCycle::Current(), nullptr); }).join();
        // Outside deferred work the thread is still reading: nothing may read in its place.
        TkezReadCycle::HandOverCurrent();
        for (int i = 0; i < 3; ++i)
            cycle.Defer([&ran, i] { ran.push_back(i); });
        cycle.Defer([] { throw std::runtime_error("a failing piece of work"); });
        cycle.Defer([&ran] { ran.push_back(3); });
        cycle.RunDeferred();
        cycle.RunDeferred();
        EXPECT_FALSE(cycle.HandedOver());
    }
    EXPECT_EQ(TkezReadCycle::Current(), nullptr);
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(takeOvers.load(), 0);
}

TEST(ReadCycle, WorkThatRunsLongOrWaitsHandsTheReadingOnOnce) {
    struct TCase {
        const char* Name;
        bool WaitsKnowingly;
    };
    for (const TCase& c : {TCase{"runs long", false}, TCase{"about to wait", true}}) {
        SCOPED_TRACE(c.Name);
        std::atomic<int> takeOvers{0};
        std::promise<std::thread::id> takenOverOn;
        auto taken = takenOverOn.get_future();
        TkezReadCycle cycle([&] {
            if (++takeOvers == 1) takenOverOn.set_value(std::this_thread::get_id());
        });
        cycle.Defer([&] {
            if (c.WaitsKnowingly) TkezReadCycle::HandOverCurrent();
            // Held until another thread reads: the watch must notice without this work's help.
            EXPECT_EQ(taken.wait_for(10s), std::future_status::ready);
            TkezReadCycle::HandOverCurrent();
        });
        cycle.RunDeferred();
        EXPECT_TRUE(cycle.HandedOver());
        EXPECT_EQ(takeOvers.load(), 1);
        // A known wait hands on at once, on the waiting thread; a long run is seen by the watch.
        EXPECT_EQ(taken.get() == std::this_thread::get_id(), c.WaitsKnowingly);
    }
}

} // namespace
