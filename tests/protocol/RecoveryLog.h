// A live broker whose AMQP component recovers its connection, with the recovery's events and the messages
// it receives recorded as lines.
#pragma once

#include "LiveBroker.h"

namespace kez::test {

// "recovery-started", "recovered", "recovery-failed:<entity>:<code>:<text>", "renamed:<old>:<new>",
// "queue:<channel>:<name>", "consume:<channel>:<tag>", "deliver:<tag>:<delivery tag>:<body>",
// "drop:<body>:<reason>". aBufferOctets: the confirm buffer's size (0: none); aRetries: its retries (-1: the
// default).
inline void RecordRecovery(TLiveBroker& aBroker, int64_t aBufferOctets = 0, int32_t aRetries = -1) {
    TkezWSAMQP_Options options = aBroker.AMQP->AMQPOptions();
    options.SetRecovery(true);
    options.SetConfirmBufferSize(aBufferOctets);
    if (aRetries >= 0) options.SetConfirmBufferRetries(aRetries);
    aBroker.AMQP->SetAMQPOptions(options);
    TEventLog& log = aBroker.Log;
    TkezWSPClient_AMQP& amqp = *aBroker.AMQP;
    amqp.OnAMQPRecoveryStarted = [&log](TObject*) { log.Add("recovery-started"); };
    amqp.OnAMQPRecovered = [&log](TObject*) { log.Add("recovered"); };
    amqp.OnAMQPRecoveryFailed = [&log](TObject*, const std::string& aEntity, uint16_t aCode,
                                       const std::string& aText) {
        log.Add("recovery-failed:" + aEntity + ":" + std::to_string(aCode) + ":" + aText);
    };
    amqp.OnAMQPQueueRenamed = [&log](TObject*, const std::string& aOld, const std::string& aNew) {
        log.Add("renamed:" + aOld + ":" + aNew);
    };
    amqp.OnAMQPQueueDeclare = [&log](TObject*, const std::string& aChannel, const std::string& aQueue,
                                     int32_t, int32_t) { log.Add("queue:" + aChannel + ":" + aQueue); };
    amqp.OnAMQPBasicConsume = [&log](TObject*, const std::string& aChannel, const std::string& aTag) {
        log.Add("consume:" + aChannel + ":" + aTag);
    };
    amqp.OnAMQPConfirmBufferDrop = [&log](TObject*, const TkezAMQPBufferedMessage& aMessage,
                                          const std::string& aReason) {
        log.Add("drop:" + std::string(aMessage.Body.begin(), aMessage.Body.end()) + ":" + aReason);
    };
    amqp.OnAMQPBasicDeliver = [&log](TObject*, const std::string&,
                                     const TkezAMQPFramePayload_Method_BasicDeliver& aDeliver,
                                     TkezAMQPMessageContent& aContent) {
        log.Add("deliver:" + aDeliver.ConsumerTag() + ":" + std::to_string(aDeliver.DeliveryTag()) + ":" +
                aContent.Body().AsString());
    };
}

// The socket client's watchdog on, with backoff up to a second: a lost connection comes back at once.
inline void ReconnectWithBackoff(TLiveBroker& aBroker) {
    TkezWSWatchDogClient_Options watchDog;
    watchDog.SetEnabled(true);
    watchDog.SetBackoff(true);
    watchDog.SetBackoffMaxDelay(1000);
    aBroker.Client->SetWatchDog(watchDog);
}

// The part of aEvent after its prefix.
inline std::string After(const std::string& aEvent, const std::string& aPrefix) {
    return aEvent.rfind(aPrefix, 0) == 0 ? aEvent.substr(aPrefix.size()) : std::string();
}

} // namespace kez::test
