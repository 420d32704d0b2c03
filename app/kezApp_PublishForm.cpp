/*
 * Builds the publish form's widgets in three columns inside a scroll area, and turns its boxes
 * into basic properties and body octets for a publish. The body comes from one of two sources: the
 * text box, or octets held in FBodyFile once a file is read or a received message is filled in.
 * FHasBodyFile chooses between them, and the text box stays disabled while the octets are used. A
 * run's progress and its confirms arrive from outside through RunStarted, Published, Confirmed,
 * Unconfirmed and RunEnded. Each confirm call feeds FTally, lists the settled publishes it
 * returns, and schedules a throttled refresh of the tally's counts and latencies.
 */
#include "kezApp_PublishForm.h"

#include "kezApp_FieldText.h"
#include "kezApp_Integer.h"

#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <stdexcept>

namespace kez {

namespace {

// Past this many lines the oldest are dropped, so a long run cannot grow the list without end.
constexpr int MaxConfirmLines = 1000;
// Milliseconds between refreshes of the counts and latency labels.
constexpr int ShowConfirmsDelay = 100;

QLineEdit* Box(QWidget* aParent, const char* aName, const QString& aPlaceholder = {}) {
    auto* box = new QLineEdit(aParent);
    box->setObjectName(aName);
    box->setPlaceholderText(aPlaceholder);
    return box;
}

QPushButton* Button(QWidget* aParent, const char* aName, const QString& aCaption) {
    auto* button = new QPushButton(aCaption, aParent);
    button->setObjectName(aName);
    return button;
}

// Qt's toStdString gives the box's text as UTF-8.
std::string Text(const QLineEdit* aBox) { return aBox->text().toStdString(); }

} // namespace

TkezPublishForm::TkezPublishForm(QWidget* aParent) : QWidget(aParent) {
    setObjectName("PublishForm");
    auto* where = new QGroupBox("Where", this);
    auto* whereForm = new QFormLayout(where);
    cmbChannel = new QComboBox(where);
    cmbChannel->setObjectName("cmbFormChannel");
    // Editable with NoInsert, so a typed channel name is never added to the list; its line edit is
    // txtChannel, so the chosen or typed name is read and set through that box.
    cmbChannel->setEditable(true);
    cmbChannel->setInsertPolicy(QComboBox::NoInsert);
    txtChannel = Box(where, "txtFormChannel");
    cmbChannel->setLineEdit(txtChannel);
    txtChannel->setText("MyChannel");
    txtExchange = Box(where, "txtFormExchange", "(default exchange)");
    txtRoutingKey = Box(where, "txtFormRoutingKey");
    chkMandatory = new QCheckBox("Mandatory", where);
    chkMandatory->setObjectName("chkFormMandatory");
    whereForm->addRow("Channel", cmbChannel);
    whereForm->addRow("Exchange", txtExchange);
    whereForm->addRow("Routing key", txtRoutingKey);
    whereForm->addRow(QString(), chkMandatory);

    auto* properties = new QGroupBox("Properties (empty: not sent)", this);
    auto* form = new QFormLayout(properties);
    cmbDeliveryMode = new QComboBox(properties);
    cmbDeliveryMode->setObjectName("cmbDeliveryMode");
    // Row 0 is empty, and rows 1 and 2 have indexes equal to the delivery mode values, which both
    // Properties and Fill rely on.
    cmbDeliveryMode->addItems({QString(), "1 (transient)", "2 (persistent)"});
    txtPriority = Box(properties, "txtPriority", "0-255");
    txtExpiration = Box(properties, "txtExpiration", "milliseconds");
    txtTimestamp = Box(properties, "txtTimestamp", "seconds since 1970");
    btnTimestampNow = Button(properties, "btnTimestampNow", "Now");
    auto* timestampRow = new QHBoxLayout;
    timestampRow->addWidget(txtTimestamp, 1);
    timestampRow->addWidget(btnTimestampNow);
    txtMessageId = Box(properties, "txtMessageId");
    txtCorrelationId = Box(properties, "txtCorrelationId");
    txtReplyTo = Box(properties, "txtReplyTo");
    txtType = Box(properties, "txtType");
    txtUserId = Box(properties, "txtUserId", "the connection's user, if given");
    txtAppId = Box(properties, "txtAppId");
    txtContentType = Box(properties, "txtContentType");
    txtContentEncoding = Box(properties, "txtContentEncoding");
    txtClusterId = Box(properties, "txtClusterId");
    form->addRow("Delivery mode", cmbDeliveryMode);
    form->addRow("Priority", txtPriority);
    form->addRow("Expiration", txtExpiration);
    form->addRow("Timestamp", timestampRow);
    form->addRow("Message id", txtMessageId);
    form->addRow("Correlation id", txtCorrelationId);
    form->addRow("Reply to", txtReplyTo);
    form->addRow("Type", txtType);
    form->addRow("User id", txtUserId);
    form->addRow("App id", txtAppId);
    form->addRow("Content type", txtContentType);
    form->addRow("Content encoding", txtContentEncoding);
    form->addRow("Cluster id", txtClusterId);
    auto* left = new QVBoxLayout;
    left->addWidget(where);
    left->addWidget(properties, 1);

    auto* headers = new QGroupBox("Headers", this);
    // The table and the add and remove buttons belong to the editor, and are exposed below under
    // the form's own names.
    HeaderEditor = new TkezFieldTableEditor("header", "Header", {}, headers);
    tableHeaders = HeaderEditor->tableFields;
    btnAddHeader = HeaderEditor->btnAdd;
    btnRemoveHeader = HeaderEditor->btnRemove;
    auto* headersColumn = new QVBoxLayout(headers);
    headersColumn->addWidget(HeaderEditor);

    auto* body = new QGroupBox("Body", this);
    memoBody = new QPlainTextEdit(body);
    memoBody->setObjectName("memoFormBody");
    btnBodyFromFile = Button(body, "btnBodyFromFile", "From File...");
    btnBodyFromText = Button(body, "btnBodyFromText", "Use Text");
    lblBodyFile = new QLabel(body);
    lblBodyFile->setObjectName("lblBodyFile");
    spinCount = new QSpinBox(body);
    spinCount->setObjectName("spinPublishCount");
    spinCount->setRange(1, 100000);
    spinCount->setPrefix("times: ");
    chkConfirm = new QCheckBox("Confirm mode", body);
    chkConfirm->setObjectName("chkConfirmMode");
    chkConfirm->setToolTip(
        "Puts the channel in confirm mode before publishing: the broker then acks or nacks each "
        "publish");
    btnPublish = Button(body, "btnFormPublish", "Publish");
    progressPublish = new QProgressBar(body);
    progressPublish->setObjectName("progressPublish");
    // The range stays 0..1 until RunStarted sets it to the run's count.
    progressPublish->setRange(0, 1);
    progressPublish->setValue(0);
    // %v and %m are QProgressBar's value and maximum, so the bar reads, for example, "3 of 10".
    progressPublish->setFormat("%v of %m");
    btnCancelPublish = Button(body, "btnCancelPublish", "Cancel");
    // Enabled only during a run: RunStarted and RunEnded switch it opposite to Publish.
    btnCancelPublish->setEnabled(false);
    lblConfirms = new QLabel(body);
    lblConfirms->setObjectName("lblConfirms");
    lblConfirmLatency = new QLabel(body);
    lblConfirmLatency->setObjectName("lblConfirmLatency");
    listConfirms = new QListWidget(body);
    listConfirms->setObjectName("listConfirms");
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(btnBodyFromFile);
    fileRow->addWidget(btnBodyFromText);
    fileRow->addWidget(lblBodyFile, 1);
    auto* publishRow = new QHBoxLayout;
    publishRow->addWidget(spinCount);
    publishRow->addWidget(chkConfirm);
    publishRow->addStretch(1);
    publishRow->addWidget(btnPublish);
    auto* progressRow = new QHBoxLayout;
    progressRow->addWidget(progressPublish, 1);
    progressRow->addWidget(btnCancelPublish);
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->addWidget(memoBody, 2);
    bodyColumn->addLayout(fileRow);
    bodyColumn->addLayout(publishRow);
    bodyColumn->addLayout(progressRow);
    bodyColumn->addWidget(lblConfirms);
    bodyColumn->addWidget(lblConfirmLatency);
    bodyColumn->addWidget(listConfirms, 1);

    // The form keeps the room its boxes need; a page too small for it scrolls rather than squashing them.
    auto* surface = new QWidget;
    surface->setObjectName("pnlPublishForm");
    auto* columns = new QHBoxLayout(surface);
    // Stretch factors of 3:4:3 give the headers column the most width.
    columns->addLayout(left, 3);
    columns->addWidget(headers, 4);
    columns->addWidget(body, 3);
    scrollForm = new QScrollArea(this);
    scrollForm->setObjectName("scrollPublishForm");
    scrollForm->setFrameShape(QFrame::NoFrame);
    scrollForm->setWidgetResizable(true);
    scrollForm->setWidget(surface);
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->addWidget(scrollForm);

    connect(btnTimestampNow, &QPushButton::clicked, this,
            [this] { txtTimestamp->setText(QString::number(QDateTime::currentSecsSinceEpoch())); });
    connect(btnBodyFromFile, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, "Body From File");
        std::string error;
        // A cancelled dialog gives an empty path and changes nothing; a failed read keeps the
        // earlier body source and only shows the error.
        if (!path.isEmpty() && !ReadBodyFile(path, error))
            lblBodyFile->setText(QString::fromStdString(error));
    });
    connect(btnBodyFromText, &QPushButton::clicked, this, [this] {
        // Back to the text box: the held octets are dropped, and the text is edited and sent
        // again.
        FHasBodyFile = false;
        FBodyFile.clear();
        lblBodyFile->clear();
        memoBody->setEnabled(true);
    });
    // Shows the empty tally's zero counts and "no answer yet" from the start.
    ShowConfirms();
}

