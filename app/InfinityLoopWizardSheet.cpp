/*
 * Leads the user through six pages that set up a loop video: two different cells, a clip, a frame,
 * a look at the result, correction and blending, and durations. The choices gather in wizard_,
 * while frames_ holds the opened clip and the position in it until takeClipState copies them over
 * at Finish. A page change goes through showPage to enterPage, which fills the new page according
 * to the page being left. Refreshes of the controls run under syncing_, so they are not read as
 * input. The result leaves through the onFinish_ callback, and the sheet deletes itself when it
 * closes.
 */
#include "app/InfinityLoopWizardSheet.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "app/QDCorrectedImageView.h"
#include "app/QDMosaicStartEndView.h"
#include "app/TLController.h"
#include "engine/TLFunctions.h"
#include "engine/TLMatrix.h"
#include "engine/clips/TLVideoClipFunctios.h"
#include "platform/desktop/FilePanels.h"
#include "platform/desktop/Workspace.h"
#include "platform/foundation/StringFormat.h"
#include "platform/qt/QtPicture.h"

namespace {

constexpr const char* kHelpAnchor = "helpInfiniteLoopWizard";
constexpr const char* kCustomClipHint =
    "Use \"Open custom clip\" below to select and open any .tlvclp file or .tlframes folder";

// A null array becomes an empty list. The vector is new, but its pointers lead to the same records
// as the array, so changing a record through it changes the matrix's record too.
std::vector<tl::TLPicLibRecPtr> recordsOf(const tl::TLRecordArrayRef& array) {
    if (!array) return {};
    return {array->begin(), array->end()};
}

// A null picture empties the label, so no earlier picture is left standing. Others are scaled to
// fit without distortion: 1600 by 900 in a 400 by 300 label becomes 400 by 225.
void showPicture(QLabel* label, const tl::PictureRef& picture) {
    if (!picture) {
        label->clear();
        return;
    }
    const QPixmap pixmap = QPixmap::fromImage(tl::imageFromPicture(*picture));
    label->setPixmap(pixmap.scaled(label->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

// The size is fixed because showPicture scales to label->size(), also for pages that have not been
// laid out or shown yet.
QLabel* pictureLabel(int w, int h) {
    auto* label = new QLabel;
    label->setFixedSize(w, h);
    label->setAlignment(Qt::AlignCenter);
    label->setFrameShape(QFrame::StyledPanel);
    return label;
}

// The value is set before a caller can connect to the field, so creating it triggers no handler.
// Two decimals also round what comes in: 0.333 is held as 0.33.
QDoubleSpinBox* unitField(double value) {
    auto* f = new QDoubleSpinBox;
    f->setRange(0, 1);
    f->setDecimals(2);
    f->setSingleStep(0.05);
    f->setValue(value);
    f->setKeyboardTracking(false);
    return f;
}

QLabel* heading(const QString& text) {
    auto* label = new QLabel(text);
    QFont font = label->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.15);
    label->setFont(font);
    return label;
}

} // namespace

InfinityLoopWizardSheet::InfinityLoopWizardSheet(tl::TLMatrix& matrix, double middleCorrection, double middleBlending,
                                                 QWidget* parent)
    : QDialog(parent), matrix_(matrix), wizard_(matrix), frames_(matrix, cropper_) {
    setWindowTitle(tr("Infinity Loop Wizard"));
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);
    resize(900, 600);
    // The looks of the whole mosaic must be in wizard_ before the pages are made, because
    // makeLooksPage takes its starting values from there.
    frames_.setAllowCycling(true);
    wizard_.looks.middleCorrection = middleCorrection;
    wizard_.looks.middleBlending = middleBlending;

    pages_ = new QStackedWidget;
    // The order of these calls gives the page numbers that the switch in enterPage relies on: 0
    // cells, 1 clip, 2 frame, 3 preview, 4 looks, 5 timing. A page put in between needs its case
    // and kPages changed too.
    pages_->addWidget(makeCellsPage());
    pages_->addWidget(makeClipPage());
    pages_->addWidget(makeFramePage());
    pages_->addWidget(makePreviewPage());
    pages_->addWidget(makeLooksPage());
    pages_->addWidget(makeTimingPage());

    message_ = new QLabel;
    message_->setStyleSheet("color: #b00000;");
    message_->setWordWrap(true);
    backUp_ = new QCheckBox(tr("Back up the project before finishing"));
    // The box sits outside the pages and is read only when the wizard finishes, so it can be
    // changed at any step.
    backUp_->setChecked(true);
    help_ = new QPushButton(tr("?"));
    help_->setToolTip(tr("Help"));
    help_->setFixedWidth(help_->sizeHint().height() + 8);
    cancel_ = new QPushButton(tr("Cancel"));
    prev_ = new QPushButton(tr("< Back"));
    next_ = new QPushButton(tr("Next >"));
    finish_ = new QPushButton(tr("Finish"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(help_);
    buttons->addWidget(backUp_);
    buttons->addStretch(1);
    buttons->addWidget(cancel_);
    buttons->addWidget(prev_);
    buttons->addWidget(next_);
    buttons->addWidget(finish_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pages_, 1);
    layout->addWidget(message_);
    layout->addLayout(buttons);

    connect(prev_, &QPushButton::clicked, this, &InfinityLoopWizardSheet::goToPrevPage);
    connect(next_, &QPushButton::clicked, this, &InfinityLoopWizardSheet::goToNextPage);
    connect(finish_, &QPushButton::clicked, this, &InfinityLoopWizardSheet::finish);
    // Cancel needs no undoing here: the choices are handed out by finish() alone, and they go away
    // with the sheet.
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(help_, &QPushButton::clicked, this, [] { tl::workspace()->openHelpAnchor(kHelpAnchor); });

    // Comes after the pages and buttons exist, since it fills the pop-ups and ends in
    // cellsChanged(), which uses message_ and next_. The -1 below stands for no page left behind,
    // so enterPage treats it as neither a step forward nor a step back.
    drawInitialPerviews();
    enterPage(0, -1);
}

InfinityLoopWizardSheet::~InfinityLoopWizardSheet() = default;

// --- Pages -----------------------------------------------------------------------------------

QWidget* InfinityLoopWizardSheet::makeCellsPage() {
    auto* page = new QWidget;
    auto* grid = new QGridLayout;
    const char* labels[4] = {"Start column:", "Start row:", "End column:", "End row:"};
    // The index order is start column, start row, end column, end row, the same as the fields
    // passed to setCells and the order used in cellsChanged.
    for (int i = 0; i < 4; ++i) {
        popUps_[i] = new QComboBox;
        grid->addWidget(new QLabel(tr(labels[i])), i, 0);
        grid->addWidget(popUps_[i], i, 1);
        connect(popUps_[i], &QComboBox::currentIndexChanged, this, [this] {
            // Filling a pop-up also changes its index, and clearing it reports -1. Without this
            // test those values would be stored as cells.
            if (syncing_) return;
            wizard_.setCells({popUps_[0]->currentIndex(), popUps_[1]->currentIndex(), popUps_[2]->currentIndex(),
                              popUps_[3]->currentIndex()});
            cellsChanged();
        });
    }
    auto* presetBox = new QVBoxLayout;
    // Tags run from 1 to 4 while the array starts at 0. The buttons get their texts later, in
    // drawInitialPerviews.
    for (int tag = 1; tag <= 4; ++tag) {
        presets_[tag - 1] = new QPushButton;
        presetBox->addWidget(presets_[tag - 1]);
        connect(presets_[tag - 1], &QPushButton::clicked, this, [this, tag] {
            wizard_.predefinedMovements(tag);
            cellsChanged();
        });
    }
    // The two small views each show a single cell's picture; the large one shows the whole mosaic
    // with both cells marked.
    cellStart_ = new QDMosaicStartEndView;
    cellEnd_ = new QDMosaicStartEndView;
    for (QDMosaicStartEndView* v : {cellStart_, cellEnd_}) v->setFixedSize(110, 90);
    cellMiddle_ = new QDMosaicStartEndView;
    cellMiddle_->setMinimumSize(420, 300);
    auto* cellsRow = new QHBoxLayout;
    cellsRow->addWidget(new QLabel(tr("Start:")));
    cellsRow->addWidget(cellStart_);
    cellsRow->addWidget(new QLabel(tr("End:")));
    cellsRow->addWidget(cellEnd_);
    cellsRow->addStretch(1);
    auto* side = new QVBoxLayout;
    side->addWidget(heading(tr("Start and end cells")));
    side->addWidget(new QLabel(tr("The video starts close on the start cell, zooms out to the whole mosaic and "
                                  "zooms in to the end cell.")));
    side->itemAt(side->count() - 1)->widget()->setProperty("wordWrap", true);
    side->addLayout(grid);
    side->addLayout(presetBox);
    side->addLayout(cellsRow);
    side->addStretch(1);
    auto* row = new QHBoxLayout(page);
    row->addLayout(side);
    row->addWidget(cellMiddle_, 1);
    return page;
}

QWidget* InfinityLoopWizardSheet::makeClipPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(heading(tr("The clip of both cells")));
    auto* group = new QButtonGroup(page);
    const char* titles[3] = {"The start cell's clip", "The end cell's clip", "A custom clip"};
    auto* grid = new QGridLayout;
    // The button ids are cast straight to ClipSource further down, so the order of the radio
    // buttons has to follow that enum.
    for (int i = 0; i < 3; ++i) {
        radios_[i] = new QRadioButton(tr(titles[i]));
        group->addButton(radios_[i], i);
        sourcePics_[i] = pictureLabel(160, 120);
        sourceTexts_[i] = new QLabel;
        sourceTexts_[i]->setWordWrap(true);
        sourceTexts_[i]->setMinimumWidth(200);
        grid->addWidget(radios_[i], 0, i);
        grid->addWidget(sourcePics_[i], 1, i);
        grid->addWidget(sourceTexts_[i], 2, i, Qt::AlignTop);
    }
    radios_[0]->setChecked(true);
    // There is no custom clip yet, so its choice stays locked until loadCustomImage has taken one.
    radios_[2]->setEnabled(false);
    sourceTexts_[2]->setText(tr(kCustomClipHint));
    // idClicked answers the user's clicks. Checking a radio button from code does not come through
    // here.
    connect(group, &QButtonGroup::idClicked, this,
            [this](int id) { wizard_.setClipSource(tl::TLInfinityLoopWizard::ClipSource(id)); });
    auto* open = new QPushButton(tr("Open custom clip..."));
    connect(open, &QPushButton::clicked, this, [this] {
        tl::FilePanelRequest r = frames_.openPanelRequest();
        r.directory.clear();  // the wizard remembers no folder
        // A cancelled panel returns no path, and the page stays as it was.
        if (auto path = tl::runOpenPanel(r)) loadCustomImage(*path);
    });
    layout->addLayout(grid);
    layout->addWidget(open, 0, Qt::AlignLeft);
    layout->addStretch(1);
    return page;
}

QWidget* InfinityLoopWizardSheet::makeFramePage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(heading(tr("The frame shown at the start and at the end")));
    clipView_ = pictureLabel(400, 300);
    layout->addWidget(clipView_, 0, Qt::AlignHCenter);
    clipSlider_ = new QSlider(Qt::Horizontal);
    fineSlider_ = new QSlider(Qt::Horizontal);
    // Zero is in the middle, so the knob can be pulled the same distance either way from the
    // current frame.
    fineSlider_->setRange(-50, 50);
    fineSlider_->setMaximumWidth(300);
    frameCaption_ = new QLabel;
    frameCaption_->setAlignment(Qt::AlignCenter);
    layout->addWidget(clipSlider_);
    auto* steps = new QHBoxLayout;
    using T = tl::TLClipTimeline;
    // Runs from the largest step back to the largest step forward. Negative numbers bring their
    // own sign to the label, so just the positive ones get a plus in the format.
    for (int64_t n : {-T::kStep1Min, -T::kStep10Sec, -T::kStep1Sec, -T::kStep1Frame, T::kStep1Frame, T::kStep1Sec,
                      T::kStep10Sec, T::kStep1Min}) {
        auto* b = new QPushButton(QString::asprintf(n > 0 ? "+%lld" : "%lld", (long long)n));
        steps->addWidget(b);
        // A click is a single request, so its frame is decoded at once; dragging the slider puts
        // the decoding off.
        connect(b, &QPushButton::clicked, this, [this, n] {
            frames_.stepByStep(n);
            frames_.showPendingFrame();
            showFrame();
        });
        // Places the fine slider in the middle of the row, between the steps back and the steps
        // forward.
        if (n == -T::kStep1Frame) steps->addWidget(fineSlider_);
    }
    layout->addLayout(steps);
    layout->addWidget(frameCaption_);
    layout->addStretch(1);

    connect(clipSlider_, &QSlider::valueChanged, this, [this](int v) {
        // showFrame moves this slider itself; without the test that would count as another drag
        // and ask for the frame again.
        if (syncing_) return;
        frames_.sliderMoved(v);
        // Only the latest position is decoded, once the event loop is free.
        QTimer::singleShot(0, this, [this] {
            // A fast drag can queue several timers before one runs. A timer that finds no frame
            // waiting has nothing to do. With this as context, Qt drops the timers of a sheet that
            // has been deleted.
            if (!frames_.framePending()) return;
            frames_.showPendingFrame();
            showFrame();
        });
    });
    // Press, move and release belong together: the timeline is told when a fine adjustment begins
    // and ends, and the moves between them carry the Shift key's state along.
    connect(fineSlider_, &QSlider::sliderPressed, this, [this] { frames_.fineTunePressed(); });
    connect(fineSlider_, &QSlider::valueChanged, this, [this](int v) {
        if (syncing_) return;
        frames_.fineTuneMoved(v, QApplication::keyboardModifiers() & Qt::ShiftModifier);
        frames_.showPendingFrame();
        showFrame();
    });
    connect(fineSlider_, &QSlider::sliderReleased, this, [this] {
        // The release can alter the timeline's values, so showFrame brings both sliders and the
        // caption back in line with it.
        frames_.fineTuneReleased();
        showFrame();
    });
    return page;
}

QWidget* InfinityLoopWizardSheet::makePreviewPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(heading(tr("The loop: start, whole mosaic, end")));
    auto* row = new QHBoxLayout;
    // The labels stay empty until enterPage fills them. The middle one is twice as wide and high
    // as the two cells beside it.
    previewPics_[0] = pictureLabel(200, 150);
    previewPics_[1] = pictureLabel(400, 300);
    previewPics_[2] = pictureLabel(200, 150);
    for (QLabel* l : previewPics_) row->addWidget(l);
    layout->addLayout(row);
    layout->addStretch(1);
    return page;
}

