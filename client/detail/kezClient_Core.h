// Behind the public objects: the connection's core owns the socket client and the AMQP component, routes the
// component's events to the channel they name, and runs operations to their end (reply, close, loss or
// deadline); a channel's core keeps its consumers, its gets and its confirmations under way.
#pragma once

#include "kezBase_Scheduler.h"
#include "kezClient_Connection.h"
#include "kezClient_Error.h"
#include "kez_amqp.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace kez::amqp::detail {

class ChannelCore;

/// Operations under way on a connection that its loss ends: each registers how it fails.
class PendingOperations {
public:
    using TFail = std::function<void(const std::exception_ptr&)>;
    uint64_t Add(TFail aFail);
    void Remove(uint64_t aId);
    /// Ends every one registered with aError.
    void FailAll(const std::exception_ptr& aError);

private:
    std::mutex FLock;
    uint64_t FNext = 1;
    std::unordered_map<uint64_t, TFail> FFails;
};

/// One operation's run to its end, whatever its result's type (ConnectionCore::Ask makes it): the write,
/// its retry after a recovery, the deadline, and the connection's loss.
class AskRun : public std::enable_shared_from_this<AskRun> {
public:
    ConnectionCore& Connection;
    const std::shared_ptr<ChannelCore> Channel;
    /// Writes the request; null when the broker sends no reply.
    std::function<TkezAMQPRequestPtr()> Write;
    /// Ends the operation with the reply's result (may throw: the operation ends with that).
    std::function<void(const TkezAMQPRequest&)> Answer;
    /// Ends the operation with an error; false when it had ended already.
    std::function<bool(const std::exception_ptr&)> Fail;

    AskRun(ConnectionCore& aConnection, std::shared_ptr<ChannelCore> aChannel)
        : Connection(aConnection), Channel(std::move(aChannel)) {}
    void Start(std::chrono::milliseconds aTimeout);

private:
    void Try();
    void End(const std::exception_ptr& aError);
    void Finish();

    std::mutex FLock;
    uint64_t FTimer = 0;
    uint64_t FPending = 0;
    bool FFinished = false;
    std::atomic<bool> FWaitingForConnection{false};
    std::chrono::milliseconds FTimeout{0};
};

class ConnectionCore : public std::enable_shared_from_this<ConnectionCore> {
public:
    ConnectionCore(const std::vector<std::string>& aUris, ConnectionOptions aOptions);
    ~ConnectionCore();

    /// Connects and waits for Connection.Open-Ok; throws ConnectionError.
    void Open();
    void Close();
    bool IsOpen() const noexcept { return FOpen.load(std::memory_order_acquire); }
    bool IsBlocked() const noexcept { return FBlocked.load(std::memory_order_acquire); }
    Operation<Channel> OpenChannel();

