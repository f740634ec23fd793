// The used and unused tiles of the open mosaic, saved as a tile library of their own: the records
// are chosen by picture name on a worker, written through the library writer (a temporary file
// renamed at the end) and offered for opening like a new library.
#include <algorithm>
#include <exception>

#include "engine/TLLibraryFileWriter.h"
#include "engine/TLMatrix.h"
#include "library/TLNewLibrary.h"
#include "platform/desktop/Alerts.h"
#include "platform/foundation/CaseFold.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/StringFormat.h"

namespace tl {

namespace {
const char* kExportingText = "Tilvane exporting video clips. Please wait... If you want to stop export, pless Stop button.";
} // namespace

// Both lists are put in case-insensitive name order and walked once side by side, so the pass
// relies on comparePicName ordering names just as compareCaseInsensitive does. With library b, A,
// c and mosaic names C, a, the used set is A, c and the unused set is b; the result is in name
// order, not library order.
std::vector<TLPicLibRecPtr> selectRecordsForExport(const std::vector<TLPicLibRecPtr>& library,
                                                   const std::vector<TLPicLibRecPtr>& mosaic, bool used) {
    std::vector<TLPicLibRecPtr> sorted;
    sorted.reserve(library.size());
    for (const auto& r : library)
        if (r) sorted.push_back(r);
    // Stable, so records whose names compare equal keep their library order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const TLPicLibRecPtr& a, const TLPicLibRecPtr& b) { return a->comparePicName(*b) < 0; });
    // Names the mosaic shows; a cell showing its plan sample holds no tile.
    std::vector<std::string_view> names;
    // These are views, not copies: the mosaic's name strings must stay unchanged until the
    // function returns, so the caller holds the cell lock across the call.
    names.reserve(mosaic.size());
    for (const auto& cell : mosaic)
        if (cell && cell->libraryNumber() != TLPicLibRec::kEmptyCell && !cell->picName().empty())
            names.push_back(cell->picName());
    std::sort(names.begin(), names.end(),
              [](std::string_view a, std::string_view b) { return compareCaseInsensitive(a, b) < 0; });

    std::vector<TLPicLibRecPtr> out;
    size_t j = 0;
    for (auto& rec : sorted) {
        while (j < names.size() && compareCaseInsensitive(names[j], rec->picName()) < 0) ++j;
        const bool isUsed = j < names.size() && compareCaseInsensitive(names[j], rec->picName()) == 0;
        // The move empties only the local sorted list; the library keeps its own pointer.
        if (isUsed == used) out.push_back(std::move(rec));
    }
    return out;
}

bool TLNewLibrary::exportUsedRecords() {
    // Checked before the panel opens, so a running job brings up no panel; startExportingRecords
    // checks again after the path has been chosen.
    if (isMaking()) return false;
    auto path = fileNameFromSavePanelWithName("Save Used Tiles as Tilvane Library");
    return path && startExportingRecords(*path, true);
}

bool TLNewLibrary::exportNotUsedRecords() {
    if (isMaking()) return false;
    auto path = fileNameFromSavePanelWithName("Save Unused Tiles as Tilvane Library");
    return path && startExportingRecords(*path, false);
}

// Gathers what the worker needs into a job before the thread starts. A missing mosaic is let
// through: no record then counts as used, so a used export holds none and an unused export holds
// the whole library.
bool TLNewLibrary::startExportingRecords(const std::string& path, bool used) {
    if (isMaking()) return false;
    TLTileExportJob job;
    if (oTLMatrix_) {
        job.library = oTLMatrix_->libraryData();
        job.mosaic = oTLMatrix_->mosaicData();
        job.aspectRatioX = oTLMatrix_->aspectRatioX();
        job.aspectRatioY = oTLMatrix_->aspectRatioY();
        job.scanSampleW = oTLMatrix_->scanSampleW();
        job.scanSampleH = oTLMatrix_->scanSampleH();
    }
    // Without a library there is nothing to choose from, and its header would name no tile aspect.
    if (!job.library || job.aspectRatioX < 1 || job.aspectRatioY < 1 || job.scanSampleW < 1 || job.scanSampleH < 1) {
        runAlert({"No library is open.", "Open a library, and the mosaic made with it, before exporting its tiles.",
                  "OK", "", ""});
        return false;
    }
    if (refuseOpenLibrary(path)) return false;
    setLibNameForExport(path);
    job.libNameForExport = path;
    // Must come before start: a stop left from an earlier job would end this one at once, and
    // clearing later could wipe out a stop meant for this one.
    clearStopMakingFlag();
    // The closure owns the job but only borrows this object, which has to outlive the worker's
    // run.
    return worker_.start([this, job = std::move(job), used] {
        used ? exportUsedRecordsAndSave(job) : exportNotUsedRecordsAndSave(job);
    });
}

void TLNewLibrary::exportUsedRecordsAndSave(const TLTileExportJob& job) { exportRecordsAndSave(job, true); }
void TLNewLibrary::exportNotUsedRecordsAndSave(const TLTileExportJob& job) { exportRecordsAndSave(job, false); }

// Worker body: choose the records, write them one at a time, then hand the result to the main
// thread. The stopped, failed and saved branches all come together again at uiOnProcessStop.
void TLNewLibrary::exportRecordsAndSave(const TLTileExportJob& job, bool used) {
    const std::string name = lastPathComponent(job.libNameForExport);
    uiOnProcessStart();
    setSamplingButtons(true);
    setStatus(kExportingText, false);

    std::vector<TLPicLibRecPtr> chosen;
    {
        // Render and erase workers change records in place; the selection reads names under the lock.
        std::unique_lock<TLMatrix::CellsMutex> lock;
        // Without a matrix the lock stays empty and the block runs unlocked. The braces release it
        // before any file work.
        if (oTLMatrix_) lock = oTLMatrix_->lockCells();
        static const std::vector<TLPicLibRecPtr> none;
        chosen = selectRecordsForExport(job.library ? *job.library : none, job.mosaic ? *job.mosaic : none, used);
    }
    setSamplingButtons(false);

    Outcome outcome = Outcome::kFailed;
    int written = 0;
    // The writer has not been opened yet, so a stop seen here leaves an existing file at the path
    // untouched.
    if (stopMakingFlag_.load()) {
        setStatus(stringWithFormat("Procedure was stopped by user. Library \"%s\" was not saved.", name.c_str()), false);
        outcome = Outcome::kStopped;
    } else {
        setProgress(true, true, 0);
        TLLibraryFileWriter writer;
        // If open fails, ok is false, which skips both the loop and finish and leads straight to
        // discard.
        bool ok = writer.open(job.libNameForExport, TLLibraryHeader{1, 0, job.aspectRatioX, job.aspectRatioY,
                                                                    job.scanSampleW, job.scanSampleH});
        try {
            // A writer failure ends the loop with ok still true; the answer from finish then
            // decides the outcome.
            for (size_t i = 0; ok && i < chosen.size() && !writer.failed(); ++i) {
                Bytes archive;
                {
                    // The lock is taken per record and dropped before the append, so other workers
                    // can reach the cells between records and do not wait for disk writes.
                    std::unique_lock<TLMatrix::CellsMutex> lock;
                    if (oTLMatrix_) lock = oTLMatrix_->lockCells();
                    archive = chosen[i]->archivedData();
                }
                // One record that cannot be archived fails the whole export instead of being left
                // out, which is why a success can report chosen.size() as the number written.
                if (archive.empty()) {
                    logLine("exportRecordsAndSave: record %s could not be archived", chosen[i]->picName().c_str());
                    ok = false;
                    break;
                }
                writer.appendArchived(archive);
            }
            ok = ok && writer.finish();
        } catch (const std::exception& e) {
            logLine("exportRecordsAndSave: stopped by %s", e.what());
            ok = false;
        }
        if (!ok) writer.discard();
        setProgress(false, false, 0);
        if (ok) {
            written = int(chosen.size());
            setStatus(stringWithFormat("%d records were exported to \"%s\". Press Close button quit this window.", written,
                                       name.c_str()),
                      false);
            outcome = Outcome::kSaved;
        } else {
            logLine("exportRecordsAndSave: %s was not written", job.libNameForExport.c_str());
            setStatus(stringWithFormat("Library \"%s\" could not be written. The file that was there is kept.",
                                       name.c_str()),
                      true);
        }
    }
    uiOnProcessStop();
    // A stop that came while the file was written lets it stand, but no alert follows.
    const bool alert = outcome == Outcome::kSaved && !stopMakingFlag_.load();
    const std::string path = job.libNameForExport;
    // The closure holds copies because the job and these locals may be gone when it runs. The
    // last-result fields are set on the main thread, before the alert is offered.
    onMain([outcome, written, path, alert](TLNewLibrary& me) {
        me.lastOutcome_ = outcome;
        me.lastRecordCount_ = written;
        me.lastSkippedFiles_ = 0;
        if (alert) me.afterLibraryExportedAndSaved(path);
    });
}

void TLNewLibrary::afterLibraryExportedAndSaved(const std::string& path) {
    offerToOpenLibrary(stringWithFormat("Exported records were saved to \"%s\".", lastPathComponent(path).c_str()),
                       path);
}

} // namespace tl
