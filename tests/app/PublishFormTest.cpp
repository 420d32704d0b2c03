// The publish form against the tests' broker: what it sends, read back by an independent client (pika);
// confirm mode's acks and nacks; a received message published again; a header value its type cannot hold.
#include "../common/CommandOutput.h"
#include "WindowFixture.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace kez;
using namespace kez::test;

namespace {

constexpr int Timeout = 5000;

class PublishFormTest : public WindowTest {
protected:
    // Runs before each test: the channel is opened first, and then the form is aimed at it, with
    // the queue's name as routing key. The exchange field is left as the form has it.
    void SetUp() override {
        ASSERT_TRUE(StartWithChannel(Channel));
        Form = Window->PublishForm;
        Type(Form->txtChannel, Channel);
        Type(Form->txtRoutingKey, Queue);
    }
    // Runs after every test, including the refused-header test, which declares no queue; the
    // delete's result is not checked.
    void TearDown() override { Window->AMQP->DeleteQueueEx(Channel, Queue, false, false, false, Timeout); }
    // aArguments is JSON text of queue arguments, as the overflow test passes; empty means none.
    bool Declare(const std::string& aArguments = {}) {
        // Shared with pika's connection, so neither exclusive nor auto-delete; removed at the end.
        return Window->AMQP->DeclareQueueEx(Channel, Queue, false, false, false, false, false, Timeout,
                                            aArguments);
    }

    // Each fixture builds its own channel and queue names from UniqueName, so tests do not share a
    // queue on the broker.
    const std::string Channel = UniqueName("ch");
    const std::string Queue = UniqueName("form");
    TkezPublishForm* Form = nullptr;
};

// One publish carrying every basic property and one header of each type that pika reports
// faithfully, then read back by pika outside this process.
TEST_F(PublishFormTest, WhatItSendsAPeerReadsBackIdentical) {
    ASSERT_TRUE(Declare());
    // Index 2 of the box yields delivery mode 2, as the expected properties below require.
    Form->cmbDeliveryMode->setCurrentIndex(2);
    Type(Form->txtPriority, "7");
    Type(Form->txtExpiration, "60000");
    Type(Form->txtTimestamp, "1700000000");
    Type(Form->txtMessageId, "msg-42");
    Type(Form->txtCorrelationId, "corr-42");
    Type(Form->txtReplyTo, "reply-queue");
    Type(Form->txtType, "kez.form");
    Type(Form->txtUserId, "kez"); // the window's user: RabbitMQ refuses any other
    Type(Form->txtAppId, "kez-window");
    Type(Form->txtContentType, "application/json");
    Type(Form->txtContentEncoding, "identity");
    Form->AddHeader("text", "string", "Grüße");
    // 60000 lies outside int16's range and fits uint16.
    Form->AddHeader("u16", "uint16", "60000");
    Form->AddHeader("i32", "int32", "42");
    // 4000000000 is above int32's maximum of 2147483647, so only the unsigned type holds it.
    Form->AddHeader("u32", "uint32", "4000000000");
    // 5000000000 is above uint32's maximum of 4294967295, so it needs 64 bits.
    Form->AddHeader("i64", "int64", "5000000000");
    Form->AddHeader("flag", "boolean", "true");
    Form->AddHeader("dec", "decimal", "12.345");
    Form->AddHeader("stamp", "timestamp", "2023-11-14T22:13:20Z");
    // Octets 0x01 and 0xfe; 0xfe is not valid UTF-8, so pika shows it as U+FFFD.
    Form->AddHeader("bytes", "bytes", "01 fe");
    Form->AddHeader("nothing", "void", "");
    Form->AddHeader("tbl", "table", R"({"a": 1, "b": "x"})");
    Form->AddHeader("arr", "array", R"([1, "two", true])");
    Form->memoBody->setPlainText(R"({"hello": "form"})");
    Click(Form->btnPublish);
    // The publish is checked only through the form's own counter before the queue is read.
    EXPECT_TRUE(PumpUntil([&] { return Form->PublishedCount() == 1; }));

    // The peer takes the port, the queue and a count of 1, and prints one JSON object describing
    // the message.
    const std::string line = CommandOutput("/usr/bin/python3 " KEZ_TEST_PIKA_PEER " read " +
                                           std::to_string(KEZ_TEST_AMQP_PORT) + " " + Queue + " 1");
    const QJsonObject read = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
    // Output that is not JSON parses to an empty object; the raw line is printed to show why.
    ASSERT_FALSE(read.isEmpty()) << line;
    // The peer reports the body hex-encoded, so the sent text is hex-encoded for the comparison.
    EXPECT_EQ(read["body"].toString(), QByteArray(R"({"hello": "form"})").toHex());
    const QJsonObject expectedProperties =
        QJsonDocument::fromJson(R"({"app_id": "kez-window", "content_encoding": "identity",
            "content_type": "application/json", "correlation_id": "corr-42", "delivery_mode": 2,
            "expiration": "60000", "message_id": "msg-42", "priority": 7, "reply_to": "reply-queue",
            "timestamp": 1700000000, "type": "kez.form", "user_id": "kez"})")
            .object();
    EXPECT_EQ(read["properties"].toObject(), expectedProperties) << line;
    // As pika reads them: decimals and timestamps as their text, bytes as UTF-8 with replacements. (pika
    // reads int8 as uint8 and the other way round, and a float as its integer part, so those stay out.)
    const QJsonObject expectedHeaders = QJsonDocument::fromJson(R"({"text": "Grüße", "u16": 60000, "i32": 42,
            "u32": 4000000000, "i64": 5000000000, "flag": true, "dec": "12.345",
            "stamp": "2023-11-14 22:13:20", "bytes": "\u0001\ufffd", "nothing": null,
            "tbl": {"a": 1, "b": "x"}, "arr": [1, "two", true]})")
                                            .object();
    EXPECT_EQ(read["headers"].toObject(), expectedHeaders) << line;
}

