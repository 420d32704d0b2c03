// The received-messages page: every delivery, get-ok and return in a bounded table, the selected one in full
// beside it, and the commands that settle or reuse it.
#include "kezApp_ClientWindow.h"
#include "kezApp_RecordTable.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QSplitter>
#include <QVBoxLayout>

namespace kez {

void TfrmClientPROTOCOL::CreateReceivedPage() {
    tabReceived = new QWidget;
    tabReceived->setObjectName("tabReceived");
    PageControl1->addTab(tabReceived, "Received Messages");

    spinKeepMessages = new QSpinBox(tabReceived);
    spinKeepMessages->setObjectName("spinKeepMessages");
    spinKeepMessages->setRange(1, 1000000);
    spinKeepMessages->setValue(static_cast<int>(TkezReceivedMessagesModel::DefaultMaxMessages));
    spinBodyCap = new QSpinBox(tabReceived);
    spinBodyCap->setObjectName("spinBodyCap");
    spinBodyCap->setRange(0, 64 << 20);
    spinBodyCap->setValue(static_cast<int>(TkezReceivedMessagesModel::DefaultMaxBodyOctets));
    spinBodyCap->setSuffix(" octets");
    btnClearReceived = new QPushButton("Clear", tabReceived);
    btnClearReceived->setObjectName("btnClearReceived");
    lblReceivedCount = new QLabel(tabReceived);
    lblReceivedCount->setObjectName("lblReceivedCount");
    auto* options = new QHBoxLayout;
    options->addWidget(new QLabel("Keep the last", tabReceived));
    options->addWidget(spinKeepMessages);
    options->addWidget(new QLabel("messages, of each body at most", tabReceived));
    options->addWidget(spinBodyCap);
    options->addWidget(btnClearReceived);
    options->addStretch(1);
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
    auto* page = new QVBoxLayout(tabReceived);
    page->addLayout(options);
    page->addWidget(split, 1);

    const auto updateCount = [this] {
        lblReceivedCount->setText(QString("%1 kept").arg(ReceivedMessages->rowCount()));
    };
    updateCount();
    connect(ReceivedMessages, &QAbstractItemModel::rowsInserted, this, updateCount);
    connect(ReceivedMessages, &QAbstractItemModel::rowsRemoved, this, updateCount);
    connect(ReceivedMessages, &QAbstractItemModel::modelReset, this, updateCount);
    connect(spinKeepMessages, &QSpinBox::valueChanged, this, [this](int aValue) {
        ReceivedMessages->SetMaxRows(static_cast<size_t>(aValue));
        FReceivedInbox.SetBound(static_cast<size_t>(aValue));
    });
    connect(spinBodyCap, &QSpinBox::valueChanged, this, [this](int aValue) {
        FMaxBodyOctets.store(static_cast<size_t>(aValue), std::memory_order_relaxed);
    });
    connect(btnClearReceived, &QPushButton::clicked, this, [this] { ReceivedMessages->Clear(); });
    connect(tableReceived->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { ShowSelectedMessage(); });
    connect(ReceivedMessages, &QAbstractItemModel::dataChanged, this, [this] { ShowSelectedMessage(); });

    connect(viewMessage->btnAck, &QPushButton::clicked, this, [this] { SettleSelected(rsAcked); });
    connect(viewMessage->btnNack, &QPushButton::clicked, this, [this] { SettleSelected(rsNacked); });
    connect(viewMessage->btnReject, &QPushButton::clicked, this, [this] { SettleSelected(rsRejected); });
    connect(viewMessage->btnPublishAgain, &QPushButton::clicked, this, [this] { PublishSelectedAgain(); });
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

void TfrmClientPROTOCOL::RecordReceived(const std::string& aChannel,
                                        const TkezAMQPFramePayload_Method_Basic& aMethod,
                                        TkezAMQPMessageContent& aContent) {
    if (FReceivedInbox.Put(
            ReceivedMessageOf(aChannel, aMethod, aContent, FMaxBodyOctets.load(std::memory_order_relaxed))))
        PostToWindow([this] { FlushReceived(); });
}

void TfrmClientPROTOCOL::FlushReceived() {
    std::deque<TkezReceivedMessage> messages = FReceivedInbox.Take();
    if (!ReceivedMessages || messages.empty()) return;
    AppendFollowing(*tableReceived, *ReceivedMessages, std::move(messages));
}

int TfrmClientPROTOCOL::SelectedReceivedRow() const {
    const QModelIndexList rows = tableReceived->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.front().row();
}

void TfrmClientPROTOCOL::ShowSelectedMessage() {
    viewMessage->SetMessage(ReceivedMessages->Item(SelectedReceivedRow()));
}

void TfrmClientPROTOCOL::SettleSelected(TkezReceivedSettlement aSettlement) {
    RunCommand([&] {
        const int row = SelectedReceivedRow();
        const TkezReceivedMessage* message = ReceivedMessages->Item(row);
        if (!message || message->Kind == rkReturn) return;
        const bool multiple = viewMessage->chkUpToThis->isChecked() && aSettlement != rsRejected;
        const bool requeue = viewMessage->chkRequeue->isChecked();
        switch (aSettlement) {
        case rsAcked: AMQP->AckMessage(message->Channel, message->DeliveryTag, multiple); break;
        case rsNacked: AMQP->NackMessage(message->Channel, message->DeliveryTag, multiple, requeue); break;
        case rsRejected: AMQP->RejectMessage(message->Channel, message->DeliveryTag, requeue); break;
        case rsNone: return;
        }
        if (multiple)
            ReceivedMessages->SetSettlementUpTo(row, aSettlement);
        else
            ReceivedMessages->SetSettlement(row, aSettlement);
    });
}

void TfrmClientPROTOCOL::PublishSelectedAgain() {
    const TkezReceivedMessage* message = viewMessage->Message();
    if (!message) return;
    PublishForm->Fill(*message);
    PageControl1->setCurrentWidget(PublishForm);
}

bool TfrmClientPROTOCOL::SaveSelectedBody(const QString& aPath) {
    const TkezReceivedMessage* message = viewMessage->Message();
    if (!message) return false;
    QFile file(aPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(message->Body.data(), static_cast<qint64>(message->Body.size())) !=
            static_cast<qint64>(message->Body.size())) {
        ShowError(this, "Could not save the body to " + aPath.toStdString() + ": " +
                            file.errorString().toStdString());
        return false;
    }
    return true;
}

} // namespace kez
