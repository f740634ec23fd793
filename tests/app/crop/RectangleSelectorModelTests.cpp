// The rectangle selector's model: pop-ups, the preview, the block's ordering and its highlighted
// rectangle, the presets, the absolute rectangle across resizes, the grid, and its guards.
#include <gtest/gtest.h>

#include "app/crop/TLVRectangleSelectorModel.h"

using namespace tl;

namespace {

using Sel = TLVRectangleSelectorModel;

// Pixels are four bytes in the order alpha, red, green, blue. The alpha of 255 tells a drawn
// thumbnail apart from an empty cell, which the preview leaves at alpha 0.
PictureRef solid(uint8_t r, uint8_t g, uint8_t b) {
    auto p = Picture::make(8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            uint8_t* px = p->row(y) + x * 4;
            px[0] = 255, px[1] = r, px[2] = g, px[3] = b;
        }
    return p;
}

// Builds one thumbnail for each cell, with a red of 10 * k cut to eight bits, so colours repeat in
// larger grids (k = 26 gives 260, stored as 4). With no rows or no columns the loop adds no
// thumbnail.
TLVSelectorMosaic mosaic(int rows, int columns, int ax = 1, int ay = 1) {
    TLVSelectorMosaic m;
    m.rows = rows;
    m.columns = columns;
    m.aspectRatioX = ax;
    m.aspectRatioY = ay;
    for (int k = 0; k < rows * columns; ++k) m.thumbs.push_back(solid(uint8_t(10 * k), 0, 0));
    return m;
}

// Zero-based pop-up indices, both ends inclusive, so a single cell has left == right and bottom ==
// top. The order here is left, bottom, right, top, while setMarginsLeft takes left, top, right,
// bottom: setMarginsLeft(3, 4, 5, 2) reads back as {3, 2, 5, 4}.
struct Block {
    int left, bottom, right, top;
    bool operator==(const Block&) const = default;
};
Block block(const Sel& s) {
    return {s.popUp(Sel::kCellLeft).selectedIndex, s.popUp(Sel::kCellBottom).selectedIndex,
            s.popUp(Sel::kCellRight).selectedIndex, s.popUp(Sel::kCellTop).selectedIndex};
}

// Compares within a thousandth, since the frames come from divisions by the cell counts; what
// names the failing check.
void expectRectNear(const Rect& a, const Rect& b, const char* what) {
    EXPECT_NEAR(a.origin.x, b.origin.x, 1e-3) << what;
    EXPECT_NEAR(a.origin.y, b.origin.y, 1e-3) << what;
    EXPECT_NEAR(a.size.width, b.size.width, 1e-3) << what;
    EXPECT_NEAR(a.size.height, b.size.height, 1e-3) << what;
}

class RectangleSelectorModel : public ::testing::Test {
protected:
    // The view gets its size before the mosaic is drawn, because the preview's height is worked
    // out from the view's height.
    void open(int rows, int columns, Size view = {400, 200}) {
        sel.previewImage().setBoundsSize(view);
        sel.drawMosaicPreview(mosaic(rows, columns));
    }
    Sel sel;
};

} // namespace

// The labels count from 1 and the indices from 0. An even count has two middles, so 10 columns
// mark "5=" and "6="; 9 rows have the single middle "5=". The last column and row are therefore
// indices 9 and 8.
TEST_F(RectangleSelectorModel, PopUpsMarkTheMiddleAndStartOnTheWholeMosaic) {
    open(9, 10);
    EXPECT_EQ(sel.popUp(Sel::kCellLeft).items,
              (std::vector<std::string>{"1", "2", "3", "4", "5=", "6=", "7", "8", "9", "10"}));
    EXPECT_EQ(sel.popUp(Sel::kCellRight).items, sel.popUp(Sel::kCellLeft).items);
    EXPECT_EQ(sel.popUp(Sel::kCellTop).items,
              (std::vector<std::string>{"1", "2", "3", "4", "5=", "6", "7", "8", "9"}));
    EXPECT_EQ(sel.popUp(Sel::kCellBottom).items, sel.popUp(Sel::kCellTop).items);
    EXPECT_EQ(block(sel), (Block{0, 0, 9, 8}));
    // The selection covers the whole drawn preview.
    const Rect I = sel.previewImage().innerRectangle();
    expectRectNear(sel.previewImage().selRect().frame(), I, "whole preview");
    EXPECT_EQ(sel.previewImage().rows(), 9);
    EXPECT_EQ(sel.previewImage().cols(), 10);
    EXPECT_EQ(sel.previewImage().selRect().visibleHandleSize(), 1.0f);
    EXPECT_EQ(sel.previewImage().scale(), 1.0f);
}

