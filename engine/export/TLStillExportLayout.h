#pragma once
// Where everything of a still export lands in the output picture: the total size, the borders, the
// exported block of cells, each tile's rectangle, the grid lines and the row:column captions. A pure
// function of the matrix's output settings, so the writers of every format share it and the tests
// check it without writing a file.
//
// Output coordinates have the origin at the top-left pixel, y growing downwards; matrix rows count
// from the bottom.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/Geometry.h"

namespace tl {

struct TLPixelRect {
    int64_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const TLPixelRect&) const = default;
};

struct TLStillExportSettings {
    int outputWidth = 0, outputHeight = 0;  // the mosaic area, borders not included
    bool addBordes = false;
    int outputLeftBorder = 0, outputRightBorder = 0, outputTopBorder = 0, outputBottomBorder = 0;
    bool addGridLines = false;
    int gridLinesWidth = 0;
    bool outputSelectedOnly = false;
    Rect selectionRect;  // greatSeclectionRect: cell units, x the leftmost column, y the bottom row
    int numberOfColumns = 0, numberOfRows = 0;
};

class TLStillExportLayout {
public:
    // nullopt (with the reason in why) for sizes no output can have: a mosaic area or grid that is
    // not positive, negative borders or line widths, or a total past 2^31 pixels a side.
    static std::optional<TLStillExportLayout> make(const TLStillExportSettings& s, std::string* why = nullptr);

    int64_t width() const { return W_; }    // W, borders included
    int64_t height() const { return H_; }   // H
    int64_t left() const { return L_; }     // where the mosaic area starts
    int64_t top() const { return T_; }
    int columns() const { return cols_; }   // the exported block
    int rows() const { return rows_; }
    int firstColumn() const { return x0_; }
    int bottomRow() const { return y0_; }
    float pitchX() const { return fx_; }
    float pitchY() const { return fy_; }

    // Whether matrix cell (row R from the bottom, column C) lies in the exported block.
    bool containsCell(int R, int C) const;
    // The tile's rectangle in the output; neighbours meet without gap or overlap.
    TLPixelRect tileRect(int R, int C) const;
    // The four border fills in the order top, bottom, right, left (empty without borders).
    std::vector<TLPixelRect> borderRects() const;
    // cols + 1 vertical lines, then rows + 1 horizontal lines (empty without grid lines).
    std::vector<TLPixelRect> gridLineRects() const;
    // "row:column" of the whole mosaic, counted from 1 at the bottom-left; in a selected block
    // "column:row" within the block.
    std::string captionText(int R, int C) const;

private:
    TLStillExportSettings s_;
    int64_t W_ = 0, H_ = 0, L_ = 0, T_ = 0;
    int cols_ = 0, rows_ = 0, x0_ = 0, y0_ = 0;
    float fx_ = 0, fy_ = 0;
};

// The rectangles cut into bands of bandRows picture rows, band after band from the top: the same
// pixels, but a fill of tall, narrow rectangles (grid lines, side borders) then visits each stretch of
// the file once instead of once per rectangle. For fills of one colour, whose order does not matter.
std::vector<TLPixelRect> splitIntoRowBands(const std::vector<TLPixelRect>& rects, int64_t bandRows);

} // namespace tl
