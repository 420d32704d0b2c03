// A test's way to fail one socket operation on purpose (the fail_count idea of Boost.Beast's tests): armed
// with N, the Nth socket operation from then on fails as the system would, with the errno its call site
// names. Every system call of the socket layer that can fail asks first. Unarmed, which is always outside
// tests, the question costs one relaxed load.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace kez {

/// The process-wide fault switch for tests (see the file's comment).
class TkezSocketFaults {
public:
    /// Fails the aCount-th operation from now (1: the next one).
    static void FailNth(int64_t aCount) noexcept {
        FFailed.store(false);
        FCountdown.store(aCount);
    }
    /// No operation fails from now on; Failed still tells whether one did.
    static void Disarm() noexcept { FCountdown.store(0); }
    /// Whether the armed operation has come and failed.
    static bool Failed() noexcept { return FFailed.load(); }

    /// Asked before each operation: true, with errno set to aErrno, when this one is to fail.
    static bool Fail(int aErrno) noexcept {
        int64_t left = FCountdown.load(std::memory_order_relaxed);
        while (left > 0) {
            if (!FCountdown.compare_exchange_weak(left, left - 1)) continue;
            if (left > 1) return false;
            FFailed.store(true);
            errno = aErrno;
            return true;
        }
        return false;
    }

private:
    static inline std::atomic<int64_t> FCountdown{0};
    static inline std::atomic<bool> FFailed{false};
};

} // namespace kez
