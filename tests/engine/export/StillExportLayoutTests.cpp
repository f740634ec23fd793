/*
 * Checks the arithmetic behind an export without writing a picture: where tiles, borders, grid
 * lines and captions fall, which sizes a format accepts, and how paths and rectangles are prepared
 * for output. The layout tests fill a settings struct, pass it to TLStillExportLayout::make and
 * compare the result with numbers worked by hand, while the path and row-band tests call free
 * functions directly. Cells are addressed as (row, column) with row 0 at the bottom, but pixel
 * rectangles count y down from the top. Refused settings give a null layout.
 */
#include <gtest/gtest.h>

#include "engine/export/TLStillExport.h"
#include "engine/export/TLStillExportLayout.h"

using namespace tl;

namespace {

// Sets just the size and the grid. Borders, grid lines and selection keep the struct's defaults,
// which the plain cases below rely on.
TLStillExportSettings settings(int width, int height, int columns, int rows) {
    TLStillExportSettings s;
    s.outputWidth = width;
    s.outputHeight = height;
    s.numberOfColumns = columns;
    s.numberOfRows = rows;
    return s;
}

} // namespace

// Neighbouring tiles must share their rounding: 100 pixels do not divide evenly over 3 columns,
// yet a tile has to begin exactly where the one before it ended. The 5 x 5 case has 9 x 9 cells,
// more than there are pixels, so some tiles are empty and the sums must still come to 5.
TEST(StillExportLayoutTest, TilesCoverTheAreaWithoutGapsOrOverlaps) {
    struct Case {
        int width, height, columns, rows;
    };
    for (const Case c : {Case{100, 60, 3, 7}, Case{1000, 999, 7, 13}, Case{30000, 22500, 200, 150}, Case{5, 5, 9, 9}}) {
        auto l = TLStillExportLayout::make(settings(c.width, c.height, c.columns, c.rows));
        ASSERT_TRUE(l);
        for (int R = 0; R < c.rows; ++R) {
            // x is the sum of the widths so far. Comparing it with the tile's left edge catches a
            // gap or overlap at the column where it arises, and the check after the loop catches a
            // lost or surplus remainder.
            int64_t x = 0;
            for (int C = 0; C < c.columns; ++C) {
                const TLPixelRect t = l->tileRect(R, C);
                ASSERT_EQ(t.x, x) << c.width << " column " << C;
                x += t.width;
            }
            ASSERT_EQ(x, c.width);
        }
        int64_t y = 0;
        for (int R = c.rows - 1; R >= 0; --R) {  // the top row first in the picture
            const TLPixelRect t = l->tileRect(R, 0);
            ASSERT_EQ(t.y, y) << c.height << " row " << R;
            y += t.height;
        }
        ASSERT_EQ(y, c.height);
    }
}

