// The AMQP component's heartbeats and its dead-peer rule on a clock the test moves by hand,
// against a loopback peer that plays the broker's side of the handshake and then either falls silent or
// answers every heartbeat. The frozen-broker test keeps the same rule on real time against RabbitMQ.
#include "../codec/WireBuilder.h"
#include "../common/SteppedClock.h"
#include "../transport/LoopbackServer.h"
#include "LiveBroker.h"
#include "kezWebSocket_Protocol_AMQP_Uris.h"

#include <gmock/gmock.h>

#include <atomic>
#include <random>

using namespace kez;
using namespace kez::test;

namespace {

const TBytes HeartBeatFrame{8, 0, 0, 0, 0, 0, 0, 0xCE};

// The next frame's type, or 0 when none comes within aTimeoutMs.
uint8_t ReceiveFrame(TLoopbackPeer& aPeer, int aTimeoutMs = 5000) {
    const TBytes head = aPeer.Receive(7, aTimeoutMs);
    if (head.size() < 7) return 0;
    const uint32_t size =
        (uint32_t{head[3]} << 24) | (uint32_t{head[4]} << 16) | (uint32_t{head[5]} << 8) | head[6];
    return aPeer.Receive(size + 1, aTimeoutMs).size() == size + 1 ? head[0] : 0;
}

void SendMethod(TLoopbackPeer& aPeer, uint16_t aClass, uint16_t aMethod, const Wire& aArguments) {
    aPeer.Send(TBytesView(Wire::Frame(1, 0, Wire::Method(aClass, aMethod, aArguments)).Bytes()));
}

// Start, Tune with a heartbeat of one second, OpenOk.
void OpenAsBroker(TLoopbackPeer& aPeer) {
    ASSERT_EQ(aPeer.Receive(8).size(), 8u);
    SendMethod(aPeer, 10, 10, Wire{0, 9}.Table(Wire()).LongStr("PLAIN").LongStr("en_US"));
    ASSERT_EQ(ReceiveFrame(aPeer), 1); // StartOk
    SendMethod(aPeer, 10, 30, Wire().Short(2047).Long(131072).Short(1));
    ASSERT_EQ(ReceiveFrame(aPeer), 1); // TuneOk
    ASSERT_EQ(ReceiveFrame(aPeer), 1); // Open
    SendMethod(aPeer, 10, 41, Wire().ShortStr(""));
}

struct THeartBeatBroker : TLiveBroker {
    // aTimeout in seconds of the stepped clock.
    explicit THeartBeatBroker(int aTimeout = 2) {
        Client->SetPort(Server.Port());
        Client->SetTimeSource(Clock);
        TkezWSAMQPHeartBeat_Options heartBeat;
        heartBeat.SetInterval(1);
        heartBeat.SetTimeout(aTimeout);
        AMQP->SetHeartBeat(heartBeat);
        Client->OnException = [](const TkezWSConnectionPtr&, const std::exception&) {};
        AMQP->OnException = [this](const TkezWSConnectionPtr&, const std::exception& E) {
            Log.Add(std::string("exception:") + E.what());
        };
    }
    // Activates the client, plays the broker's side of the handshake and returns its socket once the AMQP
    // connection is open (null when it did not open).
    std::unique_ptr<TLoopbackPeer> Open() {
        Client->SetActive(true);
        auto peer = Server.Accept();
        if (!peer) return nullptr;
        OpenAsBroker(*peer);
        return !testing::Test::HasFatalFailure() && Log.WaitFor("connect") ? std::move(peer) : nullptr;
    }

