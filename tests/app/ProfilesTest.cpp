// The panel's URI, profiles and settings: an amqps URI that fills the panel and connects to the tests' TLS
// listener; a profile whose file holds everything but the secrets, which come back from the password store.
#include "WindowFixture.h"

#include <QFile>
#include <QSettings>

#include <map>

using namespace kez;
using namespace kez::test;

namespace {

// A password store of the test's own in the desktop keychain's place.
class TMemoryPasswordStore : public TkezPasswordStore {
public:
    explicit TMemoryPasswordStore(std::map<QString, QString>& aSecrets) : FSecrets(aSecrets) {}
    bool Write(const QString& aKey, const QString& aSecret, QString&) override {
        FSecrets[aKey] = aSecret;
        return true;
    }
    bool Read(const QString& aKey, QString& aSecret, QString&) override {
        const auto found = FSecrets.find(aKey);
        if (found == FSecrets.end()) return false;
        aSecret = found->second;
        return true;
    }
    void Remove(const QString& aKey) override { FSecrets.erase(aKey); }

private:
    std::map<QString, QString>& FSecrets;
};

// A desktop without a keychain: every secret refused.
class TRefusingPasswordStore : public TkezPasswordStore {
public:
    bool Write(const QString&, const QString&, QString& aError) override {
        aError = "no keychain on this desktop";
        return false;
    }
    bool Read(const QString&, QString&, QString& aError) override {
        aError = "no keychain on this desktop";
        return false;
    }
    void Remove(const QString&) override {}
};

std::string CertPath(const char* aName) { return std::string(KEZ_TEST_BROKER_DIR "/certs/") + aName; }

TEST_F(WindowTest, AnAmqpsUriFillsThePanelAndConnectsToTheTlsListener) {
    const std::string uri = "amqps://kez:juq@localhost:" + std::to_string(KEZ_TEST_AMQP_PORT - 1) +
                            "/%2F?heartbeat=30&connection_name=window-uri&cacertfile=" + CertPath("ca.pem") +
                            "&certfile=" + CertPath("client.pem") + "&keyfile=" + CertPath("client.key");
    Type(Window->txtUri, uri);
    Click(Window->btnUriFill);
    EXPECT_EQ(Window->txtHost->text(), "localhost");
    EXPECT_TRUE(Window->chkTLS->isChecked());
    EXPECT_EQ(Window->txtSSLPort->text().toInt(), KEZ_TEST_AMQP_PORT - 1);
    EXPECT_EQ(Window->txtUser->text(), "kez");
    EXPECT_EQ(Window->txtPassword->text(), "juq");
    TkezConnectionSettings settings = Window->ConnectionSettings();
    EXPECT_EQ(settings.VirtualHost, "/");
    EXPECT_EQ(settings.HeartBeat, 30);
    EXPECT_EQ(settings.ConnectionName, "window-uri");
    EXPECT_TRUE(settings.VerifyPeer); // amqps verifies unless the URI says otherwise
    EXPECT_EQ(settings.CAFile.toStdString(), CertPath("ca.pem"));
    // The key's pass phrase has no place in a URI: the settings dialog takes it.
    settings.KeyPassPhrase = "kez-secret";
    Window->SetConnectionSettings(settings);
    Click(Window->btnStart);
    ASSERT_TRUE(WaitLine("#AMQP_connected")) << testing::PrintToString(LogLines());
    EXPECT_TRUE(PumpUntil([&] {
        return Window->ConnectionPage->lblNegotiated->text().endsWith("heartbeat 30 s");
    })) << Window->ConnectionPage->lblNegotiated->text().toStdString();
}

TEST_F(WindowTest, AnInvalidUriIsRefusedSayingWhatIsWrongAndChangesNothing) {
    Type(Window->txtUri, "amqp://host:99999");
    EXPECT_EQ(ModalBoxText([&] { Click(Window->btnUriFill); }),
              "Invalid AMQP URI: the port \"99999\" is not a number from 1 to 65535.");
    EXPECT_EQ(LastBoxTitle, "URI - AMQP Client - Lumbrix");
    EXPECT_EQ(Window->txtHost->text(), "127.0.0.1");
}

TEST_F(WindowTest, AProfileKeepsItsSecretsInThePasswordStoreAndTheRestInItsFile) {
    std::map<QString, QString> secrets;
    Window->SetPasswordStore(std::make_unique<TMemoryPasswordStore>(secrets));
    const QString name = QString::fromStdString(UniqueName("profile"));
    Type(Window->txtHost, "broker.example");
    Type(Window->txtUser, "operator");
    Type(Window->txtPassword, "pw-in-the-keychain");
    Window->chkProxy->setChecked(true);
    Type(Window->txtProxyHost, "proxy.example");
    Type(Window->txtProxyPort, "1080");
    Type(Window->txtProxyPassword, "proxy-pw-in-the-keychain");
    TkezConnectionSettings settings;
    settings.VirtualHost = "orders";
    settings.HeartBeat = 15;
    settings.ConnectionName = "night shift";
    settings.KeyFile = "/keys/client.key";
    settings.KeyPassPhrase = "phrase-in-the-keychain";
    settings.VerifyPeer = true;
    settings.ProxyType = 3;
    Window->SetConnectionSettings(settings);
    Window->SaveProfile(name);

    QFile file(QSettings().fileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << QSettings().fileName().toStdString();
    const QByteArray stored = file.readAll();
    EXPECT_TRUE(stored.contains("broker.example"));
    for (const char* secret : {"pw-in-the-keychain", "proxy-pw-in-the-keychain", "phrase-in-the-keychain"})
        EXPECT_FALSE(stored.contains(secret)) << secret;
    EXPECT_EQ(secrets[name + "/password"], "pw-in-the-keychain");

    // Everything back from a fresh window: the file's part and the store's.
    Window.reset();
    Window = std::make_unique<TfrmClientPROTOCOL>();
    Window->SetPasswordStore(std::make_unique<TMemoryPasswordStore>(secrets));
    EXPECT_GE(Window->cmbProfile->findText(name), 0);
    ASSERT_TRUE(Window->LoadProfile(name));
    EXPECT_EQ(Window->txtHost->text(), "broker.example");
    EXPECT_EQ(Window->txtUser->text(), "operator");
    EXPECT_EQ(Window->txtPassword->text(), "pw-in-the-keychain");
    EXPECT_TRUE(Window->chkProxy->isChecked());
    EXPECT_EQ(Window->txtProxyPort->text(), "1080");
    EXPECT_EQ(Window->txtProxyPassword->text(), "proxy-pw-in-the-keychain");
    EXPECT_EQ(Window->ConnectionSettings(), settings);

    Window->DeleteProfile(name);
    EXPECT_FALSE(Window->LoadProfile(name));
    EXPECT_TRUE(secrets.empty());
}

// Without a keychain a profile is still saved, less the secrets, and the user is told which were not kept.
TEST_F(WindowTest, AProfileSavesWithoutAKeychainSayingWhichSecretsWereNotKept) {
    Window->SetPasswordStore(std::make_unique<TRefusingPasswordStore>());
    const QString name = QString::fromStdString(UniqueName("profile"));
    Type(Window->txtHost, "broker.example");
    Type(Window->txtPassword, "not-kept");
    EXPECT_EQ(Window->SaveProfile(name).toStdString(),
              "The profile " + name.toStdString() +
                  " was saved without its password: the keychain did not keep it (no keychain on this "
                  "desktop). Type it again after loading the profile.");
    Type(Window->txtHost, "elsewhere");
    ASSERT_TRUE(Window->LoadProfile(name));
    EXPECT_EQ(Window->txtHost->text(), "broker.example");
    EXPECT_EQ(Window->txtPassword->text(), "");
    Window->DeleteProfile(name);
}

// The URI box shows its password as the Password box does, and Fill still takes the password it stands for.
TEST_F(WindowTest, TheUriBoxMasksItsPasswordAndFillStillUsesIt) {
    const std::string host = "127.0.0.1:" + std::to_string(KEZ_TEST_AMQP_PORT);
    Type(Window->txtPassword, "");
    Type(Window->txtUri, "amqp://kez:juq@" + host + "/%2F");
    Window->txtUri->setFocus();
    QTest::keyClick(Window->txtUri, Qt::Key_Return);
    EXPECT_EQ(Window->txtUri->text().toStdString(), "amqp://kez:***@" + host + "/%2F");
    Click(Window->btnUriFill);
    EXPECT_EQ(Window->txtUri->text().toStdString(), "amqp://kez:***@" + host + "/%2F");
    EXPECT_EQ(Window->txtPassword->text(), "juq");
    ASSERT_TRUE(Start()) << testing::PrintToString(LogLines());
}

} // namespace
