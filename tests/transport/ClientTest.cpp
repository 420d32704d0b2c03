/*
 * Tests the socket client in raw TCP mode against loopback servers: connecting and disconnecting
 * from either side, how failed connects and address lists are reported, data arriving and being
 * written, the threads the client leaves behind, URL parsing and defaults. Each test builds a
 * TClientFixture, whose event log turns every handler call into a line such as "connect",
 * "binary:100" or "exception:none:..." and also notes its thread. The tests then check those lines
 * and the client's state. Some counts are checked right after SetActive returns, where the event
 * came on the calling thread; the rest wait on the log with a timeout.
 */
#include "ClientFixture.h"

#include <map>
#include <thread>

using namespace kez;
using namespace kez::test;

namespace {

TEST(Client, ConnectAndDisconnectFromTheClient) {
    TClientFixture f;
    f.Client->SetActive(true);
    ASSERT_TRUE(f.Client->Active());
    EXPECT_EQ(f.Log.Count("connect"), 1u); // delivered on this thread before SetActive returned
    auto peer = f.Server.Accept();
    ASSERT_NE(peer, nullptr);
    const TkezWSConnectionPtr connection = f.Client->Connection();
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->Transport(), trpTCP);
    EXPECT_EQ(connection->IP(), "127.0.0.1");
    EXPECT_EQ(connection->PeerPort(), f.Server.Port());
    // The connection's Guid is 32 characters.
    EXPECT_EQ(connection->Guid().size(), 32u);

    f.Client->SetActive(false);
    EXPECT_EQ(f.Log.Count("disconnect"), 1u); // announced before SetActive returned
    EXPECT_FALSE(f.Client->Active());
    // The server side sees the socket closed.
    EXPECT_TRUE(peer->WaitClosed());
    f.Client->SetActive(false); // a second deactivation does nothing
    EXPECT_EQ(f.Log.Count("disconnect"), 1u);
    EXPECT_TRUE(f.Log.Events("exception").empty());
}

TEST(Client, PeerCloseIsAnnouncedOnceWithTheGracefulCloseReported) {
    TClientFixture f;
    auto peer = f.Connect();
    ASSERT_NE(peer, nullptr);
    peer->Close();
    // A graceful close from the peer gives a disconnect and an exception reported without a
    // connection.
    EXPECT_TRUE(f.Log.WaitFor("disconnect"));
    EXPECT_TRUE(f.Log.WaitFor("exception:none:Connection Closed Gracefully."));
    EXPECT_FALSE(f.Client->Active());
    // Nothing further comes: once announced is once.
    EXPECT_FALSE(f.Log.WaitForCount("disconnect", 2, 200));
}

TEST(Client, PeerCloseWithoutDisconnectExceptionsIsSilent) {
    TClientFixture f;
    // With this option off, the same close produces only the disconnect.
    f.Client->Options().SetRaiseDisconnectExceptions(false);
    auto peer = f.Connect();
    ASSERT_NE(peer, nullptr);
    peer->Close();
    EXPECT_TRUE(f.Log.WaitFor("disconnect"));
    EXPECT_FALSE(f.Log.WaitForCount("exception", 1, 200));
}

TEST(Client, ResetByThePeerIsReportedWithTheConnectionAndAnnouncedOnce) {
    TClientFixture f;
    auto peer = f.Connect();
    ASSERT_NE(peer, nullptr);
    // A reset arrives as socket error 104 (ECONNRESET on Linux) and is reported with the
    // connection, unlike the graceful close.
    peer->Reset();
    EXPECT_TRUE(f.Log.WaitFor("disconnect"));
    EXPECT_TRUE(f.Log.WaitForCount("exception:conn:Socket Error # 104", 1));
    EXPECT_FALSE(f.Log.WaitForCount("disconnect", 2, 200));
    EXPECT_FALSE(f.Client->Active());
}

