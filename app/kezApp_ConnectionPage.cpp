/*
 * Builds the connection page and fills it from two sides. Read runs on the reading and sending
 * threads. It only picks the server's properties, the client's properties and the tuned values out
 * of frames, and hands each to FBridge.Post instead of touching widgets there. The Show methods
 * run on the GUI thread. ShowConnected clears the stale mark, and ShowDisconnected sets it once
 * per connection. While the mark is set, ShowChannels leaves the last channel list in view.
 */
#include "kezApp_ConnectionPage.h"

#include "kezApp_FrameTrace.h"
#include "kezApp_MessageView.h"

#include <QHeaderView>
#include <QSplitter>
#include <QVBoxLayout>

namespace kez {

namespace {

// Builds a three-column property tree whose first header names whose properties it lists.
QTreeWidget* PropertiesTree(const char* aName, const QString& aCaption, QWidget* aParent) {
    auto* tree = new QTreeWidget(aParent);
    tree->setObjectName(aName);
    tree->setHeaderLabels({aCaption, "Type", "Value"});
    tree->setColumnWidth(0, 220);
    tree->setColumnWidth(1, 70);
    return tree;
}

QString Text(const std::string& aText) { return QString::fromStdString(aText); }

} // namespace

TkezConnectionPage::TkezConnectionPage(TkezGuiBridge& aBridge, QWidget* aParent)
    : QWidget(aParent), FBridge(aBridge) {
    setObjectName("tabConnection");
    lblStale = new QLabel(this);
    lblStale->setObjectName("lblStale");
    lblStale->setStyleSheet("color: #c00000; font-weight: bold");
    lblStale->hide();
    lblIdentity = new QLabel("Not connected.", this);
    lblIdentity->setObjectName("lblIdentity");
    // The text is selectable so the endpoints can be copied.
    lblIdentity->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblNegotiated = new QLabel(this);
    lblNegotiated->setObjectName("lblNegotiated");
    treeServerProperties = PropertiesTree("treeServerProperties", "Server property", this);
    treeClientProperties = PropertiesTree("treeClientProperties", "Client property", this);
    treeChannels = new QTreeWidget(this);
    treeChannels->setObjectName("treeChannels");
    treeChannels->setRootIsDecorated(false);
    treeChannels->setHeaderLabels(
        {"Open channel", "Number", "Confirm mode", "Transactions", "Flow", "Prefetch"});
    treeChannels->setColumnWidth(0, 220);

    auto* properties = new QSplitter(Qt::Horizontal);
    properties->addWidget(treeServerProperties);
    properties->addWidget(treeClientProperties);
    auto* parts = new QSplitter(Qt::Vertical);
    parts->addWidget(properties);
    parts->addWidget(treeChannels);
    // The properties get two thirds of the height and the channel list one third.
    parts->setStretchFactor(0, 2);
    parts->setStretchFactor(1, 1);
    auto* page = new QVBoxLayout(this);
    page->addWidget(lblStale);
    page->addWidget(lblIdentity);
    page->addWidget(lblNegotiated);
    page->addWidget(parts, 1);
}

void TkezConnectionPage::Read(bool aSent, TkezAMQPFrame& aFrame) {
    // The Read helpers fill these locals, and each branch captures them by value into the posted
    // lambda, so nothing refers to this call's stack later.
    TkezAMQPFieldTable properties;
    uint16_t channelMax = 0, heartbeat = 0;
    uint32_t frameMax = 0;
    // The frame's direction decides which readers run. Received frames are checked only for server
    // properties. Sent frames are checked for client properties, then for Tune-Ok. A frame
    // matching none of these posts nothing.
    if (!aSent && ReadServerProperties(aFrame, properties))
        FBridge.Post(
            [this, properties = std::move(properties)] { ShowProperties(treeServerProperties, properties); });
    else if (aSent && ReadClientProperties(aFrame, properties))
        FBridge.Post(
            [this, properties = std::move(properties)] { ShowProperties(treeClientProperties, properties); });
    else if (aSent && ReadTuneOk(aFrame, channelMax, frameMax, heartbeat))
        FBridge.Post(
            [this, channelMax, frameMax, heartbeat] { ShowNegotiated(channelMax, frameMax, heartbeat); });
}

void TkezConnectionPage::ShowConnected(const TkezConnectionIdentity& aIdentity) {
    // A new connection clears both marks, so its own disconnect can mark the page stale again.
    FStale = false;
    FConnected = true;
    lblStale->hide();
    lblIdentity->setText(QString("User %1 on virtual host %2%3; this end %4, the broker %5")
                             .arg(Text(aIdentity.User))
                             .arg(Text(aIdentity.VirtualHost))
                             .arg(aIdentity.Name.empty()
                                      ? QString()
                                      : QString(", connection name %1").arg(Text(aIdentity.Name)))
                             .arg(Text(aIdentity.Local))
                             .arg(Text(aIdentity.Broker)));
}

void TkezConnectionPage::ShowDisconnected(const QDateTime& aWhen) {
    // Only the first disconnect after a shown connection marks the page, so the time shown, such
    // as "14:03:27", is that first one. A disconnect before any connection changes nothing.
    if (FStale || !FConnected) return;
    FStale = true;
    lblStale->setText(QString("Disconnected at %1: below is what the last connection said, not a live state")
                          .arg(aWhen.toString("HH:mm:ss")));
    lblStale->show();
}

void TkezConnectionPage::ShowChannels(const std::vector<TkezChannelMode>& aChannels) {
    // Once stale, the page keeps the last connection's channels instead of the current, possibly
    // empty, list.
    if (FStale) return;
    treeChannels->clear();
    for (const TkezChannelMode& channel : aChannels) {
        auto* item = new QTreeWidgetItem(treeChannels);
        item->setText(0, Text(channel.Name));
        item->setText(1, QString::number(channel.Number));
        item->setText(2, channel.Confirm ? "on" : "off");
        item->setText(3, channel.Transactional ? "on" : "off");
        item->setText(4, channel.Flow ? "active" : "stopped");
        // A prefetch of 0 shows as "unlimited". Any other count shows as the number, with "
        // (global)" when global, for example "100 (global)".
        item->setText(
            5,
            channel.PrefetchCount == 0
                ? QString("unlimited")
                : QString("%1%2").arg(channel.PrefetchCount).arg(channel.PrefetchGlobal ? " (global)" : ""));
    }
}

void TkezConnectionPage::ShowProperties(QTreeWidget* aTree, const TkezAMQPFieldTable& aProperties) {
    // The tree is cleared first, so a reconnect replaces the old properties rather than adding to
    // them.
    aTree->clear();
    AddFieldItems(aTree->invisibleRootItem(), aProperties);
    aTree->expandAll();
}

void TkezConnectionPage::ShowNegotiated(uint16_t aChannelMax, uint32_t aFrameMax, uint16_t aHeartbeat) {
    lblNegotiated->setText(QString("Negotiated: channel max %1, frame max %2 octets, heartbeat %3")
                               .arg(aChannelMax)
                               .arg(aFrameMax)
                               .arg(aHeartbeat == 0 ? QString("off") : QString("%1 s").arg(aHeartbeat)));
}

} // namespace kez
