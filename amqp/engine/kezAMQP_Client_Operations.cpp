// Channel, exchange, queue, consumer, acknowledgement and transaction operations, and the events of their
// replies.
#include "kezAMQP_Client.h"

#include "kezBase_Format.h"

namespace kez {

// --- channels ---

void TkezAMQP_Client::OpenChannel(const std::string& aChannel) {
    // AddChannel returns 0 when the name is already registered, which is never a usable number
    // here because AMQP keeps channel 0 for the connection itself; the throw happens before
    // anything is written, so a duplicate name sends nothing to the broker.
    const uint16_t number = Channels().AddChannel(aChannel);
    if (number == 0) throw std::runtime_error(Format("Channel: %s already exists.", {aChannel}));
    // Channel.open carries no fields the caller chooses, so the payload is left as constructed and
    // only the channel number matters.
    WriteMethod<TkezAMQPFramePayload_Method_ChannelOpen>(number, [](auto&) {});
}

// Wraps OpenChannel in Synchronous with aTimeout and returns what Synchronous reports; the
// duplicate-name exception is thrown inside that call.
bool TkezAMQP_Client::OpenChannelEx(const std::string& aChannel, int32_t aTimeout) {
    return Synchronous(aTimeout, [&] { OpenChannel(aChannel); });
}

// Handles the broker's confirmation that a channel opened; a frame whose channel ReplyEntry cannot
// match is dropped without an event.
void TkezAMQP_Client::DoChannelOpenOk(TkezAMQPFrame& aFrame, TkezAMQPFramePayload_Method_ChannelOpenOk&) {
    if (const TEntryPtr entry = ReplyEntry(aFrame)) {
        // The entry records amqpChannOpenOk as its method id before the event fires, so a handler
        // that inspects the channel already sees it as opened.
        entry->SetMethodId(amqpChannOpenOk);
        OnAMQPChannelOpen.Fire(this, entry->Channel());
    }
}

// --- exchanges ---

// A reply reports the names of the request it answers (AnsweredRequest): the oldest of its kind on the
// channel, as AMQP answers a channel's requests in order.

void TkezAMQP_Client::DeclareExchange(const std::string& aChannel, const std::string& aExchange,
                                      const std::string& aExchangeType, bool aPassive, bool aDurable,
                                      bool aAutoDelete, bool aInternal, bool aNoWait,
                                      const TkezAMQPArgumentTable& aArguments) {
    // The channel is looked up by name, and its wire number is what the frame is addressed to; the
    // name itself never goes on the wire.
    const TEntryPtr entry = DoGetChannel(aChannel);
    // Every flag is written as given, including aPassive and aNoWait, so their meaning on the
    // broker follows the AMQP exchange.declare method.
    WriteMethod<TkezAMQPFramePayload_Method_ExchangeDeclare>(entry->Number(), [&](auto& a) {
        a.SetExchange(aExchange);
        a.SetExchangeType(aExchangeType);
        a.SetPassive(aPassive);
        a.SetDurable(aDurable);
        a.SetAutoDelete(aAutoDelete);
        a.SetInternal(aInternal);
        a.SetNoWait(aNoWait);
        a.SetArgumentTable(aArguments);
    });
}

// The Ex variants share one shape: they run the plain method inside Synchronous with aTimeout and
// return its bool, here with aNoWait passed through unchanged.
bool TkezAMQP_Client::DeclareExchangeEx(const std::string& aChannel, const std::string& aExchange,
                                        const std::string& aExchangeType, bool aPassive, bool aDurable,
                                        bool aAutoDelete, bool aInternal, bool aNoWait, int32_t aTimeout,
                                        const TkezAMQPArgumentTable& aArguments) {
    return Synchronous(aTimeout, [&] {
        DeclareExchange(aChannel, aExchange, aExchangeType, aPassive, aDurable, aAutoDelete, aInternal,
                        aNoWait, aArguments);
    });
}

// Writes exchange.delete on the named channel; aIfUnused is passed through for the broker to
// enforce.
void TkezAMQP_Client::DeleteExchange(const std::string& aChannel, const std::string& aExchange,
                                     bool aIfUnused, bool aNoWait) {
    const TEntryPtr entry = DoGetChannel(aChannel);
    WriteMethod<TkezAMQPFramePayload_Method_ExchangeDelete>(entry->Number(), [&](auto& a) {
        a.SetExchange(aExchange);
        a.SetIfUnused(aIfUnused);
        a.SetNoWait(aNoWait);
    });
}

bool TkezAMQP_Client::DeleteExchangeEx(const std::string& aChannel, const std::string& aExchange,
                                       bool aIfUnused, bool aNoWait, int32_t aTimeout) {
    return Synchronous(aTimeout, [&] { DeleteExchange(aChannel, aExchange, aIfUnused, aNoWait); });
}

// The handler is tested before AnsweredRequest runs, so the pending request is only searched when
// someone listens; with no matching request the event still fires, with an empty exchange name.
void TkezAMQP_Client::DoExchangeDeclareOk(TkezAMQPFrame& aFrame,
                                          TkezAMQPFramePayload_Method_ExchangeDeclareOk&) {
    if (const TEntryPtr entry = ReplyEntry(aFrame); entry && OnAMQPExchangeDeclare) {
        const auto* declare = AnsweredRequest<TkezAMQPFramePayload_Method_ExchangeDeclare>(*entry);
        OnAMQPExchangeDeclare(this, entry->Channel(), declare ? declare->Exchange() : std::string());
    }
}

// Same pattern as the declare reply: the deleted exchange's name comes from the request this reply
// answers, because exchange.delete-ok carries no name of its own.
void TkezAMQP_Client::DoExchangeDeleteOk(TkezAMQPFrame& aFrame,
                                         TkezAMQPFramePayload_Method_ExchangeDeleteOk&) {
    if (const TEntryPtr entry = ReplyEntry(aFrame); entry && OnAMQPExchangeDelete) {
        const auto* deletion = AnsweredRequest<TkezAMQPFramePayload_Method_ExchangeDelete>(*entry);
        OnAMQPExchangeDelete(this, entry->Channel(), deletion ? deletion->Exchange() : std::string());
    }
}

// --- queues ---

void TkezAMQP_Client::DeclareQueue(const std::string& aChannel, const std::string& aQueue, bool aPassive,
                                   bool aDurable, bool aExclusive, bool aAutoDelete, bool aNoWait,
                                   const TkezAMQPArgumentTable& aArguments) {
    // Unlike the exchange methods, the channel lookup is inlined into the call; the entry is only
    // needed for its number.
    WriteMethod<TkezAMQPFramePayload_Method_QueueDeclare>(DoGetChannel(aChannel)->Number(), [&](auto& a) {
        a.SetQueue(aQueue);
        a.SetPassive(aPassive);
        a.SetDurable(aDurable);
        a.SetExclusive(aExclusive);
        a.SetAutoDelete(aAutoDelete);
        a.SetNoWait(aNoWait);
        a.SetArgumentTable(aArguments);
    });
}

// aNoWait is passed through to DeclareQueue, so a true value asks the broker for no declare-ok
// while Synchronous is still used.
bool TkezAMQP_Client::DeclareQueueEx(const std::string& aChannel, const std::string& aQueue, bool aPassive,
                                     bool aDurable, bool aExclusive, bool aAutoDelete, bool aNoWait,
                                     int32_t aTimeout, const TkezAMQPArgumentTable& aArguments) {
    return Synchronous(aTimeout, [&] {
        DeclareQueue(aChannel, aQueue, aPassive, aDurable, aExclusive, aAutoDelete, aNoWait, aArguments);
    });
}

// An exchange-to-exchange binding and its removal: the same arguments, written alike.
template <typename TArguments>
void TkezAMQP_Client::WriteExchangeBinding(const TEntryPtr& aEntry, const std::string& aDestination,
                                           const std::string& aSource, const std::string& aRoutingKey,
                                           bool aNoWait, const TkezAMQPArgumentTable& aArguments) {
    // Both exchange.bind and exchange.unbind have destination, source, routing key, nowait and
    // arguments, so one template serves both and the caller picks the payload type.
    WriteMethod<TArguments>(aEntry->Number(), [&](auto& a) {
        a.SetDestination(aDestination);
        a.SetSource(aSource);
        a.SetRoutingKey(aRoutingKey);
        a.SetNoWait(aNoWait);
        a.SetArgumentTable(aArguments);
    });
}

void TkezAMQP_Client::BindExchange(const std::string& aChannel, const std::string& aDestination,
                                   const std::string& aSource, const std::string& aRoutingKey, bool aNoWait,
                                   const TkezAMQPArgumentTable& aArguments) {
    const TEntryPtr entry = DoGetChannel(aChannel);
    // The payload type chosen here is the only difference from UnBindExchange.
    WriteExchangeBinding<TkezAMQPFramePayload_Method_ExchangeBind>(entry, aDestination, aSource, aRoutingKey,
                                                                   aNoWait, aArguments);
}

bool TkezAMQP_Client::BindExchangeEx(const std::string& aChannel, const std::string& aDestination,
                                     const std::string& aSource, const std::string& aRoutingKey, bool aNoWait,
                                     int32_t aTimeout, const TkezAMQPArgumentTable& aArguments) {
    // With nowait the broker sends no bind-ok, so nothing could be waited for: the request is
    // written directly and true is returned through the comma operator without calling
    // Synchronous.
    if (aNoWait) return BindExchange(aChannel, aDestination, aSource, aRoutingKey, true, aArguments), true;
    // Otherwise nowait is forced to false, so the broker does reply and Synchronous has an answer
    // to wait for.
    return Synchronous(
        aTimeout, [&] { BindExchange(aChannel, aDestination, aSource, aRoutingKey, false, aArguments); });
}

void TkezAMQP_Client::UnBindExchange(const std::string& aChannel, const std::string& aDestination,
                                     const std::string& aSource, const std::string& aRoutingKey, bool aNoWait,
                                     const TkezAMQPArgumentTable& aArguments) {
    const TEntryPtr entry = DoGetChannel(aChannel);
    WriteExchangeBinding<TkezAMQPFramePayload_Method_ExchangeUnBind>(entry, aDestination, aSource,
                                                                     aRoutingKey, aNoWait, aArguments);
}

bool TkezAMQP_Client::UnBindExchangeEx(const std::string& aChannel, const std::string& aDestination,
                                       const std::string& aSource, const std::string& aRoutingKey,
                                       bool aNoWait, int32_t aTimeout,
                                       const TkezAMQPArgumentTable& aArguments) {
    // Same split as BindExchangeEx: a nowait unbind is written at once and reported as true, and a
    // waited one forces nowait off.
    if (aNoWait) return UnBindExchange(aChannel, aDestination, aSource, aRoutingKey, true, aArguments), true;
    return Synchronous(
        aTimeout, [&] { UnBindExchange(aChannel, aDestination, aSource, aRoutingKey, false, aArguments); });
}

// Exchange.bind-ok has no fields, so destination and source are taken from the request it answers;
// each falls back to an empty string on its own if no request is found.
void TkezAMQP_Client::DoExchangeBindOk(TkezAMQPFrame& aFrame, TkezAMQPFramePayload_Method_ExchangeBindOk&) {
    if (const TEntryPtr entry = ReplyEntry(aFrame); entry && OnAMQPExchangeBind) {
        const auto* bind = AnsweredRequest<TkezAMQPFramePayload_Method_ExchangeBind>(*entry);
        OnAMQPExchangeBind(this, entry->Channel(), bind ? bind->Destination() : std::string(),
                           bind ? bind->Source() : std::string());
    }
}

// Mirrors the bind reply, reading destination and source from the oldest pending unbind request on
// the channel.
void TkezAMQP_Client::DoExchangeUnBindOk(TkezAMQPFrame& aFrame,
                                         TkezAMQPFramePayload_Method_ExchangeUnBindOk&) {
    if (const TEntryPtr entry = ReplyEntry(aFrame); entry && OnAMQPExchangeUnBind) {
        const auto* unbind = AnsweredRequest<TkezAMQPFramePayload_Method_ExchangeUnBind>(*entry);
        OnAMQPExchangeUnBind(this, entry->Channel(), unbind ? unbind->Destination() : std::string(),
                             unbind ? unbind->Source() : std::string());
    }
}

void TkezAMQP_Client::BindQueue(const std::string& aChannel, const std::string& aQueue,
                                const std::string& aExchange, const std::string& aRoutingKey, bool aNoWait,
                                const TkezAMQPArgumentTable& aArguments) {
    // Writes queue.bind; an empty routing key and arguments table are written as they are.
    const TEntryPtr entry = DoGetChannel(aChannel);
    WriteMethod<TkezAMQPFramePayload_Method_QueueBind>(entry->Number(), [&](auto& a) {
        a.SetQueue(aQueue);
        a.SetExchange(aExchange);
        a.SetRoutingKey(aRoutingKey);
        a.SetNoWait(aNoWait);
        a.SetArgumentTable(aArguments);
    });
}

bool TkezAMQP_Client::BindQueueEx(const std::string& aChannel, const std::string& aQueue,
                                  const std::string& aExchange, const std::string& aRoutingKey, bool aNoWait,
                                  int32_t aTimeout, const TkezAMQPArgumentTable& aArguments) {
    // aNoWait is passed through here, unlike BindExchangeEx, which handles a nowait request
    // separately.
    return Synchronous(aTimeout,
                       [&] { BindQueue(aChannel, aQueue, aExchange, aRoutingKey, aNoWait, aArguments); });
}

// Takes no nowait flag, since AMQP queue.unbind has none and the broker always answers with
// unbind-ok.
void TkezAMQP_Client::UnBindQueue(const std::string& aChannel, const std::string& aQueue,
                                  const std::string& aExchange, const std::string& aRoutingKey,
                                  const TkezAMQPArgumentTable& aArguments) {
    const TEntryPtr entry = DoGetChannel(aChannel);
    WriteMethod<TkezAMQPFramePayload_Method_QueueUnBind>(entry->Number(), [&](auto& a) {
        a.SetQueue(aQueue);
        a.SetExchange(aExchange);
        a.SetRoutingKey(aRoutingKey);
        a.SetArgumentTable(aArguments);
    });
}

bool TkezAMQP_Client::UnBindQueueEx(const std::string& aChannel, const std::string& aQueue,
                                    const std::string& aExchange, const std::string& aRoutingKey,
                                    int32_t aTimeout, const TkezAMQPArgumentTable& aArguments) {
    // Because queue.unbind always draws a reply, this wrapper needs no nowait handling.
    return Synchronous(aTimeout, [&] { UnBindQueue(aChannel, aQueue, aExchange, aRoutingKey, aArguments); });
}

// Writes queue.purge; the count of removed messages arrives later in purge-ok and is reported by
// DoQueuePurgeOk.
void TkezAMQP_Client::PurgeQueue(const std::string& aChannel, const std::string& aQueue, bool aNoWait) {
    const TEntryPtr entry = DoGetChannel(aChannel);
    WriteMethod<TkezAMQPFramePayload_Method_QueuePurge>(entry->Number(), [&](auto& a) {
        a.SetQueue(aQueue);
        a.SetNoWait(aNoWait);
    });
}

// Passes aNoWait through; with it set, the broker sends no purge-ok for DoQueuePurgeOk to report.
bool TkezAMQP_Client::PurgeQueueEx(const std::string& aChannel, const std::string& aQueue, bool aNoWait,
                                   int32_t aTimeout) {
    return Synchronous(aTimeout, [&] { PurgeQueue(aChannel, aQueue, aNoWait); });
}

// aIfUnused and aIfEmpty are written as given; if both are set, the broker applies both
// conditions.
void TkezAMQP_Client::DeleteQueue(const std::string& aChannel, const std::string& aQueue, bool aIfUnused,
                                  bool aIfEmpty, bool aNoWait) {
    const TEntryPtr entry = DoGetChannel(aChannel);
    WriteMethod<TkezAMQPFramePayload_Method_QueueDelete>(entry->Number(), [&](auto& a) {
        a.SetQueue(aQueue);
        a.SetIfUnused(aIfUnused);
        a.SetIfEmpty(aIfEmpty);
        a.SetNoWait(aNoWait);
    });
}

bool TkezAMQP_Client::DeleteQueueEx(const std::string& aChannel, const std::string& aQueue, bool aIfUnused,
                                    bool aIfEmpty, bool aNoWait, int32_t aTimeout) {
    return Synchronous(aTimeout, [&] { DeleteQueue(aChannel, aQueue, aIfUnused, aIfEmpty, aNoWait); });
}

// The queue name comes from the reply, not from the request, because a declare with an empty name
// lets the broker choose one and only declare-ok tells the client what it is.
void TkezAMQP_Client::DoQueueDeclareOk(TkezAMQPFrame& aFrame,
                                       TkezAMQPFramePayload_Method_QueueDeclareOk& aPayload) {
    // Message and consumer counts are the broker's figures at the moment it answered.
    if (const TEntryPtr entry = ReplyEntry(aFrame))
        OnAMQPQueueDeclare.Fire(this, entry->Channel(), aPayload.Queue(), aPayload.MessageCount(),
                                aPayload.ConsumerCount());
}

void TkezAMQP_Client::DoQueueBindOk(TkezAMQPFrame& aFrame, TkezAMQPFramePayload_Method_QueueBindOk&) {
    if (const TEntryPtr entry = ReplyEntry(aFrame); entry && OnAMQPQueueBind) {
        const auto* bind = AnsweredRequest<TkezAMQPFramePayload_Method_QueueBind>(*entry);
        OnAMQPQueueBind(this, entry->Channel(), bind ? bind->Queue() : std::string(),
                        bind ? bind->Exchange() : std::string());
    }
}

// Same as the bind reply, matched against the oldest pending queue.unbind on the channel.
void TkezAMQP_Client::DoQueueUnBindOk(TkezAMQPFrame& aFrame, TkezAMQPFramePayload_Method_QueueUnBindOk&) {
    if (const TEntryPtr entry = ReplyEntry(aFrame); entry && OnAMQPQueueUnBind) {
        const auto* unbind = AnsweredRequest<TkezAMQPFramePayload_Method_QueueUnBind>(*entry);
        OnAMQPQueueUnBind(this, entry->Channel(), unbind ? unbind->Queue() : std::string(),
                          unbind ? unbind->Exchange() : std::string());
    }
}

// The queue name comes from the matched request and the message count from the reply, so an
// unmatched reply still reports the count with an empty name.
void TkezAMQP_Client::DoQueuePurgeOk(TkezAMQPFrame& aFrame,
                                     TkezAMQPFramePayload_Method_QueuePurgeOk& aPayload) {
    if (const TEntryPtr entry = ReplyEntry(aFrame); entry && OnAMQPQueuePurge) {
        const auto* purge = AnsweredRequest<TkezAMQPFramePayload_Method_QueuePurge>(*entry);
        OnAMQPQueuePurge(this, entry->Channel(), purge ? purge->Queue() : std::string(),
                         aPayload.MessageCount());
    }
}

// As with purge, the name comes from the request and the count of deleted messages from the reply.
void TkezAMQP_Client::DoQueueDeleteOk(TkezAMQPFrame& aFrame,
                                      TkezAMQPFramePayload_Method_QueueDeleteOk& aPayload) {
    if (const TEntryPtr entry = ReplyEntry(aFrame); entry && OnAMQPQueueDelete) {
        const auto* deletion = AnsweredRequest<TkezAMQPFramePayload_Method_QueueDelete>(*entry);
        OnAMQPQueueDelete(this, entry->Channel(), deletion ? deletion->Queue() : std::string(),
                          aPayload.MessageCount());
    }
}

// --- QoS and consumers ---

void TkezAMQP_Client::SetQoS(const std::string& aChannel, uint32_t aPrefetchSize, uint16_t aPrefetchCount,
                             bool aGlobal) {
    // The channel is resolved first, so an unknown channel fails before a payload is built.
    const TEntryPtr entry = DoGetChannel(aChannel);
    // The payload is built by hand rather than through the lambda form of WriteMethod, so the
    // channel entry can be given it before ownership moves.
    auto qos = std::make_unique<TkezAMQPFramePayload_Method_BasicQoS>();
    qos->SetPrefetchSize(aPrefetchSize);
    qos->SetPrefetchCount(aPrefetchCount);
    qos->SetGlobal(aGlobal);
    // This must come before the move below: after std::move the pointer is empty and qos can no
    // longer be dereferenced.
    entry->SetQoS(*qos);
    // The owning pointer is handed to WriteMethod; qos must not be used after this line.
    WriteMethod(entry->Number(), std::move(qos));
}

// aGlobal is passed to SetQoS, which decides the scope of the prefetch limits; the wrapper only
// adds the wait.
bool TkezAMQP_Client::SetQoSEx(const std::string& aChannel, uint32_t aPrefetchSize, uint16_t aPrefetchCount,
                               bool aGlobal, int32_t aTimeout) {
    return Synchronous(aTimeout, [&] { SetQoS(aChannel, aPrefetchSize, aPrefetchCount, aGlobal); });
}

// Reports the settings the broker confirmed: the matched request when one is found, else the
// settings last stored on the entry by SetQoS.
void TkezAMQP_Client::DoBasicQoSOk(TkezAMQPFrame& aFrame, TkezAMQPFramePayload_Method_BasicQoSOk&) {
    if (const TEntryPtr entry = ReplyEntry(aFrame); entry && OnAMQPBasicQoS) {
        if (const auto* qos = AnsweredRequest<TkezAMQPFramePayload_Method_BasicQoS>(*entry))
            OnAMQPBasicQoS(this, entry->Channel(), *qos);
        else
            OnAMQPBasicQoS(this, entry->Channel(), entry->QoS());
    }
}

// Writes basic.consume; an empty aConsumerTag is written as it is, and the tag actually in force
// arrives in consume-ok.
void TkezAMQP_Client::Consume(const std::string& aChannel, const std::string& aQueue,
                              const std::string& aConsumerTag, bool aNoLocal, bool aNoAck, bool aExclusive,
                              bool aNoWait, const TkezAMQPArgumentTable& aArguments) {
    WriteMethod<TkezAMQPFramePayload_Method_BasicConsume>(DoGetChannel(aChannel)->Number(), [&](auto& a) {
        a.SetQueue(aQueue);
        a.SetConsumerTag(aConsumerTag);
        a.SetNoLocal(aNoLocal);
        a.SetNoAck(aNoAck);
        a.SetExclusive(aExclusive);
        a.SetNoWait(aNoWait);
        a.SetArgumentTable(aArguments);
    });
}

// Nowait is always false here, so the broker replies with consume-ok and Synchronous has something
// to wait for; there is no nowait form of this wrapper.
bool TkezAMQP_Client::ConsumeEx(const std::string& aChannel, const std::string& aQueue,
                                const std::string& aConsumerTag, bool aNoLocal, bool aNoAck, bool aExclusive,
                                int32_t aTimeout, const TkezAMQPArgumentTable& aArguments) {
    return Synchronous(aTimeout, [&] {
        Consume(aChannel, aQueue, aConsumerTag, aNoLocal, aNoAck, aExclusive, false, aArguments);
    });
}

// Cancels the consumer with aConsumerTag on the named channel; with aNoWait the broker sends no
// cancel-ok.
void TkezAMQP_Client::CancelConsume(const std::string& aChannel, const std::string& aConsumerTag,
                                    bool aNoWait) {
    WriteMethod<TkezAMQPFramePayload_Method_BasicCancel>(DoGetChannel(aChannel)->Number(), [&](auto& a) {
        a.SetConsumerTag(aConsumerTag);
        a.SetNoWait(aNoWait);
    });
}

// Like ConsumeEx, nowait is forced off so that a cancel-ok always follows.
bool TkezAMQP_Client::CancelConsumeEx(const std::string& aChannel, const std::string& aConsumerTag,
                                      int32_t aTimeout) {
    return Synchronous(aTimeout, [&] { CancelConsume(aChannel, aConsumerTag, false); });
}

// The tag is read from the reply, so a consumer whose tag the broker generated is reported with
// that tag.
void TkezAMQP_Client::DoBasicConsumeOk(TkezAMQPFrame& aFrame,
                                       TkezAMQPFramePayload_Method_BasicConsumeOk& aPayload) {
    if (const TEntryPtr entry = ReplyEntry(aFrame))
        OnAMQPBasicConsume.Fire(this, entry->Channel(), aPayload.ConsumerTag());
}

// Reports the client's own cancel being confirmed; a broker-initiated cancel goes through
// DoBasicCancel instead.
void TkezAMQP_Client::DoBasicCancelOk(TkezAMQPFrame& aFrame,
                                      TkezAMQPFramePayload_Method_BasicCancelOk& aPayload) {
    if (const TEntryPtr entry = ReplyEntry(aFrame))
        OnAMQPBasicCancelConsume.Fire(this, entry->Channel(), aPayload.ConsumerTag());
}

// Handles a cancel sent by the broker.
void TkezAMQP_Client::DoBasicCancel(TkezAMQPFrame& aFrame, TkezAMQPFramePayload_Method_BasicCancel& aCancel) {
    // The broker expects the client to confirm, unless it said it would not wait.
    if (!aCancel.NoWait())
        WriteMethod<TkezAMQPFramePayload_Method_BasicCancelOk>(
            aFrame.Header().Channel(),
            [&](auto& aCancelOk) { aCancelOk.SetConsumerTag(aCancel.ConsumerTag()); });
    // The confirmation above is addressed by the frame's raw channel number and written before the
    // entry lookup, so the broker gets its cancel-ok even when ReplyEntry finds no entry and no
    // event fires.
    if (const TEntryPtr entry = ReplyEntry(aFrame))
        OnAMQPBasicCancel.Fire(this, entry->Channel(), aCancel.ConsumerTag());
}

// --- fetching, acknowledging, recovering ---

void TkezAMQP_Client::GetMessage(const std::string& aChannel, const std::string& aQueue, bool aNoAck) {
    // Writes basic.get; the broker answers either with a message or with get-empty.
    WriteMethod<TkezAMQPFramePayload_Method_BasicGet>(DoGetChannel(aChannel)->Number(), [&](auto& a) {
        a.SetQueue(aQueue);
        a.SetNoAck(aNoAck);
    });
}

// Unlike the other wrappers, this also passes amqpBasicGetEmpty to Synchronous, because a get can
// be answered with get-empty rather than a delivered message; aNoAck is always false, so a fetched
// message must be acknowledged.
bool TkezAMQP_Client::GetMessageEx(const std::string& aChannel, const std::string& aQueue, int32_t aTimeout) {
    return Synchronous(aTimeout, [&] { GetMessage(aChannel, aQueue, false); }, {amqpBasicGetEmpty});
}

// Uses GetChannel rather than DoGetChannel and checks the result, so an unknown channel name
// yields 0 instead of failing.
uint64_t TkezAMQP_Client::LastDeliveryTag(const std::string& aChannel) {
    const TEntryPtr entry = Channels().GetChannel(aChannel);
    return entry ? entry->LastDeliveryTag() : 0;
}

// The offset is also noted as a seen delivery tag, so LastDeliveryTag reports at least aOffset
// right after this call.
void TkezAMQP_Client::SetDeliveryTagOffset(const std::string& aChannel, uint64_t aOffset) {
    const TEntryPtr entry = DoGetChannel(aChannel);
    entry->SetDeliveryTagOffset(aOffset);
    entry->NoteDeliveryTag(aOffset);
}

// Turns a tag numbered across connections into the number the current connection uses: the wire
// tag is aTag minus the channel's offset.
uint64_t TkezAMQP_Client::WireDeliveryTag(const TkezAMQPChannelThreadItem& aEntry, uint64_t aTag) {
    const uint64_t offset = aEntry.DeliveryTagOffset();
    // Tag 0 (with multiple: everything outstanding) means the same on either connection.
    if (offset == 0 || aTag == 0) return aTag;
    // For example, with offset 100 a tag of 105 goes out as 5, while 100 or 50 throws before
    // anything is written.
    if (aTag <= offset)
        throw EkezAMQPStaleDeliveryTag(
            Format("Delivery tag %s on channel %s belongs to the connection that was lost: the broker has "
                   "requeued that message, and this connection cannot acknowledge it.",
                   {std::to_string(aTag), aEntry.Channel()}));
    // Cannot underflow: aTag is strictly greater than offset at this point.
    return aTag - offset;
}

// The tag is translated before the write, so a stale tag throws and no ack reaches the broker.
void TkezAMQP_Client::AckMessage(const std::string& aChannel, uint64_t aDeliveryTag, bool aMultiple) {
    const TEntryPtr entry = DoGetChannel(aChannel);
    const uint64_t tag = WireDeliveryTag(*entry, aDeliveryTag);
    WriteMethod<TkezAMQPFramePayload_Method_BasicAck>(entry->Number(), [&](auto& a) {
        a.SetDeliveryTag(tag);
        a.SetMultiple(aMultiple);
    });
}

// Translates the tag the same way as AckMessage; reject has no multiple flag, so it acts on one
// delivery only.
void TkezAMQP_Client::RejectMessage(const std::string& aChannel, uint64_t aDeliveryTag, bool aRequeue) {
    const TEntryPtr entry = DoGetChannel(aChannel);
    const uint64_t tag = WireDeliveryTag(*entry, aDeliveryTag);
    WriteMethod<TkezAMQPFramePayload_Method_BasicReject>(entry->Number(), [&](auto& a) {
        a.SetDeliveryTag(tag);
        a.SetRequeue(aRequeue);
    });
}

// With aMultiple and tag 0, the zero passes through WireDeliveryTag unchanged, so the nack covers
// everything outstanding on the channel.
void TkezAMQP_Client::NackMessage(const std::string& aChannel, uint64_t aDeliveryTag, bool aMultiple,
                                  bool aRequeue) {
    const TEntryPtr entry = DoGetChannel(aChannel);
    const uint64_t tag = WireDeliveryTag(*entry, aDeliveryTag);
    WriteMethod<TkezAMQPFramePayload_Method_BasicNack>(entry->Number(), [&](auto& a) {
        a.SetDeliveryTag(tag);
        a.SetMultiple(aMultiple);
        a.SetRequeue(aRequeue);
    });
}

// Writes basic.recover; aRequeue is passed to the broker unchanged.
void TkezAMQP_Client::Recover(const std::string& aChannel, bool aRequeue) {
    WriteMethod<TkezAMQPFramePayload_Method_BasicRecover>(DoGetChannel(aChannel)->Number(),
                                                          [&](auto& a) { a.SetRequeue(aRequeue); });
}

// Waits for recover-ok, which DoBasicRecoverOk turns into an event.
bool TkezAMQP_Client::RecoverEx(const std::string& aChannel, bool aRequeue, int32_t aTimeout) {
    return Synchronous(aTimeout, [&] { Recover(aChannel, aRequeue); });
}

// Writes basic.recover-async, which the broker does not confirm, so this method has no Ex form to
// wait for an answer.
void TkezAMQP_Client::RecoverAsync(const std::string& aChannel, bool aRequeue) {
    WriteMethod<TkezAMQPFramePayload_Method_BasicRecoverAsync>(DoGetChannel(aChannel)->Number(),
                                                               [&](auto& a) { a.SetRequeue(aRequeue); });
}

// Fires when a get found no message; this reply can end the wait GetMessageEx starts.
void TkezAMQP_Client::DoBasicGetEmpty(TkezAMQPFrame& aFrame, TkezAMQPFramePayload_Method_BasicGetEmpty&) {
    if (const TEntryPtr entry = ReplyEntry(aFrame)) OnAMQPBasicGetEmpty.Fire(this, entry->Channel());
}

// Recover-ok has no fields, so the event carries only the channel.
void TkezAMQP_Client::DoBasicRecoverOk(TkezAMQPFrame& aFrame, TkezAMQPFramePayload_Method_BasicRecoverOk&) {
    if (const TEntryPtr entry = ReplyEntry(aFrame)) OnAMQPBasicRecoverOk.Fire(this, entry->Channel());
}

// --- transactions ---

void TkezAMQP_Client::SelectTransaction(const std::string& aChannel) {
    // Tx.select has no fields, so the payload is written as constructed.
    WriteMethod<TkezAMQPFramePayload_Method_TxSelect>(DoGetChannel(aChannel)->Number(), [](auto&) {});
}

// Waits for select-ok, which fires OnAMQPTransactionOk with amqpTransactionSelect.
bool TkezAMQP_Client::SelectTransactionEx(const std::string& aChannel, int32_t aTimeout) {
    return Synchronous(aTimeout, [&] { SelectTransaction(aChannel); });
}

// Tx.commit has no fields; only the channel number tells the broker which transaction to commit.
void TkezAMQP_Client::CommitTransaction(const std::string& aChannel) {
    WriteMethod<TkezAMQPFramePayload_Method_TxCommit>(DoGetChannel(aChannel)->Number(), [](auto&) {});
}

// Waits for commit-ok, which reports amqpTransactionCommit.
bool TkezAMQP_Client::CommitTransactionEx(const std::string& aChannel, int32_t aTimeout) {
    return Synchronous(aTimeout, [&] { CommitTransaction(aChannel); });
}

// Tx.rollback has no fields either.
void TkezAMQP_Client::RollbackTransaction(const std::string& aChannel) {
    WriteMethod<TkezAMQPFramePayload_Method_TxRollback>(DoGetChannel(aChannel)->Number(), [](auto&) {});
}

// Waits for rollback-ok, which reports amqpTransactionRollback.
bool TkezAMQP_Client::RollbackTransactionEx(const std::string& aChannel, int32_t aTimeout) {
    return Synchronous(aTimeout, [&] { RollbackTransaction(aChannel); });
}

// All three transaction replies fire the same event and differ only in the kind constant, so one
// handler can tell select, commit and rollback apart.
void TkezAMQP_Client::DoTxSelectOk(TkezAMQPFrame& aFrame, TkezAMQPFramePayload_Method_TxSelectOk&) {
    if (const TEntryPtr entry = ReplyEntry(aFrame))
        OnAMQPTransactionOk.Fire(this, entry->Channel(), amqpTransactionSelect);
}

// Reports a confirmed commit on the matched channel.
void TkezAMQP_Client::DoTxCommitOk(TkezAMQPFrame& aFrame, TkezAMQPFramePayload_Method_TxCommitOk&) {
    if (const TEntryPtr entry = ReplyEntry(aFrame))
        OnAMQPTransactionOk.Fire(this, entry->Channel(), amqpTransactionCommit);
}

// Reports a confirmed rollback on the matched channel.
void TkezAMQP_Client::DoTxRollbackOk(TkezAMQPFrame& aFrame, TkezAMQPFramePayload_Method_TxRollbackOk&) {
    if (const TEntryPtr entry = ReplyEntry(aFrame))
        OnAMQPTransactionOk.Fire(this, entry->Channel(), amqpTransactionRollback);
}

} // namespace kez
