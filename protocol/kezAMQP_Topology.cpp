/*
 * Builds the record from each method the client writes, under FLock. An open, a QoS or a confirm
 * select attaches to a recorded channel; declares and binds add or replace entries; deletes,
 * unbinds and closes remove them along with whatever depends on them. A declare or consume whose
 * name or tag the broker picks waits in a per-channel queue until QueueDeclared or ConsumeStarted
 * pairs it with its reply, in order. Snapshot hands recovery a copy, and the private helpers
 * expect FLock already held.
 */
#include "kezAMQP_Topology.h"

#include "kezAMQP_Classes_Basic.h"
#include "kezAMQP_Classes_Queue.h"

#include <algorithm>

namespace kez {

namespace {

template <typename T>
const T& As(const TkezAMQPFramePayload_Method& aMethod) {
    // Unchecked downcast: MethodWritten calls it only in the case of the matching method id.
    return static_cast<const T&>(aMethod);
}

template <typename TBind>
TkezAMQPRecordedBinding ExchangeBinding(const TBind& aBind) {
    // Built the same way for bind and unbind. Under the defaulted ==, an unbind removes a binding
    // only when the destination, source, routing key and arguments all match.
    return {true, aBind.Destination(), aBind.Source(), aBind.RoutingKey(), aBind.ArgumentTable()};
}

template <typename TBind>
TkezAMQPRecordedBinding QueueBinding(const TBind& aBind) {
    return {false, aBind.Queue(), aBind.Exchange(), aBind.RoutingKey(), aBind.ArgumentTable()};
}

} // namespace

// Replaces the item with the same key, or adds it at the end.
template <typename T, typename Key>
void TkezAMQPTopology::Upsert(std::vector<T>& aList, T aItem, Key aKey) {
    // Linear search by key; a replaced item keeps its place, so a snapshot stays in the order
    // things were first made.
    const auto found = std::find_if(aList.begin(), aList.end(),
                                    [&](const T& aOther) { return aKey(aOther) == aKey(aItem); });
    if (found != aList.end())
        *found = std::move(aItem);
    else
        aList.push_back(std::move(aItem));
}

TkezAMQPRecordedChannel* TkezAMQPTopology::FindChannel(const std::string& aName) {
    const auto found = std::find_if(FRecord.Channels.begin(), FRecord.Channels.end(),
                                    [&](const auto& aChannel) { return aChannel.Name == aName; });
    // The pointer is valid only until FRecord.Channels changes, and the caller holds FLock.
    return found == FRecord.Channels.end() ? nullptr : &*found;
}

void TkezAMQPTopology::MethodWritten(const std::string& aChannel,
                                     const TkezAMQPFramePayload_Method& aMethod) {
    std::lock_guard guard(FLock);
    switch (aMethod.MethodId()) {
    case amqpChannOpen:
        // A second open of a recorded name keeps its QoS and confirm mode.
        if (!FindChannel(aChannel)) {
            TkezAMQPRecordedChannel channel;
            channel.Name = aChannel;
            FRecord.Channels.push_back(std::move(channel));
        }
        break;
    case amqpChannClose:
        // Closed by the application: nothing of it comes back, whether or not the broker answers.
        std::erase_if(FRecord.Channels, [&](const auto& aRecorded) { return aRecorded.Name == aChannel; });
        std::erase_if(FRecord.Consumers,
                      [&](const auto& aConsumer) { return aConsumer.Channel == aChannel; });
        // Dropping its pending replies stops a late reply from pairing with a declare or consume
        // on a channel reopened under the same name.
        FPendingDeclares.erase(aChannel);
        FPendingConsumes.erase(aChannel);
        break;
    case amqpBasicQos:
        if (TkezAMQPRecordedChannel* channel = FindChannel(aChannel)) {
            const auto& qos = As<TkezAMQPFramePayload_Method_BasicQoS>(aMethod);
            (qos.Global() ? channel->GlobalQoS : channel->ConsumerQoS) =
                TkezAMQPRecordedQoS{qos.PrefetchSize(), qos.PrefetchCount(), qos.Global()};
        }
        break;
    case amqpConfirmSelect:
        if (TkezAMQPRecordedChannel* channel = FindChannel(aChannel)) channel->Confirm = true;
        break;
    case amqpExchDeclare: {
        const auto& declare = As<TkezAMQPFramePayload_Method_ExchangeDeclare>(aMethod);
        // A passive declare only checks, so it records nothing; a passive declare that waits still
        // queues an empty slot below, which keeps the pairing in order.
        if (declare.Passive()) break;
        Upsert(FRecord.Exchanges,
               TkezAMQPRecordedExchange{declare.Exchange(), declare.ExchangeType(), declare.Durable(),
                                        declare.AutoDelete(), declare.Internal(), declare.ArgumentTable()},
               [](const auto& aExchange) { return aExchange.Name; });
        break;
    }
    case amqpExchDelete:
        DeleteExchange(As<TkezAMQPFramePayload_Method_ExchangeDelete>(aMethod).Exchange());
        break;
    case amqpQueueDeclare: {
        const auto& declare = As<TkezAMQPFramePayload_Method_QueueDeclare>(aMethod);
        TkezAMQPRecordedQueue queue{declare.Queue(),      declare.Durable(),       declare.Exclusive(),
                                    declare.AutoDelete(), declare.ArgumentTable(), declare.Queue().empty()};
        std::optional<TkezAMQPRecordedQueue> onReply;
        if (!declare.Passive()) {
            if (queue.ServerNamed)
                onReply = std::move(queue);
            else
                Upsert(FRecord.Queues, std::move(queue), [](const auto& aQueue) { return aQueue.Name; });
        }
        // A reply comes for every declare that waits, and pairs with the declare in order.
        if (!declare.NoWait()) FPendingDeclares[aChannel].push_back(std::move(onReply));
        break;
    }
    case amqpQueueDelete: DeleteQueue(As<TkezAMQPFramePayload_Method_QueueDelete>(aMethod).Queue()); break;
    case amqpQueueBind: {
        TkezAMQPRecordedBinding binding = QueueBinding(As<TkezAMQPFramePayload_Method_QueueBind>(aMethod));
        // A binding the record already holds is not added twice.
        if (std::find(FRecord.Bindings.begin(), FRecord.Bindings.end(), binding) == FRecord.Bindings.end())
            FRecord.Bindings.push_back(std::move(binding));
        break;
    }
    case amqpQueueUnBind:
        std::erase(FRecord.Bindings, QueueBinding(As<TkezAMQPFramePayload_Method_QueueUnBind>(aMethod)));
        break;
    case amqpExchBind: {
        TkezAMQPRecordedBinding binding =
            ExchangeBinding(As<TkezAMQPFramePayload_Method_ExchangeBind>(aMethod));
        if (std::find(FRecord.Bindings.begin(), FRecord.Bindings.end(), binding) == FRecord.Bindings.end())
            FRecord.Bindings.push_back(std::move(binding));
        break;
    }
    case amqpExchUnBind:
        std::erase(FRecord.Bindings,
                   ExchangeBinding(As<TkezAMQPFramePayload_Method_ExchangeUnBind>(aMethod)));
        break;
    case amqpBasicConsume: {
        const auto& consume = As<TkezAMQPFramePayload_Method_BasicConsume>(aMethod);
        TkezAMQPRecordedConsumer consumer{
            aChannel,        consume.Queue(),     consume.ConsumerTag(),  consume.NoLocal(),
            consume.NoAck(), consume.Exclusive(), consume.ArgumentTable()};
        std::optional<TkezAMQPRecordedConsumer> onReply;
        // A tag the broker chooses is known from its reply only; without one (no-wait), it is never known.
        if (consumer.Tag.empty())
            onReply = std::move(consumer);
        else
            Upsert(FRecord.Consumers, std::move(consumer),
                   [](const auto& aConsumer) { return aConsumer.Tag; });
        if (!consume.NoWait()) FPendingConsumes[aChannel].push_back(std::move(onReply));
        break;
    }
    case amqpBasicCancel:
        // true: a cancel by the client may also delete an auto-delete queue it leaves unconsumed.
        CancelConsumer(As<TkezAMQPFramePayload_Method_BasicCancel>(aMethod).ConsumerTag(), true);
        break;
    default: break;
    }
}

void TkezAMQPTopology::QueueDeclared(const std::string& aChannel, const std::string& aQueue) {
    std::lock_guard guard(FLock);
    auto pending = FPendingDeclares.find(aChannel);
    // A reply with nothing pending on the channel is ignored.
    if (pending == FPendingDeclares.end() || pending->second.empty()) return;
    std::optional<TkezAMQPRecordedQueue> queue = std::move(pending->second.front());
    pending->second.pop_front();
    if (!queue) return;
    queue->Name = aQueue;
    // If a queue of that name is already recorded, this one replaces it.
    Upsert(FRecord.Queues, std::move(*queue), [](const auto& aRecorded) { return aRecorded.Name; });
}

void TkezAMQPTopology::ConsumeStarted(const std::string& aChannel, const std::string& aTag) {
    std::lock_guard guard(FLock);
    auto pending = FPendingConsumes.find(aChannel);
    // As in QueueDeclared: the oldest waiting consume takes the tag, and nullopt means its tag was
    // already recorded.
    if (pending == FPendingConsumes.end() || pending->second.empty()) return;
    std::optional<TkezAMQPRecordedConsumer> consumer = std::move(pending->second.front());
    pending->second.pop_front();
    if (!consumer) return;
    consumer->Tag = aTag;
    Upsert(FRecord.Consumers, std::move(*consumer), [](const auto& aRecorded) { return aRecorded.Tag; });
}

void TkezAMQPTopology::ConsumerCancelled(const std::string& aTag) {
    std::lock_guard guard(FLock);
    CancelConsumer(aTag, false);
}

// Caller holds FLock. E.g. an auto-delete queue q consumed by c1 and c2: a client cancel of c1
// keeps q, and a client cancel of c2 then removes q with its bindings. A broker cancel never
// removes the queue.
void TkezAMQPTopology::CancelConsumer(const std::string& aTag, bool aByClient) {
    const auto found = std::find_if(FRecord.Consumers.begin(), FRecord.Consumers.end(),
                                    [&](const auto& aConsumer) { return aConsumer.Tag == aTag; });
    if (found == FRecord.Consumers.end()) return;
    const std::string queue = found->Queue;
    FRecord.Consumers.erase(found);
    if (!aByClient) return;
    // The broker deletes an auto-delete queue when its last consumer goes.
    const bool consumed = std::any_of(FRecord.Consumers.begin(), FRecord.Consumers.end(),
                                      [&](const auto& aConsumer) { return aConsumer.Queue == queue; });
    const auto recorded = std::find_if(FRecord.Queues.begin(), FRecord.Queues.end(),
                                       [&](const auto& aQueue) { return aQueue.Name == queue; });
    if (!consumed && recorded != FRecord.Queues.end() && recorded->AutoDelete) DeleteQueue(queue);
}

void TkezAMQPTopology::ChannelClosed(const std::string& aChannel) {
    // Passed through MethodWritten, so a close from the broker clears the same things as one the
    // application writes; the lock is taken there.
    TkezAMQPFramePayload_Method_ChannelClose close;
    MethodWritten(aChannel, close);
}

// Caller holds FLock. Also drops bindings into the queue and consumers on it; exchange bindings
// are left alone.
void TkezAMQPTopology::DeleteQueue(const std::string& aName) {
    std::erase_if(FRecord.Queues, [&](const auto& aQueue) { return aQueue.Name == aName; });
    std::erase_if(FRecord.Bindings, [&](const auto& aBinding) {
        return !aBinding.ToExchange && aBinding.Destination == aName;
    });
    std::erase_if(FRecord.Consumers, [&](const auto& aConsumer) { return aConsumer.Queue == aName; });
}

// Drops bindings whose source is the exchange, and exchange-to-exchange bindings into it.
void TkezAMQPTopology::DeleteExchange(const std::string& aName) {
    std::erase_if(FRecord.Exchanges, [&](const auto& aExchange) { return aExchange.Name == aName; });
    std::erase_if(FRecord.Bindings, [&](const auto& aBinding) {
        return aBinding.Source == aName || (aBinding.ToExchange && aBinding.Destination == aName);
    });
}

// Queue, bindings and consumers all change under one lock, so no snapshot sees a half-renamed
// queue.
void TkezAMQPTopology::RenameQueue(const std::string& aOld, const std::string& aNew) {
    std::lock_guard guard(FLock);
    for (auto& queue : FRecord.Queues)
        if (queue.Name == aOld) queue.Name = aNew;
    for (auto& binding : FRecord.Bindings)
        if (!binding.ToExchange && binding.Destination == aOld) binding.Destination = aNew;
    for (auto& consumer : FRecord.Consumers)
        if (consumer.Queue == aOld) consumer.Queue = aNew;
}

// Server-named queues and broker-tagged consumers still waiting here are dropped without ever
// being recorded.
void TkezAMQPTopology::ForgetPendingReplies() {
    std::lock_guard guard(FLock);
    FPendingDeclares.clear();
    FPendingConsumes.clear();
}

void TkezAMQPTopology::Clear() {
    std::lock_guard guard(FLock);
    FRecord = {};
    FPendingDeclares.clear();
    FPendingConsumes.clear();
}

bool TkezAMQPTopology::ConfirmChannel(const std::string& aChannel) const {
    std::lock_guard guard(FLock);
    // False for a channel that is not recorded.
    return std::any_of(FRecord.Channels.begin(), FRecord.Channels.end(), [&](const auto& aRecorded) {
        return aRecorded.Name == aChannel && aRecorded.Confirm;
    });
}

TkezAMQPTopologySnapshot TkezAMQPTopology::Snapshot() const {
    // The copy is taken under the lock; the caller reads it without one, and it may already be
    // stale.
    std::lock_guard guard(FLock);
    return FRecord;
}

} // namespace kez
