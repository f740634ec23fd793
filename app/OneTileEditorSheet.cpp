/*
 * Builds the dialog in which a clip's frame is picked for one tile, and leaves each decision to a
 * TLOneTileEditor. A control changes the editor first, and syncFromEditor then copies the editor's
 * state back to the widgets with the slider and checkbox signals blocked. Moves that need a new
 * picture go through requestFrame, whose timer runs flushFrameRequest once the waiting events are
 * handled. The cropping view answers through the notification centre, where observers owned by the
 * sheet resize it and refresh the rest. The install function at the end creates the sheet and
 * gives the controller the outlet that opens it.
 */
#include "app/OneTileEditorSheet.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <climits>
#include <cmath>

#include "app/TLController.h"
#include "app/TLManualTiles.h"
#include "app/TLOneTileView.h"
#include "app/TLWindowFrame.h"
#include "app/crop/CenteringClipView.h"
#include "app/crop/QDCroppingImageView.h"
#include "engine/TLMatrix.h"
#include "platform/desktop/Alerts.h"
#include "platform/desktop/FilePanels.h"
#include "platform/desktop/Workspace.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"

namespace {
// Cuts the fraction and limits the result to half the int range on each side, so the conversion to
// int stays defined: 12.9 gives 12 and 3e9 gives 1073741823. With both ends at their limits,
// maximum minus minimum is 2147483647, which still fits an int.
int sliderInt(double v) { return int(std::clamp(std::trunc(v), double(INT_MIN / 2), double(INT_MAX / 2))); }
} // namespace

