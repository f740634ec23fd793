#pragma once
// The infinity-loop wizard without its window: a video that starts close on one cell, zooms out to
// the whole mosaic and zooms in to another cell, both cells showing one clip timed so that the end
// meets the beginning. Here live the corner area and the preset directions, the cell pop-ups, the
// preview sizes, the frame arithmetic, the finish's tile replacement and the two scenarios; the
// sheet (InfinityLoopWizardSheet) only shows pages and forwards its controls.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/TLPicLibRec.h"
#include "engine/TLVScenarioRec.h"
#include "platform/foundation/TimePair.h"
#include "platform/graphics/Geometry.h"

namespace tl {

class TLMatrix;

// The block the presets run between, counted from 1 with row 1 at the bottom: top row, right
// column, bottom row, left column.
struct TLLoopCornerArea {
    int64_t T = 0, R = 0, B = 0, L = 0;
    // No block (or a single cell) was selected: the whole mosaic.
    bool wholeMosaic = true;
    bool operator==(const TLLoopCornerArea&) const = default;
};

// The start and end cells as pop-up indexes (from 0, row 0 at the bottom).
struct TLLoopCells {
    int startCol = 0, startRow = 0, endCol = 0, endRow = 0;
    bool operator==(const TLLoopCells&) const = default;
};

// The five durations in seconds: hold on the start cell, zoom out, hold on the whole mosaic, zoom
// in, hold on the end cell.
struct TLLoopDurations {
    double starting = 1, transitionOut = 8, middle = 2, transitionIn = 8, ending = 1;
    double half() const { return (starting + transitionOut + middle + transitionIn + ending) / 2; }
};

// Correction and blending of the three views.
struct TLLoopLooks {
    double startingCorrection = 0, startingBlending = 0;
    double middleCorrection = 0.5, middleBlending = 0.3;
    double endingCorrection = 0, endingBlending = 0;
};

// The area from the selected block (x, y, w, h in cells, y from the bottom) of a rows x columns
// mosaic.
TLLoopCornerArea loopCornerArea(const Rect& selection, int rows, int columns);
// The four preset buttons' titles, in the order top-left to bottom-right, top-right to bottom-left,
// bottom-left to top-right, bottom-right to top-left.
std::array<std::string, 4> loopPresetTitles(const TLLoopCornerArea& area);
// The preset of a button's tag (1 ... 4); nullopt for another tag.
std::optional<TLLoopCells> loopPresetCells(int tag, const TLLoopCornerArea& area);
// The cells the wizard opens with: the area's bottom-left to its top-right.
TLLoopCells loopInitialCells(const TLLoopCornerArea& area);
// The items of a cell pop-up: "1" ... "n", the middle one or two as "%d=".
std::vector<std::string> loopPopUpTitles(int count);
// The whole-mosaic preview: max(4 x rows, 400) points high, as wide as the mosaic's shape asks.
double loopPreviewHeight(int rows);
double loopPreviewWidth(int rows, int columns, int aspectX, int aspectY);
// The frames the start and end cells get for the frame v of a clip at time scale ts: the loop's
// half length later and earlier (outside the clip is fine, frames run back and forth).
std::pair<int64_t, int64_t> loopCellFrames(double v, int64_t ts, const TLLoopDurations& durations);
// The zoom-out and zoom-in scenarios of a rows x columns mosaic.
void fillLoopScenarios(TLVScenarioRec& out, TLVScenarioRec& in, const TLLoopCells& cells, int rows, int columns,
                       const TLLoopDurations& durations, const TLLoopLooks& looks,
                       const std::optional<std::string>& projectName);

// A preview of rows x columns cells (row 0 at the bottom) at width x height pixels, each cell the
// thumbnail of tiles[k] fitted to whole pixels. With correction > 0 and targets, each tile's colours
// are pulled toward targets[k]'s mean by that factor, as the export does. nullptr without a size.
PicturePtr loopPreviewPicture(const std::vector<TLPicLibRecPtr>& tiles, const std::vector<TLPicLibRecPtr>* targets,
                              int rows, int columns, int width, int height, float correction);
// The shown preview: a copy of picture with plan laid over it at the blending's opacity.
PicturePtr loopBlendedPicture(const Picture& picture, const Picture* plan, double blending);

// A picture of size image fitted (largest scale, aspect kept) and centred in bounds; y up.
Rect loopFittedRect(const Size& bounds, const Size& image);
// The rectangle of cell (col, row) of a rows x cols grid over inner (row 0 at the bottom; y up);
// an empty rectangle for a grid without cells.
Rect loopCellRect(const Rect& inner, int rows, int cols, int col, int row);

// What the correction preview shows: the mosaic's cells pulled toward the plan by the correction,
// with the plan laid over at the blending. The corrected picture is kept, so a change of the
// blending alone only blends again.
class TLCorrectedPreview {
public:
    // The whole mosaic (or one cell): tiles with their means, the plan whose means they are pulled
    // toward, the plan picture laid over, and the grid's shape.
    void setContents(std::vector<TLPicLibRecPtr> tiles, std::vector<TLPicLibRecPtr> targets, PictureRef planImage,
                     int rows, int cols, int aspectW, int aspectH);
    double correction() const { return correction_; }
    void setCorrection(double v);
    double blending() const { return blending_; }
    void setBlending(double v);
    // The picture to show; nullptr before contents were set.
    PictureRef shown() const { return shown_; }
    // How often the corrected picture was made (the blending alone never makes it again).
    int correctedBuilds() const { return builds_; }

private:
    void rebuild();
    void reblend();
    std::vector<TLPicLibRecPtr> tiles_, targets_;
    PictureRef plan_, corrected_, shown_;
    int rows_ = 0, cols_ = 0, aspectW_ = 1, aspectH_ = 1;
    double correction_ = 0, blending_ = 0;
    int builds_ = 0;
};

class TLInfinityLoopWizard {
public:
    explicit TLInfinityLoopWizard(TLMatrix& matrix);

