// Browsing a stream queue against the tests' broker: from a time only what came after it, from first all of
// it again, from an offset the rest; each browse into Received Messages, stopped by Stop, and the stream
// keeps every message.
#include "../common/CommandOutput.h"
#include "WindowFixture.h"

#include <QComboBox>
#include <QDateTime>

using namespace kez;
using namespace kez::test;

namespace {

constexpr int Timeout = 5000;

class StreamTest : public WindowTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(StartWithChannel(Channel));
        Type(Window->txtQueueName, Stream);
        ASSERT_TRUE(Window->AMQP->DeclareQueueEx(Channel, Stream, false, true, false, false, false, Timeout,
                                                 TkezAMQPArgumentTable(R"({"x-queue-type": "stream"})")));
        // Confirmed publishes are in the stream: no need to ask the broker's tools.
        ASSERT_TRUE(Window->AMQP->SelectConfirmEx(Channel, Timeout));
    }
    void TearDown() override { Window->AMQP->DeleteQueueEx(Channel, Stream, false, false, false, Timeout); }

    std::string StreamMessages() const {
        const std::string listing =
            CommandOutput(std::string(KEZ_TEST_BROKER_SCRIPT " ctl " KEZ_TEST_BROKER_DIR " ") +
                          std::to_string(KEZ_TEST_AMQP_PORT) + " list_queues -s name messages");
        const size_t at = listing.find(Stream + "\t");
        return at == std::string::npos
                   ? "not listed: " + listing
                   : listing.substr(at + Stream.size() + 1, listing.find('\n', at) - at - Stream.size() - 1);
    }
    bool Publish(const std::vector<std::string>& aBodies) {
        for (const std::string& body : aBodies)
            (void)Window->AMQP->PublishMessage(Channel, "", Stream, body, false, false);
        return Window->AMQP->WaitForConfirms(Channel, Timeout);
    }
    // Browses from aFrom (with aValue) until aCount rows came, then stops; the bodies of the rows that came.
    std::vector<std::string> Browse(int aFrom, const QString& aValue, int aCount) {
        TkezReceivedMessagesModel* rows = Window->ReceivedPage->ReceivedMessages;
        const int before = rows->rowCount();
        Window->cmbStreamFrom->setCurrentIndex(aFrom);
        Window->txtStreamFrom->setText(aValue);
        Click(Window->btnStreamBrowse);
        EXPECT_FALSE(Window->btnStreamBrowse->isEnabled());
        EXPECT_TRUE(PumpUntil([&] { return rows->rowCount() >= before + aCount; }))
            << rows->rowCount() - before << " of " << aCount;
        const size_t cancels = CountPrefix("#AMQP_basic_cancel_consume: " + Channel + " ");
        Click(Window->btnStreamStop);
        EXPECT_TRUE(PumpUntil(
            [&] { return CountPrefix("#AMQP_basic_cancel_consume: " + Channel + " ") == cancels + 1; }));
        std::vector<std::string> bodies;
        for (int row = before; row < rows->rowCount(); ++row) {
            bodies.push_back(rows->Item(row)->Body);
            EXPECT_EQ(rows->Item(row)->Settlement, rsAcked);
        }
        return bodies;
    }

    const std::string Channel = UniqueName("ch");
    const std::string Stream = UniqueName("stream");
};

TEST_F(StreamTest, BrowsesFromATimeFromFirstAndFromAnOffsetLeavingTheStreamAsItWas) {
    ASSERT_TRUE(Publish({"a1", "a2", "a3"}));
    // Stream times are whole seconds: the later messages go once the clock has passed the next one.
    const qint64 later = QDateTime::currentSecsSinceEpoch() + 1;
    ASSERT_TRUE(PumpUntil([&] { return QDateTime::currentMSecsSinceEpoch() >= later * 1000 + 100; }, 3000));
    ASSERT_TRUE(Publish({"b1", "b2", "b3"}));

    const QString time = QDateTime::fromSecsSinceEpoch(later, Qt::UTC).toString(Qt::ISODate);
    EXPECT_EQ(Browse(4, time, 3), (std::vector<std::string>{"b1", "b2", "b3"}));
    EXPECT_EQ(Browse(0, {}, 6), (std::vector<std::string>{"a1", "a2", "a3", "b1", "b2", "b3"}));
    EXPECT_EQ(Browse(3, "4", 2), (std::vector<std::string>{"b2", "b3"}));
    // The broker's count of the stream, published a moment ago, follows within its statistics interval.
    EXPECT_TRUE(PumpUntil([&] { return StreamMessages() == "6"; })) << StreamMessages();
    EXPECT_EQ(CountPrefix("#AMQP_reply_code: "), 0u) << testing::PrintToString(LogLines());
}

TEST_F(StreamTest, AnOffsetThatIsNoNumberIsRefusedAndAClosedChannelEndsTheBrowse) {
    Window->cmbStreamFrom->setCurrentIndex(3);
    Window->txtStreamFrom->setText("the middle");
    EXPECT_EQ(ModalBoxText([&] { Click(Window->btnStreamBrowse); }),
              "'the middle' is not a valid integer value");
    EXPECT_THAT(LastBoxTitle, testing::StartsWith("Offset"));
    EXPECT_TRUE(Window->btnStreamBrowse->isEnabled());
    EXPECT_EQ(CountPrefix("#AMQP_basic_consume: "), 0u);

    Window->cmbStreamFrom->setCurrentIndex(0);
    Click(Window->btnStreamBrowse);
    ASSERT_TRUE(PumpUntil([&] { return CountPrefix("#AMQP_basic_consume: " + Channel + " ") == 1; }));
    Window->AMQP->CloseChannel(Channel, 0, "", amqpClassNone, amqpMethodNone);
    EXPECT_TRUE(PumpUntil([&] { return Window->btnStreamBrowse->isEnabled(); }));
    EXPECT_FALSE(Window->btnStreamStop->isEnabled());
    EXPECT_EQ(Window->lblStreamState->text(), "Stopped: the channel closed");
    // Reopened for the queue's deletion.
    Click(Window->btnChannelOpen);
    ASSERT_TRUE(PumpUntil([&] { return CountPrefix("#AMQP_channel_open: " + Channel) == 2; }));
}

} // namespace
