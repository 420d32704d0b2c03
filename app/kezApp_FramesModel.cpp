/*
 * Presents frame records as a flat seven-column table and narrows its rows through a filter proxy.
 * The model's data maps each column to a record field, formatting the time and the channel. The
 * filter keeps a row only when it passes every criterion that is set. Each setter re-runs the
 * filter at once, so the view follows every change.
 */
#include "kezApp_FramesModel.h"

#include <QDateTime>

namespace kez {

int TkezFramesModel::columnCount(const QModelIndex& aParent) const {
    // A flat table: only the root has columns, so no row has children.
    return aParent.isValid() ? 0 : ColumnCount;
}

QVariant TkezFramesModel::data(const QModelIndex& aIndex, int aRole) const {
    // A row the model does not hold gives empty cells.
    const TkezFrameRecord* frame = Item(aIndex.row());
    if (!frame) return {};
    // The details also serve as a tool tip, so a cut-off argument list can be read whole.
    if (aRole == Qt::ToolTipRole && aIndex.column() == colDetails)
        return QString::fromStdString(frame->Details);
    if (aRole != Qt::DisplayRole) return {};
    switch (aIndex.column()) {
    case colTime:
        // Local time of day to the millisecond, e.g. "14:03:07.125".
        return QDateTime::fromMSecsSinceEpoch(
                   std::chrono::duration_cast<std::chrono::milliseconds>(frame->Time.time_since_epoch())
                       .count())
            .toString("HH:mm:ss.zzz");
    case colDirection: return frame->Sent ? "sent" : "received";
    case colChannel:
        // A named channel shows its name, then its number, e.g. "orders (3)"; otherwise the number
        // alone shows.
        return frame->ChannelName.empty()
                   ? QString::number(frame->Channel)
                   : QString("%1 (%2)").arg(QString::fromStdString(frame->ChannelName)).arg(frame->Channel);
    case colKind: return FrameKindName(frame->Kind);
    case colMethod: return QString::fromStdString(frame->Method);
    // Kept as a number, not text, so a view compares sizes numerically.
    case colSize: return QVariant::fromValue(frame->Size);
    case colDetails: return QString::fromStdString(frame->Details);
    default: return {};
    }
}

QVariant TkezFramesModel::headerData(int aSection, Qt::Orientation aOrientation, int aRole) const {
    if (aOrientation != Qt::Horizontal || aRole != Qt::DisplayRole) return {};
    static const char* const Captions[ColumnCount] = {
        "Time", "Direction", "Channel", "Kind", "Method", "Size", "Arguments, Properties or Octets"};
    return aSection >= 0 && aSection < ColumnCount ? QVariant(Captions[aSection]) : QVariant();
}

void TkezFramesFilter::SetChannel(const QString& aChannel) {
    bool number = false;
    // A number filters by channel number and clears the name filter; any other text filters by the
    // exact channel name. A number above 65535 sets neither filter, and empty text clears both.
    const uint value = aChannel.toUInt(&number);
    FChannel =
        number && value <= 65535 ? std::optional<uint16_t>(static_cast<uint16_t>(value)) : std::nullopt;
    FChannelName = number ? std::string() : aChannel.toStdString();
    invalidateFilter();
}

void TkezFramesFilter::SetMethod(const QString& aText) {
    FMethod = aText;
    invalidateFilter();
}

void TkezFramesFilter::SetText(const QString& aText) {
    FText = aText;
    invalidateFilter();
}

void TkezFramesFilter::SetKind(std::optional<TkezFrameKind> aKind) {
    FKind = aKind;
    invalidateFilter();
}

void TkezFramesFilter::SetShowHeartbeats(bool aShow) {
    FShowHeartbeats = aShow;
    invalidateFilter();
}

bool TkezFramesFilter::filterAcceptsRow(int aSourceRow, const QModelIndex&) const {
    const auto* model = static_cast<const TkezFramesModel*>(sourceModel());
    const TkezFrameRecord* frame = model->Item(aSourceRow);
    if (!frame) return false;
    // Heartbeats are hidden unless shown, whatever the other criteria.
    if (frame->Kind == fkHeartbeat && !FShowHeartbeats) return false;
    if (FChannel && frame->Channel != *FChannel) return false;
    if (!FChannelName.empty() && frame->ChannelName != FChannelName) return false;
    if (FKind && frame->Kind != *FKind) return false;
    // Case-insensitive substring match.
    const auto holds = [](const std::string& aWhere, const QString& aText) {
        return QString::fromStdString(aWhere).contains(aText, Qt::CaseInsensitive);
    };
    if (!FMethod.isEmpty() && !holds(frame->Method, FMethod)) return false;
    // The free text passes when it occurs in either the method or the details.
    if (!FText.isEmpty() && !holds(frame->Method, FText) && !holds(frame->Details, FText)) return false;
    return true;
}

} // namespace kez
