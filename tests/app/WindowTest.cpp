// The window against the live broker, driven through its controls as a person would.
#include "PacedPublisher.h"
#include "WindowFixture.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>

#include <atomic>
#include <iostream>
#include <set>
#include <thread>

using namespace kez;
using namespace kez::test;

namespace {

TEST_F(WindowTest, StartConnectsAndStopDisconnects) {
    ASSERT_TRUE(Start()) << testing::PrintToString(LogLines());
    EXPECT_FALSE(Window->pnlClientOptions->isEnabled());
    Click(Window->btnStop);
    // The socket's close code and one blank.
    EXPECT_TRUE(WaitLine("#AMQP_disconnected: 0 ")) << testing::PrintToString(LogLines());
    EXPECT_TRUE(Window->pnlClientOptions->isEnabled());
    EXPECT_FALSE(Window->WSClient->Active());
}

TEST_F(WindowTest, StartWithNothingListeningLogsTheExceptionAndKeepsThePanel) {
    Type(Window->txtDefaultPort, "26689");
    Click(Window->btnStart);
    // The message's second line ("Connection refused.") stands on a line of its own in the log.
    EXPECT_TRUE(WaitLine("#exception:Socket Error # 111")) << testing::PrintToString(LogLines());
    EXPECT_TRUE(Window->pnlClientOptions->isEnabled());
    EXPECT_FALSE(Window->WSClient->Active());
}

// A box the command cannot use shows the error display and sends nothing.
struct TRefusedBox {
    const char* Name;
    QLineEdit* TfrmClientPROTOCOL::*Box;
    const char* Text;
    QPushButton* TfrmClientPROTOCOL::*Button;
    const char* Message;
    // The box's name leads the error box's title.
    const char* Title;
};
void PrintTo(const TRefusedBox& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

class WindowRefusesBox : public WindowTest, public testing::WithParamInterface<TRefusedBox> {};

TEST_P(WindowRefusesBox, ShowsTheErrorAndSendsNothing) {
    const TRefusedBox& c = GetParam();
    const bool needsConnection = c.Button != &TfrmClientPROTOCOL::btnStart;
    if (needsConnection) {
        ASSERT_TRUE(Start());
        Click(Window->btnChannelOpen);
        ASSERT_TRUE(WaitLine("#AMQP_channel_open: MyChannel"));
    }
    const size_t before = LogCount();
    Type((*Window).*c.Box, c.Text);
    EXPECT_EQ(ModalBoxText([&] { Click((*Window).*c.Button); }), c.Message);
    EXPECT_EQ(LastBoxTitle, std::string(c.Title) + " - AMQP Client - Lumbrix");
    if (needsConnection) {
        // A round trip on the channel: a reply to anything sent before would have come first.
        Click(Window->btnSelectTransaction);
        ASSERT_TRUE(WaitLine("#AMQP_transaction_ok: [MyChannel] select"));
        for (const std::string& line : LogLines()) {
            EXPECT_THAT(line, testing::Not(testing::StartsWith("#AMQP_basic_qos")));
            EXPECT_THAT(line, testing::Not(testing::StartsWith("#AMQP_channel_Close")));
        }
    } else {
        EXPECT_FALSE(Window->WSClient->Active());
        EXPECT_TRUE(Window->pnlClientOptions->isEnabled());
        EXPECT_EQ(LogCount(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    , WindowRefusesBox,
    testing::Values(
        TRefusedBox{"PortNotANumber", &TfrmClientPROTOCOL::txtDefaultPort, "56x72",
                    &TfrmClientPROTOCOL::btnStart, "'56x72' is not a valid integer value", "Port"},
        TRefusedBox{"PortOutOfRange", &TfrmClientPROTOCOL::txtDefaultPort, "70000",
                    &TfrmClientPROTOCOL::btnStart,
                    "'70000' is not a valid port: it must lie between 1 and 65535", "Port"},
        TRefusedBox{"PrefetchCountOutOfRange", &TfrmClientPROTOCOL::txtQoSPrefetchCount, "70000",
                    &TfrmClientPROTOCOL::btnSetQoS,
                    "'70000' is not a valid prefetch count: it must lie between 0 and 65535",
                    "Prefetch count"},
        TRefusedBox{"PrefetchSizeNegative", &TfrmClientPROTOCOL::txtQoSPrefetchSize, "-1",
                    &TfrmClientPROTOCOL::btnSetQoS,
                    "'-1' is not a valid prefetch size: it must lie between 0 and 4294967295",
                    "Prefetch size"},
        TRefusedBox{"DeliveryTagNegative", &TfrmClientPROTOCOL::txtDeliveryTag, "-1",
                    &TfrmClientPROTOCOL::btnAckMessage,
                    "'-1' is not a valid delivery tag: it must lie between 0 and 9223372036854775807",
                    "Delivery tag"}),
    [](const auto& aInfo) { return std::string(aInfo.param.Name); });

TEST_F(WindowTest, WorksABrokerByHand) {
    ASSERT_TRUE(Start());
    const std::string channel = UniqueName("ch");
    const std::string exchange = UniqueName("ex");
    const std::string queue = UniqueName("q");
    Type(Window->txtChannelName, channel);
    Type(Window->txtExchangeName, exchange);
    Type(Window->txtQueueName, queue);
    Window->chkQueueAutoDelete->setChecked(true);

    Click(Window->btnChannelOpen);
    ASSERT_TRUE(WaitLine("#AMQP_channel_open: " + channel));
    EXPECT_TRUE(
        PumpUntil([&] { return Captions(Window->listChannels) == std::vector<std::string>{channel}; }));
    Click(Window->btnExchangeDeclare);
    EXPECT_TRUE(WaitLine("#AMQP_exchange_declare: [" + channel + "] " + exchange));
    Click(Window->btnQueueDeclare);
    EXPECT_TRUE(WaitLine("#AMQP_queue_declare: [" + channel + "] " + queue));
    EXPECT_TRUE(PumpUntil([&] { return Captions(Window->listQueues) == std::vector<std::string>{queue}; }));
    Click(Window->btnQueueBind); // blocks until the broker confirms
    EXPECT_TRUE(HasLine("#AMQP_queue_bind: [" + channel + "] " + queue + " --><-- " + exchange) ||
                WaitLine("#AMQP_queue_bind: [" + channel + "] " + queue + " --><-- " + exchange));

    // Publish, get: the delivery tag box is filled; ack it.
    Type(Window->txtRoutingKey, "direct");
    Type(Window->txtPublishMessage, "hello window");
    Click(Window->btnPublishMessage);
    EXPECT_TRUE(PumpUntil([&] {
        Click(Window->btnGetMessage);
        return PumpUntil([&] { return CountPrefix("#AMQP_basic_GetOk: ") > 0; }, 500);
    }));
    EXPECT_TRUE(HasLine("#AMQP_basic_GetOk: " + channel + " 0 hello window"))
        << testing::PrintToString(LogLines());
    EXPECT_TRUE(PumpUntil([&] { return Window->txtDeliveryTag->text() == "1"; }));
    Click(Window->btnAckMessage);
    Click(Window->btnGetMessage);
    EXPECT_TRUE(WaitLine("#AMQP_basic_GetEmpty: " + channel));

    // QoS with Global.
    Type(Window->txtQoSPrefetchCount, "10");
    Window->chkQoSGlobal->setChecked(true);
    Click(Window->btnSetQoS);
    EXPECT_TRUE(WaitLine("#AMQP_basic_qos: " + channel + " 0 10 -1"));

    // Consume: the deliver line has two blanks before the body.
    Type(Window->txtConsumeConsumerTag, "window-consumer");
    Window->chkConsumeNoAck->setChecked(true);
    Click(Window->btnConsume);
    EXPECT_TRUE(WaitLine("#AMQP_basic_consume: " + channel + " window-consumer"));
    Type(Window->txtPublishMessage, "to the consumer");
    Click(Window->btnPublishMessage);
    EXPECT_TRUE(WaitLine("#AMQP_basic_deliver: " + channel + " window-consumer  to the consumer"));
    Click(Window->btnCancelConsume);
    EXPECT_TRUE(WaitLine("#AMQP_basic_cancel_consume: " + channel + " window-consumer"));

    // Transactions.
    Click(Window->btnSelectTransaction); // blocks until Select-Ok
    Click(Window->btnCommitTransaction);
    Click(Window->btnRollbackTransaction);
    EXPECT_TRUE(WaitLine("#AMQP_transaction_ok: [" + channel + "] rollback"));
    EXPECT_TRUE(HasLine("#AMQP_transaction_ok: [" + channel + "] select"));
    EXPECT_TRUE(HasLine("#AMQP_transaction_ok: [" + channel + "] commit"));

    // Recover shows "ok" (RabbitMQ recovers only with requeue).
    Window->chkRecoverRequeue->setChecked(true);
    EXPECT_EQ(ModalBoxText([&] { Click(Window->btnRecoverMessage); }), "ok")
        << testing::PrintToString(LogLines());

    // Deleting empties the lists; closing the channel removes it.
    Window->DeleteExchange1->trigger();
    EXPECT_TRUE(WaitLine("#AMQP_exchange_delete: [" + channel + "] " + exchange));
    EXPECT_TRUE(PumpUntil([&] { return Window->listExchanges->count() == 0; }));
    Window->DeleteQueue1->trigger();
    EXPECT_TRUE(WaitLine("#AMQP_queue_delete: [" + channel + "] " + queue));
    EXPECT_TRUE(PumpUntil([&] { return Window->listQueues->count() == 0; }));
    Window->ChannelClose1->trigger();
    EXPECT_TRUE(WaitLine("#AMQP_channel_Close: " + channel + " "));
    EXPECT_TRUE(PumpUntil([&] { return Window->listChannels->count() == 0; }));
}

// What a new user missed: the broker's consumer tag and the latest delivery tag in their boxes, and lists
// that forget a closed channel's exchanges and queues and everything when the connection ends.
TEST_F(WindowTest, BoxesAndListsFollowWhatTheBrokerSaid) {
    ASSERT_TRUE(Start());
    const std::string channel = UniqueName("ch");
    const std::string exchange = UniqueName("ex");
    const std::string queue = UniqueName("q");
    Type(Window->txtChannelName, channel);
    Type(Window->txtExchangeName, exchange);
    Type(Window->txtQueueName, queue);
    Window->chkExchangeAutoDelete->setChecked(true);
    Window->chkQueueAutoDelete->setChecked(true);
    Click(Window->btnChannelOpen);
    ASSERT_TRUE(WaitLine("#AMQP_channel_open: " + channel));
    Click(Window->btnExchangeDeclare);
    Click(Window->btnQueueDeclare);
    ASSERT_TRUE(WaitLine("#AMQP_queue_declare: [" + channel + "] " + queue));
    Click(Window->btnQueueBind);
    ASSERT_TRUE(WaitLine("#AMQP_queue_bind: [" + channel + "] " + queue + " --><-- " + exchange));

    Type(Window->txtConsumeConsumerTag, "");
    Click(Window->btnConsume);
    ASSERT_TRUE(
        PumpUntil([&] { return CountPrefix("#AMQP_basic_consume: " + channel + " amq.ctag-") == 1; }));
    const std::string tag = Window->txtConsumeConsumerTag->text().toStdString();
    EXPECT_TRUE(HasLine("#AMQP_basic_consume: " + channel + " " + tag)) << tag;
    Type(Window->txtRoutingKey, "direct");
    for (const char* body : {"first", "second"}) {
        Type(Window->txtPublishMessage, body);
        Click(Window->btnPublishMessage);
    }
    EXPECT_TRUE(WaitLine("#AMQP_basic_deliver: " + channel + " " + tag + "  second"));
    EXPECT_TRUE(PumpUntil([&] { return Window->txtDeliveryTag->text() == "2"; }));
    Click(Window->btnCancelConsume);
    EXPECT_TRUE(WaitLine("#AMQP_basic_cancel_consume: " + channel + " " + tag));

    Window->ChannelClose1->trigger();
    EXPECT_TRUE(WaitLine("#AMQP_channel_Close: " + channel + " "));
    EXPECT_TRUE(
        PumpUntil([&] { return Window->listExchanges->count() == 0 && Window->listQueues->count() == 0; }));
    EXPECT_EQ(Window->Exchanges().Count(), 0);
    EXPECT_EQ(Window->Queues().Count(), 0);

    Click(Window->btnChannelOpen);
    ASSERT_TRUE(PumpUntil([&] { return CountPrefix("#AMQP_channel_open: " + channel) == 2; }));
    Click(Window->btnQueueDeclare);
    EXPECT_TRUE(PumpUntil([&] { return Captions(Window->listQueues) == std::vector<std::string>{queue}; }));
    Click(Window->btnStop);
    EXPECT_TRUE(PumpUntil([&] { return Window->listQueues->count() == 0 && Window->Queues().Count() == 0; }));
}

TEST_F(WindowTest, ListsFollowTheBookkeeping) {
    ASSERT_TRUE(Start());
    const std::string channel = UniqueName("ch");
    const std::string exchange = UniqueName("ex");
    Type(Window->txtChannelName, channel);
    Type(Window->txtExchangeName, exchange);
    Window->chkExchangeAutoDelete->setChecked(true);
    Click(Window->btnChannelOpen);
    ASSERT_TRUE(WaitLine("#AMQP_channel_open: " + channel));
    Click(Window->btnQueueDeclare); // MyQueue, on this channel
    ASSERT_TRUE(WaitLine("#AMQP_queue_declare: [" + channel + "] MyQueue"));
    // Two confirmed declarations: the name twice.
    Click(Window->btnExchangeDeclare);
    Click(Window->btnExchangeDeclare);
    EXPECT_TRUE(PumpUntil([&] {
        return Captions(Window->listExchanges) == std::vector<std::string>{exchange, exchange};
    }));
    // Clicking empty space in the channel list empties the exchange list only.
    Window->listChannels->setCurrentRow(0);
    QTest::mouseClick(Window->listChannels->viewport(), Qt::LeftButton, {}, QPoint(60, 170));
    EXPECT_EQ(Window->listExchanges->count(), 0);
    EXPECT_EQ(Captions(Window->listQueues), std::vector<std::string>{"MyQueue"});
    // Clicking the channel shows its exchanges again.
    const QRect item = Window->listChannels->visualItemRect(Window->listChannels->item(0));
    QTest::mouseClick(Window->listChannels->viewport(), Qt::LeftButton, {}, item.center());
    EXPECT_EQ(Window->txtChannelName->text().toStdString(), channel);
    EXPECT_EQ(Captions(Window->listExchanges), (std::vector<std::string>{exchange, exchange}));
    // One confirmed deletion removes one line.
    Window->DeleteExchange1->trigger();
    EXPECT_TRUE(
        PumpUntil([&] { return Captions(Window->listExchanges) == std::vector<std::string>{exchange}; }));
    Window->DeleteQueue1->trigger();
    EXPECT_TRUE(WaitLine("#AMQP_queue_delete: [" + channel + "] MyQueue"));
    // The connection's end empties the channel and exchange lists.
    Click(Window->btnStop);
    EXPECT_TRUE(
        PumpUntil([&] { return Window->listChannels->count() == 0 && Window->listExchanges->count() == 0; }));
}

} // namespace

namespace {

// With the font the window actually gets on this machine: every button's caption fits its width, every tab's
// caption its tab, and no label or check box, sized to its caption, runs into another control.
// At the window's first size and on a smaller screen, on every page: what a layout places gets at least the
// room it asks for (boxes their height, captions their width), and captions at fixed places fit there.
class WindowAtSize : public WindowTest, public testing::WithParamInterface<QSize> {};

TEST_P(WindowAtSize, EveryPageGivesItsControlsTheirSizeAndClipsNoCaption) {
    std::cout << "window font: " << QFontInfo(Window->font()).family().toStdString() << " "
              << QFontInfo(Window->font()).pixelSize() << " px\n";
    Window->resize(GetParam());
    std::set<std::string> clipped;
    const auto name = [](const QWidget* aWidget, const QString& aCaption) {
        return (aWidget->objectName() + " \"" + aCaption + "\" " + aWidget->metaObject()->className())
            .toStdString();
    };
    // Controls at fixed places keep their sizes; their captions are checked against the room they have.
    const auto placed = [](const QWidget* aWidget) { return aWidget->parentWidget()->layout() == nullptr; };
    const auto inItemView = [](const QWidget* aWidget) {
        for (const QWidget* up = aWidget->parentWidget(); up; up = up->parentWidget())
            if (qobject_cast<const QAbstractItemView*>(up)) return true;
        return false;
    };
    const auto runsInto = [&](QWidget* aCaptioned, const QString& aCaption) {
        const QRect own(aCaptioned->pos(), aCaptioned->sizeHint());
        for (QObject* child : aCaptioned->parentWidget()->children()) {
            auto* other = qobject_cast<QWidget*>(child);
            if (!other || other == aCaptioned || other->isWindow() || !own.intersects(other->geometry()))
                continue;
            clipped.insert(name(aCaptioned, aCaption) + " runs into " + other->objectName().toStdString() +
                           " " + other->metaObject()->className());
        }
    };
    const auto check = [&] {
        QCoreApplication::processEvents();
        for (auto* button : Window->findChildren<QPushButton*>()) {
            if (!placed(button)) continue;
            QStyleOptionButton option;
            option.initFrom(button);
            option.text = button->text();
            const int room =
                button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
            if (button->fontMetrics().horizontalAdvance(button->text()) > room)
                clipped.insert(name(button, button->text()));
        }
        for (auto* tabs : Window->findChildren<QTabWidget*>()) {
            const QTabBar* bar = tabs->tabBar();
            for (int i = 0; i < bar->count(); ++i)
                if (bar->fontMetrics().horizontalAdvance(bar->tabText(i)) > bar->tabRect(i).width())
                    clipped.insert(name(tabs, bar->tabText(i)));
        }
        for (auto* label : Window->findChildren<QLabel*>())
            if (placed(label)) runsInto(label, label->text());
        for (auto* box : Window->findChildren<QCheckBox*>())
            if (placed(box)) runsInto(box, box->text());
        for (auto* widget : Window->findChildren<QWidget*>()) {
            if (!widget->isVisible() || placed(widget) || inItemView(widget)) continue;
            const QSize has = widget->size();
            QString caption;
            bool wholeHint = false;
            if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
                caption = button->text();
                wholeHint = true;
            } else if (auto* label = qobject_cast<QLabel*>(widget)) {
                caption = label->text();
                wholeHint = !label->wordWrap() && !caption.isEmpty();
            } else if (!qobject_cast<QLineEdit*>(widget) && !qobject_cast<QComboBox*>(widget) &&
                       !qobject_cast<QAbstractSpinBox*>(widget)) {
                continue;
            }
            const QSize hint = widget->sizeHint();
            const bool tooSmall =
                wholeHint ? (has.width() < hint.width() || has.height() < hint.height())
                          : (has.height() < hint.height() || has.width() < widget->minimumSizeHint().width());
            if (tooSmall)
                clipped.insert(name(widget, caption) + " has " + std::to_string(has.width()) + "x" +
                               std::to_string(has.height()) + ", asks " + std::to_string(hint.width()) + "x" +
                               std::to_string(hint.height()));
        }
    };
    for (int page = 0; page < Window->PageControl1->count(); ++page) {
        Window->PageControl1->setCurrentIndex(page);
        if (Window->PageControl1->currentWidget() != Window->tabChannelExchangesQueues) {
            check();
            continue;
        }
        for (int tab = 0; tab < Window->PageControl2->count(); ++tab) {
            Window->PageControl2->setCurrentIndex(tab);
            check();
        }
    }
    EXPECT_THAT(clipped, testing::IsEmpty());
    // A window shorter than the first size scrolls down to the log's last line.
    const QScrollBar* scroll = Window->scrollClient->verticalScrollBar();
    const int logBottom =
        Window->memoLog->mapTo(Window->pnlContent, QPoint(0, Window->memoLog->height())).y();
    EXPECT_GE(Window->scrollClient->viewport()->height() + scroll->maximum(), logBottom);
}

INSTANTIATE_TEST_SUITE_P(Sizes, WindowAtSize, testing::Values(QSize(1068, 871), QSize(1280, 800)),
                         [](const auto& aInfo) {
                             return std::to_string(aInfo.param.width()) + "x" +
                                    std::to_string(aInfo.param.height());
                         });

// The log takes no typing, and follows new lines only while the view is at its bottom: a line read back
// higher up stays in view while more come.
TEST_F(WindowTest, TheLogTakesNoTypingAndStaysWhereItIsReadBack) {
    ASSERT_TRUE(Start());
    const auto openChannels = [&](int aFrom, int aTo) {
        for (int i = aFrom; i <= aTo; ++i) {
            Type(Window->txtChannelName, "log" + std::to_string(i));
            Click(Window->btnChannelOpen);
        }
        return WaitLine("#AMQP_channel_open: log" + std::to_string(aTo));
    };
    ASSERT_TRUE(openChannels(1, 60));
    QScrollBar* scroll = Window->memoLog->verticalScrollBar();
    ASSERT_GT(scroll->maximum(), 0);
    EXPECT_EQ(scroll->value(), scroll->maximum());

    const QString before = Window->memoLog->toPlainText();
    Window->memoLog->setFocus();
    QTest::keyClicks(Window->memoLog, "typed");
    QTest::keyClick(Window->memoLog, Qt::Key_Backspace);
    EXPECT_EQ(Window->memoLog->toPlainText(), before);

    scroll->setValue(3);
    ASSERT_TRUE(openChannels(61, 80));
    EXPECT_EQ(scroll->value(), 3);
    scroll->setValue(scroll->maximum());
    ASSERT_TRUE(openChannels(81, 90));
    EXPECT_EQ(scroll->value(), scroll->maximum());
}

// The log's menu: Find (wrapping to the top), Save, Clear, and the view options, both off at start: the time
// each line was written, and a line for each publish and settle the user makes.
TEST_F(WindowTest, TheLogFindsSavesClearsAndOnRequestStampsLinesAndLogsWhatTheUserSent) {
    ASSERT_TRUE(Start());
    EXPECT_FALSE(Window->LogTimestamps->isChecked());
    EXPECT_FALSE(Window->LogOwnActions->isChecked());
    Click(Window->btnChannelOpen);
    ASSERT_TRUE(WaitLine("#AMQP_channel_open: MyChannel"));
    EXPECT_TRUE(Window->FindInLog("channel_open"));
    EXPECT_EQ(Window->memoLog->textCursor().selectedText(), "channel_open");
    EXPECT_TRUE(Window->FindInLog("#AMQP_connected")) << "from the top once more";
    EXPECT_FALSE(Window->FindInLog("nothing like this"));

    const QString path = QDir::temp().filePath(QString::fromStdString(UniqueName("kez-log")));
    ASSERT_TRUE(Window->SaveLog(path));
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll().toStdString(), "#AMQP_connected\n#AMQP_channel_open: MyChannel\n");
    saved.remove();

    Window->LogTimestamps->setChecked(true);
    Window->LogOwnActions->setChecked(true);
    Type(Window->txtExchangeName, "amq.direct");
    Type(Window->txtRoutingKey, "nowhere");
    Type(Window->txtPublishMessage, "abc");
    Click(Window->btnPublishMessage);
    ASSERT_TRUE(PumpUntil([&] { return LogLines().size() == 3; }));
    EXPECT_THAT(LogLines().back(), testing::MatchesRegex("[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} "
                                                         "#user_publish: \\[MyChannel\\] amq.direct nowhere "
                                                         "\\(3 octets\\)"));
    for (QAction* action : Window->popupLog->actions())
        if (action->text() == "Clear Log") action->trigger();
    EXPECT_TRUE(LogLines().empty());
}

// The window as a person sees it after a short session, saved as a picture in the temporary folder to look
// at (KEZ_WINDOW_PICTURE names another file): the whole window, its log drawn with text.
TEST_F(WindowTest, RendersTheWindowAfterAShortSession) {
    ASSERT_TRUE(Start());
    Click(Window->btnChannelOpen);
    ASSERT_TRUE(WaitLine("#AMQP_channel_open: MyChannel"));
    Window->chkExchangeAutoDelete->setChecked(true);
    Click(Window->btnExchangeDeclare);
    Window->chkQueueAutoDelete->setChecked(true);
    Click(Window->btnQueueDeclare);
    ASSERT_TRUE(WaitLine("#AMQP_queue_declare: [MyChannel] MyQueue"));
    ASSERT_TRUE(
        PumpUntil([&] { return Window->listExchanges->count() == 1 && Window->listQueues->count() == 1; }));
    Click(Window->btnQueueBind);
    ASSERT_TRUE(WaitLine("#AMQP_queue_bind: [MyChannel] MyQueue --><-- MyExchange"));
    const QImage picture = Window->grab().toImage();
    EXPECT_EQ(picture.size(), Window->size());
    // The log's area holds drawn text: more than its background and one more colour.
    const QRect log(Window->memoLog->mapTo(Window.get(), QPoint(0, 0)), Window->memoLog->size());
    std::set<QRgb> colours;
    for (int y = log.top(); y <= log.bottom(); y += 2)
        for (int x = log.left(); x <= log.right(); x += 2)
            colours.insert(picture.pixel(x, y));
    EXPECT_GT(colours.size(), 2u);
    const QByteArray chosen = qgetenv("KEZ_WINDOW_PICTURE");
    const QString file = chosen.isEmpty() ? QDir::temp().filePath("kez-amqp-window.png") : QString(chosen);
    ASSERT_TRUE(picture.save(file));
    std::printf("window picture: %s\n", file.toStdString().c_str());
    Window->DeleteExchange1->trigger();
    Window->DeleteQueue1->trigger();
    EXPECT_TRUE(WaitLine("#AMQP_queue_delete: [MyChannel] MyQueue"));
}

} // namespace

namespace {

TEST_F(WindowTest, StaysResponsiveWhileAConsumerReceivesTenThousandMessagesASecond) {
    // Deliveries counted as the window's handler has taken each one: the log is judged against what the
    // broker delivered, not against the clock (a broker that pauses is no stall of the window).
    std::atomic<int> received{0};
    const auto original = Window->AMQP->OnAMQPBasicDeliver;
    Window->AMQP->OnAMQPBasicDeliver = [&](TObject* aSender, const std::string& aChannel,
                                           const TkezAMQPFramePayload_Method_BasicDeliver& aDeliver,
                                           TkezAMQPMessageContent& aContent) {
        original(aSender, aChannel, aDeliver, aContent);
        ++received;
    };
    ASSERT_TRUE(Start());
    const std::string queue = UniqueName("flood");
    Type(Window->txtQueueName, queue);
    Window->chkQueueAutoDelete->setChecked(true);
    Click(Window->btnChannelOpen);
    Click(Window->btnQueueDeclare);
    ASSERT_TRUE(WaitLine("#AMQP_queue_declare: [MyChannel] " + queue));
    Type(Window->txtConsumeConsumerTag, "flood");
    Window->chkConsumeNoAck->setChecked(true);
    Click(Window->btnConsume);
    ASSERT_TRUE(WaitLine("#AMQP_basic_consume: MyChannel flood"));

    TPacedPublisher publisher(KEZ_TEST_AMQP_PORT);
    ASSERT_TRUE(publisher.Connect());
    constexpr int PerSecond = 10000, Seconds = 3;
    // A timer of the GUI thread ticks through the flood; each tick notes how many deliveries the log shows
    // and how many the window has received.
    struct TTick {
        int Shown;
        int Received;
    };
    std::vector<TTick> ticks;
    const int before = Window->memoLog->blockCount();
    QTimer ticker;
    ticker.setInterval(50);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        ticks.push_back({Window->memoLog->blockCount() - before, received.load()});
    });
    ticker.start();
    publisher.Start(queue, PerSecond, Seconds);
    // The wait's test is cheap: reading the whole log back at each turn, as CountPrefix does, would itself
    // hold the GUI thread for a second under the sanitizers, while the broker's backlog pours in.
    constexpr int Total = PerSecond * Seconds;
    EXPECT_TRUE(PumpUntil(
        [&] {
            return publisher.Done() && received.load() >= Total &&
                   Window->memoLog->blockCount() - before >= Total;
        },
        60000))
        << "published all: " << publisher.Done() << ", received " << received.load() << ", shown "
        << Window->memoLog->blockCount() - before;
    ticker.stop();

    ASSERT_GE(ticks.size(), 2u);
    int stalls = 0;
    int longestStep = 0;
    for (size_t i = 1; i < ticks.size(); ++i) {
        // The GUI thread keeps ticking through the flood: no more than about a second's deliveries come
        // between two of its ticks.
        longestStep = std::max(longestStep, ticks[i].Received - ticks[i - 1].Received);
        // Twenty ticks in which the log shows nothing new although deliveries were waiting for it would be
        // a log that stopped.
        if (i >= 20 && ticks[i - 20].Received > ticks[i - 20].Shown && ticks[i].Shown == ticks[i - 20].Shown)
            ++stalls;
    }
    // What the ticks saw, for a failure's reader: how often they came, and the deliveries between them.
    std::string seen = std::to_string(ticks.size()) + " ticks; received and shown at each:";
    for (const TTick& tick : ticks)
        seen.append(" ").append(std::to_string(tick.Received)).append("/").append(std::to_string(tick.Shown));
    EXPECT_LE(longestStep, PerSecond) << seen;
    EXPECT_EQ(stalls, 0) << seen;
    const std::vector<std::string> lines = LogLines();
    EXPECT_EQ(CountPrefix("#AMQP_basic_deliver: MyChannel flood  m"), static_cast<size_t>(Total));
    // In order, none lost.
    int expected = 0;
    for (const std::string& line : lines)
        if (line.rfind("#AMQP_basic_deliver: MyChannel flood  m", 0) == 0) {
            EXPECT_EQ(line, "#AMQP_basic_deliver: MyChannel flood  m" + std::to_string(expected++));
        }
}

} // namespace

