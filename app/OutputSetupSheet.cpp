/*
 * Builds the tabbed dialog for the size, borders, format and video of an export, and keeps it in
 * step with a TLOutputSetup and a TLVideoScenarios that hold the values and do the work. Edits go
 * to the models through setters or the read methods, and change notices come back to
 * syncFromModel, which rewrites the widgets. The queue table and the tab for one queue line have
 * refreshes of their own, reloadQueueTable and syncEditing. These refreshes share the syncing_
 * flag, which keeps the signals they cause from being taken for edits. The install function ties
 * the sheet to the controller's outlets and job registry.
 */
#include "app/OutputSetupSheet.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QHeaderView>
#include <QTabWidget>
#include <QStandardItemModel>
#include <QVBoxLayout>
#include <cmath>

#include "app/TLController.h"
#include "app/TLTableView.h"
#include "app/TLVRectangleSelectorController.h"
#include "app/TLWindowFrame.h"
#include "engine/TLMatrix.h"

namespace {

using tl::TLOutputSettings;
using Side = TLOutputSettings::Side;

QString qs(const std::string& s) { return QString::fromStdString(s); }

QDoubleSpinBox* numberField(double lo, double hi, int decimals) {
    auto* f = new QDoubleSpinBox;
    f->setRange(lo, hi);
    f->setDecimals(decimals);
    // With keyboard tracking off, valueChanged waits for Enter, a step or loss of focus. Typing
    // 120 reports 120 once and not 1, 12 and 120, so the model isn't refreshed in the middle of a
    // number.
    f->setKeyboardTracking(false);
    return f;
}

QSpinBox* intField(int lo, int hi) {
    auto* f = new QSpinBox;
    f->setRange(lo, hi);
    f->setKeyboardTracking(false);
    return f;
}

// A block's four fields (left, bottom, right, top) show 1-based cells; 0 stands for a block not chosen.
void showBlock(QSpinBox* const f[4], const tl::TLCellBlock& b) {
    // The order left, bottom, right, top is shared with readBlock and blockFields, and changing it
    // in one place would swap edges.
    const int64_t values[4] = {b.left, b.bottom, b.right, b.top};
    // One is added in 64 bits and the sum is then limited to what the fields accept: an unset edge
    // of -1 shows as 0 and cell index 4 shows as 5.
    for (int i = 0; i < 4; ++i) f[i]->setValue(int(std::clamp<int64_t>(values[i] + 1, 0, 1000000)));
}

// Reverses showBlock: a field of 0 gives -1, an edge not chosen, and a field of 5 gives index 4.
tl::TLCellBlock readBlock(QSpinBox* const f[4]) {
    return {f[0]->value() - 1, f[1]->value() - 1, f[2]->value() - 1, f[3]->value() - 1};
}

// The typed L B R T fields of a block in a row.
QHBoxLayout* blockFields(QSpinBox* const fields[4]) {
    auto* row = new QHBoxLayout;
    const char* names[4] = {"L", "B", "R", "T"};
    for (int i = 0; i < 4; ++i) {
        row->addWidget(new QLabel(names[i]));
        row->addWidget(fields[i]);
    }
    return row;
}

// A button named for its action, so that tests and the enable rules find it.
QPushButton* actionButton(const QString& title, const char* action) {
    auto* b = new QPushButton(title);
    // The name is the key for button(), which searches the sheet's children for it, so each action
    // needs its own.
    b->setObjectName(action);
    b->setAutoDefault(false);
    return b;
}

void setValue(QDoubleSpinBox* f, double v) {
    // An equal value is skipped so that a refresh leaves the field's text alone. The comparison is
    // exact: a width of 10.1 kept as a float comes back as about 10.1000004, differs from the
    // field, and is set and rounded to 10.10 again.
    if (f->value() != v) f->setValue(v);
}

void setSwatch(QPushButton* button, const tl::TLColor& c) {
    QPixmap swatch(36, 16);
    swatch.fill(QColor::fromRgbF(c.red, c.green, c.blue));
    button->setIcon(QIcon(swatch));
    // The icon size is set to the swatch's own, as a button would otherwise scale the picture down
    // to its style's default.
    button->setIconSize(swatch.size());
}

// The format pop-up's items and their codes (3 is no format).
const std::pair<const char*, int> kFormats[] = {
    {"JPEG", TLOutputSettings::kJPEG},
    {"TIFF", TLOutputSettings::kTIFF},
    {"PSB (Large Photoshop Document)", TLOutputSettings::kPSB},
    {"HTML Table", TLOutputSettings::kHTML},
};

} // namespace

