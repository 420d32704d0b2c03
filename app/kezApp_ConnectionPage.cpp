#include "kezApp_ConnectionPage.h"

#include "kezApp_FrameTrace.h"
#include "kezApp_MessageView.h"

#include <QVBoxLayout>

namespace kez {

TkezConnectionPage::TkezConnectionPage(TkezGuiBridge& aBridge, QWidget* aParent)
    : QWidget(aParent), FBridge(aBridge) {
    setObjectName("tabConnection");
    lblNegotiated = new QLabel("Not connected.", this);
    lblNegotiated->setObjectName("lblNegotiated");
    treeServerProperties = new QTreeWidget(this);
    treeServerProperties->setObjectName("treeServerProperties");
    treeServerProperties->setHeaderLabels({"Server property", "Type", "Value"});
    treeServerProperties->setColumnWidth(0, 260);
    treeServerProperties->setColumnWidth(1, 80);
    auto* page = new QVBoxLayout(this);
    page->addWidget(lblNegotiated);
    page->addWidget(treeServerProperties, 1);
}

void TkezConnectionPage::Read(bool aSent, TkezAMQPFrame& aFrame) {
    TkezAMQPFieldTable server;
    uint16_t channelMax = 0, heartbeat = 0;
    uint32_t frameMax = 0;
    if (!aSent && ReadServerProperties(aFrame, server))
        FBridge.Post([this, server = std::move(server)] { ShowServerProperties(server); });
    else if (aSent && ReadTuneOk(aFrame, channelMax, frameMax, heartbeat))
        FBridge.Post(
            [this, channelMax, frameMax, heartbeat] { ShowNegotiated(channelMax, frameMax, heartbeat); });
}

void TkezConnectionPage::ShowServerProperties(const TkezAMQPFieldTable& aProperties) {
    treeServerProperties->clear();
    AddFieldItems(treeServerProperties->invisibleRootItem(), aProperties);
    treeServerProperties->expandAll();
}

void TkezConnectionPage::ShowNegotiated(uint16_t aChannelMax, uint32_t aFrameMax, uint16_t aHeartbeat) {
    lblNegotiated->setText(QString("Negotiated: channel max %1, frame max %2 octets, heartbeat %3")
                               .arg(aChannelMax)
                               .arg(aFrameMax)
                               .arg(aHeartbeat == 0 ? QString("off") : QString("%1 s").arg(aHeartbeat)));
}

} // namespace kez
