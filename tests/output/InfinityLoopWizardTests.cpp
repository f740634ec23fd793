// The infinity-loop wizard without its window: corner area and presets, pop-up titles, preview
// sizes, frame arithmetic, the two scenarios, and the finish's tiles on a real matrix with a clip.
#include <gtest/gtest.h>

#include "engine/MatrixTestSupport.h"
#include "engine/TLFunctions.h"
#include "support/ClipFixtures.h"
#include "output/TLInfinityLoopWizard.h"

using namespace tl;
using namespace tltest;

TEST(LoopWizardGeometry, CornerAreaAndPresetTitles) {
    // No block, or a single cell: the whole 30 x 20 mosaic.
    for (const Rect& none : {makeRect(0, 0, 0, 0), makeRect(3, 4, 1, 1)}) {
        // Rows come before columns in this call: 20 rows, then 30 columns.
        const auto a = loopCornerArea(none, 20, 30);
        // The area lists last row, last column, first row, first column, all counted from 1, then
        // whether it covers the whole mosaic. That flag selects the wording of the titles: corner
        // names when true, row and column numbers when false.
        EXPECT_EQ(a, (TLLoopCornerArea{20, 30, 1, 1, true}));
        EXPECT_EQ(loopPresetTitles(a), (std::array<std::string, 4>{"From Top-Left To Bottom-Right",
                                                                   "From Top-Right To Bottom-Left",
                                                                   "From Bottom-Left To Top-Right",
                                                                   "From Bottom-Right To Top-Left"}));
        // Cells, unlike the area, count from 0 and are listed as start column, start row, end
        // column, end row. Row 30 x 20 therefore ends at 29, 19.
        EXPECT_EQ(loopPresetCells(1, a), (TLLoopCells{0, 0, 29, 19}));
    }
    // Columns 5-9, rows 3-6.
    const auto a = loopCornerArea(makeRect(4, 2, 5, 4), 20, 30);
    // The rectangle starts at column 4, row 2 and is 5 x 4 cells. Counted from 1, that is columns
    // 4 + 1 = 5 to 4 + 5 = 9 and rows 2 + 1 = 3 to 2 + 4 = 6.
    EXPECT_EQ(a, (TLLoopCornerArea{6, 9, 3, 5, false}));
    // Rows count upward, so the highest row, 6, is the top. The first title is then the same
    // top-left to bottom-right move as in the whole mosaic.
    EXPECT_EQ(loopPresetTitles(a),
              (std::array<std::string, 4>{"From Row:6 Col:5 To Row:3 Col:9", "From Row:6 Col:9 To Row:3 Col:5",
                                          "From Row:3 Col:5 To Row:6 Col:9", "From Row:3 Col:9 To Row:6 Col:5"}));
    // A strip one cell wide is still a block.
    EXPECT_EQ(loopCornerArea(makeRect(2, 0, 1, 3), 20, 30), (TLLoopCornerArea{3, 3, 1, 3, false}));
}

TEST(LoopWizardGeometry, PresetsMapTagsToPopUpIndexes) {
    // Tags do not follow the order of the titles: the first title, top-left to bottom-right,
    // belongs to tag 4 and the third to tag 1. Each result is one less than the area's numbers, so
    // column 5, row 3 becomes 4, 2.
    const TLLoopCornerArea a{6, 9, 3, 5, false};
    struct Case {
        int tag;
        std::optional<TLLoopCells> cells;
    } cases[] = {
        {1, TLLoopCells{4, 2, 8, 5}},  // bottom-left to top-right
        {2, TLLoopCells{8, 2, 4, 5}},  // bottom-right to top-left
        {3, TLLoopCells{8, 5, 4, 2}},  // top-right to bottom-left
        {4, TLLoopCells{4, 5, 8, 2}},  // top-left to bottom-right
        {0, std::nullopt},
        {5, std::nullopt},
    };
    // Tags 0 and 5 lie just outside the presets and must give no cells, so that a caller can leave
    // its choice alone.
    for (const auto& c : cases) EXPECT_EQ(loopPresetCells(c.tag, a), c.cells) << c.tag;
}

