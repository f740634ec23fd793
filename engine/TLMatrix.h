#pragma once
// TLMatrix: the model of the open mosaic project. It owns the plan, the mosaic and the open
// library, the project and library paths, the sampling and aspect settings, the source-image
// rectangle, the render, view and output settings, and the cell grid with its selection. It does
// all project and library file input and output and samples a source picture into a plan.
// The widget that paints the grid holds no state of its own: it asks the matrix what each cell
// shows and is told through a RedrawTarget when to paint again.
//
// Cell index k = row * columns + column, row 0 at the bottom, so index 0 is the bottom-left cell.
//
// Threads and locks
// -----------------
// The render and erase workers change mosaic records and library timesUsed values while the main
// thread draws; a project may be opened on the queue-export worker. Three rules keep that safe:
//
// 1. The record arrays are immutable vectors held by shared_ptr (TLRecordArrayRef). A setter swaps
//    the pointer; a getter hands out a copy of it, so a reader keeps a whole array alive and
//    unchanged however often the matrix swaps. Only the records inside are changed in place.
// 2. cellsMutex() guards the contents of every record in the three arrays, the array pointers, the
//    grid shape (rows, columns, cell size) and the selection. It is recursive, so code holding it
//    may call any matrix getter. A worker takes it around each cell change, short:
//
//        auto mosaic = matrix.mosaicData();
//        auto library = matrix.libraryData();
//        {
//            auto lock = matrix.lockCells();
//            (*mosaic)[k]->replaceWithLibRec(*(*library)[n]);
//            (*mosaic)[k]->setLibraryNumber(n);
//            (*library)[n]->setTimesUsed((*library)[n]->timesUsed() - 1);
//        }
//        matrix.setNeedsDisplay();   // any thread; the view paints on the main thread
//
//    Record pictures are immutable (PictureRef), so what a draw took stays valid after the lock.
// 3. Plain settings are atomics; strings, colours and pictures sit behind a private leaf lock and
//    are returned as copies. stopRendering is atomic and polled by the workers.
//
// A view draws each cell with cellPictureAtRow (or imageFromThumbScan), which takes the lock
// only to copy the record's pictures and colours, and the scaling and blending of view mode 2
// happen outside it. The view must not hold the lock while it paints. After the cells it draws
// manualReplacementPreview() and, for selected cells, the dashed outline.
//
// Lock order: cellsMutex, then the leaf lock; never the other way.
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/TLColor.h"
#include "engine/TLLimits.h"
#include "engine/TLMenuModel.h"
#include "engine/TLPicLibRec.h"
#include "engine/TLRender.h"
#include "platform/desktop/Redraw.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/WorkerJob.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Picture.h"

namespace tl {

using TLRecordArray = std::vector<TLPicLibRecPtr>;
using TLRecordArrayRef = std::shared_ptr<const TLRecordArray>;
inline TLRecordArrayRef makeRecordArray(TLRecordArray records) {
    return std::make_shared<const TLRecordArray>(std::move(records));
}
// Record k of an array, or nullptr for no array or an index outside it. The records are shared
// and mutable: callers change cells only while holding the cells lock.
inline TLPicLibRec* recordAt(const TLRecordArrayRef& array, int64_t k) {
    if (!array || k < 0 || uint64_t(k) >= array->size()) return nullptr;
    return (*array)[size_t(k)].get();
}

// The mask's values and flags as one consistent copy.
struct TLSequenceSnapshot {
    std::vector<int> values;
    std::array<bool, 10> randFlags{};
};

// What the render reads from the rendering-sequence mask editor, which lives in the application.
class TLSequenceImageSource {
public:
    virtual ~TLSequenceImageSource() = default;
    // One value per cell index: -1 for an unpainted cell, else the painted group 0 ... 9.
    virtual std::vector<int> sequenceArray() const = 0;
    // The flags rand01 ... rand10, by group 0 ... 9.
    virtual bool randFlagOfGroup(int group) const = 0;
    // Values and flags together; an editor that changes them on another thread answers both
    // under one lock, so a render never sees a half-loaded mask.
    virtual TLSequenceSnapshot sequenceSnapshot() const {
        TLSequenceSnapshot s;
        s.values = sequenceArray();
        for (int g = 0; g < 10; ++g) s.randFlags[size_t(g)] = randFlagOfGroup(g);
        return s;
    }
};

class TLVScenarioRec;

class TLMatrix {
public:
    using CellsMutex = std::recursive_mutex;

