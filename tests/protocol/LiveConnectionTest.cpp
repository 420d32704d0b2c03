// The life of an AMQP connection against the real broker: closes from either side, refused logins and
// heartbeats.
#include "../transport/LoopbackServer.h"
#include "LiveBroker.h"
#include "kezWebSocket_Protocol_AMQP_Uris.h"

#include <chrono>
#include <sstream>

using namespace kez;
using namespace kez::test;

namespace {

TEST(LiveConnection, CloseAndCloseExEndWithTheBrokersAckAndThenTheSocketClose) {
    for (const bool waited : {false, true}) {
        SCOPED_TRACE(waited ? "CloseEx" : "Close");
        TLiveBroker broker;
        ASSERT_TRUE(broker.Connect()) << testing::PrintToString(broker.Log.Events());
        if (waited)
            EXPECT_TRUE(broker.AMQP->CloseEx(200, "bye", amqpClassNone, amqpMethodNone));
        else
            broker.AMQP->Close(200, "bye", amqpClassNone, amqpMethodNone);
        EXPECT_TRUE(broker.Log.WaitForCount("disconnect:", 2));
        EXPECT_EQ(broker.Log.Events("disconnect:"),
                  (std::vector<std::string>{"disconnect:200:bye:ack", "disconnect:0::broker"}));
        EXPECT_TRUE(WaitUntil([&] { return !broker.Client->Active(); }));
    }
}

// The Close-Ok's handler deactivates the client on channel 0's worker while the application deactivates it
// too: the application's disconnect waited up to a second for that worker, which waited for the application's
// lock. One close in ten or so sat out that second; the wait now ends at once.
TEST(LiveConnection, DeactivatingRightAfterCloseExNeverWaitsForTheCloseOksWorker) {
    for (int close = 0; close < 30; ++close) {
        TLiveBroker broker;
        ASSERT_TRUE(broker.Connect()) << testing::PrintToString(broker.Log.Events());
        ASSERT_TRUE(broker.AMQP->CloseEx(200, "bye", amqpClassNone, amqpMethodNone));
        const auto start = std::chrono::steady_clock::now();
        broker.Client->SetActive(false);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(700))
            << "close " << close;
    }
}

TEST(LiveConnection, ABrokerInitiatedCloseGivesTheBrokersReasonThenTheSocketClose) {
    TLiveBroker broker;
    ASSERT_TRUE(broker.Connect()) << testing::PrintToString(broker.Log.Events());
    const uint16_t port = broker.Client->Connection()->LocalPort();
    std::string pid;
    ASSERT_TRUE(WaitUntil([&] { return !(pid = BrokerConnection(port)).empty(); }, 20000));
    BrokerCtl("close_connection '" + pid + "' 'closed by the test'");
    EXPECT_TRUE(broker.Log.WaitForCount("disconnect:", 2, 10000));
    EXPECT_EQ(broker.Log.Events("disconnect:"),
              (std::vector<std::string>{"disconnect:320:CONNECTION_FORCED - closed by the test:broker",
                                        "disconnect:0::broker"}));
    EXPECT_TRUE(WaitUntil([&] { return !broker.Client->Active(); }));
}

struct TRefusal {
    const char* Name;
    const char* User;
    const char* Password;
    const char* VirtualHost;
    // The broker's reason, which it gives because the client announces authentication_failure_close; the
    // socket's close follows it.
    const char* Disconnect;
};

// Test names carry the case's name, not its octets.
void PrintTo(const TRefusal& aRefusal, std::ostream* aOut) { *aOut << aRefusal.Name; }

class LiveRefusal : public testing::TestWithParam<TRefusal> {};

TEST_P(LiveRefusal, EndsInADisconnectNeverAHang) {
    const TRefusal& refusal = GetParam();
    TLiveBroker broker(refusal.User, refusal.Password, refusal.VirtualHost);
    broker.Client->SetActive(true);
    EXPECT_TRUE(broker.Log.WaitForCount("disconnect:", 2, 15000));
    EXPECT_EQ(broker.Log.Events("disconnect:"),
              (std::vector<std::string>{refusal.Disconnect, "disconnect:0::broker"}));
    EXPECT_EQ(broker.Log.Count("connect"), 0u);
    EXPECT_TRUE(WaitUntil([&] { return !broker.Client->Active(); }));
}

INSTANTIATE_TEST_SUITE_P(
    Login, LiveRefusal,
    testing::Values(
        TRefusal{"WrongPassword", "guest", "wrong", "/",
                 "disconnect:403:ACCESS_REFUSED - Login was refused using authentication mechanism "
                 "AMQPLAIN. For details see the broker logfile.:broker"},
        TRefusal{"UnknownUser", "nobody", "guest", "/",
                 "disconnect:403:ACCESS_REFUSED - Login was refused using authentication mechanism "
                 "AMQPLAIN. For details see the broker logfile.:broker"},
        TRefusal{"UnknownVirtualHost", "guest", "guest", "no-such-vhost",
                 "disconnect:530:NOT_ALLOWED - vhost no-such-vhost not found:broker"}),
    [](const auto& aInfo) { return std::string(aInfo.param.Name); });

