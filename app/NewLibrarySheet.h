#pragma once
// The New Library sheet: the folder table with its check boxes (folders may be dropped on it), the
// album outline, the tile settings with the preview frame, the files table with its previews, the
// status line, counter and progress, and the Make, Stop, export, help and Close buttons. What it
// shows and decides is TLNewLibrarySheetModel's and TLNewLibrary's; the sheet binds its controls
// to them and repaints when they say so.
#include <QDialog>
#include <memory>
#include <string>
#include <vector>

#include "library/TLAlbumListLoader.h"
#include "library/TLNewLibrary.h"
#include "library/TLNewLibrarySheetModel.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFrame;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace tl {
class TLController;
class TLJobRegistry;
class TLMatrix;
class UserDefaults;
}

class NewLibrarySheet : public QDialog {
    Q_OBJECT
public:
    NewLibrarySheet(tl::TLMatrix& matrix, const tl::UserDefaults& defaults, QWidget* parent = nullptr);
    ~NewLibrarySheet() override;

    tl::TLNewLibrary& library() { return *library_; }
    tl::TLNewLibrarySheetModel& model() { return *model_; }
    tl::TLAlbumListLoader& albums() { return *albums_; }

    // Registers library making and the album loaders with the controller's jobs; they are marked
    // running while they run and removed (stopped and joined) when the sheet goes.
    void registerJobs(tl::TLJobRegistry& jobs);

    // Opens the sheet as the main window's command does.
    void showNewLibraryPanel(const std::vector<std::string>& recentLibraries);

    // The buttons, also callable from tests.
    void addImageFolderDialogue();
    void makeNewLibrary();
    void stopMakingProcess();
    void exportUsed();
    void exportNotUsed();
    void refreshImageCounter();
    void showHelp();
    void showHelpForExport();
    void newLibraryPanelClose();

    QTableWidget* imageFoldersTable() const { return imageFoldersTable_; }
    QTreeWidget* namedLibrariesView() const { return namedLibrariesView_; }
    QListWidget* neededFilesTable() const { return neededFilesTable_; }
    QPushButton* makeButton() const { return makeButton_; }
    QPushButton* stopButton() const { return stopButton_; }
    QLabel* statusHint() const { return statusHint_; }
    QLabel* fileCounter() const { return fileCounter_; }
    QComboBox* aspectMenu() const { return aspectMenu_; }
    QLabel* onePic() const { return onePic_; }
    QLabel* twoPic() const { return twoPic_; }

    // Called by the job and the album loaders on the main thread.
    void statusChanged();
    void progressChanged();
    void fileCounterChanged();
    void previewChanged();
    void filesTableChanged();
    void interfaceStateChanged();
    void reloadOutline();
    void expandGroup(tl::TLAlbumGroup::Kind kind);
    void setAlbumsBusy(tl::TLAlbumGroup::Kind kind, bool busy);

    // Escape and the window's close button: nothing while the library is being made (its Stop
    // ends the job first), as the Close button is off then.
    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* makeFolderBox();
    QWidget* makeSettingsBox();
    QWidget* makeFilesBox();
    void reloadFolders();
    void syncSettings();
    void fitThumbFrame();
    void showFilePreview(int row);

    std::unique_ptr<tl::TLNewLibrary> library_;
    std::unique_ptr<tl::TLAlbumListLoader> albums_;
    std::unique_ptr<tl::TLNewLibrarySheetModel> model_;
    bool syncing_ = false;
    int albumsBusy_ = 0;
    tl::TLJobRegistry* jobs_ = nullptr;
    int makingJob_ = 0, albumsJob_ = 0;

    QTableWidget* imageFoldersTable_ = nullptr;
    QTreeWidget* namedLibrariesView_ = nullptr;
    QWidget* albumBox_ = nullptr;
    QListWidget* neededFilesTable_ = nullptr;
    QComboBox* aspectMenu_ = nullptr;
    QSpinBox* ratioX_ = nullptr;
    QSpinBox* ratioY_ = nullptr;
    QSpinBox* layout_ = nullptr;
    QSpinBox* thumbSize_ = nullptr;
    QSpinBox* samplingX_ = nullptr;
    QSpinBox* samplingY_ = nullptr;
    QDoubleSpinBox* margin_ = nullptr;
    QDoubleSpinBox* offset_ = nullptr;
    QDoubleSpinBox* interval_ = nullptr;
    QDoubleSpinBox* tail_ = nullptr;
    QFrame* thumbFrame_ = nullptr;
    QLabel* onePic_ = nullptr;
    QLabel* twoPic_ = nullptr;
    QLabel* statusHint_ = nullptr;
    QLabel* fileCounter_ = nullptr;
    QProgressBar* libraryCreationProgress_ = nullptr;
    QProgressBar* albumsLoading_ = nullptr;
    QPushButton* makeButton_ = nullptr;
    QPushButton* stopButton_ = nullptr;
    QPushButton* closeButton_ = nullptr;
    QPushButton* exportUsedButton_ = nullptr;
    QPushButton* exportUnusedButton_ = nullptr;
    QPushButton* refreshButton_ = nullptr;
    std::vector<QPushButton*> folderButtons_;
    QPushButton* removeButton_ = nullptr;
    std::vector<QWidget*> settingControls_;
};

// Makes the sheet on the main window and gives the controller the New Library command, the sheet's
// folder list and its settings for the defaults.
NewLibrarySheet* installNewLibrarySheet(tl::TLController& controller, tl::TLMatrix& matrix,
                                        const tl::UserDefaults& defaults, QWidget* window);
