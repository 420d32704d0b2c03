// On a clock the tests move by hand: a tick of a second passes when the test says so.
#include "../common/SteppedClock.h"
#include "ClientFixture.h"

#include <atomic>
#include <condition_variable>

using namespace kez;
using namespace kez::test;

namespace {

class THeartBeatProtocol : public TkezWSProtocolObject {
public:
    explicit THeartBeatProtocol(bool aAnswer) : FAnswer(aAnswer) { SetProtocol("hb"); }
    ~THeartBeatProtocol() override { ShutdownEvents(); }
    bool DoHeartBeat() override {
        ++Asked;
        return FAnswer;
    }
    std::atomic<int> Asked{0};

private:
    const bool FAnswer;
};

void EnableHeartBeat(TkezWSClient& aClient, int aInterval, int aTimeout = 0) {
    TkezWSHeartBeat_Options options;
    options.SetEnabled(true);
    options.SetInterval(aInterval);
    options.SetTimeout(aTimeout);
    aClient.SetHeartBeat(options);
}

TEST(HeartBeat, AProtocolComponentThatSendsItsOwnKeepAliveIsAskedFirst) {
    TClientFixture f(neNoSync);
    const auto clock = SteppedClock();
    f.Client->SetTimeSource(clock);
    THeartBeatProtocol protocol(true);
    f.Client->RegisterProtocol(&protocol);
    EnableHeartBeat(*f.Client, 1);
    auto peer = f.Connect();
    ASSERT_NE(peer, nullptr);
    StepUntil(*clock, 1000, [&] { return protocol.Asked >= 2; });
    EXPECT_TRUE(WaitUntil([&] { return protocol.Asked >= 2; }, 10000));
    // The transport wrote nothing of its own and kept no ping times.
    EXPECT_TRUE(peer->Receive(1, 100).empty());
    EXPECT_EQ(f.Client->Connection()->LastPing(), TkezDateTime{});
    f.Client->SetActive(false);
    f.Client->UnRegisterProtocol(&protocol);
}

TEST(HeartBeat, WithoutAProtocolKeepAliveTheClientPingsTheTime) {
    TClientFixture f(neNoSync);
    const auto clock = SteppedClock();
    f.Client->SetTimeSource(clock);
    THeartBeatProtocol protocol(false);
    f.Client->RegisterProtocol(&protocol);
    EnableHeartBeat(*f.Client, 1);
    auto peer = f.Connect();
    ASSERT_NE(peer, nullptr);
    clock->Advance(1000);
    const TBytes ping = peer->Receive(17, 10000);
    ASSERT_EQ(ping.size(), 17u);
    EXPECT_TRUE(std::all_of(ping.begin(), ping.end(), [](uint8_t c) { return c >= '0' && c <= '9'; }));
    EXPECT_GE(protocol.Asked, 1);
    f.Client->SetActive(false);
    f.Client->UnRegisterProtocol(&protocol);
}

TEST(HeartBeat, HandledBeforeHeartBeatSendsNothing) {
    TClientFixture f(neNoSync);
    const auto clock = SteppedClock();
    f.Client->SetTimeSource(clock);
    EnableHeartBeat(*f.Client, 1, 1);
    f.Client->OnBeforeHeartBeat = [&](TObject*, const TkezWSConnectionPtr&, bool& Handled) {
        Handled = true;
        f.Record("before-heartbeat");
    };
    auto peer = f.Connect();
    ASSERT_NE(peer, nullptr);
    StepUntil(*clock, 1000, [&] { return f.Log.CountPrefix("before-heartbeat") >= 2; });
    EXPECT_TRUE(f.Log.WaitForCount("before-heartbeat", 2, 10000));
    EXPECT_TRUE(peer->Receive(1, 100).empty());
    // No ping, so no time-out either: the connection stands.
    EXPECT_TRUE(f.Client->Active());
}

TEST(HeartBeat, AnUnansweredPingDropsTheConnectionAfterTheTimeout) {
    TClientFixture f(neNoSync);
    const auto clock = SteppedClock();
    f.Client->SetTimeSource(clock);
    EnableHeartBeat(*f.Client, 1, 1);
    auto peer = f.Connect();
    ASSERT_NE(peer, nullptr);
    StepUntil(*clock, 1000, [&] { return f.Log.Count("exception:conn:HeartBeat Timeout exceeded.") > 0; });
    EXPECT_TRUE(f.Log.WaitFor("exception:conn:HeartBeat Timeout exceeded.", 15000));
    EXPECT_TRUE(f.Log.WaitFor("disconnect"));
    EXPECT_TRUE(peer->WaitClosed());
    EXPECT_FALSE(f.Client->Active());
}

TEST(WatchDog, ReconnectsAtMostAttemptsTimes) {
    TClientFixture f(neNoSync);
    const auto clock = SteppedClock();
    f.Client->SetTimeSource(clock);
    f.Client->SetPort(UnusedPort());
    f.Client->WatchDog().SetEnabled(true);
    f.Client->WatchDog().SetInterval(1);
    f.Client->WatchDog().SetAttempts(3);
    f.Client->OnBeforeWatchDog = [&](TObject*, bool&) { f.Record("watchdog"); };
    f.Client->SetActive(true); // the first attempt fails and starts the watchdog
    StepUntil(*clock, 1000, [&] { return f.Log.CountPrefix("exception:none:Socket Error # 111") >= 4; });
    EXPECT_TRUE(f.Log.WaitForCount("exception:none:Socket Error # 111", 4, 15000));
    EXPECT_EQ(f.Log.CountPrefix("watchdog"), 3u);
    // It has stopped: no fourth period comes, however long the clock runs on.
    clock->Advance(10000);
    EXPECT_FALSE(f.Log.WaitForCount("watchdog", 4, 300));
}

TEST(WatchDog, UnlimitedAttemptsGoOnUntilTheServerIsBack) {
    TClientFixture f(neNoSync);
    const auto clock = SteppedClock();
    f.Client->SetTimeSource(clock);
    const uint16_t port = UnusedPort();
    f.Client->SetPort(port);
    f.Client->WatchDog().SetEnabled(true);
    f.Client->WatchDog().SetInterval(1);
    f.Client->SetActive(true);
    StepUntil(*clock, 1000, [&] { return f.Log.CountPrefix("exception:none:Socket Error # 111") >= 3; });
    EXPECT_TRUE(f.Log.WaitForCount("exception:none:Socket Error # 111", 3, 15000));
    TLoopbackServer back(port);
    StepUntil(*clock, 1000, [&] { return f.Log.Count("connect") > 0; });
    EXPECT_TRUE(f.Log.WaitFor("connect", 15000));
    auto peer = back.Accept();
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(f.Client->WatchDogAttempts(), 0);
    // A connection lost afterwards starts the watchdog again, which reconnects.
    peer->Close();
    EXPECT_TRUE(f.Log.WaitFor("disconnect")) << testing::PrintToString(f.Log.Events());
    StepUntil(*clock, 1000, [&] { return f.Log.CountPrefix("connect") >= 2; });
    EXPECT_TRUE(f.Log.WaitForCount("connect", 2, 15000));
    f.Client->SetActive(false); // clears the watchdog flag first: no further reconnect
    auto second = back.Accept();
    clock->Advance(10000);
    EXPECT_FALSE(f.Log.WaitForCount("connect", 3, 300));
}

TEST(WatchDog, BackoffDoublesTheWaitUpToTheLargestAndStartsAgainAfterAConnect) {
    TClientFixture f(neNoSync);
    const auto clock = SteppedClock();
    f.Client->SetTimeSource(clock);
    const uint16_t port = UnusedPort();
    f.Client->SetPort(port);
    f.Client->WatchDog().SetEnabled(true);
    f.Client->WatchDog().SetBackoff(true);
    f.Client->WatchDog().SetBackoffFirstDelay(200);
    f.Client->WatchDog().SetBackoffMaxDelay(1600);
    std::mutex lock;
    std::vector<int> delays; // the wait that each tick ended
    f.Client->OnBeforeWatchDog = [&](TObject*, bool&) {
        std::lock_guard guard(lock);
        delays.push_back(f.Client->WatchDogDelayMs());
    };
    f.Client->SetActive(true);
    // Steps of the largest delay: each brings one tick, whatever delay the tick before chose.
    StepUntil(*clock, 1600, [&] { return f.Log.CountPrefix("exception:none:Socket Error # 111") >= 7; });
    ASSERT_TRUE(f.Log.WaitForCount("exception:none:Socket Error # 111", 7, 30000));
    {
        std::lock_guard guard(lock);
        ASSERT_GE(delays.size(), 6u);
        const int bounds[] = {200, 400, 800, 1600, 1600, 1600};
        for (size_t i = 0; i < 6; ++i) {
            EXPECT_GE(delays[i], bounds[i] / 2) << "tick " << i;
            EXPECT_LE(delays[i], bounds[i]) << "tick " << i;
        }
    }
    TLoopbackServer back(port);
    StepUntil(*clock, 1600, [&] { return f.Log.Count("connect") > 0; });
    ASSERT_TRUE(f.Log.WaitFor("connect", 30000));
    auto peer = back.Accept();
    ASSERT_NE(peer, nullptr);
    const size_t ticksBefore = [&] {
        std::lock_guard guard(lock);
        return delays.size();
    }();
    peer->Close();
    // The loss after a connect waits the first delay again.
    StepUntil(*clock, 200, [&] {
        std::lock_guard guard(lock);
        return delays.size() > ticksBefore;
    });
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::lock_guard guard(lock);
            return delays.size() > ticksBefore;
        },
        30000));
    {
        std::lock_guard guard(lock);
        EXPECT_GE(delays[ticksBefore], 100);
        EXPECT_LE(delays[ticksBefore], 200);
    }
    f.Client->SetActive(false);
}

