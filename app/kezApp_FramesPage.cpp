/*
 * Shows the frames the engine parsed in a filtered, bounded table. Engine threads call Add, which
 * drops frames while paused and otherwise describes each one and puts the record in the inbox. The
 * inbox posts one drain per batch to the GUI thread, where NameChannels fills in channel names
 * before the batch reaches the model. The option boxes drive the proxy filter, the keep box bounds
 * both the model and the inbox, and Clear empties only the model.
 */
#include "kezApp_FramesPage.h"

#include "kezApp_RecordTable.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace kez {

TkezFramesPage::TkezFramesPage(TkezGuiBridge& aBridge, QWidget* aParent)
    : QWidget(aParent),
      FInbox(aBridge, TkezFramesModel::DefaultMaxFrames, [this](std::deque<TkezFrameRecord> aFrames) {
          if (aFrames.empty()) return;
          // Naming happens here, on the GUI thread, because ChannelNameOf belongs to the window
          // and is only called there.
          NameChannels(aFrames);
          AppendFollowing(*tableFrames, *Frames, std::move(aFrames));
      }) {
    setObjectName("tabFrames");
    chkFramesPause = new QCheckBox("Pause", this);
    chkFramesPause->setObjectName("chkFramesPause");
    chkFramesHeartbeats = new QCheckBox("Heartbeats", this);
    chkFramesHeartbeats->setObjectName("chkFramesHeartbeats");
    txtFramesChannel = new QLineEdit(this);
    txtFramesChannel->setObjectName("txtFramesChannel");
    txtFramesChannel->setPlaceholderText("every channel");
    txtFramesChannel->setToolTip("A channel's number or name");
    txtFramesMethod = new QLineEdit(this);
    txtFramesMethod->setObjectName("txtFramesMethod");
    txtFramesMethod->setPlaceholderText("every method");
    txtFramesText = new QLineEdit(this);
    txtFramesText->setObjectName("txtFramesText");
    txtFramesText->setPlaceholderText("any text");
    txtFramesText->setToolTip("Frames whose method, arguments, properties or octets hold this text");
    cmbFramesKind = new QComboBox(this);
    cmbFramesKind->setObjectName("cmbFramesKind");
    cmbFramesKind->addItem("every kind");
    // Each kind's number is stored as the item's data; the first item, "every kind", has none.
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
    options->addWidget(new QLabel("Method", this));
    options->addWidget(txtFramesMethod);
    options->addWidget(new QLabel("Text", this));
    options->addWidget(txtFramesText);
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

    // Add reads this flag on the engine threads, hence the atomic; relaxed order is used because
    // the flag guards no other data. Frames already in the inbox still drain while paused.
    connect(chkFramesPause, &QCheckBox::toggled, this,
            [this](bool aPaused) { FPaused.store(aPaused, std::memory_order_relaxed); });
    connect(chkFramesHeartbeats, &QCheckBox::toggled, this,
            [this](bool aShow) { FramesFilter->SetShowHeartbeats(aShow); });
    connect(txtFramesChannel, &QLineEdit::textChanged, FramesFilter, &TkezFramesFilter::SetChannel);
    connect(txtFramesMethod, &QLineEdit::textChanged, FramesFilter, &TkezFramesFilter::SetMethod);
    connect(txtFramesText, &QLineEdit::textChanged, FramesFilter, &TkezFramesFilter::SetText);
    // Index 0 is "every kind" and -1 means no current item; both clear the kind filter, and any
    // other index sends the kind stored in its data.
    connect(cmbFramesKind, &QComboBox::currentIndexChanged, this, [this](int aIndex) {
        FramesFilter->SetKind(
            aIndex <= 0 ? std::nullopt
                        : std::optional(static_cast<TkezFrameKind>(cmbFramesKind->itemData(aIndex).toInt())));
    });
    // Applied once typed in full: on the way to 1000 the box passes through 100.
    spinFramesKeep->setKeyboardTracking(false);
    // The inbox takes the same bound, so a backlog waiting for the GUI thread holds no more than
    // the table would keep.
    connect(spinFramesKeep, &QSpinBox::valueChanged, this, [this](int aValue) {
        Frames->SetMaxRows(static_cast<size_t>(aValue));
        FInbox.SetBound(static_cast<size_t>(aValue));
    });
    // Frames still waiting in the inbox arrive after the clear, and cached channel names stay.
    connect(btnFramesClear, &QPushButton::clicked, this, [this] { Frames->Clear(); });
}

// Asks ChannelNameOf at most once per channel per batch and caches any name it gives; each frame
// then takes the cached name.
void TkezFramesPage::NameChannels(std::deque<TkezFrameRecord>& aFrames) {
    // One look-up per channel and batch: a flood's thousands of frames come from a few channels.
    std::map<uint16_t, bool> lookedUp;
    for (TkezFrameRecord& frame : aFrames) {
        // Channel 0 carries connection-level frames and gets no name.
        if (frame.Channel == 0) continue;
        // With ChannelNameOf unset, only names cached earlier are used.
        if (ChannelNameOf && !lookedUp[frame.Channel]) {
            lookedUp[frame.Channel] = true;
            // An empty answer leaves the cached name, so a closed channel's late frames keep it:
            // channel 3, named in an earlier batch and now looked up as empty, still shows that
            // name. A new name for a reused number replaces the old one.
            if (std::string name = ChannelNameOf(frame.Channel); !name.empty())
                FChannelNames[frame.Channel] = std::move(name);
        }
        if (const auto known = FChannelNames.find(frame.Channel); known != FChannelNames.end())
            frame.ChannelName = known->second;
    }
}

void TkezFramesPage::Add(bool aSent, TkezAMQPFrame& aFrame, std::string_view aError) {
    // Checked before DescribeFrame so a paused frame costs no description work; it is dropped, not
    // held.
    if (FPaused.load(std::memory_order_relaxed)) return;
    FInbox.Put(DescribeFrame(aFrame, aSent, aError));
}

} // namespace kez
