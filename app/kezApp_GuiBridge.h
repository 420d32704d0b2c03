// The one way engine threads reach the window: work posted to the GUI thread in the order it was posted, and
// inboxes that batch what arrives by the thousand (deliveries, frames, log lines) into one posted call per
// batch. Everything the window's pages and its log take from the engine crosses here.
#pragma once

#include <QObject>

#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <utility>

namespace kez {

class TkezGuiBridge {
public:
    // aContext lives on the GUI thread; calls still queued when it goes are dropped.
    explicit TkezGuiBridge(QObject& aContext) noexcept : FContext(aContext) {}

    // Runs aWork on the GUI thread: at once when called there, otherwise queued behind what was posted
    // before.
    void Post(std::function<void()> aWork);

private:
    QObject& FContext;
};

// Items that engine threads put and the GUI thread takes in batches: the first Put after a drain posts one
// drain through the bridge, which hands the drain every item waiting.
template <typename T>
class TkezGuiInbox {
public:
    using TDrain = std::function<void(std::deque<T> aItems)>;
    static constexpr size_t Unbounded = std::numeric_limits<size_t>::max();

    // Beyond aBound waiting items the oldest are dropped: a GUI thread that falls behind must not let a
    // flood grow without end. Items that must all arrive (log lines) take Unbounded.
    TkezGuiInbox(TkezGuiBridge& aBridge, size_t aBound, TDrain aDrain)
        : FBridge(aBridge), FBound(aBound), FDrain(std::move(aDrain)) {}

    // Any thread.
    void Put(T aItem) {
        {
            std::lock_guard guard(FLock);
            FItems.push_back(std::move(aItem));
            if (FItems.size() > FBound) FItems.pop_front();
            if (std::exchange(FPosted, true)) return;
        }
        FBridge.Post([this] { FDrain(Take()); });
    }

    void SetBound(size_t aBound) {
        std::lock_guard guard(FLock);
        FBound = aBound;
    }

private:
    std::deque<T> Take() {
        std::lock_guard guard(FLock);
        FPosted = false;
        return std::exchange(FItems, {});
    }

    TkezGuiBridge& FBridge;
    std::mutex FLock;
    std::deque<T> FItems;
    size_t FBound;
    bool FPosted = false;
    TDrain FDrain;
};

} // namespace kez
