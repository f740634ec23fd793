/*
 * Connects a floating window's widgets to a TLManualTiles model and then connects the window to
 * the controller. A click or a signal from the image view becomes a model call, after which a
 * refresh reads the model back into the widgets: reloadCandidateList for the library page,
 * syncCustomView with reloadLocationList for the custom page, and syncEnables for the buttons. The
 * refreshes block the signals of the lists they fill, so a rebuilt list does not report a
 * selection the user never made. Scaling depends on the viewport, so updateScrollRoom comes before
 * the model calls that fit or scale the picture. installManualTilesPanel makes the panel, loads
 * its settings and fills in the controller's outlets.
 */
#include "app/ManualTilesPanel.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "app/TLController.h"
#include "app/TLDefaults.h"
#include "app/TLWindowFrame.h"
#include "app/crop/CenteringClipView.h"
#include "app/crop/QDCroppingImageView.h"
#include "engine/TLMatrix.h"
#include "engine/TLNotificationNames.h"
#include "platform/desktop/Alerts.h"
#include "platform/desktop/FilePanels.h"
#include "platform/desktop/Workspace.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/qt/QtPicture.h"

namespace {

// Both lists have exactly two columns, so headers needs two entries. Whole-row single selection is
// what lets selectedRow reduce the selection to one number.
QTableWidget* makeList(const QStringList& headers) {
    auto* list = new QTableWidget(0, 2);
    list->setHorizontalHeaderLabels(headers);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->verticalHeader()->hide();
    list->horizontalHeader()->setStretchLastSection(true);
    return list;
}

// Gives -1 when nothing is selected, and that value is passed on to the model as it is.
int selectedRow(const QTableWidget* list) {
    const auto rows = list->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.front().row();
}

// Shows the model's choice without telling the model about it: the blocker holds back
// itemSelectionChanged. A row out of range, such as -1, just leaves the list without a selection.
// The row's column 0 item is the scroll target, so the rows must be filled before this is called.
void selectRow(QTableWidget* list, int row) {
    const QSignalBlocker block(list);
    list->clearSelection();
    if (row >= 0 && row < list->rowCount()) {
        list->selectRow(row);
        list->scrollToItem(list->item(row, 0));
    }
}

} // namespace

