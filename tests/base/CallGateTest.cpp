// The gate between an object and the threads that call into it: a close never lets the owner go while a call
// of another thread is inside.
#include "kezBase_CallGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

using namespace kez;

namespace {

TEST(CallGate, ACloseWaitsForASlowCallPastItsReportTimeAndSaysSo) {
    TkezCallGate gate;
    std::atomic<bool> inside{false}, left{false};
    std::thread caller([&] {
        const auto entry = gate.Enter();
        ASSERT_TRUE(entry);
        inside = true;
        // A handler that takes far longer than the close's report time, once the close has begun.
        while (gate.IsOpen())
            std::this_thread::yield();
        std::mutex lock;
        std::condition_variable never;
        std::unique_lock hold(lock);
        never.wait_for(hold, std::chrono::milliseconds(300));
        left = true;
    });
    while (!inside)
        std::this_thread::yield();
    testing::internal::CaptureStderr();
    gate.Close(20);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(left) << "the close returned with a call inside";
    EXPECT_NE(said.find("calls of 1 other thread(s) inside after 20 ms"), std::string::npos) << said;
    caller.join();
    EXPECT_FALSE(gate.Enter());
}

TEST(CallGate, TheClosingThreadsOwnCallIsNotWaitedFor) {
    TkezCallGate gate;
    const auto entry = gate.Enter();
    testing::internal::CaptureStderr();
    gate.Close(20);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(gate.IsOpen());
}

} // namespace