QWidget* InfinityLoopWizardSheet::makeLooksPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(heading(tr("Correction and blending of the three views")));
    auto* grid = new QGridLayout;
    const char* titles[3] = {"Start cell", "Whole mosaic", "End cell"};
    // Pairs of correction and blending for start, middle and end. View i owns fields 2i and 2i +
    // 1, so the end cell, i = 2, has fields 4 and 5; readLooks depends on the same numbering.
    const double values[6] = {wizard_.looks.startingCorrection, wizard_.looks.startingBlending,
                              wizard_.looks.middleCorrection,   wizard_.looks.middleBlending,
                              wizard_.looks.endingCorrection,   wizard_.looks.endingBlending};
    for (int i = 0; i < 3; ++i) {
        corrected_[i] = new QDCorrectedImageView;
        corrected_[i]->setMinimumSize(i == 1 ? 320 : 180, i == 1 ? 240 : 135);
        grid->addWidget(new QLabel(tr(titles[i])), 0, i, Qt::AlignHCenter);
        grid->addWidget(corrected_[i], 1, i);
        auto* fields = new QFormLayout;
        looks_[2 * i] = unitField(values[2 * i]);
        looks_[2 * i + 1] = unitField(values[2 * i + 1]);
        fields->addRow(tr("Correction:"), looks_[2 * i]);
        fields->addRow(tr("Blending:"), looks_[2 * i + 1]);
        grid->addLayout(fields, 2, i);
        // Even field numbers are corrections and odd ones blendings, which is how the handler
        // picks the setter. It stores the values in wizard_ first, then updates the one view the
        // field belongs to.
        for (int j : {2 * i, 2 * i + 1})
            connect(looks_[j], &QDoubleSpinBox::valueChanged, this, [this, i, j](double v) {
                if (syncing_) return;
                readLooks();
                if (j % 2 == 0)
                    corrected_[i]->setCorrection(v);
                else
                    corrected_[i]->setBlending(v);
                // The large view on the first page shows this same picture, and the preview page
                // takes its middle picture from there, so a change has to be passed on.
                if (i == 1) cellMiddle_->setPicture(corrected_[1]->preview().shown());
            });
    }
    layout->addLayout(grid, 1);
    return page;
}