void TkezPublishForm::AddHeader(const QString& aName, const QString& aType, const QString& aValue) {
    HeaderEditor->AddRow(aName, aType, aValue);
}

TkezAMQPBasicProperties TkezPublishForm::Properties() const {
    TkezAMQPBasicProperties properties;
    properties.SetContentType(Text(txtContentType));
    properties.SetContentEncoding(Text(txtContentEncoding));
    // The combo index is cast straight to the mode, so the empty first row gives mode 0.
    properties.SetDeliveryMode(static_cast<TkezAMQPMessageDeliveryMode>(cmbDeliveryMode->currentIndex()));
    // An empty box gives 0; otherwise IntegerOfBox reads the text within 0..255 under the name
    // "priority".
    properties.SetPriority(txtPriority->text().isEmpty()
                               ? 0
                               : static_cast<uint8_t>(IntegerOfBox(Text(txtPriority), "priority", 0, 255)));
    properties.SetExpiration(Text(txtExpiration));
    // The upper limit is INT64_MAX, so the signed parse holds the value before it is widened to
    // uint64_t.
    properties.SetTimeStamp(
        txtTimestamp->text().isEmpty()
            ? 0
            : static_cast<uint64_t>(IntegerOfBox(Text(txtTimestamp), "timestamp", 0, INT64_MAX)));
    properties.SetMessageId(Text(txtMessageId));
    properties.SetCorrelationId(Text(txtCorrelationId));
    properties.SetReplyTo(Text(txtReplyTo));
    properties.SetType(Text(txtType));
    properties.SetUserId(Text(txtUserId));
    properties.SetAppId(Text(txtAppId));
    // The Cluster id box fills the property the library calls Reserved.
    properties.SetReserved(Text(txtClusterId));
    const TkezAMQPFieldTable headers = HeaderEditor->Fields();
    // A header error is raised again as EConvertError naming "headers", so the caller reports it
    // the same way as a bad box.
    try {
        properties.SetHeaderFields(headers);
    } catch (const std::exception& e) {
        throw EConvertError(e.what(), "headers");
    }
    return properties;
}

