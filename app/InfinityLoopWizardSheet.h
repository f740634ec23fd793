#pragma once
// The infinity-loop wizard's sheet: six pages (start and end cells, the clip, its frame, a
// preview, correction and blending, durations) on a stacked widget with Back, Next, Finish,
// Cancel and Help. Each page change runs its set-up, going back as well as forward. What the pages
// decide is TLInfinityLoopWizard's; the frame page's controls are the one-tile editor's
// (TLOneTileEditor), with cycling on.
#include <QDialog>
#include <array>
#include <functional>
#include <memory>

#include "app/TLOneTileEditor.h"
#include "app/crop/CroppingImageModel.h"
#include "output/TLInfinityLoopWizard.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSlider;
class QStackedWidget;
class QDCorrectedImageView;
class QDMosaicStartEndView;

namespace tl {
class TLController;
class TLMatrix;
}

class InfinityLoopWizardSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int kPages = 6;

    // A new wizard on the matrix; the middle view starts with the main window's correction and
    // blending.
    InfinityLoopWizardSheet(tl::TLMatrix& matrix, double middleCorrection, double middleBlending,
                            QWidget* parent = nullptr);
    ~InfinityLoopWizardSheet() override;

    tl::TLInfinityLoopWizard& wizard() { return wizard_; }
    tl::TLOneTileEditor& frameControls() { return frames_; }
    // Finish asks this (the controller's finish); true closes the wizard.
    void setOnFinish(std::function<bool(InfinityLoopWizardSheet&)> finish) { onFinish_ = std::move(finish); }

    int currentPage() const;
    void goToNextPage();
    void goToPrevPage();
    void finish();
    // The clip state of the frame page copied into the wizard (Finish calls it first).
    void takeClipState();
    // The custom clip chooser's answer (the button runs the folder panel).
    void loadCustomImage(const std::string& path);

    QPushButton* prevButton() const { return prev_; }
    QPushButton* nextButton() const { return next_; }
    QPushButton* finishButton() const { return finish_; }
    QPushButton* cancelButton() const { return cancel_; }
    QCheckBox* backUpCheckbox() const { return backUp_; }
    QComboBox* cellPopUp(int which) const { return popUps_[which]; }  // start col, start row, end col, end row
    QPushButton* presetButton(int tag) const { return presets_[tag - 1]; }
    QRadioButton* sourceRadio(int which) const { return radios_[which]; }
    QLabel* sourceText(int which) const { return sourceTexts_[which]; }
    QLabel* pageMessage() const { return message_; }
    QSlider* clipSlider() const { return clipSlider_; }
    QLabel* frameCaption() const { return frameCaption_; }
    QDMosaicStartEndView* middleView() const { return cellMiddle_; }
    QDCorrectedImageView* correctedView(int which) const { return corrected_[which]; }
    QDoubleSpinBox* durationField(int which) const { return durations_[which]; }
    QDoubleSpinBox* lookField(int which) const { return looks_[which]; }

private:
    QWidget* makeCellsPage();
    QWidget* makeClipPage();
    QWidget* makeFramePage();
    QWidget* makePreviewPage();
    QWidget* makeLooksPage();
    QWidget* makeTimingPage();
    void drawInitialPerviews();
    void showPage(int to);
    void enterPage(int to, int from);
    void cellsChanged();
    void showFrame();
    void readLooks();

    tl::TLMatrix& matrix_;
    tl::TLInfinityLoopWizard wizard_;
    tl::CroppingImageModel cropper_;
    tl::TLOneTileEditor frames_;
    std::function<bool(InfinityLoopWizardSheet&)> onFinish_;
    tl::PictureRef planPreview_, mosaicPreview_;
    // What page 5's cell previews were made from, so entering it again costs nothing.
    std::string looksKey_;
    bool syncing_ = false;

    QStackedWidget* pages_ = nullptr;
    QPushButton* prev_ = nullptr;
    QPushButton* next_ = nullptr;
    QPushButton* finish_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* help_ = nullptr;
    QCheckBox* backUp_ = nullptr;
    QLabel* message_ = nullptr;
    std::array<QComboBox*, 4> popUps_{};
    std::array<QPushButton*, 4> presets_{};
    QDMosaicStartEndView* cellStart_ = nullptr;
    QDMosaicStartEndView* cellEnd_ = nullptr;
    QDMosaicStartEndView* cellMiddle_ = nullptr;
    std::array<QLabel*, 3> sourcePics_{};
    std::array<QLabel*, 3> sourceTexts_{};
    std::array<QRadioButton*, 3> radios_{};
    QLabel* clipView_ = nullptr;
    QSlider* clipSlider_ = nullptr;
    QSlider* fineSlider_ = nullptr;
    QLabel* frameCaption_ = nullptr;
    std::array<QLabel*, 3> previewPics_{};
    std::array<QDCorrectedImageView*, 3> corrected_{};
    std::array<QDoubleSpinBox*, 6> looks_{};      // start, middle, end: correction then blending
    std::array<QDoubleSpinBox*, 5> durations_{};  // S, O, M, I, E
};

// Gives the controller its wizard command: each opening makes a new wizard, closed when it ends.
void installInfinityLoopWizard(tl::TLController& controller, tl::TLMatrix& matrix, QWidget* window);
