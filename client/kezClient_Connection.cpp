#include "kezClient_Connection.h"

#include "detail/kezClient_ChannelCore.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace kez::amqp {

ProxyOptions parse_proxy_url(std::string_view aUrl) {
    const auto invalid = [&](const std::string& aWhy) {
        return std::invalid_argument("Invalid proxy URL \"" + std::string(aUrl) + "\": " + aWhy + ".");
    };
    static constexpr std::pair<std::string_view, ProxyOptions::Kind> Schemes[] = {
        {"http", ProxyOptions::Kind::http},
        {"socks4", ProxyOptions::Kind::socks4},
        {"socks4a", ProxyOptions::Kind::socks4a},
        {"socks5", ProxyOptions::Kind::socks5}};
    const size_t schemeEnd = aUrl.find("://");
    const auto scheme = std::find_if(std::begin(Schemes), std::end(Schemes), [&](const auto& aScheme) {
        return schemeEnd != std::string_view::npos && aUrl.substr(0, schemeEnd) == aScheme.first;
    });
    if (scheme == std::end(Schemes)) throw invalid("it starts with none of http, socks4, socks4a, socks5://");
    ProxyOptions proxy;
    proxy.kind = scheme->second;
    proxy.port = proxy.kind == ProxyOptions::Kind::http ? 8080 : 1080;
    std::string_view rest = aUrl.substr(schemeEnd + 3);
    if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    // A password may hold an "@"; the host never does.
    if (const size_t at = rest.rfind('@'); at != std::string_view::npos) {
        const std::string_view credentials = rest.substr(0, at);
        const size_t colon = credentials.find(':');
        proxy.user = credentials.substr(0, colon);
        if (colon != std::string_view::npos) proxy.password = credentials.substr(colon + 1);
        rest = rest.substr(at + 1);
    }
    std::string_view port;
    if (!rest.empty() && rest.front() == '[') {
        const size_t close = rest.find(']');
        if (close == std::string_view::npos) throw invalid("the IPv6 address lacks its \"]\"");
        proxy.host = rest.substr(1, close - 1);
        rest = rest.substr(close + 1);
        if (!rest.empty() && rest.front() != ':')
            throw invalid("a port or nothing belongs after the address");
        if (!rest.empty()) port = rest.substr(1);
    } else {
        const size_t colon = rest.find(':');
        proxy.host = rest.substr(0, colon);
        if (colon != std::string_view::npos) port = rest.substr(colon + 1);
    }
    if (proxy.host.empty()) throw invalid("it names no host");
    if (!port.empty()) {
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), proxy.port);
        if (error != std::errc() || end != port.data() + port.size() || proxy.port < 1 || proxy.port > 65535)
            throw invalid("the port is not a number from 1 to 65535");
    }
    return proxy;
}

Connection::Connection(const std::vector<std::string>& aUris, ConnectionOptions aOptions)
    : FCore(std::make_shared<detail::ConnectionCore>(aUris, std::move(aOptions))) {
    FCore->Open();
}

Operation<Connection> Connection::async_open(const std::vector<std::string>& aUris,
                                             ConnectionOptions aOptions) {
    std::shared_ptr<detail::ConnectionCore> core;
    try {
        core = std::make_shared<detail::ConnectionCore>(aUris, std::move(aOptions));
    } catch (...) {
        return Operation<Connection>::failed(std::current_exception());
    }
    auto [operation, state] = detail::MakeOperation<Connection>(core->GetExecutor());
    // The socket's connect blocks (each address in turn, a proxy's or TLS's talk): it runs on the dispatch
    // thread, which has nothing else to do before the connection exists.
    core->Dispatch().After(0, [core, state = state] {
        try {
            core->Open();
            state->SetValue(Connection(core));
        } catch (...) {
            state->SetError(std::current_exception());
        }
    });
    return operation;
}

Connection::~Connection() {
    if (FCore) FCore->Close();
}

Connection::Connection(Connection&&) noexcept = default;

Connection& Connection::operator=(Connection&& aOther) noexcept {
    if (this != &aOther) {
        if (FCore) FCore->Close();
        FCore = std::move(aOther.FCore);
    }
    return *this;
}

Operation<Channel> Connection::async_channel() {
    if (!FCore)
        return Operation<Channel>::failed(
            std::make_exception_ptr(ClosedError("the connection was moved from")));
    return FCore->OpenChannel();
}

Channel Connection::channel() { return async_channel().get(); }

void Connection::close() {
    if (FCore) FCore->Close();
}

Operation<void> Connection::async_close() {
    if (!FCore) return Operation<void>::ready();
    auto [operation, state] = detail::MakeOperation<void>(FCore->GetExecutor());
    FCore->Dispatch().After(0, [core = FCore, state = state] {
        core->Close();
        state->SetValue();
    });
    return operation;
}

bool Connection::is_open() const { return FCore && FCore->IsOpen(); }

bool Connection::is_blocked() const { return FCore && FCore->IsBlocked(); }

} // namespace kez::amqp
