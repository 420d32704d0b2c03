// The requests of a channel whose replies are still due, oldest first.
//
// AMQP answers the synchronous requests of one channel in the order they were written. So each reply takes
// the oldest request it answers: the names the reply's event reports are that request's own, its waiter
// learns how it ended, and whoever records what the broker confirmed reads the request as it was written
// beside the reply's fields. Two binds (or deletes, purges, declares) written before the first reply each get
// their own answer.
#pragma once

#include "kezAMQP_Classes.h"
#include "kezAMQP_Events.h"
#include "kezBase_Clock.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace kez {

/// The methods that answer aRequest as the client writes it: empty for a method that has no reply, or one
/// written with no-wait.
TkezAMQPMethods AMQPRepliesTo(const TkezAMQPFramePayload_Method& aRequest);
/// Whether aMethod, received, answers a request of the client's.
bool IsAMQPReply(TkezAMQPMethod aMethod) noexcept;

/// One request whose reply is due (see the file's comment): written by one thread, completed by its
/// channel's worker, waited for by any.
class TkezAMQPRequest {
public:
    TkezAMQPRequest(std::unique_ptr<TkezAMQPFramePayload_Method> aMethod, TkezAMQPMethods aReplies);

    /// The request's arguments as they were written.
    const TkezAMQPFramePayload_Method& Method() const noexcept { return *FMethod; }
    /// The arguments as T, or null when the request is another method.
    template <typename T>
    const T* MethodAs() const noexcept {
        return dynamic_cast<const T*>(FMethod.get());
    }
    /// The methods that answer it.
    TkezAMQPMethods Replies() const noexcept { return FReplies; }

    /// Its end: the reply aReply came (with its arguments, when the caller keeps them), or, with a method
    /// outside Replies, none will (the channel closed under it). Only the first end counts.
    void Complete(TkezAMQPMethod aReply, std::unique_ptr<TkezAMQPFramePayload_Method> aArguments = nullptr);
    bool Completed() const;
    /// The method that ended it (amqpMethodNone while it waits).
    TkezAMQPMethod Reply() const;
    /// Whether a reply in Replies ended it.
    bool Answered() const;
    /// The reply's arguments as T, once a reply of that kind ended it; null otherwise.
    template <typename T>
    const T* ReplyAs() const {
        std::lock_guard guard(FLock);
        return dynamic_cast<const T*>(FReplyArguments.get());
    }
    /// Runs aDone once it ends, on the thread that ends it (a channel's worker, or one that abandons it), or
    /// at once on this thread when it has ended already. One callback per request; aDone must not block.
    void OnEnd(std::function<void()> aDone);
    /// Waits until it ends, aConnected turns false or aDeadline passes; true when it ended.
    bool WaitUntil(TkezClockPoint aDeadline, const std::atomic<bool>& aConnected);
    /// Wakes a waiter so that it looks at the connection flag again.
    void Wake();

private:
    const std::unique_ptr<const TkezAMQPFramePayload_Method> FMethod;
    const TkezAMQPMethods FReplies;
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    bool FCompleted = false;
    TkezAMQPMethod FReply = amqpMethodNone;
    std::unique_ptr<TkezAMQPFramePayload_Method> FReplyArguments;
    std::function<void()> FOnEnd;
};

using TkezAMQPRequestPtr = std::shared_ptr<TkezAMQPRequest>;

/// A channel's requests whose replies are due, in the order they were written (see the file's comment).
/// Thread-safe.
class TkezAMQPRequestQueue {
public:
    void Push(TkezAMQPRequestPtr aRequest);
    /// The oldest request that aReply answers, taken out of the queue; null when none does (a reply nobody
    /// asked for).
    TkezAMQPRequestPtr Take(TkezAMQPMethod aReply);
    /// Ends every request due with aWhy, a method none of them awaits, so that their waiters return at once;
    /// requests that aSpare answers stay (a close of the client's own that crossed the broker's).
    void Abandon(TkezAMQPMethod aWhy, TkezAMQPMethods aSpare = {});
    /// Wakes every waiter (the connection went down).
    void WakeAll();
    size_t Size() const;

private:
    mutable std::mutex FLock;
    std::deque<TkezAMQPRequestPtr> FRequests;
};

} // namespace kez
