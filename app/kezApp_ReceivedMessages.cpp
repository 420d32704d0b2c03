/*
 * Turns received Basic methods and their content into rows and serves them to a table view.
 * ReceivedMessageOf copies what each kind of method carries, plus a capped copy of the body. The
 * model keeps each row's settlement and channel state, finds rows by delivery tag or by the page's
 * serial, and renders eleven columns. Settling and closing only change fields and emit dataChanged
 * for the Settled column.
 */
#include "kezApp_ReceivedMessages.h"

#include <QDateTime>

#include <algorithm>

namespace kez {

namespace {

const char* KindName(TkezReceivedKind aKind) {
    switch (aKind) {
    case rkDeliver: return "deliver";
    case rkGetOk: return "get-ok";
    case rkReturn: return "return";
    }
    return "";
}

const char* SettlementName(TkezReceivedSettlement aSettlement) {
    switch (aSettlement) {
    case rsNone: return "";
    case rsAcked: return "acked";
    case rsNacked: return "nacked";
    case rsRejected: return "rejected";
    case rsAutomatic: return "auto";
    }
    return "";
}

QString Text(const std::string& aText) { return QString::fromStdString(aText); }

} // namespace

TkezReceivedMessage ReceivedMessageOf(const std::string& aChannel,
                                      const TkezAMQPFramePayload_Method_Basic& aMethod,
                                      TkezAMQPMessageContent& aContent, size_t aMaxBodyOctets) {
    TkezReceivedMessage message;
    // Stamped by the wall clock when the row is built; this is what the Time column shows.
    message.Time = std::chrono::system_clock::now();
    message.Channel = aChannel;
    // The method's real class picks the kind. Only a deliver carries a consumer tag, only a return
    // carries a reply code and text, and a return keeps delivery tag 0.
    if (const auto* deliver = dynamic_cast<const TkezAMQPFramePayload_Method_BasicDeliver*>(&aMethod)) {
        message.Kind = rkDeliver;
        message.ConsumerTag = deliver->ConsumerTag();
        message.DeliveryTag = deliver->DeliveryTag();
        message.Redelivered = deliver->Redelivered();
        message.Exchange = deliver->Exchange();
        message.RoutingKey = deliver->RoutingKey();
    } else if (const auto* getOk = dynamic_cast<const TkezAMQPFramePayload_Method_BasicGetOk*>(&aMethod)) {
        message.Kind = rkGetOk;
        message.DeliveryTag = getOk->DeliveryTag();
        message.Redelivered = getOk->Redelivered();
        message.Exchange = getOk->Exchange();
        message.RoutingKey = getOk->RoutingKey();
    } else if (const auto* ret = dynamic_cast<const TkezAMQPFramePayload_Method_BasicReturn*>(&aMethod)) {
        message.Kind = rkReturn;
        message.ReplyCode = ret->ReplyCode();
        message.ReplyText = ret->ReplyText();
        message.Exchange = ret->Exchange();
        message.RoutingKey = ret->RoutingKey();
    }
    // Without a content header the properties stay at their defaults, with nothing present.
    if (aContent.HasHeader()) message.Properties = aContent.Header().Header();
    TkezAMQPFramePayloadType_ContentBody& body = aContent.Body();
    if (body.HasData()) {
        TStream& data = body.Data();
        // BodySize keeps the whole length even when the cap cuts Body. A 100000-octet body under a
        // cap of 65536 keeps 65536 octets with BodySize 100000, so BodyCut is true; a cap of 0
        // keeps no octets.
        message.BodySize = static_cast<uint64_t>(std::max<int64_t>(data.Size(), 0));
        const int64_t keep = std::min<int64_t>(data.Size(), static_cast<int64_t>(aMaxBodyOctets));
        message.Body.resize(static_cast<size_t>(keep));
        // Reads from the start, then puts the position back, leaving the stream where its owner
        // had it.
        const int64_t at = data.Position();
        data.SetPosition(0);
        data.Read(message.Body.data(), keep);
        data.SetPosition(at);
    }
    return message;
}

void TkezReceivedMessagesModel::SetSettlement(int aRow, TkezReceivedSettlement aSettlement) {
    TkezReceivedMessage* message = MutableItem(aRow);
    // A row the model does not hold changes nothing.
    if (!message) return;
    message->Settlement = aSettlement;
    emit dataChanged(index(aRow, colSettled), index(aRow, colSettled));
}

void TkezReceivedMessagesModel::SetSettlementUpTo(int aRow, TkezReceivedSettlement aSettlement) {
    const TkezReceivedMessage* last = Item(aRow);
    if (!last) return;
    const std::string channel = last->Channel;
    const uint64_t tag = last->DeliveryTag;
    // Walks only up to aRow. With tag 7 on channel 1, earlier rows of channel 1 with tags up to 7
    // and no settlement take aSettlement. Rows already settled keep theirs, and returns, which
    // have no tag, are skipped.
    for (int row = 0; row <= aRow; ++row) {
        TkezReceivedMessage& message = *MutableItem(row);
        if (message.Channel == channel && message.Kind != rkReturn && message.DeliveryTag <= tag &&
            message.Settlement == rsNone)
            message.Settlement = aSettlement;
    }
    emit dataChanged(index(0, colSettled), index(aRow, colSettled));
}

void TkezReceivedMessagesModel::MarkChannelClosed(const std::string& aChannel) { MarkClosed(&aChannel); }

void TkezReceivedMessagesModel::MarkAllChannelsClosed() { MarkClosed(nullptr); }

void TkezReceivedMessagesModel::MarkClosed(const std::string* aChannel) {
    // Settled rows are marked too, but the Settled column shows "channel closed" only for
    // unsettled ones.
    for (int row = 0; row < rowCount(); ++row)
        if (TkezReceivedMessage& message = *MutableItem(row); !aChannel || message.Channel == *aChannel)
            message.ChannelClosed = true;
    // An empty model emits nothing, since the last row's index would be -1.
    if (rowCount() > 0) emit dataChanged(index(0, colSettled), index(rowCount() - 1, colSettled));
}

int TkezReceivedMessagesModel::RowOfDelivery(const std::string& aChannel, uint64_t aDeliveryTag) const {
    // Searches from the newest row and passes over closed channels, so a tag reused on a reopened
    // channel finds the current message. Returns are excluded because they carry tag 0.
    for (int row = rowCount() - 1; row >= 0; --row)
        if (const TkezReceivedMessage& message = *Item(row);
            message.Kind != rkReturn && !message.ChannelClosed && message.DeliveryTag == aDeliveryTag &&
            message.Channel == aChannel)
            return row;
    return -1;
}

int TkezReceivedMessagesModel::RowOfSerial(uint64_t aSerial) const {
    // A binary search for the first row whose serial is not below aSerial. It needs serials that
    // rise with the row. With serials 5, 6 and 8, looking up 7 stops at 8's row and gives -1.
    int low = 0, high = rowCount();
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (Item(middle)->Serial < aSerial)
            low = middle + 1;
        else
            high = middle;
    }
    return low < rowCount() && Item(low)->Serial == aSerial ? low : -1;
}

