/*
 * Shows one received message: a tree on the left with the method's fields, the present properties
 * and the nested headers, and tabs on the right with the body as text, hex and laid-out JSON, plus
 * the copy, save, publish-again and settle controls. SetMessage copies the message, enables the
 * buttons to match it, then rebuilds the tree with ShowFields and the panes with ShowBody. The
 * buttons are only created here; what they do is wired elsewhere.
 */
#include "kezApp_MessageView.h"

#include "kezApp_BodyText.h"
#include "kezApp_JsonText.h"

#include <QDateTime>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QSplitter>
#include <QVBoxLayout>

namespace kez {

namespace {

// QString::fromStdString reads the octets as UTF-8.
QString Text(const std::string& aText) { return QString::fromStdString(aText); }

// The value is repeated as the row's tooltip, so a value cut off by the column's width can still
// be read in full.
QTreeWidgetItem* Item(QTreeWidgetItem* aParent, const QString& aName, const QString& aType,
                      const QString& aValue) {
    auto* item = new QTreeWidgetItem(aParent, {aName, aType, aValue});
    item->setToolTip(2, aValue);
    return item;
}

// Fixed-font panes do not wrap, so hex columns and JSON indentation stay aligned; the text pane
// wraps to the widget's width.
QPlainTextEdit* BodyPane(QWidget* aParent, const char* aName, bool aFixedFont) {
    auto* memo = new QPlainTextEdit(aParent);
    memo->setObjectName(aName);
    memo->setReadOnly(true);
    memo->setLineWrapMode(aFixedFont ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
    if (aFixedFont) memo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    return memo;
}

// Only 1 and 2 get a name; any other value, 0 included, is shown as a bare number.
QString DeliveryModeText(TkezAMQPMessageDeliveryMode aMode) {
    switch (static_cast<int>(aMode)) {
    case 1: return "1 (transient)";
    case 2: return "2 (persistent)";
    default: return QString::number(static_cast<int>(aMode));
    }
}

// Seconds since the epoch, shown raw and as a UTC ISO date: 0 shows as "0 (1970-01-01T00:00:00Z)".
QString TimestampText(uint64_t aSeconds) {
    return QString("%1 (%2)").arg(aSeconds).arg(
        QDateTime::fromSecsSinceEpoch(static_cast<qint64>(aSeconds), Qt::UTC).toString(Qt::ISODate));
}

} // namespace

// Adds a row for each field and recurses into nested tables ('F') and arrays ('A'), which show
// their item count as the value. Array elements are named [0], [1] and so on, and table fields by
// their name.
void AddFieldItems(QTreeWidgetItem* aParent, const TkezAMQPFieldTable& aFields, bool aArray) {
    int index = 0;
    for (const TkezAMQPField& field : aFields) {
        const QString name = aArray ? QString("[%1]").arg(index) : Text(field.Name);
        ++index;
        const TkezAMQPFieldValue& value = field.Value;
        const bool nested = value.Tag == 'F' || value.Tag == 'A';
        QString shown =
            nested ? QString("%1 item(s)").arg(value.Items.size()) : Text(AMQPFieldValueText(value));
        // A timestamp field replaces its generic text with the raw seconds and the date.
        if (value.Tag == 'T') shown = TimestampText(static_cast<uint64_t>(value.Integer));
        QTreeWidgetItem* item = Item(aParent, name, AMQPFieldTypeName(value.Tag), shown);
        if (nested) AddFieldItems(item, value.Items, value.Tag == 'A');
    }
}

TkezMessageView::TkezMessageView(QWidget* aParent) : QWidget(aParent) {
    setObjectName("MessageView");
    auto* split = new QSplitter(Qt::Horizontal, this);
    treeFields = new QTreeWidget(split);
    treeFields->setObjectName("treeFields");
    treeFields->setHeaderLabels({"Name", "Type", "Value"});
    treeFields->header()->setSectionResizeMode(QHeaderView::Interactive);
    treeFields->setColumnWidth(0, 150);
    treeFields->setColumnWidth(1, 70);

    auto* bodyPanel = new QWidget(split);
    tabsBody = new QTabWidget(bodyPanel);
    tabsBody->setObjectName("tabsBody");
    memoBodyText = BodyPane(tabsBody, "memoBodyText", false);
    memoBodyHex = BodyPane(tabsBody, "memoBodyHex", true);
    memoBodyJson = BodyPane(tabsBody, "memoBodyJson", true);
    tabsBody->addTab(memoBodyText, "Text");
    tabsBody->addTab(memoBodyHex, "Hex");
    tabsBody->addTab(memoBodyJson, "JSON");
    lblBodySize = new QLabel(bodyPanel);
    lblBodySize->setObjectName("lblBodySize");
    const auto button = [&](const char* aName, const QString& aCaption) {
        auto* b = new QPushButton(aCaption, bodyPanel);
        b->setObjectName(aName);
        return b;
    };
    btnCopyBody = button("btnCopyBody", "Copy Body");
    btnSaveBody = button("btnSaveBody", "Save Body...");
    btnPublishAgain = button("btnPublishAgain", "Publish Again");
    btnAck = button("btnAck", "Ack");
    btnNack = button("btnNack", "Nack");
    btnReject = button("btnReject", "Reject");
    chkRequeue = new QCheckBox("Requeue", bodyPanel);
    chkRequeue->setObjectName("chkRequeue");
    chkUpToThis = new QCheckBox("Up to this one", bodyPanel);
    chkUpToThis->setObjectName("chkUpToThis");
    chkUpToThis->setToolTip("Ack or nack every unsettled message of the channel up to this one (multiple)");

    auto* bodyRow = new QHBoxLayout;
    bodyRow->addWidget(lblBodySize, 1);
    bodyRow->addWidget(btnCopyBody);
    bodyRow->addWidget(btnSaveBody);
    bodyRow->addWidget(btnPublishAgain);
    auto* settleRow = new QHBoxLayout;
    settleRow->addWidget(btnAck);
    settleRow->addWidget(btnNack);
    settleRow->addWidget(btnReject);
    settleRow->addWidget(chkRequeue);
    settleRow->addWidget(chkUpToThis);
    settleRow->addStretch(1);
    auto* bodyColumn = new QVBoxLayout(bodyPanel);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->addWidget(tabsBody, 1);
    bodyColumn->addLayout(bodyRow);
    bodyColumn->addLayout(settleRow);

    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(split);
    // Starts with no message: every message button is disabled and the panes are empty.
    SetMessage(nullptr);
}

// The message is copied, so the view never refers to the caller's object afterwards. FHasMessage
// tells "no message" apart from a default-built one.
void TkezMessageView::SetMessage(const TkezReceivedMessage* aMessage) {
    FHasMessage = aMessage != nullptr;
    FMessage = aMessage ? *aMessage : TkezReceivedMessage{};
    // The settle buttons also need the message to be settleable, while copy, save and
    // publish-again only need a message.
    const bool settleable = FHasMessage && FMessage.Settleable();
    for (QWidget* control :
         {static_cast<QWidget*>(btnAck), static_cast<QWidget*>(btnNack), static_cast<QWidget*>(btnReject)})
        control->setEnabled(settleable);
    for (QWidget* control : {static_cast<QWidget*>(btnCopyBody), static_cast<QWidget*>(btnSaveBody),
                             static_cast<QWidget*>(btnPublishAgain)})
        control->setEnabled(FHasMessage);
    ShowFields();
    ShowBody();
}

void TkezMessageView::ShowFields() {
    treeFields->clear();
    if (!FHasMessage) return;
    const TkezReceivedMessage& m = FMessage;
    auto* method = new QTreeWidgetItem(treeFields, {"Message"});
    const auto text = [&](QTreeWidgetItem* aParent, const QString& aName, const std::string& aValue) {
        Item(aParent, aName, "shortstr", Text(aValue));
    };
    // A returned message shows the reply code and text in place of the delivery fields. Only
    // deliveries carry a consumer tag; other kinds show the delivery tag and the redelivered flag.
    if (m.Kind == rkReturn) {
        Item(method, "reply-code", "short", QString::number(m.ReplyCode));
        text(method, "reply-text", m.ReplyText);
    } else {
        if (m.Kind == rkDeliver) text(method, "consumer-tag", m.ConsumerTag);
        Item(method, "delivery-tag", "longlong", QString::number(m.DeliveryTag));
        Item(method, "redelivered", "bit", m.Redelivered ? "true" : "false");
    }
    text(method, "exchange", m.Exchange);
    text(method, "routing-key", m.RoutingKey);

    const TkezAMQPBasicProperties& p = m.Properties;
    auto* properties = new QTreeWidgetItem(treeFields, {"Properties"});
    // Only properties marked present get a row, so an absent property can be told apart from an
    // empty one.
    const auto present = [&](TkezAMQPBasicProperty aProperty) { return p.IsPresent(aProperty); };
    if (present(amqpPropContentType)) text(properties, "content-type", p.ContentType());
    if (present(amqpPropContentEncoding)) text(properties, "content-encoding", p.ContentEncoding());
    if (present(amqpPropDeliveryMode))
        Item(properties, "delivery-mode", "octet", DeliveryModeText(p.DeliveryMode()));
    if (present(amqpPropPriority)) Item(properties, "priority", "octet", QString::number(p.Priority()));
    if (present(amqpPropCorrelationId)) text(properties, "correlation-id", p.CorrelationId());
    if (present(amqpPropReplyTo)) text(properties, "reply-to", p.ReplyTo());
    if (present(amqpPropExpiration)) text(properties, "expiration", p.Expiration());
    if (present(amqpPropMessageId)) text(properties, "message-id", p.MessageId());
    if (present(amqpPropTimeStamp)) Item(properties, "timestamp", "timestamp", TimestampText(p.TimeStamp()));
    if (present(amqpPropType)) text(properties, "type", p.Type());
    if (present(amqpPropUserId)) text(properties, "user-id", p.UserId());
    if (present(amqpPropAppId)) text(properties, "app-id", p.AppId());
    // The reserved property is shown under the name cluster-id.
    if (present(amqpPropReserved)) text(properties, "cluster-id", p.Reserved());

    auto* headers = new QTreeWidgetItem(treeFields, {"Headers"});
    AddFieldItems(headers, p.HeaderFields());
    // Every level is expanded, so nested headers show without clicking.
    treeFields->expandAll();
}

void TkezMessageView::ShowBody() {
    if (!FHasMessage) {
        memoBodyText->clear();
        memoBodyHex->clear();
        memoBodyJson->clear();
        lblBodySize->setText(QString());
        return;
    }
    const std::string& body = FMessage.Body;
    // The QByteArray carries the exact octet count, so a body with NUL octets is not cut short for
    // the text pane.
    const QByteArray octets(body.data(), static_cast<qsizetype>(body.size()));
    memoBodyText->setPlainText(QString::fromUtf8(octets));
    memoBodyHex->setPlainText(QString::fromStdString(HexDump(body)));
    const TkezJsonLayout json = LayOutJson(body);
    // Invalid JSON shows its reason and offset in place of a layout: a body of "{" shows "Not
    // JSON: the text ends where a value was expected at octet 1".
    if (json.Valid)
        memoBodyJson->setPlainText(QString::fromStdString(json.Text));
    else
        memoBodyJson->setPlainText(
            QString("Not JSON: %1 at octet %2").arg(QString::fromStdString(json.Error)).arg(json.Offset));
    // Binary bodies open on their hex, JSON on its layout (a lone scalar too, when the content type says
    // JSON), the rest on their text.
    const bool showJson = json.Valid && (json.Text.front() == '{' || json.Text.front() == '[' ||
                                         FMessage.Properties.ContentType().find("json") != std::string::npos);
    // Valid JSON always lays out to at least one character, so front() above has something to
    // read. A body of 42 opens on the JSON tab only when the content type contains "json", and
    // otherwise opens on the text tab.
    tabsBody->setCurrentWidget(LooksLikeText(body) ? (showJson ? memoBodyJson : memoBodyText) : memoBodyHex);
    // BodySize is the size the message announced, and body.size() is the number of octets kept
    // when the body was cut.
    lblBodySize->setText(
        FMessage.BodyCut()
            ? QString("Body: %1 octets, the first %2 kept").arg(FMessage.BodySize).arg(body.size())
            : QString("Body: %1 octets").arg(FMessage.BodySize));
}

} // namespace kez
