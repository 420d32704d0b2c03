// The received-messages page's commands that reach beyond it: settling a message on the broker, and
// publishing one again from the publish form.
#include "kezApp_ClientWindow.h"

namespace kez {

void TfrmClientPROTOCOL::CreateReceivedPage() {
    ReceivedPage = new TkezReceivedPage(FBridge);
    PageControl1->addTab(ReceivedPage, "Received Messages");
    ReceivedPage->OnSettle = [this](const TkezReceivedMessage& aMessage, TkezReceivedSettlement aSettlement,
                                    bool aMultiple, bool aRequeue) {
        return SettleReceived(aMessage, aSettlement, aMultiple, aRequeue);
    };
    ReceivedPage->OnPublishAgain = [this](const TkezReceivedMessage& aMessage) {
        PublishForm->Fill(aMessage);
        PageControl1->setCurrentWidget(PublishForm);
    };
}

bool TfrmClientPROTOCOL::SettleReceived(const TkezReceivedMessage& aMessage,
                                        TkezReceivedSettlement aSettlement, bool aMultiple, bool aRequeue) {
    return RunCommand([&] {
        const char* word = "";
        switch (aSettlement) {
        case rsAcked:
            AMQP->AckMessage(aMessage.Channel, aMessage.DeliveryTag, aMultiple);
            word = "ack";
            break;
        case rsNacked:
            AMQP->NackMessage(aMessage.Channel, aMessage.DeliveryTag, aMultiple, aRequeue);
            word = "nack";
            break;
        case rsRejected:
            AMQP->RejectMessage(aMessage.Channel, aMessage.DeliveryTag, aRequeue);
            word = "reject";
            break;
        case rsNone: return;
        }
        LogOwnAction(std::string("#user_") + word + ": [" + aMessage.Channel + "] " +
                     std::to_string(aMessage.DeliveryTag) + (aMultiple ? " multiple" : "") +
                     (aRequeue && aSettlement != rsAcked ? " requeue" : ""));
    });
}

} // namespace kez
