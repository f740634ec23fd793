/*
 * Ties a file list to a table, a menu and an image preview in one main window. Menu actions and
 * drops edit list_, whose change handler resets the table model and refreshes the actions; the
 * model reads list_ directly and keeps no rows of its own. A selection change takes the lowest
 * selected row and has its picture read on previewJob_, with the result posted back to the
 * window's thread. There previewGeneration_ and pendingPreview_ decide which result is shown and
 * what is read next. disableControls_ holds back edits while a job runs.
 */
#include "cliptools/shared/QDCAppDelegate.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QUrl>
#include <QVBoxLayout>

#include "cliptools/shared/ClipPictures.h"
#include "platform/desktop/FilePanels.h"
#include "platform/qt/QtPicture.h"

namespace tl {

QVariant FileListTableModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    size_t row = size_t(index.row());
    if (index.column() == 0) return QString::fromStdString(QDCFileList::countText(row));
    return QString::fromStdString(list_.nameText(row));
}

QVariant FileListTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
    return section == 0 ? tr("#") : tr("File");
}

FileTableView::FileTableView(QWidget* parent) : QTableView(parent) {
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(true);
}

void FileTableView::paintEvent(QPaintEvent* e) {
    // The base class paints first, so the hint lies on top of the empty table; it goes to the
    // viewport because that is the surface a scroll area's paint event is for.
    QTableView::paintEvent(e);
    if (emptyHint_.isEmpty() || !model() || model()->rowCount() > 0) return;
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.drawText(viewport()->rect().adjusted(12, 12, -12, -12), Qt::AlignCenter | Qt::TextWordWrap, emptyHint_);
}

