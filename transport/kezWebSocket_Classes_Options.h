// The socket client's option groups. Each is a value with Assign; the client's setters copy. Groups of
// features this system does not use (WebSocket framing, HTTP/2, deflate, load balancing, authentication,
// queued writes, throttling, the log file) keep their options and defaults so that a configuration carries
// them, and do nothing.
#pragma once

#include "kezBase_Classes.h"

#include <cstdint>
#include <string>

namespace kez {

#define KEZ_ASSIGN(Class)                                                                                    \
    void Assign(const Class& aSource) { *this = aSource; }

/// The socket client's keep-alive. With the AMQP component the interval agreed with the broker replaces it
/// once the connection is open.
class TkezWSHeartBeat_Options : public TObject {
public:
    /// Whether a connection sends keep-alives, from its connect on.
    KEZ_PROPERTY(bool, Enabled, false)
    /// Seconds.
    KEZ_PROPERTY(int, Interval, 300)
    /// Seconds; 0: no time-out.
    KEZ_PROPERTY(int, Timeout, 0)
public:
    /// Copies every option.
    KEZ_ASSIGN(TkezWSHeartBeat_Options)
};

/// The watchdog, which reconnects a client whose connection was lost or could not be made.
class TkezTCPWatchDog_Options : public TObject {
public:
    /// Whether the client reconnects by itself; read at each connect. A client deactivated on purpose does
    /// not.
    KEZ_PROPERTY(bool, Enabled, false)
    /// Seconds.
    KEZ_PROPERTY(int, Interval, 60)
    /// 0: unlimited.
    KEZ_PROPERTY(int, Attempts, 0)
    /// Instead of every Interval: the first attempt after a loss waits BackoffFirstDelay ms, each further one
    /// twice as long up to BackoffMaxDelay ms, each drawn between half and all of that so that clients that
    /// lost one broker together spread out; a connect starts again from the first delay.
    KEZ_PROPERTY(bool, Backoff, false)
    /// Milliseconds before the first attempt with Backoff.
    KEZ_PROPERTY(int, BackoffFirstDelay, 100)
    /// The longest wait, in milliseconds, with Backoff.
    KEZ_PROPERTY(int, BackoffMaxDelay, 30000)
public:
    /// Copies every option.
    KEZ_ASSIGN(TkezTCPWatchDog_Options)
};
/// The watchdog options under the socket component's name.
class TkezWSWatchDog_Options : public TkezTCPWatchDog_Options {};
/// The watchdog options under the socket client's name.
class TkezWSWatchDogClient_Options : public TkezWSWatchDog_Options {};

/// The operating system's TCP keep-alive probes on the socket, set at each connect while Enabled.
class TkezTCPKeepAlive : public TObject {
public:
    KEZ_PROPERTY(bool, Enabled, false)
    /// Milliseconds of silence before the first probe (rounded down to whole seconds, at least 1).
    KEZ_PROPERTY(int, Time, 7200000)
    /// Milliseconds between probes (rounded down to whole seconds, at least 1).
    KEZ_PROPERTY(int, Interval, 1000)
public:
    /// Copies every option.
    KEZ_ASSIGN(TkezTCPKeepAlive)
};

/// How fragmented WebSocket messages are delivered; carried, not used by a raw TCP connection.
enum TkezWSFragmentedMessages : uint8_t { frgOnlyBuffer, frgOnlyFragmented, frgAll };

/// How a connection of the socket client behaves; handed to each new connection.
class TkezWSOptionsClient : public TObject {
public:
    /// On a disconnect, first close the connection's side (its input is dropped) before the socket closes.
    KEZ_PROPERTY(bool, CleanDisconnect, false)
    /// WebSocket only; carried.
    KEZ_PROPERTY(TkezWSFragmentedMessages, FragmentedMessages, frgOnlyBuffer)
    /// WebSocket only; carried.
    KEZ_PROPERTY(std::string, Origin)
    /// Whether a failure while disconnecting, and the read thread's report that the peer closed, are raised
    /// and reported (OnException); false keeps them quiet.
    KEZ_PROPERTY(bool, RaiseDisconnectExceptions, true)
    /// WebSocket only; carried.
    KEZ_PROPERTY(bool, ValidateUTF8, false)
public:
    /// Always starts with "/".
    std::string Parameters() const {
        return FParameters.empty() || FParameters[0] != '/' ? "/" + FParameters : FParameters;
    }
    /// The path and query of the URL (SetURL sets it); carried, not used by a raw TCP connection.
    void SetParameters(std::string aValue) { FParameters = std::move(aValue); }
    /// Copies every option.
    KEZ_ASSIGN(TkezWSOptionsClient)

private:
    std::string FParameters;
};

/// WebSocket drafts; the socket client forces Hixie76 off.
class TkezWSDrafts : public TObject {
public:
    KEZ_PROPERTY(bool, Hixie76, true)
};

/// Which wire protocol the socket client speaks: RFC6455 false is raw TCP, the mode AMQP uses.
class TkezWSSpecifications : public TObject {
public:
    /// False selects raw TCP mode.
    KEZ_PROPERTY(bool, RFC6455, true)
    /// With TLS, adds "h2" to the ALPN protocols offered; carried otherwise.
    KEZ_PROPERTY(bool, RFC8441, false)
public:
    /// The drafts; Hixie76 is forced off by the socket client.
    TkezWSDrafts& Drafts() noexcept { return FDrafts; }
    /// Copies every option.
    KEZ_ASSIGN(TkezWSSpecifications)

private:
    TkezWSDrafts FDrafts;
};

/// One authentication method's switch; carried, not used.
class TkezWSAuthenticationOption : public TObject {
public:
    KEZ_PROPERTY(bool, Enabled, false)
};

/// WebSocket authentication; carried, not used (AMQP logins take TkezWSAMQPAuthentication_Options).
class TkezWSAuthenticationClient_Options : public TObject {
public:
    KEZ_PROPERTY(bool, Enabled, false)
    KEZ_PROPERTY(std::string, User)
    KEZ_PROPERTY(std::string, Password)
public:
    /// URL enabled, the others not.
    TkezWSAuthenticationClient_Options() { FURL.SetEnabled(true); }
    /// Credentials in the URL (enabled by default); carried, not used.
    TkezWSAuthenticationOption& URL() noexcept { return FURL; }
    /// Session authentication; carried, not used.
    TkezWSAuthenticationOption& Session() noexcept { return FSession; }
    /// Basic authentication; carried, not used.
    TkezWSAuthenticationOption& Basic() noexcept { return FBasic; }
    /// Token authentication; carried, not used.
    TkezWSAuthenticationOption& Token() noexcept { return FToken; }
    /// Copies every option.
    KEZ_ASSIGN(TkezWSAuthenticationClient_Options)

private:
    TkezWSAuthenticationOption FURL, FSession, FBasic, FToken;
};

/// WebSocket compression; carried, not used.
class TkezWSExtensions : public TObject {
public:
    KEZ_PROPERTY(bool, DeflateMessage, false)
    KEZ_PROPERTY(bool, DeflateFrame, false)
public:
    /// Copies every option.
    KEZ_ASSIGN(TkezWSExtensions)
};

/// A load balancer to register with; carried, not used (Addresses spreads clients over brokers).
class TkezWSLoadBalancerClient_Options : public TObject {
public:
    KEZ_PROPERTY(bool, Enabled, false)
    KEZ_PROPERTY(std::string, Host)
    KEZ_PROPERTY(int, Port, 0)
public:
    /// Copies every option.
    KEZ_ASSIGN(TkezWSLoadBalancerClient_Options)
};

/// Queueing levels of outgoing messages; carried, not used.
enum TkezWSQueueLevel : uint8_t { qmNone, qmLevel1, qmLevel2, qmLevel3 };

/// The queueing level of one kind of outgoing message; carried, not used.
class TkezWSQueueOption : public TObject {
public:
    KEZ_PROPERTY(TkezWSQueueLevel, Level, qmNone)
};

/// Queued writes per kind of message; carried, not used.
class TkezWSQueueClient_Options : public TObject {
public:
    /// The level for texts.
    TkezWSQueueOption& Text() noexcept { return FText; }
    /// The level for binaries.
    TkezWSQueueOption& Binary() noexcept { return FBinary; }
    /// The level for pings.
    TkezWSQueueOption& Ping() noexcept { return FPing; }
    /// Whether any kind has a level other than qmNone.
    bool AnyLevel() const {
        return FText.Level() != qmNone || FBinary.Level() != qmNone || FPing.Level() != qmNone;
    }
    /// Copies every option.
    KEZ_ASSIGN(TkezWSQueueClient_Options)

private:
    TkezWSQueueOption FText, FBinary, FPing;
};

/// A bandwidth limit; carried, not used.
class TkezWSThrottle : public TObject {
public:
    KEZ_PROPERTY(bool, Enabled, false)
    KEZ_PROPERTY(int, BitsPerSec, 0)
public:
    /// Copies every option.
    KEZ_ASSIGN(TkezWSThrottle)
};

/// A log file of the traffic; carried, not used (OnAMQPTrace shows the AMQP traffic).
class TkezWSLogFile : public TObject {
public:
    KEZ_PROPERTY(bool, Enabled, false)
    KEZ_PROPERTY(std::string, FileName)
public:
    /// Copies every option.
    KEZ_ASSIGN(TkezWSLogFile)
};

#undef KEZ_ASSIGN

} // namespace kez
