// The confirm buffer's rules, with a publisher that numbers what it is given as a confirm channel does.
#include "kezAMQP_ConfirmBuffer.h"

#include <gtest/gtest.h>

using namespace kez;

namespace {

class ConfirmBuffer : public testing::Test {
protected:
    ConfirmBuffer() { Buffer.SetLimits(100, 1); }

    // Adds a message of aSize octets named aName on channel "c", tagged 1, 2, 3 ... in the order added; its
    // sequence number, or 0 while it waits.
    uint64_t Add(const std::string& aName, size_t aSize = 10, bool aUp = true) {
        TkezAMQPBufferedMessage message;
        message.Tag = ++FTags;
        message.Channel = "c";
        message.RoutingKey = aName;
        message.Body = TBytes(aSize, 'x');
        uint64_t sequence = 0;
        if (!Buffer.Add(message, aUp ? Publish : TkezAMQPConfirmBuffer::TPublish(), sequence))
            Full.push_back(aName);
        return sequence;
    }
    // The names published since the last look, in order.
    std::string Sent() { return std::exchange(FSent, {}); }

    TkezAMQPConfirmBuffer Buffer;
    uint64_t Next = 1;
    std::vector<std::string> Full;
    std::vector<TkezAMQPBufferedMessage> GivenUp;
    TkezAMQPConfirmBuffer::TPublish Publish = [this](const TkezAMQPBufferedMessage& aMessage) {
        FSent += aMessage.RoutingKey + " ";
        return Next++;
    };

