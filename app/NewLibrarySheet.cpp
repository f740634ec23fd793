/*
 * Builds the window-modal dialog in which folders and albums are picked, tile settings edited and
 * a library made, and keeps its widgets in step with model_, library_ and albums_. An edit goes
 * from a widget's signal to the model, and the widgets are then refilled from the model where its
 * answer may differ. Notices from the job and the album loaders come the other way, through
 * SheetView into the sheet's slots, which read the current state afresh. The flag syncing_ is true
 * while code fills widgets, so that the signals this raises are not taken for the user's edits.
 * The widgets have to exist before the first fill, and jobs_ stays null until registerJobs is
 * called.
 */
#include "app/NewLibrarySheet.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "app/TLController.h"
#include "app/TLJobRegistry.h"
#include "app/TLWindowFrame.h"
#include "engine/TLMatrix.h"
#include "platform/desktop/FilePanels.h"
#include "platform/desktop/Workspace.h"
#include "platform/qt/QtPicture.h"

namespace {

// Keys under which an outline item carries its row kind, its group and its album index.
// reloadOutline writes them and the tree's signal handlers read them back, so an item can be
// traced to the model without a lookup table. Qt leaves the numbers from Qt::UserRole up to
// applications.
constexpr int kKindRole = Qt::UserRole + 1;
constexpr int kGroupRole = Qt::UserRole + 2;
constexpr int kIndexRole = Qt::UserRole + 3;

// The job's and the loaders' notices, passed on while the sheet exists.
class SheetView : public tl::TLNewLibraryView, public tl::TLAlbumOutlineListener {
public:
    explicit SheetView(NewLibrarySheet* sheet) : sheet_(sheet) {}
    void statusChanged() override { call(&NewLibrarySheet::statusChanged); }
    void progressChanged() override { call(&NewLibrarySheet::progressChanged); }
    void fileCounterChanged() override { call(&NewLibrarySheet::fileCounterChanged); }
    void previewChanged() override { call(&NewLibrarySheet::previewChanged); }
    void filesTableChanged() override { call(&NewLibrarySheet::filesTableChanged); }
    void interfaceStateChanged() override { call(&NewLibrarySheet::interfaceStateChanged); }
    void endSheet() override { call(&NewLibrarySheet::newLibraryPanelClose); }
    void reloadOutline() override { call(&NewLibrarySheet::reloadOutline); }
    // The three notices that carry a group kind test sheet_ themselves, as call() takes member
    // functions without arguments.
    void expandGroup(tl::TLAlbumGroup::Kind k) override {
        if (sheet_) sheet_->expandGroup(k);
    }
    void startAnimation(tl::TLAlbumGroup::Kind k) override {
        if (sheet_) sheet_->setAlbumsBusy(k, true);
    }
    void stopAnimation(tl::TLAlbumGroup::Kind k) override {
        if (sheet_) sheet_->setAlbumsBusy(k, false);
    }

private:
    // The QPointer becomes null when the sheet is destroyed, so a late notice does nothing. While
    // the body of the sheet's destructor runs it is still set, and notices sent then reach a sheet
    // whose members are alive. The test and the call are two steps, which relies on notices
    // arriving on the sheet's own thread.
    void call(void (NewLibrarySheet::*fn)()) {
        if (sheet_) (sheet_.data()->*fn)();
    }
    QPointer<NewLibrarySheet> sheet_;
};

// Gives a null pixmap for a missing or empty picture. Callers use that to blank a label, and
// showFilePreview tests it to choose the "No tile" text. QPixmap belongs to the GUI thread, so
// this must be called there.
QPixmap pixmapOf(const tl::PictureRef& picture) {
    if (!picture || picture->isEmpty()) return {};
    return QPixmap::fromImage(tl::imageFromPicture(*picture));
}

QSpinBox* spinBox(int lo, int hi) {
    auto* box = new QSpinBox;
    box->setRange(lo, hi);
    // With tracking off, typing 120 gives one valueChanged when the entry is finished, not one
    // each for 1, 12 and 120. Otherwise each digit would go to the model, and syncSettings would
    // rewrite the box under the user's hands.
    box->setKeyboardTracking(false);
    return box;
}

// A time box in tenths of a second, up to one hour. The caller gives the lower limit because a
// skip may be zero while the frame interval may not.
QDoubleSpinBox* secondsBox(double lo) {
    auto* box = new QDoubleSpinBox;
    box->setRange(lo, 3600);
    box->setDecimals(1);
    box->setSuffix(" s");
    box->setKeyboardTracking(false);
    return box;
}

// Collects the local paths among the dragged URLs, in their order, and passes over remote ones. A
// null mime or one without URLs gives an empty list. Whether a path is a folder is not tested
// here: the list goes to the model's validateDrop or acceptDrop for the decision.
std::vector<std::string> droppedFolders(const QMimeData* mime) {
    std::vector<std::string> out;
    if (!mime || !mime->hasUrls()) return out;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile()) out.push_back(url.toLocalFile().toStdString());
    return out;
}

} // namespace

