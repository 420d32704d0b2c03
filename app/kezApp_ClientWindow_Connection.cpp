// Start, Stop, the socket client's exceptions and disconnects, and the error display.
#include "kezApp_ClientWindow.h"

#include "kezApp_Integer.h"
#include <QDateTime>

#include <QMessageBox>
#include <QPointer>
#include <QScrollBar>
#include <QSettings>
#include <QThread>

#include <algorithm>

namespace kez {

namespace {
constexpr int32_t StopCloseTimeout = 3000;
} // namespace

TfrmClientPROTOCOL::~TfrmClientPROTOCOL() {
    StopPublishRun();
    QObject::disconnect(listChannels->model(), nullptr, PublishForm, nullptr);
    // The components go first: their threads may still call a handler, and handlers reach into this window.
    AMQP.reset();
    WSClient.reset();
}

TkezStringList& TfrmClientPROTOCOL::Exchanges() {
    if (!FExchanges) FExchanges = std::make_unique<TkezStringList>();
    return *FExchanges;
}

TkezStringList& TfrmClientPROTOCOL::Queues() {
    if (!FQueues) FQueues = std::make_unique<TkezStringList>();
    return *FQueues;
}

bool TfrmClientPROTOCOL::ConfirmConnectionClosingCommand(const QString& aKey, const QString& aCommand) {
    QSettings settings;
    const QString dontAsk = "warnings/" + aKey + "/dontAsk";
    if (settings.value(dontAsk, false).toBool()) return true;
    QMessageBox box(QMessageBox::Warning, "Closes the connection - AMQP Client - Lumbrix",
                    aCommand + " is answered by RabbitMQ with 540 NOT_IMPLEMENTED, which closes the whole "
                               "connection and every channel on it.\n\nSend it anyway?",
                    QMessageBox::NoButton, this);
    box.setObjectName("boxConnectionClosingCommand");
    QPushButton* goOn = box.addButton("Go On", QMessageBox::AcceptRole);
    QPushButton* stop = box.addButton("Stop", QMessageBox::RejectRole);
    box.setDefaultButton(stop);
    box.setEscapeButton(stop);
    auto* again = new QCheckBox("Don't ask again");
    box.setCheckBox(again);
    box.exec();
    const bool goingOn = box.clickedButton() == goOn;
    if (goingOn && again->isChecked()) settings.setValue(dontAsk, true);
    return goingOn;
}

bool TfrmClientPROTOCOL::RunCommand(const std::function<void()>& aCommand) {
    try {
        aCommand();
        return true;
    } catch (const EConvertError& e) {
        ShowError(this, e.what(), e.Box());
    } catch (const std::exception& e) {
        ShowError(this, e.what());
    }
    return false;
}

void TfrmClientPROTOCOL::btnStartClick() {
    // Start applies to a stopped connection only. A line the broker ended whose socket is still being
    // taken down is finished first, as Stop would.
    const auto state = static_cast<TConnectionState>(lblConnectionState->property("state").toInt());
    if (state != csDisconnected) return;
    if (WSClient->Active()) WSClient->SetActive(false);
    if (WSClient->Active()) return;
    WSClient->SetNotifyEvents(neNoSync);
    WSClient->Specifications().SetRFC6455(false);
    const QLineEdit* portBox = chkTLS->isChecked() ? txtSSLPort : txtDefaultPort;
    WSClient->SetPort(static_cast<int>(IntegerOfBox(portBox->text().toStdString(), "port", 1, 65535)));
    WSClient->SetHost(txtHost->text().toStdString());
    WSClient->SetTLS(chkTLS->isChecked());
    TkezWSProxy_Options& proxy = WSClient->Proxy();
    proxy.SetEnabled(chkProxy->isChecked());
    proxy.SetUsername(txtProxyUsername->text().toStdString());
    proxy.SetPassword(txtProxyPassword->text().toStdString());
    proxy.SetHost(txtProxyHost->text().toStdString());
    if (!txtProxyPort->text().isEmpty())
        proxy.SetPort(
            static_cast<int>(IntegerOfBox(txtProxyPort->text().toStdString(), "proxy port", 1, 65535)));
    {
        std::lock_guard guard(FCredentialsLock);
        FUser = txtUser->text().toStdString();
        FPassword = txtPassword->text().toStdString();
    }
    ApplyConnectionSettings();
    FLineClosing = false;
    RatesPage->ResetConnection();
    SetConnectionState(csConnecting);
    WSClient->SetActive(true);
    if (WSClient->Active())
        pnlClientOptions->setEnabled(false);
    else
        SetConnectionState(csDisconnected);
}

void TfrmClientPROTOCOL::btnStopClick() {
    // An AMQP connection ends with Close and the broker's Close-Ok before the socket goes, so that the broker
    // sees a clean close; a broker that does not answer in time is left without one.
    FLineClosing = true;
    const auto state = static_cast<TConnectionState>(lblConnectionState->property("state").toInt());
    if (state == csConnected || state == csBlocked) {
        try {
            AMQP->CloseEx(200, "Closed by the user", amqpClassNone, amqpMethodNone, StopCloseTimeout);
        } catch (const std::exception& e) {
            DoLog(std::string("#AMQP_exception: ") + e.what());
        }
    }
    WSClient->SetActive(false);
    if (!WSClient->Active()) ShowStopped();
}

void TfrmClientPROTOCOL::ShowStopped() {
    pnlClientOptions->setEnabled(true);
    SetConnectionState(csDisconnected);
    // However the line went, nothing more comes on its channels.
    EndChannelWork(nullptr);
    ConnectionPage->ShowDisconnected(QDateTime::currentDateTime());
}

void TfrmClientPROTOCOL::WSClientDisconnect(const TkezWSConnectionPtr& aConnection) {
    // Always queued, also when Stop's own deactivation raises it on the GUI thread: the client is not to be
    // called back from inside its SetActive.
    std::weak_ptr<TkezWSConnection> ended = aConnection;
    QMetaObject::invokeMethod(
        this,
        [this, ended] {
            // The connection may still be the client's own (the read thread saw it go): take it down as Stop
            // does. A newer connection, from a Start since, is left alone.
            const TkezWSConnectionPtr current = WSClient->Connection();
            if (current && current == ended.lock()) WSClient->SetActive(false);
            if (!WSClient->Active()) ShowStopped();
        },
        Qt::QueuedConnection);
}

void TfrmClientPROTOCOL::WSClientException(const TkezWSConnectionPtr&, const std::exception& E) {
    DoLog(std::string("#exception:") + E.what());
    // A connect that failed, or a connection that broke: the panel says so once the socket is down.
    FBridge.Post([this] {
        if (!WSClient->Active()) SetConnectionState(csDisconnected);
    });
}

} // namespace kez
