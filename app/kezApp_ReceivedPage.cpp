/*
 * Builds the received page: an options row, the filtered table of received messages and the detail
 * view below it. Record builds each message under the body cap in force and puts it in the inbox,
 * whose callback numbers each batch and appends it to the model. Filtering hides rows in the view.
 * The selection is remembered by the message's serial, so the detail, the settling and the
 * reselection after rows drop all find their message by serial rather than by row. A settlement
 * goes out through OnSettle and is marked in the model only when that call succeeds.
 */
#include "kezApp_ReceivedPage.h"

#include "kezApp_ErrorBox.h"
#include "kezApp_ReceivedFilter.h"
#include "kezApp_RecordTable.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QSplitter>
#include <QVBoxLayout>

namespace kez {

TkezReceivedPage::TkezReceivedPage(TkezGuiBridge& aBridge, QWidget* aParent)
    : QWidget(aParent), FInbox(aBridge, TkezReceivedMessagesModel::DefaultMaxMessages,
                               [this](std::deque<TkezReceivedMessage> aMessages) {
                                   // An empty batch leaves the model and the serials as they were.
                                   if (aMessages.empty()) return;
                                   for (TkezReceivedMessage& message : aMessages)
                                       message.Serial = ++FLastSerial;
                                   AppendFollowing(*tableReceived, *ReceivedMessages, std::move(aMessages));
                               }) {
    setObjectName("tabReceived");
    spinKeepMessages = new QSpinBox(this);
    spinKeepMessages->setObjectName("spinKeepMessages");
    spinKeepMessages->setRange(1, 1000000);
    spinKeepMessages->setValue(static_cast<int>(TkezReceivedMessagesModel::DefaultMaxMessages));
    spinBodyCap = new QSpinBox(this);
    spinBodyCap->setObjectName("spinBodyCap");
    // A body may be kept up to 64 MiB; a cap of 0 keeps only each body's size.
    spinBodyCap->setRange(0, 64 << 20);
    spinBodyCap->setValue(static_cast<int>(TkezReceivedMessagesModel::DefaultMaxBodyOctets));
    spinBodyCap->setSuffix(" octets");
    btnClearReceived = new QPushButton("Clear", this);
    btnClearReceived->setObjectName("btnClearReceived");
    lblReceivedCount = new QLabel(this);
    lblReceivedCount->setObjectName("lblReceivedCount");
    cmbReceivedFilter = new QComboBox(this);
    cmbReceivedFilter->setObjectName("cmbReceivedFilter");
    // The items follow the order of TkezReceivedFilterField, because FilterRows casts the index
    // straight to it.
    cmbReceivedFilter->addItems({"routing key", "property", "header", "body"});
    txtReceivedFilter = new QLineEdit(this);
    txtReceivedFilter->setObjectName("txtReceivedFilter");
    txtReceivedFilter->setPlaceholderText("every message");
    txtReceivedFilter->setToolTip("Text the chosen part holds, in any case; a header as name or name=value");
    auto* options = new QHBoxLayout;
    options->addWidget(new QLabel("Keep the last", this));
    options->addWidget(spinKeepMessages);
    options->addWidget(new QLabel("messages, of each body at most", this));
    options->addWidget(spinBodyCap);
    options->addWidget(btnClearReceived);
    options->addWidget(new QLabel("Show where", this));
    options->addWidget(cmbReceivedFilter);
    options->addWidget(txtReceivedFilter, 1);
    options->addWidget(lblReceivedCount);

    ReceivedMessages = new TkezReceivedMessagesModel(this);
    tableReceived = RecordTable("tableReceived", ReceivedMessages);
    tableReceived->setSelectionMode(QAbstractItemView::SingleSelection);
    viewMessage = new TkezMessageView;

    auto* split = new QSplitter(Qt::Vertical);
    split->addWidget(tableReceived);
    split->addWidget(viewMessage);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 1);
    auto* page = new QVBoxLayout(this);
    page->addLayout(options);
    page->addWidget(split, 1);