QWidget* InfinityLoopWizardSheet::makeTimingPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(heading(tr("Durations")));
    auto* fields = new QFormLayout;
    const char* titles[5] = {"Hold on the start cell:", "Zoom out:", "Hold on the whole mosaic:", "Zoom in:",
                             "Hold on the end cell:"};
    // A default-made object supplies the starting durations. Titles, values and the list assigned
    // in the handler share one order: start, zoom out, middle, zoom in, end.
    const tl::TLLoopDurations d;
    const double values[5] = {d.starting, d.transitionOut, d.middle, d.transitionIn, d.ending};
    for (int i = 0; i < 5; ++i) {
        durations_[i] = new QDoubleSpinBox;
        durations_[i]->setRange(0, 3600);
        durations_[i]->setDecimals(2);
        durations_[i]->setSuffix(tr(" s"));
        // Set before the connection below, so the durations in wizard_ stay untouched until the
        // user edits a field.
        durations_[i]->setValue(values[i]);
        fields->addRow(tr(titles[i]), durations_[i]);
        connect(durations_[i], &QDoubleSpinBox::valueChanged, this, [this] {
            auto& dd = wizard_.durations;
            // Any change rewrites the five values together, so the handler need not know which
            // field it came from.
            dd = {durations_[0]->value(), durations_[1]->value(), durations_[2]->value(), durations_[3]->value(),
                  durations_[4]->value()};
        });
    }
    layout->addLayout(fields);
    auto* note = new QLabel(tr("Finish puts the clip into both cells, fixes them, saves the project and puts the "
                               "zoom-out and zoom-in scenarios into the export queue of the output setup."));
    note->setWordWrap(true);
    layout->addWidget(note);
    layout->addStretch(1);
    return page;
}

