// The crop border's lines: guide segments per type, grid lines, handles and the drawing steps.
#include <gtest/gtest.h>

#include "app/crop/ZQCropBorder.h"

using namespace tl;

namespace {

// Checks the border's geometry as plain data: segments, rectangles and drawing steps are compared
// as values, and nothing is painted. The guide helpers form a chain, from a border set to one
// guide type, to the segments it yields for a rectangle, to a comparison by position, so the order
// and direction of segments count as well as their place. The later tests keep one border and
// change it step by step, so a check there depends on the setters called before it.
ZQCropBorder borderWithGuide(int type) {
    ZQCropBorder b(makeRect(0, 0, 300, 200), CropColor::black());
    b.setCompositionGudes(type);
    return b;
}

// The segments are laid out in F, not in the 300 x 200 frame the border was built with. A new
// border and an empty vector per call keep one type's lines out of the next.
std::vector<CropSegment> guides(int type, const Rect& F) {
    std::vector<CropSegment> out;
    borderWithGuide(type).drawGudes(out, F);
    return out;
}

void expectSegmentsNear(const std::vector<CropSegment>& got, const std::vector<CropSegment>& want) {
    // Stops this helper before the loop could index past the shorter list; the calling test still
    // goes on to its next case.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].from.x, want[i].from.x, 1e-4) << "segment " << i;
        EXPECT_NEAR(got[i].from.y, want[i].from.y, 1e-4) << "segment " << i;
        EXPECT_NEAR(got[i].to.x, want[i].to.x, 1e-4) << "segment " << i;
        EXPECT_NEAR(got[i].to.y, want[i].to.y, 1e-4) << "segment " << i;
    }
}

int count(const CropDrawing& d, CropDrawStep::Kind kind) {
    int n = 0;
    for (const auto& s : d.steps) n += s.kind == kind;
    return n;
}

} // namespace

