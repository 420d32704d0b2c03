// The received-messages page: every delivery, get-ok and return in a bounded table, the selected one in full
// beside it, and the commands that settle or reuse it. Engine threads hand messages in through its inbox.
#pragma once

#include "kezApp_GuiBridge.h"
#include "kezApp_MessageView.h"
#include "kezApp_ReceivedMessages.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QWidget>

#include <atomic>
#include <functional>

namespace kez {

class TkezReceivedPage : public QWidget {
    Q_OBJECT
public:
    // Settles aMessage on the broker; false when the broker was not asked (the caller has said why).
    using TSettle = std::function<bool(const TkezReceivedMessage& aMessage,
                                       TkezReceivedSettlement aSettlement, bool aMultiple, bool aRequeue)>;

    explicit TkezReceivedPage(TkezGuiBridge& aBridge, QWidget* aParent = nullptr);

    QTableView* tableReceived = nullptr;
    TkezReceivedMessagesModel* ReceivedMessages = nullptr;
    TkezMessageView* viewMessage = nullptr;
    QSpinBox* spinKeepMessages = nullptr;
    QSpinBox* spinBodyCap = nullptr;
    QPushButton* btnClearReceived = nullptr;
    QLabel* lblReceivedCount = nullptr;
    // Shows only the messages whose chosen part holds the text (all of them while it is empty).
    QComboBox* cmbReceivedFilter = nullptr;
    QLineEdit* txtReceivedFilter = nullptr;

    // The window's: how the Ack, Nack and Reject buttons reach the broker, and what Publish Again does.
    TSettle OnSettle;
    std::function<void(const TkezReceivedMessage& aMessage)> OnPublishAgain;

    // Any thread: every Deliver, GetOk and Return, its body cut to the cap in force; aSettled for one the
    // window settled as it came.
    void Record(const std::string& aChannel, const TkezAMQPFramePayload_Method_Basic& aMethod,
                TkezAMQPMessageContent& aContent, TkezReceivedSettlement aSettled = rsNone);
    // Writes the selected message's body (the octets kept of it) to aPath; false, with the reason shown.
    bool SaveSelectedBody(const QString& aPath);

private:
    void ShowSelectedMessage();
    // After rows went (the bound, Clear): the selection stays on the message it was on, or clears with the
    // detail when that message is gone; it never slides onto another.
    void KeepSelectionOnItsMessage();
    // Settles the selected message as the detail pane's boxes say.
    void SettleSelected(TkezReceivedSettlement aSettlement);
    int SelectedRow() const;
    // Hides the rows from aFirst to aLast the filter does not show, and shows the others.
    void FilterRows(int aFirst, int aLast);
    void ShowCount();

    TkezGuiInbox<TkezReceivedMessage> FInbox;
    uint64_t FLastSerial = 0;
    // The selected message's serial; 0 for none.
    uint64_t FSelectedSerial = 0;
    std::atomic<size_t> FMaxBodyOctets{TkezReceivedMessagesModel::DefaultMaxBodyOctets};
};

} // namespace kez
