// The commands of the channel page and the messaging tabs: each one call on the AMQP component with the names
// in the boxes, on the GUI thread. A command whose names are missing does nothing.
#include "kezApp_ClientWindow.h"
#include "kezApp_Integer.h"

#include <QMessageBox>

#include <cstdint>

namespace kez {

namespace {

// IntegerOfBox yields an int64_t, so INT64_MAX is the highest tag that can be typed; the value is
// then cast to uint64_t for the call.
constexpr int64_t MaxDeliveryTag = INT64_MAX;
// The bound keeps the prefetch size within uint32_t, so the cast in btnSetQoSClick does not change
// the value.
constexpr int64_t MaxPrefetchSize = UINT32_MAX;

} // namespace

// Each getter reads the box anew, so a handler that calls it after setText, as listChannelsClick
// does, gets the new name.
std::string TfrmClientPROTOCOL::Channel() const { return txtChannelName->text().toStdString(); }
std::string TfrmClientPROTOCOL::Exchange() const { return txtExchangeName->text().toStdString(); }
std::string TfrmClientPROTOCOL::Queue() const { return txtQueueName->text().toStdString(); }

// Every handler runs inside RunCommand, so an exception from the component or from IntegerOfBox
// becomes an error box and does not leave the Qt slot. The three helpers differ only in the signal
// they connect.
void TfrmClientPROTOCOL::ConnectCommands() {
    // The inner [&] lambda is called at once by RunCommand, so capturing by reference does not
    // outlive the click.
    const auto on = [this](QPushButton* aButton, void (TfrmClientPROTOCOL::*aHandler)()) {
        connect(aButton, &QPushButton::clicked, this,
                [this, aHandler] { RunCommand([&] { (this->*aHandler)(); }); });
    };
    const auto onAction = [this](QAction* aAction, void (TfrmClientPROTOCOL::*aHandler)()) {
        connect(aAction, &QAction::triggered, this,
                [this, aHandler] { RunCommand([&] { (this->*aHandler)(); }); });
    };
    const auto onList = [this](TkezListView* aList, void (TfrmClientPROTOCOL::*aHandler)()) {
        connect(aList, &TkezListView::Clicked, this,
                [this, aHandler] { RunCommand([&] { (this->*aHandler)(); }); });
    };
    on(btnStart, &TfrmClientPROTOCOL::btnStartClick);
    on(btnStop, &TfrmClientPROTOCOL::btnStopClick);
    onList(listChannels, &TfrmClientPROTOCOL::listChannelsClick);
    onList(listExchanges, &TfrmClientPROTOCOL::listExchangesClick);
    onList(listQueues, &TfrmClientPROTOCOL::listQueuesClick);
    on(btnChannelOpen, &TfrmClientPROTOCOL::btnChannelOpenClick);
    on(btnExchangeDeclare, &TfrmClientPROTOCOL::btnExchangeDeclareClick);
    on(btnQueueDeclare, &TfrmClientPROTOCOL::btnQueueDeclareClick);
    on(btnQueueBind, &TfrmClientPROTOCOL::btnQueueBindClick);
    on(btnQueueUnBind, &TfrmClientPROTOCOL::btnQueueUnBindClick);
    on(btnQueuePurge, &TfrmClientPROTOCOL::btnQueuePurgeClick);
    onAction(ChannelClose1, &TfrmClientPROTOCOL::ChannelClose1Click);
    onAction(ChannelEnable1, &TfrmClientPROTOCOL::ChannelEnable1Click);
    onAction(ChannelDisable1, &TfrmClientPROTOCOL::ChannelDisable1Click);
    onAction(DeleteExchange1, &TfrmClientPROTOCOL::DeleteExchange1Click);
    onAction(DeleteQueue1, &TfrmClientPROTOCOL::DeleteQueue1Click);
    on(btnPublishMessage, &TfrmClientPROTOCOL::btnPublishMessageClick);
    on(btnGetMessage, &TfrmClientPROTOCOL::btnGetMessageClick);
    on(btnAckMessage, &TfrmClientPROTOCOL::btnAckMessageClick);
    on(btnRejectMessage, &TfrmClientPROTOCOL::btnRejectMessageClick);
    on(btnRecoverMessage, &TfrmClientPROTOCOL::btnRecoverMessageClick);
    on(btnRecoverAsyncMessage, &TfrmClientPROTOCOL::btnRecoverAsyncMessageClick);
    on(btnConsume, &TfrmClientPROTOCOL::btnConsumeClick);
    on(btnCancelConsume, &TfrmClientPROTOCOL::btnCancelConsumeClick);
    on(btnSetQoS, &TfrmClientPROTOCOL::btnSetQoSClick);
    on(btnSelectTransaction, &TfrmClientPROTOCOL::btnSelectTransactionClick);
    on(btnCommitTransaction, &TfrmClientPROTOCOL::btnCommitTransactionClick);
    on(btnRollbackTransaction, &TfrmClientPROTOCOL::btnRollbackTransactionClick);
}

// --- lists ---

void TfrmClientPROTOCOL::listChannelsClick() {
    // With nothing selected, the exchange list and FListedExchanges are cleared, while the queue
    // list and the channel box keep their contents.
    const QList<QListWidgetItem*> selected = listChannels->selectedItems();
    if (selected.isEmpty()) {
        listExchanges->clear();
        FListedExchanges.clear();
        return;
    }
    // Only the first selected item is used. It is written to the box before the refreshes, because
    // they take the name through Channel().
    txtChannelName->setText(selected.front()->text());
    DoRefreshExchanges(Channel());
    DoRefreshQueues(Channel());
}

void TfrmClientPROTOCOL::listExchangesClick() {
    const QList<QListWidgetItem*> selected = listExchanges->selectedItems();
    if (!selected.isEmpty()) txtExchangeName->setText(selected.front()->text());
}

void TfrmClientPROTOCOL::listQueuesClick() {
    const QList<QListWidgetItem*> selected = listQueues->selectedItems();
    if (!selected.isEmpty()) txtQueueName->setText(selected.front()->text());
}

// --- channels, exchanges, queues ---

void TfrmClientPROTOCOL::btnChannelOpenClick() { AMQP->OpenChannel(Channel()); }

void TfrmClientPROTOCOL::btnExchangeDeclareClick() {
    // A missing channel or exchange name returns silently, with no message to the user.
    if (Channel().empty() || Exchange().empty()) return;
    AMQP->DeclareExchange(Channel(), Exchange(), txtExchangeType->text().toStdString(),
                          chkExchangePassive->isChecked(), chkExchangeDurable->isChecked(),
                          chkExchangeAutoDelete->isChecked(), chkExchangeInternal->isChecked(),
                          chkExchangeNoWait->isChecked(), ArgumentsOf(ExchangeArguments));
}

void TfrmClientPROTOCOL::btnQueueDeclareClick() {
    if (Channel().empty() || Queue().empty()) return;
    AMQP->DeclareQueue(Channel(), Queue(), chkQueuePassive->isChecked(), chkQueueDurable->isChecked(),
                       chkQueueExclusive->isChecked(), chkQueueAutoDelete->isChecked(),
                       chkQueueNoWait->isChecked(), ArgumentsOf(QueueArguments));
}

void TfrmClientPROTOCOL::btnQueueBindClick() {
    if (Channel().empty() || Exchange().empty() || Queue().empty()) return;
    // Bind and unbind both send the rows of the one BindArguments table.
    AMQP->BindQueueEx(Channel(), Queue(), Exchange(), txtQueueRoutingKey->text().toStdString(), false, 10000,
                      ArgumentsOf(BindArguments));
}

void TfrmClientPROTOCOL::btnQueueUnBindClick() {
    if (Channel().empty() || Exchange().empty() || Queue().empty()) return;
    AMQP->UnBindQueue(Channel(), Queue(), Exchange(), txtQueueRoutingKey->text().toStdString(),
                      ArgumentsOf(BindArguments));
}

void TfrmClientPROTOCOL::btnQueuePurgeClick() {
    if (Channel().empty() || Queue().empty()) return;
    AMQP->PurgeQueue(Channel(), Queue(), false);
}

void TfrmClientPROTOCOL::ChannelClose1Click() {
    if (Channel().empty()) return;
    AMQP->CloseChannel(Channel(), 0, "", amqpClassNone, amqpMethodNone);
}

void TfrmClientPROTOCOL::ChannelEnable1Click() {
    if (!Channel().empty()) AMQP->EnableChannel(Channel());
}

void TfrmClientPROTOCOL::ChannelDisable1Click() {
    // The empty check comes first, so without a channel name no dialog is shown.
    if (Channel().empty() || !ConfirmConnectionClosingCommand("flow", "Channel.Flow with active off")) return;
    AMQP->DisableChannel(Channel());
}

void TfrmClientPROTOCOL::DeleteExchange1Click() {
    if (Channel().empty() || Exchange().empty()) return;
    AMQP->DeleteExchange(Channel(), Exchange(), false, false);
}

void TfrmClientPROTOCOL::DeleteQueue1Click() {
    if (Channel().empty() || Queue().empty()) return;
    AMQP->DeleteQueue(Channel(), Queue(), false, false, false);
}

// --- messaging tabs ---

void TfrmClientPROTOCOL::btnPublishMessageClick() {
    if (Channel().empty() || Exchange().empty()) return;
    // The body is read once, so the logged size is that of the text sent. It counts UTF-8 bytes,
    // so "é" counts as 2 octets.
    const std::string body = txtPublishMessage->text().toStdString();
    AMQP->PublishMessage(Channel(), Exchange(), txtRoutingKey->text().toStdString(), body,
                         chkMandatory->isChecked(), chkImmediate->isChecked());
    // The log line is written only after PublishMessage returns; if it throws, RunCommand shows
    // the error and nothing is logged.
    LogOwnAction("#user_publish: [" + Channel() + "] " + Exchange() + " " +
                 txtRoutingKey->text().toStdString() + " (" + std::to_string(body.size()) + " octets)");
}

void TfrmClientPROTOCOL::btnAckMessageClick() {
    // An empty tag box returns before IntegerOfBox, so nothing is sent and no error is shown.
    if (Channel().empty() || txtDeliveryTag->text().isEmpty()) return;
    const int64_t tag = IntegerOfBox(txtDeliveryTag->text().toStdString(), "delivery tag", 0, MaxDeliveryTag);
    AMQP->AckMessage(Channel(), static_cast<uint64_t>(tag), chkAckMultiple->isChecked());
    LogOwnAction("#user_ack: [" + Channel() + "] " + std::to_string(tag) +
                 (chkAckMultiple->isChecked() ? " multiple" : ""));
}

void TfrmClientPROTOCOL::btnRejectMessageClick() {
    if (Channel().empty() || txtDeliveryTag->text().isEmpty()) return;
    const int64_t tag = IntegerOfBox(txtDeliveryTag->text().toStdString(), "delivery tag", 0, MaxDeliveryTag);
    AMQP->RejectMessage(Channel(), static_cast<uint64_t>(tag), chkRejectRequeue->isChecked());
    LogOwnAction("#user_reject: [" + Channel() + "] " + std::to_string(tag) +
                 (chkRejectRequeue->isChecked() ? " requeue" : ""));
}

void TfrmClientPROTOCOL::btnRecoverMessageClick() {
    if (Channel().empty()) return;
    // The dialog appears only when requeue is off; with it on, the recover goes out without
    // asking.
    if (!chkRecoverRequeue->isChecked() &&
        !ConfirmConnectionClosingCommand("recover", "Recover with requeue off"))
        return;
    // "ok" is shown only when RecoverEx returns true.
    if (AMQP->RecoverEx(Channel(), chkRecoverRequeue->isChecked(), 10000))
        QMessageBox::information(this, "AMQP Client - Lumbrix", "ok");
}

void TfrmClientPROTOCOL::btnRecoverAsyncMessageClick() {
    if (Channel().empty()) return;
    if (!chkRecoverRequeue->isChecked() &&
        !ConfirmConnectionClosingCommand("recover", "Recover with requeue off"))
        return;
    AMQP->RecoverAsync(Channel(), chkRecoverRequeue->isChecked());
}

void TfrmClientPROTOCOL::btnConsumeClick() {
    if (Channel().empty() || Queue().empty()) return;
    // The tag and flags are read once, so Asked, Consume and Started all see the same noAck even
    // if a box changes meanwhile.
    const std::string tag = txtConsumeConsumerTag->text().toStdString();
    const bool noAck = chkConsumeNoAck->isChecked();
    const bool noWait = chkConsumeNoWait->isChecked();
    const TkezAMQPArgumentTable arguments = ArgumentsOf(ConsumeArguments);
    // Told before the Consume goes: its Consume-Ok, and the deliveries after it, may come at once.
    if (!noWait) FNoAckConsumers.Asked(Channel(), noAck);
    // If Consume throws after Asked, Withdrawn undoes the announcement and the exception goes on
    // to RunCommand.
    try {
        AMQP->Consume(Channel(), Queue(), tag, chkConsumeNoLocal->isChecked(), noAck,
                      chkConsumeExclusive->isChecked(), noWait, arguments);
    } catch (...) {
        if (!noWait) FNoAckConsumers.Withdrawn(Channel());
        throw;
    }
    // With noWait the consumer is recorded here, directly from the tag typed in the box, as no
    // reply will report it.
    if (noWait) FNoAckConsumers.Started(Channel(), tag, noAck);
}

void TfrmClientPROTOCOL::btnCancelConsumeClick() {
    if (Channel().empty()) return;
    AMQP->CancelConsume(Channel(), txtConsumeConsumerTag->text().toStdString(),
                        chkConsumeNoWait->isChecked());
}

void TfrmClientPROTOCOL::btnSetQoSClick() {
    // The queue box guards although the call does not use it, as the tab has always asked for one.
    if (Channel().empty() || Queue().empty()) return;
    // The range 0..65535 keeps the count within uint16_t for the cast below. The count is parsed
    // before the size, so a bad count is reported first.
    const int64_t count = IntegerOfBox(txtQoSPrefetchCount->text().toStdString(), "prefetch count", 0, 65535);
    const bool global = chkQoSGlobal->isChecked();
    const int64_t size =
        IntegerOfBox(txtQoSPrefetchSize->text().toStdString(), "prefetch size", 0, MaxPrefetchSize);
    // SetQoS takes the size before the count, the reverse of the order the boxes are read.
    AMQP->SetQoS(Channel(), static_cast<uint32_t>(size), static_cast<uint16_t>(count), global);
}

void TfrmClientPROTOCOL::btnSelectTransactionClick() {
    if (!Channel().empty()) AMQP->SelectTransactionEx(Channel(), 10000);
}

void TfrmClientPROTOCOL::btnCommitTransactionClick() {
    if (!Channel().empty()) AMQP->CommitTransaction(Channel());
}

void TfrmClientPROTOCOL::btnRollbackTransactionClick() {
    if (!Channel().empty()) AMQP->RollbackTransaction(Channel());
}

} // namespace kez
