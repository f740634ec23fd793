#pragma once
// What the cell-grid widget computes, without Qt: where each cell lies in the widget (whose y
// grows downwards, while the matrix counts rows from the bottom), which cells an exposed
// rectangle touches, what a mouse gesture selects, and when a cell's cached screen picture is
// stale. TLMatrixView paints what this says.
#include <optional>
#include <vector>

#include "engine/TLMatrix.h"

namespace tl {

struct TLCellPosition {
    int row = 0;
    int column = 0;
    bool operator==(const TLCellPosition&) const = default;
};

// Rows and columns from first to last, inclusive; empty when first > last.
struct TLCellRange {
    int firstRow = 0, lastRow = -1, firstColumn = 0, lastColumn = -1;
    bool isEmpty() const { return firstRow > lastRow || firstColumn > lastColumn; }
    int64_t count() const { return isEmpty() ? 0 : int64_t(lastRow - firstRow + 1) * (lastColumn - firstColumn + 1); }
};

// What a cell's screen picture was made from. Records and pictures never change in place without
// a new picture object, so equal keys mean an equal picture; view mode 2 also depends on the
// correction amounts and the plan record.
struct TLCellPictureKey {
    int viewMode = -1;
    const void* record = nullptr;
    const void* thumb = nullptr;
    const void* jpeg = nullptr;
    const void* planRecord = nullptr;
    float correction = 0, blending = 0;
    int width = 0, height = 0;  // the drawn size in device pixels
    bool operator==(const TLCellPictureKey&) const = default;
};

class TLCellGridModel {
public:
    explicit TLCellGridModel(TLMatrix& matrix) : matrix_(matrix) {}

    // Widget coordinates: origin at the top-left corner, y down.
    Rect cellRect(int row, int column) const;
    // The cell's rectangle with its edges on whole device pixels (dpr of them to a point), so that
    // neighbours meet exactly at any cell size and no background shows between them.
    Rect cellPaintRect(int row, int column, double devicePixelRatio) const;
    std::optional<TLCellPosition> cellAtPoint(Point widgetPoint) const;
    // The cells an exposed rectangle of the widget touches.
    TLCellRange cellsInRect(const Rect& widgetRect) const;
    // The matrix's view coordinates (origin bottom-left) of a widget point.
    Point matrixPoint(Point widgetPoint) const;

    // Mouse gestures. A press selects the cell alone, or with shift the rectangle from the anchor
    // (the last plainly pressed cell) to it; dragging selects the rectangle from the press to the
    // cell under the mouse. Each answers the cell to report as clicked, and asks for a redraw.
    std::optional<TLCellPosition> mousePressed(Point widgetPoint, bool shift);
    std::optional<TLCellPosition> mouseDragged(Point widgetPoint);

    // The key of the picture cell (row, column) shows now, for a drawn size in device pixels.
    TLCellPictureKey pictureKey(int row, int column, int width, int height) const;
    // The keys of every cell of range, row by row from its first row and column, read under one
    // hold of the cells lock.
    void pictureKeys(const TLCellRange& range, int width, int height, std::vector<TLCellPictureKey>& keys) const;

private:
    void selectBlock(const TLCellPosition& a, const TLCellPosition& b);

    TLMatrix& matrix_;
    std::optional<TLCellPosition> anchor_;
    std::optional<TLCellPosition> dragStart_;
};

} // namespace tl
