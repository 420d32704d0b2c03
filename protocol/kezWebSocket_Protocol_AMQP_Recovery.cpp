// The component's side of the recovery: what the engine reports goes to the recovery part, which keeps the
// record, before the application hears of it.
#include "kezWebSocket_Protocol_AMQP_Client.h"

namespace kez {

void TkezWSProtocol_AMQP_Client_Base::WireRecoveryEvents(TkezWSAMQPMessage& aEngine) {
    // The engine owns the handler, so its address stays valid for every call.
    aEngine.OnAMQPMethodWritten = [gate = FGate, this,
                                   engine = &aEngine](TObject*, uint16_t aChannel,
                                                      const TkezAMQPFramePayload_Method& aMethod) {
        if (aChannel == 0 || !FRecovery.Recording()) return;
        if (const auto entry = gate->Enter()) FRecovery.MethodWritten(*engine, aChannel, aMethod);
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
            if (!entry || FRecovery.FromRecoveryChannel(aChannel)) return;
            FRecovery.ChannelClosed(thisEngine(), aChannel, aAck);
            Raise(OnAMQPChannelClose, aChannel, aClose, aAck);
        };
    aEngine.OnAMQPQueueDeclare = [gate = FGate, this](TObject*, const std::string& aChannel,
                                                      const std::string& aQueue, int32_t aMessages,
                                                      int32_t aConsumers) {
        const auto entry = gate->Enter();
        if (!entry) return;
        FRecovery.QueueDeclared(aChannel, aQueue);
        if (!FRecovery.FromRecoveryChannel(aChannel))
            Raise(OnAMQPQueueDeclare, aChannel, aQueue, aMessages, aConsumers);
    };
    aEngine.OnAMQPBasicConsume = [gate = FGate, this](TObject*, const std::string& aChannel,
                                                      const std::string& aTag) {
        const auto entry = gate->Enter();
        if (!entry) return;
        FRecovery.ConsumeStarted(aChannel, aTag);
        Raise(OnAMQPBasicConsume, aChannel, aTag);
    };
    aEngine.OnAMQPBasicCancel = [gate = FGate, this, thisEngine](TObject*, const std::string& aChannel,
                                                                 const std::string& aTag) {
        const auto entry = gate->Enter();
        if (!entry) return;
        FRecovery.ConsumerCancelled(thisEngine(), aChannel, aTag);
        Raise(OnAMQPBasicCancel, aChannel, aTag);
    };
}

} // namespace kez