ManualTilesPanel::ManualTilesPanel(tl::TLMatrix& matrix, QWidget* parent) : QWidget(parent, Qt::Tool), matrix_(matrix) {
    setWindowTitle(tr("Manual Tiles"));
    resize(520, 560);

    // The view has to exist before the model, which is built on the view's own cropping model.
    // Both therefore work on the same picture and selection.
    customImageView_ = new QDCroppingImageView;
    model_ = std::make_unique<tl::TLManualTiles>(matrix, customImageView_->model());
    customImageView_->setEditable(true);

    tabPage_ = new QTabWidget;
    // Page 0: the library candidates.
    auto* libPage = new QWidget;
    warningLibTilesLabel_ = new QLabel;
    warningLibTilesLabel_->setWordWrap(true);
    warningLibTilesLabel_->setAlignment(Qt::AlignCenter);
    libCandidateList_ = makeList({tr("Tile"), tr("Image")});
    libStack_ = new QStackedWidget;
    libStack_->addWidget(warningLibTilesLabel_);
    libStack_->addWidget(libCandidateList_);
    replaceButton_ = new QPushButton(tr("Replace"));
    undoButton_ = new QPushButton(tr("Undo"));
    auto* libHelp = new QPushButton(tr("Help"));
    auto* libButtons = new QHBoxLayout;
    libButtons->addWidget(libHelp);
    libButtons->addStretch(1);
    libButtons->addWidget(undoButton_);
    libButtons->addWidget(replaceButton_);
    auto* libLayout = new QVBoxLayout(libPage);
    libLayout->addWidget(libStack_, 1);
    libLayout->addLayout(libButtons);
    tabPage_->addTab(libPage, tr("Library Tiles"));

    // Page 1: a custom image.
    auto* customPage = new QWidget;
    leftScrollView_ = new CenteringClipView;
    leftScrollView_->setDocumentView(customImageView_);
    leftScrollView_->setMinimumSize(240, 180);
    loadButton_ = new QPushButton(tr("Load Image..."));
    clearButton_ = new QPushButton(tr("Clear"));
    moveToBestCheckBox_ = new QCheckBox(tr("Move to the best cell"));
    locationList_ = makeList({tr("#"), tr("Cell")});
    locationList_->setMaximumHeight(160);
    customImgReplBtn_ = new QPushButton;
    auto* customHelp = new QPushButton(tr("Help"));
    auto* imageButtons = new QHBoxLayout;
    imageButtons->addWidget(loadButton_);
    imageButtons->addWidget(clearButton_);
    imageButtons->addStretch(1);
    imageButtons->addWidget(moveToBestCheckBox_);
    auto* customButtons = new QHBoxLayout;
    customButtons->addWidget(customHelp);
    customButtons->addStretch(1);
    customButtons->addWidget(customImgReplBtn_);
    auto* customLayout = new QVBoxLayout(customPage);
    customLayout->addWidget(leftScrollView_, 1);
    customLayout->addLayout(imageButtons);
    customLayout->addWidget(locationList_);
    customLayout->addLayout(customButtons);
    tabPage_->addTab(customPage, tr("Custom Image"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabPage_);

    // Each resize event restarts this timer, so the image view hears of the end of a resize only
    // once the window has been still for 150 ms. With resize events at 0, 100 and 180 ms it fires
    // once, at 330 ms.
    resizeTimer_ = new QTimer(this);
    resizeTimer_->setSingleShot(true);
    resizeTimer_->setInterval(150);
    connect(resizeTimer_, &QTimer::timeout, customImageView_, &QDCroppingImageView::viewDidEndLiveResize);

    // Connected after both tabs are in place, because adding the first tab already changes the
    // current index. The page number passed on is the tab's position: 0 for the library, 1 for the
    // custom image.
    connect(tabPage_, &QTabWidget::currentChanged, this, [this](int page) {
        updateScrollRoom();
        model_->didSelectPage(page);
        reloadCandidateList();
        syncCustomView();
    });
    connect(libCandidateList_, &QTableWidget::itemSelectionChanged, this, [this] {
        model_->selectCandidateRow(selectedRow(libCandidateList_));
        syncEnables();
    });
    connect(libCandidateList_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        if (model_->onCandidateListDoubleClick(row)) reloadCandidateList();
    });
    connect(locationList_, &QTableWidget::itemSelectionChanged, this, [this] {
        model_->selectLocationRow(selectedRow(locationList_));
        syncEnables();
    });
    connect(locationList_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        model_->onLocationListDoubleClick(row);
        syncEnables();
    });
    connect(replaceButton_, &QPushButton::clicked, this, &ManualTilesPanel::replaceCellAction);
    connect(undoButton_, &QPushButton::clicked, this, &ManualTilesPanel::restoreCellAction);
    connect(loadButton_, &QPushButton::clicked, this, &ManualTilesPanel::loadCustomImage);
    connect(clearButton_, &QPushButton::clicked, this, &ManualTilesPanel::clearCustomImage);
    connect(customImgReplBtn_, &QPushButton::clicked, this, &ManualTilesPanel::replaceCellWithCustomImageAction);
    connect(moveToBestCheckBox_, &QCheckBox::toggled, this, [this](bool on) { model_->setMoveToBestCustomPosition(on); });
    connect(libHelp, &QPushButton::clicked, this, [] { tl::workspace()->openHelpAnchor(tl::manualtiles::kLibraryHelpAnchor); });
    connect(customHelp, &QPushButton::clicked, this, [] { tl::workspace()->openHelpAnchor(tl::manualtiles::kCustomHelpAnchor); });
    // A picture loaded or dropped on the view: fitted, the largest crop, the best cells.
    connect(customImageView_, &QDCroppingImageView::imageLoaded, this, [this] {
        // The room is measured first so that the fitting uses the viewport as it is now. The view
        // is synced last, since the fitting can change the document size and the cells listed.
        updateScrollRoom();
        model_->adjustNewSourceForViewer();
        syncCustomView();
    });
    connect(customImageView_, &QDCroppingImageView::selectionChanged, this, [this] {
        model_->onCustomImageChange();
        syncCustomView();
    });
    connect(customImageView_, &QDCroppingImageView::liveResizeEnded, this, [this] {
        updateScrollRoom();
        model_->scaleOutputPicture();
        syncCustomView();
    });

    auto& centre = tl::NotificationCenter::defaultCenter();
    auto on = [&](const char* name, std::function<void()> fn) {
        // Registered with the panel as owner, which lets the destructor drop the observers in one
        // call. fn is captured by value because it has to outlive this constructor.
        centre.addObserver(name, [fn](const tl::Notification&) { fn(); }, this);
    };
    // A new library, or tiles removed from it: the candidates name other tiles now.
    on(tl::notif::kWeLoadedLibrary, [this] {
        // A hidden panel needs no refresh here, since showManualTiles asks for the candidates
        // again at each opening.
        if (isVisible() && !model_->jobRunning()) displayManualCandidates(tl::manualtiles::singleSelectedCell(matrix_));
    });
    // Sets the first button states and gives the custom Replace button its title, as it was made
    // without one.
    syncEnables();
}