    // Answers of canWeOpenLibFromPath.
    enum : int {
        kLibraryFits = 0,
        kLibraryAspectDiffers = 1,
        kLibrarySampleDiffers = 2,
        kLibraryMissing = 3,
    };

    static constexpr int64_t kMaxCells = kMaxGridCells;

    TLMatrix();
    virtual ~TLMatrix();
    TLMatrix(const TLMatrix&) = delete;
    TLMatrix& operator=(const TLMatrix&) = delete;

    // --- The view -------------------------------------------------------------------------
    // nullptr: no view. The target may be called from any thread.
    void setRedrawTarget(std::shared_ptr<RedrawTarget> target);
    std::shared_ptr<RedrawTarget> redrawTarget() const;
    void setNeedsDisplay() const;
    void setNeedsDisplayInRect(const Rect& rect) const;
    bool isFlipped() const { return false; }

    // --- Locking --------------------------------------------------------------------------
    CellsMutex& cellsMutex() const { return cellsMutex_; }
    [[nodiscard]] std::unique_lock<CellsMutex> lockCells() const { return std::unique_lock<CellsMutex>(cellsMutex_); }

    // --- The grid -------------------------------------------------------------------------
    int numberOfRows() const;
    int numberOfColumns() const;
    // rows and columns read together (one lock), for loops that must not see a half-renewed grid.
    void getNumberOfRows(int& rows, int& columns) const;
    // Renews the grid to rows x columns cells, all unselected. Negative values count as 0; a grid
    // beyond kMaxCells is refused with a log line. Asks for a redraw.
    void renewRows(int rows, int columns);
    Size cellSize() const;
    void setCellSize(Size size);
    // The gap between neighbouring cells in both directions (the grid lines' width); negative
    // values count as 0.
    Size intercellSpacing() const;
    void setIntercellSpacing(Size spacing);
    // Tells the view that the grid's frame (frameSize) may have changed.
    void sizeToCells();
    // columns x cell width plus a gap between every two columns; rows likewise.
    Size frameSize() const;

    static int cellIndex(int row, int column, int columns) { return row * columns + column; }
    // Frame of a cell in the view, bottom-left origin.
    Rect cellFrameAtRow(int row, int column) const;
    // The cell index under a point of the view, or nullopt outside the grid and in the gaps.
    std::optional<int> cellIndexAtPoint(Point point) const;

    // --- Selection (the grid's own per-cell state) ------------------------------------------
    // One byte per cell index, 1 = selected. A copy: workers take one when they start.
    std::vector<uint8_t> selectionSnapshot() const;
    bool isCellSelected(int k) const;
    // Out-of-range indices are ignored. No redraw (the selection commands redraw).
    void setCellSelected(int k, bool selected);
    void deselectAllCells();
    int numberOfSelectedCells() const;

    // --- Drawing --------------------------------------------------------------------------
    // The picture cell k shows in the current view mode (see the .cpp), or nullptr.
    PictureRef imageFromThumbScan(int k) const;
    // What the cell at (row, column) draws: imageFromThumbScan of its index in the array of the
    // view mode, wrapping round (k mod count) when the array is shorter than the grid.
    PictureRef cellPictureAtRow(int row, int column) const;

    struct ManualPreview {
        PictureRef picture;
        Rect frame;  // the cell's frame
    };
    // The manual-replacement preview over cell manualSelectedCellNo, corrected like the tile it
    // would replace in view mode 2; nullopt when manualMode is off or there is no manualPict.
    std::optional<ManualPreview> manualReplacementPreview() const;

    // The base of the context menu: an empty menu titled "Mosaic Menu".
    static TLMenuModel defaultMenu();

