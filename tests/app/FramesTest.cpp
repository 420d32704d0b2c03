// The frames page and the connection page against the tests' broker: the handshake's frames in order with
// their arguments, the filters, what the server said about itself and what was negotiated, the state in the
// panel, and Stop's Close and Close-Ok on the wire.
#include "WindowFixture.h"

#include <QTreeWidgetItemIterator>

using namespace kez;
using namespace kez::test;

namespace {

// The shown rows as "direction kind method", heartbeats and filtered rows left out.
std::vector<std::string> ShownFrames(const TfrmClientPROTOCOL& aWindow) {
    std::vector<std::string> rows;
    const QAbstractItemModel* model = aWindow.FramesPage->tableFrames->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const auto cell = [&](int aColumn) {
            return model->index(row, aColumn).data().toString().toStdString();
        };
        rows.push_back(cell(TkezFramesModel::colDirection) + " " + cell(TkezFramesModel::colKind) + " " +
                       cell(TkezFramesModel::colMethod));
    }
    return rows;
}

std::string Details(const TfrmClientPROTOCOL& aWindow, int aRow) {
    return aWindow.FramesPage->tableFrames->model()
        ->index(aRow, TkezFramesModel::colDetails)
        .data()
        .toString()
        .toStdString();
}

int State(const TfrmClientPROTOCOL& aWindow) { return aWindow.lblConnectionState->property("state").toInt(); }

TEST_F(WindowTest, FramesShowTheHandshakeInOrderWithItsArgumentsAndStopsCloseOk) {
    EXPECT_EQ(State(*Window), 0);
    ASSERT_TRUE(Start());
    EXPECT_TRUE(PumpUntil([&] { return State(*Window) == 2; }));
    const std::vector<std::string> handshake = {"sent protocol header ",
                                                "received method connection.start",
                                                "sent method connection.start-ok",
                                                "received method connection.tune",
                                                "sent method connection.tune-ok",
                                                "sent method connection.open",
                                                "received method connection.open-ok"};
    ASSERT_TRUE(PumpUntil([&] { return ShownFrames(*Window).size() >= handshake.size(); }));
    const auto frames = ShownFrames(*Window);
    EXPECT_EQ(std::vector<std::string>(frames.begin(), frames.begin() + 7), handshake);
    EXPECT_EQ(Details(*Window, 0), "AMQP 0-9-1");
    EXPECT_THAT(Details(*Window, 1),
                testing::StartsWith("version-major=0 version-minor=9 server-properties={"));
    EXPECT_THAT(Details(*Window, 1), testing::HasSubstr("\"product\": \"RabbitMQ\""));
    EXPECT_THAT(Details(*Window, 5), testing::StartsWith("virtual-host=\"/\""));

    // What the server said about itself, and what the handshake settled.
    bool product = false, confirms = false;
    for (QTreeWidgetItemIterator it(Window->ConnectionPage->treeServerProperties); *it; ++it) {
        product |= (*it)->text(0) == "product" && (*it)->text(2) == "RabbitMQ";
        confirms |= (*it)->text(0) == "publisher_confirms" && (*it)->parent() &&
                    (*it)->parent()->text(0) == "capabilities" && (*it)->text(2) == "true";
    }
    EXPECT_TRUE(product);
    EXPECT_TRUE(confirms);
    EXPECT_THAT(
        Window->ConnectionPage->lblNegotiated->text().toStdString(),
        testing::MatchesRegex("Negotiated: channel max [0-9]+, frame max [0-9]+ octets, heartbeat .*"));

    // A publish on its channel, filtered: its method, header and body frames.
    Click(Window->btnChannelOpen);
    ASSERT_TRUE(WaitLine("#AMQP_channel_open: MyChannel"));
    Type(Window->txtExchangeName, "amq.direct");
    Type(Window->txtRoutingKey, "nowhere");
    Type(Window->txtPublishMessage, "traced");
    Click(Window->btnPublishMessage);
    Type(Window->FramesPage->txtFramesChannel, "1");
    EXPECT_TRUE(PumpUntil([&] {
        const auto shown = ShownFrames(*Window);
        return shown.size() >= 5 && shown[4] == "sent body ";
    })) << testing::PrintToString(ShownFrames(*Window));
    const auto channelOne = ShownFrames(*Window);
    EXPECT_EQ(channelOne[0], "sent method channel.open");
    EXPECT_EQ(channelOne[2], "sent method basic.publish");
    EXPECT_EQ(Details(*Window, 2),
              "reserved-1=0 exchange=\"amq.direct\" routing-key=\"nowhere\" mandatory=false immediate=false");
    EXPECT_THAT(Details(*Window, 3), testing::StartsWith("class=60 body-size=6"));
    EXPECT_EQ(Details(*Window, 4), "74 72 61 63 65 64");
    Window->FramesPage->cmbFramesKind->setCurrentIndex(Window->FramesPage->cmbFramesKind->findText("body"));
    EXPECT_EQ(ShownFrames(*Window), std::vector<std::string>{"sent body "});
    Window->FramesPage->cmbFramesKind->setCurrentIndex(0);
    // The channel by its name, as every other page calls it; a method or any text of the frame.
    Type(Window->FramesPage->txtFramesChannel, "MyChannel");
    EXPECT_EQ(ShownFrames(*Window), channelOne);
    EXPECT_EQ(
        Window->FramesPage->tableFrames->model()->index(0, TkezFramesModel::colChannel).data().toString(),
        "MyChannel (1)");
    const std::vector<std::string> publish = {"sent method basic.publish"};
    Type(Window->FramesPage->txtFramesMethod, "PUBLISH");
    EXPECT_EQ(ShownFrames(*Window), publish);
    Type(Window->FramesPage->txtFramesMethod, "");
    Type(Window->FramesPage->txtFramesText, "routing-key=\"nowhere\"");
    EXPECT_EQ(ShownFrames(*Window), publish);
    Type(Window->FramesPage->txtFramesText, "74 72 61");
    EXPECT_EQ(ShownFrames(*Window), std::vector<std::string>{"sent body "});
    Type(Window->FramesPage->txtFramesText, "");
    Type(Window->FramesPage->txtFramesChannel, "");

    // Stop closes the connection as the broker expects: Close, then its Close-Ok, then the socket.
    Click(Window->btnStop);
    EXPECT_TRUE(PumpUntil([&] {
        const auto shown = ShownFrames(*Window);
        return shown.size() >= 2 && shown[shown.size() - 2] == "sent method connection.close" &&
               shown.back() == "received method connection.close-ok";
    })) << testing::PrintToString(ShownFrames(*Window));
    EXPECT_TRUE(PumpUntil([&] { return State(*Window) == 0; }));
}

} // namespace
