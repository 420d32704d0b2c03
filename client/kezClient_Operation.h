// The result of an operation under way: waited for (get), given a callback (then), or awaited in a C++20
// coroutine (co_await). Every operation ends, with its result or an error: the broker's reply, the channel's
// or the connection's end, or the operation's deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace kez::amqp {

/// Where a continuation (a callback given to then, a coroutine that awaited) runs: called with the work, it
/// must run it once, on a thread of its choosing (an asio strand, a Qt object's thread). The connection's
/// default runs it on the connection's own dispatch thread, in the order operations ended.
using Executor = std::function<void(std::function<void()>)>;

template <typename T>
class Operation;

namespace detail {

/// An operation's value until it is handed out.
template <typename T>
struct ValueSlot {
    /// The value, once the operation ended with one.
    std::optional<T> Value;
    /// Whether a value is held.
    bool Has() const noexcept { return Value.has_value(); }
    /// Moves the value out.
    T Take() { return std::move(*Value); }
};
/// The slot of an operation without a value: only whether it ended well.
template <>
struct ValueSlot<void> {
    /// Set once the operation ended well.
    bool Value = false;
    /// Whether the operation ended well.
    bool Has() const noexcept { return Value; }
    /// Nothing to hand out.
    void Take() {}
};

/// Shared by the operation's holders and whoever ends it; the first end counts.
template <typename T>
class OperationState {
public:
    /// aExecutor runs the continuation (empty: the thread that ends the operation runs it).
    explicit OperationState(Executor aExecutor) : FExecutor(std::move(aExecutor)) {}

    /// Ends the operation with aValue; false when it had ended already.
    template <typename... V>
    bool SetValue(V&&... aValue) {
        return End([&] {
            if constexpr (std::is_void_v<T>)
                FSlot.Value = true;
            else
                FSlot.Value.emplace(std::forward<V>(aValue)...);
        });
    }
    /// Ends the operation with aError; false when it had ended already.
    bool SetError(std::exception_ptr aError) {
        return End([&] { FError = std::move(aError); });
    }

    /// Whether it has ended.
    bool Ready() const {
        std::lock_guard guard(FLock);
        return FEnded;
    }
    /// Blocks until it ends.
    void Wait() const {
        std::unique_lock lock(FLock);
        FChanged.wait(lock, [&] { return FEnded; });
    }
    /// Blocks at most aTime; true when it has ended.
    template <typename Rep, typename Period>
    bool WaitFor(std::chrono::duration<Rep, Period> aTime) const {
        std::unique_lock lock(FLock);
        return FChanged.wait_for(lock, aTime, [&] { return FEnded; });
    }
    /// The result once ended; the value is handed out once.
    T Result() {
        std::lock_guard guard(FLock);
        if (FError) std::rethrow_exception(FError);
        return FSlot.Take();
    }
    /// Lets go of a continuation that will never be wanted (its coroutine was destroyed while it waited),
    /// so that a state nobody holds any more holds nothing either.
    void Abandon() {
        std::lock_guard guard(FLock);
        FContinuation = nullptr;
    }
    /// Runs aContinuation through the executor once the operation ends (at once when it has); false when it
    /// had ended already and nothing was kept (the caller goes on by itself).
    bool Continue(std::function<void()> aContinuation, bool aRunIfEnded) {
        {
            std::lock_guard guard(FLock);
            if (!FEnded) {
                FContinuation = std::move(aContinuation);
                return true;
            }
        }
        if (aRunIfEnded) Run(std::move(aContinuation));
        return false;
    }

private:
    template <typename Fill>
    bool End(Fill&& aFill) {
        std::function<void()> continuation;
        {
            std::lock_guard guard(FLock);
            if (FEnded) return false;
            aFill();
            FEnded = true;
            continuation = std::move(FContinuation);
        }
        FChanged.notify_all();
        if (continuation) Run(std::move(continuation));
        return true;
    }
    void Run(std::function<void()> aWork) {
        if (FExecutor)
            FExecutor(std::move(aWork));
        else
            aWork();
    }

