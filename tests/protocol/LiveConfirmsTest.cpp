// Publisher confirms against the real broker: what it acks, what it nacks, and what a closed channel or a
// dropped connection leaves unconfirmed.
#include "LiveBroker.h"

#include <iostream>

using namespace kez;
using namespace kez::test;

namespace {

constexpr int Timeout = 5000;

// The fate of every sequence number, as the events tell it: each is acked, nacked or reported unconfirmed,
// exactly once. A multiple confirmation settles every number up to it not settled before.
class TConfirmTally {
public:
    enum TFate : char { fateNone, fateAcked, fateNacked, fateUnconfirmed };

    void Confirm(uint64_t aTag, bool aMultiple, TFate aFate) {
        std::lock_guard guard(FLock);
        ++FFrames;
        if (aMultiple) ++FMultiple;
        for (uint64_t n = aMultiple ? 1 : aTag; n <= aTag; ++n)
            if (!aMultiple || At(n) == fateNone) Settle(n, aFate);
    }
    void Unconfirmed(const std::vector<uint64_t>& aNumbers) {
        std::lock_guard guard(FLock);
        ++FUnconfirmedEvents;
        for (uint64_t n : aNumbers)
            Settle(n, fateUnconfirmed);
    }
    // The numbers from 1 to aLast with aFate.
    std::vector<uint64_t> With(TFate aFate, uint64_t aLast) {
        std::lock_guard guard(FLock);
        std::vector<uint64_t> numbers;
        for (uint64_t n = 1; n <= aLast; ++n)
            if (At(n) == aFate) numbers.push_back(n);
        return numbers;
    }
    int Frames() {
        std::lock_guard guard(FLock);
        return FFrames;
    }
    int MultipleFrames() {
        std::lock_guard guard(FLock);
        return FMultiple;
    }
    int UnconfirmedEvents() {
        std::lock_guard guard(FLock);
        return FUnconfirmedEvents;
    }
    int SettledTwice() {
        std::lock_guard guard(FLock);
        return FTwice;
    }

private:
    TFate At(uint64_t n) const { return n < FFates.size() ? FFates[n] : fateNone; }
    void Settle(uint64_t n, TFate aFate) {
        if (n >= FFates.size()) FFates.resize(n + 1, fateNone);
        if (FFates[n] != fateNone) ++FTwice;
        FFates[n] = aFate;
    }

    std::mutex FLock;
    std::vector<TFate> FFates;
    int FFrames = 0;
    int FMultiple = 0;
    int FUnconfirmedEvents = 0;
    int FTwice = 0;
};

std::vector<uint64_t> Range(uint64_t aFirst, uint64_t aLast) {
    std::vector<uint64_t> numbers;
    for (uint64_t n = aFirst; n <= aLast; ++n)
        numbers.push_back(n);
    return numbers;
}

class LiveConfirms : public testing::Test {
protected:
    void SetUp() override {
        TkezWSPClient_AMQP& a = AMQP();
        a.OnAMQPConfirmSelect = [this](TObject*, const std::string& c) { Broker.Log.Add("select:" + c); };
        a.OnAMQPConfirmAck = [this](TObject*, const std::string&, uint64_t aTag, bool aMultiple) {
            Tally.Confirm(aTag, aMultiple, TConfirmTally::fateAcked);
            Broker.Log.Add(std::string("ack:").append(std::to_string(aTag)));
        };
        a.OnAMQPConfirmNack = [this](TObject*, const std::string&, uint64_t aTag, bool aMultiple, bool) {
            Tally.Confirm(aTag, aMultiple, TConfirmTally::fateNacked);
        };
        a.OnAMQPUnconfirmed = [this](TObject*, const std::string& c, const std::vector<uint64_t>& aNumbers) {
            Tally.Unconfirmed(aNumbers);
            Broker.Log.Add("unconfirmed:" + c);
        };
        a.OnAMQPBasicReturn = [this](TObject*, const std::string&,
                                     const TkezAMQPFramePayload_Method_BasicReturn& r,
                                     TkezAMQPMessageContent&) {
            Broker.Log.Add(std::string("return:").append(std::to_string(r.ReplyCode())));
        };
        ASSERT_TRUE(Broker.Connect()) << testing::PrintToString(Broker.Log.Events());
        ASSERT_TRUE(a.OpenChannelEx("ch", Timeout));
        ASSERT_TRUE(a.SelectConfirmEx("ch", Timeout));
        ASSERT_TRUE(Broker.Log.WaitFor("select:ch"));
    }
    void TearDown() override {
        if (HasFailure()) std::cout << testing::PrintToString(Broker.Log.Events()) << '\n';
    }

    TkezWSPClient_AMQP& AMQP() { return *Broker.AMQP; }
    std::string Queue(const std::string& aArguments = {}) {
        const std::string name = UniqueName("confirm");
        EXPECT_TRUE(AMQP().DeclareQueueEx("ch", name, false, false, true, false, false, Timeout, aArguments));
        return name;
    }

