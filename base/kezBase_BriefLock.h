// A lock for sections of a few dozen instructions that two running threads take in turns: a thread that finds
// it taken watches it for a moment before it sleeps. The holder, running on another core, lets go well within
// that moment, so neither side makes a system call; a plain mutex would put the waiter to sleep at once and
// make the holder wake it. The watching only reads, so the holder keeps the lock's cache line until it lets
// go.
#pragma once

#include <atomic>

namespace kez {

/// Watches briefly, then sleeps (see the file's comment). Meets Lockable; wait on it with
/// std::condition_variable_any.
class TkezBriefLock {
public:
    /// Takes the lock: at once when free, else after watching it for a moment, else asleep until let go.
    void lock() {
        if (try_lock()) return;
        for (int spin = 0; spin < SpinsBeforeSleep; ++spin) {
            Relax();
            if (FState.load(std::memory_order_relaxed) == Free && try_lock()) return;
        }
        // Marked as having a sleeper, so that the holder's unlock wakes it.
        while (FState.exchange(TakenWithSleepers, std::memory_order_acquire) != Free)
            FState.wait(TakenWithSleepers, std::memory_order_relaxed);
    }
    /// Takes the lock when it is free; never waits.
    bool try_lock() {
        int free = Free;
        return FState.compare_exchange_strong(free, Taken, std::memory_order_acquire,
                                              std::memory_order_relaxed);
    }
    /// Lets go, waking one sleeper if there is one.
    void unlock() {
        if (FState.exchange(Free, std::memory_order_release) == TakenWithSleepers) FState.notify_one();
    }

    /// One step of a watching loop: tells the core that this thread only waits.
    static void Relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }

private:
    enum : int { Free, Taken, TakenWithSleepers };
    static constexpr int SpinsBeforeSleep = 200;
    std::atomic<int> FState{Free};
};

} // namespace kez
