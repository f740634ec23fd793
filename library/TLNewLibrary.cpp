/*
 * Makes a tile library from the checked sources on a worker thread while the window shows
 * progress. startMakingLibrary copies what the run needs into a job. makeLibararyFromArrayAndSave
 * then gathers the files and opens the writer, scanPicsFromArray samples tiles in parallel and
 * appends them in order, and saveLibraryToNewName finishes or discards the file. The worker
 * changes window state only by posting closures through onMain. The stop flag is the one signal
 * going the other way; it is read as each file begins and once more before saving.
 */
#include "library/TLNewLibrary.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <stdexcept>
#include <filesystem>
#include <system_error>

#include "engine/TLLibraryFileWriter.h"
#include "platform/desktop/FileFailure.h"
#include "engine/TLMatrix.h"
#include "engine/TLNotificationNames.h"
#include "engine/TLPicLibRec.h"
#include "engine/clips/TLTilePictures.h"
#include "engine/clips/TLVideoClipFunctios.h"
#include "library/TLAlbumListLoader.h"
#include "library/TLClipFrameSchedule.h"
#include "library/TLLibraryFiles.h"
#include "platform/desktop/Alerts.h"
#include "platform/desktop/FilePanels.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Parallel.h"
#include "platform/foundation/StringFormat.h"