OutputSetupSheet::OutputSetupSheet(tl::TLMatrix& matrix, tl::UserDefaults& defaults, QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("Output Setup"));
    setWindowModality(Qt::WindowModal);
    setup_ = std::make_unique<tl::TLOutputSetup>(matrix, defaults);
    // The scenarios are built on the setup object, so it has to be made first.
    scenarios_ = std::make_unique<tl::TLVideoScenarios>(*setup_);
    selector_ = new TLVRectangleSelectorController(matrix, this);
    // The picker is kept as a function that chooseColor() calls. It gives nothing when the user
    // cancels, which Qt reports as an invalid colour, and otherwise a colour with alpha fixed at
    // 1.
    chooseColor_ = [this](const tl::TLColor& c) -> std::optional<tl::TLColor> {
        const QColor chosen = QColorDialog::getColor(QColor::fromRgbF(c.red, c.green, c.blue), this, tr("Colour"));
        if (!chosen.isValid()) return std::nullopt;
        return tl::TLColor{float(chosen.redF()), float(chosen.greenF()), float(chosen.blueF()), 1.0f};
    };

    tabs_ = new QTabWidget;
    tabs_->addTab(makeSizeTab(), tr("Size"));
    tabs_->addTab(makeBordersTab(), tr("Borders and Grid"));
    tabs_->addTab(makeFormatTab(), tr("Format"));
    tabs_->addTab(makeVideoTab(), tr("Video"));

    exportProgress_ = new QProgressBar;
    exportProgress_->setRange(0, 100);
    exportMovieProgress_ = new QProgressBar;
    exportMovieProgress_->setRange(0, 100);
    exportProgressText_ = new QLabel;
    auto* progress = new QHBoxLayout;
    progress->addWidget(exportProgress_, 1);
    progress->addWidget(exportMovieProgress_, 1);
    progress->addWidget(exportProgressText_);
    exportStatus_ = new QLabel;
    exportStatus_->setObjectName("exportStatus");
    exportStatus_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    progress->addWidget(exportStatus_, 2);

    exportImage_ = new QPushButton(tr("Export Image..."));
    exportFrame_ = new QPushButton(tr("Export Frame..."));
    exportSequence_ = new QPushButton(tr("Export Video Frames..."));
    exportQueue_ = new QPushButton(tr("Export Queue..."));
    stop_ = new QPushButton(tr("Stop"));
    finder_ = new QPushButton(tr("Show in File Manager"));
    close_ = new QPushButton(tr("Close"));
    // Enter presses Export Image unless another auto-default button has the focus.
    exportImage_->setDefault(true);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {exportImage_, exportFrame_, exportSequence_, exportQueue_}) buttons->addWidget(b);
    buttons->addStretch(1);
    for (QPushButton* b : {stop_, finder_, close_}) buttons->addWidget(b);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_);
    layout->addLayout(progress);
    layout->addLayout(buttons);

    // The video fields are read just before an export that uses them.
    connect(exportImage_, &QPushButton::clicked, this, [this] { setup_->exportToFileProcedure_old_2(); });
    connect(exportFrame_, &QPushButton::clicked, this, [this] {
        readVideoFields();
        setup_->exportToFileProcedure();
    });
    connect(exportSequence_, &QPushButton::clicked, this, [this] {
        readVideoFields();
        setup_->exportToMovieSequence();
    });
    connect(exportQueue_, &QPushButton::clicked, this, [this] {
        readVideoFields();
        setup_->exportToMovieQueue();
    });
    connect(stop_, &QPushButton::clicked, this, [this] { setup_->stopExport(); });
    connect(finder_, &QPushButton::clicked, this, [this] { setup_->showOutputInFinder(); });
    // Values typed in the video fields are stored before the sheet hides. This calls done()
    // directly and so skips the tests in reject(); syncFromModel disables the button when closing
    // is locked.
    connect(close_, &QPushButton::clicked, this, [this] {
        readVideoFields();
        done(0);
    });

    // The notices are attached after the tabs and buttons exist, because syncFromModel and
    // reloadQueueTable write to widgets on all of them.
    setup_->settings().setChangeNotice([this](const std::vector<std::string>&) { syncFromModel(); });
    setup_->setStateChanged([this] { syncFromModel(); });
    scenarios_->setReloadTable([this] { reloadQueueTable(); });
    reloadQueueTable();
    syncFromModel();
}

OutputSetupSheet::~OutputSetupSheet() {
    // The job's callbacks and the three notices below capture this, so they are withdrawn before
    // the members go. jobs_ is null if registerJobs was never called; otherwise the registry must
    // still be alive here.
    if (jobs_) jobs_->remove(exportJob_);
    setup_->settings().setChangeNotice({});
    setup_->setStateChanged({});
    scenarios_->setReloadTable({});
}

QWidget* OutputSetupSheet::makeSizeTab() {
    auto* page = new QWidget;
    unitPopUp_ = new QComboBox;
    unitPopUp_->addItems({tr("Pixels"), tr("Inches"), tr("Centimetres")});
    resolution_ = intField(0, 4800);
    widthField_ = numberField(0, 1e6, 2);
    heightField_ = numberField(0, 1e6, 2);
    exportSelectedChecker_ = new QCheckBox(tr("Export only the selected cells"));
    rowColCaptions_ = new QCheckBox(tr("Row and column numbers on every tile"));
    mosaicSizeCaption_ = new QLabel;
    sizesPixels_ = new QLabel;
    sizesInches_ = new QLabel;
    sizesCms_ = new QLabel;
    sizesMb_ = new QLabel;
    sizesPixelsTile_ = new QLabel;
    sizesInchesTile_ = new QLabel;
    sizesCmsTile_ = new QLabel;
    sizeRefusal_ = new QLabel;
    sizeRefusal_->setWordWrap(true);
    sizeRefusal_->setStyleSheet("color: #b00000");

    auto* form = new QFormLayout;
    form->addRow(tr("Units:"), unitPopUp_);
    form->addRow(tr("Resolution (dpi):"), resolution_);
    form->addRow(tr("Width:"), widthField_);
    form->addRow(tr("Height:"), heightField_);
    form->addRow(exportSelectedChecker_);
    form->addRow(rowColCaptions_);
    form->addRow(sizeRefusal_);
    auto* sizes = new QGroupBox;
    auto* grid = new QGridLayout(sizes);
    grid->addWidget(mosaicSizeCaption_, 0, 0);
    grid->addWidget(sizesPixels_, 0, 1);
    grid->addWidget(sizesInches_, 1, 1);
    grid->addWidget(sizesCms_, 2, 1);
    grid->addWidget(sizesMb_, 3, 1);
    grid->addWidget(new QLabel(tr("Tile Size:")), 4, 0);
    grid->addWidget(sizesPixelsTile_, 4, 1);
    grid->addWidget(sizesInchesTile_, 5, 1);
    grid->addWidget(sizesCmsTile_, 6, 1);
    auto* layout = new QHBoxLayout(page);
    layout->addLayout(form);
    layout->addWidget(sizes, 1);

    // The handlers below capture this reference. It names the settings reached through setup_ and
    // not a local copy, so it stays valid after the method returns, for as long as the setup
    // object lives.
    auto& s = setup_->settings();
    connect(unitPopUp_, &QComboBox::currentIndexChanged, this, [this, &s](int i) {
        // syncFromModel sets this box as well, which emits the same signal. The flag lets user
        // edits through and drops those echoes; the other handlers on this tab work alike.
        if (!syncing_) s.setUnitType(i);
    });
    connect(resolution_, &QSpinBox::valueChanged, this, [this, &s](int v) {
        if (!syncing_) s.setResolution(v);
    });
    connect(widthField_, &QDoubleSpinBox::valueChanged, this, [this, &s](double v) {
        if (!syncing_) s.setOWidth(float(v));
    });
    connect(heightField_, &QDoubleSpinBox::valueChanged, this, [this, &s](double v) {
        if (!syncing_) s.setOHeight(float(v));
    });
    connect(exportSelectedChecker_, &QCheckBox::toggled, this, [this, &s](bool on) {
        if (!syncing_) s.setExportSelectedOnly(on);
    });
    connect(rowColCaptions_, &QCheckBox::toggled, this, [this](bool on) {
        if (!syncing_) setup_->setAddRowColCaptions(on);
    });
    return page;
}