TEST(CropBorderTest, GuideSegmentsPerType) {
    const Rect wide = makeRect(10, 20, 300, 200);  // x 10..310, y 20..220
    const Rect square = makeRect(0, 0, 100, 100);
    // Height squared over width makes the short lines of types 18 and 19 perpendicular to the
    // diagonal: (-133.33, 200) and (300, 200) have the dot product -40000 + 40000 = 0.
    const double k = 200.0 * 200.0 / 300.0;        // 133.33...
    // The smaller golden-section part of the height, 200 - 123.61 = 76.39; gw is the same part of
    // the width.
    const double g = 200 - 200 / 1.618;
    const double gw = 300 - 300 / 1.618;         // 114.59...
    const double sw = 300.0 / 6, sh = 200.0 / 6;  // 50, 33.33...
    struct Case {
        int type;
        Rect frame;
        std::vector<CropSegment> want;
    };
    // Type 18 lists its diagonal last in the wide frame but first in the square one, where k
    // equals the side and both perpendiculars fall on the other diagonal. Types 15 and -3 share
    // one result, the two diagonals, which type 22 gives in another order and direction.
    const std::vector<Case> cases{
        {0, wide, {}},
        {1, wide, {{{110, 20}, {110, 220}}, {{210, 20}, {210, 220}}, {{10, 20 + 200.0 / 3}, {310, 20 + 200.0 / 3}},
                   {{10, 20 + 400.0 / 3}, {310, 20 + 400.0 / 3}}}},
        {2, wide, {{{10 + 300 / 1.618, 20}, {10 + 300 / 1.618, 220}}, {{310 - 300 / 1.618, 20}, {310 - 300 / 1.618, 220}},
                   {{10, 20 + 200 / 1.618}, {310, 20 + 200 / 1.618}}, {{10, 220 - 200 / 1.618}, {310, 220 - 200 / 1.618}}}},
        {3, wide, {{{10 + sw, 220}, {310, 20 + sh}}, {{310 - sw, 220}, {10, 20 + sh}}, {{10 + sw, 20}, {310, 220 - sh}},
                   {{310 - sw, 20}, {10, 220 - sh}}}},
        {4, wide, {{{310, 220}, {10, 20}}, {{10, 220}, {310, 220 - g}}, {{310, 20}, {10, 20 + g}}}},
        {5, wide, {{{310, 220}, {10, 20}}, {{10, 220}, {10 + gw, 20}}, {{310, 20}, {310 - gw, 220}}}},
        {6, wide, {{{10, 220}, {310, 20}}, {{310, 220}, {10, 220 - g}}, {{10, 20}, {310, 20 + g}}}},
        {7, wide, {{{10, 220}, {310, 20}}, {{10, 20}, {10 + gw, 220}}, {{310, 220}, {310 - gw, 20}}}},
        {18, wide, {{{310, 20}, {310 - k, 220}}, {{10, 220}, {10 + k, 20}}, {{310, 220}, {10, 20}}}},
        {18, square, {{{100, 100}, {0, 0}}, {{100, 0}, {0, 100}}, {{0, 100}, {100, 0}}}},
        {19, wide, {{{310, 220}, {310 - k, 20}}, {{10, 20}, {10 + k, 220}}, {{10, 220}, {310, 20}}}},
        {21, wide, {{{160, 220}, {160, 20}}, {{10, 120}, {310, 120}}}},
        {22, wide, {{{10, 20}, {310, 220}}, {{310, 20}, {10, 220}}}},
        {15, wide, {{{10, 220}, {310, 20}}, {{10, 20}, {310, 220}}}},
        {-3, wide, {{{10, 220}, {310, 20}}, {{10, 20}, {310, 220}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("guide type " + std::to_string(c.type));
        expectSegmentsNear(guides(c.type, c.frame), c.want);
    }
    // The combined types hold every segment of their parts, in the parts' order.
    auto joined = [&](std::initializer_list<int> types) {
        std::vector<CropSegment> all;
        for (int t : types) {
            const auto part = guides(t, wide);
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    };
    {
        SCOPED_TRACE("guide type 8");
        // Four parts of three segments each, so twelve are expected; a changed order fails even if
        // the same lines are drawn.
        expectSegmentsNear(guides(8, wide), joined({4, 5, 6, 7}));
    }
    {
        SCOPED_TRACE("guide type 20");
        expectSegmentsNear(guides(20, wide), joined({18, 19}));
    }
}

TEST(CropBorderTest, GridLinesOnlyFromTwoRowsOrColumns) {
    ZQCropBorder b(makeRect(0, 0, 300, 200), CropColor::black());
    // Its height differs from the border's 200, so row lines at 30 and 60 show that the spacing
    // comes from the argument: 90 / 3 = 30.
    const Rect F = makeRect(0, 0, 300, 90);
    for (int n : {0, 1}) {
        b.setNumberOfRows(n);
        b.setNumberOfColumns(n);
        EXPECT_TRUE(b.horizontalGridLines(F).empty());
        EXPECT_TRUE(b.verticalGridLines(F).empty());
    }
    b.setNumberOfRows(3);
    b.setNumberOfColumns(4);
    auto rows = b.horizontalGridLines(F);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (CropSegment{{0, 30}, {300, 30}}));
    EXPECT_EQ(rows[1], (CropSegment{{0, 60}, {300, 60}}));
    auto columns = b.verticalGridLines(F);
    ASSERT_EQ(columns.size(), 3u);
    // Four columns are 300 / 4 = 75 wide, which puts the third and last line at 225.
    EXPECT_EQ(columns[2], (CropSegment{{225, 0}, {225, 90}}));

    // Hidden grid draws none of them.
    b.setGridHidden(true);
    // Rows and columns are still 3 and 4 here, so only the hidden flag keeps their lines out; the
    // two strokes are the white and black dashes.
    EXPECT_EQ(count(b.drawRect(makeRect(0, 0, 1000, 1000), 1, true), CropDrawStep::Kind::Stroke), 2);  // border only
}

TEST(CropBorderTest, DrawingStepsAndRefusals) {
    ZQCropBorder b(makeRect(10, 10, 100, 50), CropColor::black());
    const Rect area = makeRect(0, 0, 500, 500);
    // Each refusal is tried with the other conditions met: scale 0, then a false last argument,
    // then a hidden selection.
    EXPECT_TRUE(b.drawRect(area, 0, true).empty());
    EXPECT_TRUE(b.drawRect(area, 1, false).empty());
    b.setVisible(false);
    EXPECT_TRUE(b.drawRect(area, 2, true).empty());
    b.setVisible(true);

    // Dashed border: white then black shifted by one dash; handles last, centred on the corners.
    auto d = b.drawRect(area, 2, true);
    ASSERT_EQ(d.steps.size(), 3u);
    EXPECT_TRUE(d.steps[0].dashed);
    EXPECT_EQ(d.steps[1].dashPhase, 4);
    // Five points close the outline: four corners and the first one again.
    EXPECT_EQ(d.steps[0].lines[0].size(), 5u);
    const auto& handles = d.steps[2].rects;
    ASSERT_EQ(handles.size(), 4u);
    // Scale 2 doubles the frame first, then an 8-unit handle reaches 4 to each side of the corner:
    // 20 - 4 = 16.
    EXPECT_EQ(handles[0], makeRect(16, 16, 8, 8));    // bottom-left of (20, 20, 200, 100)
    EXPECT_EQ(handles[3], makeRect(216, 116, 8, 8));  // top-right

    // Veil style: an area equal to the selection fills nothing but frames twice.
    b.setBorderStyle(2);
    const Rect F = b.scaledFrameWithScale(1);
    auto same = b.drawRect(F, 1, true);
    EXPECT_EQ(count(same, CropDrawStep::Kind::FillEvenOdd), 0);
    EXPECT_EQ(count(same, CropDrawStep::Kind::FrameRects), 2);
    auto veiled = b.drawRect(area, 1, true);
    ASSERT_EQ(count(veiled, CropDrawStep::Kind::FillEvenOdd), 1);
    // Under the even-odd rule the selection, covered by both rectangles, stays clear and only the
    // area around it is filled.
    EXPECT_EQ(veiled.steps[0].rects, (std::vector<Rect>{area, F}));

    // Guides add their strokes; style 1 is a halo and the custom line.
    b.setCompositionGudes(21);
    b.setGuidesStyle(1);
    // Border style 2 is still set and adds frames instead of strokes, so both strokes counted
    // belong to the guides.
    EXPECT_EQ(count(b.drawRect(area, 1, true), CropDrawStep::Kind::Stroke), 2);
}

TEST(CropBorderTest, AspectRatioInSinglePrecisionAndFreeForZero) {
    ZQCropBorder b(makeRect(0, 0, 1, 1), CropColor::black());
    b.setCropAspectRatioX(4, 3);
    // An exact comparison with the float nearest to 4/3; a ratio kept in double precision would
    // not equal it.
    EXPECT_EQ(b.cropAspectRatio(), 1.3333334f);
    // A zero or negative value on either side gives 0. The first pair arrives while 4:3 is set, so
    // the old ratio has to be cleared, not kept.
    for (auto xy : {std::pair{4.0f, 0.0f}, {0.0f, 3.0f}, {-4.0f, 3.0f}, {4.0f, -3.0f}}) {
        b.setCropAspectRatioX(xy.first, xy.second);
        EXPECT_EQ(b.cropAspectRatio(), 0.0f);
    }
}