// A tick starts its connect on a thread of its own. However long that thread takes to get under way, the next
// tick leaves it alone instead of starting another beside it (under load one went twice, and the second read
// a backoff step that the first had not yet moved on).
TEST(WatchDog, ATickLeavesAConnectTheTickBeforeItStartedAlone) {
    TClientFixture f(neNoSync);
    f.Client->SetPort(UnusedPort());
    f.Client->WatchDog().SetEnabled(true);
    f.Client->WatchDog().SetBackoff(true);
    f.Client->WatchDog().SetBackoffFirstDelay(20);
    f.Client->WatchDog().SetBackoffMaxDelay(20);
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
    std::atomic<int> connects{0};
    f.Client->OnBeforeConnect = [&](TObject*) {
        f.Record("before connect");
        if (++connects != 2) return; // the watchdog's first connect is slow to get under way
        std::unique_lock guard(lock);
        changed.wait_for(guard, std::chrono::seconds(10), [&] { return released; });
    };
    f.Client->OnBeforeWatchDog = [&](TObject*, bool&) { f.Record("watchdog"); };
    f.Client->SetActive(true);
    ASSERT_TRUE(f.Log.WaitForCount("before connect", 2, 10000));
    EXPECT_FALSE(f.Log.WaitForCount("watchdog", 2, 300)); // while ticks come every 10 to 20 ms
    {
        std::lock_guard guard(lock);
        released = true;
    }
    changed.notify_all();
    EXPECT_TRUE(f.Log.WaitForCount("watchdog", 2, 10000)); // and once it failed, the watchdog goes on
    f.Client->SetActive(false);
}

TEST(WatchDog, HandledBeforeWatchDogMakesNoAttemptButCounts) {
    TClientFixture f(neNoSync);
    const auto clock = SteppedClock();
    f.Client->SetTimeSource(clock);
    f.Client->SetPort(UnusedPort());
    f.Client->WatchDog().SetEnabled(true);
    f.Client->WatchDog().SetInterval(1);
    f.Client->WatchDog().SetAttempts(2);
    f.Client->OnBeforeWatchDog = [&](TObject*, bool& Handled) {
        Handled = true;
        f.Record("watchdog");
    };
    f.Client->SetActive(true);
    StepUntil(*clock, 1000, [&] { return f.Log.CountPrefix("watchdog") >= 2; });
    EXPECT_TRUE(f.Log.WaitForCount("watchdog", 2, 10000));
    clock->Advance(10000);
    EXPECT_FALSE(f.Log.WaitForCount("watchdog", 3, 300));
    EXPECT_EQ(f.Log.CountPrefix("exception"), 1u); // only the first, manual attempt
}

} // namespace
