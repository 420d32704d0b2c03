// A channel's state behind the public Channel: its name in the component, its consumers by tag, its gets in
// the order they were written, and its publishes waiting for the broker's confirmation.
#pragma once

#include "kezClient_Core.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kez::amqp::detail {

/// A delivered body up to this size is copied out of its frame into the delivery's own room; a larger one is
/// handed over without a copy.
inline constexpr size_t CopiedBodyUpTo = 4096;

/// A consumer's state: its handler, or the deliveries waiting for next() and the one awaiting them.
class ConsumerCore {
public:
    ConsumerCore(std::weak_ptr<ChannelCore> aChannel, std::function<void(Delivery&)> aHandler, bool aNoAck)
        : Channel(std::move(aChannel)), Handler(std::move(aHandler)), NoAck(aNoAck) {}

    /// On the channel's worker, for a consumer without a handler: queued for next() or handed to an awaiter.
    void Deliver(Delivery&& aDelivery);
    /// The consumer is over (cancelled, its channel closed): waiters wake with nothing; the deliveries nobody
    /// took are handed back.
    std::deque<Delivery> End();
    std::optional<Delivery> Next(std::chrono::milliseconds aTimeout);
    Operation<Delivery> AsyncNext(const Executor& aExecutor);
    bool Active() const;

    const std::weak_ptr<ChannelCore> Channel;
    const std::function<void(Delivery&)> Handler;
    const bool NoAck;
    std::string Tag;
    /// The object a handler's deliveries come in, one after the other, so that its strings keep their room
    /// from one delivery to the next; null while it is out (a worker let go in a reconnect may still be in
    /// the handler with it while the new connection's worker delivers). Taken under the channel's lock,
    /// which keeps two takers apart; given back without it.
    Delivery* TakeReused() noexcept {
        if (FReusedOut.load(std::memory_order_acquire)) return nullptr;
        FReusedOut.store(true, std::memory_order_relaxed);
        return &FReused;
    }
    /// Gives it back once the handler is done, a large body freed (a consumer may stay idle after it); a
    /// small one's room serves the next.
    void GiveBackReused() noexcept {
        if (FReused.message.body.capacity() > CopiedBodyUpTo)
            std::vector<uint8_t>().swap(FReused.message.body);
        FReusedOut.store(false, std::memory_order_release);
    }

private:
    Delivery FReused;
    std::atomic<bool> FReusedOut{false};
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<Delivery> FWaiting;
    std::deque<OperationStatePtr<Delivery>> FAwaiting;
    bool FEnded = false;
};

class ChannelCore : public std::enable_shared_from_this<ChannelCore> {
public:
    ChannelCore(std::shared_ptr<ConnectionCore> aConnection, std::string aName)
        : Connection(std::move(aConnection)), Name(std::move(aName)) {}

    template <typename T, typename Write, typename Reply>
    Operation<T> Ask(const Deadline& aTimeout, Write aWrite, Reply aReply) {
        return Connection->Ask<T>(shared_from_this(), Connection->DeadlineOf(aTimeout), std::move(aWrite),
                                  std::move(aReply));
    }
    /// The error an operation of this channel ends with when its request ends unanswered.
    std::exception_ptr ClosedError() const;
    bool IsOpen() const;
    void Close();
    Operation<void> AsyncClose();

    /// --- publishing ---
    Operation<void> Publish(const std::string& aExchange, const std::string& aRoutingKey, Message aMessage,
                            const PublishOptions& aOptions);
    /// A body without properties, written from where it lies: the caller keeps it until this returns.
    Operation<void> Publish(const std::string& aExchange, const std::string& aRoutingKey,
                            std::string_view aBody, const PublishOptions& aOptions);
    Operation<Operation<void>> AsyncPublish(const std::string& aExchange, const std::string& aRoutingKey,
                                            Message aMessage, const PublishOptions& aOptions);
    void SetConfirmMode() { FConfirmMode.store(true, std::memory_order_release); }

