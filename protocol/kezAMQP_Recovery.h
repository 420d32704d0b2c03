// The AMQP component's recovery part: the record of what the application builds on its connection (kept from
// the methods it writes and the broker's replies), the recovery's own thread ("AMQP recovery") and its jobs,
// the rebuild on a connection that replaces a lost one, and the restoring of a consumer the broker cancelled
// or a channel it closed while the connection stays.
#pragma once

#include "kezAMQP_Observer.h"
#include "kezAMQP_PartsHost.h"
#include "kezAMQP_Topology.h"
#include "kezBase_CallGate.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace kez {

class TkezAMQPConfirmPublisher;

/// The recovery part (see the file's comment). Thread-safe.
class TkezAMQPRecovery final : public TkezAMQPObserver<TkezWSAMQPMessage> {
public:
    /// The channel the rebuild declares on and a restore looks for queues on: the application never opens it.
    static inline const std::string RecoveryChannel = "kez.recovery";

    TkezAMQPRecovery(TkezAMQPPartsHost& aHost, TkezCallGatePtr aGate);
    ~TkezAMQPRecovery() override;
    /// The confirm publisher whose messages a rebuild publishes again; set once, before any connection.
    void SetPublisher(TkezAMQPConfirmPublisher* aPublisher) noexcept { FPublisher = aPublisher; }

    /// --- the state ---
    /// AMQPOptions.Recovery: the record is kept, and a reconnect rebuilds.
    bool Enabled() const noexcept { return FEnabled.load(std::memory_order_acquire); }
    void SetEnabled(bool aValue) noexcept { FEnabled.store(aValue, std::memory_order_release); }
    /// Between the open of a reconnected connection and the end of its rebuild.
    bool Recovering() const noexcept { return FRecovering.load(std::memory_order_acquire); }
    /// Whether what the application does now is recorded: with recovery on, and not during a rebuild.
    bool Recording() const noexcept { return Enabled() && !Recovering(); }
    TkezAMQPTopology& Topology() noexcept { return FTopology; }
    const TkezAMQPTopology& Topology() const noexcept { return FTopology; }
    /// True for a name of the channel the recovery works on, while it is open: its events are not the
    /// application's.
    bool FromRecoveryChannel(const std::string& aChannel) const {
        return FRecoveryChannelOpen.load(std::memory_order_acquire) && aChannel == RecoveryChannel;
    }

    /// --- the connection's life ---
    /// The connection opened: true when it replaces a lost one that is to be rebuilt, and from now on every
    /// operation of the application is refused until the rebuild is done.
    bool Opened();
    /// After the application heard of the open: the rebuild starts on aEngine.
    void Start(std::shared_ptr<TkezWSAMQPMessage> aEngine);
    /// The connection dropped: its engine's delivery tags carry over to the rebuilt channels.
    void Dropped(const std::shared_ptr<TkezWSAMQPMessage>& aEngine);
    /// Whether a close by the broker loses the connection (it comes back and is rebuilt) rather than ending
    /// it.
    bool KeepsConnection() const noexcept {
        return Enabled() && FHadOpenConnection.load(std::memory_order_acquire);
    }
    /// The application closed the connection: nothing of it is rebuilt.
    void Forget();
    /// Stops the jobs and waits for the thread; the component's destructor calls it first. Called by a
    /// handler on the recovery's own thread (one that lets the component go), it lets the thread go instead:
    /// that thread then touches nothing of the part again (see RaiseEvent).
    void Stop();

    /// --- what the engine reports ---
    void OnAMQPMethodWritten(TkezWSAMQPMessage& aEngine, uint16_t aChannel,
                             const TkezAMQPFramePayload_Method& aMethod) override;
    void OnAMQPChannelClose(TkezWSAMQPMessage& aEngine, const std::string& aChannel,
                            const TkezAMQPFramePayload_Method_ChannelClose& aChannelClose,
                            bool aAck) override;
    void OnAMQPQueueDeclare(TkezWSAMQPMessage& aEngine, const std::string& aChannel,
                            const std::string& aQueue, int32_t aMessageCount,
                            int32_t aConsumerCount) override;
    void OnAMQPBasicConsume(TkezWSAMQPMessage& aEngine, const std::string& aChannel,
                            const std::string& aConsumerTag) override;
    /// The broker cancelled a consumer.
    void OnAMQPBasicCancel(TkezWSAMQPMessage& aEngine, const std::string& aChannel,
                           const std::string& aConsumerTag) override;

    /// --- jobs and steps, for the confirm publisher's renewals too ---
    /// Runs aJob on the recovery's thread, aDelay from now on the connection's clock, after the jobs due
    /// before it.
    void Post(std::function<void()> aJob, std::chrono::milliseconds aDelay = std::chrono::milliseconds(0));
    /// Raises one of the host's events (aRaise, with aArguments). A handler on the recovery's thread may let
    /// the component go: the gate is then closed under this very call, and the job ends here, unwound without
    /// touching the part again.
    template <typename... Parameters, typename... Arguments>
    void RaiseEvent(void (TkezAMQPPartsHost::*aRaise)(Parameters...), Arguments&&... aArguments) {
        const TkezCallGatePtr gate = FGate; // the part may be gone when the handler returns
        const bool ownThread = OnOwnThread();
        (FHost.*aRaise)(std::forward<Arguments>(aArguments)...);
        if (ownThread && !gate->IsOpen()) throw TLetGo{};
    }
    /// Reopens a recorded channel with its QoS and confirm mode; aConsumers: its consumers too.
    bool RecoverChannel(TkezWSAMQPMessage& aEngine, const TkezAMQPRecordedChannel& aChannel,
                        uint64_t aLastDeliveryTag, bool aConsumers);

