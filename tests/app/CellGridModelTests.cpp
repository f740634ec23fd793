// The grid widget's plain model: geometry flipped between the matrix's rows (from the bottom) and
// the widget's (from the top), exposed rectangles, gestures and the picture cache keys; and the
// one picture-to-screen conversion.
#include "app/ControllerTestSupport.h"

#include <array>

#include "app/TLCellGridModel.h"
#include "platform/qt/QtPicture.h"

namespace tltest {
namespace {

// Three rows by four columns of 10 x 20 cells make a grid 40 wide and 60 high. The widget's y runs
// downwards, so matrix row r has its top at (2 - r) * 20: row 0 at 40, row 2 at 0.
class CellGridModel : public MatrixTestBase {
protected:
    void SetUp() override {
        MatrixTestBase::SetUp();
        matrix.renewRows(3, 4);
        matrix.setCellSize(tl::Size{10, 20});
    }
    // The model is built with the fixture, before SetUp gives the matrix its rows and cell size.
    // It must therefore read the matrix at each call and not keep a copy of the geometry.
    tl::TLCellGridModel model{matrix};
};

TEST_F(CellGridModel, GeometryCountsRowsFromTheBottom) {
    EXPECT_EQ(model.cellRect(0, 0), tl::makeRect(0, 40, 10, 20));  // row 0 is drawn lowest
    EXPECT_EQ(model.cellRect(2, 3), tl::makeRect(30, 0, 10, 20));
    // x 35 lies in column 3 (30 to 40), and y 5 in the top strip, which is matrix row 2. Points
    // outside the grid give no position at all, not the nearest cell.
    EXPECT_EQ(model.cellAtPoint({35, 5}), (tl::TLCellPosition{2, 3}));
    EXPECT_EQ(model.cellAtPoint({1, 59}), (tl::TLCellPosition{0, 0}));
    EXPECT_FALSE(model.cellAtPoint({41, 5}));
    EXPECT_FALSE(model.cellAtPoint({5, -1}));
}

TEST_F(CellGridModel, TheIntercellSpacingSeparatesTheCells) {
    matrix.setIntercellSpacing(tl::Size{2, 4});
    // Gaps lie between cells only, so four columns have three gaps and three rows have two: 46 x
    // 68.
    EXPECT_EQ(matrix.frameSize(), (tl::Size{4 * 10 + 3 * 2, 3 * 20 + 2 * 4}));
    EXPECT_EQ(model.cellRect(0, 0), tl::makeRect(0, 48, 10, 20));
    EXPECT_EQ(model.cellRect(2, 3), tl::makeRect(36, 0, 10, 20));
    // The matrix counts y from the bottom: column 2 starts at 2 * (10 + 2) = 24 and row 1 at 1 *
    // (20 + 4) = 24. The middle row of three has the same y in both directions.
    EXPECT_EQ(matrix.cellFrameAtRow(1, 2), tl::makeRect(24, 24, 10, 20));
    EXPECT_EQ(model.cellAtPoint({37, 5}), (tl::TLCellPosition{2, 3}));
    EXPECT_EQ(model.cellAtPoint({1, 67}), (tl::TLCellPosition{0, 0}));
    EXPECT_FALSE(model.cellAtPoint({11, 5}));  // in the gap between columns 0 and 1
    EXPECT_FALSE(model.cellAtPoint({5, 22}));  // in the gap between the top two rows
    // The rectangle covers 25 to 35 in both directions. Cell (1, 2) spans 24 to 34 across, so the
    // last point of width falls into the gap before column 3 and adds no cell.
    const tl::TLCellRange r = model.cellsInRect(tl::makeRect(25, 25, 10, 10));
    EXPECT_EQ((std::array<int, 4>{r.firstRow, r.lastRow, r.firstColumn, r.lastColumn}), (std::array<int, 4>{1, 1, 2, 2}));
    EXPECT_TRUE(model.cellsInRect(tl::makeRect(46, 0, 10, 10)).isEmpty());
    // A negative spacing is taken as zero, so cells cannot overlap.
    matrix.setIntercellSpacing(tl::Size{-3, 0});
    EXPECT_EQ(matrix.intercellSpacing(), (tl::Size{0, 0}));
}

TEST_F(CellGridModel, PaintRectanglesMeetOnWholeDevicePixels) {
    // 37.3 x 21.7 points: truncating the edges would leave a pixel between some neighbours;
    // rounding both edges of each cell by itself could too.
    matrix.setCellSize(tl::Size{37.3, 21.7});
    // Each case gives the device pixels per point and the expected first cell, still in points. At
    // 2.0 the edges are 74.6 and 43.4 device pixels, rounded to 75 and 43, which is 37.5 x 21.5
    // points.
    struct Case {
        double dpr;
        tl::Rect firstCell;  // row 2 (drawn at the top), column 0
    } cases[] = {
        {1.0, tl::makeRect(0, 0, 37, 22)},
        {1.5, tl::makeRect(0, 0, 56 / 1.5, 33 / 1.5)},  // 55.95 -> 56, 32.55 -> 33 device pixels
        {2.0, tl::makeRect(0, 0, 37.5, 21.5)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(model.cellPaintRect(2, 0, c.dpr), c.firstCell) << c.dpr;
        for (int row = 0; row < 3; ++row)
            for (int column = 0; column < 4; ++column) {
                const tl::Rect r = model.cellPaintRect(row, column, c.dpr);
                // Multiplied back by the ratio, each edge must be a whole number of device pixels,
                // or painting would blur or leave seams there.
                for (double v : {r.minX(), r.maxX(), r.minY(), r.maxY()})
                    EXPECT_DOUBLE_EQ(v * c.dpr, std::round(v * c.dpr)) << c.dpr;
                // Neighbours are compared for exact equality: the shared edge must come out as the
                // same number from both cells. The row below is row - 1, so its upper edge meets
                // this row's lower edge.
                if (column > 0) EXPECT_EQ(model.cellPaintRect(row, column - 1, c.dpr).maxX(), r.minX());
                if (row > 0) EXPECT_EQ(model.cellPaintRect(row - 1, column, c.dpr).minY(), r.maxY());
            }
        // The whole grid, edge to edge: 4 x 37.3 = 149.2 and 3 x 21.7 = 65.1 points.
        EXPECT_EQ(model.cellPaintRect(0, 3, c.dpr).maxX(), std::round(149.2 * c.dpr) / c.dpr);
        // Row 0 is the lowest, so its lower edge is the height of the grid. At 1.5 that is 97.65
        // device pixels, rounded to 98. Rounding each cell's height and adding them up would give
        // 3 * 33 = 99.
        EXPECT_EQ(model.cellPaintRect(0, 3, c.dpr).maxY(), std::round(65.1 * c.dpr) / c.dpr);
    }
}

TEST_F(CellGridModel, ExposedRectanglesTouchOnlyTheirCells) {
    // An edge that only touches the next cell does not count: the first rectangle ends at x 40 and
    // still stops at column 3. The third covers x 9 to 11 and y 19 to 21, so it crosses the lines
    // at 10 and 20. A rectangle larger than the grid is cut to it.
    struct Case {
        tl::Rect exposed;
        int firstRow, lastRow, firstColumn, lastColumn;
    } cases[] = {
        {tl::makeRect(0, 0, 40, 60), 0, 2, 0, 3},    // everything
        {tl::makeRect(12, 41, 5, 5), 0, 0, 1, 1},    // inside one cell of the bottom row
        {tl::makeRect(9, 19, 2, 2), 1, 2, 0, 1},     // across a corner: four cells
        {tl::makeRect(-50, -50, 500, 500), 0, 2, 0, 3},
    };
    for (const auto& c : cases) {
        const tl::TLCellRange r = model.cellsInRect(c.exposed);
        EXPECT_EQ(r.firstRow, c.firstRow);
        EXPECT_EQ(r.lastRow, c.lastRow);
        EXPECT_EQ(r.firstColumn, c.firstColumn);
        EXPECT_EQ(r.lastColumn, c.lastColumn);
    }
    EXPECT_TRUE(model.cellsInRect(tl::makeRect(41, 0, 10, 10)).isEmpty());
    // A rectangle without width exposes nothing, although its corner lies on a cell.
    EXPECT_TRUE(model.cellsInRect(tl::makeRect(0, 0, 0, 10)).isEmpty());
}

TEST_F(CellGridModel, PressShiftPressAndDragSelect) {
    model.mousePressed({15, 50}, false);  // row 0, column 1
    EXPECT_EQ(matrix.numberOfSelectedCells(), 1);
    EXPECT_TRUE(matrix.isCellSelected(1));
    // The first press stays the anchor, so the block runs from row 0, column 1 to row 2, column 3.
    // In the selection rectangle x and width count columns, y and height count rows.
    model.mousePressed({35, 5}, true);  // shift: to row 2, column 3
    EXPECT_EQ(matrix.greatSeclectionRect(), tl::makeRect(1, 0, 3, 3));
    // A press without shift drops the old block and sets a new anchor, from which the drag then
    // extends. Rows 0 to 1 and columns 0 to 2 make six cells.
    model.mousePressed({5, 30}, false);  // row 1, column 0 alone again
    model.mouseDragged({25, 50});        // to row 0, column 2
    EXPECT_EQ(matrix.greatSeclectionRect(), tl::makeRect(0, 0, 3, 2));
    EXPECT_EQ(matrix.numberOfSelectedCells(), 6);
}

TEST_F(CellGridModel, PictureKeysChangeWithTheRecordAndTheViewMode) {
    makeProject(matrix, 4, 3, 3);
    matrix.setMosaicViewMode(1);
    const tl::TLCellPictureKey before = model.pictureKey(1, 1, 10, 20);
    EXPECT_EQ(model.pictureKey(1, 1, 10, 20), before);
    auto tile = makeMatrixTile(3, 3, 3);
    {
        // Index 5 is row 1, column 1 with four columns. The record stays in its slot and only its
        // contents are replaced, so position and size alone would not reveal the change. The block
        // releases the lock before keys are asked for again.
        auto lock = matrix.lockCells();
        (*matrix.mosaicData())[5]->replaceWithLibRec(*tile);
    }
    EXPECT_NE(model.pictureKey(1, 1, 10, 20), before);
    const tl::TLCellPictureKey after = model.pictureKey(1, 1, 10, 20);
    matrix.setMosaicViewMode(0);
    EXPECT_NE(model.pictureKey(1, 1, 10, 20), after);
    matrix.setMosaicViewMode(3);
    EXPECT_EQ(model.pictureKey(1, 1, 10, 20).record, nullptr);  // shows nothing
    // The size is part of the key even in a mode where the record is null.
    EXPECT_NE(model.pictureKey(1, 1, 10, 20), model.pictureKey(1, 1, 20, 40));
}

TEST_F(CellGridModel, KeysOfARangeAreEachCellsOwnRowByRow) {
    makeProject(matrix, 4, 3, 3);
    matrix.setColorCorrection(0.25f);
    matrix.setColorBlending(0.5f);
    const tl::TLCellRange range{1, 2, 1, 3};  // rows 1-2, columns 1-3
    for (int mode : {0, 1, 2, 3}) {
        matrix.setMosaicViewMode(mode);
        // The range has two rows of three cells, so six keys must come back, with row 1 first. The
        // vector starts with one entry to show that old contents are cleared.
        std::vector<tl::TLCellPictureKey> keys{tl::TLCellPictureKey{}};  // replaced, not added to
        model.pictureKeys(range, 10, 20, keys);
        std::vector<tl::TLCellPictureKey> expected;
        for (int row = 1; row <= 2; ++row)
            for (int column = 1; column <= 3; ++column) expected.push_back(model.pictureKey(row, column, 10, 20));
        EXPECT_EQ(keys, expected) << "mode " << mode;
        // Mode 3 shows no picture, so there both records are null and cannot differ.
        if (mode < 3) EXPECT_NE(keys[0].record, keys[1].record);
    }
}

TEST(QtPicture, ConvertsAlphaFirstBytes) {
    auto pic = tl::Picture::make(2, 1);
    // Each pixel is alpha, red, green, blue. The second has alpha 128 with red 200, which is more
    // than a premultiplied colour could hold, so these colours are not premultiplied.
    const uint8_t bytes[8] = {255, 10, 20, 30, 128, 200, 100, 0};
    std::copy(bytes, bytes + 8, pic->data());
    QImage opaque = tl::imageFromPicture(*pic);
    ASSERT_EQ(opaque.format(), QImage::Format_RGB32);
    EXPECT_EQ(opaque.pixel(0, 0), qRgb(10, 20, 30));
    EXPECT_EQ(opaque.pixel(1, 0), qRgb(200, 100, 0));  // no alpha mark: drawn opaque
    pic->setAlpha(true);
    QImage alpha = tl::imageFromPicture(*pic);
    ASSERT_EQ(alpha.format(), QImage::Format_ARGB32_Premultiplied);
    const QColor c = alpha.pixelColor(1, 0);
    EXPECT_EQ(c.alpha(), 128);
    // Premultiplying stores 200 * 128 / 255 as about 100, and reading it back gives about 199.
    // That rounding is why a difference of 1 is allowed.
    EXPECT_NEAR(c.red(), 200, 1);
    EXPECT_NEAR(c.green(), 100, 1);
    EXPECT_TRUE(tl::imageFromPicture(tl::Picture()).isNull());
}

} // namespace
} // namespace tltest