OneTileEditorSheet::OneTileEditorSheet(tl::TLMatrix& matrix, QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("One-Tile Editor"));
    setWindowModality(Qt::WindowModal);
    resize(820, 520);

    oneTileImageCropper_ = new QDCroppingImageView;
    // The editor is built with the cropping view's model, so the view has to exist first. The
    // controls made below already read their starting state from the editor.
    editor_ = std::make_unique<tl::TLOneTileEditor>(matrix, oneTileImageCropper_->model());
    oneTileImageCropper_->setEditable(true);

    openingProgress_ = new QProgressBar;
    // Minimum and maximum both 0 make Qt draw a moving busy bar instead of a percentage.
    openingProgress_->setRange(0, 0);
    openingProgress_->setMaximumHeight(8);
    openingProgress_->hide();
    clipView_ = new TLOneTileView;
    clipView_->setMinimumSize(320, 240);
    leftScrollView_ = new CenteringClipView;
    leftScrollView_->setDocumentView(oneTileImageCropper_);
    leftScrollView_->setMinimumSize(240, 180);

    clipTimeLine_ = new QSlider(Qt::Horizontal);
    clipFineTuneTimeLine_ = new QSlider(Qt::Horizontal);
    // This slider is relative: it rests at 0, offers 50 steps each way and goes back to 0 when the
    // handle is released.
    clipFineTuneTimeLine_->setRange(-50, 50);
    clipFineTuneTimeLine_->setValue(0);
    cyclingCheckBox_ = new QCheckBox(tr("Allow cycling"));
    cyclingCheckBox_->setChecked(editor_->allowCycling());
    imgFileNameLabel_ = new QLabel;
    imgFileNameLabel_->setWordWrap(true);
    imgFileNameLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    imgSizeLabel_ = new QLabel;

    auto* steps = new QHBoxLayout;
    // Signed frame counts, negative for backwards. The count is also the key by which stepButton()
    // finds a button, so two entries must not share one.
    const std::pair<int64_t, const char*> stepTable[] = {
        {-tl::TLClipTimeline::kStep1Min, "-1 min"}, {-tl::TLClipTimeline::kStep10Sec, "-10 s"},
        {-tl::TLClipTimeline::kStep1Sec, "-1 s"},   {-tl::TLClipTimeline::kStep1Frame, "-1 frame"},
        {tl::TLClipTimeline::kStep1Frame, "+1 frame"}, {tl::TLClipTimeline::kStep1Sec, "+1 s"},
        {tl::TLClipTimeline::kStep10Sec, "+10 s"},  {tl::TLClipTimeline::kStep1Min, "+1 min"},
    };
    for (auto [frames, title] : stepTable) {
        auto* b = new QPushButton(tr(title));
        // Buttons in a QDialog are auto-default unless told otherwise, and Enter would then press
        // the focused one instead of Apply and Close.
        b->setAutoDefault(false);
        stepButtons_.push_back({frames, b});
        steps->addWidget(b);
        // The init capture copies the count into the handler. A structured binding can't be
        // captured by its bare name before C++20.
        connect(b, &QPushButton::clicked, this, [this, frames = frames] {
            editor_->stepByStep(frames);
            requestFrame();
        });
    }

    auto* chooseButton = new QPushButton(tr("Choose Clip..."));
    showInFinderButton_ = new QPushButton(tr("Show in File Manager"));
    auto* helpButton = new QPushButton(tr("?"));
    revertButton_ = new QPushButton(tr("Revert"));
    auto* closeButton = new QPushButton(tr("Close"));
    applyButton_ = new QPushButton(tr("Apply"));
    auto* okButton = new QPushButton(tr("Apply and Close"));
    for (QPushButton* b : {chooseButton, showInFinderButton_, helpButton, revertButton_, closeButton, applyButton_})
        b->setAutoDefault(false);
    okButton->setDefault(true);

    auto* pictures = new QHBoxLayout;
    pictures->addWidget(clipView_, 3);
    pictures->addWidget(leftScrollView_, 2);
    auto* fine = new QHBoxLayout;
    fine->addWidget(new QLabel(tr("Fine tune:")));
    fine->addWidget(clipFineTuneTimeLine_, 1);
    fine->addWidget(cyclingCheckBox_);
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(imgFileNameLabel_, 1);
    fileRow->addWidget(chooseButton);
    fileRow->addWidget(showInFinderButton_);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(helpButton);
    buttons->addStretch(1);
    buttons->addWidget(revertButton_);
    buttons->addWidget(closeButton);
    buttons->addWidget(applyButton_);
    buttons->addWidget(okButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(openingProgress_);
    layout->addLayout(pictures, 1);
    layout->addWidget(imgSizeLabel_);
    layout->addWidget(clipTimeLine_);
    layout->addLayout(fine);
    layout->addLayout(steps);
    layout->addLayout(fileRow);
    layout->addLayout(buttons);

    frameTimer_ = new QTimer(this);
    frameTimer_->setSingleShot(true);
    // An interval of 0 fires as soon as the events already waiting are handled, so a burst of
    // slider moves is over before the decode starts.
    frameTimer_->setInterval(0);
    connect(frameTimer_, &QTimer::timeout, this, &OneTileEditorSheet::flushFrameRequest);
    resizeTimer_ = new QTimer(this);
    resizeTimer_->setSingleShot(true);
    // resizeEvent restarts this timer each time, so the cropping view hears of the end of a resize
    // once the size has stood still for 150 ms.
    resizeTimer_->setInterval(150);
    connect(resizeTimer_, &QTimer::timeout, oneTileImageCropper_, &QDCroppingImageView::viewDidEndLiveResize);

    connect(clipTimeLine_, &QSlider::valueChanged, this, [this](int v) {
        editor_->sliderMoved(v);
        requestFrame();
    });
    connect(clipFineTuneTimeLine_, &QSlider::sliderPressed, this, [this] { editor_->fineTunePressed(); });
    connect(clipFineTuneTimeLine_, &QSlider::valueChanged, this, [this](int v) {
        // Keys, the wheel and clicks beside the handle also change the value, but without the
        // handle held. Those changes don't reach the editor, whose fine tuning is framed by a
        // press and a release.
        if (!clipFineTuneTimeLine_->isSliderDown()) return;
        editor_->fineTuneMoved(v, QApplication::keyboardModifiers() & Qt::ShiftModifier);
        requestFrame();
    });
    connect(clipFineTuneTimeLine_, &QSlider::sliderReleased, this, [this] {
        editor_->fineTuneReleased();
        // The return to 0 is made silently, so it isn't handled as another move.
        const QSignalBlocker block(clipFineTuneTimeLine_);
        clipFineTuneTimeLine_->setValue(0);
    });
    connect(cyclingCheckBox_, &QCheckBox::toggled, this, [this](bool on) { editor_->setAllowCycling(on); });
    connect(chooseButton, &QPushButton::clicked, this, &OneTileEditorSheet::loadCustomImage);
    connect(showInFinderButton_, &QPushButton::clicked, this, &OneTileEditorSheet::showInFinder);
    connect(helpButton, &QPushButton::clicked, this, [] { tl::workspace()->openHelpAnchor(tl::onetile::kHelpAnchor); });
    connect(revertButton_, &QPushButton::clicked, this, &OneTileEditorSheet::revertChanges);
    connect(closeButton, &QPushButton::clicked, this, &OneTileEditorSheet::closeSheet);
    connect(applyButton_, &QPushButton::clicked, this, &OneTileEditorSheet::applyChanges);
    connect(okButton, &QPushButton::clicked, this, &OneTileEditorSheet::applyAndClose);

    // The cropping view's notices go out under the editor's names, and the editor answers them.
    auto& centre = tl::NotificationCenter::defaultCenter();
    connect(oneTileImageCropper_, &QDCroppingImageView::imageLoaded, this,
            [] { tl::NotificationCenter::defaultCenter().postNotificationName(tl::onetile::kImageWasLoaded); });
    connect(oneTileImageCropper_, &QDCroppingImageView::liveResizeEnded, this,
            [] { tl::NotificationCenter::defaultCenter().postNotificationName(tl::onetile::kCropperEndsLiveResize); });
    connect(oneTileImageCropper_, &QDCroppingImageView::selectionChanged, this,
            [] { tl::NotificationCenter::defaultCenter().postNotificationName(tl::onetile::kCropperChanged); });
    // The order counts: the editor learns the room in the viewport before it adjusts the new
    // source, and syncCropper then copies the resulting size and centre to the widgets.
    centre.addObserver(tl::onetile::kImageWasLoaded, [this](const tl::Notification&) {
        updateScrollRoom();
        editor_->adjustNewSourceForViewer();
        syncCropper();
        syncFromEditor();
    }, this);
    centre.addObserver(tl::onetile::kCropperEndsLiveResize, [this](const tl::Notification&) {
        updateScrollRoom();
        editor_->scaleOutputPicture();
        syncCropper();
    }, this);
    // Marking the editor as changed comes before the sync, which turns that state into enabled
    // Apply and Revert buttons.
    centre.addObserver(tl::onetile::kCropperChanged, [this](const tl::Notification&) {
        editor_->setChangedStateON();
        syncFromEditor();
    }, this);
}