TEST(LoopWizardGeometry, PopUpsMarkTheMiddleAndPreviewsHaveTheirSize) {
    // An odd count has one middle entry, marked with "=".
    EXPECT_EQ(loopPopUpTitles(7), (std::vector<std::string>{"1", "2", "3", "4=", "5", "6", "7"}));
    // An even count has two middle entries, and both are marked.
    EXPECT_EQ(loopPopUpTitles(8), (std::vector<std::string>{"1", "2", "3", "4=", "5=", "6", "7", "8"}));
    // With a single entry, that entry is the middle.
    EXPECT_EQ(loopPopUpTitles(1), (std::vector<std::string>{"1="}));
    // Four pixels a row give 1200 for 300 rows.
    EXPECT_DOUBLE_EQ(loopPreviewHeight(300), 1200);
    // Four pixels a row would give only 200 here, so the minimum of 400 applies.
    EXPECT_DOUBLE_EQ(loopPreviewHeight(50), 400);
    // The width follows the mosaic's shape at that height: 20 rows give the minimum of 400, and 30
    // columns of 4:3 cells make it 800.
    EXPECT_DOUBLE_EQ(loopPreviewWidth(20, 30, 4, 3), 4.0 * 30 * 400 / (3.0 * 20));
    // Zero rows would be a divisor, so the width is 0 instead.
    EXPECT_DOUBLE_EQ(loopPreviewWidth(0, 30, 4, 3), 0);
}

TEST(LoopWizardGeometry, FramesAndAlpha) {
    const TLLoopDurations d;  // 1, 8, 2, 8, 1: half is 10 s
    // The durations add up to 20 s, so half is 10 s or 250 frames at 25 per second. The start cell
    // gets 100 + 250 and the end cell 100 - 250; a negative frame is returned as it is.
    EXPECT_EQ(loopCellFrames(100, 25, d), (std::pair<int64_t, int64_t>{350, -150}));
    // Truncation toward zero on both sides.
    TLLoopDurations odd{0.5, 1, 0, 0.01, 0};  // half 0.755 s
    // 0.755 s at 30 frames per second is 22.65 frames: 32.65 becomes 32 and -12.65 becomes -12,
    // where rounding down would give -13.
    EXPECT_EQ(loopCellFrames(10, 30, odd), (std::pair<int64_t, int64_t>{32, -12}));
    EXPECT_EQ(blendingAlpha(0.5f), 128);
    // Values outside 0 to 1 are held at the ends, so they cannot wrap round in a byte.
    EXPECT_EQ(blendingAlpha(1.3f), 255);
    EXPECT_EQ(blendingAlpha(-0.1f), 0);
}

TEST(LoopWizardScenarios, ZoomOutThenZoomInMeetOnTheWholeMosaic) {
    TLVScenarioRec out, in;
    TLLoopLooks looks;
    looks.startingCorrection = 0.1;
    looks.startingBlending = 0.2;
    looks.middleCorrection = 0.6;
    looks.middleBlending = 0.4;
    looks.endingCorrection = 0.7;
    looks.endingBlending = 0.8;
    // The durations are start, zoom out, middle, zoom in and end. The two zooms differ, as do the
    // two ends, so a value put in the wrong scenario would show.
    TLLoopDurations d{1.5, 6, 3, 7, 2};
    fillLoopScenarios(out, in, TLLoopCells{4, 2, 8, 5}, 20, 30, d, looks, std::string("/p/Beach.tlvproj"));
    for (const TLVScenarioRec* r : {&out, &in}) {
        EXPECT_EQ(r->projectInUse(), "/p/Beach.tlvproj");
        EXPECT_EQ(r->fps(), 25);
        EXPECT_EQ(r->transitionType(), 3);
    }
    // Time 0 lies in the middle of the 3 s pause. The first scenario therefore starts 9 s earlier
    // and ends exactly where the second begins, at offset 0.
    EXPECT_DOUBLE_EQ(out.timeOffset(), -(1.5 + 6 + 1.5));
    EXPECT_DOUBLE_EQ(out.beginingDuration(), 1.5);
    // Left equals right and bottom equals top, so the view opens on the single start cell, column
    // 4, row 2.
    EXPECT_EQ((std::array<int64_t, 4>{out.beginingLeft(), out.beginingBottom(), out.beginingRight(), out.beginingTop()}),
              (std::array<int64_t, 4>{4, 2, 4, 2}));
    EXPECT_DOUBLE_EQ(out.beginingCorrection(), 0.1);
    EXPECT_DOUBLE_EQ(out.beginingBlending(), 0.2);
    EXPECT_DOUBLE_EQ(out.transitionDuration(), 6);
    // The middle pause is split: 1.5 s close this scenario and the other 1.5 s open the next one.
    EXPECT_DOUBLE_EQ(out.endingDuration(), 1.5);
    EXPECT_EQ((std::array<int64_t, 4>{out.endingLeft(), out.endingBottom(), out.endingRight(), out.endingTop()}),
              (std::array<int64_t, 4>{0, 0, 29, 19}));
    // The middle looks must match the beginning of the second scenario, or the picture would jump
    // at the join.
    EXPECT_DOUBLE_EQ(out.endingCorrection(), 0.6);
    EXPECT_DOUBLE_EQ(out.endingBlending(), 0.4);

    EXPECT_DOUBLE_EQ(in.timeOffset(), 0);
    EXPECT_DOUBLE_EQ(in.beginingDuration(), 1.5);
    // The second scenario opens on the same whole-mosaic block that the first one ended on.
    EXPECT_EQ((std::array<int64_t, 4>{in.beginingLeft(), in.beginingBottom(), in.beginingRight(), in.beginingTop()}),
              (std::array<int64_t, 4>{0, 0, 29, 19}));
    EXPECT_DOUBLE_EQ(in.beginingCorrection(), 0.6);
    EXPECT_DOUBLE_EQ(in.beginingBlending(), 0.4);
    EXPECT_DOUBLE_EQ(in.transitionDuration(), 7);
    EXPECT_DOUBLE_EQ(in.endingDuration(), 2);
    // The zoom in closes on the end cell, column 8, row 5, and not on the cell where the loop
    // began.
    EXPECT_EQ((std::array<int64_t, 4>{in.endingLeft(), in.endingBottom(), in.endingRight(), in.endingTop()}),
              (std::array<int64_t, 4>{8, 5, 8, 5}));
    EXPECT_DOUBLE_EQ(in.endingCorrection(), 0.7);
    EXPECT_DOUBLE_EQ(in.endingBlending(), 0.8);
}