TEST_F(RectangleSelectorModel, PreviewSizeFollowsTheGridTheViewAndTheTileAspect) {
    struct Case {
        int rows, cols, ax, ay;
        double viewHeight;
        Size expected;
    };
    // The height is the larger of twice the view's height and four pixels a row; the width follows
    // from columns / rows and the tile aspect. With a view 5 high, 2 * 5 = 10 is less than 4 * 10
    // = 40, so the result is 80 x 40. At 3:2 the width is 200 * 20 / 10 * 1.5 = 600. The 2000 rows
    // would ask for 16000 x 8000, which shrinks to 4096 x 2048.
    const Case cases[] = {
        {10, 20, 1, 1, 100, {400, 200}},     // twice the view's height
        {10, 20, 1, 1, 5, {80, 40}},         // four pixels a row
        {10, 20, 3, 2, 100, {600, 200}},     // tile aspect 3:2
        {10, 20, 0, 2, 100, {400, 200}},     // an aspect of 0 is drawn square
        {2000, 4000, 1, 1, 100, {4096, 2048}},  // a huge grid keeps its shape within the cap
        {0, 20, 1, 1, 100, {0, 0}},
    };
    for (const Case& c : cases) {
        const Size s = Sel::previewSize(c.rows, c.cols, c.ax, c.ay, c.viewHeight);
        EXPECT_EQ(s.width, c.expected.width) << c.rows << "x" << c.cols << " " << c.ax << ":" << c.ay;
        EXPECT_EQ(s.height, c.expected.height) << c.rows << "x" << c.cols << " " << c.ax << ":" << c.ay;
    }
}

TEST_F(RectangleSelectorModel, PreviewDrawsEachThumbnailInItsCellFromTheBottomLeft) {
    sel.previewImage().setBoundsSize({100, 10});  // a 2 x 2 preview of 20 x 20 px
    TLVSelectorMosaic m;
    m.rows = 2;
    m.columns = 2;
    m.aspectRatioX = m.aspectRatioY = 1;
    // Thumbnails are listed row by row from the bottom, left to right, so index 2 is the first
    // cell of the upper row.
    m.thumbs = {solid(200, 0, 0), solid(0, 200, 0), solid(0, 0, 200)};  // short plan: cell 3 stays empty
    sel.drawMosaicPreview(m);
    const PictureRef& p = sel.previewImage().image();
    ASSERT_TRUE(p);
    ASSERT_EQ(p->width(), 20);
    ASSERT_EQ(p->height(), 20);
    // Picture row 0 is the top line, while mosaic row 0 is at the bottom. With cells of 10 px,
    // mosaic row 0 covers y 10 to 19, and y = 15 samples its middle.
    auto pixel = [&](int x, int y) {
        const uint8_t* px = p->row(y) + x * 4;
        return std::vector<int>{px[0], px[1], px[2], px[3]};
    };
    EXPECT_EQ(pixel(5, 15), (std::vector<int>{255, 200, 0, 0}));  // row 0 (bottom), column 0
    EXPECT_EQ(pixel(15, 15), (std::vector<int>{255, 0, 200, 0}));  // row 0, column 1
    EXPECT_EQ(pixel(5, 5), (std::vector<int>{255, 0, 0, 200}));   // row 1 (top), column 0
    EXPECT_EQ(pixel(15, 5), (std::vector<int>{0, 0, 0, 0}));      // no thumbnail
}

