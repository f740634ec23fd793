#pragma once
// The one-tile editor: a sheet on the main window for one cell's record. The clip slider, the
// fine-tune slider and the step buttons move through the clip's frames; Choose Clip takes another
// clip package or frame folder; Apply cuts the tile from the frame shown. A cropping view shows a
// still image dropped on it. Everything it decides is TLOneTileEditor's; slider moves are
// coalesced so that only the latest frame asked for is decoded.
#include <QDialog>
#include <memory>

#include "app/TLOneTileEditor.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;
class QTimer;
class CenteringClipView;
class QDCroppingImageView;
class TLOneTileView;

namespace tl {
class TLController;
class UserDefaults;
}

class OneTileEditorSheet : public QDialog {
    Q_OBJECT
public:
    OneTileEditorSheet(tl::TLMatrix& matrix, QWidget* parent = nullptr);
    ~OneTileEditorSheet() override;

    tl::TLOneTileEditor& editor() { return *editor_; }
    QSlider* clipTimeLine() const { return clipTimeLine_; }
    QSlider* clipFineTuneTimeLine() const { return clipFineTuneTimeLine_; }
    TLOneTileView* clipView() const { return clipView_; }
    QDCroppingImageView* oneTileImageCropper() const { return oneTileImageCropper_; }
    QLabel* imgFileNameLabel() const { return imgFileNameLabel_; }
    QLabel* imgSizeLabel() const { return imgSizeLabel_; }
    QPushButton* applyButton() const { return applyButton_; }
    QPushButton* revertButton() const { return revertButton_; }
    QPushButton* showInFinderButton() const { return showInFinderButton_; }
    QPushButton* stepButton(int64_t frames) const;

    // Opens the sheet on a record (showTileImage).
    void showTileImage(const tl::TLPicLibRecPtr& record);
    // The buttons, also callable from tests.
    void applyChanges();
    void applyAndClose();
    void closeSheet();
    void revertChanges();
    void loadCustomImage();
    void showInFinder();
    // Decodes the frame asked for last, now (the coalescing timer does it otherwise).
    void flushFrameRequest();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void syncFromEditor();
    void requestFrame();
    void updateScrollRoom();
    void syncCropper();

    std::unique_ptr<tl::TLOneTileEditor> editor_;
    QProgressBar* openingProgress_ = nullptr;
    TLOneTileView* clipView_ = nullptr;
    QSlider* clipTimeLine_ = nullptr;
    QSlider* clipFineTuneTimeLine_ = nullptr;
    QCheckBox* cyclingCheckBox_ = nullptr;
    CenteringClipView* leftScrollView_ = nullptr;
    QDCroppingImageView* oneTileImageCropper_ = nullptr;
    QLabel* imgFileNameLabel_ = nullptr;
    QLabel* imgSizeLabel_ = nullptr;
    QPushButton* applyButton_ = nullptr;
    QPushButton* revertButton_ = nullptr;
    QPushButton* showInFinderButton_ = nullptr;
    std::vector<std::pair<int64_t, QPushButton*>> stepButtons_;
    QTimer* frameTimer_ = nullptr;
    QTimer* resizeTimer_ = nullptr;
};

// Makes the sheet on the main window and gives the controller its outlet: a record opens it; the
// command without one opens it on the one selected cell.
OneTileEditorSheet* installOneTileEditorSheet(tl::TLController& controller, tl::TLMatrix& matrix,
                                              tl::UserDefaults& defaults, QWidget* window);
