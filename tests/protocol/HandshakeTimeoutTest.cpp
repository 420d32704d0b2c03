// A peer that accepts the socket and then says nothing, or stops halfway through the handshake: the connect
// attempt ends after the handshake time-out with a clear reason, and no heartbeat goes out before the tune
// has agreed on one.
#include "../common/SteppedClock.h"
#include "../transport/LoopbackServer.h"
#include "LiveBroker.h"

using namespace kez;
using namespace kez::test;

namespace {

const TBytes ProtocolHeader{'A', 'M', 'Q', 'P', 0, 0, 9, 1};

TEST(HandshakeTimeout, IsTenSecondsByDefault) { EXPECT_EQ(TkezWSAMQP_Options().HandshakeTimeout(), 10000); }

struct TSilentCase {
    const char* Name;
    // The socket client's heartbeat, interval and time-out in seconds, 0 for none: these alone never bound
    // a silent handshake, and must not send anything into it.
    int HeartBeat;
    int HeartBeatTimeout;
    // The peer sends Connection.Start first, then falls silent.
    bool StartFirst;
};
void PrintTo(const TSilentCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

class HandshakeTimeoutOf : public testing::TestWithParam<TSilentCase> {};

TEST_P(HandshakeTimeoutOf, ASilentPeerEndsTheConnectWithAClearReason) {
    const TSilentCase& c = GetParam();
    TLoopbackServer server;
    TLiveBroker broker;
    broker.Client->SetPort(server.Port());
    TkezWSAMQP_Options options = broker.AMQP->AMQPOptions();
    options.SetHandshakeTimeout(2000);
    broker.AMQP->SetAMQPOptions(options);
    if (c.HeartBeat > 0) {
        TkezWSHeartBeat_Options heartBeat;
        heartBeat.SetEnabled(true);
        heartBeat.SetInterval(c.HeartBeat);
        heartBeat.SetTimeout(c.HeartBeatTimeout);
        broker.Client->SetHeartBeat(heartBeat);
    }
    broker.Client->SetActive(true);
    const auto peer = server.Accept();
    ASSERT_NE(peer, nullptr);
    ASSERT_EQ(peer->Receive(ProtocolHeader.size()), ProtocolHeader);
    if (c.StartFirst) {
        // Connection.Start, 0-9, no server properties, PLAIN, en_US.
        const TBytes start{1, 0, 0, 0,   0,   0,   28,  0,   10, 0, 10, 0, 9,   0,   0,   0,   0,   0,
                           0, 0, 5, 'P', 'L', 'A', 'I', 'N', 0,  0, 0,  5, 'e', 'n', '_', 'U', 'S', 206};
        peer->Send(TBytesView(start));
    }
    EXPECT_TRUE(broker.Log.WaitFor(
        "exception:Handshake Timeout exceeded: the broker did not open the connection within 2000 ms.", 6000))
        << testing::PrintToString(broker.Log.Events());
    EXPECT_TRUE(broker.Log.WaitForCount("disconnect:", 1, 2000));
    EXPECT_TRUE(WaitUntil([&] { return !broker.Client->Active(); }, 2000));
    EXPECT_TRUE(peer->WaitClosed(2000));
    EXPECT_EQ(broker.Log.Count("connect"), 0u);
}

INSTANTIATE_TEST_SUITE_P(, HandshakeTimeoutOf,
                         testing::Values(TSilentCase{"Silent", 0, 0, false},
                                         TSilentCase{"SilentUnderHeartBeats", 1, 2, false},
                                         TSilentCase{"SilentAfterStart", 1, 2, true}),
                         [](const auto& aInfo) { return std::string(aInfo.param.Name); });

TEST(HandshakeTimeout, NoHeartBeatGoesOutBeforeTheTune) {
    TLoopbackServer server;
    TLiveBroker broker;
    broker.Client->SetPort(server.Port());
    TkezWSHeartBeat_Options heartBeat;
    heartBeat.SetEnabled(true);
    heartBeat.SetInterval(1);
    broker.Client->SetHeartBeat(heartBeat);
    const auto clock = SteppedClock();
    broker.Client->SetTimeSource(clock);
    broker.Client->SetActive(true);
    const auto peer = server.Accept();
    ASSERT_NE(peer, nullptr);
    // Fifteen heartbeat ticks of silence: the protocol header is all that comes.
    for (int tick = 0; tick < 15; ++tick)
        clock->Advance(1000);
    EXPECT_EQ(peer->Receive(64, 300), ProtocolHeader);
}

// On a clock the test moves by hand the time-out comes at its millisecond and not one before, and has dropped
// the connection by the time the clock has been moved: no real time passes for it.
TEST(HandshakeTimeout, OnASteppedClockItComesAtItsTimeAndNotBefore) {
    const auto time = std::make_shared<TkezSteppedTime>();
    TLoopbackServer server;
    TLiveBroker broker;
    broker.Client->SetPort(server.Port());
    broker.Client->SetTimeSource(time);
    broker.Client->SetActive(true);
    const auto peer = server.Accept();
    ASSERT_NE(peer, nullptr);
    ASSERT_EQ(peer->Receive(ProtocolHeader.size()), ProtocolHeader);
    time->Advance(9999);
    EXPECT_EQ(broker.Log.CountPrefix("exception:"), 0u) << testing::PrintToString(broker.Log.Events());
    EXPECT_TRUE(broker.Client->Active());
    time->Advance(1);
    EXPECT_EQ(
        broker.Log.Events("exception:"),
        std::vector<std::string>{
            "exception:Handshake Timeout exceeded: the broker did not open the connection within 10000 ms."});
    EXPECT_FALSE(broker.Client->Active());
}

} // namespace
