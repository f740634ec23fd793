/*
 * Turns the output settings into pixel geometry without touching a file. make checks the settings
 * and fixes the total size, the exported block and the pitch of a cell; the const methods then
 * derive rectangles and labels from those values alone, so they can be called in any order. Matrix
 * rows count upwards and output rows downwards, and tileRect does that flip. splitIntoRowBands
 * stands apart and recuts finished rectangles for a fill.
 */
#include "engine/export/TLStillExportLayout.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace tl {

namespace {

// To nearest, halves away from zero, in single precision.
int64_t roundSingle(float v) { return int64_t(std::roundf(v)); }

} // namespace

std::optional<TLStillExportLayout> TLStillExportLayout::make(const TLStillExportSettings& s, std::string* why) {
    auto refuse = [&](const char* reason) -> std::optional<TLStillExportLayout> {
        if (why) *why = reason;
        return std::nullopt;
    };
    if (s.outputWidth <= 0 || s.outputHeight <= 0) return refuse("the output size is not positive");
    if (s.numberOfColumns <= 0 || s.numberOfRows <= 0) return refuse("the mosaic has no cells");
    if (s.addBordes && (s.outputLeftBorder < 0 || s.outputRightBorder < 0 || s.outputTopBorder < 0 ||
                        s.outputBottomBorder < 0))
        return refuse("a border width is negative");
    if (s.addGridLines && s.gridLinesWidth < 0) return refuse("the grid line width is negative");

    TLStillExportLayout l;
    l.s_ = s;
    l.W_ = s.outputWidth;
    l.H_ = s.outputHeight;
    // The sums run in 64 bits, since three large int values would overflow an int. Without borders
    // L_ and T_ stay 0.
    if (s.addBordes) {
        l.W_ += int64_t(s.outputLeftBorder) + s.outputRightBorder;
        l.H_ += int64_t(s.outputTopBorder) + s.outputBottomBorder;
        l.L_ = s.outputLeftBorder;
        l.T_ = s.outputTopBorder;
    }
    if (l.W_ > (int64_t(1) << 31) || l.H_ > (int64_t(1) << 31)) return refuse("the output is too large");
    l.cols_ = s.numberOfColumns;
    l.rows_ = s.numberOfRows;
    // A selection side below one cell keeps the whole grid's count on that axis, while the origin
    // is taken over either way; int() drops fractions.
    if (s.outputSelectedOnly) {
        const int w = int(s.selectionRect.size.width), h = int(s.selectionRect.size.height);
        l.x0_ = int(s.selectionRect.origin.x);
        l.y0_ = int(s.selectionRect.origin.y);
        if (w > 0) l.cols_ = w;
        if (h > 0) l.rows_ = h;
    }
    // The block fills the whole mosaic area, so a width of 1000 gives a pitch of 100 for 10
    // columns and 250 for a selection of 4.
    l.fx_ = float(s.outputWidth) / float(l.cols_);
    l.fy_ = float(s.outputHeight) / float(l.rows_);
    return l;
}

bool TLStillExportLayout::containsCell(int R, int C) const {
    if (R < 0 || C < 0 || R >= s_.numberOfRows || C >= s_.numberOfColumns) return false;
    if (!s_.outputSelectedOnly) return true;
    return C >= x0_ && C < x0_ + cols_ && R >= y0_ && R < y0_ + rows_;
}

TLPixelRect TLStillExportLayout::tileRect(int R, int C) const {
    const int c = s_.outputSelectedOnly ? C - x0_ : C;
    const int r = s_.outputSelectedOnly ? y0_ + rows_ - 1 - R : rows_ - 1 - R;
    // With width 100 and 3 columns the pitch is 33.33: the starts round to 0, 33 and 67 and the
    // widths come out as 33, 34 and 33, which add up to 100.
    const int64_t x = roundSingle(float(c) * fx_), y = roundSingle(float(r) * fy_);
    // Against the rounded start, so the next tile begins exactly where this one ends.
    const int64_t w = roundSingle(float(c + 1) * fx_ - float(x));
    const int64_t h = roundSingle(float(r + 1) * fy_ - float(y));
    return {L_ + x, T_ + y, w, h};
}

std::vector<TLPixelRect> TLStillExportLayout::borderRects() const {
    if (!s_.addBordes) return {};
    // The side strips run the full height and cross the other two in the corners, so the four suit
    // a fill of one colour.
    return {{0, 0, W_, s_.outputTopBorder},
            {0, H_ - s_.outputBottomBorder, W_, s_.outputBottomBorder},
            {W_ - s_.outputRightBorder, 0, s_.outputRightBorder, H_},
            {0, 0, s_.outputLeftBorder, H_}};
}

std::vector<TLPixelRect> TLStillExportLayout::gridLineRects() const {
    if (!s_.addGridLines) return {};
    const int64_t lw = s_.gridLinesWidth;
    int64_t half = lw / 2;
    if (half == 0) half = 1;
    std::vector<TLPixelRect> lines;
    lines.reserve(size_t(cols_ + rows_ + 2));
    for (int c = 0; c <= cols_; ++c) {
        // Centres the line on the cell edge: width 4 around an edge at 110 starts at 108. The
        // clamps matter where a border is narrower than half a line.
        int64_t x = int64_t(std::trunc(float(c) * fx_ + float(L_) - float(half)));
        if (x < 0) x = 0;
        if (x >= W_ - half) x = W_ - lw;  // the last line stays inside the picture
        lines.push_back({x, T_, lw, s_.outputHeight});
    }
    for (int r = 0; r <= rows_; ++r) {
        int64_t y = int64_t(std::trunc(float(r) * fy_ + float(T_) - float(half)));
        if (y < 0) y = 0;
        if (y >= H_ - half) y = H_ - lw;
        lines.push_back({L_, y, s_.outputWidth, lw});
    }
    return lines;
}

std::string TLStillExportLayout::captionText(int R, int C) const {
    char buf[32];
    if (s_.outputSelectedOnly)
        std::snprintf(buf, sizeof buf, "%d:%d", C - x0_ + 1, R - y0_ + 1);
    else
        std::snprintf(buf, sizeof buf, "%d:%d", R + 1, C + 1);
    return buf;
}

std::vector<TLPixelRect> splitIntoRowBands(const std::vector<TLPixelRect>& rects, int64_t bandRows) {
    std::vector<TLPixelRect> out;
    int64_t top = INT64_MAX, bottom = INT64_MIN;
    for (const TLPixelRect& r : rects)
        if (r.width > 0 && r.height > 0) {
            top = std::min(top, r.y);
            bottom = std::max(bottom, r.y + r.height);
        }
    // Input without a visible rectangle leaves top above bottom and ends here, and so does a band
    // height below 1, with which the loop would not advance.
    if (bandRows < 1 || top >= bottom) return out;
    for (int64_t band = top; band < bottom; band += bandRows) {
        const int64_t bandEnd = std::min(bottom, band + bandRows);
        for (const TLPixelRect& r : rects) {
            if (r.width <= 0 || r.height <= 0) continue;
            const int64_t y0 = std::max(r.y, band), y1 = std::min(r.y + r.height, bandEnd);
            if (y0 < y1) out.push_back({r.x, y0, r.width, y1 - y0});
        }
    }
    return out;
}

} // namespace tl
