// The exception type of the codec and the engine, and the cases of it an application may tell apart.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kez {

/// An AMQP error: a frame or method the engine cannot accept (a reply code such as 501 or 505, with which the
/// engine closes the connection) or a case with no code. Reported through OnAMQPException, or raised by an
/// operation.
class TkezAMQPException : public std::runtime_error {
public:
    /// aCode: the reply code, -1 for none.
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
    /// Code() is -1.
    explicit EkezAMQPStaleDeliveryTag(const std::string& aMessage) : TkezAMQPException(-1, aMessage) {}
};

/// An operation refused at once because the connection is down or being recovered.
class EkezAMQPConnectionDown : public TkezAMQPException {
public:
    /// Code() is -1; aMessage names the operation and why ("PublishMessage refused: the connection is
    /// down.").
    explicit EkezAMQPConnectionDown(const std::string& aMessage) : TkezAMQPException(-1, aMessage) {}
};

/// Raises TkezAMQPException with the reply text of aCode as its message.
[[noreturn]] void RaiseAMQPException(int32_t aCode);
/// The same, with a sentence that says what was wrong after the reply text: "Frame Error: ...".
[[noreturn]] void RaiseAMQPException(int32_t aCode, const std::string& aDetail);

} // namespace kez