// The pop-up just chosen keeps its value. If that crosses the opposite edge, the opposite pop-up
// is pulled along to the same index, leaving a block one cell wide or high; the other axis is
// untouched.
TEST_F(RectangleSelectorModel, AdjustSelectionKeepsTheBlockOrderedByTheChosenPopUp) {
    struct Case {
        const char* name;
        Sel::PopUpId popUp;
        int index;
        Block expected;
    };
    // Every case starts on left 3, bottom 2, right 5, top 4 of a 10 x 8 grid.
    const Case cases[] = {
        {"left past right", Sel::kCellLeft, 7, {7, 2, 7, 4}},
        {"right before left", Sel::kCellRight, 1, {1, 2, 1, 4}},
        {"top below bottom", Sel::kCellTop, 0, {3, 0, 5, 0}},
        {"bottom above top", Sel::kCellBottom, 6, {3, 6, 5, 6}},
        {"left inside", Sel::kCellLeft, 4, {4, 2, 5, 4}},
    };
    // Each case reopens the grid and sets the margins again, so that no case inherits the block
    // left by the one before.
    for (const Case& c : cases) {
        open(8, 10);
        sel.setMarginsLeft(3, 4, 5, 2);
        ASSERT_EQ(block(sel), (Block{3, 2, 5, 4})) << c.name;
        sel.choose(c.popUp, c.index);
        EXPECT_EQ(block(sel), c.expected) << c.name;
    }
}

TEST_F(RectangleSelectorModel, OneCellOfAWideMosaicShowsAHalfHighCentredSelection) {
    // The preview is 2 * 300 = 600 px high for 10 rows, so a cell is 60 px square. The selection
    // keeps the full cell width but starts a quarter of the way up (15 px) and is half as high (30
    // px).
    open(10, 20, {400, 300});
    sel.setMarginsLeft(0, 0, 0, 0);
    const Rect I = sel.previewImage().innerRectangle();
    const double cw = I.size.width / 20, ch = I.size.height / 10;
    ASSERT_NEAR(cw, ch, 1e-9);
    expectRectNear(sel.previewImage().selRect().frame(), makeRect(I.origin.x, I.origin.y + ch / 4, cw, ch / 2),
                   "cell (0, 0)");
    // The absolute rectangle is the same cell in preview pixels (20 px a cell at 600 px high).
    expectRectNear(sel.previewImage().absoluteRect(), makeRect(0, 15, 60, 30), "in pixels");
}

TEST_F(RectangleSelectorModel, AResizeKeepsTheSameCells) {
    open(10, 20, {400, 300});
    sel.setMarginsLeft(4, 6, 9, 3);
    const Rect absolute = sel.previewImage().absoluteRect();
    sel.previewImage().setBoundsSize({900, 260});
    // Puts the frame back from the absolute rectangle, which is held in preview pixels and so does
    // not depend on the view's size.
    sel.previewImage().recallRelativePosition();
    const Rect afterResize = sel.previewImage().selRect().frame();
    // Redrawing from the pop-ups gives an independent result to compare with the recalled frame.
    sel.adjustSelection(Sel::kNoSender);  // the block drawn afresh at the new size
    expectRectNear(afterResize, sel.previewImage().selRect().frame(), "same cells");
    expectRectNear(sel.previewImage().absoluteRect(), absolute, "same pixels");
}

// Even counts take the lower middle: 10 rows give index 4, labelled "5=", and 7 columns give index
// 3.
TEST_F(RectangleSelectorModel, PresetsAndTheMatrixSelection) {
    struct Case {
        const char* name;
        void (Sel::*preset)();
        Block expected;
    };
    // 10 rows and 7 columns.
    const Case cases[] = {
        {"all", &Sel::selectAllCells, {0, 0, 6, 9}},
        {"centre row", &Sel::selectCenterRowCells, {0, 4, 6, 4}},
        {"centre column", &Sel::selectCenterColCells, {3, 0, 3, 9}},
        {"bottom left", &Sel::selectBottomLeftCells, {0, 0, 0, 0}},
        {"top left", &Sel::selectTopLeftCells, {0, 9, 0, 9}},
        {"bottom right", &Sel::selectBottomRightCells, {6, 0, 6, 0}},
        {"top right", &Sel::selectTopRightCells, {6, 9, 6, 9}},
    };
    for (const Case& c : cases) {
        open(10, 7);
        // Starts on a block that equals none of the expected ones, so a preset that did nothing
        // would fail.
        sel.setMarginsLeft(2, 3, 2, 3);
        (sel.*c.preset)();
        EXPECT_EQ(block(sel), c.expected) << c.name;
    }
    open(10, 7);
    sel.selectCenterRowCells();
    EXPECT_EQ(sel.popUp(Sel::kCellTop).items[size_t(block(sel).top)], "5=");
    // The rectangle counts cells, as origin and size, so the last column is 4 + 3 - 1 = 6 and the
    // top row 1 + 2 - 1 = 2.
    sel.useMatrixSelection(makeRect(4, 1, 3, 2));
    EXPECT_EQ(block(sel), (Block{4, 1, 6, 2}));
    sel.useMatrixSelection(Rect{});  // nothing selected in the main window
    EXPECT_EQ(block(sel), (Block{4, 1, 6, 2}));
}