    const Executor FExecutor;
    mutable std::mutex FLock;
    mutable std::condition_variable FChanged;
    bool FEnded = false;
    ValueSlot<T> FSlot;
    std::exception_ptr FError;
    std::function<void()> FContinuation;
};

/// How an operation's holders and whoever ends it share its state.
template <typename T>
using OperationStatePtr = std::shared_ptr<OperationState<T>>;

/// A new operation and the state that ends it.
template <typename T>
std::pair<Operation<T>, OperationStatePtr<T>> MakeOperation(Executor aExecutor);
/// The operation of a state made (or renewed) for it.
template <typename T>
Operation<T> OperationOf(OperationStatePtr<T> aState);

} // namespace detail

/// An operation under way (see the file's comment). Copies share it; its result is handed out once (by get,
/// or to the one continuation).
template <typename T = void>
class [[nodiscard]] Operation {
public:
    /// What the operation ends with (void: only that it ended).
    using value_type = T;

    /// An operation already ended with aValue (a ready result where the signature asks for an operation).
    template <typename... V>
    static Operation ready(V&&... aValue) {
        if constexpr (std::is_void_v<T>) {
            // One ended state serves every ready void operation (each publish on a channel without confirms):
            // an ended state is never written again.
            static const detail::OperationStatePtr<void> Done = [] {
                auto state = std::make_shared<detail::OperationState<void>>(Executor{});
                state->SetValue();
                return state;
            }();
            return Operation(Done);
        }
        auto [operation, state] = detail::MakeOperation<T>({});
        state->SetValue(std::forward<V>(aValue)...);
        return operation;
    }
    /// An operation already ended with aError.
    static Operation failed(std::exception_ptr aError) {
        auto [operation, state] = detail::MakeOperation<T>({});
        state->SetError(std::move(aError));
        return operation;
    }

    /// No operation: valid() is false and nothing else may be called on it.
    Operation() = default;

    /// Whether this refers to an operation (a default-constructed one does not).
    bool valid() const noexcept { return static_cast<bool>(FState); }
    /// Whether it has ended.
    bool is_ready() const { return FState->Ready(); }
    /// Waits until it ends and returns its result, or throws its error.
    T get() {
        FState->Wait();
        return FState->Result();
    }
    /// Waits at most aTime; true when it has ended.
    template <typename Rep, typename Period>
    bool wait_for(std::chrono::duration<Rep, Period> aTime) const {
        return FState->WaitFor(aTime);
    }
    /// Calls aCallback(Operation) through the executor once it ends (get() then returns at once).
    template <typename Callback>
    void then(Callback&& aCallback) {
        FState->Continue(
            [self = *this, callback = std::forward<Callback>(aCallback)]() mutable { callback(self); }, true);
    }

    /// co_await: suspends until it ends, resumes through the executor, and gives its result or throws.
    auto operator co_await() const noexcept {
        struct Awaiter {
            detail::OperationStatePtr<T> State;
            bool Resumed = false;
            // A coroutine destroyed while it waited leaves no continuation behind.
            ~Awaiter() {
                if (!Resumed && State) State->Abandon();
            }
            bool await_ready() const { return State->Ready(); }
            bool await_suspend(std::coroutine_handle<> aWaiting) {
                return State->Continue([aWaiting] { aWaiting.resume(); }, false);
            }
            T await_resume() {
                Resumed = true;
                return State->Result();
            }
        };
        return Awaiter{FState};
    }

private:
    explicit Operation(detail::OperationStatePtr<T> aState) : FState(std::move(aState)) {}
    friend Operation<T> detail::OperationOf<T>(detail::OperationStatePtr<T>);

    detail::OperationStatePtr<T> FState;
};

namespace detail {

template <typename T>
Operation<T> OperationOf(OperationStatePtr<T> aState) {
    return Operation<T>(std::move(aState));
}

template <typename T>
std::pair<Operation<T>, OperationStatePtr<T>> MakeOperation(Executor aExecutor) {
    auto state = std::make_shared<OperationState<T>>(std::move(aExecutor));
    return {OperationOf<T>(state), state};
}

} // namespace detail

} // namespace kez::amqp
