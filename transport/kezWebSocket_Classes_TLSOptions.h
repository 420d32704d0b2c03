// TLS and proxy options of the socket client. They are values copied by Assign; the client turns them into a
// TLS I/O handler and a proxy negotiation before each connect.
#pragma once

#include "kezBase_Classes.h"

#include <string>
#include <vector>

namespace kez {

/// The TLS version a client allows: one of them alone, or tlsUndefined for 1.0 through 1.3.
enum TwsTLSVersions : uint8_t { tlsUndefined, tls1_0, tls1_1, tls1_2, tls1_3 };
/// The TLS provider; only iohOpenSSL exists here (iohSChannel fails the connect with EkezTLSError).
enum TwsTLSIOHandler : uint8_t { iohOpenSSL, iohSChannel };
enum TwsOpenSSLAPI : uint8_t { oslAPI_1_0, oslAPI_1_1, oslAPI_3_0 };
enum TwsOpenSSLLibPath : uint8_t { oslpNone, oslpDefaultFolder, oslpCustomPath };
enum TwsOpenSSLSymLinks : uint8_t {
    oslsSymLinksDefault,
    oslsSymLinksLoadFirst,
    oslsSymLinksLoad,
    oslsSymLinksDontLoad
};
enum TkezSChannelCertStoreName : uint8_t { scsnMY, scsnRoot, scsnTrust, scsnCA };
enum TkezSChannelCertStorePath : uint8_t { scspStoreCurrentUser, scspStoreLocalMachine };
/// The kind of proxy: HTTP CONNECT, or SOCKS 4 (IPv4, resolved here), 4A (resolved by the proxy) or 5.
enum TwsProxy : uint8_t { pxyHTTP, pxySocks4, pxySocks4A, pxySocks5 };

/// Kept and copied, but this build always uses the OpenSSL it was linked with.
class TkezSocketOpenSSL_Options : public TObject {
public:
    KEZ_PROPERTY(TwsOpenSSLAPI, APIVersion, oslAPI_1_0)
    KEZ_PROPERTY(TwsOpenSSLLibPath, LibPath, oslpNone)
    KEZ_PROPERTY(std::string, LibPathCustom)
    KEZ_PROPERTY(TwsOpenSSLSymLinks, UnixSymLinks, oslsSymLinksDefault)
public:
    /// Copies every option.
    void Assign(const TkezSocketOpenSSL_Options& aSource) { *this = aSource; }
};

/// The OpenSSL options under the client's name.
class TkezOpenSSLClient_Options : public TkezSocketOpenSSL_Options {};

/// Kept and copied for programs that set them; the provider they belong to does not exist here.
class TkezSocketSChannel_Options : public TObject {
public:
    KEZ_PROPERTY(std::string, CertHash)
    KEZ_PROPERTY(TkezSChannelCertStoreName, CertStoreName, scsnMY)
    KEZ_PROPERTY(TkezSChannelCertStorePath, CertStorePath, scspStoreCurrentUser)
    KEZ_PROPERTY(std::string, CipherList)
public:
    /// Copies every option.
    void Assign(const TkezSocketSChannel_Options& aSource) { *this = aSource; }
};

/// The SChannel options under the client's name.
class TkezSChannelClient_Options : public TkezSocketSChannel_Options {};

/// The options live in the root of the chain; each layer above names them for its own component.
class TkezSocketTLS_Options_Base : public TObject {
public:
    /// The client's certificate chain (PEM), for a broker that asks for one; empty: none.
    KEZ_PROPERTY(std::string, CertFile)
    /// The private key of CertFile (PEM); the connect fails with EkezTLSError when it does not belong to it.
    KEZ_PROPERTY(std::string, KeyFile)
    /// The pass phrase of an encrypted KeyFile.
    KEZ_PROPERTY(std::string, Password)
    /// The trusted roots (PEM) the server's certificate is verified against; empty: the system's, when
    /// verifying.
    KEZ_PROPERTY(std::string, RootCertFile)
    /// Verify the server's certificate chain and that it names the host (or ServerName); off by default, so
    /// set it for any connection that crosses a network you do not control.
    KEZ_PROPERTY(bool, VerifyCertificate, false)
    /// The name sent as server name indication and checked against the peer's certificate; empty: the host
    /// connected to.
    KEZ_PROPERTY(std::string, ServerName)
    /// With VerifyCertificate, the most intermediate certificates allowed between the server's and a trusted
    /// root; the default 0 allows none. Below 0: OpenSSL's own limit.
    KEZ_PROPERTY(int, VerifyDepth, 0)
    /// The version allowed (see TwsTLSVersions).
    KEZ_PROPERTY(TwsTLSVersions, Version, tlsUndefined)
    /// The ALPN protocol names offered, in order (1 to 255 octets each); empty: none.
    KEZ_PROPERTY(std::vector<std::string>, ALPNProtocols)
    /// The provider; leave it iohOpenSSL.
    KEZ_PROPERTY(TwsTLSIOHandler, IOHandler, iohOpenSSL)
public:
    /// The OpenSSL group (carried; the linked OpenSSL is always used).
    TkezOpenSSLClient_Options& OpenSSL_Options() noexcept { return FOpenSSL_Options; }
    /// The OpenSSL group, read only.
    const TkezOpenSSLClient_Options& OpenSSL_Options() const noexcept { return FOpenSSL_Options; }
    /// The SChannel group (carried, not used).
    TkezSChannelClient_Options& SChannel_Options() noexcept { return FSChannel_Options; }
    /// The SChannel group, read only.
    const TkezSChannelClient_Options& SChannel_Options() const noexcept { return FSChannel_Options; }
    /// Every field, the provider groups included.
    void Assign(const TkezSocketTLS_Options_Base& aSource) { *this = aSource; }

private:
    TkezOpenSSLClient_Options FOpenSSL_Options;
    TkezSChannelClient_Options FSChannel_Options;
};

/// The TLS options under the socket layer's name.
class TkezSocketTLS_Options : public TkezSocketTLS_Options_Base {};
/// The TLS options under the TCP layer's name.
class TkezTCPTLS_Options : public TkezSocketTLS_Options {};
/// The socket client's TLS options (TkezWSClient::TLSOptions), read at each connect while TLS is set.
class TkezWSTLS_Options : public TkezTCPTLS_Options {};

/// A proxy the client connects through: it connects to Host:Port and has the proxy open a tunnel to the
/// broker; TLS, when set, runs through the tunnel.
class TkezSocketProxy_Options : public TObject {
public:
    /// Whether the connection goes through the proxy.
    KEZ_PROPERTY(bool, Enabled, false)
    /// The proxy's host; a connect fails when it is empty while Enabled.
    KEZ_PROPERTY(std::string, Host)
    /// The proxy's port; a connect fails when it is 0 while Enabled.
    KEZ_PROPERTY(int, Port, 8080)
    /// The kind of proxy (see TwsProxy).
    KEZ_PROPERTY(TwsProxy, ProxyType, pxyHTTP)
    /// The proxy login: HTTP basic authentication after the proxy answers 407; SOCKS 5 user name and password
    /// when set; the SOCKS 4 user id.
    KEZ_PROPERTY(std::string, Username)
    /// The proxy password, sent with Username.
    KEZ_PROPERTY(std::string, Password)
public:
    /// Copies every option.
    void Assign(const TkezSocketProxy_Options& aSource) { *this = aSource; }
};

/// The proxy options under the TCP layer's name.
class TkezTCPProxy_Options : public TkezSocketProxy_Options {};
/// The socket client's proxy options (TkezWSClient::Proxy), read at each connect.
class TkezWSProxy_Options : public TkezTCPProxy_Options {};

} // namespace kez
