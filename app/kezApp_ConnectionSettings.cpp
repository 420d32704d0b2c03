/*
 * A dialog that edits a TkezConnectionSettings. The constructor copies each field into its own
 * control, and Settings reads every control back into a new value, so each field maps one to one.
 * OK and Cancel only accept or reject the dialog. Nothing is applied until the caller reads
 * Settings.
 */
#include "kezApp_ConnectionSettings.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>

namespace kez {

namespace {

// Creates a named line edit, parented to the dialog and preset with the given text.
QLineEdit* Box(QWidget* aParent, const char* aName, const QString& aText) {
    auto* box = new QLineEdit(aText, aParent);
    box->setObjectName(aName);
    return box;
}

// A file box with a button that picks the file.
QHBoxLayout* FileRow(QWidget* aParent, QLineEdit* aBox, const QString& aCaption) {
    // The "..." button opens a file picker at the box's current path and writes back the chosen
    // path. Cancelling returns an empty path, which leaves the box unchanged.
    auto* pick = new QPushButton("...", aParent);
    pick->setFixedWidth(30);
    // The lambda captures the pointers by value, and the connection has aParent as its context, so
    // it ends with the dialog.
    QObject::connect(pick, &QPushButton::clicked, aParent, [aParent, aBox, aCaption] {
        const QString path = QFileDialog::getOpenFileName(aParent, aCaption, aBox->text());
        if (!path.isEmpty()) aBox->setText(path);
    });
    auto* row = new QHBoxLayout;
    row->addWidget(aBox, 1);
    row->addWidget(pick);
    return row;
}

} // namespace

TkezConnectionDialog::TkezConnectionDialog(const TkezConnectionSettings& aSettings, QWidget* aParent)
    : QDialog(aParent) {
    setObjectName("ConnectionDialog");
    setWindowTitle("Connection Settings - AMQP Client - Lumbrix");
    txtVirtualHost = Box(this, "txtVirtualHost", aSettings.VirtualHost);
    spinHeartBeat = new QSpinBox(this);
    spinHeartBeat->setObjectName("spinHeartBeat");
    // The range 0..65535 fits a 16-bit heartbeat, and 0 shows as "none".
    spinHeartBeat->setRange(0, 65535);
    spinHeartBeat->setSuffix(" s");
    spinHeartBeat->setSpecialValueText("none");
    spinHeartBeat->setValue(aSettings.HeartBeat);
    txtConnectionName = Box(this, "txtConnectionName", aSettings.ConnectionName);
    txtCAFile = Box(this, "txtCAFile", aSettings.CAFile);
    txtCertFile = Box(this, "txtCertFile", aSettings.CertFile);
    txtKeyFile = Box(this, "txtKeyFile", aSettings.KeyFile);
    txtKeyPassPhrase = Box(this, "txtKeyPassPhrase", aSettings.KeyPassPhrase);
    // The pass phrase is masked on screen, but Settings still returns its plain text.
    txtKeyPassPhrase->setEchoMode(QLineEdit::Password);
    chkVerifyPeer = new QCheckBox("Verify the broker's certificate", this);
    chkVerifyPeer->setObjectName("chkVerifyPeer");
    chkVerifyPeer->setChecked(aSettings.VerifyPeer);
    txtServerName = Box(this, "txtServerName", aSettings.ServerName);
    txtServerName->setPlaceholderText("the host connected to");
    cmbProxyType = new QComboBox(this);
    cmbProxyType->setObjectName("cmbProxyType");
    cmbProxyType->addItems({"HTTP", "SOCKS 4", "SOCKS 4A", "SOCKS 5"});
    // ProxyType is used directly as the combo's index, so its values must follow the item order
    // HTTP, SOCKS 4, SOCKS 4A, SOCKS 5.
    cmbProxyType->setCurrentIndex(aSettings.ProxyType);

    auto* form = new QFormLayout;
    form->addRow("Virtual host", txtVirtualHost);
    form->addRow("Heartbeat", spinHeartBeat);
    form->addRow("Connection name", txtConnectionName);
    form->addRow("TLS CA file", FileRow(this, txtCAFile, "CA Certificates"));
    form->addRow("TLS certificate", FileRow(this, txtCertFile, "Client Certificate"));
    form->addRow("TLS key", FileRow(this, txtKeyFile, "Client Key"));
    form->addRow("Key pass phrase", txtKeyPassPhrase);
    // The empty label lets the check box sit in the field column.
    form->addRow(QString(), chkVerifyPeer);
    form->addRow("Certificate name", txtServerName);
    form->addRow("Proxy type", cmbProxyType);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    // The width is fixed at 520, and the height is whatever the layout asks for.
    resize(520, sizeHint().height());
}

TkezConnectionSettings TkezConnectionDialog::Settings() const {
    TkezConnectionSettings settings;
    settings.VirtualHost = txtVirtualHost->text();
    settings.HeartBeat = spinHeartBeat->value();
    settings.ConnectionName = txtConnectionName->text();
    settings.CAFile = txtCAFile->text();
    settings.CertFile = txtCertFile->text();
    settings.KeyFile = txtKeyFile->text();
    settings.KeyPassPhrase = txtKeyPassPhrase->text();
    settings.VerifyPeer = chkVerifyPeer->isChecked();
    settings.ServerName = txtServerName->text();
    // The proxy type is read back as the combo's index, matching how the constructor set it.
    settings.ProxyType = cmbProxyType->currentIndex();
    return settings;
}

} // namespace kez