    // --- Project and library files --------------------------------------------------------
    // Writes the project (and, when tiles were removed from the open library, the library) through
    // temporary files. False, the old files kept and no "ProjectWasSaved" when a write failed.
    bool saveProjToPath(const std::string& path);
    // Reads a whole project and opens its library. False, with the open project and library left
    // as they were, for a missing, damaged or foreign file.
    bool openProjFromPath(const std::string& path);
    // kLibraryFits, kLibraryAspectDiffers, kLibrarySampleDiffers or kLibraryMissing (also for a
    // file too short to hold a header).
    int canWeOpenLibFromPath(const std::string& path) const;
    // Opens a library file, asking the user where the check requires it; true when it was read.
    bool openLibFromPath(const std::string& path, bool noQuestions);
    bool closeProject();
    bool closeLibrary();

    // --- Plan sampling --------------------------------------------------------------------
    // Samples usingRect of rep (an ARGB picture; rect in pixels, origin bottom-left) into a new
    // project of xCells x yCells cells with xScanLen x yScanLen signatures. False, with the matrix
    // unchanged, when the rectangle has no area inside the picture, a count is below 1, the buffer
    // would be absurdly large, or a cell picture could not be made.
    bool makePlanFromARGBRep(const Picture& rep, int xCells, int yCells, int xScanLen, int yScanLen,
                             const Rect& usingRect, const std::optional<std::string>& sourceImageName);

    // --- Video export (engine/export/TLMatrixVideoExport.cpp, TLMatrixFrameWriter.cpp) -----
    // Starts saveAllFramesInThreadWithAttributes on the matrix's worker and returns at once; false
    // while another job runs.
    bool saveMosaicToMovieSequenceWithAttributes(const PlistDict& attributes);
    // Writes one scenario's frames, numbered from 1 with four digits after the attributes'
    // "fileName"; frames already on disk are kept, so a stopped export resumes. False when the
    // attributes make no frames or a frame could not be written (the job stops there).
    bool saveAllFramesInThreadWithAttributes(const PlistDict& attributes);
    // Starts saveAllFramesInThreadWithQueueArray on the worker with its own copy of the queue.
    bool saveMosaicFromActiveQueueArray(const std::vector<std::shared_ptr<TLVScenarioRec>>& queue);
    // Writes every line of the queue into one frame folder, numbered across lines with six digits,
    // reopening a line's project (on the main thread, the worker waiting) when it asks for it.
    bool saveAllFramesInThreadWithQueueArray(const std::vector<std::shared_ptr<TLVScenarioRec>>& queue);
    // One line of a queue: its frames from global index startingAtFrame, then the folder's
    // "Info.plist".
    bool saveAllFramesOfSegmentOfQueueWithAttributes(const PlistDict& attributes, int64_t startingAtFrame,
                                                     int64_t forTotalFrameCount);
    // Renders one frame (the frame attributes: viewport, correction, blending, clip time, caption)
    // and writes it complete under its name, or leaves nothing there. Virtual so tests of the
    // sequence rules can count frames without rendering them.
    virtual bool saveOneFrameWithAttributes(const PlistDict& attributes);
    // Waits for every frame a sequence or queue export left in flight. False when one could not be
    // written (it is then logged and failedFramePath names the first); true when none is pending,
    // or all were written or stopped.
    bool finishFrameWrites();

    // --- Render -----------------------------------------------------------------------------
    // Starts renderMosaicInThread on the matrix's worker and returns at once; false while a render
    // or erase still runs. The batch job calls renderMosaicInThread directly on its own worker.
    bool renderMosaic();
    void renderMosaicInThread();
    // Waits for the running render or erase to end (quitting, tests).
    void waitForWorker();
    // Whether a render or erase still runs on the matrix's worker.
    bool workerIsRunning() const { return worker_.isRunning(); }
    // Candidates the render finds per cell; 0 (the default) chooses by Distance, and on one thread
    // lets Auto search each cell directly instead. For tests.
    void setRenderCandidateCount(size_t k) { renderCandidateCount_.store(k); }
    void setRenderCandidateSearch(TLCandidateSearch search) { renderCandidateSearch_.store(search); }
    TLRenderStats lastRenderStats() const;

