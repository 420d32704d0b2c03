// The frames page: every frame each way as the engine parsed it, described, filtered by channel and kind,
// bounded, with a pause. Engine threads hand frames in through its inbox.
#pragma once

#include "kezApp_FramesModel.h"
#include "kezApp_GuiBridge.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QWidget>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace kez {

class TkezFramesPage : public QWidget {
    Q_OBJECT
public:
    explicit TkezFramesPage(TkezGuiBridge& aBridge, QWidget* aParent = nullptr);

    QTableView* tableFrames = nullptr;
    TkezFramesModel* Frames = nullptr;
    TkezFramesFilter* FramesFilter = nullptr;
    QCheckBox* chkFramesPause = nullptr;
    QCheckBox* chkFramesHeartbeats = nullptr;
    QLineEdit* txtFramesChannel = nullptr;
    QLineEdit* txtFramesMethod = nullptr;
    QLineEdit* txtFramesText = nullptr;
    QComboBox* cmbFramesKind = nullptr;
    QSpinBox* spinFramesKeep = nullptr;
    QPushButton* btnFramesClear = nullptr;

    // The reading and the sending threads, with each frame the engine parsed (OnAMQPFrameTrace); nothing
    // while paused.
    void Add(bool aSent, TkezAMQPFrame& aFrame, std::string_view aError);
    // The window's, on the GUI thread: the name of the open channel numbered aNumber, empty for none.
    std::function<std::string(uint16_t aNumber)> ChannelNameOf;

private:
    // Names each frame's channel: as the component calls it now, or as it last did (a closed channel's
    // last frames come after it is gone).
    void NameChannels(std::deque<TkezFrameRecord>& aFrames);

    TkezGuiInbox<TkezFrameRecord> FInbox;
    std::map<uint16_t, std::string> FChannelNames;
    std::atomic<bool> FPaused{false};
};

} // namespace kez