// Borders are added outside the requested size, which stays the tile area: 3 + 100 + 5 = 108 wide
// and 7 + 50 + 11 = 68 high.
TEST(StillExportLayoutTest, BordersShiftTheAreaAndZeroBordersGiveThePlainSize) {
    TLStillExportSettings s = settings(100, 50, 4, 2);
    s.addBordes = true;
    auto plain = TLStillExportLayout::make(s);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->width(), 100);
    EXPECT_EQ(plain->height(), 50);
    for (const TLPixelRect& r : plain->borderRects()) EXPECT_TRUE(r.width == 0 || r.height == 0);
    s.outputLeftBorder = 3, s.outputRightBorder = 5, s.outputTopBorder = 7, s.outputBottomBorder = 11;
    auto l = TLStillExportLayout::make(s);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->width(), 108);
    EXPECT_EQ(l->height(), 68);
    // The order is top, bottom, right, left. The bottom starts at 7 + 50 = 57 and the right at 3 +
    // 100 = 103; the side borders run the full height, so the corners are covered twice.
    const std::vector<TLPixelRect> expected = {{0, 0, 108, 7}, {0, 57, 108, 11}, {103, 0, 5, 68}, {0, 0, 3, 68}};
    EXPECT_EQ(l->borderRects(), expected);
    EXPECT_EQ(l->tileRect(1, 0), (TLPixelRect{3, 7, 25, 25}));  // top-left cell
    // One negative border is enough to refuse the layout, and the reason goes into the optional
    // string.
    s.outputLeftBorder = -1;
    std::string why;
    EXPECT_FALSE(TLStillExportLayout::make(s, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(TLStillExportLayout::make(settings(0, 10, 1, 1)));
    EXPECT_FALSE(TLStillExportLayout::make(settings(10, 10, 0, 1)));
}

// Three columns over 90 pixels have edges at 0, 30, 60 and 90. At width 4 a line starts 2 before
// its edge, so the last would run from 88 to 92 and is pulled back to 86 unless a border gives it
// room.
TEST(StillExportLayoutTest, GridLinesStartHalfAWidthLeftAndTheLastStaysInside) {
    struct Case {
        int lineWidth;
        int rightBorder;
        std::vector<int64_t> xs;  // starts of the 4 vertical lines of 3 columns over 90 pixels
    };
    const Case cases[] = {
        {1, 0, {0, 29, 59, 89}},   // half is 1; line 0 raised to 0, the last clamped to W - 1
        {4, 0, {0, 28, 58, 86}},   // half 2; the last at W - 4
        {0, 0, {0, 29, 59, 90}},   // half 1 with zero-wide fills: the last moves to W - 0
        {4, 10, {0, 28, 58, 88}},  // a right border leaves room: no clamp
    };
    for (const Case& c : cases) {
        TLStillExportSettings s = settings(90, 60, 3, 2);
        s.addGridLines = true;
        s.gridLinesWidth = c.lineWidth;
        s.addBordes = c.rightBorder > 0;
        s.outputRightBorder = c.rightBorder;
        auto l = TLStillExportLayout::make(s);
        ASSERT_TRUE(l);
        auto lines = l->gridLineRects();
        // Lines number one more than the columns or rows they divide. The vertical ones come
        // first, so indexes 0 to 3 are vertical and 4 to 6 horizontal, from the top down.
        ASSERT_EQ(lines.size(), 4u + 3u);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(lines[size_t(i)].x, c.xs[size_t(i)]) << "width " << c.lineWidth << " line " << i;
            EXPECT_EQ(lines[size_t(i)].width, c.lineWidth);
            EXPECT_EQ(lines[size_t(i)].height, 60);  // the area's height, not the borders'
        }
        EXPECT_EQ(lines[4].y, 0);
        EXPECT_EQ(lines[6].y + lines[6].height, 60);  // the last horizontal line ends at the bottom
        EXPECT_EQ(lines[6].width, 90);
    }
}

// The output size belongs to the block alone: 200 x 300 over 2 columns and 3 rows makes tiles of
// 100 x 100. Cells keep their whole-grid numbers in the calls, so row 4 lands at y 0 and row 2 at
// y 200.
TEST(StillExportLayoutTest, SelectedBlockIsCountedFromTheBottom) {
    TLStillExportSettings s = settings(200, 300, 10, 8);
    s.outputSelectedOnly = true;
    s.selectionRect = makeRect(4, 2, 2, 3);  // columns 4-5, rows 2-4
    auto l = TLStillExportLayout::make(s);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->columns(), 2);
    EXPECT_EQ(l->rows(), 3);
    EXPECT_TRUE(l->containsCell(2, 4));
    EXPECT_TRUE(l->containsCell(4, 5));
    // One row above the block, then one column to its left.
    EXPECT_FALSE(l->containsCell(5, 5));
    EXPECT_FALSE(l->containsCell(2, 3));
    EXPECT_EQ(l->tileRect(4, 4), (TLPixelRect{0, 0, 100, 100}));    // the block's top row is at the top
    EXPECT_EQ(l->tileRect(2, 5), (TLPixelRect{100, 200, 100, 100}));  // its bottom row at the bottom
    // An empty selection falls back to the whole grid's counts.
    s.selectionRect = Rect{};
    auto whole = TLStillExportLayout::make(s);
    EXPECT_EQ(whole->columns(), 10);
    EXPECT_EQ(whole->rows(), 8);
}

