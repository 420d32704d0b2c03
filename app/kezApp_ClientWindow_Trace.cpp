// What crosses the wire: the frames page (every frame each way, described, filtered, bounded) and the
// connection page (the server's properties and what the handshake settled), both fed by the component's
// parsed trace; and the connection's state in the panel.
#include "kezApp_ClientWindow.h"
#include "kezApp_RecordTable.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace kez {

void TfrmClientPROTOCOL::CreateFramesPage() {
    tabFrames = new QWidget;
    tabFrames->setObjectName("tabFrames");
    PageControl1->addTab(tabFrames, "Frames");
    chkFramesPause = new QCheckBox("Pause", tabFrames);
    chkFramesPause->setObjectName("chkFramesPause");
    chkFramesHeartbeats = new QCheckBox("Heartbeats", tabFrames);
    chkFramesHeartbeats->setObjectName("chkFramesHeartbeats");
    txtFramesChannel = new QLineEdit(tabFrames);
    txtFramesChannel->setObjectName("txtFramesChannel");
    txtFramesChannel->setPlaceholderText("every channel");
    cmbFramesKind = new QComboBox(tabFrames);
    cmbFramesKind->setObjectName("cmbFramesKind");
    cmbFramesKind->addItem("every kind");
    for (const TkezFrameKind kind : {fkMethod, fkHeader, fkBody, fkHeartbeat, fkProtocolHeader, fkMalformed})
        cmbFramesKind->addItem(FrameKindName(kind), static_cast<int>(kind));
    spinFramesKeep = new QSpinBox(tabFrames);
    spinFramesKeep->setObjectName("spinFramesKeep");
    spinFramesKeep->setRange(100, 1000000);
    spinFramesKeep->setValue(static_cast<int>(TkezFramesModel::DefaultMaxFrames));
    btnFramesClear = new QPushButton("Clear", tabFrames);
    btnFramesClear->setObjectName("btnFramesClear");
    auto* options = new QHBoxLayout;
    options->addWidget(new QLabel("Channel", tabFrames));
    options->addWidget(txtFramesChannel);
    options->addWidget(cmbFramesKind);
    options->addWidget(chkFramesHeartbeats);
    options->addWidget(chkFramesPause);
    options->addWidget(new QLabel("Keep the last", tabFrames));
    options->addWidget(spinFramesKeep);
    options->addWidget(btnFramesClear);
    options->addStretch(1);

    Frames = new TkezFramesModel(this);
    FramesFilter = new TkezFramesFilter(this);
    FramesFilter->setSourceModel(Frames);
    tableFrames = RecordTable("tableFrames", FramesFilter, tabFrames);
    auto* page = new QVBoxLayout(tabFrames);
    page->addLayout(options);
    page->addWidget(tableFrames, 1);

    connect(chkFramesPause, &QCheckBox::toggled, this,
            [this](bool aPaused) { FFramesPaused.store(aPaused, std::memory_order_relaxed); });
    connect(chkFramesHeartbeats, &QCheckBox::toggled, this,
            [this](bool aShow) { FramesFilter->SetShowHeartbeats(aShow); });
    connect(txtFramesChannel, &QLineEdit::textChanged, this, [this](const QString& aText) {
        bool number = false;
        const uint value = aText.toUInt(&number);
        FramesFilter->SetChannel(
            number && value <= 65535 ? std::optional<uint16_t>(static_cast<uint16_t>(value)) : std::nullopt);
    });
    connect(cmbFramesKind, &QComboBox::currentIndexChanged, this, [this](int aIndex) {
        FramesFilter->SetKind(
            aIndex <= 0 ? std::nullopt
                        : std::optional(static_cast<TkezFrameKind>(cmbFramesKind->itemData(aIndex).toInt())));
    });
    connect(spinFramesKeep, &QSpinBox::valueChanged, this, [this](int aValue) {
        Frames->SetMaxRows(static_cast<size_t>(aValue));
        FFrameInbox.SetBound(static_cast<size_t>(aValue));
    });
    connect(btnFramesClear, &QPushButton::clicked, this, [this] { Frames->Clear(); });
}

void TfrmClientPROTOCOL::CreateConnectionPage() {
    tabConnection = new QWidget;
    tabConnection->setObjectName("tabConnection");
    PageControl1->addTab(tabConnection, "Connection");
    lblNegotiated = new QLabel("Not connected.", tabConnection);
    lblNegotiated->setObjectName("lblNegotiated");
    treeServerProperties = new QTreeWidget(tabConnection);
    treeServerProperties->setObjectName("treeServerProperties");
    treeServerProperties->setHeaderLabels({"Server property", "Type", "Value"});
    treeServerProperties->setColumnWidth(0, 260);
    treeServerProperties->setColumnWidth(1, 80);
    auto* page = new QVBoxLayout(tabConnection);
    page->addWidget(lblNegotiated);
    page->addWidget(treeServerProperties, 1);

    lblConnectionState = new QLabel(pnlClientOptions);
    lblConnectionState->setObjectName("lblConnectionState");
    lblConnectionState->setGeometry(660, 11, 260, 18);
    lblConnectionState->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    SetConnectionState(csDisconnected);
    CreateProfileControls();
}

void TfrmClientPROTOCOL::ResetTrace() {
    std::scoped_lock guard(FTraceInLock, FTraceOutLock);
    FRates.ResetConnection();
}

void TfrmClientPROTOCOL::TraceFrame(bool aSent, TkezAMQPFrame& aFrame, std::string_view aError) {
    std::lock_guard guard(aSent ? FTraceOutLock : FTraceInLock);
    FRates.CountFrame(aFrame, aSent, aError.empty());
    if (aError.empty()) {
        TkezAMQPFieldTable server;
        uint16_t channelMax = 0, heartbeat = 0;
        uint32_t frameMax = 0;
        if (!aSent && ReadServerProperties(aFrame, server))
            PostToWindow([this, server = std::move(server)] { ShowServerProperties(server); });
        else if (aSent && ReadTuneOk(aFrame, channelMax, frameMax, heartbeat))
            PostToWindow(
                [this, channelMax, frameMax, heartbeat] { ShowNegotiated(channelMax, frameMax, heartbeat); });
    }
    if (FFramesPaused.load(std::memory_order_relaxed)) return;
    if (FFrameInbox.Put(DescribeFrame(aFrame, aSent, aError))) PostToWindow([this] { FlushFrames(); });
}

void TfrmClientPROTOCOL::FlushFrames() {
    std::deque<TkezFrameRecord> frames = FFrameInbox.Take();
    if (!Frames || frames.empty()) return;
    AppendFollowing(*tableFrames, *Frames, std::move(frames));
}

void TfrmClientPROTOCOL::ShowServerProperties(const TkezAMQPFieldTable& aProperties) {
    treeServerProperties->clear();
    AddFieldItems(treeServerProperties->invisibleRootItem(), aProperties);
    treeServerProperties->expandAll();
}

void TfrmClientPROTOCOL::ShowNegotiated(uint16_t aChannelMax, uint32_t aFrameMax, uint16_t aHeartbeat) {
    lblNegotiated->setText(QString("Negotiated: channel max %1, frame max %2 octets, heartbeat %3")
                               .arg(aChannelMax)
                               .arg(aFrameMax)
                               .arg(aHeartbeat == 0 ? QString("off") : QString("%1 s").arg(aHeartbeat)));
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
}

} // namespace kez