namespace {
// Adds nothing to the base fixture; it gives the wizard's matrix tests a suite name of their own.
class LoopWizardTest : public MatrixTestBase {};
} // namespace

TEST_F(LoopWizardTest, OpeningFollowsTheSelectionAndFinishFixesTwoClipTiles) {
    makeProject(matrix, 6, 4, 2);
    matrix.setAspectRatioX(4);
    matrix.setAspectRatioY(3);
    // Work queued by the setup has to run before the wizard reads the matrix.
    dispatcher.drain();
    TLInfinityLoopWizard wizard(matrix);
    wizard.drawInitialPerviews();
    EXPECT_EQ(wizard.cornerArea(), (TLLoopCornerArea{4, 6, 1, 1, true}));
    // The wizard opens on the bottom-left to top-right movement, the same cells that preset 1
    // gives for a 6 x 4 grid.
    EXPECT_EQ(wizard.cells(), (TLLoopCells{0, 0, 5, 3}));
    EXPECT_EQ(wizard.columnTitles(), (std::vector<std::string>{"1", "2", "3=", "4=", "5", "6"}));
    EXPECT_EQ(wizard.rowTitles(), (std::vector<std::string>{"1", "2=", "3=", "4"}));
    wizard.predefinedMovements(3);
    EXPECT_EQ(wizard.cells(), (TLLoopCells{5, 3, 0, 0}));
    // Start and end on the same cell are accepted, but cellsDiffer then reports that there is no
    // movement between them.
    wizard.setCells({2, 1, 2, 1});
    EXPECT_FALSE(wizard.cellsDiffer());
    wizard.setCells({9, -3, 1, 2});  // out of the grid: clamped
    EXPECT_EQ(wizard.cells(), (TLLoopCells{5, 0, 1, 2}));

    TempDir dir;
    ClipSpec spec;
    spec.frames = 40;
    const std::string clip = writeClip(dir.path().string(), "waves.tlvclp", spec);
    // A clip of zero frames is refused, and the refusal leaves no half-set custom clip behind.
    EXPECT_FALSE(wizard.setCustomClip(clip, 0, 25));
    EXPECT_FALSE(wizard.hasCustomClip());
    ASSERT_TRUE(wizard.setCustomClip(clip, 40, 25));
    EXPECT_EQ(wizard.clipSource(), TLInfinityLoopWizard::ClipSource::custom);
    // The duration is kept as a count and a rate: 40 frames at 25 per second, or 1.6 s.
    EXPECT_EQ(wizard.selectedSourceRecord().clipDuration(), (TimePair{40, 25, 0}));

    wizard.movieFileName = clip;
    wizard.currentClipFrameTime = TimePair{1, 25, 0};
    wizard.currentClipFrameDuration = TimePair{40, 25, 0};
    wizard.clipTimeLine = 12;
    // Half a second is 12.5 frames around frame 12: 24.5 truncates to 24 for the start cell and
    // -0.5 to 0 for the end cell.
    wizard.durations = TLLoopDurations{0.2, 0.2, 0.2, 0.2, 0.2};  // half 0.5 s: frames 24 and 0
    // The cells are still the clamped ones from above: start at column 5, row 0 and end at column
    // 1, row 2.
    ASSERT_TRUE(wizard.replaceStartAndEndCellsWithSelectedClip());
    // The queued work must be finished before the mosaic is fetched and checked.
    dispatcher.drain();
    const auto mosaic = matrix.mosaicData();
    ASSERT_TRUE(mosaic);
    // Tiles are stored row by row, at row x 6 + column: 5 for the start and 13 for the end.
    const auto& start = (*mosaic)[0 * 6 + 5];
    const auto& end = (*mosaic)[2 * 6 + 1];
    EXPECT_EQ(start->frameTime(), (TimePair{24, 25, 0}));
    EXPECT_EQ(start->originalFrameTime(), (TimePair{24, 25, 0}));
    EXPECT_EQ(end->frameTime(), (TimePair{0, 25, 0}));
    EXPECT_EQ(start->clipDuration(), (TimePair{40, 25, 0}));
    EXPECT_EQ(start->picName(), clip);
    ASSERT_TRUE(start->thumbPic());
    // The number is read back from the picture itself, so a right time stamp on a wrong frame
    // would fail here.
    EXPECT_EQ(clipFrameOfPicture(*start->thumbPic()), 24);
    EXPECT_TRUE(start->isFixed());
    EXPECT_TRUE(end->isFixed());
    EXPECT_EQ(start->libraryNumber(), -999);
    // A cell that is neither start nor end must stay unfixed.
    EXPECT_FALSE((*mosaic)[0]->isFixed());

    // Without a picture (no such clip) the cells keep their records.
    wizard.movieFileName = dir.file("gone.tlvclp");
    wizard.setCells({0, 0, 3, 3});
    EXPECT_FALSE(wizard.replaceStartAndEndCellsWithSelectedClip());
    // Cell 0 is now the start cell, so it would be the first to change if the failed call had
    // touched the mosaic.
    EXPECT_FALSE((*matrix.mosaicData())[0]->isFixed());
}