    ShowCount();
    connect(ReceivedMessages, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int aFirst, int aLast) {
                // Only the new rows are tested; rows already there keep their state.
                FilterRows(aFirst, aLast);
                ShowCount();
            });
    connect(ReceivedMessages, &QAbstractItemModel::rowsRemoved, this, [this] { ShowCount(); });
    connect(ReceivedMessages, &QAbstractItemModel::modelReset, this, [this] { ShowCount(); });
    const auto refilter = [this] {
        FilterRows(0, ReceivedMessages->rowCount() - 1);
        ShowCount();
    };
    connect(txtReceivedFilter, &QLineEdit::textChanged, this, refilter);
    connect(cmbReceivedFilter, &QComboBox::currentIndexChanged, this, refilter);
    // A limit applies once typed in full: typing 100 over 10000 must not keep 1 on the way.
    spinKeepMessages->setKeyboardTracking(false);
    connect(spinKeepMessages, &QSpinBox::valueChanged, this, [this](int aValue) {
        ReceivedMessages->SetMaxRows(static_cast<size_t>(aValue));
        FInbox.SetBound(static_cast<size_t>(aValue));
    });
    connect(spinBodyCap, &QSpinBox::valueChanged, this, [this](int aValue) {
        // Atomic because Record reads it when it builds a message; relaxed, since only the number
        // itself is shared.
        FMaxBodyOctets.store(static_cast<size_t>(aValue), std::memory_order_relaxed);
    });
    connect(btnClearReceived, &QPushButton::clicked, this, [this] { ReceivedMessages->Clear(); });
    connect(tableReceived->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // The view's own move onto a neighbour of dropped rows; KeepSelectionOnItsMessage follows.
        if (ReceivedMessages->DroppingRows()) return;
        const TkezReceivedMessage* selected = ReceivedMessages->Item(SelectedRow());
        // 0 when nothing is selected.
        FSelectedSerial = selected ? selected->Serial : 0;
        ShowSelectedMessage();
    });
    connect(ReceivedMessages, &QAbstractItemModel::rowsRemoved, this,
            [this] { KeepSelectionOnItsMessage(); });
    connect(ReceivedMessages, &QAbstractItemModel::modelReset, this, [this] { KeepSelectionOnItsMessage(); });
    // Any data change, such as a settlement, redraws the detail of the selected message.
    connect(ReceivedMessages, &QAbstractItemModel::dataChanged, this, [this] { ShowSelectedMessage(); });

    connect(viewMessage->btnAck, &QPushButton::clicked, this, [this] { SettleSelected(rsAcked); });
    connect(viewMessage->btnNack, &QPushButton::clicked, this, [this] { SettleSelected(rsNacked); });
    connect(viewMessage->btnReject, &QPushButton::clicked, this, [this] { SettleSelected(rsRejected); });
    connect(viewMessage->btnPublishAgain, &QPushButton::clicked, this, [this] {
        // Does nothing until a publish handler is set.
        if (const TkezReceivedMessage* message = viewMessage->Message(); message && OnPublishAgain)
            OnPublishAgain(*message);
    });
    connect(viewMessage->btnCopyBody, &QPushButton::clicked, this, [this] {
        if (const TkezReceivedMessage* message = viewMessage->Message())
            QApplication::clipboard()->setText(
                QString::fromUtf8(message->Body.data(), static_cast<qsizetype>(message->Body.size())));
    });
    connect(viewMessage->btnSaveBody, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, "Save Body");
        if (!path.isEmpty()) SaveSelectedBody(path);
    });
}

void TkezReceivedPage::Record(const std::string& aChannel, const TkezAMQPFramePayload_Method_Basic& aMethod,
                              TkezAMQPMessageContent& aContent, TkezReceivedSettlement aSettled) {
    TkezReceivedMessage message =
        ReceivedMessageOf(aChannel, aMethod, aContent, FMaxBodyOctets.load(std::memory_order_relaxed));
    message.Settlement = aSettled;
    FInbox.Put(std::move(message));
}

