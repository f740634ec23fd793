#pragma once
// The manual-tiles panel: a floating tool window beside the main window with the library tiles
// page (candidate list, Replace, Undo) and the custom image page (cropping view, Load, Clear, the
// best cells, Replace). Everything it decides is TLManualTiles'; the panel shows the model's lists
// and enables, turns clicks into its calls, and keeps itself disabled while a job runs.
#include <QWidget>
#include <memory>
#include <optional>

#include "app/TLManualTiles.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QTableWidget;
class QTimer;
class CenteringClipView;
class QDCroppingImageView;

namespace tl {
class TLController;
class UserDefaults;
}

class ManualTilesPanel : public QWidget {
    Q_OBJECT
public:
    ManualTilesPanel(tl::TLMatrix& matrix, QWidget* parent = nullptr);
    ~ManualTilesPanel() override;

    tl::TLManualTiles& model() { return *model_; }
    QTabWidget* tabPage() const { return tabPage_; }
    QTableWidget* libCandidateList() const { return libCandidateList_; }
    QLabel* warningLibTilesLabel() const { return warningLibTilesLabel_; }
    QPushButton* replaceButton() const { return replaceButton_; }
    QPushButton* undoButton() const { return undoButton_; }
    QDCroppingImageView* customImageView() const { return customImageView_; }
    QTableWidget* locationList() const { return locationList_; }
    QPushButton* customImgReplBtn() const { return customImgReplBtn_; }
    QPushButton* clearButton() const { return clearButton_; }
    QCheckBox* moveToBestCheckBox() const { return moveToBestCheckBox_; }

    // showManualTiles: the page, raised, refreshed for the one selected cell, manual mode on.
    void showManualTiles(int page);
    // manualTilesClose and the window's close: manual mode off.
    void manualTilesClose();
    void displayManualCandidates(int cell);
    // The stored frame, restored once before the first showing.
    void setDefaults(const tl::UserDefaults* defaults) { defaults_ = defaults; }
    // A job started or ended: the panel is disabled while any runs.
    void setJobRunning(bool running);

    // The buttons, also callable from tests.
    void replaceCellAction();
    void restoreCellAction();
    void loadCustomImage();
    void clearCustomImage();
    void replaceCellWithCustomImageAction();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void reloadCandidateList();
    void reloadLocationList();
    void syncCustomView();
    void syncEnables();
    void updateScrollRoom();

    std::unique_ptr<tl::TLManualTiles> model_;
    tl::TLMatrix& matrix_;
    QTabWidget* tabPage_ = nullptr;
    QStackedWidget* libStack_ = nullptr;
    QLabel* warningLibTilesLabel_ = nullptr;
    QTableWidget* libCandidateList_ = nullptr;
    QPushButton* replaceButton_ = nullptr;
    QPushButton* undoButton_ = nullptr;
    CenteringClipView* leftScrollView_ = nullptr;
    QDCroppingImageView* customImageView_ = nullptr;
    QTableWidget* locationList_ = nullptr;
    QPushButton* customImgReplBtn_ = nullptr;
    QPushButton* loadButton_ = nullptr;
    QPushButton* clearButton_ = nullptr;
    QCheckBox* moveToBestCheckBox_ = nullptr;
    QTimer* resizeTimer_ = nullptr;
    bool frameRestored_ = false;
    const tl::UserDefaults* defaults_ = nullptr;
};

// Makes the panel beside the main window and gives the controller its outlets: opening and
// closing, the candidates on a click, the settings written on quit and the stored frame.
ManualTilesPanel* installManualTilesPanel(tl::TLController& controller, tl::TLMatrix& matrix,
                                          tl::UserDefaults& defaults, QWidget* window);