namespace {
// The picture and the stored mean colour get the same values, so the expected correction can be
// worked out from the arguments alone.
TLPicLibRecPtr solidTile(uint8_t r, uint8_t g, uint8_t b) {
    auto rec = TLPicLibRec::make();
    rec->setThumbPic(solidPicture(8, 8, 255, r, g, b));
    rec->setMeanRGBColor(std::make_shared<const Bytes>(Bytes{255, r, g, b}));
    return rec;
}
// Pixels are four bytes with alpha first, so the colour starts at byte 1. Row 0 is the top of the
// picture, and x and y must lie inside it.
std::array<int, 3> rgbAt(const Picture& p, int x, int y) {
    const uint8_t* px = p.row(y) + size_t(x) * 4;
    return {px[1], px[2], px[3]};
}
} // namespace

TEST(LoopWizardPreview, CellsFillWholePixelsAndCorrectionPullsTowardThePlan) {
    // This value is shared by the whole process, so the test sets it rather than depend on what an
    // earlier test left.
    qdOSVersion.store(5);
    // Two columns, two rows; row 0 at the bottom. Targets: the plan's means.
    const std::vector<TLPicLibRecPtr> tiles = {solidTile(100, 100, 100), solidTile(10, 20, 30),
                                               solidTile(0, 0, 0), solidTile(250, 250, 250)};
    // Only cell 0 differs from its tile. The other cells have nothing to be pulled toward and must
    // stay as they are.
    const std::vector<TLPicLibRecPtr> plan = {solidTile(200, 50, 101), solidTile(10, 20, 30), solidTile(0, 0, 0),
                                              solidTile(250, 250, 250)};
    // Without a plan the strength of 0.5 has no effect.
    auto plain = loopPreviewPicture(tiles, nullptr, 2, 2, 7, 5, 0.5f);
    ASSERT_TRUE(plain);
    EXPECT_EQ(rgbAt(*plain, 0, 4), (std::array<int, 3>{100, 100, 100}));  // cell 0: bottom left
    EXPECT_EQ(rgbAt(*plain, 6, 0), (std::array<int, 3>{250, 250, 250}));  // cell 3: top right
    // 7 wide: the first column is pixels 0-3 (3.5 rounded), the second 4-6; 5 high: rows 0-1 top.
    EXPECT_EQ(rgbAt(*plain, 3, 4), (std::array<int, 3>{100, 100, 100}));
    EXPECT_EQ(rgbAt(*plain, 4, 4), (std::array<int, 3>{10, 20, 30}));
    // Pixel row 2 already belongs to the bottom cells, which cover rows 2 to 4.
    EXPECT_EQ(rgbAt(*plain, 0, 2), (std::array<int, 3>{100, 100, 100}));
    EXPECT_EQ(rgbAt(*plain, 0, 1), (std::array<int, 3>{0, 0, 0}));

    auto corrected = loopPreviewPicture(tiles, &plan, 2, 2, 7, 5, 0.5f);
    ASSERT_TRUE(corrected);
    // (200 - 100) / 2 = +50, (50 - 100) / 2 = -25, (101 - 100) / 2 truncates to 0.
    EXPECT_EQ(rgbAt(*corrected, 1, 3), (std::array<int, 3>{150, 75, 100}));
    EXPECT_EQ(rgbAt(*corrected, 5, 3), (std::array<int, 3>{10, 20, 30}));

    auto planPic = loopPreviewPicture(plan, nullptr, 2, 2, 7, 5, 0);
    // Blending 0 returns the corrected picture unchanged.
    EXPECT_EQ(rgbAt(*loopBlendedPicture(*corrected, planPic.get(), 0), 1, 3), (std::array<int, 3>{150, 75, 100}));
    // Blending 1 returns the plan's picture exactly, with nothing left of the tiles.
    EXPECT_EQ(rgbAt(*loopBlendedPicture(*corrected, planPic.get(), 1), 1, 3), (std::array<int, 3>{200, 50, 101}));
    // A grid with a zero side gives no picture rather than a division by zero.
    EXPECT_EQ(loopPreviewPicture(tiles, nullptr, 0, 2, 7, 5, 0), nullptr);
}