TEST(LiveConnection, TheBrokerListsTheClientsCapabilitiesAndConnectionName) {
    TLiveBroker broker;
    TkezWSAMQP_Options options = broker.AMQP->AMQPOptions();
    options.SetConnectionName("kez live test");
    broker.AMQP->SetAMQPOptions(options);
    ASSERT_TRUE(broker.Connect()) << testing::PrintToString(broker.Log.Events());
    const uint16_t port = broker.Client->Connection()->LocalPort();
    std::string properties;
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::istringstream lines(BrokerCtl("list_connections --silent peer_port client_properties"));
            for (std::string line; std::getline(lines, line);)
                if (line.rfind(std::to_string(port) + "\t", 0) == 0) properties = line;
            return !properties.empty();
        },
        20000));
    for (const char* capability :
         {"publisher_confirms", "exchange_exchange_bindings", "basic.nack", "consumer_cancel_notify",
          "connection.blocked", "authentication_failure_close"})
        EXPECT_NE(properties.find("{\"" + std::string(capability) + "\",true}"), std::string::npos)
            << capability << " in " << properties;
    EXPECT_NE(properties.find("{\"connection_name\",\"kez live test\"}"), std::string::npos) << properties;
}

TEST(LiveConnection, TheBrokerTakesAnUpdatedSecretAndTheConnectionGoesOn) {
    TLiveBroker broker;
    broker.AMQP->OnAMQPUpdateSecretOk = [&](TObject*) { broker.Log.Add("secret-updated"); };
    ASSERT_TRUE(broker.Connect()) << testing::PrintToString(broker.Log.Events());
    EXPECT_TRUE(broker.AMQP->UpdateSecretEx("guest", "rotated", 5000));
    EXPECT_TRUE(broker.Log.WaitFor("secret-updated"));
    EXPECT_TRUE(broker.AMQP->OpenChannelEx("after", 5000));
    EXPECT_EQ(broker.Log.CountPrefix("disconnect:"), 0u);
}

TEST(LiveConnection, HeartbeatsAreNegotiatedAndFlowBothWaysEverySecond) {
    TLiveBroker broker;
    TkezWSAMQPHeartBeat_Options heartBeat;
    heartBeat.SetInterval(1);
    broker.AMQP->SetHeartBeat(heartBeat);
    broker.AMQP->OnAMQPHeartBeat = [&](TObject*) { broker.Log.Add("heartbeat"); };
    ASSERT_TRUE(broker.Connect()) << testing::PrintToString(broker.Log.Events());
    const uint16_t port = broker.Client->Connection()->LocalPort();
    std::string timeout;
    EXPECT_TRUE(WaitUntil([&] { return !(timeout = BrokerConnection(port, "timeout")).empty(); }, 20000));
    EXPECT_EQ(timeout, "1");
    // The broker's heartbeats arrive; and since it drops a client it has not heard from for two intervals,
    // an idle connection that stays up shows that ours reach it.
    EXPECT_TRUE(broker.Log.WaitForCount("heartbeat", 4, 10000));
    EXPECT_EQ(broker.Log.CountPrefix("disconnect:"), 0u);
    EXPECT_TRUE(broker.Client->Active());
}

} // namespace

namespace {

TEST(LiveConnection, AUriListGivesTheAddressesCredentialsVirtualHostAndOptions) {
    TLiveBroker broker;
    broker.AMQP->OnAMQPAuthentication = nullptr; // the URI's credentials alone
    // The first URI's settings hold for every address; its own address refuses.
    ApplyAMQPUris({"amqp://guest:guest@127.0.0.1:" + std::to_string(UnusedPort()) +
                       "/%2F?heartbeat=7&connection_name=uri%2Dtest",
                   "amqp://127.0.0.1:" + std::to_string(TestBrokerPort())},
                  *broker.Client, *broker.AMQP);
    ASSERT_TRUE(broker.Connect()) << testing::PrintToString(broker.Log.Events());
    EXPECT_EQ(broker.Client->Connection()->Port(), TestBrokerPort()); // the first address refused
    const uint16_t local = broker.Client->Connection()->LocalPort();
    EXPECT_TRUE(WaitUntil(
        [&] {
            std::istringstream lines(BrokerCtl("list_connections --silent peer_port client_properties"));
            for (std::string line; std::getline(lines, line);)
                if (line.rfind(std::to_string(local) + "\t", 0) == 0)
                    return line.find("{\"connection_name\",\"uri-test\"}") != std::string::npos;
            return false;
        },
        20000));
    EXPECT_EQ(BrokerConnection(local, "timeout"), "7");
    EXPECT_EQ(BrokerConnection(local, "vhost"), "/");
}

TEST(LiveConnection, AUrisWrongPasswordIsRefusedByTheBroker) {
    TLiveBroker broker;
    broker.AMQP->OnAMQPAuthentication = nullptr;
    ApplyAMQPUris({"amqp://guest:wrong@127.0.0.1:" + std::to_string(TestBrokerPort())}, *broker.Client,
                  *broker.AMQP);
    broker.Client->SetActive(true);
    EXPECT_TRUE(broker.Log.WaitForCount("disconnect:403:ACCESS_REFUSED", 1, 15000))
        << testing::PrintToString(broker.Log.Events());
}

} // namespace
