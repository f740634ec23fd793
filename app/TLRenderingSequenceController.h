#pragma once
// The rendering-sequence panel: a floating tool window with the painted mask over the plan
// preview, the ten group colours with their random-order boxes, the group to paint and the brush,
// the five bulk operations, opening and saving tlseq files and the help. Closing it switches the
// mask off through the controller, so the menu text follows. The mask itself is the model the
// view draws; the matrix reads the same model when it renders.
#include <QWidget>

#include <array>
#include <memory>
#include <vector>

#include "app/TLSequenceImageModel.h"

class QCheckBox;
class QPushButton;
class QSpinBox;

namespace tl {

class TLController;
class TLMatrix;
class TLSequenceImage;
class UserDefaults;

class TLRenderingSequenceController : public QWidget {
    Q_OBJECT
public:
    TLRenderingSequenceController(TLController& controller, TLMatrix& matrix, UserDefaults& defaults,
                                  QWidget* parent = nullptr);
    ~TLRenderingSequenceController() override;

    TLSequenceImage* sequenceImage() const { return sequenceImage_; }
    TLSequenceImageModel& model() { return *model_; }
    QPushButton* colorWell(int n) const { return colorWells_[size_t(n)]; }  // n = 0 ... 9 for wells 01 ... 10
    QCheckBox* randBox(int n) const { return randBoxes_[size_t(n)]; }       // rand01 ... rand10
    QSpinBox* colorToPaintField() const { return colorToPaint_; }
    QSpinBox* brushSizeField() const { return brushSize_; }

    // The shown group (stored value + 1: 0 paints no group, 1 ... 10 the groups).
    int colorToPaint() const;
    void setColorToPaint(int shown);

    // Rebuilds the plan preview; with renew also a fresh mask.
    void drawMosaicPreviewAndRenewArray(bool renew);
    void rebuildPreview();
    // Shown or hidden as the controller's useRenderingSequence says.
    void showPanel(bool shown);
    // The mask never stays in use for a grid of another size or without a plan.
    void needValidateUI();

    // The buttons, also callable from tests.
    void loadSequenceFromFile();
    void saveSequenceToFile();
    void clearAllColors();
    void fillAllWithCurrentColor();
    void clearExeptCurrentColor();
    void clearCurrentColor();
    void fillEmptyColor();
    void showHelp();
    // While any job runs the mask's edits are disabled (the render reads the mask at its start).
    void setJobRunning(bool running);

    static constexpr const char* kHelpAnchor = "Renderingsequence";

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void windowWillClose();
    // The check boxes and fields again from the model (after a file was read).
    void syncFromModel();

    TLController& controller_;
    TLMatrix& matrix_;
    UserDefaults& defaults_;
    std::shared_ptr<TLSequenceImageModel> model_;
    TLSequenceImage* sequenceImage_ = nullptr;
    std::array<QPushButton*, TLSequenceImageModel::kGroups> colorWells_{};
    std::array<QCheckBox*, TLSequenceImageModel::kGroups> randBoxes_{};
    QSpinBox* colorToPaint_ = nullptr;
    QSpinBox* brushSize_ = nullptr;
    std::vector<QWidget*> edits_;  // disabled while a job runs
    bool hiding_ = false;
    bool frameRestored_ = false;
};

// Makes the panel beside the main window, hands the matrix its mask and gives the controller the
// Rendering Sequence command and the panel's stored frame.
TLRenderingSequenceController* installRenderingSequencePanel(TLController& controller, TLMatrix& matrix,
                                                             UserDefaults& defaults, QWidget* window);

} // namespace tl
