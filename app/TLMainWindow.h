#pragma once
// The main window of Tilvane-Video: the cell grid in a scroll area, the status lines and the
// progress bar, the Repeat and Distance fields, the view and render mode controls, the menus and
// the tool bar. It owns one QAction per command, shared by the menus and the tool bar, and asks
// the controller whether each is enabled; the controller decides everything else.
#include <QMainWindow>

#include <array>

#include "app/TLController.h"

class QAction;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QScrollArea;
class QTimer;

namespace tl {

class TLMatrixView;

class TLMainWindow : public QMainWindow, public TLMainWindowView {
    Q_OBJECT
public:
    TLMainWindow(TLController& controller, TLMatrix& matrix);
    ~TLMainWindow() override;

    QAction* action(TLCommand command) const { return actions_[size_t(command)]; }
    TLMatrixView* matrixView() const { return matrixView_; }
    QScrollArea* scrollArea() const { return scroll_; }
    QLabel* statusLabel(TLStatusField field) const { return status_[size_t(field)]; }
    QProgressBar* progressBar() const { return progress_; }
    QLineEdit* repeatField() const { return repeat_; }
    QLineEdit* distanceField() const { return distance_; }
    QComboBox* viewModeField() const { return viewMode_; }
    QDoubleSpinBox* correctionField() const { return correction_; }
    QDoubleSpinBox* blendingField() const { return blending_; }
    QMenu* recentMenu(TLController::RecentKind kind) const { return recentMenus_[size_t(kind)]; }
    // Rebuilds an Open Recent menu from the controller's list.
    void rebuildRecentMenu(TLController::RecentKind kind);
    // Sets the progress bar now instead of at the next frame.
    void flushProgress();

    // TLMainWindowView
    void setWindowTitle(const std::string& title) override;
    void setDocumentEdited(bool edited) override;
    void setStatus(TLStatusField field, const TLStatusText& text) override;
    void interfaceStateChanged() override;
    void progressStarted() override;
    void progressPercent(float percent) override;
    void progressStopped() override;
    void progressIndefinite(bool on) override;
    std::optional<Rect> windowFrame() const override;
    void setWindowFrame(const Rect& frame) override;
    Size visibleGridSize() const override;
    void terminate() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Projects and libraries dropped on the window open.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void makeActions();
    void makeMenus();
    void makeToolBar();
    void makeCentralArea();
    void showSelectByNumbers();
    void updateFields();

    TLController& controller_;
    TLMatrix& matrix_;
    std::array<QAction*, kCommandCount> actions_{};
    std::array<QMenu*, 3> recentMenus_{};
    std::array<QLabel*, 4> status_{};
    TLMatrixView* matrixView_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QTimer* progressTimer_ = nullptr;
    float pendingPercent_ = -1;
    QLineEdit* repeat_ = nullptr;
    QLineEdit* distance_ = nullptr;
    QComboBox* viewMode_ = nullptr;
    QDoubleSpinBox* correction_ = nullptr;
    QDoubleSpinBox* blending_ = nullptr;
    QComboBox* renderMode_ = nullptr;
    QCheckBox* fixAuto_ = nullptr;
    QCheckBox* fixCustom_ = nullptr;
    QCheckBox* invSelect_ = nullptr;
    bool terminating_ = false;
};

} // namespace tl
