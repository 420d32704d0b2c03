// What the AMQP component's recovery and confirm publisher ask of the component they serve: its options, its
// connection part, and the application's events they raise (each under the component's guard, so that a
// handler's exception goes to OnAMQPException).
#pragma once

#include "kezAMQP_Link.h"

#include <cstdint>
#include <exception>
#include <string>

namespace kez {

class TkezAMQPPartsHost {
public:
    virtual ~TkezAMQPPartsHost() = default;
    virtual TkezWSAMQP_Options PartOptions() const = 0;
    virtual TkezAMQPLink& PartLink() = 0;

    virtual void RaiseRecoveryStarted() = 0;
    virtual void RaiseRecovered() = 0;
    virtual void RaiseRecoveryFailed(const std::string& aEntity, uint16_t aCode,
                                     const std::string& aText) = 0;
    virtual void RaiseQueueRenamed(const std::string& aOld, const std::string& aNew) = 0;
    virtual void RaiseRestoreAttempt(const std::string& aEntity, int32_t aAttempt) = 0;
    virtual void RaiseRestored(const std::string& aEntity) = 0;
    virtual void RaiseRestoreFailed(const std::string& aEntity, uint16_t aCode, const std::string& aText) = 0;
    virtual void RaiseConfirmBufferDrop(const TkezAMQPBufferedMessage& aMessage,
                                        const std::string& aReason) = 0;
    virtual void RaiseConfirmBufferAck(const std::string& aChannel, uint64_t aTag) = 0;
    /// An operation of a job that failed (the connection's drop cut it short, say): OnAMQPException.
    virtual void RaiseException(const std::exception& E) = 0;
};

} // namespace kez
