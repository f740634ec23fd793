/*
 * Lets the user crop a source picture and choose the grid, then has TLSourceSetup make a plan from
 * them. TLSourceSetup holds the state; an action that changes the picture, crop or grid calls it
 * and then syncFromModel, which carries the outcome back to the view and fields. The model fits
 * pictures to the scroll area's room, so the show methods open and lay out the sheet before they
 * prepare a picture. Window resizes are gathered by a timer and lead to one refit at the end.
 * installSourceSetupSheet connects all this to the controller.
 */
#include "app/SourceSetupSheet.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "app/TLController.h"
#include "app/TLWindowFrame.h"
#include "app/crop/CenteringClipView.h"
#include "app/crop/QDCroppingImageView.h"
#include "platform/desktop/Workspace.h"

SourceSetupSheet::SourceSetupSheet(tl::TLMatrix& matrix, QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("Source Image Setup"));
    setWindowModality(Qt::WindowModal);
    // Qt holds back the resize event of a hidden widget until it is shown, so resizeEvent does not
    // run before resizeTimer_ exists.
    resize(760, 480);

    leftScrollView_ = new CenteringClipView;
    sourceImageView_ = new QDCroppingImageView;
    leftScrollView_->setDocumentView(sourceImageView_);
    leftScrollView_->setMinimumSize(320, 240);
    // The setup is given the view's own model, the one syncFromModel reads the document size from,
    // so the view has to be made first.
    setup_ = std::make_unique<tl::TLSourceSetup>(matrix, sourceImageView_->model());
    setup_->awakeFromNib();
    sourceImageView_->setEditable(true);

    columnsField_ = new QSpinBox;
    rowsField_ = new QSpinBox;
    for (QSpinBox* field : {columnsField_, rowsField_}) {
        field->setRange(1, tl::TLSourceSetup::kMaxGridSize);
        // Without this, typing 120 would set the grid to 1, then 12, then 120. Now the value
        // arrives on Enter, on leaving the field or by a step.
        field->setKeyboardTracking(false);
    }
    gridCheckBox_ = new QCheckBox(tr("Hide grid"));
    auto* openButton = new QPushButton(tr("Open Image..."));
    auto* maximizeButton = new QPushButton(tr("Maximize"));
    auto* helpButton = new QPushButton(tr("Help"));
    cancelButton_ = new QPushButton(tr("Cancel"));
    applyButton_ = new QPushButton(tr("Apply"));
    applyButton_->setDefault(true);

    auto* fields = new QFormLayout;
    fields->addRow(tr("Columns:"), columnsField_);
    fields->addRow(tr("Rows:"), rowsField_);
    auto* side = new QVBoxLayout;
    side->addLayout(fields);
    side->addWidget(gridCheckBox_);
    side->addSpacing(12);
    side->addWidget(openButton);
    side->addWidget(maximizeButton);
    side->addStretch(1);
    side->addWidget(helpButton);
    auto* top = new QHBoxLayout;
    top->addWidget(leftScrollView_, 1);
    top->addLayout(side);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(applyButton_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addLayout(buttons);

    // Each resizeEvent restarts the timer, so it fires once, 150 ms after the last. The view is
    // told first, and its liveResizeEnded signal then leads to fitAfterResize.
    resizeTimer_ = new QTimer(this);
    resizeTimer_->setSingleShot(true);
    resizeTimer_->setInterval(150);
    connect(resizeTimer_, &QTimer::timeout, sourceImageView_, &QDCroppingImageView::viewDidEndLiveResize);

    // Both fields are read back after a change to either, so they show what the model settled on,
    // not just what was typed.
    connect(columnsField_, &QSpinBox::valueChanged, this, [this](int n) {
        setup_->setMosaicX(n);
        syncFromModel();
    });
    connect(rowsField_, &QSpinBox::valueChanged, this, [this](int n) {
        setup_->setMosaicY(n);
        syncFromModel();
    });
    connect(gridCheckBox_, &QCheckBox::toggled, this, [this](bool hidden) {
        setup_->setGridHidden(hidden);
        sourceImageView_->update();
    });
    connect(openButton, &QPushButton::clicked, this, &SourceSetupSheet::loadSourceImage);
    connect(maximizeButton, &QPushButton::clicked, this, &SourceSetupSheet::maximizeSelection);
    connect(helpButton, &QPushButton::clicked, this, &SourceSetupSheet::showHelp);
    connect(cancelButton_, &QPushButton::clicked, this, &SourceSetupSheet::cancel);
    connect(applyButton_, &QPushButton::clicked, this, &SourceSetupSheet::applyAndClose);
    // A picture dropped on the view is fitted and gets the largest crop.
    connect(sourceImageView_, &QDCroppingImageView::imageLoaded, this, [this] {
        setup_->adjustNewSourceForViewer();
        syncFromModel();
    });
    connect(sourceImageView_, &QDCroppingImageView::liveResizeEnded, this, &SourceSetupSheet::fitAfterResize);

    syncFromModel();
}

SourceSetupSheet::~SourceSetupSheet() = default;