QWidget* OutputSetupSheet::makeBordersTab() {
    auto* page = new QWidget;
    auto& s = setup_->settings();
    addBordes_ = new QCheckBox(tr("Add borders"));
    borderColor_ = new QPushButton(tr("Border Colour..."));
    addGridLines_ = new QCheckBox(tr("Add grid lines"));
    gridLinesWidth_ = intField(0, 1000);
    gridColor_ = new QPushButton(tr("Grid Colour..."));
    auto* form = new QFormLayout(page);
    form->addRow(addBordes_);
    // The position in this list is cast to Side, both here and in syncFromModel, so the labels
    // must keep the order of that enum.
    const char* names[4] = {"Left:", "Right:", "Top:", "Bottom:"};
    for (int side = 0; side < 4; ++side) {
        borders_[side] = numberField(0, 1e5, 2);
        form->addRow(tr(names[side]), borders_[side]);
        connect(borders_[side], &QDoubleSpinBox::valueChanged, this, [this, &s, side](double v) {
            if (!syncing_) s.setBorderInUnits(Side(side), float(v));
        });
    }
    form->addRow(borderColor_);
    form->addRow(addGridLines_);
    form->addRow(tr("Grid line width (pixels):"), gridLinesWidth_);
    form->addRow(gridColor_);
    connect(addBordes_, &QCheckBox::toggled, this, [this, &s](bool on) {
        if (!syncing_) s.setAddBordes(on);
    });
    connect(addGridLines_, &QCheckBox::toggled, this, [this, &s](bool on) {
        if (!syncing_) s.setAddGridLines(on);
    });
    connect(gridLinesWidth_, &QSpinBox::valueChanged, this, [this, &s](int v) {
        if (!syncing_) s.setGridLinesWidth(v);
    });
    // The flag tells chooseColor() which of the two colours to read and replace.
    connect(borderColor_, &QPushButton::clicked, this, [this] { chooseColor(true); });
    connect(gridColor_, &QPushButton::clicked, this, [this] { chooseColor(false); });
    return page;
}

QWidget* OutputSetupSheet::makeFormatTab() {
    auto* page = new QWidget;
    fileFormatPopUp_ = new QComboBox;
    // Each item carries its format code as data. Handlers and refreshes go by that code and not by
    // the item's position, so the list can be reordered.
    for (const auto& [title, code] : kFormats) fileFormatPopUp_->addItem(tr(title), code);
    useCorrection_ = new QLabel;
    correctionCaption_ = new QLabel;
    blendingCaption_ = new QLabel;
    useCorrectionHint_ = new QLabel;
    useCorrectionHint_->setWordWrap(true);
    auto* form = new QFormLayout(page);
    form->addRow(tr("File format:"), fileFormatPopUp_);
    form->addRow(useCorrection_);
    form->addRow(correctionCaption_);
    form->addRow(blendingCaption_);
    form->addRow(useCorrectionHint_);
    connect(fileFormatPopUp_, &QComboBox::currentIndexChanged, this, [this](int i) {
        // An index of -1 means no item is current, which happens when the model's code isn't in
        // the list.
        if (syncing_ || i < 0) return;
        setup_->settings().setOutputFormat(fileFormatPopUp_->itemData(i).toInt());
        syncFromModel();  // the file-size caption differs for JPEG
    });
    return page;
}

