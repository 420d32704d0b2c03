/*
 * Shows a modal critical message box; a named box leads the title capitalised, so "queue name"
 * gives "Queue name - " before the application title.
 */
#include "kezApp_ErrorBox.h"

#include <QMessageBox>

namespace kez {

void ShowErrorBox(QWidget* aParent, const std::string& aMessage, const std::string& aBox) {
    QString title = "AMQP Client - Lumbrix";
    if (!aBox.empty()) {
        QString box = QString::fromStdString(aBox);
        box[0] = box[0].toUpper();
        title = box + " - " + title;
    }
    QMessageBox::critical(aParent, title, QString::fromStdString(aMessage));
}

} // namespace kez
