#include "ScriptedBroker.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace kez::test {

TScriptedBroker::TScriptedBroker(TSplit aSplit, std::shared_ptr<TkezAMQP_Client> aEngine)
    : TScriptedPeer(aSplit), FEngine(std::move(aEngine)), FFedEngine(FEngine) {
    FEngine->OnAMQPWriteBytes = [this](TObject*, const TBytes& aBytes) { OnWrite(TBytesView(aBytes)); };
    // The suite runs again with the channels on a pool of workers, and with idle channels handled on the
    // feeding thread.
    TkezAMQPOptions options = FEngine->AMQPOptions();
    if (const char* workers = std::getenv("KEZ_TEST_CHANNEL_WORKERS"))
        options.SetChannelWorkers(static_cast<uint32_t>(std::strtoul(workers, nullptr, 10)));
    if (std::getenv("KEZ_TEST_HANDLE_ON_READER")) options.SetHandleOnReader(true);
    FEngine->SetAMQPOptions(options);
}

TScriptedBroker::~TScriptedBroker() {
    StopFeeding();
    // A worker may still be handling a frame, holding the engine and calling handlers that use this broker;
    // the broker's members must outlive that.
    FEngine.reset();
    EXPECT_TRUE(WaitUntil([&] { return FFedEngine.expired(); }, 10000)) << "the engine outlived its test";
    // Handlers touch the broker only under these locks: taking them orders their last touch before teardown.
    { std::lock_guard guard(FWriteLock); }
    Log.Quiesce();
}

void TScriptedBroker::ReleaseEngine() { FEngine.reset(); }

void TScriptedBroker::Deliver(TBytesView aOctets) {
    if (const std::shared_ptr<TkezAMQP_Client> engine = FFedEngine.lock()) engine->Read(aOctets);
}

void TScriptedBroker::Handshake(uint16_t aHeartBeat) {
    FEngine->OnAMQPConnect = [this](TObject*) { Log.Add("connect"); };
    FEngine->Connect();
    PlayHandshake(aHeartBeat);
    EXPECT_TRUE(Log.WaitFor("connect"));
}

uint16_t TScriptedBroker::OpenChannel(const std::string& aName) {
    FEngine->OpenChannel(aName);
    const TWrittenFrame open = NextFrame();
    EXPECT_TRUE(open.Is(20, 10));
    SendMethod(open.Channel, 20, 11, Wire().Long(0));
    return open.Channel;
}

} // namespace kez::test

#include "EngineTestBase.h"

namespace kez::test {

TStartOk ParseStartOk(const TWrittenFrame& aFrame) {
    const TBytes arguments = aFrame.Arguments();
    int32_t pos = 0;
    TkezStringList properties;
    ReadFieldTable(arguments, pos, properties);
    TStartOk startOk;
    startOk.Mechanism = ReadShortString(arguments, pos);
    startOk.Response = ReadLongString(arguments, pos);
    startOk.Locale = ReadShortString(arguments, pos);
    return startOk;
}

} // namespace kez::test
