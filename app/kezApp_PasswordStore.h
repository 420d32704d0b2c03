// Where the window keeps a profile's secrets (passwords, a key's pass phrase): the desktop's keychain, never
// a plain file. An interface, so that tests can put a store of their own in the keychain's place.
#pragma once

#include <QString>

#include <memory>

namespace kez {

class TkezPasswordStore {
public:
    virtual ~TkezPasswordStore() = default;
    // False with the reason in aError when the store refuses.
    virtual bool Write(const QString& aKey, const QString& aSecret, QString& aError) = 0;
    // False when there is none, or the store cannot be read (aError then says why).
    virtual bool Read(const QString& aKey, QString& aSecret, QString& aError) = 0;
    virtual void Remove(const QString& aKey) = 0;
};

// The desktop's keychain through QtKeychain (the Secret Service or KWallet), under the service
// "kez-amqp-window". Waits for each answer, at most a few seconds.
std::unique_ptr<TkezPasswordStore> MakeKeychainPasswordStore();

} // namespace kez
