// The panel's right part: a URI that fills the panel, saved profiles (secrets in the desktop's keychain, the
// rest in QSettings) and the dialog with the settings the panel has no room for.
#include "kezApp_ClientWindow.h"

#include "kezAMQP_Uri.h"

#include <QLabel>
#include <QMessageBox>
#include <QSettings>

#include <algorithm>
#include <utility>

namespace kez {

namespace {

constexpr const char* ProfilesGroup = "profiles";

QString Text(const std::string& aText) { return QString::fromStdString(aText); }

QPushButton* PanelButton(QWidget* aParent, const char* aName, const QString& aCaption, int aLeft, int aTop) {
    auto* button = new QPushButton(aCaption, aParent);
    button->setObjectName(aName);
    button->setGeometry(aLeft, aTop, 50, 25);
    return button;
}

QLabel* PanelLabel(QWidget* aParent, const QString& aText, int aLeft, int aTop) {
    auto* label = new QLabel(aText, aParent);
    label->move(aLeft, aTop);
    label->adjustSize();
    return label;
}

// Where the password stands in a URI's text (after "user:" and before the last "@" of the authority); an
// empty range when it has none.
std::pair<qsizetype, qsizetype> UriPasswordRange(const QString& aUri) {
    const qsizetype scheme = aUri.indexOf("://");
    if (scheme < 0) return {0, 0};
    const qsizetype start = scheme + 3;
    qsizetype end = aUri.size();
    for (const QChar stop : {QChar('/'), QChar('?'), QChar('#')})
        if (const qsizetype at = aUri.indexOf(stop, start); at >= 0) end = std::min(end, at);
    const qsizetype at = aUri.lastIndexOf('@', end - 1);
    if (at < start) return {0, 0};
    const qsizetype colon = aUri.indexOf(':', start);
    if (colon < 0 || colon > at) return {0, 0};
    return {colon + 1, at - colon - 1};
}

QString Mask(const QString& aSecret) { return QString(aSecret.size(), '*'); }

} // namespace

void TfrmClientPROTOCOL::MaskUriPassword() {
    // The URI box shows its password as the Password box does; the secret itself is kept aside, and a mask
    // that is filled again stands for it.
    QString uri = txtUri->text();
    const auto [at, length] = UriPasswordRange(uri);
    if (length == 0) return;
    try {
        const TkezAMQPUri parsed = ParseAMQPUri(uri.toStdString());
        const QString password = Text(parsed.Password.value_or(std::string()));
        if (password.isEmpty() || password == Mask(FUriPassword)) return;
        FUriPassword = password;
    } catch (const EkezAMQPUriError&) {
        // Fill says what is wrong with it; the box keeps the text the user is still correcting.
        return;
    }
    txtUri->setText(uri.replace(at, length, Mask(FUriPassword)));
}

void TfrmClientPROTOCOL::CreateProfileControls() {
    QWidget* p = pnlClientOptions;
    PanelLabel(p, "URI", 650, 30);
    txtUri = new QLineEdit(p);
    txtUri->setObjectName("txtUri");
    txtUri->setGeometry(650, 45, 226, 21);
    txtUri->setPlaceholderText("amqp://user:password@host:5672/vhost");
    btnUriFill = PanelButton(p, "btnUriFill", "Fill", 882, 43);
    PanelLabel(p, "Profile", 650, 76);
    cmbProfile = new QComboBox(p);
    cmbProfile->setObjectName("cmbProfile");
    cmbProfile->setEditable(true);
    cmbProfile->setGeometry(650, 91, 120, 21);
    btnProfileSave = PanelButton(p, "btnProfileSave", "Save", 774, 89);
    btnProfileDelete = PanelButton(p, "btnProfileDelete", "Delete", 828, 89);
    btnSettings = PanelButton(p, "btnSettings", "More...", 882, 89);
    RefreshProfileNames();
    cmbProfile->setCurrentText(QString());

    connect(txtUri, &QLineEdit::editingFinished, this, [this] { MaskUriPassword(); });
    connect(btnUriFill, &QPushButton::clicked, this, [this] {
        MaskUriPassword();
        try {
            FillFromUri(txtUri->text().toStdString());
        } catch (const EkezAMQPUriError& e) {
            ShowError(this, e.what(), "URI");
        }
    });
    connect(btnProfileSave, &QPushButton::clicked, this, [this] {
        if (cmbProfile->currentText().isEmpty()) return;
        if (const QString notice = SaveProfile(cmbProfile->currentText()); !notice.isEmpty())
            QMessageBox::information(this, "Profile - AMQP Client - Lumbrix", notice);
    });
    connect(btnProfileDelete, &QPushButton::clicked, this, [this] {
        if (!cmbProfile->currentText().isEmpty()) DeleteProfile(cmbProfile->currentText());
    });
    connect(cmbProfile, &QComboBox::textActivated, this,
            [this](const QString& aName) { LoadProfile(aName); });
    connect(btnSettings, &QPushButton::clicked, this, [this] {
        TkezConnectionDialog dialog(FSettings, this);
        if (dialog.exec() == QDialog::Accepted) FSettings = dialog.Settings();
    });
}

void TfrmClientPROTOCOL::FillFromUri(const std::string& aUri) {
    const TkezAMQPUri uri = ParseAMQPUri(aUri);
    txtHost->setText(Text(uri.Host));
    chkTLS->setChecked(uri.Secure);
    (uri.Secure ? txtSSLPort : txtDefaultPort)->setText(QString::number(uri.Port));
    if (uri.User) txtUser->setText(Text(*uri.User));
    if (uri.Password)
        txtPassword->setText(Text(*uri.Password) == Mask(FUriPassword) ? FUriPassword : Text(*uri.Password));
    if (uri.VirtualHost) FSettings.VirtualHost = Text(*uri.VirtualHost);
    if (uri.HeartBeat) FSettings.HeartBeat = *uri.HeartBeat;
    if (uri.ConnectionName) FSettings.ConnectionName = Text(*uri.ConnectionName);
    if (uri.Secure) {
        FSettings.VerifyPeer = uri.VerifyPeer;
        if (uri.CACertFile) FSettings.CAFile = Text(*uri.CACertFile);
        if (uri.CertFile) FSettings.CertFile = Text(*uri.CertFile);
        if (uri.KeyFile) FSettings.KeyFile = Text(*uri.KeyFile);
        if (uri.ServerName) FSettings.ServerName = Text(*uri.ServerName);
    }
}

void TfrmClientPROTOCOL::ApplyConnectionSettings() {
    TkezWSAMQP_Options options = AMQP->AMQPOptions();
    options.SetVirtualHost(FSettings.VirtualHost.toStdString());
    options.SetConnectionName(FSettings.ConnectionName.toStdString());
    AMQP->SetAMQPOptions(options);
    TkezWSAMQPHeartBeat_Options heartBeat = AMQP->HeartBeat();
    heartBeat.SetEnabled(FSettings.HeartBeat > 0);
    heartBeat.SetInterval(FSettings.HeartBeat);
    AMQP->SetHeartBeat(heartBeat);
    TkezWSTLS_Options& tls = WSClient->TLSOptions();
    tls.SetRootCertFile(FSettings.CAFile.toStdString());
    tls.SetCertFile(FSettings.CertFile.toStdString());
    tls.SetKeyFile(FSettings.KeyFile.toStdString());
    tls.SetPassword(FSettings.KeyPassPhrase.toStdString());
    tls.SetVerifyCertificate(FSettings.VerifyPeer);
    tls.SetServerName(FSettings.ServerName.toStdString());
    WSClient->Proxy().SetProxyType(static_cast<TwsProxy>(FSettings.ProxyType));
}

void TfrmClientPROTOCOL::RefreshProfileNames() {
    const QString current = cmbProfile->currentText();
    QSettings settings;
    settings.beginGroup(ProfilesGroup);
    const QStringList names = settings.childGroups();
    cmbProfile->clear();
    cmbProfile->addItems(names);
    cmbProfile->setCurrentText(current);
}

QString TfrmClientPROTOCOL::SaveProfile(const QString& aName) {
    if (!FPasswordStore) FPasswordStore = MakeKeychainPasswordStore();
    const std::pair<QString, QString> secrets[] = {{"password", txtPassword->text()},
                                                   {"proxy-password", txtProxyPassword->text()},
                                                   {"key-passphrase", FSettings.KeyPassPhrase}};
    // A desktop without a keychain still saves the profile, without the secrets it would not keep.
    QStringList notKept;
    QString reason;
    for (const auto& [key, secret] : secrets) {
        QString error;
        if (secret.isEmpty()) {
            FPasswordStore->Remove(aName + "/" + key);
        } else if (!FPasswordStore->Write(aName + "/" + key, secret, error)) {
            notKept << key;
            reason = error;
        }
    }
    QSettings settings;
    settings.beginGroup(QString(ProfilesGroup) + "/" + aName);
    settings.setValue("host", txtHost->text());
    settings.setValue("port", txtDefaultPort->text());
    settings.setValue("sslPort", txtSSLPort->text());
    settings.setValue("tls", chkTLS->isChecked());
    settings.setValue("proxy", chkProxy->isChecked());
    settings.setValue("proxyHost", txtProxyHost->text());
    settings.setValue("proxyPort", txtProxyPort->text());
    settings.setValue("proxyUser", txtProxyUsername->text());
    settings.setValue("user", txtUser->text());
    settings.setValue("virtualHost", FSettings.VirtualHost);
    settings.setValue("heartBeat", FSettings.HeartBeat);
    settings.setValue("connectionName", FSettings.ConnectionName);
    settings.setValue("caFile", FSettings.CAFile);
    settings.setValue("certFile", FSettings.CertFile);
    settings.setValue("keyFile", FSettings.KeyFile);
    settings.setValue("verifyPeer", FSettings.VerifyPeer);
    settings.setValue("serverName", FSettings.ServerName);
    settings.setValue("proxyType", FSettings.ProxyType);
    settings.endGroup();
    settings.sync();
    RefreshProfileNames();
    if (notKept.isEmpty()) return {};
    return QString("The profile %1 was saved without its %2: the keychain did not keep %3 (%4). Type %3 "
                   "again after loading the profile.")
        .arg(aName, notKept.join(", ").replace("-", " "), notKept.size() == 1 ? "it" : "them", reason);
}

bool TfrmClientPROTOCOL::LoadProfile(const QString& aName) {
    QSettings settings;
    settings.beginGroup(QString(ProfilesGroup) + "/" + aName);
    if (settings.childKeys().isEmpty()) return false;
    txtHost->setText(settings.value("host").toString());
    txtDefaultPort->setText(settings.value("port").toString());
    txtSSLPort->setText(settings.value("sslPort").toString());
    chkTLS->setChecked(settings.value("tls").toBool());
    chkProxy->setChecked(settings.value("proxy").toBool());
    txtProxyHost->setText(settings.value("proxyHost").toString());
    txtProxyPort->setText(settings.value("proxyPort").toString());
    txtProxyUsername->setText(settings.value("proxyUser").toString());
    txtUser->setText(settings.value("user").toString());
    TkezConnectionSettings loaded;
    loaded.VirtualHost = settings.value("virtualHost", loaded.VirtualHost).toString();
    loaded.HeartBeat = settings.value("heartBeat", loaded.HeartBeat).toInt();
    loaded.ConnectionName = settings.value("connectionName").toString();
    loaded.CAFile = settings.value("caFile").toString();
    loaded.CertFile = settings.value("certFile").toString();
    loaded.KeyFile = settings.value("keyFile").toString();
    loaded.VerifyPeer = settings.value("verifyPeer").toBool();
    loaded.ServerName = settings.value("serverName").toString();
    loaded.ProxyType = settings.value("proxyType").toInt();
    if (!FPasswordStore) FPasswordStore = MakeKeychainPasswordStore();
    const auto secret = [&](const QString& aKey) {
        QString value, error;
        if (!FPasswordStore->Read(aName + "/" + aKey, value, error) && !error.isEmpty())
            DoLog("#profile: the " + aKey.toStdString() + " of " + aName.toStdString() +
                  " could not be read from the keychain: " + error.toStdString());
        return value;
    };
    txtPassword->setText(secret("password"));
    txtProxyPassword->setText(secret("proxy-password"));
    loaded.KeyPassPhrase = secret("key-passphrase");
    FSettings = loaded;
    cmbProfile->setCurrentText(aName);
    return true;
}

void TfrmClientPROTOCOL::DeleteProfile(const QString& aName) {
    if (!FPasswordStore) FPasswordStore = MakeKeychainPasswordStore();
    for (const char* key : {"password", "proxy-password", "key-passphrase"})
        FPasswordStore->Remove(aName + "/" + key);
    QSettings settings;
    settings.remove(QString(ProfilesGroup) + "/" + aName);
    settings.sync();
    RefreshProfileNames();
    cmbProfile->setCurrentText(QString());
}

} // namespace kez
