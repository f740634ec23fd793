/*
 * Builds a list of source pictures and turns it into mosaic JPEGs on a worker thread, one picture
 * at a time through the shared matrix. Paths enter the list through addPaths, which filters, sorts
 * and removes duplicates. mosaicAllImagesAction checks the folder, list and library, then hands
 * run a Job copied from the current fields, so later edits do not reach a running job. run loads,
 * plans, renders and saves each picture and reports through setStatus. Stopping is cooperative:
 * stopBatch_ is tested between steps, and the matrix's own stop flag interrupts a render. The
 * status and preview cross threads under mutex_, while the counters and flags are atomics.
 */
#include "output/TLBatchPanelController.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <system_error>

#include "engine/TLMatrix.h"
#include "engine/clips/TLTilePictures.h"
#include "library/TLLibraryFiles.h"
#include "platform/desktop/Alerts.h"
#include "platform/desktop/FilePanels.h"
#include "platform/desktop/Workspace.h"
#include "platform/foundation/CaseFold.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/StringFormat.h"

namespace tl {
namespace fs = std::filesystem;

bool qdImageTypeByExt(const std::string& path) { return libraryFileKindOfPath(path) == TLLibraryFileKind::kPicture; }

namespace {

// The matrix's grid and view settings, put back however a picture's steps end.
class ViewSettingsGuard {
public:
    explicit ViewSettingsGuard(TLMatrix& m)
        : m_(m), grid_(m.addGridLines()), width_(m.gridLinesWidth()), color_(m.gridColor()), mode_(m.mosaicViewMode()) {}
    ~ViewSettingsGuard() {
        m_.setAddGridLines(grid_);
        m_.setGridLinesWidth(width_);
        m_.setGridColor(color_);
        m_.setMosaicViewMode(mode_);
    }
    ViewSettingsGuard(const ViewSettingsGuard&) = delete;
    ViewSettingsGuard& operator=(const ViewSettingsGuard&) = delete;

private:
    // A reference, not a copy: the matrix must outlive the guard.
    TLMatrix& m_;
    bool grid_;
    int width_;
    // Optional, so a matrix that had no grid colour gets "none" back rather than some default
    // colour.
    std::optional<TLColor> color_;
    int mode_;
};

void okAlert(const char* message, const char* informative) {
    AlertRequest a;
    a.messageText = message;
    a.informativeText = informative;
    a.defaultButton = "OK";
    runAlert(a);
}

// The error_code overload keeps a failing lookup from throwing; a path that cannot be examined
// reads as absent. isFolder works the same way.
bool exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

bool isFolder(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

} // namespace

TLBatchPanelController::TLBatchPanelController(TLMatrix& matrix) : matrix_(matrix) { setStatus(countText()); }

TLBatchPanelController::~TLBatchPanelController() {
    // Stop first, then join: without the stop the join would wait for the whole remaining list.
    // The join must end before the members go, because the worker's lambda uses this object
    // through its captured pointer.
    stopBatchAction();
    worker_.join();
}

// --- The list ----------------------------------------------------------------------------------

void TLBatchPanelController::addFileToArray(const std::string& path) {
    if (qdImageTypeByExt(path)) images_.push_back(path);
}

void TLBatchPanelController::addFolderToArray(const std::string& path) {
    walkImageFolder(path, [this](const std::string& file) { images_.push_back(file); });
}

// The result tells whether something existed, not whether the list grew: an existing text file
// gives true, yet addFileToArray leaves it out.
bool TLBatchPanelController::addPaths(const std::vector<std::string>& paths) {
    bool any = false;
    for (const auto& path : paths) {
        if (!exists(path)) continue;
        any = true;
        if (isFolder(path))
            addFolderToArray(path);
        else
            addFileToArray(path);
    }
    uniquePics();
    setStatus(countText());
    return any;
}

// One acceptable path is enough to take a mixed drop, since addPaths filters out the rest
// afterwards.
bool TLBatchPanelController::validateDrop(const std::vector<std::string>& paths) const {
    return std::any_of(paths.begin(), paths.end(), [](const std::string& p) {
        return exists(p) && (isFolder(p) || qdImageTypeByExt(p));
    });
}

void TLBatchPanelController::uniquePics() {
    // Equal paths must become neighbours for the pass below, which compares each path with the
    // last one kept. The stable sort makes the survivor the one added first: "/p/B.jpg" followed
    // by "/p/b.JPG" leaves "/p/B.jpg".
    std::stable_sort(images_.begin(), images_.end(),
                     [](const std::string& a, const std::string& b) { return compareCaseInsensitive(a, b) < 0; });
    std::vector<std::string> kept;
    kept.reserve(images_.size());
    for (auto& path : images_)
        if (kept.empty() || !equalsCaseInsensitive(kept.back(), path)) kept.push_back(std::move(path));
    images_ = std::move(kept);
}

void TLBatchPanelController::clearAllList() {
    images_.clear();
    setStatus(countText());
}

void TLBatchPanelController::removeSelectedFromList(const std::vector<int>& rows) {
    // Rows are indexes into the list in its present order, so they must be taken after the last
    // sort. The set absorbs repeated rows, and a row outside the list matches nothing.
    const std::set<int> drop(rows.begin(), rows.end());
    std::vector<std::string> kept;
    for (size_t i = 0; i < images_.size(); ++i)
        if (!drop.count(int(i))) kept.push_back(images_[i]);
    images_ = std::move(kept);
    setStatus(countText());
}

std::string TLBatchPanelController::countText() const {
    return stringWithFormat("%d File(s) to process", int(images_.size()));
}

void TLBatchPanelController::addImagesDialogue() {
    FilePanelRequest r;
    r.title = "Select images and/or folders with images";
    r.allowedFileTypes = {"jpg", "jpeg", "tif", "tiff", "gif", "png"};
    const auto files = runOpenPanelForFiles(r);
    if (!files.empty()) addPaths(files);
}

void TLBatchPanelController::addFolderDialogue() {
    FilePanelRequest r;
    r.title = "Select images and/or folders with images";
    r.canChooseDirectories = true;
    if (auto folder = runOpenPanel(r)) addPaths({*folder});
}

void TLBatchPanelController::selectOutputFolderDialogue() {
    FilePanelRequest r;
    r.title = "Select folder to save mosaic images";
    r.canChooseDirectories = true;
    r.canCreateDirectories = true;
    r.directory = batchOutPath_;
    // Cancelling leaves the old folder in place, which is why mosaicAllImagesAction tests the path
    // again after this panel.
    if (auto folder = runOpenPanel(r)) batchOutPath_ = *folder;
    changed();
}

void TLBatchPanelController::showOutputFolderInFinder() const {
    if (!batchOutPath_.empty()) workspace()->selectFile(batchOutPath_);
}

void TLBatchPanelController::showHelp() const { workspace()->openHelpAnchor("helpBatchMosaicJob"); }

// --- Options and sizes -------------------------------------------------------------------------

void TLBatchPanelController::prepareToShow(float colorCorrection, float colorBlending) {
    const int cols = matrix_.numberOfColumns(), rows = matrix_.numberOfRows();
    // The product is taken in 64 bits so that large grids cannot overflow an int. A 1 x 1 or empty
    // matrix gives less than 2 and falls back to 30 x 30.
    if (int64_t(cols) * rows < 2) {
        xTiles_ = 30;
        yTiles_ = 30;
    } else {
        xTiles_ = cols;
        yTiles_ = rows;
    }
    colorCorrection_ = colorCorrection;
    colorBlend_ = colorBlending;
    // Reopening the sheet during a job must not replace the progress text with the file count.
    if (!batchIsRunning()) setStatus(countText());
}

// With an aspect ratio of 4:3 and 30 x 30 tiles this is 120 units wide and 90 high; the two give
// the crop's shape, not its pixel size.
int TLBatchPanelController::previewWidthUnits() const { return matrix_.aspectRatioX() * xTiles_; }
int TLBatchPanelController::previewHeightUnits() const { return matrix_.aspectRatioY() * yTiles_; }

PicturePtr TLBatchPanelController::makeBatchPicture(const std::string& path) const {
    const int w = previewWidthUnits(), h = previewHeightUnits();
    if (w < 1 || h < 1) return nullptr;
    // The arguments match those run passes, so the preview shows the crop the job samples. Change
    // both calls together.
    return makePicForLibrary(path, w, h, 6 * w, 4, nullptr, nullptr, 0);
}

int TLBatchPanelController::outputHeightFor(int wUnits, int hUnits, int outW) {
    if (wUnits < 1 || hUnits < 1 || outW < 1) return 0;
    // For 120 x 90 units and a width of 1000 this is 90 x 8.333, rounded to 750.
    const float h = std::round(float(hUnits) * (float(outW) / float(wUnits)));
    // A height beyond what an int holds cannot be written; it fails the export's own size checks.
    return h < float(INT32_MAX) ? int(h) : INT32_MAX;
}

std::optional<std::string> TLBatchPanelController::safeFileNameInDir(const std::string& folder, const std::string& name,
                                                                     const std::string& extension) {
    const fs::path dir(folder);
    std::string candidate = (dir / (name + "." + extension)).string();
    // A dangling link counts as taken too: writing through it would create its target.
    const auto taken = [](const std::string& p) {
        std::error_code ec;
        return fs::exists(fs::symlink_status(p, ec));
    };
    // The loop tests each new candidate before accepting it, so name-1000 still gets its turn; the
    // limit applies only when k reaches 1001.
    for (int k = 1; taken(candidate); ++k) {
        if (k > 1000) return std::nullopt;
        candidate = (dir / stringWithFormat("%s-%d.%s", name.c_str(), k, extension.c_str())).string();
    }
    return candidate;
}

// --- The job -----------------------------------------------------------------------------------

bool TLBatchPanelController::mosaicAllImagesAction() {
    if (batchIsRunning()) return false;
    // Clears the request left by an earlier stop; otherwise run would leave its loop before the
    // first picture.
    stopBatch_.store(false);
    if (batchOutPath_.empty()) selectOutputFolderDialogue();
    if (batchOutPath_.empty() || !isFolder(batchOutPath_)) {
        okAlert("Invalid output path",
                "Please select valid folder where you want to save mosaic created with this batch procedure.");
        return false;
    }
    if (images_.empty()) {
        okAlert("No image files for batch job", "Please add images that you want to batch process to image file list.");
        return false;
    }
    // Every mosaic is made of the open library's tiles: without one the job would write empty pictures.
    const auto library = matrix_.libraryData();
    if (!library || library->empty()) {
        okAlert("No tile library is open",
                "Please open or make a tile library first: every batch mosaic is made from its tiles.");
        return false;
    }
    // Set before the thread starts, so a second call is turned away even if the worker has not run
    // yet. If the start fails, the flag is taken back below.
    running_.store(true);
    // stopBatchAction leaves this flag raised on the matrix, so it has to be lowered before new
    // rendering.
    matrix_.setStopRendering(false);
    changed();
    // The capture calls jobFromFields on the calling thread, before the worker exists, so the
    // worker does not read the editable fields.
    if (!worker_.start([this, job = jobFromFields()] { run(job); })) {
        running_.store(false);
        changed();
        return false;
    }
    return true;
}

void TLBatchPanelController::stopBatchAction() {
    // The flag goes up before the render is interrupted: when the render returns early, run
    // already sees the stop and does not save a partial mosaic.
    stopBatch_.store(true);
    // Without a running batch the matrix is left alone, so closing an idle sheet does not stop
    // other rendering.
    if (batchIsRunning()) matrix_.setStopRendering(true);
}

void TLBatchPanelController::closeSheet() { stopBatchAction(); }

void TLBatchPanelController::waitForJob() { worker_.join(); }

std::string TLBatchPanelController::statusText() const {
    std::lock_guard lock(mutex_);
    return status_;
}

PicturePtr TLBatchPanelController::previewPicture() const {
    std::lock_guard lock(mutex_);
    return preview_;
}

void TLBatchPanelController::setPreviewPicture(PicturePtr picture) {
    {
        std::lock_guard lock(mutex_);
        preview_ = std::move(picture);
    }
    changed();
}

void TLBatchPanelController::setStatus(std::string text) {
    {
        // The lock ends with this block, before changed(): mutex_ is not recursive, and a listener
        // that reads statusText takes it again.
        std::lock_guard lock(mutex_);
        status_ = std::move(text);
    }
    changed();
}

void TLBatchPanelController::changed() {
    // stateChanged_ is read here without a lock, also from the worker, so set it before a job
    // starts.
    if (!stateChanged_) return;
    NotificationCenter::defaultCenter().performOnMainThread(stateChanged_);
}

TLBatchPanelController::Job TLBatchPanelController::jobFromFields() const {
    // The values follow the order of Job's members, and many are ints, so a swapped pair would
    // still compile. The height starts at 0 because it is computed from the job's own units on the
    // next line.
    Job job{images_, batchOutPath_, xTiles_, yTiles_, previewWidthUnits(), previewHeightUnits(), outputWidth_, 0,
            useCorrections_, addGrid_, colorCorrection_, colorBlend_};
    job.outH = outputHeightFor(job.wUnits, job.hUnits, job.outW);
    return job;
}

void TLBatchPanelController::batchJob() { run(jobFromFields()); }

void TLBatchPanelController::run(const Job& job) {
    running_.store(true);
    processed_.store(0);
    skipped_.store(0);
    const std::vector<std::string>& images = job.images;
    const int total = int(images.size());
    std::string note;  // the last picture that was skipped, and why

    for (int i = 0; i < total && !stopBatch_.load(); ++i) {
        const std::string& path = images[i];
        const int n = i + 1;
        const std::string f = lastPathComponent(path);
        setStatus(stringWithFormat("%d / %d - %s - Opening...", n, total, f.c_str()));
        PicturePtr picture =
            job.wUnits > 0 && job.hUnits > 0 ? makePicForLibrary(path, job.wUnits, job.hUnits, 6 * job.wUnits, 4, nullptr, nullptr, 0)
                                             : nullptr;
        if (picture) setPreviewPicture(picture);
        // The null test comes first, because the plan call dereferences the picture. One bad
        // picture is logged and counted, and the job moves on.
        if (!picture ||
            !matrix_.makePlanFromARGBRep(*picture, job.xTiles, job.yTiles, matrix_.scanSampleW(), matrix_.scanSampleH(),
                                         makeRect(0, 0, picture->width(), picture->height()), path)) {
            logLine("batch: %s could not be opened and sampled; skipped", path.c_str());
            note = stringWithFormat("%s could not be opened.", f.c_str());
            skipped_.fetch_add(1);
            continue;
        }
        if (stopBatch_.load()) break;
        matrix_.setNeedsDisplay();
        if (stopBatch_.load()) break;

        setStatus(stringWithFormat("%d / %d - %s - Rendering...", n, total, f.c_str()));
        matrix_.renderMosaicInThread();
        if (stopBatch_.load()) break;  // the render was cut short: this picture is not saved

        matrix_.setOutputWidth(job.outW);
        matrix_.setOutputHeight(job.outH);
        matrix_.setColorCorrection(job.correction);
        matrix_.setColorBlending(job.blend);
        // Created anew for each picture, so its destructor restores the grid and view mode on
        // every way out of this iteration, including break and continue. The output size,
        // correction and blending set above are not restored.
        ViewSettingsGuard guard(matrix_);
        matrix_.setAddGridLines(job.addGrid);
        matrix_.setGridLinesWidth(1);
        matrix_.setGridColor(TLColor{0, 0, 0, 1});
        matrix_.setMosaicViewMode(job.useCorrections ? 2 : 1);
        if (stopBatch_.load()) break;

        // Only the last extension goes: "beach.png" saves as "beach.jpg", and a later "beach.tif"
        // then becomes "beach-1.jpg".
        const fs::path stem = fs::path(f).stem();
        const auto file = safeFileNameInDir(job.folder, stem.string(), "jpg");
        if (!file) {
            logLine("batch: no free name for %s in %s (name-1 ... name-1000 taken); skipped", f.c_str(), job.folder.c_str());
            note = stringWithFormat("%s: no free file name.", f.c_str());
            skipped_.fetch_add(1);
            continue;
        }
        setStatus(stringWithFormat("%d / %d - %s - Saving...", n, total, f.c_str()));
        matrix_.saveMosaicToJPEGInThread(*file);
        if (matrix_.success()) {
            processed_.fetch_add(1);
        } else if (!stopBatch_.load()) {
            note = stringWithFormat("%s could not be saved.", lastPathComponent(*file).c_str());
            skipped_.fetch_add(1);
        }
    }

    // With three saved and one unreadable the text is "3 - Images were processed. 1 skipped (x.png
    // could not be opened.)"; just the last reason is kept.
    std::string end = stringWithFormat("%d - Images were processed.", processed_.load());
    if (skipped_.load() > 0)
        end += stringWithFormat(" %d skipped (%s)", skipped_.load(), note.c_str());
    // Cleared before the final status, so a listener called for that status already finds the job
    // ended.
    running_.store(false);
    setStatus(end);
}

} // namespace tl