    TLMatrix& oTLMatrix() { return matrix_; }
    // --- Opening ------------------------------------------------------------------------------
    // The area, titles and pop-ups from the matrix's selection; the cells of preset 1.
    void drawInitialPerviews();
    const TLLoopCornerArea& cornerArea() const { return area_; }
    const std::array<std::string, 4>& presetTitles() const { return titles_; }
    const std::vector<std::string>& columnTitles() const { return columnTitles_; }
    const std::vector<std::string>& rowTitles() const { return rowTitles_; }

    // --- The cells ----------------------------------------------------------------------------
    const TLLoopCells& cells() const { return cells_; }
    void setCells(const TLLoopCells& cells);
    void predefinedMovements(int tag);
    // Start and end in one cell make no loop: the wizard refuses to go on then.
    bool cellsDiffer() const;
    // The mosaic record of a cell (rows and columns from 1), or nullptr.
    TLPicLibRecPtr picLibRecForRow(int row, int col) const;
    TLPicLibRecPtr startRecord() const { return picLibRecForRow(cells_.startRow + 1, cells_.startCol + 1); }
    TLPicLibRecPtr endRecord() const { return picLibRecForRow(cells_.endRow + 1, cells_.endCol + 1); }

    // --- The clip -----------------------------------------------------------------------------
    enum class ClipSource { start, end, custom };
    ClipSource clipSource() const { return source_; }
    void setClipSource(ClipSource source) { source_ = source; }
    // Working copies of the start and end cells' records, taken when page 2 is entered.
    void copyCellRecords();
    const TLPicLibRec& picRecAtStart() const { return atStart_; }
    const TLPicLibRec& picRecAtEnd() const { return atEnd_; }
    const TLPicLibRec& picRecAtCustom() const { return atCustom_; }
    bool hasCustomClip() const { return hasCustom_; }
    // A clip package or frame folder of frames frames at time scale ts; false (nothing changed)
    // without frames.
    bool setCustomClip(const std::string& path, int64_t frames, int64_t ts);
    // The record of the chosen source.
    const TLPicLibRec& selectedSourceRecord() const;

    // The frame controls' state: the clip, the frame time's scale and flags, the clip's length and
    // the slider value (frame number).
    std::string movieFileName;
    TimePair currentClipFrameTime;
    TimePair currentClipFrameDuration;
    double clipTimeLine = 0;

    // --- Durations and looks ------------------------------------------------------------------
    TLLoopDurations durations;
    TLLoopLooks looks;

    // --- Finish -------------------------------------------------------------------------------
    // Puts the chosen frame's tiles into the start and end cells and fixes them; a cell whose
    // picture cannot be made keeps its record. False when neither cell changed.
    bool replaceStartAndEndCellsWithSelectedClip();
    void fillScenarioRecOut(TLVScenarioRec& out, TLVScenarioRec& in) const;

private:
    TLMatrix& matrix_;
    TLLoopCornerArea area_;
    std::array<std::string, 4> titles_;
    std::vector<std::string> columnTitles_, rowTitles_;
    TLLoopCells cells_;
    ClipSource source_ = ClipSource::start;
    TLPicLibRec atStart_, atEnd_, atCustom_;
    bool hasCustom_ = false;
};

} // namespace tl
