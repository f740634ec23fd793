// The cropping editor without a window: hit zones, drags per grip with free and locked aspect,
// the final move inside, arrow keys and their one notice, select-max.
#include <gtest/gtest.h>

#include "app/crop/CroppingImageModel.h"

using namespace tl;

namespace {

class CroppingModelTest : public ::testing::Test {
protected:
    // An image of w x h at scale 1 inside a scroll view that shows all of it.
    void setUpImage(int w, int h, const Rect& selection, float aspect = 0) {
        model.setImage(Picture::make(w, h));
        model.setScale(1);
        model.setVisibleRect(makeRect(0, 0, w, h));
        model.selRect().setFrame(selection);
        model.selRect().setCropAspectRatioX(aspect, aspect == 0 ? 0 : 1);
    }
    // Press at from, drag to to, release; answers whether the release gave the notice.
    bool drag(Point from, Point to) {
        if (!model.mouseDown(from)) return false;
        model.mouseDragged(to);
        return model.mouseUp();
    }
    void expectFrameNear(const Rect& want, double tolerance = 1e-3) {
        const Rect& f = model.selRect().frame();
        EXPECT_NEAR(f.origin.x, want.origin.x, tolerance);
        EXPECT_NEAR(f.origin.y, want.origin.y, tolerance);
        EXPECT_NEAR(f.size.width, want.size.width, tolerance);
        EXPECT_NEAR(f.size.height, want.size.height, tolerance);
    }
    CroppingImageModel model;
};

} // namespace

TEST_F(CroppingModelTest, HitTestCornersBeforeEdgesBeforeInside) {
    setUpImage(1000, 1000, makeRect(100, 100, 200, 100));  // x 100..300, y 100..200
    struct Case {
        Point p;
        int grip;
    };
    const std::vector<Case> cases{
        {{100, 200}, kGripTopLeft},    {{200, 200}, kGripTop},      {{300, 200}, kGripTopRight},
        {{100, 150}, kGripLeft},       {{200, 150}, kGripMove},     {{300, 150}, kGripRight},
        {{100, 100}, kGripBottomLeft}, {{200, 100}, kGripBottom},   {{300, 100}, kGripBottomRight},
        {{106, 106}, kGripBottomLeft},  // inside both a corner zone and the left band: the corner
        {{107, 150}, kGripLeft},        // inside the selection, within 8 of the edge
        {{109, 150}, kGripMove},        {{50, 50}, kGripNone},      {{93, 150}, kGripLeft},
        {{91, 150}, kGripNone},
    };
    for (const auto& c : cases) EXPECT_EQ(model.gripPoint(c.p), c.grip) << c.p.x << ", " << c.p.y;

    // Scale 0: nothing can be hit.
    model.setScale(0);
    EXPECT_EQ(model.gripPoint({200, 150}), kGripNone);
    // Outside any scroll view only the inside can be grabbed.
    model.setScale(1);
    model.setVisibleRect(std::nullopt);
    EXPECT_EQ(model.gripPoint({99, 99}), kGripNone);
    EXPECT_EQ(model.gripPoint({105, 150}), kGripMove);
    // The scale maps view units to image units: at 2 the corner is at (200, 200).
    model.setVisibleRect(makeRect(0, 0, 2000, 2000));
    model.setScale(2);
    EXPECT_EQ(model.gripPoint({200, 200}), kGripBottomLeft);
    EXPECT_EQ(cursorForGrip(kGripTopLeft), CropCursor::NWSE);
    EXPECT_EQ(cursorForGrip(kGripBottomLeft), CropCursor::SWNE);
}

