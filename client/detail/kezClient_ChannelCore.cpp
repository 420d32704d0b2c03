#include "kezClient_ChannelCore.h"

#include "kezAMQP_Classes_Content.h"

#include <algorithm>
#include <typeinfo>

namespace kez::amqp::detail {

namespace {

// Puts the body of aContent into aInto. A body read in one frame lies in one block: a small one is copied
// into the room aInto has (a handler's delivery object keeps it from one message to the next), a large one is
// handed on, never copied.
[[gnu::hot]] void TakeBody(TkezAMQPMessageContent& aContent, std::vector<uint8_t>& aInto) {
    TkezAMQPFramePayloadType_ContentBody& body = aContent.Body();
    if (!body.HasData()) {
        aInto.clear();
        return;
    }
    TStream& data = body.Data();
    if (typeid(data) == typeid(TMemoryStream)) {
        auto& memory = static_cast<TMemoryStream&>(data);
        const auto size = static_cast<size_t>(memory.Size());
        if (size <= CopiedBodyUpTo) {
            aInto.assign(memory.Memory(), memory.Memory() + size);
            return;
        }
        if (const std::unique_ptr<TStream> owned = body.ReleaseData()) {
            aInto = static_cast<TMemoryStream&>(*owned).Release();
            return;
        }
    }
    aInto.resize(static_cast<size_t>(std::max<int64_t>(data.Size(), 0)));
    data.SetPosition(0);
    aInto.resize(static_cast<size_t>(
        std::max<int64_t>(data.Read(aInto.data(), static_cast<int64_t>(aInto.size())), 0)));
}

// A handler's delivery object mostly gets the exchange, routing key and tag it had: compared, not copied.
void SetText(std::string& aTo, const std::string& aFrom) {
    if (aTo != aFrom) aTo = aFrom;
}

// Most messages carry no property at all: they share one empty list instead of making their own.
const TkezAMQPBasicProperties& NoProperties() {
    static const TkezAMQPBasicProperties none = [] {
        TkezAMQPBasicProperties properties;
        Message().to_native(properties);
        return properties;
    }();
    return none;
}

enum TSettle : int { settleAck, settleNack, settleReject };

// A publish's failed write as the application sees it, from inside a catch: the connection down (a recovery
// may take the publish up again) and the interface's own errors as they are, anything else the channel
// closed under it.
[[noreturn]] void RethrowWriteFailure() {
    try {
        throw;
    } catch (const EkezAMQPConnectionDown&) {
        throw;
    } catch (const Error&) {
        throw;
    } catch (const std::exception& e) {
        throw ClosedError(e.what());
    }
}

std::exception_ptr BrokerClosedChannel(const TkezAMQPFramePayload_Method_ChannelClose& aClose) {
    return std::make_exception_ptr(ChannelError(
        "the broker closed the channel: " + std::to_string(aClose.ReplyCode()) + " " + aClose.ReplyText(),
        aClose.ReplyCode(), aClose.ReplyText(), aClose.FailClassNumber(), aClose.FailMethodNumber()));
}

} // namespace

// --- a consumer ---

void ConsumerCore::Deliver(Delivery&& aDelivery) {
    OperationStatePtr<Delivery> awaiting;
    {
        std::lock_guard guard(FLock);
        if (FEnded) return;
        if (FAwaiting.empty()) {
            FWaiting.push_back(std::move(aDelivery));
            FChanged.notify_one();
            return;
        }
        awaiting = std::move(FAwaiting.front());
        FAwaiting.pop_front();
    }
    awaiting->SetValue(std::move(aDelivery));
}

std::deque<Delivery> ConsumerCore::End() {
    std::deque<OperationStatePtr<Delivery>> awaiting;
    std::deque<Delivery> untaken;
    {
        std::lock_guard guard(FLock);
        FEnded = true;
        awaiting.swap(FAwaiting);
        untaken.swap(FWaiting);
        FChanged.notify_all();
    }
    for (const auto& state : awaiting)
        state->SetError(std::make_exception_ptr(ClosedError("the consumer has ended")));
    return untaken;
}

std::optional<Delivery> ConsumerCore::Next(std::chrono::milliseconds aTimeout) {
    std::unique_lock lock(FLock);
    FChanged.wait_for(lock, aTimeout, [&] { return !FWaiting.empty() || FEnded; });
    if (FWaiting.empty()) return std::nullopt;
    Delivery delivery = std::move(FWaiting.front());
    FWaiting.pop_front();
    return delivery;
}

Operation<Delivery> ConsumerCore::AsyncNext(const Executor& aExecutor) {
    auto [operation, state] = MakeOperation<Delivery>(aExecutor);
    std::unique_lock lock(FLock);
    if (!FWaiting.empty()) {
        Delivery delivery = std::move(FWaiting.front());
        FWaiting.pop_front();
        lock.unlock();
        state->SetValue(std::move(delivery));
    } else if (FEnded) {
        lock.unlock();
        state->SetError(std::make_exception_ptr(ClosedError("the consumer has ended")));
    } else {
        FAwaiting.push_back(state);
    }
    return operation;
}

bool ConsumerCore::Active() const {
    std::lock_guard guard(FLock);
    return !FEnded;
}

// --- the channel ---

std::exception_ptr ChannelCore::ClosedError() const {
    {
        std::lock_guard guard(FLock);
        if (FClosedWhy) return FClosedWhy;
    }
    // The request ended unanswered because the broker closed the channel: its close is on record before the
    // requests are abandoned (the event that tells this core comes after).
    if (const auto entry = Connection->Amqp().Channels().GetChannel(Name)) {
        const TkezAMQPFramePayload_Method_ChannelClose close = entry->ChannelClose();
        if (close.ReplyCode() != 0) return BrokerClosedChannel(close);
    }
    return std::make_exception_ptr(amqp::ClosedError("the channel is closed"));
}

bool ChannelCore::IsOpen() const { return !FClosed.load(std::memory_order_acquire); }

void ChannelCore::Close() {
    if (!IsOpen()) return;
    const auto timeout = static_cast<int32_t>(Connection->Options().operation_timeout.count());
    try {
        if (Connection->IsOpen())
            Connection->Amqp().CloseChannelEx(Name, 200, "closed by the application", amqpClassNone,
                                              amqpMethodNone, timeout);
    } catch (const std::exception&) {
        // Gone already: closing it is done.
    }
    TkezAMQPFramePayload_Method_ChannelClose close;
    OnClosed(close, false);
}

Operation<void> ChannelCore::AsyncClose() {
    if (!IsOpen()) return Operation<void>::ready();
    if (!Connection->IsOpen()) {
        OnClosed(TkezAMQPFramePayload_Method_ChannelClose(), false);
        return Operation<void>::ready();
    }
    auto [operation, state] = MakeOperation<void>(Connection->GetExecutor());
    const auto self = shared_from_this();
    // However the close's request ends (Close-Ok, the deadline, the connection's loss), the channel is
    // closed.
    Ask<void>(
        Deadline{},
        [self] {
            return self->Connection->Amqp().RequestWrittenBy([&] {
                self->Connection->Amqp().CloseChannel(self->Name, 200, "closed by the application",
                                                      amqpClassNone, amqpMethodNone);
            });
        },
        [](const TkezAMQPRequest&) {})
        .then([self, state = state](Operation<void>&) {
            self->OnClosed(TkezAMQPFramePayload_Method_ChannelClose(), false);
            state->SetValue();
        });
    return operation;
}

void ChannelCore::OnClosed(const TkezAMQPFramePayload_Method_ChannelClose& aClose, bool aByBroker) {
    const std::exception_ptr why = aByBroker
                                       ? BrokerClosedChannel(aClose)
                                       : std::make_exception_ptr(amqp::ClosedError("the channel is closed"));
    // With healing, the component opens a channel the broker closed again under its name, with its
    // consumers: only what was under way ends.
    const bool healed = aByBroker && Connection->Options().recovery && Connection->Options().heal_channels;
    if (EndUnderWay(why, !healed, "the channel closed before the broker confirmed") && !healed)
        if (Metrics* metrics = Connection->GetMetrics()) metrics->channel_closed();
}

void ChannelCore::OnConnectionEnded(const std::exception_ptr& aWhy) {
    EndUnderWay(aWhy, true, "the connection ended before the broker confirmed");
}

bool ChannelCore::EndUnderWay(const std::exception_ptr& aWhy, bool aFinal, const char* aLost) {
    std::unordered_map<std::string, std::shared_ptr<ConsumerCore>> consumers;
    std::deque<OperationStatePtr<std::optional<Delivery>>> gets;
    {
        std::lock_guard guard(FLock);
        if (FClosed.load(std::memory_order_relaxed)) return false;
        gets.swap(FGets);
        if (aFinal) {
            FClosed.store(true, std::memory_order_release);
            FClosedWhy = aWhy;
            consumers.swap(FConsumers);
        }
    }
    for (const auto& get : gets)
        get->SetError(aWhy);
    for (const auto& [tag, consumer] : consumers)
        consumer->End(); // the broker requeues what the channel left unacked
    if (!aFinal) return true;
    std::vector<TInFlight> lost;
    {
        std::lock_guard guard(FPublishLock);
        for (TInFlight& inFlight : FInFlight)
            lost.push_back(std::move(inFlight));
        for (auto& [tag, kept] : FKept)
            lost.push_back(std::move(kept));
        FInFlight.clear();
        FKept.clear();
        FInFlightOctets = 0;
        FSettling += lost.size();
    }
    Settled(lost, std::make_exception_ptr(PublishError(PublishError::Reason::lost, aLost)));
    Wake(lost.size(), &lost);
    return true;
}

// --- publishing ---

bool ChannelCore::HasRoom(size_t aOctets) const {
    const ConnectionOptions& options = Connection->Options();
    const size_t inFlight = FInFlight.size() + FKept.size() + FWriting + FSettling;
    if (inFlight == 0) return true;
    return inFlight < options.max_in_flight_messages &&
           FInFlightOctets + static_cast<int64_t>(aOctets) <= options.max_in_flight_octets;
}

template <typename Write>
Operation<void> ChannelCore::PublishWhenRoom(size_t aOctets, const PublishOptions& aOptions,
                                             const Write& aWrite) {
    // The clock is read only once the publish has to wait, and its deadline counts from there: on some
    // virtual machines a clock read is a system call, costing more than the rest of a publish.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    const auto until = [&] {
        if (!deadline) deadline = std::chrono::steady_clock::now() + Connection->DeadlineOf(aOptions.timeout);
        return *deadline;
    };
    const auto mayGo = [&] { return HasRoom(aOctets) || !IsOpen(); };
    for (;;) {
        // The broker's block first (its alarm holds every publisher), then this channel's room in flight:
        // only confirmations are in flight, so a channel without them never waits for room.
        if (Connection->IsBlocked() && !Connection->WaitUnblocked(until()))
            throw TimeoutError("the broker kept the connection blocked past the publish's deadline");
        const uint64_t generation = Connection->Generation();
        std::unique_lock lock(FPublishLock, std::defer_lock);
        if (FConfirmMode.load(std::memory_order_acquire)) {
            lock.lock();
            if (!mayGo() && !FRoom.wait_until(lock, until(), mayGo))
                throw TimeoutError("too much stayed in flight past the publish's deadline");
        }
        if (Connection->IsBlocked()) continue;
        try {
            return aWrite(lock);
        } catch (const EkezAMQPConnectionDown& e) {
            // With recovery the publish waits for the rebuilt connection, up to its deadline.
            if (!Connection->WaitForGeneration(generation, until())) throw amqp::ClosedError(e.what());
        }
    }
}