NewLibrarySheet::NewLibrarySheet(tl::TLMatrix& matrix, const tl::UserDefaults& defaults, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(tr("New Library"));
    setWindowModality(Qt::WindowModal);
    resize(900, 640);

    // The order matters: the library gets a plain pointer to the loader, and the model is built
    // from both, so it comes last.
    library_ = std::make_unique<tl::TLNewLibrary>();
    library_->setMatrix(&matrix);
    albums_ = std::make_unique<tl::TLAlbumListLoader>(defaults);
    library_->setAlbumListLoader(albums_.get());
    model_ = std::make_unique<tl::TLNewLibrarySheetModel>(*library_, *albums_, defaults);
    // One object serves as view of the library and listener of the loader. The widget pointers are
    // still null at this point, so no notice may arrive until the widgets below are made.
    auto view = std::make_shared<SheetView>(this);
    library_->setView(view);
    albums_->setListener(view);

    auto* sources = new QSplitter(Qt::Vertical);
    sources->addWidget(makeFolderBox());
    namedLibrariesView_ = new QTreeWidget;
    namedLibrariesView_->setColumnCount(2);
    namedLibrariesView_->setHeaderLabels({tr("Use"), tr("Album")});
    namedLibrariesView_->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    namedLibrariesView_->setRootIsDecorated(true);
    albumsLoading_ = new QProgressBar;
    // A range of 0 to 0 turns the bar into a moving busy sign without a value. setAlbumsBusy shows
    // and hides it.
    albumsLoading_->setRange(0, 0);
    albumsLoading_->setMaximumHeight(6);
    albumsLoading_->setTextVisible(false);
    albumsLoading_->hide();
    albumBox_ = new QGroupBox(tr("Photo library albums"));
    auto* albumBox = albumBox_;
    auto* albumLayout = new QVBoxLayout(albumBox);
    albumLayout->addWidget(namedLibrariesView_);
    albumLayout->addWidget(albumsLoading_);
    sources->addWidget(albumBox);
    // The divider keeps 100 points for each side.
    sources->widget(0)->setMinimumHeight(100);
    albumBox->setMinimumHeight(100);

    auto* middle = new QHBoxLayout;
    // The stretch factors share the width 3:2:3, so 800 pixels come to about 300, 200 and 300
    // where the minimum sizes allow it.
    middle->addWidget(sources, 3);
    middle->addWidget(makeSettingsBox(), 2);
    middle->addWidget(makeFilesBox(), 3);

    statusHint_ = new QLabel;
    statusHint_->setWordWrap(true);
    statusHint_->setMinimumHeight(36);
    libraryCreationProgress_ = new QProgressBar;
    libraryCreationProgress_->setRange(0, 100);
    libraryCreationProgress_->hide();

    auto* helpButton = new QPushButton(tr("Help"));
    exportUsedButton_ = new QPushButton(tr("Export Used Tiles..."));
    exportUnusedButton_ = new QPushButton(tr("Export Unused Tiles..."));
    auto* exportHelpButton = new QPushButton(tr("Export Help"));
    stopButton_ = new QPushButton(tr("Stop"));
    closeButton_ = new QPushButton(tr("Close"));
    makeButton_ = new QPushButton(tr("Make Library..."));
    // Enter presses this button unless another push button of the dialog has the focus.
    makeButton_->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(helpButton);
    buttons->addWidget(exportUsedButton_);
    buttons->addWidget(exportUnusedButton_);
    buttons->addWidget(exportHelpButton);
    buttons->addStretch(1);
    buttons->addWidget(stopButton_);
    buttons->addWidget(closeButton_);
    buttons->addWidget(makeButton_);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(middle, 1);
    layout->addWidget(statusHint_);
    layout->addWidget(libraryCreationProgress_);
    layout->addLayout(buttons);

    connect(helpButton, &QPushButton::clicked, this, &NewLibrarySheet::showHelp);
    connect(exportHelpButton, &QPushButton::clicked, this, &NewLibrarySheet::showHelpForExport);
    connect(exportUsedButton_, &QPushButton::clicked, this, &NewLibrarySheet::exportUsed);
    connect(exportUnusedButton_, &QPushButton::clicked, this, &NewLibrarySheet::exportNotUsed);
    connect(stopButton_, &QPushButton::clicked, this, &NewLibrarySheet::stopMakingProcess);
    connect(closeButton_, &QPushButton::clicked, this, &NewLibrarySheet::newLibraryPanelClose);
    connect(makeButton_, &QPushButton::clicked, this, &NewLibrarySheet::makeNewLibrary);

    // itemChanged fires for changes of text, font and flags too, hence the tests for column 0 and
    // an album row. When setAlbumChecked returns false, the outline is refilled so that the box
    // shows the model's state again.
    connect(namedLibrariesView_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
        if (syncing_ || column != 0 || item->data(0, kKindRole).toInt() != tl::TLAlbumOutlineRow::kAlbum) return;
        const auto group = tl::TLAlbumGroup::Kind(item->data(0, kGroupRole).toInt());
        const size_t row = size_t(item->data(0, kIndexRole).toULongLong());
        if (!model_->setAlbumChecked(group, row, item->checkState(0) == Qt::Checked)) reloadOutline();
    });
    // Shared by expanding and collapsing. The syncing_ test is essential: reloadOutline itself
    // calls setExpanded, and without the test that signal could queue another rebuild, which would
    // queue the next one, without end.
    auto expansion = [this](QTreeWidgetItem* item, bool expanded) {
        if (syncing_ || item->data(0, kKindRole).toInt() != tl::TLAlbumOutlineRow::kGroup) return;
        model_->setGroupExpanded(tl::TLAlbumGroup::Kind(item->data(0, kGroupRole).toInt()), expanded);
        // The rows are made again once Qt has finished with the item.
        QTimer::singleShot(0, this, &NewLibrarySheet::reloadOutline);
    };
    connect(namedLibrariesView_, &QTreeWidget::itemExpanded, this, [expansion](QTreeWidgetItem* i) { expansion(i, true); });
    connect(namedLibrariesView_, &QTreeWidget::itemCollapsed, this,
            [expansion](QTreeWidgetItem* i) { expansion(i, false); });

    // The model takes its starting state before the first fill. The fills come last because
    // syncSettings and reloadFolders end in interfaceStateChanged, which touches buttons and boxes
    // from all parts of the sheet.
    model_->awakeFromNib(defaults);
    syncSettings();
    reloadFolders();
    reloadOutline();
    statusChanged();
    fileCounterChanged();
    interfaceStateChanged();
}

