// The connection's lifecycle as the panel shows it: whoever ends the line, the panel is left as Stop leaves
// it, Start and Stop act only where they apply, and the log says why a line went.
#include "FaultProxy.h"
#include "WindowFixture.h"

using namespace kez;
using namespace kez::test;

namespace {

int State(const TfrmClientPROTOCOL& aWindow) { return aWindow.lblConnectionState->property("state").toInt(); }

bool LeftAsStopLeavesIt(const TfrmClientPROTOCOL& aWindow) {
    return State(aWindow) == 0 && aWindow.pnlClientOptions->isEnabled() && aWindow.btnStart->isEnabled() &&
           !aWindow.WSClient->Active();
}

// How the line ends, and the explanation the log gives for it.
enum TEnd { endLoginRefused, endUnknownExchangeType, endReset, endHeartbeatsMissed };
struct TDisconnect {
    const char* Name;
    TEnd End;
    const char* Explained;
};
void PrintTo(const TDisconnect& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

class PanelAfterDisconnect : public WindowTest, public testing::WithParamInterface<TDisconnect> {};

TEST_P(PanelAfterDisconnect, IsLeftAsStopLeavesItAndStartConnectsAgain) {
    const TDisconnect& c = GetParam();
    TFaultProxy proxy(KEZ_TEST_AMQP_PORT);
    Type(Window->txtDefaultPort, std::to_string(proxy.Port()));
    if (c.End == endLoginRefused) Type(Window->txtPassword, "not-the-password");
    if (c.End == endHeartbeatsMissed) {
        TkezConnectionSettings settings = Window->ConnectionSettings();
        settings.HeartBeat = 1;
        Window->SetConnectionSettings(settings);
    }
    Click(Window->btnStart);
    if (c.End != endLoginRefused) {
        ASSERT_TRUE(WaitLine("#AMQP_connected"));
        EXPECT_FALSE(Window->pnlClientOptions->isEnabled());
        EXPECT_FALSE(Window->btnStart->isEnabled());
    }
    switch (c.End) {
    case endLoginRefused: break;
    case endUnknownExchangeType:
        Click(Window->btnChannelOpen);
        ASSERT_TRUE(WaitLine("#AMQP_channel_open: MyChannel"));
        Type(Window->txtExchangeName, UniqueName("ex"));
        Type(Window->txtExchangeType, "no-such-type");
        Click(Window->btnExchangeDeclare);
        break;
    case endReset: proxy.CutOpen(); break;
    case endHeartbeatsMissed: proxy.SetStalled(true); break;
    }
    ASSERT_TRUE(PumpUntil([&] { return CountPrefix("#AMQP_disconnected: ") > 0; }, 20000))
        << testing::PrintToString(LogLines());
    EXPECT_TRUE(PumpUntil([&] { return LeftAsStopLeavesIt(*Window); }))
        << "state " << State(*Window) << ", panel " << Window->pnlClientOptions->isEnabled() << ", Start "
        << Window->btnStart->isEnabled() << ", active " << Window->WSClient->Active() << "\n"
        << testing::PrintToString(LogLines());
    EXPECT_TRUE(PumpUntil([&] { return CountPrefix(c.Explained) == 1; }, 5000))
        << testing::PrintToString(LogLines());

    // The panel works as after Stop: corrected, Start connects again.
    proxy.SetStalled(false);
    Type(Window->txtPassword, "juq");
    Click(Window->btnStart);
    EXPECT_TRUE(PumpUntil([&] {
        return CountPrefix("#AMQP_connected") == (c.End == endLoginRefused ? 1 : 2);
    })) << testing::PrintToString(LogLines());
    EXPECT_TRUE(PumpUntil([&] { return State(*Window) == 2; }));
}

INSTANTIATE_TEST_SUITE_P(
    Causes, PanelAfterDisconnect,
    testing::Values(
        TDisconnect{"LoginRefused", endLoginRefused, "#AMQP_reply_code: 403 ACCESS_REFUSED: "},
        // RabbitMQ closes the whole connection for this one, not the channel.
        TDisconnect{"UnknownExchangeType", endUnknownExchangeType,
                    "#AMQP_reply_code: 503 COMMAND_INVALID: a method came where it is not allowed. "
                    "Usual causes: an exchange declared with a type the broker does not know"},
        TDisconnect{"LineReset", endReset, "#AMQP_reply_code: 0: the connection was lost"},
        TDisconnect{"HeartbeatsMissed", endHeartbeatsMissed, "#AMQP_reply_code: 0: the connection was lost"}),
    [](const auto& aInfo) { return std::string(aInfo.param.Name); });

// Start on a running connection changes nothing, and the state stays the connection's: the next Stop closes
// it with Connection.Close as the broker expects.
TEST_F(WindowTest, StartActsOnlyOnAStoppedConnectionAndStopAlwaysClosesCleanly) {
    ASSERT_TRUE(Start());
    ASSERT_TRUE(PumpUntil([&] { return State(*Window) == 2; }));
    Window->btnStart->click(); // a disabled button's click() does nothing, as a mouse click would
    QMetaObject::invokeMethod(Window->btnStart, "clicked", Qt::DirectConnection, Q_ARG(bool, false));
    EXPECT_EQ(State(*Window), 2);
    EXPECT_FALSE(Window->pnlClientOptions->isEnabled());
    Click(Window->btnStop);
    EXPECT_TRUE(WaitLine("#AMQP_disconnected: 0 "));
    EXPECT_TRUE(PumpUntil([&] { return LeftAsStopLeavesIt(*Window); }));
    // The close went as the broker expects: no explanation of a lost line follows a Stop.
    EXPECT_EQ(CountPrefix("#AMQP_reply_code: "), 0u) << testing::PrintToString(LogLines());
    EXPECT_EQ(CountPrefix("#AMQP_exception: "), 0u) << testing::PrintToString(LogLines());
    Click(Window->btnStop); // Stop while stopped only leaves the panel open
    EXPECT_TRUE(LeftAsStopLeavesIt(*Window));
}

} // namespace
