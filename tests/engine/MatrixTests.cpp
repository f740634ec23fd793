// The matrix model: fields and their redraw rule, cell indexing, grid renewal, selection, what the
// cells draw in every view mode, the manual-replacement preview, and a worker changing cells
// while the main thread draws.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>

#include "MatrixTestSupport.h"
#include "engine/TLFunctions.h"
#include "engine/TLMatrix.h"
#include "platform/foundation/Log.h"

using namespace tl;
using tltest::solidPicture;

namespace {

// The base fixture hands each test a fresh matrix with a counting view attached, so a test can
// zero view->displays, make one call and read how many redraws that call asked for. The test
// thread counts as the main thread throughout.
class MatrixTest : public tltest::MatrixTestBase {};

// Reads a local matrix, not the fixture's, which has already been given a redraw target in SetUp.
TEST_F(MatrixTest, InitialValues) {
    TLMatrix m;
    EXPECT_EQ(m.mosaicData(), nullptr);
    EXPECT_EQ(m.planData(), nullptr);
    EXPECT_EQ(m.libraryData(), nullptr);
    EXPECT_TRUE(m.candidatesTiles().empty());
    // This count and the aspect ratio of 1 below are the two defaults checked here that are not
    // zero, false, empty or null.
    EXPECT_EQ(m.candidatesCount(), 10);
    EXPECT_EQ(m.currentlySelectedCellNo(), 0);
    EXPECT_FALSE(m.showDetails());
    EXPECT_FALSE(m.stopRendering());
    EXPECT_EQ(m.scanSampleW(), 0);
    EXPECT_EQ(m.scanSampleH(), 0);
    EXPECT_EQ(m.mosaicViewMode(), 0);
    EXPECT_FLOAT_EQ(m.aspectRatio(), 1.0f);
    EXPECT_EQ(m.aspectRatioX(), 0);
    EXPECT_EQ(m.aspectRatioY(), 0);
    EXPECT_EQ(m.libraryName(), std::nullopt);
    EXPECT_EQ(m.projectName(), std::nullopt);
    EXPECT_EQ(m.sourceImageName(), std::nullopt);
    EXPECT_EQ(m.mosaicRepeat(), 0);
    EXPECT_EQ(m.mosaicDistance(), 0);
    EXPECT_EQ(m.renderingMode(), 0);
    EXPECT_EQ(m.colorCorrection(), 0.0f);
    EXPECT_EQ(m.colorBlending(), 0.0f);
    EXPECT_EQ(m.borderColor(), std::nullopt);
    EXPECT_EQ(m.gridColor(), std::nullopt);
    EXPECT_EQ(m.manualPict(), nullptr);
    EXPECT_FALSE(m.manualMode());
    EXPECT_FALSE(m.libraryWasModified());
    EXPECT_EQ(m.sequenceImage(), nullptr);
    EXPECT_EQ(m.numberOfRows(), 0);
    EXPECT_EQ(m.numberOfColumns(), 0);
    EXPECT_FALSE(m.isFlipped());
    EXPECT_TRUE(m.selectionSnapshot().empty());
}

// Every scalar field: the getter returns what the setter stored, and only the marked setters redraw.
template <class T>
struct ScalarField {
    // Goes into SCOPED_TRACE, so a failure inside the shared loop says which field it belongs to.
    const char* name;
    // Member pointers let one loop drive every field of a type. The signatures must match exactly:
    // the setter takes T by value and the getter is const and returns T by value.
    void (TLMatrix::*set)(T);
    T (TLMatrix::*get)() const;
    // True means exactly one redraw request per set, false means none. The view counts whole-view
    // and rectangle requests in the same counter, so either kind would show.
    bool redraws;
};

// To cover a new int field, add a row here. In this table only mosaicViewMode may ask for a
// redraw.
TEST_F(MatrixTest, IntFieldsStoreAndRedrawOnlyWhereMarked) {
    const ScalarField<int> fields[] = {
        {"candidatesCount", &TLMatrix::setCandidatesCount, &TLMatrix::candidatesCount, false},
        {"currentlySelectedCellNo", &TLMatrix::setCurrentlySelectedCellNo, &TLMatrix::currentlySelectedCellNo, false},
        {"scanSampleW", &TLMatrix::setScanSampleW, &TLMatrix::scanSampleW, false},
        {"scanSampleH", &TLMatrix::setScanSampleH, &TLMatrix::scanSampleH, false},
        {"mosaicViewMode", &TLMatrix::setMosaicViewMode, &TLMatrix::mosaicViewMode, true},
        {"aspectRatioX", &TLMatrix::setAspectRatioX, &TLMatrix::aspectRatioX, false},
        {"aspectRatioY", &TLMatrix::setAspectRatioY, &TLMatrix::aspectRatioY, false},
        {"sourceImageWidth", &TLMatrix::setSourceImageWidth, &TLMatrix::sourceImageWidth, false},
        {"sourceImageHeight", &TLMatrix::setSourceImageHeight, &TLMatrix::sourceImageHeight, false},
        {"sourceImageRecOriginX", &TLMatrix::setSourceImageRecOriginX, &TLMatrix::sourceImageRecOriginX, false},
        {"sourceImageRecOriginY", &TLMatrix::setSourceImageRecOriginY, &TLMatrix::sourceImageRecOriginY, false},
        {"sourceImageRecSizeWidth", &TLMatrix::setSourceImageRecSizeWidth, &TLMatrix::sourceImageRecSizeWidth, false},
        {"sourceImageRecSizeHeight", &TLMatrix::setSourceImageRecSizeHeight, &TLMatrix::sourceImageRecSizeHeight,
         false},
        {"mosaicRepeat", &TLMatrix::setMosaicRepeat, &TLMatrix::mosaicRepeat, false},
        {"mosaicDistance", &TLMatrix::setMosaicDistance, &TLMatrix::mosaicDistance, false},
        {"renderingMode", &TLMatrix::setRenderingMode, &TLMatrix::renderingMode, false},
        {"outputWidth", &TLMatrix::setOutputWidth, &TLMatrix::outputWidth, false},
        {"outputHeight", &TLMatrix::setOutputHeight, &TLMatrix::outputHeight, false},
        {"outputLeftBorder", &TLMatrix::setOutputLeftBorder, &TLMatrix::outputLeftBorder, false},
        {"outputRightBorder", &TLMatrix::setOutputRightBorder, &TLMatrix::outputRightBorder, false},
        {"outputTopBorder", &TLMatrix::setOutputTopBorder, &TLMatrix::outputTopBorder, false},
        {"outputBottomBorder", &TLMatrix::setOutputBottomBorder, &TLMatrix::outputBottomBorder, false},
        {"gridLinesWidth", &TLMatrix::setGridLinesWidth, &TLMatrix::gridLinesWidth, false},
        {"outputFormat", &TLMatrix::setOutputFormat, &TLMatrix::outputFormat, false},
        {"manualSelectedCellNo", &TLMatrix::setManualSelectedCellNo, &TLMatrix::manualSelectedCellNo, false},
    };
    // Every field gets a number of its own, 4 for the first, 5 for the second and so on, so a
    // getter that reads a neighbour's storage returns the wrong number. The view mode gets 8 this
    // way, so its setter has to store numbers outside the modes that draw something.
    int value = 3;
    for (const auto& f : fields) {
        SCOPED_TRACE(f.name);
        // The counter keeps adding up over the whole test, so it is cleared before each setter to
        // count that setter alone.
        view->displays = 0;
        (matrix.*f.set)(++value);
        EXPECT_EQ((matrix.*f.get)(), value);
        EXPECT_EQ(view->displays.load(), f.redraws ? 1 : 0);
    }
}

TEST_F(MatrixTest, BoolFieldsStoreAndRedrawOnlyWhereMarked) {
    const ScalarField<bool> fields[] = {
        {"showDetails", &TLMatrix::setShowDetails, &TLMatrix::showDetails, true},
        {"stopRendering", &TLMatrix::setStopRendering, &TLMatrix::stopRendering, false},
        {"fixAuto", &TLMatrix::setFixAuto, &TLMatrix::fixAuto, false},
        {"fixCustom", &TLMatrix::setFixCustom, &TLMatrix::fixCustom, false},
        {"invSelect", &TLMatrix::setInvSelect, &TLMatrix::invSelect, false},
        {"success", &TLMatrix::setSuccess, &TLMatrix::success, false},
        {"addBordes", &TLMatrix::setAddBordes, &TLMatrix::addBordes, false},
        {"addGridLines", &TLMatrix::setAddGridLines, &TLMatrix::addGridLines, false},
        {"outputSelectedOnly", &TLMatrix::setOutputSelectedOnly, &TLMatrix::outputSelectedOnly, false},
        {"addRowColCaptions", &TLMatrix::setAddRowColCaptions, &TLMatrix::addRowColCaptions, false},
        {"useRenderingSequence", &TLMatrix::setUseRenderingSequence, &TLMatrix::useRenderingSequence, false},
        {"libraryWasModified", &TLMatrix::setLibraryWasModified, &TLMatrix::libraryWasModified, false},
    };
    for (const auto& f : fields) {
        SCOPED_TRACE(f.name);
        // True comes first because a field that starts out false would pass the false check
        // without storing anything. A redrawing field must ask once in each direction.
        for (bool v : {true, false}) {
            view->displays = 0;
            (matrix.*f.set)(v);
            EXPECT_EQ((matrix.*f.get)(), v);
            EXPECT_EQ(view->displays.load(), f.redraws ? 1 : 0);
        }
    }
}

TEST_F(MatrixTest, FloatFieldsStoreAndRedrawOnlyWhereMarked) {
    const ScalarField<float> fields[] = {
        {"aspectRatio", &TLMatrix::setAspectRatio, &TLMatrix::aspectRatio, false},
        {"colorCorrection", &TLMatrix::setColorCorrection, &TLMatrix::colorCorrection, true},
        {"colorBlending", &TLMatrix::setColorBlending, &TLMatrix::colorBlending, true},
    };
    for (const auto& f : fields) {
        SCOPED_TRACE(f.name);
        view->displays = 0;
        (matrix.*f.set)(0.375f);
        // Compared exactly: 0.375 is 3/8, which a binary float holds without rounding, so a store
        // and a read must give back the same bits.
        EXPECT_EQ((matrix.*f.get)(), 0.375f);
        EXPECT_EQ(view->displays.load(), f.redraws ? 1 : 0);
    }
}

TEST_F(MatrixTest, ObjectFieldsStoreAndRedrawOnlyWhereMarked) {
    auto array = makeRecordArray({TLPicLibRec::make()});
    auto pict = solidPicture(2, 2, 255, 1, 2, 3);
    // These setters take different types, so each case wraps its call and its check in closures
    // instead of the member pointers used for scalars.
    struct Case {
        const char* name;
        std::function<void()> set;
        std::function<bool()> check;
        bool redraws;
    };
    // The cases share one matrix and run in order. Manual mode must be switched on before the case
    // that switches it off, and the last case clears the mosaic array that the first one set.
    // Manual mode redraws only when it is switched off.
    const Case cases[] = {
        {"mosaicData", [&] { matrix.setMosaicData(array); }, [&] { return matrix.mosaicData() == array; }, true},
        {"planData", [&] { matrix.setPlanData(array); }, [&] { return matrix.planData() == array; }, true},
        {"libraryData", [&] { matrix.setLibraryData(array); }, [&] { return matrix.libraryData() == array; }, true},
        {"libraryName", [&] { matrix.setLibraryName("/l.tlvlib"); },
         [&] { return matrix.libraryName() == "/l.tlvlib"; }, false},
        {"projectName", [&] { matrix.setProjectName("/p.tlvproj"); },
         [&] { return matrix.projectName() == "/p.tlvproj"; }, false},
        {"sourceImageName", [&] { matrix.setSourceImageName("/s.png"); },
         [&] { return matrix.sourceImageName() == "/s.png"; }, false},
        {"borderColor", [&] { matrix.setBorderColor(TLColor{1, 0, 0, 1}); },
         [&] { return matrix.borderColor() == TLColor{1, 0, 0, 1}; }, false},
        {"gridColor", [&] { matrix.setGridColor(TLColor{0, 0.5f, 0, 1}); },
         [&] { return matrix.gridColor() == TLColor{0, 0.5f, 0, 1}; }, false},
        {"manualPict", [&] { matrix.setManualPict(pict); }, [&] { return matrix.manualPict() == pict; }, false},
        {"candidatesTiles", [&] { matrix.setCandidatesTiles({4, 2}); },
         [&] { return matrix.candidatesTiles() == std::vector<int>{4, 2}; }, false},
        {"manualMode on", [&] { matrix.setManualMode(true); }, [&] { return matrix.manualMode(); }, false},
        {"manualMode off", [&] { matrix.setManualMode(false); }, [&] { return !matrix.manualMode(); }, true},
        {"mosaicData nil", [&] { matrix.setMosaicData(nullptr); }, [&] { return matrix.mosaicData() == nullptr; },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view->displays = 0;
        c.set();
        EXPECT_TRUE(c.check());
        EXPECT_EQ(view->displays.load(), c.redraws ? 1 : 0);
    }
}

// Setting the library resets the modified mark as a side effect, whether the new library is an
// array or null. Code that wants the mark raised must therefore raise it after setting the
// library.
TEST_F(MatrixTest, SettingLibraryDataClearsTheModifiedMark) {
    matrix.setLibraryWasModified(true);
    matrix.setLibraryData(makeRecordArray({TLPicLibRec::make()}));
    EXPECT_FALSE(matrix.libraryWasModified());
    // Raised again because the first setLibraryData call lowered it; without this the null case
    // would pass without testing anything.
    matrix.setLibraryWasModified(true);
    matrix.setLibraryData(nullptr);
    EXPECT_FALSE(matrix.libraryWasModified());
}

// Both calls below ask for a redraw when a view is attached, so they are the ones that have to
// cope with a missing target.
TEST_F(MatrixTest, NoViewMeansNoRedrawCalls) {
    TLMatrix m;
    m.setMosaicViewMode(1);  // must not crash without a view
    m.renewRows(2, 2);
    EXPECT_EQ(m.redrawTarget(), nullptr);
}

TEST_F(MatrixTest, CellIndexIsRowTimesColumnsPlusColumnWithRowZeroAtTheBottom) {
    matrix.renewRows(4, 3);
    matrix.setCellSize(Size{10, 20});
    // 1 x 3 + 1 = 4. The frame lookup below goes the other way, with 4 / 3 for the row and 4 % 3
    // for the column.
    EXPECT_EQ(TLMatrix::cellIndex(1, 1, 3), 4);
    // Index 4 in 3 columns: row 1, column 1, the middle cell of the second row from the bottom.
    const Rect frame = matrix.cellFrameAtRow(4 / 3, 4 % 3);
    // The origin is column x width = 10 and row x height = 20, counted from the bottom-left
    // corner.
    EXPECT_EQ(frame, makeRect(10, 20, 10, 20));
    // 3 columns of 10 give the width, 4 rows of 20 the height.
    EXPECT_EQ(matrix.frameSize(), (Size{30, 80}));

    struct Case {
        Point point;
        std::optional<int> index;
    };
    // Each cell owns its left and bottom edges but not its right and top ones, so x = 29.9 is
    // still column 2 while x = 30 is outside the grid. The point (0.5, 79.5) falls in row 3,
    // column 0, which is 3 x 3 + 0 = 9. The point at x = -0.1 needs care, because plain truncation
    // to an integer would put it in column 0.
    const Case cases[] = {
        {{0, 0}, 0},          // bottom-left corner
        {{29.9, 5}, 2},       // bottom row, last column
        {{15, 25}, 4},        // row 1, column 1
        {{0.5, 79.5}, 9},     // top-left cell
        {{29.5, 79.5}, 11},   // top-right cell
        {{30, 5}, std::nullopt},
        {{-0.1, 5}, std::nullopt},
        {{5, 80}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.point.x << ", " << c.point.y);
        EXPECT_EQ(matrix.cellIndexAtPoint(c.point), c.index);
    }
}

TEST_F(MatrixTest, RenewRowsSizesTheGridAndDeselectsEveryCell) {
    struct Case {
        int rows, columns;
        int wantRows, wantColumns;
    };
    // Each dimension is limited to zero on its own: -4 rows by 5 columns keeps the 5 columns but
    // has 0 cells, so its selection is empty.
    const Case cases[] = {
        {2, 3, 2, 3},
        {20, 20, 20, 20},
        {0, 0, 0, 0},
        {-4, 5, 0, 5},
        {1, 1, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << " x " << c.columns);
        // Every case starts from the same 3 x 3 grid with its first and last cells selected. Cell
        // 0 exists in every non-empty grid of the table, so a selection carried over by the
        // renewal would show up there.
        matrix.renewRows(3, 3);
        matrix.setCellSelected(0, true);
        matrix.setCellSelected(8, true);
        view->displays = 0;
        matrix.renewRows(c.rows, c.columns);
        // No case expects -1, so these starting values show whether the call really wrote both
        // outputs.
        int rows = -1, columns = -1;
        matrix.getNumberOfRows(rows, columns);
        EXPECT_EQ(rows, c.wantRows);
        EXPECT_EQ(columns, c.wantColumns);
        auto selection = matrix.selectionSnapshot();
        EXPECT_EQ(selection.size(), size_t(c.wantRows * c.wantColumns));
        EXPECT_EQ(matrix.numberOfSelectedCells(), 0);
        EXPECT_EQ(view->displays.load(), 1);
    }
}

// A refused renewal leaves the old 3 x 4 grid in place and writes one log message.
TEST_F(MatrixTest, RenewRowsRefusesAnAbsurdGrid) {
    matrix.renewRows(3, 4);
    // Made after the valid renewal, so the one message counted belongs to the refused call.
    LogCapture log;
    // 2^20 x 2^20 is 2^40 cells, more than a 32-bit int can hold, so the size has to be judged
    // without multiplying in int.
    matrix.renewRows(1 << 20, 1 << 20);
    EXPECT_EQ(matrix.numberOfRows(), 3);
    EXPECT_EQ(matrix.numberOfColumns(), 4);
    EXPECT_EQ(log.count(), 1u);
}

TEST_F(MatrixTest, SelectionSnapshotIsACopy) {
    matrix.renewRows(2, 2);
    matrix.setCellSelected(1, true);
    matrix.setCellSelected(3, true);
    matrix.setCellSelected(7, true);   // outside: ignored
    matrix.setCellSelected(-1, true);  // outside: ignored
    auto snap = matrix.selectionSnapshot();
    // The snapshot has one byte per cell in index order, 1 for selected. The two calls outside the
    // grid neither changed a cell nor made the list longer.
    EXPECT_EQ(snap, (std::vector<uint8_t>{0, 1, 0, 1}));
    EXPECT_EQ(matrix.numberOfSelectedCells(), 2);
    matrix.setCellSelected(1, false);
    EXPECT_EQ(snap[1], 1);
    EXPECT_FALSE(matrix.isCellSelected(1));
    EXPECT_TRUE(matrix.isCellSelected(3));
    // Index 4 is one past the last cell of the 2 x 2 grid; asking about it gives false.
    EXPECT_FALSE(matrix.isCellSelected(4));
    matrix.deselectAllCells();
    EXPECT_EQ(matrix.numberOfSelectedCells(), 0);
}

TEST_F(MatrixTest, DefaultMenuIsAnEmptyMosaicMenu) {
    TLMenuModel menu = TLMatrix::defaultMenu();
    EXPECT_EQ(menu.title, "Mosaic Menu");
    EXPECT_TRUE(menu.items.empty());
}

// --- What cells draw ----------------------------------------------------------------------------

TLPicLibRecPtr recordWithThumb(PictureRef thumb, uint8_t r, uint8_t g, uint8_t b) {
    auto rec = TLPicLibRec::make();
    rec->setThumbPic(std::move(thumb));
    // Alpha comes first, then red, green and blue, the same order in which the drawing tests read
    // pixels. The mean is passed separately from the thumbnail so that a test can make the two
    // disagree.
    uint8_t mean[4] = {255, r, g, b};
    rec->setMeanRGBColor(makeData(mean, 4));
    return rec;
}

// Gives the matrix four plan records and four mosaic records, each with a thumbnail of its own, so
// a test can tell which array and which record a cell was drawn from.
class MatrixDrawTest : public MatrixTest {
protected:
    void SetUp() override {
        // The base goes first because it attaches the view that the two array setters below ask to
        // redraw.
        MatrixTest::SetUp();
        for (int i = 0; i < 4; ++i) {
            planThumbs.push_back(solidPicture(3, 3, 255, uint8_t(10 + i), 0, 0));
            mosaicThumbs.push_back(solidPicture(3, 3, 255, 0, uint8_t(10 + i), 0));
            plan.push_back(recordWithThumb(planThumbs.back(), 0, 0, 0));
            mosaic.push_back(recordWithThumb(mosaicThumbs.back(), 0, 0, 0));
        }
        matrix.setPlanData(makeRecordArray(plan));
        matrix.setMosaicData(makeRecordArray(mosaic));
    }
    // Kept so that a test can compare what a cell draws with the thumbnail its record was given.
    std::vector<PictureRef> planThumbs, mosaicThumbs;
    // Kept as plain lists so that a test can replace single records and build new arrays from
    // them, as ManualPreview does.
    TLRecordArray plan, mosaic;
};

TEST_F(MatrixDrawTest, ImageFromThumbScanByViewMode) {
    struct Case {
        int mode;
        int k;
        PictureRef want;
    };
    // Mode 0 reads the plan and mode 1 the mosaic, while modes 3, -1 and 7 give no picture even
    // for a valid index. This call takes a record index and does not wrap, so index 4 of 4 records
    // gives null, unlike cellPictureAtRow.
    const Case cases[] = {
        {0, 0, planThumbs[0]}, {0, 3, planThumbs[3]}, {1, 2, mosaicThumbs[2]}, {1, 4, nullptr}, {1, -1, nullptr},
        {3, 1, nullptr},       {-1, 1, nullptr},      {7, 1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " cell " << c.k);
        matrix.setMosaicViewMode(c.mode);
        EXPECT_EQ(matrix.imageFromThumbScan(c.k), c.want);
    }
}

TEST_F(MatrixDrawTest, JpegOnlyMosaicCellIsDecoded) {
    auto tile = tltest::makeMatrixTile(3, 2, 2);  // JPEG thumbnail only
    // With a ready picture in the record, the test would pass without any decoding.
    ASSERT_EQ(tile->thumbPicField(), nullptr);
    matrix.setMosaicData(makeRecordArray({tile}));
    matrix.setMosaicViewMode(1);
    PictureRef pic = matrix.imageFromThumbScan(0);
    ASSERT_NE(pic, nullptr);
    // The tile was made from a 12 x 9 picture. Only the size is compared, because JPEG does not
    // keep exact colours.
    EXPECT_EQ(pic->width(), 12);
    EXPECT_EQ(pic->height(), 9);
}

TEST_F(MatrixDrawTest, CellsDrawFromTheViewModesArrayAndWrapRound) {
    // 6 cells over 4 records: cell k draws record k mod 4.
    matrix.renewRows(2, 3);
    matrix.setMosaicViewMode(1);
    EXPECT_EQ(matrix.cellPictureAtRow(0, 0), mosaicThumbs[0]);
    // Row 1, column 0 of 3 columns is k = 3, the last record before the wrap.
    EXPECT_EQ(matrix.cellPictureAtRow(1, 0), mosaicThumbs[3]);
    EXPECT_EQ(matrix.cellPictureAtRow(1, 1), mosaicThumbs[0]);  // k 4
    EXPECT_EQ(matrix.cellPictureAtRow(1, 2), mosaicThumbs[1]);  // k 5
    EXPECT_EQ(matrix.cellPictureAtRow(2, 0), nullptr);          // outside the grid
    matrix.setMosaicViewMode(0);
    EXPECT_EQ(matrix.cellPictureAtRow(1, 2), planThumbs[1]);
    matrix.setMosaicViewMode(3);
    EXPECT_EQ(matrix.cellPictureAtRow(0, 0), nullptr);
    // The wrap is k modulo the number of records, so an empty array has to be caught before the
    // division.
    matrix.setMosaicData(makeRecordArray({}));
    matrix.setMosaicViewMode(1);
    EXPECT_EQ(matrix.cellPictureAtRow(0, 0), nullptr);
}

// View mode 2: the tile scaled to the cell, shifted toward the plan's mean and blended with the plan.
TEST_F(MatrixDrawTest, ViewModeTwoCorrectsAndBlendsTowardThePlan) {
    // The tile's own colour (100, 100, 100) differs from the mean its record names (80, 120, 90),
    // and the plan's thumbnail (200, 0, 50) from the plan's mean (140, 60, 100): a shift by the
    // wrong colour, a swapped shift or a dropped step each give other pixels.
    auto planThumb = solidPicture(6, 4, 255, 200, 0, 50);
    auto tileThumb = solidPicture(6, 4, 255, 100, 100, 100);
    matrix.setPlanData(makeRecordArray({recordWithThumb(planThumb, 140, 60, 100)}));
    matrix.setMosaicData(makeRecordArray({recordWithThumb(tileThumb, 80, 120, 90)}));
    matrix.setCellSize(Size{6.9, 4.2});  // truncated to 6 x 4 pixels
    matrix.setMosaicViewMode(2);

    // Correction c shifts by trunc((plan mean - tile mean) x c) = trunc((60, -60, 10) x c); blending
    // b lays the plan over it at a = round(255 b), each term rounded: plan a / 255 + t - t a / 255.
    struct Case {
        float correction, blending;
        int r, g, b;
    };
    // Red in the first row: the shift is trunc(60 x 0.5) = 30, so 100 becomes 130. Blending 0.5
    // gives a = round(127.5) = 128. The plan adds round(200 x 128 / 255) = 100 and the tile loses
    // round(130 x 128 / 255) = 65, so the result is 100 + 130 - 65 = 165.
    const Case cases[] = {
        {0.5f, 0.5f, 165, 35, 77},   // shifted to (130, 70, 105), then the plan at 128 (127 would give 78)
        {1.0f, 0.5f, 180, 20, 80},   // shifted to (160, 40, 110), then the plan at 128
        {0.5f, 0.0f, 130, 70, 105},  // the shift alone
        {1.0f, 0.0f, 160, 40, 110},  // the full shift
        {0.0f, 0.0f, 100, 100, 100}, // no shift, nothing blended
        {0.0f, 1.0f, 200, 0, 50},    // the plan fully opaque over the tile
        {0.0f, 1.5f, 200, 0, 50},    // blending limited to 255
        {0.0f, -0.5f, 100, 100, 100},  // and to 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "correction " << c.correction << " blending " << c.blending);
        matrix.setColorCorrection(c.correction);
        matrix.setColorBlending(c.blending);
        PictureRef out = matrix.imageFromThumbScan(0);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->width(), 6);
        EXPECT_EQ(out->height(), 4);
        EXPECT_FALSE(out->hasAlpha());
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x) {
                // Pixels are four bytes with alpha first, so p[1] to p[3] are red, green and blue.
                const uint8_t* p = out->row(y) + x * 4;
                // The match is exact because the rounding of each term is part of what is tested.
                // ASSERT stops at the first wrong pixel instead of reporting all 24.
                ASSERT_EQ((std::vector<int>{p[1], p[2], p[3]}), (std::vector<int>{c.r, c.g, c.b})) << x << "," << y;
            }
    }
    // Computed afresh: the stored thumbnail is never changed.
    EXPECT_EQ(tileThumb->row(0)[1], 100);
}

