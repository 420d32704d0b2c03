// The log: lines from any thread appended in batches, followed only while it is scrolled to its end, and its
// menu (Find, Save, Clear, and the view options: timestamps, and a line for each publish and settle the user
// makes).
#include "kezApp_ClientWindow.h"

#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QScrollBar>
#include <QTextStream>

#include <algorithm>

namespace kez {

void TfrmClientPROTOCOL::CreateLogMenu() {
    memoLog->setContextMenuPolicy(Qt::CustomContextMenu);
    popupLog = new QMenu(this);
    popupLog->setObjectName("popupLog");
    QAction* find = popupLog->addAction("Find...");
    find->setShortcut(QKeySequence::Find);
    QAction* findNext = popupLog->addAction("Find Next");
    findNext->setShortcut(QKeySequence::FindNext);
    for (QAction* action : {find, findNext}) {
        action->setShortcutContext(Qt::WidgetShortcut);
        memoLog->addAction(action);
    }
    QAction* save = popupLog->addAction("Save Log...");
    QAction* clear = popupLog->addAction("Clear Log");
    popupLog->addSeparator();
    LogTimestamps = popupLog->addAction("Timestamps");
    LogTimestamps->setCheckable(true);
    LogOwnActions = popupLog->addAction("Log My Publishes and Settles");
    LogOwnActions->setCheckable(true);
    connect(memoLog, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& aAt) { popupLog->popup(memoLog->viewport()->mapToGlobal(aAt)); });
    connect(find, &QAction::triggered, this, [this] {
        bool ok = false;
        const QString text =
            QInputDialog::getText(this, "Find in the Log", "Find:", QLineEdit::Normal, FLogFind, &ok);
        if (ok && !text.isEmpty()) FindInLog(text);
    });
    connect(findNext, &QAction::triggered, this, [this] {
        if (!FLogFind.isEmpty()) FindInLog(FLogFind);
    });
    connect(save, &QAction::triggered, this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, "Save Log", "amqp-log.txt");
        if (!path.isEmpty()) SaveLog(path);
    });
    connect(clear, &QAction::triggered, this, [this] { memoLog->clear(); });
    connect(LogTimestamps, &QAction::toggled, this,
            [this](bool aOn) { FLogTimestamps.store(aOn, std::memory_order_relaxed); });
}

bool TfrmClientPROTOCOL::FindInLog(const QString& aText) {
    FLogFind = aText;
    // From the selection on, then once more from the top.
    if (memoLog->find(aText)) return true;
    const QTextCursor from = memoLog->textCursor();
    memoLog->moveCursor(QTextCursor::Start);
    if (memoLog->find(aText)) return true;
    memoLog->setTextCursor(from);
    return false;
}

bool TfrmClientPROTOCOL::SaveLog(const QString& aPath) {
    QFile file(aPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        ShowError(this, "Could not save the log to " + aPath.toStdString() + ": " +
                            file.errorString().toStdString());
        return false;
    }
    QTextStream out(&file);
    out << memoLog->toPlainText() << '\n';
    out.flush();
    if (file.error() != QFileDevice::NoError) {
        ShowError(this, "Could not save the log to " + aPath.toStdString() + ": " +
                            file.errorString().toStdString());
        return false;
    }
    return true;
}

void TfrmClientPROTOCOL::LogOwnAction(const std::string& aText) {
    if (LogOwnActions && LogOwnActions->isChecked()) DoLog(aText);
}

void TfrmClientPROTOCOL::DoLog(const std::string& aText) {
    FLogInbox.Put({aText, std::nullopt, std::chrono::system_clock::now()});
}

void TfrmClientPROTOCOL::DoLogDelivery(const std::string& aText, uint64_t aDeliveryTag) {
    FLogInbox.Put({aText, aDeliveryTag, std::chrono::system_clock::now()});
}

void TfrmClientPROTOCOL::ShowLogLines(std::deque<TLogLine> aLines) {
    // At thousands of deliveries a second the tag box is set once per batch, to the latest.
    std::optional<uint64_t> deliveryTag;
    const bool stamped = FLogTimestamps.load(std::memory_order_relaxed);
    QString text;
    for (const TLogLine& line : aLines) {
        if (line.DeliveryTag) deliveryTag = line.DeliveryTag;
        if (!text.isEmpty()) text += '\n';
        // The time the line was written on its thread, not when the GUI thread got to it.
        if (stamped)
            text += QDateTime::fromMSecsSinceEpoch(
                        std::chrono::duration_cast<std::chrono::milliseconds>(line.Time.time_since_epoch())
                            .count())
                        .toString("HH:mm:ss.zzz ");
        text += QString::fromStdString(line.Text);
    }
    if (deliveryTag && txtDeliveryTag) txtDeliveryTag->setText(QString::number(*deliveryTag));
    if (!memoLog || aLines.empty()) return;
    // New lines are followed only while the view is at the bottom: a line read back higher up stays where
    // it is while heartbeats and deliveries come in.
    QScrollBar* scroll = memoLog->verticalScrollBar();
    const bool following = scroll->value() >= scroll->maximum();
    // The bar counts lines; lines the limit drops from the top move the ones read back up by as many.
    const int linesBefore = memoLog->blockCount();
    const int shownFrom = scroll->value();
    memoLog->appendPlainText(text);
    const int added = static_cast<int>(text.count('\n')) + 1;
    const int dropped = std::max(0, linesBefore + added - memoLog->blockCount());
    scroll->setValue(following ? scroll->maximum() : std::max(0, shownFrom - dropped));
}

} // namespace kez
