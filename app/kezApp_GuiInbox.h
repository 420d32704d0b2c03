// Items an engine thread hands to the GUI thread in batches: the first Put after a Take asks its caller to
// post one Take, so that thousands of items a second cost one posted call per batch, not one per item.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

namespace kez {

template <typename T>
class TkezGuiInbox {
public:
    // Beyond aBound waiting items the oldest are dropped: a GUI thread that falls behind must not let the
    // inbox grow without end.
    explicit TkezGuiInbox(size_t aBound) : FBound(aBound) {}

    // True when the caller must post a Take to the GUI thread.
    bool Put(T aItem) {
        std::lock_guard guard(FLock);
        FItems.push_back(std::move(aItem));
        if (FItems.size() > FBound) FItems.pop_front();
        return !std::exchange(FPosted, true);
    }

    std::deque<T> Take() {
        std::lock_guard guard(FLock);
        FPosted = false;
        return std::exchange(FItems, {});
    }

    void SetBound(size_t aBound) {
        std::lock_guard guard(FLock);
        FBound = aBound;
    }

private:
    std::mutex FLock;
    std::deque<T> FItems;
    size_t FBound;
    bool FPosted = false;
};

} // namespace kez