TEST_F(MatrixDrawTest, ViewModeTwoWithoutACellSizeShowsNothing) {
    matrix.setMosaicViewMode(2);
    // A width of 0.5 truncates to 0 pixels, which leaves nothing to scale the tile to although the
    // height is fine.
    matrix.setCellSize(Size{0.5, 10});
    EXPECT_EQ(matrix.imageFromThumbScan(0), nullptr);
}

// A preview needs manual mode on, a picture, and a selected cell inside the grid; if one is
// missing the result is empty. The test supplies the first two one after the other and takes the
// third away at the end.
TEST_F(MatrixDrawTest, ManualPreview) {
    matrix.renewRows(2, 2);
    matrix.setCellSize(Size{8, 6});
    auto pict = solidPicture(4, 4, 255, 100, 100, 100);
    matrix.setManualSelectedCellNo(3);
    matrix.setMosaicViewMode(1);

    EXPECT_EQ(matrix.manualReplacementPreview(), std::nullopt);  // mode off
    matrix.setManualMode(true);
    EXPECT_EQ(matrix.manualReplacementPreview(), std::nullopt);  // no picture
    matrix.setManualPict(pict);
    auto preview = matrix.manualReplacementPreview();
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->picture, pict);                   // drawn as it is outside mode 2
    EXPECT_EQ(preview->frame, makeRect(8, 6, 8, 6));     // cell 3: row 1, column 1

    // Mode 2: corrected like the tile it would replace, toward plan cell 3 from mosaic cell 3.
    auto planThumb = solidPicture(2, 2, 255, 200, 0, 50);
    plan[3] = recordWithThumb(planThumb, 140, 60, 100);
    // Only this record's mean should count. Its thumbnail is nearly black, so using the old tile's
    // pixels instead of the manual picture's would darken the result visibly.
    mosaic[3] = recordWithThumb(solidPicture(2, 2, 255, 9, 9, 9), 100, 100, 100);
    matrix.setPlanData(makeRecordArray(plan));
    matrix.setMosaicData(makeRecordArray(mosaic));
    matrix.setMosaicViewMode(2);
    matrix.setColorCorrection(0.5f);
    matrix.setColorBlending(0.5f);
    preview = matrix.manualReplacementPreview();
    ASSERT_TRUE(preview);
    // Mode 2 scales the 4 x 4 manual picture to the 8 x 6 cell, whereas mode 1 handed it back at
    // its own size.
    EXPECT_EQ(preview->picture->width(), 8);
    EXPECT_EQ(preview->picture->height(), 6);
    // The second pixel of the third row. All the pictures involved are one solid colour, so any
    // pixel would do.
    const uint8_t* p = preview->picture->row(2) + 4;
    // The means differ by (40, -40, 0), and half of that shifts the picture from (100, 100, 100)
    // to (120, 80, 100). Blending the plan's (200, 0, 50) over it at 128 of 255 gives red 100 +
    // 120 - 60 = 160, green 0 + 80 - 40 = 40 and blue 25 + 100 - 50 = 75. One step of rounding is
    // allowed.
    EXPECT_NEAR(p[1], 160, 1);
    EXPECT_NEAR(p[2], 40, 1);
    EXPECT_NEAR(p[3], 75, 1);

    matrix.setManualSelectedCellNo(4);  // outside the 2 x 2 grid
    EXPECT_EQ(matrix.manualReplacementPreview(), std::nullopt);
}