// --- Opening and page changes ----------------------------------------------------------------

void InfinityLoopWizardSheet::drawInitialPerviews() {
    // The wizard prepares its side first, because the cell titles and the preset texts are then
    // read from it.
    wizard_.drawInitialPerviews();
    const int rows = matrix_.numberOfRows(), cols = matrix_.numberOfColumns();
    const int ax = matrix_.aspectRatioX(), ay = matrix_.aspectRatioY();
    {
        // clear() and addItem() both move the current index, and the pop-ups hold no usable set of
        // cells until the four are filled.
        syncing_ = true;
        const auto fill = [](QComboBox* box, const std::vector<std::string>& titles) {
            box->clear();
            for (const auto& t : titles) box->addItem(QString::fromStdString(t));
        };
        fill(popUps_[0], wizard_.columnTitles());
        fill(popUps_[2], wizard_.columnTitles());
        fill(popUps_[1], wizard_.rowTitles());
        fill(popUps_[3], wizard_.rowTitles());
        syncing_ = false;
    }
    for (int i = 0; i < 4; ++i) presets_[i]->setText(QString::fromStdString(wizard_.presetTitles()[i]));

    const int h = int(std::lround(tl::loopPreviewHeight(rows)));
    // A very narrow grid could round to nothing: 0.4 gives 0, and the limit raises it to 1 so the
    // picture still has a column of pixels.
    const int w = std::max(1, int(std::lround(tl::loopPreviewWidth(rows, cols, ax, ay))));
    const auto plan = recordsOf(matrix_.planData()), mosaic = recordsOf(matrix_.mosaicData());
    // Both pictures are drawn from the matrix as it is when the wizard opens; later pages use them
    // without drawing them again.
    planPreview_ = tl::loopPreviewPicture(plan, nullptr, rows, cols, w, h, 0);
    mosaicPreview_ = tl::loopPreviewPicture(mosaic, nullptr, rows, cols, w, h, 0);
    tl::TLCorrectedPreview& middle = corrected_[1]->preview();
    middle.setContents(mosaic, plan, planPreview_, rows, cols, ax, ay);
    // The middle view shows what the export will: the middle fields' values.
    middle.setBlending(wizard_.looks.middleBlending);
    middle.setCorrection(wizard_.looks.middleCorrection);
    cellMiddle_->setRows(rows);
    cellMiddle_->setCols(cols);
    // Read after blending and correction are set, so the picture already carries both.
    cellMiddle_->setPicture(middle.shown());
    // Each small view is a grid of one cell. The start view has its start at 0, 0 and its end at
    // -1, outside the grid; the end view has them the other way round, so each marks its own role.
    cellStart_->setRows(1), cellStart_->setCols(1), cellStart_->setStartCol(0), cellStart_->setStartRow(0);
    cellStart_->setEndCol(-1), cellStart_->setEndRow(-1);
    cellEnd_->setRows(1), cellEnd_->setCols(1), cellEnd_->setStartCol(-1), cellEnd_->setStartRow(-1);
    cellEnd_->setEndCol(0), cellEnd_->setEndRow(0);
    // Has to be last: it selects entries in the filled pop-ups and puts the cells into views whose
    // grid is already set.
    cellsChanged();
}