// The observers capture this, so they must be gone before the panel is.
ManualTilesPanel::~ManualTilesPanel() { tl::NotificationCenter::defaultCenter().removeObserversOfOwner(this); }

// The enable-state listener may call this with an unchanged value, and the early return makes that
// free. Disabling the panel disables its children too, whatever syncEnables sets on the single
// buttons; those settings take effect once the panel is enabled again.
void ManualTilesPanel::setJobRunning(bool running) {
    if (running == model_->jobRunning()) return;
    model_->setJobRunning(running);
    setEnabled(!running);
    syncEnables();
}

// Uses the viewport size as it would be without scroll bars, so a bar that appears or goes does
// not change the room the model scales to.
void ManualTilesPanel::updateScrollRoom() {
    const QSize room = leftScrollView_->maximumViewportSize();
    model_->setScrollViewSize({double(room.width()), double(room.height())});
}

void ManualTilesPanel::showManualTiles(int page) {
    {
        // Blocked so that the tab handler does not run as well; showPageNo below tells the model
        // the page, and the refresh comes once the window is up.
        const QSignalBlocker block(tabPage_);
        tabPage_->setCurrentIndex(page);
    }
    model_->showPageNo(page);
    model_->setVisible(true);
    // Only the first showing restores the frame, so later openings keep the place the user gave
    // the window. The flag is set even when there are no defaults, so setDefaults must come before
    // the first showing.
    if (!frameRestored_) {
        frameRestored_ = true;
        if (defaults_) tl::restoreWindowFrame(*this, *defaults_, tl::kManualTilesFrameKeys);
    }
    show();
    raise();
    activateWindow();
    // Forces the layout now, so that updateScrollRoom measures the viewport at its final size and
    // not at the size it had before showing.
    layout()->activate();
    updateScrollRoom();
    model_->scaleOutputPicture();
    displayManualCandidates(tl::manualtiles::singleSelectedCell(matrix_));
    model_->setMatrixManualMode(true);
}

// hide does not raise a close event, so the two model calls made in closeEvent are repeated here.
// Keep the two in step.
void ManualTilesPanel::manualTilesClose() {
    hide();
    model_->setVisible(false);
    model_->setMatrixManualMode(false);
}

void ManualTilesPanel::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    model_->setVisible(false);
    model_->setMatrixManualMode(false);
}

void ManualTilesPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    resizeTimer_->start();
}

// The model takes the cell first; both pages are then rebuilt from it, whichever one is in front.
void ManualTilesPanel::displayManualCandidates(int cell) {
    model_->displayManualCandidates(cell);
    reloadCandidateList();
    syncCustomView();
}

void ManualTilesPanel::reloadCandidateList() {
    const int rows = model_->candidateRowCount();
    // The warning text decides what the page shows: the list when it is empty, otherwise the label
    // in the list's place.
    libStack_->setCurrentWidget(model_->warningText().empty() ? static_cast<QWidget*>(libCandidateList_)
                                                              : static_cast<QWidget*>(warningLibTilesLabel_));
    warningLibTilesLabel_->setText(QString::fromStdString(model_->warningText()));
    {
        // Emptying the table would otherwise signal a lost selection and send row -1 to the model,
        // and the selected row read back after the loop would be gone.
        const QSignalBlocker block(libCandidateList_);
        libCandidateList_->clearContents();
        libCandidateList_->setRowCount(rows);
        // The rows are as high as the first tile's picture, the picture column as wide.
        const auto size = model_->candidateRowSize();
        // At least three text lines plus 4 pixels. With a font height of 16 the minimum is 52, so
        // a picture 60 high gives rows of 60 and one 30 high gives rows of 52.
        const int h = size ? std::max(int(size->height), 3 * fontMetrics().height() + 4) : 3 * fontMetrics().height() + 4;
        if (size) libCandidateList_->setColumnWidth(0, std::max(int(size->width) + 8, 40));
        libCandidateList_->setIconSize(size ? QSize(int(size->width), int(size->height)) : QSize(48, 36));
        for (int r = 0; r < rows; ++r) {
            auto* picture = new QTableWidgetItem;
            // A row without a picture still gets its item, which selectRow needs for scrolling.
            if (const tl::PictureRef p = model_->candidateRowPicture(r)) picture->setIcon(QIcon(QPixmap::fromImage(tl::imageFromPicture(*p))));
            libCandidateList_->setItem(r, 0, picture);
            libCandidateList_->setItem(r, 1, new QTableWidgetItem(QString::fromStdString(model_->candidateRowText(r))));
            libCandidateList_->setRowHeight(r, h);
        }
    }
    selectRow(libCandidateList_, model_->selectedCandidateRow());
    syncEnables();
}

