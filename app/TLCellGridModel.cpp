/*
 * Maps between widget coordinates, where y runs down, and matrix cells, whose rows count from the
 * bottom, and uses this for painting, mouse selection and picture keys. Grid sizes are read from
 * the matrix on each call. anchor_ and dragStart_ carry the selection from one mouse event to the
 * next: a press sets them, and later shift-clicks and drags stretch a block from them. pictureKeys
 * gathers, under the cell lock, what a cell's picture depends on.
 */
#include "app/TLCellGridModel.h"

#include <algorithm>
#include <cmath>

namespace tl {

Rect TLCellGridModel::cellRect(int row, int column) const {
    int rows, columns;
    matrix_.getNumberOfRows(rows, columns);
    const Size cell = matrix_.cellSize(), gap = matrix_.intercellSpacing();
    // Row 0 is the bottom one: with 10 rows, cells 20 high and gaps of 2, it starts at y = 9 * 22
    // = 198, and row 9 at 0.
    return makeRect(column * (cell.width + gap.width), (rows - 1 - row) * (cell.height + gap.height), cell.width,
                    cell.height);
}

Rect TLCellGridModel::cellPaintRect(int row, int column, double devicePixelRatio) const {
    int rows, columns;
    matrix_.getNumberOfRows(rows, columns);
    const Size cell = matrix_.cellSize();
    // Zero, negative and NaN ratios all fail this test and count as 1.
    const double d = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    // Each edge from its own index, so that a cell's right edge is its neighbour's left one exactly.
    auto edge = [d](int index, double size) { return std::round(index * size * d) / d; };
    const int flipped = rows - 1 - row;
    // At width 10.4 and ratio 1 the edges are 0, 10, 21 and 31, so columns are 10, 11 and 10 wide,
    // without seams. Rounding each width instead would let the error add up.
    const double x0 = edge(column, cell.width), x1 = edge(column + 1, cell.width);
    const double y0 = edge(flipped, cell.height), y1 = edge(flipped + 1, cell.height);
    return makeRect(x0, y0, x1 - x0, y1 - y0);
}

Point TLCellGridModel::matrixPoint(Point p) const {
    return Point{p.x, matrix_.frameSize().height - p.y};
}

std::optional<TLCellPosition> TLCellGridModel::cellAtPoint(Point widgetPoint) const {
    auto k = matrix_.cellIndexAtPoint(matrixPoint(widgetPoint));
    if (!k) return std::nullopt;
    const int columns = matrix_.numberOfColumns();
    // Cells are numbered row by row: with 10 columns, index 23 is row 2, column 3.
    return TLCellPosition{*k / columns, *k % columns};
}

TLCellRange TLCellGridModel::cellsInRect(const Rect& r) const {
    int rows, columns;
    matrix_.getNumberOfRows(rows, columns);
    const Size cell = matrix_.cellSize(), gap = matrix_.intercellSpacing();
    TLCellRange range;
    if (rows < 1 || columns < 1 || !(cell.width > 0) || !(cell.height > 0) || r.isEmpty()) return range;
    // A cell and the gap after it form one step of the grid.
    const double pitchX = cell.width + gap.width, pitchY = cell.height + gap.height;
    // Clamps while still a double, since converting a value too large for int is undefined. n is
    // at least 1 here, as the check above returns for an empty grid.
    auto clampIndex = [](double v, int n) { return int(std::clamp(v, 0.0, double(n - 1))); };
    range.firstColumn = clampIndex(std::floor(r.minX() / pitchX), columns);
    // The right edge is exclusive: with a pitch of 10, a rectangle from 10 to 30 covers columns 1
    // and 2, not 3.
    range.lastColumn = clampIndex(std::ceil(r.maxX() / pitchX) - 1, columns);
    // Widget rows count from the top: widget row i is matrix row rows - 1 - i.
    const int topWidgetRow = clampIndex(std::floor(r.minY() / pitchY), rows);
    const int bottomWidgetRow = clampIndex(std::ceil(r.maxY() / pitchY) - 1, rows);
    // Turning the rows over swaps the ends: of 10 rows, widget rows 2 to 4 are matrix rows 5 to 7.
    range.lastRow = rows - 1 - topWidgetRow;
    range.firstRow = rows - 1 - bottomWidgetRow;
    const Size frame = matrix_.frameSize();
    // Clamping has moved a rectangle wholly outside the grid onto its edge cells, so that case is
    // sorted out here.
    if (r.maxX() <= 0 || r.maxY() <= 0 || r.minX() >= frame.width || r.minY() >= frame.height) return TLCellRange{};
    return range;
}

void TLCellGridModel::selectBlock(const TLCellPosition& a, const TLCellPosition& b) {
    const int c0 = std::min(a.column, b.column), c1 = std::max(a.column, b.column);
    const int r0 = std::min(a.row, b.row), r1 = std::max(a.row, b.row);
    // The rectangle is in cells, not points, and both corners belong to it: columns 3 and 1 give
    // start 1 and width 3.
    matrix_.selectRectangle(makeRect(c0, r0, c1 - c0 + 1, r1 - r0 + 1));
}

std::optional<TLCellPosition> TLCellGridModel::mousePressed(Point widgetPoint, bool shift) {
    auto cell = cellAtPoint(widgetPoint);
    if (!cell) return std::nullopt;
    // The anchor stays put on shift-clicks, so several in a row all measure from the last plain
    // click.
    if (shift && anchor_) {
        selectBlock(*anchor_, *cell);
    } else {
        matrix_.deselectAllCells();
        matrix_.setCellSelected(TLMatrix::cellIndex(cell->row, cell->column, matrix_.numberOfColumns()), true);
        anchor_ = cell;
        matrix_.setNeedsDisplay();
    }
    // A drag after a shift-click goes on from the anchor, not from the clicked cell.
    dragStart_ = shift && anchor_ ? anchor_ : cell;
    return cell;
}

std::optional<TLCellPosition> TLCellGridModel::mouseDragged(Point widgetPoint) {
    if (!dragStart_) return std::nullopt;
    auto cell = cellAtPoint(widgetPoint);
    // Outside any cell the block selected last stays.
    if (!cell) return std::nullopt;
    selectBlock(*dragStart_, *cell);
    return cell;
}

TLCellPictureKey TLCellGridModel::pictureKey(int row, int column, int width, int height) const {
    std::vector<TLCellPictureKey> keys;
    pictureKeys(TLCellRange{row, row, column, column}, width, height, keys);
    // front() needs an entry, and a one-cell range gets one even when no record is found.
    return keys.front();
}

void TLCellGridModel::pictureKeys(const TLCellRange& range, int width, int height,
                                  std::vector<TLCellPictureKey>& keys) const {
    keys.clear();
    if (range.isEmpty()) return;
    TLCellPictureKey none;
    none.viewMode = matrix_.mosaicViewMode();
    none.width = width;
    none.height = height;
    // Every cell gets its key up front, so the early returns below still leave one per cell, with
    // mode and size but no record.
    keys.assign(size_t(range.count()), none);
    if (none.viewMode < 0 || none.viewMode > 2) return;
    auto lock = matrix_.lockCells();
    const TLRecordArrayRef array = none.viewMode == 0 ? matrix_.planData() : matrix_.mosaicData();
    const TLRecordArrayRef plan = matrix_.planData();
    if (!array || array->empty()) return;
    const int64_t columns = matrix_.numberOfColumns();
    const float correction = matrix_.colorCorrection(), blending = matrix_.colorBlending();
    size_t i = 0;
    for (int row = range.firstRow; row <= range.lastRow; ++row) {
        for (int column = range.firstColumn; column <= range.lastColumn; ++column) {
            TLCellPictureKey& key = keys[i++];
            // Fewer records than cells: cell k shows record k mod count.
            int64_t k = int64_t(row) * columns + column;
            // With 100 records, cell 250 shows record 50.
            if (k >= int64_t(array->size())) k %= int64_t(array->size());
            const TLPicLibRec* rec = recordAt(array, k);
            if (!rec) continue;
            // These are bare pointers: a key does not keep the record or its pictures alive.
            key.record = rec;
            key.thumb = rec->thumbPicField().get();
            key.jpeg = rec->jpegData().get();
            // Correction and blending enter the key in mode 2 only, so changing them leaves the
            // keys of modes 0 and 1 as they were.
            if (key.viewMode == 2) {
                const TLPicLibRec* p = recordAt(plan, k);
                key.planRecord = p ? static_cast<const void*>(p->thumbPicField().get()) : nullptr;
                key.correction = correction;
                key.blending = blending;
            }
        }
    }
}

} // namespace tl
