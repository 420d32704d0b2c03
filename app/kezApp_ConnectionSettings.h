// The connection settings the panel has no room for (virtual host, heartbeat, connection name, TLS files and
// verification, proxy type), and the dialog that edits them.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QSpinBox>

namespace kez {

struct TkezConnectionSettings {
    QString VirtualHost = "/";
    // Seconds; 0 for none.
    int HeartBeat = 60;
    QString ConnectionName;
    QString CAFile;
    QString CertFile;
    QString KeyFile;
    // Kept in the keychain with a profile's passwords, never in its file.
    QString KeyPassPhrase;
    bool VerifyPeer = false;
    // The name the broker's certificate must carry; empty for the host connected to.
    QString ServerName;
    // 0 HTTP, 1 SOCKS 4, 2 SOCKS 4A, 3 SOCKS 5, as the transport numbers them.
    int ProxyType = 0;

    bool operator==(const TkezConnectionSettings&) const = default;
};

class TkezConnectionDialog : public QDialog {
    Q_OBJECT
public:
    TkezConnectionDialog(const TkezConnectionSettings& aSettings, QWidget* aParent = nullptr);
    TkezConnectionSettings Settings() const;

    QLineEdit* txtVirtualHost = nullptr;
    QSpinBox* spinHeartBeat = nullptr;
    QLineEdit* txtConnectionName = nullptr;
    QLineEdit* txtCAFile = nullptr;
    QLineEdit* txtCertFile = nullptr;
    QLineEdit* txtKeyFile = nullptr;
    QLineEdit* txtKeyPassPhrase = nullptr;
    QCheckBox* chkVerifyPeer = nullptr;
    QLineEdit* txtServerName = nullptr;
    QComboBox* cmbProxyType = nullptr;
};

} // namespace kez