    // --- Erase, candidates and tile removal (cell-level operations) ------------------------
    // Which cells a job visits: with two or more cells selected only the selected ones (with
    // invSelect the others); never a cell holding a library tile while fixAuto is on, nor one whose
    // record is fixed while fixCustom is on. Taken once when a job starts, so a running job does
    // not see later changes of the selection or the settings.
    struct CellVisitRules {
        std::vector<uint8_t> selection;  // snapshot, one byte per cell index
        bool useSelection = false;        // two or more cells were selected
        bool invSelect = false;
        bool fixAuto = false;
        bool fixCustom = false;

        bool selectionAllows(int k) const;
        // mosaicRecord (nullptr: no record, never visited) is read under lockCells().
        bool fixingAllows(const TLPicLibRec* mosaicRecord) const;
        bool visits(int k, const TLPicLibRec* mosaicRecord) const {
            return selectionAllows(k) && fixingAllows(mosaicRecord);
        }
    };
    CellVisitRules cellVisitRules() const;

    // Erase: starts eraseMosaicInThread on the matrix's worker and returns at once; false while a
    // render or erase still runs.
    bool eraseMosaic();
    // Puts the plan back into every visited cell, top-right cell first; polls stopRendering.
    void eraseMosaicInThread();
    // Puts the plan record of cell k back into its mosaic record (libraryNumber -1, not fixed).
    // No notification and no redraw. False for a cell without plan or mosaic record.
    bool eraseMosaicCellNo(int k);
    // Erases every cell showing the same image as cell k (equal actualPicFileName) and removes that
    // image's records from the open library; the cells holding other tiles are renumbered so that
    // they still name the same tiles. Posts "WeLoadedLibrary" and "needValidateUI".
    void eraseSameImagesAsInCellNo(int k);

    // Candidate search: the n library tiles closest to the plan of cell candidatesForCell, best
    // first (equal scores: lower library number first), leaving out every image shown within the
    // Distance window around the cell (the cell's own included). toArray is replaced by their
    // library numbers; the result is their count (0 for n < 1, no library or a bad cell).
    int findBest(int n, int candidatesForCell, std::vector<int>& toArray);
    // The same into candidatesTiles (the context menu's form).
    int findBest(int n, int candidatesForCell);
    // The n visited cells whose plan samples are closest to cellsForPicRec's signature, best first
    // (equal scores: lower cell index first). No Distance rule.
    int findBest(int n, const TLPicLibRec& cellsForPicRec, std::vector<int>& toArray);

    // Menu actions, tag = the menu item's tag (a cell index).
    void eraseMosaicCellMenuAction(int senderTag);
    // Asks first; true when the user chose "Remove" and the removal ran.
    bool removeImageFromMosaicAndLibraryMenuAction(int senderTag);

    // --- Selection, context menu and cell edits ---------------------------------------------
    // Each selection command redraws.
    void selectAllCells();
    void unSelectAllCells();
    void selectHorizontalStripes();  // whole rows 0, 2, 4 ... from the bottom
    void selectVerticalStripes();    // whole columns 0, 2, 4 ... from the left
    void selectCheckboard();         // cells whose row + column is even
    // Shows cell n to the manual-tiles panel (manualSelectedCellNo); with fewer than two cells
    // selected it becomes the only selected cell, a larger selection is kept and n added to it.
    void selectOneCell(int n);
    // Selects only the cells of a rectangle in cell units (x a column, y a row from the bottom),
    // cut at the grid's edges.
    void selectRectangle(const Rect& rect);

    // False (nothing written) with fewer than two cells selected; else the highest row, lowest
    // column, highest column and lowest row of the selected cells.
    bool getSelectedAreaTop(int64_t& top, int64_t& left, int64_t& right, int64_t& bottom) const;
    // The bounding rectangle of the selected cells in cell units; the zero rectangle for none.
    Rect greatSeclectionRect() const;

