// The connection page: the server's properties and what the handshake settled, read from the connection's
// frames as they pass.
#pragma once

#include "kezApp_GuiBridge.h"

#include "kezAMQP_Classes.h"

#include <QLabel>
#include <QTreeWidget>
#include <QWidget>

namespace kez {

class TkezConnectionPage : public QWidget {
    Q_OBJECT
public:
    explicit TkezConnectionPage(TkezGuiBridge& aBridge, QWidget* aParent = nullptr);

    QTreeWidget* treeServerProperties = nullptr;
    QLabel* lblNegotiated = nullptr;

    // The reading and the sending threads, with each frame whose arguments the engine read: Connection.Start
    // fills the properties, the Tune-Ok sent the settled values.
    void Read(bool aSent, TkezAMQPFrame& aFrame);

private:
    void ShowServerProperties(const TkezAMQPFieldTable& aProperties);
    void ShowNegotiated(uint16_t aChannelMax, uint32_t aFrameMax, uint16_t aHeartbeat);

    TkezGuiBridge& FBridge;
};

} // namespace kez
