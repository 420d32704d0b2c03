// The engine's option groups and the values negotiated with the broker.
#pragma once

#include "kezBase_Classes.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace kez {

/// What the engine asks of the broker at the handshake; read when the broker's methods arrive, so set before
/// connecting.
class TkezAMQPOptions : public TObject {
public:
    /// The locale asked for in Connection.StartOk.
    KEZ_PROPERTY(std::string, Locale, "en_US")
    /// Upper bounds offered in the tune negotiation; MaxFrameSize also limits frames before it.
    KEZ_PROPERTY(uint16_t, MaxChannels, 65535)
    /// Octets per frame, offered likewise; content bodies are cut into frames of at most the agreed size,
    /// header and end included.
    KEZ_PROPERTY(uint32_t, MaxFrameSize, 2147483647)
    /// The virtual host opened by Connection.Open.
    KEZ_PROPERTY(std::string, VirtualHost, "/")
    /// Sent as the client property connection_name when not empty, so that a broker's list names the
    /// connection.
    KEZ_PROPERTY(std::string, ConnectionName)
    /// The largest message body, in octets, the connection takes in: a content header that announces more
    /// ends the connection at once (311 "Content Too Large", through OnAMQPException), before any octet of
    /// the body is kept. 128 MiB, RabbitMQ's own largest default; 0: no limit.
    KEZ_PROPERTY(uint64_t, MaxMessageSize, 128 * 1024 * 1024)
    /// Where channels' frames are handled and their events fire. 0: every channel has a thread of its own.
    /// N: the connection's channels share a pool of N workers, and 1,000 channels no longer cost 1,000
    /// threads; a channel's events still fire in order and never at once, and a handler that blocks holds
    /// only its own channel (the pool starts another worker when the others' frames wait for 20 ms). Read
    /// when the connection's first channel is made.
    KEZ_PROPERTY(uint32_t, ChannelWorkers, 0)
    /// When set, the frames a read brings for a channel whose handlers are idle are handled on the thread
    /// that read them, as soon as the read is taken apart, instead of waking the channel's worker: a round
    /// trip saves a thread hand-over. A channel's events still fire in order and never at once. Reading goes
    /// on in a fresh thread when such a handler waits for a broker's reply, or runs longer than 20 ms; a
    /// channel whose handler did that is handled by its worker from then on.
    KEZ_PROPERTY(bool, HandleOnReader, false)
public:
    /// Copies every option.
    void Assign(const TkezAMQPOptions& aSource) { *this = aSource; }
};

/// The engine's AMQP heartbeat: while Enabled the tune agrees on the lower of Interval and the broker's
/// proposal (0, none, when either is 0); disabled, no heartbeat is agreed and received heartbeats are
/// ignored.
class TkezAMQPHeartBeat : public TObject {
public:
    /// Whether the connection asks for heartbeats.
    KEZ_PROPERTY(bool, Enabled, false)
    /// Seconds.
    KEZ_PROPERTY(int32_t, Interval, 0)
public:
    /// Copies every option.
    void Assign(const TkezAMQPHeartBeat& aSource) { *this = aSource; }
};

/// Written by channel 0's worker during the handshake and read by every thread (the receive path reads
/// MaxFrameSize for each frame), so each value is guarded.
class TkezAMQPNegotiatedValues : public TObject {
public:
    /// Seconds; 0: no heartbeat.
    uint16_t HeartBeat() const noexcept { return FHeartBeat.load(std::memory_order_acquire); }
    /// Set by the tune; an application has no reason to.
    void SetHeartBeat(uint16_t aValue) noexcept { FHeartBeat.store(aValue, std::memory_order_release); }
    /// The most channels the connection may have open: the lower of MaxChannels and the broker's limit.
    uint16_t MaxChannels() const noexcept { return FMaxChannels.load(std::memory_order_acquire); }
    /// Set by the tune.
    void SetMaxChannels(uint16_t aValue) noexcept { FMaxChannels.store(aValue, std::memory_order_release); }
    /// The largest frame, in octets, either side may send: the lower of MaxFrameSize and the broker's limit.
    uint32_t MaxFrameSize() const noexcept { return FMaxFrameSize.load(std::memory_order_acquire); }
    /// Set by the tune.
    void SetMaxFrameSize(uint32_t aValue) noexcept { FMaxFrameSize.store(aValue, std::memory_order_release); }
    /// The locale agreed on: Locale when the broker offers it (compared ignoring case), otherwise "en_US".
    std::string Locale() const {
        std::lock_guard guard(FLock);
        return FLocale;
    }
    /// Set by Connection.Start.
    void SetLocale(std::string aValue) {
        std::lock_guard guard(FLock);
        FLocale = std::move(aValue);
    }

private:
    std::atomic<uint16_t> FHeartBeat{0};
    std::atomic<uint16_t> FMaxChannels{0};
    std::atomic<uint32_t> FMaxFrameSize{0};
    mutable std::mutex FLock;
    std::string FLocale;
};

} // namespace kez