// Name names the test and prints the case; Setup breaks the client; Message is the start of the
// one exception expected.
struct FailureCase {
    const char* Name;
    std::function<void(TkezWSClient&)> Setup;
    const char* Message;
};
// Lets gtest print a case by its Name, since the std::function member has no printer.
void PrintTo(const FailureCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

class ConnectFailures : public testing::TestWithParam<FailureCase> {};

TEST_P(ConnectFailures, ReachOnExceptionWithoutAConnection) {
    TClientFixture f;
    TBlackHole blackHole;
    f.Client->SetConnectTimeout(300);
    GetParam().Setup(*f.Client);
    // The timeout case has no Setup: its port is the test's own TBlackHole, where the connect runs
    // into the 300 ms set above.
    if (std::string(GetParam().Name) == "ConnectTimeout") f.Client->SetPort(blackHole.Port());
    f.Client->SetActive(true); // never raises
    EXPECT_FALSE(f.Client->Active());
    const std::vector<std::string> exceptions = f.Log.Events("exception");
    ASSERT_EQ(exceptions.size(), 1u);
    // rfind at position 0 returns 0 only when the event starts with the expected text, so details
    // after the message are allowed.
    EXPECT_EQ(exceptions[0].rfind(std::string("exception:none:") + GetParam().Message, 0), 0u)
        << exceptions[0];
    EXPECT_EQ(f.Log.Count("connect"), 0u);
}

// Each Name becomes the test's suffix, e.g.
// Cases/ConnectFailures.ReachOnExceptionWithoutAConnection/Refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectFailures,
    testing::Values(FailureCase{"NoHost", [](TkezWSClient& c) { c.SetHost(""); }, "A Host is required"},
                    FailureCase{"NoPort", [](TkezWSClient& c) { c.SetPort(0); }, "A Port is required"},
                    FailureCase{"Refused", [](TkezWSClient& c) { c.SetPort(UnusedPort()); },
                                "Socket Error # 111\nConnection refused."},
                    FailureCase{"ConnectTimeout", [](TkezWSClient&) {}, "Connect timed out."}),
    [](const auto& aInfo) { return std::string(aInfo.param.Name); });

TEST(Client, AddressesAreTriedInTurnUntilOneConnects) {
    TClientFixture f;
    f.Client->SetHost(""); // unused once addresses are listed
    // The first address refuses and the second accepts: one connect and no exception, so a failed
    // try before a success is not reported.
    f.Client->SetAddresses({{"127.0.0.1", UnusedPort()}, {"127.0.0.1", f.Server.Port()}});
    const auto peer = f.Connect();
    ASSERT_NE(peer, nullptr);
    ASSERT_NE(f.Client->Connection(), nullptr);
    EXPECT_EQ(f.Client->Connection()->PeerPort(), f.Server.Port());
    EXPECT_EQ(f.Log.Count("connect"), 1u);
    EXPECT_TRUE(f.Log.Events("exception").empty());
}

TEST(Client, WhenNoAddressConnectsOneErrorNamesEachAndWhy) {
    TClientFixture f;
    TBlackHole blackHole;
    f.Client->SetConnectTimeout(300);
    const uint16_t refused = UnusedPort();
    f.Client->SetAddresses({{"127.0.0.1", refused}, {"127.0.0.1", blackHole.Port()}});
    f.Client->SetActive(true);
    EXPECT_FALSE(f.Client->Active());
    // One exception lists both addresses in order, joined by "; ", each with its own reason.
    EXPECT_EQ(
        f.Log.Events("exception"),
        std::vector<std::string>{"exception:none:None of the 2 addresses could be connected to: 127.0.0.1:" +
                                 std::to_string(refused) + ": Socket Error # 111\nConnection refused.; " +
                                 "127.0.0.1:" + std::to_string(blackHole.Port()) + ": Connect timed out."});
    EXPECT_EQ(f.Log.Count("connect"), 0u);
}

