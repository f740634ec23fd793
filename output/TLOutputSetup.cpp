/*
 * Runs the output sheet's exports: it loads and stores the settings, asks for a path, hands the
 * job to the matrix and turns the matrix's notifications into progress, button states and an
 * outcome text. An export copies the settings into the matrix first, then starts the job, and
 * began() records its kind and path in running_ and runningPath_. The stop notifications lead to
 * exportEnded(), which uses those two fields with the matrix's success flag to settle the result.
 * prepareToShow() has to run when the sheet opens, since the grid and the height derived from it
 * are not stored.
 */
#include "output/TLOutputSetup.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "engine/TLColorArchive.h"
#include "engine/TLMatrix.h"
#include "engine/TLNotificationNames.h"
#include "engine/export/TLVideoFramePlan.h"
#include "output/TLVideoScenarios.h"
#include "platform/desktop/Workspace.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/StringFormat.h"
#include "platform/foundation/UserDefaults.h"

namespace tl {
namespace {

namespace fs = std::filesystem;
using Side = TLOutputSettings::Side;

// The border keys, side by side with TLOutputSettings::Side.
const char* const kBorderKeys[4] = {"TLLastOutputLeftBorder", "TLLastOutputRightBorder", "TLLastOutputTopBorder",
                                    "TLLastOutputBottomBorder"};

// The twelve stored video values, each bound to its field.
struct VideoKey {
    const char* key;
    // A pointer to member, so one loop can read or write a different field on each turn.
    double TLVideoSettings::*field;
};
// Both readDefaults and writeDefaults walk this table, so a row added here is loaded and saved
// without further code. Only double fields of TLVideoSettings fit.
const VideoKey kVideoKeys[] = {
    {"TLLastExportVideoFramesPerSecond", &TLVideoSettings::framesPerSecond},
    {"TLLastExportVideoInitialOffset", &TLVideoSettings::initialOffset},
    {"TLLastExportVideoBeginningDuration", &TLVideoSettings::beginningDuration},
    {"TLLastExportVideoBeginningZoom", &TLVideoSettings::beginningZoom},
    {"TLLastExportVideoTransitionDuration", &TLVideoSettings::transitionDuration},
    {"TLLastExportVideoEndingDuration", &TLVideoSettings::endingDuration},
    {"TLLastExportVideoEndingZoom", &TLVideoSettings::endingZoom},
    {"TLLastExportVideoBeginningBlending", &TLVideoSettings::beginningBlending},
    {"TLLastExportVideoBeginningCorrection", &TLVideoSettings::beginningCorrection},
    {"TLLastExportVideoEndingBlending", &TLVideoSettings::endingBlending},
    {"TLLastExportVideoEndingCorrection", &TLVideoSettings::endingCorrection},
};
// Kept out of the table because transitionSpeedType is an int, and because its value is clamped on
// reading.
constexpr const char* kSpeedTypeKey = "TLLastExportVideoTransitionSpeedType";

// A stored list of scenarios, checked as a queue file is; missing or damaged data gives an empty list.
std::vector<TLVScenarioRecPtr> storedScenarios(const UserDefaults& d, const char* key) {
    std::vector<TLVScenarioRecPtr> out;
    const auto data = d.dataForKey(key);
    if (!data || data->empty()) return out;
    auto list = queueFromArchivedData(data->data(), data->size());
    // Only data that is present but does not decode is logged; an absent or empty value is the
    // normal first run and stays silent.
    if (!list) {
        logLine("TLOutputSetup: the stored %s does not decode; it starts empty", key);
        return out;
    }
    // Null entries are dropped here, as addScenarioRecToQueue refuses them, because the queue code
    // dereferences its records without a check.
    for (auto& rec : *list)
        if (rec) out.push_back(std::move(rec));
    return out;
}

// The fallback colour covers both an absent value and one that does not decode, so the caller
// cannot tell the two apart.
TLColor storedColor(const UserDefaults& d, const char* key) {
    const auto data = d.dataForKey(key);
    if (data)
        if (auto c = colorFromArchivedData(*data)) return *c;
    return TLColor{0, 0, 0, 1};
}

// Stored sizes are ours, but a damaged settings file must not make an absurd output: negative
// values count as 0.
int storedPixels(const UserDefaults& d, const char* key) {
    // The clamp works on 64 bits before the cast to int, so a large value cannot wrap: 5000000000
    // becomes 1048576, and -20 becomes 0.
    return int(std::clamp<int64_t>(d.integerForKey(key), 0, 1 << 20));
}

// Gives "/a" for "/a/b.jpg" but an empty string for a bare "b.jpg"; callers that test the folder
// must read empty as the current directory.
std::string folderOfPath(const std::string& path) { return fs::path(path).parent_path().string(); }

} // namespace

// There are four titles, matching the range 0 to 3 to which readDefaults clamps
// transitionSpeedType; a fifth title would need a wider clamp there.
const std::vector<std::string>& transitionTypeTitles() {
    static const std::vector<std::string> titles{"Linear", "Fast - Slow", "Slow - Fast", "Slow - Fast - Slow"};
    return titles;
}

FilePanelRequest exportPanelRequest(const TLExportPanel& panel, const std::string& lastSavedPath) {
    FilePanelRequest r;
    r.title = panel.title;
    r.allowedFileTypes = {panel.fileType};
    r.allowsOtherFileTypes = false;
    r.canCreateDirectories = true;
    // The last path can itself be a folder, as after a queue export, and the panel then opens one
    // level higher: "/work/run1" gives "/work". With no earlier export the directory is left
    // unset.
    if (!lastSavedPath.empty()) r.directory = folderOfPath(lastSavedPath);
    return r;
}

// Looks for the cause after the fact by testing the disk, from the most definite reason to the
// least: folder absent, folder not writable, then a general hint on space and size.
AlertRequest exportFailedAlert(const std::string& path) {
    std::error_code ec;
    // A queue's path is a folder and is tested itself; a file's path is tested through its parent.
    // The error_code overloads keep a failing lookup from throwing while a failure is being
    // reported.
    const std::string folder = fs::is_directory(path, ec) ? path : folderOfPath(path);
    std::string reason;
    // The "." stands in for the empty parent of a bare file name. The access test that follows
    // asks for write and search rights together, since creating an entry in a directory needs
    // both.
    if (!fs::is_directory(folder.empty() ? "." : folder, ec))
        reason = stringWithFormat("The folder\n%s\ndoes not exist.", folder.c_str());
    else if (::access(folder.empty() ? "." : folder.c_str(), W_OK | X_OK) != 0)
        reason = "Please verify that you have rights for writing in this disk location.";
    else
        reason = "Please verify that the disk has enough free space and that the output size suits the chosen format.";
    AlertRequest a;
    a.messageText = "The mosaic could not be exported.";
    a.defaultButton = "OK";
    a.informativeText =
        stringWithFormat("%s\n\n%s", stringWithFormat("The export to\n%s\ndid not finish.", path.c_str()).c_str(),
                         reason.c_str());
    return a;
}

AlertRequest exportBusyAlert() {
    AlertRequest a;
    a.messageText = "The export could not start.";
    a.defaultButton = "OK";
    a.informativeText = "Another job (a render, an erase or an export) is still running. Please wait until it ends "
                        "or stop it, then export again.";
    return a;
}

// Handlers are registered before the stored values are read, and each captures this, so the object
// must stay at one address until the destructor removes them.
TLOutputSetup::TLOutputSetup(TLMatrix& matrix, UserDefaults& defaults) : matrix_(matrix), defaults_(defaults) {
    settings_.setResolution(150);
    observe(notif::kProcedureExportProgressStarted, [this](const Notification&) { exportStarted(); });
    observe(notif::kProcedureExportProgressPercent,
            [this](const Notification& n) { updateExportProgress(n.numberValue()); });
    observe(notif::kProcedureExportProgressStopped, [this](const Notification&) { exportStopped(); });
    observe(notif::kProcedureExportProgressStartedIndefinit, [this](const Notification&) { exportStartedIndefinit(); });
    observe(notif::kProcedureExportProgressStoppedIndefinit, [this](const Notification&) { exportStoppedIndefinit(); });
    observe(notif::kProcedureMovieExportProgressStarted, [this](const Notification&) { exportMovieStarted(); });
    observe(notif::kProcedureMovieExportProgressPercent,
            [this](const Notification& n) { updateExportMovieProgress(n.numberValue()); });
    observe(notif::kProcedureMovieExportProgressText,
            [this](const Notification& n) { updateProgressText(n.stringValue()); });
    observe(notif::kProcedureMovieExportProgressStopped, [this](const Notification&) { exportMovieStopped(); });
    readDefaults(defaults);
    // The video blocks are not among the stored values; both start as not chosen, with -1 on every
    // side.
    settings_.beginningBlock() = TLCellBlock{};
    settings_.endingBlock() = TLCellBlock{};
}

TLOutputSetup::~TLOutputSetup() {
    // Without this the notification centre would keep handlers that point to a destroyed object.
    for (auto id : observers_) NotificationCenter::defaultCenter().removeObserver(id);
}

// Keeps the returned id, which the destructor needs; a handler added to the centre directly would
// not be removed there.
void TLOutputSetup::observe(const char* name, std::function<void(const Notification&)> handler) {
    observers_.push_back(NotificationCenter::defaultCenter().addObserver(name, std::move(handler), this));
}

// The listener is optional, so the state can change before a sheet is attached.
void TLOutputSetup::changed() const {
    if (stateChanged_) stateChanged_();
}

void TLOutputSetup::clearQueue() {
    activeQueue_.clear();
    changed();
}

void TLOutputSetup::addScenarioRecToQueue(const TLVScenarioRecPtr& record) {
    if (!record) return;
    activeQueue_.push_back(record);
    changed();
}

void TLOutputSetup::readDefaults(const UserDefaults& d) {
    // Clamped to the three values of TLOutputSettings::Unit, so a damaged setting cannot select a
    // unit that does not exist.
    settings_.setUnitType(int(std::clamp<int64_t>(d.integerForKey("TLLastUsedUnitType"), 0, 2)));
    settings_.setLastSavedPath(d.stringForKey(outputkeys::kLastSavedPath));
    // Only the width is stored. The height follows from the mosaic's shape and is worked out when
    // prepareToShow calls validateStartingSizes.
    settings_.setOutputWidth(storedPixels(d, "TLLastUsedSavedWidth"));
    settings_.setAddBordes(d.boolForKey("TLLastAddBordes"));
    for (int side = 0; side < 4; ++side) settings_.setBorderPixels(Side(side), storedPixels(d, kBorderKeys[side]));
    settings_.setAddGridLines(d.boolForKey("TLLastAddGridLines"));
    settings_.setGridLinesWidth(storedPixels(d, "TLLastGridLinesWidth"));
    settings_.setOutputFormat(int(d.integerForKey("TLLastOutputFileFormat")));
    settings_.setGridColor(storedColor(d, "TLLastGridColor"));
    settings_.setBorderColor(storedColor(d, "TLLastBordersColor"));
    TLVideoSettings& v = settings_.video();
    for (const VideoKey& k : kVideoKeys) v.*k.field = d.floatForKey(k.key);
    v.transitionSpeedType = int(std::clamp<int64_t>(d.integerForKey(kSpeedTypeKey), 0, 3));
    v.addTextCaption = d.integerForKey(outputkeys::kAddTextCaptionCheckbox) == 1;
    // The caption is replaced only when a string is stored; otherwise the field keeps the text it
    // already has.
    if (d.objectForKey(outputkeys::kTextCaptionText).isString())
        v.textCaption = d.stringForKey(outputkeys::kTextCaptionText);
    activeQueue_ = storedScenarios(d, outputkeys::kLastUsedQueueArray);
    usedScenarios_ = storedScenarios(d, outputkeys::kLastUsedScenariosArray);
}

// The active queue is left out on purpose of this set: exportToMovieQueue stores it when a queue
// is about to start, while the used scenarios are stored here.
void TLOutputSetup::writeDefaults(UserDefaults& d) const {
    d.setInteger(settings_.outputWidth(), "TLLastUsedSavedWidth");
    d.setInteger(settings_.unitType(), "TLLastUsedUnitType");
    d.setBool(settings_.addBordes(), "TLLastAddBordes");
    // The order of the sides does not affect the result, because each key is looked up by its
    // side.
    for (int side : {int(Side::kTop), int(Side::kLeft), int(Side::kRight), int(Side::kBottom)})
        d.setInteger(settings_.borderPixels(Side(side)), kBorderKeys[side]);
    d.setBool(settings_.addGridLines(), "TLLastAddGridLines");
    d.setInteger(settings_.gridLinesWidth(), "TLLastGridLinesWidth");
    d.setInteger(settings_.outputFormat(), "TLLastOutputFileFormat");
    d.setObject(PlistValue(archivedColorData(settings_.gridColor())), "TLLastGridColor");
    d.setObject(PlistValue(archivedColorData(settings_.borderColor())), "TLLastBordersColor");
    const TLVideoSettings& v = settings_.video();
    // Values are stored in single precision, so a double does not come back exactly: 29.97 returns
    // as about 29.9699993.
    for (const VideoKey& k : kVideoKeys) d.setFloat(float(v.*k.field), k.key);
    d.setInteger(v.transitionSpeedType, kSpeedTypeKey);
    d.setObject(PlistValue(TLVScenarioRec::archivedQueue(usedScenarios_)), outputkeys::kLastUsedScenariosArray);
    d.setInteger(v.addTextCaption ? 1 : 0, outputkeys::kAddTextCaptionCheckbox);
    d.setString(v.textCaption, outputkeys::kTextCaptionText);
}

// --- Opening ---------------------------------------------------------------------------------------

void TLOutputSetup::displayCorrectionCaptions() {
    correctionCaptions_ = TLOutputSettings::displayCorrectionCaptions(matrix_.mosaicViewMode(), matrix_.colorCorrection(),
                                                                      matrix_.colorBlending());
}

// The grid must be set first, since the starting size and the block test below both read it.
// Selected-only mode is switched off on each opening and comes back on only when the caller asks
// for it and a block exists.
void TLOutputSetup::prepareToShow(bool forSelection) {
    settings_.setGrid(TLOutputGrid::fromMatrix(matrix_));
    displayCorrectionCaptions();
    settings_.validateStartingSizes();
    settings_.setExportSelectedOnly(false);
    const TLOutputGrid& g = settings_.grid();
    // Both sides must be above zero: a 3 by 2 block shows the checker and allows selected-only
    // mode, while 0 by 0 hides it and keeps the whole mosaic.
    const bool hasBlock = g.selectedColumns > 0 && g.selectedRows > 0;
    exportSelectedCheckerHidden_ = !hasBlock;
    if (forSelection && hasBlock) settings_.setExportSelectedOnly(true);
    changed();
}

bool TLOutputSetup::addRowColCaptions() const { return matrix_.addRowColCaptions(); }
void TLOutputSetup::setAddRowColCaptions(bool on) { matrix_.setAddRowColCaptions(on); }

// --- Actions -----------------------------------------------------------------------------------------

void TLOutputSetup::pushSettings(bool video) {
    // The matrix holds its own copy of these values, so a later edit in the sheet does not reach
    // it until the next push. The still's size and selected-only flag are not copied here;
    // exportStill passes them as arguments.
    matrix_.setAddGridLines(settings_.addGridLines());
    matrix_.setGridLinesWidth(settings_.gridLinesWidth());
    matrix_.setAddBordes(settings_.addBordes());
    matrix_.setOutputLeftBorder(settings_.borderPixels(Side::kLeft));
    matrix_.setOutputRightBorder(settings_.borderPixels(Side::kRight));
    matrix_.setOutputTopBorder(settings_.borderPixels(Side::kTop));
    matrix_.setOutputBottomBorder(settings_.borderPixels(Side::kBottom));
    matrix_.setBorderColor(settings_.borderColor());
    matrix_.setGridColor(settings_.gridColor());
    // The frame writer writes the format the panel named: TIFF, else JPEG.
    if (video) matrix_.setOutputFormat(settings_.outputFormat() == TLOutputSettings::kTIFF ? 1 : 0);
}

// The caller's start call is evaluated as the first argument, so the matrix has already accepted
// or refused the job. On a refusal no field is touched, which leaves the record of an export that
// is still running intact.
bool TLOutputSetup::began(bool started, Running kind, const std::string& path, size_t segments) {
    if (!started) {
        runAlert(exportBusyAlert());
        return false;
    }
    running_ = kind;
    runningPath_ = path;
    exportOutcome_.clear();
    // Counts the queue lines whose stop is still to come; exportMovieStopped counts it down, and
    // stills and sequences do not use it.
    segmentsLeft_ = segments;
    // Cleared for each job, or a stop asked for in an earlier export would make a later failure
    // read as a stop.
    stopAsked_ = false;
    changed();
    return true;
}

std::string writtenSequencePath(const std::string& typedName) {
    // The frames are numbered after the typed name, which itself is never written: the file
    // manager gets the first frame, or the folder when a stop came before it.
    const std::string first = videoFrameFileName(typedName, 1, 4);
    std::error_code ec;
    if (fs::is_regular_file(first, ec)) return first;
    const fs::path folder = fs::path(typedName).parent_path();
    // With no first frame, "/out/pan.jpg" gives "/out"; a bare "pan.jpg" has no parent and is
    // returned as typed, so the result is not empty.
    return folder.empty() ? typedName : folder.string();
}

void TLOutputSetup::exportEnded() {
    const Running kind = running_;
    // Cleared before anything else, so a further stop notification finds none and returns without
    // reporting the same export twice.
    running_ = Running::none;
    if (kind == Running::none) return;
    // A stopped sequence or queue keeps the frames it wrote (the same name resumes it); a stopped
    // still leaves nothing and reports no success.
    if (matrix_.success()) {
        // A sequence's typed name is not a file on disk, so the path is swapped for one that can
        // be shown in the file manager and used for the next panel's folder.
        settings_.setLastSavedPath(kind == Running::sequence ? writtenSequencePath(runningPath_) : runningPath_);
        exportOutcome_ = "Exported: " + settings_.lastSavedPath();
    } else if (stopAsked_) {
        // Reached only when the matrix reports no success, so a stopped job that counts as
        // successful is reported as exported above. A stop asked for by the user brings no alert.
        exportOutcome_ = "Export stopped: " + runningPath_;
    } else {
        exportOutcome_ = "Export failed: " + runningPath_;
        runAlert(exportFailedAlert(runningPath_));
    }
    changed();
}

bool TLOutputSetup::exportStill(const TLExportPanel& panel) {
    const auto path = runSavePanel(exportPanelRequest(panel, settings_.lastSavedPath()));
    // A cancelled panel returns before anything is pushed, so the matrix keeps its values.
    if (!path) return false;
    pushSettings(false);
    return began(matrix_.saveMosaicToFile(*path, panel.writerFormat, settings_.outputWidth(), settings_.outputHeight(),
                                          settings_.exportSelectedOnly()),
                 Running::still, *path);
}

bool TLOutputSetup::exportJPEGProcedure() { return exportStill(stillExportPanel(TLOutputSettings::kJPEG)); }

bool TLOutputSetup::exportToFileProcedure_old_2() { return exportStill(stillExportPanel(settings_.outputFormat())); }

// Writes one frame through the sequence writer instead of the still writer. Unlike
// exportToMovieSequence it adds nothing to the used scenarios.
bool TLOutputSetup::exportToFileProcedure() {
    const auto path = runSavePanel(exportPanelRequest(videoFramesPanel(settings_.outputFormat()), settings_.lastSavedPath()));
    if (!path) return false;
    pushSettings(true);
    const Rect sel = matrix_.greatSeclectionRect();
    const bool hasSelection = sel.size.width >= 1 && sel.size.height >= 1;
    // The block's right and top are inclusive, hence the -1: an origin of 2 and a width of 3 give
    // columns 2 to 4. Without a selection these numbers mean nothing, so hasSelection goes along
    // with them.
    const TLCellBlock block = singleFrameBlock(
        matrix_.numberOfColumns(), matrix_.numberOfRows(), settings_.exportSelectedOnly(), int64_t(sel.origin.x),
        int64_t(sel.origin.y), int64_t(sel.origin.x + sel.size.width) - 1, int64_t(sel.origin.y + sel.size.height) - 1,
        hasSelection);
    const PlistDict attributes = singleFrameExportAttributes(settings_, *path, block, matrix_.mosaicViewMode(),
                                                             matrix_.colorCorrection(), matrix_.colorBlending());
    return began(matrix_.saveMosaicToMovieSequenceWithAttributes(attributes), Running::sequence, *path);
}

bool TLOutputSetup::exportToMovieSequence() {
    const auto path = runSavePanel(exportPanelRequest(videoFramesPanel(settings_.outputFormat()), settings_.lastSavedPath()));
    if (!path) return false;
    pushSettings(true);
    const PlistDict attributes = scenarioExportAttributes(settings_, *path);
    // The newest scenario goes to the front of the list, and a mosaic without a project name is
    // recorded with an empty one.
    usedScenarios_.insert(usedScenarios_.begin(),
                          TLVScenarioRec::initForProject(matrix_.projectName().value_or(""), attributes));
    return began(matrix_.saveMosaicToMovieSequenceWithAttributes(attributes), Running::sequence, *path);
}

bool TLOutputSetup::exportToMovieQueue() {
    // With no callback set, the document counts as unedited. A queue needs a project that has a
    // name and no unsaved edits, and this is checked before the panel opens.
    const bool edited = documentEdited_ && documentEdited_();
    if (!matrix_.projectName() || edited) {
        runAlert(projectNotSavedAlert());
        return false;
    }
    // Missing project files matter only when the queue reloads its projects, so they are not
    // looked for otherwise.
    if (settings_.video().reLoadProjectsInQueue) {
        if (auto missing = firstMissingProject(activeQueue_)) {
            runAlert(missingQueueProjectAlert(activeQueue_[*missing]->projectInUse(), int(*missing) + 1));
            return false;
        }
    }
    const TLExportPanel panel = queuePanel(settings_.outputFormat());
    const auto folder = runSavePanel(exportPanelRequest(panel, settings_.lastSavedPath()));
    if (!folder) return false;
    std::error_code ec;
    fs::create_directories(*folder, ec);
    // The folder itself is tested instead of the result of create_directories, which also returns
    // false when the folder already exists.
    if (!fs::is_directory(*folder, ec)) {
        runAlert(cannotCreateFolderAlert(*folder));
        return false;
    }
    // A queue without lines has nothing to write: its folder is the whole export, done now. (No
    // writer runs, so the matrix's success flag, left by an earlier job, says nothing here.)
    if (activeQueue_.empty()) {
        settings_.setLastSavedPath(*folder);
        changed();
        return true;
    }
    // The sheet's queue gets the output fields written in; the worker gets copies of its own.
    activeQueue_ = queueLinesForExport(activeQueue_, settings_, queueSerialName(*folder, settings_.outputFormat()));
    pushSettings(true);
    // Stored before the start and after the output fields are written in, so the saved queue is
    // the one handed to the matrix.
    defaults_.setObject(PlistValue(TLVScenarioRec::archivedQueue(activeQueue_)), outputkeys::kLastUsedQueueArray);
    // The queue's length becomes the number of stops to wait for. It is above zero here, because
    // an empty queue returned earlier.
    return began(matrix_.saveMosaicFromActiveQueueArray(activeQueue_), Running::queue, *folder, activeQueue_.size());
}

void TLOutputSetup::stopExport() {
    // Remembered only while an export runs, so that exportEnded can tell a stop from a failure.
    // The matrix's own flag is raised in either case.
    if (running_ != Running::none) stopAsked_ = true;
    matrix_.setStopRendering(true);
}

void TLOutputSetup::showOutputInFinder() {
    if (!settings_.lastSavedPath().empty()) workspace()->selectFile(settings_.lastSavedPath());
}

// --- Notification handlers ----------------------------------------------------------------------

void TLOutputSetup::exportStarted() {
    progress_.exportShown = true;
    progress_.exportValue = 0;
    changed();
}

void TLOutputSetup::updateExportProgress(float percent) {
    progress_.exportValue = percent;
    changed();
}

void TLOutputSetup::exportStopped() {
    progress_.exportShown = false;
    // Only a still ends here. A sequence or queue keeps its record until exportMovieStopped, even
    // if this notification arrives while it runs.
    if (running_ == Running::still) exportEnded();
    changed();
}

void TLOutputSetup::exportStartedIndefinit() {
    progress_.exportIndeterminate = true;
    changed();
}

void TLOutputSetup::exportStoppedIndefinit() {
    progress_.exportIndeterminate = false;
    changed();
}

void TLOutputSetup::exportMovieStarted() {
    // This one flag also disables the grid and border controls, whose own getters include it.
    settings_.setUiDisableSizeCtrs(true);
    uiDisableSaveBtns_ = uiDisableCloseBtns_ = uiEnableStopBtns_ = true;
    uiEnableFinderBtns_ = false;
    progress_.movieShown = true;
    progress_.movieValue = 0;
    changed();
}

void TLOutputSetup::updateExportMovieProgress(float percent) {
    progress_.movieValue = percent;
    changed();
}

void TLOutputSetup::updateProgressText(const std::string& text) {
    progress_.movieText = text;
    changed();
}

void TLOutputSetup::exportMovieStopped() {
    progress_.movieShown = false;
    // The controls are released before exportEnded can raise its alert. In a queue they are
    // released after each line and locked again when the next line starts.
    settings_.setUiDisableSizeCtrs(false);
    uiDisableSaveBtns_ = uiDisableCloseBtns_ = uiEnableStopBtns_ = false;
    uiEnableFinderBtns_ = true;
    if (running_ == Running::sequence) {
        exportEnded();
    } else if (running_ == Running::queue) {
        // Every line posts its own start and stop; the last one, a failed one or a stop ends the queue.
        if (segmentsLeft_ > 0) --segmentsLeft_;
        // With three lines the count goes 3, 2, 1, 0 and the third stop ends the queue; if the
        // first line fails, the queue ends with 2 left. The test for zero before the decrement
        // keeps the unsigned count from wrapping.
        if (segmentsLeft_ == 0 || !matrix_.success() || matrix_.stopRendering()) exportEnded();
    }
    changed();
}

} // namespace tl
