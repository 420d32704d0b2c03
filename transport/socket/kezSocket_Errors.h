// The errors of the socket layer. The transport tells some of them apart: the silent family (a closed
// connection is not a failure to shout about), and the error of an operation on a socket the program has
// already closed. Each kind can copy itself, so that an exception can be handed to another thread.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

namespace kez {

/// Base of every error of the socket layer and the transport.
class EkezSocketLayerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    /// A copy of the same kind, for delivery on another thread (CopyException).
    virtual std::shared_ptr<std::exception> Clone() const {
        return std::make_shared<EkezSocketLayerError>(*this);
    }
};

#define KEZ_SOCKET_ERROR(Name, Base)                                                                         \
    class Name : public Base {                                                                               \
    public:                                                                                                  \
        using Base::Base;                                                                                    \
        std::shared_ptr<std::exception> Clone() const override { return std::make_shared<Name>(*this); }     \
    };

/// The silent family: errors that end a connection in the normal course of things.
KEZ_SOCKET_ERROR(EkezSilentException, EkezSocketLayerError)
/// The peer closed the connection ("Connection Closed Gracefully."); silent.
KEZ_SOCKET_ERROR(EkezConnClosedGracefully, EkezSilentException)
/// An operation on a socket that this program has closed already.
KEZ_SOCKET_ERROR(EkezClosedSocket, EkezSocketLayerError)
/// A socket handle that cannot be used; not raised by this library.
KEZ_SOCKET_ERROR(EkezSocketHandleError, EkezSocketLayerError)
/// BoundIP or BoundPort could not be bound (unknown address, or the port is in use).
KEZ_SOCKET_ERROR(EkezCouldNotBindSocket, EkezSocketLayerError)
/// No port of BoundPortMin..BoundPortMax could be bound.
KEZ_SOCKET_ERROR(EkezCanNotBindPortInRange, EkezSocketLayerError)
/// BoundPortMin is above BoundPortMax.
KEZ_SOCKET_ERROR(EkezInvalidPortRange, EkezSocketLayerError)
/// The address family changed on a connected socket; not raised by this library.
KEZ_SOCKET_ERROR(EkezCannotSetIPVersionWhenConnected, EkezSocketLayerError)
/// A read during a proxy or TLS negotiation waited longer than ReadTimeout ("Read timed out.").
KEZ_SOCKET_ERROR(EkezReadTimeout, EkezSocketLayerError)
/// A proxy refused to open the tunnel, or answered what the negotiation does not understand.
KEZ_SOCKET_ERROR(EkezProxyError, EkezSocketLayerError)
/// The TLS layer failed: a handshake, a certificate, a key, or a record on an open session.
KEZ_SOCKET_ERROR(EkezTLSError, EkezSocketLayerError)
#undef KEZ_SOCKET_ERROR

/// An operating-system socket error, with its errno.
class EkezSocketError : public EkezSocketLayerError {
public:
    /// aErrorCode: the errno (or the resolver's code for "Cannot resolve ...").
    EkezSocketError(int aErrorCode, const std::string& aMessage)
        : EkezSocketLayerError(aMessage), FErrorCode(aErrorCode) {}
    /// The errno of the failed call (for a failed name resolution, the resolver's error code).
    int ErrorCode() const noexcept { return FErrorCode; }
    std::shared_ptr<std::exception> Clone() const override {
        return std::make_shared<EkezSocketError>(*this);
    }

private:
    int FErrorCode;
};

/// "Socket Error # 111\nConnection refused." style text for an errno, raised as EkezSocketError.
[[noreturn]] void RaiseSocketError(int aErrorCode);
/// Raises the error of the last failed call (errno).
[[noreturn]] void RaiseLastSocketError();

/// The message of EkezConnClosedGracefully.
inline constexpr const char* SConnectionClosedGracefully = "Connection Closed Gracefully.";
/// Connect without a host.
inline constexpr const char* SHostRequired = "A Host is required";
/// Connect without a port.
inline constexpr const char* SPortRequired = "A Port is required";
/// Connect on a connected client.
inline constexpr const char* SAlreadyConnected = "Already connected.";
/// A connect that took longer than ConnectTimeout, or was aborted.
inline constexpr const char* SConnectTimeout = "Connect timed out.";
/// The message of EkezReadTimeout.
inline constexpr const char* SReadTimeout = "Read timed out.";

} // namespace kez
