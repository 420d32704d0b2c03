// The channels whose runners received frames wait for, in the order the frames came. The receiving thread
// lists a channel once however many of its frames a block brings, and tells the runners when the block has
// been read. Or, when idle channels are handled where their frames were read, it leaves the list for the end
// of its read cycle and handles them itself, saving the hand-over to another thread.
#pragma once

#include "kezAMQP_Channels.h"
#include "kezBase_BriefLock.h"
#include "kezBase_ReadCycle.h"

#include <memory>
#include <mutex>
#include <vector>

namespace kez {

/// The list (see the file's comment). Filled by the receiving thread; emptied by it, or by the work it left
/// for the end of its cycle, which may still run after another thread has taken over the reading.
class TkezAMQPWakeList : public std::enable_shared_from_this<TkezAMQPWakeList> {
public:
    /// A listed channel.
    using TItemPtr = TkezAMQPChannelThreads::TItemPtr;

    /// Lists aEntry, unless it is listed already.
    void Add(TItemPtr aEntry);
    /// Tells every listed channel's runner, in order, and empties the list.
    void WakeAll();
    /// At the end of what the receiving thread has read: tells the runners, or, with aOnReader and a read
    /// cycle on the calling thread, leaves the channels for the end of that cycle (RunOnReader).
    void BlockRead(bool aOnReader);

private:
    /// Handles each listed channel on the calling thread where nothing else runs it and reading has not
    /// moved on, and tells the runners of the others.
    void RunOnReader(const TkezReadCycle& aCycle);
    /// Takes the listed channels out, keeping the list's room.
    void Take(std::vector<TItemPtr>& aTaken);

    TkezBriefLock FLock;
    std::vector<TItemPtr> FEntries;
    /// A run at the end of the read cycle is pending.
    bool FDeferred = false;
};

} // namespace kez
