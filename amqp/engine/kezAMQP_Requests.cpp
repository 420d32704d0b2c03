/*
 * Maps each AMQP request method to the replies that can answer it, and tracks sent requests until
 * a reply, an abandonment or a waiter's deadline. A TkezAMQPRequest holds its method and the
 * replies it accepts. It completes at most once, storing the reply, waking its waiters and running
 * the callback set by OnEnd. TkezAMQPRequestQueue keeps pending requests in the order they were
 * pushed. Take hands a reply to the oldest request that accepts it, Abandon completes every
 * request not spared, and WakeAll makes waiters recheck the connection flag.
 */
#include "kezAMQP_Requests.h"

#include <algorithm>

namespace kez {

namespace {

// A request with a no-wait flag is answered only when the flag is clear.
template <typename T>
TkezAMQPMethods UnlessNoWait(const TkezAMQPFramePayload_Method& aRequest, TkezAMQPMethods aReplies) {
    // When the payload is not a T, the cast yields null and the replies are returned as though
    // no-wait were clear.
    const auto* arguments = dynamic_cast<const T*>(&aRequest);
    return arguments && arguments->NoWait() ? TkezAMQPMethods{} : aReplies;
}

} // namespace

// An empty set means nothing answers the request, either because no-wait was set or because the
// method is not one listed here; QueueUnBind, BasicQos and the connection, channel, recover and
// transaction methods always expect their reply.
TkezAMQPMethods AMQPRepliesTo(const TkezAMQPFramePayload_Method& aRequest) {
    switch (aRequest.MethodId()) {
    case amqpConnClose: return {amqpConnCloseOk};
    case amqpConnUpdateSecret: return {amqpConnUpdateSecretOk};
    case amqpChannOpen: return {amqpChannOpenOk};
    case amqpChannFlow: return {amqpChannFlowOk};
    case amqpChannClose: return {amqpChannCloseOk};
    case amqpExchDeclare:
        return UnlessNoWait<TkezAMQPFramePayload_Method_ExchangeDeclare>(aRequest, {amqpExchDeclareOk});
    case amqpExchDelete:
        return UnlessNoWait<TkezAMQPFramePayload_Method_ExchangeDelete>(aRequest, {amqpExchDeleteOk});
    case amqpExchBind:
        return UnlessNoWait<TkezAMQPFramePayload_Method_ExchangeBind>(aRequest, {amqpExchBindOk});
    case amqpExchUnBind:
        return UnlessNoWait<TkezAMQPFramePayload_Method_ExchangeUnBind>(aRequest, {amqpExchUnBindOk});
    case amqpQueueDeclare:
        return UnlessNoWait<TkezAMQPFramePayload_Method_QueueDeclare>(aRequest, {amqpQueueDeclareOk});
    case amqpQueueBind:
        return UnlessNoWait<TkezAMQPFramePayload_Method_QueueBind>(aRequest, {amqpQueueBindOk});
    case amqpQueueUnBind: return {amqpQueueUnBindOk};
    case amqpQueuePurge:
        return UnlessNoWait<TkezAMQPFramePayload_Method_QueuePurge>(aRequest, {amqpQueuePurgeOk});
    case amqpQueueDelete:
        return UnlessNoWait<TkezAMQPFramePayload_Method_QueueDelete>(aRequest, {amqpQueueDeleteOk});
    case amqpBasicQos: return {amqpBasicQosOk};
    case amqpBasicConsume:
        return UnlessNoWait<TkezAMQPFramePayload_Method_BasicConsume>(aRequest, {amqpBasicConsumeOk});
    case amqpBasicCancel:
        return UnlessNoWait<TkezAMQPFramePayload_Method_BasicCancel>(aRequest, {amqpBasicCancelOk});
    // Either method ends a Basic.Get: GetOk when the queue had a message, GetEmpty when it had
    // none.
    case amqpBasicGet: return {amqpBasicGetOk, amqpBasicGetEmpty};
    case amqpBasicRecover: return {amqpBasicRecoverOk};
    case amqpTxSelect: return {amqpTxSelectOk};
    case amqpTxCommit: return {amqpTxCommitOk};
    case amqpTxRollback: return {amqpTxRollbackOk};
    case amqpConfirmSelect:
        return UnlessNoWait<TkezAMQPFramePayload_Method_ConfirmSelect>(aRequest, {amqpConfirmSelectOk});
    default: return {};
    }
}

bool IsAMQPReply(TkezAMQPMethod aMethod) noexcept {
    // The same 24 methods that AMQPRepliesTo can return, built once on first use.
    static const TkezAMQPMethods replies{
        amqpConnCloseOk,    amqpConnUpdateSecretOk, amqpChannOpenOk,  amqpChannFlowOk,    amqpChannCloseOk,
        amqpExchDeclareOk,  amqpExchDeleteOk,       amqpExchBindOk,   amqpExchUnBindOk,   amqpQueueDeclareOk,
        amqpQueueBindOk,    amqpQueueUnBindOk,      amqpQueuePurgeOk, amqpQueueDeleteOk,  amqpBasicQosOk,
        amqpBasicConsumeOk, amqpBasicCancelOk,      amqpBasicGetOk,   amqpBasicGetEmpty,  amqpBasicRecoverOk,
        amqpTxSelectOk,     amqpTxCommitOk,         amqpTxRollbackOk, amqpConfirmSelectOk};
    return replies.Contains(aMethod);
}

// --- one request ---

TkezAMQPRequest::TkezAMQPRequest(std::unique_ptr<TkezAMQPFramePayload_Method> aMethod,
                                 TkezAMQPMethods aReplies)
    : FMethod(std::move(aMethod)), FReplies(aReplies) {}

// Only the first call counts; a reply that arrives after the request was abandoned is dropped. The
// callback is taken under the lock but run after it is released, so it may lock this request again
// or push the next one.
void TkezAMQPRequest::Complete(TkezAMQPMethod aReply,
                               std::unique_ptr<TkezAMQPFramePayload_Method> aArguments) {
    std::function<void()> done;
    {
        std::lock_guard guard(FLock);
        if (FCompleted) return;
        FCompleted = true;
        FReply = aReply;
        FReplyArguments = std::move(aArguments);
        done = std::move(FOnEnd);
    }
    FChanged.notify_all();
    if (done) done();
}

// Before completion the callback is stored, replacing any earlier one, and later runs on the
// completing thread; after completion it runs at once on the caller's thread.
void TkezAMQPRequest::OnEnd(std::function<void()> aDone) {
    {
        std::lock_guard guard(FLock);
        if (!FCompleted) {
            FOnEnd = std::move(aDone);
            return;
        }
    }
    aDone();
}

bool TkezAMQPRequest::Completed() const {
    std::lock_guard guard(FLock);
    return FCompleted;
}

TkezAMQPMethod TkezAMQPRequest::Reply() const {
    std::lock_guard guard(FLock);
    return FReply;
}

bool TkezAMQPRequest::Answered() const {
    std::lock_guard guard(FLock);
    // Tells a real reply from an abandonment, whose reason method is not among the accepted
    // replies.
    return FCompleted && FReplies.Contains(FReply);
}

// Returns false when the deadline passed or the connection dropped with no reply; the predicate
// also guards against spurious wake-ups.
bool TkezAMQPRequest::WaitUntil(TkezClockPoint aDeadline, const std::atomic<bool>& aConnected) {
    std::unique_lock lock(FLock);
    FChanged.wait_until(lock, aDeadline,
                        [&] { return FCompleted || !aConnected.load(std::memory_order_acquire); });
    // A reply that came is an answer even when the connection went down right after it.
    return FCompleted;
}

void TkezAMQPRequest::Wake() {
    { std::lock_guard guard(FLock); } // a waiter is now either waiting or about to test its condition again
    FChanged.notify_all();
}

// --- the queue ---

void TkezAMQPRequestQueue::Push(TkezAMQPRequestPtr aRequest) {
    std::lock_guard guard(FLock);
    FRequests.push_back(std::move(aRequest));
}

// Returns null when no pending request accepts this reply.
TkezAMQPRequestPtr TkezAMQPRequestQueue::Take(TkezAMQPMethod aReply) {
    std::lock_guard guard(FLock);
    // The oldest is the one in a conversation the broker keeps in order; one it skipped (a broker's fault)
    // stays for a reply of its own kind.
    const auto found =
        std::find_if(FRequests.begin(), FRequests.end(), [&](const TkezAMQPRequestPtr& aRequest) {
            return aRequest->Replies().Contains(aReply);
        });
    if (found == FRequests.end()) return nullptr;
    TkezAMQPRequestPtr request = std::move(*found);
    FRequests.erase(found);
    return request;
}

// Requests whose accepted replies intersect aSpare stay queued; every other one is completed with
// aWhy. For example, with aSpare {ChannCloseOk}, a pending Channel.Close keeps waiting while the
// rest end.
void TkezAMQPRequestQueue::Abandon(TkezAMQPMethod aWhy, TkezAMQPMethods aSpare) {
    std::deque<TkezAMQPRequestPtr> abandoned;
    {
        std::lock_guard guard(FLock);
        std::deque<TkezAMQPRequestPtr> kept;
        for (TkezAMQPRequestPtr& request : FRequests)
            (request->Replies().Intersects(aSpare) ? kept : abandoned).push_back(std::move(request));
        FRequests = std::move(kept);
    }
    // Outside the lock: a waiter woken here may write its next request at once.
    for (const TkezAMQPRequestPtr& request : abandoned)
        request->Complete(aWhy);
}

// Each request's lock is taken while the queue's lock is held, so the lock order here is queue,
// then request.
void TkezAMQPRequestQueue::WakeAll() {
    std::lock_guard guard(FLock);
    for (const TkezAMQPRequestPtr& request : FRequests)
        request->Wake();
}

// Counts only requests still pending; completed ones have already been taken or abandoned.
size_t TkezAMQPRequestQueue::Size() const {
    std::lock_guard guard(FLock);
    return FRequests.size();
}

} // namespace kez
