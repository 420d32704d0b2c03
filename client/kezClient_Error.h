// What the public API throws: one type per way an operation can fail, so that a caller catches the case it
// can act on (a refused declare, a deadline, a channel that is gone) and lets the rest travel.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kez::amqp {

/// The base of every error the API throws.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The broker closed the channel or the connection: its reply code and text, and the class and method of
/// the request that caused it (0 when it named none).
class ProtocolError : public Error {
public:
    /// aWhat: the whole message; the rest as the broker's close carried them.
    ProtocolError(const std::string& aWhat, uint16_t aCode, std::string aText, uint16_t aClassId,
                  uint16_t aMethodId)
        : Error(aWhat), FCode(aCode), FText(std::move(aText)), FClassId(aClassId), FMethodId(aMethodId) {}

    /// The reply code (404 NOT_FOUND, 406 PRECONDITION_FAILED, 403 ACCESS_REFUSED, ...); 0 when no broker
    /// answered (an address that could not be reached).
    uint16_t code() const noexcept { return FCode; }
    /// The broker's reply text, or why no broker answered.
    const std::string& text() const noexcept { return FText; }
    /// The AMQP class of the request that caused the close (50 for queue, 60 for basic, ...).
    uint16_t class_id() const noexcept { return FClassId; }
    /// The method within that class (10 for declare, ...).
    uint16_t method_id() const noexcept { return FMethodId; }

private:
    uint16_t FCode;
    std::string FText;
    uint16_t FClassId;
    uint16_t FMethodId;
};

/// The connection could not be opened (refused login 403, unknown virtual host 530, no address reachable:
/// code 0 and every address with why) or was closed by the broker.
class ConnectionError : public ProtocolError {
public:
    using ProtocolError::ProtocolError;
};

/// The broker closed the channel the operation ran on (a passive declare of a missing queue: 404).
class ChannelError : public ProtocolError {
public:
    using ProtocolError::ProtocolError;
};

/// No reply came before the operation's deadline.
class TimeoutError : public Error {
public:
    using Error::Error;
};

/// The operation cannot run: its channel is closed, or its connection is down (and, with recovery, stayed
/// down past the operation's deadline).
class ClosedError : public Error {
public:
    using Error::Error;
};

/// A publish's outcome when it is not the broker's ack: nacked, returned (mandatory, no queue took it) or
/// lost with its channel or connection.
class PublishError : public Error {
public:
    /// nacked by the broker; returned (mandatory, no queue took it); lost with its channel or connection
    /// before the broker answered; given_up by the confirm buffer (full, or its retries spent).
    enum class Reason : uint8_t { nacked, returned, lost, given_up };
    /// aReplyCode: a return's reply code, 0 for the other reasons.
    PublishError(Reason aReason, const std::string& aWhat, uint16_t aReplyCode = 0)
        : Error(aWhat), FReason(aReason), FReplyCode(aReplyCode) {}
    /// Why the publish failed.
    Reason reason() const noexcept { return FReason; }
    /// A return's reply code (312 NO_ROUTE); 0 otherwise.
    uint16_t reply_code() const noexcept { return FReplyCode; }

private:
    Reason FReason;
    uint16_t FReplyCode;
};

} // namespace kez::amqp
