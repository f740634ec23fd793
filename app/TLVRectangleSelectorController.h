#pragma once
// The rectangle selector panel: the plan preview with its cell grid, the four pop-ups of the
// block's left and right column and top and bottom row, the presets, and OK and Cancel (codes 1
// and 0). Everything it decides is TLVRectangleSelectorModel's; the output sheet runs it
// application-modal and reads the pop-ups on OK.
#include <QDialog>

#include "app/crop/TLVRectangleSelectorModel.h"

class QComboBox;
class QPushButton;
class TLVRectangleSelectorView;

namespace tl {
class TLMatrix;
}

class TLVRectangleSelectorController : public QDialog {
    Q_OBJECT
public:
    explicit TLVRectangleSelectorController(tl::TLMatrix& matrix, QWidget* parent = nullptr);

    tl::TLVRectangleSelectorModel& model() { return model_; }
    // Rebuilds the pop-ups and the preview for the matrix's current grid and plan.
    void drawMosaicPreview();
    void setMarginsLeft(int left, int top, int right, int bottom);
    int timePosition() const { return model_.timePosition(); }
    void setTimePosition(int p) { model_.setTimePosition(p); }

    QComboBox* cellLeft() const { return popUps_[tl::TLVRectangleSelectorModel::kCellLeft]; }
    QComboBox* cellBottom() const { return popUps_[tl::TLVRectangleSelectorModel::kCellBottom]; }
    QComboBox* cellRight() const { return popUps_[tl::TLVRectangleSelectorModel::kCellRight]; }
    QComboBox* cellTop() const { return popUps_[tl::TLVRectangleSelectorModel::kCellTop]; }
    TLVRectangleSelectorView* previewImage() const { return preview_; }
    QPushButton* okButton() const { return ok_; }
    QPushButton* cancelButton() const { return cancel_; }
    // The preset buttons by their titles, for the tests.
    QPushButton* presetButton(const QString& title) const;

private:
    // Brings the pop-ups in step with the model.
    void syncPopUps();
    void run(void (tl::TLVRectangleSelectorModel::*preset)());

    tl::TLMatrix& matrix_;
    tl::TLVRectangleSelectorModel model_;
    TLVRectangleSelectorView* preview_ = nullptr;
    QComboBox* popUps_[4] = {};
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    bool syncing_ = false;
};
