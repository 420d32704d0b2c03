// Channels on a pool of workers (ChannelWorkers): each channel's events in order and never two at once, and
// a handler that blocks holds only its own channel. The rest of the engine's suite runs on a pool as well
// (the "pool." tests).
#include "ScriptedBroker.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>

using namespace kez;
using namespace kez::test;

namespace {

class WorkerPool : public testing::Test {
protected:
    void StartWith(uint32_t aWorkers) {
        TkezAMQPOptions options = Broker.Engine().AMQPOptions();
        options.SetChannelWorkers(aWorkers);
        Broker.Engine().SetAMQPOptions(options);
        Broker.Handshake();
    }

    static TBytes Delivery(uint16_t aChannel, uint64_t aTag) {
        return Join({MethodFrame(aChannel, 60, 60,
                                 Wire().ShortStr("ctag").LongLong(aTag).Octet(0).ShortStr("x").ShortStr("k")),
                     ContentHeaderFrame(aChannel, 1), BodyFrame(aChannel, "m")});
    }

    TScriptedBroker Broker{splitRandom};
};

TEST_F(WorkerPool, ChannelsKeepTheirOrderAndNeverRunTwiceAtOnce) {
    constexpr int Channels = 16;
    constexpr uint64_t PerChannel = 300;
    StartWith(2);
    std::vector<uint16_t> numbers;
    for (int i = 0; i < Channels; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "c%d", i);
        numbers.push_back(Broker.OpenChannel(name));
    }

    std::array<std::atomic<int>, Channels> inside{};
    std::array<uint64_t, Channels> lastTag{};
    std::atomic<int> overlaps{0}, outOfOrder{0}, delivered{0};
    std::mutex threadsLock;
    std::set<std::thread::id> threads;
    Broker.Engine().OnAMQPBasicDeliver = [&](TObject*, const std::string& aChannel,
                                             const TkezAMQPFramePayload_Method_BasicDeliver& aDeliver,
                                             TkezAMQPMessageContent&) {
        const auto channel = static_cast<size_t>(std::stoi(aChannel.substr(1)));
        if (inside[channel].fetch_add(1) != 0) ++overlaps;
        // Long enough for another worker to come by this channel if it could.
        std::this_thread::yield();
        if (aDeliver.DeliveryTag() != lastTag[channel] + 1) ++outOfOrder;
        lastTag[channel] = aDeliver.DeliveryTag();
        {
            std::lock_guard guard(threadsLock);
            threads.insert(std::this_thread::get_id());
        }
        inside[channel].fetch_sub(1);
        ++delivered;
    };
    TBytes stream;
    for (uint64_t tag = 1; tag <= PerChannel; ++tag)
        for (const uint16_t number : numbers) {
            const TBytes message = Delivery(number, tag);
            stream.insert(stream.end(), message.begin(), message.end());
        }
    Broker.Send(stream);

    ASSERT_TRUE(WaitUntil([&] { return delivered.load() == Channels * static_cast<int>(PerChannel); }, 20000))
        << delivered.load();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(outOfOrder.load(), 0);
    std::lock_guard guard(threadsLock);
    EXPECT_LT(threads.size(), static_cast<size_t>(Channels));
}

TEST_F(WorkerPool, AHandlerThatBlocksHoldsOnlyItsOwnChannel) {
    StartWith(1);
    const uint16_t waiting = Broker.OpenChannel("waiting");
    const uint16_t other = Broker.OpenChannel("other");
    std::mutex lock;
    std::condition_variable changed;
    bool otherHandled = false;
    bool waitEnded = false;
    Broker.Engine().OnAMQPBasicDeliver = [&](TObject*, const std::string& aChannel,
                                             const TkezAMQPFramePayload_Method_BasicDeliver&,
                                             TkezAMQPMessageContent&) {
        std::unique_lock guard(lock);
        if (aChannel == "other") {
            otherHandled = true;
            changed.notify_all();
            return;
        }
        // The only worker is held here until the other channel's delivery has been handled elsewhere.
        Broker.Log.Add("blocking");
        waitEnded = changed.wait_for(guard, std::chrono::seconds(10), [&] { return otherHandled; });
        Broker.Log.Add("waited");
    };
    Broker.Send(Delivery(waiting, 1));
    ASSERT_TRUE(Broker.Log.WaitFor("blocking"));
    Broker.Send(Delivery(other, 1));

    EXPECT_TRUE(Broker.Log.WaitFor("waited", 15000));
    std::lock_guard guard(lock);
    EXPECT_TRUE(waitEnded);
    // Handled where they were read, both deliveries leave the pool's worker alone: reading moved on instead.
    if (!Broker.Engine().AMQPOptions().HandleOnReader()) {
        EXPECT_GE(Broker.Engine().Channels().WorkerPool()->Workers(), 2u);
    }
}

} // namespace
