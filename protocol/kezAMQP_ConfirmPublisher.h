// The AMQP component's confirm publisher: the confirm buffer that keeps every message published on a confirm
// channel until the broker acks it, the renewal of a channel that nacks or returns (spaced 0, 0.2, 0.4 ... s
// until an ack shows one worked), the probe that sends a reopened channel one message before the rest, and
// what it publishes again after a recovery.
#pragma once

#include "kezAMQP_ConfirmBuffer.h"
#include "kezAMQP_Observer.h"
#include "kezAMQP_PartsHost.h"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kez {

class TkezAMQPRecovery;

/// The confirm publisher (see the file's comment). Thread-safe.
class TkezAMQPConfirmPublisher final : public TkezAMQPObserver<TkezWSAMQPMessage> {
public:
    TkezAMQPConfirmPublisher(TkezAMQPPartsHost& aHost, TkezAMQPRecovery& aRecovery);

    /// The buffer's limits (0 octets: no buffer) and its retries.
    void SetLimits(int64_t aOctets, int32_t aRetries) { FBuffer.SetLimits(aOctets, aRetries); }
    bool Enabled() const { return FBuffer.Enabled(); }
    size_t Count() const { return FBuffer.Count(); }
    int64_t Octets() const { return FBuffer.Octets(); }
    /// Whether a publish on aChannel goes through the buffer: a confirm channel, with the buffer on.
    bool Buffers(const std::string& aChannel) const;
    /// Whether aChannel is being renewed: closed and reopened as it was, not by the application.
    bool Renewing(const std::string& aChannel) const { return FBuffer.Renewing(aChannel); }

    /// Keeps the message and publishes it at once when aEngine can (aUp) and nothing older waits on the
    /// channel: its sequence number, 0 while it waits (or, with OnAMQPConfirmBufferDrop, when it does not
    /// fit).
    uint64_t Publish(TkezWSAMQPMessage& aEngine, bool aUp, TkezAMQPBufferedMessage aMessage);

    /// --- what the engine reports on a confirm channel ---
    /// Before the application hears of it: the buffer settles, gives up or renews.
    void OnAMQPConfirmAck(TkezWSAMQPMessage& aEngine, const std::string& aChannel, uint64_t aSequence,
                          bool aMultiple) override;
    void OnAMQPConfirmNack(TkezWSAMQPMessage& aEngine, const std::string& aChannel, uint64_t aSequence,
                           bool aMultiple, bool aRequeue) override;
    void OnAMQPBasicReturn(TkezWSAMQPMessage& aEngine, const std::string& aChannel,
                           const TkezAMQPFramePayload_Method_BasicReturn& aReturn,
                           TkezAMQPMessageContent& aContent) override;
    void OnAMQPUnconfirmed(TkezWSAMQPMessage& aEngine, const std::string& aChannel,
                           const std::vector<uint64_t>& aSequences) override;

    /// --- for the recovery ---
    /// A recovery begins: the renewals of the connection before count no more.
    void ForgetRenewals();
    /// After a rebuild: publishes again what waits for the channels that came back, gives up the rest.
    void ResendBuffered(TkezWSAMQPMessage& aEngine);
    /// A restored channel takes its waiting messages, the first alone.
    void Probe(TkezWSAMQPMessage& aEngine, const std::string& aChannel);
    /// A channel that will not come back: its messages are given up with aReason.
    void GiveUp(const std::string& aChannel, const std::string& aReason);

private:
    static TkezAMQPConfirmBuffer::TPublish Publisher(TkezWSAMQPMessage& aEngine);
    /// After a settle: reports what was given up, and renews a channel that still has messages waiting.
    void Settled(TkezWSAMQPMessage& aEngine, const std::string& aChannel, bool aWaiting,
                 const std::vector<TkezAMQPBufferedMessage>& aGivenUp);
    /// After a nack or a return: leaves the channel behind, opens it afresh, then publishes its waiting
    /// messages again.
    void RenewChannel(const std::shared_ptr<TkezWSAMQPMessage>& aEngine, const std::string& aChannel);
    /// How long the channel's next renewal waits: at once the first time, then longer each time until an ack
    /// shows a renewal worked.
    std::chrono::milliseconds NextRenewalDelay(const std::string& aChannel);
    void RenewalWorked(const std::string& aChannel);
    void ReportDropped(const std::vector<TkezAMQPBufferedMessage>& aMessages, const std::string& aReason);

    TkezAMQPPartsHost& FHost;
    TkezAMQPRecovery& FRecovery;
    TkezAMQPConfirmBuffer FBuffer;
    /// Renewals of each channel since its last ack; FRenewed: any at all, a look without the lock.
    std::mutex FRenewalLock;
    std::map<std::string, int> FRenewals;
    std::atomic<bool> FRenewed{false};
};

} // namespace kez
