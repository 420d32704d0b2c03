// The TLS I/O handler the socket client installs: the socket layer's OpenSSL handler with a lock of its own
// around every call into the session, since the read thread receives while writers send on the same session.
#pragma once

#include "kezSocket_OpenSSL.h"
#include "kezWebSocket_Classes_SyncObjs.h"

#include <mutex>

namespace kez {

/// What a TLS handler is asked for; the socket client asks for sslClient.
enum TwsSSLHandler : uint8_t { sslClient, sslServer, sslSession, sslProxy, sslLoadBalancer };

/// The socket client's TLS handler (see the file's comment); OnSSLGetHandler may supply another.
class TkezVoxSSLIOHandlerSocketOpenSSL : public TkezSSLIOHandlerSocketOpenSSL {
protected:
    /// Takes the session's lock around a call into the session.
    void LockSession() const override { FLock.lock(); }
    /// Releases it.
    void UnlockSession() const override { FLock.unlock(); }

private:
    /// Not recursive: each holder makes one call into the session and takes nothing else, and the session's
    /// callbacks never ask for it.
    mutable std::mutex FLock;
};

} // namespace kez