QWidget* OutputSetupSheet::makeVideoTab() {
    auto* page = new QWidget;
    fps_ = numberField(0.01, 1000, 2);
    offset_ = numberField(-1e6, 1e6, 2);
    beginningDuration_ = numberField(0, 1e5, 2);
    beginningZoom_ = numberField(0, 1e5, 1);
    transitionDuration_ = numberField(0, 1e5, 2);
    endingDuration_ = numberField(0, 1e5, 2);
    endingZoom_ = numberField(0, 1e5, 1);
    beginningCorrection_ = numberField(0, 1, 2);
    beginningBlending_ = numberField(0, 1, 2);
    endingCorrection_ = numberField(0, 1, 2);
    endingBlending_ = numberField(0, 1, 2);
    transitionTypeButton_ = new QComboBox;
    transitionTypeButton_->clear();
    // The item's position is itself the stored speed type, so the titles must stay in the order of
    // those numbers.
    for (const auto& title : tl::transitionTypeTitles()) transitionTypeButton_->addItem(qs(title));
    for (int i = 0; i < 4; ++i) {
        // The upper limit matches the one showBlock clamps to, and 0 has to stay allowed because
        // it shows an edge that isn't chosen.
        viBe_[i] = intField(0, 1000000);
        viEn_[i] = intField(0, 1000000);
    }
    useStillThumbs_ = new QCheckBox(tr("Use the tiles' still pictures as frames"));
    addTextCaptionCheckbox_ = new QCheckBox(tr("Caption on every frame:"));
    addTextCaptionText_ = new QLineEdit;
    reloadProjects_ = new QCheckBox(tr("Each queue line opens its own project"));
    queueCaption_ = new QLabel;

    // The typed fields of a block, then its picker and the matrix's selection.
    auto blockRow = [this](QSpinBox* const fields[4], bool start) {
        auto* row = blockFields(fields);
        auto* pick = actionButton(tr("Select..."), start ? "showRSBeginPanel" : "showRSEndPanel");
        auto* use = actionButton(tr("Use Selection"), start ? "useMatrixSelectionForStart" : "useMatrixSelectionForEnd");
        row->addWidget(pick);
        row->addWidget(use);
        connect(pick, &QPushButton::clicked, this, [this, start] {
            // The scenarios build the request for the chosen end, and the same object later
            // receives the block picked in the selector.
            runRectangleSelector(start ? scenarios_->showRSBeginPanel() : scenarios_->showRSEndPanel());
        });
        connect(use, &QPushButton::clicked, this, [this, start] {
            start ? scenarios_->useMatrixSelectionForStart() : scenarios_->useMatrixSelectionForEnd();
            // The command changes the model's block and not the fields, so they are refreshed
            // here. Otherwise the next edit would read the old block back into the model.
            syncFromModel();
        });
        return row;
    };
    auto* grid = new QGridLayout(page);
    int r = 0;
    // Puts two labelled fields on one row and moves on. It captures the row counter by reference,
    // so rows added by hand between the calls must advance the same counter.
    auto pair = [&](const QString& a, QWidget* wa, const QString& b, QWidget* wb) {
        grid->addWidget(new QLabel(a), r, 0);
        grid->addWidget(wa, r, 1);
        grid->addWidget(new QLabel(b), r, 2);
        grid->addWidget(wb, r, 3);
        ++r;
    };
    pair(tr("Frames per second:"), fps_, tr("Clip offset (s):"), offset_);
    pair(tr("Start hold (s):"), beginningDuration_, tr("Start zoom (%):"), beginningZoom_);
    pair(tr("Start correction:"), beginningCorrection_, tr("Start blending:"), beginningBlending_);
    grid->addWidget(new QLabel(tr("Start cells:")), r, 0);
    grid->addLayout(blockRow(viBe_, true), r++, 1, 1, 3);
    pair(tr("Transition (s):"), transitionDuration_, tr("Speed:"), transitionTypeButton_);
    pair(tr("End hold (s):"), endingDuration_, tr("End zoom (%):"), endingZoom_);
    pair(tr("End correction:"), endingCorrection_, tr("End blending:"), endingBlending_);
    grid->addWidget(new QLabel(tr("End cells:")), r, 0);
    grid->addLayout(blockRow(viEn_, false), r++, 1, 1, 3);
    auto* swap = actionButton(tr("Swap Start and End"), "swapStartAndEnd");
    grid->addWidget(swap, r++, 1);
    connect(swap, &QPushButton::clicked, this, [this] {
        scenarios_->swapStartAndEnd();
        syncFromModel();
    });
    grid->addWidget(useStillThumbs_, r++, 0, 1, 4);
    grid->addWidget(addTextCaptionCheckbox_, r, 0);
    grid->addWidget(addTextCaptionText_, r++, 1, 1, 3);
    grid->addWidget(reloadProjects_, r, 0, 1, 2);
    grid->addWidget(queueCaption_, r++, 2, 1, 2);
    // The queue takes the fifth column beside the fields, over the rows used so far. It is added
    // last because r is only then complete: 12 rows with the present fields.
    grid->addWidget(makeQueueTabs(), 0, 4, r, 1);
    grid->setColumnStretch(4, 1);
    // Every edit reaches the model at once, so a refresh never puts an old value back.
    auto read = [this] {
        // One edit reads the whole tab. Without the test, the first field set by syncFromModel
        // would make this store the old contents of the fields not yet refreshed over the new
        // model values.
        if (!syncing_) readVideoFields();
    };
    for (QDoubleSpinBox* f : {fps_, offset_, beginningDuration_, beginningZoom_, transitionDuration_, endingDuration_,
                              endingZoom_, beginningCorrection_, beginningBlending_, endingCorrection_, endingBlending_})
        connect(f, &QDoubleSpinBox::valueChanged, this, read);
    for (int i = 0; i < 4; ++i) {
        connect(viBe_[i], &QSpinBox::valueChanged, this, read);
        connect(viEn_[i], &QSpinBox::valueChanged, this, read);
    }
    connect(transitionTypeButton_, &QComboBox::currentIndexChanged, this, read);
    connect(useStillThumbs_, &QCheckBox::toggled, this, read);
    connect(reloadProjects_, &QCheckBox::toggled, this, [this](bool on) {
        if (syncing_) return;
        // The scenarios are told after the fields are stored, so they work with the tab's current
        // values.
        readVideoFields();
        scenarios_->setReLoadProjectsInQueue(on);
    });
    connect(addTextCaptionCheckbox_, &QCheckBox::toggled, this, [this](bool) { readCaptionFields(); });
    // The text is taken on Enter or loss of focus and not at each letter. The syncing test for
    // both caption handlers is in readCaptionFields().
    connect(addTextCaptionText_, &QLineEdit::editingFinished, this, [this] { readCaptionFields(); });
    return page;
}

QWidget* OutputSetupSheet::makeQueueTabs() {
    queueTabs_ = new QTabWidget;
    auto* page = new QWidget;
    queueTable_ = new tl::TLTableView;
    // One column, one model row for each queue line, so a table row number is also the line's
    // position in the queue.
    queueRows_ = new QStandardItemModel(0, 1, this);
    queueTable_->setModel(queueRows_);
    queueTable_->horizontalHeader()->setVisible(false);
    queueTable_->horizontalHeader()->setStretchLastSection(true);
    queueTable_->verticalHeader()->setDefaultSectionSize(tl::TLVideoScenarios::kRowHeight);
    queueTable_->setSelectionBehavior(QAbstractItemView::SelectRows);
    queueTable_->setSelectionMode(QAbstractItemView::SingleSelection);
    queueTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    queueTable_->setWordWrap(true);
    queueTable_->setMinimumWidth(360);
    connect(queueTable_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // Rebuilding the table or restoring its selection also fires this signal. Passing that on
        // would make the scenarios take it for a choice by the user.
        if (syncing_) return;
        const auto rows = queueTable_->selectionModel()->selectedRows();
        // With nothing selected the scenarios get -1, which syncEditing also treats as no line.
        scenarios_->tableViewSelectionDidChange(rows.isEmpty() ? -1 : rows.first().row());
        syncEditing();
    });
    auto* buttons = new QVBoxLayout;
    struct Command {
        const char* title;
        const char* action;
        // A pointer to member lets one loop connect the four commands, which differ only in the
        // method called on scenarios_.
        void (tl::TLVideoScenarios::*run)();
    };
    const Command commands[] = {
        {"Move Up", "moveUpInQueue", &tl::TLVideoScenarios::moveUpInQueue},
        {"Move Down", "moveDownInQueue", &tl::TLVideoScenarios::moveDownInQueue},
        {"Remove", "removeLineFromQueue", &tl::TLVideoScenarios::removeLineFromQueue},
        {"Clear", "clearQueue", &tl::TLVideoScenarios::clearQueue},
    };
    auto* add = actionButton(tr("Add to Queue"), "addSequenceToQueue");
    buttons->addWidget(add);
    // The buttons gathered here are enabled and disabled together in syncFromModel, so a new
    // command that changes the queue belongs in this list.
    queueButtons_.push_back(add);
    connect(add, &QPushButton::clicked, this, [this] {
        // The fields are stored first, so the new line is made from what the tab shows.
        readVideoFields();
        scenarios_->addSequenceToQueue();
    });
    for (const Command& c : commands) {
        auto* b = actionButton(tr(c.title), c.action);
        buttons->addWidget(b);
        queueButtons_.push_back(b);
        connect(b, &QPushButton::clicked, this, [this, run = c.run] {
            (scenarios_.get()->*run)();
            // A command can move or remove the selected line, so the selection and the editing tab
            // are brought in line afterwards.
            syncEditing();
        });
    }
    buttons->addSpacing(12);
    auto* save = actionButton(tr("Save Queue..."), "saveQueueToFile");
    auto* load = actionButton(tr("Load Queue..."), "loadQueueFromFile");
    buttons->addWidget(save);
    buttons->addWidget(load);
    queueButtons_.push_back(load);  // saving only reads the queue
    buttons->addStretch(1);
    connect(save, &QPushButton::clicked, this, [this] { scenarios_->saveQueueToFile(); });
    connect(load, &QPushButton::clicked, this, [this] {
        scenarios_->loadQueueFromFile();
        syncEditing();
    });
    auto* layout = new QHBoxLayout(page);
    layout->addWidget(queueTable_, 1);
    layout->addLayout(buttons);
    queueTabs_->addTab(page, tr("Queue"));
    // The page is built now but not added as a tab. syncEditing puts it in and takes it out as a
    // line is selected or not.
    editingPage_ = makeEditingPage();
    return queueTabs_;
}