Operation<void> ChannelCore::Publish(const std::string& aExchange, const std::string& aRoutingKey,
                                     Message aMessage, const PublishOptions& aOptions) {
    for (const auto& interceptor : Connection->Interceptors())
        interceptor->on_publish(aMessage, aExchange, aRoutingKey);
    return PublishWhenRoom(aMessage.body.size(), aOptions, [&](std::unique_lock<std::mutex>& aLock) {
        return WriteMessage(aLock, aExchange, aRoutingKey, aMessage, aOptions.mandatory);
    });
}

[[gnu::hot]] Operation<void> ChannelCore::Publish(const std::string& aExchange,
                                                  const std::string& aRoutingKey, std::string_view aBody,
                                                  const PublishOptions& aOptions) {
    // An interceptor may add headers: it needs a message.
    if (!Connection->Interceptors().empty()) return Publish(aExchange, aRoutingKey, Message(aBody), aOptions);
    const TBytesView body(reinterpret_cast<const uint8_t*>(aBody.data()), aBody.size());
    return PublishWhenRoom(aBody.size(), aOptions, [&](std::unique_lock<std::mutex>& aLock) {
        if (aLock.owns_lock() && Connection->KeepsConfirms()) {
            // A confirm channel's message the confirm buffer may keep: it keeps a copy of its own.
            Message message(aBody);
            return WriteMessage(aLock, aExchange, aRoutingKey, message, aOptions.mandatory);
        }
        RefuseIfClosed(aLock);
        return WriteBody(aLock, aExchange, aRoutingKey, &NoProperties(), body, aOptions.mandatory);
    });
}

} // namespace kez::amqp::detail

