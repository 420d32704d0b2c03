// What an application built on its AMQP connection, as the connection's recovery rebuilds it: the channels it
// has open with their QoS and confirm mode, the exchanges, queues and bindings it declared and has not
// deleted, and its consumers. Taken from the methods the client writes and the broker's replies; thread-safe.
#pragma once

#include "kezAMQP_Classes.h"

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kez {

/// A Basic.Qos the application set on a channel: prefetch window in octets (0: no limit) and in messages.
struct TkezAMQPRecordedQoS {
    uint32_t PrefetchSize = 0;
    uint16_t PrefetchCount = 0;
    bool Global = false;
};

/// A channel the application opened and has not closed, by the name it gave it.
struct TkezAMQPRecordedChannel {
    std::string Name;
    /// RabbitMQ keeps a per-consumer and a per-channel (global) prefetch side by side.
    std::optional<TkezAMQPRecordedQoS> ConsumerQoS;
    std::optional<TkezAMQPRecordedQoS> GlobalQoS;
    bool Confirm = false;
};

/// An exchange the application declared (not passive) and has not deleted.
struct TkezAMQPRecordedExchange {
    std::string Name;
    std::string Type;
    bool Durable = false;
    bool AutoDelete = false;
    bool Internal = false;
    TkezAMQPArgumentTable Arguments;
};

/// A queue the application declared (not passive) and has not deleted.
struct TkezAMQPRecordedQueue {
    std::string Name;
    bool Durable = false;
    bool Exclusive = false;
    bool AutoDelete = false;
    TkezAMQPArgumentTable Arguments;
    /// Declared with an empty name: the broker names it anew at each recovery.
    bool ServerNamed = false;
};

/// A binding the application made (Queue.Bind or Exchange.Bind) and has not undone.
struct TkezAMQPRecordedBinding {
    /// A queue (false) or an exchange (true) receives from the source exchange.
    bool ToExchange = false;
    std::string Destination;
    std::string Source;
    std::string RoutingKey;
    TkezAMQPArgumentTable Arguments;
    bool operator==(const TkezAMQPRecordedBinding&) const = default;
};

/// A consumer the application started (Basic.Consume, its tag as the broker confirmed it) and has not
/// cancelled.
struct TkezAMQPRecordedConsumer {
    std::string Channel;
    std::string Queue;
    std::string Tag;
    bool NoLocal = false;
    bool NoAck = false;
    bool Exclusive = false;
    TkezAMQPArgumentTable Arguments;
};

/// A copy of the record, in the order things were first made.
struct TkezAMQPTopologySnapshot {
    std::vector<TkezAMQPRecordedChannel> Channels;
    std::vector<TkezAMQPRecordedExchange> Exchanges;
    std::vector<TkezAMQPRecordedQueue> Queues;
    std::vector<TkezAMQPRecordedBinding> Bindings;
    std::vector<TkezAMQPRecordedConsumer> Consumers;
};

/// The record a recovery rebuilds from (see the file's comment); the AMQP component keeps one while
/// AMQPOptions.Recovery is on.
class TkezAMQPTopology {
public:
    /// A method the client wrote on aChannel (the application's name of the channel).
    void MethodWritten(const std::string& aChannel, const TkezAMQPFramePayload_Method& aMethod);
    /// The broker's replies that name what it chose: a queue's name, a consumer's tag.
    void QueueDeclared(const std::string& aChannel, const std::string& aQueue);
    /// Basic.ConsumeOk on aChannel: records the oldest consume awaiting its reply there, under the tag it
    /// confirms.
    void ConsumeStarted(const std::string& aChannel, const std::string& aTag);
    /// The broker cancelled the consumer (its queue went away).
    void ConsumerCancelled(const std::string& aTag);
    /// The channel closed, from either side: its consumers go with it.
    void ChannelClosed(const std::string& aChannel);
    /// A server-named queue that came back under a new name: its bindings and consumers follow it.
    void RenameQueue(const std::string& aOld, const std::string& aNew);
    /// Replies still awaited on a connection that is gone will not come.
    void ForgetPendingReplies();
    /// Forgets everything, awaited replies included: the application closed the connection.
    void Clear();
    /// A copy of the record now.
    TkezAMQPTopologySnapshot Snapshot() const;
    /// The channel is open and in confirm mode.
    bool ConfirmChannel(const std::string& aChannel) const;

private:
    TkezAMQPRecordedChannel* FindChannel(const std::string& aName);
    void DeleteQueue(const std::string& aName);
    void DeleteExchange(const std::string& aName);
    void CancelConsumer(const std::string& aTag, bool aByClient);
    template <typename T, typename Key>
    static void Upsert(std::vector<T>& aList, T aItem, Key aKey);

    mutable std::mutex FLock;
    TkezAMQPTopologySnapshot FRecord;
    /// Per channel, the declares and consumes whose reply is still due, in order: a queue or consumer the
    /// broker names is recorded when its reply comes (nullopt: a reply with nothing to record).
    std::map<std::string, std::deque<std::optional<TkezAMQPRecordedQueue>>> FPendingDeclares;
    std::map<std::string, std::deque<std::optional<TkezAMQPRecordedConsumer>>> FPendingConsumes;
};

} // namespace kez