TEST(Client, ShuffledAddressesSpreadTheConnectsOverEveryAddress) {
    TClientFixture f;
    TLoopbackServer other;
    f.Client->SetAddresses({{"127.0.0.1", f.Server.Port()}, {"127.0.0.1", other.Port()}});
    f.Client->SetAddressOrder(aoShuffled);
    std::map<int, int> connects;
    // Twenty connects all to one of two addresses would happen by chance once in half a million runs.
    for (int i = 0; i < 20; ++i) {
        f.Client->SetActive(true);
        ASSERT_NE(f.Client->Connection(), nullptr);
        const int port = f.Client->Connection()->PeerPort();
        ++connects[port];
        // Taken off the listener's queue, so that no run of one address fills it.
        EXPECT_NE((port == f.Server.Port() ? f.Server : other).Accept(), nullptr);
        f.Client->SetActive(false);
    }
    EXPECT_EQ(connects.size(), 2u);
}

TEST(Client, BlocksArriveAsTheSocketDeliversThem) {
    TClientFixture f;
    auto peer = f.Connect();
    ASSERT_NE(peer, nullptr);
    // Waiting between sends keeps the two blocks apart, so each gives one event of its own size.
    peer->Send(std::string(100, 'a'));
    EXPECT_TRUE(f.Log.WaitFor("binary:100"));
    peer->Send(std::string(50, 'b'));
    EXPECT_TRUE(f.Log.WaitFor("binary:50"));
    EXPECT_EQ(f.Client->Connection()->RecBytes(), 150u);
}

TEST(Client, OneMegabyteArrivesWhole) {
    TClientFixture f;
    auto peer = f.Connect();
    ASSERT_NE(peer, nullptr);
    TBytes data(1 << 20);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 31 + (i >> 12));
    peer->Send(data);
    // The megabyte may come in any number of blocks, so the test waits for the total.
    EXPECT_TRUE(WaitUntil([&] { return f.ReceivedBytes().size() >= data.size(); }, 10000));
    EXPECT_EQ(f.ReceivedBytes(), data);
    EXPECT_EQ(f.Client->Connection()->RecBytes(), data.size());
}

TEST(Client, WritesFromTwoThreadsArriveWholeOneAfterTheOther) {
    TClientFixture f;
    auto peer = f.Connect();
    ASSERT_NE(peer, nullptr);
    // Both writes run at once every round; receiving exactly 20480 octets and finding one whole
    // block after the other shows that they did not interleave.
    const std::string first(10240, 'x'), second(10240, 'y');
    for (int round = 0; round < 20; ++round) {
        std::thread a([&] { f.Client->WriteData(first); });
        std::thread b([&] { f.Client->WriteData(second); });
        a.join();
        b.join();
        const TBytes received = peer->Receive(20480);
        ASSERT_EQ(received.size(), 20480u);
        const std::string text(received.begin(), received.end());
        EXPECT_TRUE(text == first + second || text == second + first) << "interleaved in round " << round;
    }
    // 20 rounds of 20480 octets make 409600.
    EXPECT_EQ(f.Client->Connection()->SendBytes(), 20u * 20480u);
}

TEST(Client, WritesWithoutAConnectionDoNothing) {
    TClientFixture f;
    // The peer's first three octets are 1, 2, 3, so neither this write nor the stream write before
    // connecting was kept for later.
    f.Client->WriteData("before");
    TMemoryStream stream(TBytes{1, 2, 3});
    f.Client->WriteData(stream);
    auto peer = f.Connect();
    ASSERT_NE(peer, nullptr);
    f.Client->WriteData(stream);
    EXPECT_EQ(peer->Receive(3), (TBytes{1, 2, 3}));
    f.Client->SetActive(false);
    f.Client->WriteData("after");
    EXPECT_TRUE(f.Log.Events("error").empty());
    EXPECT_TRUE(f.Log.Events("exception").empty());
}

TEST(Client, ActivatingWhileConnectedDoesNothing) {
    TClientFixture f;
    auto peer = f.Connect();
    ASSERT_NE(peer, nullptr);
    const TkezWSConnectionPtr connection = f.Client->Connection();
    f.Client->SetActive(true);
    EXPECT_EQ(f.Client->Connection(), connection);
    // No second connection reaches the server within 200 ms.
    EXPECT_EQ(f.Server.Accept(200), nullptr);
}

