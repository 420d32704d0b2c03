// The connection page against the tests' broker: who the connection is (found again in the broker's own
// connection list by this end's port), the client's properties as sent, the open channels with their modes,
// and the stale mark a disconnect leaves until the next connection.
#include "../common/CommandOutput.h"
#include "WindowFixture.h"

#include <QTreeWidgetItemIterator>

using namespace kez;
using namespace kez::test;

namespace {

constexpr int Timeout = 5000;

std::vector<std::string> Rows(QTreeWidget* aTree) {
    std::vector<std::string> rows;
    for (QTreeWidgetItemIterator it(aTree); *it; ++it) {
        QStringList cells;
        for (int column = 0; column < aTree->columnCount(); ++column)
            cells << (*it)->text(column);
        rows.push_back(cells.join(" ").toStdString());
    }
    return rows;
}

TEST_F(WindowTest, TheConnectionPageSaysWhoTheConnectionIsItsChannelsModesAndWhenItWentStale) {
    TkezConnectionSettings settings = Window->ConnectionSettings();
    settings.ConnectionName = "kez-window-page";
    Window->SetConnectionSettings(settings);
    TkezConnectionPage* page = Window->ConnectionPage;
    Window->PageControl1->setCurrentWidget(page);
    ASSERT_TRUE(Start());
    const std::string lead =
        "User kez on virtual host /, connection name kez-window-page; this end 127.0.0.1:";
    ASSERT_TRUE(PumpUntil([&] { return page->lblIdentity->text().toStdString().rfind(lead, 0) == 0; }))
        << page->lblIdentity->text().toStdString();
    const std::string identity = page->lblIdentity->text().toStdString();
    const std::string port = identity.substr(lead.size(), identity.find(',', lead.size()) - lead.size());
    EXPECT_THAT(identity, testing::EndsWith(", the broker 127.0.0.1:" + std::to_string(KEZ_TEST_AMQP_PORT)));
    // The broker knows this connection by the same port.
    const std::string listing = std::string("\n").append(CommandOutput(
        std::string(KEZ_TEST_BROKER_SCRIPT " ctl " KEZ_TEST_BROKER_DIR " ") +
        std::to_string(KEZ_TEST_AMQP_PORT) + " list_connections -s peer_port user vhost client_properties"));
    const size_t line = listing.find("\n" + port + "\tkez\t/\t");
    ASSERT_NE(line, std::string::npos) << port << " in " << listing;
    EXPECT_THAT(listing.substr(line, listing.find('\n', line + 1) - line),
                testing::HasSubstr("kez-window-page"));

    const auto client = Rows(page->treeClientProperties);
    EXPECT_THAT(client, testing::Contains("connection_name string kez-window-page"));
    EXPECT_THAT(client, testing::Contains("publisher_confirms boolean true"));
    EXPECT_FALSE(page->lblStale->isVisible());

    // Two channels: one confirming with a prefetch, one transactional.
    for (const char* channel : {"modes-a", "modes-b"})
        ASSERT_TRUE(Window->AMQP->OpenChannelEx(channel, Timeout));
    ASSERT_TRUE(Window->AMQP->SelectConfirmEx("modes-a", Timeout));
    ASSERT_TRUE(Window->AMQP->SetQoSEx("modes-a", 0, 7, false, Timeout));
    Type(Window->txtChannelName, "modes-b");
    Click(Window->btnSelectTransaction);
    ASSERT_TRUE(WaitLine("#AMQP_transaction_ok: [modes-b] select"));
    const std::vector<std::string> modes = {"modes-a 1 on off active 7", "modes-b 2 off on active unlimited"};
    EXPECT_TRUE(PumpUntil([&] { return Rows(page->treeChannels) == modes; }))
        << testing::PrintToString(Rows(page->treeChannels));

    // Stopped: what the last connection said stays, marked as such, until the next one.
    Click(Window->btnStop);
    ASSERT_TRUE(PumpUntil([&] { return page->lblStale->isVisible(); }));
    EXPECT_THAT(page->lblStale->text().toStdString(), testing::StartsWith("Disconnected at "));
    EXPECT_EQ(Rows(page->treeChannels), modes);
    ASSERT_TRUE(Start());
    EXPECT_TRUE(PumpUntil([&] { return !page->lblStale->isVisible(); }));
    EXPECT_TRUE(PumpUntil([&] { return Rows(page->treeChannels).empty(); }));
}

} // namespace
