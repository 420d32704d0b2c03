// The publisher-confirm record of one channel: after Confirm.Select the broker numbers the channel's
// publishes from 1 and acks or nacks each, alone or every one up to a number at once. The record numbers the
// publishes the same way and keeps those not yet confirmed, as runs of consecutive numbers: a stream of
// publishes that the broker confirms in order costs one run, whatever its length.
//
// Thread-safe: publishers number on their own threads, the channel's worker confirms, any thread waits.
#pragma once

#include "kezBase_Clock.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace kez {

/// The publisher-confirm record of one channel (see the file's comment).
class TkezAMQPConfirms {
public:
    /// Held by a publisher from taking its number until its frames are written, so that numbers follow the
    /// order on the wire when several threads publish on the channel; a request that awaits a reply is queued
    /// and written under it too, so that replies pair with requests in wire order. A publish made on the same
    /// channel from inside that write (a write handler that publishes) could never be numbered in wire order:
    /// it raises std::logic_error instead of waiting for itself.
    class TPublishOrder {
    public:
        explicit TPublishOrder(TkezAMQPConfirms& aConfirms);
        ~TPublishOrder();
        TPublishOrder(const TPublishOrder&) = delete;
        TPublishOrder& operator=(const TPublishOrder&) = delete;

    private:
        friend class TkezAMQPConfirms;
        TkezAMQPConfirms& FConfirms;
        TPublishOrder* FOuter;
    };

    /// Confirm mode on: the next publish is number 1. Again, or once ended, it changes nothing.
    void Select();
    bool Selected() const noexcept { return FSelected.load(std::memory_order_acquire); }
    /// Whether the calling thread holds this channel's publish order (a select or a close written under it).
    bool OrderHeldHere() const noexcept {
        for (const TPublishOrder* held = FHeld; held; held = held->FOuter)
            if (&held->FConfirms == this) return true;
        return false;
    }
    /// The next number, now outstanding; 0 when the channel is not in confirm mode or has ended.
    uint64_t Add();

    enum TResult { confirmTaken, confirmLate, confirmNeverPublished, confirmAlreadyConfirmed };
    /// The broker's ack or nack of aTag, or of every outstanding number up to it. Once taken, the caller
    /// reports it and then calls Settled, which is when waiters see the numbers gone. Late: it came after the
    /// end, which reported the number as unconfirmed already.
    TResult Confirm(uint64_t aTag, bool aMultiple, bool aAck);
    void Settled();

    /// The channel closed or the connection dropped: the numbers left unconfirmed, in order, and from now on
    /// nothing is numbered or confirmed. Empty when nothing was outstanding, or ended before.
    std::vector<uint64_t> End();
    bool Ended() const;
    /// Waits until every confirmation taken so far has been reported (Settled), or aDeadline passes.
    bool WaitReported(TkezClockPoint aDeadline);

    /// Publishes numbered and not yet acked or nacked.
    uint64_t Outstanding() const;
    /// Waits until nothing is outstanding, the record ends, aConnected turns false or aDeadline passes. True
    /// when every publish since the previous wait was acked; the next wait starts afresh.
    bool Wait(TkezClockPoint aDeadline, const std::atomic<bool>& aConnected);
    /// Wakes a waiter so that it looks at the connection flag again.
    void Wake();

private:
    struct TRun {
        uint64_t First;
        uint64_t Last;
    };
    /// Under FLock: removes aTag alone, or every number up to it; false when none was outstanding.
    bool RemoveUpTo(uint64_t aTag);
    bool Remove(uint64_t aTag);

    std::mutex FPublishOrder;
    /// The publish orders this thread holds, innermost first.
    static thread_local TPublishOrder* FHeld;
    std::atomic<bool> FSelected{false};
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<TRun> FRuns;
    uint64_t FNext = 1;
    uint64_t FCount = 0;
    /// Confirmations taken and not yet reported.
    int FReporting = 0;
    /// A nack, or an end with numbers left, since the previous wait.
    bool FFailed = false;
    bool FEnded = false;
};

} // namespace kez