    /// --- consuming ---
    Operation<Consumer> Consume(const std::string& aQueue, std::function<void(Delivery&)> aHandler,
                                const ConsumeOptions& aOptions);
    Operation<std::optional<Delivery>> Get(const std::string& aQueue, bool aNoAck, const Deadline& aTimeout);
    void Cancel(ConsumerCore& aConsumer);
    Operation<void> AsyncCancel(const std::shared_ptr<ConsumerCore>& aConsumer);
    /// The broker's CancelOk came, or none will: the consumer ends.
    void Cancelled(ConsumerCore& aConsumer);
    /// Requeues the deliveries an ended consumer received and nobody took.
    void HandBack(const ConsumerCore& aConsumer, const std::deque<Delivery>& aUntaken);
    void Settle(const Delivery& aDelivery, int aHow, bool aMultiple, bool aRequeue);

    /// --- the component's events for this channel, on its worker ---
    void OnDeliver(const TkezAMQPFramePayload_Method_BasicDeliver& aDeliver,
                   TkezAMQPMessageContent& aContent);
    void OnGetOk(const TkezAMQPFramePayload_Method_BasicGetOk& aGetOk, TkezAMQPMessageContent& aContent);
    void OnGetEmpty();
    void OnReturn(const TkezAMQPFramePayload_Method_BasicReturn& aReturn);
    void OnConfirm(uint64_t aSequence, bool aMultiple, bool aAck);
    void OnUnconfirmed(const std::vector<uint64_t>& aSequences);
    /// The confirm buffer's final word on a message it kept: acked for good (null), or given up.
    void OnKeptSettled(uint64_t aTag, const std::exception_ptr& aError);
    void OnCancelled(const std::string& aTag);
    void OnClosed(const TkezAMQPFramePayload_Method_ChannelClose& aClose, bool aByBroker);
    /// The connection is gone and will not come back with this channel.
    void OnConnectionEnded(const std::exception_ptr& aWhy);
    /// Room freed, or the broker unblocked the connection: publishers waiting may go. aSettled: the
    /// confirmations taken out of flight (and counted in FSettling) that have ended since.
    void WakePublishers(size_t aSettled = 0);

    const std::shared_ptr<ConnectionCore> Connection;
    const std::string Name;

private:
    struct TInFlight {
        OperationStatePtr<void> State;
        size_t Octets = 0;
        uint64_t Sequence = 0;
    };
    /// The first publish in flight numbered aSequence or later.
    std::deque<TInFlight>::iterator InFlightFrom(uint64_t aSequence);
    Delivery MakeDelivery(TkezAMQPMessageContent& aContent);
    /// Fills aDelivery, new or one a handler had, with the message of aContent.
    void FillDelivery(Delivery& aDelivery, TkezAMQPMessageContent& aContent);
    /// FillDelivery and the Deliver's fields, the metrics and the interceptors.
    void FillDelivered(Delivery& aDelivery, const TkezAMQPFramePayload_Method_BasicDeliver& aDeliver,
                       TkezAMQPMessageContent& aContent);
    /// A delivery for a consumer that is pulled from or awaited, or a handler's whose object is out.
    void DeliverInOwnObject(ConsumerCore& aConsumer, const TkezAMQPFramePayload_Method_BasicDeliver& aDeliver,
                            TkezAMQPMessageContent& aContent);
    bool HasRoom(size_t aOctets) const;
    struct TPendingPublish;
    /// Writes the message. On a confirm channel the caller holds FPublishLock in aLock and has waited for
    /// room; elsewhere it holds nothing. Returns and throws with the lock let go (the write itself goes
    /// without it). A refusal because the connection is down (EkezAMQPConnectionDown) leaves the body in
    /// aMessage.
    Operation<void> WriteMessage(std::unique_lock<std::mutex>& aLock, const std::string& aExchange,
                                 const std::string& aRoutingKey, Message& aMessage, bool aMandatory);
    /// Waits until a publish of aOctets may go (the broker's block, room in flight), then calls
    /// aWrite(lock) as WriteMessage is called, again after a recovery within the publish's deadline.
    template <typename Write>
    Operation<void> PublishWhenRoom(size_t aOctets, const PublishOptions& aOptions, const Write& aWrite);
    /// Throws the channel's closed error, the lock let go, when the channel is closed.
    void RefuseIfClosed(std::unique_lock<std::mutex>& aLock) const;
    /// What WriteMessage does past the confirm buffer: writes the frames and records the publish's number
    /// (when it has one) in flight.
    Operation<void> WriteBody(std::unique_lock<std::mutex>& aLock, const std::string& aExchange,
                              const std::string& aRoutingKey, const TkezAMQPBasicProperties* aHeader,
                              TBytesView aBody, bool aMandatory);
    /// A write counted in FWriting ended without a number on record.
    void EndWrite();
    /// WriteMessage through the confirm buffer: the message is on record by its tag before it is written.
    Operation<void> WriteKept(std::unique_lock<std::mutex>& aLock, const std::string& aExchange,
                              const std::string& aRoutingKey, const TkezAMQPBasicProperties* aHeader,
                              TMemoryStream& aBody, Message& aMessage, bool aMandatory);
    /// The error a confirmation ends with: none for an ack, a return's for an acked message the broker
    /// returned, a nack's.
    static std::exception_ptr ConfirmError(bool aAck,
                                           const std::optional<std::pair<uint16_t, std::string>>& aReturned);
    /// Ends each with aError (null: acked) and lets go of its state, except a state nobody else holds: that
    /// one is left, unended, for SpareState.
    void Settled(std::vector<TInFlight>& aSettled, const std::exception_ptr& aError);
    /// WakePublishers, keeping aSpent's states that Settled left for later publishes.
    void Wake(size_t aSettled, std::vector<TInFlight>* aSpent);
    /// A state for a numbered publish's operation, under FPublishLock: a spare one, or new.
    OperationStatePtr<void> SpareState();
    /// Under FPublishLock: keeps aState for SpareState when nobody else holds it and there is room.
    bool KeepSpare(OperationStatePtr<void>& aState);
    /// Publishers waiting for room try again: those blocked in publish, and aWaiting's.
    void LetWaitersTry(std::vector<std::shared_ptr<TPendingPublish>>& aWaiting);
    /// Ends the gets under way with aWhy; with aFinal the channel is over: its consumers end and its
    /// unconfirmed publishes are lost (aLost says why). False when it was over already.
    bool EndUnderWay(const std::exception_ptr& aWhy, bool aFinal, const char* aLost);

