#pragma once
// The source image setup sheet: the picture in a cropping view inside a centring scroll area, the
// column and row fields, the grid check box and the open, maximise, help, Cancel and Apply buttons.
// Everything it decides is TLSourceSetup's; the sheet binds fields to it and repaints.
#include <QDialog>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/TLSourceSetup.h"

class QCheckBox;
class QPushButton;
class QSpinBox;
class QTimer;
class CenteringClipView;
class QDCroppingImageView;

namespace tl {
class TLController;
class TLMatrix;
}

class SourceSetupSheet : public QDialog {
    Q_OBJECT
public:
    SourceSetupSheet(tl::TLMatrix& matrix, QWidget* parent = nullptr);
    ~SourceSetupSheet() override;

    tl::TLSourceSetup& setup() { return *setup_; }
    QDCroppingImageView* sourceImageView() const { return sourceImageView_; }
    CenteringClipView* leftScrollView() const { return leftScrollView_; }
    QSpinBox* columnsField() const { return columnsField_; }
    QSpinBox* rowsField() const { return rowsField_; }
    QCheckBox* gridCheckBox() const { return gridCheckBox_; }
    QPushButton* applyButton() const { return applyButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }

    // Apply asks this first whether the project may be replaced (the controller's save question).
    void setMayReplaceProject(std::function<bool()> ask) { mayReplaceProject_ = std::move(ask); }

    // Opens the sheet on a new picture, or again on the project's own picture and crop.
    void showWithFile(const std::string& path, const std::vector<std::string>& recentSources);
    void showForProject();

    // The sheet's buttons, also callable from menus and tests.
    void loadSourceImage();
    void maximizeSelection();
    void applyAndClose();
    void cancel();

signals:
    // After Apply made a plan: the path for the recent sources.
    void planMade(const QString& sourceImageName);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Brings the fields, the view's size and the scroll position in step with the model.
    void syncFromModel();
    void updateScrollRoom();
    void fitAfterResize();
    void showHelp();

    std::unique_ptr<tl::TLSourceSetup> setup_;
    CenteringClipView* leftScrollView_ = nullptr;
    QDCroppingImageView* sourceImageView_ = nullptr;
    QSpinBox* columnsField_ = nullptr;
    QSpinBox* rowsField_ = nullptr;
    QCheckBox* gridCheckBox_ = nullptr;
    QPushButton* applyButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QTimer* resizeTimer_ = nullptr;
    std::function<bool()> mayReplaceProject_;
};

// Makes the sheet on the main window and gives the controller its source commands: the open
// panel, the recent sources, Apply's save question and the recent entry after a plan.
SourceSetupSheet* installSourceSetupSheet(tl::TLController& controller, tl::TLMatrix& matrix, QWidget* window);
