// The connection page: who this connection is (user, virtual host, name, the socket's two ends), the server's
// and the client's properties, what the handshake settled and the open channels with their modes. After a
// disconnect it keeps what the last connection said and says so.
#pragma once

#include "kezApp_GuiBridge.h"

#include "kezAMQP_Classes.h"

#include <QDateTime>
#include <QLabel>
#include <QTreeWidget>
#include <QWidget>

#include <string>
#include <vector>

namespace kez {

// One open channel as the page lists it.
struct TkezChannelMode {
    std::string Name;
    uint16_t Number = 0;
    bool Confirm = false;
    bool Transactional = false;
    bool Flow = true;
    uint16_t PrefetchCount = 0;
    bool PrefetchGlobal = false;
};

// Who the connection is, as the window knows it once connected.
struct TkezConnectionIdentity {
    std::string User;
    std::string VirtualHost;
    std::string Name;
    // "127.0.0.1:40122": what a broker's connection list shows as the peer.
    std::string Local;
    std::string Broker;
};

class TkezConnectionPage : public QWidget {
    Q_OBJECT
public:
    explicit TkezConnectionPage(TkezGuiBridge& aBridge, QWidget* aParent = nullptr);

    // Shown only after a disconnect, over what the last connection said.
    QLabel* lblStale = nullptr;
    QLabel* lblIdentity = nullptr;
    QLabel* lblNegotiated = nullptr;
    QTreeWidget* treeServerProperties = nullptr;
    QTreeWidget* treeClientProperties = nullptr;
    QTreeWidget* treeChannels = nullptr;

    // The reading and the sending threads, with each frame whose arguments the engine read: Connection.Start
    // fills the server's properties, the Start-Ok sent the client's, the Tune-Ok sent the settled values.
    void Read(bool aSent, TkezAMQPFrame& aFrame);

    // GUI thread: a new connection is up (the stale mark goes), and who it is.
    void ShowConnected(const TkezConnectionIdentity& aIdentity);
    // GUI thread: the connection ended at aWhen; what the page shows is now the last connection's.
    void ShowDisconnected(const QDateTime& aWhen);
    bool Stale() const noexcept { return FStale; }
    // GUI thread: the open channels; ignored once stale, so the last connection's stay in view.
    void ShowChannels(const std::vector<TkezChannelMode>& aChannels);

private:
    void ShowProperties(QTreeWidget* aTree, const TkezAMQPFieldTable& aProperties);
    void ShowNegotiated(uint16_t aChannelMax, uint32_t aFrameMax, uint16_t aHeartbeat);

    TkezGuiBridge& FBridge;
    bool FStale = false;
    // A connection was shown: a page that never showed one has nothing to call stale.
    bool FConnected = false;
};

} // namespace kez
