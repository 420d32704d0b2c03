// The recovery part: the record, its jobs and the rebuild (the restoring is in kezAMQP_Recovery_Restore.cpp).
#include "kezAMQP_Recovery.h"

#include "kezAMQP_ConfirmPublisher.h"

#include <pthread.h>

#include <algorithm>

namespace kez {

namespace {

std::string OnChannel(const std::string& aChannel) { return " on channel " + aChannel; }

std::string BindingName(const TkezAMQPRecordedBinding& aBinding) {
    return std::string(aBinding.ToExchange ? "binding of exchange " : "binding of queue ")
        .append(aBinding.Destination)
        .append(" to exchange ")
        .append(aBinding.Source)
        .append(" with key \"")
        .append(aBinding.RoutingKey)
        .append("\"");
}

} // namespace

TkezAMQPRecovery::TkezAMQPRecovery(TkezAMQPPartsHost& aHost, TkezCallGatePtr aGate)
    : FHost(aHost), FGate(std::move(aGate)) {}

TkezAMQPRecovery::~TkezAMQPRecovery() { Stop(); }

// --- the connection's life ---

bool TkezAMQPRecovery::Opened() {
    const bool recover = Enabled() && FHadOpenConnection.exchange(true);
    // Before the application hears of the connection: a call of its own refuses until the rebuild is done.
    if (recover) FRecovering.store(true, std::memory_order_release);
    return recover;
}

void TkezAMQPRecovery::Dropped(const std::shared_ptr<TkezWSAMQPMessage>& aEngine) {
    if (!aEngine || !Enabled()) return;
    std::lock_guard guard(FDroppedLock);
    FDroppedEngine = aEngine;
}

void TkezAMQPRecovery::Forget() {
    FHadOpenConnection.store(false, std::memory_order_release);
    FTopology.Clear();
}

// --- the record, from what the engine reports ---

void TkezAMQPRecovery::OnAMQPMethodWritten(TkezWSAMQPMessage& aEngine, uint16_t aChannel,
                                           const TkezAMQPFramePayload_Method& aMethod) {
    if (aChannel == 0 || !Recording()) return;
    // A channel the confirm buffer renews is closed and reopened as it was: not the application's doing; nor
    // is the channel a restore looks for queues on.
    if (const auto channel = aEngine.Channels().GetChannel(aChannel);
        channel && !(FPublisher && FPublisher->Renewing(channel->Channel())) &&
        channel->Channel() != RecoveryChannel)
        FTopology.MethodWritten(channel->Channel(), aMethod);
}

std::shared_ptr<TkezWSAMQPMessage> TkezAMQPRecovery::Current(TkezWSAMQPMessage& aEngine) {
    auto current = FHost.PartLink().ConnectionEngine();
    return current.get() == &aEngine ? current : nullptr;
}

void TkezAMQPRecovery::OnAMQPChannelClose(TkezWSAMQPMessage& aEngine, const std::string& aChannel,
                                          const TkezAMQPFramePayload_Method_ChannelClose&, bool aAck) {
    if (FromRecoveryChannel(aChannel)) return;
    // Whoever closed it, the channel is gone, and with it its consumers, unless it is restored.
    if (Enabled() && !(FPublisher && FPublisher->Renewing(aChannel)) &&
        (aAck || !RestoreChannelLater(Current(aEngine), aChannel)))
        FTopology.ChannelClosed(aChannel);
}

void TkezAMQPRecovery::OnAMQPQueueDeclare(TkezWSAMQPMessage&, const std::string& aChannel,
                                          const std::string& aQueue, int32_t, int32_t) {
    if (Recording()) FTopology.QueueDeclared(aChannel, aQueue);
}

void TkezAMQPRecovery::OnAMQPBasicConsume(TkezWSAMQPMessage&, const std::string& aChannel,
                                          const std::string& aTag) {
    if (Recording()) FTopology.ConsumeStarted(aChannel, aTag);
}

void TkezAMQPRecovery::OnAMQPBasicCancel(TkezWSAMQPMessage& aEngine, const std::string& aChannel,
                                         const std::string& aTag) {
    if (Enabled() && !RestoreConsumerLater(Current(aEngine), aChannel, aTag))
        FTopology.ConsumerCancelled(aTag);
}

// --- the rebuild ---

void TkezAMQPRecovery::Post(std::function<void()> aJob, std::chrono::milliseconds aDelay) {
    if (aDelay.count() <= 0) return Queue(std::move(aJob));
    // The delay on the client's clock, the job itself on the recovery's thread.
    FHost.PartLink().Scheduler()->After(aDelay.count(),
                                        [gate = FGate, this, job = std::move(aJob)]() mutable {
                                            if (const auto entry = gate->Enter()) Queue(std::move(job));
                                        });
}

namespace {
// The recovery whose thread this is, on that thread.
thread_local const TkezAMQPRecovery* tRecoveryOfThisThread = nullptr;
} // namespace

bool TkezAMQPRecovery::OnOwnThread() const noexcept { return tRecoveryOfThisThread == this; }

void TkezAMQPRecovery::Queue(std::function<void()> aJob) {
    TJobQueue& queue = *FJobs;
    std::lock_guard guard(queue.Lock);
    if (queue.Stopped) return;
    queue.Jobs.push_back(std::move(aJob));
    queue.Changed.notify_one();
    if (queue.Thread.joinable()) return;
    // One thread, started on first need, runs the jobs in turn: a job may wait for replies, which a channel's
    // worker (where a nack is heard) must never do, and neither may the scheduler's thread. Past a job it
    // touches the part only while the gate is open: a handler may have let the component go.
    queue.Thread = std::thread([this, jobs = FJobs, gate = FGate] {
        pthread_setname_np(pthread_self(), "AMQP recovery");
        tRecoveryOfThisThread = this;
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(jobs->Lock);
                jobs->Changed.wait(lock, [&] { return jobs->Stopped || !jobs->Jobs.empty(); });
                if (jobs->Stopped) return;
                job = std::move(jobs->Jobs.front());
                jobs->Jobs.pop_front();
            }
            const auto entry = gate->Enter();
            if (!entry) continue;
            try {
                try {
                    job();
                } catch (const std::exception& e) {
                    // An operation the connection's drop cut short, say: the next connect recovers again.
                    RaiseEvent(&TkezAMQPPartsHost::RaiseException, e);
                }
            } catch (const TLetGo&) {
                return;
            }
        }
    });
}

