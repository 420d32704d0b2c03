// The publish form: exchange and routing key, the fourteen basic properties, typed headers, a body typed or
// read from a file, a count, and confirm mode with each publish's ack or nack counted.
#pragma once

#include "kezApp_ConfirmTally.h"
#include "kezApp_FieldTableEditor.h"
#include "kezApp_ReceivedMessages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTableWidget>
#include <QWidget>

#include <cstdint>
#include <string>
#include <vector>

namespace kez {

class TkezPublishForm : public QWidget {
    Q_OBJECT
public:
    explicit TkezPublishForm(QWidget* aParent = nullptr);

    // Everything below stands in it.
    QScrollArea* scrollForm = nullptr;
    // The open channels to choose from; any name may be typed into txtChannel, its box.
    QComboBox* cmbChannel = nullptr;
    QLineEdit* txtChannel = nullptr;
    QLineEdit* txtExchange = nullptr;
    QLineEdit* txtRoutingKey = nullptr;
    QCheckBox* chkMandatory = nullptr;
    QComboBox* cmbDeliveryMode = nullptr;
    QLineEdit* txtPriority = nullptr;
    QLineEdit* txtExpiration = nullptr;
    QLineEdit* txtTimestamp = nullptr;
    QPushButton* btnTimestampNow = nullptr;
    QLineEdit* txtMessageId = nullptr;
    QLineEdit* txtCorrelationId = nullptr;
    QLineEdit* txtReplyTo = nullptr;
    QLineEdit* txtType = nullptr;
    QLineEdit* txtUserId = nullptr;
    QLineEdit* txtAppId = nullptr;
    QLineEdit* txtContentType = nullptr;
    QLineEdit* txtContentEncoding = nullptr;
    QLineEdit* txtClusterId = nullptr;
    TkezFieldTableEditor* HeaderEditor = nullptr;
    // The editor's parts, by the names the form has always given them.
    QTableWidget* tableHeaders = nullptr;
    QPushButton* btnAddHeader = nullptr;
    QPushButton* btnRemoveHeader = nullptr;
    QPlainTextEdit* memoBody = nullptr;
    QPushButton* btnBodyFromFile = nullptr;
    QPushButton* btnBodyFromText = nullptr;
    QLabel* lblBodyFile = nullptr;
    QSpinBox* spinCount = nullptr;
    QCheckBox* chkConfirm = nullptr;
    QPushButton* btnPublish = nullptr;
    // A run of publishes: how far it got, and its Cancel.
    QProgressBar* progressPublish = nullptr;
    QPushButton* btnCancelPublish = nullptr;
    QLabel* lblConfirms = nullptr;
    // From each publish to its ack or nack: min, median, max.
    QLabel* lblConfirmLatency = nullptr;
    QListWidget* listConfirms = nullptr;

    // The properties as the form gives them: an empty box sends no property. Raises EConvertError naming the
    // box or header row whose text is not a value of its type.
    TkezAMQPBasicProperties Properties() const;
    // The body's octets: the file's when one was read, the text's UTF-8 otherwise.
    std::string Body() const;
    // Reads the body from a file; false, with the reason, when it cannot be read.
    bool ReadBodyFile(const QString& aPath, std::string& aError);
    // Adds a header row.
    void AddHeader(const QString& aName, const QString& aType, const QString& aValue);
    // Fills the form with a received message: its exchange, routing key, properties, headers and body.
    void Fill(const TkezReceivedMessage& aMessage);

    // The channels the Channel box offers, as they open and close.
    void SetOpenChannels(const QStringList& aChannels);

    // A run of aCount publishes began; it ended after aDone of them (aWhy says why when short of aCount).
    void RunStarted(int aCount);
    void RunEnded(int aDone, int aCount, const QString& aWhy);

    // Confirms: publishes the form made (at aAt), and the broker's answers to them.
    using TClock = TkezConfirmTally::TClock;
    void Published(const std::string& aChannel, uint64_t aSequence, TClock::time_point aAt = TClock::now());
    void Confirmed(const std::string& aChannel, uint64_t aSequence, bool aMultiple, bool aAck,
                   TClock::time_point aAt = TClock::now());
    // Publishes a channel's close or the connection's drop left without an answer.
    void Unconfirmed(const std::string& aChannel, const std::vector<uint64_t>& aSequences);
    uint64_t PublishedCount() const noexcept { return FTally.PublishedCount(); }
    uint64_t AckedCount() const noexcept { return FTally.AckedCount(); }
    uint64_t NackedCount() const noexcept { return FTally.NackedCount(); }

private:
    void ShowConfirms();
    void ShowConfirmsSoon();
    void AddConfirmLines(const std::vector<TkezConfirmTally::TSettled>& aSettled);

    std::string FBodyFile;
    bool FHasBodyFile = false;
    TkezConfirmTally FTally;
    bool FShowPending = false;
};

} // namespace kez