void TkezReceivedPage::FilterRows(int aFirst, int aLast) {
    const QString text = txtReceivedFilter->text();
    // Rows are hidden in the view rather than left out by a proxy: the page's rows stay the model's, which
    // the selection and the settling go by.
    const auto field = static_cast<TkezReceivedFilterField>(cmbReceivedFilter->currentIndex());
    for (int row = aFirst; row <= aLast; ++row) {
        const TkezReceivedMessage* message = ReceivedMessages->Item(row);
        // A row with no message is shown, never hidden.
        const bool hide = message && !ReceivedMessageMatches(*message, field, text);
        // Only rows whose hidden state differs are touched.
        if (tableReceived->isRowHidden(row) != hide) tableReceived->setRowHidden(row, hide);
    }
}

void TkezReceivedPage::ShowCount() {
    const int kept = ReceivedMessages->rowCount();
    // With no filter text every row is shown, so the count is skipped.
    if (txtReceivedFilter->text().isEmpty()) {
        lblReceivedCount->setText(QString("%1 kept").arg(kept));
        return;
    }
    int shown = 0;
    for (int row = 0; row < kept; ++row)
        shown += tableReceived->isRowHidden(row) ? 0 : 1;
    lblReceivedCount->setText(QString("%1 kept, %2 shown").arg(kept).arg(shown));
}

int TkezReceivedPage::SelectedRow() const {
    const QModelIndexList rows = tableReceived->selectionModel()->selectedRows();
    // Single selection gives at most one row, and -1 when none is selected.
    return rows.isEmpty() ? -1 : rows.front().row();
}

void TkezReceivedPage::ShowSelectedMessage() {
    // Found by serial, so the detail stays on its message after rows above it drop. With no
    // selection the row is -1.
    const int row = FSelectedSerial == 0 ? -1 : ReceivedMessages->RowOfSerial(FSelectedSerial);
    viewMessage->SetMessage(ReceivedMessages->Item(row));
}

void TkezReceivedPage::KeepSelectionOnItsMessage() {
    if (FSelectedSerial == 0) return;
    const int row = ReceivedMessages->RowOfSerial(FSelectedSerial);
    // The selected message has left the model, so the selection and the detail are emptied
    // together.
    if (row < 0) {
        FSelectedSerial = 0;
        tableReceived->selectionModel()->clear();
        viewMessage->SetMessage(nullptr);
    } else if (SelectedRow() != row) {
        // The message has moved to another row. Selecting it there raises selectionChanged, which
        // records the same serial again.
        tableReceived->selectRow(row);
    }
}

void TkezReceivedPage::SettleSelected(TkezReceivedSettlement aSettlement) {
    // The message the detail shows, wherever its row has moved.
    const TkezReceivedMessage* shown = viewMessage->Message();
    const int row = shown ? ReceivedMessages->RowOfSerial(shown->Serial) : -1;
    const TkezReceivedMessage* message = ReceivedMessages->Item(row);
    // Returns, settled messages and messages of closed channels do nothing, and so does a page
    // with no settle handler.
    if (!message || !message->Settleable() || !OnSettle) return;
    // A reject settles one message only, so multiple is never asked for it.
    const bool multiple = viewMessage->chkUpToThis->isChecked() && aSettlement != rsRejected;
    // The model is marked only when OnSettle reports success; on false the row stays unsettled.
    if (!OnSettle(*message, aSettlement, multiple, viewMessage->chkRequeue->isChecked())) return;
    if (multiple)
        ReceivedMessages->SetSettlementUpTo(row, aSettlement);
    else
        ReceivedMessages->SetSettlement(row, aSettlement);
}

bool TkezReceivedPage::SaveSelectedBody(const QString& aPath) {
    const TkezReceivedMessage* message = viewMessage->Message();
    if (!message) return false;
    QFile file(aPath);
    // Truncates any existing file and writes only the kept octets; a short write counts as a
    // failure.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(message->Body.data(), static_cast<qint64>(message->Body.size())) !=
            static_cast<qint64>(message->Body.size())) {
        // The error box names the path and Qt's error text; false goes back to the caller, which
        // the button ignores.
        ShowErrorBox(this, "Could not save the body to " + aPath.toStdString() + ": " +
                               file.errorString().toStdString());
        return false;
    }
    return true;
}

} // namespace kez
