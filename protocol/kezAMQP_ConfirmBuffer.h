// The confirm buffer: messages published on confirm channels, kept until the broker acks them, so that what a
// lost connection, a nack or a return left undelivered is published again. Bounded in body octets;
// thread-safe.
#pragma once

#include "kezAMQP_Classes.h"

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kez {

/// A message the confirm buffer keeps until the broker acks it, with what it needs to publish it again.
struct TkezAMQPBufferedMessage {
    /// The application's name of the channel it is published on.
    std::string Channel;
    std::string Exchange;
    std::string RoutingKey;
    /// The content header's properties; none for a publish without properties.
    std::optional<TkezAMQPBasicProperties> Properties;
    TBytes Body;
    /// Its sequence number on the channel as it is now; 0 while it waits to be published (again).
    uint64_t Sequence = 0;
    /// The connection that numbered it: numbers start at 1 on every connection's channel, and what the lost
    /// connection still reports late must not settle what the next one numbered alike.
    uint64_t Connection = 0;
    /// How many times it was published, and how many times the broker nacked or returned it.
    int Attempts = 0;
    /// Nacks and returns so far; past the buffer's retries it is given up.
    int Refusals = 0;
    /// The broker returned it (no queue took it): its ack does not mean delivered.
    bool Returned = false;
    /// The publisher's own number for it (0: none), handed back with its final ack or its drop: its
    /// sequence numbers change with each publish, this does not.
    uint64_t Tag = 0;
};

/// A publish's sequence number (0 when it could not be published now) and the connection that gave it.
struct TkezAMQPPublished {
    /// Implicit from a bare sequence number, for a connection that is not told apart.
    TkezAMQPPublished(uint64_t aSequence, uint64_t aConnection = 0)
        : Sequence(aSequence), Connection(aConnection) {}
    uint64_t Sequence;
    uint64_t Connection;
};

/// The confirm buffer (see the file's comment); the AMQP component holds one and feeds it the broker's acks,
/// nacks and returns.
class TkezAMQPConfirmBuffer {
public:
    /// Publishes one message now and gives its sequence number (0: it could not go, it waits).
    using TPublish = std::function<TkezAMQPPublished(const TkezAMQPBufferedMessage&)>;

    /// aOctets: the most body octets kept at once (0: no buffer); aRetries: how many nacks or returns of one
    /// message are answered by publishing it again (the next gives it up).
    void SetLimits(int64_t aOctets, int aRetries);
    /// Whether a limit above 0 is set, so that messages are kept.
    bool Enabled() const;

    /// Keeps aMessage (moved from) and, given aPublish and nothing older of its channel waiting, publishes it
    /// at once. False when it does not fit: then aMessage stays as it was. aSequence: its number, or 0 while
    /// it waits.
    bool Add(TkezAMQPBufferedMessage& aMessage, const TPublish& aPublish, uint64_t& aSequence);
    /// Each of these concerns the messages connection aConnection numbered (see TkezAMQPPublished).
    /// The broker's ack: the messages it settles are done, save returned ones, which wait to go again. True
    /// when something now waits. aDone, when given, receives the tags (those not 0) of the messages done.
    bool Ack(const std::string& aChannel, uint64_t aSequence, bool aMultiple,
             std::vector<TkezAMQPBufferedMessage>& aGivenUp, uint64_t aConnection = 0,
             std::vector<uint64_t>* aDone = nullptr);
    /// The broker's nack: the messages wait to go again, or are given up after their retries.
    bool Nack(const std::string& aChannel, uint64_t aSequence, bool aMultiple,
              std::vector<TkezAMQPBufferedMessage>& aGivenUp, uint64_t aConnection = 0);
    /// A returned message: the oldest published one of the channel with the same address and body.
    void Returned(const std::string& aChannel, const std::string& aExchange, const std::string& aRoutingKey,
                  TBytesView aBody, uint64_t aConnection = 0);
    /// Publishes the channel left unconfirmed (its connection dropped, or it was closed to start afresh):
    /// they wait to go again.
    void Unconfirmed(const std::string& aChannel, const std::vector<uint64_t>& aSequences,
                     uint64_t aConnection = 0);
    /// Takes out every message of the channel (it is gone for good).
    std::vector<TkezAMQPBufferedMessage> Remove(const std::string& aChannel);
    /// While a channel is being renewed, its publishes wait.
    void SetRenewing(const std::string& aChannel, bool aValue);
    /// Whether the channel is being renewed (SetRenewing), so that its publishes wait.
    bool Renewing(const std::string& aChannel) const;
    /// On a channel just opened (again): publishes its first waiting message alone, and the others wait until
    /// the broker has settled it (EndProbe), so that a channel which turns out to refuse everything is not
    /// sent everything first. Ends the renewal; with nothing waiting there is nothing to probe.
    void Probe(const std::string& aChannel, const TPublish& aPublish);
    /// Whether the channel's probe (see Probe) is still to be settled.
    bool Probing(const std::string& aChannel) const;
    /// The probe was settled: publishes what waits behind it. Nothing when the channel does not probe.
    void EndProbe(const std::string& aChannel, const TPublish& aPublish);
    /// Publishes the channel's waiting messages in their order, then (aEndRenewal) lets new ones go straight
    /// out again. Stops at the first that cannot be published.
    void Resend(const std::string& aChannel, const TPublish& aPublish, bool aEndRenewal);
    /// The channels that have messages kept now.
    std::vector<std::string> Channels() const;
    /// Messages and body octets kept now.
    size_t Count() const;
    /// Body octets kept now, counted against the limit.
    int64_t Octets() const;

private:
    /// Marks the settled messages of aChannel as done, waiting or given up; true when any now waits.
    bool Settle(const std::string& aChannel, uint64_t aSequence, bool aMultiple, bool aDelivered,
                std::vector<TkezAMQPBufferedMessage>& aGivenUp, uint64_t aConnection,
                std::vector<uint64_t>* aDone);
    /// Publishes aMessage through aPublish; false, leaving it waiting, when it did not go or the messages
    /// changed under the publish.
    bool PublishLocked(TkezAMQPBufferedMessage& aMessage, const TPublish& aPublish);
    void ResendLocked(std::deque<TkezAMQPBufferedMessage>& aMessages, const TPublish& aPublish);

    /// Publishing happens under the lock, and a write that fails drops the connection on the publishing
    /// thread, which reports the channel unconfirmed (or removes it) before the publish returns: hence
    /// recursive, and FChanges, which tells a publish that the messages changed under it.
    mutable std::recursive_mutex FLock;
    uint64_t FChanges = 0;
    int64_t FLimit = 0;
    int FRetries = 5;
    int64_t FOctets = 0;
    std::map<std::string, std::deque<TkezAMQPBufferedMessage>> FMessages;
    /// Apart, and taken last: the record of written methods asks for it while the engine holds a channel's
    /// publish order, which a publish under FLock takes after FLock.
    mutable std::mutex FRenewingLock;
    std::set<std::string> FRenewing;
    std::set<std::string> FProbing;
};

} // namespace kez
