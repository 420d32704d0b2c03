#include "kezClient_Delivery.h"

#include "detail/kezClient_ChannelCore.h"

namespace kez::amqp {

namespace {

std::shared_ptr<detail::ChannelCore> ChannelOf(const std::weak_ptr<detail::ChannelCore>& aChannel) {
    auto channel = aChannel.lock();
    if (!channel) throw ClosedError("the channel that delivered the message has gone");
    return channel;
}

} // namespace

void Delivery::ack(bool aMultiple) { ChannelOf(FChannel)->Settle(*this, 0, aMultiple, false); }

void Delivery::nack(bool aRequeue, bool aMultiple) {
    ChannelOf(FChannel)->Settle(*this, 1, aMultiple, aRequeue);
}

void Delivery::reject(bool aRequeue) { ChannelOf(FChannel)->Settle(*this, 2, false, aRequeue); }

Consumer::Consumer(Consumer&&) noexcept = default;

Consumer& Consumer::operator=(Consumer&& aOther) noexcept {
    if (this != &aOther) {
        if (FCore) cancel();
        FCore = std::move(aOther.FCore);
    }
    return *this;
}

Consumer::~Consumer() {
    if (FCore) cancel();
}

const std::string& Consumer::tag() const { return FCore->Tag; }

std::optional<Delivery> Consumer::next(std::chrono::milliseconds aTimeout) { return FCore->Next(aTimeout); }

Operation<Delivery> Consumer::async_next() {
    const auto channel = FCore->Channel.lock();
    return FCore->AsyncNext(channel ? channel->Connection->GetExecutor() : Executor());
}

void Consumer::cancel() {
    if (!FCore->Active()) return;
    if (const auto channel = FCore->Channel.lock())
        channel->Cancel(*FCore);
    else
        FCore->End();
}

Operation<void> Consumer::async_cancel() {
    if (!FCore || !FCore->Active()) return Operation<void>::ready();
    if (const auto channel = FCore->Channel.lock()) return channel->AsyncCancel(FCore);
    FCore->End();
    return Operation<void>::ready();
}

bool Consumer::is_active() const { return FCore && FCore->Active(); }

} // namespace kez::amqp