TEST_F(PublishFormTest, ConfirmModeCountsAcksAndTheNacksOfAQueueThatRejectsOverflow) {
    // With room for one message and reject-publish, the first of the three publishes is stored and
    // acked, and the second and third are refused and nacked: 1 ack, 2 nacks.
    ASSERT_TRUE(Declare(R"({"x-max-length": 1, "x-overflow": "reject-publish"})"));
    Form->spinCount->setValue(3);
    Form->chkConfirm->setChecked(true);
    Form->memoBody->setPlainText("one of three");
    Click(Form->btnPublish);
    // Acks and nacks may arrive in any grouping; only their total is awaited before the split is
    // checked.
    EXPECT_TRUE(PumpUntil([&] { return Form->AckedCount() + Form->NackedCount() == 3; }))
        << Form->lblConfirms->text().toStdString();
    EXPECT_EQ(Form->AckedCount(), 1u);
    EXPECT_EQ(Form->NackedCount(), 2u);
    // The label may lag the counters, so it gets its own wait.
    EXPECT_TRUE(PumpUntil([&] {
        return Form->lblConfirms->text() == "Published 3, acked 1, nacked 2, waiting 0, unconfirmed 0";
    })) << Form->lblConfirms->text().toStdString();
    // Rows follow publish sequence numbers: row 0 is #1, the one stored, and row 2 is #3, the last
    // refused.
    EXPECT_EQ(Form->listConfirms->item(0)->text().toStdString(), Channel + " #1 acked");
    EXPECT_EQ(Form->listConfirms->item(2)->text().toStdString(), Channel + " #3 nacked");
}