    // The context menu as data. Off the grid: an empty "Mosaic Menu". On a selected cell of a
    // selection of two or more: the selection menu. Otherwise the cell menu of that cell, which
    // sets currentlySelectedCellNo and runs the candidate search.
    TLMenuModel menuForEvent(const TLMenuEvent& event);
    // Runs the action of a chosen item; false for an item without a known action.
    bool performMenuAction(const TLMenuItem& item);
    // Action names the menus use.
    static constexpr const char* kActionEraseMosaic = "eraseMosaic";
    static constexpr const char* kActionRenderMosaic = "renderMosaic";
    static constexpr const char* kActionShowImageFromCell = "showImageFromCellMenuAction";
    static constexpr const char* kActionEraseMosaicCell = "eraseMosaicCellMenuAction";
    static constexpr const char* kActionRemoveImageFromMosaicAndLibrary = "removeImageFromMosaicAndLibraryMenuAction";
    static constexpr const char* kActionReplaceMosaicCell = "replaceMosaicCellMenuAction";
    static constexpr const char* kActionShowOutputSetupForSelected = "showOutputSetupForSelectedMenuAction";

    // Posts "showOneTileEditor" with the mosaic record of currentlySelectedCellNo.
    void showImageFromCellMenuAction();
    // Posts "showOutputSetupForSelectedRegion".
    void showOutputSetupForSelectedMenuAction();
    // Puts library tile senderTag into currentlySelectedCellNo and fixes the cell.
    void replaceMosaicCellMenuAction(int senderTag);

    // Cell edits. Both post "ProjectWasCanged" and redraw when they changed the cell; false (and
    // nothing changed) for a cell or library number out of range.
    // Library tile fromLib into cell k: libraryNumber fromLib; isFixed and timesUsed unchanged.
    bool replaceCell(int k, int fromLib);
    // A picture from outside the library (or an edited tile) into cell k: libraryNumber -999. A
    // signature of another sample size is made anew from the record's picture; false (with a log
    // line) when it has none.
    bool replaceCell(int k, const TLPicLibRec& withRec);
    // Puts an earlier copy of cell k's record back (an undo): its picture fields and its library
    // number, which may name a library tile, an empty cell (-1) or a custom picture (-999). The
    // cell keeps its fixed mark and times used. False (nothing changed) for a cell out of range or
    // a library number that names no tile of the open library.
    bool restoreCell(int k, const TLPicLibRec& fromCopy);
    // isFixed of cell k's mosaic record; no notification, no redraw.
    bool setFixedStateForCell(int k, bool to);
    // The index of that very record object in the mosaic; -1 for nullptr or a record not in it.
    int indexOfMosaicRecord(const TLPicLibRecPtr& record) const;

    // Video noise, over the visited cells: shifts the frame time of each video tile by a random
    // -50 ... +49 units (keeping the unshifted time once), or puts the unshifted time back.
    // Still pictures (frame time without a time scale) are left alone. Post "ProjectWasCanged".
    void addVideoNoyce();
    void removeVideoNoyce();

    // --- Still export (engine/export/TLMatrixStillExport.cpp) -------------------------------
    // Stores the four values in outputWidth, outputHeight, outputFormat and outputSelectedOnly and
    // starts saveMosaicInThread on the matrix's worker; false while a render or erase still runs.
    bool saveMosaicToFile(const std::string& path, int type, int width, int height, bool selected);
    // Writes the mosaic as the output fields say (0 JPEG, 1 TIFF, 2 PSB, 4 HTML table) and reports
    // through the export notifications and success. Nothing is left at the path when it fails or is
    // stopped.
    void saveMosaicInThread(const std::string& path);
    // The batch job's writer: the whole mosaic as a JPEG at the encoder's default quality, no
    // captions, on the caller's thread.
    void saveMosaicToJPEGInThread(const std::string& path);

    // --- Fields ---------------------------------------------------------------------------
    // Setters marked (redraws) call setNeedsDisplay.
    std::shared_ptr<TLSequenceImageSource> sequenceImage() const;
    void setSequenceImage(std::shared_ptr<TLSequenceImageSource> image);

    TLRecordArrayRef mosaicData() const;
    void setMosaicData(TLRecordArrayRef data);  // (redraws)
    TLRecordArrayRef planData() const;
    void setPlanData(TLRecordArrayRef data);  // (redraws)
    TLRecordArrayRef libraryData() const;
    void setLibraryData(TLRecordArrayRef data);  // (redraws) and clears libraryWasModified

