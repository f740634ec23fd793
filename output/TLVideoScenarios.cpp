/*
 * Moves video scenario settings between three places: the output setup's video fields, the records
 * of its queue and history, and the editing copy of the selected queue line. The lists belong to
 * the output setup; the selected row, the editing copy and the flags of the editing tab are kept
 * here. Selecting a row fills the editing copy, a comparison decides whether it differs from the
 * line, and an update writes it back. Commands that change the lists do nothing while an export
 * runs. A queue file is decoded and checked whole before its lines become the queue.
 */
#include "output/TLVideoScenarios.h"

#include <algorithm>
#include <cmath>

#include "engine/TLMatrix.h"
#include "output/TLOutputSetup.h"
#include "platform/desktop/FileFailure.h"
#include "platform/foundation/AtomicFileWriter.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/StringFormat.h"
#include "platform/imageio/ImageIO.h"

namespace tl {
namespace {

// A queue of ten thousand lines archives to well under this.
constexpr uint64_t kMaxQueueFileBytes = uint64_t(64) << 20;

// The record's own reader refuses cells outside every grid; the settings must be numbers a frame
// plan can use.
bool recordAccepted(const TLVScenarioRec& r) {
    // One NaN or infinity is enough to refuse the record. A NaN offset, for example, would be
    // carried on to all the lines below by the additions in synchronizeAllDown.
    for (double v : {r.timeOffset(), r.beginingDuration(), r.beginingCorrection(), r.beginingBlending(),
                     r.transitionDuration(), r.endingDuration(), r.endingCorrection(), r.endingBlending()})
        if (!std::isfinite(v)) return false;
    return true;
}

// A value kept when it is below the grid's count, else the last cell; an unset value stays unset.
int64_t clampedToCount(int64_t v, int count) { return v < count ? v : int64_t(count) - 1; }

// The frames per second of a record: whole frames, 0 for an absurd value.
int64_t truncatedFps(double fps) { return std::isfinite(fps) && std::fabs(fps) < 1e9 ? int64_t(fps) : 0; }

// Common form of the queue alerts: a headline, a detail text and a single OK button, so there is
// no answer for the caller to evaluate.
AlertRequest queueFileAlert(const char* message, const std::string& detail) {
    AlertRequest a;
    a.messageText = message;
    a.defaultButton = "OK";
    a.informativeText = detail;
    return a;
}

} // namespace

// The braces fill TLCellBlock by position, so the order left, bottom, right, top must stay the
// order of its members.
TLCellBlock TLEditingScenario::editingBeginning() const {
    return {editingBeginningLeft, editingBeginningBottom, editingBeginningRight, editingBeginningTop};
}
TLCellBlock TLEditingScenario::editingEnding() const {
    return {editingEndingLeft, editingEndingBottom, editingEndingRight, editingEndingTop};
}
void TLEditingScenario::setEditingBeginning(const TLCellBlock& b) {
    editingBeginningLeft = b.left;
    editingBeginningBottom = b.bottom;
    editingBeginningRight = b.right;
    editingBeginningTop = b.top;
}
void TLEditingScenario::setEditingEnding(const TLCellBlock& b) {
    editingEndingLeft = b.left;
    editingEndingBottom = b.bottom;
    editingEndingRight = b.right;
    editingEndingTop = b.top;
}

// Cell 0 reads "1" and the last of ten columns, cell 9, reads "10". An unset value, -1, reads "0".
std::string eiText(int64_t value) { return std::to_string(value + 1); }

// Three gates in turn: the bytes must decode, the line count must be within the limit, and the
// lines must hold usable numbers. The caller gets the full queue or nullopt.
std::optional<std::vector<TLVScenarioRecPtr>> queueFromArchivedData(const uint8_t* data, size_t size) {
    auto queue = TLVScenarioRec::unarchivedQueue(data, size);
    if (!queue) return std::nullopt;
    if (queue->size() > kMaxQueueLines) {
        logLine("TLVideoScenarios: a queue of %zu lines is refused", queue->size());
        return std::nullopt;
    }
    // A single null or refused line rejects the whole queue, because dropping just that line would
    // silently change what the export produces.
    for (const auto& rec : *queue)
        if (!rec || !recordAccepted(*rec)) {
            logLine("TLVideoScenarios: a queue line holds values out of range; the queue is refused");
            return std::nullopt;
        }
    return queue;
}

// An unreadable file and a file with refused content both end in nullopt; the log line here is
// written only for the second case.
std::optional<std::vector<TLVScenarioRecPtr>> readQueueFile(const std::string& path) {
    Bytes bytes;
    if (!readFileBytes(path, bytes, kMaxQueueFileBytes)) return std::nullopt;
    auto queue = queueFromArchivedData(bytes.data(), bytes.size());
    if (!queue) logLine("TLVideoScenarios: %s is no queue file", path.c_str());
    return queue;
}

// The queue is archived in memory before the file is touched. An empty queue is written like any
// other.
bool writeQueueFile(const std::string& path, const std::vector<TLVScenarioRecPtr>& queue) {
    const Bytes bytes = TLVScenarioRec::archivedQueue(queue);
    return writeFileAtomically(path, bytes.data(), bytes.size());
}

FilePanelRequest saveQueuePanelRequest() {
    FilePanelRequest r;
    r.title = "Save Tilvane Video Queue";
    r.allowedFileTypes = {"tlvque"};
    r.allowsOtherFileTypes = false;
    r.canCreateDirectories = true;
    return r;
}

// The file type must stay the one that saveQueuePanelRequest offers, or saved queues could not be
// picked here.
FilePanelRequest loadQueuePanelRequest() {
    FilePanelRequest r;
    r.title = "Load Tilvane Video Queue";
    r.allowedFileTypes = {"tlvque"};
    r.canChooseDirectories = false;
    r.canCreateDirectories = false;
    return r;
}

AlertRequest queueProjectNotSavedAlert() {
    return queueFileAlert(
        "Project is not saved!\nPlease save the project.",
        stringWithFormat("%s\n\n%s", "To save the project you will need to close output setup panel",
                         "Please don't worry, when you re-open output setup panel again after saving, all changes and "
                         "setting that you have made will remain intact."));
}

AlertRequest queueFileNotReadAlert(const std::string& path) {
    return queueFileAlert("The queue could not be loaded.",
                          stringWithFormat("The file\n%s\nis not a Tilvane Video queue, or it is damaged. The queue "
                                           "is now empty.",
                                           path.c_str()));
}

AlertRequest queueFileNotWrittenAlert(const std::string& path) {
    return queueFileAlert("The queue could not be saved.",
                          "The file\n" + path + "\ncould not be written. " + writeFailureReason(path));
}

// Turns an origin and a size into inclusive cell bounds, hence the -1: origin (2, 3) with size 4
// by 2 gives left 2, bottom 3, right 5, top 4. A single cell gives right equal to left and top
// equal to bottom.
std::optional<TLCellBlock> blockFromSelection(const Rect& b) {
    // Written as a negated test so that a NaN size is refused as well, since comparisons with NaN
    // are false.
    if (!(b.size.width >= 1 && b.size.height >= 1)) return std::nullopt;
    const auto x = int64_t(b.origin.x), y = int64_t(b.origin.y);
    const auto w = int64_t(b.size.width), h = int64_t(b.size.height);
    return TLCellBlock{x, y, x + w - 1, y + h - 1};
}

// Only a reference is kept, so the output setup must outlive this object.
TLVideoScenarios::TLVideoScenarios(TLOutputSetup& setup) : setup_(setup) {}

bool TLVideoScenarios::queueCommandsEnabled() const { return !setup_.exportRunning(); }

// The callback is optional; without a table attached the commands still work on the queue.
void TLVideoScenarios::reload() const {
    if (reloadTable_) reloadTable_();
}

// --- Rectangle selector ----------------------------------------------------------------------------

TLRectangleSelectorRequest TLVideoScenarios::rsRequest(int timePosition) const {
    TLRectangleSelectorRequest r;
    r.timePosition = timePosition;
    r.title = timePosition == kVideoStart || timePosition == kEditingStart ? "Select Starting Location"
                                                                           : "Select Ending Location";
    // Preselects a block only when all four values are set. A block with left 2 but top -1 opens
    // the selector without a preselection, and so does an unknown time position.
    if (auto q = quadruple(timePosition))
        if (q->left >= 0 && q->bottom >= 0 && q->right >= 0 && q->top >= 0) r.margins = *q;
    return r;
}

// Returns a copy, so changing the result does not change the fields; theRectangleSelectorSheetOK
// is the way to write them.
std::optional<TLCellBlock> TLVideoScenarios::quadruple(int timePosition) const {
    const auto& s = setup_.settings();
    switch (timePosition) {
    case kVideoStart: return s.beginningBlock();
    case kVideoEnd: return s.endingBlock();
    case kEditingStart: return editing_.editingBeginning();
    case kEditingEnd: return editing_.editingEnding();
    default: return std::nullopt;
    }
}

int TLVideoScenarios::theRectangleSelectorSheetOK(int timePosition, const TLCellBlock& chosen) {
    auto& s = setup_.settings();
    switch (timePosition) {
    case kVideoStart: s.beginningBlock() = chosen; break;
    case kVideoEnd: s.endingBlock() = chosen; break;
    case kEditingStart: editing_.setEditingBeginning(chosen); break;
    case kEditingEnd: editing_.setEditingEnding(chosen); break;
    default: break;
    }
    // A block picked for the editing copy can make it differ from the queue line or match it
    // again, so the update button is refreshed. The video fields have no such button.
    if (timePosition == kEditingStart || timePosition == kEditingEnd) checkEditedRecChanged();
    return 1;
}

// --- Video fields and records ---------------------------------------------------------------------

void TLVideoScenarios::useMatrixSelectionForStart() {
    // An empty selection leaves the start block as it was instead of unsetting it.
    if (auto b = blockFromSelection(setup_.matrix().greatSeclectionRect())) setup_.settings().beginningBlock() = *b;
}

void TLVideoScenarios::useMatrixSelectionForEnd() {
    if (auto b = blockFromSelection(setup_.matrix().greatSeclectionRect())) setup_.settings().endingBlock() = *b;
}

// Goes through a temporary record so that the swap rule stays in TLVScenarioRec. The round trip
// also applies the rules of fillScenarioRec and loadScenario: the frame rate becomes whole and the
// cells are clamped to the grid.
void TLVideoScenarios::swapStartAndEnd() {
    TLVScenarioRec rec;
    fillScenarioRec(rec);
    rec.swapStartAndEnd();
    loadScenario(rec, false);
}

void TLVideoScenarios::fillScenarioRec(TLVScenarioRec& r) const {
    const auto& s = setup_.settings();
    const auto& v = s.video();
    // A project without a name is recorded with an empty one. addSequenceToQueue turns that case
    // away beforehand; saveSequenceToUsed lets it through.
    r.setProjectInUse(setup_.matrix().projectName().value_or(""));
    // The fraction is cut off, not rounded: 29.97 is recorded as 29.
    r.setFps(truncatedFps(v.framesPerSecond));
    r.setTimeOffset(v.initialOffset);
    r.setBeginingDuration(v.beginningDuration);
    r.setBeginingLeft(s.beginningBlock().left);
    r.setBeginingBottom(s.beginningBlock().bottom);
    r.setBeginingRight(s.beginningBlock().right);
    r.setBeginingTop(s.beginningBlock().top);
    r.setBeginingCorrection(v.beginningCorrection);
    r.setBeginingBlending(v.beginningBlending);
    r.setTransitionDuration(v.transitionDuration);
    r.setTransitionType(v.transitionSpeedType);
    r.setEndingDuration(v.endingDuration);
    r.setEndingLeft(s.endingBlock().left);
    r.setEndingBottom(s.endingBlock().bottom);
    r.setEndingRight(s.endingBlock().right);
    r.setEndingTop(s.endingBlock().top);
    r.setEndingCorrection(v.endingCorrection);
    r.setEndingBlending(v.endingBlending);
}

// The record's project name is not applied, and withProject has no effect. The transition type is
// clamped while still 64 bits wide, so a huge stored value cannot wrap when it is narrowed to int.
void TLVideoScenarios::loadScenario(const TLVScenarioRec& r, bool /*withProject*/) {
    auto& s = setup_.settings();
    auto& v = s.video();
    const int columns = setup_.matrix().numberOfColumns(), rows = setup_.matrix().numberOfRows();
    v.framesPerSecond = r.fps();
    v.initialOffset = r.timeOffset();
    v.beginningDuration = r.beginingDuration();
    // Left and right are limited by the columns, bottom and top by the rows. With 10 columns, 12
    // becomes 9 and -1 stays -1; in a grid without columns, cell 0 becomes -1, which means unset.
    s.beginningBlock() = {clampedToCount(r.beginingLeft(), columns), clampedToCount(r.beginingBottom(), rows),
                          clampedToCount(r.beginingRight(), columns), clampedToCount(r.beginingTop(), rows)};
    v.beginningCorrection = r.beginingCorrection();
    v.beginningBlending = r.beginingBlending();
    v.transitionDuration = r.transitionDuration();
    // The speed menu has four items.
    v.transitionSpeedType = int(std::clamp<int64_t>(r.transitionType(), 0, 3));
    v.endingDuration = r.endingDuration();
    s.endingBlock() = {clampedToCount(r.endingLeft(), columns), clampedToCount(r.endingBottom(), rows),
                       clampedToCount(r.endingRight(), columns), clampedToCount(r.endingTop(), rows)};
    v.endingCorrection = r.endingCorrection();
    v.endingBlending = r.endingBlending();
}

// --- History ---------------------------------------------------------------------------------------

int64_t TLVideoScenarios::locateRec(const TLVScenarioRec& rec, const std::vector<TLVScenarioRecPtr>& list,
                                    bool matchProjects) const {
    // The result of compare is read in three steps: above zero for the same settings and project,
    // zero for the same settings in another project, below zero for different settings. Null
    // entries are skipped but still count in the index.
    for (size_t i = 0; i < list.size(); ++i) {
        if (!list[i]) continue;
        const int c = rec.compare(*list[i]);
        if (matchProjects ? c > 0 : c >= 0) return int64_t(i);
    }
    return -1;
}

void TLVideoScenarios::saveSequenceToUsed() {
    if (!queueCommandsEnabled()) return;
    auto rec = std::make_shared<TLVScenarioRec>();
    fillScenarioRec(*rec);
    auto& used = setup_.usedScenarios();
    // New entries go to the front, so the history runs from newest to oldest. Settings already
    // present for this project are not added again, and the old entry keeps its place.
    if (locateRec(*rec, used, true) < 0) used.insert(used.begin(), rec);
}

// --- Queue -----------------------------------------------------------------------------------------

bool TLVideoScenarios::addSequenceToQueue() {
    if (!queueCommandsEnabled()) return false;
    // A queue line names the project it belongs to, so a project that has no name yet cannot be
    // queued.
    if (!setup_.matrix().projectName()) {
        runAlert(queueProjectNotSavedAlert());
        return false;
    }
    // Each call makes a new record. Later changes of the video fields therefore leave the line
    // alone, and the same settings may be queued more than once.
    auto rec = std::make_shared<TLVScenarioRec>();
    fillScenarioRec(*rec);
    setup_.activeQueue().push_back(rec);
    reload();
    return true;
}

// A null record is dropped here, before the output setup appends it and tells the sheet.
void TLVideoScenarios::addScenarioRecToQueue(TLVScenarioRecPtr rec) {
    if (!queueCommandsEnabled() || !rec) return;
    setup_.addScenarioRecToQueue(rec);
    reload();
}

void TLVideoScenarios::selectRow(int row) { tableViewSelectionDidChange(row); }

void TLVideoScenarios::moveUpInQueue() {
    auto& q = setup_.activeQueue();
    const int r = selectedRow_;
    // Below 1 covers both no selection (-1) and the top row, which has no line above it.
    if (!queueCommandsEnabled() || r < 1 || size_t(r) >= q.size()) return;
    std::swap(q[size_t(r)], q[size_t(r) - 1]);
    reload();
    // The selection follows the moved line. This refills the editing copy from that line, so edits
    // not yet written by updateEditedRecChanges are lost.
    selectRow(r - 1);
}

void TLVideoScenarios::moveDownInQueue() {
    auto& q = setup_.activeQueue();
    const int r = selectedRow_;
    // The test for r below 0 must come first: for -1, size_t(r) + 1 wraps to 0 and would pass the
    // bound check of a filled queue. Adding 1 on the left also avoids size() - 1, which would wrap
    // for an empty queue.
    if (!queueCommandsEnabled() || r < 0 || size_t(r) + 1 >= q.size()) return;
    std::swap(q[size_t(r)], q[size_t(r) + 1]);
    reload();
    selectRow(r + 1);
}

void TLVideoScenarios::removeLineFromQueue() {
    auto& q = setup_.activeQueue();
    const int r = selectedRow_;
    if (!queueCommandsEnabled() || r < 0 || size_t(r) >= q.size()) return;
    q.erase(q.begin() + r);
    // After the erase the old index means the next line or none at all, so the selection is
    // dropped before the table is asked to read the rows again.
    selectRow(-1);
    reload();
}

void TLVideoScenarios::clearQueue() {
    if (!queueCommandsEnabled()) return;
    // Done before the lines go, so that whatever the output setup notifies while clearing finds no
    // selected row and no open editing tab.
    selectRow(-1);
    setup_.clearQueue();
    reload();
}

bool TLVideoScenarios::reLoadProjectsInQueue() const { return setup_.reLoadProjectsInQueue(); }

void TLVideoScenarios::setReLoadProjectsInQueue(bool on) {
    setup_.setReLoadProjectsInQueue(on);
    // The flag goes into the text of the rows through objectValueForRow, so the texts must be
    // fetched again.
    reload();
}

size_t TLVideoScenarios::numberOfRowsInTableView() const { return setup_.activeQueue().size(); }

std::string TLVideoScenarios::objectValueForRow(size_t row) const {
    const auto& q = setup_.activeQueue();
    // A row past the end or a null line gives an empty text, so a table that still asks for an old
    // row does not read outside the queue.
    if (row >= q.size() || !q[row]) return "";
    return q[row]->descriptionForTableWithLoading(reLoadProjectsInQueue());
}

void TLVideoScenarios::tableViewSelectionDidChange(int row) {
    const auto& q = setup_.activeQueue();
    // Keeps the rule that selectedRow_ is -1 or a row that held a line when it was chosen. The
    // editing copy keeps its old values, but its tab is hidden and the update button is off.
    if (row < 0 || size_t(row) >= q.size() || !q[size_t(row)]) {
        selectedRow_ = -1;
        editingTabShown_ = false;
        updateScenarioRecEnabled_ = false;
        return;
    }
    selectedRow_ = row;
    scatterEditingScenarioFromRec(*q[size_t(row)]);
    editingTabShown_ = true;
    // Runs after the copy is filled, since comparing the previous line's values with the new line
    // would switch the update button on wrongly.
    checkEditedRecChanged();
}

// --- Editing one line --------------------------------------------------------------------------------

void TLVideoScenarios::scatterEditingScenarioFromRec(const TLVScenarioRec& r) {
    TLEditingScenario& e = editing_;
    e.editingFramesPerSecond = r.fps();
    e.editingInitialOffset = r.timeOffset();
    e.editingBeginningDuration = r.beginingDuration();
    e.editingBeginningLeft = r.beginingLeft();
    e.editingBeginningBottom = r.beginingBottom();
    e.editingBeginningRight = r.beginingRight();
    e.editingBeginningTop = r.beginingTop();
    e.editingBeginningCorrection = r.beginingCorrection();
    e.editingBeginningBlending = r.beginingBlending();
    e.editingTransitionDuration = r.transitionDuration();
    e.editingTransitionSpeedType = r.transitionType();
    e.editingEndingDuration = r.endingDuration();
    e.editingEndingLeft = r.endingLeft();
    e.editingEndingBottom = r.endingBottom();
    e.editingEndingRight = r.endingRight();
    e.editingEndingTop = r.endingTop();
    e.editingEndingCorrection = r.endingCorrection();
    e.editingEndingBlending = r.endingBlending();
}

// Leaves the project name of the record untouched, so a queue line that is updated through this
// stays with its project.
void TLVideoScenarios::gatherEditingScenarioToRec(TLVScenarioRec& r) const {
    const TLEditingScenario& e = editing_;
    // Changing 24 to 24.9 gathers as 24 again, so it does not count as a change of the line.
    r.setFps(truncatedFps(e.editingFramesPerSecond));
    r.setTimeOffset(e.editingInitialOffset);
    r.setBeginingDuration(e.editingBeginningDuration);
    r.setBeginingLeft(e.editingBeginningLeft);
    r.setBeginingBottom(e.editingBeginningBottom);
    r.setBeginingRight(e.editingBeginningRight);
    r.setBeginingTop(e.editingBeginningTop);
    r.setBeginingCorrection(e.editingBeginningCorrection);
    r.setBeginingBlending(e.editingBeginningBlending);
    r.setTransitionDuration(e.editingTransitionDuration);
    r.setTransitionType(e.editingTransitionSpeedType);
    r.setEndingDuration(e.editingEndingDuration);
    r.setEndingLeft(e.editingEndingLeft);
    r.setEndingBottom(e.editingEndingBottom);
    r.setEndingRight(e.editingEndingRight);
    r.setEndingTop(e.editingEndingTop);
    r.setEndingCorrection(e.editingEndingCorrection);
    r.setEndingBlending(e.editingEndingBlending);
}

bool TLVideoScenarios::checkEditedRecChanged() {
    const auto& q = setup_.activeQueue();
    // Checked again on each call because the queue can be replaced or shortened through the output
    // setup without this class being told.
    if (selectedRow_ < 0 || size_t(selectedRow_) >= q.size()) {
        updateScenarioRecEnabled_ = false;
        return false;
    }
    TLVScenarioRec edited;
    gatherEditingScenarioToRec(edited);
    // The gathered record carries no project name, so zero, where only the project differs, must
    // count as unchanged. Only a negative result means that a setting differs.
    updateScenarioRecEnabled_ = edited.compare(*q[size_t(selectedRow_)]) < 0;
    return updateScenarioRecEnabled_;
}

void TLVideoScenarios::updateEditedRecChanges() {
    auto& q = setup_.activeQueue();
    if (!queueCommandsEnabled()) return;
    if (selectedRow_ >= 0 && size_t(selectedRow_) < q.size()) {
        // Writes into the existing record, so the line keeps its place and its identity in the
        // queue. The check that follows then finds both equal and switches the update button off.
        gatherEditingScenarioToRec(*q[size_t(selectedRow_)]);
        checkEditedRecChanged();
        reload();
    }
}

// --- Queue file and offsets ---------------------------------------------------------------------------

bool TLVideoScenarios::saveQueueToFile() {
    // Needs no queueCommandsEnabled check, since saving only reads the queue. A cancelled panel
    // returns false without an alert.
    const auto path = runSavePanel(saveQueuePanelRequest());
    if (!path) return false;
    if (!writeQueueFile(*path, setup_.activeQueue())) {
        runAlert(queueFileNotWrittenAlert(*path));
        return false;
    }
    return true;
}

bool TLVideoScenarios::loadQueueFromFile() {
    if (!queueCommandsEnabled()) return false;
    const auto path = runOpenPanel(loadQueuePanelRequest());
    if (!path) return false;
    // Placed after the cancel test, so cancelling keeps queue and selection. From here on the old
    // lines go, even when the file turns out to be unreadable.
    selectRow(-1);
    auto queue = readQueueFile(*path);
    // A failed read leaves an empty queue, as the alert text says. Moving the lines out does not
    // reset the optional, so the two tests of queue below still tell success from failure.
    setup_.activeQueue() = queue ? std::move(*queue) : std::vector<TLVScenarioRecPtr>{};
    reload();
    if (!queue) runAlert(queueFileNotReadAlert(*path));
    return queue.has_value();
}

// Keeps the selected line in place in time and shifts the lines above it so that each ends where
// the next one starts. The top row has nothing above it, so nothing happens there, and its edited
// offset is not written either.
void TLVideoScenarios::synchronizeAllUp() {
    auto& q = setup_.activeQueue();
    const int r = selectedRow_;
    if (!queueCommandsEnabled() || r < 1 || size_t(r) >= q.size()) return;
    // The offset comes from the editing copy, so a value typed but not yet applied is the anchor
    // and is stored in the line.
    q[size_t(r)]->setTimeOffset(editing_.editingInitialOffset);
    // Walks upwards because each offset needs the one below it to be final. With the selected line
    // at 20 and lengths of 4 and 6 above it, the nearer line gets 20 - 6 = 14 and the top one 14 -
    // 4 = 10. Offsets may become negative. The index is signed so that the loop can end below 0.
    for (int i = r - 1; i >= 0; --i)
        q[size_t(i)]->setTimeOffset(q[size_t(i) + 1]->timeOffset() - q[size_t(i)]->lengthInSeconds());
    reload();
}

void TLVideoScenarios::synchronizeAllDown() {
    auto& q = setup_.activeQueue();
    const int r = selectedRow_;
    // The last row has no line to chain, so the command ends before the edited offset is stored.
    if (!queueCommandsEnabled() || r < 0 || size_t(r) + 1 >= q.size()) return;
    q[size_t(r)]->setTimeOffset(editing_.editingInitialOffset);
    // t is the end of the line handled last. A selected line at 10 with length 4 puts the next
    // line at 14; if that one lasts 6, the line after it starts at 20.
    double t = q[size_t(r)]->timeOffset() + q[size_t(r)]->lengthInSeconds();
    for (size_t i = size_t(r) + 1; i < q.size(); ++i) {
        q[i]->setTimeOffset(t);
        t += q[i]->lengthInSeconds();
    }
    reload();
}

} // namespace tl
