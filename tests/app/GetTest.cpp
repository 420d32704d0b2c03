// Get Message with an ack mode and a count: each mode leaves the queue as the broker then reports it, the
// rows say how their messages were settled, and a requeueing mode still shows different messages.
#include "ReceivedFixture.h"

#include <QComboBox>
#include <QSpinBox>

using namespace kez;
using namespace kez::test;

namespace {

struct GetCase {
    const char* Name;
    int Mode;
    // Ready and unacknowledged on the broker after 3 of 5 were got, as rabbitmqctl prints them.
    const char* QueueAfter;
    const char* Settled;
    const char* Progress;
};

class GetModes : public ReceivedTest, public testing::WithParamInterface<GetCase> {};

TEST_P(GetModes, GetsTheCountOneByOneAndSettlesThemAsTheModeSays) {
    ASSERT_TRUE(PublishConfirmed({"m1", "m2", "m3", "m4", "m5"}));
    Window->cmbGetAckMode->setCurrentIndex(GetParam().Mode);
    Window->spinGetCount->setValue(3);
    Click(Window->btnGetMessage);
    ASSERT_TRUE(PumpUntil([&] { return Window->lblGetProgress->text() == GetParam().Progress; }))
        << Window->lblGetProgress->text().toStdString();
    EXPECT_TRUE(Window->btnGetMessage->isEnabled());

    TkezReceivedMessagesModel* rows = Window->ReceivedPage->ReceivedMessages;
    ASSERT_EQ(rows->rowCount(), 3);
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(rows->Item(row)->Body, std::string("m").append(std::to_string(row + 1)));
        EXPECT_EQ(Cell(row, TkezReceivedMessagesModel::colSettled), GetParam().Settled);
    }
    EXPECT_TRUE(PumpUntil([&] { return QueueCounts() == GetParam().QueueAfter; })) << QueueCounts();
    EXPECT_EQ(CountPrefix("#AMQP_reply_code: "), 0u) << testing::PrintToString(LogLines());
}

INSTANTIATE_TEST_SUITE_P(
    Received, GetModes,
    testing::Values(GetCase{"LeaveUnacked", 0, "2\t3", "", "Got 3 of 3, left unacked"},
                    GetCase{"Ack", 1, "2\t0", "acked", "Got 3 of 3, acked"},
                    GetCase{"Reject", 2, "2\t0", "rejected", "Got 3 of 3, rejected"},
                    GetCase{"RejectRequeue", 3, "5\t0", "rejected", "Got 3 of 3, rejected with requeue"},
                    GetCase{"NackRequeue", 4, "5\t0", "nacked", "Got 3 of 3, nacked with requeue"},
                    GetCase{"Automatic", 5, "2\t0", "auto", "Got 3 of 3, acked automatically"}),
    [](const testing::TestParamInfo<GetCase>& aInfo) { return aInfo.param.Name; });

TEST_F(ReceivedTest, AGetCountBeyondTheQueueStopsAtItsEndAndAClosedChannelEndsTheBatch) {
    ASSERT_TRUE(PublishConfirmed({"m1", "m2"}));
    Window->cmbGetAckMode->setCurrentIndex(1);
    Window->spinGetCount->setValue(10);
    Click(Window->btnGetMessage);
    ASSERT_TRUE(PumpUntil([&] {
        return Window->lblGetProgress->text() == "Got 2 of 10 (the queue is empty), acked";
    })) << Window->lblGetProgress->text().toStdString();
    EXPECT_EQ(CountPrefix("#AMQP_basic_GetEmpty: "), 1u);
    EXPECT_TRUE(PumpUntil([&] { return QueueCounts() == "0\t0"; })) << QueueCounts();

    // A get on a queue that does not exist: the broker closes the channel (404), and Get is free again.
    Type(Window->txtQueueName, Queue + "-missing");
    Click(Window->btnGetMessage);
    ASSERT_TRUE(PumpUntil([&] { return Window->btnGetMessage->isEnabled(); }));
    EXPECT_THAT(Window->lblGetProgress->text().toStdString(), testing::StartsWith("Stopped after 0 of 10"));
}

} // namespace
