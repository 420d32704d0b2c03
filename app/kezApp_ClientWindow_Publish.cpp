// The publish form's page: a publish with every property and typed headers, N times, and with confirm mode
// the broker's answer to each.
#include "kezApp_ClientWindow.h"

#include <stdexcept>

namespace kez {

namespace {
constexpr int ConfirmSelectTimeout = 10000;
} // namespace

void TfrmClientPROTOCOL::CreatePublishPage() {
    PublishForm = new TkezPublishForm;
    PageControl1->addTab(PublishForm, "Publish Form");
    connect(PublishForm->btnPublish, &QPushButton::clicked, this,
            [this] { RunCommand([this] { PublishFromForm(); }); });
    connect(PublishForm->btnCancelPublish, &QPushButton::clicked, this, [this] { FPublishCancel = true; });
    // Cut in the destructor: the list empties while Qt takes the pages down, after this window's part is
    // gone.
    const auto offer = [this] { OfferOpenChannels(); };
    connect(listChannels->model(), &QAbstractItemModel::rowsInserted, PublishForm, offer);
    connect(listChannels->model(), &QAbstractItemModel::rowsRemoved, PublishForm, offer);
    connect(listChannels->model(), &QAbstractItemModel::modelReset, PublishForm, offer);
}

void TfrmClientPROTOCOL::OfferOpenChannels() {
    QStringList channels;
    for (int i = 0; i < listChannels->count(); ++i)
        channels << listChannels->item(i)->text();
    PublishForm->SetOpenChannels(channels);
}

void TfrmClientPROTOCOL::PublishFromForm() {
    // One run at a time: its end joins its thread, so none is left to join here.
    if (FPublishRun.joinable()) return;
    const std::string channel = PublishForm->txtChannel->text().toStdString();
    if (channel.empty()) return;
    const TkezAMQPBasicProperties properties = PublishForm->Properties();
    const std::string body = PublishForm->Body();
    if (PublishForm->chkConfirm->isChecked() && !FConfirmChannels.contains(channel)) {
        if (!AMQP->SelectConfirmEx(channel, ConfirmSelectTimeout))
            throw std::runtime_error("Channel " + channel + " did not enter confirm mode.");
        FConfirmChannels.insert(channel);
    }
    const std::string exchange = PublishForm->txtExchange->text().toStdString();
    const std::string routingKey = PublishForm->txtRoutingKey->text().toStdString();
    const bool mandatory = PublishForm->chkMandatory->isChecked();
    const int count = PublishForm->spinCount->value();
    FPublishCancel = false;
    PublishForm->RunStarted(count);
    LogOwnAction("#user_publish: [" + channel + "] " + exchange + " " + routingKey + " (" +
                 std::to_string(body.size()) + " octets) x " + std::to_string(count));
    FPublishRun = std::thread([this, channel, exchange, routingKey, properties, body, mandatory, count] {
        int done = 0;
        std::string error;
        try {
            for (; done < count && !FPublishCancel.load(std::memory_order_relaxed); ++done) {
                const auto at = TkezConfirmTally::TClock::now();
                const uint64_t sequence =
                    AMQP->PublishMessage(channel, exchange, routingKey, &properties, body, mandatory, false);
                FPublishInbox.Put({channel, sequence, at});
            }
        } catch (const std::exception& e) {
            error = e.what();
        }
        // After the last publish's notice: the form has counted them all when it hears of the end.
        FBridge.Post([this, done, count, error] { PublishRunEnded(done, count, error); });
    });
}

void TfrmClientPROTOCOL::PublishRunEnded(int aDone, int aCount, const std::string& aError) {
    if (FPublishRun.joinable()) FPublishRun.join();
    PublishForm->RunEnded(aDone, aCount, aError.empty() ? QString() : "failed");
    // A run cut by Stop or a lost line says so in its progress; any other failure is shown as commands' are.
    if (!aError.empty() && !FLineClosing)
        ShowError(this,
                  "Published " + std::to_string(aDone) + " of " + std::to_string(aCount) + ": " + aError);
}

void TfrmClientPROTOCOL::StopPublishRun() {
    if (!FPublishRun.joinable()) return;
    FPublishCancel = true;
    // A publish may wait for the broker's flow (a blocked connection): taking the line down ends the wait.
    WSClient->SetActive(false);
    FPublishRun.join();
}

void TfrmClientPROTOCOL::ShowConfirms(std::deque<TConfirmNotice> aNotices) {
    for (const TConfirmNotice& notice : aNotices) {
        if (notice.Kind == TConfirmNotice::cnUnconfirmed)
            PublishForm->Unconfirmed(notice.Channel, notice.Sequences);
        else
            PublishForm->Confirmed(notice.Channel, notice.Sequence, notice.Multiple,
                                   notice.Kind == TConfirmNotice::cnAck, notice.At);
    }
}

} // namespace kez
