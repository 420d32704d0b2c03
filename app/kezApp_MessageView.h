// One received message in full: its method's fields, the basic properties it carries by name, its headers as
// a typed tree at full precision, and its body as text, hex and pretty-printed JSON, with the commands a
// person settles or reuses it with.
#pragma once

#include "kezApp_ReceivedMessages.h"

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QWidget>

namespace kez {

class TkezMessageView : public QWidget {
    Q_OBJECT
public:
    explicit TkezMessageView(QWidget* aParent = nullptr);

    // Shows aMessage (a copy is kept); null empties the view.
    void SetMessage(const TkezReceivedMessage* aMessage);
    const TkezReceivedMessage* Message() const noexcept { return FHasMessage ? &FMessage : nullptr; }

    QTreeWidget* treeFields = nullptr;
    QTabWidget* tabsBody = nullptr;
    QPlainTextEdit* memoBodyText = nullptr;
    QPlainTextEdit* memoBodyHex = nullptr;
    QPlainTextEdit* memoBodyJson = nullptr;
    QLabel* lblBodySize = nullptr;
    QPushButton* btnCopyBody = nullptr;
    QPushButton* btnSaveBody = nullptr;
    QPushButton* btnAck = nullptr;
    QPushButton* btnNack = nullptr;
    QPushButton* btnReject = nullptr;
    QCheckBox* chkRequeue = nullptr;
    QCheckBox* chkUpToThis = nullptr;
    QPushButton* btnPublishAgain = nullptr;

private:
    void ShowFields();
    void ShowBody();

    TkezReceivedMessage FMessage;
    bool FHasMessage = false;
};

// The headers' typed tree under aParent: one item per entry (name, type, value), nested tables and arrays as
// children, arrays' items named [0], [1], ...
void AddFieldItems(QTreeWidgetItem* aParent, const TkezAMQPFieldTable& aFields, bool aArray = false);

} // namespace kez
