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
}

void TfrmClientPROTOCOL::PublishFromForm() {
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
    for (int i = 0; i < PublishForm->spinCount->value(); ++i)
        PublishForm->Published(channel, AMQP->PublishMessage(channel, exchange, routingKey, &properties, body,
                                                             mandatory, false));
    LogOwnAction("#user_publish: [" + channel + "] " + exchange + " " + routingKey + " (" +
                 std::to_string(body.size()) + " octets) x " +
                 std::to_string(PublishForm->spinCount->value()));
}

void TfrmClientPROTOCOL::ShowConfirms(std::deque<TConfirmNotice> aNotices) {
    for (const TConfirmNotice& notice : aNotices) {
        if (notice.Kind == TConfirmNotice::cnUnconfirmed)
            PublishForm->Unconfirmed(notice.Channel, notice.Sequences);
        else
            PublishForm->Confirmed(notice.Channel, notice.Sequence, notice.Multiple,
                                   notice.Kind == TConfirmNotice::cnAck);
    }
}

} // namespace kez
