// The views of the window's record tables (received messages, frames): made for many rows, and following the
// newest row while the user looks at the end.
#pragma once

#include "kezApp_BoundedTableModel.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>

namespace kez {

// A table view named aName showing aModel: whole rows selected, rows of one fixed height (a table of
// thousands of rows must not measure each one), no row numbers, no wrapping, the last column taking the rest.
inline QTableView* RecordTable(const char* aName, QAbstractItemModel* aModel, QWidget* aParent = nullptr) {
    auto* table = new QTableView(aParent);
    table->setObjectName(aName);
    table->setModel(aModel);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->verticalHeader()->hide();
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 4);
    table->horizontalHeader()->setStretchLastSection(true);
    table->setWordWrap(false);
    return table;
}

// Appends aRows to aModel; a view scrolled to its end stays there.
template <typename T>
void AppendFollowing(QTableView& aTable, TkezBoundedTableModel<T>& aModel, std::deque<T>&& aRows) {
    const QScrollBar* bar = aTable.verticalScrollBar();
    const bool following = bar->value() == bar->maximum();
    aModel.Append(std::move(aRows));
    if (following) aTable.scrollToBottom();
}

} // namespace kez