NewLibrarySheet::~NewLibrarySheet() {
    if (jobs_) {
        // The registry's entries hold lambdas that capture this sheet, so they must leave the
        // registry before the sheet is gone. A sheet that was never registered has a null jobs_
        // and relies on the stop and joins below.
        jobs_->remove(makingJob_);
        jobs_->remove(albumsJob_);
    }
    // The job and the loaders end before the model they report to.
    library_->stopMakingProcess();
    library_->join();
    albums_->join();
    // Members are destroyed in reverse order of declaration, so albums_ goes before library_.
    // Clearing the pointer keeps the library from holding the address of a deleted loader.
    library_->setAlbumListLoader(nullptr);
}

QWidget* NewLibrarySheet::makeFolderBox() {
    auto* box = new QGroupBox(tr("Image and clip folders"));
    imageFoldersTable_ = new QTableWidget(0, 2);
    imageFoldersTable_->setHorizontalHeaderLabels({tr("Use"), tr("Folder")});
    imageFoldersTable_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    imageFoldersTable_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    imageFoldersTable_->verticalHeader()->hide();
    imageFoldersTable_->setSelectionBehavior(QAbstractItemView::SelectRows);
    imageFoldersTable_->setSelectionMode(QAbstractItemView::SingleSelection);
    imageFoldersTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // In a Qt item view the drag and drop events go to the viewport, not to the table itself. That
    // is why the viewport accepts drops and why eventFilter compares against it.
    imageFoldersTable_->viewport()->setAcceptDrops(true);
    imageFoldersTable_->viewport()->installEventFilter(this);
    connect(imageFoldersTable_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (syncing_ || item->column() != 0) return;
        // A false answer from the model refills the table, so the check box goes back to what the
        // model holds.
        if (!model_->setFolderChecked(size_t(item->row()), item->checkState() == Qt::Checked)) reloadFolders();
    });
    connect(imageFoldersTable_, &QTableWidget::itemSelectionChanged, this, [this] {
        if (syncing_) return;
        const auto rows = imageFoldersTable_->selectionModel()->selectedRows();
        // The model is told the selected row, or -1 for none. The Remove button depends on this,
        // so the control states are refreshed at once.
        model_->setSelectedFolderRow(rows.isEmpty() ? -1 : rows.front().row());
        interfaceStateChanged();
    });

    // Makes a button whose click runs the given model method and then refills the table. The
    // button also joins folderButtons_, which interfaceStateChanged switches as a group. "Add
    // Folder..." is made by hand because it has to ask for a path first.
    auto button = [this](const QString& title, void (tl::TLNewLibrarySheetModel::*fn)()) {
        auto* b = new QPushButton(title);
        connect(b, &QPushButton::clicked, this, [this, fn] {
            (model_.get()->*fn)();
            reloadFolders();
        });
        folderButtons_.push_back(b);
        return b;
    };
    auto* add = new QPushButton(tr("Add Folder..."));
    connect(add, &QPushButton::clicked, this, &NewLibrarySheet::addImageFolderDialogue);
    folderButtons_.push_back(add);
    removeButton_ = button(tr("Remove"), &tl::TLNewLibrarySheetModel::removeImageFolder);
    auto* row1 = new QHBoxLayout;
    row1->addWidget(add);
    row1->addWidget(removeButton_);
    row1->addWidget(button(tr("Remove Checked"), &tl::TLNewLibrarySheetModel::removeChekedFolders));
    row1->addWidget(button(tr("Remove All"), &tl::TLNewLibrarySheetModel::removeAllFolders));
    auto* row2 = new QHBoxLayout;
    row2->addWidget(button(tr("Check All"), &tl::TLNewLibrarySheetModel::checkOnAllFolders));
    row2->addWidget(button(tr("Uncheck All"), &tl::TLNewLibrarySheetModel::checkOffAllFolders));
    row2->addWidget(button(tr("Invert"), &tl::TLNewLibrarySheetModel::checkInvertFolders));
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(imageFoldersTable_, 1);
    layout->addLayout(row1);
    layout->addLayout(row2);
    return box;
}