    std::vector<int> candidatesTiles() const;
    void setCandidatesTiles(std::vector<int> tiles);
    int candidatesCount() const { return candidatesCount_.load(); }
    void setCandidatesCount(int v) { candidatesCount_.store(v); }
    int currentlySelectedCellNo() const { return currentlySelectedCellNo_.load(); }
    void setCurrentlySelectedCellNo(int v) { currentlySelectedCellNo_.store(v); }
    bool showDetails() const { return showDetails_.load(); }
    void setShowDetails(bool v);  // (redraws)
    bool stopRendering() const { return stopRendering_.load(); }
    void setStopRendering(bool v) { stopRendering_.store(v); }
    // The flag itself, for long steps that poll it (the export's final encode).
    const std::atomic<bool>& stopRenderingFlag() const { return stopRendering_; }
    int scanSampleW() const { return scanSampleW_.load(); }
    void setScanSampleW(int v) { scanSampleW_.store(v); }
    int scanSampleH() const { return scanSampleH_.load(); }
    void setScanSampleH(int v) { scanSampleH_.store(v); }
    int mosaicViewMode() const { return mosaicViewMode_.load(); }
    void setMosaicViewMode(int v);  // (redraws)
    float aspectRatio() const { return aspectRatio_.load(); }
    void setAspectRatio(float v) { aspectRatio_.store(v); }
    int aspectRatioX() const { return aspectRatioX_.load(); }
    void setAspectRatioX(int v) { aspectRatioX_.store(v); }
    int aspectRatioY() const { return aspectRatioY_.load(); }
    void setAspectRatioY(int v) { aspectRatioY_.store(v); }
    std::optional<std::string> libraryName() const;
    void setLibraryName(std::optional<std::string> v);
    std::optional<std::string> projectName() const;
    void setProjectName(std::optional<std::string> v);
    std::optional<std::string> sourceImageName() const;
    void setSourceImageName(std::optional<std::string> v);
    int sourceImageWidth() const { return sourceImageWidth_.load(); }
    void setSourceImageWidth(int v) { sourceImageWidth_.store(v); }
    int sourceImageHeight() const { return sourceImageHeight_.load(); }
    void setSourceImageHeight(int v) { sourceImageHeight_.store(v); }
    int sourceImageRecOriginX() const { return sourceImageRecOriginX_.load(); }
    void setSourceImageRecOriginX(int v) { sourceImageRecOriginX_.store(v); }
    // Counted from the top of the image.
    int sourceImageRecOriginY() const { return sourceImageRecOriginY_.load(); }
    void setSourceImageRecOriginY(int v) { sourceImageRecOriginY_.store(v); }
    int sourceImageRecSizeWidth() const { return sourceImageRecSizeWidth_.load(); }
    void setSourceImageRecSizeWidth(int v) { sourceImageRecSizeWidth_.store(v); }
    int sourceImageRecSizeHeight() const { return sourceImageRecSizeHeight_.load(); }
    void setSourceImageRecSizeHeight(int v) { sourceImageRecSizeHeight_.store(v); }
    int mosaicRepeat() const { return mosaicRepeat_.load(); }
    void setMosaicRepeat(int v) { mosaicRepeat_.store(v); }
    int mosaicDistance() const { return mosaicDistance_.load(); }
    void setMosaicDistance(int v) { mosaicDistance_.store(v); }
    int renderingMode() const { return renderingMode_.load(); }
    void setRenderingMode(int v) { renderingMode_.store(v); }
    float colorCorrection() const { return colorCorrection_.load(); }
    void setColorCorrection(float v);  // (redraws)
    float colorBlending() const { return colorBlending_.load(); }
    void setColorBlending(float v);  // (redraws)
    bool fixAuto() const { return fixAuto_.load(); }
    void setFixAuto(bool v) { fixAuto_.store(v); }
    bool fixCustom() const { return fixCustom_.load(); }
    void setFixCustom(bool v) { fixCustom_.store(v); }
    bool invSelect() const { return invSelect_.load(); }
    void setInvSelect(bool v) { invSelect_.store(v); }
    bool success() const { return success_.load(); }
    void setSuccess(bool v) { success_.store(v); }
    int outputWidth() const { return outputWidth_.load(); }
    void setOutputWidth(int v) { outputWidth_.store(v); }
    int outputHeight() const { return outputHeight_.load(); }
    void setOutputHeight(int v) { outputHeight_.store(v); }
    bool addBordes() const { return addBordes_.load(); }
    void setAddBordes(bool v) { addBordes_.store(v); }
    int outputLeftBorder() const { return outputLeftBorder_.load(); }
    void setOutputLeftBorder(int v) { outputLeftBorder_.store(v); }
    int outputRightBorder() const { return outputRightBorder_.load(); }
    void setOutputRightBorder(int v) { outputRightBorder_.store(v); }
    int outputTopBorder() const { return outputTopBorder_.load(); }
    void setOutputTopBorder(int v) { outputTopBorder_.store(v); }
    int outputBottomBorder() const { return outputBottomBorder_.load(); }
    void setOutputBottomBorder(int v) { outputBottomBorder_.store(v); }
    bool addGridLines() const { return addGridLines_.load(); }
    void setAddGridLines(bool v) { addGridLines_.store(v); }
    int gridLinesWidth() const { return gridLinesWidth_.load(); }
    void setGridLinesWidth(int v) { gridLinesWidth_.store(v); }
    std::optional<TLColor> borderColor() const;
    void setBorderColor(std::optional<TLColor> v);
    std::optional<TLColor> gridColor() const;
    void setGridColor(std::optional<TLColor> v);
    int outputFormat() const { return outputFormat_.load(); }
    void setOutputFormat(int v) { outputFormat_.store(v); }
    bool outputSelectedOnly() const { return outputSelectedOnly_.load(); }
    void setOutputSelectedOnly(bool v) { outputSelectedOnly_.store(v); }
    bool addRowColCaptions() const { return addRowColCaptions_.load(); }
    void setAddRowColCaptions(bool v) { addRowColCaptions_.store(v); }
    PictureRef manualPict() const;
    void setManualPict(PictureRef v);
    bool manualMode() const { return manualMode_.load(); }
    void setManualMode(bool v);  // (redraws when set to false)
    int manualSelectedCellNo() const { return manualSelectedCellNo_.load(); }
    void setManualSelectedCellNo(int v) { manualSelectedCellNo_.store(v); }
    bool useRenderingSequence() const { return useRenderingSequence_.load(); }
    void setUseRenderingSequence(bool v) { useRenderingSequence_.store(v); }
    // Set by tile removal after it has replaced libraryData; cleared by setLibraryData.
    bool libraryWasModified() const { return libraryWasModified_.load(); }
    void setLibraryWasModified(bool v) { libraryWasModified_.store(v); }

protected:
    // Posts on the default centre; a float object for numbers.
    static void post(const char* name);
    static void postNumber(const char* name, float value);