namespace tl {

// Queued main-thread calls hold this weakly. It does not keep the TLNewLibrary alive; it only
// tells whether it still exists.
struct TLNewLibrary::Alive {
    TLNewLibrary* self;
};

namespace {

namespace fs = std::filesystem;

// Frames sampled per pipeline token: enough work to spread a long clip over the cores, little
// enough that the tokens in flight hold only a few dozen tiles.
constexpr int32_t kFramesPerUnit = 8;

const char* kCountingText = "Tilvane counts video clips that must be indexed. Please wait...";
const char* kIndexingText = "Tilvane indexes video clips. Please wait... If you want to stop indexing, pless Stop button.";

// What sampling a file takes, found before sampling starts.
struct FilePlan {
    TLLibraryFileKind kind = TLLibraryFileKind::kNone;
    // Shared by all units of the clip and not changed after planning, so parallel readers need no
    // lock.
    std::shared_ptr<const TLClipFrameSchedule> schedule;  // clips
    TimePair clipDuration;
    std::string why;  // why the file gives nothing, when that is known now
    int32_t frames() const {
        return kind == TLLibraryFileKind::kPicture ? 1 : (schedule ? schedule->count() : 0);
    }
    // Pipeline items of the file: a still picture or kFramesPerUnit clip frames each; one (empty)
    // item for a file that gives nothing, so it is counted in order with the others.
    size_t units() const { return frames() == 0 ? 1 : size_t((int64_t(frames()) + kFramesPerUnit - 1) / kFramesPerUnit); }
};

// One item of the pipeline: frames [kBegin, kEnd) of one file.
struct Unit {
    size_t file = 0;
    bool firstOfFile = true;
    bool lastOfFile = true;
    int32_t kBegin = 0;
    int32_t kEnd = 0;
};

// One finished tile: the bytes the writer appends, and the picture itself for the preview.
struct Made {
    Bytes archive;
    PictureRef tile;
};
// One entry per frame sampled (or the one picture); nullopt where no tile came.
using UnitResult = std::vector<std::optional<Made>>;

// Checked before the output file is opened. The sampling product is widened to 64 bits so it can
// not overflow: 4096 x 4096 just passes and 4097 x 4096 is refused. A margin that is not a number
// fails the comparisons. The thumb size needs no test, as thumbWidth replaces 0 or less by 36.
bool settingsUsable(const TLLibraryTileSettings& s) {
    return s.newRatioX >= 1 && s.newRatioY >= 1 && s.newSamplingX >= 1 && s.newSamplingY >= 1 &&
           int64_t(s.newSamplingX) * s.newSamplingY <= (int64_t(1) << 24) &&
           s.marginPcnt >= 0 && s.marginPcnt < 100;
}

// Builds a tile's record and archives it; an unusable picture, a failed scan or an empty archive
// gives nullopt, which the caller counts as a frame without a tile.
std::optional<Made> archiveTile(const PicturePtr& pic, const std::string& picName, TimePair time,
                                      TimePair duration, int realW, int realH, const TLLibraryTileSettings& s,
                                      const TLLibraryTileMakers& makers, const std::optional<std::string>& larger) {
    // The callers start realW and realH at -1, so a maker that never fills them in is refused
    // here.
    if (!pic || pic->isEmpty() || realW <= 0 || realH <= 0) return std::nullopt;
    TLPicLibRec rec;
    rec.setAllFieldsPic(*pic, picName, time, time, duration, Size{double(realW), double(realH)},
                        makers.cropRect(s, realW, realH), s.newSamplingX, s.newSamplingY);
    if (!rec.scanData()) return std::nullopt;
    // Set before archivedData, since the bytes are taken from the record as it stands then.
    rec.setLargerImagePath(larger);
    Made made;
    made.archive = rec.archivedData();
    if (made.archive.empty()) return std::nullopt;
    made.tile = pic;
    return made;
}

// The picture a still tile is cut from: an album photo's full picture when it is there, else the
// listed path (the thumbnail, a face or a picture of a folder).
std::string stillSource(const TLIPhotoFileRec& f) {
    std::error_code ec;
    if (f.largerImagePath() && fs::is_regular_file(*f.largerImagePath(), ec)) return *f.largerImagePath();
    if (f.imagePath()) return *f.imagePath();
    // Reached only when no listed path is set; with no path at all the answer is empty, and
    // sampleUnit then calls no maker.
    return f.largerImagePath().value_or(std::string());
}

// Clip tiles have no larger picture (a named value: GCC 12 misreads a temporary here).
const std::optional<std::string> kNoLargerPath;

// Runs in parallel on several units, so it works only from its arguments. A clip unit answers one
// entry per frame in frame order, with nullopt holding the place of a failed one.
UnitResult sampleUnit(const Unit& u, const FilePlan& plan, const TLIPhotoFileRec& f, const TLLibraryTileSettings& s,
                      const TLLibraryTileMakers& makers) {
    UnitResult out;
    if (plan.kind == TLLibraryFileKind::kPicture) {
        const std::string src = stillSource(f);
        int rw = -1, rh = -1;
        PicturePtr pic = src.empty() ? nullptr : makers.picture(src, s, rw, rh);
        // The larger path is recorded even when the tile had to be cut from the thumbnail because
        // the full picture was not there.
        out.push_back(archiveTile(pic, src, TimePair{}, TimePair{}, rw, rh, s, makers, f.largerImagePath()));
        return out;
    }
    if (plan.kind != TLLibraryFileKind::kClip || !plan.schedule) return out;
    // Set at this point: libraryFileKind answers kClip only from an imagePath that exists.
    const std::string& path = *f.imagePath();
    for (int32_t k = u.kBegin; k < u.kEnd; ++k) {
        const TimePair t = plan.schedule->frameTime(k);
        int rw = -1, rh = -1;
        PicturePtr pic = makers.clipFrame(path, s, t, rw, rh);
        out.push_back(archiveTile(pic, path, t, plan.clipDuration, rw, rh, s, makers, kNoLargerPath));
    }
    return out;
}

// Decides how many pipeline items a file takes, without making any tile. When it finds nothing to
// sample, frames() stays 0 and why carries the reason to the skip message in scanPicsFromArray.
FilePlan planFile(const TLIPhotoFileRec& f, const TLLibraryTileSettings& s, const TLLibraryTileMakers& makers) {
    FilePlan plan;
    if (!makers.complete()) {
        plan.why = "no tile makers";
        return plan;
    }
    plan.kind = libraryFileKind(f);
    if (plan.kind == TLLibraryFileKind::kNone) {
        plan.why = "not a clip or a picture";
    } else if (plan.kind == TLLibraryFileKind::kClip) {
        const TLClipProperties p = makers.videoProperties(*f.imagePath());
        auto schedule = std::make_shared<TLClipFrameSchedule>(
            TLClipFrameSchedule::forClip(p.timeValue, p.timeScale, s.clipSampling));
        // Copied while the schedule is still held here; the next line moves it away.
        if (schedule->empty()) plan.why = schedule->why();
        plan.schedule = std::move(schedule);
        plan.clipDuration = makeTime(p.timeValue, p.timeScale);
    }
    return plan;
}

} // namespace

TLNewLibrary::TLNewLibrary() : makers_(engineTileMakers()), alive_(std::make_shared<Alive>(Alive{this})) {}

TLNewLibrary::~TLNewLibrary() {
    // The worker uses this object and reads alive_ in onMain, so it must have ended before alive_
    // is released. Raising the stop flag keeps the wait short.
    worker_.stopAndJoin(&stopMakingFlag_);
    alive_.reset();
}

// Queues fn for the main thread. If the object is destroyed before the call comes up, the weak
// pointer no longer locks and fn is dropped.
void TLNewLibrary::onMain(std::function<void(TLNewLibrary&)> fn) {
    std::weak_ptr<Alive> weak = alive_;
    NotificationCenter::defaultCenter().performOnMainThread([weak, fn = std::move(fn)]() {
        if (auto a = weak.lock()) fn(*a->self);
    });
}

// Like the setters after it, this changes the fields and tells the view in one closure, so the
// view is not told of a change before it has been made.
void TLNewLibrary::setStatus(std::string text, bool red) {
    onMain([text = std::move(text), red](TLNewLibrary& me) {
        me.statusHint_ = text;
        me.statusIsRed_ = red;
        if (me.view_) me.view_->statusChanged();
    });
}

void TLNewLibrary::setProgress(bool shown, bool indeterminate, double value) {
    onMain([=](TLNewLibrary& me) {
        me.progressShown_ = shown;
        me.progressIndeterminate_ = indeterminate;
        me.progressValue_ = value;
        if (me.view_) me.view_->progressChanged();
    });
}

// Sets all the disable flags together; the Stop button's flag is left alone, because it follows
// sampling and not the whole job.
void TLNewLibrary::setInterfaceFlags(bool disabled) {
    onMain([disabled](TLNewLibrary& me) {
        me.disableFolderTable_ = me.disableIPhotoTable_ = me.disableFolderButtons_ = me.disableMakeButton_ =
            me.disableCloseButton_ = me.disableMainControls_ = me.disableAdvancedControls_ = disabled;
        if (me.view_) me.view_->interfaceStateChanged();
    });
}

// While sampling the Make button is off and the Stop button on.
void TLNewLibrary::setSamplingButtons(bool sampling) {
    onMain([sampling](TLNewLibrary& me) {
        me.disableMakeButton_ = sampling;
        me.enableStopButton_ = sampling;
        if (me.view_) me.view_->interfaceStateChanged();
    });
}

void TLNewLibrary::uiOnProcessStart() { setInterfaceFlags(true); }
void TLNewLibrary::uiOnProcessStop() { setInterfaceFlags(false); }

// Sources ------------------------------------------------------------------------------------------

int TLNewLibrary::countCheckedFolders() const {
    int n = albums_ ? albums_->countCheckedAlbums() : 0;
    for (const auto& f : imageFoldersArray_)
        if (f && f->selected()) ++n;
    return n;
}

// Hands out copies, so the worker keeps its own records while the user goes on changing the rows.
std::vector<TLLibSourceRecPtr> TLNewLibrary::checkedSources() const {
    std::vector<TLLibSourceRecPtr> out;
    if (albums_)
        for (const auto& a : albums_->checkedAlbumsOnDisplay()) out.push_back(std::make_shared<TLLibSourceRec>(*a));
    for (const auto& f : imageFoldersArray_)
        if (f && f->selected()) out.push_back(std::make_shared<TLLibSourceRec>(*f));
    return out;
}

std::vector<TLIPhotoFileRecPtr> TLNewLibrary::makeArrayOfImageFiles() const {
    return ::tl::makeArrayOfImageFiles(checkedSources());
}

// Collects on the calling thread, so it lasts as long as the folder walks do.
void TLNewLibrary::refreshImageCounter() {
    neededFilesArray_ = makeArrayOfImageFiles();
    if (view_) view_->filesTableChanged();
    // Whatever is not a clip counts as a still: 10 files with 3 clips read "3 video clips, 7 still
    // pictures".
    long clips = 0;
    for (const auto& f : neededFilesArray_)
        if (f && isClipPath(f->imagePath().value_or(""))) ++clips;
    fileCounterText_ = fileCounterLine(clips, long(neededFilesArray_.size()) - clips);
    if (view_) view_->fileCounterChanged();
}

// Writes the status fields directly, without onMain, so it has to be called on the main thread.
void TLNewLibrary::validateStatusText() {
    const int n = countCheckedFolders();
    if (n < 1) {
        statusHint_ = "Image folders are not selected. Please check on one or more image folders or/and iPhoto albums.";
        statusIsRed_ = true;
    } else {
        statusHint_ = stringWithFormat("%d folder(s) checked. Press Make Library button to start indexing image. Press "
                                       "Refresh Image Counter to display actual image count.",
                                       n);
        statusIsRed_ = false;
    }
    if (view_) view_->statusChanged();
}

// Starting -----------------------------------------------------------------------------------------

bool TLNewLibrary::isOpenLibrary(const std::string& path) const {
    if (!oTLMatrix_ || !oTLMatrix_->libraryData()) return false;
    auto open = oTLMatrix_->libraryName();
    if (!open || open->empty()) return false;
    std::error_code e1, e2;
    // The weak form is used because a new library's file usually does not exist yet; the part of
    // the path that does exist is still resolved.
    const fs::path a = fs::weakly_canonical(path, e1);
    const fs::path b = fs::weakly_canonical(*open, e2);
    // When either path can not be resolved, both are compared as text, so "/a/./b" and "/a/b"
    // still match.
    if (e1 || e2) return fs::path(path).lexically_normal() == fs::path(*open).lexically_normal();
    return a == b;
}

bool TLNewLibrary::refuseOpenLibrary(const std::string& path) {
    if (!isOpenLibrary(path)) return false;
    runAlert({stringWithFormat("Library \"%s\" is open.", lastPathComponent(path).c_str()),
              "The library that is open in the main window can not be replaced. Please choose another name for "
              "the new library.",
              "OK", "", ""});
    return true;
}

// True means only that the worker has started; how the job ended arrives later through
// lastOutcome_. Nothing checked, a cancelled panel or a job already running answers false.
bool TLNewLibrary::makeNewLibrary() {
    if (isMaking()) return false;
    if (countCheckedFolders() < 1) {
        runAlert({"No folders or albums selected",
                  "Please mark folders and/or albums that you want to include in the new library with checkboxes.",
                  "OK", "", ""});
        return false;
    }
    auto path = fileNameFromSavePanelWithName("Save Tilvane Library");
    if (!path) return false;
    return startMakingLibrary(*path);
}

std::optional<std::string> TLNewLibrary::fileNameFromSavePanelWithName(const std::string& title) const {
    FilePanelRequest panel;
    panel.title = title;
    panel.allowedFileTypes = {"tlvlib"};
    panel.allowsOtherFileTypes = false;
    panel.canCreateDirectories = true;
    panel.directory = lastFolderForSaving_;
    auto path = runSavePanel(panel);
    if (!path || path->empty()) return std::nullopt;
    return path;
}

bool TLNewLibrary::startMakingLibrary(const std::string& path) {
    // Asked again here because the save panel has been open since makeNewLibrary asked.
    if (isMaking()) return false;
    // The open library's records point into memory the main window draws; its file is not replaced
    // under it.
    if (refuseOpenLibrary(path)) return false;
    newLibName_ = path;
    // A snapshot taken on the main thread: settings or check boxes changed during the run do not
    // reach the job.
    TLNewLibraryJob job;
    job.sources = checkedSources();
    job.settings = settings_;
    job.newLibName = path;
    job.threads = threads_;
    job.makers = makers_;
    // Cleared before the worker starts. A stop left from the last run would end this one at once,
    // and clearing afterwards could wipe out a new stop.
    clearStopMakingFlag();
    return worker_.start([this, job = std::move(job)] { makeLibararyFromArrayAndSave(job); });
}

// The job ------------------------------------------------------------------------------------------

void TLNewLibrary::makeLibararyFromArrayAndSave(const TLNewLibraryJob& job) {
    uiOnProcessStart();
    setStatus(kCountingText, false);
    setProgress(true, true, 0);
    // Held by a shared pointer because the closure below may run while the scan is still reading
    // the list; neither side changes it.
    auto files = std::make_shared<std::vector<TLIPhotoFileRecPtr>>(::tl::makeArrayOfImageFiles(job.sources));
    setProgress(false, false, 0);
    onMain([files](TLNewLibrary& me) {
        me.neededFilesArray_ = *files;
        if (me.view_) me.view_->filesTableChanged();
    });
    setStatus(kIndexingText, false);

    TLLibraryFileWriter writer;
    Outcome outcome;
    ScanResult scan;
    const std::string name = lastPathComponent(job.newLibName);
    // Comes before writer.open, so settings that are refused leave the chosen path untouched.
    if (!settingsUsable(job.settings)) {
        logLine("makeLibararyFromArrayAndSave: tile settings %d:%d, %dx%d, width %d, margin %g refused",
                job.settings.newRatioX, job.settings.newRatioY, job.settings.newSamplingX, job.settings.newSamplingY,
                job.settings.newThumbSize, double(job.settings.marginPcnt));
        setStatus(stringWithFormat("Library \"%s\" was not made: the tile settings are not valid.", name.c_str()), true);
        outcome = Outcome::kFailed;
    } else if (!writer.open(job.newLibName, TLLibraryHeader{1, 0, job.settings.newRatioX, job.settings.newRatioY,
                                                            job.settings.newSamplingX, job.settings.newSamplingY})) {
        setStatus(stringWithFormat("Library \"%s\" could not be written. %s Please choose a folder you can write to.",
                                   name.c_str(), writeFailureReason(job.newLibName).c_str()),
                  true);
        outcome = Outcome::kFailed;
    } else {
        try {
            scan = scanPicsFromArray(*files, job, writer);
            outcome = saveLibraryToNewName(job, scan, writer);
        } catch (const std::exception& e) {
            // Out of memory or the like on a worker: the job ends as failed, the old file kept.
            writer.discard();
            logLine("makeLibararyFromArrayAndSave: stopped by %s; %s was not written", e.what(), job.newLibName.c_str());
            // The scan resets the button and progress states at its own end, which an exception
            // skips, so it is done here.
            setSamplingButtons(false);
            setProgress(false, false, 0);
            setStatus(stringWithFormat("Library \"%s\" could not be written. The file that was there is kept.",
                                       name.c_str()),
                      true);
            outcome = Outcome::kFailed;
        }
    }
    uiOnProcessStop();
    const std::string path = job.newLibName;
    // Outcome, scan and path are captured by value, since the job's locals may be gone when this
    // runs.
    onMain([outcome, scan, path](TLNewLibrary& me) {
        me.lastOutcome_ = outcome;
        me.lastRecordCount_ = scan.records;
        me.lastSkippedFiles_ = scan.skippedFiles;
        me.lastSkippedPaths_ = scan.skippedPaths;
        // Must come last: the alert it opens is built from lastSkippedFiles_ and lastSkippedPaths_
        // set just above.
        if (outcome == Outcome::kSaved) me.afterLibrarySaved(path);
    });
}

// Works in three steps: plan each file, number the pieces of work across all files, then run them
// through the pipeline, where make samples in parallel and consume writes in order.
TLNewLibrary::ScanResult TLNewLibrary::scanPicsFromArray(const std::vector<TLIPhotoFileRecPtr>& files,
                                                         const TLNewLibraryJob& job, TLLibraryFileWriter& writer) {
    ScanResult result;
    const TLLibraryTileSettings& s = job.settings;
    const TLLibraryTileMakers& makers = job.makers;
    const size_t N = files.size();
    // Kept in scope until the scan returns; it stays empty when job.threads is 0 or less.
    std::optional<ParallelLimit> limit;
    if (job.threads > 0) limit.emplace(size_t(job.threads));
    setProgress(true, false, 0);
    setSamplingButtons(true);
    if (!makers.complete()) logLine("makeLibararyFromArrayAndSave: no tile makers; no file gives a tile");

    // What each file takes (clips read their frame counts here, in parallel); the pipeline's items
    // are numbered across all files, firstUnit[i] being the first of file i.
    std::vector<FilePlan> plans(N);
    // Each index writes only its own element of plans, which was sized beforehand, so no lock is
    // needed.
    parallelFor(0, N, 16, [&](size_t b, size_t e) {
        for (size_t i = b; i < e; ++i) plans[i] = planFile(*files[i], s, makers);
    });
    // Running totals with one extra entry for the end. Files of 1, 3 and 1 units give 0, 1, 4, 5.
    std::vector<size_t> firstUnit(N + 1, 0);
    for (size_t i = 0; i < N; ++i) firstUnit[i + 1] = firstUnit[i] + plans[i].units();
    auto unitAt = [&](size_t index) {
        Unit u;
        // The last file starting at or before index. With totals 0, 1, 4, 5, index 3 finds the
        // entry 4 at position 2, so the file is 1 and k is 3 - 1 = 2, its last unit.
        u.file = size_t(std::upper_bound(firstUnit.begin(), firstUnit.end(), index) - firstUnit.begin()) - 1;
        const size_t k = index - firstUnit[u.file];
        u.firstOfFile = k == 0;
        u.lastOfFile = index + 1 == firstUnit[u.file + 1];
        u.kBegin = int32_t(k * kFramesPerUnit);
        // A clip of 20 frames is cut into 0 to 8, 8 to 16 and 16 to 20. A file without frames gets
        // an empty range, so sampling loops over nothing.
        u.kEnd = std::min(plans[u.file].frames(), u.kBegin + kFramesPerUnit);
        return u;
    };

    // Made in parallel; stored in file and frame order. The stop flag is read at every file: once it
    // is set no new file is begun (the job then writes nothing).
    std::atomic<bool> failed{false};
    auto make = [&](size_t index) -> UnitResult {
        const Unit u = unitAt(index);
        // This empty answer is not mistaken for a file without tiles: consume reads the flag at
        // the same unit and ends the run first.
        if (u.firstOfFile && stopMakingFlag_.load()) return {};
        try {
            return sampleUnit(u, plans[u.file], *files[u.file], s, makers);
        } catch (const std::exception& e) {
            logLine("makeLibararyFromArrayAndSave: sampling %s failed (%s)",
                    files[u.file]->actualPicFileName().value_or("(nil)").c_str(), e.what());
            // The error is carried by this flag out of the parallel code and thrown again once the
            // pipeline has ended.
            failed.store(true);
            return {};
        }
    };
    // These are plain variables; they rely on consume being called for one unit at a time, in
    // index order.
    int c = 0;
    int fileRecords = 0;
    int lastPercent = -1;
    std::string lastCounter;
    auto consume = [&](size_t index, UnitResult& frames) -> bool {
        const Unit u = unitAt(index);
        if (failed.load()) return false;
        if (u.firstOfFile) {
            if (stopMakingFlag_.load()) {
                result.stopped = true;
                return false;
            }
            // Counts files begun, not frames: the fourth of 8 files gives 3 * 100 / 8 = 37. It
            // stays below 100, and a call is posted only when the whole number changes.
            const int percent = int(double(u.file) * 100.0 / double(N));
            if (percent != lastPercent) {
                lastPercent = percent;
                setProgress(true, false, percent);
            }
            // Reset at a file's first unit and tested at its last, so a long clip's tiles add up
            // over all its units.
            fileRecords = 0;
        }
        for (auto& made : frames) {
            PictureRef shown;
            if (made) {
                writer.appendArchived(made->archive);
                ++c;
                ++fileRecords;
                shown = made->tile;
            }
            // c stands still while frames fail, so the text is compared with the last one to avoid
            // posting the same line again.
            if (c % 5 == 0) {
                std::string text = stringWithFormat("%d / %d (%d)", int(u.file + 1), int(N), c);
                if (text != lastCounter) {
                    lastCounter = text;
                    onMain([text](TLNewLibrary& me) {
                        me.fileCounterText_ = text;
                        if (me.view_) me.view_->fileCounterChanged();
                    });
                }
            }
            // Shows the 42nd tile, then the 84th and so on. Testing shown keeps a failed frame
            // from blanking the preview while c rests on such a number.
            if (c % 42 == 0 && shown) {
                onMain([shown](TLNewLibrary& me) {
                    me.preview_ = shown;
                    if (me.view_) me.view_->previewChanged();
                });
            }
        }
        if (u.lastOfFile && fileRecords == 0) {
            // Empty when planning found frames to sample but none of them became a tile.
            const std::string& why = plans[u.file].why;
            logLine("makeLibararyFromArrayAndSave: %s gives no tile (%s); skipped",
                    files[u.file]->actualPicFileName().value_or("(nil)").c_str(),
                    why.empty() ? "no picture could be made" : why.c_str());
            ++result.skippedFiles;
            // Only the list is capped; skippedFiles counts on, and skippedFilesDetails states the
            // difference.
            if (result.skippedPaths.size() < kMaxListedSkippedFiles)
                result.skippedPaths.push_back(files[u.file]->actualPicFileName().value_or(""));
        }
        // A failed write ends the scan early without marking it as stopped, so
        // saveLibraryToNewName still goes on to finish() and judges by its answer.
        return !writer.failed();
    };
    // firstUnit[N] is the total number of units over all files.
    orderedPipeline<UnitResult>(firstUnit[N], parallelConcurrency() * 4, make, consume);
    // Caught in makeLibararyFromArrayAndSave, which discards the writer's output.
    if (failed.load()) throw std::runtime_error("a file could not be sampled");
    result.records = c;
    setSamplingButtons(false);
    setProgress(false, false, 0);
    return result;
}

// Ends the writer one way or the other, by discard after a stop or by finish, and turns the result
// into a status line and an outcome.
TLNewLibrary::Outcome TLNewLibrary::saveLibraryToNewName(const TLNewLibraryJob& job, const ScanResult& scan,
                                                          TLLibraryFileWriter& writer) {
    const std::string name = lastPathComponent(job.newLibName);
    // The flag is read again because a stop pressed after the last file had begun leaves
    // scan.stopped false.
    if (scan.stopped || stopMakingFlag_.load()) {
        writer.discard();
        setStatus(stringWithFormat("Procedure was stopped by user. Library \"%s\" was not saved.", name.c_str()), true);
        return Outcome::kStopped;
    }
    setProgress(true, true, 0);
    const bool ok = writer.finish();
    setProgress(false, false, 0);
    if (!ok) {
        // The reason found on the disk (a full disk, most often) beside the name.
        setStatus(stringWithFormat("Library \"%s\" could not be written. %s The file that was there is kept.", name.c_str(),
                                   writeFailureReason(job.newLibName).c_str()),
                  true);
        return Outcome::kFailed;
    }
    if (scan.skippedFiles > 0)
        logLine("makeLibararyFromArrayAndSave: %d of the files gave no tile", scan.skippedFiles);
    setStatus(stringWithFormat("Library \"%s\" was created and saved. Press Close button quit this window.", name.c_str()),
              false);
    return Outcome::kSaved;
}

// Compares the extension with its dot, in lower case: "Trip.TLVCLP" gives ".tlvclp" and counts as
// a clip.
bool isClipPath(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    // Taken as unsigned char because tolower is undefined for the negative values a plain char may
    // hold.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext == ".tlvclp" || ext == ".tlframes";
}

// Leaves the stills out when there are none: 3 and 0 give "3 video clips", 3 and 1 give "3 video
// clips, 1 still picture".
std::string fileCounterLine(long clips, long stills) {
    std::string line = stringWithFormat("%ld video clips", clips);
    if (stills > 0) line += stills == 1 ? ", 1 still picture" : stringWithFormat(", %ld still pictures", stills);
    return line;
}

// Empty for a count below 1, which offerToOpenLibrary reads as nothing to add.
std::string skippedFilesNote(int count) {
    if (count < 1) return {};
    return (count == 1 ? std::string("1 file") : std::to_string(count) + " files") +
           " gave no tile (damaged, unreadable or too small); see the details.";
}

std::string skippedFilesDetails(const std::vector<std::string>& paths, int count) {
    std::string text;
    for (const auto& p : paths) text += p + "\n";
    // With 3 paths listed and a count of 5, the last line reads "and 2 more".
    if (count > int(paths.size())) text += "and " + std::to_string(count - int(paths.size())) + " more\n";
    return text;
}

void TLNewLibrary::afterLibrarySaved(const std::string& path) {
    offerToOpenLibrary(stringWithFormat("Library \"%s\" was saved.", lastPathComponent(path).c_str()), path,
                       skippedFilesNote(lastSkippedFiles_), skippedFilesDetails(lastSkippedPaths_, lastSkippedFiles_));
}

// Waits for the user's choice; only the default button opens the library, and any other answer
// leaves the window ready for another one.
void TLNewLibrary::offerToOpenLibrary(const std::string& message, const std::string& path, const std::string& note,
                                      const std::string& details) {
    AlertRequest a{message,
                   "Close New Library screen and open the library for following mosaic creation? Or do "
                   "you like to make one more new libary?",
                   "Open the library and make mosaic", "Make one more libray", ""};
    // The files that gave no tile are said here too, not only in the log.
    if (!note.empty()) a.informativeText = note + "\n\n" + a.informativeText;
    a.detailedText = details;
    if (runAlert(a) == kAlertDefaultReturn) openMadeLibrary(path);
}

// The sheet is ended and the old library closed before the new one is opened. The two progress
// notices are nested: what starts last stops first, with the loaded notice sent in between.
void TLNewLibrary::openMadeLibrary(const std::string& path) {
    if (view_) view_->endSheet();
    auto& center = NotificationCenter::defaultCenter();
    if (oTLMatrix_) oTLMatrix_->closeLibrary();
    center.postNotificationName(notif::kProcedureProgressStarted);
    center.postNotificationName(notif::kProcedureProgressStartedIndefinit);
    if (oTLMatrix_) oTLMatrix_->openLibFromPath(path, false);
    center.postNotificationName(notif::kWeLoadedLibrary);
    center.postNotificationName(notif::kProcedureProgressStoppedIndefinit);
    center.postNotificationName(notif::kProcedureProgressStopped);
}

// Wraps the engine's functions to fit TLLibraryTileMakers. The functions capture nothing, so
// copies of them can go to the worker and run there without this window.
TLLibraryTileMakers engineTileMakers() {
    TLLibraryTileMakers m;
    m.videoProperties = [](const std::string& path) {
        TLClipProperties p;
        // getVideoProperties fills plain ints here, so they are copied into the 64-bit fields at
        // the end.
        int scale = 0, w = 0, h = 0;
        getVideoProperties(path, &p.timeValue, &scale, &w, &h);
        // Tiles are scheduled over the frames the package holds, not what its "Info.plist" claims.
        if (p.timeValue > 1) {
            if (auto info = readClipInfo(path)) {
                const int64_t present = clipFramesPresent(path, *info);
                if (present < p.timeValue)
                    logLine("clip %s declares %lld frames and holds %lld", path.c_str(), (long long)p.timeValue,
                            (long long)present);
                // A clip that declares 300 frames but holds 240 is scheduled over 240. If its info
                // can not be read, the declared count stands.
                p.timeValue = present;
            }
        }
        p.timeScale = scale;
        p.width = w;
        p.height = h;
        return p;
    };
    m.clipFrame = [](const std::string& clip, const TLLibraryTileSettings& s, TimePair t, int& rw, int& rh) {
        return makeVideoFrameForLibraryFromTLClip(clip, s.newRatioX, s.newRatioY, s.thumbWidth(), s.newThumbLayout, t,
                                                  &rw, &rh, s.marginPcnt);
    };
    m.picture = [](const std::string& path, const TLLibraryTileSettings& s, int& rw, int& rh) {
        return makePicForLibrary(path, s.newRatioX, s.newRatioY, s.thumbWidth(), s.newThumbLayout, &rw, &rh,
                                 s.marginPcnt);
    };
    m.cropRect = [](const TLLibraryTileSettings& s, int rw, int rh) {
        return makeRectForLibrary(nullptr, s.newRatioX, s.newRatioY, s.newThumbLayout, rw, rh, s.marginPcnt);
    };
    return m;
}

} // namespace tl
