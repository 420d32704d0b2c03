#include "kezApp_PasswordStore.h"

#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include <functional>

namespace kez {

namespace {

constexpr const char* Service = "kez-amqp-window";
constexpr int AnswerTimeoutMs = 5000;

// Starts aJob (which deletes itself once finished) and waits for its answer, at most the time-out; aOnDone
// reads what it needs from the job when it finishes. A job still running at the time-out is left to end on
// its own.
bool Run(QKeychain::Job* aJob, QString& aError, const std::function<void(QKeychain::Job&)>& aOnDone = {}) {
    QEventLoop loop;
    bool finished = false, succeeded = false;
    QString error;
    aJob->setAutoDelete(true);
    QObject::connect(aJob, &QKeychain::Job::finished, &loop, [&](QKeychain::Job* aFinished) {
        finished = true;
        succeeded = aFinished->error() == QKeychain::NoError;
        error = aFinished->errorString();
        if (succeeded && aOnDone) aOnDone(*aFinished);
        loop.quit();
    });
    QTimer::singleShot(AnswerTimeoutMs, &loop, &QEventLoop::quit);
    aJob->start();
    loop.exec();
    if (!finished)
        aError = "the keychain did not answer";
    else if (!succeeded)
        aError = error;
    return finished && succeeded;
}

class TkezKeychainPasswordStore : public TkezPasswordStore {
public:
    bool Write(const QString& aKey, const QString& aSecret, QString& aError) override {
        auto* job = new QKeychain::WritePasswordJob(Service);
        job->setKey(aKey);
        job->setTextData(aSecret);
        return Run(job, aError);
    }
    bool Read(const QString& aKey, QString& aSecret, QString& aError) override {
        auto* job = new QKeychain::ReadPasswordJob(Service);
        job->setKey(aKey);
        return Run(job, aError, [&](QKeychain::Job& aDone) {
            aSecret = static_cast<QKeychain::ReadPasswordJob&>(aDone).textData();
        });
    }
    void Remove(const QString& aKey) override {
        auto* job = new QKeychain::DeletePasswordJob(Service);
        job->setKey(aKey);
        QString ignored;
        Run(job, ignored);
    }
};

} // namespace

std::unique_ptr<TkezPasswordStore> MakeKeychainPasswordStore() {
    return std::make_unique<TkezKeychainPasswordStore>();
}

} // namespace kez