namespace {

// A broker's close or refusal in the log is followed by a line that says what its code means; a command that
// RabbitMQ answers by closing the connection asks first.
TEST_F(WindowTest, ExplainsReplyCodesAndWarnsBeforeACommandThatClosesTheConnection) {
    ASSERT_TRUE(Start());
    const std::string channel = UniqueName("ch");
    Type(Window->txtChannelName, channel);
    Click(Window->btnChannelOpen);
    ASSERT_TRUE(WaitLine("#AMQP_channel_open: " + channel));
    Type(Window->txtQueueName, UniqueName("missing"));
    Window->chkQueuePassive->setChecked(true);
    Click(Window->btnQueueDeclare);
    ASSERT_TRUE(PumpUntil([&] { return CountPrefix("#AMQP_reply_code: ") == 1; }));
    const auto lines = LogLines();
    const auto explained = std::find_if(lines.begin(), lines.end(), [](const std::string& aLine) {
        return aLine.rfind("#AMQP_reply_code: ", 0) == 0;
    });
    ASSERT_NE(explained, lines.begin());
    EXPECT_THAT(*(explained - 1), testing::StartsWith("#AMQP_channel_Close: " + channel + " NOT_FOUND"));
    EXPECT_THAT(*explained, testing::StartsWith("#AMQP_reply_code: 404 NOT_FOUND: "));

    Click(Window->btnChannelOpen);
    ASSERT_TRUE(PumpUntil([&] { return CountPrefix("#AMQP_channel_open: " + channel) == 2; }));
    Window->chkRecoverRequeue->setChecked(false);
    // Stop sends nothing: a round trip on the channel after it finds it open.
    EXPECT_THAT(AnswerBox([&] { Click(Window->btnRecoverMessage); }, "Stop"),
                testing::StartsWith("Recover with requeue off is answered by RabbitMQ with 540"));
    Click(Window->btnSelectTransaction);
    EXPECT_TRUE(WaitLine("#AMQP_transaction_ok: [" + channel + "] select"));
    EXPECT_EQ(CountPrefix("#AMQP_disconnected"), 0u);
    // Go on, and not asked again: the broker closes the connection, and the log says why.
    EXPECT_NE(AnswerBox([&] { Click(Window->btnRecoverAsyncMessage); }, "Go On", true), "");
    EXPECT_TRUE(PumpUntil([&] { return CountPrefix("#AMQP_reply_code: 540 NOT_IMPLEMENTED: ") == 1; }));
    EXPECT_EQ(CountPrefix("#AMQP_disconnected: 540 "), 1u);
    Click(Window->btnStop);
    Click(Window->btnStart);
    ASSERT_TRUE(PumpUntil([&] { return CountPrefix("#AMQP_connected") == 2; }));
    Click(Window->btnChannelOpen);
    ASSERT_TRUE(PumpUntil([&] { return CountPrefix("#AMQP_channel_open: " + channel) == 3; }));
    EXPECT_EQ(AnswerBox([&] { Click(Window->btnRecoverAsyncMessage); }, "Stop"), "");
    EXPECT_TRUE(PumpUntil([&] { return CountPrefix("#AMQP_disconnected: 540 ") == 2; }));
}

} // namespace
