// The socket client's TLS handler and proxy, made anew for every activation from TLSOptions and Proxy.
#include "kezWebSocket_Client.h"

#include <algorithm>

namespace kez {

namespace {

// Maps the one TLS version chosen in TLSOptions to the set the OpenSSL handler may negotiate;
// tlsUndefined falls through to allowing all four, TLS 1.0 to 1.3.
TkezSSLVersions VersionsOf(TwsTLSVersions aVersion) {
    switch (aVersion) {
    case tls1_0: return {sslvTLSv1};
    case tls1_1: return {sslvTLSv1_1};
    case tls1_2: return {sslvTLSv1_2};
    case tls1_3: return {sslvTLSv1_3};
    case tlsUndefined: break;
    }
    return {sslvTLSv1, sslvTLSv1_1, sslvTLSv1_2, sslvTLSv1_3};
}

} // namespace

// Without TLS, a handler left from an earlier activation is dropped and detached from the TCP
// client only while it is still the installed one, so a plain handler set since stays; with TLS,
// the handler made earlier in this activation is reused.
void TkezWSClient::PrepareTLSHandler() {
    const std::shared_ptr<TkezWSCustomClient> tcp = TCPClient();
    if (!TLS()) {
        if (FTLSHandler) {
            if (tcp->IOHandler() == FTLSHandler) tcp->SetIOHandler(nullptr);
            FTLSHandler.reset();
        }
        return;
    }
    if (!FTLSHandler) {
        // RFC 8441 carries the WebSocket over HTTP/2, so "h2" must be offered through ALPN; it is
        // appended once and written back into TLSOptions, so later connects find it present and do
        // not add it again.
        if (Specifications().RFC8441()) {
            std::vector<std::string> protocols = TLSOptions().ALPNProtocols();
            if (std::find(protocols.begin(), protocols.end(), "h2") == protocols.end()) {
                protocols.push_back("h2");
                TLSOptions().SetALPNProtocols(std::move(protocols));
            }
        }
        FTLSHandler = DoCreateTLSHandler(sslClient);
    }
    tcp->SetIOHandler(FTLSHandler);
}

// A handler from OnSSLGetHandler is returned as it is: none of the settings below are applied to
// it and OnSSLAfterCreateHandler is not raised.
std::shared_ptr<TkezIOHandlerSocket> TkezWSClient::DoCreateTLSHandler(TwsSSLHandler aType) {
    std::shared_ptr<TkezIOHandlerSocket> handler;
    OnSSLGetHandler.Fire(this, aType, handler);
    if (handler) return handler;

    const TkezWSTLS_Options& options = TLSOptions();
    // This check throws before any handler is made, so nothing is left half set up.
    if (options.IOHandler() == iohSChannel)
        throw EkezTLSError(
            "TLS: the SChannel provider does not exist on this platform; set TLSOptions.IOHandler "
            "to iohOpenSSL.");
    // APIVersion, LibPath, LibPathCustom and UnixSymLinks name Windows libraries: this build uses the OpenSSL
    // it was linked with, whatever they say.
    auto openssl = std::make_shared<TkezVoxSSLIOHandlerSocketOpenSSL>();
    openssl->SetPassThrough(false);
    openssl->SetSSLVersions(VersionsOf(options.Version()));
    openssl->SetALPNProtocols(options.ALPNProtocols());
    openssl->SetRootCertFile(options.RootCertFile());
    openssl->SetCertFile(options.CertFile());
    openssl->SetKeyFile(options.KeyFile());
    openssl->SetVerifyPeer(options.VerifyCertificate());
    // The name the certificate must carry is the server's, also when a proxy carries the connection.
    openssl->SetCheckHostName(true);
    openssl->SetServerName(options.ServerName());
    // OnVerifyPeer is routed to DoVerifyPeer only while VerifyCertificate is set; a negative
    // VerifyDepth leaves the handler's own depth.
    if (options.VerifyCertificate()) {
        openssl->OnVerifyPeer = [this](const TkezX509& aCertificate, bool aOk, int aDepth, int aError) {
            return DoVerifyPeer(aCertificate, aOk, aDepth, aError);
        };
        if (options.VerifyDepth() >= 0) openssl->SetVerifyDepth(options.VerifyDepth());
    }
    // The key password is asked for when the handler needs it, through the virtual
    // DoGetTLSPassword, so a derived client can supply another.
    openssl->OnGetPassword = [this] { return DoGetTLSPassword(); };
    handler = openssl;
    OnSSLAfterCreateHandler.Fire(this, aType, handler);
    return handler;
}

// Accept starts as OpenSSL's verdict; with no handler attached it stands, so a certificate with
// AOk false at depth 0 rejects the server.
bool TkezWSClient::DoVerifyPeer(const TkezX509& aCertificate, bool AOk, int ADepth, int AError) {
    bool accept = AOk;
    OnSSLVerifyPeer.Fire(this, aCertificate, AOk, ADepth, AError, accept);
    return accept;
}

// The proxy is set on the I/O handler that carries the connection: the TLS handler while TLS is
// on, else a plain handler made once and reused.
void TkezWSClient::InstallProxy() {
    const std::shared_ptr<TkezWSCustomClient> tcp = TCPClient();
    std::shared_ptr<TkezIOHandlerSocket> carrier = TLS() ? FTLSHandler : nullptr;
    if (!carrier) {
        if (!FPlainIOHandler) FPlainIOHandler = std::make_shared<TkezIOHandlerSocket>();
        carrier = FPlainIOHandler;
    }
    tcp->SetIOHandler(carrier);

    const TkezWSProxy_Options& options = Proxy();
    std::shared_ptr<TkezTransparentProxy> proxy;
    // Only one proxy object is kept: choosing HTTP drops a SOCKS one and the reverse. Any other
    // type than Socks4 or Socks4A is taken as SOCKS 5, with user-name authentication exactly when
    // Username is not empty.
    if (options.ProxyType() == pxyHTTP) {
        if (!FHttpProxy) FHttpProxy = std::make_shared<TkezConnectThroughHttpProxy>();
        proxy = FHttpProxy;
        FSocksInfo.reset();
    } else {
        if (!FSocksInfo) FSocksInfo = std::make_shared<TkezSocksInfo>();
        FSocksInfo->SetVersion(options.ProxyType() == pxySocks4    ? svSocks4
                               : options.ProxyType() == pxySocks4A ? svSocks4A
                                                                   : svSocks5);
        FSocksInfo->SetAuthentication(options.Username().empty() ? saNoAuthentication : saUsernamePassword);
        proxy = FSocksInfo;
        FHttpProxy.reset();
    }
    proxy->SetHost(options.Host());
    // Only the low 16 bits of Port are kept: 66616 becomes 1080.
    proxy->SetPort(static_cast<uint16_t>(options.Port() & 0xFFFF));
    proxy->SetUsername(options.Username());
    proxy->SetPassword(options.Password());
    // The proxy is attached whatever Enabled says; its Enabled flag decides whether it is used.
    proxy->SetEnabled(options.Enabled());
    carrier->SetTransparentProxy(proxy);
}

} // namespace kez
