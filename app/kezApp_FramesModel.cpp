#include "kezApp_FramesModel.h"

#include <QDateTime>

#include <algorithm>

namespace kez {

void TkezFramesModel::SetMaxFrames(size_t aMax) {
    FMaxFrames = std::max<size_t>(aMax, 1);
    if (FFrames.size() > FMaxFrames) DropOldest(FFrames.size() - FMaxFrames);
}

void TkezFramesModel::Append(std::deque<TkezFrameRecord>&& aFrames) {
    if (aFrames.empty()) return;
    auto first = aFrames.begin();
    if (aFrames.size() > FMaxFrames) first += static_cast<std::ptrdiff_t>(aFrames.size() - FMaxFrames);
    const size_t adding = static_cast<size_t>(aFrames.end() - first);
    if (FFrames.size() + adding > FMaxFrames) DropOldest(FFrames.size() + adding - FMaxFrames);
    const int row = static_cast<int>(FFrames.size());
    beginInsertRows({}, row, row + static_cast<int>(adding) - 1);
    std::move(first, aFrames.end(), std::back_inserter(FFrames));
    endInsertRows();
}

void TkezFramesModel::DropOldest(size_t aCount) {
    aCount = std::min(aCount, FFrames.size());
    if (aCount == 0) return;
    beginRemoveRows({}, 0, static_cast<int>(aCount) - 1);
    FFrames.erase(FFrames.begin(), FFrames.begin() + static_cast<std::ptrdiff_t>(aCount));
    endRemoveRows();
}

void TkezFramesModel::Clear() {
    beginResetModel();
    FFrames.clear();
    endResetModel();
}

const TkezFrameRecord* TkezFramesModel::Frame(int aRow) const {
    if (aRow < 0 || static_cast<size_t>(aRow) >= FFrames.size()) return nullptr;
    return &FFrames[static_cast<size_t>(aRow)];
}

int TkezFramesModel::rowCount(const QModelIndex& aParent) const {
    return aParent.isValid() ? 0 : static_cast<int>(FFrames.size());
}

int TkezFramesModel::columnCount(const QModelIndex& aParent) const {
    return aParent.isValid() ? 0 : ColumnCount;
}

QVariant TkezFramesModel::data(const QModelIndex& aIndex, int aRole) const {
    const TkezFrameRecord* frame = Frame(aIndex.row());
    if (!frame) return {};
    if (aRole == Qt::ToolTipRole && aIndex.column() == colDetails)
        return QString::fromStdString(frame->Details);
    if (aRole != Qt::DisplayRole) return {};
    switch (aIndex.column()) {
    case colTime:
        return QDateTime::fromMSecsSinceEpoch(
                   std::chrono::duration_cast<std::chrono::milliseconds>(frame->Time.time_since_epoch())
                       .count())
            .toString("HH:mm:ss.zzz");
    case colDirection: return frame->Sent ? "sent" : "received";
    case colChannel: return frame->Channel;
    case colKind: return FrameKindName(frame->Kind);
    case colMethod: return QString::fromStdString(frame->Method);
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

void TkezFramesFilter::SetChannel(std::optional<uint16_t> aChannel) {
    FChannel = aChannel;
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
    const TkezFrameRecord* frame = model->Frame(aSourceRow);
    if (!frame) return false;
    if (frame->Kind == fkHeartbeat && !FShowHeartbeats) return false;
    if (FChannel && frame->Channel != *FChannel) return false;
    if (FKind && frame->Kind != *FKind) return false;
    return true;
}

} // namespace kez