    /// --- for the channels ---
    TkezWSPClient_AMQP& Amqp() noexcept { return FAmqp; }
    const ConnectionOptions& Options() const noexcept { return FOptions; }
    const Executor& GetExecutor() const noexcept { return FExecutor; }
    std::chrono::milliseconds DeadlineOf(const Deadline& aTimeout) const {
        return aTimeout.value_or(FOptions.operation_timeout);
    }
    Metrics* GetMetrics() const noexcept { return FOptions.metrics.get(); }
    const std::vector<std::shared_ptr<Interceptor>>& Interceptors() const noexcept {
        return FOptions.interceptors;
    }
    /// Runs aWrite (which writes a request and returns it) now, or with recovery once the connection is
    /// rebuilt, and ends the operation with aReply's result once the request is answered; or with the
    /// channel's close, the connection's loss or the deadline (TimeoutError; ClosedError while the connection
    /// stayed down).
    template <typename T, typename Write, typename Reply>
    Operation<T> Ask(const std::shared_ptr<ChannelCore>& aChannel, std::chrono::milliseconds aTimeout,
                     Write aWrite, Reply aReply);
    /// Counts the connection's rebuilds (and its final end): an attempt refused in one generation waits for
    /// the next.
    uint64_t Generation() const noexcept { return FGeneration.load(std::memory_order_acquire); }
    /// Runs aAttempt once the connection is rebuilt, or at once when that happened since aGeneration; false
    /// when no rebuild will come (no recovery, or the connection is closed).
    bool WaitForRecovery(uint64_t aGeneration, std::function<void()> aAttempt);
    /// Blocks until a generation after aGeneration; false at aDeadline or when none will come.
    bool WaitForGeneration(uint64_t aGeneration, std::chrono::steady_clock::time_point aDeadline);
    /// Waits (blocking) until the publishing gate opens: not blocked by the broker. False at aDeadline.
    bool WaitUnblocked(std::chrono::steady_clock::time_point aDeadline);
    TkezScheduler& Dispatch() noexcept { return FDispatch; }
    PendingOperations& Pending() noexcept { return FPending; }
    /// The error of an operation refused now (the connection is down without recovery).
    std::exception_ptr DownError() const;
    /// Whether confirm channels publish through the confirm buffer (recovery and a buffer size).
    bool KeepsConfirms() const noexcept { return FOptions.recovery && FOptions.confirm_buffer > 0; }
    /// A number for a message the confirm buffer keeps, unique on this connection.
    uint64_t NextKeptTag() noexcept { return FNextKeptTag.fetch_add(1, std::memory_order_relaxed) + 1; }

private:
    void WireEvents();
    /// The key's pass phrase and the hook on the broker's chain, over what the URIs set.
    void ApplyTls();
    std::shared_ptr<ChannelCore> FindChannel(const std::string& aName);
    /// The channel an event of the component names, on the thread the event came on; null when the
    /// connection or the channel has gone.
    static std::shared_ptr<ChannelCore> ChannelOfEvent(const std::weak_ptr<ConnectionCore>& aWeak,
                                                       const ConnectionCore* aOwner,
                                                       const std::string& aName);
    void ConnectionLost(const std::exception_ptr& aWhy);
    void NoteOpenFailure(std::exception_ptr aError);
    /// A new generation: the attempts that waited for it run on the dispatch thread.
    void ReleaseWaiting();

    const ConnectionOptions FOptions;
    /// "host:port, ..." of the URIs, for an error that names no address of its own.
    std::string FAddresses;
    TkezScheduler FDispatch{"AMQP client"};
    Executor FExecutor;

    std::atomic<bool> FOpen{false};
    std::atomic<bool> FBlocked{false};
    std::atomic<bool> FClosing{false};
    std::chrono::steady_clock::time_point FBlockedSince;

    mutable std::mutex FLock; // the state below
    std::condition_variable FChanged;
    bool FEverOpened = false;
    std::exception_ptr FOpenFailure;
    std::deque<std::function<void()>> FWaitingForRecovery;
    /// Changed under FLock (so that a waiter for the next generation cannot miss it), read without it by
    /// every publish.
    std::atomic<uint64_t> FGeneration{0};
    uint64_t FNextChannel = 1;
    std::atomic<uint64_t> FNextKeptTag{0};

    std::shared_mutex FChannelsLock;
    std::unordered_map<std::string, std::weak_ptr<ChannelCore>> FChannels;

    PendingOperations FPending;

    // Last, so that they go first: their destructors wait for the handlers running on their threads, which
    // use the state above. The client goes after the component that rides on it.
    TkezWebSocketClient FClient;
    TkezWSPClient_AMQP FAmqp;

    friend class ChannelCore;
};

template <typename T, typename Write, typename Reply>
Operation<T> ConnectionCore::Ask(const std::shared_ptr<ChannelCore>& aChannel,
                                 std::chrono::milliseconds aTimeout, Write aWrite, Reply aReply) {
    auto [operation, made] = MakeOperation<T>(FExecutor);
    // Named apart from the structured binding: clang before 16 cannot capture a binding.
    const OperationStatePtr<T> state = std::move(made);
    auto run = std::make_shared<AskRun>(*this, aChannel);
    run->Write = std::move(aWrite);
    run->Answer = [state, reply = std::move(aReply)](const TkezAMQPRequest& aRequest) {
        if constexpr (std::is_void_v<T>) {
            reply(aRequest);
            state->SetValue();
        } else {
            state->SetValue(reply(aRequest));
        }
    };
    run->Fail = [state](const std::exception_ptr& aError) { return state->SetError(aError); };
    run->Start(aTimeout);
    return operation;
}

} // namespace kez::amqp::detail