TEST(Client, DeactivatingFromAHandlerOnTheReadThreadReturns) {
    TClientFixture f;
    // SetActive(false) runs on the thread that delivered the data; "deactivated" is recorded only
    // if that call returns.
    f.Client->OnBinary = [&](const TkezWSConnectionPtr&, TMemoryStream&) {
        f.Client->SetActive(false);
        f.Record("deactivated");
    };
    auto peer = f.Connect();
    ASSERT_NE(peer, nullptr);
    peer->Send("x");
    EXPECT_TRUE(f.Log.WaitFor("deactivated"));
    EXPECT_TRUE(f.Log.WaitFor("disconnect"));
    EXPECT_TRUE(peer->WaitClosed());
}

TEST(Client, ConnectAndDisconnectWithTimeouts) {
    TClientFixture f;
    EXPECT_FALSE(f.Client->Connect(0)); // connects, but does not wait
    EXPECT_TRUE(f.Client->Active());
    auto peer = f.Server.Accept();
    // Returns true when the disconnect completes within the timeout.
    EXPECT_TRUE(f.Client->Disconnect(5000));
    EXPECT_TRUE(f.Client->Connect(5000));
    auto second = f.Server.Accept();
    ASSERT_NE(second, nullptr);
    // An unused port makes the next Connect fail, so it returns false within its 5000.
    f.Client->SetPort(UnusedPort());
    EXPECT_TRUE(f.Client->Disconnect(5000));
    EXPECT_FALSE(f.Client->Connect(5000));
}

TEST(Client, PingWritesTheLocalTimeAsSeventeenDigits) {
    TClientFixture f;
    f.Client->Ping(""); // no connection: nothing
    auto peer = f.Connect();
    ASSERT_NE(peer, nullptr);
    f.Client->Ping("");
    // A ping on raw TCP writes 17 octets, each a decimal digit.
    const TBytes ping = peer->Receive(17);
    ASSERT_EQ(ping.size(), 17u);
    EXPECT_TRUE(std::all_of(ping.begin(), ping.end(), [](uint8_t c) { return c >= '0' && c <= '9'; }));
    EXPECT_FALSE(f.Client->Ping(20, "hello")); // raw TCP records no pong
    EXPECT_EQ(peer->Receive(5), (TBytes{'h', 'e', 'l', 'l', 'o'}));
    // The ping still sets the connection's LastPing away from the default.
    EXPECT_NE(f.Client->Connection()->LastPing(), TkezDateTime{});
}

TEST(Client, StartAndStopRunOnThreadsOfTheirOwn) {
    TClientFixture f;
    // Start and Stop return before their work finishes, so the test waits on the log and on
    // Active.
    f.Client->Start();
    EXPECT_TRUE(f.Log.WaitFor("connect"));
    auto peer = f.Server.Accept();
    ASSERT_NE(peer, nullptr);
    f.Client->Stop();
    EXPECT_TRUE(f.Log.WaitFor("disconnect"));
    EXPECT_TRUE(WaitUntil([&] { return !f.Client->Active(); }));
}

TEST(Client, DestroyingAConnectedClientLeavesNoThreadBehind) {
    // A sanitizer starts a thread of its own with the first thread: let that happen before counting.
    std::thread([] {}).join();
    // The baseline is taken after the sanitizer's thread already exists.
    const int before = ThreadCount();
    {
        TClientFixture f;
        TkezWSHeartBeat_Options heartBeat;
        heartBeat.SetEnabled(true);
        // The heartbeat runs at interval 1, so whatever it started must also end with the client.
        heartBeat.SetInterval(1);
        f.Client->SetHeartBeat(heartBeat);
        auto peer = f.Connect();
        ASSERT_NE(peer, nullptr);
        peer->Send("data");
        EXPECT_TRUE(f.Log.WaitFor("binary:4"));
    }
    // On failure, names the threads still running and the count before.
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= before; }))
        << ThreadNames() << " (" << before << " before)";
}

struct UrlCase {
    const char* Url;
    const char* Host;
    int Port;
    bool TLS;
    bool RFC6455;
    const char* Parameters;
};

