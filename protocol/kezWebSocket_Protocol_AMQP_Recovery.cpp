// Recovery: the record of what the application builds on its connection, kept from the methods it writes and
// the broker's replies, and its rebuild on the connection that replaces a lost one.
#include "kezWebSocket_Protocol_AMQP_Client.h"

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
        if (const auto channel = engine->Channels().GetChannel(aChannel))
            FTopology.MethodWritten(channel->Channel(), aMethod);
    };
    aEngine.OnAMQPChannelClose = [gate = FGate, this](TObject*, const std::string& aChannel,
                                                      const TkezAMQPFramePayload_Method_ChannelClose& aClose,
                                                      bool aAck) {
        const auto entry = gate->Enter();
        if (!entry) return;
        if (FromRecoveryChannel(aChannel)) return;
        // Whoever closed it, the channel is gone, and with it its consumers.
        if (FRecoveryEnabled.load(std::memory_order_acquire)) FTopology.ChannelClosed(aChannel);
        Raise(OnAMQPChannelClose, aChannel, aClose, aAck);
    };
    aEngine.OnAMQPQueueDeclare = [gate = FGate, this, recording](TObject*, const std::string& aChannel,
                                                                 const std::string& aQueue, int32_t aMessages,
                                                                 int32_t aConsumers) {
        const auto entry = gate->Enter();
        if (!entry) return;
        if (recording()) {
            FTopology.QueueDeclared(aChannel, aQueue);
        } else if (FRecovering.load(std::memory_order_acquire)) {
            std::lock_guard guard(FRecoveryLock);
            FRecoveryDeclaredQueue = aQueue;
        }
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
    aEngine.OnAMQPBasicCancel = [gate = FGate, this](TObject*, const std::string& aChannel,
                                                     const std::string& aTag) {
        const auto entry = gate->Enter();
        if (!entry) return;
        if (FRecoveryEnabled.load(std::memory_order_acquire)) FTopology.ConsumerCancelled(aTag);
        Raise(OnAMQPBasicCancel, aChannel, aTag);
    };
}

// --- the rebuild ---

void TkezWSProtocol_AMQP_Client_Base::StartRecovery(std::shared_ptr<TkezWSAMQPMessage> aEngine) {
    std::lock_guard guard(FRecoveryThreadLock);
    // The one before worked on a connection that is gone: its waits return at once.
    if (FRecoveryThread.joinable()) FRecoveryThread.join();
    FRecoveryStop.store(false, std::memory_order_release);
    FRecoveryThread = std::thread([this, gate = FGate, engine = std::move(aEngine)] {
        if (const auto entry = gate->Enter()) RunRecovery(*engine);
        FRecovering.store(false, std::memory_order_release);
    });
}

void TkezWSProtocol_AMQP_Client_Base::StopRecovery() {
    FRecoveryStop.store(true, std::memory_order_release);
    std::thread thread;
    {
        std::lock_guard guard(FRecoveryThreadLock);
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
    Raise(OnAMQPRecoveryStarted);
    const TkezAMQPTopologySnapshot topology = FTopology.Snapshot();
    RecoverChannels(aEngine, topology, dropped.get());
    RecoverEntities(aEngine, topology);
    RecoverConsumers(aEngine, topology);
    // A connection that dropped again is recovered by the next connect, from the same record.
    if (!aEngine.Opened() || FRecoveryStop.load(std::memory_order_acquire)) return;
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

void TkezWSProtocol_AMQP_Client_Base::RecoverChannels(TkezWSAMQPMessage& aEngine,
                                                      const TkezAMQPTopologySnapshot& aTopology,
                                                      TkezWSAMQPMessage* aDropped) {
    const int32_t timeout = AMQPOptions().RecoveryStepTimeout();
    for (const TkezAMQPRecordedChannel& channel : aTopology.Channels) {
        const std::string& name = channel.Name;
        if (!RecoveryStep(aEngine, "channel " + name, name,
                          [&] { return aEngine.OpenChannelEx(name, timeout); }))
            continue;
        // Tags of the lost connection stay below every tag of this one.
        if (aDropped) aEngine.SetDeliveryTagOffset(name, aDropped->LastDeliveryTag(name));
        for (const auto& qos : {channel.ConsumerQoS, channel.GlobalQoS})
            if (qos)
                RecoveryStep(aEngine, "QoS" + OnChannel(name), name, [&] {
                    return aEngine.SetQoSEx(name, qos->PrefetchSize, qos->PrefetchCount, qos->Global,
                                            timeout);
                });
        if (channel.Confirm && ChannelUsable(aEngine, "confirm mode" + OnChannel(name), name))
            RecoveryStep(aEngine, "confirm mode" + OnChannel(name), name,
                         [&] { return aEngine.SelectConfirmEx(name, timeout); });
    }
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
        {
            std::lock_guard guard(FRecoveryLock);
            FRecoveryDeclaredQueue.clear();
        }
        const std::string asked = queue.ServerNamed ? std::string() : queue.Name;
        if (!step("queue " + queue.Name, [&] {
                return aEngine.DeclareQueueEx(on, asked, false, queue.Durable, queue.Exclusive,
                                              queue.AutoDelete, false, timeout, queue.Arguments);
            }))
            continue;
        if (!queue.ServerNamed) continue;
        std::string renamed;
        {
            std::lock_guard guard(FRecoveryLock);
            renamed = FRecoveryDeclaredQueue;
        }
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
    // Queue names as they are now, after any rename.
    for (const TkezAMQPRecordedConsumer& consumer : FTopology.Snapshot().Consumers) {
        const std::string entity = "consumer " + consumer.Tag + OnChannel(consumer.Channel);
        if (!aEngine.Opened() || !ChannelUsable(aEngine, entity, consumer.Channel)) continue;
        RecoveryStep(aEngine, entity, consumer.Channel, [&] {
            return aEngine.ConsumeEx(consumer.Channel, consumer.Queue, consumer.Tag, consumer.NoLocal,
                                     consumer.NoAck, consumer.Exclusive, timeout, consumer.Arguments);
        });
    }
}

} // namespace kez
