// Every delivery, get-ok and return the window received, newest last, as the rows of a table: bounded to the
// last MaxMessages, each body kept up to MaxBodyOctets.
#pragma once

#include "kezAMQP_Classes.h"
#include "kezApp_BoundedTableModel.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kez {

enum TkezReceivedKind { rkDeliver, rkGetOk, rkReturn };

// How the user settled a received message; automatic for one got with no-ack, which the broker settled.
enum TkezReceivedSettlement { rsNone, rsAcked, rsNacked, rsRejected, rsAutomatic };

struct TkezReceivedMessage {
    std::chrono::system_clock::time_point Time;
    TkezReceivedKind Kind = rkDeliver;
    std::string Channel;
    std::string ConsumerTag;
    // 0 for a return, which has none.
    uint64_t DeliveryTag = 0;
    bool Redelivered = false;
    std::string Exchange;
    std::string RoutingKey;
    // A return's reason.
    uint16_t ReplyCode = 0;
    std::string ReplyText;
    TkezAMQPBasicProperties Properties;
    // The body's first octets, at most the cap in force when it came.
    std::string Body;
    // The whole body's size: more than Body holds when the cap cut it.
    uint64_t BodySize = 0;
    TkezReceivedSettlement Settlement = rsNone;
    // Its channel closed after it came: its delivery tag means nothing to the broker any more.
    bool ChannelClosed = false;
    // The page's own number for the row, rising: the selection follows its message by it, never by place.
    uint64_t Serial = 0;

    // What Ack, Nack and Reject may still act on.
    bool Settleable() const noexcept { return Kind != rkReturn && Settlement == rsNone && !ChannelClosed; }

    bool BodyCut() const noexcept { return Body.size() < BodySize; }
};

// The message of a Deliver, GetOk or Return with its body cut to aMaxBodyOctets.
TkezReceivedMessage ReceivedMessageOf(const std::string& aChannel,
                                      const TkezAMQPFramePayload_Method_Basic& aMethod,
                                      TkezAMQPMessageContent& aContent, size_t aMaxBodyOctets);

class TkezReceivedMessagesModel : public TkezBoundedTableModel<TkezReceivedMessage> {
public:
    enum TColumn {
        colTime,
        colKind,
        colChannel,
        colConsumerTag,
        colDeliveryTag,
        colRedelivered,
        colExchange,
        colRoutingKey,
        colSize,
        colContentType,
        colSettled,
        ColumnCount
    };

    static constexpr size_t DefaultMaxMessages = 10000;
    static constexpr size_t DefaultMaxBodyOctets = 65536;

    explicit TkezReceivedMessagesModel(QObject* aParent)
        : TkezBoundedTableModel(DefaultMaxMessages, aParent) {}

    void SetSettlement(int aRow, TkezReceivedSettlement aSettlement);
    // Marks aRow and every earlier unsettled row of its channel with a delivery tag up to its own: what an
    // ack or nack with multiple settled.
    void SetSettlementUpTo(int aRow, TkezReceivedSettlement aSettlement);

    // The rows of aChannel, or of every channel when the connection ended, can no longer be settled.
    void MarkChannelClosed(const std::string& aChannel);
    void MarkAllChannelsClosed();
    // The newest row of a message aChannel delivered or got under aDeliveryTag; -1 when there is none.
    int RowOfDelivery(const std::string& aChannel, uint64_t aDeliveryTag) const;
    // The row holding the message numbered aSerial; -1 when the bound has dropped it.
    int RowOfSerial(uint64_t aSerial) const;

    int columnCount(const QModelIndex& aParent = {}) const override;
    QVariant data(const QModelIndex& aIndex, int aRole = Qt::DisplayRole) const override;
    QVariant headerData(int aSection, Qt::Orientation aOrientation,
                        int aRole = Qt::DisplayRole) const override;

private:
    // The rows of *aChannel, or of every channel when null.
    void MarkClosed(const std::string* aChannel);
};

} // namespace kez