    mutable std::mutex FLock; // consumers, gets, the close
    std::unordered_map<std::string, std::shared_ptr<ConsumerCore>> FConsumers;
    std::deque<OperationStatePtr<std::optional<Delivery>>> FGets;
    std::exception_ptr FClosedWhy;
    /// Set under FLock, read without it by every publish.
    std::atomic<bool> FClosed{false};
    std::atomic<uint64_t> FNextConsumer{0};

    // Publishing: its own lock, so that a publisher waiting for room never holds up deliveries.
    mutable std::mutex FPublishLock;
    std::condition_variable FRoom;
    /// Set once; read without the lock by every publish, since a channel without confirmations has nothing in
    /// flight to wait for.
    std::atomic<bool> FConfirmMode{false};
    /// By sequence, ascending. A confirm channel numbers its publishes one after another and the broker
    /// confirms them in about that order: each lands at the back and leaves from the front.
    std::deque<TInFlight> FInFlight;
    /// With the confirm buffer, by tag: the buffer publishes a message again under new numbers after a loss,
    /// a nack or a return, and reports it by its tag once acked for good or given up.
    std::unordered_map<uint64_t, TInFlight> FKept;
    /// A vector, swapped with an empty one at each confirmation (an empty deque allocates).
    std::vector<std::shared_ptr<TPendingPublish>> FRoomWaiters;
    int64_t FInFlightOctets = 0;
    /// A Return came: the next ack's highest sequence is the returned message (RabbitMQ returns a message
    /// just before it acks it).
    std::optional<std::pair<uint16_t, std::string>> FReturned;
    /// Publishes being written now, their numbers not yet on record: the write goes without the lock, so
    /// that an ack's handler never waits for a socket write.
    size_t FWriting = 0;
    /// Confirmations taken out of flight whose operations are being ended outside the lock: still counted
    /// in flight, so that a publisher never sees more unsettled confirmations than the bound.
    size_t FSettling = 0;
    /// Confirmations that came while publishes were being written, for a writer whose number they name (or,
    /// multiple, cover) to find when it records its number; forgotten once nothing is being written.
    struct TEarly {
        uint64_t UpTo = 0;
        bool Multiple = false;
        bool Ack = false;
        std::optional<std::pair<uint16_t, std::string>> Returned;
    };
    std::vector<TEarly> FEarly;
    /// States of settled publishes that nobody held any more, for the next publishes (see Settled).
    std::vector<OperationStatePtr<void>> FSpareStates;
    static constexpr size_t MaxSpareStates = 1024;
};

} // namespace kez::amqp::detail