    const std::shared_ptr<TkezSteppedTime> Clock = SteppedClock();
    TLoopbackServer Server;
};

TEST(AMQPHeartBeat, ASilentBrokerIsTakenForDeadAfterTheTimeOut) {
    THeartBeatBroker broker;
    const auto peer = broker.Open();
    ASSERT_NE(peer, nullptr);
    StepUntil(*broker.Clock, 1000, [&] { return broker.Log.CountPrefix("exception:") > 0; });
    EXPECT_TRUE(broker.Log.WaitFor("exception:HeartBeat Timeout exceeded.", 8000))
        << testing::PrintToString(broker.Log.Events());
    EXPECT_TRUE(WaitUntil([&] { return !broker.Client->Active(); }, 2000));
    EXPECT_TRUE(peer->WaitClosed(2000));
}

TEST(AMQPHeartBeat, ABrokerThatAnswersEveryHeartBeatStays) {
    // A time-out of ten intervals: an answer read a step late (the peer's thread scheduled late on a loaded
    // machine) is still in time.
    THeartBeatBroker broker(10);
    std::atomic<int> taken{0};
    broker.AMQP->OnAMQPHeartBeat = [&](TObject*) { ++taken; };
    const auto peer = broker.Open();
    ASSERT_NE(peer, nullptr);
    // Twenty heartbeats answered: twenty seconds on the client's clock, two time-outs' worth. The clock
    // moves on once the client has taken each answer: a read thread that a loaded machine leaves waiting
    // while the test's own thread steps ten seconds on would be a silent broker, not an answering one.
    for (int answered = 0; answered < 20; ++answered) {
        broker.Clock->Advance(1000);
        ASSERT_EQ(ReceiveFrame(*peer), 8) << "heartbeat " << answered;
        peer->Send(TBytesView(HeartBeatFrame));
        ASSERT_TRUE(WaitUntil([&] { return taken.load() > answered; }, 5000)) << "answer " << answered;
    }
    EXPECT_EQ(broker.Log.CountPrefix("exception"), 0u) << testing::PrintToString(broker.Log.Events());
    EXPECT_TRUE(broker.Client->Active());
}

// How a peer cuts what it sends into writes: whole, an octet at a time, or at random places.
enum TCut { cutWhole, cutOneOctet, cutRandom };

void SendCut(TLoopbackPeer& aPeer, const TBytes& aOctets, TCut aCut) {
    static std::mt19937 random{2029};
    for (size_t at = 0; at < aOctets.size();) {
        const size_t left = aOctets.size() - at;
        const size_t size = aCut == cutWhole      ? left
                            : aCut == cutOneOctet ? 1
                                                  : std::min<size_t>(left, 1 + random() % 9);
        aPeer.Send(TBytesView(aOctets.data() + at, size));
        at += size;
    }
}

// The broker's side of the handshake with a heartbeat of aHeartBeat seconds, each frame cut as aCut says.
void OpenAsBrokerCut(TLoopbackPeer& aPeer, uint16_t aHeartBeat, TCut aCut) {
    const auto send = [&](uint16_t aClass, uint16_t aMethod, const Wire& aArguments) {
        SendCut(aPeer, Wire::Frame(1, 0, Wire::Method(aClass, aMethod, aArguments)).Bytes(), aCut);
    };
    ASSERT_EQ(aPeer.Receive(8).size(), 8u);
    send(10, 10, Wire{0, 9}.Table(Wire()).LongStr("PLAIN").LongStr("en_US"));
    ASSERT_EQ(ReceiveFrame(aPeer), 1); // StartOk
    send(10, 30, Wire().Short(2047).Long(131072).Short(aHeartBeat));
    ASSERT_EQ(ReceiveFrame(aPeer), 1); // TuneOk
    ASSERT_EQ(ReceiveFrame(aPeer), 1); // Open
    send(10, 41, Wire().ShortStr(""));
}

struct TSilentBroker {
    const char* Name;
    TCut Cut;
    // The heartbeat comes from a URI's heartbeat=10 (else the options' defaults, and the broker proposes 2).
    bool FromUri;
};
void PrintTo(const TSilentBroker& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

class AMQPSilentBroker : public testing::TestWithParam<TSilentBroker> {};

// A broker that agrees on a heartbeat, opens the connection and then says nothing more (a host gone without a
// reset): with no time-out set, two agreed intervals of silence drop the connection, reported with the
// silence and the interval, and the watchdog and the recovery bring it back as after any loss. On a clock the
// test moves.
TEST_P(AMQPSilentBroker, IsTakenForDeadAfterTwoIntervalsUnderTheDefaults) {
    const TSilentBroker& c = GetParam();
    TLiveBroker broker;
    TLoopbackServer server;
    broker.Client->SetPort(server.Port());
    const auto clock = SteppedClock();
    broker.Client->SetTimeSource(clock);
    if (c.FromUri)
        ApplyAMQPUris({"amqp://guest:guest@127.0.0.1:" + std::to_string(server.Port()) + "?heartbeat=10"},
                      *broker.Client, *broker.AMQP);
    TkezWSWatchDogClient_Options watchDog;
    watchDog.SetEnabled(true);
    watchDog.SetInterval(1);
    broker.Client->SetWatchDog(watchDog);
    TkezWSAMQP_Options options = broker.AMQP->AMQPOptions();
    options.SetRecovery(true);
    broker.AMQP->SetAMQPOptions(options);
    broker.AMQP->OnAMQPRecovered = [&](TObject*) { broker.Log.Add("recovered"); };
    const uint16_t heartBeat = c.FromUri ? 10 : 2;

    broker.Client->SetActive(true);
    auto first = server.Accept();
    ASSERT_NE(first, nullptr);
    // The lower of the two proposals is agreed on.
    OpenAsBrokerCut(*first, c.FromUri ? 60 : heartBeat, c.Cut);
    ASSERT_TRUE(broker.Log.WaitFor("connect")) << testing::PrintToString(broker.Log.Events());
    StepUntil(
        *clock, 1000, [&] { return broker.Log.CountPrefix("exception:") > 0; }, 60000, 50);
    EXPECT_TRUE(first->WaitClosed(10000)) << testing::PrintToString(broker.Log.Events());
    const std::vector<std::string> reports = broker.Log.Events("exception:");
    ASSERT_EQ(reports.size(), 1u) << testing::PrintToString(broker.Log.Events());
    EXPECT_THAT(reports[0],
                testing::StartsWith("exception:HeartBeat Timeout exceeded: nothing was heard from "
                                    "the broker for "));
    EXPECT_THAT(reports[0],
                testing::EndsWith(" s, two heartbeat intervals of " + std::to_string(heartBeat) + " s."));

    std::unique_ptr<TLoopbackPeer> second;
    StepUntil(*clock, 1000, [&] { return (second = server.Accept(50)) != nullptr; });
    ASSERT_NE(second, nullptr) << "the watchdog did not reconnect";
    OpenAsBrokerCut(*second, c.FromUri ? 60 : heartBeat, c.Cut);
    EXPECT_TRUE(broker.Log.WaitFor("recovered")) << testing::PrintToString(broker.Log.Events());
}

INSTANTIATE_TEST_SUITE_P(, AMQPSilentBroker,
                         testing::Values(TSilentBroker{"Whole", cutWhole, false},
                                         TSilentBroker{"OneOctet", cutOneOctet, false},
                                         TSilentBroker{"Random", cutRandom, false},
                                         TSilentBroker{"UriHeartBeat10", cutWhole, true}),
                         [](const auto& aInfo) { return std::string(aInfo.param.Name); });

} // namespace
