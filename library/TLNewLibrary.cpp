#include "library/TLNewLibrary.h"

#include <tbb/info.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "engine/TLLibraryFileWriter.h"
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
#include "platform/foundation/StringFormat.h"

namespace tl {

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

// One piece of sampling work: one still picture, or up to kFramesPerUnit frames of one clip.
struct Unit {
    size_t file = 0;
    bool lastOfFile = true;
    bool clip = false;
    std::shared_ptr<const TLClipFrameSchedule> schedule;
    TimePair clipDuration;
    int32_t kBegin = 0;
    int32_t kEnd = 0;
    std::string why;  // why a file gives nothing, when it is known before sampling

    struct Made {
        Bytes archive;
        PictureRef tile;
    };
    std::vector<std::optional<Made>> frames;  // one per frame (or the one picture); empty when none came
};
using UnitPtr = std::shared_ptr<Unit>;

bool settingsUsable(const TLLibraryTileSettings& s) {
    return s.newRatioX >= 1 && s.newRatioY >= 1 && s.newSamplingX >= 1 && s.newSamplingY >= 1 &&
           int64_t(s.newSamplingX) * s.newSamplingY <= (int64_t(1) << 24) && s.newThumbSize <= 4096 &&
           s.marginPcnt >= 0 && s.marginPcnt < 100;
}

std::optional<Unit::Made> archiveTile(const PicturePtr& pic, const std::string& picName, TimePair time,
                                      TimePair duration, int realW, int realH, const TLLibraryTileSettings& s,
                                      const TLLibraryTileMakers& makers, const std::optional<std::string>& larger) {
    if (!pic || pic->isEmpty() || realW <= 0 || realH <= 0) return std::nullopt;
    TLPicLibRec rec;
    rec.setAllFieldsPic(*pic, picName, time, time, duration, Size{double(realW), double(realH)},
                        makers.cropRect(s, realW, realH), s.newSamplingX, s.newSamplingY);
    if (!rec.scanData()) return std::nullopt;
    rec.setLargerImagePath(larger);
    Unit::Made made;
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
    return f.largerImagePath().value_or(std::string());
}

void sampleUnit(Unit& u, const TLIPhotoFileRec& f, const TLLibraryTileSettings& s, const TLLibraryTileMakers& makers) {
    if (!u.clip) {
        const std::string src = stillSource(f);
        int rw = -1, rh = -1;
        PicturePtr pic = src.empty() ? nullptr : makers.picture(src, s, rw, rh);
        u.frames.push_back(archiveTile(pic, src, TimePair{}, TimePair{}, rw, rh, s, makers, f.largerImagePath()));
        return;
    }
    const std::string& path = *f.imagePath();
    for (int32_t k = u.kBegin; k < u.kEnd; ++k) {
        const TimePair t = u.schedule->frameTime(k);
        int rw = -1, rh = -1;
        PicturePtr pic = makers.clipFrame(path, s, t, rw, rh);
        u.frames.push_back(archiveTile(pic, path, t, u.clipDuration, rw, rh, s, makers, std::nullopt));
    }
}

} // namespace

TLNewLibrary::TLNewLibrary() : makers_(engineTileMakers()), alive_(std::make_shared<Alive>(Alive{this})) {}

TLNewLibrary::~TLNewLibrary() {
    worker_.stopAndJoin(&stopMakingFlag_);
    alive_.reset();
}

void TLNewLibrary::onMain(std::function<void(TLNewLibrary&)> fn) {
    std::weak_ptr<Alive> weak = alive_;
    NotificationCenter::defaultCenter().performOnMainThread([weak, fn = std::move(fn)]() {
        if (auto a = weak.lock()) fn(*a->self);
    });
}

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

