// Get Message with an ack mode and a count: the gets go one at a time, each after the broker answered the
// last, until the count is reached or the queue is empty; what was got is then settled together, as the mode
// says. Settling at the end is what lets a requeueing mode show N different messages rather than the first
// one N times.
#include "kezApp_ClientWindow.h"

namespace kez {

namespace {

struct TModeSettlement {
    TkezReceivedSettlement Settlement;
    bool Requeue;
    const char* Words;
};

TModeSettlement SettlementOf(TfrmClientPROTOCOL::TGetAckMode aMode) {
    using Mode = TfrmClientPROTOCOL::TGetAckMode;
    switch (aMode) {
    case Mode::gmLeaveUnacked: break;
    case Mode::gmAck: return {rsAcked, false, "acked"};
    case Mode::gmReject: return {rsRejected, false, "rejected"};
    case Mode::gmRejectRequeue: return {rsRejected, true, "rejected with requeue"};
    case Mode::gmNackRequeue: return {rsNacked, true, "nacked with requeue"};
    case Mode::gmAutomatic: return {rsAutomatic, false, "acked automatically"};
    }
    return {rsNone, false, "left unacked"};
}

} // namespace

void TfrmClientPROTOCOL::btnGetMessageClick() {
    if (Channel().empty() || Queue().empty() || FGetBatch) return;
    FGetBatch = TGetBatch{Channel(),
                          Queue(),
                          static_cast<TGetAckMode>(cmbGetAckMode->currentIndex()),
                          spinGetCount->value(),
                          {}};
    btnGetMessage->setEnabled(false);
    lblGetProgress->clear();
    AskNextGet();
}

void TfrmClientPROTOCOL::AskNextGet() {
    try {
        AMQP->GetMessage(FGetBatch->Channel, FGetBatch->Queue, FGetBatch->Mode == gmAutomatic);
    } catch (...) {
        // Not sent (the channel is not open): no answer will come.
        FGetBatch.reset();
        btnGetMessage->setEnabled(true);
        throw;
    }
}

void TfrmClientPROTOCOL::GetAnswered(const std::string& aChannel, std::optional<uint64_t> aDeliveryTag) {
    if (!FGetBatch || FGetBatch->Channel != aChannel) return;
    TGetBatch& batch = *FGetBatch;
    if (aDeliveryTag) batch.Tags.push_back(*aDeliveryTag);
    if (!aDeliveryTag || static_cast<int>(batch.Tags.size()) >= batch.Wanted) {
        FinishGetBatch(!aDeliveryTag);
        return;
    }
    lblGetProgress->setText(QString("Got %1 of %2...").arg(batch.Tags.size()).arg(batch.Wanted));
    RunCommand([this] { AskNextGet(); });
}

void TfrmClientPROTOCOL::FinishGetBatch(bool aQueueEmpty) {
    const TGetBatch batch = std::move(*FGetBatch);
    FGetBatch.reset();
    btnGetMessage->setEnabled(true);
    const TModeSettlement settle = SettlementOf(batch.Mode);
    RunCommand([&] {
        for (const uint64_t tag : batch.Tags) {
            SettleOnBroker(batch.Channel, tag, settle.Settlement, false, settle.Requeue);
            if (const int row = ReceivedPage->ReceivedMessages->RowOfDelivery(batch.Channel, tag); row >= 0)
                ReceivedPage->ReceivedMessages->SetSettlement(row, settle.Settlement);
        }
    });
    lblGetProgress->setText(QString("Got %1 of %2%3, %4")
                                .arg(batch.Tags.size())
                                .arg(batch.Wanted)
                                .arg(aQueueEmpty ? " (the queue is empty)" : "")
                                .arg(settle.Words));
}

void TfrmClientPROTOCOL::AbandonGetBatch(const std::string* aChannel) {
    if (!FGetBatch || (aChannel && FGetBatch->Channel != *aChannel)) return;
    lblGetProgress->setText(QString("Stopped after %1 of %2: the channel closed, the broker requeued them")
                                .arg(FGetBatch->Tags.size())
                                .arg(FGetBatch->Wanted));
    FGetBatch.reset();
    btnGetMessage->setEnabled(true);
}

} // namespace kez
