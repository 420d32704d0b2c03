// Plays the broker in-process for an engine: the scripted peer's conversation (TScriptedPeer), its octets
// handed to the engine's Read, the engine's writes recorded.
#pragma once

#include "../common/ScriptedPeer.h"
#include "kezAMQP_Client.h"

#include <memory>
#include <string>

namespace kez::test {

class TScriptedBroker : public TScriptedPeer {
public:
    explicit TScriptedBroker(TSplit aSplit,
                             std::shared_ptr<TkezAMQP_Client> aEngine = TkezAMQP_Client::Create());
    ~TScriptedBroker() override;

    TkezAMQP_Client& Engine() { return *FEngine; }
    std::shared_ptr<TkezAMQP_Client> EnginePtr() { return FEngine; }
    // Lets the engine go: the broker no longer holds it, but goes on feeding it while it lives.
    void ReleaseEngine();

    // Connect, Start (PLAIN AMQPLAIN), Tune (2047, 131072, aHeartBeat), OpenOk; waits for OnAMQPConnect.
    void Handshake(uint16_t aHeartBeat = 0);
    // OpenChannel and its OpenOk; returns the channel number.
    uint16_t OpenChannel(const std::string& aName);

protected:
    void Deliver(TBytesView aOctets) override;

private:
    std::shared_ptr<TkezAMQP_Client> FEngine;
    std::weak_ptr<TkezAMQP_Client> FFedEngine;
};

} // namespace kez::test
