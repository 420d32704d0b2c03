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
    QComboBox* cmbFramesKind = nullptr;
    QSpinBox* spinFramesKeep = nullptr;
    QPushButton* btnFramesClear = nullptr;

    // The reading and the sending threads, with each frame the engine parsed (OnAMQPFrameTrace); nothing
    // while paused.
    void Add(bool aSent, TkezAMQPFrame& aFrame, std::string_view aError);

private:
    TkezGuiInbox<TkezFrameRecord> FInbox;
    std::atomic<bool> FPaused{false};
};

} // namespace kez
