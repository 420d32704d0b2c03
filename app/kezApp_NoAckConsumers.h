// Which consumers the window started with no-ack: their deliveries are settled by the broker as they go, and
// the received page must not offer to ack them (an ack of such a tag closes the channel). Asked on the GUI
// thread, read on the engine's threads as deliveries come.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace kez {

class TkezNoAckConsumers {
public:
    // Before a Basic.Consume that awaits its Consume-Ok is sent on aChannel: the Consume-Ok pairs with it.
    void Asked(const std::string& aChannel, bool aNoAck);
    // The Consume was not sent after all.
    void Withdrawn(const std::string& aChannel);
    // A consumer started: with no-wait at once (aTag is the one given), else at its Consume-Ok, which answers
    // the oldest ask on its channel.
    void Started(const std::string& aChannel, const std::string& aTag, bool aNoAck);
    void StartedAsAsked(const std::string& aChannel, const std::string& aTag);
    void Cancelled(const std::string& aChannel, const std::string& aTag);
    // aChannel (every channel when null) closed, and its consumers with it.
    void ChannelClosed(const std::string* aChannel);
    bool IsNoAck(const std::string& aChannel, const std::string& aTag) const;

private:
    mutable std::mutex FLock;
    std::map<std::string, std::deque<bool>> FAsked;
    std::set<std::pair<std::string, std::string>> FNoAck;
};

} // namespace kez
