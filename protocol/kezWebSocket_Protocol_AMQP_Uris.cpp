/*
 * Parses every URI, checks that the list agrees on TLS and on address family, then sets the socket
 * client's host, port, address list, IP version, connect time-out and TLS, and the component's
 * login, AMQP and heartbeat options, all from the first URI.
 */
#include "kezWebSocket_Protocol_AMQP_Uris.h"

namespace kez {

namespace {

bool IsIPv6Literal(const std::string& aHost) { return aHost.find(':') != std::string::npos; }

void ApplyTLS(const TkezAMQPUri& aUri, TkezWSClient& aClient) {
    aClient.SetTLS(aUri.Secure);
    // A plain connection leaves the TLS options as they were.
    if (!aUri.Secure) return;
    TkezWSTLS_Options& tls = aClient.TLSOptions();
    tls.SetVerifyCertificate(aUri.VerifyPeer);
    if (aUri.ServerName) tls.SetServerName(*aUri.ServerName);
    if (aUri.CACertFile) tls.SetRootCertFile(*aUri.CACertFile);
    if (aUri.CertFile) tls.SetCertFile(*aUri.CertFile);
    if (aUri.KeyFile) tls.SetKeyFile(*aUri.KeyFile);
}

void ApplyAMQP(const TkezAMQPUri& aUri, TkezWSProtocol_AMQP_Client_Base& aComponent) {
    if (aUri.User) {
        // Each option group is changed on a local copy and set back whole.
        TkezWSAMQPAuthentication_Options authentication = aComponent.Authentication();
        authentication.SetEnabled(true);
        authentication.SetUserName(*aUri.User);
        // A user without a password gets an empty password.
        authentication.SetPassword(aUri.Password.value_or(std::string()));
        aComponent.SetAuthentication(authentication);
    }
    TkezWSAMQP_Options options = aComponent.AMQPOptions();
    if (aUri.VirtualHost) options.SetVirtualHost(*aUri.VirtualHost);
    if (aUri.FrameMax) options.SetMaxFrameSize(*aUri.FrameMax);
    if (aUri.ChannelMax) options.SetMaxChannels(*aUri.ChannelMax);
    if (aUri.ConnectionName) options.SetConnectionName(*aUri.ConnectionName);
    aComponent.SetAMQPOptions(options);
    if (aUri.HeartBeat) {
        TkezWSAMQPHeartBeat_Options heartBeat = aComponent.HeartBeat();
        // A heartbeat of 0 disables it, and the interval is still set to 0.
        heartBeat.SetEnabled(*aUri.HeartBeat > 0);
        heartBeat.SetInterval(*aUri.HeartBeat);
        aComponent.SetHeartBeat(heartBeat);
    }
}

} // namespace

void ApplyAMQPUris(const std::vector<std::string>& aUris, TkezWSClient& aClient,
                   TkezWSProtocol_AMQP_Client_Base& aComponent) {
    if (aUris.empty()) throw EkezAMQPUriError("Invalid AMQP URI: no URI given.");
    // All parsed and checked before anything is set.
    std::vector<TkezAMQPUri> uris;
    uris.reserve(aUris.size());
    // ParseAMQPUri raises on an invalid URI; since nothing has been set yet, a failure leaves the
    // client and component unchanged.
    for (const std::string& text : aUris)
        uris.push_back(ParseAMQPUri(text));
    const TkezAMQPUri& first = uris.front();
    std::vector<TkezWSAddress> addresses;
    for (const TkezAMQPUri& uri : uris) {
        if (uri.Secure != first.Secure)
            throw EkezAMQPUriError(
                "Invalid AMQP URI: the list mixes amqp and amqps; one connection uses TLS to "
                "every address or to none.");
        if (IsIPv6Literal(uri.Host) != IsIPv6Literal(first.Host))
            throw EkezAMQPUriError(
                "Invalid AMQP URI: the list mixes IPv4 and IPv6 literals; one connection uses one of them.");
        addresses.push_back({uri.Host, uri.Port});
    }

    aClient.SetHost(first.Host);
    aClient.SetPort(first.Port);
    // With a single URI the address list is cleared, so only Host and Port are used.
    aClient.SetAddresses(uris.size() > 1 ? addresses : std::vector<TkezWSAddress>{});
    // Only an IPv6 first host sets the IP version; otherwise the client's current setting stays.
    if (IsIPv6Literal(first.Host)) aClient.SetIPVersion(ipv6);
    if (first.ConnectionTimeout) aClient.SetConnectTimeout(*first.ConnectionTimeout);
    ApplyTLS(first, aClient);
    ApplyAMQP(first, aComponent);
}

} // namespace kez