// The pika peer publishes a message; Get Message fetches it, and Publish Again copies its fields
// into the form.
TEST_F(PublishFormTest, AReceivedMessagePublishedAgainArrivesWithTheSameFields) {
    ASSERT_TRUE(Declare());
    CommandOutput("/usr/bin/python3 " KEZ_TEST_PIKA_PEER " publish " + std::to_string(KEZ_TEST_AMQP_PORT) +
                  " " + Queue);
    Type(Window->txtQueueName, Queue);
    Click(Window->btnGetMessage);
    ASSERT_TRUE(PumpUntil([&] { return Window->ReceivedPage->ReceivedMessages->rowCount() == 1; }));
    Window->ReceivedPage->tableReceived->selectRow(0);
    Click(Window->ReceivedPage->viewMessage->btnPublishAgain);
    EXPECT_EQ(Window->PageControl1->currentWidget(), Form);
    EXPECT_EQ(Form->txtContentType->text(), "application/x-kez");
    // One row per header the peer sent: 12 rows.
    EXPECT_EQ(Form->tableHeaders->rowCount(), 12);
    // pika's user is not the window's: the copy goes without it.
    Form->txtUserId->clear();
    Click(Form->btnPublish);
    // The run publishes on a thread of its own: the get follows it on the wire once it is told.
    ASSERT_TRUE(PumpUntil([&] { return Form->PublishedCount() == 1 && Form->btnPublish->isEnabled(); }));
    Click(Window->btnGetMessage);
    ASSERT_TRUE(PumpUntil([&] { return Window->ReceivedPage->ReceivedMessages->rowCount() == 2; }));
    const TkezReceivedMessage* first = Window->ReceivedPage->ReceivedMessages->Item(0);
    const TkezReceivedMessage* again = Window->ReceivedPage->ReceivedMessages->Item(1);
    EXPECT_EQ(again->Body, first->Body);
    EXPECT_EQ(again->Properties.HeaderFields(), first->Properties.HeaderFields());
    // The copy has every field the original had except the user id, whose flag bit is masked out
    // of the original's flags.
    EXPECT_EQ(again->Properties.PresentFlags(), first->Properties.PresentFlags() & ~amqpPropUserId);
    EXPECT_EQ(again->Properties.Priority(), first->Properties.Priority());
    EXPECT_EQ(again->Properties.TimeStamp(), first->Properties.TimeStamp());
}

// 100000 publishes of 1 KiB each are enough for the run to still be going when Cancel is clicked.
TEST_F(PublishFormTest, ARunPublishesOffTheGuiThreadWithProgressCancelChannelChoiceAndConfirmLatencies) {
    ASSERT_TRUE(Declare());
    EXPECT_GE(Form->cmbChannel->findText(QString::fromStdString(Channel)), 0);
    Form->spinCount->setValue(100000);
    Form->chkConfirm->setChecked(true);
    Form->memoBody->setPlainText(QString(1024, 'x'));
    Click(Form->btnPublish);
    // The GUI thread runs while the publishes go: it shows the run under way, and its Cancel is heard.
    ASSERT_TRUE(PumpUntil([&] { return Form->progressPublish->value() > 0; }));
    EXPECT_FALSE(Form->btnPublish->isEnabled());
    Click(Form->btnCancelPublish);
    ASSERT_TRUE(PumpUntil([&] { return Form->btnPublish->isEnabled(); }));
    // The progress value is the number of publishes made before the Cancel took effect.
    const int done = Form->progressPublish->value();
    EXPECT_LT(done, 100000);
    EXPECT_THAT(Form->progressPublish->text().toStdString(), testing::EndsWith("(cancelled)"));
    EXPECT_EQ(Form->PublishedCount(), static_cast<uint64_t>(done));
    // The queue has no limit, so each of those publishes is eventually acked.
    EXPECT_TRUE(PumpUntil([&] { return Form->AckedCount() == static_cast<uint64_t>(done); }))
        << Form->lblConfirms->text().toStdString();
    EXPECT_TRUE(PumpUntil([&] {
        return testing::Matches(
            testing::MatchesRegex("Confirm latency: min [0-9.]+ ms, median [0-9.]+ ms, max [0-9.]+ ms"))(
            Form->lblConfirmLatency->text().toStdString());
    })) << Form->lblConfirmLatency->text().toStdString();
    // Every publish made before the Cancel, and none after, reached the queue.
    const std::string listing =
        CommandOutput(std::string(KEZ_TEST_BROKER_SCRIPT " ctl " KEZ_TEST_BROKER_DIR " ") +
                      std::to_string(KEZ_TEST_AMQP_PORT) + " list_queues -s name messages");
    // The trailing newline stops a count of 12 matching a listing of 123.
    EXPECT_THAT(listing, testing::HasSubstr(Queue + "\t" + std::to_string(done) + "\n"));

    // A closed channel leaves the Channel box's list; the box keeps what is typed.
    Window->AMQP->CloseChannel(Channel, 0, "", amqpClassNone, amqpMethodNone);
    EXPECT_TRUE(PumpUntil([&] { return Form->cmbChannel->findText(QString::fromStdString(Channel)) < 0; }));
    EXPECT_EQ(Form->txtChannel->text().toStdString(), Channel);
    // Reopened under its name so that TearDown's delete has an open channel to go through.
    ASSERT_TRUE(Window->AMQP->OpenChannelEx(Channel, Timeout));
}

