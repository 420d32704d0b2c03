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

        // A delivery that arrives while the channel's worker is still awake (after the channel's opening,
        // say) is rightly taken by that worker; so the test sends until two in a row ran on the reader, and
        // the second of them waits as a handler that asks the broker something does.
        std::mutex lock;
        std::vector<bool> onReader;
        uint64_t handedOverAt = 0;
        broker.Engine().OnAMQPBasicDeliver = [&](TObject*, const std::string&,
                                                 const TkezAMQPFramePayload_Method_BasicDeliver& aDeliver,
                                                 TkezAMQPMessageContent&) {
            const bool here = TkezReadCycle::Current() != nullptr;
            bool handOver = false;
            {
                std::lock_guard guard(lock);
                handOver = here && handedOverAt == 0 && !onReader.empty() && onReader.back();
                if (handOver) handedOverAt = aDeliver.DeliveryTag();
                onReader.push_back(here);
            }
            if (handOver) TkezReadCycle::HandOverCurrent();
            broker.Log.Add(Delivered(aDeliver.DeliveryTag()));
        };
        const uint64_t mostTries = 50;
        uint64_t tag = 0;
        auto deliver = [&] {
            ++tag;
            broker.Send(Delivery(channel, tag));
            return broker.Log.WaitFor(Delivered(tag));
        };
        while (tag < mostTries) {
            ASSERT_TRUE(deliver());
            std::lock_guard guard(lock);
            if (handedOverAt != 0) break;
        }
        for (int after = 0; after < 3; ++after)
            ASSERT_TRUE(deliver());

        std::lock_guard guard(lock);
        ASSERT_NE(handedOverAt, 0u) << "no two deliveries in a row ran on the reading thread";
        ASSERT_EQ(onReader.size(), tag);
        for (uint64_t t = handedOverAt + 1; t <= tag; ++t)
            EXPECT_FALSE(onReader[t - 1]) << "delivery " << t;
    }
}

} // namespace