QWidget* OutputSetupSheet::makeEditingPage() {
    auto* page = new QWidget;
    eiFps_ = numberField(0, 1000, 2);
    eiOffset_ = numberField(-1e6, 1e6, 2);
    eiBeginningDuration_ = numberField(0, 1e5, 2);
    eiBeginningCorrection_ = numberField(0, 1, 2);
    eiBeginningBlending_ = numberField(0, 1, 2);
    eiTransitionDuration_ = numberField(0, 1e5, 2);
    eiTransitionType_ = new QComboBox;
    for (const auto& title : tl::transitionTypeTitles()) eiTransitionType_->addItem(qs(title));
    eiEndingDuration_ = numberField(0, 1e5, 2);
    eiEndingCorrection_ = numberField(0, 1, 2);
    eiEndingBlending_ = numberField(0, 1, 2);
    for (int i = 0; i < 4; ++i) {
        eiBe_[i] = intField(0, 1000000);
        eiEn_[i] = intField(0, 1000000);
    }
    auto blockRow = [this](QSpinBox* const fields[4], bool start) {
        auto* row = blockFields(fields);
        auto* pick = actionButton(tr("Select..."), start ? "showRSEditBeginPanel" : "showRSEditEndPanel");
        row->addWidget(pick);
        // Picking a block changes the edited line, so these two buttons are locked with the other
        // queue commands.
        queueButtons_.push_back(pick);
        connect(pick, &QPushButton::clicked, this, [this, start] {
            runRectangleSelector(start ? scenarios_->showRSEditBeginPanel() : scenarios_->showRSEditEndPanel());
        });
        return row;
    };
    auto* form = new QFormLayout(page);
    form->addRow(tr("Frames per second:"), eiFps_);
    form->addRow(tr("Clip offset (s):"), eiOffset_);
    form->addRow(tr("Start hold (s):"), eiBeginningDuration_);
    form->addRow(tr("Start cells:"), blockRow(eiBe_, true));
    form->addRow(tr("Start correction:"), eiBeginningCorrection_);
    form->addRow(tr("Start blending:"), eiBeginningBlending_);
    form->addRow(tr("Transition (s):"), eiTransitionDuration_);
    form->addRow(tr("Speed:"), eiTransitionType_);
    form->addRow(tr("End hold (s):"), eiEndingDuration_);
    form->addRow(tr("End cells:"), blockRow(eiEn_, false));
    form->addRow(tr("End correction:"), eiEndingCorrection_);
    form->addRow(tr("End blending:"), eiEndingBlending_);
    auto* buttons = new QHBoxLayout;
    auto* up = actionButton(tr("Synchronize All Up"), "synchronizeAllUp");
    auto* down = actionButton(tr("Synchronize All Down"), "synchronizeAllDown");
    updateScenarioRec_ = actionButton(tr("Update"), "updateEditedRecChanges");
    for (QPushButton* b : {up, down, updateScenarioRec_}) {
        buttons->addWidget(b);
        queueButtons_.push_back(b);
    }
    form->addRow(buttons);
    connect(up, &QPushButton::clicked, this, [this] {
        // The fields go into the editing record first, so the command spreads the values on
        // screen. The Down button does the same.
        readEditingFields();
        scenarios_->synchronizeAllUp();
    });
    connect(down, &QPushButton::clicked, this, [this] {
        readEditingFields();
        scenarios_->synchronizeAllDown();
    });
    connect(updateScenarioRec_, &QPushButton::clicked, this, [this] {
        // The order matters: the fields are stored, the scenarios apply them to the line, and the
        // sheet then returns to the queue list and reads the result back.
        readEditingFields();
        scenarios_->updateEditedRecChanges();
        queueTabs_->setCurrentIndex(0);
        syncEditing();
    });
    // Each change of an editing field refreshes the update button.
    auto read = [this] {
        // As on the video tab, the test stops a half-finished refresh from being read back as an
        // edit.
        if (!syncing_) readEditingFields();
    };
    for (QDoubleSpinBox* f : {eiFps_, eiOffset_, eiBeginningDuration_, eiBeginningCorrection_, eiBeginningBlending_,
                              eiTransitionDuration_, eiEndingDuration_, eiEndingCorrection_, eiEndingBlending_})
        connect(f, &QDoubleSpinBox::valueChanged, this, read);
    for (int i = 0; i < 4; ++i) {
        connect(eiBe_[i], &QSpinBox::valueChanged, this, read);
        connect(eiEn_[i], &QSpinBox::valueChanged, this, read);
    }
    connect(eiTransitionType_, &QComboBox::currentIndexChanged, this, read);
    return page;
}

void OutputSetupSheet::readEditingFields() {
    auto& e = scenarios_->editing();
    e.editingFramesPerSecond = eiFps_->value();
    e.editingInitialOffset = eiOffset_->value();
    e.editingBeginningDuration = eiBeginningDuration_->value();
    e.editingBeginningCorrection = eiBeginningCorrection_->value();
    e.editingBeginningBlending = eiBeginningBlending_->value();
    e.editingTransitionDuration = eiTransitionDuration_->value();
    // A combo box with no current item reports -1, which is stored as type 0.
    e.editingTransitionSpeedType = std::max(0, eiTransitionType_->currentIndex());
    e.editingEndingDuration = eiEndingDuration_->value();
    e.editingEndingCorrection = eiEndingCorrection_->value();
    e.editingEndingBlending = eiEndingBlending_->value();
    // The fields show the value + 1.
    e.setEditingBeginning(readBlock(eiBe_));
    e.setEditingEnding(readBlock(eiEn_));
    // The check follows the last assignment, so it sees the complete record, and its result
    // decides whether the update button can be used.
    scenarios_->checkEditedRecChanged();
    updateScenarioRec_->setEnabled(scenarios_->updateScenarioRecEnabled() && scenarios_->queueCommandsEnabled());
}

