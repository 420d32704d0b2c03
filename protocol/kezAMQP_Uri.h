// AMQP URIs as RabbitMQ reads them:
//
//   amqp[s]://[user[:password]@]host[:port][/vhost][?name=value&...]
//
// Every part may be percent-encoded; the virtual host is one segment, so "/" is written %2F. The host may be
// an IPv6 literal in brackets. A part that is absent keeps the application's setting (std::nullopt), save the
// host ("localhost") and the port (5672, or 5671 for amqps). "amqp://host" leaves the virtual host to the
// application, "amqp://host/" names the empty one.
//
// Query options: heartbeat (s), frame_max, channel_max, connection_timeout (ms), connection_name; for
// amqps also verify (verify_peer, the default, or verify_none), server_name_indication, cacertfile, certfile
// and keyfile.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kez {

/// The parts of one AMQP URI (ParseAMQPUri); an optional part left empty keeps the application's setting.
struct TkezAMQPUri {
    bool Secure = false;
    std::string Host = "localhost";
    uint16_t Port = 5672;
    std::optional<std::string> User;
    std::optional<std::string> Password;
    std::optional<std::string> VirtualHost;
    /// Query heartbeat, in seconds.
    std::optional<uint16_t> HeartBeat;
    std::optional<uint32_t> FrameMax;
    std::optional<uint16_t> ChannelMax;
    /// Query connection_timeout, in milliseconds.
    std::optional<int32_t> ConnectionTimeout;
    std::optional<std::string> ConnectionName;
    /// amqps: the broker's certificate is verified and its name checked against the host, unless the URI
    /// says verify_none.
    bool VerifyPeer = false;
    /// The name the certificate is checked against, when not the host.
    std::optional<std::string> ServerName;
    std::optional<std::string> CACertFile;
    std::optional<std::string> CertFile;
    std::optional<std::string> KeyFile;
};

/// What is wrong with a URI, in a sentence that names the part: "Invalid AMQP URI: ...".
class EkezAMQPUriError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

/// Raises EkezAMQPUriError for anything that is not such a URI.
TkezAMQPUri ParseAMQPUri(std::string_view aUri);

} // namespace kez