std::string TkezPublishForm::Body() const {
    // While octets are held, the text box is ignored, even though Fill shows the received body in
    // it.
    return FHasBodyFile ? FBodyFile : memoBody->toPlainText().toStdString();
}

bool TkezPublishForm::ReadBodyFile(const QString& aPath, std::string& aError) {
    QFile file(aPath);
    if (!file.open(QIODevice::ReadOnly)) {
        aError = "Could not read " + aPath.toStdString() + ": " + file.errorString().toStdString();
        return false;
    }
    // The whole file is read into memory at once.
    FBodyFile = file.readAll().toStdString();
    FHasBodyFile = true;
    // Disabling the text box shows that its text is no longer what will be sent.
    memoBody->setEnabled(false);
    // For example "/tmp/a.bin (42 octets)".
    lblBodyFile->setText(QString("%1 (%2 octets)").arg(aPath).arg(FBodyFile.size()));
    return true;
}

void TkezPublishForm::Fill(const TkezReceivedMessage& aMessage) {
    txtChannel->setText(QString::fromStdString(aMessage.Channel));
    txtExchange->setText(QString::fromStdString(aMessage.Exchange));
    txtRoutingKey->setText(QString::fromStdString(aMessage.RoutingKey));
    const TkezAMQPBasicProperties& p = aMessage.Properties;
    const auto text = [&](QLineEdit* aBox, TkezAMQPBasicProperty aProperty, const std::string& aValue) {
        // A property absent from the message empties its box, so nothing carries over from what
        // the form held before.
        aBox->setText(p.IsPresent(aProperty) ? QString::fromStdString(aValue) : QString());
    };
    text(txtContentType, amqpPropContentType, p.ContentType());
    text(txtContentEncoding, amqpPropContentEncoding, p.ContentEncoding());
    // Only modes 1 and 2 map to combo rows; any other present value, such as 3, shows the empty
    // row.
    cmbDeliveryMode->setCurrentIndex(
        p.IsPresent(amqpPropDeliveryMode) && p.DeliveryMode() >= 1 && p.DeliveryMode() <= 2 ? p.DeliveryMode()
                                                                                            : 0);
    text(txtPriority, amqpPropPriority, std::to_string(p.Priority()));
    text(txtExpiration, amqpPropExpiration, p.Expiration());
    text(txtTimestamp, amqpPropTimeStamp, std::to_string(p.TimeStamp()));
    text(txtMessageId, amqpPropMessageId, p.MessageId());
    text(txtCorrelationId, amqpPropCorrelationId, p.CorrelationId());
    text(txtReplyTo, amqpPropReplyTo, p.ReplyTo());
    text(txtType, amqpPropType, p.Type());
    text(txtUserId, amqpPropUserId, p.UserId());
    text(txtAppId, amqpPropAppId, p.AppId());
    text(txtClusterId, amqpPropReserved, p.Reserved());
    // Old header rows are cleared first, so only the message's headers remain.
    tableHeaders->setRowCount(0);
    for (const TkezAMQPField& field : p.HeaderFields()) {
        // FieldTextOfValue gives each header's type name and value text for the editor's row.
        const auto [type, value] = FieldTextOfValue(field.Value);
        AddHeader(QString::fromStdString(field.Name), QString::fromStdString(type),
                  QString::fromStdString(value));
    }
    // Resets the body source before choosing it again from the message.
    FHasBodyFile = false;
    memoBody->setEnabled(true);
    lblBodyFile->clear();
    // Any non-empty body, and a cut one even when empty, is held in FBodyFile rather than taken
    // from the text box.
    if (aMessage.BodyCut() || !aMessage.Body.empty()) {
        // A body that is not text goes as its octets, as if read from a file.
        FBodyFile = aMessage.Body;
        FHasBodyFile = true;
        // The text box only shows the octets decoded as UTF-8, and it is disabled so that they
        // cannot be edited.
        memoBody->setPlainText(
            QString::fromUtf8(aMessage.Body.data(), static_cast<qsizetype>(aMessage.Body.size())));
        memoBody->setEnabled(false);
        // For example "the received body's first 4096 of 10000 octets", or "the received body (12
        // octets)".
        lblBodyFile->setText(aMessage.BodyCut()
                                 ? QString("the received body's first %1 of %2 octets")
                                       .arg(aMessage.Body.size())
                                       .arg(aMessage.BodySize)
                                 : QString("the received body (%1 octets)").arg(aMessage.Body.size()));
    } else {
        // An empty body that was not cut leaves the text box empty and enabled.
        memoBody->clear();
    }
}