// The observers capture this. They are registered with the sheet as owner so that one call takes
// them out of the shared centre before the pointer dangles.
OneTileEditorSheet::~OneTileEditorSheet() { tl::NotificationCenter::defaultCenter().removeObserversOfOwner(this); }

// Matches the signed count exactly, so -1 and 1 are different buttons. A count with no button
// gives null.
QPushButton* OneTileEditorSheet::stepButton(int64_t frames) const {
    for (const auto& [n, b] : stepButtons_)
        if (n == frames) return b;
    return nullptr;
}

void OneTileEditorSheet::updateScrollRoom() {
    // This is the viewport's size without scroll bars, so the room reported doesn't shrink when
    // bars appear.
    const QSize room = leftScrollView_->maximumViewportSize();
    editor_->setScrollViewSize({double(room.width()), double(room.height())});
}

void OneTileEditorSheet::syncCropper() {
    const tl::Size doc = oneTileImageCropper_->model().documentSize();
    // An empty document still gets a widget of 1 by 1. The resize comes before the centring below,
    // because the scroll view can only place a point within the size it knows.
    oneTileImageCropper_->resize(std::max(1, int(std::lround(doc.width))), std::max(1, int(std::lround(doc.height))));
    leftScrollView_->documentSizeChanged();
    const tl::Point c = oneTileImageCropper_->model().viewCenterPoint();
    const float s = oneTileImageCropper_->model().scale();
    // The model keeps the centre in unscaled coordinates, while the scroll view works on the
    // scaled widget: (100, 50) at scale 0.5 becomes (50, 25).
    leftScrollView_->setCenterPoint(tl::Point{c.x * s, c.y * s});
    oneTileImageCropper_->update();
}

void OneTileEditorSheet::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    resizeTimer_->start();
}

void OneTileEditorSheet::requestFrame() {
    // Many moves in one pass of the event loop ask for one decode, of the latest frame.
    if (!frameTimer_->isActive()) frameTimer_->start();
    // The slider and labels follow the move at once; only the picture waits for the timer.
    syncFromEditor();
}

void OneTileEditorSheet::flushFrameRequest() {
    // When called directly, as applyChanges does, this cancels the waiting tick so the same
    // request isn't handled twice.
    frameTimer_->stop();
    editor_->showPendingFrame();
    syncFromEditor();
}

void OneTileEditorSheet::syncFromEditor() {
    const tl::TLClipTimeline& line = editor_->timeline();
    {
        const QSignalBlocker block(clipTimeLine_);
        // The range goes in before the value, since a slider clips its value to the range it has.
        // A maximum below the minimum is raised to it: 0 and -1 give the range 0 to 0.
        clipTimeLine_->setRange(sliderInt(line.minimum()), sliderInt(std::max(line.minimum(), line.maximum())));
        clipTimeLine_->setValue(sliderInt(line.value()));
    }
    {
        const QSignalBlocker block(cyclingCheckBox_);
        cyclingCheckBox_->setChecked(editor_->allowCycling());
    }
    // This method runs on each move, often before a new frame is decoded, so a picture the view
    // already has isn't set again.
    if (clipView_->image() != editor_->clipPicture()) clipView_->setImage(editor_->clipPicture());
    clipView_->setUsedPicSize(editor_->usedPicSize());
    clipView_->setUsedPicRect(editor_->usedPicRect());
    imgFileNameLabel_->setText(QString::fromStdString(editor_->imgFileName()));
    imgSizeLabel_->setText(QString::fromStdString(editor_->imgSize()));
    applyButton_->setEnabled(editor_->changed());
    revertButton_->setEnabled(editor_->changed());
    showInFinderButton_->setEnabled(editor_->fileToReveal().has_value());
}

