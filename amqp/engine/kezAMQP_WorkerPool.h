// A few threads that run the frame queues of many channels. A queue waits in one line of ready queues and is
// run by one worker at a time, so a channel's events stay in order and never run at once; a queue that has
// more when its run ends goes to the back of the line, so that a busy channel does not starve the others.
//
// A handler may block (a synchronous call waiting for another channel's reply). A watcher notices a line that
// has not moved for a moment while every worker is busy and starts one more; a worker started that way ends
// after it has been idle for a while.
#pragma once

#include "kezAMQP_ChannelQueue.h"

#include <cstddef>
#include <memory>

namespace kez {

/// The pool (see the file's comment).
class TkezAMQPWorkerPool {
public:
    /// aWorkers (at least 1) always run; more start while handlers block.
    explicit TkezAMQPWorkerPool(size_t aWorkers);
    ~TkezAMQPWorkerPool();
    TkezAMQPWorkerPool(const TkezAMQPWorkerPool&) = delete;
    TkezAMQPWorkerPool& operator=(const TkezAMQPWorkerPool&) = delete;

    /// Has aQueue run soon; a queue already waiting or being run is left as it is (its runner looks again
    /// when its run ends).
    void Schedule(TkezAMQPChannelQueue& aQueue);
    /// Stops every worker and waits up to 5 s for each (never for the calling thread's own); a worker still
    /// in a handler after that is let go, holding what it uses. Queues still waiting are dropped.
    void Shutdown();
    /// Workers running now, the watcher not counted.
    size_t Workers() const;

    /// How long a ready queue may wait, while every worker is busy, before one more starts.
    static constexpr int StallMilliseconds = 20;
    /// How long a worker started for a stall stays idle before it ends.
    static constexpr int ExtraIdleSeconds = 10;

    struct TState;

private:
    std::shared_ptr<TState> FState;
};

} // namespace kez