void SourceSetupSheet::updateScrollRoom() {
    // The room without scrollers: a fitted picture needs none.
    const QSize room = leftScrollView_->maximumViewportSize();
    setup_->setScrollViewSize({double(room.width()), double(room.height())});
}

// The order counts: the view takes its new size, the scroll area is told of it, and only then is
// the centre point set, because the reachable scroll positions depend on the document's size.
void SourceSetupSheet::syncFromModel() {
    updateScrollRoom();
    const tl::Size doc = sourceImageView_->model().documentSize();
    // Rounds to whole pixels and keeps at least one each way: 639.6 x 0 becomes 640 x 1.
    sourceImageView_->resize(std::max(1, int(std::lround(doc.width))), std::max(1, int(std::lround(doc.height))));
    leftScrollView_->documentSizeChanged();
    leftScrollView_->setCenterPoint(setup_->centerPointToShow());
    for (auto [field, value] : {std::pair{columnsField_, setup_->mosaicX()}, {rowsField_, setup_->mosaicY()}}) {
        // setValue would otherwise emit valueChanged, whose handler writes to the model and calls
        // this method again from inside itself.
        const QSignalBlocker block(field);
        field->setValue(value);
    }
    {
        const QSignalBlocker block(gridCheckBox_);
        gridCheckBox_->setChecked(setup_->gridHidden());
    }
    sourceImageView_->update();
}

// The new room must reach the model before it rescales, or the picture would be fitted to the old
// window size.
void SourceSetupSheet::fitAfterResize() {
    updateScrollRoom();
    setup_->scaleOutputPicture();
    syncFromModel();
}

void SourceSetupSheet::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    resizeTimer_->start();  // the live resize ends when no resize came for a moment
}

void SourceSetupSheet::showWithFile(const std::string& path, const std::vector<std::string>& recentSources) {
    // Shown and laid out first, so the picture is fitted to the scroll view's real size.
    tl::fitWindowToScreen(*this);
    open();
    // Carries out pending layout now instead of leaving it to the event loop, so the room measured
    // next is the real one.
    layout()->activate();
    updateScrollRoom();
    setup_->prepareForNewSource(path, recentSources);
    syncFromModel();
}

void SourceSetupSheet::showForProject() {
    tl::fitWindowToScreen(*this);
    open();
    layout()->activate();
    updateScrollRoom();
    // Takes no path, unlike showWithFile, and needs the same steps before it.
    setup_->prepareForReopening();
    syncFromModel();
}

void SourceSetupSheet::loadSourceImage() {
    const auto path = tl::runOpenPanel(tl::TLSourceSetup::openPanelRequest(setup_->lastUsedFolder().value_or("")));
    if (!path) return;
    setup_->loadSourceImage(*path);
    syncFromModel();
}

void SourceSetupSheet::maximizeSelection() {
    setup_->maximizeSelection();
    syncFromModel();
}

// StayOpen leaves the sheet as it is, and any other result closes it. planMade is sent only for
// PlanMade with a name to remember, and after closing, so its receivers run with the sheet already
// hidden.
void SourceSetupSheet::applyAndClose() {
    const auto result = setup_->apply(mayReplaceProject_);
    if (result == tl::TLSourceSetup::ApplyResult::StayOpen) return;
    done(0);
    if (result == tl::TLSourceSetup::ApplyResult::PlanMade) {
        if (auto name = setup_->sourceToRemember()) emit planMade(QString::fromStdString(*name));
    }
}

// Nothing is rolled back: the model keeps the edited state until the next show method prepares it
// again.
void SourceSetupSheet::cancel() {
    done(0);
}

void SourceSetupSheet::showHelp() {
    tl::showHelpPage(tl::TLSourceSetup::kHelpAnchor);
}

SourceSetupSheet* installSourceSetupSheet(tl::TLController& controller, tl::TLMatrix& matrix, QWidget* window) {
    using Recent = tl::TLController::RecentKind;
    auto* sheet = new SourceSetupSheet(matrix, window);
    // The callbacks here hold the controller by reference, so it must outlive their use.
    sheet->setMayReplaceProject([&controller] { return controller.mayReplaceProject("Save and Close..."); });
    // With the sheet as context object, the connection ends when the sheet is destroyed.
    QObject::connect(sheet, &SourceSetupSheet::planMade, sheet, [&controller](const QString& name) {
        controller.addMyRecentItem(name.toStdString(), Recent::sources);
    });
    // The Source command without a file asks for one, starting in the most recent source's folder.
    controller.outlets().showSourceSetupPanel = [&controller, sheet](const std::optional<std::string>& file) {
        // A file passed in skips the panel. If the panel is closed without a choice, path stays
        // empty and the sheet is not shown.
        std::optional<std::string> path = file;
        if (!path) path = tl::runOpenPanel(tl::TLSourceSetup::openPanelRequest(controller.defaultDirFor(Recent::sources)));
        if (path) sheet->showWithFile(*path, controller.recentList(Recent::sources));
    };
    controller.outlets().showSourceSetupPanelForProject = [sheet] { sheet->showForProject(); };
    return sheet;
}
