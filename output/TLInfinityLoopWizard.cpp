/*
 * Works out everything the loop wizard needs short of drawing a window: which cells the movement
 * runs between, which clip frames go into them, how the previews look and what the two scenarios
 * contain. The free functions are plain calculations, and the wizard class feeds them from the
 * matrix and keeps their results. Control runs from the matrix selection to an area, from the area
 * to start and end cells, and from those to replaced tiles and filled scenario records.
 * drawInitialPerviews has to run first, since the presets read the area it stores. The durations
 * must not change between replacing the cells and filling the scenarios, because both use them to
 * make the loop close.
 */
#include "output/TLInfinityLoopWizard.h"

#include <algorithm>
#include <cmath>

#include "engine/TLFunctions.h"
#include "engine/TLMatrix.h"
#include "engine/clips/TLTilePictures.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/StringFormat.h"

namespace tl {

// Turns a 0-based origin and a size into 1-based inclusive edges. A block at x 2, y 3 that is 4
// wide and 5 high gives L 3, R 6, B 4, T 8.
TLLoopCornerArea loopCornerArea(const Rect& selection, int rows, int columns) {
    const double x = selection.origin.x, y = selection.origin.y, w = selection.size.width, h = selection.size.height;
    TLLoopCornerArea a;
    // Both sides must be below 2 for the block to count as a single cell, so a strip of 1 x 3 is
    // still a block. The negated comparison also sends NaN sizes to the whole mosaic.
    if (!(w > 0 && h > 0) || (w < 2 && h < 2)) {
        a.T = rows;
        a.R = columns;
        a.B = 1;
        a.L = 1;
        a.wholeMosaic = true;
        return a;
    }
    a.T = int64_t(y + h);
    a.R = int64_t(x + w);
    a.B = int64_t(y + 1);
    a.L = int64_t(x + 1);
    a.wholeMosaic = false;
    return a;
}

// The order here is that of the titles, not of the tags: entries 0, 1, 2 and 3 describe the
// movements of tags 4, 3, 1 and 2 in loopPresetCells. Changing either order means changing the
// mapping between them.
std::array<std::string, 4> loopPresetTitles(const TLLoopCornerArea& a) {
    if (a.wholeMosaic)
        return {"From Top-Left To Bottom-Right", "From Top-Right To Bottom-Left", "From Bottom-Left To Top-Right",
                "From Bottom-Right To Top-Left"};
    const auto title = [](int64_t r1, int64_t c1, int64_t r2, int64_t c2) {
        // The casts make the arguments match %ld on platforms where int64_t is not long.
        return stringWithFormat("From Row:%ld Col:%ld To Row:%ld Col:%ld", long(r1), long(c1), long(r2), long(c2));
    };
    return {title(a.T, a.L, a.B, a.R), title(a.T, a.R, a.B, a.L), title(a.B, a.L, a.T, a.R), title(a.B, a.R, a.T, a.L)};
}

std::optional<TLLoopCells> loopPresetCells(int tag, const TLLoopCornerArea& a) {
    // (column, row) of the start, then of the end, counted from 1.
    int64_t sc, sr, ec, er;
    switch (tag) {
    case 1: sc = a.L, sr = a.B, ec = a.R, er = a.T; break;  // bottom-left to top-right
    case 2: sc = a.R, sr = a.B, ec = a.L, er = a.T; break;  // bottom-right to top-left
    case 3: sc = a.R, sr = a.T, ec = a.L, er = a.B; break;  // top-right to bottom-left
    case 4: sc = a.L, sr = a.T, ec = a.R, er = a.B; break;  // top-left to bottom-right
    default: return std::nullopt;
    }
    // The area counts from 1 and the cells from 0. For a whole mosaic of 40 columns and 30 rows,
    // tag 1 gives column 0, row 0 to column 39, row 29.
    return TLLoopCells{int(sc - 1), int(sr - 1), int(ec - 1), int(er - 1)};
}

// Tag 1 yields a value for whatever area is passed, so the optional can be dereferenced without a
// test.
TLLoopCells loopInitialCells(const TLLoopCornerArea& a) { return *loopPresetCells(1, a); }

std::vector<std::string> loopPopUpTitles(int count) {
    std::vector<std::string> titles;
    // An odd count has one middle and an even count two: 5 gives mid 2, so lo and hi both mark
    // "3="; 4 gives mid 1.5, which marks "2=" and "3=". A count of 0 skips the loop and returns an
    // empty list.
    const double mid = (count - 1) * 0.5;
    const int lo = int(std::floor(mid)), hi = int(std::ceil(mid));
    for (int i = 0; i < count; ++i)
        titles.push_back(stringWithFormat(i == lo || i == hi ? "%d=" : "%d", i + 1));
    return titles;
}

// Up to 100 rows the height stays at 400; from there each row gets 4 points, so 150 rows give 600.
double loopPreviewHeight(int rows) { return std::max(4.0 * rows, 400.0); }

double loopPreviewWidth(int rows, int columns, int aspectX, int aspectY) {
    if (rows < 1 || aspectY < 1) return 0;
    // Height times the mosaic's width-to-height ratio. With 40 columns, 30 rows and a 4:3 aspect
    // it is 4 * 40 * 400 / (3 * 30), about 711.
    return double(aspectX) * columns * loopPreviewHeight(rows) / (double(aspectY) * rows);
}

std::pair<int64_t, int64_t> loopCellFrames(double v, int64_t ts, const TLLoopDurations& d) {
    // With the default durations half() is 10 seconds, so v 100 at 25 frames a second gives 350
    // and -150. The start cell is seen half a loop or so before the end cell, and a clip advancing
    // ts frames a second makes up the 500 frames between them, so both ends of the video show the
    // same frame.
    const double shift = double(ts) * d.half();
    return {int64_t(std::trunc(v + shift)), int64_t(std::trunc(v - shift))};
}

void fillLoopScenarios(TLVScenarioRec& out, TLVScenarioRec& in, const TLLoopCells& c, int rows, int columns,
                       const TLLoopDurations& d, const TLLoopLooks& looks,
                       const std::optional<std::string>& projectName) {
    // Scenario edges are inclusive 0-based indexes, hence the minus one.
    const int64_t right = columns - 1, top = rows - 1;
    for (TLVScenarioRec* r : {&out, &in}) {
        r->setProjectInUse(projectName.value_or(""));
        r->setFps(25);
        r->setTransitionType(3);
    }
    // The offset is minus the sum of this scenario's own three durations, so zooming out finishes
    // at time 0, exactly where the zoom-in scenario begins. The defaults give -(1 + 8 + 1) = -10.
    out.setTimeOffset(-(d.starting + d.transitionOut + d.middle / 2));
    out.setBeginingDuration(d.starting);
    // Left equals right and bottom equals top, which frames the single start cell.
    out.setBeginingLeft(c.startCol);
    out.setBeginingBottom(c.startRow);
    out.setBeginingRight(c.startCol);
    out.setBeginingTop(c.startRow);
    out.setBeginingCorrection(looks.startingCorrection);
    out.setBeginingBlending(looks.startingBlending);
    out.setTransitionDuration(d.transitionOut);
    // The middle hold is split evenly over the two scenarios. The end of out and the beginning of
    // in must carry the same edges, correction and blending, or the picture would jump at the
    // seam.
    out.setEndingDuration(d.middle / 2);
    out.setEndingLeft(0);
    out.setEndingBottom(0);
    out.setEndingRight(right);
    out.setEndingTop(top);
    out.setEndingCorrection(looks.middleCorrection);
    out.setEndingBlending(looks.middleBlending);

    in.setTimeOffset(0);
    in.setBeginingDuration(d.middle / 2);
    in.setBeginingLeft(0);
    in.setBeginingBottom(0);
    in.setBeginingRight(right);
    in.setBeginingTop(top);
    in.setBeginingCorrection(looks.middleCorrection);
    in.setBeginingBlending(looks.middleBlending);
    in.setTransitionDuration(d.transitionIn);
    in.setEndingDuration(d.ending);
    in.setEndingLeft(c.endCol);
    in.setEndingBottom(c.endRow);
    in.setEndingRight(c.endCol);
    in.setEndingTop(c.endRow);
    in.setEndingCorrection(looks.endingCorrection);
    in.setEndingBlending(looks.endingBlending);
}

PicturePtr loopPreviewPicture(const std::vector<TLPicLibRecPtr>& tiles, const std::vector<TLPicLibRecPtr>* targets,
                              int rows, int columns, int width, int height, float correction) {
    if (rows < 1 || columns < 1) return nullptr;
    PicturePtr out = Picture::make(width, height);
    if (!out) return nullptr;
    out->setAlpha(false);
    for (int r = 0; r < rows; ++r) {
        // Cell edges rounded, so neighbouring cells meet without gaps; row 0 is the bottom one.
        const int y1 = height - int(std::lround(double(r) * height / rows));
        const int y0 = height - int(std::lround(double(r + 1) * height / rows));
        for (int c = 0; c < columns; ++c) {
            const size_t k = size_t(r) * size_t(columns) + size_t(c);
            // Tiles are stored row by row from the bottom. A short list or an empty entry skips
            // that cell instead of failing the whole preview.
            if (k >= tiles.size() || !tiles[k]) continue;
            const int x0 = int(std::lround(double(c) * width / columns));
            const int x1 = int(std::lround(double(c + 1) * width / columns));
            // With more cells than pixels, rounding can leave a cell no width or height, and there
            // is nothing to scale.
            if (x1 <= x0 || y1 <= y0) continue;
            PictureRef thumb = tiles[k]->thumbPic();
            if (!thumb) continue;
            PicturePtr cell = scaledNSImage(*thumb, x1 - x0, y1 - y0);
            if (!cell) continue;
            // A cell without a target keeps its own colours, as it does at correction 0.
            if (correction > 0 && targets && k < targets->size() && (*targets)[k]) {
                uint8_t target[4], mean[4];
                (*targets)[k]->meanColorBytes(target);
                tiles[k]->meanColorBytes(mean);
                shiftColorsRGBA(*cell, target, mean, correction);
            }
            // Copies 4 bytes per pixel, line by line, to the cell's place. This relies on the
            // scaled picture having the requested size, as the bounds come from the cell and not
            // from out.
            for (int y = 0; y < cell->height(); ++y)
                std::copy_n(cell->row(y), size_t(cell->width()) * 4, out->row(y0 + y) + size_t(x0) * 4);
        }
    }
    return out;
}

PicturePtr loopBlendedPicture(const Picture& picture, const Picture* plan, double blending) {
    // Blends into a copy, so the caller can reuse the unblended picture for the next blending
    // value. Without a plan the plain copy is returned.
    auto out = std::make_shared<Picture>(picture);
    if (plan) blendImagesRGBA(*out, *plan, blendingAlpha(float(blending)));
    return out;
}

Rect loopFittedRect(const Size& bounds, const Size& image) {
    if (!(image.width > 0 && image.height > 0 && bounds.width > 0 && bounds.height > 0)) return Rect{};
    // The smaller ratio keeps both sides inside. An image of 200 x 100 in 400 x 300 has ratios 2
    // and 3, so it becomes 400 x 200 placed at (0, 50).
    const double scale = std::min(bounds.width / image.width, bounds.height / image.height);
    const double w = image.width * scale, h = image.height * scale;
    return makeRect((bounds.width - w) / 2, (bounds.height - h) / 2, w, h);
}

Rect loopCellRect(const Rect& inner, int rows, int cols, int col, int row) {
    if (rows < 1 || cols < 1) return Rect{};
    const double w = inner.size.width / cols, h = inner.size.height / rows;
    return makeRect(inner.origin.x + col * w, inner.origin.y + row * h, w, h);
}

void TLCorrectedPreview::setContents(std::vector<TLPicLibRecPtr> tiles, std::vector<TLPicLibRecPtr> targets,
                                     PictureRef planImage, int rows, int cols, int aspectW, int aspectH) {
    tiles_ = std::move(tiles);
    targets_ = std::move(targets);
    plan_ = std::move(planImage);
    rows_ = rows;
    cols_ = cols;
    aspectW_ = aspectW;
    aspectH_ = aspectH;
    rebuild();
}

void TLCorrectedPreview::setCorrection(double v) {
    // An unchanged value skips the costly rebuild, but not while there is no corrected picture, so
    // that a build which gave nothing can be tried again.
    if (v == correction_ && corrected_) return;
    correction_ = v;
    rebuild();
}

void TLCorrectedPreview::setBlending(double v) {
    blending_ = v;
    reblend();
}

void TLCorrectedPreview::rebuild() {
    // Dropped first, so that contents without cells or tiles also clear the shown picture through
    // reblend.
    corrected_ = nullptr;
    if (rows_ >= 1 && cols_ >= 1 && !tiles_.empty()) {
        const double h = loopPreviewHeight(rows_);
        const double w = loopPreviewWidth(rows_, cols_, aspectW_, aspectH_);
        // loopPreviewWidth returns 0 for an aspect below 1; at least one pixel a side is asked for
        // all the same.
        const int width = std::max(1, int(std::lround(w))), height = std::max(1, int(std::lround(h)));
        corrected_ = loopPreviewPicture(tiles_, &targets_, rows_, cols_, width, height, float(correction_));
        ++builds_;
    }
    reblend();
}

void TLCorrectedPreview::reblend() {
    shown_ = corrected_ ? loopBlendedPicture(*corrected_, plan_.get(), blending_) : nullptr;
}

// --- The wizard -------------------------------------------------------------------------------

TLInfinityLoopWizard::TLInfinityLoopWizard(TLMatrix& matrix) : matrix_(matrix) {}

void TLInfinityLoopWizard::drawInitialPerviews() {
    const int rows = matrix_.numberOfRows(), columns = matrix_.numberOfColumns();
    // The area comes first because the titles and the opening cells are derived from it.
    area_ = loopCornerArea(matrix_.greatSeclectionRect(), rows, columns);
    titles_ = loopPresetTitles(area_);
    columnTitles_ = loopPopUpTitles(columns);
    rowTitles_ = loopPopUpTitles(rows);
    setCells(loopInitialCells(area_));
}

void TLInfinityLoopWizard::setCells(const TLLoopCells& cells) {
    const int rows = matrix_.numberOfRows(), columns = matrix_.numberOfColumns();
    // The inner max keeps the upper bound from falling below 0 in an empty mosaic, since
    // std::clamp requires ordered bounds. With 10 columns, 12 becomes 9 and -1 becomes 0.
    const auto clampTo = [](int v, int n) { return std::clamp(v, 0, std::max(0, n - 1)); };
    cells_ = {clampTo(cells.startCol, columns), clampTo(cells.startRow, rows), clampTo(cells.endCol, columns),
              clampTo(cells.endRow, rows)};
}

void TLInfinityLoopWizard::predefinedMovements(int tag) {
    // An unknown tag leaves the current cells as they are.
    if (auto cells = loopPresetCells(tag, area_)) setCells(*cells);
}

bool TLInfinityLoopWizard::cellsDiffer() const {
    return cells_.startCol != cells_.endCol || cells_.startRow != cells_.endRow;
}

TLPicLibRecPtr TLInfinityLoopWizard::picLibRecForRow(int row, int col) const {
    const int columns = matrix_.numberOfColumns();
    // A column past the end has to be refused here, because its index would land in the next row.
    // A row that is too high is caught below by the size of the data.
    if (row < 1 || col < 1 || col > columns) return nullptr;
    const auto mosaic = matrix_.mosaicData();
    if (!mosaic) return nullptr;
    // Row 3, column 4 of a 10-column mosaic is index 2 * 10 + 3 = 23. The product is made in 64
    // bits so large values cannot overflow int.
    const int64_t k = int64_t(row - 1) * columns + (col - 1);
    if (k >= int64_t(mosaic->size())) return nullptr;
    return (*mosaic)[size_t(k)];
}

void TLInfinityLoopWizard::copyCellRecords() {
    // Cleared before copying, so a cell without a record leaves a blank one and not that of the
    // previously chosen cell.
    atStart_ = TLPicLibRec();
    atEnd_ = TLPicLibRec();
    if (auto r = startRecord()) atStart_.replaceAllFildsWithRec(*r);
    if (auto r = endRecord()) atEnd_.replaceAllFildsWithRec(*r);
}

bool TLInfinityLoopWizard::setCustomClip(const std::string& path, int64_t frames, int64_t ts) {
    if (frames <= 0) return false;
    atCustom_ = TLPicLibRec();
    atCustom_.setPicName(path);
    atCustom_.setFrameTime(TimePair{1, ts, 0});
    atCustom_.setOriginalFrameTime(TimePair{1, ts, 0});
    atCustom_.setClipDuration(TimePair{frames, ts, 0});
    hasCustom_ = true;
    // A clip that is accepted also becomes the chosen source.
    source_ = ClipSource::custom;
    return true;
}

const TLPicLibRec& TLInfinityLoopWizard::selectedSourceRecord() const {
    switch (source_) {
    case ClipSource::end: return atEnd_;
    // Custom may be chosen before any clip was set; the start cell's record stands in until then.
    case ClipSource::custom: return hasCustom_ ? atCustom_ : atStart_;
    case ClipSource::start: break;
    }
    return atStart_;
}

bool TLInfinityLoopWizard::replaceStartAndEndCellsWithSelectedClip() {
    const int columns = matrix_.numberOfColumns();
    const int64_t ts = currentClipFrameTime.timeScale;
    const auto [startFrame, endFrame] = loopCellFrames(clipTimeLine, ts, durations);
    const int ax = matrix_.aspectRatioX(), ay = matrix_.aspectRatioY();
    bool any = false;
    const auto put = [&](int k, int64_t frame) {
        const TimePair f{frame, ts, currentClipFrameTime.flags};
        int w = 0, h = 0;
        PicturePtr pic = makeVideoFrameForLibraryFromTLClip(movieFileName, ax, ay, 128, 4, f, &w, &h, 0);
        // A missing picture ends the work for this cell alone; the other one is still tried.
        if (!pic) {
            logLine("loop wizard: no picture of %s at frame %lld; cell %d keeps its tile", movieFileName.c_str(),
                    (long long)frame, k);
            return;
        }
        const Rect rect = makeRectForLibrary(nullptr, ax, ay, 4, w, h, 0);
        TLPicLibRec rec;
        rec.setAllFieldsPic(*pic, movieFileName, f, f, currentClipFrameDuration, Size{double(w), double(h)}, rect,
                            matrix_.scanSampleW(), matrix_.scanSampleH());
        // The cell is fixed only after its replacement succeeded, and it counts as changed only
        // when both calls did.
        if (matrix_.replaceCell(k, rec) && matrix_.setFixedStateForCell(k, true)) any = true;
    };
    // The same row-by-row index as in picLibRecForRow. If both cells were one, the second call
    // would overwrite the first, which is why cellsDiffer matters before this step.
    put(cells_.startRow * columns + cells_.startCol, startFrame);
    put(cells_.endRow * columns + cells_.endCol, endFrame);
    return any;
}

void TLInfinityLoopWizard::fillScenarioRecOut(TLVScenarioRec& out, TLVScenarioRec& in) const {
    fillLoopScenarios(out, in, cells_, matrix_.numberOfRows(), matrix_.numberOfColumns(), durations, looks,
                      matrix_.projectName());
}

} // namespace tl
