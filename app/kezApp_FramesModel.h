// The frames page's table: the last frames each way, newest last, bounded; and the filter the page's boxes
// set (a channel, a kind, heartbeats shown or not).
#pragma once

#include "kezApp_BoundedTableModel.h"
#include "kezApp_FrameTrace.h"

#include <QSortFilterProxyModel>

#include <optional>

namespace kez {

class TkezFramesModel : public TkezBoundedTableModel<TkezFrameRecord> {
public:
    enum TColumn { colTime, colDirection, colChannel, colKind, colMethod, colSize, colDetails, ColumnCount };
    static constexpr size_t DefaultMaxFrames = 5000;

    explicit TkezFramesModel(QObject* aParent) : TkezBoundedTableModel(DefaultMaxFrames, aParent) {}

    int columnCount(const QModelIndex& aParent = {}) const override;
    QVariant data(const QModelIndex& aIndex, int aRole = Qt::DisplayRole) const override;
    QVariant headerData(int aSection, Qt::Orientation aOrientation,
                        int aRole = Qt::DisplayRole) const override;
};

class TkezFramesFilter : public QSortFilterProxyModel {
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    // A channel's number or name; empty for every channel.
    void SetChannel(const QString& aChannel);
    // Frames whose method holds aText (any case); empty for every frame.
    void SetMethod(const QString& aText);
    // Frames whose method or arguments, properties or octets hold aText (any case); empty for every frame.
    void SetText(const QString& aText);
    // Empty for every kind.
    void SetKind(std::optional<TkezFrameKind> aKind);
    void SetShowHeartbeats(bool aShow);

protected:
    bool filterAcceptsRow(int aSourceRow, const QModelIndex& aSourceParent) const override;

private:
    std::optional<uint16_t> FChannel;
    std::string FChannelName;
    QString FMethod;
    QString FText;
    std::optional<TkezFrameKind> FKind;
    bool FShowHeartbeats = false;
};

} // namespace kez