// The one way from the wizard's cells to the screen, used by the pop-ups, the presets and the
// opening alike. Code that sets cells should call it afterwards.
void InfinityLoopWizardSheet::cellsChanged() {
    const tl::TLLoopCells& c = wizard_.cells();
    {
        // The pop-ups change one after another. Going from 0, 0, 3, 3 to 3, 3, 0, 0, the first
        // change would otherwise store the mixed set 3, 0, 3, 3.
        syncing_ = true;
        popUps_[0]->setCurrentIndex(c.startCol);
        popUps_[1]->setCurrentIndex(c.startRow);
        popUps_[2]->setCurrentIndex(c.endCol);
        popUps_[3]->setCurrentIndex(c.endRow);
        syncing_ = false;
    }
    const auto start = wizard_.startRecord(), end = wizard_.endRecord();
    // A cell without a record gives a null picture, which empties the view instead of leaving the
    // previous cell's.
    cellStart_->setPicture(start ? start->thumbPic() : nullptr);
    cellEnd_->setPicture(end ? end->thumbPic() : nullptr);
    cellMiddle_->setStartCol(c.startCol), cellMiddle_->setStartRow(c.startRow);
    cellMiddle_->setEndCol(c.endCol), cellMiddle_->setEndRow(c.endRow);
    // The message line and Next are shared by the pages, so the rule about different cells governs
    // them only while the first page shows.
    if (currentPage() == 0) {
        const bool ok = wizard_.cellsDiffer();
        message_->setText(ok ? QString() : tr("The start and end cells are the same cell. Choose two different cells: "
                                              "the loop zooms out of one and into the other."));
        next_->setEnabled(ok);
    }
}