TEST(Client, URLSetsHostPortTLSModeAndParameters) {
    // tcp and tcps stay raw while ws and wss turn RFC6455 on; a port missing from the URL becomes
    // 443 for tcps or 80 for ws; IPv6 brackets are stripped; an empty path becomes "/".
    const UrlCase cases[] = {
        {"tcp://host:1234/x?y=1", "host", 1234, false, false, "/x?y=1"},
        {"tcps://host", "host", 443, true, false, "/"},
        {"ws://example.org/chat", "example.org", 80, false, true, "/chat"},
        {"wss://example.org:8443", "example.org", 8443, true, true, "/"},
        {"tcp://[::1]:5672", "::1", 5672, false, false, "/"},
    };
    for (const UrlCase& c : cases) {
        TkezWebSocketClient client;
        client.SetURL(c.Url);
        EXPECT_EQ(client.Host(), c.Host) << c.Url;
        EXPECT_EQ(client.Port(), c.Port) << c.Url;
        EXPECT_EQ(client.TLS(), c.TLS) << c.Url;
        EXPECT_EQ(client.Specifications().RFC6455(), c.RFC6455) << c.Url;
        EXPECT_EQ(client.Options().Parameters(), c.Parameters) << c.Url;
    }
}

TEST(Client, DefaultsOfTheComponent) {
    TkezWebSocketClient client;
    EXPECT_FALSE(client.Active());
    EXPECT_EQ(client.Port(), 80);
    EXPECT_EQ(client.ReadTimeout(), -1);
    EXPECT_EQ(client.NotifyEvents(), neAsynchronous);
    EXPECT_FALSE(client.FreeConnectionOnDestroy());
    EXPECT_EQ(client.HeartBeat().Interval(), 300);
    EXPECT_EQ(client.WatchDog().Interval(), 10);
    EXPECT_EQ(client.Proxy().Port(), 8080);
    EXPECT_TRUE(client.Options().RaiseDisconnectExceptions());
    EXPECT_FALSE(client.Specifications().Drafts().Hixie76());
    EXPECT_EQ(client.TCPKeepAlive().Time(), 7200000);
    EXPECT_EQ(client.Version(), "2023.5.0");
    // Switching to neNoSync also turns FreeConnectionOnDestroy on.
    client.SetNotifyEvents(neNoSync);
    EXPECT_TRUE(client.FreeConnectionOnDestroy());
}

TEST(Client, WebSocketModeIsRefusedWithAClearMessage) {
    TClientFixture f;
    f.Client->Specifications().SetRFC6455(true);
    f.Client->SetActive(true);
    EXPECT_FALSE(f.Client->Active());
    ASSERT_EQ(f.Log.Events("exception").size(), 1u);
    // The one exception's text mentions raw TCP.
    EXPECT_NE(f.Log.Events("exception")[0].find("raw TCP"), std::string::npos);
}

} // namespace

namespace {

TEST(Client, AStalledPeerEndsTheConnectionThroughTheSendTimeout) {
    // Large blocks are sent by their writers; small ones written flat out leave gathered, sent by whichever
    // thread holds the writer role when the send times out. Either way: one error, then the disconnect.
    for (const size_t size : {size_t{1} << 20, size_t{100}}) {
        SCOPED_TRACE(testing::Message() << size << "-octet blocks");
        TClientFixture f;
        // The peer never reads, so sends stall once the socket buffers fill, and after 200 ms the
        // send timeout ends the connection.
        f.Client->SetWriteTimeout(200);
        auto peer = f.Connect(); // accepts and never reads
        ASSERT_NE(peer, nullptr);
        const std::string block(size, 'z');
        for (size_t written = 0; written < (size_t{256} << 20) && f.Client->Active(); written += size)
            f.Client->WriteData(block);
        EXPECT_TRUE(f.Log.WaitFor("disconnect"));
        // Exactly one error reported with the connection, however many writes were waiting.
        EXPECT_EQ(f.Log.CountPrefix("error:conn:"), 1u) << testing::PrintToString(f.Log.Events());
        EXPECT_FALSE(f.Client->Active());
    }
}

TEST(Client, AsynchronousEventsOfARealConnectionRunOnTheMainThread) {
    // The dispatcher is installed before the fixture, so the neAsynchronous client posts its
    // events to this loop.
    auto loop = std::make_shared<TkezMainLoop>();
    SetMainThreadDispatcher(loop);
    {
        TClientFixture f(neAsynchronous);
        f.Client->SetActive(true);
        // Posted from the main thread, the connect ran before SetActive returned.
        EXPECT_EQ(f.Log.Count("connect"), 1u);
        auto peer = f.Server.Accept();
        ASSERT_NE(peer, nullptr);
        peer->Send("abc");
        // PumpUntil runs the posted events on this thread until the condition holds or 5000
        // passes.
        EXPECT_TRUE(loop->PumpUntil([&] { return f.Log.Count("binary:3") == 1; }, 5000));
        peer->Close();
        EXPECT_TRUE(loop->PumpUntil([&] { return f.Log.Count("disconnect") == 1; }, 5000));
        f.Log.Quiesce();
        // Every recorded event ran on the test's own thread.
        for (auto id : f.Threads)
            EXPECT_EQ(id, std::this_thread::get_id());
    }
    // Runs what the fixture's teardown posted, then removes the dispatcher so later tests do not
    // use this loop.
    loop->Pump();
    SetMainThreadDispatcher(nullptr);
}

} // namespace