QWidget* NewLibrarySheet::makeSettingsBox() {
    auto* box = new QGroupBox(tr("Tiles"));
    aspectMenu_ = new QComboBox;
    // The position in this list is the index exchanged with setAspectMenuIndex and
    // aspectMenuIndex, so the order of the entries must agree with the model's.
    aspectMenu_->addItems({tr("1:1"), tr("4:3"), tr("16:9"), tr("Custom")});
    ratioX_ = spinBox(1, tl::TLNewLibrarySheetModel::kMaxRatio);
    ratioY_ = spinBox(1, tl::TLNewLibrarySheetModel::kMaxRatio);
    layout_ = spinBox(0, tl::TLNewLibrarySheetModel::kMaxLayout);
    layout_->setToolTip(tr("Where the tile is cut from the picture: 4 is the centre"));
    thumbSize_ = spinBox(tl::TLNewLibrarySheetModel::kMinThumbVal, tl::TLNewLibrarySheetModel::kMaxThumbVal);
    thumbSize_->setSuffix(tr(" px"));
    samplingX_ = spinBox(1, tl::TLNewLibrarySheetModel::kMaxSampling);
    samplingY_ = spinBox(1, tl::TLNewLibrarySheetModel::kMaxSampling);
    margin_ = new QDoubleSpinBox;
    margin_->setRange(0, 50);
    margin_->setSuffix(" %");
    margin_->setKeyboardTracking(false);
    offset_ = secondsBox(0);
    offset_->setObjectName("videoOffsetToFirstFrame");
    // The lower limit of 0.1 keeps a zero step between frames out of the model; the two skips may
    // be zero.
    interval_ = secondsBox(0.1);
    tail_ = secondsBox(0);

    auto* ratio = new QHBoxLayout;
    ratio->addWidget(ratioX_);
    ratio->addWidget(new QLabel(":"));
    ratio->addWidget(ratioY_);
    auto* sampling = new QHBoxLayout;
    sampling->addWidget(samplingX_);
    sampling->addWidget(new QLabel("x"));
    sampling->addWidget(samplingY_);
    auto* form = new QFormLayout;
    form->addRow(tr("Aspect:"), aspectMenu_);
    form->addRow(tr("Custom ratio:"), ratio);
    form->addRow(tr("Crop layout:"), layout_);
    form->addRow(tr("Thumb size:"), thumbSize_);
    form->addRow(tr("Margin:"), margin_);
    form->addRow(tr("Sampling:"), sampling);
    form->addRow(tr("Skip at start:"), offset_);
    form->addRow(tr("Frame every:"), interval_);
    form->addRow(tr("Skip at end:"), tail_);

    thumbFrame_ = new QFrame;
    thumbFrame_->setFrameShape(QFrame::StyledPanel);
    thumbFrame_->setMinimumSize(160, 100);
    // The label is a child of the frame without a layout: fitThumbFrame sets its geometry by hand.
    // Since scaled contents fill the label whatever the picture's shape, the proportions shown are
    // those of the geometry.
    onePic_ = new QLabel(thumbFrame_);
    onePic_->setScaledContents(true);
    onePic_->setStyleSheet("background: #2b2b2b;");
    // Installed after onePic_ is made, because a Resize of the frame leads to fitThumbFrame, which
    // moves that label. eventFilter also reads imageFoldersTable_ for each event it sees, so
    // makeFolderBox has to run before this method.
    thumbFrame_->installEventFilter(this);

    auto* layout = new QVBoxLayout(box);
    layout->addLayout(form);
    layout->addWidget(thumbFrame_, 1);
    // These follow the main controls' flag. The three time boxes are left out because the flag for
    // advanced controls governs them.
    settingControls_ = {aspectMenu_, ratioX_, ratioY_, layout_, thumbSize_, samplingX_, samplingY_, margin_};

    connect(aspectMenu_, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (syncing_) return;
        model_->setAspectMenuIndex(i);
        syncSettings();
    });
    // Ties an integer box to a model setter. The value goes to the model, then syncSettings shows
    // what the model holds, so a value the model adjusted is corrected in the box. The syncing_
    // test stops that refill from calling the setters again.
    auto bindInt = [this](QSpinBox* b, void (tl::TLNewLibrarySheetModel::*fn)(int)) {
        connect(b, &QSpinBox::valueChanged, this, [this, fn](int v) {
            if (syncing_) return;
            (model_.get()->*fn)(v);
            syncSettings();
        });
    };
    bindInt(ratioX_, &tl::TLNewLibrarySheetModel::setNewRatioX);
    bindInt(ratioY_, &tl::TLNewLibrarySheetModel::setNewRatioY);
    bindInt(layout_, &tl::TLNewLibrarySheetModel::setNewThumbLayout);
    bindInt(thumbSize_, &tl::TLNewLibrarySheetModel::setNewThumbSize);
    bindInt(samplingX_, &tl::TLNewLibrarySheetModel::setNewSamplingX);
    bindInt(samplingY_, &tl::TLNewLibrarySheetModel::setNewSamplingY);
    connect(margin_, &QDoubleSpinBox::valueChanged, this, [this](double v) {
        if (syncing_) return;
        model_->setMarginPcnt(float(v));
        syncSettings();
    });
    auto bindTime = [this](QDoubleSpinBox* b, void (tl::TLNewLibrarySheetModel::*fn)(double)) {
        connect(b, &QDoubleSpinBox::valueChanged, this, [this, fn](double v) {
            if (syncing_) return;
            (model_.get()->*fn)(v);
            syncSettings();
        });
    };
    bindTime(offset_, &tl::TLNewLibrarySheetModel::setVideoOffsetToFirstFrame);
    bindTime(interval_, &tl::TLNewLibrarySheetModel::setVideoIntervalBetweenFrames);
    bindTime(tail_, &tl::TLNewLibrarySheetModel::setVideoLeftAfterLastFrame);
    return box;
}