// Numbers count from 1. The whole grid puts the row first, so (2, 4) reads 3:5; a block puts the
// column first and counts from its own corner, so (4, 5) gives 5 - 4 + 1 = 2 and 4 - 2 + 1 = 3.
TEST(StillExportLayoutTest, CaptionNumbers) {
    auto whole = TLStillExportLayout::make(settings(500, 300, 5, 3));
    EXPECT_EQ(whole->captionText(0, 0), "1:1");
    EXPECT_EQ(whole->captionText(2, 4), "3:5");
    TLStillExportSettings s = settings(500, 300, 10, 10);
    s.outputSelectedOnly = true;
    s.selectionRect = makeRect(4, 2, 2, 3);
    auto block = TLStillExportLayout::make(s);
    EXPECT_EQ(block->captionText(4, 5), "2:3");  // column within the block, then row from its bottom
    EXPECT_EQ(block->captionText(2, 4), "1:1");
}

TEST(StillExportLayoutTest, FormatLimitsAreCheckedBeforeWriting) {
    struct Case {
        int format, width, height, columns;
        bool writable;
    };
    // Pairs of widths straddle each limit by one pixel. The large TIFF is within the width limit
    // but needs 50000 x 30000 x 3 = 4.5 billion bytes. The 200000-wide PSB is refused for its
    // single tile, while 300000 over 100 columns has tiles of 3000.
    const Case cases[] = {
        {kTLStillFormatJPEG, 65500, 10, 100, true},  {kTLStillFormatJPEG, 65501, 10, 100, false},
        {kTLStillFormatTIFF, 65535, 10, 100, true},  {kTLStillFormatTIFF, 65536, 10, 100, false},
        {kTLStillFormatTIFF, 50000, 30000, 100, false},  // past 4 GiB
        {kTLStillFormatPSB, 300000, 10, 100, true},  {kTLStillFormatPSB, 300001, 10, 100, false},
        {kTLStillFormatPSB, 200000, 10, 1, false},   // one tile wider than any picture
        {kTLStillFormatHTML, 300001, 10, 1, true},   {3, 100, 100, 1, false},
    };
    for (const Case& c : cases) {
        auto l = TLStillExportLayout::make(settings(c.width, c.height, c.columns, 1));
        ASSERT_TRUE(l);
        std::string why;
        EXPECT_EQ(stillExportSizeIsWritable(c.format, *l, &why), c.writable) << c.format << " " << c.width;
        EXPECT_EQ(why.empty(), c.writable);
    }
}

// Two escapings meet here: percent codes for the URL and entities for the HTML attribute. Neither
// may be applied to the other's output, or %23 would become %2523 and the # inside &#39; would
// turn into %23.
TEST(StillExportLayoutTest, HtmlAttributesAreEscaped) {
    EXPECT_EQ(htmlAttributeFromPath("/pics/a b.jpg"), "/pics/a b.jpg");
    EXPECT_EQ(htmlAttributeFromPath("/p/\"x\"<y>&'z'.jpg"), "/p/&quot;x&quot;&lt;y&gt;&amp;&#39;z&#39;.jpg");
    EXPECT_EQ(htmlAttributeFromPath("/p/100%#1?.jpg"), "/p/100%25%231%3F.jpg");
    EXPECT_EQ(htmlAttributeFromPath(std::string("a\nb")), "a%0Ab");
}

TEST(StillExportLayoutTest, RowBandsCoverTheSamePixels) {
    // The picture is 7 x 10. The third rectangle overlaps the first at the bottom, and the last
    // has no width and must add nothing. Counting hits per pixel, not just marking them, shows
    // that overlaps survive the split unchanged.
    const std::vector<TLPixelRect> rects = {{0, 0, 3, 10}, {5, 2, 1, 5}, {0, 9, 7, 1}, {2, 2, 0, 4}};
    for (int64_t band : {1, 3, 4, 100}) {
        std::vector<int> original(70), split(70);
        for (const auto& r : rects)
            for (int64_t y = r.y; y < r.y + r.height; ++y)
                for (int64_t x = r.x; x < r.x + r.width; ++x) ++original[size_t(y * 7 + x)];
        int64_t lastY = 0;
        for (const auto& r : splitIntoRowBands(rects, band)) {
            EXPECT_LE(r.height, band);
            EXPECT_GE(r.y / band, lastY / band);  // band after band from the top
            lastY = r.y;
            for (int64_t y = r.y; y < r.y + r.height; ++y)
                for (int64_t x = r.x; x < r.x + r.width; ++x) ++split[size_t(y * 7 + x)];
        }
        EXPECT_EQ(split, original) << band;
    }
}