TEST_F(PublishFormTest, AHeaderValueItsTypeCannotHoldIsRefusedAndNothingIsSent) {
    // int8 holds -128 to 127, so 300 is refused before anything reaches the broker.
    Form->AddHeader("small", "int8", "300");
    // ModalBoxText returns the text of the box the click raises.
    EXPECT_EQ(ModalBoxText([&] { Click(Form->btnPublish); }),
              "Header small: '300' is not a valid int8 (-128 to 127)");
    EXPECT_EQ(LastBoxTitle, "Header small - AMQP Client - Lumbrix");
    EXPECT_EQ(Form->PublishedCount(), 0u);
}

} // namespace

namespace {

// Counts are compared as differences from a snapshot, since the counter already holds the
// fixture's own traffic.
TEST_F(PublishFormTest, TheRatesCountWhatWasPublishedConfirmedDeliveredAndAcknowledged) {
    ASSERT_TRUE(Declare());
    const TkezRateCounter::TCounts before = Window->RatesPage->Counter().Counts();
    Form->spinCount->setValue(20);
    Form->chkConfirm->setChecked(true);
    Click(Form->btnPublish);
    Type(Window->txtQueueName, Queue);
    Type(Window->txtConsumeConsumerTag, "rates");
    // A consumer without no-ack, so the broker waits for acks and Acknowledged can count them.
    Window->chkConsumeNoAck->setChecked(false);
    Click(Window->btnConsume);
    ASSERT_TRUE(PumpUntil([&] { return Window->ReceivedPage->ReceivedMessages->rowCount() == 20; }));
    // Row 19 is the last of 20; with "up to this" checked, one multiple ack settles all 20.
    Window->ReceivedPage->tableReceived->selectRow(19);
    Window->ReceivedPage->viewMessage->chkUpToThis->setChecked(true);
    Click(Window->ReceivedPage->viewMessage->btnAck);
    EXPECT_TRUE(PumpUntil([&] {
        const TkezRateCounter::TCounts now = Window->RatesPage->Counter().Counts();
        return now.Published - before.Published == 20 && now.Confirmed - before.Confirmed == 20 &&
               now.Delivered - before.Delivered == 20 && now.Acknowledged - before.Acknowledged == 20;
    }));
    // Sample updates the label now instead of waiting for the page's timer.
    Window->RatesPage->Sample();
    EXPECT_THAT(Window->RatesPage->lblRates->text().toStdString(), testing::StartsWith("Now: "));
}

} // namespace
