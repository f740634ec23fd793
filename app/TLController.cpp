/*
 * Runs the main window's commands and settings over the matrix and keeps the interface state that
 * decides which commands are available. A command enters through perform, which asks
 * isCommandEnabled, calls the matrix or an outlet and ends in refresh. Loading, rendering and
 * saving report back as notifications, whose handlers update the state, the status lines and the
 * title. awakeFromNib has to run before onFinishLaunch, since it reads the stored settings and
 * recent lists the latter uses; onQuit writes them back. Outlets are optional callbacks, tested
 * directly or through isCommandEnabled before they are called.
 */
#include "app/TLController.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

#include "app/TLControllerEnableUI.h"
#include "app/TLManualTiles.h"
#include "engine/TLFunctions.h"
#include "engine/TLNotificationNames.h"
#include "engine/TLRecordFile.h"
#include "output/TLInfinityLoopWizard.h"
#include "platform/foundation/StringFormat.h"
#include "platform/desktop/Alerts.h"
#include "platform/desktop/FileFailure.h"
#include "platform/desktop/FilePanels.h"
#include "platform/desktop/Workspace.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/StringFormat.h"

namespace tl {
namespace {

constexpr const char* kLostChanges = "Your changes will be lost if you don\u2019t save them.";
constexpr const char* kSaveQuestion = "Do you want to save the changes in the document";

// The overload with an error code makes a failed query, such as one in an unreadable folder,
// answer false instead of throwing. An empty path answers false as well, which tileFileOfCell
// relies on.
bool exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// Gives the extension without its dot in lower case: Film.TLVPROJ gives tlvproj, a name without an
// extension an empty string. The lambda takes unsigned char because tolower is undefined for
// negative char values.
std::string lowerExtension(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

struct CommandInfo {
    TLCommand command;
    const char* title;
    const char* helpAnchor;
};

// infoOf indexes this table by the command's value, so the rows must follow the order of the enum.
// The assertion after it checks only the number of rows. A non-empty anchor marks a help command:
// isCommandEnabled tells help from other commands by it, and openHelp shows the page it names.
const CommandInfo kCommands[] = {
    {TLCommand::openProjFile, "Open Project...", ""},
    {TLCommand::saveProj, "Save Project", ""},
    {TLCommand::saveProjAs, "Save Project As...", ""},
    {TLCommand::revertProjFile, "Revert Project", ""},
    {TLCommand::closeProjFile, "Close Project", ""},
    {TLCommand::openLibFile, "Open Library...", ""},
    {TLCommand::closeLibraryFile, "Close Library", ""},
    {TLCommand::showNewLibraryPanel, "New Library...", ""},
    {TLCommand::openSourceImage, "Open Source Image...", ""},
    {TLCommand::showSourceSetupPanel, "Source Image Setup...", ""},
    {TLCommand::renderMosaic, "Render", ""},
    {TLCommand::eraseMosaic, "Erase", ""},
    {TLCommand::stopRendering, "Stop", ""},
    {TLCommand::fitMatrixToView, "Fit to Window", ""},
    {TLCommand::fitMatrixTo100, "Actual Size", ""},
    {TLCommand::matrixZoomIn, "Zoom In", ""},
    {TLCommand::matrixZoomOut, "Zoom Out", ""},
    {TLCommand::selectAllCells, "Select All Cells", ""},
    {TLCommand::unSelectAllCells, "Deselect All Cells", ""},
    {TLCommand::selectHorizontalStripes, "Select Horizontal Stripes", ""},
    {TLCommand::selectVerticalStripes, "Select Vertical Stripes", ""},
    {TLCommand::selectCheckboard, "Select Checkerboard", ""},
    {TLCommand::showSelectByNumbersPanel, "Select by Numbers...", ""},
    {TLCommand::addVideoNoyce, "Add Video Noise", ""},
    {TLCommand::removeVideoNoyce, "Remove Video Noise", ""},
    {TLCommand::showOutputSetupPanel, "Export...", ""},
    {TLCommand::showOneTileViewerPanel, "One-Tile Editor...", ""},
    {TLCommand::showPreferencesPanel, "Preferences...", ""},
    {TLCommand::showStatisiticPanel, "Tile Statistic...", ""},
    {TLCommand::showManualTilesLibrary, "Manual Tiles: Library...", ""},
    {TLCommand::showManualTilesCustom, "Manual Tiles: Custom Image...", ""},
    {TLCommand::showRenderingSequencePanel, "Rendering Sequence", ""},
    {TLCommand::showBatchJobPanel, "Batch...", ""},
    {TLCommand::showInfinitLoopWizard, "Infinity Loop Wizard...", ""},
    {TLCommand::showLastMosaicInFinder, "Show Last Export in File Manager", ""},
    {TLCommand::helpSampleWorkflow, "Sample Workflow", "helpSampleWorkflow"},
    {TLCommand::helpCreateLibrary, "Creating a Library", "helpCreateLibrary"},
    {TLCommand::helpCreateMosaic, "Creating a Mosaic", "helpCreateMosaic"},
    {TLCommand::helpExportMosaic, "Exporting a Mosaic", "helpExportMosaic"},
    {TLCommand::helpRenderModes, "Render Modes", "helpRenderModes"},
    {TLCommand::helpStatistic, "Statistic Screen", "helpStatisticScreen"},
    {TLCommand::helpOutputSetup, "Output Setup", "helpOutputMosaicSetup"},
    {TLCommand::helpMainScreen, "Main Screen", "helpUserInterface"},
    {TLCommand::helpPreferencesScreen, "Preferences Screen", "helpPreferencesScreen"},
    {TLCommand::helpManualLibraryTilesScreen, "Manual Library Tiles", "helpManualLibraryTilesScreen"},
    {TLCommand::helpManualCustomTilesScreen, "Manual Custom Tiles", "helpManualCustomTilesScreen"},
    {TLCommand::helpSelectByNumbers, "Select by Numbers", "Selectbynumbers"},
    {TLCommand::goToTilvaneHomePage, "Tilvane Home Page", ""},
    {TLCommand::goToMainTilvaneSite, "Tilvane Web Site", ""},
    {TLCommand::goToTilvaneVideoPage, "Video Tutorial", ""},
    {TLCommand::quit, "Quit Tilvane-Video", ""},
};
static_assert(sizeof(kCommands) / sizeof(kCommands[0]) == size_t(kCommandCount));

const CommandInfo& infoOf(TLCommand c) { return kCommands[int(c)]; }

} // namespace

const char* helpAnchorFor(TLCommand command) { return infoOf(command).helpAnchor; }

TLController::TLController(TLMatrix& matrix, UserDefaults& defaults) : matrix_(matrix), defaults_(defaults) {
    // Two swapped rows keep the size of the table and so pass the static assertion, yet they would
    // give the commands each other's titles and help pages. A mismatch is only logged; the program
    // still starts.
    for (int i = 0; i < kCommandCount; ++i)
        if (kCommands[i].command != TLCommand(i)) logLine("TLController: command table out of order at %d", i);
    defaultsRegister();
    // Render and erase are marked by renderBeginUI and renderEndUI; the join is the worker's.
    // The flag is left alone when nothing runs, so a later job does not find it set.
    renderJob_ = jobs_.add({"Rendering", nullptr,
                            [this] {
                                if (matrix_.workerIsRunning()) matrix_.setStopRendering(true);
                            },
                            [this] { matrix_.waitForWorker(); }});
    // isCommandEnabled reads jobs_.busy(), so a change there has to reach the view and the
    // listeners through refresh.
    jobs_.setBusyChanged([this] { refresh(); });
}

// The order matters because the observers and the busy callback capture this. They are taken away
// before the jobs are stopped, or the end of a job could call refresh on an object that is being
// destroyed.
TLController::~TLController() {
    NotificationCenter::defaultCenter().removeObserversOfOwner(this);
    jobs_.setBusyChanged(nullptr);
    jobs_.stopAndJoinAll();
}

// The callback sits behind a shared pointer, so the copy of the list that refresh walks through
// keeps it alive even when it removes itself while running. Tokens count upwards, so a token
// already removed does not match a later listener.
TLController::ListenerToken TLController::addEnableStateListener(std::function<void()> changed) {
    listeners_.emplace_back(nextListener_, std::make_shared<std::function<void()>>(std::move(changed)));
    return nextListener_++;
}

void TLController::removeEnableStateListener(ListenerToken token) {
    std::erase_if(listeners_, [token](const auto& l) { return l.first == token; });
}

// --- Life cycle ----------------------------------------------------------------------------------

void TLController::defaultsRegister() { defaults_.registerDefaults(registeredDefaults()); }

// Sets the starting state. The recent lists are emptied here and filled by defaultsRead, which has
// to come before afterLibraryLoading and displayProjectName: those may add an entry, and reading
// the stored lists afterwards would overwrite it.
void TLController::awakeFromNib() {
    if (awoken_) return;  // the set-up runs once
    awoken_ = true;
    qdOSVersion.store(testOSWithColor());
    recentLibraries_.clear();
    recentProjects_.clear();
    recentSources_.clear();
    // Geometry through the properties, in this order: 20 x 20 cells of 80 x 80 points, no spacing.
    setMyColCount(20);
    setMyRowCount(20);
    setMyRowHeight(80);
    setMyShowGridLines(5);
    // setMyRowHeight has already derived a width from the tile aspect, so this call must follow it
    // for the cells to be 80 points wide whatever the aspect.
    setMyColWidth(80);
    setMyShowGridLines(0);
    setMosaicDistance(6);
    setMosaicRepeat(0);
    registerObservers();
    NotificationCenter::defaultCenter().postNotificationName(notif::kNeedValidateUI);
    defaultsRead();
    state_.setDsbStop(true);
    setStatus(TLStatusField::statusLeft, {});
    setStatus(TLStatusField::statusLongRight, {});
    afterLibraryLoading();
    NotificationCenter::defaultCenter().postNotificationName(notif::kNeedValidateUI);
    displayProjectName();
    refresh();
}

// Each observer is registered with this as its owner, which lets the destructor remove them with
// one call. An observer added here without the owner would keep a pointer to a controller that is
// gone.
void TLController::registerObservers() {
    auto& c = NotificationCenter::defaultCenter();
    auto on = [&](const char* name, std::function<void(const Notification&)> fn) { c.addObserver(name, std::move(fn), this); };
    on(notif::kProcedureProgressPercent, [this](const Notification& n) { updateProgress(n.numberValue()); });
    on(notif::kProcedureProgressStarted, [this](const Notification&) { procedureStarted(); });
    on(notif::kProcedureProgressStopped, [this](const Notification&) { procedureStopped(); });
    on(notif::kProcedureProgressStartedIndefinit, [this](const Notification&) { procedureStartedIndefinit(); });
    on(notif::kProcedureProgressStoppedIndefinit, [this](const Notification&) { procedureStoppedIndefinit(); });
    on(notif::kShowOneTileEditor, [this](const Notification& n) {
        // A notice without a record, or one that comes during a render or erase, is dropped.
        auto rec = n.objectAs<TLPicLibRec>();
        if (!rec || state_.busy()) return;
        if (outlets_.showOneTileEditor)
            outlets_.showOneTileEditor(rec);
        else
            showTileFile(*rec);  // without the editor the item shows the tile's own file
    });
    on(notif::kWeLoadedProject, [this](const Notification&) { afterProjectLoading(); });
    on(notif::kWeLoadedLibrary, [this](const Notification&) { afterLibraryLoading(); });
    on(notif::kNeedValidateUI, [this](const Notification&) { validateUI(); });
    on(notif::kNeedToDisplayProjectName, [this](const Notification&) { displayProjectName(); });
    on(notif::kProcedureRenderingBegin, [this](const Notification&) { renderBeginUI(); });
    on(notif::kProcedureRenderingEnd, [this](const Notification&) { renderEndUI(); });
    on(notif::kProjectWasCanged, [this](const Notification&) { markAsChanged(); });
    on(notif::kProjectWasSaved, [this](const Notification&) { markAsSaved(); });
    on(notif::kShowOutputSetupForSelectedRegion, [this](const Notification&) {
        // True asks for the export of the selected region; the Export command passes false to the
        // same outlet.
        if (outlets_.showOutputSetupPanel && !state_.busy()) outlets_.showOutputSetupPanel(true);
    });
}

void TLController::applicationWillFinishLaunching() {
    // No update checker is built in; the feed is kept as a setting for one that may come.
    const std::string feed = defaults_.stringForKey(keys::kUpdateFeedAddress);
    if (!feed.empty()) logLine("update feed %s is set, but no update checker is present", feed.c_str());
}

// Answers whether the file was opened. The state and the worker are both asked, because the state
// changes only when renderBeginUI or renderEndUI runs, which need not be the moment the worker
// starts or ends. The extension picks the loader, and one that is neither tlvproj nor tlvlib
// answers false without an alert.
bool TLController::applicationOpenFile(const std::string& path) {
    if (state_.busy() || matrix_.workerIsRunning()) {
        logLine("applicationOpenFile: a render runs; %s is not opened", path.c_str());
        return false;
    }
    const std::string ext = lowerExtension(path);
    if (ext == "tlvproj") return openProjFromPath(path);
    if (ext == "tlvlib") return openLibFromPath(path);
    return false;
}

// The setting 2 reopens the first recent project, 1 the first recent library, and other values
// open nothing. The file's existence is tested first, so one that has been moved or deleted since
// is passed over quietly instead of raising the alert of openProjFromPath or openLibFromPath.
void TLController::onFinishLaunch() {
    if (whatOpenOnStart_ == 2) {
        if (!recentProjects_.empty() && exists(recentProjects_.front())) openProjFromPath(recentProjects_.front());
    } else if (whatOpenOnStart_ == 1) {
        if (!recentLibraries_.empty() && exists(recentLibraries_.front())) openLibFromPath(recentLibraries_.front());
    }
}

// defaultsWrite fills the settings object and synchronize stores it. A failure to store is only
// logged, so it cannot hold up quitting.
void TLController::onQuit() {
    defaultsWrite();
    if (!defaults_.synchronize()) logLine("onQuit: the settings could not be written to %s", defaults_.filePath().c_str());
}

void TLController::defaultsRead() {
    whatOpenOnStart_ = int(defaults_.integerForKey(keys::kWhatOpenOnStart));
    recentProjects_ = defaults_.stringArrayForKey(keys::kRecentProjectsArray);
    recentLibraries_ = defaults_.stringArrayForKey(keys::kRecentLibrariesArray);
    recentSources_ = defaults_.stringArrayForKey(keys::kRecentSourcesArray);
    // A stored list is cut to its capacity: the file is outside input.
    for (auto* list : {&recentProjects_, &recentLibraries_, &recentSources_})
        if (list->size() > kRecentListCapacity) list->resize(kRecentListCapacity);
    // Runs after the cut, so the disk is asked about no more than kRecentListCapacity paths for
    // each list.
    for (auto* list : {&recentProjects_, &recentLibraries_, &recentSources_}) validateRecentMenus(*list, exists);
    const auto folders = defaults_.stringArrayForKey(keys::kRecentLibraryImageFolders);
    // An empty stored list is not passed on.
    if (!folders.empty() && outlets_.addNewLibraryImageFolders) outlets_.addNewLibraryImageFolders(folders);
    // The setters are used instead of the fields so that the stored values reach the matrix too.
    setColorBlending(defaults_.floatForKey(keys::kLastUsedColorBlending));
    setColorCorrection(defaults_.floatForKey(keys::kLastUsedColorCorrection));
    setFixCustom(defaults_.boolForKey(keys::kFixCustomCheckbox));
    // The window's check box for fixAuto shows the stored value too, so that it survives a restart.
    setFixAuto(defaults_.boolForKey(keys::kFixAutoCheckbox));
    readWindowFrame();
}

// Needs a view that can tell its present frame, which restoredWindowFrame takes along with the
// stored values. When it answers nothing, the window stays where it is.
void TLController::readWindowFrame() {
    if (!view_) return;
    const std::optional<Rect> current = view_->windowFrame();
    if (!current) return;
    if (auto frame = restoredWindowFrame(defaults_, kMainWindowFrameKeys, *current)) view_->setWindowFrame(*frame);
}

// Only changes defaults_; the synchronize in onQuit puts the result into the file. The start-up
// choice, blending, correction, the two fix boxes and the recent lists go under the same keys that
// defaultsRead takes them from, so a key changed here must change there as well.
void TLController::defaultsWrite() {
    defaults_.setInteger(whatOpenOnStart_, keys::kWhatOpenOnStart);
    if (outlets_.lastSavedPath) {
        // Without a path from the outlet the stored one is left as it was.
        if (auto p = outlets_.lastSavedPath()) defaults_.setString(*p, keys::kLastSavedPath);
    }
    if (outlets_.writeOutputSetupDefaults) outlets_.writeOutputSetupDefaults(defaults_);
    defaults_.setFloat(colorBlending_, keys::kLastUsedColorBlending);
    defaults_.setFloat(colorCorrection_, keys::kLastUsedColorCorrection);
    // An emptied folder list leaves the stored one as it was.
    if (outlets_.newLibraryImageFolders) {
        const auto folders = outlets_.newLibraryImageFolders();
        if (!folders.empty()) {
            PlistArray array(folders.begin(), folders.end());
            defaults_.setObject(PlistValue(array), keys::kRecentLibraryImageFolders);
        }
    }
    // Unlike the folder list, an empty recent list is stored too, so a menu the user cleared stays
    // cleared after a restart.
    auto storeList = [&](const std::vector<std::string>& list, const char* key) {
        defaults_.setObject(PlistValue(PlistArray(list.begin(), list.end())), key);
    };
    storeList(recentLibraries_, keys::kRecentLibrariesArray);
    storeList(recentProjects_, keys::kRecentProjectsArray);
    storeList(recentSources_, keys::kRecentSourcesArray);
    if (outlets_.writeNewLibraryDefaults) outlets_.writeNewLibraryDefaults(defaults_);
    defaults_.setBool(fixAuto_, keys::kFixAutoCheckbox);
    defaults_.setBool(fixCustom_, keys::kFixCustomCheckbox);
    if (outlets_.writeManualTilesDefaults) outlets_.writeManualTilesDefaults(defaults_);
    writeWindowFrame(defaults_, kManualTilesFrameKeys, outlets_.manualTilesFrame ? outlets_.manualTilesFrame() : std::nullopt);
    writeWindowFrame(defaults_, kSequencePanelFrameKeys,
                     outlets_.sequencePanelFrame ? outlets_.sequencePanelFrame() : std::nullopt);
    writeWindowFrame(defaults_, kMainWindowFrameKeys, view_ ? view_->windowFrame() : std::nullopt);
    if (outlets_.lastCustomImagePath) defaults_.setString(outlets_.lastCustomImagePath(), keys::kLastCustomImagePath);
}

// --- Commands --------------------------------------------------------------------------------

std::string TLController::commandTitle(TLCommand command) const {
    // The one title that follows the state, which is why setUseRenderingSequence tells the view
    // about a change.
    if (command == TLCommand::showRenderingSequencePanel)
        return useRenderingSequence() ? "Hide Rendering Sequence" : "Show Rendering Sequence";
    return infoOf(command).title;
}

// perform asks this as well, so the answer guards the execution and not just the look of a menu.
// An outlet tested here is called there without a second test, so a new command that uses an
// outlet needs its test in this switch.
bool TLController::isCommandEnabled(TLCommand c) const {
    // Another long job (an export, library making, the batch) works on the matrix or the library:
    // what would change them waits for it; looking, help and quitting stay.
    if (jobs_.busy() && !state_.busy()) {
        // renderBeginUI marks both jobs_ and state_, so a render or erase does not come here and
        // is judged by the state flags further down.
        switch (c) {
        case TLCommand::fitMatrixToView:
        case TLCommand::fitMatrixTo100:
        case TLCommand::matrixZoomIn:
        case TLCommand::matrixZoomOut:
        case TLCommand::showLastMosaicInFinder:
        case TLCommand::goToTilvaneHomePage:
        case TLCommand::goToMainTilvaneSite:
        case TLCommand::goToTilvaneVideoPage:
        // Leaving this switch does not enable the command yet: the second switch still applies, so
        // a site command without a stored address stays off.
        case TLCommand::quit: break;
        default:
            if (helpAnchorFor(c)[0] == '\0') return false;
        }
    }
    const bool busy = state_.busy();
    const bool hasMosaic = matrix_.mosaicData() != nullptr;
    switch (c) {
    case TLCommand::openProjFile: return !state_.dsbOpenProj();
    case TLCommand::saveProj: return !state_.dsbSaveProj();
    case TLCommand::saveProjAs: return !state_.dsbSaveProjAs();
    case TLCommand::revertProjFile: return !state_.dsbRevertProj();
    case TLCommand::closeProjFile: return !state_.dsbCloseProj();
    case TLCommand::openLibFile: return !state_.dsbOpenLib();
    case TLCommand::closeLibraryFile: return !state_.dsbCloseLib();
    case TLCommand::showNewLibraryPanel: return !state_.dsbNewLib() && bool(outlets_.showNewLibraryPanel);
    // Both source commands follow the same state flag, but each calls an outlet of its own and is
    // tested for that one.
    case TLCommand::openSourceImage: return !state_.dsbSource() && bool(outlets_.showSourceSetupPanel);
    case TLCommand::showSourceSetupPanel: return !state_.dsbSource() && bool(outlets_.showSourceSetupPanelForProject);
    case TLCommand::renderMosaic: return !state_.dsbRender();
    case TLCommand::eraseMosaic: return !state_.dsbErase();
    case TLCommand::stopRendering: return !state_.dsbStop();
    case TLCommand::fitMatrixToView:
    case TLCommand::fitMatrixTo100:
    case TLCommand::matrixZoomIn:
    case TLCommand::matrixZoomOut: return true;
    case TLCommand::selectAllCells:
    case TLCommand::unSelectAllCells:
    case TLCommand::selectHorizontalStripes:
    case TLCommand::selectVerticalStripes:
    case TLCommand::selectCheckboard:
    // Selecting works on the bare grid, so rows are enough and no mosaic is needed.
    case TLCommand::showSelectByNumbersPanel: return !busy && matrix_.numberOfRows() > 0;
    case TLCommand::addVideoNoyce:
    case TLCommand::removeVideoNoyce: return !busy && hasMosaic;
    case TLCommand::showOutputSetupPanel: return !state_.dsbExport() && bool(outlets_.showOutputSetupPanel);
    case TLCommand::showOneTileViewerPanel: return !busy && bool(outlets_.showOneTileEditor);
    case TLCommand::showPreferencesPanel: return bool(outlets_.showPreferencesPanel);
    case TLCommand::showStatisiticPanel: return !busy && bool(outlets_.showStatisticPanel);
    case TLCommand::showManualTilesLibrary:
    case TLCommand::showManualTilesCustom: return !busy && hasMosaic && bool(outlets_.showManualTiles);
    // A mask is painted over a plan; hiding it is always possible.
    case TLCommand::showRenderingSequencePanel:
        return !busy && bool(outlets_.showRenderingSequencePanel) && (hasMosaic || useRenderingSequence());
    case TLCommand::showBatchJobPanel: return !busy && bool(outlets_.showBatchJobPanel);
    case TLCommand::showInfinitLoopWizard: return !busy && hasMosaic && bool(outlets_.showInfinitLoopWizard);
    // Enabled even before a first export, since showLastMosaicInFinder then tells the user to
    // export first.
    case TLCommand::showLastMosaicInFinder: return true;
    case TLCommand::goToTilvaneHomePage: return !defaults_.stringForKey(keys::kHomePageAddress).empty();
    case TLCommand::goToMainTilvaneSite: return !defaults_.stringForKey(keys::kMainSiteAddress).empty();
    case TLCommand::goToTilvaneVideoPage: return !defaults_.stringForKey(keys::kVideoPageAddress).empty();
    case TLCommand::quit: return true;
    // The help commands end here and are known by their anchor, so a command added without a case
    // of its own and without an anchor stays disabled.
    default: return helpAnchorFor(c)[0] != '\0';
    }
}

// Asks isCommandEnabled again, so a command from a control that has not caught up with the state
// is dropped. Past that test refresh runs at the end whatever happened, even after a cancelled
// panel.
void TLController::perform(TLCommand c) {
    if (!isCommandEnabled(c)) return;
    switch (c) {
    case TLCommand::openProjFile: openProjFile(); break;
    case TLCommand::saveProj: saveProj(); break;
    case TLCommand::saveProjAs: saveProjAs(); break;
    case TLCommand::revertProjFile: revertProjFile(); break;
    case TLCommand::closeProjFile: closeProjFile(); break;
    case TLCommand::openLibFile: openLibFile(); break;
    case TLCommand::closeLibraryFile: closeLibraryFile(); break;
    case TLCommand::showNewLibraryPanel: outlets_.showNewLibraryPanel(); break;
    // No path is given here; openRecent passes one to the same outlet.
    case TLCommand::openSourceImage: outlets_.showSourceSetupPanel(std::nullopt); break;
    case TLCommand::showSourceSetupPanel: outlets_.showSourceSetupPanelForProject(); break;
    case TLCommand::renderMosaic: renderMosaic(); break;
    case TLCommand::eraseMosaic: eraseMosaic(); break;
    case TLCommand::stopRendering: stopRendering(); break;
    case TLCommand::fitMatrixToView: fitMatrixToView(); break;
    case TLCommand::fitMatrixTo100: fitMatrixTo100(); break;
    case TLCommand::matrixZoomIn: matrixZoomIn(); break;
    case TLCommand::matrixZoomOut: matrixZoomOut(); break;
    case TLCommand::selectAllCells: matrix_.selectAllCells(); break;
    case TLCommand::unSelectAllCells: matrix_.unSelectAllCells(); break;
    case TLCommand::selectHorizontalStripes: matrix_.selectHorizontalStripes(); break;
    case TLCommand::selectVerticalStripes: matrix_.selectVerticalStripes(); break;
    case TLCommand::selectCheckboard: matrix_.selectCheckboard(); break;
    case TLCommand::showSelectByNumbersPanel: break;  // the window shows its sheet, then selectByNumbers
    case TLCommand::addVideoNoyce: matrix_.addVideoNoyce(); break;
    case TLCommand::removeVideoNoyce: matrix_.removeVideoNoyce(); break;
    case TLCommand::showOutputSetupPanel: outlets_.showOutputSetupPanel(false); break;
    // The null record means that no particular tile was asked for, in contrast to the
    // kShowOneTileEditor observer, which passes one.
    case TLCommand::showOneTileViewerPanel: outlets_.showOneTileEditor(nullptr); break;
    case TLCommand::showPreferencesPanel: outlets_.showPreferencesPanel(); break;
    case TLCommand::showStatisiticPanel: outlets_.showStatisticPanel(); break;
    case TLCommand::showManualTilesLibrary:
    case TLCommand::showManualTilesCustom: {
        // Tag 1 the library tiles page, tag 2 the custom image page; the page is tag - 1.
        const int tag = c == TLCommand::showManualTilesLibrary ? 1 : 2;
        outlets_.showManualTiles(tag - 1);
        // Manual mode stays on after the command. It is turned off by closeProjectNow, or by
        // validateUI once there is no mosaic.
        matrix_.setManualMode(true);
        // Fills the panel for the cell already selected, which would otherwise wait for the next
        // click in userClickOnMatrix.
        if (outlets_.displayManualCandidates)
            outlets_.displayManualCandidates(manualtiles::singleSelectedCell(matrix_));
        break;
    }
    case TLCommand::showRenderingSequencePanel: setUseRenderingSequence(!useRenderingSequence()); break;
    case TLCommand::showBatchJobPanel: outlets_.showBatchJobPanel(); break;
    case TLCommand::showInfinitLoopWizard: outlets_.showInfinitLoopWizard(); break;
    case TLCommand::showLastMosaicInFinder: showLastMosaicInFinder(); break;
    case TLCommand::goToTilvaneHomePage: openAddressSetting(keys::kHomePageAddress); break;
    case TLCommand::goToMainTilvaneSite: openAddressSetting(keys::kMainSiteAddress); break;
    case TLCommand::goToTilvaneVideoPage: openAddressSetting(keys::kVideoPageAddress); break;
    case TLCommand::quit:
        // The questions come first, so a cancelled quit neither writes the settings nor closes
        // anything.
        if (applicationShouldTerminate()) {
            onQuit();
            if (view_) view_->terminate();
        }
        break;
    default: openHelp(c); break;
    }
    refresh();
}

void TLController::openHelp(TLCommand command) {
    const char* anchor = helpAnchorFor(command);
    if (*anchor) showHelpPage(anchor);
}

// An unset address is an empty string and must not be handed to the desktop.
void TLController::openAddressSetting(const char* key) {
    const std::string address = defaults_.stringForKey(key);
    if (!address.empty()) workspace()->openURL(address);
}

void TLController::openProjFile() {
    FilePanelRequest r;
    r.title = "Open Tilvane Project";
    r.allowedFileTypes = {"tlvproj", "tlproj"};
    r.directory = defaultDirFor(RecentKind::projects);
    if (auto path = runOpenPanel(r)) openProjFromPath(*path);
}

// On success nothing in the interface is updated here; that is the work of the kWeLoadedProject
// observer. A failure shows an alert and answers false.
bool TLController::openProjFromPath(const std::string& path) {
    if (matrix_.openProjFromPath(path)) return true;
    runAlert(openFailureAlert(TLFileKind::project, path));
    return false;
}

// Answers true once the matrix has saved. Otherwise it works out whether the project or its
// library is to be named in the alert, and shows just one alert for the failure.
bool TLController::saveProjToPath(const std::string& path) {
    if (matrix_.saveProjToPath(path)) return true;
    // The project file is written last: when its folder takes files, the library it rewrote failed.
    std::string reason = writeFailureReason(path);
    const auto library = matrix_.libraryName();
    // Four conditions must hold before the library is blamed. A more specific reason at the
    // project's path, an unchanged library, or one without a name or with an empty one leads to
    // the alert about the project.
    if (reason == kWriteFailedReason && matrix_.libraryWasModified() && library && !library->empty()) {
        runAlert(saveFailureAlert(TLFileKind::library, *library, writeFailureReason(*library)));
        return false;
    }
    runAlert(saveFailureAlert(TLFileKind::project, path, reason));
    return false;
}

// Saves in place only when the project already has a tlvproj file. A project without a name, or
// one opened from a tlproj file, goes through the save panel and so gets a new file.
void TLController::saveProj() {
    const auto name = matrix_.projectName();
    if (name && lowerExtension(*name) == "tlvproj")
        saveProjToPath(*name);
    else
        saveProjAs();
}

void TLController::saveProjAs() { saveAsWithName(""); }

// The name is only what the panel suggests; the user may choose another. A cancelled panel answers
// false without an alert, while a failed write has already shown one, so callers need not tell the
// user anything.
bool TLController::saveAsWithName(const std::string& name) {
    FilePanelRequest r;
    r.title = "Save Tilvane Project";
    r.allowedFileTypes = {"tlvproj"};
    r.canCreateDirectories = true;
    r.directory = defaultDirFor(RecentKind::projects);
    r.nameFieldValue = name;
    auto path = runSavePanel(r);
    if (!path) return false;
    return saveProjToPath(*path);
}

// Works in a fixed order: give the project a file, write the backup, change the cells, save them
// to the project's own path and then queue two scenarios for output. The first cancelled or failed
// step answers false, and the steps after it do not run.
bool TLController::finishInfinitLoopWizard(TLInfinityLoopWizard& wizard, bool backUpProject) {
    // The changed cells go back into the project's own file, so it needs one first.
    auto kept = matrix_.projectName();
    if (!kept || lowerExtension(*kept) != "tlvproj") {
        if (!saveAsWithName("")) return false;
        kept = matrix_.projectName();
        if (!kept) return false;
        backUpProject = false;  // the file just written holds the project as it was
    }
    // Copied before the backup is written, because the matrix's project name no longer leads to
    // this file afterwards.
    const std::string path = *kept;
    if (backUpProject) {
        const std::string stem = std::filesystem::path(path).stem().string();
        // For Film.tlvproj the panel suggests Film-backup.tlvproj.
        if (!saveAsWithName(stringWithFormat("%s-backup.tlvproj", stem.c_str()))) return false;
    }
    // Up to here the cells are untouched, so a cancelled panel or a failed backup leaves the
    // mosaic as it was. From here on a failure leaves the changed cells in memory.
    wizard.replaceStartAndEndCellsWithSelectedClip();
    if (!saveProjToPath(path)) {
        // Saving the backup moved the project's name to it: a later Save must not write the changed
        // cells over the backup.
        matrix_.setProjectName(path);
        displayProjectName();
        return false;
    }
    auto out = std::make_shared<TLVScenarioRec>(), in = std::make_shared<TLVScenarioRec>();
    // One call fills both records. They are queued as out, then in, after the queue has been
    // cleared so that earlier entries do not mix with them.
    wizard.fillScenarioRecOut(*out, *in);
    if (outlets_.clearOutputQueue) outlets_.clearOutputQueue();
    if (outlets_.addScenarioRecToOutputQueue) {
        outlets_.addScenarioRecToOutputQueue(out);
        outlets_.addScenarioRecToOutputQueue(in);
    }
    if (outlets_.showOutputSetupPanel) outlets_.showOutputSetupPanel(false);
    return true;
}

void TLController::revertProjFile() {
    const auto path = matrix_.projectName();
    // A project without a name has no saved version to go back to, so nothing is asked.
    if (!path) return;
    AlertRequest a;
    a.messageText = "Revert the project to the last saved version?";
    a.informativeText = "Do you want reopen last saved version of this project?";
    a.defaultButton = "Revert to saved";
    a.alternateButton = "Cancel";
    if (runAlert(a) == kAlertDefaultReturn) openProjFromPath(*path);
}

// The callers test the answer against the button slots: default saves, alternate cancels, other
// discards. Moving a button to another slot here would change what windowShouldClose,
// applicationShouldTerminate and mayReplaceProject do with the answer.
int TLController::askToSave(const char* saveButton) {
    AlertRequest a;
    a.messageText = kSaveQuestion;
    a.informativeText = kLostChanges;
    a.defaultButton = saveButton;
    a.alternateButton = "Cancel";
    a.otherButton = "Don't Save";
    return runAlert(a);
}

// The manual tiles panel and mode end before the project does, so they are not left working on a
// mosaic that is being closed.
void TLController::closeProjectNow() {
    if (outlets_.manualTilesClose) outlets_.manualTilesClose();
    matrix_.setManualMode(false);
    matrix_.closeProject();
}

// True means the present project may go. Cancel answers false, and Don't Save answers true
// although the work still counts as unsaved. After a save hasUnsavedWork is asked again, because
// saveProj returns nothing that would tell whether it succeeded.
bool TLController::mayReplaceProject(const char* saveButton) {
    if (!hasUnsavedWork()) return true;
    const int answer = askToSave(saveButton);
    if (answer == kAlertAlternateReturn) return false;
    if (answer == kAlertDefaultReturn) {
        saveProj();
        // A cancelled panel or a failed save keeps the project.
        return !hasUnsavedWork();
    }
    return true;
}

void TLController::closeProjFile() {
    if (mayReplaceProject("Save and Close...")) closeProjectNow();
}

void TLController::openLibFile() {
    FilePanelRequest r;
    r.title = "Open Tilvane Library";
    r.allowedFileTypes = {"tlvlib"};
    r.directory = defaultDirFor(RecentKind::libraries);
    if (auto path = runOpenPanel(r)) openLibFromPath(*path);
}

// The progress notices are nested, with the indefinite pair inside the started and stopped pair.
// Both are closed before an alert can appear, so the progress display does not run on behind it.
// The file is read a second time only when opening it was refused or failed.
bool TLController::openLibFromPath(const std::string& path) {
    auto& c = NotificationCenter::defaultCenter();
    c.postNotificationName(notif::kProcedureProgressStarted);
    c.postNotificationName(notif::kProcedureProgressStartedIndefinit);
    const bool opened = matrix_.openLibFromPath(path, false);
    c.postNotificationName(notif::kProcedureProgressStoppedIndefinit);
    c.postNotificationName(notif::kProcedureProgressStopped);
    // A refused question answers false too: only a file that can not be read is a failure to show.
    if (!opened && !readLibraryFile(path)) runAlert(openFailureAlert(TLFileKind::library, path));
    return opened;
}

void TLController::closeLibraryFile() { matrix_.closeLibrary(); }

void TLController::renderMosaic() {
    // The commands go off now, before the worker's own notice arrives.
    if (matrix_.renderMosaic()) renderBeginUI();
}

// The interface turns busy only when the matrix agrees to start; otherwise no end notice would
// follow to make it idle again.
void TLController::eraseMosaic() {
    if (matrix_.eraseMosaic()) renderBeginUI();
}

// Only raises the flag. The interface stays busy until the worker has ended and renderEndUI runs.
void TLController::stopRendering() { matrix_.setStopRendering(true); }

// --- The questions ---------------------------------------------------------------------------

bool TLController::hasUnsavedWork() const {
    // A mosaic made from a new source image and never saved counts as unsaved work too.
    return state_.edited() || (matrix_.mosaicData() != nullptr && !matrix_.projectName());
}

// True means nothing runs any longer and quitting may go on: at once when all was idle, otherwise
// after the user agreed and the jobs were joined. False means the user cancelled, and the jobs run
// on untouched.
bool TLController::stopRunningJobForQuit() {
    // The worker may already run while its begin notice still waits, so the state alone would not
    // do.
    const bool rendering = state_.busy() || matrix_.workerIsRunning();
    const std::vector<std::string> names = jobs_.runningJobNames();
    if (!rendering && names.empty()) return true;
    AlertRequest a;
    // A render or erase keeps its own question; another job is named.
    const bool otherJob = !state_.busy() && !names.empty() && names.front() != "Rendering";
    // The test for another job compares with the name Rendering that the constructor gave to
    // jobs_.add, so the two strings have to stay equal. With an idle state and a first job named
    // Batch the question reads: Batch is still running. Stop it and quit?
    if (otherJob) {
        a.messageText = stringWithFormat("%s is still running. Stop it and quit?", names.front().c_str());
        a.informativeText = "The job stops where it is; what it has not finished is not kept.";
    } else {
        a.messageText = "The mosaic is being rendered. Stop rendering and quit?";
        a.informativeText = "The cells rendered so far stay in the project.";
    }
    a.defaultButton = "Stop and Quit";
    a.alternateButton = "Cancel";
    if (runAlert(a) != kAlertDefaultReturn) return false;
    // Waits until the workers have ended, so that a save after this does not meet a worker still
    // changing cells. For the render job this calls the two functions given in the constructor,
    // which raise the stop flag and wait for the worker.
    jobs_.stopAndJoinAll();
    // The workers' last notices may still wait in the main thread's queue: apply them now so the
    // save question below sees the changed mosaic.
    if (rendering && !otherJob) {
        renderEndUI();
        markAsChanged();
    }
    return true;
}

// Answers whether the program may end now. Running jobs are dealt with before unsaved work is
// looked at, because a stopped render leaves changed cells that the save question must cover.
bool TLController::applicationShouldTerminate() {
    if (!stopRunningJobForQuit()) return false;
    // windowShouldClose sets closeConfirmed_ once the user has answered there, which spares him
    // the same question when the program then terminates.
    if (closeConfirmed_ || !hasUnsavedWork()) return true;
    const int answer = askToSave("Save and Quit...");
    if (answer == kAlertAlternateReturn) return false;
    if (answer == kAlertOtherReturn) return true;
    saveProj();
    // A cancelled panel or a failed save keeps the mark, and the program with it.
    return !hasUnsavedWork();
}

// Closing the window ends the program, so a confirmation is asked in each case. With unsaved work
// the save question serves as that confirmation; without it a plain question follows, so that a
// stray click does not quit.
bool TLController::windowShouldClose() {
    if (!stopRunningJobForQuit()) return false;
    if (hasUnsavedWork()) {
        const int answer = askToSave("Save and Quit...");
        if (answer == kAlertAlternateReturn) return false;
        if (answer == kAlertOtherReturn) {
            // Nothing has been written; the notice clears the edited mark through markAsSaved.
            // closeConfirmed_ is needed besides, because a mosaic without a project name counts as
            // unsaved whatever the mark says, and applicationShouldTerminate would ask again.
            NotificationCenter::defaultCenter().postNotificationName(notif::kProjectWasSaved);
            closeConfirmed_ = true;
            return true;
        }
        saveProj();
        if (hasUnsavedWork()) return false;
        closeConfirmed_ = true;
        return true;
    }
    AlertRequest a;
    a.messageText = "Close and Quit Tilvane-Video?";
    a.informativeText = "Are you Sure?";
    a.defaultButton = "Close and Quit";
    a.alternateButton = "Cancel";
    a.otherButton = "";
    if (runAlert(a) != kAlertDefaultReturn) return false;
    closeConfirmed_ = true;
    return true;
}

// The questions belong to windowShouldClose. Here it is too late to cancel, so the settings are
// stored and the program ends.
void TLController::windowWillClose() {
    onQuit();
    if (view_) view_->terminate();
}

// --- View --------------------------------------------------------------------------------------

void TLController::userClickOnMatrix(int row, int column) {
    const int columns = matrix_.numberOfColumns();
    // Cells are numbered row by row from 0: with 20 columns, row 2 and column 3 give cell 43.
    const int k = row * columns + column;
    const auto mosaic = matrix_.mosaicData();
    bool rendered = false;
    std::string name;
    {
        // What the texts need is copied under the lock, so that the record is not read while the
        // worker changes the cells. The lock is released before the view and the outlets are
        // called. A cell without a record counts as not rendered and has an empty name.
        auto lock = matrix_.lockCells();
        if (const TLPicLibRec* rec = recordAt(mosaic, k)) {
            // An empty cell holds library number -1 (it shows its plan sample) or no picture name.
            rendered = rec->libraryNumber() != -1 && !rec->picName().empty();
            name = rec->actualPicFileNameOneString();
        }
    }
    std::optional<TLSelectionBlock> block;
    TLSelectionBlock b;
    // The block is filled only when the matrix reports a selected area, so without a selection
    // cellClickTexts gets none.
    if (matrix_.getSelectedAreaTop(b.top, b.left, b.right, b.bottom)) block = b;
    const TLCellClickTexts t = cellClickTexts(row, column, mosaic != nullptr, rendered, name, block);
    setStatus(TLStatusField::statusLongRight, {t.statusLongRight, false});
    setStatus(TLStatusField::statusTopLeft, {t.statusTopLeft, false});
    setStatus(TLStatusField::statusLeft, {t.statusLeft, false});
    // The candidates are not updated during a render or erase, while the status texts still are.
    if (outlets_.displayManualCandidates && !state_.busy()) outlets_.displayManualCandidates(k);
}

// Picks the largest cell height at which both the rows and the columns fit. For 800 by 600 points,
// 20 rows, 20 columns and an aspect of 1.5, the height allows 30 and the width 800 / 20 / 1.5,
// about 26.7. The smaller one wins, and setMyRowHeight then makes the cells 40 wide.
void TLController::fitMatrixToView() {
    const Size visible = view_ ? view_->visibleGridSize() : Size{};
    const int rows = matrix_.numberOfRows(), columns = matrix_.numberOfColumns();
    const double aspect = matrix_.aspectRatio();
    // Guards the divisions against zero. The comparisons are negated so that NaN is refused as
    // well.
    if (rows < 1 || columns < 1 || !(visible.width > 0) || !(visible.height > 0) || !(aspect > 0)) return;
    setMyRowHeight(float(std::min(visible.height / rows, visible.width / columns / aspect)));
    matrix_.sizeToCells();
}

void TLController::fitMatrixTo100() {
    // Used when there is no mosaic or the first cell has no thumbnail. Otherwise that one
    // thumbnail's pixel height sets the size for the whole grid.
    float height = 64;
    const auto mosaic = matrix_.mosaicData();
    if (mosaic && !mosaic->empty()) {
        PictureRef thumb;
        {
            auto lock = matrix_.lockCells();
            if (const TLPicLibRec* rec = recordAt(mosaic, 0)) thumb = rec->thumbPic();
        }
        // The local reference taken under the lock is what gets read here, after the lock is gone,
        // instead of the record.
        if (thumb) height = float(thumb->height());
    }
    setMyRowHeight(height);
    matrix_.sizeToCells();
}

// Only the height is scaled, as setMyRowHeight derives the width from it. The two zoom steps do
// not cancel out: 80 goes to 96 and back to 76.8.
void TLController::matrixZoomIn() {
    setMyRowHeight(float(matrix_.cellSize().height * 1.2));
    matrix_.sizeToCells();
}

void TLController::matrixZoomOut() {
    setMyRowHeight(float(matrix_.cellSize().height * 0.8));
    matrix_.sizeToCells();
}

void TLController::repeatFieldChanged(const std::string& text) { setMosaicRepeat(QDRepeatFormatter::getObjectValue(text)); }

// Read with the same formatter as the repeat field; a negative result becomes 0 in
// setMosaicDistance.
void TLController::distanceFieldChanged(const std::string& text) {
    setMosaicDistance(QDRepeatFormatter::getObjectValue(text));
}

// Raises stored fields below 1 before the sheet shows them. This is needed because selectByNumbers
// keeps the numbers as they were entered.
const TLController::SelectByNumbersFields& TLController::showSelectByNumbersPanel() {
    for (int* field : {&selectByNumbersFields_.top, &selectByNumbersFields_.left, &selectByNumbersFields_.width,
                       &selectByNumbersFields_.height})
        *field = std::max(*field, 1);
    return selectByNumbersFields_;
}

void TLController::selectByNumbers(int top, int left, int width, int height) {
    if (state_.busy()) return;
    // Stored before clamping, so a block that was too large for this grid is offered again in full
    // after the grid has grown.
    selectByNumbersFields_ = {top, left, width, height};
    const int rows = matrix_.numberOfRows(), columns = matrix_.numberOfColumns();
    if (rows < 1 || columns < 1) return;
    // Values below 1 read as 1; the block starts inside the grid and ends at its edges.
    left = std::clamp(left, 1, columns);
    top = std::clamp(top, 1, rows);
    // Relies on left being clamped already; otherwise the upper bound could fall below 1, which
    // std::clamp does not allow. In 20 columns, left 18 and width 10 give a width of 3, columns 18
    // to 20.
    width = std::clamp(width, 1, columns - left + 1);
    height = std::clamp(height, 1, rows - top + 1);
    // The fields count from 1 and the rectangle from 0, with columns as x and rows as y.
    matrix_.selectRectangle(makeRect(left - 1, top - 1, width, height));
}

void TLController::showLastMosaicInFinder() {
    const std::optional<std::string> path = outlets_.lastSavedPath ? outlets_.lastSavedPath() : std::nullopt;
    if (!path || path->empty()) {
        AlertRequest a;
        a.messageText = "Please export mosaic into file before viewing it in file manager";
        a.informativeText = "You did not exported (saved) mosaic into image file yet. Your need to export mosaic first.";
        a.defaultButton = "OK";
        runAlert(a);
        return;
    }
    workspace()->selectFile(*path);
}

// Starts from the matrix's own menu and only switches items off. An item the matrix has disabled
// stays disabled, because the file test is joined to its present state.
TLMenuModel TLController::menuForEvent(const TLMenuEvent& event) {
    TLMenuModel menu = matrix_.menuForEvent(event);
    for (auto& item : menu.items) {
        if (state_.busy()) item.enabled = false;
        // Without the editor the item shows the tile's file, so a cell without one has nothing to show.
        if (item.action == TLMatrix::kActionShowImageFromCell && !outlets_.showOneTileEditor)
            item.enabled = item.enabled && !tileFileOfCell(item.tag).empty();
    }
    return menu;
}

// Gives the path of the cell's tile only when the cell holds a library tile whose file exists now,
// otherwise an empty string. The name is copied under the lock and the disk is asked after its
// release, so slow storage does not hold up others waiting for the cells.
std::string TLController::tileFileOfCell(int cellIndex) const {
    std::string name;
    {
        auto lock = matrix_.lockCells();
        if (const TLPicLibRec* rec = recordAt(matrix_.mosaicData(), cellIndex))
            if (rec->libraryNumber() != -1) name = rec->picName();
    }
    return exists(name) ? name : std::string();
}

// Shows the file in the desktop's file manager. When that is not possible, the alert tells an
// empty name from a name whose file is missing.
void TLController::showTileFile(const TLPicLibRec& record) {
    const std::string& name = record.picName();
    if (record.libraryNumber() == -1 || !exists(name)) {
        AlertRequest a;
        a.messageText = "The tile\u2019s picture can not be shown.";
        a.informativeText = (name.empty() ? std::string("The cell holds no tile.") : name + "\n\nThere is no such file.");
        a.defaultButton = "OK";
        runAlert(a);
        return;
    }
    workspace()->selectFile(name);
}

// The state is tested again because a render can begin while the menu is open. The answer is the
// matrix's own, whether or not the action started the worker.
bool TLController::performMenuAction(const TLMenuItem& item) {
    if (state_.busy() || !item.enabled) return false;
    const bool done = matrix_.performMenuAction(item);
    // The matrix started a render or erase from the selection menu.
    if (matrix_.workerIsRunning()) renderBeginUI();
    return done;
}

// --- Recent lists ---------------------------------------------------------------------------------

std::vector<std::string>& TLController::listOf(RecentKind kind) {
    switch (kind) {
    case RecentKind::projects: return recentProjects_;
    case RecentKind::libraries: return recentLibraries_;
    // Takes the sources and also gives the function a return value on each path.
    default: return recentSources_;
    }
}

// The cast only serves to reuse listOf, which changes nothing itself; the result leaves here as
// const again.
const std::vector<std::string>& TLController::recentList(RecentKind kind) const {
    return const_cast<TLController*>(this)->listOf(kind);
}

// The tl:: prefix is needed because the member has the same name as the free function and would
// hide it.
void TLController::addMyRecentItem(const std::string& path, RecentKind kind) { tl::addMyRecentItem(path, listOf(kind)); }

// During a render or erase the paths are disabled, but the item that clears the list stays usable,
// since clearing touches neither the matrix nor a file.
TLMenuModel TLController::recentMenu(RecentKind kind) const {
    TLMenuModel menu = recentMenuModel(recentList(kind), kActionOpenRecent, kActionClearRecent);
    if (state_.busy())
        for (auto& item : menu.items)
            if (item.action == kActionOpenRecent) item.enabled = false;
    // A source can be opened only through the set-up panel's outlet, so without it the entries
    // would do nothing.
    if (kind == RecentKind::sources && !outlets_.showSourceSetupPanel)
        for (auto& item : menu.items)
            if (item.action == kActionOpenRecent) item.enabled = false;
    return menu;
}

// Tests the state again, as the menu may have been built before a render began.
void TLController::openRecent(RecentKind kind, const std::string& path) {
    if (state_.busy()) return;
    switch (kind) {
    case RecentKind::projects: openProjFromPath(path); break;
    case RecentKind::libraries: openLibFromPath(path); break;
    case RecentKind::sources:
        if (outlets_.showSourceSetupPanel) outlets_.showSourceSetupPanel(path);
        break;
    }
    refresh();
}

// Only the list in memory is emptied; the stored one follows when defaultsWrite runs.
void TLController::clearRecentMenu(RecentKind kind) {
    listOf(kind).clear();
    refresh();
}

std::string TLController::defaultDirFor(RecentKind kind) const { return tl::defaultDirFor(recentList(kind)); }

// --- Settings properties ----------------------------------------------------------------------

void TLController::setColorBlending(float v) {
    // The copy kept here is what defaultsWrite stores, and the matrix gets the same value to work
    // with. A change that bypasses the setter would let the two drift apart.
    colorBlending_ = v;
    matrix_.setColorBlending(v);
}
void TLController::setColorCorrection(float v) {
    colorCorrection_ = v;
    matrix_.setColorCorrection(v);
}
void TLController::setMosaicRepeat(int v) {
    mosaicRepeat_ = v;
    matrix_.setMosaicRepeat(v);
}
void TLController::setMosaicDistance(int v) {
    // The clamped value, not the argument, goes on to the matrix, so that both agree. renderEndUI
    // also uses it for the line about cells left empty.
    mosaicDistance_ = std::max(v, 0);
    matrix_.setMosaicDistance(mosaicDistance_);
}
void TLController::setFixAuto(bool v) {
    fixAuto_ = v;
    matrix_.setFixAuto(v);
}
void TLController::setFixCustom(bool v) {
    fixCustom_ = v;
    matrix_.setFixCustom(v);
}
void TLController::setInvSelect(bool v) {
    invSelect_ = v;
    matrix_.setInvSelect(v);
}
void TLController::setShowDetails(bool v) {
    showDetails_ = v;
    matrix_.setShowDetails(v);
}
void TLController::setMosaicViewMode(int v) {
    mosaicViewMode_ = v;
    matrix_.setMosaicViewMode(v);
}
void TLController::setRenderingMode(int v) {
    renderingMode_ = v;
    matrix_.setRenderingMode(v);
}
// The same spacing is used between columns and between rows. The grid's size depends on it, hence
// the sizeToCells after it.
void TLController::setMyShowGridLines(float v) {
    myShowGridLines_ = v;
    matrix_.setIntercellSpacing(Size{v, v});
    matrix_.sizeToCells();
}
void TLController::setMyColWidth(float v) {
    myColWidth_ = v;
    matrix_.setCellSize(Size{v, matrix_.cellSize().height});
    matrix_.sizeToCells();
}
// Changes the width as well: a height of 80 at an aspect of 1.5 gives a width of 120. A width that
// should differ from the aspect has to be set after this call.
void TLController::setMyRowHeight(float v) {
    myRowHeight_ = v;
    matrix_.setCellSize(Size{matrix_.cellSize().width, v});
    matrix_.sizeToCells();
    // Cells keep the tile aspect.
    setMyColWidth(matrix_.aspectRatio() * v);
}
// The rows are renewed only when the count differs, so setting the present count again leaves the
// grid alone.
void TLController::setMyColCount(int v) {
    myColCount_ = v;
    if (v != matrix_.numberOfColumns()) {
        matrix_.renewRows(matrix_.numberOfRows(), v);
        matrix_.sizeToCells();
    }
}
void TLController::setMyRowCount(int v) {
    myRowCount_ = v;
    if (v != matrix_.numberOfRows()) {
        matrix_.renewRows(v, matrix_.numberOfColumns());
        matrix_.sizeToCells();
    }
}
// The view is told here because a caller other than perform does not run refresh afterwards.
void TLController::setUseRenderingSequence(bool v) {
    if (outlets_.showRenderingSequencePanel) outlets_.showRenderingSequencePanel(v);
    matrix_.setUseRenderingSequence(v);
    // The command's title says Show or Hide.
    if (view_) view_->interfaceStateChanged();
}

// --- Interface state handlers -----------------------------------------------------------------

void TLController::setStatus(TLStatusField field, TLStatusText text) {
    // The field's value is the index into status_. The text is kept even when no view is attached
    // to show it.
    status_[int(field)] = text;
    if (view_) view_->setStatus(field, status_[int(field)]);
}

void TLController::refresh() {
    // Brought up to date before anyone is told, so that a view or listener asking isCommandEnabled
    // in reply gets the answer for the present project.
    state_.setHasProjectPath(matrix_.projectName().has_value());
    if (view_) view_->interfaceStateChanged();
    // A copy: a listener may add or remove listeners while it runs.
    const auto listeners = listeners_;
    // A listener removed during this round is still called if its turn has not come. An empty
    // function is skipped, as calling it would throw.
    for (const auto& l : listeners)
        if (*l.second) (*l.second)();
}

// Runs once from renderMosaic or eraseMosaic and again when the worker's begin notice arrives, so
// whatever is added here has to bear being repeated.
void TLController::renderBeginUI() {
    state_.renderBeginUI();
    jobs_.setRunning(renderJob_, true);
    refresh();
}

void TLController::renderEndUI() {
    if (!state_.busy()) return;  // already ended (a quit applied it first)
    state_.renderEndUI();
    jobs_.setRunning(renderJob_, false);
    // Writes the same status line that is set further down, so it has to come first or the message
    // about the finished job would be lost.
    validateUI();
    // A render (not an erase) that ran out of tiles says so, or the first mosaic of a small
    // library looks broken.
    const TLRenderStats stats = matrix_.lastRenderStats();
    std::string leftEmpty;
    // A serial already seen means that this job left no new statistics, so the numbers of an
    // earlier render are not reported twice. With 400 matched cells and 380 placements the line
    // speaks of 20 cells.
    if (stats.serial != seenRenderSerial_) {
        seenRenderSerial_ = stats.serial;
        if (stats.matchedCells > stats.placements)
            leftEmpty = cellsLeftEmptyLine(int64_t(stats.matchedCells - stats.placements), mosaicDistance_);
    }
    if (leftEmpty.empty())
        setStatus(TLStatusField::statusLongRight, {kStatusPressExport, false});
    else
        setStatus(TLStatusField::statusLongRight, {leftEmpty, true});
}

void TLController::validateUI() {
    const bool hasMosaic = matrix_.mosaicData() != nullptr;
    const TLStatusText line = state_.validateUI(matrix_.libraryData() != nullptr, hasMosaic);
    setStatus(TLStatusField::statusLongRight, line);
    // Manual tiles are placed into a mosaic, so without one the panel is closed and the mode
    // ended.
    if (!hasMosaic) {
        if (outlets_.manualTilesClose) outlets_.manualTilesClose();
        matrix_.setManualMode(false);
    }
    refresh();
}

void TLController::afterProjectLoading() {
    validateUI();
    setMosaicViewMode(1);
    // A loaded project may bring another number of rows and columns, so the cell size is worked
    // out anew for the window.
    fitMatrixToView();
    displayProjectName();
}

void TLController::displayProjectName() {
    const bool hasMosaic = matrix_.mosaicData() != nullptr;
    const auto name = matrix_.projectName();
    // Only a mosaic with a project name enters the recent list, so showing the title after a
    // project was closed adds nothing.
    if (hasMosaic && name) addMyRecentItem(*name, RecentKind::projects);
    title_ = windowTitleFor(hasMosaic, matrix_.numberOfColumns(), matrix_.numberOfRows(), name);
    if (view_) view_->setWindowTitle(title_);
    refresh();
}

// Serves the closing of a library as well as its loading: which one happened is read from
// libraryData, not from the notice.
void TLController::afterLibraryLoading() {
    const auto library = matrix_.libraryData();
    if (library) {
        const std::string path = matrix_.libraryName().value_or("");
        setStatus(TLStatusField::statusTopRight,
                  {libraryStatusLine(int64_t(library->size()), matrix_.aspectRatioX(), matrix_.aspectRatioY(),
                                     matrix_.scanSampleW(), matrix_.scanSampleH(), path),
                   false});
        addMyRecentItem(path, RecentKind::libraries);
        // The hint to open a source makes sense only while there is no mosaic; with one, the line
        // keeps what it says.
        if (!matrix_.mosaicData()) setStatus(TLStatusField::statusLongRight, {kStatusOpenSource, true});
    } else {
        setStatus(TLStatusField::statusTopRight, {kStatusNoLibrary, true});
        setStatus(TLStatusField::statusLongRight, {});
    }
    refresh();
}

// Without a mosaic there is nothing to save, so the notice is ignored and no save question can
// arise from it.
void TLController::markAsChanged() {
    if (!matrix_.mosaicData()) return;
    state_.setEdited(true);
    if (view_) view_->setDocumentEdited(true);
    refresh();
}

void TLController::markAsSaved() {
    state_.setEdited(false);
    if (view_) view_->setDocumentEdited(false);
    refresh();
}

// Progress goes straight to the view and is not kept here, so a view attached later learns nothing
// of earlier steps.
void TLController::updateProgress(float percent) {
    if (view_) view_->progressPercent(percent);
}
void TLController::procedureStarted() {
    if (view_) view_->progressStarted();
}
void TLController::procedureStopped() {
    if (view_) view_->progressStopped();
}
void TLController::procedureStartedIndefinit() {
    if (view_) view_->progressIndefinite(true);
}
void TLController::procedureStoppedIndefinit() {
    if (view_) view_->progressIndefinite(false);
}

} // namespace tl
