// Recovery: the record of what the application builds on its connection, kept from the methods it writes and
// the broker's replies, and its rebuild on the connection that replaces a lost one.
#include "kezWebSocket_Protocol_AMQP_Client.h"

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

// --- the record ---

void TkezWSProtocol_AMQP_Client_Base::WireRecoveryEvents(TkezWSAMQPMessage& aEngine) {
    const auto recording = [this] {
        return FRecoveryEnabled.load(std::memory_order_acquire) &&
               !FRecovering.load(std::memory_order_acquire);
    };
    // The engine owns the handler, so its address stays valid for every call.
    aEngine.OnAMQPMethodWritten = [gate = FGate, this, recording,
                                   engine = &aEngine](TObject*, uint16_t aChannel,
                                                      const TkezAMQPFramePayload_Method& aMethod) {
        if (aChannel == 0 || !recording()) return;
        const auto entry = gate->Enter();
        if (!entry) return;
        // A channel the confirm buffer renews is closed and reopened as it was: not the application's doing;
        // nor is the channel a restore looks for queues on.
        if (const auto channel = engine->Channels().GetChannel(aChannel);
            channel && !FBuffer.Renewing(channel->Channel()) && channel->Channel() != RecoveryChannel)
            FTopology.MethodWritten(channel->Channel(), aMethod);
    };
    // The engine of this very connection, for a restore that outlives the handler.
    const auto thisEngine = [this, engine = &aEngine]() -> std::shared_ptr<TkezWSAMQPMessage> {
        auto current = FLink.ConnectionEngine();
        return current.get() == engine ? current : nullptr;
    };
    aEngine.OnAMQPChannelClose =
        [gate = FGate, this, thisEngine](TObject*, const std::string& aChannel,
                                         const TkezAMQPFramePayload_Method_ChannelClose& aClose, bool aAck) {
            const auto entry = gate->Enter();
            if (!entry) return;
            if (FromRecoveryChannel(aChannel)) return;
            // Whoever closed it, the channel is gone, and with it its consumers, unless it is restored.
            if (FRecoveryEnabled.load(std::memory_order_acquire) && !FBuffer.Renewing(aChannel) &&
                (aAck || !RestoreChannelLater(thisEngine(), aChannel)))
                FTopology.ChannelClosed(aChannel);
            Raise(OnAMQPChannelClose, aChannel, aClose, aAck);
        };
    aEngine.OnAMQPQueueDeclare = [gate = FGate, this, recording](TObject*, const std::string& aChannel,
                                                                 const std::string& aQueue, int32_t aMessages,
                                                                 int32_t aConsumers) {
        const auto entry = gate->Enter();
        if (!entry) return;
        if (recording()) FTopology.QueueDeclared(aChannel, aQueue);
        if (!FromRecoveryChannel(aChannel))
            Raise(OnAMQPQueueDeclare, aChannel, aQueue, aMessages, aConsumers);
    };
    aEngine.OnAMQPBasicConsume = [gate = FGate, this, recording](TObject*, const std::string& aChannel,
                                                                 const std::string& aTag) {
        const auto entry = gate->Enter();
        if (!entry) return;
        if (recording()) FTopology.ConsumeStarted(aChannel, aTag);
        Raise(OnAMQPBasicConsume, aChannel, aTag);
    };
    aEngine.OnAMQPBasicCancel = [gate = FGate, this, thisEngine](TObject*, const std::string& aChannel,
                                                                 const std::string& aTag) {
        const auto entry = gate->Enter();
        if (!entry) return;
        if (FRecoveryEnabled.load(std::memory_order_acquire) &&
            !RestoreConsumerLater(thisEngine(), aChannel, aTag))
            FTopology.ConsumerCancelled(aTag);
        Raise(OnAMQPBasicCancel, aChannel, aTag);
    };
}

// --- the rebuild ---

void TkezWSProtocol_AMQP_Client_Base::PostRecoveryJob(std::function<void()> aJob,
                                                      std::chrono::milliseconds aDelay) {
    if (aDelay.count() <= 0) return QueueRecoveryJob(std::move(aJob));
    // The delay on the client's clock, the job itself on the recovery's thread.
    Scheduler()->After(aDelay.count(), [gate = FGate, this, job = std::move(aJob)]() mutable {
        if (const auto entry = gate->Enter()) QueueRecoveryJob(std::move(job));
    });
}

