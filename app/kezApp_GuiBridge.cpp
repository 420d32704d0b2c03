/*
 * Runs work on the GUI thread: directly when already there, otherwise queued to the context's
 * thread.
 */
#include "kezApp_GuiBridge.h"

#include <QThread>

namespace kez {

void TkezGuiBridge::Post(std::function<void()> aWork) {
    if (QThread::currentThread() == FContext.thread()) {
        aWork();
        return;
    }
    QMetaObject::invokeMethod(&FContext, std::move(aWork), Qt::QueuedConnection);
}

} // namespace kez