namespace kez::amqp {

// Defined beside the function it calls rather than with the rest of Channel: a publish's way back from the
// socket's write touches each page of code on it again (on a machine whose page-table isolation empties the
// TLB at each system call, a page walk each), and both lie among the hot functions of this file.
[[gnu::hot]] Operation<void> Channel::publish_body(const std::string& aExchange,
                                                   const std::string& aRoutingKey, std::string_view aBody,
                                                   const PublishOptions& aOptions) {
    return FCore->Publish(aExchange, aRoutingKey, aBody, aOptions);
}

} // namespace kez::amqp

namespace kez::amqp::detail {

// An asynchronous publish that found no room: it waits in the channel's list, tried again whenever room
// frees or the broker unblocks the connection, until its deadline.
struct ChannelCore::TPendingPublish : std::enable_shared_from_this<TPendingPublish> {
    std::shared_ptr<ChannelCore> Channel;
    OperationStatePtr<Operation<void>> State;
    Message Body;
    std::string Exchange;
    std::string RoutingKey;
    bool Mandatory = false;
    uint64_t Timer = 0;

    void Try() {
        if (State->Ready()) return;
        const uint64_t generation = Channel->Connection->Generation();
        std::unique_lock lock(Channel->FPublishLock);
        if (Channel->IsOpen() && (Channel->Connection->IsBlocked() || !Channel->HasRoom(Body.body.size()))) {
            Channel->FRoomWaiters.push_back(shared_from_this());
            return;
        }
        try {
            State->SetValue(Channel->WriteMessage(lock, Exchange, RoutingKey, Body, Mandatory));
        } catch (const EkezAMQPConnectionDown& e) {
            if (!Channel->Connection->WaitForRecovery(generation,
                                                      [self = shared_from_this()] { self->Try(); }))
                State->SetError(std::make_exception_ptr(amqp::ClosedError(e.what())));
            return;
        } catch (...) {
            State->SetError(std::current_exception());
        }
        Channel->Connection->Dispatch().Cancel(Timer);
    }
};

Operation<Operation<void>> ChannelCore::AsyncPublish(const std::string& aExchange,
                                                     const std::string& aRoutingKey, Message aMessage,
                                                     const PublishOptions& aOptions) {
    for (const auto& interceptor : Connection->Interceptors())
        interceptor->on_publish(aMessage, aExchange, aRoutingKey);
    {
        std::unique_lock lock(FPublishLock, std::defer_lock);
        if (FConfirmMode.load(std::memory_order_acquire)) lock.lock();
        if (!Connection->IsBlocked() && (!lock.owns_lock() || HasRoom(aMessage.body.size()))) {
            try {
                return Operation<Operation<void>>::ready(
                    WriteMessage(lock, aExchange, aRoutingKey, aMessage, aOptions.mandatory));
            } catch (const EkezAMQPConnectionDown&) {
                // Waits for the recovery below.
            } catch (...) {
                return Operation<Operation<void>>::failed(std::current_exception());
            }
        }
    }
    auto [operation, state] = MakeOperation<Operation<void>>(Connection->GetExecutor());
    auto pending = std::make_shared<TPendingPublish>();
    pending->Channel = shared_from_this();
    pending->State = state;
    pending->Body = std::move(aMessage);
    pending->Exchange = aExchange;
    pending->RoutingKey = aRoutingKey;
    pending->Mandatory = aOptions.mandatory;
    const auto timeout = Connection->DeadlineOf(aOptions.timeout);
    pending->Timer = Connection->Dispatch().After(timeout.count(), [state = state, timeout] {
        state->SetError(std::make_exception_ptr(
            TimeoutError("the publish found no room in flight (or an unblocked connection) within " +
                         std::to_string(timeout.count()) + " ms")));
    });
    pending->Try();
    return operation;
}

void ChannelCore::WakePublishers(size_t aSettled) { Wake(aSettled, nullptr); }

void ChannelCore::Wake(size_t aSettled, std::vector<TInFlight>* aSpent) {
    std::vector<std::shared_ptr<TPendingPublish>> waiting;
    {
        std::lock_guard guard(FPublishLock);
        // Room frees once the confirmations it made room for have ended: a publisher that finds room never
        // sees more unsettled than the bound.
        FSettling -= aSettled;
        if (aSpent)
            for (TInFlight& spent : *aSpent)
                if (spent.State && FSpareStates.size() < MaxSpareStates)
                    FSpareStates.push_back(std::move(spent.State));
        waiting.swap(FRoomWaiters);
    }
    LetWaitersTry(waiting);
}

void ChannelCore::LetWaitersTry(std::vector<std::shared_ptr<TPendingPublish>>& aWaiting) {
    FRoom.notify_all();
    for (auto& pending : aWaiting)
        Connection->Dispatch().After(0, [pending] { pending->Try(); });
}

bool ChannelCore::KeepSpare(OperationStatePtr<void>& aState) {
    if (aState.use_count() != 1 || FSpareStates.size() >= MaxSpareStates) return false;
    FSpareStates.push_back(std::move(aState));
    return true;
}

void ChannelCore::EndWrite() {
    {
        std::lock_guard guard(FPublishLock);
        if (--FWriting == 0) FEarly.clear();
    }
    WakePublishers(); // the room its write held is free again
}

void ChannelCore::RefuseIfClosed(std::unique_lock<std::mutex>& aLock) const {
    if (IsOpen()) return;
    if (aLock.owns_lock()) aLock.unlock();
    std::rethrow_exception(ClosedError());
}

Operation<void> ChannelCore::WriteMessage(std::unique_lock<std::mutex>& aLock, const std::string& aExchange,
                                          const std::string& aRoutingKey, Message& aMessage,
                                          bool aMandatory) {
    RefuseIfClosed(aLock);
    std::optional<TkezAMQPBasicProperties> properties;
    const TkezAMQPBasicProperties* header = &NoProperties();
    if (aMessage.has_properties()) {
        aMessage.to_native(properties.emplace());
        header = &*properties;
    }
    if (aLock.owns_lock() && FConfirmMode.load(std::memory_order_relaxed) && Connection->KeepsConfirms() &&
        Connection->Amqp().ConfirmBufferKeeps(Name)) {
        TMemoryStream body(std::move(aMessage.body));
        return WriteKept(aLock, aExchange, aRoutingKey, header, body, aMessage, aMandatory);
    }
    // The body is written from where it lies: it stays in aMessage for an attempt after a recovery.
    return WriteBody(aLock, aExchange, aRoutingKey, header, TBytesView(aMessage.body), aMandatory);
}

[[gnu::hot]] Operation<void> ChannelCore::WriteBody(std::unique_lock<std::mutex>& aLock,
                                                    const std::string& aExchange,
                                                    const std::string& aRoutingKey,
                                                    const TkezAMQPBasicProperties* aHeader, TBytesView aBody,
                                                    bool aMandatory) {
    const size_t octets = aBody.size();
    // Held: a confirm channel's publish, counted in flight while it is written, without the lock (its
    // number is known once the write returns).
    const bool counted = aLock.owns_lock();
    if (counted) {
        ++FWriting;
        aLock.unlock();
    }
    uint64_t sequence = 0;
    try {
        sequence = Connection->Amqp().PublishMessage(Name, aExchange, aRoutingKey, aHeader, aBody, aMandatory,
                                                     false);
    } catch (...) {
        if (counted) EndWrite();
        RethrowWriteFailure();
    }
    if (Metrics* metrics = Connection->GetMetrics()) metrics->published(octets);
    if (sequence == 0) {
        if (counted) EndWrite();
        // Kept here, so that an unconfirmed publish's way back touches no code beyond this page's.
        static const Operation<void> written = Operation<void>::ready();
        return written;
    }
    // Numbered: a confirm channel (selected while this publish was on its way, when not counted).
    std::exception_ptr ended;
    aLock.lock();
    OperationStatePtr<void> state = SpareState();
    Operation<void> operation = OperationOf(state);
    if (counted) --FWriting;
    // Its confirmation may have come while it was written.
    const auto early = std::find_if(FEarly.begin(), FEarly.end(), [&](const TEarly& aEarly) {
        return aEarly.Multiple ? sequence <= aEarly.UpTo : sequence == aEarly.UpTo;
    });
    const bool settled = early != FEarly.end() || !IsOpen();
    if (early != FEarly.end()) {
        if (Metrics* metrics = Connection->GetMetrics())
            early->Ack ? metrics->confirmed() : metrics->nacked();
        ended = ConfirmError(early->Ack, early->UpTo == sequence ? early->Returned : std::nullopt);
    } else if (!IsOpen()) {
        // The channel closed during the write: nothing will confirm it.
        ended = std::make_exception_ptr(
            PublishError(PublishError::Reason::lost, "the channel closed before the broker confirmed"));
    } else {
        // Two threads publishing on one channel may record their numbers out of order.
        FInFlight.insert(InFlightFrom(sequence), TInFlight{std::move(state), octets, sequence});
        FInFlightOctets += static_cast<int64_t>(octets);
    }
    if (FWriting == 0) FEarly.clear();
    aLock.unlock();
    if (settled) {
        // Ended outside the lock (its continuation may run here), and the room its write held is free.
        if (ended)
            state->SetError(ended);
        else
            state->SetValue();
        WakePublishers();
    }
    return operation;
}

Operation<void> ChannelCore::WriteKept(std::unique_lock<std::mutex>& aLock, const std::string& aExchange,
                                       const std::string& aRoutingKey, const TkezAMQPBasicProperties* aHeader,
                                       TMemoryStream& aBody, Message& aMessage, bool aMandatory) {
    const auto octets = static_cast<size_t>(aBody.Size());
    const uint64_t tag = Connection->NextKeptTag();
    auto [operation, state] = MakeOperation<void>(Connection->GetExecutor());
    // On record before it is written: the buffer may settle it before the write returns (a full buffer
    // gives it up on this very thread).
    FKept.emplace(tag, TInFlight{state, octets});
    FInFlightOctets += static_cast<int64_t>(octets);
    aLock.unlock();
    const auto forget = [&] {
        {
            std::lock_guard guard(FPublishLock);
            if (const auto found = FKept.find(tag); found != FKept.end()) {
                FInFlightOctets -= static_cast<int64_t>(octets);
                FKept.erase(found);
            }
        }
        WakePublishers();
    };
    try {
        Connection->Amqp().PublishKept(Name, aExchange, aRoutingKey, aHeader, aBody, aMandatory, tag);
    } catch (...) {
        forget();
        aMessage.body = aBody.Release(); // for an attempt after a recovery
        RethrowWriteFailure();
    }
    if (Metrics* metrics = Connection->GetMetrics()) metrics->published(octets);
    return operation;
}

void ChannelCore::OnKeptSettled(uint64_t aTag, const std::exception_ptr& aError) {
    std::optional<TInFlight> settled;
    {
        std::lock_guard guard(FPublishLock);
        const auto found = FKept.find(aTag);
        if (found == FKept.end()) return;
        FInFlightOctets -= static_cast<int64_t>(found->second.Octets);
        settled = std::move(found->second);
        FKept.erase(found);
        ++FSettling;
    }
    if (Metrics* metrics = Connection->GetMetrics()) aError ? metrics->nacked() : metrics->confirmed();
    if (aError)
        settled->State->SetError(aError);
    else
        settled->State->SetValue();
    WakePublishers(1);
}

std::exception_ptr
ChannelCore::ConfirmError(bool aAck, const std::optional<std::pair<uint16_t, std::string>>& aReturned) {
    if (!aAck)
        return std::make_exception_ptr(
            PublishError(PublishError::Reason::nacked, "the broker nacked the message"));
    if (!aReturned) return nullptr;
    return std::make_exception_ptr(PublishError(
        PublishError::Reason::returned,
        "the broker returned the message: " + std::to_string(aReturned->first) + " " + aReturned->second,
        aReturned->first));
}

void ChannelCore::Settled(std::vector<TInFlight>& aSettled, const std::exception_ptr& aError) {
    for (TInFlight& settled : aSettled) {
        // Held by nobody else (the publisher let its operation go), its end would reach nobody: the state
        // serves a later publish of this channel instead, unended. It is only read here: it is made and used
        // on the publisher's thread, and freeing or writing it on this one would move its memory between the
        // two threads' caches and allocators, the dearest part of a confirmation.
        if (settled.State.use_count() == 1) continue;
        if (aError)
            settled.State->SetError(aError);
        else
            settled.State->SetValue();
        settled.State.reset();
    }
}

OperationStatePtr<void> ChannelCore::SpareState() {
    if (FSpareStates.empty()) return std::make_shared<OperationState<void>>(Connection->GetExecutor());
    OperationStatePtr<void> state = std::move(FSpareStates.back());
    FSpareStates.pop_back();
    // Unended and held by nobody, it holds nothing either (see Operation's awaiter), and it is not written
    // here: its memory stays in this thread's cache.
    return state;
}

std::deque<ChannelCore::TInFlight>::iterator ChannelCore::InFlightFrom(uint64_t aSequence) {
    // Mostly the broker confirms the oldest first: the front, or everything.
    if (FInFlight.empty() || FInFlight.front().Sequence >= aSequence) return FInFlight.begin();
    if (FInFlight.back().Sequence < aSequence) return FInFlight.end();
    return std::lower_bound(
        FInFlight.begin(), FInFlight.end(), aSequence,
        [](const TInFlight& aInFlight, uint64_t aAt) { return aInFlight.Sequence < aAt; });
}

void ChannelCore::OnReturn(const TkezAMQPFramePayload_Method_BasicReturn& aReturn) {
    if (Metrics* metrics = Connection->GetMetrics()) metrics->returned();
    std::lock_guard guard(FPublishLock);
    FReturned.emplace(aReturn.ReplyCode(), aReturn.ReplyText());
}

void ChannelCore::OnConfirm(uint64_t aSequence, bool aMultiple, bool aAck) {
    // Confirmations whose operations someone holds are ended outside the lock (a continuation may run
    // there); those nobody holds end at once, their states kept for later publishes (see Settled), and
    // their room is free at once.
    std::vector<TInFlight> settled;
    std::optional<TInFlight> returned;
    std::optional<std::pair<uint16_t, std::string>> why;
    size_t confirmed = 0;
    std::vector<std::shared_ptr<TPendingPublish>> waiting;
    {
        std::lock_guard guard(FPublishLock);
        why = std::exchange(FReturned, std::nullopt);
        const auto last = InFlightFrom(aSequence + 1);
        const auto first = aMultiple ? FInFlight.begin() : InFlightFrom(aSequence);
        const bool found = first != last;
        confirmed = static_cast<size_t>(last - first);
        for (auto at = first; at != last; ++at) {
            FInFlightOctets -= static_cast<int64_t>(at->Octets);
            if (why && aAck && at->Sequence == aSequence) {
                returned = std::move(*at);
            } else if (!KeepSpare(at->State)) {
                if (settled.empty()) settled.reserve(confirmed); // one allocation for a multiple ack's many
                settled.push_back(std::move(*at));
            }
        }
        FInFlight.erase(first, last);
        FSettling += settled.size() + (returned ? 1 : 0);
        // For a publish whose writer has not yet recorded its number.
        if (FWriting > 0 && (aMultiple || !found)) FEarly.push_back({aSequence, aMultiple, aAck, why});
        if (settled.size() + (returned ? 1 : 0) < confirmed) waiting.swap(FRoomWaiters);
    }
    if (Metrics* metrics = Connection->GetMetrics())
        for (size_t i = returned ? 1 : 0; i < confirmed; ++i)
            aAck ? metrics->confirmed() : metrics->nacked();
    if (settled.size() + (returned ? 1 : 0) < confirmed) LetWaitersTry(waiting);
    if (settled.empty() && !returned) return;
    Settled(settled, ConfirmError(aAck, std::nullopt));
    if (returned) returned->State->SetError(ConfirmError(true, why));
    Wake(settled.size() + (returned ? 1 : 0), &settled);
}

void ChannelCore::OnUnconfirmed(const std::vector<uint64_t>& aSequences) {
    std::vector<TInFlight> lost;
    {
        std::lock_guard guard(FPublishLock);
        for (const uint64_t sequence : aSequences)
            if (const auto found = InFlightFrom(sequence);
                found != FInFlight.end() && found->Sequence == sequence) {
                FInFlightOctets -= static_cast<int64_t>(found->Octets);
                lost.push_back(std::move(*found));
                FInFlight.erase(found);
            }
        FSettling += lost.size();
    }
    Settled(lost, std::make_exception_ptr(PublishError(PublishError::Reason::lost,
                                                       "the connection or channel was lost before the "
                                                       "broker confirmed")));
    Wake(lost.size(), &lost);
}

// --- consuming ---

[[gnu::hot]] void ChannelCore::FillDelivery(Delivery& aDelivery, TkezAMQPMessageContent& aContent) {
    // Most messages carry no property: a message that had none needs none taken away. The body's room stays.
    std::vector<uint8_t> room = std::move(aDelivery.message.body);
    if (aDelivery.message.has_properties()) aDelivery.message = Message();
    if (aContent.HasHeader() && aContent.Header().Header().PresentFlags() != 0)
        aDelivery.message = Message::from_native(aContent.Header().Header());
    aDelivery.message.body = std::move(room);
    TakeBody(aContent, aDelivery.message.body);
    // A handler may have moved the last delivery away, its channel with it.
    if (aDelivery.FChannel.expired()) aDelivery.FChannel = weak_from_this();
}

Delivery ChannelCore::MakeDelivery(TkezAMQPMessageContent& aContent) {
    Delivery delivery;
    FillDelivery(delivery, aContent);
    return delivery;
}

[[gnu::hot]] void ChannelCore::OnDeliver(const TkezAMQPFramePayload_Method_BasicDeliver& aDeliver,
                                         TkezAMQPMessageContent& aContent) {
    std::shared_ptr<ConsumerCore> consumer;
    Delivery* reused = nullptr;
    {
        std::lock_guard guard(FLock);
        const auto found = FConsumers.find(aDeliver.ConsumerTag());
        if (found == FConsumers.end()) return;
        consumer = found->second;
        if (consumer->Handler) reused = consumer->TakeReused();
    }
    if (!reused) {
        DeliverInOwnObject(*consumer, aDeliver, aContent);
        return;
    }
    // A handler takes its deliveries in one object, given back however the handler ends.
    struct TGiveBack {
        ConsumerCore& Consumer;
        ~TGiveBack() { Consumer.GiveBackReused(); }
    } giveBack{*consumer};
    FillDelivered(*reused, aDeliver, aContent);
    consumer->Handler(*reused);
}

void ChannelCore::DeliverInOwnObject(ConsumerCore& aConsumer,
                                     const TkezAMQPFramePayload_Method_BasicDeliver& aDeliver,
                                     TkezAMQPMessageContent& aContent) {
    Delivery delivery;
    FillDelivered(delivery, aDeliver, aContent);
    if (aConsumer.Handler)
        aConsumer.Handler(delivery);
    else
        aConsumer.Deliver(std::move(delivery)); // kept for next() or an awaiter
}

[[gnu::hot]] void ChannelCore::FillDelivered(Delivery& aDelivery,
                                             const TkezAMQPFramePayload_Method_BasicDeliver& aDeliver,
                                             TkezAMQPMessageContent& aContent) {
    FillDelivery(aDelivery, aContent);
    SetText(aDelivery.exchange, aDeliver.Exchange());
    SetText(aDelivery.routing_key, aDeliver.RoutingKey());
    SetText(aDelivery.consumer_tag, aDeliver.ConsumerTag());
    aDelivery.delivery_tag = aDeliver.DeliveryTag();
    aDelivery.redelivered = aDeliver.Redelivered();
    aDelivery.message_count.reset();
    if (Metrics* metrics = Connection->GetMetrics()) metrics->delivered(aDelivery.message.body.size());
    for (const auto& interceptor : Connection->Interceptors())
        interceptor->on_delivery(aDelivery);
}

void ChannelCore::OnGetOk(const TkezAMQPFramePayload_Method_BasicGetOk& aGetOk,
                          TkezAMQPMessageContent& aContent) {
    OperationStatePtr<std::optional<Delivery>> get;
    {
        std::lock_guard guard(FLock);
        if (FGets.empty()) return;
        get = std::move(FGets.front());
        FGets.pop_front();
    }
    Delivery delivery = MakeDelivery(aContent);
    delivery.exchange = aGetOk.Exchange();
    delivery.routing_key = aGetOk.RoutingKey();
    delivery.delivery_tag = aGetOk.DeliveryTag();
    delivery.redelivered = aGetOk.Redelivered();
    delivery.message_count = static_cast<uint32_t>(aGetOk.MessageCount());
    if (Metrics* metrics = Connection->GetMetrics()) metrics->delivered(delivery.message.body.size());
    for (const auto& interceptor : Connection->Interceptors())
        interceptor->on_delivery(delivery);
    get->SetValue(std::move(delivery));
}

void ChannelCore::OnGetEmpty() {
    OperationStatePtr<std::optional<Delivery>> get;
    {
        std::lock_guard guard(FLock);
        if (FGets.empty()) return;
        get = std::move(FGets.front());
        FGets.pop_front();
    }
    get->SetValue(std::nullopt);
}

void ChannelCore::OnCancelled(const std::string& aTag) {
    // With healing the component consumes again under the same tag: the consumer goes on.
    if (Connection->Options().recovery && Connection->Options().heal_consumers) return;
    std::shared_ptr<ConsumerCore> consumer;
    {
        std::lock_guard guard(FLock);
        const auto found = FConsumers.find(aTag);
        if (found == FConsumers.end()) return;
        consumer = std::move(found->second);
        FConsumers.erase(found);
    }
    HandBack(*consumer, consumer->End());
}

Operation<Consumer> ChannelCore::Consume(const std::string& aQueue, std::function<void(Delivery&)> aHandler,
                                         const ConsumeOptions& aOptions) {
    auto consumer = std::make_shared<ConsumerCore>(weak_from_this(), std::move(aHandler), aOptions.no_ack);
    // The tag is chosen here when the application gives none, so that the consumer is registered before its
    // Basic.Consume goes out: its first deliveries can come right behind the ConsumeOk, before whoever
    // reads the reply gets to run.
    consumer->Tag =
        aOptions.tag.empty() ? "kez.ctag-" + std::to_string(FNextConsumer.fetch_add(1) + 1) : aOptions.tag;
    const auto self = shared_from_this();
    const auto write = [self, consumer, aQueue, aOptions]() -> TkezAMQPRequestPtr {
        TkezWSPClient_AMQP& amqp = self->Connection->Amqp();
        if (aOptions.prefetch != 0) amqp.SetQoS(self->Name, 0, aOptions.prefetch, false);
        auto consume = std::make_unique<TkezAMQPFramePayload_Method_BasicConsume>();
        consume->SetQueue(aQueue);
        consume->SetConsumerTag(consumer->Tag);
        consume->SetNoAck(aOptions.no_ack);
        consume->SetExclusive(aOptions.exclusive);
        consume->SetArgumentFields(aOptions.arguments.native());
        {
            std::lock_guard guard(self->FLock);
            self->FConsumers[consumer->Tag] = consumer;
        }
        try {
            return amqp.Request(self->Name, std::move(consume));
        } catch (...) {
            std::lock_guard guard(self->FLock);
            self->FConsumers.erase(consumer->Tag); // not written: tried again after a recovery, or failed
            throw;
        }
    };
    return Ask<Consumer>(aOptions.timeout, write,
                         [consumer](const TkezAMQPRequest&) { return Consumer(consumer); });
}

void ChannelCore::Cancel(ConsumerCore& aConsumer) {
    // Registered until the broker's CancelOk: what it delivered before that still has a consumer to go to.
    if (IsOpen() && Connection->IsOpen()) {
        try {
            Connection->Amqp().CancelConsumeEx(
                Name, aConsumer.Tag, static_cast<int32_t>(Connection->Options().operation_timeout.count()));
        } catch (const std::exception&) {
            // The channel or connection went meanwhile: nothing to cancel.
        }
    }
    Cancelled(aConsumer);
}

Operation<void> ChannelCore::AsyncCancel(const std::shared_ptr<ConsumerCore>& aConsumer) {
    if (!IsOpen() || !Connection->IsOpen()) {
        Cancelled(*aConsumer);
        return Operation<void>::ready();
    }
    auto [operation, state] = MakeOperation<void>(Connection->GetExecutor());
    const auto self = shared_from_this();
    Ask<void>(
        Deadline{},
        [self, tag = aConsumer->Tag] {
            return self->Connection->Amqp().RequestWrittenBy(
                [&] { self->Connection->Amqp().CancelConsume(self->Name, tag, false); });
        },
        [](const TkezAMQPRequest&) {})
        .then([self, aConsumer, state = state](Operation<void>&) {
            self->Cancelled(*aConsumer);
            state->SetValue();
        });
    return operation;
}

void ChannelCore::Cancelled(ConsumerCore& aConsumer) {
    {
        std::lock_guard guard(FLock);
        FConsumers.erase(aConsumer.Tag);
    }
    HandBack(aConsumer, aConsumer.End());
}

void ChannelCore::HandBack(const ConsumerCore& aConsumer, const std::deque<Delivery>& aUntaken) {
    // Deliveries nobody took go back to the queue now, not when the channel closes some day.
    if (aConsumer.NoAck || !IsOpen()) return;
    for (const Delivery& delivery : aUntaken)
        try {
            Connection->Amqp().RejectMessage(Name, delivery.delivery_tag, true);
        } catch (const std::exception&) {
            return; // the channel went: the broker requeues them itself
        }
}

Operation<std::optional<Delivery>> ChannelCore::Get(const std::string& aQueue, bool aNoAck,
                                                    const Deadline& aTimeout) {
    auto [operation, state] = MakeOperation<std::optional<Delivery>>(Connection->GetExecutor());
    const auto self = shared_from_this();
    // The reply's end only says GetOk or GetEmpty; the message itself follows as its content, which ends
    // the get (OnGetOk). Gets end in the order they were written.
    Ask<void>(
        aTimeout,
        [self, state = state, aQueue, aNoAck] {
            std::lock_guard guard(self->FLock);
            self->FGets.push_back(state);
            try {
                return self->Connection->Amqp().RequestWrittenBy(
                    [&] { self->Connection->Amqp().GetMessage(self->Name, aQueue, aNoAck); });
            } catch (...) {
                self->FGets.pop_back(); // not written: no reply will take it
                throw;
            }
        },
        [](const TkezAMQPRequest&) {})
        .then([state = state](Operation<void> aWritten) {
            try {
                aWritten.get();
            } catch (...) {
                state->SetError(std::current_exception());
            }
        });
    return operation;
}

void ChannelCore::Settle(const Delivery& aDelivery, int aHow, bool aMultiple, bool aRequeue) {
    if (!IsOpen()) throw amqp::ClosedError("the channel that delivered the message has gone");
    TkezWSPClient_AMQP& amqp = Connection->Amqp();
    try {
        switch (aHow) {
        case settleAck: amqp.AckMessage(Name, aDelivery.delivery_tag, aMultiple); break;
        case settleNack: amqp.NackMessage(Name, aDelivery.delivery_tag, aMultiple, aRequeue); break;
        default: amqp.RejectMessage(Name, aDelivery.delivery_tag, aRequeue); break;
        }
    } catch (const std::exception& e) {
        throw amqp::ClosedError(std::string("the delivery cannot be settled: ") + e.what());
    }
    if (Metrics* metrics = Connection->GetMetrics())
        aHow == settleAck ? metrics->acked() : metrics->rejected();
}

} // namespace kez::amqp::detail