    TLiveBroker Broker;
    TConfirmTally Tally;
};

TEST_F(LiveConfirms, TenThousandPublishesAreAllAckedInCoalescedAcksAndWaitForConfirmsIsTrue) {
    const std::string queue = Queue();
    constexpr uint64_t Count = 10000;
    for (uint64_t i = 1; i <= Count; ++i)
        ASSERT_EQ(AMQP().PublishMessage("ch", "", queue, "sixteen octets..", false, false), i);
    EXPECT_TRUE(AMQP().WaitForConfirms("ch", 30000));
    EXPECT_EQ(AMQP().OutstandingConfirms("ch"), 0u);
    EXPECT_EQ(Tally.With(TConfirmTally::fateAcked, Count).size(), Count);
    EXPECT_EQ(Tally.SettledTwice(), 0);
    EXPECT_GT(Tally.MultipleFrames(), 0);
    EXPECT_LT(Tally.Frames(), static_cast<int>(Count));
    std::cout << "10000 publishes confirmed by " << Tally.Frames() << " acks, " << Tally.MultipleFrames()
              << " of them multiple\n";
    // Confirmed means enqueued: the broker's count is exact at once.
    EXPECT_TRUE(AMQP().DeclareQueueEx("ch", queue, true, false, false, false, false, Timeout));
}

TEST_F(LiveConfirms, AFullQueueThatRejectsPublishesNacksExactlyTheOverflow) {
    const std::string queue = Queue(R"({"x-max-length":10,"x-overflow":"reject-publish"})");
    for (int i = 0; i < 15; ++i)
        AMQP().PublishMessage("ch", "", queue, std::string("m").append(std::to_string(i)), false, false);
    EXPECT_FALSE(AMQP().WaitForConfirms("ch", Timeout));
    EXPECT_EQ(AMQP().OutstandingConfirms("ch"), 0u);
    EXPECT_EQ(Tally.With(TConfirmTally::fateAcked, 15), Range(1, 10));
    EXPECT_EQ(Tally.With(TConfirmTally::fateNacked, 15), Range(11, 15));
    EXPECT_TRUE(AMQP().WaitForConfirms("ch", Timeout)); // nothing nacked since
}

TEST_F(LiveConfirms, APublishToAMissingExchangeClosesTheChannelAndReportsWhatWasLeftUnconfirmed) {
    std::vector<uint64_t> numbers;
    for (int i = 0; i < 3; ++i)
        if (const uint64_t n = AMQP().PublishMessage("ch", UniqueName("missing"), "k", "m", false, false))
            numbers.push_back(n);
    ASSERT_FALSE(numbers.empty());
    EXPECT_TRUE(Broker.Log.WaitFor("unconfirmed:ch"));
    EXPECT_EQ(Broker.Log.CountPrefix("channel-close:ch:404:broker:NOT_FOUND - no exchange"), 1u);
    EXPECT_EQ(Tally.With(TConfirmTally::fateUnconfirmed, 3), numbers);
    EXPECT_EQ(Tally.UnconfirmedEvents(), 1);
    EXPECT_FALSE(AMQP().WaitForConfirms("ch", Timeout));
}

TEST_F(LiveConfirms, AMandatoryUnroutablePublishComesBackAndIsThenAcked) {
    EXPECT_EQ(AMQP().PublishMessage("ch", "", UniqueName("nowhere"), "lost", true, false), 1u);
    EXPECT_TRUE(AMQP().WaitForConfirms("ch", Timeout));
    const std::vector<std::string> events = Broker.Log.Events();
    const auto returned = std::find(events.begin(), events.end(), "return:312");
    const auto acked = std::find(events.begin(), events.end(), "ack:1");
    ASSERT_NE(returned, events.end());
    ASSERT_NE(acked, events.end());
    EXPECT_LT(returned, acked);
}

TEST_F(LiveConfirms, TxSelectOnAConfirmChannelIsRefusedByTheBrokerWithAClearClose) {
    EXPECT_FALSE(AMQP().SelectTransactionEx("ch", Timeout));
    EXPECT_TRUE(Broker.Log.WaitForCount("channel-close:ch:406:broker:PRECONDITION_FAILED", 1));
}

TEST_F(LiveConfirms, ADroppedConnectionSettlesEveryPublishAsAckedOrUnconfirmedExactlyOnce) {
    const std::string queue = Queue();
    constexpr uint64_t Count = 3000;
    for (uint64_t i = 1; i <= Count; ++i)
        AMQP().PublishMessage("ch", "", queue, "sixteen octets..", false, false);
    Broker.Client->SetActive(false);
    EXPECT_TRUE(WaitUntil([&] {
        return Tally.With(TConfirmTally::fateAcked, Count).size() +
                   Tally.With(TConfirmTally::fateUnconfirmed, Count).size() ==
               Count;
    }));
    const size_t acked = Tally.With(TConfirmTally::fateAcked, Count).size();
    const size_t unconfirmed = Tally.With(TConfirmTally::fateUnconfirmed, Count).size();
    std::cout << "at the drop: " << acked << " acked, " << unconfirmed << " unconfirmed\n";
    EXPECT_EQ(acked + unconfirmed, Count);
    EXPECT_EQ(Tally.SettledTwice(), 0);
    EXPECT_LE(Tally.UnconfirmedEvents(), 1);
}

} // namespace
