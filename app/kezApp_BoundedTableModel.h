// A table of records, newest last, that keeps only the last MaxRows: the received messages' and the frames'.
// A batch appended at once drops the oldest rows first, so the views see one removal and one insertion.
#pragma once

#include <QAbstractTableModel>

#include <algorithm>
#include <deque>
#include <iterator>

namespace kez {

template <typename T>
class TkezBoundedTableModel : public QAbstractTableModel {
public:
    TkezBoundedTableModel(size_t aMaxRows, QObject* aParent)
        : QAbstractTableModel(aParent), FMaxRows(aMaxRows) {}

    size_t MaxRows() const noexcept { return FMaxRows; }
    // Drops the oldest rows beyond the new bound at once.
    void SetMaxRows(size_t aMax) {
        FMaxRows = std::max<size_t>(aMax, 1);
        if (FRows.size() > FMaxRows) DropOldest(FRows.size() - FMaxRows);
    }
    void Append(std::deque<T>&& aRows) {
        if (aRows.empty()) return;
        // Of a batch larger than the bound only its newest rows would stay.
        auto first = aRows.begin();
        if (aRows.size() > FMaxRows) first += static_cast<std::ptrdiff_t>(aRows.size() - FMaxRows);
        const size_t adding = static_cast<size_t>(aRows.end() - first);
        if (FRows.size() + adding > FMaxRows) DropOldest(FRows.size() + adding - FMaxRows);
        const int row = static_cast<int>(FRows.size());
        beginInsertRows({}, row, row + static_cast<int>(adding) - 1);
        std::move(first, aRows.end(), std::back_inserter(FRows));
        endInsertRows();
    }
    void Clear() {
        beginResetModel();
        FRows.clear();
        endResetModel();
    }
    // The record of a row; null outside the table.
    const T* Item(int aRow) const {
        if (aRow < 0 || static_cast<size_t>(aRow) >= FRows.size()) return nullptr;
        return &FRows[static_cast<size_t>(aRow)];
    }

    // True while the oldest rows are being dropped: a view moves its selection onto a neighbour then, which
    // is no choice of the user's.
    bool DroppingRows() const noexcept { return FDropping; }

    int rowCount(const QModelIndex& aParent = {}) const override {
        return aParent.isValid() ? 0 : static_cast<int>(FRows.size());
    }

protected:
    T* MutableItem(int aRow) { return const_cast<T*>(Item(aRow)); }

private:
    void DropOldest(size_t aCount) {
        aCount = std::min(aCount, FRows.size());
        if (aCount == 0) return;
        FDropping = true;
        beginRemoveRows({}, 0, static_cast<int>(aCount) - 1);
        FRows.erase(FRows.begin(), FRows.begin() + static_cast<std::ptrdiff_t>(aCount));
        endRemoveRows();
        FDropping = false;
    }

    std::deque<T> FRows;
    size_t FMaxRows;
    bool FDropping = false;
};

} // namespace kez
