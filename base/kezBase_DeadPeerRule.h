// When a peer that is sent keep-alives counts as gone. The socket client and the AMQP component both judge
// their peer by it, on whatever clock they were given (times are milliseconds on that clock).
//
// A keep-alive counts as answered when the peer was heard after it, or less than the time-out before it.
// While keep-alives go unanswered, the peer is dead once the time-out has passed: since the last keep-alive
// when they go out no more often than the time-out, since the first unanswered one when they go out more
// often. Not thread-safe: its holder guards it.
#pragma once

#include <cstdint>
#include <optional>

namespace kez {

/// The rule (see the file's comment), fed with the times keep-alives went out and the peer was heard.
class TkezDeadPeerRule {
public:
    TkezDeadPeerRule() = default;
    TkezDeadPeerRule(int64_t aIntervalMs, int64_t aTimeoutMs) noexcept
        : FIntervalMs(aIntervalMs), FTimeoutMs(aTimeoutMs) {}

    int64_t IntervalMs() const noexcept { return FIntervalMs; }
    int64_t TimeoutMs() const noexcept { return FTimeoutMs; }
    void SetTimes(int64_t aIntervalMs, int64_t aTimeoutMs) noexcept {
        FIntervalMs = aIntervalMs;
        FTimeoutMs = aTimeoutMs;
    }

    /// A keep-alive went out.
    void Sent(int64_t aNowMs) noexcept {
        if (!FFirstUnanswered) FFirstUnanswered = aNowMs;
        FLastSent = aNowMs;
    }
    /// The peer said something: any frame, a pong.
    void Heard(int64_t aNowMs) noexcept { FLastHeard = aNowMs; }

    /// Whether the peer is to be taken for dead now. An answered keep-alive starts the count afresh. Without
    /// a time-out nobody is ever dead.
    bool Dead(int64_t aNowMs) noexcept;

    /// Forgets every keep-alive and answer, for a new connection that began at aNowMs: a silence counts from
    /// there until the peer is first heard.
    void Reset(int64_t aNowMs = 0) noexcept {
        FLastSent.reset();
        FLastHeard.reset();
        FFirstUnanswered.reset();
        FSince = aNowMs;
    }
    /// Milliseconds since the peer was last heard, or since the reset when it has not been.
    int64_t SilenceMs(int64_t aNowMs) const noexcept { return aNowMs - FLastHeard.value_or(FSince); }

    std::optional<int64_t> LastSent() const noexcept { return FLastSent; }
    std::optional<int64_t> LastHeard() const noexcept { return FLastHeard; }

    /// Whether the last keep-alive was answered (or none went out).
    bool Answered() const noexcept;

private:
    int64_t FIntervalMs = 0;
    int64_t FTimeoutMs = 0;
    std::optional<int64_t> FLastSent;
    std::optional<int64_t> FLastHeard;
    std::optional<int64_t> FFirstUnanswered;
    int64_t FSince = 0;
};

} // namespace kez