QWidget* NewLibrarySheet::makeFilesBox() {
    auto* box = new QGroupBox(tr("Files to index"));
    neededFilesTable_ = new QListWidget;
    // Long paths lose their start, so that the file name shows.
    neededFilesTable_->setTextElideMode(Qt::ElideLeft);
    // With the scroll bar off, rows are kept to the width of the view, which makes the eliding
    // take effect. With one allowed, rows could grow wider than the view instead.
    neededFilesTable_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    fileCounter_ = new QLabel;
    refreshButton_ = new QPushButton(tr("Refresh Image Counter"));
    twoPic_ = new QLabel;
    twoPic_->setFixedSize(200, 150);
    twoPic_->setAlignment(Qt::AlignCenter);
    twoPic_->setStyleSheet("background: #2b2b2b;");
    auto* counterRow = new QHBoxLayout;
    counterRow->addWidget(fileCounter_, 1);
    counterRow->addWidget(refreshButton_);
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(neededFilesTable_, 1);
    layout->addLayout(counterRow);
    layout->addWidget(twoPic_, 0, Qt::AlignHCenter);
    connect(refreshButton_, &QPushButton::clicked, this, &NewLibrarySheet::refreshImageCounter);
    connect(neededFilesTable_, &QListWidget::currentRowChanged, this, &NewLibrarySheet::showFilePreview);
    return box;
}

// Opening and the buttons ---------------------------------------------------------------------------

void NewLibrarySheet::showNewLibraryPanel(const std::vector<std::string>& recentLibraries) {
    // Without an album data file the outline stays, with its one row saying none were found.
    model_->prepareForShowing(recentLibraries);
    // Both lists are refilled because the model has just been prepared and the widgets may show
    // the state of an earlier showing.
    reloadFolders();
    reloadOutline();
    tl::fitWindowToScreen(*this);
    // open() returns at once, unlike exec(), so the caller goes on while the sheet is up. The
    // buttons and notices drive it from here.
    open();
}

void NewLibrarySheet::addImageFolderDialogue() {
    tl::FilePanelRequest r;
    r.title = "Choose Image or Clip Folder";
    r.canChooseDirectories = true;
    // The panel starts in the folder the library last used for saving. If the user cancels, no
    // path comes back and the folder list stays untouched.
    r.directory = library_->lastFolderForSaving();
    const auto path = tl::runOpenPanel(r);
    if (!path) return;
    model_->addImageFolder(*path);
    reloadFolders();
}

// These four pass the command on and repaint nothing themselves. Status, progress and button
// states change when the library's notices arrive through SheetView.
void NewLibrarySheet::makeNewLibrary() { library_->makeNewLibrary(); }
void NewLibrarySheet::stopMakingProcess() { library_->stopMakingProcess(); }
void NewLibrarySheet::exportUsed() { library_->exportUsedRecords(); }
void NewLibrarySheet::exportNotUsed() { library_->exportNotUsedRecords(); }

void NewLibrarySheet::refreshImageCounter() { model_->refreshImageCounter(); }

void NewLibrarySheet::showHelp() { tl::showHelpPage(tl::TLNewLibrarySheetModel::kHelpAnchor); }
void NewLibrarySheet::showHelpForExport() {
    tl::showHelpPage(tl::TLNewLibrarySheetModel::kExportHelpAnchor);
}

