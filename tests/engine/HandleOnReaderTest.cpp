// Idle channels handled on the thread that read their frames (HandleOnReader): the handler runs there, in
// order, until it holds that thread; from then on reading has moved to a fresh thread and the channel goes
// back to its worker. The rest of the engine's suite runs this way too (the "reader." tests).
#include "ScriptedBroker.h"
#include "kezBase_ReadCycle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

using namespace kez;
using namespace kez::test;

namespace {

TBytes Delivery(uint16_t aChannel, uint64_t aTag) {
    return Join({MethodFrame(aChannel, 60, 60,
                             Wire().ShortStr("ctag").LongLong(aTag).Octet(0).ShortStr("x").ShortStr("k")),
                 ContentHeaderFrame(aChannel, 1), BodyFrame(aChannel, "m")});
}

std::string Delivered(uint64_t aTag) {
    char text[32];
    std::snprintf(text, sizeof text, "delivered %llu", static_cast<unsigned long long>(aTag));
    return text;
}

TEST(HandleOnReader, AnIdleChannelRunsOnTheReaderUntilItsHandlerHoldsIt) {
    for (const uint32_t workers : {0u, 2u}) {
        SCOPED_TRACE(workers == 0 ? "a thread per channel" : "a pool of two");
        TScriptedBroker broker(splitWhole);
        TkezAMQPOptions options = broker.Engine().AMQPOptions();
        options.SetChannelWorkers(workers);
        options.SetHandleOnReader(true);
        broker.Engine().SetAMQPOptions(options);
        broker.Handshake();
        const uint16_t channel = broker.OpenChannel("c");

        std::mutex lock;
        std::vector<uint64_t> tags;
        std::vector<bool> onReader;
        broker.Engine().OnAMQPBasicDeliver = [&](TObject*, const std::string&,
                                                 const TkezAMQPFramePayload_Method_BasicDeliver& aDeliver,
                                                 TkezAMQPMessageContent&) {
            TkezReadCycle* const cycle = TkezReadCycle::Current();
            {
                std::lock_guard guard(lock);
                tags.push_back(aDeliver.DeliveryTag());
                onReader.push_back(cycle != nullptr);
            }
            // The second delivery's handler is about to wait, as one that asks the broker something does.
            if (aDeliver.DeliveryTag() == 2) TkezReadCycle::HandOverCurrent();
            broker.Log.Add(Delivered(aDeliver.DeliveryTag()));
        };
        for (uint64_t tag = 1; tag <= 4; ++tag) {
            broker.Send(Delivery(channel, tag));
            ASSERT_TRUE(broker.Log.WaitFor(Delivered(tag)));
        }
        std::lock_guard guard(lock);
        EXPECT_EQ(tags, (std::vector<uint64_t>{1, 2, 3, 4}));
        EXPECT_EQ(onReader, (std::vector<bool>{true, true, false, false}));
    }
}

} // namespace
