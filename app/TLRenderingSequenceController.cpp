/*
 * Builds the panel that paints the rendering-sequence mask and keeps its fields, the shared mask
 * model and the controller's on/off state in step. Edits go from a widget into the model, and the
 * view is then told to repaint, because the model does not notify anyone. Values that change in
 * the model without the fields come back through syncFromModel() with signals blocked. Showing the
 * panel compares the model's grid with the matrix and renews the mask when they differ; a
 * validation notice switches the mask off if the grid or plan no longer fits.
 * installRenderingSequencePanel() ties the panel to the matrix and the controller.
 */
#include "app/TLRenderingSequenceController.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

#include "app/TLController.h"
#include "app/TLDefaults.h"
#include "app/TLSequenceImage.h"
#include "app/TLWindowFrame.h"
#include "engine/TLMatrix.h"
#include "engine/TLNotificationNames.h"
#include "platform/desktop/FilePanels.h"
#include "platform/desktop/Workspace.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/qt/QtPicture.h"

namespace tl {

TLRenderingSequenceController::TLRenderingSequenceController(TLController& controller, TLMatrix& matrix,
                                                             UserDefaults& defaults, QWidget* parent)
    : QWidget(parent, Qt::Tool), controller_(controller), matrix_(matrix),
      defaults_(defaults), model_(std::make_shared<TLSequenceImageModel>()) {
    setObjectName("TLRenderingSequenceController");
    setWindowTitle("TLRenderingSequenceController");
    sequenceImage_ = new TLSequenceImage(model_, this);
    sequenceImage_->setObjectName("sequenceImage");
    // Widgets put into edits_ are the ones setJobRunning() disables; a new control that changes
    // the mask has to be added as well.
    edits_.push_back(sequenceImage_);

    std::array<QColor, TLSequenceImageModel::kGroups> colours;
    // QColor takes a hue from 0 to 1, so fmod wraps a table entry of 1.0 or more back into the
    // circle: 1.0 becomes 0.0.
    for (int g = 0; g < TLSequenceImageModel::kGroups; ++g)
        colours[size_t(g)] = QColor::fromHsvF(float(std::fmod(TLSequenceImageModel::kGroupHues[size_t(g)], 1.0)), 1.0f,
                                              1.0f, 1.0f);
    sequenceImage_->setColorArray(colours);

    auto* groups = new QGridLayout;
    groups->addWidget(new QLabel(tr("Group")), 0, 0);
    groups->addWidget(new QLabel(tr("Random")), 1, 0);
    for (int g = 0; g < TLSequenceImageModel::kGroups; ++g) {
        // Object names carry the group number from 1 with two digits: g = 0 gives colorWell01 and
        // rand01, g = 9 gives colorWell10 and rand10.
        const QString n = QString("%1").arg(g + 1, 2, 10, QChar('0'));
        auto* well = new QPushButton(QString::number(g + 1));
        well->setObjectName("colorWell" + n);
        well->setFixedSize(34, 24);
        well->setStyleSheet(QString("background-color: %1; color: black;").arg(colours[size_t(g)].name()));
        well->setToolTip(tr("Paint group %1").arg(g + 1));
        // Goes through setColorToPaint() rather than straight to the model, so the spin box
        // follows the click.
        connect(well, &QPushButton::clicked, this, [this, g] { setColorToPaint(g + 1); });
        colorWells_[size_t(g)] = well;
        edits_.push_back(well);
        groups->addWidget(well, 0, g + 1, Qt::AlignCenter);
        auto* box = new QCheckBox;
        box->setObjectName("rand" + n);
        box->setToolTip(tr("Render group %1 in random order").arg(g + 1));
        connect(box, &QCheckBox::toggled, this, [this, g](bool on) { model_->setRandFlag(g, on); });
        randBoxes_[size_t(g)] = box;
        edits_.push_back(box);
        groups->addWidget(box, 1, g + 1, Qt::AlignCenter);
    }

    colorToPaint_ = new QSpinBox;
    colorToPaint_->setObjectName("colorToPaint");
    // The field shows the stored group plus one. Its minimum, 0, is displayed as the special text
    // "none" and is stored as -1.
    colorToPaint_->setRange(0, TLSequenceImageModel::kGroups);
    colorToPaint_->setSpecialValueText(tr("none"));
    connect(colorToPaint_, &QSpinBox::valueChanged, this, [this](int shown) { model_->setColorToPaint(shown - 1); });
    brushSize_ = new QSpinBox;
    brushSize_->setObjectName("brushSize");
    brushSize_->setRange(0, 50);
    connect(brushSize_, &QSpinBox::valueChanged, this, [this](int size) { model_->setBrushSize(size); });
    edits_.push_back(colorToPaint_);
    edits_.push_back(brushSize_);
    auto* paintRow = new QHBoxLayout;
    paintRow->addWidget(new QLabel(tr("Paint group:")));
    paintRow->addWidget(colorToPaint_);
    paintRow->addWidget(new QLabel(tr("Brush size:")));
    paintRow->addWidget(brushSize_);
    paintRow->addStretch(1);

    // Makes a button whose click calls the given member, and enters it in edits_ unless that
    // member leaves the mask alone.
    auto button = [this](const QString& title, const char* name, void (TLRenderingSequenceController::*slot)()) {
        auto* b = new QPushButton(title);
        b->setObjectName(name);
        connect(b, &QPushButton::clicked, this, slot);
        // Saving and the help stay; everything that changes the mask waits for a running job.
        if (slot != &TLRenderingSequenceController::saveSequenceToFile && slot != &TLRenderingSequenceController::showHelp)
            edits_.push_back(b);
        return b;
    };
    auto* bulk = new QHBoxLayout;
    bulk->addWidget(button(tr("Clear All"), "clearAllColors", &TLRenderingSequenceController::clearAllColors));
    bulk->addWidget(button(tr("Fill All"), "fillAllWithCurrentColor", &TLRenderingSequenceController::fillAllWithCurrentColor));
    bulk->addWidget(button(tr("Clear Others"), "clearExeptCurrentColor", &TLRenderingSequenceController::clearExeptCurrentColor));
    bulk->addWidget(button(tr("Clear Current"), "clearCurrentColor", &TLRenderingSequenceController::clearCurrentColor));
    bulk->addWidget(button(tr("Fill Empty"), "fillEmptyColor", &TLRenderingSequenceController::fillEmptyColor));
    auto* files = new QHBoxLayout;
    files->addWidget(button(tr("Help"), "showHelp", &TLRenderingSequenceController::showHelp));
    files->addWidget(button(tr("Rebuild Preview"), "rebuildPreview", &TLRenderingSequenceController::rebuildPreview));
    files->addStretch(1);
    files->addWidget(button(tr("Open Mask..."), "loadSequenceFromFile", &TLRenderingSequenceController::loadSequenceFromFile));
    files->addWidget(button(tr("Save Mask..."), "saveSequenceToFile", &TLRenderingSequenceController::saveSequenceToFile));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(sequenceImage_, 1);
    layout->addLayout(groups);
    layout->addLayout(paintRow);
    layout->addLayout(bulk);
    layout->addLayout(files);
    resize(620, 560);
    // The fields take their first values from the model, not the other way round; the connections
    // above already exist, but the blockers keep them quiet.
    syncFromModel();

    // Registered with this as owner, because the callback uses the panel; the destructor removes
    // it by the same owner.
    NotificationCenter::defaultCenter().addObserver(
        notif::kNeedValidateUI, [this](const Notification&) { needValidateUI(); }, this);
}

TLRenderingSequenceController::~TLRenderingSequenceController() {
    NotificationCenter::defaultCenter().removeObserversOfOwner(this);
}

int TLRenderingSequenceController::colorToPaint() const { return model_->colorToPaint() + 1; }

void TLRenderingSequenceController::setColorToPaint(int shown) {
    model_->setColorToPaint(shown - 1);
    syncFromModel();
}

// Without the blockers setChecked() and setValue() would fire the connected lambdas and write back
// into the model. A model value outside a spin box's range would then be replaced by the limited
// one just by being shown.
void TLRenderingSequenceController::syncFromModel() {
    for (int g = 0; g < TLSequenceImageModel::kGroups; ++g) {
        QSignalBlocker block(randBoxes_[size_t(g)]);
        randBoxes_[size_t(g)]->setChecked(model_->randFlag(g));
    }
    {
        QSignalBlocker block(colorToPaint_);
        colorToPaint_->setValue(model_->colorToPaint() + 1);
    }
    QSignalBlocker block(brushSize_);
    brushSize_->setValue(model_->brushSize());
}

// Takes the matrix's grid into the model and draws the plan's thumbnails into a new picture for
// the view. With renew false the painted values stay as they are, so the caller must know that the
// grid is still the same.
void TLRenderingSequenceController::drawMosaicPreviewAndRenewArray(bool renew) {
    setWindowTitle("TLRenderingSequenceController");
    const int64_t rows = matrix_.numberOfRows(), columns = matrix_.numberOfColumns();
    model_->setGrid(rows, columns, renew);
    // An empty grid gives a zero size here, and the test below then also prevents the divisions by
    // rows and columns.
    const Size size = TLSequenceImageModel::previewSize(rows, columns, matrix_.aspectRatioX(), matrix_.aspectRatioY(),
                                                        sequenceImage_->height());
    QImage preview;
    // The picture is limited to 64 Mi pixels, which at 4 bytes each is 256 MiB. Above that, or for
    // an empty grid, preview stays a null image and the view draws nothing.
    if (size.width >= 1 && size.height >= 1 && size.width * size.height <= 64.0 * 1024 * 1024) {
        preview = QImage(int(std::ceil(size.width)), int(std::ceil(size.height)), QImage::Format_ARGB32_Premultiplied);
        preview.fill(Qt::transparent);
        QPainter p(&preview);
        // Cells are laid out with the exact fractional size, while the image is rounded up to
        // whole pixels so that the last row and column are not cut off.
        const double W = size.width, H = size.height, cw = W / double(columns), ch = H / double(rows);
        const TLRecordArrayRef plan = matrix_.planData();
        // The cells stay locked until the whole picture is drawn; the lock ends with this block,
        // before the view gets the image.
        auto lock = matrix_.lockCells();
        // With H = 100 and 4 rows a cell is 25 high, so row 0 starts at y = 75 and row 3 at y = 0.
        // Cells without a thumbnail stay transparent.
        for (int64_t r = 0; r < rows; ++r) {
            for (int64_t c = 0; c < columns; ++c) {
                const TLPicLibRec* rec = recordAt(plan, r * columns + c);
                const PictureRef pic = rec ? rec->thumbPic() : nullptr;
                if (!pic) continue;
                // Row 0 at the bottom.
                p.drawImage(QRectF(double(c) * cw, H - double(r + 1) * ch, cw, ch), imageFromPicture(*pic));
            }
        }
    }
    // Set even when the image is null, so that a preview of an earlier plan does not remain.
    sequenceImage_->setImage(preview);
    sequenceImage_->update();
}

void TLRenderingSequenceController::rebuildPreview() { drawMosaicPreviewAndRenewArray(true); }

void TLRenderingSequenceController::showPanel(bool shown) {
    if (!shown) {
        // While hiding_ is set a close event does not count as the user closing the panel, so the
        // controller is not called back to switch off what it is just switching off.
        hiding_ = true;
        hide();
        hiding_ = false;
        return;
    }
    // Compared before drawMosaicPreviewAndRenewArray() writes the new grid into the model, after
    // which the two would always match. Both counts must agree: going from 40 by 30 to 30 by 40
    // renews the mask although the number of cells is the same.
    const bool sameGrid =
        model_->numberOfRows() == matrix_.numberOfRows() && model_->numberOfColumns() == matrix_.numberOfColumns();
    show();
    // Once shown, so that the window system's frame is known when the outer frame is placed.
    if (!frameRestored_) {
        // Restored at the first showing only; later the window stays where the user has put it.
        frameRestored_ = true;
        restoreWindowFrame(*this, defaults_, kSequencePanelFrameKeys);
    }
    // Drawn after show() because the preview's size is taken from the view's height. A mask
    // painted for the same grid survives hiding and showing the panel.
    drawMosaicPreviewAndRenewArray(!sameGrid);
    raise();
    activateWindow();
}

void TLRenderingSequenceController::needValidateUI() {
    // With the panel hidden and the mask unused there is nothing to switch off.
    if (!isVisible() && !matrix_.useRenderingSequence()) return;
    if (matrix_.planData() && model_->numberOfRows() == matrix_.numberOfRows() &&
        model_->numberOfColumns() == matrix_.numberOfColumns())
        return;
    // Goes through the controller instead of changing the matrix directly, so that the rest of the
    // interface learns of it.
    controller_.setUseRenderingSequence(false);
}

void TLRenderingSequenceController::loadSequenceFromFile() {
    FilePanelRequest request;
    request.title = "Open Tilvane Sequence Mask";
    request.allowedFileTypes = {"tlseq"};
    const auto path = runOpenPanel(request);
    // No path means that the user cancelled, and mask and fields stay as they are.
    if (!path) return;
    if (model_->openSequenceFromPath(*path)) sequenceImage_->update();
    // A file can change the random flags, so the boxes are read again. After a failed read this
    // puts the same values back.
    syncFromModel();
}

void TLRenderingSequenceController::saveSequenceToFile() {
    FilePanelRequest request;
    request.title = "Save Tilvane Sequence Mask";
    request.allowedFileTypes = {"tlseq"};
    request.canCreateDirectories = true;
    const auto path = runSavePanel(request);
    // The model shows its own alert when writing fails, so the result needs no handling here.
    if (path) model_->saveSequenceToPath(*path);
}

void TLRenderingSequenceController::clearAllColors() {
    model_->clearAllColors();
    sequenceImage_->update();
}
void TLRenderingSequenceController::fillAllWithCurrentColor() {
    model_->fillAllWithCurrentColor();
    sequenceImage_->update();
}
void TLRenderingSequenceController::clearExeptCurrentColor() {
    model_->clearExeptCurrentColor();
    sequenceImage_->update();
}
void TLRenderingSequenceController::clearCurrentColor() {
    model_->clearCurrentColor();
    sequenceImage_->update();
}
void TLRenderingSequenceController::fillEmptyColor() {
    model_->fillEmptyColor();
    sequenceImage_->update();
}

// Disabling the view also stops painting with the mouse, as Qt sends no mouse events to a disabled
// widget.
void TLRenderingSequenceController::setJobRunning(bool running) {
    for (QWidget* w : edits_) w->setEnabled(!running);
}

void TLRenderingSequenceController::showHelp() { workspace()->openHelpAnchor(kHelpAnchor); }

void TLRenderingSequenceController::windowWillClose() { controller_.setUseRenderingSequence(false); }

void TLRenderingSequenceController::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    // Only a close that does not come from showPanel(false) switches the mask off.
    if (!hiding_) windowWillClose();
}

TLRenderingSequenceController* installRenderingSequencePanel(TLController& controller, TLMatrix& matrix,
                                                             UserDefaults& defaults, QWidget* window) {
    // The main window is the Qt parent and deletes the panel with its other children.
    auto* panel = new TLRenderingSequenceController(controller, matrix, defaults, window);
    // The matrix gets the very model the panel paints into, so no copying is needed before a
    // render.
    matrix.setSequenceImage(panel->sequenceImage()->sharedModel());
    auto& outlets = controller.outlets();
    outlets.showRenderingSequencePanel = [panel](bool shown) { panel->showPanel(shown); };
    outlets.sequencePanelFrame = [panel] { return std::optional<Rect>(outerWindowFrame(*panel)); };
    // Edits wait while any job runs.
    const auto token = controller.addEnableStateListener([panel, &controller] { panel->setJobRunning(controller.isBusy()); });
    // The listener uses the panel and must go with it. By the time destroyed is emitted the
    // panel's own destructor has run, so this lambda touches nothing but the controller and the
    // token; the controller has to outlive the panel.
    QObject::connect(panel, &QObject::destroyed, [&controller, token] { controller.removeEnableStateListener(token); });
    return panel;
}

} // namespace tl