namespace {

TEST(Client, ConnectsOverIPv6) {
    TClientFixture f;
    TLoopbackServer server6(0, true);
    f.Client->SetHost("::1");
    // The address and IP version are both set to IPv6, and the connection reports both back.
    f.Client->SetIPVersion(ipv6);
    f.Client->SetPort(server6.Port());
    f.Client->SetActive(true);
    ASSERT_TRUE(f.Client->Active()) << testing::PrintToString(f.Log.Events());
    auto peer = server6.Accept();
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(f.Client->Connection()->IP(), "::1");
    EXPECT_EQ(f.Client->Connection()->IPVersion(), ipv6);
}

TEST(Client, BindsTheLocalPortWithinItsRange) {
    TClientFixture f;
    const uint16_t first = UnusedPort();
    f.Client->SetBoundIP("127.0.0.1");
    f.Client->SetBoundPortMin(first);
    // The client may bind any local port from first to first + 20.
    f.Client->SetBoundPortMax(static_cast<uint16_t>(first + 20));
    f.Client->SetActive(true);
    ASSERT_TRUE(f.Client->Active()) << testing::PrintToString(f.Log.Events());
    const uint16_t local = f.Client->Connection()->LocalPort();
    EXPECT_GE(local, first);
    EXPECT_LE(local, first + 20);
    f.Client->SetActive(false);
    // A minimum above the maximum makes the next activation fail with one "Invalid port range."
    // exception.
    f.Client->SetBoundPortMin(10);
    f.Client->SetBoundPortMax(5);
    f.Client->SetActive(true);
    EXPECT_EQ(f.Log.CountPrefix("exception:none:Invalid port range."), 1u);
}

TEST(Client, DelimiterScanningHandsOnWholeFrames) {
    TClientFixture f;
    auto peer = f.Connect();
    ASSERT_NE(peer, nullptr);
    const TkezWSConnectionPtr connection = f.Client->Connection();
    // Every byte is scanned for '\n' and only whole frames are handed on. "one\ntw" gives "one\n"
    // (4) and holds "tw"; "o\nthree\n" then completes "two\n" (4) and "three\n" (6).
    connection->SetTCPEndOfFrameScanBuffer(eofScanAllBytes);
    connection->AddTCPEndOfFrame('\n');
    peer->Send("one\ntw");
    EXPECT_TRUE(f.Log.WaitFor("binary:4"));
    peer->Send("o\nthree\n");
    EXPECT_TRUE(f.Log.WaitForCount("binary:", 3));
    EXPECT_EQ(f.Log.Events("binary:"), (std::vector<std::string>{"binary:4", "binary:4", "binary:6"}));
    const TBytes received = f.ReceivedBytes();
    EXPECT_EQ(std::string(received.begin(), received.end()), "one\ntwo\nthree\n");
}

} // namespace
