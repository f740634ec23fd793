/*
 * Puts a dialog in front of a batch controller that holds the image list, the grid, the options
 * and the running job. Buttons, fields and drops call the controller, and reloadTable or
 * syncFromModel then copies its state back into the widgets. The controller's state callback also
 * ends in syncFromModel, which is how news from the worker reaches the screen. While such a
 * refresh runs, syncing_ keeps the changed fields from being taken for user input. The destructor
 * takes the registered job out again while the controller still exists.
 */
#include "app/BatchSheet.h"

#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMimeData>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <set>

#include "app/TLController.h"
#include "app/TLDefaults.h"
#include "app/TLJobRegistry.h"
#include "engine/TLMatrix.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/qt/QtPicture.h"

namespace {

constexpr int kPreviewSide = 220;

// Keeps the order of the drop and leaves out what is not a local file: two files and a web link
// give two paths. Missing mime data or no URLs gives an empty list, which the callers hand to the
// controller to judge.
std::vector<std::string> localPaths(const QMimeData* mime) {
    std::vector<std::string> paths;
    if (!mime || !mime->hasUrls()) return paths;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
    return paths;
}

} // namespace

BatchSheet::BatchSheet(tl::TLMatrix& matrix, QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("Batch Mosaic Job"));
    setWindowModality(Qt::WindowModal);
    resize(820, 520);
    // Made before anything is connected, since the handlers below and the closing reloadTable() go
    // straight to batch_.
    batch_ = std::make_unique<tl::TLBatchPanelController>(matrix);

    imagesTable_ = new QTableWidget(0, 2);
    imagesTable_->setHorizontalHeaderLabels({tr("#"), tr("Image File")});
    imagesTable_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    imagesTable_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    imagesTable_->verticalHeader()->hide();
    imagesTable_->setSelectionBehavior(QAbstractItemView::SelectRows);
    imagesTable_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    imagesTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    imagesTable_->setTextElideMode(Qt::ElideLeft);  // the file name stays in sight
    imagesTable_->setAcceptDrops(true);
    // Drag events land on the viewport inside the table, so the viewport has to accept drops and
    // carry the filter that answers them.
    imagesTable_->viewport()->setAcceptDrops(true);
    imagesTable_->viewport()->installEventFilter(this);

    addImages_ = new QPushButton(tr("Add Images..."));
    addFolder_ = new QPushButton(tr("Add Folder..."));
    remove_ = new QPushButton(tr("Remove Selected"));
    clear_ = new QPushButton(tr("Clear List"));
    auto* listButtons = new QHBoxLayout;
    for (QPushButton* b : {addImages_, addFolder_, remove_, clear_}) listButtons->addWidget(b);
    listButtons->addStretch(1);
    auto* left = new QVBoxLayout;
    left->addWidget(imagesTable_, 1);
    left->addLayout(listButtons);

    onePic_ = new QLabel;
    onePic_->setFixedSize(kPreviewSide, kPreviewSide);
    onePic_->setAlignment(Qt::AlignCenter);
    onePic_->setFrameShape(QFrame::StyledPanel);

    columns_ = new QSpinBox;
    rows_ = new QSpinBox;
    for (QSpinBox* f : {columns_, rows_}) {
        f->setRange(1, 1000);
        // valueChanged waits until the entry is finished. Typing 120 sends 120 once; with tracking
        // on it would send 1, 12 and 120 and make a preview for each.
        f->setKeyboardTracking(false);
    }
    outputWidth_ = new QSpinBox;
    outputWidth_->setRange(1, 100000);
    outputWidth_->setSuffix(tr(" px"));
    outputWidth_->setKeyboardTracking(false);
    addGrid_ = new QCheckBox(tr("Add grid lines"));
    useCorrections_ = new QCheckBox(tr("Use correction and blending"));
    auto* options = new QFormLayout;
    options->addRow(tr("Columns:"), columns_);
    options->addRow(tr("Rows:"), rows_);
    options->addRow(tr("Output width:"), outputWidth_);
    options->addRow(addGrid_);
    options->addRow(useCorrections_);

    outputFolder_ = new QLabel;
    outputFolder_->setWordWrap(true);
    outputFolder_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    chooseOutput_ = new QPushButton(tr("Choose..."));
    showOutput_ = new QPushButton(tr("Show in File Manager"));
    auto* folderButtons = new QHBoxLayout;
    folderButtons->addWidget(chooseOutput_);
    folderButtons->addWidget(showOutput_);
    auto* folderBox = new QGroupBox(tr("Output folder"));
    auto* folderLayout = new QVBoxLayout(folderBox);
    folderLayout->addWidget(outputFolder_);
    folderLayout->addLayout(folderButtons);

    auto* right = new QVBoxLayout;
    right->addWidget(onePic_, 0, Qt::AlignHCenter);
    right->addLayout(options);
    right->addWidget(folderBox);
    right->addStretch(1);

    auto* top = new QHBoxLayout;
    top->addLayout(left, 1);
    top->addLayout(right);

    status_ = new QLabel;
    help_ = new QPushButton(tr("?"));
    help_->setToolTip(tr("Help"));
    // The width is taken from the height, so the one-character button comes out nearly square in
    // any style.
    help_->setFixedWidth(help_->sizeHint().height() + 8);
    stop_ = new QPushButton(tr("Stop"));
    close_ = new QPushButton(tr("Close"));
    start_ = new QPushButton(tr("Make Mosaics"));
    start_->setDefault(true);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(help_);
    bottom->addWidget(status_, 1);
    bottom->addWidget(stop_);
    bottom->addWidget(close_);
    bottom->addWidget(start_);

    // Setting this layout on the dialog makes the dialog the parent of the widgets in the nested
    // layouts. They were created without a parent, so this is also what gets them deleted with the
    // sheet.
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addLayout(bottom);

    // The worker's changes arrive queued on the main thread; the sheet may be gone by then.
    QPointer<BatchSheet> self(this);
    batch_->setStateChanged([self] {
        if (self) self->syncFromModel();
    });

    connect(addImages_, &QPushButton::clicked, this, [this] {
        batch_->addImagesDialogue();
        reloadTable();
    });
    connect(addFolder_, &QPushButton::clicked, this, [this] {
        batch_->addFolderDialogue();
        reloadTable();
    });
    // The selection is cleared because row numbers shift on removal: with rows 1 and 2 of 4 taken
    // out, a row 1 still selected would now mean the former row 3.
    connect(remove_, &QPushButton::clicked, this, [this] {
        batch_->removeSelectedFromList(selectedRows());
        imagesTable_->clearSelection();
        reloadTable();
    });
    connect(clear_, &QPushButton::clicked, this, [this] {
        batch_->clearAllList();
        reloadTable();
    });
    connect(imagesTable_, &QTableWidget::itemSelectionChanged, this, &BatchSheet::displaySelectedImage);
    // The preview depends on the grid, so it is made again for the new count. With syncing_ set
    // the value has just come from the controller and must not be sent back.
    connect(columns_, &QSpinBox::valueChanged, this, [this](int v) {
        if (syncing_) return;
        batch_->setXTiles(v);
        displaySelectedImage();
    });
    connect(rows_, &QSpinBox::valueChanged, this, [this](int v) {
        if (syncing_) return;
        batch_->setYTiles(v);
        displaySelectedImage();
    });
    // The width and the two check boxes below go to the controller without a new preview, unlike
    // the grid fields above.
    connect(outputWidth_, &QSpinBox::valueChanged, this, [this](int v) {
        if (!syncing_) batch_->setOutputWidth(v);
    });
    connect(addGrid_, &QCheckBox::toggled, this, [this](bool on) {
        if (!syncing_) batch_->setAddGrid(on);
    });
    connect(useCorrections_, &QCheckBox::toggled, this, [this](bool on) {
        if (!syncing_) batch_->setUseCorrections(on);
    });
    connect(chooseOutput_, &QPushButton::clicked, this, [this] { batch_->selectOutputFolderDialogue(); });
    connect(showOutput_, &QPushButton::clicked, this, [this] { batch_->showOutputFolderInFinder(); });
    connect(help_, &QPushButton::clicked, this, [this] { batch_->showHelp(); });
    // The refresh straight after the start locks the list and the options at once instead of
    // waiting for the first queued change.
    connect(start_, &QPushButton::clicked, this, [this] {
        batch_->mosaicAllImagesAction();
        syncFromModel();
    });
    connect(stop_, &QPushButton::clicked, this, [this] { batch_->stopBatchAction(); });
    connect(close_, &QPushButton::clicked, this, &BatchSheet::closeSheet);

    reloadTable();
}

