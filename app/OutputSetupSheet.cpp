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
#include <QTabWidget>
#include <QVBoxLayout>
#include <cmath>

#include "app/TLController.h"
#include "engine/TLMatrix.h"

namespace {

using tl::TLOutputSettings;
using Side = TLOutputSettings::Side;

QString qs(const std::string& s) { return QString::fromStdString(s); }

QDoubleSpinBox* numberField(double lo, double hi, int decimals) {
    auto* f = new QDoubleSpinBox;
    f->setRange(lo, hi);
    f->setDecimals(decimals);
    f->setKeyboardTracking(false);
    return f;
}

QSpinBox* intField(int lo, int hi) {
    auto* f = new QSpinBox;
    f->setRange(lo, hi);
    f->setKeyboardTracking(false);
    return f;
}

void setValue(QDoubleSpinBox* f, double v) {
    if (f->value() != v) f->setValue(v);
}

void setSwatch(QPushButton* button, const tl::TLColor& c) {
    QPixmap swatch(36, 16);
    swatch.fill(QColor::fromRgbF(c.red, c.green, c.blue));
    button->setIcon(QIcon(swatch));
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
    connect(close_, &QPushButton::clicked, this, [this] {
        readVideoFields();
        done(0);
    });

    setup_->settings().setChangeNotice([this](const std::vector<std::string>&) { syncFromModel(); });
    setup_->setStateChanged([this] { syncFromModel(); });
    syncFromModel();
}

OutputSetupSheet::~OutputSetupSheet() {
    setup_->settings().setChangeNotice({});
    setup_->setStateChanged({});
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

    auto* form = new QFormLayout;
    form->addRow(tr("Units:"), unitPopUp_);
    form->addRow(tr("Resolution (dpi):"), resolution_);
    form->addRow(tr("Width:"), widthField_);
    form->addRow(tr("Height:"), heightField_);
    form->addRow(exportSelectedChecker_);
    form->addRow(rowColCaptions_);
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

    auto& s = setup_->settings();
    connect(unitPopUp_, &QComboBox::currentIndexChanged, this, [this, &s](int i) {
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
    connect(borderColor_, &QPushButton::clicked, this, [this] { chooseColor(true); });
    connect(gridColor_, &QPushButton::clicked, this, [this] { chooseColor(false); });
    return page;
}

QWidget* OutputSetupSheet::makeFormatTab() {
    auto* page = new QWidget;
    fileFormatPopUp_ = new QComboBox;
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
    for (const auto& title : tl::transitionTypeTitles()) transitionTypeButton_->addItem(qs(title));
    for (int i = 0; i < 4; ++i) {
        viBe_[i] = intField(0, 1000000);
        viEn_[i] = intField(0, 1000000);
    }
    useStillThumbs_ = new QCheckBox(tr("Use the tiles' still pictures as frames"));
    addTextCaptionCheckbox_ = new QCheckBox(tr("Caption on every frame:"));
    addTextCaptionText_ = new QLineEdit;
    reloadProjects_ = new QCheckBox(tr("Each queue line opens its own project"));
    queueCaption_ = new QLabel;

    auto blockRow = [](QSpinBox* const fields[4]) {
        auto* row = new QHBoxLayout;
        const char* names[4] = {"L", "B", "R", "T"};
        for (int i = 0; i < 4; ++i) {
            row->addWidget(new QLabel(names[i]));
            row->addWidget(fields[i]);
        }
        return row;
    };
    auto* grid = new QGridLayout(page);
    int r = 0;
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
    grid->addLayout(blockRow(viBe_), r++, 1, 1, 3);
    pair(tr("Transition (s):"), transitionDuration_, tr("Speed:"), transitionTypeButton_);
    pair(tr("End hold (s):"), endingDuration_, tr("End zoom (%):"), endingZoom_);
    pair(tr("End correction:"), endingCorrection_, tr("End blending:"), endingBlending_);
    grid->addWidget(new QLabel(tr("End cells:")), r, 0);
    grid->addLayout(blockRow(viEn_), r++, 1, 1, 3);
    grid->addWidget(useStillThumbs_, r++, 0, 1, 4);
    grid->addWidget(addTextCaptionCheckbox_, r, 0);
    grid->addWidget(addTextCaptionText_, r++, 1, 1, 3);
    grid->addWidget(reloadProjects_, r, 0, 1, 2);
    grid->addWidget(queueCaption_, r++, 2, 1, 2);
    // Every edit reaches the model at once, so a refresh never puts an old value back.
    auto read = [this] {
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
    connect(reloadProjects_, &QCheckBox::toggled, this, read);
    connect(addTextCaptionCheckbox_, &QCheckBox::toggled, this, [this](bool) { readCaptionFields(); });
    connect(addTextCaptionText_, &QLineEdit::editingFinished, this, [this] { readCaptionFields(); });
    return page;
}

void OutputSetupSheet::readCaptionFields() {
    if (syncing_) return;
    auto& v = setup_->settings().video();
    v.addTextCaption = addTextCaptionCheckbox_->isChecked();
    v.textCaption = addTextCaptionText_->text().toStdString();
}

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
    v.transitionSpeedType = std::max(0, transitionTypeButton_->currentIndex());
    v.useStillThumbsAsFrames = useStillThumbs_->isChecked();
    v.reLoadProjectsInQueue = reloadProjects_->isChecked();
    readCaptionFields();
    // The fields show 1-based cells; 0 stands for a block not chosen.
    auto readBlock = [](QSpinBox* const f[4], tl::TLCellBlock& b) {
        b.left = f[0]->value() - 1;
        b.bottom = f[1]->value() - 1;
        b.right = f[2]->value() - 1;
        b.top = f[3]->value() - 1;
    };
    readBlock(viBe_, s.beginningBlock());
    readBlock(viEn_, s.endingBlock());
}

void OutputSetupSheet::chooseColor(bool border) {
    auto& s = setup_->settings();
    const auto chosen = chooseColor_(border ? s.borderColor() : s.gridColor());
    if (!chosen) return;
    if (border) s.setBorderColor(*chosen); else s.setGridColor(*chosen);
    syncFromModel();
}

void OutputSetupSheet::syncFromModel() {
    if (syncing_) return;
    syncing_ = true;
    const auto& s = setup_->settings();
    unitPopUp_->setCurrentIndex(s.unitType());
    // Whole pixels, hundredths of an inch or a centimetre.
    const int decimals = s.unitType() == TLOutputSettings::kPixels ? 0 : 2;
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
    const bool sizeLocked = s.uiDisableSizeCtrs();
    for (QWidget* w : std::initializer_list<QWidget*>{unitPopUp_, resolution_, widthField_, heightField_,
                                                       exportSelectedChecker_, addBordes_, addGridLines_,
                                                       fileFormatPopUp_})
        w->setEnabled(!sizeLocked);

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
    auto showBlock = [](QSpinBox* const f[4], const tl::TLCellBlock& b) {
        const int64_t values[4] = {b.left, b.bottom, b.right, b.top};
        for (int i = 0; i < 4; ++i) f[i]->setValue(int(std::clamp<int64_t>(values[i] + 1, 0, 1000000)));
    };
    showBlock(viBe_, s.beginningBlock());
    showBlock(viEn_, s.endingBlock());
    useStillThumbs_->setChecked(v.useStillThumbsAsFrames);
    addTextCaptionCheckbox_->setChecked(v.addTextCaption);
    if (addTextCaptionText_->text().toStdString() != v.textCaption) addTextCaptionText_->setText(qs(v.textCaption));
    reloadProjects_->setChecked(v.reLoadProjectsInQueue);
    queueCaption_->setText(tr("Queue: %1 lines").arg(qulonglong(setup_->activeQueue().size())));

    const auto& p = setup_->progress();
    exportProgress_->setVisible(p.exportShown);
    exportProgress_->setRange(0, p.exportIndeterminate ? 0 : 100);
    exportProgress_->setValue(int(std::lround(p.exportValue)));
    exportMovieProgress_->setVisible(p.movieShown);
    exportMovieProgress_->setValue(int(std::lround(p.movieValue)));
    exportProgressText_->setVisible(p.movieShown);
    exportProgressText_->setText(qs(p.movieText));
    // The outcome while nothing runs; a long path is cut in its middle so the file name shows.
    const QString outcome = setup_->exportRunning() ? QString() : qs(setup_->exportOutcome());
    exportStatus_->setToolTip(outcome);
    exportStatus_->setText(exportStatus_->fontMetrics().elidedText(outcome, Qt::ElideMiddle, 420));
    // While a writer runs the sheet starts no other export; a still export locks nothing else.
    const bool busy = setup_->uiDisableSaveBtns() || setup_->exportRunning();
    for (QPushButton* b : {exportImage_, exportFrame_, exportSequence_, exportQueue_}) b->setEnabled(!busy);
    close_->setEnabled(!setup_->uiDisableCloseBtns());
    stop_->setEnabled(setup_->uiEnableStopBtns() || setup_->exportRunning());
    finder_->setEnabled(!setup_->exportRunning() &&
                        (setup_->uiEnableFinderBtns() || !setup_->lastSavedPath().empty()));
    syncing_ = false;
}

void OutputSetupSheet::showSheet(bool forSelection) {
    setup_->prepareToShow(forSelection);
    syncFromModel();
    show();
    raise();
}

OutputSetupSheet* installOutputSetupSheet(tl::TLController& controller, tl::TLMatrix& matrix, tl::UserDefaults& defaults,
                                          QWidget* window) {
    auto* sheet = new OutputSetupSheet(matrix, defaults, window);
    sheet->setup().setDocumentEditedQuery([&controller] { return controller.isDocumentEdited(); });
    auto& outlets = controller.outlets();
    outlets.showOutputSetupPanel = [sheet](bool forSelection) { sheet->showSheet(forSelection); };
    outlets.lastSavedPath = [sheet]() -> std::optional<std::string> {
        const std::string& p = sheet->setup().lastSavedPath();
        if (p.empty()) return std::nullopt;
        return p;
    };
    outlets.writeOutputSetupDefaults = [sheet](tl::UserDefaults& d) { sheet->setup().writeDefaults(d); };
    return sheet;
}