void TkezAMQPRecovery::Start(std::shared_ptr<TkezWSAMQPMessage> aEngine) {
    Post([this, engine = std::move(aEngine)] {
        // Over however it ends: a component left recovering would refuse every operation; one that a handler
        // let go is not touched.
        struct TOver {
            std::atomic<bool>& Recovering;
            TkezCallGatePtr Gate;
            ~TOver() {
                if (Gate->IsOpen()) Recovering.store(false, std::memory_order_release);
            }
        } over{FRecovering, FGate};
        Run(*engine);
    });
}

void TkezAMQPRecovery::Stop() {
    FStopped.store(true, std::memory_order_release);
    std::thread thread;
    {
        std::lock_guard guard(FJobs->Lock);
        FJobs->Stopped = true;
        FJobs->Jobs.clear();
        FJobs->Changed.notify_all();
        thread = std::move(FJobs->Thread);
    }
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach(); // a handler of the recovery's own events: the thread ends once the handler returns
    else
        thread.join();
}

void TkezAMQPRecovery::Run(TkezWSAMQPMessage& aEngine) {
    std::shared_ptr<TkezWSAMQPMessage> dropped;
    {
        std::lock_guard guard(FDroppedLock);
        dropped = std::move(FDroppedEngine);
    }
    FTopology.ForgetPendingReplies();
    if (FPublisher) FPublisher->ForgetRenewals();
    RaiseEvent(&TkezAMQPPartsHost::RaiseRecoveryStarted);
    const TkezAMQPTopologySnapshot topology = FTopology.Snapshot();
    RecoverChannels(aEngine, topology, dropped.get());
    RecoverEntities(aEngine, topology);
    // Queue names as they are now, after any rename.
    RecoverConsumers(aEngine, FTopology.Snapshot());
    // A connection that dropped again is recovered by the next connect, from the same record.
    if (!aEngine.Opened() || FStopped.load(std::memory_order_acquire)) return;
    if (FPublisher) FPublisher->ResendBuffered(aEngine);
    FRecovering.store(false, std::memory_order_release);
    RaiseEvent(&TkezAMQPPartsHost::RaiseRecovered);
}

