// A coroutine the tests start and forget: it runs at once up to its first co_await and frees itself at its
// end; what it finds goes into a promise the test waits on with a deadline.
#pragma once

#include <coroutine>
#include <exception>

namespace kez::test {

struct Detached {
    struct promise_type {
        Detached get_return_object() { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { std::terminate(); }
    };
};

} // namespace kez::test
