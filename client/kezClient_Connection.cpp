#include "kezClient_Connection.h"

#include "detail/kezClient_ChannelCore.h"

namespace kez::amqp {

Connection::Connection(const std::vector<std::string>& aUris, ConnectionOptions aOptions)
    : FCore(std::make_shared<detail::ConnectionCore>(aUris, std::move(aOptions))) {
    FCore->Open();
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

Operation<Channel> Connection::async_channel() { return FCore->OpenChannel(); }

Channel Connection::channel() { return async_channel().get(); }

void Connection::close() { FCore->Close(); }

bool Connection::is_open() const { return FCore && FCore->IsOpen(); }

bool Connection::is_blocked() const { return FCore && FCore->IsBlocked(); }

} // namespace kez::amqp