// Closes with result 0, which is QDialog::Rejected, and does not pass through the tests in
// reject(). The Close button relies on being disabled at the wrong time, and the endSheet notice
// can close the sheet without being held back. The dialog is hidden, not deleted, so it can be
// shown again.
void NewLibrarySheet::newLibraryPanelClose() { done(0); }

void NewLibrarySheet::reject() {
    // QDialog comes here for both Escape and the window's close box, and returning without the
    // base call leaves the sheet open. The second test keeps these two ways out in step with the
    // Close button when it is disabled for another reason than a running job.
    if (library_->isMaking() || library_->disableCloseButton()) return;
    QDialog::reject();
}

// Binding -------------------------------------------------------------------------------------------

void NewLibrarySheet::reloadFolders() {
    // Filling the table raises itemChanged and selection signals, which would write half-filled
    // state back to the model. The flag is a plain bool that does not nest: a fill started inside
    // another would clear it too early, so the follow-up calls come after it is reset.
    syncing_ = true;
    imageFoldersTable_->setRowCount(int(model_->folderCount()));
    for (size_t i = 0; i < model_->folderCount(); ++i) {
        const tl::TLLibSourceRec& f = model_->folderAt(i);
        auto* check = new QTableWidgetItem;
        // The flags leave out ItemIsEditable, so the cell can be checked and selected but not
        // typed in.
        check->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        check->setCheckState(f.selected() ? Qt::Checked : Qt::Unchecked);
        imageFoldersTable_->setItem(int(i), 0, check);
        // The folder's text comes from albumName(), which may be absent; the cell is then empty.
        auto* path = new QTableWidgetItem(QString::fromStdString(f.albumName().value_or("")));
        path->setToolTip(path->text());
        imageFoldersTable_->setItem(int(i), 1, path);
    }
    imageFoldersTable_->clearSelection();
    syncing_ = false;
    // The selection handler ignored clearSelection because syncing_ was set, so the model is told
    // here. Otherwise it would keep a row number from before the refill, and Remove could act on
    // another folder.
    model_->setSelectedFolderRow(-1);
    interfaceStateChanged();
}

void NewLibrarySheet::reloadOutline() {
    // Turns the model's flat list of rows into a two-level tree. The last group row seen becomes
    // the parent of the album rows after it: group, album, album, group, album gives one top item
    // with two children and a second with one.
    syncing_ = true;
    namedLibrariesView_->clear();
    QTreeWidgetItem* group = nullptr;
    QFont bold = namedLibrariesView_->font();
    bold.setBold(true);
    for (const auto& row : model_->outlineRows()) {
        auto* item = new QTreeWidgetItem;
        item->setData(0, kKindRole, int(row.kind));
        item->setData(0, kGroupRole, int(row.group));
        item->setData(0, kIndexRole, qulonglong(row.albumIndex));
        // An album row with no group before it falls through and becomes a plain top-level item
        // without a check box.
        if (row.kind == tl::TLAlbumOutlineRow::kAlbum && group) {
            item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
            item->setCheckState(0, row.checked ? Qt::Checked : Qt::Unchecked);
            item->setText(1, QString::fromStdString(row.column2));
            group->addChild(item);
            continue;
        }
        item->setText(0, QString::fromStdString(row.column1));
        item->setFont(0, bold);
        item->setFlags(Qt::ItemIsEnabled);
        namedLibrariesView_->addTopLevelItem(item);
        // Spanning and expansion are kept by the view, so they can be set only after the item has
        // been added to the tree.
        item->setFirstColumnSpanned(row.fullWidth);
        if (row.kind == tl::TLAlbumOutlineRow::kGroup) {
            // Shows the arrow even on a group that has no child rows, so that the user can still
            // open it.
            item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
            group = item;
            item->setExpanded(row.expanded);
        } else {
            // Any other row ends the current group, so that later albums are not hung under it by
            // mistake.
            group = nullptr;
        }
    }
    syncing_ = false;
}

// The kind is not needed, because the rebuild takes the expanded state of the groups from the
// model's rows.
void NewLibrarySheet::expandGroup(tl::TLAlbumGroup::Kind) { reloadOutline(); }

void NewLibrarySheet::setAlbumsBusy(tl::TLAlbumGroup::Kind, bool busy) {
    // Counts running loads over all groups, as several may overlap. Two starts give 2, the first
    // stop gives 1 and the bar stays, the second gives 0 and hides it. The floor at 0 matters: if
    // an extra stop led to -1, the next start would reach only 0 and show nothing.
    albumsBusy_ = std::max(0, albumsBusy_ + (busy ? 1 : -1));
    albumsLoading_->setVisible(albumsBusy_ > 0);
    if (jobs_) jobs_->setRunning(albumsJob_, albumsBusy_ > 0);
}