void OutputSetupSheet::syncEditing() {
    // The earlier state is kept and put back at the end. A call from inside another refresh then
    // doesn't clear the flag while that refresh is still setting widgets.
    const bool wasSyncing = syncing_;
    syncing_ = true;
    // The editing tab exists only while a line is selected.
    const bool shown = scenarios_->editingTabShown();
    // Qt takes the page out of the tabs without deleting it, so the same widgets can be inserted
    // again for the next selected line. The count tests keep repeated calls from adding or
    // removing it twice.
    if (!shown && queueTabs_->count() >= 2) queueTabs_->removeTab(1);
    if (shown && queueTabs_->count() < 2) queueTabs_->insertTab(1, editingPage_, tr("Edit Line"));
    const int row = scenarios_->selectedRow();
    if (row < 0) {
        queueTable_->clearSelection();
    } else if (queueTable_->selectionModel()->selectedRows() != QModelIndexList{queueRows_->index(row, 0)}) {
        // Reached only when the table's selection differs from the scenarios' row. The flag is
        // set, so the change isn't reported back to them.
        queueTable_->selectRow(row);
    }
    const auto& e = scenarios_->editing();
    setValue(eiFps_, e.editingFramesPerSecond);
    setValue(eiOffset_, e.editingInitialOffset);
    setValue(eiBeginningDuration_, e.editingBeginningDuration);
    setValue(eiBeginningCorrection_, e.editingBeginningCorrection);
    setValue(eiBeginningBlending_, e.editingBeginningBlending);
    setValue(eiTransitionDuration_, e.editingTransitionDuration);
    // A stored type outside 0 to 3 is shown as the nearest one, for instance 7 as 3, because the
    // combo box needs a valid index.
    eiTransitionType_->setCurrentIndex(int(std::clamp<int64_t>(e.editingTransitionSpeedType, 0, 3)));
    setValue(eiEndingDuration_, e.editingEndingDuration);
    setValue(eiEndingCorrection_, e.editingEndingCorrection);
    setValue(eiEndingBlending_, e.editingEndingBlending);
    // The record keeps 0-based cells and the fields show them one higher; readEditingFields takes
    // the one off again.
    showBlock(eiBe_, e.editingBeginning());
    showBlock(eiEn_, e.editingEnding());
    updateScenarioRec_->setEnabled(scenarios_->updateScenarioRecEnabled() && scenarios_->queueCommandsEnabled());
    syncing_ = wasSyncing;
}

void OutputSetupSheet::reloadQueueTable() {
    const bool wasSyncing = syncing_;
    // Changing the rows can alter the selection, and the flag keeps that from reaching the
    // scenarios as a user's choice.
    syncing_ = true;
    const size_t rows = scenarios_->numberOfRowsInTableView();
    // Surplus rows are dropped or new ones added here. The items set below then replace the old
    // ones, which the model owns and deletes.
    queueRows_->setRowCount(int(rows));
    for (size_t r = 0; r < rows; ++r) {
        auto* item = new QStandardItem(qs(scenarios_->objectValueForRow(r)));
        item->setEditable(false);
        queueRows_->setItem(int(r), 0, item);
    }
    syncing_ = wasSyncing;
    // The flag has its earlier state again by now. This call selects the scenarios' row anew, as
    // the rebuild may have lost it.
    syncEditing();
    // The count line and the commands that depend on the queue.
    syncFromModel();
}

// The queue's button has one condition more than the other export buttons, so syncFromModel sets
// it through here and not in their shared loop.
void OutputSetupSheet::syncExportQueueButton() {
    // An empty queue has nothing to export.
    exportQueue_->setEnabled(!setup_->uiDisableSaveBtns() && !setup_->exportRunning() && setup_->canExportQueue());
}

// Searches the sheet's descendants by object name and gives null when none matches. Buttons on the
// editing page are found only once that page has first been put in the tabs, since it has no
// parent before.
QPushButton* OutputSetupSheet::button(const QString& action) const { return findChild<QPushButton*>(action); }

// Runs the selector as a modal dialog and returns its result code. The scenarios know which end of
// which record the request was for, so the block is handed back to them and not written here.
int OutputSetupSheet::runRectangleSelector(const tl::TLRectangleSelectorRequest& request) {
    selector_->drawMosaicPreview();
    selector_->setWindowTitle(qs(request.title));
    selector_->setTimePosition(request.timePosition);
    // A request without margins leaves the selector with those it already has.
    if (const auto& m = request.margins) selector_->setMarginsLeft(int(m->left), int(m->top), int(m->right), int(m->bottom));
    const int code = selector_->exec();
    const auto& model = selector_->model();
    using Sel = tl::TLVRectangleSelectorModel;
    // Code 1 is Qt's Accepted. If the dialog is cancelled, or accepted with no block marked,
    // nothing is changed.
    if (code == 1 && model.hasBlock()) {
        // The pop-up indices are passed on as they are, in the block's order left, bottom, right,
        // top. They are 0-based like the model's cells, so no one is taken off as in readBlock.
        scenarios_->theRectangleSelectorSheetOK(
            selector_->timePosition(),
            tl::TLCellBlock{model.popUp(Sel::kCellLeft).selectedIndex, model.popUp(Sel::kCellBottom).selectedIndex,
                            model.popUp(Sel::kCellRight).selectedIndex, model.popUp(Sel::kCellTop).selectedIndex});
        // The block may belong to the video tab or to the edited line, so both are refreshed.
        syncFromModel();
        syncEditing();
    }
    return code;
}

void OutputSetupSheet::readCaptionFields() {
    // During a refresh the widgets may still hold old captions, which must not be stored over the
    // model's.
    if (syncing_) return;
    auto& v = setup_->settings().video();
    v.addTextCaption = addTextCaptionCheckbox_->isChecked();
    v.textCaption = addTextCaptionText_->text().toStdString();
}