    // The picture of view mode 2 for cell k from the given picture: scaled to the cell size,
    // colour-shifted toward the plan cell's mean (from the mosaic cell's) and blended with the
    // plan cell's thumbnail. Used for the cell itself and for the manual preview.
    PictureRef correctedPictureForCell(const PictureRef& picture, int k) const;

    // The walk of the erase and the noise commands: cell indices from the top-right cell down to
    // 0, as many as there are plan records, through the visiting rules taken when it starts; it
    // clears stopRendering first and ends when it is set. change runs under the cells lock and
    // answers whether it changed the cell; afterChange (may be empty) then runs outside the lock.
    void visitCellsTopRightFirst(const std::function<bool(int k, TLPicLibRec& cell)>& change,
                                 const std::function<void()>& afterChange);

    // The bounds of the selected cells: count, and the lowest and highest row and column.
    struct SelectionBounds {
        int64_t count = 0, minRow = 0, maxRow = 0, minColumn = 0, maxColumn = 0;
    };
    SelectionBounds selectionBounds() const;

    // The render and erase run here, one at a time; the destructor stops and joins it.
    WorkerJob worker_;

    // Set by the sequence and queue exports on their worker: the frame writer then hands frames to
    // threads of their own and returns, so several frames are made at once (a frame too large for
    // that only encodes while the next one's tiles are cut). They are waited for in the order they
    // were handed on; only the export's worker touches these.
    struct PendingFrame;
    std::deque<std::shared_ptr<PendingFrame>> pendingFrames_;
    bool overlapFrameWrites_ = false;
    std::string failedFramePath_;
    bool frameIsEncoding(const std::string& path) const;
    // Waits, oldest first, until at most keep frames are in flight and a frame of room bytes fits
    // beside them; false when one of those waited for could not be written (logged,
    // failedFramePath names the first, success is false).
    bool settleFrameWrites(size_t keep, int64_t room = 0);
    // Runs write on a thread of its own and keeps frame in flight; false when no thread could be had.
    bool startFrameWrite(const std::shared_ptr<PendingFrame>& frame, std::function<bool()> write);