void FileTableView::dragEnterEvent(QDragEnterEvent* e) {
    if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

// The base view would ask the model whether the spot under the pointer takes a drop, and this
// model offers none; accepting here lets files land anywhere on the table.
void FileTableView::dragMoveEvent(QDragMoveEvent* e) {
    if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void FileTableView::dropEvent(QDropEvent* e) {
    QStringList paths;
    for (const QUrl& url : e->mimeData()->urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
    bool accepted = false;
    // The receiver writes its answer through the pointer to this local, so the connection has to
    // be direct: a queued one would run after dropEvent has returned. With no receiver, accepted
    // stays false and the drop is ignored.
    if (!paths.isEmpty()) emit filesDropped(paths, &accepted);
    if (accepted)
        e->acceptProposedAction();
    else
        e->ignore();
}

QDCAppDelegate::QDCAppDelegate(FileListKind kind, QWidget* parent) : QMainWindow(parent), list_(kind) {
    model_ = new FileListTableModel(list_, this);
    list_.setChangeHandler([this] { reloadTable(); });

    fileTable_ = new FileTableView;
    fileTable_->setModel(model_);
    fileTable_->setSelectionBehavior(QAbstractItemView::SelectRows);
    fileTable_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    fileTable_->verticalHeader()->hide();
    fileTable_->horizontalHeader()->setStretchLastSection(true);
    fileTable_->setColumnWidth(0, 56);
    connect(fileTable_, &FileTableView::filesDropped, this,
            [this](const QStringList& paths, bool* accepted) { *accepted = acceptFileDrop(paths); });
    // setModel creates the selection model, so this connection must come after it; a later
    // setModel would bring a new selection model without the connection.
    connect(fileTable_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { selectionChanged(); });

    imageView_ = new PictureView(QColor(0x20, 0x20, 0x20));
    imageView_->setMinimumSize(240, 180);

    exportProgress_ = new QProgressBar;
    exportProgress_->setRange(0, 100);
    exportProgress_->hide();

    auto* split = new QSplitter;
    split->addWidget(fileTable_);
    split->addWidget(imageView_);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    split->setSizes({460, 300});

    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->addWidget(split, 1);
    controls_ = new QVBoxLayout;
    layout->addLayout(controls_);
    layout->addWidget(exportProgress_);
    setCentralWidget(central);

    const bool movies = kind == FileListKind::Movies;
    fileTable_->setEmptyHint(movies ? tr("Drop movies here or use File \u25b8 Add Files\u2026")
                                    : tr("Drop pictures, clip packages or frame folders here or use File \u25b8 Add "
                                         "Files\u2026"));
    QMenu* file = menuBar()->addMenu(tr("&File"));
    addFilesAction_ = file->addAction(tr("Add Files\u2026"), QKeySequence::Open, this, [this] { addFiles(); });
    // For movies addFolderAction_ stays null, which refreshEditActions checks before use.
    if (!movies)
        addFolderAction_ = file->addAction(tr("Add Clip Package or Frame Folder\u2026"), QKeySequence("Ctrl+Shift+O"),
                                           this, [this] { addFolder(); });
    file->addSeparator();
    quitAction_ = file->addAction(tr("Quit"), QKeySequence::Quit, this, [this] { close(); });
    quitAction_->setMenuRole(QAction::QuitRole);

    QMenu* edit = menuBar()->addMenu(tr("&Edit"));
    undoAction_ = edit->addAction(tr("Undo"), QKeySequence::Undo, this, [this] {
        list_.oUndoManager().undo();
        refreshEditActions();
    });
    redoAction_ = edit->addAction(tr("Redo"), QKeySequence::Redo, this, [this] {
        list_.oUndoManager().redo();
        refreshEditActions();
    });
    edit->addSeparator();
    deleteAction_ = edit->addAction(tr("Delete"), QKeySequence::Delete, this, [this] { deleteSelected(); });
    reverseAction_ = edit->addAction(tr("Reverse Order"), this, [this] { sortDsc(); });
    sortAction_ = edit->addAction(tr("Sort by Name"), this, [this] { sortAsc(); });
    for (QAction* a : {undoAction_, redoAction_, deleteAction_}) a->setShortcutContext(Qt::WindowShortcut);

    // The export progress follows the five notifications, from whatever thread they were posted.
    auto& center = NotificationCenter::defaultCenter();
    // The observers are registered with this as their owner, so that the destructor can remove
    // them in one call before the widgets they use go away.
    center.addObserver("ProcedureExportProgressStarted", [this](const Notification&) {
        exportProgress_->setRange(0, 100);
        exportProgress_->setValue(0);
        exportProgress_->show();
    }, this);
    center.addObserver("ProcedureExportProgressPercent", [this](const Notification& n) {
        exportProgress_->setValue(int(n.numberValue()));
    }, this);
    center.addObserver("ProcedureExportProgressStopped", [this](const Notification&) { exportProgress_->hide(); }, this);
    center.addObserver("ProcedureExportProgressStartedIndefinit", [this](const Notification&) {
        // A range of 0 to 0 turns QProgressBar into a busy indicator; the handler below restores
        // the 0 to 100 that percentages need.
        exportProgress_->setRange(0, 0);
    }, this);
    center.addObserver("ProcedureExportProgressStoppedIndefinit", [this](const Notification&) {
        exportProgress_->setRange(0, 100);
    }, this);

    resize(760, 520);
    refreshEditActions();
}

QDCAppDelegate::~QDCAppDelegate() {
    // The observers and the preview worker both hold this pointer, so the observers are removed
    // and the worker is waited for while the members still exist. A result still queued for this
    // window is discarded by Qt when the QObject is destroyed.
    NotificationCenter::defaultCenter().removeObserversOfOwner(this);
    previewJob_.join();
}

void QDCAppDelegate::reloadTable() {
    model_->reload();
    refreshEditActions();
}

void QDCAppDelegate::refreshEditActions() {
    bool idle = !disableControls_;
    bool selected = fileTable_->selectionModel() && fileTable_->selectionModel()->hasSelection();
    undoAction_->setEnabled(idle && list_.oUndoManager().canUndo());
    redoAction_->setEnabled(idle && list_.oUndoManager().canRedo());
    // trimmed() drops the space left when there is no action name: "Undo " becomes "Undo", while
    // "Add Files" gives "Undo Add Files".
    undoAction_->setText(tr("Undo %1").arg(QString::fromStdString(list_.oUndoManager().undoActionName())).trimmed());
    redoAction_->setText(tr("Redo %1").arg(QString::fromStdString(list_.oUndoManager().redoActionName())).trimmed());
    deleteAction_->setEnabled(idle && selected);
    addFilesAction_->setEnabled(idle);
    if (addFolderAction_) addFolderAction_->setEnabled(idle);
    reverseAction_->setEnabled(idle && selectedRows().size() > 1);
    // Sort works without a selection, on the whole list, so it asks for two entries; Reverse acts
    // on the selected rows alone and asks for two of those.
    sortAction_->setEnabled(idle && list_.size() > 1);
}

// Until this has run both buttons are null, which setDisableControls allows for. Stop begins
// disabled because no job is running yet; setDisableControls then keeps the two buttons opposite.
void QDCAppDelegate::addJobRow(QLabel* text, const QString& startTitle, std::function<void()> start,
                               std::function<void()> stop) {
    startButton_ = new QPushButton(startTitle);
    stopButton_ = new QPushButton(tr("Stop"));
    stopButton_->setEnabled(false);
    connect(startButton_, &QPushButton::clicked, this, std::move(start));
    connect(stopButton_, &QPushButton::clicked, this, std::move(stop));
    auto* row = new QHBoxLayout;
    row->addWidget(text, 1);
    row->addWidget(startButton_);
    row->addWidget(stopButton_);
    controls_->addLayout(row);
}

void QDCAppDelegate::setDisableControls(bool disable) {
    disableControls_ = disable;
    if (startButton_) startButton_->setEnabled(!disable);
    if (stopButton_) stopButton_->setEnabled(disable);
    fileTable_->setAcceptDrops(!disable);
    fileTable_->viewport()->setAcceptDrops(!disable);
    refreshEditActions();
}

// Returns the rows in ascending order without repeats, which the callers rely on: deleteRows walks
// them backwards and selectionChanged takes the first.
std::set<size_t> QDCAppDelegate::selectedRows() const {
    std::set<size_t> rows;
    if (!fileTable_->selectionModel()) return rows;
    for (const QModelIndex& i : fileTable_->selectionModel()->selectedRows()) rows.insert(size_t(i.row()));
    return rows;
}

void QDCAppDelegate::selectRows(const std::vector<size_t>& rows) {
    QItemSelection sel;
    // Both columns are selected because the selection model's selectedRows() reports a row only
    // when all its columns are. Gathering the rows first makes it one selection change, hence one
    // preview request.
    for (size_t r : rows) sel.select(model_->index(int(r), 0), model_->index(int(r), 1));
    fileTable_->selectionModel()->select(sel, QItemSelectionModel::ClearAndSelect);
    if (!rows.empty()) fileTable_->scrollTo(model_->index(int(rows.back()), 0));
}

void QDCAppDelegate::deleteSelected() {
    if (disableControls_) return;
    list_.deleteRows(selectedRows());
    fileTable_->clearSelection();
    refreshEditActions();  // the step is complete only now
}

void QDCAppDelegate::sortDsc() {
    if (disableControls_) return;
    // The rows are copied first because the list's change notification resets the model, which
    // drops the selection; the same positions are then selected again, now holding the reversed
    // entries.
    auto rows = selectedRows();
    list_.sortDscAtIndexes(rows);
    selectRows(std::vector<size_t>(rows.begin(), rows.end()));
    refreshEditActions();
}

void QDCAppDelegate::sortAsc() {
    if (disableControls_) return;
    auto rows = selectedRows();
    // An empty set means the whole list. A single selected row is turned into that too, since
    // sorting one entry would do nothing: with 1 row chosen out of 10, all 10 are sorted.
    list_.sortAscAtIndexes(rows.size() > 1 ? rows : std::set<size_t>{});
    refreshEditActions();
}

void QDCAppDelegate::addFiles() {
    if (disableControls_) return;
    FilePanelRequest r;
    if (list_.kind() == FileListKind::Movies) {
        r.title = "Add Movies";
        r.fileTypesName = "Movies";
        r.allowedFileTypes = {"mov", "mp4", "m4v", "avi", "mkv", "mpg", "mpeg", "webm", "wmv", "flv", "3gp", "mts", "m2ts", "dv"};
    } else {
        r.title = "Add Pictures";
        r.fileTypesName = "Pictures";
        r.allowedFileTypes = {"jpg", "jpeg", "tif", "tiff", "gif", "png"};
    }
    QStringList paths;
    for (const std::string& p : runOpenPanelForFiles(r)) paths << QString::fromStdString(p);
    // Panel choices go through the drop path, so they get the same checks, undo step and
    // selection.
    if (!paths.isEmpty()) acceptFileDrop(paths);
}

void QDCAppDelegate::addFolder() {
    if (disableControls_) return;
    FilePanelRequest r;
    r.title = "Add Clip Package or Frame Folder";
    r.canChooseDirectories = true;
    if (auto folder = runOpenPanel(r)) acceptFileDrop({QString::fromStdString(*folder)});
}

bool QDCAppDelegate::acceptFileDrop(const QStringList& paths) {
    if (disableControls_) return false;
    std::vector<std::string> names;
    for (const QString& p : paths) names.push_back(p.toStdString());
    DropResult r = list_.acceptDrop(names);
    // A drop can be accepted yet append nothing, such as a folder dropped on a movie list; the
    // selection is then left as it was.
    if (r.accepted && !r.appendedRows.empty()) selectRows(r.appendedRows);
    refreshEditActions();
    return r.accepted;
}

void QDCAppDelegate::selectionChanged() {
    refreshEditActions();
    auto rows = selectedRows();
    showImagePreview(rows.empty() ? -1 : int(*rows.begin()));
}

void QDCAppDelegate::showImagePreview(int row) {
    // Raising the generation makes the result of a read still under way stale, and clearing the
    // pending path cancels a waiting one, so neither can overwrite what this call shows.
    ++previewGeneration_;
    pendingPreview_.clear();
    if (row < 0 || size_t(row) >= list_.size()) return setPreviewImage(QImage());
    loadPreview(list_.fileNamesArray()[size_t(row)]);
}

QDCAppDelegate::Preview QDCAppDelegate::readPreview(const std::string& path) const {
    PicturePtr picture = loadCoverPicture(path, 600);
    return Preview{picture ? imageFromPicture(*picture) : QImage(), QString()};
}

// One reader at a time, off the window's thread: a selection that changes while an entry is read
// waits for it, and only the latest selection is read next.
void QDCAppDelegate::loadPreview(const std::string& path) {
    if (previewJob_.isRunning()) {
        pendingPreview_ = path;
        return;
    }
    // The number is copied here, on the window's thread, and compared when the result comes back.
    // Say A is read under 1 while B and then C are selected: the number is now 3 and C is pending,
    // so A's picture is dropped and C is read under 3.
    uint64_t generation = previewGeneration_;
    previewJob_.start([this, path, generation] {
        Preview preview = readPreview(path);
        QMetaObject::invokeMethod(this, [this, preview, generation] {
            // The finished worker is joined before anything else, since loadPreview below may
            // start the same job again.
            previewJob_.join();
            if (generation == previewGeneration_) showPreview(preview);
            if (!pendingPreview_.empty()) {
                std::string next = std::move(pendingPreview_);
                pendingPreview_.clear();
                loadPreview(next);
            }
        }, Qt::QueuedConnection);
    });
}

void QDCAppDelegate::setPreviewImage(const QImage& image) {
    imageView_->setImage(image);
}

void QDCAppDelegate::closeEvent(QCloseEvent* e) {
    QMainWindow::closeEvent(e);
    // Closing the window ends the program.
    if (e->isAccepted()) QApplication::quit();
}

} // namespace tl