void TkezPublishForm::SetOpenChannels(const QStringList& aChannels) {
    // The box keeps what is typed in it: the list changes under it.
    const QString typed = txtChannel->text();
    // Clearing an editable combo empties its line edit too, which is why the typed text is put
    // back.
    cmbChannel->clear();
    cmbChannel->addItems(aChannels);
    txtChannel->setText(typed);
}

void TkezPublishForm::RunStarted(int aCount) {
    // For example, RunStarted(50) shows "0 of 50".
    progressPublish->setRange(0, aCount);
    progressPublish->setValue(0);
    btnPublish->setEnabled(false);
    btnCancelPublish->setEnabled(true);
}

void TkezPublishForm::RunEnded(int aDone, int aCount, const QString& aWhy) {
    progressPublish->setValue(aDone);
    // A short run, such as 30 of 50 with no reason given, reads "30 of 50 (cancelled)".
    progressPublish->setFormat(aDone == aCount
                                   ? QString("%v of %m")
                                   : QString("%v of %m (%1)").arg(aWhy.isEmpty() ? "cancelled" : aWhy));
    btnPublish->setEnabled(true);
    btnCancelPublish->setEnabled(false);
}

void TkezPublishForm::Published(const std::string& aChannel, uint64_t aSequence, TClock::time_point aAt) {
    // The value is capped at the maximum, so publishes past the run's count, or made outside a
    // run, do not overrun the bar.
    if (progressPublish->value() < progressPublish->maximum())
        progressPublish->setValue(progressPublish->value() + 1);
    AddConfirmLines(FTally.Published(aChannel, aSequence, aAt));
    ShowConfirmsSoon();
}

