/*
 * Builds the widgets and one action per command, then stands between the user and the controller.
 * Triggers and field signals go down to the controller; the controller answers through the view
 * methods, where interfaceStateChanged reads back enabled states, field values and the grid.
 * Because fields are written from code as well as by hand, the choice of signal, a comparison or a
 * signal blocker keeps a refresh from echoing. Progress values are gathered by a one-shot timer,
 * and terminating_ lets a close that is already decided pass without a second question.
 */
#include "app/TLMainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QStyle>
#include <QTimer>
#include <QToolBar>

#include "app/TLMatrixView.h"
#include "app/TLWindowFrame.h"

namespace tl {
namespace {

// Theme icon names with a fallback from the style.
struct IconInfo {
    TLCommand command;
    const char* theme;
    QStyle::StandardPixmap fallback;
};
// A command without a row here keeps an action without an icon. The fallback is used when the
// desktop's icon theme lacks the name.
const IconInfo kIcons[] = {
    {TLCommand::openProjFile, "document-open", QStyle::SP_DialogOpenButton},
    {TLCommand::saveProj, "document-save", QStyle::SP_DialogSaveButton},
    {TLCommand::saveProjAs, "document-save-as", QStyle::SP_DialogSaveButton},
    {TLCommand::revertProjFile, "document-revert", QStyle::SP_BrowserReload},
    {TLCommand::closeProjFile, "document-close", QStyle::SP_DialogCloseButton},
    {TLCommand::openLibFile, "folder-open", QStyle::SP_DirOpenIcon},
    {TLCommand::showNewLibraryPanel, "folder-new", QStyle::SP_FileDialogNewFolder},
    {TLCommand::openSourceImage, "image-x-generic", QStyle::SP_FileIcon},
    {TLCommand::renderMosaic, "media-playback-start", QStyle::SP_MediaPlay},
    {TLCommand::eraseMosaic, "edit-clear", QStyle::SP_DialogResetButton},
    {TLCommand::stopRendering, "process-stop", QStyle::SP_MediaStop},
    {TLCommand::showOutputSetupPanel, "document-export", QStyle::SP_DialogApplyButton},
    {TLCommand::fitMatrixToView, "zoom-fit-best", QStyle::SP_TitleBarMaxButton},
    {TLCommand::fitMatrixTo100, "zoom-original", QStyle::SP_TitleBarNormalButton},
    {TLCommand::matrixZoomIn, "zoom-in", QStyle::SP_ArrowUp},
    {TLCommand::matrixZoomOut, "zoom-out", QStyle::SP_ArrowDown},
    {TLCommand::showLastMosaicInFinder, "system-file-manager", QStyle::SP_DirHomeIcon},
    {TLCommand::helpMainScreen, "help-contents", QStyle::SP_DialogHelpButton},
    {TLCommand::quit, "application-exit", QStyle::SP_DialogCloseButton},
};

// fromStdString reads the bytes as UTF-8, so text from the controller must be in that encoding.
QString qs(const std::string& s) { return QString::fromStdString(s); }

} // namespace

TLMainWindow::TLMainWindow(TLController& controller, TLMatrix& matrix) : controller_(controller), matrix_(matrix) {
    // The base method is named outright because this class's own setWindowTitle hides it and would
    // add the "[*]" mark.
    QMainWindow::setWindowTitle(kProductWord);
    setAcceptDrops(true);
    resize(1000, 760);
    // Actions come before the menus and tool bars, which add these same objects. setView comes
    // last, so a call from the controller finds every widget and the timer in place.
    makeActions();
    makeCentralArea();
    makeMenus();
    makeToolBar();
    progressTimer_ = new QTimer(this);
    progressTimer_->setSingleShot(true);
    // 16 ms is about one frame at 60 Hz, so the bar is set at most about once per frame while
    // notices pour in.
    progressTimer_->setInterval(16);
    connect(progressTimer_, &QTimer::timeout, this, &TLMainWindow::flushProgress);
    controller_.setView(this);
}

// The controller lets go of the view while the window's members still exist, so it keeps no
// pointer to a destroyed window.
TLMainWindow::~TLMainWindow() { controller_.setView(nullptr); }

// The command's number is its index in actions_, so the TLCommand values must run from 0 to
// kCommandCount - 1 without gaps. The window is the parent of each action and deletes it.
void TLMainWindow::makeActions() {
    for (int i = 0; i < kCommandCount; ++i) {
        const TLCommand c = TLCommand(i);
        auto* a = new QAction(qs(controller_.commandTitle(c)), this);
        actions_[size_t(i)] = a;
        // This command needs a dialog that the window builds itself, so it goes to
        // showSelectByNumbers. The others go straight to perform.
        if (c == TLCommand::showSelectByNumbersPanel)
            connect(a, &QAction::triggered, this, &TLMainWindow::showSelectByNumbers);
        else
            connect(a, &QAction::triggered, this, [this, c] { controller_.perform(c); });
    }
    for (const auto& icon : kIcons)
        action(icon.command)->setIcon(QIcon::fromTheme(icon.theme, style()->standardIcon(icon.fallback)));
    action(TLCommand::openProjFile)->setShortcut(QKeySequence::Open);
    action(TLCommand::saveProj)->setShortcut(QKeySequence::Save);
    // The desktop's Save As, which not every platform theme binds.
    action(TLCommand::saveProjAs)->setShortcut(QKeySequence("Ctrl+Shift+S"));
    action(TLCommand::closeProjFile)->setShortcut(QKeySequence::Close);
    action(TLCommand::quit)->setShortcut(QKeySequence::Quit);
    action(TLCommand::renderMosaic)->setShortcut(QKeySequence("Ctrl+R"));
    action(TLCommand::stopRendering)->setShortcut(QKeySequence("Ctrl+."));
    action(TLCommand::showPreferencesPanel)->setShortcut(QKeySequence("Ctrl+,"));
    action(TLCommand::selectAllCells)->setShortcut(QKeySequence::SelectAll);
    action(TLCommand::matrixZoomIn)->setShortcut(QKeySequence::ZoomIn);
    action(TLCommand::matrixZoomOut)->setShortcut(QKeySequence::ZoomOut);
    action(TLCommand::helpMainScreen)->setShortcut(QKeySequence::HelpContents);
}

void TLMainWindow::makeMenus() {
    using C = TLCommand;
    // Adds the shared action objects rather than new ones, so disabling a command greys its menu
    // entry and its tool button together.
    auto add = [this](QMenu* m, std::initializer_list<C> commands) {
        for (C c : commands) m->addAction(action(c));
    };
    auto recent = [this](QMenu* parent, const char* title, TLController::RecentKind kind) {
        QMenu* m = parent->addMenu(tr(title));
        // The menu must be stored before the first rebuild, because rebuildRecentMenu looks it up
        // in this array and returns at once on a null entry.
        recentMenus_[size_t(kind)] = m;
        // The list can change between two openings, so it is read again each time the menu is
        // about to show.
        connect(m, &QMenu::aboutToShow, this, [this, kind] { rebuildRecentMenu(kind); });
        rebuildRecentMenu(kind);
    };
    QMenu* file = menuBar()->addMenu(tr("&File"));
    add(file, {C::showNewLibraryPanel, C::openLibFile});
    recent(file, "Open Recent Library", TLController::RecentKind::libraries);
    add(file, {C::closeLibraryFile});
    file->addSeparator();
    add(file, {C::openSourceImage, C::showSourceSetupPanel});
    recent(file, "Open Recent Source Image", TLController::RecentKind::sources);
    file->addSeparator();
    add(file, {C::openProjFile});
    recent(file, "Open Recent Project", TLController::RecentKind::projects);
    add(file, {C::saveProj, C::saveProjAs, C::revertProjFile, C::closeProjFile});
    file->addSeparator();
    add(file, {C::showOutputSetupPanel, C::showLastMosaicInFinder, C::showBatchJobPanel});
    file->addSeparator();
    add(file, {C::showPreferencesPanel, C::quit});

    QMenu* mosaic = menuBar()->addMenu(tr("&Mosaic"));
    add(mosaic, {C::renderMosaic, C::eraseMosaic, C::stopRendering});
    mosaic->addSeparator();
    add(mosaic, {C::addVideoNoyce, C::removeVideoNoyce});
    mosaic->addSeparator();
    add(mosaic, {C::showInfinitLoopWizard});

    QMenu* select = menuBar()->addMenu(tr("&Select"));
    add(select, {C::selectAllCells, C::unSelectAllCells, C::selectHorizontalStripes, C::selectVerticalStripes,
                 C::selectCheckboard, C::showSelectByNumbersPanel});

    QMenu* view = menuBar()->addMenu(tr("&View"));
    add(view, {C::fitMatrixToView, C::fitMatrixTo100, C::matrixZoomIn, C::matrixZoomOut});

    QMenu* tools = menuBar()->addMenu(tr("&Tools"));
    add(tools, {C::showManualTilesLibrary, C::showManualTilesCustom, C::showOneTileViewerPanel, C::showStatisiticPanel,
                C::showRenderingSequencePanel});

    QMenu* help = menuBar()->addMenu(tr("&Help"));
    add(help, {C::helpMainScreen, C::helpSampleWorkflow, C::helpCreateLibrary, C::helpCreateMosaic, C::helpExportMosaic,
               C::helpRenderModes, C::helpStatistic, C::helpOutputSetup, C::helpPreferencesScreen,
               C::helpManualLibraryTilesScreen, C::helpManualCustomTilesScreen, C::helpSelectByNumbers});
    help->addSeparator();
    add(help, {C::goToTilvaneHomePage, C::goToMainTilvaneSite, C::goToTilvaneVideoPage});
}

void TLMainWindow::makeToolBar() {
    using C = TLCommand;
    QToolBar* bar = addToolBar(tr("Commands"));
    bar->setObjectName("commands");
    bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    for (C c : {C::openLibFile, C::showNewLibraryPanel, C::openSourceImage, C::openProjFile, C::saveProj})
        bar->addAction(action(c));
    bar->addSeparator();
    for (C c : {C::renderMosaic, C::eraseMosaic, C::stopRendering, C::showOutputSetupPanel}) bar->addAction(action(c));
    bar->addSeparator();
    for (C c : {C::fitMatrixToView, C::fitMatrixTo100, C::matrixZoomIn, C::matrixZoomOut}) bar->addAction(action(c));

    addToolBarBreak();
    QToolBar* settings = addToolBar(tr("Render settings"));
    settings->setObjectName("settings");
    settings->addWidget(new QLabel(tr(" Repeat ")));
    repeat_ = new QLineEdit;
    repeat_->setObjectName("repeat");
    repeat_->setFixedWidth(56);
    settings->addWidget(repeat_);
    // textEdited reports typing only, not setText, so updateFields can write the field without
    // sending the text back to the controller.
    connect(repeat_, &QLineEdit::textEdited, this, [this](const QString& t) { controller_.repeatFieldChanged(t.toStdString()); });
    // updateFields leaves a focused field alone, so half-typed text is not overwritten. When
    // editing ends by leaving the field, this call puts the formatted value in.
    connect(repeat_, &QLineEdit::editingFinished, this, &TLMainWindow::updateFields);
    settings->addWidget(new QLabel(tr(" Distance ")));
    distance_ = new QLineEdit;
    distance_->setObjectName("distance");
    distance_->setFixedWidth(48);
    // An empty field counts as unfinished input and not as wrong, so the controller can still be
    // handed an empty text while the user types.
    distance_->setValidator(new QIntValidator(0, 9999, distance_));
    settings->addWidget(distance_);
    connect(distance_, &QLineEdit::textEdited, this,
            [this](const QString& t) { controller_.distanceFieldChanged(t.toStdString()); });
    settings->addWidget(new QLabel(tr(" Order ")));
    renderMode_ = new QComboBox;
    // The position in this list is the mode number: 0 is "Most different first", 3 is "Reverse
    // order". A new entry also needs the upper limit of the clamp in updateFields raised.
    renderMode_->addItems({tr("Most different first"), tr("Random"), tr("In order"), tr("Reverse order")});
    settings->addWidget(renderMode_);
    // activated comes from a choice by the user only, so setCurrentIndex in updateFields does not
    // call the controller again.
    connect(renderMode_, &QComboBox::activated, this, [this](int i) { controller_.setRenderingMode(i); });
    settings->addSeparator();
    // The tool bar takes ownership of the box through addWidget, so the returned pointer needs no
    // delete.
    auto check = [settings](const QString& title, const QString& tip) {
        auto* box = new QCheckBox(title);
        box->setToolTip(tip);
        settings->addWidget(box);
        return box;
    };
    fixAuto_ = check(tr("Keep library tiles"), tr("Render and erase leave cells alone that hold a library tile"));
    // toggled fires for setChecked as well, so a refresh that changes the box hands the controller
    // the value it already holds. The comparison in updateFields ends the round there.
    connect(fixAuto_, &QCheckBox::toggled, this, [this](bool on) { controller_.setFixAuto(on); });
    fixCustom_ = check(tr("Keep fixed cells"), tr("Render and erase leave cells alone that were fixed by hand"));
    connect(fixCustom_, &QCheckBox::toggled, this, [this](bool on) { controller_.setFixCustom(on); });
    invSelect_ = check(tr("Invert selection"), tr("With two or more cells selected, work on the others"));
    connect(invSelect_, &QCheckBox::toggled, this, [this](bool on) { controller_.setInvSelect(on); });

    // What the grid shows, and the amounts of the enhanced view (which the export uses too).
    addToolBarBreak();
    QToolBar* view = addToolBar(tr("View settings"));
    view->setObjectName("view");
    view->addWidget(new QLabel(tr(" View ")));
    viewMode_ = new QComboBox;
    // As with the order list, the index is the number given to setMosaicViewMode, and updateFields
    // puts the controller's number back as an index.
    viewMode_->addItems({tr("Source plan"), tr("Mosaic"), tr("Enhanced"), tr("Nothing")});
    viewMode_->setToolTip(tr("Enhanced shows the mosaic with the Correction and Blending beside it, as the export makes it"));
    view->addWidget(viewMode_);
    connect(viewMode_, &QComboBox::activated, this, [this](int i) { controller_.setMosaicViewMode(i); });
    // Makes one labelled amount from 0 to 1 in steps of 0.05. The signal is connected after range
    // and decimals are set, so the setup does not reach the controller. valueChanged also fires
    // for setValue, which is why updateFields blocks signals.
    auto amount = [this, view](const QString& title, const char* name, std::function<void(float)> set) {
        view->addWidget(new QLabel(title));
        auto* box = new QDoubleSpinBox;
        box->setObjectName(name);
        box->setRange(0, 1);
        box->setDecimals(2);
        box->setSingleStep(0.05);
        view->addWidget(box);
        connect(box, &QDoubleSpinBox::valueChanged, this, [set](double v) { set(float(v)); });
        return box;
    };
    correction_ = amount(tr(" Correction "), "correction", [this](float v) { controller_.setColorCorrection(v); });
    blending_ = amount(tr(" Blending "), "blending", [this](float v) { controller_.setColorBlending(v); });
}

// Lays out four rows: two status lines above, the scrolled grid over both columns, two status
// lines below, and the progress bar. Row 1 alone has a stretch, so extra height goes to the grid.
void TLMainWindow::makeCentralArea() {
    auto* central = new QWidget;
    auto* grid = new QGridLayout(central);
    grid->setContentsMargins(6, 6, 6, 6);
    // TLStatusField values index this array, so they must stay below its size of four. The labels
    // are made first because the layout calls below pick them out by field.
    for (size_t i = 0; i < status_.size(); ++i) {
        status_[i] = new QLabel;
        status_[i]->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    status_[size_t(TLStatusField::statusTopLeft)]->setObjectName("statusTopLeft");
    status_[size_t(TLStatusField::statusLeft)]->setObjectName("statusLeft");
    status_[size_t(TLStatusField::statusLongRight)]->setObjectName("statusLongRight");
    status_[size_t(TLStatusField::statusTopRight)]->setObjectName("statusTopRight");
    grid->addWidget(status_[size_t(TLStatusField::statusTopLeft)], 0, 0);
    grid->addWidget(status_[size_t(TLStatusField::statusTopRight)], 0, 1, Qt::AlignRight);
    scroll_ = new QScrollArea;
    scroll_->setBackgroundRole(QPalette::Dark);
    matrixView_ = new TLMatrixView(matrix_, controller_);
    // The scroll area takes ownership of the matrix view; matrixView_ is a plain pointer to it.
    scroll_->setWidget(matrixView_);
    scroll_->setAlignment(Qt::AlignCenter);
    grid->addWidget(scroll_, 1, 0, 1, 2);
    grid->setRowStretch(1, 1);
    grid->setColumnStretch(1, 1);
    grid->addWidget(status_[size_t(TLStatusField::statusLeft)], 2, 0);
    grid->addWidget(status_[size_t(TLStatusField::statusLongRight)], 2, 1);
    progress_ = new QProgressBar;
    progress_->setRange(0, 100);
    progress_->setVisible(false);
    grid->addWidget(progress_, 3, 0, 1, 2);
    setCentralWidget(central);
    connect(matrixView_, &TLMatrixView::cellClicked, this, [this](int row, int column) {
        controller_.userClickOnMatrix(row, column);
    });
}

// Runs once when the menu is built and again before each showing. An item whose action is neither
// "open" nor "clear" gets an entry without a connection.
void TLMainWindow::rebuildRecentMenu(TLController::RecentKind kind) {
    QMenu* m = recentMenus_[size_t(kind)];
    if (!m) return;
    m->clear();
    for (const TLMenuItem& item : controller_.recentMenu(kind).items) {
        if (item.isSeparator) {
            m->addSeparator();
            continue;
        }
        QAction* a = m->addAction(qs(item.title));
        a->setEnabled(item.enabled);
        // The title itself is the path given to openRecent, so shortening the displayed text would
        // break opening. It is copied because the handler runs long after the loop's item is gone.
        const std::string path = item.title;
        if (item.action == TLController::kActionOpenRecent)
            connect(a, &QAction::triggered, this, [this, kind, path] { controller_.openRecent(kind, path); });
        else if (item.action == TLController::kActionClearRecent)
            connect(a, &QAction::triggered, this, [this, kind] {
                controller_.clearRecentMenu(kind);
                rebuildRecentMenu(kind);
            });
    }
}

void TLMainWindow::showSelectByNumbers() {
    // Tests the state again at the moment of the call, so the sheet stays shut if the command is
    // disabled whatever the action shows.
    if (!controller_.isCommandEnabled(TLCommand::showSelectByNumbersPanel)) return;
    QDialog sheet(this);
    sheet.setWindowTitle(tr("Select by Numbers"));
    sheet.setWindowModality(Qt::WindowModal);
    auto* form = new QFormLayout(&sheet);
    QSpinBox* fields[4];
    const char* labels[4] = {"Top (row from the bottom)", "Left (column)", "Width", "Height"};
    // The controller's kept numbers fill the fields. They are copied into a plain array in the
    // order top, left, width, height, which the labels and the final call share.
    const auto& kept = controller_.showSelectByNumbersPanel();
    const int values[4] = {kept.top, kept.left, kept.width, kept.height};
    for (int i = 0; i < 4; ++i) {
        fields[i] = new QSpinBox;
        // The range must come before the value: a spin box starts with 0 to 99, so a kept width of
        // 150 would be cut to 99. The upper end is 1048576.
        fields[i]->setRange(1, 1 << 20);
        fields[i]->setValue(values[i]);
        form->addRow(tr(labels[i]), fields[i]);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &sheet, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &sheet, &QDialog::reject);
    // Help neither accepts nor rejects, so the sheet stays open with the numbers typed so far.
    connect(buttons, &QDialogButtonBox::helpRequested, this, [this] { controller_.perform(TLCommand::helpSelectByNumbers); });
    // exec runs its own event loop until the sheet closes. Cancel, or closing the sheet, passes
    // nothing on, so the selection is left as it was.
    if (sheet.exec() == QDialog::Accepted)
        controller_.selectByNumbers(fields[0]->value(), fields[1]->value(), fields[2]->value(), fields[3]->value());
}

// Copies the controller's values into the widgets and sets which may be used. Values are compared
// before writing, so an unchanged field keeps its cursor and sends no signal.
void TLMainWindow::updateFields() {
    const QString repeat = qs(QDRepeatFormatter::stringForObjectValue(controller_.mosaicRepeat()));
    if (!repeat_->hasFocus() && repeat_->text() != repeat) repeat_->setText(repeat);
    const QString distance = QString::number(controller_.mosaicDistance());
    if (!distance_->hasFocus() && distance_->text() != distance) distance_->setText(distance);
    if (viewMode_->currentIndex() != controller_.mosaicViewMode()) viewMode_->setCurrentIndex(controller_.mosaicViewMode());
    // The comparison uses the raw mode and the clamp only limits what is shown: mode 7 would
    // select entry 3, and the controller would keep its 7.
    if (renderMode_->currentIndex() != controller_.renderingMode())
        renderMode_->setCurrentIndex(std::clamp(controller_.renderingMode(), 0, 3));
    const bool busy = controller_.enableState().busy();
    for (auto [box, on] : {std::pair{fixAuto_, controller_.fixAuto()}, std::pair{fixCustom_, controller_.fixCustom()},
                           std::pair{invSelect_, controller_.invSelect()}}) {
        if (box->isChecked() != on) box->setChecked(on);
        box->setEnabled(!busy);
    }
    repeat_->setEnabled(!controller_.enableState().dsbRepeatUI() && !busy);
    distance_->setEnabled(!controller_.enableState().dsbDistanceUI() && !busy);
    // The view choice stays usable during a job, unlike the other controls here, which busy
    // disables.
    viewMode_->setEnabled(true);
    for (auto [box, value] : {std::pair{correction_, controller_.colorCorrection()},
                              std::pair{blending_, controller_.colorBlending()}}) {
        // Two decimals, as the field shows them, so that a stored 0.33 does not read back changed.
        if (std::lround(box->value() * 100) != std::lround(value * 100)) {
            // setValue rounds to two decimals and emits valueChanged. Without the block, a stored
            // 0.337 would show as 0.34 and then return to the controller as 0.34.
            const QSignalBlocker quiet(box);
            box->setValue(value);
        }
        box->setEnabled(!controller_.enableState().dsbColorCorrectUI() && !busy);
    }
    renderMode_->setEnabled(!busy);
}

// --- TLMainWindowView ------------------------------------------------------------------------------

void TLMainWindow::setWindowTitle(const std::string& title) { QMainWindow::setWindowTitle(qs(title) + "[*]"); }

// Qt shows its modified mark where the title holds "[*]", so this works together with
// setWindowTitle, which appends that placeholder to each title.
void TLMainWindow::setDocumentEdited(bool edited) { setWindowModified(edited); }

void TLMainWindow::setStatus(TLStatusField field, const TLStatusText& text) {
    QLabel* label = status_[size_t(field)];
    label->setText(qs(text.text));
    // An empty style sheet takes the red away again, so a normal text after a warning returns to
    // the palette's colour.
    label->setStyleSheet(text.warning ? "color: rgb(255, 0, 0);" : "");
}

// The one refresh for any change of state: actions first, then recent menus and fields, then a
// repaint of the grid. It only reads from the controller, apart from the check box echo described
// at their connections.
void TLMainWindow::interfaceStateChanged() {
    for (int i = 0; i < kCommandCount; ++i) {
        actions_[size_t(i)]->setEnabled(controller_.isCommandEnabled(TLCommand(i)));
        // This title is read again on each refresh; the other actions keep the text given to them
        // in makeActions.
        if (TLCommand(i) == TLCommand::showRenderingSequencePanel)
            actions_[size_t(i)]->setText(qs(controller_.commandTitle(TLCommand(i))));
    }
    const bool busy = controller_.enableState().busy();
    // Recent entries call openRecent directly and have no command whose enabled state would stop
    // them, so the whole menu is disabled during a job.
    for (QMenu* m : recentMenus_)
        if (m) m->setEnabled(!busy);
    updateFields();
    matrixView_->update();
}

void TLMainWindow::progressStarted() {
    // An earlier indefinite phase may have left the range at 0 to 0, in which a percentage could
    // not be shown.
    progress_->setRange(0, 100);
    progress_->setValue(0);
    progress_->setVisible(true);
}

void TLMainWindow::progressPercent(float percent) {
    // Many notices per frame become one repaint of the bar.
    pendingPercent_ = percent;
    // A running timer is left alone because start would begin its wait anew: with a notice every 5
    // ms, the 16 ms would not run out until the notices paused.
    if (!progressTimer_->isActive()) progressTimer_->start();
}

// A negative pendingPercent_ means nothing waits, so a second call leaves the bar alone. Otherwise
// the value is limited to 0 to 100 and rounded: 47.6 sets 48, and 103 sets 100.
void TLMainWindow::flushProgress() {
    progressTimer_->stop();
    if (pendingPercent_ >= 0) progress_->setValue(int(std::lround(std::clamp(pendingPercent_, 0.0f, 100.0f))));
    pendingPercent_ = -1;
}

void TLMainWindow::progressStopped() {
    // Flushing before hiding sets the last value and stops the timer, so no late timeout touches
    // the bar after the job's end.
    flushProgress();
    progress_->setVisible(false);
}

void TLMainWindow::progressIndefinite(bool on) {
    // A range of 0 to 0 makes QProgressBar show a moving busy sign instead of a percentage.
    if (on)
        progress_->setRange(0, 0);
    else
        progress_->setRange(0, 100);
}

std::optional<Rect> TLMainWindow::windowFrame() const { return outerWindowFrame(*this); }

void TLMainWindow::setWindowFrame(const Rect& frame) {
    placeWindowByOuterFrame(*this, frame);
    update();
}

// The viewport is the part of the scroll area inside its frame and scroll bars, so this is the
// room the grid can really fill.
Size TLMainWindow::visibleGridSize() const {
    const QSize s = scroll_->viewport()->size();
    return Size{double(s.width()), double(s.height())};
}

void TLMainWindow::terminate() {
    // The flag must be set before close(), which calls closeEvent at once for a visible window;
    // otherwise the controller would be asked about closing again.
    terminating_ = true;
    close();
    QApplication::quit();
}

// A close decided earlier passes directly. Otherwise the controller is asked, and a refusal keeps
// the window open with nothing changed.
void TLMainWindow::closeEvent(QCloseEvent* event) {
    if (terminating_) {
        event->accept();
        return;
    }
    if (!controller_.windowShouldClose()) {
        event->ignore();
        return;
    }
    event->accept();
    // Set before windowWillClose, so that if the controller answers with terminate(), the close it
    // causes is accepted without another question.
    terminating_ = true;
    controller_.windowWillClose();
}

namespace {
// The projects and libraries among dropped files, in their order.
std::vector<std::string> droppedDocuments(const QMimeData* mime) {
    // Stays empty for null data or data without URLs, which the callers take as nothing to open.
    std::vector<std::string> paths;
    if (!mime || !mime->hasUrls()) return paths;
    for (const QUrl& url : mime->urls()) {
        if (!url.isLocalFile()) continue;
        // The suffix is the part after the last dot, in lower case, so "Film.TLVPROJ" and
        // "a.b.tlvlib" both count.
        const QString suffix = QFileInfo(url.toLocalFile()).suffix().toLower();
        if (suffix == "tlvproj" || suffix == "tlvlib") paths.push_back(url.toLocalFile().toStdString());
    }
    return paths;
}
} // namespace

// The drag is taken only when no job is busy and at least one document is usable. One good file
// among others is enough; droppedDocuments leaves the rest out.
void TLMainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (!controller_.enableState().busy() && !droppedDocuments(event->mimeData()).empty()) event->acceptProposedAction();
}

// The test is repeated on each move because a job can begin or end while the drag is over the
// window.
void TLMainWindow::dragMoveEvent(QDragMoveEvent* event) {
    if (!controller_.enableState().busy() && !droppedDocuments(event->mimeData()).empty()) event->acceptProposedAction();
}

void TLMainWindow::dropEvent(QDropEvent* event) {
    // The same road as a file handed over by the desktop: a project replaces the open one, a
    // library is asked about as Open Library asks.
    bool opened = false;
    for (const std::string& path : droppedDocuments(event->mimeData()))
        opened = controller_.applicationOpenFile(path) || opened;
    if (opened) event->acceptProposedAction();
}

void TLMainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // Tells the grid view its visible room after each resize. The constructor's resize() on the
    // hidden window delivers its event only when the window is shown, and by then matrixView_
    // exists.
    matrixView_->setVisibleSize(visibleGridSize());
}

} // namespace tl