int InfinityLoopWizardSheet::currentPage() const { return pages_->currentIndex(); }

// Repeats the test behind the disabled button, so a call from elsewhere cannot leave the first
// page with two equal cells either. On the last page the call does nothing.
void InfinityLoopWizardSheet::goToNextPage() {
    if (currentPage() == 0 && !wizard_.cellsDiffer()) return;
    if (currentPage() < kPages - 1) showPage(currentPage() + 1);
}

void InfinityLoopWizardSheet::goToPrevPage() {
    if (currentPage() > 0) showPage(currentPage() - 1);
}

void InfinityLoopWizardSheet::showPage(int to) {
    const int from = currentPage();
    enterPage(to, from);  // before the page shows, going back as well as forward
    pages_->setCurrentIndex(to);
}

// The page being left decides how much is renewed. Data is loaded when its source may have changed
// and kept on the way back, so the user's position is not lost.
void InfinityLoopWizardSheet::enterPage(int to, int from) {
    message_->clear();
    prev_->setEnabled(to > 0);
    next_->setEnabled(to < kPages - 1);
    finish_->setEnabled(to == kPages - 1);
    switch (to) {
    case 0:
        // Overrides the general rule above, which would enable Next here whatever the cells are.
        next_->setEnabled(wizard_.cellsDiffer());
        break;
    case 1:
        if (from == 0) {
            // Only a step from the cells page can bring other cells, so the records are copied
            // then; coming back from the frame page keeps them.
            wizard_.copyCellRecords();
            showPicture(sourcePics_[0], wizard_.picRecAtStart().thumbPic());
            showPicture(sourcePics_[1], wizard_.picRecAtEnd().thumbPic());
            sourceTexts_[0]->setText(QString::fromStdString(wizard_.picRecAtStart().actualPicFileName()));
            sourceTexts_[1]->setText(QString::fromStdString(wizard_.picRecAtEnd().actualPicFileName()));
        } else if (from == 2 && wizard_.clipSource() == tl::TLInfinityLoopWizard::ClipSource::custom) {
            // After a visit to the frame page the custom clip is shown with the frame reached
            // there.
            showPicture(sourcePics_[2], frames_.clipPicture());
            sourceTexts_[2]->setText(QString::fromStdString(wizard_.picRecAtCustom().actualPicFileName()));
        }
        break;
    case 2:
        if (from == 1) {
            // Loading happens on the way forward only; coming back from the preview finds the clip
            // at the frame chosen before. The player gets a new record copied from the selected
            // one, so it does not work on the wizard's own.
            frames_.showTileImage(std::make_shared<tl::TLPicLibRec>(wizard_.selectedSourceRecord()));
            frames_.setAllowCycling(true);
            showFrame();
        }
        break;
    case 3:
        // The same frame stands at both ends, because the clip goes into both cells and the loop
        // must close on the picture it began with.
        showPicture(previewPics_[0], frames_.clipPicture());
        showPicture(previewPics_[1], cellMiddle_->picture());
        showPicture(previewPics_[2], frames_.clipPicture());
        break;
    case 4: {
        // The two cells with the chosen frame, made again only when the cells or the frame changed.
        const tl::TLLoopCells& c = wizard_.cells();
        // Joins what the two cell views depend on. Cells 0, 0 and 3, 2 at frame 120 give "0 0 3
        // 2", the file name and "120". Correction and blending are left out because their fields
        // update the views directly.
        const std::string key = tl::stringWithFormat("%d %d %d %d %s %lld", c.startCol, c.startRow, c.endCol, c.endRow,
                                                     frames_.movieFileName().c_str(),
                                                     (long long)frames_.timeline().frameNumber());
        if (key == looksKey_) break;
        looksKey_ = key;
        const int cols = matrix_.numberOfColumns();
        const auto plan = matrix_.planData(), mosaic = matrix_.mosaicData();
        const auto cellPreview = [&](QDCorrectedImageView* view, int col, int row, double correction, double blending) {
            // Records lie row by row: with 10 columns, column 3 of row 2 is 2 * 10 + 3 = 23. The
            // casts come before the multiplication, so it is done in size_t, as the comparison
            // with size() needs.
            const size_t k = size_t(row) * size_t(cols) + size_t(col);
            // A record made just for the preview holds the chosen frame, so the mosaic's own
            // record stays unchanged while the user tries things out.
            auto tile = std::make_shared<tl::TLPicLibRec>();
            tile->setThumbPic(frames_.clipPicture());
            tl::PictureRef planPic;
            std::vector<tl::TLPicLibRecPtr> target;
            // The mean colour comes from the record now in the cell. With no mosaic, an index past
            // its end or an empty cell, the new record keeps its default.
            if (mosaic && k < mosaic->size() && (*mosaic)[k]) tile->setMeanRGBColor((*mosaic)[k]->meanRGBColor());
            if (plan && k < plan->size() && (*plan)[k]) {
                target.push_back((*plan)[k]);
                planPic = (*plan)[k]->thumbPic();
            }
            // The cell is drawn as a mosaic of one tile against one plan record. Without a plan
            // record the target list is empty and the plan picture null.
            view->preview().setContents({tile}, target, planPic, 1, 1, matrix_.aspectRatioX(), matrix_.aspectRatioY());
            view->preview().setBlending(blending);
            view->setCorrection(correction);
        };
        cellPreview(corrected_[0], c.startCol, c.startRow, wizard_.looks.startingCorrection,
                    wizard_.looks.startingBlending);
        cellPreview(corrected_[2], c.endCol, c.endRow, wizard_.looks.endingCorrection, wizard_.looks.endingBlending);
        break;
    }
    default: break;
    }
}

