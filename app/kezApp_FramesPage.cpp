#include "kezApp_FramesPage.h"

#include "kezApp_RecordTable.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace kez {

TkezFramesPage::TkezFramesPage(TkezGuiBridge& aBridge, QWidget* aParent)
    : QWidget(aParent),
      FInbox(aBridge, TkezFramesModel::DefaultMaxFrames, [this](std::deque<TkezFrameRecord> aFrames) {
          if (!aFrames.empty()) AppendFollowing(*tableFrames, *Frames, std::move(aFrames));
      }) {
    setObjectName("tabFrames");
    chkFramesPause = new QCheckBox("Pause", this);
    chkFramesPause->setObjectName("chkFramesPause");
    chkFramesHeartbeats = new QCheckBox("Heartbeats", this);
    chkFramesHeartbeats->setObjectName("chkFramesHeartbeats");
    txtFramesChannel = new QLineEdit(this);
    txtFramesChannel->setObjectName("txtFramesChannel");
    txtFramesChannel->setPlaceholderText("every channel");
    cmbFramesKind = new QComboBox(this);
    cmbFramesKind->setObjectName("cmbFramesKind");
    cmbFramesKind->addItem("every kind");
    for (const TkezFrameKind kind : {fkMethod, fkHeader, fkBody, fkHeartbeat, fkProtocolHeader, fkMalformed})
        cmbFramesKind->addItem(FrameKindName(kind), static_cast<int>(kind));
    spinFramesKeep = new QSpinBox(this);
    spinFramesKeep->setObjectName("spinFramesKeep");
    spinFramesKeep->setRange(100, 1000000);
    spinFramesKeep->setValue(static_cast<int>(TkezFramesModel::DefaultMaxFrames));
    btnFramesClear = new QPushButton("Clear", this);
    btnFramesClear->setObjectName("btnFramesClear");
    auto* options = new QHBoxLayout;
    options->addWidget(new QLabel("Channel", this));
    options->addWidget(txtFramesChannel);
    options->addWidget(cmbFramesKind);
    options->addWidget(chkFramesHeartbeats);
    options->addWidget(chkFramesPause);
    options->addWidget(new QLabel("Keep the last", this));
    options->addWidget(spinFramesKeep);
    options->addWidget(btnFramesClear);
    options->addStretch(1);

    Frames = new TkezFramesModel(this);
    FramesFilter = new TkezFramesFilter(this);
    FramesFilter->setSourceModel(Frames);
    tableFrames = RecordTable("tableFrames", FramesFilter, this);
    auto* page = new QVBoxLayout(this);
    page->addLayout(options);
    page->addWidget(tableFrames, 1);

    connect(chkFramesPause, &QCheckBox::toggled, this,
            [this](bool aPaused) { FPaused.store(aPaused, std::memory_order_relaxed); });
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
    // Applied once typed in full: on the way to 1000 the box passes through 100.
    spinFramesKeep->setKeyboardTracking(false);
    connect(spinFramesKeep, &QSpinBox::valueChanged, this, [this](int aValue) {
        Frames->SetMaxRows(static_cast<size_t>(aValue));
        FInbox.SetBound(static_cast<size_t>(aValue));
    });
    connect(btnFramesClear, &QPushButton::clicked, this, [this] { Frames->Clear(); });
}

void TkezFramesPage::Add(bool aSent, TkezAMQPFrame& aFrame, std::string_view aError) {
    if (FPaused.load(std::memory_order_relaxed)) return;
    FInbox.Put(DescribeFrame(aFrame, aSent, aError));
}

} // namespace kez
