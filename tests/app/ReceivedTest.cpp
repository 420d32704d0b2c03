// The received-messages page against the tests' broker: what a peer sent, field by field; bodies as text, hex
// and JSON; and settling from the table, checked with rabbitmqctl.
#include "ReceivedFixture.h"

#include <QDir>
#include <QFile>
#include <QSpinBox>
#include <QTreeWidgetItemIterator>

#include <map>

using namespace kez;
using namespace kez::test;

namespace {

constexpr int Timeout = 5000;

// The detail tree as path -> "type value", paths like "Headers/table/deeper/name".
std::map<std::string, std::string> TreeFields(QTreeWidget* aTree) {
    std::map<std::string, std::string> fields;
    for (QTreeWidgetItemIterator it(aTree); *it; ++it) {
        QString path = (*it)->text(0);
        for (QTreeWidgetItem* parent = (*it)->parent(); parent; parent = parent->parent())
            path = parent->text(0) + "/" + path;
        fields[path.toStdString()] = ((*it)->text(1) + " " + (*it)->text(2)).toStdString();
    }
    return fields;
}

TEST_F(ReceivedTest, ShowsEveryPropertyAndHeaderAPeerSentWithItsType) {
    const std::string peer = CommandOutput("/usr/bin/python3 " KEZ_TEST_PIKA_PEER " publish " +
                                           std::to_string(KEZ_TEST_AMQP_PORT) + " " + Queue);
    ASSERT_TRUE(GetOne()) << peer;
    using Col = TkezReceivedMessagesModel;
    EXPECT_EQ(Cell(0, Col::colKind), "get-ok");
    EXPECT_EQ(Cell(0, Col::colChannel).toStdString(), Channel);
    EXPECT_EQ(Cell(0, Col::colDeliveryTag), "1");
    EXPECT_EQ(Cell(0, Col::colRedelivered), "no");
    EXPECT_EQ(Cell(0, Col::colExchange), "");
    EXPECT_EQ(Cell(0, Col::colRoutingKey).toStdString(), Queue);
    EXPECT_EQ(Cell(0, Col::colSize), "9");
    EXPECT_EQ(Cell(0, Col::colContentType), "application/x-kez");

    Select(0);
    const auto fields = TreeFields(Window->ReceivedPage->viewMessage->treeFields);
    const std::map<std::string, std::string> expected = {
        {"Properties/content-type", "shortstr application/x-kez"},
        {"Properties/content-encoding", "shortstr gzip"},
        {"Properties/delivery-mode", "octet 2 (persistent)"},
        {"Properties/priority", "octet 7"},
        {"Properties/correlation-id", "shortstr corr-42"},
        {"Properties/reply-to", "shortstr reply-queue"},
        {"Properties/expiration", "shortstr 60000"},
        {"Properties/message-id", "shortstr msg-42"},
        {"Properties/timestamp", "timestamp 1700000000 (2023-11-14T22:13:20Z)"},
        {"Properties/type", "shortstr kez.test"},
        {"Properties/user-id", "shortstr guest"},
        {"Properties/app-id", "shortstr pika-peer"},
        {"Headers/text", "string Grüße"},
        {"Headers/int32", "int32 42"},
        {"Headers/negative", "int32 -7"},
        {"Headers/int64", "int64 5000000000"},
        {"Headers/true", "boolean true"},
        {"Headers/false", "boolean false"},
        {"Headers/decimal", "decimal 1.5"},
        {"Headers/stamp", "timestamp 1700000000 (2023-11-14T22:13:20Z)"},
        {"Headers/table", "table 2 item(s)"},
        {"Headers/table/inner", "int32 1"},
        {"Headers/table/deeper/name", "string x"},
        {"Headers/array", "array 3 item(s)"},
        {"Headers/array/[0]", "int32 1"},
        {"Headers/array/[1]", "string two"},
        {"Headers/array/[2]", "boolean true"},
        {"Headers/bytes", "bytes 01fe"},
        {"Headers/void", "void null"},
    };
    for (const auto& [path, value] : expected) {
        const auto found = fields.find(path);
        EXPECT_TRUE(found != fields.end() && found->second == value)
            << path << ": " << (found == fields.end() ? "missing" : found->second);
    }
    // No property the peer did not send, though a default stands behind each (cluster-id).
    EXPECT_EQ(fields.count("Properties/cluster-id"), 0u);
    EXPECT_EQ(Window->ReceivedPage->viewMessage->memoBodyText->toPlainText(), "from pika");
    EXPECT_EQ(Window->ReceivedPage->viewMessage->lblBodySize->text(), "Body: 9 octets");
}

TEST_F(ReceivedTest, ShowsABinaryBodyInHexAJsonBodyPrettyPrintedAndSaysWhereItCutABody) {
    Publish(std::string("\x00\x01\xff"
                        "abc",
                        6),
            "application/octet-stream");
    Publish(R"({"a":1,"b":[true,null]})", "application/json");
    Window->ReceivedPage->spinBodyCap->setValue(1000);
    Publish(std::string(3000, 'z'));
    ASSERT_TRUE(GetOne());
    ASSERT_TRUE(GetOne());
    ASSERT_TRUE(GetOne());
    TkezMessageView* view = Window->ReceivedPage->viewMessage;

    Select(0);
    EXPECT_EQ(view->tabsBody->currentWidget(), view->memoBodyHex);
    EXPECT_EQ(view->memoBodyHex->toPlainText().toStdString(),
              "00000000  00 01 ff 61 62 63                                |...abc|");
    Select(1);
    EXPECT_EQ(view->tabsBody->currentWidget(), view->memoBodyJson);
    EXPECT_EQ(view->memoBodyJson->toPlainText().toStdString(),
              "{\n    \"a\": 1,\n    \"b\": [\n        true,\n"
              "        null\n    ]\n}");
    Select(2);
    EXPECT_EQ(view->lblBodySize->text(), "Body: 3000 octets, the first 1000 kept");
    EXPECT_EQ(view->memoBodyText->toPlainText().size(), 1000);
    EXPECT_EQ(Cell(2, TkezReceivedMessagesModel::colSize), "3000");

    // Saved as the octets kept.
    const QString path = QDir::temp().filePath(QString::fromStdString(UniqueName("kez-body")));
    Select(0);
    ASSERT_TRUE(Window->ReceivedPage->SaveSelectedBody(path));
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray("\x00\x01\xff"
                                          "abc",
                                          6));
    saved.remove();
}

