// What crosses the wire: the frames, connection and rates pages, each fed by the component's parsed trace;
// and the connection's state in the panel.
#include "kezApp_ClientWindow.h"

#include <QDateTime>

namespace kez {

namespace {

// How often the connection page reads the open channels' modes while it is shown.
constexpr int ChannelModesInterval = 1000;

std::string Endpoint(const std::string& aAddress, uint16_t aPort) {
    return (aAddress.find(':') == std::string::npos ? aAddress : "[" + aAddress + "]") + ":" +
           std::to_string(aPort);
}

} // namespace

void TfrmClientPROTOCOL::CreateTracePages() {
    FramesPage = new TkezFramesPage(FBridge);
    // The frames page looks up a channel's name by its number. The result is empty when there is
    // no AMQP component or no channel with that number.
    FramesPage->ChannelNameOf = [this](uint16_t aNumber) {
        const auto channel = AMQP ? AMQP->Channels().GetChannel(aNumber) : nullptr;
        return channel ? channel->Channel() : std::string();
    };
    PageControl1->addTab(FramesPage, "Frames");
    ConnectionPage = new TkezConnectionPage(FBridge);
    PageControl1->addTab(ConnectionPage, "Connection");
    FChannelModesTimer = new QTimer(this);
    FChannelModesTimer->setInterval(ChannelModesInterval);
    // The timer ticks all the time, but it reads channel modes only while the connection page is
    // visible.
    connect(FChannelModesTimer, &QTimer::timeout, this, [this] {
        if (ConnectionPage->isVisible()) RefreshChannelModes();
    });
    FChannelModesTimer->start();

    lblConnectionState = new QLabel(pnlClientOptions);
    lblConnectionState->setObjectName("lblConnectionState");
    lblConnectionState->setGeometry(660, 11, 260, 18);
    lblConnectionState->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The label must exist first, because SetConnectionState writes to it and to btnStart.
    SetConnectionState(csDisconnected);
    CreateProfileControls();

    RatesPage = new TkezRatesPage;
    PageControl1->addTab(RatesPage, "Rates");
}

// Every frame is counted in the rates, along with whether it had an error. Only error-free frames
// reach the connection page. The frames page gets every frame together with its error text.
void TfrmClientPROTOCOL::TraceFrame(bool aSent, TkezAMQPFrame& aFrame, std::string_view aError) {
    RatesPage->Count(aSent, aFrame, aError.empty());
    if (aError.empty()) ConnectionPage->Read(aSent, aFrame);
    FramesPage->Add(aSent, aFrame, aError);
}

void TfrmClientPROTOCOL::ShowConnectionIdentity() {
    // The lock is held only while the user name is copied.
    TkezConnectionIdentity identity;
    {
        std::lock_guard guard(FCredentialsLock);
        identity.User = FUser;
    }
    const TkezWSAMQP_Options options = AMQP->AMQPOptions();
    identity.VirtualHost = options.VirtualHost();
    identity.Name = options.ConnectionName();
    // Without a socket connection, Local and Broker stay empty.
    if (const TkezWSConnectionPtr connection = WSClient->Connection()) {
        identity.Local = Endpoint(connection->LocalIP(), connection->LocalPort());
        identity.Broker = Endpoint(connection->IP(), connection->PeerPort());
    }
    ConnectionPage->ShowConnected(identity);
    // The channel list is filled at once rather than on the next timer tick.
    RefreshChannelModes();
}

void TfrmClientPROTOCOL::RefreshChannelModes() {
    std::vector<TkezChannelMode> modes;
    for (const auto& channel : AMQP->Channels().Items()) {
        // Entries without a name are the engine's own (frames routed to a number nobody opened).
        if (channel->Ended() || channel->Channel().empty()) continue;
        const TkezAMQPFramePayload_Method_BasicQoS qos = channel->QoS();
        modes.push_back({channel->Channel(), channel->Number(), channel->Confirms().Selected(),
                         FTransactionChannels.count(channel->Channel()) > 0, channel->Flow(),
                         qos.PrefetchCount(), qos.Global()});
    }
    // Sorting by channel number keeps the list order stable from one refresh to the next.
    std::sort(modes.begin(), modes.end(),
              [](const TkezChannelMode& a, const TkezChannelMode& b) { return a.Number < b.Number; });
    ConnectionPage->ShowChannels(modes);
}

void TfrmClientPROTOCOL::SetConnectionState(TConnectionState aState) {
    static const struct {
        const char* Text;
        const char* Color;
    } States[] = {{"Disconnected", "#808080"},
                  {"Connecting...", "#b07800"},
                  {"Connected", "#008000"},
                  {"Blocked by the broker", "#c00000"}};
    // aState indexes this four-row table directly, so it must be one of those four states.
    const auto& state = States[aState];
    lblConnectionState->setText(
        QString("<span style=\"color:%1\">&#9679;</span> %2").arg(state.Color).arg(state.Text));
    lblConnectionState->setProperty("state", static_cast<int>(aState));
    // Start applies only to a stopped connection; Stop stays enabled, as it always was.
    btnStart->setEnabled(aState == csDisconnected);
}

} // namespace kez
