#pragma once
// The library making job: from the checked sources of the New Library sheet to a new tile-library
// file. makeNewLibrary() checks the sources and asks for the file name on the main thread; the job
// runs on one worker owned by this object, from a snapshot of the sources and tile settings taken
// when it starts. It collects the files, samples every scheduled clip frame and every still
// picture into a TLPicLibRec on all cores (records keep the sorted order of the files), streams
// the records into a temporary file beside the target and renames it only at the end, so a
// stopped or failed job leaves any existing file as it was.
//
// Everything the sheet shows (status line, progress, counter, preview, files table, the enable
// flags) is a field here, changed on the main thread only; the view is told after each change.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/TLIPhotoFileRec.h"
#include "library/TLLibSourceRec.h"
#include "library/TLLibraryTileMakers.h"
#include "platform/foundation/WorkerJob.h"
#include "platform/graphics/Picture.h"

namespace tl {

class TLAlbumListLoader;
class TLMatrix;
class TLLibraryFileWriter;

// What the job tells the sheet; every call arrives on the main thread.
class TLNewLibraryView {
public:
    virtual ~TLNewLibraryView() = default;
    virtual void statusChanged() {}
    virtual void progressChanged() {}
    virtual void fileCounterChanged() {}
    virtual void previewChanged() {}
    virtual void filesTableChanged() {}
    virtual void interfaceStateChanged() {}
    // The end alert's default button: end the sheet and order it out.
    virtual void endSheet() {}
};

// The engine's tile-picture functions.
TLLibraryTileMakers engineTileMakers();

// The inputs of one job, copied when it starts.
struct TLNewLibraryJob {
    std::vector<TLLibSourceRecPtr> sources;  // checked sources only, copies
    TLLibraryTileSettings settings;
    std::string newLibName;
    int threads = 0;  // 0: all cores
    TLLibraryTileMakers makers = engineTileMakers();
};

class TLNewLibrary {
public:
    enum class Outcome { kNone, kSaved, kStopped, kFailed };

    TLNewLibrary();
    ~TLNewLibrary();  // stops and joins a running job
    TLNewLibrary(const TLNewLibrary&) = delete;
    TLNewLibrary& operator=(const TLNewLibrary&) = delete;

    // --- Wiring (main thread) ----------------------------------------------------------------
    void setView(std::shared_ptr<TLNewLibraryView> view) { view_ = std::move(view); }
    void setMatrix(TLMatrix* matrix) { oTLMatrix_ = matrix; }
    void setAlbumListLoader(TLAlbumListLoader* loader) { albums_ = loader; }
    // The tile-picture functions; the engine's by default.
    void setTileMakers(TLLibraryTileMakers makers) { makers_ = std::move(makers); }
    // Cores used by the next job (0: all).
    void setThreads(int threads) { threads_ = threads; }

    // --- Sources and settings (main thread; fixed while a job runs) ----------------------------
    std::vector<TLLibSourceRecPtr>& imageFoldersArray() { return imageFoldersArray_; }
    const TLLibraryTileSettings& tileSettings() const { return settings_; }
    void setTileSettings(const TLLibraryTileSettings& s) { settings_ = s; }
    const std::string& lastFolderForSaving() const { return lastFolderForSaving_; }
    void setLastFolderForSaving(std::string v) { lastFolderForSaving_ = std::move(v); }
    const std::string& newLibName() const { return newLibName_; }

    // Checked folder entries plus checked albums on display.
    int countCheckedFolders() const;
    // Copies of the checked sources: albums on display first, then folders.
    std::vector<TLLibSourceRecPtr> checkedSources() const;
    // The files a library of the checked sources would index (main thread: the counter).
    std::vector<TLIPhotoFileRecPtr> makeArrayOfImageFiles() const;
    void refreshImageCounter();

    // --- The job -------------------------------------------------------------------------------
    // Make Library: the checks, the save panel, then the worker. False when no job started.
    bool makeNewLibrary();
    // Starts the job for a chosen path (what makeNewLibrary does after its panel). False, with an
    // alert, for the path of the open library; false when a job runs.
    bool startMakingLibrary(const std::string& path);
    // The worker's body (public for tests that run it on their own thread).
    void makeLibararyFromArrayAndSave(const TLNewLibraryJob& job);
    // Stop: the job finishes the file it samples and writes nothing.
    void stopMakingProcess() { stopMakingFlag_.store(true); }
    bool stopMakingFlag() const { return stopMakingFlag_.load(); }
    bool isMaking() const { return worker_.isRunning(); }
    void join() { worker_.join(); }