// Copies the whole video tab to the model. These are plain assignments to the record and not calls
// to setters, so they start no refresh themselves; a caller that needs one asks for it.
void OutputSetupSheet::readVideoFields() {
    auto& s = setup_->settings();
    auto& v = s.video();
    v.framesPerSecond = fps_->value();
    v.initialOffset = offset_->value();
    v.beginningDuration = beginningDuration_->value();
    v.beginningZoom = beginningZoom_->value();
    v.transitionDuration = transitionDuration_->value();
    v.endingDuration = endingDuration_->value();
    v.endingZoom = endingZoom_->value();
    v.beginningCorrection = beginningCorrection_->value();
    v.beginningBlending = beginningBlending_->value();
    v.endingCorrection = endingCorrection_->value();
    v.endingBlending = endingBlending_->value();
    // No current item, index -1, is stored as type 0.
    v.transitionSpeedType = std::max(0, transitionTypeButton_->currentIndex());
    v.useStillThumbsAsFrames = useStillThumbs_->isChecked();
    v.reLoadProjectsInQueue = reloadProjects_->isChecked();
    readCaptionFields();
    // The fields show cells from 1 and the settings keep them from 0: fields of 1, 1, 3, 2 store
    // 0, 0, 2, 1.
    s.beginningBlock() = readBlock(viBe_);
    s.endingBlock() = readBlock(viEn_);
}

void OutputSetupSheet::chooseColor(bool border) {
    auto& s = setup_->settings();
    const auto chosen = chooseColor_(border ? s.borderColor() : s.gridColor());
    // A cancelled dialog leaves the colour as it was.
    if (!chosen) return;
    if (border) s.setBorderColor(*chosen); else s.setGridColor(*chosen);
    syncFromModel();
}

void OutputSetupSheet::registerJobs(tl::TLJobRegistry& jobs) {
    jobs_ = &jobs;
    // The writers run on the matrix's worker.
    exportJob_ = jobs.add({"Export", nullptr,
                           [this] {
                               // The registry may ask for a stop at any time, so nothing is sent
                               // unless an export is running.
                               if (setup_->exportRunning()) setup_->stopExport();
                           },
                           [this] { setup_->matrix().waitForWorker(); }});
    // The registry gets the present state at once, and syncFromModel reports later changes.
    jobs.setRunning(exportJob_, setup_->exportRunning());
}

