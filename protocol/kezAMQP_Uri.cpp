#include "kezAMQP_Uri.h"

#include "kezBase_Text.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace kez {

namespace {

[[noreturn]] void Invalid(const std::string& aWhat) {
    throw EkezAMQPUriError("Invalid AMQP URI: " + aWhat + ".");
}

int HexValue(char aDigit) {
    if (aDigit >= '0' && aDigit <= '9') return aDigit - '0';
    if (aDigit >= 'a' && aDigit <= 'f') return aDigit - 'a' + 10;
    if (aDigit >= 'A' && aDigit <= 'F') return aDigit - 'A' + 10;
    return -1;
}

// The octets of a percent-encoded part; aPart names it in the error.
std::string Decode(std::string_view aText, const char* aPart) {
    std::string decoded;
    decoded.reserve(aText.size());
    for (size_t i = 0; i < aText.size(); ++i) {
        if (aText[i] != '%') {
            decoded += aText[i];
            continue;
        }
        const int high = i + 1 < aText.size() ? HexValue(aText[i + 1]) : -1;
        const int low = i + 2 < aText.size() ? HexValue(aText[i + 2]) : -1;
        if (high < 0 || low < 0)
            Invalid(std::string("the ") + aPart + " has a bad percent encoding (\"" +
                    std::string(aText.substr(i, 3)) + "\")");
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return decoded;
}

template <typename T>
T Number(std::string_view aText, const char* aName, T aMin, T aMax = std::numeric_limits<T>::max()) {
    long long value = 0;
    const auto [end, error] = std::from_chars(aText.data(), aText.data() + aText.size(), value);
    if (aText.empty() || error != std::errc() || end != aText.data() + aText.size() || value < aMin ||
        value > aMax)
        Invalid(std::string("the ") + aName + " \"" + std::string(aText) + "\" is not a number from " +
                std::to_string(aMin) + " to " + std::to_string(aMax));
    return static_cast<T>(value);
}

void ParseHostAndPort(std::string_view aText, TkezAMQPUri& aUri) {
    std::string_view port;
    bool hasPort = false;
    if (!aText.empty() && aText.front() == '[') {
        const size_t close = aText.find(']');
        if (close == std::string_view::npos)
            Invalid("the IPv6 address \"" + std::string(aText) + "\" lacks its \"]\"");
        aUri.Host = std::string(aText.substr(1, close - 1));
        if (aUri.Host.empty()) Invalid("the IPv6 address in brackets is empty");
        const std::string_view rest = aText.substr(close + 1);
        if (!rest.empty() && rest.front() != ':')
            Invalid("\"" + std::string(rest) + "\" follows the IPv6 address where a port or nothing belongs");
        hasPort = !rest.empty();
        if (hasPort) port = rest.substr(1);
    } else {
        const size_t colon = aText.find(':');
        const std::string host = Decode(aText.substr(0, colon), "host");
        if (!host.empty()) aUri.Host = host;
        hasPort = colon != std::string_view::npos;
        if (hasPort) port = aText.substr(colon + 1);
    }
    // "host:" keeps the default port, as an absent one.
    if (hasPort && !port.empty()) aUri.Port = Number<uint16_t>(port, "port", 1);
}

void ParseQuery(std::string_view aQuery, TkezAMQPUri& aUri) {
    while (!aQuery.empty()) {
        const size_t amp = aQuery.find('&');
        const std::string_view pair = aQuery.substr(0, amp);
        aQuery = amp == std::string_view::npos ? std::string_view() : aQuery.substr(amp + 1);
        if (pair.empty()) continue;
        const size_t equals = pair.find('=');
        const std::string name = Decode(pair.substr(0, equals), "query");
        const std::string value =
            equals == std::string_view::npos ? std::string() : Decode(pair.substr(equals + 1), "query");
        if (name == "heartbeat")
            aUri.HeartBeat = Number<uint16_t>(value, "heartbeat", 0);
        else if (name == "frame_max")
            aUri.FrameMax = Number<uint32_t>(value, "frame_max", 4096);
        else if (name == "channel_max")
            aUri.ChannelMax = Number<uint16_t>(value, "channel_max", 0);
        else if (name == "connection_timeout")
            aUri.ConnectionTimeout = Number<int32_t>(value, "connection_timeout", 0);
        else if (name == "connection_name")
            aUri.ConnectionName = value;
        else if (name == "verify") {
            if (value != "verify_peer" && value != "verify_none")
                Invalid("verify is \"" + value + "\", not verify_peer or verify_none");
            aUri.VerifyPeer = value == "verify_peer";
        } else if (name == "server_name_indication")
            aUri.ServerName = value;
        else if (name == "cacertfile")
            aUri.CACertFile = value;
        else if (name == "certfile")
            aUri.CertFile = value;
        else if (name == "keyfile")
            aUri.KeyFile = value;
        else
            Invalid("unknown query option \"" + name + "\"");
        const bool tlsOption = name == "verify" || name == "server_name_indication" || name == "cacertfile" ||
                               name == "certfile" || name == "keyfile";
        if (tlsOption && !aUri.Secure) Invalid("the TLS option \"" + name + "\" needs an amqps URI");
    }
}

} // namespace

TkezAMQPUri ParseAMQPUri(std::string_view aUri) {
    TkezAMQPUri uri;
    const size_t schemeEnd = aUri.find("://");
    if (schemeEnd == std::string_view::npos)
        Invalid("\"" + std::string(aUri) + "\" does not start with amqp:// or amqps://");
    const std::string_view scheme = aUri.substr(0, schemeEnd);
    if (SameTextIgnoringCase(scheme, "amqps")) {
        uri.Secure = true;
        uri.Port = 5671;
        uri.VerifyPeer = true;
    } else if (!SameTextIgnoringCase(scheme, "amqp")) {
        Invalid("unknown scheme \"" + std::string(scheme) + "\" (amqp or amqps)");
    }
    std::string_view rest = aUri.substr(schemeEnd + 3);

    const size_t queryStart = rest.find('?');
    const std::string_view query =
        queryStart == std::string_view::npos ? std::string_view() : rest.substr(queryStart + 1);
    rest = rest.substr(0, queryStart);
    const size_t pathStart = rest.find('/');
    const std::string_view authority = rest.substr(0, pathStart);
    if (pathStart != std::string_view::npos) {
        const std::string_view path = rest.substr(pathStart + 1);
        if (path.find('/') != std::string_view::npos)
            Invalid("the virtual host \"" + std::string(path) + "\" holds a \"/\": write it as %2F");
        uri.VirtualHost = Decode(path, "virtual host");
    }

    // A password may hold an unencoded "@"; the host never does.
    const size_t at = authority.rfind('@');
    std::string_view hostAndPort = authority;
    if (at != std::string_view::npos) {
        const std::string_view userInfo = authority.substr(0, at);
        hostAndPort = authority.substr(at + 1);
        const size_t colon = userInfo.find(':');
        uri.User = Decode(userInfo.substr(0, colon), "user name");
        if (colon != std::string_view::npos) uri.Password = Decode(userInfo.substr(colon + 1), "password");
    }
    ParseHostAndPort(hostAndPort, uri);
    ParseQuery(query, uri);
    return uri;
}

} // namespace kez