TEST_F(CroppingModelTest, FreeDragsStayInsideAndKeepOneUnit) {
    struct Case {
        const char* what;
        Point from, to;
        Rect want;
    };
    const std::vector<Case> cases{
        {"right edge past the image", {200, 150}, {500, 150}, makeRect(100, 100, 300, 100)},
        {"left edge past the image", {100, 150}, {-50, 150}, makeRect(0, 100, 200, 100)},
        {"top edge past the image", {150, 200}, {150, 900}, makeRect(100, 100, 100, 200)},
        {"bottom edge past the image", {150, 100}, {150, -40}, makeRect(100, 0, 100, 200)},
        {"left edge past the right edge", {100, 150}, {390, 150}, makeRect(199, 100, 1, 100)},
        {"right edge past the left edge", {200, 150}, {20, 150}, makeRect(100, 100, 1, 100)},
        {"bottom edge past the top", {150, 100}, {150, 280}, makeRect(100, 199, 100, 1)},
        {"top-right corner", {200, 200}, {230, 180}, makeRect(100, 100, 130, 80)},
        {"move against the top right", {150, 150}, {450, 450}, makeRect(300, 200, 100, 100)},
        {"move against the bottom left", {150, 150}, {-450, -450}, makeRect(0, 0, 100, 100)},
        {"move by the offset", {120, 130}, {140, 160}, makeRect(120, 130, 100, 100)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setUpImage(400, 300, makeRect(100, 100, 100, 100));
        EXPECT_TRUE(drag(c.from, c.to));
        expectFrameNear(c.want);
    }
}

TEST_F(CroppingModelTest, PressOutsideDoesNothing) {
    setUpImage(400, 300, makeRect(100, 100, 100, 100));
    EXPECT_FALSE(model.mouseDown({10, 10}));
    model.mouseDragged({50, 50});
    EXPECT_FALSE(model.mouseUp());
    expectFrameNear(makeRect(100, 100, 100, 100));
    // A hidden selection ignores presses.
    model.selRect().setVisible(false);
    EXPECT_FALSE(model.mouseDown({150, 150}));
}

TEST_F(CroppingModelTest, LockedAspectDrags) {
    const float a43 = 4.0f / 3.0f;
    // Right edge of 400 x 300 by +40: 440 x 330, left edge in place, vertical centre kept.
    setUpImage(1000, 1000, makeRect(100, 100, 400, 300), a43);
    EXPECT_TRUE(drag({500, 250}, {540, 250}));
    expectFrameNear(makeRect(100, 85, 440, 330));

    // A corner of a selection in the locked proportions dragged straight up stays as it is.
    setUpImage(1000, 1000, makeRect(100, 100, 400, 300), a43);
    drag({500, 400}, {500, 470});
    expectFrameNear(makeRect(100, 100, 400, 300));

    // Top-left corner: the width follows, the bottom stays, the right edge stays.
    setUpImage(1000, 1000, makeRect(100, 100, 400, 300), a43);
    drag({100, 400}, {20, 400});
    expectFrameNear(makeRect(20, 100, 480, 360));

    // Bottom-right corner: the top stays.
    setUpImage(1000, 1000, makeRect(100, 100, 400, 300), a43);
    drag({500, 100}, {580, 100});
    expectFrameNear(makeRect(100, 40, 480, 360));

    // Bottom edge past the image bottom: the height stops at 0 and the width follows, centred.
    setUpImage(1000, 1000, makeRect(100, 100, 400, 300), a43);
    drag({300, 100}, {300, -200});
    expectFrameNear(makeRect(33.3333, 0, 533.3333, 400));

    // Right edge of a selection as tall as the image: the height cannot grow, so neither can the width.
    setUpImage(400, 300, makeRect(0, 0, 400, 300), a43);
    drag({400, 150}, {450, 150});
    expectFrameNear(makeRect(0, 0, 400, 300));
}

TEST_F(CroppingModelTest, WideAspectOverflowIsShrunkToTheImage) {
    // 4:1 at the left edge; raising the top to 140 high would centre a 560-wide selection.
    setUpImage(400, 300, makeRect(0, 100, 160, 40), 4);
    drag({80, 140}, {80, 240});
    expectFrameNear(makeRect(0, 100, 400, 100));
    EXPECT_LE(model.selRect().frame().maxX(), 400);
}

TEST_F(CroppingModelTest, ArrowKeysMoveAndResizeWithOneNotice) {
    struct Case {
        const char* what;
        Rect start;
        CropArrowKey key;
        bool shift, control;
        Rect want;
    };
    const std::vector<Case> cases{
        {"left by 1", makeRect(50, 50, 100, 100), CropArrowKey::Left, false, false, makeRect(49, 50, 100, 100)},
        {"control left by 10", makeRect(50, 50, 100, 100), CropArrowKey::Left, false, true, makeRect(40, 50, 100, 100)},
        {"left at the edge", makeRect(5, 50, 100, 100), CropArrowKey::Left, false, true, makeRect(0, 50, 100, 100)},
        {"right at the edge", makeRect(295, 50, 100, 100), CropArrowKey::Right, false, true, makeRect(300, 50, 100, 100)},
        {"up at the edge", makeRect(50, 195, 100, 100), CropArrowKey::Up, false, true, makeRect(50, 200, 100, 100)},
        {"down by 1", makeRect(50, 50, 100, 100), CropArrowKey::Down, false, false, makeRect(50, 49, 100, 100)},
        {"shift left at width 1", makeRect(50, 50, 1, 100), CropArrowKey::Left, true, false, makeRect(50, 50, 1, 100)},
        {"shift left by 10", makeRect(50, 50, 100, 100), CropArrowKey::Left, true, true, makeRect(50, 50, 90, 100)},
        {"shift right to the edge", makeRect(50, 50, 345, 100), CropArrowKey::Right, true, true, makeRect(50, 50, 350, 100)},
        {"shift up at height 1", makeRect(50, 50, 100, 1), CropArrowKey::Up, true, true, makeRect(50, 60, 100, 1)},
        {"shift down", makeRect(50, 50, 100, 100), CropArrowKey::Down, true, true, makeRect(50, 40, 100, 110)},
        {"shift down at the bottom", makeRect(50, 4, 100, 100), CropArrowKey::Down, true, true, makeRect(50, 0, 100, 104)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setUpImage(400, 300, c.start);
        model.keyDown(c.key, c.shift, c.control);
        expectFrameNear(c.want);
    }

    // Repeats give one notice at the release.
    setUpImage(400, 300, makeRect(50, 50, 100, 100));
    model.keyUp();  // the release of the cases above
    for (int i = 0; i < 7; ++i) model.keyDown(CropArrowKey::Right, false, false);
    EXPECT_TRUE(model.keyUp());
    EXPECT_FALSE(model.keyUp());
    expectFrameNear(makeRect(57, 50, 100, 100));

    // Locked aspect: a width change derives the height about the old centre.
    setUpImage(1000, 1000, makeRect(100, 100, 400, 200), 2);
    model.keyDown(CropArrowKey::Right, true, true);
    expectFrameNear(makeRect(100, 97.5, 410, 205));
}

TEST_F(CroppingModelTest, SelectMaxCentresTheLargestRectangleOfTheAspect) {
    setUpImage(1000, 300, makeRect(0, 0, 10, 10));
    model.selectMaxAtLocation(makeRect(0, 0, 1000, 300), 2.0f);
    expectFrameNear(makeRect(200, 0, 600, 300));
    model.selectMaxAtLocation(makeRect(5, 6, 70, 80), 0.0f);
    expectFrameNear(makeRect(5, 6, 70, 80));

    // With the selection's own aspect over the whole image; the notice only when asked.
    model.selRect().setCropAspectRatioX(3, 1);
    EXPECT_FALSE(model.selectMaxWithNotification(false));
    expectFrameNear(makeRect(50, 0, 900, 300));
    EXPECT_TRUE(model.selectMaxAtLocation(makeRect(0, 0, 30, 30), true));
    expectFrameNear(makeRect(0, 10, 30, 10));

    // An awkward aspect never leaves the fitted rectangle larger than its room.
    for (float a : {0.7f, 1.1f, 3.3f, 17.0f}) {
        model.selectMaxAtLocation(makeRect(0, 0, 333, 217), a);
        EXPECT_LE(model.selRect().frame().size.width, 333);
        EXPECT_LE(model.selRect().frame().size.height, 217);
    }
}

TEST_F(CroppingModelTest, ImageAndConfiguredSelection) {
    EXPECT_FALSE(model.setImage(nullptr));
    EXPECT_EQ(model.imageSize(), (Size{0, 0}));
    EXPECT_EQ(model.selRect().frame(), makeRect(30, 45, 557, 518));
    EXPECT_EQ(model.selRect().borderStyle(), 0);
    model.setUpFromInterface();
    EXPECT_EQ(model.selRect().borderStyle(), 2);
    EXPECT_EQ(model.selRect().guidesStyle(), 1);
    EXPECT_EQ(model.selRect().cropAspectRatio(), 4.0f / 3.0f);
    EXPECT_TRUE(model.setImage(Picture::make(20, 10)));
    model.setScale(3);
    EXPECT_EQ(model.documentSize(), (Size{60, 30}));
    EXPECT_EQ(model.scaledPoint({30, 15}), (Point{10, 5}));
}

TEST_F(CroppingModelTest, BottomCornersWithALockedAspectStopAtTheWidestSelectionAboveTheBottom) {
    // 4:3, the top at 400: no selection wider than 533.33 keeps its bottom at or above 0.
    const float a43 = 4.0f / 3.0f;
    const double m = single(a43 * 400.0);
    struct Case {
        const char* grip;
        Point from, to;
        Rect want;
    };
    const Case cases[] = {
        {"7, bottom-left, far left", {300, 100}, {-500, 100}, makeRect(700 - m, 0, m, 400)},
        {"9, bottom-right, far right", {700, 100}, {1500, 100}, makeRect(300, 0, m, 400)},
        // Within the limit the pointer decides, and the top still stays.
        {"7, bottom-left, a little", {300, 100}, {260, 40}, makeRect(260, 70, 440, 330)},
        {"9, bottom-right, a little", {700, 100}, {740, 500}, makeRect(300, 70, 440, 330)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.grip);
        setUpImage(1000, 1000, makeRect(300, 100, 400, 300), a43);
        EXPECT_TRUE(drag(c.from, c.to));
        expectFrameNear(c.want);
    }
}

TEST_F(CroppingModelTest, AnAxisWhereTheSelectionIsLargerThanTheImageIsNotMovedBack) {
    struct Case {
        const char* what;
        Rect selection;
        Point from, to;
        Rect want;
    };
    const Case cases[] = {
        // Taller than the 300 of the image: moved sideways, its top kept at the image's top.
        {"too tall", makeRect(20, -50, 100, 400), {70, 100}, {100, 100}, makeRect(50, -100, 100, 400)},
        // Wider than the 400: moved up, its right edge kept at the image's right.
        {"too wide", makeRect(-50, 20, 500, 100), {200, 70}, {200, 120}, makeRect(-100, 70, 500, 100)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setUpImage(400, 300, c.selection);
        EXPECT_TRUE(drag(c.from, c.to));
        expectFrameNear(c.want);
    }
}