void NewLibrarySheet::registerJobs(tl::TLJobRegistry& jobs) {
    // The registry is kept as a plain pointer and used again in the destructor, so it must outlive
    // the sheet. Call this once: a second call would overwrite the two ids, and the first entries
    // could no longer be removed.
    jobs_ = &jobs;
    makingJob_ = jobs.add({"Library making", [this] { return library_->isMaking(); },
                           [this] { library_->stopMakingProcess(); }, [this] { library_->join(); }});
    // The loaders only read and end by themselves: they are waited for.
    albumsJob_ = jobs.add({"Loading of albums", [this] { return albums_->isRunning(); }, nullptr,
                           [this] { albums_->join(); }});
}

void NewLibrarySheet::syncSettings() {
    // Setting a box to a new value emits valueChanged. Without the flag the first such change
    // would call a model setter and enter this method again while the remaining boxes still show
    // old values.
    syncing_ = true;
    const tl::TLLibraryTileSettings& s = model_->settings();
    aspectMenu_->setCurrentIndex(model_->aspectMenuIndex());
    ratioX_->setValue(s.newRatioX);
    ratioY_->setValue(s.newRatioY);
    layout_->setValue(s.newThumbLayout);
    thumbSize_->setValue(s.newThumbSize);
    samplingX_->setValue(s.newSamplingX);
    samplingY_->setValue(s.newSamplingY);
    margin_->setValue(s.marginPcnt);
    offset_->setValue(s.clipSampling.videoOffsetToFirstFrame);
    interval_->setValue(s.clipSampling.videoIntervalBetweenFrames);
    tail_->setValue(s.clipSampling.videoLeftAfterLastFrame);
    syncing_ = false;
    // The aspect choice decides whether the ratio boxes can be used, and the settings can change
    // the shape of the preview, so both are worked out again.
    interfaceStateChanged();
    fitThumbFrame();
}

void NewLibrarySheet::fitThumbFrame() {
    const QRect inside = thumbFrame_->contentsRect();
    const tl::Rect r = model_->fitThumbFrame(tl::Size{double(inside.width()), double(inside.height())});
    // The model's frame has its origin at the bottom.
    const int h = int(r.size.height);
    // Qt measures from the top, so the offset is what remains above the frame. With 100 available,
    // an origin of 10 from the bottom and a height of 60, y is 100 - 10 - 60 = 30.
    const int y = int(inside.height() - r.origin.y - r.size.height);
    onePic_->setGeometry(inside.x() + int(r.origin.x), inside.y() + y, int(r.size.width), h);
}

void NewLibrarySheet::showFilePreview(int row) {
    // The list reports row -1 when it loses its current item, as when filesTableChanged clears it.
    // Converted to size_t that would be a huge index, so it is stopped here.
    if (row < 0) return;
    const tl::TLLibraryPreview preview = model_->testDisplayImg(size_t(row));
    onePic_->setPixmap(pixmapOf(preview.tile));
    const QPixmap large = pixmapOf(preview.large);
    // Fits the picture inside the label and keeps its shape: 1000 by 200 becomes 200 by 40 in the
    // 200 by 150 label. A null pixmap is not scaled, as Qt would print a warning.
    twoPic_->setPixmap(large.isNull() ? QPixmap() : large.scaled(twoPic_->size(), Qt::KeepAspectRatio));
    twoPic_->setText(large.isNull() ? tr("No tile") : QString());
}

// The job's notices ---------------------------------------------------------------------------------

void NewLibrarySheet::statusChanged() {
    statusHint_->setText(QString::fromStdString(library_->statusHint()));
    // An empty style sheet takes the red away again and returns the text to the normal colour.
    statusHint_->setStyleSheet(library_->statusIsRed() ? "color: rgb(255, 0, 0);" : "");
}

void NewLibrarySheet::progressChanged() {
    libraryCreationProgress_->setVisible(library_->progressShown());
    if (library_->progressIndeterminate()) {
        libraryCreationProgress_->setRange(0, 0);
    } else {
        // An indeterminate spell leaves the range at 0 to 0, so the range is restored before the
        // value is set. The conversion drops the fraction: 99.9 shows as 99.
        libraryCreationProgress_->setRange(0, 100);
        libraryCreationProgress_->setValue(int(library_->progressValue()));
    }
}

void NewLibrarySheet::fileCounterChanged() { fileCounter_->setText(QString::fromStdString(library_->fileCounterText())); }

// The running job and showFilePreview share this label, so it shows whichever wrote last.
void NewLibrarySheet::previewChanged() { onePic_->setPixmap(pixmapOf(library_->previewPicture())); }

void NewLibrarySheet::filesTableChanged() {
    neededFilesTable_->clear();
    const size_t n = library_->neededFilesArray().size();
    // Item i must stay at list row i, because showFilePreview hands the row straight to the model
    // as the file's index. Sorting or filtering the widget would break that match.
    for (size_t i = 0; i < n; ++i) {
        auto* item = new QListWidgetItem(QString::fromStdString(model_->fileRowText(i)));
        item->setToolTip(item->text());
        neededFilesTable_->addItem(item);
    }
}