// The registry entry goes first because its functions reach batch_ through this. The callback is
// then cleared by hand: its QPointer turns null only in the base class destructor, which runs
// after batch_ and the other members are destroyed.
BatchSheet::~BatchSheet() {
    if (jobs_) jobs_->remove(batchJob_);  // stops and joins a running job first
    batch_->setStateChanged({});
}

// The entry captures this, so it is valid only while the sheet lives, and the registry must
// outlive the sheet for the destructor to remove it by batchJob_. Without this call jobs_ stays
// null and the sheet works unregistered.
void BatchSheet::registerJobs(tl::TLJobRegistry& jobs) {
    jobs_ = &jobs;
    batchJob_ = jobs.add({"Batch", [this] { return batch_->batchIsRunning(); }, [this] { batch_->stopBatchAction(); },
                          [this] { batch_->waitForJob(); }});
}

// The controller takes up its opening state before the controls copy it, so the sheet does not
// appear with old values. open() returns at once and does not wait for the user.
void BatchSheet::showSheet(float colorCorrection, float colorBlending) {
    batch_->prepareToShow(colorCorrection, colorBlending);
    syncFromModel();
    open();
}

// done() is called directly because reject() leads back here and would recurse. The sheet is only
// hidden, not deleted, so a worker that is still ending can go on reporting to it.
void BatchSheet::closeSheet() {
    batch_->closeSheet();
    if (onClose_) onClose_();
    done(0);
}