TEST_F(ReceivedTest, AckNackAndRejectFromTheTableDoWhatTheBrokerThenReports) {
    ASSERT_TRUE(ConsumeUnacknowledged(5, "received-test"));
    // The consumer goes; its five unacknowledged messages stay with the channel.
    ASSERT_TRUE(Window->AMQP->CancelConsumeEx(Channel, "received-test", Timeout));
    EXPECT_TRUE(PumpUntil([&] { return QueueCounts() == "0\t5"; })) << QueueCounts();

    TkezMessageView* view = Window->ReceivedPage->viewMessage;
    Select(1); // tag 2, and with it tag 1
    view->chkUpToThis->setChecked(true);
    Click(view->btnAck);
    view->chkUpToThis->setChecked(false);
    Select(2); // tag 3, dropped
    view->chkRequeue->setChecked(false);
    Click(view->btnReject);
    Select(4); // tags 4 and 5, back to the queue
    view->chkUpToThis->setChecked(true);
    view->chkRequeue->setChecked(true);
    Click(view->btnNack);
    EXPECT_TRUE(PumpUntil([&] { return QueueCounts() == "2\t0"; })) << QueueCounts();
    using Col = TkezReceivedMessagesModel;
    EXPECT_EQ(Cell(0, Col::colSettled), "acked");
    EXPECT_EQ(Cell(1, Col::colSettled), "acked");
    EXPECT_EQ(Cell(2, Col::colSettled), "rejected");
    EXPECT_EQ(Cell(3, Col::colSettled), "nacked");
    EXPECT_EQ(Cell(4, Col::colSettled), "nacked");
    // The channel is still open: nothing the table sent was refused.
    EXPECT_EQ(CountPrefix("#AMQP_channel_Close"), 0u);
}

TEST_F(ReceivedTest, KeepsOnlyTheLastMessagesItIsToldTo) {
    Window->ReceivedPage->spinKeepMessages->setValue(3);
    for (int i = 1; i <= 5; ++i)
        Publish(std::string("m").append(std::to_string(i)));
    Window->chkConsumeNoAck->setChecked(true);
    Type(Window->txtConsumeConsumerTag, "");
    Click(Window->btnConsume);
    ASSERT_TRUE(PumpUntil([&] { return CountPrefix("#AMQP_basic_deliver") == 5; }));
    EXPECT_TRUE(PumpUntil([&] { return Cell(2, TkezReceivedMessagesModel::colDeliveryTag) == "5"; }));
    EXPECT_EQ(Window->ReceivedPage->ReceivedMessages->rowCount(), 3);
    EXPECT_EQ(Cell(0, TkezReceivedMessagesModel::colDeliveryTag), "3");
    // A no-ack consumer's deliveries were settled by the broker: nothing to ack.
    EXPECT_EQ(Cell(2, TkezReceivedMessagesModel::colSettled), "auto");
    Select(2);
    EXPECT_FALSE(Window->ReceivedPage->viewMessage->btnAck->isEnabled());
}