void NewLibrarySheet::interfaceStateChanged() {
    // Works out the enabled states anew from the library and the model and keeps nothing itself,
    // so it can be called whenever the widgets exist. Later lines override earlier ones for some
    // widgets, so the order counts.
    const tl::TLNewLibrary& lib = *library_;
    // The job's begin and end notices set and clear the main controls' flag.
    if (jobs_) jobs_->setRunning(makingJob_, lib.disableMainControls());
    imageFoldersTable_->setEnabled(!lib.disableFolderTable());
    namedLibrariesView_->setEnabled(!lib.disableIPhotoTable());
    for (QPushButton* b : folderButtons_) b->setEnabled(!lib.disableFolderButtons());
    // Comes after the group loop because this button is also in folderButtons_; the model's answer
    // replaces the group's state.
    removeButton_->setEnabled(model_->enableDeleteButton());
    makeButton_->setEnabled(!lib.disableMakeButton());
    stopButton_->setEnabled(lib.enableStopButton());
    closeButton_->setEnabled(!lib.disableCloseButton());
    for (QWidget* w : settingControls_) w->setEnabled(!lib.disableMainControls());
    // The ratio boxes were set by the loop above and are narrowed here: they also need an aspect
    // choice for which the model leaves them open.
    ratioX_->setEnabled(!lib.disableMainControls() && !model_->disableAspectBoxes());
    ratioY_->setEnabled(ratioX_->isEnabled());
    for (QWidget* w : {static_cast<QWidget*>(offset_), static_cast<QWidget*>(interval_), static_cast<QWidget*>(tail_)})
        w->setEnabled(!lib.disableAdvancedControls());
    refreshButton_->setEnabled(!lib.disableMainControls());
    exportUsedButton_->setEnabled(!lib.disableMainControls());
    exportUnusedButton_->setEnabled(!lib.disableMainControls());
}

// Events --------------------------------------------------------------------------------------------

bool NewLibrarySheet::eventFilter(QObject* watched, QEvent* event) {
    // The Resize is only observed. The next line hands it to the base class, so the frame still
    // handles it in the usual way.
    if (watched == thumbFrame_ && event->type() == QEvent::Resize) fitThumbFrame();
    if (watched != imageFoldersTable_->viewport()) return QDialog::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // The enter and move events both derive from QDropEvent, so one cast serves both cases.
        auto* e = static_cast<QDropEvent*>(event);
        if (!library_->disableFolderTable() && tl::TLNewLibrarySheetModel::validateDrop(droppedFolders(e->mimeData()))) {
            // The action is set to copy instead of taking the proposed one. A source that offered
            // a move is thus not told to remove its folders.
            e->setDropAction(Qt::CopyAction);
            e->accept();
        } else {
            e->ignore();
        }
        // Returning true keeps the event from the table's own drag handling, which could change
        // the answer just given.
        return true;
    }
    case QEvent::Drop: {
        auto* e = static_cast<QDropEvent*>(event);
        // acceptDrop both decides and takes the folders into the model, so the table is refilled
        // only on success.
        if (model_->acceptDrop(droppedFolders(e->mimeData()))) {
            e->setDropAction(Qt::CopyAction);
            e->accept();
            reloadFolders();
        } else {
            e->ignore();
        }
        return true;
    }
    default:
        return QDialog::eventFilter(watched, event);
    }
}

void NewLibrarySheet::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // The frame's own Resize leads to the same calculation through eventFilter. It uses the sizes
    // of the moment, so the repeated call is harmless and the later result stands.
    fitThumbFrame();
}

NewLibrarySheet* installNewLibrarySheet(tl::TLController& controller, tl::TLMatrix& matrix,
                                        const tl::UserDefaults& defaults, QWidget* window) {
    using Recent = tl::TLController::RecentKind;
    // A non-null window becomes the Qt parent and deletes the sheet with itself. The lambdas below
    // hold the bare sheet pointer, so the outlets must not be called after that. The controller's
    // job registry must still exist when the sheet is destroyed.
    auto* sheet = new NewLibrarySheet(matrix, defaults, window);
    sheet->registerJobs(controller.jobs());
    auto& outlets = controller.outlets();
    // The recent list is fetched at each call, so the sheet sees the list as it is when the
    // command is given.
    outlets.showNewLibraryPanel = [&controller, sheet] {
        sheet->showNewLibraryPanel(controller.recentList(Recent::libraries));
    };
    outlets.writeNewLibraryDefaults = [sheet](tl::UserDefaults& d) { sheet->model().writeDefaults(d); };
    outlets.newLibraryImageFolders = [sheet] { return sheet->model().imageFolderPaths(); };
    // This changes the model alone. The folder table shows the added folders at its next refill,
    // which showNewLibraryPanel does on each showing.
    outlets.addNewLibraryImageFolders = [sheet](const std::vector<std::string>& folders) {
        sheet->model().addStoredImageFolders(folders);
    };
    return sheet;
}
