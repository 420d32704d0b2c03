// The recovery part's restoring of what the broker takes away while the connection stays: a consumer it
// cancels (its queue deleted, the node of a classic queue gone) and a channel it closes (a delivery held past
// its acknowledgement time-out, a queue that vanished). Each is rebuilt from the record, on the recovery's
// thread, with a backoff between a bounded number of attempts.
#include "kezAMQP_ConfirmPublisher.h"
#include "kezAMQP_Recovery.h"
#include "kezBase_Backoff.h"
#include "kezBase_Format.h"

#include <algorithm>

namespace kez {

namespace {

// Builds the name a consumer goes by in the restore events, e.g. tag "c1" on channel "orders"
// gives "consumer c1 on channel orders".
std::string ConsumerEntity(const std::string& aTag, const std::string& aChannel) {
    return "consumer " + aTag + " on channel " + aChannel;
}

std::string ChannelEntity(const std::string& aChannel) { return "channel " + aChannel; }

} // namespace

// Returns false when restoring cancelled consumers is off, the engine is missing or closed, or no
// recorded consumer has this tag on this channel; the caller then treats the consumer as lost.
// Returns true when a restore is scheduled or already under way.
bool TkezAMQPRecovery::RestoreConsumerLater(const std::shared_ptr<TkezWSAMQPMessage>& aEngine,
                                            const std::string& aChannel, const std::string& aTag) {
    if (!FHost.PartOptions().RestoreCancelledConsumers() || !aEngine || !aEngine->Opened()) return false;
    const TkezAMQPTopologySnapshot record = FTopology.Snapshot();
    if (std::none_of(record.Consumers.begin(), record.Consumers.end(), [&](const auto& aConsumer) {
            return aConsumer.Tag == aTag && aConsumer.Channel == aChannel;
        }))
        return false;
    {
        std::lock_guard guard(FRestoreLock);
        // The map entry, holding the attempts made so far, is the claim on the consumer; a second
        // cancel while one is claimed starts no second chain of attempts.
        if (!FRestoringConsumers.emplace(aTag, 0).second) return true;
    }
    // Index 0 gives the first backoff delay; each run of RestoreConsumer raises the count and
    // passes it on.
    NextRestoreAttempt(0, [this, aEngine, aTag] { RestoreConsumer(aEngine, aTag); });
    return true;
}

bool TkezAMQPRecovery::RestoreChannelLater(const std::shared_ptr<TkezWSAMQPMessage>& aEngine,
                                           const std::string& aChannel) {
    // Same gate as RestoreConsumerLater, for a channel the broker closed; false means the caller
    // gets no restore.
    if (!FHost.PartOptions().RestoreClosedChannels() || !aEngine || !aEngine->Opened()) return false;
    const TkezAMQPTopologySnapshot record = FTopology.Snapshot();
    if (std::none_of(record.Channels.begin(), record.Channels.end(),
                     [&](const auto& aRecorded) { return aRecorded.Name == aChannel; }))
        return false;
    {
        std::lock_guard guard(FRestoreLock);
        // Closed again while being restored (a consume it tried refused): the attempt under way counts it.
        if (!FRestoringChannels.emplace(aChannel, 0).second) return true;
        // The flag lets Restoring answer without the lock while no channel is being restored; the
        // forget in RestoreChannel lowers it when the map empties.
        FAnyChannelRestoring.store(true, std::memory_order_release);
    }
    NextRestoreAttempt(0, [this, aEngine, aChannel] { RestoreChannel(aEngine, aChannel); });
    return true;
}

// aAttempts counts the attempts already made, and the cap has a floor of 1, so a setting of 0
// still allows one attempt. With RestoreAttempts 3, calls with 0, 1 and 2 post the job and a call
// with 3 returns false, and the caller gives up.
bool TkezAMQPRecovery::NextRestoreAttempt(int32_t aAttempts, std::function<void()> aJob) {
    const TkezWSAMQP_Options options = FHost.PartOptions();
    if (aAttempts >= std::max(options.RestoreAttempts(), 1)) return false;
    Post(std::move(aJob), std::chrono::milliseconds(BackoffDelayMs(options.RestoreFirstDelay(),
                                                                   options.RestoreMaxDelay(), aAttempts)));
    return true;
}

bool TkezAMQPRecovery::Restoring(const std::string& aChannel) const {
    // Fast path: while no channel is being restored, no lock is taken.
    if (!FAnyChannelRestoring.load(std::memory_order_acquire)) return false;
    std::lock_guard guard(FRestoreLock);
    return FRestoringChannels.count(aChannel) > 0;
}

// Throws only when the channel is being restored and its entry still stands at the broker's
// Channel.Close; in every other case the settle goes ahead.
void TkezAMQPRecovery::RefuseStaleSettle(TkezWSAMQPMessage& aEngine, const std::string& aChannel,
                                         uint64_t aTag) const {
    if (!Restoring(aChannel)) return;
    const auto entry = aEngine.Channels().GetChannel(aChannel);
    if (!entry || entry->MethodId() != amqpChannClose) return;
    // A write on a channel the broker closed would cost the whole connection; the message comes again on the
    // restored channel, redelivered, under a tag of its own.
    throw EkezAMQPStaleDeliveryTag(Format(
        "Delivery tag %s on channel %s belongs to the channel the broker closed: the broker has requeued "
        "that message, and it comes again once the channel is restored.",
        {std::to_string(aTag), aChannel}));
}

// Looks for the queue with a passive declare, which finds it without creating or changing it, then
// closes the recovery channel with 200. On failure aWhy always gets a reason, while aCode is set
// only when the broker's Channel.Close gives one, e.g. 404 for a missing queue.
bool TkezAMQPRecovery::QueueExists(TkezWSAMQPMessage& aEngine, const std::string& aQueue, uint16_t& aCode,
                                   std::string& aWhy) {
    const int32_t timeout = FHost.PartOptions().RecoveryStepTimeout();
    // On a channel of the recovery's own: a passive declare of a missing queue closes its channel, which must
    // not be the consumer's.
    FRecoveryChannelOpen.store(true, std::memory_order_release);
    struct TOver {
        std::atomic<bool>& Open;
        ~TOver() { Open.store(false, std::memory_order_release); }
    } over{FRecoveryChannelOpen};
    if (!aEngine.OpenChannelEx(RecoveryChannel, timeout)) {
        aWhy = "no channel to look for queue " + aQueue + " on.";
        return false;
    }
    if (aEngine.DeclareQueueEx(RecoveryChannel, aQueue, true, false, false, false, false, timeout)) {
        aEngine.CloseChannelEx(RecoveryChannel, 200, "queue found", amqpClassNone, amqpMethodNone, timeout);
        return true;
    }
    const auto entry = aEngine.Channels().GetChannel(RecoveryChannel);
    if (entry && entry->MethodId() == amqpChannClose) {
        aCode = entry->ChannelClose().ReplyCode();
        aWhy = entry->ChannelClose().ReplyText();
    } else {
        aWhy = "no reply to a look for queue " + aQueue + ".";
        // Closes the channel only while the connection stands, so the next look-up can open it
        // again.
        if (aEngine.Opened())
            aEngine.CloseChannelEx(RecoveryChannel, 200, "no reply", amqpClassNone, amqpMethodNone, timeout);
    }
    return false;
}

// Checks the queue first on the recovery channel, so that a missing queue does not close the
// consumer's channel; then consumes again under the recorded tag and flags. The out parameters are
// filled as in QueueExists.
bool TkezAMQPRecovery::Reconsume(TkezWSAMQPMessage& aEngine, const TkezAMQPRecordedConsumer& aConsumer,
                                 uint16_t& aCode, std::string& aWhy) {
    if (!QueueExists(aEngine, aConsumer.Queue, aCode, aWhy)) return false;
    if (aEngine.ConsumeEx(aConsumer.Channel, aConsumer.Queue, aConsumer.Tag, aConsumer.NoLocal,
                          aConsumer.NoAck, aConsumer.Exclusive, FHost.PartOptions().RecoveryStepTimeout(),
                          aConsumer.Arguments))
        return true;
    const auto entry = aEngine.Channels().GetChannel(aConsumer.Channel);
    if (entry && entry->MethodId() == amqpChannClose) {
        aCode = entry->ChannelClose().ReplyCode();
        aWhy = entry->ChannelClose().ReplyText();
    } else {
        // E.g. a step time-out of 5000 gives "no reply to the consume within 5000 ms."
        aWhy = "no reply to the consume within " + std::to_string(FHost.PartOptions().RecoveryStepTimeout()) +
               " ms.";
    }
    return false;
}

// One attempt at a cancelled consumer. Each way out calls forget, which ends the chain, except a
// missing entry (already ended) and a next attempt being scheduled.
void TkezAMQPRecovery::RestoreConsumer(const std::shared_ptr<TkezWSAMQPMessage>& aEngine,
                                       const std::string& aTag) {
    const auto forget = [&] {
        std::lock_guard guard(FRestoreLock);
        FRestoringConsumers.erase(aTag);
    };
    // A connection that dropped meanwhile is recovered from the record, the consumer with it.
    if (!aEngine->Opened() || FRecovering.load(std::memory_order_acquire)) return forget();
    int32_t attempt = 0;
    {
        std::lock_guard guard(FRestoreLock);
        const auto found = FRestoringConsumers.find(aTag);
        if (found == FRestoringConsumers.end()) return;
        // The first run yields 1, which both numbers the event and passes to NextRestoreAttempt to
        // pick the next delay.
        attempt = ++found->second;
    }
    const TkezAMQPTopologySnapshot record = FTopology.Snapshot();
    const auto consumer = std::find_if(record.Consumers.begin(), record.Consumers.end(),
                                       [&](const auto& aConsumer) { return aConsumer.Tag == aTag; });
    if (consumer == record.Consumers.end()) return forget(); // cancelled by the application meanwhile
    // A channel being restored takes its consumers along.
    if (Restoring(consumer->Channel)) return forget();
    const std::string entity = ConsumerEntity(aTag, consumer->Channel);
    RaiseEvent(&TkezAMQPPartsHost::RaiseRestoreAttempt, entity, attempt);
    uint16_t code = 0;
    std::string why;
    if (Reconsume(*aEngine, *consumer, code, why)) {
        forget();
        RaiseEvent(&TkezAMQPPartsHost::RaiseRestored, entity);
        return;
    }
    // A connection lost during the attempt is left to the full recovery; the consumer stays in the
    // record.
    if (!aEngine->Opened()) return forget();
    if (NextRestoreAttempt(attempt, [this, aEngine, aTag] { RestoreConsumer(aEngine, aTag); })) return;
    forget();
    // Out of attempts: the consumer leaves the record, so no later recovery brings it back, and
    // the last code and reason are reported.
    FTopology.ConsumerCancelled(aTag);
    RaiseEvent(&TkezAMQPPartsHost::RaiseRestoreFailed, entity, code, why);
}

// One attempt at a closed channel: reopen it from the record, then consume again on each recorded
// consumer of it. forget also lowers FAnyChannelRestoring once no channel is left, which ends
// RefuseStaleSettle's refusals.
void TkezAMQPRecovery::RestoreChannel(const std::shared_ptr<TkezWSAMQPMessage>& aEngine,
                                      const std::string& aChannel) {
    const auto forget = [&] {
        std::lock_guard guard(FRestoreLock);
        FRestoringChannels.erase(aChannel);
        FAnyChannelRestoring.store(!FRestoringChannels.empty(), std::memory_order_release);
    };
    if (!aEngine->Opened() || FRecovering.load(std::memory_order_acquire)) return forget();
    int32_t attempt = 0;
    {
        std::lock_guard guard(FRestoreLock);
        const auto found = FRestoringChannels.find(aChannel);
        if (found == FRestoringChannels.end()) return;
        attempt = ++found->second;
    }
    const TkezAMQPTopologySnapshot record = FTopology.Snapshot();
    const auto channel = std::find_if(record.Channels.begin(), record.Channels.end(),
                                      [&](const auto& aRecorded) { return aRecorded.Name == aChannel; });
    // No longer recorded, because the application closed it or it was given up: nothing to
    // restore.
    if (channel == record.Channels.end()) return forget();
    // Opened again by the application itself meanwhile.
    if (const auto entry = aEngine->Channels().GetChannel(aChannel);
        entry && entry->MethodId() != amqpChannClose && entry->MethodId() != amqpChannCloseOk)
        return forget();
    const std::string entity = ChannelEntity(aChannel);
    RaiseEvent(&TkezAMQPPartsHost::RaiseRestoreAttempt, entity, attempt);
    uint16_t code = 0;
    std::string why;
    // restored ends up true only if the channel reopened and each of its consumers either consumed
    // again or went to a restore of its own.
    bool restored = RecoverChannel(*aEngine, *channel, aEngine->LastDeliveryTag(aChannel), false);
    if (!restored) {
        if (const auto entry = aEngine->Channels().GetChannel(aChannel);
            entry && entry->MethodId() == amqpChannClose) {
            code = entry->ChannelClose().ReplyCode();
            why = entry->ChannelClose().ReplyText();
        } else {
            why = "the channel did not open again.";
        }
    }
    // code and why take the latest failure, so a give-up reports the reason from the last step.
    for (const TkezAMQPRecordedConsumer& consumer : record.Consumers) {
        if (!restored || consumer.Channel != aChannel) continue;
        if (Reconsume(*aEngine, consumer, code, why)) continue;
        if (!aEngine->Opened()) return forget();
        // Its queue is gone: the consumer waits for it on its own, or is given up, while the channel stands.
        const auto entry = aEngine->Channels().GetChannel(aChannel);
        // The channel still stands, so only the queue is missing: the consumer gets its own chain
        // of attempts, or is dropped and reported when that is refused.
        if (entry && entry->MethodId() == amqpChannOpenOk) {
            if (!RestoreConsumerLater(aEngine, aChannel, consumer.Tag)) {
                FTopology.ConsumerCancelled(consumer.Tag);
                RaiseEvent(&TkezAMQPPartsHost::RaiseRestoreFailed, ConsumerEntity(consumer.Tag, aChannel),
                           code, why);
            }
            continue;
        }
        // The loop's first check then skips the remaining consumers, and the whole attempt counts
        // as failed.
        restored = false; // the broker closed the channel again over it
    }
    if (restored) {
        forget();
        // Only a channel recorded in confirm mode goes to the publisher's Probe after it reopens.
        if (FPublisher && channel->Confirm) FPublisher->Probe(*aEngine, aChannel);
        RaiseEvent(&TkezAMQPPartsHost::RaiseRestored, entity);
        return;
    }
    if (!aEngine->Opened()) return forget();
    if (NextRestoreAttempt(attempt, [this, aEngine, aChannel] { RestoreChannel(aEngine, aChannel); })) return;
    forget();
    // Given up: the channel and its consumers leave the record, and the publisher is told that its
    // messages on the channel are not published again.
    FTopology.ChannelClosed(aChannel);
    if (FPublisher)
        FPublisher->GiveUp(aChannel, ChannelEntity(aChannel).append(" was not restored: the message is not "
                                                                    "published again."));
    RaiseEvent(&TkezAMQPPartsHost::RaiseRestoreFailed, entity, code, why);
}

} // namespace kez
