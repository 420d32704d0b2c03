// The exception type of the codec and the engine, and the cases of it an application may tell apart.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kez {

class TkezAMQPException : public std::runtime_error {
public:
    TkezAMQPException(int32_t aCode, const std::string& aMessage)
        : std::runtime_error(aMessage), FCode(aCode) {}
    /// The AMQP reply code, or -1 when there is none.
    int32_t Code() const noexcept { return FCode; }

private:
    int32_t FCode;
};

/// An acknowledgement of a delivery tag that the connection before a recovery gave: not sent, since the
/// broker would close the channel for a tag it does not know.
class EkezAMQPStaleDeliveryTag : public TkezAMQPException {
public:
    explicit EkezAMQPStaleDeliveryTag(const std::string& aMessage) : TkezAMQPException(-1, aMessage) {}
};

/// An operation refused at once because the connection is down or being recovered.
class EkezAMQPConnectionDown : public TkezAMQPException {
public:
    explicit EkezAMQPConnectionDown(const std::string& aMessage) : TkezAMQPException(-1, aMessage) {}
};

/// Raises TkezAMQPException with the reply text of aCode as its message.
[[noreturn]] void RaiseAMQPException(int32_t aCode);
/// The same, with a sentence that says what was wrong after the reply text: "Frame Error: ...".
[[noreturn]] void RaiseAMQPException(int32_t aCode, const std::string& aDetail);

} // namespace kez