void OutputSetupSheet::syncFromModel() {
    // This comes before the early return, so a change in the running state reaches the registry
    // even when a call arrives in the middle of a refresh.
    if (jobs_) jobs_->setRunning(exportJob_, setup_->exportRunning());
    // A notice raised while the widgets are being set ends here, which prevents endless recursion.
    if (syncing_) return;
    syncing_ = true;
    const auto& s = setup_->settings();
    unitPopUp_->setCurrentIndex(s.unitType());
    // Whole pixels, hundredths of an inch or a centimetre.
    const int decimals = s.unitType() == TLOutputSettings::kPixels ? 0 : 2;
    // The precision is set before the values. A field still at 0 decimals would round 8.27 inches
    // to 8; with 2 decimals set first it keeps 8.27.
    for (QDoubleSpinBox* f : {widthField_, heightField_, borders_[0], borders_[1], borders_[2], borders_[3]})
        f->setDecimals(decimals);
    resolution_->setValue(s.resolution());
    setValue(widthField_, s.oWidth());
    setValue(heightField_, s.oHeight());
    exportSelectedChecker_->setChecked(s.exportSelectedOnly());
    exportSelectedChecker_->setVisible(!setup_->exportSelectedCheckerHidden());
    rowColCaptions_->setChecked(setup_->addRowColCaptions());
    mosaicSizeCaption_->setText(qs(s.mosaicSizeCaption()));
    sizesPixels_->setText(qs(s.sizesPixels()));
    sizesInches_->setText(qs(s.sizesInches()));
    sizesCms_->setText(qs(s.sizesCms()));
    sizesMb_->setText(qs(s.sizesMb()));
    sizesPixelsTile_->setText(qs(s.sizesPixelsTile()));
    sizesInchesTile_->setText(qs(s.sizesInchesTile()));
    sizesCmsTile_->setText(qs(s.sizesCmsTile()));
    sizeRefusal_->setText(qs(s.sizeRefusal()));
    // The warning takes no room in the form while there is nothing to refuse.
    sizeRefusal_->setVisible(!s.sizeRefusal().empty());

    addBordes_->setChecked(s.addBordes());
    for (int side = 0; side < 4; ++side) {
        setValue(borders_[side], s.borderInUnits(Side(side)));
        borders_[side]->setEnabled(!s.uiDisableBorderCtrs());
    }
    borderColor_->setEnabled(!s.uiDisableBorderCtrs());
    addGridLines_->setChecked(s.addGridLines());
    gridLinesWidth_->setValue(s.gridLinesWidth());
    gridLinesWidth_->setEnabled(!s.uiDisableGridCtrs());
    gridColor_->setEnabled(!s.uiDisableGridCtrs());
    setSwatch(borderColor_, s.borderColor());
    setSwatch(gridColor_, s.gridColor());
    // The lock covers the size controls, the two switches for borders and grid lines, and the
    // format. The border and grid details have conditions of their own above.
    const bool sizeLocked = s.uiDisableSizeCtrs();
    for (QWidget* w : std::initializer_list<QWidget*>{unitPopUp_, resolution_, widthField_, heightField_,
                                                       exportSelectedChecker_, addBordes_, addGridLines_,
                                                       fileFormatPopUp_})
        w->setEnabled(!sizeLocked);

    // The format code is turned back into a position. A code that isn't in the list gives -1,
    // which leaves the box without a choice.
    fileFormatPopUp_->setCurrentIndex(fileFormatPopUp_->findData(s.outputFormat()));
    const auto& c = setup_->correctionCaptions();
    useCorrection_->setText(qs(c.useCorrection));
    correctionCaption_->setText(qs(c.correctionCaption));
    blendingCaption_->setText(qs(c.blendingCaption));
    useCorrectionHint_->setText(qs(c.useCorrectionHint));

    const auto& v = s.video();
    setValue(fps_, v.framesPerSecond);
    setValue(offset_, v.initialOffset);
    setValue(beginningDuration_, v.beginningDuration);
    setValue(beginningZoom_, v.beginningZoom);
    setValue(transitionDuration_, v.transitionDuration);
    setValue(endingDuration_, v.endingDuration);
    setValue(endingZoom_, v.endingZoom);
    setValue(beginningCorrection_, v.beginningCorrection);
    setValue(beginningBlending_, v.beginningBlending);
    setValue(endingCorrection_, v.endingCorrection);
    setValue(endingBlending_, v.endingBlending);
    transitionTypeButton_->setCurrentIndex(v.transitionSpeedType);
    showBlock(viBe_, s.beginningBlock());
    showBlock(viEn_, s.endingBlock());
    useStillThumbs_->setChecked(v.useStillThumbsAsFrames);
    addTextCaptionCheckbox_->setChecked(v.addTextCaption);
    // Setting the text of a line edit moves its cursor to the end, so this is done only when the
    // text differs.
    if (addTextCaptionText_->text().toStdString() != v.textCaption) addTextCaptionText_->setText(qs(v.textCaption));
    reloadProjects_->setChecked(v.reLoadProjectsInQueue);
    queueCaption_->setText(tr("Queue: %1 lines").arg(qulonglong(setup_->activeQueue().size())));
    // The queue, its lines and the history wait while an export runs.
    const bool queueEditable = scenarios_->queueCommandsEnabled();
    for (QPushButton* b : queueButtons_) b->setEnabled(queueEditable);
    // The update button is also in queueButtons_, so the loop above has just enabled it with the
    // others. This line narrows that to an edited line that can be updated and has to stay after
    // the loop.
    updateScenarioRec_->setEnabled(queueEditable && scenarios_->updateScenarioRecEnabled());
    for (QWidget* w : std::initializer_list<QWidget*>{eiFps_, eiOffset_, eiBeginningDuration_, eiBeginningCorrection_,
                                                       eiBeginningBlending_, eiTransitionDuration_, eiTransitionType_,
                                                       eiEndingDuration_, eiEndingCorrection_, eiEndingBlending_})
        w->setEnabled(queueEditable);

    const auto& p = setup_->progress();
    exportProgress_->setVisible(p.exportShown);
    // A range of 0 to 0 shows the moving busy bar. The range is set before the value, which the
    // bar checks against it.
    exportProgress_->setRange(0, p.exportIndeterminate ? 0 : 100);
    // The bars take whole percent, so the value is rounded to the nearest: 49.6 shows as 50.
    exportProgress_->setValue(int(std::lround(p.exportValue)));
    exportMovieProgress_->setVisible(p.movieShown);
    exportMovieProgress_->setValue(int(std::lround(p.movieValue)));
    exportProgressText_->setVisible(p.movieShown);
    exportProgressText_->setText(qs(p.movieText));
    // The outcome while nothing runs; a long path is cut in its middle so the file name shows.
    const QString outcome = setup_->exportRunning() ? QString() : qs(setup_->exportOutcome());
    // The tool tip keeps the whole text, as the label below may show a shortened one of at most
    // 420 pixels.
    exportStatus_->setToolTip(outcome);
    exportStatus_->setText(exportStatus_->fontMetrics().elidedText(outcome, Qt::ElideMiddle, 420));
    // While a writer runs the sheet starts no other export; a still export locks nothing else.
    const bool busy = setup_->uiDisableSaveBtns() || setup_->exportRunning();
    for (QPushButton* b : {exportImage_, exportFrame_, exportSequence_}) b->setEnabled(!busy);
    syncExportQueueButton();
    close_->setEnabled(!setup_->uiDisableCloseBtns());
    // Either sign of a running export is enough to offer Stop, so an export that doesn't set the
    // setup's stop flag can still be ended.
    stop_->setEnabled(setup_->uiEnableStopBtns() || setup_->exportRunning());
    // While an export runs there is no finished file to show. Afterwards either the setup's flag
    // or a known saved path enables the button.
    finder_->setEnabled(!setup_->exportRunning() &&
                        (setup_->uiEnableFinderBtns() || !setup_->lastSavedPath().empty()));
    // This can be cleared outright, without an earlier state to put back, because the test at the
    // top let the method in only when it was false.
    syncing_ = false;
}

// Qt calls this for Escape and for the window's close button, which the disabled Close button
// doesn't cover. While an export runs or closing is locked the request is ignored; otherwise the
// video fields are stored first, as with Close.
void OutputSetupSheet::reject() {
    if (setup_->exportRunning() || setup_->uiDisableCloseBtns()) return;
    readVideoFields();
    QDialog::reject();
}

void OutputSetupSheet::showSheet(bool forSelection) {
    // The setup adjusts itself to the selection or the whole mosaic first, the widgets then take
    // the result, and the window is fitted to the screen before it appears.
    setup_->prepareToShow(forSelection);
    syncFromModel();
    tl::fitWindowToScreen(*this);
    show();
    // show() does nothing for a sheet already open, so it is also brought to the front.
    raise();
}

OutputSetupSheet* installOutputSetupSheet(tl::TLController& controller, tl::TLMatrix& matrix, tl::UserDefaults& defaults,
                                          QWidget* window) {
    // The window is the parent and deletes the sheet. The outlets set below keep the bare pointer
    // and must not be called after that.
    auto* sheet = new OutputSetupSheet(matrix, defaults, window);
    sheet->registerJobs(controller.jobs());
    // The query keeps a reference to the controller, which must therefore live as long as the
    // setup can ask it.
    sheet->setup().setDocumentEditedQuery([&controller] { return controller.isDocumentEdited(); });
    auto& outlets = controller.outlets();
    outlets.showOutputSetupPanel = [sheet](bool forSelection) { sheet->showSheet(forSelection); };
    // An empty path means nothing has been saved and is passed on as no value. The return type is
    // written out because the two returns have different types.
    outlets.lastSavedPath = [sheet]() -> std::optional<std::string> {
        const std::string& p = sheet->setup().lastSavedPath();
        if (p.empty()) return std::nullopt;
        return p;
    };
    // The outlet gets the defaults to write to from its caller, so they need not be the ones the
    // sheet was built with.
    outlets.writeOutputSetupDefaults = [sheet](tl::UserDefaults& d) { sheet->setup().writeDefaults(d); };
    outlets.clearOutputQueue = [sheet] { sheet->scenarios().clearQueue(); };
    outlets.addScenarioRecToOutputQueue = [sheet](const tl::TLVScenarioRecPtr& record) {
        sheet->scenarios().addScenarioRecToQueue(record);
    };
    return sheet;
}