// A key press shifts the selection frame by 10 units but writes nothing back: the absolute
// rectangle and the four pop-ups still describe the old block.
TEST_F(RectangleSelectorModel, ArrowKeysMoveOnlyTheDrawing) {
    open(10, 20, {400, 300});
    sel.setMarginsLeft(2, 3, 4, 1);
    const Rect absolute = sel.previewImage().absoluteRect();
    const Rect frame = sel.previewImage().selRect().frame();
    sel.previewImage().keyDown(CropArrowKey::Right, false, true);
    EXPECT_EQ(sel.previewImage().selRect().frame().origin.x, frame.origin.x + 10);
    EXPECT_EQ(sel.previewImage().absoluteRect(), absolute);
    EXPECT_EQ(block(sel), (Block{2, 1, 4, 3}));
}

// Two rows in a height of 40 give lines at y 20 and 40, not 60; three columns in a width of 30
// give x 10, 20 and 30, not 40. The comparison also fixes the order, rows before columns.
TEST_F(RectangleSelectorModel, GridLinesLeaveOutTheTopAndRightEdges) {
    const auto path = TLVRectangleSelectorViewModel::drawGrid(makeRect(10, 20, 30, 40), 2, 3);
    const std::vector<CropSegment> expected = {
        {{10, 20}, {40, 20}}, {{10, 40}, {40, 40}},                        // rows
        {{10, 20}, {10, 60}}, {{20, 20}, {20, 60}}, {{30, 20}, {30, 60}},  // columns
    };
    EXPECT_EQ(path, expected);
    open(2, 3);
    // The same grid is stroked twice, first a wide pale line and then a black one half as wide. A
    // 2 x 3 grid has 2 + 3 = 5 lines.
    const CropDrawing d = sel.previewImage().gridDrawing();
    ASSERT_EQ(d.steps.size(), 2u);
    EXPECT_EQ(d.steps[0].color, CropColor::white(0.4));
    EXPECT_EQ(d.steps[0].lineWidth, 1.2);
    EXPECT_EQ(d.steps[1].color, CropColor::black(0.7));
    EXPECT_EQ(d.steps[1].lineWidth, 0.6);
    EXPECT_EQ(d.steps[1].lines.size(), 5u);
}

TEST_F(RectangleSelectorModel, EmptyGridsDrawNothingAndChooseNothing) {
    // Here width stands for the rows and height for the columns, so each dimension is zero once.
    for (Size grid : {Size{0, 5}, Size{5, 0}}) {
        open(int(grid.width), int(grid.height));
        EXPECT_FALSE(sel.hasBlock());
        EXPECT_FALSE(sel.previewImage().image());
        EXPECT_TRUE(sel.popUp(Sel::kCellLeft).items.empty());
        // With no cells there is no valid index, so every way of choosing a block has to leave the
        // model without one.
        sel.selectAllCells();
        sel.setMarginsLeft(1, 1, 1, 1);
        sel.choose(Sel::kCellLeft, 0);
        sel.useMatrixSelection(makeRect(0, 0, 2, 2));
        EXPECT_FALSE(sel.hasBlock());
        EXPECT_TRUE(sel.previewImage().gridDrawing().empty());
    }
    // A picture with a zero side has no shape to fit into the bounds, so the result is empty.
    EXPECT_TRUE(TLVRectangleSelectorViewModel::innerRectangle(makeRect(0, 0, 10, 10), Size{0, 4}).isEmpty());
}