void TkezWSProtocol_AMQP_Client_Base::QueueRecoveryJob(std::function<void()> aJob) {
    std::lock_guard guard(FRecoveryThreadLock);
    if (FRecoveryStop.load(std::memory_order_acquire)) return;
    FRecoveryJobs.push_back(std::move(aJob));
    FRecoveryJobsChanged.notify_one();
    if (FRecoveryThread.joinable()) return;
    // One thread, started on first need, runs the jobs in turn: a job may wait for replies, which a channel's
    // worker (where a nack is heard) must never do, and neither may the scheduler's thread.
    FRecoveryThread = std::thread([this, gate = FGate] {
        pthread_setname_np(pthread_self(), "AMQP recovery");
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(FRecoveryThreadLock);
                FRecoveryJobsChanged.wait(lock, [this] {
                    return FRecoveryStop.load(std::memory_order_acquire) || !FRecoveryJobs.empty();
                });
                if (FRecoveryStop.load(std::memory_order_acquire)) return;
                job = std::move(FRecoveryJobs.front());
                FRecoveryJobs.pop_front();
            }
            const auto entry = gate->Enter();
            if (!entry) continue;
            try {
                job();
            } catch (const std::exception& e) {
                // An operation the connection's drop cut short, say: the next connect recovers again.
                DoAMQPException(e);
            }
        }
    });
}

void TkezWSProtocol_AMQP_Client_Base::StartRecovery(std::shared_ptr<TkezWSAMQPMessage> aEngine) {
    PostRecoveryJob([this, engine = std::move(aEngine)] {
        // Over however it ends: a component left recovering would refuse every operation.
        struct TOver {
            std::atomic<bool>& Recovering;
            ~TOver() { Recovering.store(false, std::memory_order_release); }
        } over{FRecovering};
        RunRecovery(*engine);
    });
}

void TkezWSProtocol_AMQP_Client_Base::StopRecovery() {
    std::thread thread;
    {
        std::lock_guard guard(FRecoveryThreadLock);
        FRecoveryStop.store(true, std::memory_order_release);
        FRecoveryJobs.clear();
        FRecoveryJobsChanged.notify_all();
        thread = std::move(FRecoveryThread);
    }
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach(); // a handler of the recovery's own events: it ends as soon as it returns
    else
        thread.join();
}

void TkezWSProtocol_AMQP_Client_Base::RunRecovery(TkezWSAMQPMessage& aEngine) {
    std::shared_ptr<TkezWSAMQPMessage> dropped;
    {
        std::lock_guard guard(FRecoveryLock);
        dropped = std::move(FDroppedEngine);
    }
    FTopology.ForgetPendingReplies();
    {
        std::lock_guard guard(FRenewalLock);
        FRenewals.clear();
        FRenewed.store(false, std::memory_order_release);
    }
    Raise(OnAMQPRecoveryStarted);
    const TkezAMQPTopologySnapshot topology = FTopology.Snapshot();
    RecoverChannels(aEngine, topology, dropped.get());
    RecoverEntities(aEngine, topology);
    // Queue names as they are now, after any rename.
    RecoverConsumers(aEngine, FTopology.Snapshot());
    // A connection that dropped again is recovered by the next connect, from the same record.
    if (!aEngine.Opened() || FRecoveryStop.load(std::memory_order_acquire)) return;
    ResendBuffered(aEngine);
    FRecovering.store(false, std::memory_order_release);
    Raise(OnAMQPRecovered);
}

bool TkezWSProtocol_AMQP_Client_Base::RecoveryStep(TkezWSAMQPMessage& aEngine, const std::string& aEntity,
                                                   const std::string& aChannel,
                                                   const std::function<bool()>& aStep) {
    if (FRecoveryStop.load(std::memory_order_acquire) || !aEngine.Opened()) return false;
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
                  .append(std::to_string(AMQPOptions().RecoveryStepTimeout()))
                  .append(" ms.");
    Raise(OnAMQPRecoveryFailed, aEntity, code, why);
    return false;
}

bool TkezWSProtocol_AMQP_Client_Base::ChannelUsable(TkezWSAMQPMessage& aEngine, const std::string& aEntity,
                                                    const std::string& aChannel) {
    const auto entry = aEngine.Channels().GetChannel(aChannel);
    if (entry && entry->MethodId() != amqpChannClose && entry->MethodId() != amqpChannCloseOk) return true;
    if (aEngine.Opened())
        Raise(OnAMQPRecoveryFailed, aEntity, uint16_t{0},
              std::string("channel ").append(aChannel).append(" is not open."));
    return false;
}

