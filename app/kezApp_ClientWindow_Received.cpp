// The received-messages page's commands that reach beyond it: settling a message on the broker, and
// publishing one again from the publish form.
#include "kezApp_ClientWindow.h"

namespace kez {

// Builds the Received Messages tab and wires its two outgoing commands, settling and publishing
// again, back into this window.
void TfrmClientPROTOCOL::CreateReceivedPage() {
    ReceivedPage = new TkezReceivedPage(FBridge);
    PageControl1->addTab(ReceivedPage, "Received Messages");
    // The page's settle request goes through SettleReceived, and the page gets back the bool that
    // RunCommand returns.
    ReceivedPage->OnSettle = [this](const TkezReceivedMessage& aMessage, TkezReceivedSettlement aSettlement,
                                    bool aMultiple, bool aRequeue) {
        return SettleReceived(aMessage, aSettlement, aMultiple, aRequeue);
    };
    // Publish again only loads the message into the publish form and brings that form to the
    // front, so the user sends it from there.
    ReceivedPage->OnPublishAgain = [this](const TkezReceivedMessage& aMessage) {
        PublishForm->Fill(aMessage);
        PageControl1->setCurrentWidget(PublishForm);
    };
}

bool TfrmClientPROTOCOL::SettleReceived(const TkezReceivedMessage& aMessage,
                                        TkezReceivedSettlement aSettlement, bool aMultiple, bool aRequeue) {
    // Only the message's channel and delivery tag identify it to the broker.
    return RunCommand(
        [&] { SettleOnBroker(aMessage.Channel, aMessage.DeliveryTag, aSettlement, aMultiple, aRequeue); });
}

void TfrmClientPROTOCOL::SettleOnBroker(const std::string& aChannel, uint64_t aDeliveryTag,
                                        TkezReceivedSettlement aSettlement, bool aMultiple, bool aRequeue) {
    const char* word = "";
    switch (aSettlement) {
    case rsAcked:
        AMQP->AckMessage(aChannel, aDeliveryTag, aMultiple);
        word = "ack";
        break;
    case rsNacked:
        AMQP->NackMessage(aChannel, aDeliveryTag, aMultiple, aRequeue);
        word = "nack";
        break;
    case rsRejected:
        AMQP->RejectMessage(aChannel, aDeliveryTag, aRequeue);
        word = "reject";
        break;
    // No settlement, or one the broker made itself, sends nothing and logs nothing.
    case rsNone:
    case rsAutomatic: return;
    }
    // The log is written only after the broker call returns, so a call that throws leaves no line.
    // Example: a nack of tag 7 on ch1 with multiple and requeue logs "#user_nack: [ch1] 7 multiple
    // requeue". An ack never shows requeue.
    LogOwnAction(std::string("#user_") + word + ": [" + aChannel + "] " + std::to_string(aDeliveryTag) +
                 (aMultiple ? " multiple" : "") + (aRequeue && aSettlement != rsAcked ? " requeue" : ""));
}

} // namespace kez