// The render changes cells and timesUsed on the matrix's worker while this thread draws and swaps
// arrays; the sanitizer builds catch any unguarded access in the real code.
TEST_F(MatrixTest, RenderOnTheWorkerWhileTheViewDraws) {
    const int rows = 6, columns = 7, n = rows * columns;
    // Two samples of four bytes each, which must agree with the 2 x 1 scan sample size set on the
    // matrix below.
    auto signature = [](uint8_t r, uint8_t g) { return makeData(Bytes{255, r, g, 0, 255, r, g, 0}); };
    TLRecordArray plan, mosaic, library;
    for (int i = 0; i < n; ++i) {
        plan.push_back(recordWithThumb(solidPicture(2, 2, 255, uint8_t(i), 0, 0), uint8_t(i), 0, 0));
        // The largest value is 6 x 41 = 246, so the cells get different signatures without
        // wrapping round in a byte.
        plan.back()->setScanData(signature(uint8_t(6 * i), 0));
        // Each mosaic cell is a record of its own filled from the plan's, so the worker can change
        // the cell while the plan record stays a separate object.
        auto cell = TLPicLibRec::make();
        cell->replaceWithLibRec(*plan.back());
        mosaic.push_back(cell);
    }
    for (int i = 0; i < 5; ++i) {
        library.push_back(recordWithThumb(solidPicture(3, 3, 255, 0, uint8_t(40 * i), 0), 0, uint8_t(40 * i), 0));
        library.back()->setScanData(signature(uint8_t(60 * i), uint8_t(i)));
    }
    matrix.setScanSampleW(2);
    matrix.setScanSampleH(1);
    matrix.renewRows(rows, columns);
    matrix.setCellSize(Size{4, 4});
    matrix.setPlanData(makeRecordArray(plan));
    matrix.setMosaicData(makeRecordArray(mosaic));
    matrix.setLibraryData(makeRecordArray(library));
    // 5 tiles x 9 uses = 45 placements for 42 cells. A limit of 8 would allow only 40 and leave
    // cells without a tile.
    matrix.setMosaicRepeat(9);

    int draws = 0;
    for (int pass = 0; pass < 4; ++pass) {
        matrix.setRenderingMode(pass);
        ASSERT_TRUE(matrix.renderMosaic());
        // The check comes at the end, so each pass draws the whole grid at least once even if the
        // worker finishes first.
        do {
            // The draw count runs on across passes, so the drawing keeps cycling through the plan,
            // mosaic and corrected views.
            matrix.setMosaicViewMode(draws % 3);
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < columns; ++c) {
                    PictureRef pic = matrix.cellPictureAtRow(r, c);
                    // Reading a pixel makes the sanitizer check the picture's memory too, not just
                    // the handle to it.
                    if (pic) (void)pic->row(0)[1];
                }
            matrix.setPlanData(makeRecordArray(plan));  // a swap while the worker holds the old array
            ++draws;
        } while (matrix.workerIsRunning());
        // The worker must be finished before the next pass changes the rendering mode and before
        // the results below are read.
        matrix.waitForWorker();
    }
    // Runs what the render queued for the main thread; the manual dispatcher holds it until it is
    // drained here.
    dispatcher.drain();
    // 42 cells, 5 tiles of 9 uses each: every cell placed, and the budgets account for each one.
    int used = 0;
    // timesUsed holds the uses a tile has left, counting down from 9, so 9 minus it is the number
    // of cells the tile fills. The expected sum is 42 and not 4 x 42, so a pass must not go on
    // charging for the placements of the pass before.
    for (const auto& tile : library) used += 9 - tile->timesUsed();
    EXPECT_EQ(used, n);
    // These local handles refer to the records the worker changed, so the placements can be read
    // here without asking the matrix.
    for (const auto& cell : mosaic) EXPECT_GE(cell->libraryNumber(), 0);
}

} // namespace
