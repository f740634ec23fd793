/*
 * Builds the dialog for choosing a block of mosaic cells and passes what the user does on to the
 * model. Each pop-up choice, preset or margin change goes to model_ first, and syncPopUps then
 * copies the model's state back into the pop-ups, the OK button and the preview, so the widgets
 * hold no decisions of their own. drawMosaicPreview feeds the model the matrix's grid and
 * thumbnails. The matrix is kept by reference and must outlive the dialog.
 */
#include "app/TLVRectangleSelectorController.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/crop/TLVRectangleSelectorView.h"
#include "engine/TLMatrix.h"

namespace {

using Sel = tl::TLVRectangleSelectorModel;

QString qs(const std::string& s) { return QString::fromStdString(s); }

} // namespace

TLVRectangleSelectorController::TLVRectangleSelectorController(tl::TLMatrix& matrix, QWidget* parent)
    : QDialog(parent), matrix_(matrix) {
    setWindowModality(Qt::ApplicationModal);
    preview_ = new TLVRectangleSelectorView(model_.previewImage());
    preview_->setMinimumSize(480, 300);
    // drawMosaicPreview reads the view's size, so it gets a usable one even before the layout has
    // run.
    preview_->resize(480, 300);

    auto* popUps = new QGridLayout;
    // The index of a pop-up is also its PopUpId in the model, so names and places must both keep
    // the order of that enum.
    const char* names[4] = {"Left:", "Bottom:", "Right:", "Top:"};
    // Each pair is a grid row and column; the four pop-ups form a cross with its middle left
    // empty.
    const int places[4][2] = {{1, 0}, {2, 1}, {1, 2}, {0, 1}};  // top row above, bottom row below
    for (int i = 0; i < 4; ++i) {
        popUps_[i] = new QComboBox;
        auto* cell = new QHBoxLayout;
        cell->addWidget(new QLabel(tr(names[i])));
        cell->addWidget(popUps_[i]);
        popUps->addLayout(cell, places[i][0], places[i][1]);
        connect(popUps_[i], &QComboBox::activated, this, [this, i](int index) {
            // Ignores anything that arrives while syncPopUps is itself changing the boxes.
            if (syncing_) return;
            model_.choose(Sel::PopUpId(i), index);
            syncPopUps();
        });
    }

    auto* presets = new QHBoxLayout;
    const std::pair<const char*, void (Sel::*)()> presetList[] = {
        {"All", &Sel::selectAllCells},
        {"Middle Row", &Sel::selectCenterRowCells},
        {"Middle Column", &Sel::selectCenterColCells},
        {"Bottom Left", &Sel::selectBottomLeftCells},
        {"Top Left", &Sel::selectTopLeftCells},
        {"Bottom Right", &Sel::selectBottomRightCells},
        {"Top Right", &Sel::selectTopRightCells},
    };
    for (const auto& [title, preset] : presetList) {
        auto* b = new QPushButton(tr(title));
        // Buttons in a QDialog are auto-default unless told otherwise; turning that off lets
        // Return still reach OK when a preset has the focus.
        b->setAutoDefault(false);
        presets->addWidget(b);
        // The init-capture copies the member pointer, since a structured binding cannot be
        // captured directly before C++20.
        connect(b, &QPushButton::clicked, this, [this, preset = preset] { run(preset); });
    }
    auto* useSelection = new QPushButton(tr("Use Selection"));
    useSelection->setAutoDefault(false);
    presets->addWidget(useSelection);
    connect(useSelection, &QPushButton::clicked, this, [this] {
        // The matrix's selection is read at the time of the click, not when the dialog is built.
        model_.useMatrixSelection(matrix_.greatSeclectionRect());
        syncPopUps();
    });

    ok_ = new QPushButton(tr("OK"));
    cancel_ = new QPushButton(tr("Cancel"));
    ok_->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel_);
    buttons->addWidget(ok_);
    // 1 and 0 equal QDialog::Accepted and QDialog::Rejected, so closing with Escape gives the same
    // result as Cancel.
    connect(ok_, &QPushButton::clicked, this, [this] { done(1); });
    connect(cancel_, &QPushButton::clicked, this, [this] { done(0); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(preview_, 1);
    layout->addLayout(popUps);
    layout->addLayout(presets);
    layout->addLayout(buttons);
}

QPushButton* TLVRectangleSelectorController::presetButton(const QString& title) const {
    // Searches every push button of the dialog, so "Use Selection", "OK" and "Cancel" are found
    // too. The title must match the translated text shown; an unknown one gives null.
    for (QPushButton* b : findChildren<QPushButton*>())
        if (b->text() == title) return b;
    return nullptr;
}

void TLVRectangleSelectorController::run(void (Sel::*preset)()) {
    (model_.*preset)();
    syncPopUps();
}

void TLVRectangleSelectorController::drawMosaicPreview() {
    tl::TLVSelectorMosaic m;
    m.rows = matrix_.numberOfRows();
    m.columns = matrix_.numberOfColumns();
    m.aspectRatioX = matrix_.aspectRatioX();
    m.aspectRatioY = matrix_.aspectRatioY();
    {
        // The lock covers only the copying of thumbnails. A missing record adds a null entry
        // rather than being skipped, so that each thumbnail keeps the index of its cell in the
        // plan.
        auto lock = matrix_.lockCells();
        if (const auto plan = matrix_.planData())
            for (const auto& rec : *plan) m.thumbs.push_back(rec ? rec->thumbPic() : nullptr);
    }
    // The bounds are set to the view's present size before the model draws.
    model_.previewImage().setBoundsSize({double(preview_->width()), double(preview_->height())});
    model_.drawMosaicPreview(m);
    syncPopUps();
}

void TLVRectangleSelectorController::setMarginsLeft(int left, int top, int right, int bottom) {
    model_.setMarginsLeft(left, top, right, bottom);
    syncPopUps();
}

void TLVRectangleSelectorController::syncPopUps() {
    syncing_ = true;
    for (int i = 0; i < 4; ++i) {
        const auto& p = model_.popUp(Sel::PopUpId(i));
        QComboBox* box = popUps_[i];
        // Items are refilled only when their number changes, which relies on lists of equal length
        // having equal texts. Clearing loses the current index, so it is set afterwards in either
        // case.
        if (box->count() != int(p.items.size())) {
            box->clear();
            for (const auto& item : p.items) box->addItem(qs(item));
        }
        box->setCurrentIndex(p.selectedIndex);
    }
    // OK is available only while the model has a block to hand over.
    ok_->setEnabled(model_.hasBlock());
    syncing_ = false;
    preview_->update();
}
