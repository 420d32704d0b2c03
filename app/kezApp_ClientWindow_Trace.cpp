// What crosses the wire: the frames, connection and rates pages, each fed by the component's parsed trace;
// and the connection's state in the panel.
#include "kezApp_ClientWindow.h"

namespace kez {

void TfrmClientPROTOCOL::CreateTracePages() {
    FramesPage = new TkezFramesPage(FBridge);
    FramesPage->ChannelNameOf = [this](uint16_t aNumber) {
        const auto channel = AMQP ? AMQP->Channels().GetChannel(aNumber) : nullptr;
        return channel ? channel->Channel() : std::string();
    };
    PageControl1->addTab(FramesPage, "Frames");
    ConnectionPage = new TkezConnectionPage(FBridge);
    PageControl1->addTab(ConnectionPage, "Connection");

    lblConnectionState = new QLabel(pnlClientOptions);
    lblConnectionState->setObjectName("lblConnectionState");
    lblConnectionState->setGeometry(660, 11, 260, 18);
    lblConnectionState->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    SetConnectionState(csDisconnected);
    CreateProfileControls();

    RatesPage = new TkezRatesPage;
    PageControl1->addTab(RatesPage, "Rates");
}

void TfrmClientPROTOCOL::TraceFrame(bool aSent, TkezAMQPFrame& aFrame, std::string_view aError) {
    RatesPage->Count(aSent, aFrame, aError.empty());
    if (aError.empty()) ConnectionPage->Read(aSent, aFrame);
    FramesPage->Add(aSent, aFrame, aError);
}

void TfrmClientPROTOCOL::SetConnectionState(TConnectionState aState) {
    static const struct {
        const char* Text;
        const char* Color;
    } States[] = {{"Disconnected", "#808080"},
                  {"Connecting...", "#b07800"},
                  {"Connected", "#008000"},
                  {"Blocked by the broker", "#c00000"}};
    const auto& state = States[aState];
    lblConnectionState->setText(
        QString("<span style=\"color:%1\">&#9679;</span> %2").arg(state.Color).arg(state.Text));
    lblConnectionState->setProperty("state", static_cast<int>(aState));
    // Start applies only to a stopped connection; Stop stays enabled, as it always was.
    btnStart->setEnabled(aState == csDisconnected);
}

} // namespace kez