// Brings the sliders, the picture and the caption in step with the timeline; called after each
// action that can move it.
void InfinityLoopWizardSheet::showFrame() {
    syncing_ = true;
    const tl::TLClipTimeline& t = frames_.timeline();
    // Rounding outward keeps the ends reachable on a slider of whole numbers: 0.5 to 99.2 becomes
    // 0 to 100. Setting the range can itself move the knob, so it falls under syncing_ too.
    clipSlider_->setRange(int(std::floor(t.minimum())), int(std::ceil(t.maximum())));
    clipSlider_->setValue(int(t.value()));
    fineSlider_->setValue(int(t.fineValue()));
    syncing_ = false;
    showPicture(clipView_, frames_.clipPicture());
    const auto rec = frames_.currentPicRec();
    frameCaption_->setText(QString::fromStdString(
        t.frameCaption(rec ? rec->frameTime().timeValue : 0, frames_.currentClipFrameTime().timeScale)));
}

// Reads the six fields together, in the numbering given by makeLooksPage, so wizard_ holds what
// the fields show.
void InfinityLoopWizardSheet::readLooks() {
    auto& l = wizard_.looks;
    l.startingCorrection = looks_[0]->value();
    l.startingBlending = looks_[1]->value();
    l.middleCorrection = looks_[2]->value();
    l.middleBlending = looks_[3]->value();
    l.endingCorrection = looks_[4]->value();
    l.endingBlending = looks_[5]->value();
}

