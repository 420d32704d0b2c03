// Observability without a dependency: a metrics interface the connection reports to (with an in-memory
// implementation), and interceptors that see each message published and each delivery, where trace context
// (a W3C traceparent header) is injected and extracted.
#pragma once

#include "kezClient_Table.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kez::amqp {

struct Message;
class Delivery;

/// What a connection counts, as it happens, on the library's threads; every hook does nothing by default.
/// Hooks must be quick and must not throw.
class Metrics {
public:
    virtual ~Metrics() = default;
    /// The connection opened: at first, and again after each reconnect.
    virtual void connection_opened() {}
    /// The connection dropped without the application closing it.
    virtual void connection_lost() {}
    /// The application closed the connection.
    virtual void connection_closed() {}
    /// The application opened a channel.
    virtual void channel_opened() {}
    /// A channel closed for good (not one that is opened again).
    virtual void channel_closed() {}
    /// A message written, with its body's octets.
    virtual void published(size_t /*aOctets*/) {}
    /// The broker acked a publish on a confirm channel.
    virtual void confirmed() {}
    /// A publish on a confirm channel was nacked (with the confirm buffer: given up).
    virtual void nacked() {}
    /// The broker returned a mandatory publish that no queue took.
    virtual void returned() {}
    /// A delivery received (by a consumer or a get), with its body's octets.
    virtual void delivered(size_t /*aOctets*/) {}
    /// The application acknowledged a delivery.
    virtual void acked() {}
    /// A delivery refused (nack or reject).
    virtual void rejected() {}
    /// The connection came back after a loss and what was declared through it is rebuilt.
    virtual void recovered() {}
    /// The broker released a blocked connection after so long.
    virtual void blocked_for(std::chrono::milliseconds /*aTime*/) {}
    /// The confirm buffer's size after a change.
    virtual void confirm_buffer(size_t /*aMessages*/, int64_t /*aOctets*/) {}
};

/// Counters in memory, read at any time from any thread.
class InMemoryMetrics : public Metrics {
public:
    /// The counters at one moment (each one read by itself, not all in one atomic step).
    struct Snapshot {
        /// Connections opened, at first and again on each reconnect.
        uint64_t connections_opened = 0;
        /// Connections dropped without the application closing them.
        uint64_t connections_lost = 0;
        /// Connections the application closed.
        uint64_t connections_closed = 0;
        /// Channels the application opened.
        uint64_t channels_opened = 0;
        /// Channels closed for good.
        uint64_t channels_closed = 0;
        /// Messages published.
        uint64_t published = 0;
        /// The body octets of the messages published.
        uint64_t published_octets = 0;
        /// Publishes the broker acked on a confirm channel.
        uint64_t confirmed = 0;
        /// Publishes nacked (with the confirm buffer: given up).
        uint64_t nacked = 0;
        /// Mandatory publishes the broker returned.
        uint64_t returned = 0;
        /// Deliveries received, by consumers and gets.
        uint64_t delivered = 0;
        /// The body octets of the deliveries received.
        uint64_t delivered_octets = 0;
        /// Deliveries the application acknowledged.
        uint64_t acked = 0;
        /// Deliveries the application refused (nack or reject).
        uint64_t rejected = 0;
        /// Recoveries after a lost connection.
        uint64_t recoveries = 0;
        /// How long the broker held the connection blocked, summed over every release.
        std::chrono::milliseconds time_blocked{0};
        /// Messages in the confirm buffer at its last change.
        uint64_t confirm_buffer_messages = 0;
        /// Body octets in the confirm buffer at its last change.
        int64_t confirm_buffer_octets = 0;
    };
    /// The counters as they are now.
    Snapshot snapshot() const;

    void connection_opened() override { ++FConnectionsOpened; }
    void connection_lost() override { ++FConnectionsLost; }
    void connection_closed() override { ++FConnectionsClosed; }
    void channel_opened() override { ++FChannelsOpened; }
    void channel_closed() override { ++FChannelsClosed; }
    void published(size_t aOctets) override {
        ++FPublished;
        FPublishedOctets += aOctets;
    }
    void confirmed() override { ++FConfirmed; }
    void nacked() override { ++FNacked; }
    void returned() override { ++FReturned; }
    void delivered(size_t aOctets) override {
        ++FDelivered;
        FDeliveredOctets += aOctets;
    }
    void acked() override { ++FAcked; }
    void rejected() override { ++FRejected; }
    void recovered() override { ++FRecoveries; }
    void blocked_for(std::chrono::milliseconds aTime) override { FBlockedMs += aTime.count(); }
    void confirm_buffer(size_t aMessages, int64_t aOctets) override {
        FBufferMessages = aMessages;
        FBufferOctets = aOctets;
    }

private:
    std::atomic<uint64_t> FConnectionsOpened{0}, FConnectionsLost{0}, FConnectionsClosed{0};
    std::atomic<uint64_t> FChannelsOpened{0}, FChannelsClosed{0};
    std::atomic<uint64_t> FPublished{0}, FPublishedOctets{0}, FConfirmed{0}, FNacked{0}, FReturned{0};
    std::atomic<uint64_t> FDelivered{0}, FDeliveredOctets{0}, FAcked{0}, FRejected{0};
    std::atomic<uint64_t> FRecoveries{0};
    std::atomic<int64_t> FBlockedMs{0};
    std::atomic<uint64_t> FBufferMessages{0};
    std::atomic<int64_t> FBufferOctets{0};
};

/// Sees each message before it is published (on the publishing thread) and each delivery before it is handed
/// out (on the channel's thread): the place to add or read trace context, or to log. Must not throw.
class Interceptor {
public:
    virtual ~Interceptor() = default;
    /// Before aMessage is published to aExchange with aRoutingKey; it may change the message (add a header).
    virtual void on_publish(Message& /*aMessage*/, std::string_view /*aExchange*/,
                            std::string_view /*aRoutingKey*/) {}
    /// Before aDelivery is handed to its consumer or returned by a get.
    virtual void on_delivery(Delivery& /*aDelivery*/) {}
};

/// W3C trace context as a message header ("traceparent": version-trace_id-parent_id-flags in lower-case
/// hex).
struct TraceParent {
    /// 32 hex digits, not all zero.
    std::string trace_id;
    /// 16 hex digits, not all zero: the span that sent the message.
    std::string parent_id;
    /// The sampled flag (01): the sender records this trace.
    bool sampled = true;

    /// "00-<trace_id>-<parent_id>-01".
    std::string to_string() const;
    /// None for text that is not a valid version-00 traceparent.
    static std::optional<TraceParent> parse(std::string_view aText);
    /// A new trace with a random trace id and span id.
    static TraceParent make_root();
    /// The same trace with a new random span id: the context a receiver's own span hands on.
    TraceParent make_child() const;

    /// Writes it into aHeaders as "traceparent".
    void inject(Table& aHeaders) const;
    /// The "traceparent" header of aHeaders, when present and valid.
    static std::optional<TraceParent> extract(const Table& aHeaders);
};

} // namespace kez::amqp
