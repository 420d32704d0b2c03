/*
 * Opens the client's TCP connection: the host is resolved to a list of addresses, and each is
 * tried in turn on its own socket, optionally bound to a local address or port range first, then
 * connected non-blocking within the time-out while watching the abort flag. With an enabled proxy,
 * the socket goes to the proxy instead, and the proxy negotiates the tunnel, with at most one
 * retry on a fresh connection. Connect then sets the no-delay and linger options, hands the socket
 * to the I/O handler and runs its AfterConnect. Guards close sockets and free address lists on
 * every path that raises, and TkezSocketFaults can force any system call here to fail.
 */
#include "kezSocket_TCPClient.h"
#include "kezSocket_Faults.h"

#include "kezSocket_Errors.h"
#include "kezSocket_Proxy.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace kez {

namespace {

// Closes a socket unless it was handed on.
class TSocketGuard {
public:
    explicit TSocketGuard(int aSocket) : FSocket(aSocket) {}
    ~TSocketGuard() {
        if (FSocket >= 0) ::close(FSocket);
    }
    int Get() const { return FSocket; }
    // Hands the socket on; afterwards the destructor leaves it open.
    int Release() { return std::exchange(FSocket, -1); }

private:
    int FSocket;
};

// Frees the getaddrinfo result on scope exit, including when the caller raises.
struct TAddresses {
    addrinfo* List = nullptr;
    ~TAddresses() {
        if (List) ::freeaddrinfo(List);
    }
};

void SetBlocking(int aSocket, bool aBlocking) {
    const int flags = ::fcntl(aSocket, F_GETFL, 0);
    if (flags < 0 || ::fcntl(aSocket, F_SETFL, aBlocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) < 0)
        RaiseLastSocketError();
}

// Connects a non-blocking socket, waiting at most aTimeoutMs (negative: without limit), in steps short enough
// to notice aAbort.
void ConnectWithin(int aSocket, const sockaddr* aAddress, socklen_t aLength, int aTimeoutMs,
                   const std::atomic<bool>& aAbort) {
    SetBlocking(aSocket, false);
    // A non-blocking connect usually reports EINPROGRESS; a result of 0 means it connected at once
    // and needs no wait.
    if ((TkezSocketFaults::Fail(ECONNREFUSED) ? -1 : ::connect(aSocket, aAddress, aLength)) != 0) {
        if (errno != EINPROGRESS) RaiseLastSocketError();
        WaitForSocket(aSocket, POLLOUT, aTimeoutMs, &aAbort,
                      [] { throw EkezSocketLayerError(SConnectTimeout); });
        // SO_ERROR carries the outcome of the pending connect, for example ECONNREFUSED, which is
        // raised as a socket error.
        int error = 0;
        socklen_t size = sizeof error;
        if (TkezSocketFaults::Fail(ENOBUFS) ||
            ::getsockopt(aSocket, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            RaiseLastSocketError();
        if (error != 0) RaiseSocketError(error);
    }
    // Back to blocking, because the later proxy, TLS and handler reads expect blocking calls.
    SetBlocking(aSocket, true);
}

} // namespace

TkezSocketTCPClient::~TkezSocketTCPClient() {
    // Only a handler this client made itself is closed; one given through SetIOHandler is left to
    // its owner.
    if (FIOHandler && FOwnHandler) FIOHandler->Close();
}

std::shared_ptr<TkezIOHandlerSocket> TkezSocketTCPClient::IOHandler() {
    if (!FIOHandler) {
        FIOHandler = std::make_shared<TkezIOHandlerSocket>();
        FOwnHandler = true;
        // The handler this client makes for itself reports a peer's close as the status Disconnected.
        FIOHandler->OnClosedByPeer = [this](TObject*) { DoStatus(hsDisconnected); };
    }
    return FIOHandler;
}

void TkezSocketTCPClient::SetIOHandler(std::shared_ptr<TkezIOHandlerSocket> aHandler) {
    FIOHandler = std::move(aHandler);
    FOwnHandler = false;
}

bool TkezSocketTCPClient::Connected() {
    // A peer's close counts as disconnected even while the handler is still open.
    return FIOHandler && FIOHandler->Opened() && !FIOHandler->ClosedByPeer();
}

int TkezSocketTCPClient::OpenSocket(const std::string& aHost, uint16_t aPort) {
    // Only ipv6 selects AF_INET6; every other IPVersion resolves IPv4 only.
    const int family = FIPVersion == ipv6 ? AF_INET6 : AF_INET;
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    DoStatus(hsResolving);
    TAddresses addresses;
    const std::string port = std::to_string(aPort);
    if (const int error = TkezSocketFaults::Fail(EIO)
                              ? EAI_FAIL
                              : ::getaddrinfo(aHost.c_str(), port.c_str(), &hints, &addresses.List);
        error != 0)
        throw EkezSocketError(error, std::string("Cannot resolve ") + aHost + ": " + ::gai_strerror(error));

    std::exception_ptr lastError;
    // Each address gets a fresh socket. A failing socket() call raises outside the try and so ends
    // the whole loop at once.
    for (addrinfo* address = addresses.List; address; address = address->ai_next) {
        TSocketGuard socket(
            TkezSocketFaults::Fail(EMFILE)
                ? -1
                : ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol));
        if (socket.Get() < 0) RaiseLastSocketError();
        try {
            // Binding happens only when a bound field is set. A nonzero BoundPort wins over the
            // range. For example, BoundPort 0 with Min 5000 and Max 5002 tries 5000, 5001 and 5002
            // until one binds.
            if (!FBoundIP.empty() || FBoundPort != 0 || FBoundPortMin != 0 || FBoundPortMax != 0) {
                const int on = 1;
                ::setsockopt(socket.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
                uint16_t first = FBoundPort, last = FBoundPort;
                if (FBoundPort == 0 && (FBoundPortMin != 0 || FBoundPortMax != 0)) {
                    if (FBoundPortMin > FBoundPortMax) throw EkezInvalidPortRange("Invalid port range.");
                    first = FBoundPortMin;
                    last = FBoundPortMax;
                }
                bool bound = false;
                // The counter is 32-bit, so a range ending at 65535 stops instead of wrapping to
                // 0.
                for (uint32_t port = first; port <= last && !bound; ++port) {
                    addrinfo local{};
                    local.ai_family = family;
                    local.ai_socktype = SOCK_STREAM;
                    // AI_NUMERICHOST requires BoundIP to be a literal address, so a name fails
                    // here. An empty BoundIP with AI_PASSIVE binds the wildcard address.
                    local.ai_flags = AI_PASSIVE | AI_NUMERICHOST;
                    TAddresses bindTo;
                    if (::getaddrinfo(FBoundIP.empty() ? nullptr : FBoundIP.c_str(),
                                      std::to_string(port).c_str(), &local, &bindTo.List) != 0)
                        throw EkezCouldNotBindSocket("Could not bind socket: " + FBoundIP);
                    bound = ::bind(socket.Get(), bindTo.List->ai_addr, bindTo.List->ai_addrlen) == 0;
                }
                if (!bound) {
                    // first and last differ only when a range was used.
                    if (first != last) throw EkezCanNotBindPortInRange("Can not bind in port range.");
                    throw EkezCouldNotBindSocket(
                        "Could not bind socket. Address and port are already in use.");
                }
            }
            DoStatus(hsConnecting);
            ConnectWithin(socket.Get(), address->ai_addr, address->ai_addrlen,
                          FConnectTimeout > 0 ? FConnectTimeout : -1, FAbortConnect);
            return socket.Release();
        } catch (const EkezSocketError&) {
            // Keeps this failure and moves to the next address. When every address fails, the last
            // failure is raised.
            lastError = std::current_exception(); // try the next address
        }
    }
    if (lastError) std::rethrow_exception(lastError);
    // Reached only when resolution succeeded but yielded no address.
    throw EkezSocketError(0, "Cannot resolve " + aHost);
}

int TkezSocketTCPClient::ConnectDirectOrThroughProxy(TkezTransparentProxy* aProxy) {
    if (!aProxy) return OpenSocket(FHost, FPort);
    if (aProxy->Host().empty()) throw EkezSocketLayerError("A proxy Host is required");
    if (aProxy->Port() == 0) throw EkezSocketLayerError("A proxy Port is required");
    aProxy->BeginConnect();
    // A proxy may ask once for a fresh connection (an HTTP proxy that closes after asking for credentials).
    for (int attempt = 0;; ++attempt) {
        // Each attempt opens a new socket. The previous one is closed by its guard at the end of
        // the iteration, and also when Negotiate raises.
        TSocketGuard socket(OpenSocket(aProxy->Host(), aProxy->Port()));
        const TkezSocketExchange exchange(socket.Get(), FReadTimeout, &FAbortConnect);
        if (aProxy->Negotiate(exchange, FHost, FPort)) return socket.Release();
        // A second false answer from Negotiate ends the connect, so a proxy gets at most two
        // attempts.
        if (attempt > 0)
            throw EkezProxyError("The proxy closed the connection again without opening a tunnel.");
    }
}

void TkezSocketTCPClient::Connect() {
    if (FHost.empty()) throw EkezSocketLayerError(SHostRequired);
    if (FPort == 0) throw EkezSocketLayerError(SPortRequired);
    if (Connected()) throw EkezSocketLayerError(SAlreadyConnected);
    std::shared_ptr<TkezIOHandlerSocket> handler = IOHandler();
    TkezTransparentProxy* proxy = handler->TransparentProxy().get();
    // A proxy that is set but not enabled is treated as no proxy.
    TSocketGuard socket(ConnectDirectOrThroughProxy(proxy && proxy->Enabled() ? proxy : nullptr));
    if (!FUseNagle) {
        const int on = 1;
        ::setsockopt(socket.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    if (FLingerState >= 0) {
        // A LingerState of 0 makes close reset the connection instead of waiting for unsent data.
        const linger value{1, FLingerState};
        ::setsockopt(socket.Get(), SOL_SOCKET, SO_LINGER, &value, sizeof value);
    }
    // From here the handler owns the socket, so later failures are cleaned up through
    // handler->Close.
    const int connected = socket.Release();
    handler->Open(connected, FHost, FPort);
    try {
        // AfterConnect runs on the same socket, bounded by ReadTimeout. If it raises, the handler
        // is closed and neither hsConnected nor OnConnected happens.
        handler->AfterConnect(TkezSocketExchange(connected, FReadTimeout, &FAbortConnect));
    } catch (...) {
        handler->Close();
        throw;
    }
    DoStatus(hsConnected);
    OnConnected.Fire(this);
}

void TkezSocketTCPClient::Disconnect(bool /*aNotifyPeer*/) {
    // Returns quietly when nothing is open, so repeated calls fire no events.
    if (!FIOHandler || !FIOHandler->Opened()) return;
    DoStatus(hsDisconnecting);
    FIOHandler->Close();
    OnDisconnected.Fire(this);
    DoStatus(hsDisconnected);
}

} // namespace kez