bool TkezAMQPRecovery::Step(TkezWSAMQPMessage& aEngine, const std::string& aEntity,
                            const std::string& aChannel, const std::function<bool()>& aStep) {
    if (FStopped.load(std::memory_order_acquire) || !aEngine.Opened()) return false;
    std::string why;
    try {
        if (aStep()) return true;
    } catch (const std::exception& e) {
        why = e.what();
    }
    if (!aEngine.Opened()) return false; // not a failed step: the connection went, and comes back
    uint16_t code = 0;
    if (const auto entry = aEngine.Channels().GetChannel(aChannel);
        entry && entry->MethodId() == amqpChannClose) {
        const TkezAMQPFramePayload_Method_ChannelClose close = entry->ChannelClose();
        code = close.ReplyCode();
        why = close.ReplyText();
    }
    if (code == 0 && why.empty())
        why = std::string("no reply within ")
                  .append(std::to_string(FHost.PartOptions().RecoveryStepTimeout()))
                  .append(" ms.");
    RaiseEvent(&TkezAMQPPartsHost::RaiseRecoveryFailed, aEntity, code, why);
    return false;
}

bool TkezAMQPRecovery::ChannelUsable(TkezWSAMQPMessage& aEngine, const std::string& aEntity,
                                     const std::string& aChannel) {
    const auto entry = aEngine.Channels().GetChannel(aChannel);
    if (entry && entry->MethodId() != amqpChannClose && entry->MethodId() != amqpChannCloseOk) return true;
    if (aEngine.Opened())
        RaiseEvent(&TkezAMQPPartsHost::RaiseRecoveryFailed, aEntity, uint16_t{0},
                   std::string("channel ").append(aChannel).append(" is not open."));
    return false;
}

bool TkezAMQPRecovery::RecoverChannel(TkezWSAMQPMessage& aEngine, const TkezAMQPRecordedChannel& aChannel,
                                      uint64_t aLastDeliveryTag, bool aConsumers) {
    const int32_t timeout = FHost.PartOptions().RecoveryStepTimeout();
    const std::string& name = aChannel.Name;
    if (!Step(aEngine, "channel " + name, name, [&] { return aEngine.OpenChannelEx(name, timeout); }))
        return false;
    // Tags of the connection before stay below every tag of this one.
    aEngine.SetDeliveryTagOffset(name, aLastDeliveryTag);
    for (const auto& qos : {aChannel.ConsumerQoS, aChannel.GlobalQoS})
        if (qos)
            Step(aEngine, "QoS" + OnChannel(name), name, [&] {
                return aEngine.SetQoSEx(name, qos->PrefetchSize, qos->PrefetchCount, qos->Global, timeout);
            });
    if (aChannel.Confirm && ChannelUsable(aEngine, "confirm mode" + OnChannel(name), name))
        Step(aEngine, "confirm mode" + OnChannel(name), name,
             [&] { return aEngine.SelectConfirmEx(name, timeout); });
    if (!aConsumers) return true;
    TkezAMQPTopologySnapshot consumers = FTopology.Snapshot();
    std::erase_if(consumers.Consumers, [&](const auto& aConsumer) { return aConsumer.Channel != name; });
    consumers.Channels.clear();
    RecoverConsumers(aEngine, consumers);
    return true;
}

void TkezAMQPRecovery::RecoverChannels(TkezWSAMQPMessage& aEngine, const TkezAMQPTopologySnapshot& aTopology,
                                       TkezWSAMQPMessage* aDropped) {
    for (const TkezAMQPRecordedChannel& channel : aTopology.Channels)
        RecoverChannel(aEngine, channel, aDropped ? aDropped->LastDeliveryTag(channel.Name) : 0, false);
}

bool TkezAMQPRecovery::OpenRecoveryChannel(TkezWSAMQPMessage& aEngine) {
    FRecoveryChannelOpen.store(true, std::memory_order_release);
    return Step(aEngine, "channel " + RecoveryChannel, RecoveryChannel, [&] {
        return aEngine.OpenChannelEx(RecoveryChannel, FHost.PartOptions().RecoveryStepTimeout());
    });
}