    // Guarded by cellsMutex_.
    mutable CellsMutex cellsMutex_;
    TLRecordArrayRef mosaicData_;
    TLRecordArrayRef planData_;
    TLRecordArrayRef libraryData_;
    int rows_ = 0;
    int columns_ = 0;
    Size cellSize_{80, 80};
    Size intercellSpacing_{0, 0};
    std::vector<uint8_t> selection_;

    // Guarded by fieldsMutex_ (a leaf lock).
    mutable std::mutex fieldsMutex_;
    std::shared_ptr<RedrawTarget> redrawTarget_;
    std::shared_ptr<TLSequenceImageSource> sequenceImage_;
    std::vector<int> candidatesTiles_;
    std::optional<std::string> libraryName_;
    std::optional<std::string> projectName_;
    std::optional<std::string> sourceImageName_;
    std::optional<TLColor> borderColor_;
    std::optional<TLColor> gridColor_;
    PictureRef manualPict_;
    TLRenderStats renderStats_;
    std::atomic<size_t> renderCandidateCount_{0};
    std::atomic<TLCandidateSearch> renderCandidateSearch_{TLCandidateSearch::Auto};

    std::atomic<int> candidatesCount_{10};
    std::atomic<int> currentlySelectedCellNo_{0};
    std::atomic<bool> showDetails_{false};
    std::atomic<bool> stopRendering_{false};
    std::atomic<int> scanSampleW_{0};
    std::atomic<int> scanSampleH_{0};
    std::atomic<int> mosaicViewMode_{0};
    std::atomic<float> aspectRatio_{1.0f};
    std::atomic<int> aspectRatioX_{0};
    std::atomic<int> aspectRatioY_{0};
    std::atomic<int> sourceImageWidth_{0};
    std::atomic<int> sourceImageHeight_{0};
    std::atomic<int> sourceImageRecOriginX_{0};
    std::atomic<int> sourceImageRecOriginY_{0};
    std::atomic<int> sourceImageRecSizeWidth_{0};
    std::atomic<int> sourceImageRecSizeHeight_{0};
    std::atomic<int> mosaicRepeat_{0};
    std::atomic<int> mosaicDistance_{0};
    std::atomic<int> renderingMode_{0};
    std::atomic<float> colorCorrection_{0.0f};
    std::atomic<float> colorBlending_{0.0f};
    std::atomic<bool> fixAuto_{false};
    std::atomic<bool> fixCustom_{false};
    std::atomic<bool> invSelect_{false};
    std::atomic<bool> success_{false};
    std::atomic<int> outputWidth_{0};
    std::atomic<int> outputHeight_{0};
    std::atomic<bool> addBordes_{false};
    std::atomic<int> outputLeftBorder_{0};
    std::atomic<int> outputRightBorder_{0};
    std::atomic<int> outputTopBorder_{0};
    std::atomic<int> outputBottomBorder_{0};
    std::atomic<bool> addGridLines_{false};
    std::atomic<int> gridLinesWidth_{0};
    std::atomic<int> outputFormat_{0};
    std::atomic<bool> outputSelectedOnly_{false};
    std::atomic<bool> addRowColCaptions_{false};
    std::atomic<bool> manualMode_{false};
    std::atomic<int> manualSelectedCellNo_{0};
    std::atomic<bool> useRenderingSequence_{false};
    std::atomic<bool> libraryWasModified_{false};
};

} // namespace tl