void TkezPublishForm::Confirmed(const std::string& aChannel, uint64_t aSequence, bool aMultiple, bool aAck,
                                TClock::time_point aAt) {
    // The tally decides which publishes this answer settles; each one it returns becomes a line.
    AddConfirmLines(FTally.Confirmed(aChannel, aSequence, aMultiple, aAck, aAt));
    ShowConfirmsSoon();
}

void TkezPublishForm::Unconfirmed(const std::string& aChannel, const std::vector<uint64_t>& aSequences) {
    AddConfirmLines(FTally.Unconfirmed(aChannel, aSequences));
    ShowConfirmsSoon();
}

void TkezPublishForm::AddConfirmLines(const std::vector<TkezConfirmTally::TSettled>& aSettled) {
    // Indexed by settled.Outcome.
    static const char* const Words[] = {"acked", "nacked", "unconfirmed"};
    for (const TkezConfirmTally::TSettled& settled : aSettled)
        listConfirms->addItem(QString("%1 #%2 %3")
                                  .arg(QString::fromStdString(settled.Channel))
                                  .arg(settled.Sequence)
                                  .arg(Words[settled.Outcome]));
    // When nothing was added, the trim and the scroll are skipped.
    if (aSettled.empty()) return;
    // takeItem removes the row without deleting it, hence the delete; the oldest rows go first.
    while (listConfirms->count() > MaxConfirmLines)
        delete listConfirms->takeItem(0);
    listConfirms->scrollToBottom();
}

void TkezPublishForm::ShowConfirmsSoon() {
    // Once per tenth of a second at most: a run of 100,000 publishes brings as many answers, and the median
    // reads every latency.
    if (std::exchange(FShowPending, true)) return;
    QTimer::singleShot(ShowConfirmsDelay, this, [this] {
        // Cleared before showing, so a confirm that arrives after this point schedules the next
        // refresh.
        FShowPending = false;
        ShowConfirms();
    });
}

void TkezPublishForm::ShowConfirms() {
    lblConfirms->setText(QString("Published %1, acked %2, nacked %3, waiting %4, unconfirmed %5")
                             .arg(FTally.PublishedCount())
                             .arg(FTally.AckedCount())
                             .arg(FTally.NackedCount())
                             .arg(FTally.WaitingCount())
                             .arg(FTally.UnconfirmedCount()));
    // When the tally gives no latencies, the label says that no answer has come yet.
    const auto latencies = FTally.Latencies();
    const auto ms = [](TClock::duration aLatency) {
        // Milliseconds with two decimals, so 1250 microseconds shows as 1.25.
        return QString::number(std::chrono::duration<double, std::milli>(aLatency).count(), 'f', 2);
    };
    lblConfirmLatency->setText(latencies ? QString("Confirm latency: min %1 ms, median %2 ms, max %3 ms")
                                               .arg(ms(latencies->Min))
                                               .arg(ms(latencies->Median))
                                               .arg(ms(latencies->Max))
                                         : QString("Confirm latency: no answer yet"));
}

} // namespace kez
