// The scheduler on a clock the test steps by hand: what is due runs, in order and at its own time, by the
// time Advance returns; nothing else runs, and no test waits for real time.
#include "kezBase_Scheduler.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

using namespace kez;

namespace {

// The actions that ran, each with the time it saw.
struct TRuns {
    std::mutex Lock;
    std::vector<std::string> Lines;
    void Add(const std::string& aName, int64_t aNowMs) {
        std::lock_guard guard(Lock);
        Lines.push_back(aName + "@" + std::to_string(aNowMs));
    }
    // Add and Take both hold the lock, so the record can be filled and emptied from different
    // threads.
    std::vector<std::string> Take() {
        std::lock_guard guard(Lock);
        // Returns what ran since the last Take and leaves the record empty, so each check sees
        // only its own step's runs.
        return std::exchange(Lines, {});
    }
};

struct SchedulerTest : testing::Test {
    // The stepped clock starts at 1000 ms, so an action added with a delay of 100 reports 1100.
    std::shared_ptr<TkezSteppedTime> Time = std::make_shared<TkezSteppedTime>(1000);
    TkezScheduler Scheduler{"test", Time};
    TRuns Runs;
    void Add(const std::string& aName, int64_t aDelayMs) {
        // aName is captured by value because the action runs after this call returns; it records
        // the scheduler's time at the moment it runs.
        Scheduler.After(aDelayMs, [this, aName] { Runs.Add(aName, Scheduler.NowMs()); });
    }
};

TEST_F(SchedulerTest, RunsWhatFellDueInTheOrderOfItsTimeEachAtItsOwnTime) {
    Add("late", 300);
    Add("early", 100);
    Add("also-early", 100);
    Add("later", 5000);
    // 299 ms reaches 1299: both 100 ms actions are due and run in the order they were added, while
    // the 300 ms one is not yet due.
    Time->Advance(299);
    EXPECT_EQ(Runs.Take(), (std::vector<std::string>{"early@1100", "also-early@1100"}));
    // One more millisecond reaches exactly 1300, and an action whose time equals the clock runs.
    Time->Advance(1);
    EXPECT_EQ(Runs.Take(), (std::vector<std::string>{"late@1300"}));
    Time->Advance(10000);
    EXPECT_EQ(Runs.Take(), (std::vector<std::string>{"later@6000"}));
}

TEST_F(SchedulerTest, AnActionAddedByAnotherWithinTheStepRunsAtItsTimeToo) {
    // A heartbeat of 10 s rescheduling itself: a minute is six beats, each at its time.
    std::function<void()> beat = [&] {
        Runs.Add("beat", Scheduler.NowMs());
        // Each beat schedules the next from its own run time, so within the single 60000 ms step
        // they still run at 11000, 21000 and on to 61000.
        Scheduler.After(10000, beat);
    };
    Scheduler.After(10000, beat);
    Time->Advance(60000);
    EXPECT_EQ(Runs.Take(), (std::vector<std::string>{"beat@11000", "beat@21000", "beat@31000", "beat@41000",
                                                     "beat@51000", "beat@61000"}));
}

TEST_F(SchedulerTest, ACancelledActionNeverRunsAndAStoppedSchedulerTakesNoMore) {
    const TkezScheduler::TTask cancelled =
        Scheduler.After(100, [this] { Runs.Add("cancelled", Scheduler.NowMs()); });
    Add("kept", 200);
    EXPECT_TRUE(Scheduler.Cancel(cancelled));
    // A second cancel of the same task finds nothing left to cancel.
    EXPECT_FALSE(Scheduler.Cancel(cancelled));
    Time->Advance(500);
    EXPECT_EQ(Runs.Take(), (std::vector<std::string>{"kept@1200"}));
    Scheduler.Stop();
    // Once stopped, After returns task 0 and takes no action.
    EXPECT_EQ(Scheduler.After(0, [] {}), 0u);
}

TEST(Scheduler, AnActionMayDestroyItsOwnScheduler) {
    auto time = std::make_shared<TkezSteppedTime>();
    auto scheduler = std::make_unique<TkezScheduler>("own", time);
    bool ran = false;
    scheduler->After(10, [&] {
        // The scheduler is destroyed while Advance is still running this action.
        scheduler.reset();
        ran = true;
    });
    time->Advance(10);
    EXPECT_TRUE(ran);
    EXPECT_EQ(scheduler, nullptr);
}

TEST(Scheduler, OnTheSteadyClockItRunsOnItsOwnThread) {
    TkezScheduler scheduler("steady");
    std::mutex lock;
    std::condition_variable ran;
    bool done = false, onItsThread = false;
    scheduler.After(1, [&] {
        std::lock_guard guard(lock);
        // Read inside the action; the test's own thread gets false below.
        onItsThread = scheduler.OnSchedulerThread();
        done = true;
        ran.notify_all();
    });
    std::unique_lock wait(lock);
    ASSERT_TRUE(ran.wait_for(wait, std::chrono::seconds(10), [&] { return done; }));
    EXPECT_TRUE(onItsThread);
    EXPECT_FALSE(scheduler.OnSchedulerThread());
}

} // namespace