// The JSON view shows what was sent: members in their order, numbers as written, a lone scalar as JSON.
TEST_F(ReceivedTest, TheJsonViewShowsMembersInTheirOrderNumbersAsWrittenAndScalars) {
    Publish(R"({"z":1,"a":1.50})", "application/json");
    Publish("42", "application/json");
    ASSERT_TRUE(GetOne());
    ASSERT_TRUE(GetOne());
    TkezMessageView* view = Window->ReceivedPage->viewMessage;
    Select(0);
    EXPECT_EQ(view->memoBodyJson->toPlainText().toStdString(), "{\n    \"z\": 1,\n    \"a\": 1.50\n}");
    Select(1);
    EXPECT_EQ(view->memoBodyJson->toPlainText().toStdString(), "42");
    EXPECT_EQ(view->tabsBody->currentWidget(), view->memoBodyJson);
}

// "Keep the last" applies a limit once it is typed in full, and the selection stays on its message while
// rows go: the detail, and what Ack would settle, never slide onto another message.
TEST_F(ReceivedTest, AKeepLimitAppliesWhenTypedAndTheSelectionNeverSlidesOntoAnotherMessage) {
    ASSERT_TRUE(ConsumeUnacknowledged(20, "keep-test"));
    TkezReceivedMessagesModel* rows = Window->ReceivedPage->ReceivedMessages;
    TkezMessageView* view = Window->ReceivedPage->viewMessage;
    Select(14);
    ASSERT_EQ(view->Message()->DeliveryTag, 15u);

    QSpinBox* keep = Window->ReceivedPage->spinKeepMessages;
    keep->setFocus();
    keep->selectAll();
    QTest::keyClicks(keep, "10");
    EXPECT_EQ(rows->rowCount(), 20) << "applied while typing";
    QTest::keyClick(keep, Qt::Key_Return);
    ASSERT_EQ(rows->rowCount(), 10);
    ASSERT_NE(view->Message(), nullptr);
    EXPECT_EQ(view->Message()->DeliveryTag, 15u);
    const QModelIndexList selected = Window->ReceivedPage->tableReceived->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(rows->Item(selected.front().row())->DeliveryTag, 15u);

    // The selected message itself goes: nothing stays selected, and nothing can be settled by mistake.
    keep->selectAll();
    QTest::keyClicks(keep, "3");
    QTest::keyClick(keep, Qt::Key_Return);
    ASSERT_EQ(rows->rowCount(), 3);
    EXPECT_EQ(view->Message(), nullptr);
    EXPECT_TRUE(Window->ReceivedPage->tableReceived->selectionModel()->selectedRows().isEmpty());
    EXPECT_FALSE(view->btnAck->isEnabled());
    Click(view->btnAck);
    EXPECT_TRUE(PumpUntil([&] { return QueueCounts() == "0\t20"; })) << QueueCounts();
}

// A settled message, or one of a closed channel, cannot be settled again: a second Ack would be refused with
// 406 and close the channel, consumer and all.
TEST_F(ReceivedTest, SettledRowsAndRowsOfAClosedChannelCannotBeSettled) {
    ASSERT_TRUE(ConsumeUnacknowledged(2, "settle-test"));
    TkezMessageView* view = Window->ReceivedPage->viewMessage;
    Select(0);
    EXPECT_TRUE(view->btnAck->isEnabled());
    Click(view->btnAck);
    for (QPushButton* button : {view->btnAck, view->btnNack, view->btnReject})
        EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();
    Click(view->btnAck);
    EXPECT_TRUE(PumpUntil([&] { return QueueCounts() == "0\t1"; })) << QueueCounts();

    // The channel closes, and opens again under its name: the old delivery tags mean nothing to it.
    Window->ChannelClose1->trigger();
    ASSERT_TRUE(WaitLine("#AMQP_channel_Close: " + Channel + " "));
    EXPECT_TRUE(
        PumpUntil([&] { return Cell(1, TkezReceivedMessagesModel::colSettled) == "channel closed"; }));
    Click(Window->btnChannelOpen);
    ASSERT_TRUE(PumpUntil([&] { return CountPrefix("#AMQP_channel_open: " + Channel) == 2; }));
    Select(1);
    EXPECT_FALSE(view->btnAck->isEnabled());
    EXPECT_EQ(CountPrefix("#AMQP_reply_code: "), 0u) << testing::PrintToString(LogLines());
}

} // namespace