    /// --- restoring what the broker took away ---
    /// Whether aChannel is being restored now (its publishes are refused, its confirm buffer waits).
    bool Restoring(const std::string& aChannel) const;
    /// Refuses to settle a delivery of a channel the broker closed while it is restored.
    void RefuseStaleSettle(TkezWSAMQPMessage& aEngine, const std::string& aChannel, uint64_t aTag) const;

private:
    /// Unwinds a job whose handler let the component go; the thread catches it and ends.
    struct TLetGo {};
    /// What the recovery's thread holds, shared with it: a thread let go touches only this and the gate.
    struct TJobQueue {
        std::mutex Lock;
        std::condition_variable Changed;
        std::deque<std::function<void()>> Jobs; // in the order they fell due
        bool Stopped = false;
        std::thread Thread;
    };
    bool OnOwnThread() const noexcept;
    void Queue(std::function<void()> aJob);
    /// aEngine's own shared pointer while it is the current connection's (null for an older one's), for a
    /// restore that outlives the event.
    std::shared_ptr<TkezWSAMQPMessage> Current(TkezWSAMQPMessage& aEngine);
    void Run(TkezWSAMQPMessage& aEngine);
    /// One step: true when it was done; otherwise OnAMQPRecoveryFailed names aEntity and why.
    bool Step(TkezWSAMQPMessage& aEngine, const std::string& aEntity, const std::string& aChannel,
              const std::function<bool()>& aStep);
    /// False, with the failed-step event, when the channel cannot carry a step (the broker closed it).
    bool ChannelUsable(TkezWSAMQPMessage& aEngine, const std::string& aEntity, const std::string& aChannel);
    bool OpenRecoveryChannel(TkezWSAMQPMessage& aEngine);
    void RecoverChannels(TkezWSAMQPMessage& aEngine, const TkezAMQPTopologySnapshot& aTopology,
                         TkezWSAMQPMessage* aDropped);
    void RecoverEntities(TkezWSAMQPMessage& aEngine, const TkezAMQPTopologySnapshot& aTopology);
    void RecoverConsumers(TkezWSAMQPMessage& aEngine, const TkezAMQPTopologySnapshot& aTopology);

    /// Restoring (kezAMQP_Recovery_Restore.cpp).
    bool RestoreConsumerLater(const std::shared_ptr<TkezWSAMQPMessage>& aEngine, const std::string& aChannel,
                              const std::string& aTag);
    bool RestoreChannelLater(const std::shared_ptr<TkezWSAMQPMessage>& aEngine, const std::string& aChannel);
    void RestoreConsumer(const std::shared_ptr<TkezWSAMQPMessage>& aEngine, const std::string& aTag);
    void RestoreChannel(const std::shared_ptr<TkezWSAMQPMessage>& aEngine, const std::string& aChannel);
    /// The next attempt of a restore, after the backoff's delay for aAttempts made; false when they are used
    /// up.
    bool NextRestoreAttempt(int32_t aAttempts, std::function<void()> aJob);
    /// Whether the queue exists now, asked passively on the recovery's own channel; aCode and aWhy say why
    /// not.
    bool QueueExists(TkezWSAMQPMessage& aEngine, const std::string& aQueue, uint16_t& aCode,
                     std::string& aWhy);
    /// Consumes again a recorded consumer whose queue exists; aCode and aWhy say why not.
    bool Reconsume(TkezWSAMQPMessage& aEngine, const TkezAMQPRecordedConsumer& aConsumer, uint16_t& aCode,
                   std::string& aWhy);

    TkezAMQPPartsHost& FHost;
    const TkezCallGatePtr FGate;
    TkezAMQPConfirmPublisher* FPublisher = nullptr;
    std::atomic<bool> FEnabled{false};
    std::atomic<bool> FRecovering{false};
    std::atomic<bool> FStopped{false};
    std::atomic<bool> FRecoveryChannelOpen{false};
    /// A connection has opened since the application last closed one: the next open recovers.
    std::atomic<bool> FHadOpenConnection{false};
    TkezAMQPTopology FTopology;

    const std::shared_ptr<TJobQueue> FJobs = std::make_shared<TJobQueue>();

    std::mutex FDroppedLock;
    /// The engine of the connection that dropped: its channels' last delivery tags carry over.
    std::shared_ptr<TkezWSAMQPMessage> FDroppedEngine;

    /// Consumers (by tag) and channels being restored, with the attempts made.
    mutable std::mutex FRestoreLock;
    std::map<std::string, int32_t> FRestoringConsumers;
    std::map<std::string, int32_t> FRestoringChannels;
    /// Whether any channel is being restored: every publish and acknowledgement looks, without the lock.
    std::atomic<bool> FAnyChannelRestoring{false};
};

} // namespace kez
