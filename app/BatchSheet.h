#pragma once
// The batch sheet: the list of pictures (with drops of files and folders), the preview of the
// selected picture as the job samples it, the grid and output options, the output folder, the
// status line and the Make, Stop, Help and Close buttons. Everything it decides is
// TLBatchPanelController's; the sheet binds its controls and refreshes after every change.
#include <QDialog>
#include <memory>

#include "output/TLBatchPanelController.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace tl {
class TLController;
class TLJobRegistry;
class TLMatrix;
class UserDefaults;
}

class BatchSheet : public QDialog {
    Q_OBJECT
public:
    BatchSheet(tl::TLMatrix& matrix, QWidget* parent = nullptr);
    ~BatchSheet() override;

    tl::TLBatchPanelController& batch() { return *batch_; }
    // Opens the sheet with the main window's grid and colours (the controller's opening).
    void showSheet(float colorCorrection, float colorBlending);
    // Close: the job is told to stop and the settings are stored; the sheet does not wait.
    void closeSheet();
    // Called when the sheet closes, to store the settings.
    void setOnClose(std::function<void()> onClose) { onClose_ = std::move(onClose); }

    QTableWidget* imagesTable() const { return imagesTable_; }
    QLabel* onePic() const { return onePic_; }
    QLabel* statusLine() const { return status_; }
    QLabel* outputFolderLabel() const { return outputFolder_; }
    QSpinBox* columnsField() const { return columns_; }
    QSpinBox* rowsField() const { return rows_; }
    QSpinBox* outputWidthField() const { return outputWidth_; }
    QCheckBox* gridCheckBox() const { return addGrid_; }
    QCheckBox* correctionsCheckBox() const { return useCorrections_; }
    QPushButton* addImagesButton() const { return addImages_; }
    QPushButton* addFolderButton() const { return addFolder_; }
    QPushButton* removeButton() const { return remove_; }
    QPushButton* clearButton() const { return clear_; }
    QPushButton* outputButton() const { return chooseOutput_; }
    QPushButton* startButton() const { return start_; }
    QPushButton* stopButton() const { return stop_; }
    QPushButton* closeButton() const { return close_; }

    // The job joins the controller's registry: the main window stays busy until the worker ends,
    // also after the sheet closed, and quitting stops and joins it.
    void registerJobs(tl::TLJobRegistry& jobs);

    // A drop of local files and folders on the list (also what the table's drop calls).
    bool dropPaths(const std::vector<std::string>& paths);

protected:
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Brings every control in step with the model.
    void syncFromModel();
    void reloadTable();
    void displaySelectedImage();
    std::vector<int> selectedRows() const;

    std::unique_ptr<tl::TLBatchPanelController> batch_;
    std::function<void()> onClose_;
    bool syncing_ = false;
    bool wasRunning_ = false;
    tl::TLJobRegistry* jobs_ = nullptr;
    int batchJob_ = 0;

    QTableWidget* imagesTable_ = nullptr;
    QLabel* onePic_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* outputFolder_ = nullptr;
    QSpinBox* columns_ = nullptr;
    QSpinBox* rows_ = nullptr;
    QSpinBox* outputWidth_ = nullptr;
    QCheckBox* addGrid_ = nullptr;
    QCheckBox* useCorrections_ = nullptr;
    QPushButton* addImages_ = nullptr;
    QPushButton* addFolder_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPushButton* clear_ = nullptr;
    QPushButton* chooseOutput_ = nullptr;
    QPushButton* showOutput_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* stop_ = nullptr;
    QPushButton* help_ = nullptr;
    QPushButton* close_ = nullptr;
};

// Makes the sheet on the main window with the stored batch settings and gives the controller its
// Batch command; closing the sheet writes the settings back.
BatchSheet* installBatchSheet(tl::TLController& controller, tl::TLMatrix& matrix, tl::UserDefaults& defaults,
                              QWidget* window);
