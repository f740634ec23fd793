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

#include "engine/TLPicLibRec.h"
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

// The records of an export of used or unused tiles: a library record is used when a mosaic cell
// that holds a tile (not one showing its plan sample) has its picture name, ignoring case. Each
// record once, in ascending order of picture name; one sorted walk over both lists.
std::vector<TLPicLibRecPtr> selectRecordsForExport(const std::vector<TLPicLibRecPtr>& library,
                                                   const std::vector<TLPicLibRecPtr>& mosaic, bool used);

// The inputs of one export, taken from the matrix when it starts.
struct TLTileExportJob {
    std::shared_ptr<const std::vector<TLPicLibRecPtr>> library;
    std::shared_ptr<const std::vector<TLPicLibRecPtr>> mosaic;  // nullptr without a project
    int aspectRatioX = 0, aspectRatioY = 0, scanSampleW = 0, scanSampleH = 0;
    std::string libNameForExport;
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

// Whether a file to index is a clip (a clip package or frame folder) rather than a still picture.
bool isClipPath(const std::string& path);
// The counter line: "%ld video clips", and the still pictures counted apart when there are any.
std::string fileCounterLine(long clips, long stills);

// The end alert's line about files that gave no tile ("" for none), and its details: one path a
// line, then how many more were left out of the list.
std::string skippedFilesNote(int count);
std::string skippedFilesDetails(const std::vector<std::string>& paths, int count);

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
    const TLLibraryTileMakers& tileMakers() const { return makers_; }
    TLMatrix* matrix() const { return oTLMatrix_; }
    TLAlbumListLoader* albumListLoader() const { return albums_; }
    // Cores used by the next job (0: all).
    void setThreads(int threads) { threads_ = threads; }

    // --- Sources and settings (main thread; fixed while a job runs) ----------------------------
    std::vector<TLLibSourceRecPtr>& imageFoldersArray() { return imageFoldersArray_; }
    const std::vector<TLLibSourceRecPtr>& imageFoldersArray() const { return imageFoldersArray_; }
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
    // The status line for what is checked now: red when nothing is (main thread).
    void validateStatusText();

    // --- The job -------------------------------------------------------------------------------
    // Make Library: the checks, the save panel, then the worker. False when no job started.
    bool makeNewLibrary();
    // Starts the job for a chosen path (what makeNewLibrary does after its panel). False, with an
    // alert, for the path of the open library; false when a job runs.
    bool startMakingLibrary(const std::string& path);
    // The worker's body (public for tests that run it on their own thread). It keeps a Stop asked
    // for before it began: a job's starter clears the flag before the worker starts, so that a
    // Stop pressed as the job starts is not lost.
    void makeLibararyFromArrayAndSave(const TLNewLibraryJob& job);
    // Stop: the job finishes the file it samples and writes nothing.
    void stopMakingProcess() { stopMakingFlag_.store(true); }
    void clearStopMakingFlag() { stopMakingFlag_.store(false); }
    bool stopMakingFlag() const { return stopMakingFlag_.load(); }
    bool isMaking() const { return worker_.isRunning(); }
    void join() { worker_.join(); }

    // --- Used and unused tiles --------------------------------------------------------------------
    // A save panel for a tile library with the given title, in lastFolderForSaving; nullopt on Cancel.
    std::optional<std::string> fileNameFromSavePanelWithName(const std::string& title) const;
    const std::string& libNameForExport() const { return libNameForExport_; }
    void setLibNameForExport(std::string path) { libNameForExport_ = std::move(path); }
    // The sheet's two export buttons: the panel, then the worker. False when none started.
    bool exportUsedRecords();
    bool exportNotUsedRecords();
    // Starts an export to a chosen path. False, with an alert, without an open library or for the
    // open library's own file; false while a job runs.
    bool startExportingRecords(const std::string& path, bool used);
    // The workers' bodies (public for tests that run them on their own thread).
    void exportUsedRecordsAndSave(const TLTileExportJob& job);
    void exportNotUsedRecordsAndSave(const TLTileExportJob& job);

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
    // Their paths, the first kMaxListedSkippedFiles of them.
    const std::vector<std::string>& lastSkippedPaths() const { return lastSkippedPaths_; }
    static constexpr size_t kMaxListedSkippedFiles = 200;

    struct Alive;

private:
    struct ScanResult {
        bool stopped = false;
        int records = 0;
        int skippedFiles = 0;
        std::vector<std::string> skippedPaths;
    };
    ScanResult scanPicsFromArray(const std::vector<TLIPhotoFileRecPtr>& files, const TLNewLibraryJob& job,
                                 TLLibraryFileWriter& writer);
    Outcome saveLibraryToNewName(const TLNewLibraryJob& job, const ScanResult& scan, TLLibraryFileWriter& writer);
    void afterLibrarySaved(const std::string& path);
    void afterLibraryExportedAndSaved(const std::string& path);
    // The end alert's default button: the sheet ends and the new file becomes the open library.
    void offerToOpenLibrary(const std::string& message, const std::string& path, const std::string& note = "",
                            const std::string& details = "");
    void openMadeLibrary(const std::string& path);
    bool refuseOpenLibrary(const std::string& path);
    void exportRecordsAndSave(const TLTileExportJob& job, bool used);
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
    std::string libNameForExport_;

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
    std::vector<std::string> lastSkippedPaths_;

    std::atomic<bool> stopMakingFlag_{false};
    std::shared_ptr<Alive> alive_;
    WorkerJob worker_;  // last: joined before the fields above go
};

} // namespace tl
