// Arguments of the Connection (10) and Channel (20) methods.
#pragma once

#include "kezAMQP_Classes_Arguments.h"
#include "kezBase_StringList.h"

#include <memory>

namespace kez {

/// Connection.Start (received): the broker's version, properties, mechanisms and locales.
class TkezAMQPFramePayload_Method_ConnectionStart : public TkezAMQPFramePayload_Method_Connection {
public:
    TkezAMQPFramePayload_Method_ConnectionStart() { FMethod = amqpConnStart; }
    KEZ_PROPERTY(uint8_t, VersionMajor)
    KEZ_PROPERTY(uint8_t, VersionMinor)
    KEZ_PROPERTY(std::string, Mechanisms)
    KEZ_PROPERTY(std::string, Locales)
    /// The broker's properties with their wire types, as read; what Write writes.
    KEZ_PROPERTY(TkezAMQPFieldTable, ServerPropertyFields)
    KEZ_AMQP_FIELDS(ConnectionStart)
    KEZ_AMQP_COMPUTED_FIELD(ServerProperties)
public:
    /// The broker's properties as name=value lines (product, version, ...), made on first use.
    TkezStringList& ServerProperties();

private:
    void ReadField(TServerPropertiesField, TBytesView aBytes, int32_t& aPos);
    void WriteField(TServerPropertiesField, TBytes& aOut) const;

    std::unique_ptr<TkezStringList> FServerProperties;
};

/// Connection.StartOk (sent): client properties, the chosen mechanism with its response, and the locale.
/// What the client announces in its properties' capabilities table, each as true. A broker sends
/// Connection.Blocked, its own Basic.Cancel and a reasoned refusal of a login only to clients that announce
/// them.
inline constexpr const char* ClientCapabilities[] = {"publisher_confirms", "exchange_exchange_bindings",
                                                     "basic.nack",         "consumer_cancel_notify",
                                                     "connection.blocked", "authentication_failure_close"};

/// Connection.StartOk: the client's properties, the mechanism, the credentials and the locale.
class TkezAMQPFramePayload_Method_ConnectionStartOk : public TkezAMQPFramePayload_Method_Connection {
public:
    TkezAMQPFramePayload_Method_ConnectionStartOk() { FMethod = amqpConnStartOk; }
    KEZ_PROPERTY(std::string, Mechanism)
    KEZ_PROPERTY(std::string, User)
    KEZ_PROPERTY(std::string, Password)
    KEZ_PROPERTY(std::string, Locale, "en_US")
    /// Sent as the client property connection_name when not empty; brokers show it in their connection lists.
    KEZ_PROPERTY(std::string, ConnectionName)
    KEZ_AMQP_FIELDS(ConnectionStartOk)
    KEZ_AMQP_COMPUTED_FIELD(ClientProperties)
    KEZ_AMQP_COMPUTED_FIELD(Response)
public:
    /// Filled with the client's default properties on first use. The written table adds the capabilities the
    /// client has (see ClientCapabilities) and the connection name; reading takes them out again.
    TkezStringList& ClientProperties();
    /// The client properties with their wire types, exactly as written: the capabilities and the connection
    /// name included.
    TkezAMQPFieldTable ClientPropertyFields() const;
    /// Follows Mechanism on every access, so the response always matches the mechanism written.
    TkezAMQPAuthentication MechanismType() const { return GetAMQPAuthentication(Mechanism()); }

private:
    void ReadField(TClientPropertiesField, TBytesView aBytes, int32_t& aPos);
    void WriteField(TClientPropertiesField, TBytes& aOut) const;
    /// Read back, a PLAIN or AMQPLAIN response gives the user and the password again.
    void ReadField(TResponseField, TBytesView aBytes, int32_t& aPos);
    void WriteField(TResponseField, TBytes& aOut) const;

