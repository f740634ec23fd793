// The rendering-sequence mask without widgets: the brush, the bulk operations, the tlseq file and
// its refusals, the drawing area, and what the render is handed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/ControllerTestSupport.h"
#include "app/TLSequenceImageModel.h"
#include "platform/desktop/Alerts.h"

using tl::TLSequenceImageModel;

namespace {

std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> ints(std::initializer_list<int32_t> values) {
    std::vector<uint8_t> out;
    for (int32_t v : values)
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(uint32_t(v) >> (8 * i)));
    return out;
}

class SequenceMask : public ::testing::Test {
protected:
    void SetUp() override {
        alerts = std::make_shared<tl::ScriptedAlertPresenter>();
        tl::setAlertPresenter(alerts);
    }
    void TearDown() override { tl::setAlertPresenter(nullptr); }
    std::vector<bool> flags(const TLSequenceImageModel& m) {
        std::vector<bool> out;
        for (int g = 0; g < 10; ++g) out.push_back(m.randFlag(g));
        return out;
    }
    tltest::ScratchDir dir;
    std::shared_ptr<tl::ScriptedAlertPresenter> alerts;
};

TEST_F(SequenceMask, AFreshMaskHoldsGroupSixEverywhere) {
    TLSequenceImageModel m;
    EXPECT_EQ(m.brushSize(), 1);
    m.setGrid(2, 3, true);
    EXPECT_EQ(m.values(), std::vector<int>(6, 5));
    m.setValues({0, 1, 2, 3, 4, 5});
    m.setGrid(2, 3, false);  // the painted mask stays
    EXPECT_EQ(m.values(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

// The file holds a flagged group's cells plus 100; reading takes the flags from them, so a flagged
// group without cells is not stored and comes back unflagged.
TEST_F(SequenceMask, RoundTripKeepsValuesAndTheFlagsOfGroupsWithCells) {
    TLSequenceImageModel m;
    m.setGrid(2, 3, true);
    m.setValues({3, 3, -1, 0, 9, 7});
    m.setRandFlag(3, true);  // rand04
    m.setRandFlag(5, true);  // rand06: no cell holds group 5
    const std::string path = dir.file("mask.tlseq");
    ASSERT_TRUE(m.saveSequenceToPath(path));
    EXPECT_EQ(fileBytes(path), ints({1, 3, 2, 103, 103, -1, 0, 9, 7}));

    TLSequenceImageModel back;
    back.setGrid(2, 3, true);
    back.setRandFlag(0, true);  // cleared by the read
    ASSERT_TRUE(back.openSequenceFromPath(path));
    EXPECT_EQ(back.values(), (std::vector<int>{3, 3, -1, 0, 9, 7}));
    EXPECT_EQ(flags(back), (std::vector<bool>{false, false, false, true, false, false, false, false, false, false}));
    EXPECT_TRUE(alerts->asked().empty());
}

// Any value is read: 100 comes off once, and only 100 ... 109 set a flag. The render is handed the
// groups 0 ... 9 and every other value as unpainted.
TEST_F(SequenceMask, ForeignValuesAreKeptButNotRendered) {
    const std::string path = dir.file("odd.tlseq");
    writeBytes(path, ints({77, 2, 2, 250, 42, -7, 109}));
    TLSequenceImageModel m;
    m.setGrid(2, 2, true);
    ASSERT_TRUE(m.openSequenceFromPath(path));
    EXPECT_EQ(m.values(), (std::vector<int>{150, 42, -7, 9}));
    const tl::TLSequenceSnapshot s = m.sequenceSnapshot();
    EXPECT_EQ(s.values, (std::vector<int>{-1, -1, -1, 9}));
    EXPECT_EQ(m.sequenceArray(), s.values);
    for (int g = 0; g < 10; ++g) EXPECT_EQ(s.randFlags[size_t(g)], g == 9) << g;
    EXPECT_TRUE(m.randFlagOfGroup(9));
}

// A refused file changes neither the mask nor the flags, and says why.
TEST_F(SequenceMask, RefusedFilesKeepTheMaskInHand) {
    const std::string wrongGrid = dir.file("wrong.tlseq");
    {
        TLSequenceImageModel other;
        other.setGrid(30, 20, true);  // 20 columns, 30 rows: the mosaic's grid turned
        ASSERT_TRUE(other.saveSequenceToPath(wrongGrid));
    }
    const std::string truncated = dir.file("short.tlseq");
    std::vector<uint8_t> cut = ints({1, 30, 20});
    cut.resize(12 + 4 * 600 - 1, 0);
    writeBytes(truncated, cut);
    const std::string header = dir.file("header.tlseq");
    writeBytes(header, ints({1, 30}));
    struct Case {
        const char* name;
        std::string path;
        std::string informative;
    };
    const std::vector<Case> cases = {
        {"another grid", wrongGrid,
         "The numbers of mosaic rows and columns are not equal to rows and columns in this sequence mask.\n\n"
         "Mosaic: 30 columns 20 rows\nMask: 20 columns 30 rows"},
        {"one byte short", truncated,
         "The file \"" + truncated + "\" is too short for a sequence mask of 30 columns and 20 rows."},
        {"half a header", header, "The file \"" + header + "\" is too short for a sequence mask of 30 columns and 20 rows."},
        {"no file", dir.file("none.tlseq"), "The file \"" + dir.file("none.tlseq") + "\" could not be read."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TLSequenceImageModel m;
        m.setGrid(20, 30, true);
        std::vector<int> painted(600, 2);
        painted[7] = 4;
        m.setValues(painted);
        m.setRandFlag(4, true);
        alerts->setAnswers({});
        const size_t before = alerts->asked().size();
        EXPECT_FALSE(m.openSequenceFromPath(c.path));
        ASSERT_EQ(alerts->asked().size(), before + 1);
        const tl::AlertRequest& a = alerts->asked().back();
        EXPECT_EQ(a.messageText, "Can not open sequence mask file");
        EXPECT_EQ(a.informativeText, c.informative);
        EXPECT_EQ(a.defaultButton, "OK");
        EXPECT_EQ(a.alternateButton, "");
        EXPECT_EQ(m.values(), painted);
        EXPECT_EQ(flags(m), (std::vector<bool>{false, false, false, false, true, false, false, false, false, false}));
    }
}

TEST_F(SequenceMask, AFailedSaveIsReportedAndKeepsTheOldFile) {
    TLSequenceImageModel m;
    m.setGrid(1, 2, true);
    const std::string missingFolder = dir.file("gone/mask.tlseq");
    EXPECT_FALSE(m.saveSequenceToPath(missingFolder));
    EXPECT_FALSE(std::filesystem::exists(missingFolder));
    ASSERT_EQ(alerts->asked().size(), 1u);
    EXPECT_EQ(alerts->asked()[0].messageText, "Can not save sequence mask file");
    EXPECT_EQ(alerts->asked()[0].informativeText,
              missingFolder + "\n\nThe folder " + dir.file("gone") + " does not exist.");
}

// Brush size n paints an (n + 1) x (n + 1) block: size 1 the cell and its neighbours below and to
// the left, size 2 centred; cut at the grid's edges.
TEST_F(SequenceMask, TheBrushTable) {
    struct Case {
        const char* name;
        int brush;
        int64_t row, column;
        std::vector<int> painted;  // cell indices of a 4-row, 5-column grid
    };
    const std::vector<Case> cases = {
        {"size 0 on the last column", 0, 1, 4, {9}},
        {"size -3 is one cell too", -3, 2, 0, {10}},
        {"size 1 at the bottom-left", 1, 0, 0, {0}},
        {"size 1 inside", 1, 2, 2, {6, 7, 11, 12}},
        {"size 2 centred", 2, 2, 2, {6, 7, 8, 11, 12, 13, 16, 17, 18}},
        {"size 2 at the top-right corner", 2, 3, 4, {13, 14, 18, 19}},
        {"size 3 is 4 x 4", 3, 2, 2, {0, 1, 2, 3, 5, 6, 7, 8, 10, 11, 12, 13, 15, 16, 17, 18}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TLSequenceImageModel m;
        m.setGrid(4, 5, true);
        m.clearAllColors();
        m.setColorToPaint(2);
        m.setBrushSize(c.brush);
        EXPECT_TRUE(m.markCells({c.row, c.column}));
        std::vector<int> expected(20, -1);
        for (int k : c.painted) expected[size_t(k)] = 2;
        EXPECT_EQ(m.values(), expected);
        EXPECT_FALSE(m.markCells({c.row, c.column}));  // nothing changes the second time
    }
}

// Points map to cells by flooring, so a point a little left of or below the area is outside.
TEST_F(SequenceMask, PointsOutsideTheGridChangeNothing) {
    TLSequenceImageModel m;
    m.setGrid(2, 4, true);
    m.setColorToPaint(-1);
    m.setBrushSize(0);
    const tl::Rect area = tl::makeRect(10, 20, 40, 10);  // cells 10 x 5
    struct Case {
        tl::Point point;
        std::optional<TLSequenceImageModel::Cell> cell;
    };
    const std::vector<Case> cases = {
        {{10, 20}, TLSequenceImageModel::Cell{0, 0}},
        {{49.9, 29.9}, TLSequenceImageModel::Cell{1, 3}},
        {{29.99, 25.0}, TLSequenceImageModel::Cell{1, 1}},
        {{9.5, 22}, std::nullopt},
        {{15, 19.5}, std::nullopt},
        {{50, 22}, std::nullopt},  // right of the last column: not the next row's first cell
        {{15, 30}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(m.cellAt(c.point, area), c.cell) << c.point.x << " " << c.point.y;
    for (const auto& c : cases)
        if (!c.cell) {
            EXPECT_FALSE(m.markCellsAtPoint(c.point, area));
        }
    EXPECT_EQ(m.values(), std::vector<int>(8, 5));
    EXPECT_TRUE(m.markCellsAtPoint({49.9, 29.9}, area));
    EXPECT_EQ(m.valueAt(7), -1);
}

TEST_F(SequenceMask, TheFiveBulkOperations) {
    struct Case {
        const char* name;
        void (TLSequenceImageModel::*operation)();
        std::vector<int> after;
    };
    const std::vector<Case> cases = {
        {"clearAllColors", &TLSequenceImageModel::clearAllColors, {-1, -1, -1, -1, -1, -1}},
        {"fillAllWithCurrentColor", &TLSequenceImageModel::fillAllWithCurrentColor, {2, 2, 2, 2, 2, 2}},
        {"clearExeptCurrentColor", &TLSequenceImageModel::clearExeptCurrentColor, {-1, -1, 2, 2, -1, -1}},
        {"clearCurrentColor", &TLSequenceImageModel::clearCurrentColor, {-1, 0, -1, -1, 5, -1}},
        {"fillEmptyColor", &TLSequenceImageModel::fillEmptyColor, {2, 0, 2, 2, 5, 2}},
    };
    for (const auto& c : cases) {
        TLSequenceImageModel m;
        m.setGrid(2, 3, true);
        m.setValues({-1, 0, 2, 2, 5, -1});
        m.setColorToPaint(2);
        (m.*c.operation)();
        EXPECT_EQ(m.values(), c.after) << c.name;
    }
}

TEST_F(SequenceMask, TheDrawingAreaIsCentredInTheInsetBounds) {
    struct Case {
        tl::Rect bounds;
        tl::Size proportions;
        tl::Rect area;
    };
    const std::vector<Case> cases = {
        {tl::makeRect(0, 0, 206, 106), {100, 50}, tl::makeRect(3, 3, 200, 100)},
        {tl::makeRect(0, 0, 106, 206), {100, 50}, tl::makeRect(3, 78, 100, 50)},
        {tl::makeRect(10, 10, 306, 106), {100, 50}, tl::makeRect(63, 13, 200, 100)},
        {tl::makeRect(0, 0, 100, 100), {0, 50}, tl::Rect{}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TLSequenceImageModel::innerRectangle(c.bounds, c.proportions), c.area) << c.bounds.size.width;
}

} // namespace

namespace {

// The plan preview: 4 points a row unless the view is taller, in the mosaic's shape.
TEST(SequencePreview, SizeFollowsTheRowsTheViewAndTheTileAspect) {
    struct Case {
        int64_t rows, columns;
        double aspectX, aspectY, viewHeight;
        tl::Size size;
    };
    const std::vector<Case> cases = {
        {150, 200, 1, 1, 300, {800, 600}},    // 4 x 150 rows beats the view
        {20, 30, 4, 3, 400, {800, 400}},      // the view's height, tiles 4:3
        {20, 30, 3, 4, 79, {90, 80}},         // just below 4 x rows
        {0, 30, 1, 1, 400, {0, 0}},
        {20, 30, 0, 1, 400, {0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tl::TLSequenceImageModel::previewSize(c.rows, c.columns, c.aspectX, c.aspectY, c.viewHeight), c.size)
            << c.rows << " x " << c.columns;
}

} // namespace
