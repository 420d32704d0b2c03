// The little that every example needs and that is not about AMQP: waiting for what the library's threads
// report, with a deadline, and a queue name that no other run uses.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>

namespace example {

// The library raises its events on threads of its own (one per channel); the program's main thread waits for
// what they report. A handler changes the shared state inside Update; the main thread waits for a condition
// on that state for at most so many milliseconds, so that a broker that never answers ends the program with a
// message instead of a hang.
class TWaiter {
public:
    template <typename Change>
    void Update(Change aChange) {
        std::lock_guard guard(FLock);
        aChange();
        FChanged.notify_all();
    }
    template <typename Condition>
    bool WaitFor(int aMilliseconds, Condition aDone) {
        std::unique_lock lock(FLock);
        return FChanged.wait_for(lock, std::chrono::milliseconds(aMilliseconds), aDone);
    }
    // Reads the shared state under the same lock as the handlers.
    template <typename Read>
    auto Get(Read aRead) {
        std::lock_guard guard(FLock);
        return aRead();
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
};

// "prefix-123456789": examples run beside each other and beside the tests on one broker.
inline std::string UniqueName(const std::string& aPrefix) {
    std::mt19937_64 random{std::random_device{}()};
    return std::string(aPrefix).append("-").append(std::to_string(random() % 1000000000));
}

// Says what went wrong and gives the exit code of a failed run.
inline int Fail(const std::string& aWhy) {
    std::fprintf(stderr, "FAILED: %s\n", aWhy.c_str());
    return 1;
}

} // namespace example