    // The tags of the messages acked for good.
    std::vector<uint64_t> Done;

private:
    std::string FSent;
    uint64_t FTags = 0;
};

TEST_F(ConfirmBuffer, KeepsWhatIsUnackedWithinItsBoundAndLetsAckedMessagesGo) {
    EXPECT_EQ(Add("a"), 1u);
    EXPECT_EQ(Add("b"), 2u);
    EXPECT_EQ(Add("c", 80), 3u);
    EXPECT_EQ(Add("d"), 0u); // 110 octets would not fit
    EXPECT_EQ(Full, std::vector<std::string>{"d"});
    EXPECT_EQ(Sent(), "a b c ");
    EXPECT_FALSE(Buffer.Ack("c", 2, true, GivenUp)); // a and b
    EXPECT_EQ(Buffer.Count(), 1u);
    EXPECT_EQ(Buffer.Octets(), 80);
    EXPECT_FALSE(Buffer.Ack("c", 3, false, GivenUp));
    EXPECT_EQ(Buffer.Count(), 0u);
    EXPECT_TRUE(GivenUp.empty());
}

TEST_F(ConfirmBuffer, WhatALostConnectionLeftGoesAgainInOrderBeforeWhatWasPublishedWhileDown) {
    Add("a");
    Add("b");
    Add("c");
    Buffer.Ack("c", 1, false, GivenUp, 0, &Done);
    EXPECT_EQ(Done, std::vector<uint64_t>{1});
    Sent();
    Buffer.Unconfirmed("c", {2, 3});    // the connection dropped
    EXPECT_EQ(Add("d", 10, false), 0u); // down: it waits
    Next = 1;                           // a new connection numbers from 1
    EXPECT_EQ(Add("e"), 0u) << "newer than messages that wait, so it waits too";
    Buffer.Resend("c", Publish, true);
    EXPECT_EQ(Sent(), "b c d e ");
    Buffer.Ack("c", 4, true, GivenUp, 0, &Done);
    EXPECT_EQ(Buffer.Count(), 0u);
    // Each message's final ack names it by its tag, whatever numbers it had on the way.
    EXPECT_EQ(Done, (std::vector<uint64_t>{1, 2, 3, 4, 5}));
}

TEST_F(ConfirmBuffer, WhatTheLostConnectionReportsLateLeavesWhatTheNextOneNumberedAlike) {
    uint64_t connection = 1;
    const TkezAMQPConfirmBuffer::TPublish publish = [&](const TkezAMQPBufferedMessage&) {
        return TkezAMQPPublished(Next++, connection);
    };
    const auto add = [&](const std::string& aName) {
        TkezAMQPBufferedMessage message;
        message.Channel = "c";
        message.RoutingKey = aName;
        message.Body = TBytes(10, 'x');
        uint64_t sequence = 0;
        Buffer.Add(message, publish, sequence);
    };
    add("a");
    add("b");
    add("c");
    Buffer.Unconfirmed("c", {1, 2, 3}, 1); // the first connection dropped
    connection = 2;
    Next = 1;
    Buffer.Resend("c", publish, true); // numbered 1 to 3 again, on the second connection
    // The first connection's worker still had an ack and a return queued: they settle nothing now.
    EXPECT_FALSE(Buffer.Ack("c", 3, true, GivenUp, 1));
    Buffer.Returned("c", "", "a", TBytes(10, 'x'), 1);
    Buffer.Unconfirmed("c", {1}, 1);
    EXPECT_EQ(Buffer.Count(), 3u);
    EXPECT_FALSE(Buffer.Ack("c", 3, true, GivenUp, 2));
    EXPECT_EQ(Buffer.Count(), 0u) << "a returned message would have waited";
}

TEST_F(ConfirmBuffer, ANackOrAReturnSendsAMessageAgainUntilItsRetriesAreSpentThenGivesItUp) {
    Add("a");
    Add("b");
    Add("c");
    Sent();
    // b returned, then acked with the others: not delivered, so it waits.
    const TBytes body(10, 'x');
    Buffer.Returned("c", "", "b", body);
    EXPECT_TRUE(Buffer.Ack("c", 3, true, GivenUp, 0, &Done));
    EXPECT_EQ(Buffer.Count(), 1u);
    EXPECT_EQ(Done, (std::vector<uint64_t>{1, 3})) << "a returned message's ack is not its final one";
    // While the channel is renewed a new message waits as well.
    Buffer.SetRenewing("c", true);
    EXPECT_EQ(Add("d"), 0u);
    Buffer.Resend("c", Publish, true);
    EXPECT_EQ(Sent(), "b d ");
    EXPECT_FALSE(Buffer.Renewing("c"));
    // A second refusal of b spends its one retry: given up.
    EXPECT_FALSE(Buffer.Nack("c", 4, false, GivenUp));
    ASSERT_EQ(GivenUp.size(), 1u);
    EXPECT_EQ(GivenUp[0].RoutingKey, "b");
    EXPECT_EQ(GivenUp[0].Attempts, 2);
    EXPECT_EQ(GivenUp[0].Refusals, 2);
    EXPECT_EQ(Buffer.Count(), 1u);
    EXPECT_EQ(Buffer.Remove("c").size(), 1u); // the channel went: d comes out
    EXPECT_EQ(Buffer.Octets(), 0);
}

TEST_F(ConfirmBuffer, AWriteThatDropsTheConnectionLeavesItsMessageWaitingNotHung) {
    Add("a");
    Sent();
    // The failed write drops the connection on the publishing thread, which reports the channel unconfirmed
    // before the publish returns (its number was taken).
    const TkezAMQPConfirmBuffer::TPublish failing = [this](const TkezAMQPBufferedMessage&) {
        Buffer.Unconfirmed("c", {1, 2});
        return Next++;
    };
    TkezAMQPBufferedMessage message;
    message.Channel = "c";
    message.RoutingKey = "b";
    message.Body = TBytes(10, 'x');
    uint64_t sequence = 7;
    ASSERT_TRUE(Buffer.Add(message, failing, sequence));
    EXPECT_EQ(sequence, 0u);
    Next = 1;
    Buffer.Resend("c", Publish, true);
    EXPECT_EQ(Sent(), "a b ");
}

} // namespace
