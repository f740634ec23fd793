#pragma once
// The list window that Clipmill and Reelstitch share: the file table over QDCFileList, the preview,
// the export progress bar, the Edit commands with their undo steps, drops of files, and the
// disabled controls while a job runs. Each program adds its own controls below the list.
#include <QAbstractTableModel>
#include <QMainWindow>
#include <QTableView>

#include <functional>
#include <set>

#include "cliptools/shared/PictureView.h"
#include "cliptools/shared/QDCFileList.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/WorkerJob.h"

class QAction;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace tl {

// The table's two columns (row number, file name) over the list.
class FileListTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit FileListTableModel(QDCFileList& list, QObject* parent = nullptr) : QAbstractTableModel(parent), list_(list) {}
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(list_.size()); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 2; }
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void reload() {
        beginResetModel();
        endResetModel();
    }

private:
    QDCFileList& list_;
};

// The table accepts dropped files and hands their paths on.
class FileTableView : public QTableView {
    Q_OBJECT
public:
    explicit FileTableView(QWidget* parent = nullptr);

    // What an empty list shows, so that the list can be filled without knowing to drop files.
    void setEmptyHint(const QString& hint) { emptyHint_ = hint; }
    const QString& emptyHint() const { return emptyHint_; }

signals:
    void filesDropped(const QStringList& paths, bool* accepted);

protected:
    void paintEvent(QPaintEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    QString emptyHint_;
};

class QDCAppDelegate : public QMainWindow {
    Q_OBJECT
public:
    QDCAppDelegate(FileListKind kind, QWidget* parent = nullptr);
    ~QDCAppDelegate() override;

    QDCFileList& fileNamesArray() { return list_; }
    FileTableView* fileTable() const { return fileTable_; }
    PictureView* imageView() const { return imageView_; }
    QProgressBar* exportProgress() const { return exportProgress_; }
    QAction* undoAction() const { return undoAction_; }
    QAction* redoAction() const { return redoAction_; }
    QAction* deleteAction() const { return deleteAction_; }
    QAction* reverseAction() const { return reverseAction_; }
    QAction* sortAction() const { return sortAction_; }
    // File menu: files from a panel (and for Reelstitch a clip package or frame folder), as a drop.
    QAction* addFilesAction() const { return addFilesAction_; }
    QAction* addFolderAction() const { return addFolderAction_; }
    QAction* quitAction() const { return quitAction_; }
    void addFiles();
    void addFolder();

    bool disableControls() const { return disableControls_; }
    void setDisableControls(bool disable);

    // The actions of the Edit menu.
    void deleteSelected();  // delete:
    void sortDsc();
    void sortAsc();
    // A drop of file paths onto the list; true when it was taken.
    bool acceptFileDrop(const QStringList& paths);

    std::set<size_t> selectedRows() const;
    // The preview of the selection is being read.
    bool previewPending() const { return previewJob_.isRunning() || !pendingPreview_.empty(); }
    void selectRows(const std::vector<size_t>& rows);

    QPushButton* startButton() const { return startButton_; }
    QPushButton* stopButton() const { return stopButton_; }

protected:
    // Where a program puts its own controls, under the list.
    QVBoxLayout* controlsLayout() const { return controls_; }
    // The row of the job: a text, the start button (enabled while idle) and Stop (while busy).
    void addJobRow(QLabel* text, const QString& startTitle, std::function<void()> start, std::function<void()> stop);
    // What the preview shows of an entry: a picture and, for a program that has one, a caption.
    struct Preview {
        QImage image;
        QString caption;
    };
    // Reads an entry's preview on the preview worker (no window state may be touched here): by
    // default the picture file covering 600 × 600, or nothing.
    virtual Preview readPreview(const std::string& path) const;
    // Shows a preview that was read, on the main thread.
    virtual void showPreview(const Preview& preview) { setPreviewImage(preview.image); }
    void setPreviewImage(const QImage& image);
    void closeEvent(QCloseEvent* e) override;

private:
    void reloadTable();
    void selectionChanged();
    void refreshEditActions();
    // showImagePreview: the selection changed to one row (or none, row < 0).
    void showImagePreview(int row);
    void loadPreview(const std::string& path);

    QDCFileList list_;
    FileListTableModel* model_ = nullptr;
    FileTableView* fileTable_ = nullptr;
    PictureView* imageView_ = nullptr;
    QProgressBar* exportProgress_ = nullptr;
    QVBoxLayout* controls_ = nullptr;
    QAction* undoAction_ = nullptr;
    QAction* redoAction_ = nullptr;
    QAction* deleteAction_ = nullptr;
    QAction* reverseAction_ = nullptr;
    QAction* sortAction_ = nullptr;
    QAction* addFilesAction_ = nullptr;
    QAction* addFolderAction_ = nullptr;
    QAction* quitAction_ = nullptr;
    QPushButton* startButton_ = nullptr;
    QPushButton* stopButton_ = nullptr;
    bool disableControls_ = false;
    WorkerJob previewJob_;
    std::string pendingPreview_;
    uint64_t previewGeneration_ = 0;
};

} // namespace tl