void OneTileEditorSheet::showTileImage(const tl::TLPicLibRecPtr& record) {
    openingProgress_->show();
    open();
    tl::fitWindowToScreen(*this);
    // Qt lays widgets out lazily. Forcing it here gives the viewport its real size before
    // updateScrollRoom measures it, and the editor needs that room when it loads the record.
    layout()->activate();
    updateScrollRoom();
    editor_->showTileImage(record);
    openingProgress_->hide();
    syncFromEditor();
}

void OneTileEditorSheet::applyChanges() {
    // A frame asked for by the last slider move may still wait for the timer. Showing it first
    // makes Apply use that frame and not the one before.
    flushFrameRequest();
    editor_->applyChanges();
    syncFromEditor();
}

void OneTileEditorSheet::applyAndClose() {
    // Applying must come first: closeSheet stops the frame timer and drops the clip.
    applyChanges();
    closeSheet();
}

void OneTileEditorSheet::closeSheet() {
    // A tick left running would ask for a frame after the editor has closed its record.
    frameTimer_->stop();
    done(0);
    editor_->closeTileImage();
    oneTileImageCropper_->setImage(nullptr);
}

void OneTileEditorSheet::revertChanges() {
    // A waiting frame request would otherwise be shown on top of the reverted state.
    frameTimer_->stop();
    editor_->revertChanges();
    syncFromEditor();
}

void OneTileEditorSheet::loadCustomImage() {
    const auto path = tl::runOpenPanel(editor_->openPanelRequest());
    // Cancelling the panel leaves the current clip and its changes alone.
    if (!path) return;
    const auto choice = editor_->loadCustomClip(*path);
    if (choice != tl::TLOneTileEditor::ClipChoice::Loaded) {
        tl::AlertRequest a;
        a.messageText = choice == tl::TLOneTileEditor::ClipChoice::NotAClip ? "This is not a clip."
                                                                             : "The clip has no frames.";
        a.informativeText = choice == tl::TLOneTileEditor::ClipChoice::NotAClip
                                ? *path + " is neither a clip package (tlvclp) nor a frame folder (tlframes)."
                                : *path + " holds no frames that can be read.";
        a.defaultButton = "OK";
        tl::runAlert(a);
    }
    // Runs after a refusal too, so the widgets show whatever clip the editor now holds.
    syncFromEditor();
}

void OneTileEditorSheet::showInFinder() {
    if (const auto file = editor_->fileToReveal()) tl::workspace()->selectFile(*file);
}

OneTileEditorSheet* installOneTileEditorSheet(tl::TLController& controller, tl::TLMatrix& matrix,
                                              tl::UserDefaults& defaults, QWidget* window) {
    // The window is the Qt parent and so deletes the sheet; the returned pointer doesn't pass
    // ownership.
    auto* sheet = new OneTileEditorSheet(matrix, window);
    sheet->editor().readDefaults(defaults);
    // A job that starts while the sheet is up (a queued export, say) leaves it unusable until it ends.
    const auto token = controller.addEnableStateListener([sheet, &controller] { sheet->setEnabled(!controller.isBusy()); });
    // The listener holds a bare sheet pointer, so it is withdrawn when the sheet is destroyed. The
    // controller has to be alive at that moment.
    QObject::connect(sheet, &QObject::destroyed, [&controller, token] { controller.removeEnableStateListener(token); });
    controller.outlets().showOneTileEditor = [sheet, &matrix](const tl::TLPicLibRecPtr& record) {
        tl::TLPicLibRecPtr rec = record;
        if (!rec) {
            // The menu command works on the one selected cell.
            const int k = tl::manualtiles::singleSelectedCell(matrix);
            const auto mosaic = matrix.mosaicData();
            // With a negative index, no mosaic or an index past its end, rec stays null and the
            // alert below is shown in place of the sheet.
            if (k >= 0 && mosaic && size_t(k) < mosaic->size()) rec = (*mosaic)[size_t(k)];
        }
        if (!rec) {
            tl::AlertRequest a;
            a.messageText = "No single cell is selected.";
            a.informativeText = "The One-Tile Editor works on one cell: select a single cell of the mosaic first.";
            a.defaultButton = "OK";
            tl::runAlert(a);
            return;
        }
        sheet->showTileImage(rec);
    };
    return sheet;
}
