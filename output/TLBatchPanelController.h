#pragma once
// The batch job without a window: a list of source pictures turned into mosaics one after another
// with the open library, one JPEG per picture in an output folder. The list (sorted ignoring case,
// without duplicates), the output names and size, the start checks and the worker that drives the
// main matrix through plan, render and JPEG writing all live here; the sheet (BatchSheet) only
// shows the list, the preview and the status and forwards its buttons and drops.
//
// The worker runs on a thread this object owns. It changes only the matrix (which guards its own
// state) and the status, which is read under a lock; stateChanged is called on the main thread.
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/WorkerJob.h"
#include "platform/graphics/Picture.h"

namespace tl {

class TLMatrix;

// Whether a path names a picture the batch takes: jpg, jpeg, tif, tiff, gif or png, in any case.
bool qdImageTypeByExt(const std::string& path);

class TLBatchPanelController {
public:
    explicit TLBatchPanelController(TLMatrix& matrix);
    // Stops a running job and waits for it.
    ~TLBatchPanelController();
    TLBatchPanelController(const TLBatchPanelController&) = delete;
    TLBatchPanelController& operator=(const TLBatchPanelController&) = delete;

    TLMatrix& oTLMatrix() { return matrix_; }
    // Called on the main thread after the status, the running state or the preview changed.
    void setStateChanged(std::function<void()> changed) { stateChanged_ = std::move(changed); }

    // --- The list ----------------------------------------------------------------------------
    const std::vector<std::string>& imagesForJobArray() const { return images_; }
    // Appends the path when it is a picture the batch takes.
    void addFileToArray(const std::string& path);
    // Appends every picture in the folder and the folders below it.
    void addFolderToArray(const std::string& path);
    // The add panels and drops: each existing folder is walked, each existing file added; missing
    // paths are skipped; then the list is cleaned. True when at least one path existed.
    bool addPaths(const std::vector<std::string>& paths);
    // Whether a drop of these paths is taken: at least one exists and is a folder or a picture.
    bool validateDrop(const std::vector<std::string>& paths) const;
    // Sorts ignoring case and keeps one of each run of paths equal ignoring case.
    void uniquePics();
    void clearAllList();
    void removeSelectedFromList(const std::vector<int>& rows);
    // "%d File(s) to process" with the list's count.
    std::string countText() const;

    // The file panels of the sheet's buttons: pictures (several), a folder of pictures, the output
    // folder (an empty path keeps the old one).
    void addImagesDialogue();
    void addFolderDialogue();
    void selectOutputFolderDialogue();
    void showOutputFolderInFinder() const;
    void showHelp() const;

    // --- Options -----------------------------------------------------------------------------
    int xTiles() const { return xTiles_; }
    void setXTiles(int v) { xTiles_ = v; }
    int yTiles() const { return yTiles_; }
    void setYTiles(int v) { yTiles_ = v; }
    bool useCorrections() const { return useCorrections_; }
    void setUseCorrections(bool v) { useCorrections_ = v; }
    float colorCorrection() const { return colorCorrection_; }
    void setColorCorrection(float v) { colorCorrection_ = v; }
    float colorBlend() const { return colorBlend_; }
    void setColorBlend(float v) { colorBlend_ = v; }
    int outputWidth() const { return outputWidth_; }
    // Below 1 counts as 1000.
    void setOutputWidth(int v) { outputWidth_ = v < 1 ? 1000 : v; }
    bool addGrid() const { return addGrid_; }
    void setAddGrid(bool v) { addGrid_ = v; }
    const std::string& batchOutPath() const { return batchOutPath_; }
    void setBatchOutPath(std::string v) { batchOutPath_ = std::move(v); }

    // Opening the sheet: the matrix's grid when it has 2 cells or more, else 30 x 30; the main
    // window's correction and blending.
    void prepareToShow(float colorCorrection, float colorBlending);

    // --- Sizes and names ---------------------------------------------------------------------
    // The picture every mosaic samples: W = aspectRatioX x columns, H = aspectRatioY x rows.
    int previewWidthUnits() const;
    int previewHeightUnits() const;
    // The centred crop at W:H, 6 x W pixels wide, as the job samples it; nullptr when unreadable.
    PicturePtr makeBatchPicture(const std::string& path) const;
    // The output height for a width: round(H x (outW / W)) in single precision; 0 without a grid.
    static int outputHeightFor(int wUnits, int hUnits, int outW);
    // folder/name.extension when free, else folder/name-k.extension for the first free k of 1 ...
    // 1000; nullopt when all are taken (nothing is ever overwritten).
    static std::optional<std::string> safeFileNameInDir(const std::string& folder, const std::string& name,
                                                        const std::string& extension);

    // --- The job -----------------------------------------------------------------------------
    // The start checks (the folder panel for an empty output path, the two alerts) and the worker.
    // True when the worker started.
    bool mosaicAllImagesAction();
    // The worker stops after its current step; a render or save in progress is cut short.
    void stopBatchAction();
    // The sheet closes: the job is told to stop (it ends at its next check, the sheet does not wait).
    void closeSheet();
    // Waits for the worker (quitting, tests).
    void waitForJob();
    bool batchIsRunning() const { return running_.load(); }
    bool stopBatch() const { return stopBatch_.load(); }
    std::string statusText() const;
    // The picture shown in the preview (the selected one, or the one the job works on).
    PicturePtr previewPicture() const;
    void setPreviewPicture(PicturePtr picture);
    // Pictures the last job saved, and those it could not open or name.
    int processedCount() const { return processed_.load(); }
    int skippedCount() const { return skipped_.load(); }
    // The worker's body on the calling thread, with the list and options as they are now (the
    // worker runs it on a copy taken when it starts; tests may call it directly).
    void batchJob();

private:
    // What one job works on, copied on the main thread, since the sheet may change while it runs.
    struct Job {
        std::vector<std::string> images;
        std::string folder;
        int xTiles, yTiles, wUnits, hUnits, outW, outH;
        bool useCorrections, addGrid;
        float correction, blend;
    };
    Job jobFromFields() const;
    void run(const Job& job);
    void setStatus(std::string text);
    void changed();

    TLMatrix& matrix_;
    std::vector<std::string> images_;
    int xTiles_ = 30, yTiles_ = 30;
    bool useCorrections_ = true;
    float colorCorrection_ = 0, colorBlend_ = 0;
    int outputWidth_ = 1000;
    bool addGrid_ = false;
    std::string batchOutPath_;

    std::atomic<bool> stopBatch_{false};
    std::atomic<bool> running_{false};
    std::atomic<int> processed_{0}, skipped_{0};
    mutable std::mutex mutex_;  // guards status_ and preview_
    std::string status_;
    PicturePtr preview_;
    std::function<void()> stateChanged_;
    WorkerJob worker_;
};

} // namespace tl