TEST(LoopWizardPreview, MarksSitOnTheFittedPictureAndBlendingAloneDoesNotCorrectAgain) {
    // 300 x 200 picture in 100 x 100: 100 x 66.67, centred.
    const Rect inner = loopFittedRect(Size{100, 100}, Size{300, 200});
    EXPECT_DOUBLE_EQ(inner.origin.x, 0);
    // The spare height of 33.33 is halved above and below, which leaves an origin of 16.67.
    EXPECT_DOUBLE_EQ(inner.origin.y, 50 - 100.0 / 3);
    EXPECT_DOUBLE_EQ(inner.size.height, 200.0 / 3);
    // Each cell is 100 / 4 = 25 wide and 66.67 / 2 = 33.33 high. Here y rises from the bottom, so
    // row 1 lies above the origin, while in the picture's pixels row 0 is at the top.
    const Rect cell = loopCellRect(inner, 2, 4, 3, 1);  // top right of 4 x 2
    EXPECT_DOUBLE_EQ(cell.origin.x, 75);
    EXPECT_DOUBLE_EQ(cell.origin.y, inner.origin.y + 100.0 / 3);
    EXPECT_DOUBLE_EQ(cell.size.width, 25);
    // A grid without rows or a picture without width gives an empty rectangle, so no mark is
    // placed.
    EXPECT_EQ(loopCellRect(inner, 0, 4, 0, 0), Rect{});
    EXPECT_EQ(loopFittedRect(Size{100, 100}, Size{0, 10}), Rect{});

    qdOSVersion.store(5);
    TLCorrectedPreview preview;
    EXPECT_EQ(preview.shown(), nullptr);
    // The plan's picture is black although its record is not, which tells blending, which uses the
    // picture, from correction, which uses the record's colour.
    preview.setContents({solidTile(100, 100, 100)}, {solidTile(200, 100, 100)}, solidPicture(4, 3, 255, 0, 0, 0), 1,
                        1, 4, 3);
    ASSERT_TRUE(preview.shown());
    EXPECT_EQ(preview.shown()->height(), 400);
    // 4 x 400 / 3 is 533.33, kept as whole pixels.
    EXPECT_EQ(preview.shown()->width(), 533);
    preview.setCorrection(0.5);
    EXPECT_EQ(rgbAt(*preview.shown(), 10, 10), (std::array<int, 3>{150, 100, 100}));
    // The count is taken once the correction is built, so only builds caused by the blending
    // changes below would raise it.
    const int builds = preview.correctedBuilds();
    preview.setBlending(1);
    EXPECT_EQ(rgbAt(*preview.shown(), 10, 10), (std::array<int, 3>{0, 0, 0}));
    // Going back to 0 must bring back 150, which shows that blending works from the kept corrected
    // picture and not from its own last result.
    preview.setBlending(0);
    EXPECT_EQ(rgbAt(*preview.shown(), 10, 10), (std::array<int, 3>{150, 100, 100}));
    EXPECT_EQ(preview.correctedBuilds(), builds);
}