// Escape and the window's close button close the sheet the same way.
void BatchSheet::reject() { closeSheet(); }

// Checks for a running job and a valid drop here as well, because callers other than the event
// filter can come in. A refused drop leaves the list untouched.
bool BatchSheet::dropPaths(const std::vector<std::string>& paths) {
    if (batch_->batchIsRunning() || !batch_->validateDrop(paths)) return false;
    const bool taken = batch_->addPaths(paths);
    reloadTable();
    return taken;
}

// Returning true for the drag and drop events keeps the table's own item dropping from seeing
// them. Events of other kinds and other objects go on to QDialog.
bool BatchSheet::eventFilter(QObject* watched, QEvent* event) {
    if (watched == imagesTable_->viewport()) {
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
            // Enter and move events both derive from QDropEvent, so one cast serves the two.
            auto* drag = static_cast<QDropEvent*>(event);
            if (!batch_->batchIsRunning() && batch_->validateDrop(localPaths(drag->mimeData()))) {
                drag->setDropAction(Qt::CopyAction);
                drag->accept();
            } else {
                drag->ignore();
            }
            return true;
        }
        if (event->type() == QEvent::Drop) {
            auto* drop = static_cast<QDropEvent*>(event);
            if (dropPaths(localPaths(drop->mimeData()))) {
                drop->setDropAction(Qt::CopyAction);
                drop->accept();
            } else {
                drop->ignore();
            }
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// The set gives ascending row numbers without duplicates, whatever the order of the clicks: row 4
// and then row 1 give {1, 4}.
std::vector<int> BatchSheet::selectedRows() const {
    std::set<int> rows;
    for (const QModelIndex& index : imagesTable_->selectionModel()->selectedRows()) rows.insert(index.row());
    return {rows.begin(), rows.end()};
}

// Row i must show image i, since removal and preview use the row number as index into the list.
// The first column counts from 1 for the reader.
void BatchSheet::reloadTable() {
    const auto& images = batch_->imagesForJobArray();
    // Holds back itemSelectionChanged while the rows are replaced, so no preview is made from a
    // half-filled table. The call after the loop stands in for it.
    const QSignalBlocker block(imagesTable_);
    imagesTable_->clearContents();
    imagesTable_->setRowCount(int(images.size()));
    for (int i = 0; i < int(images.size()); ++i) {
        auto* number = new QTableWidgetItem(QString::number(i + 1));
        number->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        imagesTable_->setItem(i, 0, number);
        auto* path = new QTableWidgetItem(QString::fromStdString(images[i]));
        path->setToolTip(path->text());
        imagesTable_->setItem(i, 1, path);
    }
    displaySelectedImage();
    syncFromModel();
}

// A preview needs exactly one selected row; none or several clear it. The bound check covers a row
// that lies past the end of the current list.
void BatchSheet::displaySelectedImage() {
    if (batch_->batchIsRunning()) return;  // the job shows the picture it works on
    const auto rows = selectedRows();
    const auto& images = batch_->imagesForJobArray();
    if (rows.size() == 1 && rows[0] < int(images.size()))
        batch_->setPreviewPicture(batch_->makeBatchPicture(images[rows[0]]));
    else
        batch_->setPreviewPicture(nullptr);
}

// The setters below emit the same signals as the user's edits, and syncing_ makes the handlers
// drop them. The flag is lowered before the labels and the picture, which feed nothing back.
void BatchSheet::syncFromModel() {
    syncing_ = true;
    const bool running = batch_->batchIsRunning();
    if (jobs_) jobs_->setRunning(batchJob_, running);
    columns_->setValue(batch_->xTiles());
    rows_->setValue(batch_->yTiles());
    outputWidth_->setValue(batch_->outputWidth());
    addGrid_->setChecked(batch_->addGrid());
    useCorrections_->setChecked(batch_->useCorrections());
    syncing_ = false;

    const std::string& out = batch_->batchOutPath();
    outputFolder_->setText(out.empty() ? tr("No folder chosen") : QString::fromStdString(out));
    status_->setText(QString::fromStdString(batch_->statusText()));
    if (auto pic = batch_->previewPicture()) {
        const QPixmap pixmap = QPixmap::fromImage(tl::imageFromPicture(*pic));
        // Fits the picture into the square without distortion: 440 by 220 is shown as 220 by 110.
        onePic_->setPixmap(pixmap.scaled(onePic_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    } else {
        onePic_->clear();
    }

    // The list and the options stay as they are while the job reads them.
    for (QWidget* w : std::initializer_list<QWidget*>{imagesTable_, addImages_, addFolder_, remove_, clear_, columns_,
                                                      rows_, outputWidth_, addGrid_, useCorrections_, chooseOutput_,
                                                      start_})
        w->setEnabled(!running);
    // Has to follow the loop, which enables these buttons whenever no job runs. Remove also needs
    // a selection, and Clear and Make need a filled list.
    remove_->setEnabled(!running && !imagesTable_->selectionModel()->selectedRows().isEmpty());
    clear_->setEnabled(!running && !batch_->imagesForJobArray().empty());
    start_->setEnabled(!running && !batch_->imagesForJobArray().empty());
    showOutput_->setEnabled(!out.empty());
    stop_->setEnabled(running);
    // Acts on the change from running to idle, not on the idle state, so the refreshes that follow
    // do not wait again.
    if (wasRunning_ && !running) batch_->waitForJob();  // the worker has ended: reap its thread
    wasRunning_ = running;
}

BatchSheet* installBatchSheet(tl::TLController& controller, tl::TLMatrix& matrix, tl::UserDefaults& defaults,
                              QWidget* window) {
    namespace keys = tl::keys;
    // The window owns the sheet as its Qt parent. One sheet is made here and reused at each
    // opening, so its list and options live on between openings.
    auto* sheet = new BatchSheet(matrix, window);
    sheet->registerJobs(controller.jobs());
    auto& batch = sheet->batch();
    batch.setAddGrid(defaults.boolForKey(keys::kBatchUseGridLines));
    batch.setUseCorrections(defaults.boolForKey(keys::kBatchUseCorrections));
    batch.setOutputWidth(int(defaults.integerForKey(keys::kBatchOutputWidth)));
    batch.setBatchOutPath(defaults.stringForKey(keys::kLastBatchOutputPath));
    // The sheet stores this callback itself, so the plain pointer cannot outlast it; defaults is
    // held by reference and must outlive the sheet. An empty output path is not written, which
    // leaves the last stored folder in place.
    sheet->setOnClose([sheet, &defaults] {
        auto& b = sheet->batch();
        defaults.setInteger(b.outputWidth(), keys::kBatchOutputWidth);
        defaults.setBool(b.addGrid(), keys::kBatchUseGridLines);
        defaults.setBool(b.useCorrections(), keys::kBatchUseCorrections);
        if (!b.batchOutPath().empty()) defaults.setString(b.batchOutPath(), keys::kLastBatchOutputPath);
    });
    // The colour values are read at the moment of opening, so the sheet gets the main window's
    // current ones.
    controller.outlets().showBatchJobPanel = [sheet, &controller] {
        sheet->showSheet(controller.colorCorrection(), controller.colorBlending());
    };
    return sheet;
}
