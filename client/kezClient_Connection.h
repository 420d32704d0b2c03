// A connection to a broker, opened from AMQP URIs (one per node of a cluster) with safe defaults: it
// reconnects and rebuilds what the program declared when the broker goes away, heals the consumers and
// channels the broker takes away, and notices a broker that stops answering.
//
//   kez::amqp::Connection connection("amqp://guest:guest@127.0.0.1:5672/%2F");
//   kez::amqp::Channel channel = connection.channel();
#pragma once

#include "kezClient_Channel.h"
#include "kezClient_Metrics.h"
#include "kezClient_Operation.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kez::amqp {

namespace detail {
class ConnectionCore;
}

/// A proxy the connection goes through (HTTP CONNECT or SOCKS).
struct ProxyOptions {
    /// HTTP CONNECT, SOCKS 4, 4A (the proxy resolves the broker's name) or 5.
    enum class Kind : uint8_t { http, socks4, socks4a, socks5 };
    /// The proxy's protocol.
    Kind kind = Kind::http;
    /// The proxy's host name or address.
    std::string host{};
    /// The proxy's port (SOCKS proxies usually listen on 1080).
    int port = 8080;
    /// HTTP basic authentication after a 407, SOCKS 5's user and password, SOCKS 4's user id.
    std::string user{};
    /// HTTP basic authentication's and SOCKS 5's password.
    std::string password{};
};

/// A proxy from its URL: http://[user:password@]host[:port] (CONNECT; port 8080 when none is given),
/// socks4://[user@]host[:port], socks4a://... or socks5://[user:password@]host[:port] (port 1080). The user
/// and password are taken as written. Throws std::invalid_argument, naming what is wrong.
ProxyOptions parse_proxy_url(std::string_view aUrl);

/// A certificate of the broker's chain as the TLS handshake verifies it.
struct PeerCertificate {
    /// 0: the broker's own; higher: its issuers, up to the root.
    int depth = 0;
    /// The names in OpenSSL's one-line form ("CN = localhost, O = Example").
    std::string subject{};
    /// The names of the certificate's issuer, as subject has them.
    std::string issuer{};
    /// SHA-256 over the DER form, upper-case hex pairs joined by ':'.
    std::string fingerprint{};
    /// The verdict of the check against the CA file (and, at depth 0, the broker's name).
    bool verified = false;
};

/// TLS beyond what an amqps:// URI carries (its CA, certificate and key files, server name and whether the
/// broker is verified).
struct TlsOptions {
    /// The pass phrase of the client's key file: a URI carries no secret of that kind.
    std::string key_pass_phrase{};
    /// Sees each certificate of the broker's chain, from the root down to the broker's own, on the connecting
    /// thread; what it returns is the verdict (return the certificate's `verified` to keep the check as
    /// strict as it is). Empty: the check's verdict stands.
    std::function<bool(const PeerCertificate&)> verify_peer{};
};

/// How a Connection connects and behaves; every field has a safe default.
struct ConnectionOptions {
    /// The name the broker shows for the connection (a URI's connection_name wins).
    std::string name{};
    /// Reconnect after a loss and rebuild the channels, exchanges, queues, bindings and consumers declared
    /// through this connection; operations started while it is down wait for the rebuild up to their
    /// deadline.
    bool recovery = true;
    /// Consume again when the broker cancels a consumer, and open again a channel it closes (with recovery).
    bool heal_consumers = true;
    /// Open again, under the same channel object, a channel the broker closed (with recovery).
    bool heal_channels = true;
    /// With recovery: keep every message published on a confirm channel until the broker acks it, up to this
    /// many body octets, and publish it again after a loss or a nack (0: no buffer). Its confirmation then
    /// completes on the final ack, or fails once the buffer gives it up.
    int64_t confirm_buffer = 0;
    /// The heartbeat interval offered; two intervals of silence from the broker drop the connection.
    std::chrono::seconds heartbeat{60};
    /// Until the connection is open; it also bounds each wait for a proxy's or a TLS server's answer while
    /// connecting.
    std::chrono::milliseconds connect_timeout{10000};
    /// Every operation's deadline (each one can be given its own).
    std::chrono::milliseconds operation_timeout{10000};
    /// A message announced larger than this closes the connection (311) instead of filling memory.
    int64_t max_message_size = 128 * 1024 * 1024;
    /// 0: each channel's handlers run on a thread of the channel's own. N: the connection's channels share N
    /// worker threads (a consumer's handlers still run in order, never at once), and one more starts while a
    /// handler blocks for 20 ms; for many channels.
    uint32_t channel_workers = 0;
    /// Handlers of a channel that is idle run on the thread that read its frames, saving a thread hand-over
    /// per message (faster round trips); reading moves to a fresh thread when such a handler waits for the
    /// broker or runs longer than 20 ms, and that channel's handlers go back to their worker.
    bool handle_on_reader = false;
    /// Publishing waits while this many messages, or body octets, wait for the broker's confirmation on a
    /// channel (and while the broker blocks the connection); it never drops.
    size_t max_in_flight_messages = 10000;
    /// Body octets in flight per channel before publishing waits.
    int64_t max_in_flight_octets = 64 * 1024 * 1024;
    /// None: straight to the broker.
    std::optional<ProxyOptions> proxy{};
    /// For amqps:// URIs.
    TlsOptions tls{};
    /// Where continuations and awaiting coroutines resume; empty: the connection's own dispatch thread.
    Executor executor{};
    /// Counts what the connection does; null: nothing is counted.
    std::shared_ptr<Metrics> metrics{};
    /// Called for each message before it is published and each delivery before it is handed out (trace
    /// context, logging).
    std::vector<std::shared_ptr<Interceptor>> interceptors{};
};