void ManualTilesPanel::reloadLocationList() {
    const int rows = model_->locationRowCount();
    {
        const QSignalBlocker block(locationList_);
        locationList_->clearContents();
        locationList_->setRowCount(rows);
        for (int r = 0; r < rows; ++r) {
            locationList_->setItem(r, 0, new QTableWidgetItem(QString::fromStdString(model_->locationNumberText(r))));
            locationList_->setItem(r, 1, new QTableWidgetItem(QString::fromStdString(model_->locationPositionText(r))));
        }
    }
    selectRow(locationList_, model_->selectedLocationRow());
    // With no row chosen, selectRow does not scroll, so a refilled list is taken back to its first
    // entry.
    if (rows > 0 && model_->selectedLocationRow() < 0) locationList_->scrollToTop();
}

void ManualTilesPanel::syncCustomView() {
    const tl::Size doc = customImageView_->model().documentSize();
    // Rounded to whole pixels and never below 1: a document of 320.6 by 0 gives a view of 321 by
    // 1. The clip view is told of the new size before the centre point is set, as that point
    // refers to the resized document.
    customImageView_->resize(std::max(1, int(std::lround(doc.width))), std::max(1, int(std::lround(doc.height))));
    leftScrollView_->documentSizeChanged();
    leftScrollView_->setCenterPoint(model_->centerPointToShow());
    customImageView_->update();
    reloadLocationList();
    syncEnables();
}

// Only reads the model, so it can be called after any change and as often as needed.
void ManualTilesPanel::syncEnables() {
    replaceButton_->setEnabled(model_->enableReplaceLib());
    undoButton_->setEnabled(model_->enableUndo());
    customImgReplBtn_->setText(QString::fromStdString(model_->customImgReplBtnTitle()));
    customImgReplBtn_->setEnabled(model_->enableReplaceCustom());
    clearButton_->setEnabled(model_->enableClearCustom());
    loadButton_->setEnabled(!model_->jobRunning());
}

void ManualTilesPanel::replaceCellAction() {
    // The list is rebuilt only when the model reports true; otherwise the rows and the selection
    // stay as they are.
    if (model_->replaceCellAction()) reloadCandidateList();
}

void ManualTilesPanel::restoreCellAction() {
    model_->restoreCellAction();
    reloadCandidateList();
}

void ManualTilesPanel::loadCustomImage() {
    const auto path = tl::runOpenPanel(tl::TLManualTiles::openPanelRequest(model_->lastCImgUsedFolder().value_or("")));
    // A cancelled panel leaves the model and the picture untouched.
    if (!path) return;
    updateScrollRoom();
    // A failed load ends with the alert and skips the view refresh.
    if (!model_->loadCustomImage(*path)) {
        tl::AlertRequest a;
        a.messageText = "The image could not be opened.";
        a.informativeText = *path + " is not a picture this program can read.";
        a.defaultButton = "OK";
        tl::runAlert(a);
        return;
    }
    syncCustomView();
}

void ManualTilesPanel::clearCustomImage() {
    model_->clearCustomImage();
    syncCustomView();
}

void ManualTilesPanel::replaceCellWithCustomImageAction() {
    model_->replaceCellWithCustomImage();
    syncEnables();
}

ManualTilesPanel* installManualTilesPanel(tl::TLController& controller, tl::TLMatrix& matrix, tl::UserDefaults& defaults,
                                          QWidget* window) {
    // The panel is a child of window, which deletes it. The outlets below hold the bare pointer,
    // so they must not be called after that.
    auto* panel = new ManualTilesPanel(matrix, window);
    panel->model().readDefaults(defaults);
    // Only the pointer is kept, and it is read at the first showing, so defaults must still exist
    // then.
    panel->setDefaults(&defaults);
    // Disabled while any job runs: a render or erase, an export, library making.
    const auto token =
        controller.addEnableStateListener([panel, &controller] { panel->setJobRunning(controller.isBusy()); });
    // Stops the controller from calling a deleted panel. The handler uses only the controller and
    // the token, but it does need the controller to outlive the panel.
    QObject::connect(panel, &QObject::destroyed, [&controller, token] { controller.removeEnableStateListener(token); });
    auto& o = controller.outlets();
    o.showManualTiles = [panel](int page) { panel->showManualTiles(page); };
    o.manualTilesClose = [panel] { panel->manualTilesClose(); };
    o.displayManualCandidates = [panel](int cell) { panel->displayManualCandidates(cell); };
    o.writeManualTilesDefaults = [panel](tl::UserDefaults& d) { panel->model().writeDefaults(d); };
    // Measured at the time of the call, so the frame is the window's current one.
    o.manualTilesFrame = [panel] { return std::optional<tl::Rect>(tl::outerWindowFrame(*panel)); };
    o.lastCustomImagePath = [panel] { return panel->model().lastCImgUsedFolder().value_or(""); };
    return panel;
}
