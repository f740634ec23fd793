#pragma once
// The output setup sheet: tabs for the size and its unit, the borders and grid lines with their
// colours, the file format, and the video scenario with its caption; progress bars, the export
// buttons, Stop, Show in File Manager and Close. Everything it decides is TLOutputSetup's; the
// sheet binds fields to its setters and refreshes from it after every change notice.
#include <QDialog>
#include <functional>
#include <memory>

#include "output/TLOutputSetup.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTabWidget;

namespace tl {
class TLController;
class TLMatrix;
class UserDefaults;
}

class OutputSetupSheet : public QDialog {
    Q_OBJECT
public:
    OutputSetupSheet(tl::TLMatrix& matrix, tl::UserDefaults& defaults, QWidget* parent = nullptr);
    ~OutputSetupSheet() override;

    tl::TLOutputSetup& setup() { return *setup_; }
    // Opens the sheet on the main window; the selection variant exports the selected block.
    void showSheet(bool forSelection);
    // Brings every control in step with the model (after the model was changed directly).
    void refresh() { syncFromModel(); }

    QTabWidget* tabs() const { return tabs_; }
    QComboBox* unitPopUp() const { return unitPopUp_; }
    QDoubleSpinBox* widthField() const { return widthField_; }
    QDoubleSpinBox* heightField() const { return heightField_; }
    QComboBox* fileFormatPopUp() const { return fileFormatPopUp_; }
    QComboBox* transitionTypeButton() const { return transitionTypeButton_; }
    QCheckBox* addBordesCheckbox() const { return addBordes_; }
    QCheckBox* addGridLinesCheckbox() const { return addGridLines_; }
    QCheckBox* addTextCaptionCheckbox() const { return addTextCaptionCheckbox_; }
    QLineEdit* addTextCaptionText() const { return addTextCaptionText_; }
    QLabel* sizesPixelsLabel() const { return sizesPixels_; }
    QLabel* sizesMbLabel() const { return sizesMb_; }
    QPushButton* exportImageButton() const { return exportImage_; }
    QPushButton* exportFrameButton() const { return exportFrame_; }
    QPushButton* exportSequenceButton() const { return exportSequence_; }
    QPushButton* exportQueueButton() const { return exportQueue_; }
    QPushButton* stopButton() const { return stop_; }
    QPushButton* finderButton() const { return finder_; }
    QPushButton* closeButton() const { return close_; }
    QProgressBar* exportProgress() const { return exportProgress_; }
    QProgressBar* exportMovieProgress() const { return exportMovieProgress_; }
    QLabel* exportStatusLabel() const { return exportStatus_; }

    // How a colour button asks for a colour (a colour dialog; tests answer it).
    using ColorChooser = std::function<std::optional<tl::TLColor>(const tl::TLColor& current)>;
    void setColorChooser(ColorChooser chooser) { chooseColor_ = std::move(chooser); }

private:
    QWidget* makeSizeTab();
    QWidget* makeBordersTab();
    QWidget* makeFormatTab();
    QWidget* makeVideoTab();
    // Brings every control in step with the model (without feeding the changes back).
    void syncFromModel();
    void chooseColor(bool border);
    void readVideoFields();
    void readCaptionFields();

    std::unique_ptr<tl::TLOutputSetup> setup_;
    bool syncing_ = false;
    ColorChooser chooseColor_;

    QTabWidget* tabs_ = nullptr;
    // Size.
    QComboBox* unitPopUp_ = nullptr;
    QSpinBox* resolution_ = nullptr;
    QDoubleSpinBox* widthField_ = nullptr;
    QDoubleSpinBox* heightField_ = nullptr;
    QCheckBox* exportSelectedChecker_ = nullptr;
    QCheckBox* rowColCaptions_ = nullptr;
    QLabel* mosaicSizeCaption_ = nullptr;
    QLabel* sizesPixels_ = nullptr;
    QLabel* sizesInches_ = nullptr;
    QLabel* sizesCms_ = nullptr;
    QLabel* sizesMb_ = nullptr;
    QLabel* sizesPixelsTile_ = nullptr;
    QLabel* sizesInchesTile_ = nullptr;
    QLabel* sizesCmsTile_ = nullptr;
    // Borders and grid lines.
    QCheckBox* addBordes_ = nullptr;
    QDoubleSpinBox* borders_[4] = {};
    QPushButton* borderColor_ = nullptr;
    QCheckBox* addGridLines_ = nullptr;
    QSpinBox* gridLinesWidth_ = nullptr;
    QPushButton* gridColor_ = nullptr;
    // Format.
    QComboBox* fileFormatPopUp_ = nullptr;
    QLabel* useCorrection_ = nullptr;
    QLabel* correctionCaption_ = nullptr;
    QLabel* blendingCaption_ = nullptr;
    QLabel* useCorrectionHint_ = nullptr;
    // Video.
    QDoubleSpinBox* fps_ = nullptr;
    QDoubleSpinBox* offset_ = nullptr;
    QDoubleSpinBox* beginningDuration_ = nullptr;
    QDoubleSpinBox* beginningZoom_ = nullptr;
    QDoubleSpinBox* transitionDuration_ = nullptr;
    QDoubleSpinBox* endingDuration_ = nullptr;
    QDoubleSpinBox* endingZoom_ = nullptr;
    QDoubleSpinBox* beginningCorrection_ = nullptr;
    QDoubleSpinBox* beginningBlending_ = nullptr;
    QDoubleSpinBox* endingCorrection_ = nullptr;
    QDoubleSpinBox* endingBlending_ = nullptr;
    QComboBox* transitionTypeButton_ = nullptr;
    QSpinBox* viBe_[4] = {};  // left, bottom, right, top of the start block, 1-based
    QSpinBox* viEn_[4] = {};
    QCheckBox* useStillThumbs_ = nullptr;
    QCheckBox* addTextCaptionCheckbox_ = nullptr;
    QLineEdit* addTextCaptionText_ = nullptr;
    QCheckBox* reloadProjects_ = nullptr;
    QLabel* queueCaption_ = nullptr;
    // Progress and buttons.
    QProgressBar* exportProgress_ = nullptr;
    QProgressBar* exportMovieProgress_ = nullptr;
    QLabel* exportProgressText_ = nullptr;
    QLabel* exportStatus_ = nullptr;
    QPushButton* exportImage_ = nullptr;
    QPushButton* exportFrame_ = nullptr;
    QPushButton* exportSequence_ = nullptr;
    QPushButton* exportQueue_ = nullptr;
    QPushButton* stop_ = nullptr;
    QPushButton* finder_ = nullptr;
    QPushButton* close_ = nullptr;
};

// Makes the sheet on the main window and gives the controller its output commands: the sheet
// (Export), the last export for the file manager and the settings written on quit.
OutputSetupSheet* installOutputSetupSheet(tl::TLController& controller, tl::TLMatrix& matrix,
                                          tl::UserDefaults& defaults, QWidget* window);