int TkezReceivedMessagesModel::columnCount(const QModelIndex& aParent) const {
    return aParent.isValid() ? 0 : ColumnCount;
}

QVariant TkezReceivedMessagesModel::data(const QModelIndex& aIndex, int aRole) const {
    const TkezReceivedMessage* message = Item(aIndex.row());
    // Besides display text, only right alignment for the two number columns is given; every other
    // role is empty.
    if (!message || aRole != Qt::DisplayRole) {
        if (message && aRole == Qt::TextAlignmentRole &&
            (aIndex.column() == colDeliveryTag || aIndex.column() == colSize))
            return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    }
    switch (aIndex.column()) {
    case colTime:
        return QDateTime::fromMSecsSinceEpoch(
                   std::chrono::duration_cast<std::chrono::milliseconds>(message->Time.time_since_epoch())
                       .count())
            .toString("HH:mm:ss.zzz");
    case colKind: return KindName(message->Kind);
    case colChannel: return Text(message->Channel);
    case colConsumerTag: return Text(message->ConsumerTag);
    case colDeliveryTag:
        return message->Kind == rkReturn ? QVariant() : QVariant::fromValue(message->DeliveryTag);
    case colRedelivered: return message->Kind == rkReturn ? QString() : message->Redelivered ? "yes" : "no";
    case colExchange: return Text(message->Exchange);
    case colRoutingKey: return Text(message->RoutingKey);
    case colSize: return QVariant::fromValue(message->BodySize);
    case colContentType:
        return message->Properties.IsPresent(amqpPropContentType) ? Text(message->Properties.ContentType())
                                                                  : QString();
    case colSettled:
        // A return shows its reply code and text. An unsettled row of a closed channel shows
        // "channel closed", and any other row shows its settlement's name.
        return message->Kind == rkReturn
                   ? QString("%1 %2").arg(message->ReplyCode).arg(Text(message->ReplyText))
               : message->Settlement == rsNone && message->ChannelClosed
                   ? QString("channel closed")
                   : QString(SettlementName(message->Settlement));
    default: return {};
    }
}

QVariant TkezReceivedMessagesModel::headerData(int aSection, Qt::Orientation aOrientation, int aRole) const {
    if (aOrientation != Qt::Horizontal || aRole != Qt::DisplayRole) return {};
    // Captions follow the order of TColumn; any other section gives an empty variant.
    static const char* const Captions[ColumnCount] = {
        "Time",     "Kind",        "Channel", "Consumer Tag", "Delivery Tag", "Redelivered",
        "Exchange", "Routing Key", "Size",    "Content Type", "Settled"};
    return aSection >= 0 && aSection < ColumnCount ? QVariant(Captions[aSection]) : QVariant();
}

} // namespace kez
