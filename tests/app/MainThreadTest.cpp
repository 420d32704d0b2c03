// The library's main-thread dispatch on Qt's event loop, and the window's bridge from engine threads.
#include "WindowFixture.h"
#include "kezApp_GuiBridge.h"
#include "kezBase_MainThread.h"

#include <QThread>

#include <atomic>
#include <thread>

using namespace kez;
using namespace kez::test;

namespace {

TEST(QtMainThread, PostsInOrderSendsAndWaitsAndRunsAtOnceOnTheGuiThread) {
    QThread* gui = QThread::currentThread();
    // On the GUI thread both run at once.
    int direct = 0;
    MainThreadPost([&] { ++direct; });
    MainThreadSend([&] { ++direct; });
    EXPECT_EQ(direct, 2);

    std::vector<int> order;
    std::atomic<bool> sent{false};
    std::atomic<bool> elsewhere{false};
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i)
            MainThreadPost([&order, i, gui] {
                EXPECT_EQ(QThread::currentThread(), gui);
                order.push_back(i);
            });
        MainThreadSend([&] { elsewhere = QThread::currentThread() == gui; });
        sent = true;
    });
    EXPECT_TRUE(PumpUntil([&] { return sent.load(); }));
    worker.join();
    EXPECT_TRUE(elsewhere);
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[static_cast<size_t>(i)], i);
}

TEST(QtMainThread, AGuiThreadThatWaitsForAWorkerRunsTheWorkersSentCalls) {
    // Without the GUI thread's help the worker would wait for a loop that does not run: a deadlock.
    std::atomic<bool> ran{false};
    std::thread worker([&] { MainThreadSend([&] { ran = true; }); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ran && std::chrono::steady_clock::now() < deadline) {
        if (const auto dispatcher = MainThreadDispatcher()) dispatcher->RunWaitingCalls();
        std::this_thread::yield();
    }
    worker.join();
    EXPECT_TRUE(ran);
}

TEST(GuiBridge, InboxesCarryBatchesInOrderAndBoundedOnesDropTheOldest) {
    QObject context;
    TkezGuiBridge bridge(context);
    QThread* gui = QThread::currentThread();
    std::vector<std::string> order;
    std::vector<int> kept;
    size_t drains = 0;
    TkezGuiInbox<int> lines(bridge, TkezGuiInbox<int>::Unbounded, [&](std::deque<int> aItems) {
        EXPECT_EQ(QThread::currentThread(), gui);
        ++drains;
        for (const int item : aItems)
            order.push_back("line " + std::to_string(item));
    });
    TkezGuiInbox<int> bounded(bridge, 3, [&](std::deque<int> aItems) {
        kept.insert(kept.end(), aItems.begin(), aItems.end());
        order.push_back("bounded");
    });
    std::thread worker([&] {
        for (int i = 0; i < 1000; ++i)
            lines.Put(i);
        bridge.Post([&] { order.push_back("posted"); });
        for (int i = 0; i < 10; ++i)
            bounded.Put(i);
    });
    worker.join();
    // Nothing ran before the loop did; then the lines came in one drain, ahead of what was posted after them.
    EXPECT_TRUE(order.empty());
    EXPECT_TRUE(PumpUntil([&] { return !kept.empty(); }));
    EXPECT_EQ(drains, 1u);
    ASSERT_EQ(order.size(), 1002u);
    EXPECT_EQ(order.front(), "line 0");
    EXPECT_EQ(order[999], "line 999");
    EXPECT_EQ(order[1000], "posted");
    EXPECT_EQ(order[1001], "bounded");
    EXPECT_EQ(kept, (std::vector<int>{7, 8, 9}));
}

} // namespace
