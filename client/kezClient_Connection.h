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
#include <memory>
#include <string>
#include <vector>

namespace kez::amqp {

namespace detail {
class ConnectionCore;
}

/// A proxy the connection goes through (HTTP CONNECT or SOCKS).
struct ProxyOptions {
    /// HTTP CONNECT, SOCKS 4, 4A (the proxy resolves the broker's name) or 5.
    enum class Kind : uint8_t { http, socks4, socks4a, socks5 };
    Kind kind = Kind::http;
    std::string host{};
    int port = 8080;
    /// HTTP basic authentication after a 407, SOCKS 5's user and password, SOCKS 4's user id.
    std::string user{};
    std::string password{};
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
    /// Until the connection is open.
    std::chrono::milliseconds connect_timeout{10000};
    /// Every operation's deadline (each one can be given its own).
    std::chrono::milliseconds operation_timeout{10000};
    /// A message announced larger than this closes the connection (311) instead of filling memory.
    int64_t max_message_size = 128 * 1024 * 1024;
    /// Publishing waits while this many messages, or body octets, wait for the broker's confirmation on a
    /// channel (and while the broker blocks the connection); it never drops.
    size_t max_in_flight_messages = 10000;
    /// Body octets in flight per channel before publishing waits.
    int64_t max_in_flight_octets = 64 * 1024 * 1024;
    /// None: straight to the broker.
    std::optional<ProxyOptions> proxy{};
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
    explicit Connection(const std::string& aUri, ConnectionOptions aOptions = {})
        : Connection(std::vector<std::string>{aUri}, std::move(aOptions)) {}
    /// One URI per node: each is tried in turn, at the open and at each reconnect.
    explicit Connection(const std::vector<std::string>& aUris, ConnectionOptions aOptions = {});
    /// Closes the connection (see close()).
    ~Connection();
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
    /// Whether the connection is open now (false while it is down and being recovered).
    bool is_open() const;
    /// Whether the broker holds the connection blocked (a memory or disk alarm): publishing waits.
    bool is_blocked() const;

private:
    std::shared_ptr<detail::ConnectionCore> FCore;
};

} // namespace kez::amqp