    // --- What the sheet shows (main thread) ------------------------------------------------------
    const std::string& statusHint() const { return statusHint_; }
    bool statusIsRed() const { return statusIsRed_; }
    const std::string& fileCounterText() const { return fileCounterText_; }
    const std::vector<TLIPhotoFileRecPtr>& neededFilesArray() const { return neededFilesArray_; }
    PictureRef previewPicture() const { return preview_; }
    bool progressShown() const { return progressShown_; }
    bool progressIndeterminate() const { return progressIndeterminate_; }
    double progressValue() const { return progressValue_; }
    bool disableMakeButton() const { return disableMakeButton_; }
    bool enableStopButton() const { return enableStopButton_; }
    bool disableFolderTable() const { return disableFolderTable_; }
    bool disableIPhotoTable() const { return disableIPhotoTable_; }
    bool disableFolderButtons() const { return disableFolderButtons_; }
    bool disableCloseButton() const { return disableCloseButton_; }
    bool disableMainControls() const { return disableMainControls_; }
    bool disableAdvancedControls() const { return disableAdvancedControls_; }

    // The last job's end (main thread, after it was handed over).
    Outcome lastOutcome() const { return lastOutcome_; }
    int lastRecordCount() const { return lastRecordCount_; }
    // Files of the last job that gave no tile (each logged).
    int lastSkippedFiles() const { return lastSkippedFiles_; }

    struct Alive;

private:
    struct ScanResult {
        bool stopped = false;
        int records = 0;
        int skippedFiles = 0;
    };
    ScanResult scanPicsFromArray(const std::vector<TLIPhotoFileRecPtr>& files, const TLNewLibraryJob& job,
                                 TLLibraryFileWriter& writer);
    Outcome saveLibraryToNewName(const TLNewLibraryJob& job, const ScanResult& scan, TLLibraryFileWriter& writer);
    void afterLibrarySaved(const std::string& path);
    void uiOnProcessStart();
    void uiOnProcessStop();

    // Hands a change to the main thread; skipped when this object is gone by then.
    void onMain(std::function<void(TLNewLibrary&)> fn);
    void setStatus(std::string text, bool red);
    void setProgress(bool shown, bool indeterminate, double value);
    void setInterfaceFlags(bool disabled);
    void setSamplingButtons(bool sampling);
    bool isOpenLibrary(const std::string& path) const;

    std::shared_ptr<TLNewLibraryView> view_;
    TLMatrix* oTLMatrix_ = nullptr;
    TLAlbumListLoader* albums_ = nullptr;
    TLLibraryTileMakers makers_;
    int threads_ = 0;

    std::vector<TLLibSourceRecPtr> imageFoldersArray_;
    TLLibraryTileSettings settings_;
    std::string lastFolderForSaving_;
    std::string newLibName_;

    std::string statusHint_;
    bool statusIsRed_ = false;
    std::string fileCounterText_ = "No video clips";
    std::vector<TLIPhotoFileRecPtr> neededFilesArray_;
    PictureRef preview_;
    bool progressShown_ = false;
    bool progressIndeterminate_ = false;
    double progressValue_ = 0;
    bool disableMakeButton_ = false;
    bool enableStopButton_ = false;
    bool disableFolderTable_ = false;
    bool disableIPhotoTable_ = false;
    bool disableFolderButtons_ = false;
    bool disableCloseButton_ = false;
    bool disableMainControls_ = false;
    bool disableAdvancedControls_ = false;
    Outcome lastOutcome_ = Outcome::kNone;
    int lastRecordCount_ = 0;
    int lastSkippedFiles_ = 0;

    std::atomic<bool> stopMakingFlag_{false};
    std::shared_ptr<Alive> alive_;
    WorkerJob worker_;  // last: joined before the fields above go
};

} // namespace tl