    std::unique_ptr<TkezStringList> FClientProperties;
};

/// Connection.Secure: the broker's challenge.
class TkezAMQPFramePayload_Method_ConnectionSecure : public TkezAMQPFramePayload_Method_Connection {
public:
    TkezAMQPFramePayload_Method_ConnectionSecure() { FMethod = amqpConnSecure; }
    KEZ_PROPERTY(std::string, Challenge)
    KEZ_AMQP_FIELDS(ConnectionSecure)
};

/// Connection.SecureOk: the client's response to the challenge.
class TkezAMQPFramePayload_Method_ConnectionSecureOk : public TkezAMQPFramePayload_Method_Connection {
public:
    TkezAMQPFramePayload_Method_ConnectionSecureOk() { FMethod = amqpConnSecureOk; }
    /// Holds the response to the challenge.
    KEZ_PROPERTY(std::string, Challenge)
    KEZ_AMQP_FIELDS(ConnectionSecureOk)
};

/// Connection.Tune (received) and Connection.TuneOk (sent) share their layout.
template <TkezAMQPMethod Method>
class TkezAMQPTuneArguments : public TkezAMQPFramePayload_Method_Connection {
public:
    TkezAMQPTuneArguments() { FMethod = Method; }
    KEZ_PROPERTY(uint16_t, ChannelMax)
    KEZ_PROPERTY(uint32_t, FrameMax)
    /// Seconds.
    KEZ_PROPERTY(uint16_t, HeartBeat)
    KEZ_AMQP_FIELDS(ConnectionTune)
};

/// Connection.Tune: the broker's limits (0: none) and proposed heartbeat.
class TkezAMQPFramePayload_Method_ConnectionTune : public TkezAMQPTuneArguments<amqpConnTune> {};
/// Connection.TuneOk: the values the client agrees to.
class TkezAMQPFramePayload_Method_ConnectionTuneOk : public TkezAMQPTuneArguments<amqpConnTuneOk> {};

/// Connection.Open: the virtual host to open.
class TkezAMQPFramePayload_Method_ConnectionOpen : public TkezAMQPFramePayload_Method_Connection {
public:
    TkezAMQPFramePayload_Method_ConnectionOpen() { FMethod = amqpConnOpen; }
    KEZ_PROPERTY(std::string, VirtualHost, "/")
    KEZ_PROPERTY(std::string, Reserved1)
    KEZ_PROPERTY(bool, Reserved2)
    KEZ_AMQP_FIELDS(ConnectionOpen)
};

/// Connection.OpenOk: the connection is open.
class TkezAMQPFramePayload_Method_ConnectionOpenOk : public TkezAMQPFramePayload_Method_Connection {
public:
    TkezAMQPFramePayload_Method_ConnectionOpenOk() { FMethod = amqpConnOpenOk; }
    KEZ_PROPERTY(std::string, Reserved1)
    KEZ_AMQP_FIELDS(ConnectionOpenOk)
};

/// The reply fields of Connection.Close and Channel.Close; both directions.
template <typename ClassBase, TkezAMQPMethod Method>
class TkezAMQPCloseArguments : public ClassBase {
public:
    TkezAMQPCloseArguments() { this->FMethod = Method; }
    KEZ_PROPERTY(uint16_t, ReplyCode)
    KEZ_PROPERTY(std::string, ReplyText)
    /// The class and method that caused the close; none for a class or method this client does not know.
    TkezAMQPClass FailClassId() const noexcept { return GetAMQPClass(FFailClass); }
    void SetFailClassId(TkezAMQPClass aClass) noexcept { FFailClass = GetAMQPClassId(aClass); }
    TkezAMQPMethod FailMethodId() const noexcept { return GetAMQPMethod(FailClassId(), FFailMethod); }
    void SetFailMethodId(TkezAMQPMethod aMethod) noexcept { FFailMethod = GetAMQPMethodId(aMethod); }
    /// The ids as the wire carries them, kept as they came so that an unknown one can still be shown.
    uint16_t FailClassNumber() const noexcept { return FFailClass; }
    uint16_t FailMethodNumber() const noexcept { return FFailMethod; }
    KEZ_AMQP_FIELDS(ConnectionClose)

private:
    uint16_t FFailClass = 0;
    uint16_t FFailMethod = 0;
};

/// Connection.Close, either way: the reply code (200 for a normal close) and text, and the class and method
/// that caused it (none for a normal close). OnAMQPDisconnect passes it.
class TkezAMQPFramePayload_Method_ConnectionClose
    : public TkezAMQPCloseArguments<TkezAMQPFramePayload_Method_Connection, amqpConnClose> {};

/// Connection.CloseOk: no arguments.
class TkezAMQPFramePayload_Method_ConnectionCloseOk : public TkezAMQPFramePayload_Method_Connection {
public:
    TkezAMQPFramePayload_Method_ConnectionCloseOk() { FMethod = amqpConnCloseOk; }
};

/// The broker stops reading from the connection (a resource alarm) and says why; Unblocked ends it.
class TkezAMQPFramePayload_Method_ConnectionBlocked : public TkezAMQPFramePayload_Method_Connection {
public:
    TkezAMQPFramePayload_Method_ConnectionBlocked() { FMethod = amqpConnBlocked; }
    KEZ_PROPERTY(std::string, Reason)
    KEZ_AMQP_FIELDS(ConnectionBlocked)
};

/// Connection.Unblocked: the broker reads from the connection again.
class TkezAMQPFramePayload_Method_ConnectionUnblocked : public TkezAMQPFramePayload_Method_Connection {
public:
    TkezAMQPFramePayload_Method_ConnectionUnblocked() { FMethod = amqpConnUnblocked; }
};

/// A new secret (a refreshed token, say) for the open connection; the broker checks it and answers with
/// UpdateSecretOk, or closes the connection.
class TkezAMQPFramePayload_Method_ConnectionUpdateSecret : public TkezAMQPFramePayload_Method_Connection {
public:
    TkezAMQPFramePayload_Method_ConnectionUpdateSecret() { FMethod = amqpConnUpdateSecret; }
    KEZ_PROPERTY(std::string, NewSecret)
    KEZ_PROPERTY(std::string, Reason)
    KEZ_AMQP_FIELDS(ConnectionUpdateSecret)
};

/// Connection.UpdateSecretOk: the broker took the new secret.
class TkezAMQPFramePayload_Method_ConnectionUpdateSecretOk : public TkezAMQPFramePayload_Method_Connection {
public:
    TkezAMQPFramePayload_Method_ConnectionUpdateSecretOk() { FMethod = amqpConnUpdateSecretOk; }
};

/// Channel.Open.
class TkezAMQPFramePayload_Method_ChannelOpen : public TkezAMQPFramePayload_Method_Channel {
public:
    TkezAMQPFramePayload_Method_ChannelOpen() { FMethod = amqpChannOpen; }
    KEZ_PROPERTY(std::string, Reserved1)
    KEZ_AMQP_FIELDS(ChannelOpen)
};

/// Channel.OpenOk: the channel is open.
class TkezAMQPFramePayload_Method_ChannelOpenOk : public TkezAMQPFramePayload_Method_Channel {
public:
    TkezAMQPFramePayload_Method_ChannelOpenOk() { FMethod = amqpChannOpenOk; }
    /// A long string (always empty from RabbitMQ), where Channel.Open has a short one.
    KEZ_PROPERTY(std::string, Reserved1)
    KEZ_AMQP_FIELDS(ChannelOpenOk)
};

/// Channel.Flow and Channel.FlowOk; both directions.
template <TkezAMQPMethod Method>
class TkezAMQPFlowArguments : public TkezAMQPFramePayload_Method_Channel {
public:
    TkezAMQPFlowArguments() { FMethod = Method; }
    KEZ_PROPERTY(bool, Active)
    KEZ_AMQP_FIELDS(ChannelFlow)
};

/// Channel.Flow: Active false asks the other side to stop sending content, true to start again.
class TkezAMQPFramePayload_Method_ChannelFlow : public TkezAMQPFlowArguments<amqpChannFlow> {};
/// Channel.FlowOk: the flow state now in force.
class TkezAMQPFramePayload_Method_ChannelFlowOk : public TkezAMQPFlowArguments<amqpChannFlowOk> {};

/// Channel.Close, either way: the reply code and text (a broker's error such as 404 or 406 names what the
/// channel did wrong), and the class and method that caused it. OnAMQPChannelClose passes it.
class TkezAMQPFramePayload_Method_ChannelClose
    : public TkezAMQPCloseArguments<TkezAMQPFramePayload_Method_Channel, amqpChannClose> {};

/// Channel.CloseOk: no arguments.
class TkezAMQPFramePayload_Method_ChannelCloseOk : public TkezAMQPFramePayload_Method_Channel {
public:
    TkezAMQPFramePayload_Method_ChannelCloseOk() { FMethod = amqpChannCloseOk; }
};

} // namespace kez