bool TkezWSProtocol_AMQP_Client_Base::RecoverChannel(TkezWSAMQPMessage& aEngine,
                                                     const TkezAMQPRecordedChannel& aChannel,
                                                     uint64_t aLastDeliveryTag, bool aConsumers) {
    const int32_t timeout = AMQPOptions().RecoveryStepTimeout();
    const std::string& name = aChannel.Name;
    if (!RecoveryStep(aEngine, "channel " + name, name, [&] { return aEngine.OpenChannelEx(name, timeout); }))
        return false;
    // Tags of the connection before stay below every tag of this one.
    aEngine.SetDeliveryTagOffset(name, aLastDeliveryTag);
    for (const auto& qos : {aChannel.ConsumerQoS, aChannel.GlobalQoS})
        if (qos)
            RecoveryStep(aEngine, "QoS" + OnChannel(name), name, [&] {
                return aEngine.SetQoSEx(name, qos->PrefetchSize, qos->PrefetchCount, qos->Global, timeout);
            });
    if (aChannel.Confirm && ChannelUsable(aEngine, "confirm mode" + OnChannel(name), name))
        RecoveryStep(aEngine, "confirm mode" + OnChannel(name), name,
                     [&] { return aEngine.SelectConfirmEx(name, timeout); });
    if (!aConsumers) return true;
    TkezAMQPTopologySnapshot consumers = FTopology.Snapshot();
    std::erase_if(consumers.Consumers, [&](const auto& aConsumer) { return aConsumer.Channel != name; });
    consumers.Channels.clear();
    RecoverConsumers(aEngine, consumers);
    return true;
}

void TkezWSProtocol_AMQP_Client_Base::RecoverChannels(TkezWSAMQPMessage& aEngine,
                                                      const TkezAMQPTopologySnapshot& aTopology,
                                                      TkezWSAMQPMessage* aDropped) {
    for (const TkezAMQPRecordedChannel& channel : aTopology.Channels)
        RecoverChannel(aEngine, channel, aDropped ? aDropped->LastDeliveryTag(channel.Name) : 0, false);
}

bool TkezWSProtocol_AMQP_Client_Base::OpenRecoveryChannel(TkezWSAMQPMessage& aEngine) {
    FRecoveryChannelOpen.store(true, std::memory_order_release);
    return RecoveryStep(aEngine, "channel " + RecoveryChannel, RecoveryChannel, [&] {
        return aEngine.OpenChannelEx(RecoveryChannel, AMQPOptions().RecoveryStepTimeout());
    });
}

void TkezWSProtocol_AMQP_Client_Base::RecoverEntities(TkezWSAMQPMessage& aEngine,
                                                      const TkezAMQPTopologySnapshot& aTopology) {
    if (aTopology.Exchanges.empty() && aTopology.Queues.empty() && aTopology.Bindings.empty()) return;
    if (!OpenRecoveryChannel(aEngine)) return;
    const int32_t timeout = AMQPOptions().RecoveryStepTimeout();
    const std::string& on = RecoveryChannel;
    // A step the broker refuses closes the channel it ran on: the next step gets a fresh one.
    const auto step = [&](const std::string& aEntity, const std::function<bool()>& aStep) {
        if (!aEngine.Opened()) return false;
        const bool done = RecoveryStep(aEngine, aEntity, on, aStep);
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
        Raise(OnAMQPQueueRenamed, queue.Name, renamed);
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

void TkezWSProtocol_AMQP_Client_Base::RecoverConsumers(TkezWSAMQPMessage& aEngine,
                                                       const TkezAMQPTopologySnapshot& aTopology) {
    if (aTopology.Consumers.empty()) return;
    const int32_t timeout = AMQPOptions().RecoveryStepTimeout();
    for (const TkezAMQPRecordedConsumer& consumer : aTopology.Consumers) {
        const std::string entity = "consumer " + consumer.Tag + OnChannel(consumer.Channel);
        if (!aEngine.Opened() || !ChannelUsable(aEngine, entity, consumer.Channel)) continue;
        RecoveryStep(aEngine, entity, consumer.Channel, [&] {
            return aEngine.ConsumeEx(consumer.Channel, consumer.Queue, consumer.Tag, consumer.NoLocal,
                                     consumer.NoAck, consumer.Exclusive, timeout, consumer.Arguments);
        });
    }
}

} // namespace kez