void TkezAMQPRecovery::RecoverEntities(TkezWSAMQPMessage& aEngine,
                                       const TkezAMQPTopologySnapshot& aTopology) {
    if (aTopology.Exchanges.empty() && aTopology.Queues.empty() && aTopology.Bindings.empty()) return;
    if (!OpenRecoveryChannel(aEngine)) return;
    const int32_t timeout = FHost.PartOptions().RecoveryStepTimeout();
    const std::string& on = RecoveryChannel;
    // A step the broker refuses closes the channel it ran on: the next step gets a fresh one.
    const auto step = [&](const std::string& aEntity, const std::function<bool()>& aStep) {
        if (!aEngine.Opened()) return false;
        const bool done = Step(aEngine, aEntity, on, aStep);
        if (!done && aEngine.Opened()) OpenRecoveryChannel(aEngine);
        return done;
    };
    for (const TkezAMQPRecordedExchange& exchange : aTopology.Exchanges)
        step("exchange " + exchange.Name, [&] {
            return aEngine.DeclareExchangeEx(on, exchange.Name, exchange.Type, false, exchange.Durable,
                                             exchange.AutoDelete, exchange.Internal, false, timeout,
                                             exchange.Arguments);
        });
    for (const TkezAMQPRecordedQueue& queue : aTopology.Queues) {
        const std::string asked = queue.ServerNamed ? std::string() : queue.Name;
        TkezAMQPRequestPtr declare;
        if (!step("queue " + queue.Name, [&] {
                declare = aEngine.RequestWrittenBy([&] {
                    aEngine.DeclareQueue(on, asked, false, queue.Durable, queue.Exclusive, queue.AutoDelete,
                                         false, queue.Arguments);
                });
                return aEngine.Await(declare, timeout);
            }))
            continue;
        if (!queue.ServerNamed) continue;
        // The name the broker gave in its reply to this very declare.
        const auto* declared = declare->ReplyAs<TkezAMQPFramePayload_Method_QueueDeclareOk>();
        const std::string renamed = declared ? declared->Queue() : std::string();
        if (renamed.empty() || renamed == queue.Name) continue;
        FTopology.RenameQueue(queue.Name, renamed);
        RaiseEvent(&TkezAMQPPartsHost::RaiseQueueRenamed, queue.Name, renamed);
    }
    // Bindings and consumers of a renamed queue follow its new name.
    const TkezAMQPTopologySnapshot renamed = FTopology.Snapshot();
    for (const TkezAMQPRecordedBinding& binding : renamed.Bindings)
        step(BindingName(binding), [&] {
            return binding.ToExchange
                       ? aEngine.BindExchangeEx(on, binding.Destination, binding.Source, binding.RoutingKey,
                                                false, timeout, binding.Arguments)
                       : aEngine.BindQueueEx(on, binding.Destination, binding.Source, binding.RoutingKey,
                                             false, timeout, binding.Arguments);
        });
    if (aEngine.Opened())
        aEngine.CloseChannelEx(on, 200, "recovery done", amqpClassNone, amqpMethodNone, timeout);
    FRecoveryChannelOpen.store(false, std::memory_order_release);
}

void TkezAMQPRecovery::RecoverConsumers(TkezWSAMQPMessage& aEngine,
                                        const TkezAMQPTopologySnapshot& aTopology) {
    if (aTopology.Consumers.empty()) return;
    const int32_t timeout = FHost.PartOptions().RecoveryStepTimeout();
    for (const TkezAMQPRecordedConsumer& consumer : aTopology.Consumers) {
        const std::string entity = "consumer " + consumer.Tag + OnChannel(consumer.Channel);
        if (!aEngine.Opened() || !ChannelUsable(aEngine, entity, consumer.Channel)) continue;
        Step(aEngine, entity, consumer.Channel, [&] {
            return aEngine.ConsumeEx(consumer.Channel, consumer.Queue, consumer.Tag, consumer.NoLocal,
                                     consumer.NoAck, consumer.Exclusive, timeout, consumer.Arguments);
        });
    }
}

} // namespace kez