// Takes the clip in steps that can each refuse it: first the kind of path, then the wizard's own
// check of the frame count. A refusal shows a message and returns before the page's picture, text
// and choice are touched.
void InfinityLoopWizardSheet::loadCustomImage(const std::string& path) {
    if (!tl::onetile::isClipPath(path)) {
        message_->setText(tr("%1 is not a clip package (.tlvclp) or a frame folder (.tlframes).")
                              .arg(QString::fromStdString(path)));
        return;
    }
    // Starting from zero means that values the call does not fill in reach the wizard as an empty
    // clip.
    int64_t frames = 0;
    int ts = 0, w = 0, h = 0;
    tl::getVideoProperties(path, &frames, &ts, &w, &h);
    if (!wizard_.setCustomClip(path, frames, ts)) {
        message_->setText(tr("%1 holds no frames.").arg(QString::fromStdString(path)));
        return;
    }
    sourceTexts_[2]->setText(QString::fromStdString(wizard_.picRecAtCustom().actualPicFileNameOneString()));
    showPicture(sourcePics_[2], tl::frameImageAtTime(path, tl::TimePair{1, ts, 0}));
    // The choice is unlocked and then selected, so the new clip is the one checked on the page.
    radios_[2]->setEnabled(true);
    radios_[2]->setChecked(true);
}

// The clip's position lives in frames_ while the user moves about. It is copied here in one go,
// just before the wizard is handed over, so the callback sees the last state.
void InfinityLoopWizardSheet::takeClipState() {
    wizard_.movieFileName = frames_.movieFileName();
    wizard_.currentClipFrameTime = frames_.currentClipFrameTime();
    wizard_.currentClipFrameDuration = frames_.currentClipFrameDuration();
    wizard_.clipTimeLine = frames_.timeline().value();
    readLooks();
}

// The sheet closes only when the callback reports success. If it returns false or none is set, the
// sheet stays open with the choices in place.
void InfinityLoopWizardSheet::finish() {
    takeClipState();
    if (onFinish_ && onFinish_(*this)) accept();
}

void installInfinityLoopWizard(tl::TLController& controller, tl::TLMatrix& matrix, QWidget* window) {
    // The command below is stored as a function object that may be copied. The shared pointer
    // makes the copies look at the same QPointer, so they agree on whether a wizard is open.
    auto open = std::make_shared<QPointer<InfinityLoopWizardSheet>>();
    controller.outlets().showInfinitLoopWizard = [&controller, &matrix, window, open] {
        // The sheet deletes itself on closing, and the QPointer then turns null by itself, which
        // lets the command open a new one.
        if (*open) return;  // one wizard at a time
        auto* sheet =
            new InfinityLoopWizardSheet(matrix, controller.colorCorrection(), controller.colorBlending(), window);
        // The callback gets the sheet as its argument and so needs no pointer to it. The
        // controller's answer is passed back and decides whether the sheet closes.
        sheet->setOnFinish([&controller](InfinityLoopWizardSheet& w) {
            return controller.finishInfinitLoopWizard(w.wizard(), w.backUpCheckbox()->isChecked());
        });
        *open = sheet;
        sheet->open();
    };
}