/// A connection (see the file's comment). Opening blocks until the broker has opened it, or throws
/// ConnectionError with the broker's code and text (403 ACCESS_REFUSED, 530 NOT_ALLOWED) or, when no broker
/// answered, code 0 and every address tried with why. Closed when destroyed.
class Connection {
public:
    /// Opens a connection to the broker at aUri (amqp:// or amqps://) and blocks until it is open.
    explicit Connection(const std::string& aUri, ConnectionOptions aOptions = {})
        : Connection(std::vector<std::string>{aUri}, std::move(aOptions)) {}
    /// One URI per node: each is tried in turn, at the open and at each reconnect.
    explicit Connection(const std::vector<std::string>& aUris, ConnectionOptions aOptions = {});
    /// Opens a connection without blocking: the operation ends with it once the broker has opened it, or
    /// with the ConnectionError the constructor would throw. Connecting runs on the connection's dispatch
    /// thread.
    static Operation<Connection> async_open(const std::vector<std::string>& aUris,
                                            ConnectionOptions aOptions);
    /// As async_open, from one URI.
    static Operation<Connection> async_open(const std::string& aUri, ConnectionOptions aOptions) {
        return async_open(std::vector<std::string>{aUri}, std::move(aOptions));
    }
    /// As async_open with the default options. (Not a default argument: GCC 12 misplaces such a temporary
    /// of a co_await expression in the coroutine's frame when it holds a string.)
    static Operation<Connection> async_open(const std::vector<std::string>& aUris) {
        return async_open(aUris, ConnectionOptions{});
    }
    /// As async_open from one URI, with the default options.
    static Operation<Connection> async_open(const std::string& aUri) {
        return async_open(std::vector<std::string>{aUri}, ConnectionOptions{});
    }
    /// Closes the connection (see close()).
    ~Connection();
    /// Takes over the other's connection; the moved-from object holds none.
    Connection(Connection&&) noexcept;
    /// Closes the connection held before.
    Connection& operator=(Connection&&) noexcept;

    /// A new channel; blocks until the broker has opened it.
    Channel channel();
    /// As channel(), without blocking.
    Operation<Channel> async_channel();

    /// Closes the connection (code 200) and waits up to the operation deadline for the broker's answer;
    /// channels and consumers end with it. Nothing is rebuilt after a close of the application's.
    void close();
    /// As close(), without blocking: the close runs on the connection's dispatch thread and the operation
    /// ends once it is done.
    Operation<void> async_close();
    /// Whether the connection is open now (false while it is down and being recovered).
    bool is_open() const;
    /// Whether the broker holds the connection blocked (a memory or disk alarm): publishing waits.
    bool is_blocked() const;

private:
    explicit Connection(std::shared_ptr<detail::ConnectionCore> aCore) noexcept : FCore(std::move(aCore)) {}

    std::shared_ptr<detail::ConnectionCore> FCore;
};

} // namespace kez::amqp