void TLNewLibrary::setInterfaceFlags(bool disabled) {
    onMain([disabled](TLNewLibrary& me) {
        me.disableFolderTable_ = me.disableIPhotoTable_ = me.disableFolderButtons_ = me.disableMakeButton_ =
            me.disableCloseButton_ = me.disableMainControls_ = me.disableAdvancedControls_ = disabled;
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

void TLNewLibrary::refreshImageCounter() {
    neededFilesArray_ = makeArrayOfImageFiles();
    if (view_) view_->filesTableChanged();
    fileCounterText_ = stringWithFormat("%ld video clips", long(neededFilesArray_.size()));
    if (view_) view_->fileCounterChanged();
}

// Starting -----------------------------------------------------------------------------------------

bool TLNewLibrary::isOpenLibrary(const std::string& path) const {
    if (!oTLMatrix_ || !oTLMatrix_->libraryData()) return false;
    auto open = oTLMatrix_->libraryName();
    if (!open || open->empty()) return false;
    std::error_code e1, e2;
    const fs::path a = fs::weakly_canonical(path, e1);
    const fs::path b = fs::weakly_canonical(*open, e2);
    if (e1 || e2) return fs::path(path).lexically_normal() == fs::path(*open).lexically_normal();
    return a == b;
}

bool TLNewLibrary::makeNewLibrary() {
    if (isMaking()) return false;
    if (countCheckedFolders() < 1) {
        runAlert({"No folders or albums selected",
                  "Please mark folders and/or albums that you want to include in the new library with checkboxes.",
                  "OK", "", ""});
        return false;
    }
    FilePanelRequest panel;
    panel.title = "Save Tilvane Library";
    panel.allowedFileTypes = {"tlvlib"};
    panel.allowsOtherFileTypes = false;
    panel.canCreateDirectories = true;
    panel.directory = lastFolderForSaving_;
    auto path = runSavePanel(panel);
    if (!path || path->empty()) return false;
    return startMakingLibrary(*path);
}

bool TLNewLibrary::startMakingLibrary(const std::string& path) {
    if (isMaking()) return false;
    // The open library's records point into memory the main window draws; its file is not replaced
    // under it.
    if (isOpenLibrary(path)) {
        runAlert({stringWithFormat("Library \"%s\" is open.", lastPathComponent(path).c_str()),
                  "The library that is open in the main window can not be replaced. Please choose another name for "
                  "the new library.",
                  "OK", "", ""});
        return false;
    }
    newLibName_ = path;
    TLNewLibraryJob job;
    job.sources = checkedSources();
    job.settings = settings_;
    job.newLibName = path;
    job.threads = threads_;
    stopMakingFlag_.store(false);
    return worker_.start([this, job = std::move(job)] { makeLibararyFromArrayAndSave(job); });
}

// The job ------------------------------------------------------------------------------------------

void TLNewLibrary::makeLibararyFromArrayAndSave(const TLNewLibraryJob& job) {
    stopMakingFlag_.store(false);
    uiOnProcessStart();
    setStatus(kCountingText, false);
    setProgress(true, true, 0);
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
    if (!settingsUsable(job.settings)) {
        logLine("makeLibararyFromArrayAndSave: tile settings %d:%d, %dx%d, width %d, margin %g refused",
                job.settings.newRatioX, job.settings.newRatioY, job.settings.newSamplingX, job.settings.newSamplingY,
                job.settings.newThumbSize, double(job.settings.marginPcnt));
        setStatus(stringWithFormat("Library \"%s\" was not made: the tile settings are not valid.", name.c_str()), true);
        outcome = Outcome::kFailed;
    } else if (!writer.open(job.newLibName, TLLibraryHeader{1, 0, job.settings.newRatioX, job.settings.newRatioY,
                                                            job.settings.newSamplingX, job.settings.newSamplingY})) {
        setStatus(stringWithFormat("Library \"%s\" could not be written. Please choose a folder you can write to.",
                                   name.c_str()),
                  true);
        outcome = Outcome::kFailed;
    } else {
        scan = scanPicsFromArray(*files, job, writer);
        outcome = saveLibraryToNewName(job, scan, writer);
    }
    uiOnProcessStop();
    const std::string path = job.newLibName;
    onMain([outcome, scan, path](TLNewLibrary& me) {
        me.lastOutcome_ = outcome;
        me.lastRecordCount_ = scan.records;
        me.lastSkippedFiles_ = scan.skippedFiles;
        if (outcome == Outcome::kSaved) me.afterLibrarySaved(path);
    });
}

TLNewLibrary::ScanResult TLNewLibrary::scanPicsFromArray(const std::vector<TLIPhotoFileRecPtr>& files,
                                                         const TLNewLibraryJob& job, TLLibraryFileWriter& writer) {
    ScanResult result;
    const TLLibraryTileSettings s = job.settings;
    const TLLibraryTileMakers makers = makers_;
    const size_t N = files.size();
    setProgress(true, false, 0);
    onMain([](TLNewLibrary& me) {
        me.disableMakeButton_ = true;
        me.enableStopButton_ = true;
        if (me.view_) me.view_->interfaceStateChanged();
    });
    if (!makers.complete()) logLine("makeLibararyFromArrayAndSave: no tile makers; no file gives a tile");

    // Input: the files in order, cut into units; the stop flag is read before each file.
    size_t nextFile = 0;
    UnitPtr pendingClip;  // the clip being cut into units
    int lastPercent = -1;
    auto feed = [&](tbb::flow_control& fc) -> UnitPtr {
        if (pendingClip) {
            auto u = std::make_shared<Unit>(*pendingClip);
            u->frames.clear();
            u->kBegin = pendingClip->kEnd;
            u->kEnd = std::min(u->schedule->count(), u->kBegin + kFramesPerUnit);
            u->lastOfFile = u->kEnd == u->schedule->count();
            pendingClip = u->lastOfFile ? nullptr : u;
            return u;
        }
        if (nextFile >= N || stopMakingFlag_.load()) {
            result.stopped = nextFile < N;
            fc.stop();
            return nullptr;
        }
        const size_t i = nextFile++;
        const int percent = int(double(i) * 100.0 / double(N));
        if (percent != lastPercent) {
            lastPercent = percent;
            setProgress(true, false, percent);
        }
        auto u = std::make_shared<Unit>();
        u->file = i;
        const TLIPhotoFileRec& f = *files[i];
        const TLLibraryFileKind kind = makers.complete() ? libraryFileKind(f) : TLLibraryFileKind::kNone;
        if (kind == TLLibraryFileKind::kNone) {
            u->why = makers.complete() ? "not a clip or a picture" : "no tile makers";
            return u;
        }
        if (kind == TLLibraryFileKind::kPicture) {
            u->kEnd = 1;
            return u;
        }
        const TLClipProperties p = makers.videoProperties(*f.imagePath());
        auto schedule = std::make_shared<TLClipFrameSchedule>(
            TLClipFrameSchedule::forClip(p.timeValue, p.timeScale, s.clipSampling));
        if (schedule->empty()) {
            u->why = schedule->why();
            return u;
        }
        u->clip = true;
        u->schedule = schedule;
        u->clipDuration = makeTime(p.timeValue, p.timeScale);
        u->kEnd = std::min(schedule->count(), kFramesPerUnit);
        u->lastOfFile = u->kEnd == schedule->count();
        if (!u->lastOfFile) pendingClip = u;
        return u;
    };
    auto sample = [&](UnitPtr u) -> UnitPtr {
        if (u->kEnd > u->kBegin) sampleUnit(*u, *files[u->file], s, makers);
        return u;
    };
    // Output: records appended in file and frame order; counter and preview handed to the sheet.
    int c = 0;
    int fileRecords = 0;
    std::string lastCounter;
    auto store = [&](UnitPtr u) {
        for (auto& made : u->frames) {
            PictureRef shown;
            if (made) {
                writer.appendArchived(made->archive);
                ++c;
                ++fileRecords;
                shown = made->tile;
            }
            if (c % 5 == 0) {
                std::string text = stringWithFormat("%d / %d (%d)", int(u->file + 1), int(N), c);
                if (text != lastCounter) {
                    lastCounter = text;
                    onMain([text](TLNewLibrary& me) {
                        me.fileCounterText_ = text;
                        if (me.view_) me.view_->fileCounterChanged();
                    });
                }
            }
            if (c % 42 == 0 && shown) {
                onMain([shown](TLNewLibrary& me) {
                    me.preview_ = shown;
                    if (me.view_) me.view_->previewChanged();
                });
            }
        }
        if (u->lastOfFile) {
            if (fileRecords == 0) {
                const auto& name = files[u->file]->actualPicFileName();
                logLine("makeLibararyFromArrayAndSave: %s gives no tile (%s); skipped", name ? name->c_str() : "(nil)",
                        u->why.empty() ? "no picture could be made" : u->why.c_str());
                ++result.skippedFiles;
            }
            fileRecords = 0;
        }
        u->frames.clear();
    };

    const int threads = job.threads > 0 ? job.threads : tbb::info::default_concurrency();
    tbb::task_arena arena(threads);
    arena.execute([&] {
        tbb::parallel_pipeline(size_t(threads) * 4,
                               tbb::make_filter<void, UnitPtr>(tbb::filter_mode::serial_in_order, feed) &
                                   tbb::make_filter<UnitPtr, UnitPtr>(tbb::filter_mode::parallel, sample) &
                                   tbb::make_filter<UnitPtr, void>(tbb::filter_mode::serial_in_order, store));
    });
    result.records = c;
    onMain([](TLNewLibrary& me) {
        me.disableMakeButton_ = false;
        me.enableStopButton_ = false;
        if (me.view_) me.view_->interfaceStateChanged();
    });
    setProgress(false, false, 0);
    return result;
}

TLNewLibrary::Outcome TLNewLibrary::saveLibraryToNewName(const TLNewLibraryJob& job, const ScanResult& scan,
                                                          TLLibraryFileWriter& writer) {
    const std::string name = lastPathComponent(job.newLibName);
    if (scan.stopped || stopMakingFlag_.load()) {
        writer.discard();
        setStatus(stringWithFormat("Procedure was stopped by user. Library \"%s\" was not saved.", name.c_str()), true);
        return Outcome::kStopped;
    }
    setProgress(true, true, 0);
    const bool ok = writer.finish();
    setProgress(false, false, 0);
    if (!ok) {
        setStatus(stringWithFormat("Library \"%s\" could not be written. The file that was there is kept.", name.c_str()),
                  true);
        return Outcome::kFailed;
    }
    if (scan.skippedFiles > 0)
        logLine("makeLibararyFromArrayAndSave: %d of the files gave no tile", scan.skippedFiles);
    setStatus(stringWithFormat("Library \"%s\" was created and saved. Press Close button quit this window.", name.c_str()),
              false);
    return Outcome::kSaved;
}

void TLNewLibrary::afterLibrarySaved(const std::string& path) {
    const std::string name = lastPathComponent(path);
    const int answer = runAlert({stringWithFormat("Library \"%s\" was saved.", name.c_str()),
                                 "Close New Library screen and open the library for following mosaic creation? Or do "
                                 "you like to make one more new libary?",
                                 "Open the library and make mosaic", "Make one more libray", ""});
    if (answer != kAlertDefaultReturn) return;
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

TLLibraryTileMakers engineTileMakers() {
    TLLibraryTileMakers m;
    m.videoProperties = [](const std::string& path) {
        TLClipProperties p;
        int scale = 0, w = 0, h = 0;
        getVideoProperties(path, &p.timeValue, &scale, &w, &h);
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
