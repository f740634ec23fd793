#pragma once
// The output setup sheet: tabs for the size and its unit, the borders and grid lines with their
// colours, the file format, and the video scenario with its caption; progress bars, the export
// buttons, Stop, Show in File Manager and Close. Everything it decides is TLOutputSetup's; the
// sheet binds fields to its setters and refreshes from it after every change notice.
#include <QDialog>
#include <functional>
#include <memory>
#include <vector>

#include "output/TLOutputSetup.h"
#include "output/TLVideoScenarios.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QStandardItemModel;
class TLVRectangleSelectorController;

namespace tl {
class TLTableView;
class TLController;
class TLJobRegistry;
class TLMatrix;
class UserDefaults;
}

class OutputSetupSheet : public QDialog {
    Q_OBJECT
public:
    OutputSetupSheet(tl::TLMatrix& matrix, tl::UserDefaults& defaults, QWidget* parent = nullptr);
    ~OutputSetupSheet() override;

    tl::TLOutputSetup& setup() { return *setup_; }
    tl::TLVideoScenarios& scenarios() { return *scenarios_; }
    // Opens the sheet on the main window; the selection variant exports the selected block.
    void showSheet(bool forSelection);
    // Registers the exports with the controller's jobs: marked running from a writer's start to
    // its end, removed (stopped and joined) when the sheet goes.
    void registerJobs(tl::TLJobRegistry& jobs);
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
    QLabel* sizeRefusalLabel() const { return sizeRefusal_; }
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

    // The video scenarios and the queue.
    TLVRectangleSelectorController* rectangleSelector() const { return selector_; }
    // Runs the selector for a show action's request; the panel's code (1 OK, 0 Cancel).
    int runRectangleSelector(const tl::TLRectangleSelectorRequest& request);
    QSpinBox* startBlockField(int i) const { return viBe_[i]; }  // left, bottom, right, top
    QSpinBox* endBlockField(int i) const { return viEn_[i]; }
    QSpinBox* editingStartField(int i) const { return eiBe_[i]; }
    QSpinBox* editingEndField(int i) const { return eiEn_[i]; }
    QDoubleSpinBox* editingOffsetField() const { return eiOffset_; }
    QDoubleSpinBox* editingEndingDurationField() const { return eiEndingDuration_; }
    QTabWidget* queueTabs() const { return queueTabs_; }
    tl::TLTableView* queueTable() const { return queueTable_; }
    QLabel* queueCaption() const { return queueCaption_; }
    // The video tab's and the queue's buttons by their object names, which are their actions'
    // (showRSBeginPanel, addSequenceToQueue, ...).
    QPushButton* button(const QString& action) const;

    // Escape and the window's close button: nothing while an export runs (Stop ends it first), as
    // the Close button is off then.
    void reject() override;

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
    QWidget* makeQueueTabs();
    QWidget* makeEditingPage();
    // The queue table's rows from the model, and the editing tab and its fields from the selection.
    void reloadQueueTable();
    void syncExportQueueButton();
    void syncEditing();
    void readEditingFields();

    std::unique_ptr<tl::TLOutputSetup> setup_;
    std::unique_ptr<tl::TLVideoScenarios> scenarios_;
    TLVRectangleSelectorController* selector_ = nullptr;
    bool syncing_ = false;
    tl::TLJobRegistry* jobs_ = nullptr;
    int exportJob_ = 0;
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
    QLabel* sizeRefusal_ = nullptr;  // why a size entered was not taken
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
    // The queue and the editing copy of its selected line.
    QTabWidget* queueTabs_ = nullptr;
    tl::TLTableView* queueTable_ = nullptr;
    QStandardItemModel* queueRows_ = nullptr;
    QWidget* editingPage_ = nullptr;
    QDoubleSpinBox* eiFps_ = nullptr;
    QDoubleSpinBox* eiOffset_ = nullptr;
    QDoubleSpinBox* eiBeginningDuration_ = nullptr;
    QDoubleSpinBox* eiBeginningCorrection_ = nullptr;
    QDoubleSpinBox* eiBeginningBlending_ = nullptr;
    QDoubleSpinBox* eiTransitionDuration_ = nullptr;
    QComboBox* eiTransitionType_ = nullptr;
    QDoubleSpinBox* eiEndingDuration_ = nullptr;
    QDoubleSpinBox* eiEndingCorrection_ = nullptr;
    QDoubleSpinBox* eiEndingBlending_ = nullptr;
    QSpinBox* eiBe_[4] = {};  // eiBeL, eiBeB, eiBeR, eiBeT: the value + 1
    QSpinBox* eiEn_[4] = {};
    QPushButton* updateScenarioRec_ = nullptr;
    // Buttons that edit the queue or its lines (disabled while an export runs).
    std::vector<QPushButton*> queueButtons_;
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
