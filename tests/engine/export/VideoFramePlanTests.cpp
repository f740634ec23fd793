// The frame plan of a video zoom: phase counts, easing, viewports of cell blocks and frame names.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/export/TLVideoFramePlan.h"

using namespace tl;

namespace {

// Only the rate and the three phase lengths vary; the rest is fixed so that results can be worked
// by hand. On the 16 x 9 grid a 1920 x 1080 frame gives cells of 120 x 120, and the tests below
// take their numbers from that.
TLVideoSequenceAttributes zoom(float fps, float b, float t, float e) {
    TLVideoSequenceAttributes a;
    a.fileName = "/out/zoom.jpg";
    a.outWidth = 1920;
    a.outHeight = 1080;
    a.fps = fps;
    a.beginningDuration = b;
    a.transitionDuration = t;
    a.endingDuration = e;
    // Start on one cell, end on the whole 16 x 9 grid.
    a.beginningLeft = a.beginningRight = 3;
    a.beginningBottom = a.beginningTop = 2;
    a.endingLeft = 0;
    a.endingBottom = 0;
    a.endingRight = 15;
    a.endingTop = 8;
    a.beginningCorrection = 0.2f;
    a.endingCorrection = 0.6f;
    a.endingBlending = 1.0f;
    return a;
}

// The tolerance absorbs rounding, since a ratio such as 16:9 has no exact binary value.
void expectRect(const Rect& r, double x, double y, double w, double h) {
    EXPECT_NEAR(r.origin.x, x, 1e-3);
    EXPECT_NEAR(r.origin.y, y, 1e-3);
    EXPECT_NEAR(r.size.width, w, 1e-3);
    EXPECT_NEAR(r.size.height, h, 1e-3);
}

} // namespace

TEST(VideoFramePlan, PhasesCountFramesAndSwitchViewsOnTheRightFrame) {
    auto plan = TLVideoFramePlan::make(zoom(25, 1, 8, 1), 16, 9);
    ASSERT_TRUE(plan);
    // At 25 frames per second the phases take indices 0-24, 25-224 and 225-249. Changing a
    // duration or the rate moves every index used below.
    EXPECT_EQ(plan->beginningFrames(), 25);
    EXPECT_EQ(plan->transitionFrames(), 200);
    EXPECT_EQ(plan->frameCount(), 250);
    // Frame 26 (index 25, t = 0) still shows the start; frame 226 is the first to show the end.
    const Rect& vb = plan->beginningViewport();
    expectRect(plan->frame(25).viewport, vb.origin.x, vb.origin.y, vb.size.width, vb.size.height);
    // Index 224 is the last transition frame, at t = 199/200. Growing linearly from 120 to 1920,
    // its width is about 1911, so the end view is not reached early.
    EXPECT_GT(plan->frame(224).viewport.size.width, 1900.0);
    EXPECT_LT(plan->frame(224).viewport.size.width, 1920.0);
    EXPECT_EQ(plan->frame(225).viewport, plan->endingViewport());
    // One 120 x 120 cell (row 2 of 9 from the bottom), 16:9 inside it.
    expectRect(vb, 360, 720 + (120 - 67.5) / 2, 120, 67.5);
    expectRect(plan->endingViewport(), 0, 0, 1920, 1080);
    // Index 125 is 100 of 200 transition frames in, so t = 0.5 and the value is 0.2 + 0.5 * (0.6 -
    // 0.2).
    EXPECT_FLOAT_EQ(plan->frame(125).correction, 0.4f);  // halfway, linear
    EXPECT_FLOAT_EQ(plan->frame(249).blending, 1.0f);
    // The offset is in seconds: index 50 / 25.
    EXPECT_FLOAT_EQ(plan->frame(50).offset, 2.0f);

    EXPECT_EQ(TLVideoFramePlan::phaseFrames(0.5f, 25), 13);  // 12.5 away from zero
    // A rate of zero still yields a plan, but one without frames; a negative rate is refused in
    // the next test.
    auto none = TLVideoFramePlan::make(zoom(0, 1, 8, 1), 16, 9);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->frameCount(), 0);
    auto jump = TLVideoFramePlan::make(zoom(25, 1, 0, 1), 16, 9);
    // With no transition frames, index 25 follows the last start frame directly and must already
    // show the end.
    EXPECT_EQ(jump->frame(25).viewport, jump->endingViewport());
}

TEST(VideoFramePlan, RefusesWhatCannotMakeFramesAndOrdersReversedBlocks) {
    struct Case { const char* name; int columns; std::function<void(TLVideoSequenceAttributes&)> edit; };
    for (const Case& c : std::vector<Case>{
             {"no grid", 0, [](auto&) {}},
             {"no width", 16, [](auto& a) { a.outWidth = 0; }},
             {"negative rate", 16, [](auto& a) { a.fps = -25; }},
             {"negative phase", 16, [](auto& a) { a.endingDuration = -1; }},
             {"not a number", 16, [](auto& a) { a.transitionDuration = NAN; }},
             {"absurd", 16, [](auto& a) { a.transitionDuration = 1e30f; }},
         }) {
        // Each case starts from valid attributes, so the one edit, or the column count, is the
        // sole cause of the refusal.
        auto a = zoom(25, 1, 1, 1);
        c.edit(a);
        std::string why;
        EXPECT_FALSE(TLVideoFramePlan::make(a, c.columns, 9, &why)) << c.name;
        EXPECT_FALSE(why.empty()) << c.name;
    }
    auto a = zoom(25, 1, 1, 1);
    // The block now runs from column 15 to 0 and from row 8 to 0, and must still give the whole
    // grid.
    std::swap(a.endingLeft, a.endingRight);
    std::swap(a.endingBottom, a.endingTop);
    expectRect(TLVideoFramePlan::make(a, 16, 9)->endingViewport(), 0, 0, 1920, 1080);
}

TEST(VideoFramePlan, EasingAtTheMiddle) {
    EXPECT_FLOAT_EQ(videoEasing(0, 0.5f), 0.5f);
    EXPECT_FLOAT_EQ(videoEasing(1, 0.5f), 0.75f);
    EXPECT_FLOAT_EQ(videoEasing(2, 0.5f), 0.25f);
    EXPECT_NEAR(videoEasing(3, 0.5f), std::sin(0.0625 * M_PI), 1e-6);
    // A type outside 0 to 3 gives the same middle value as type 0.
    EXPECT_FLOAT_EQ(videoEasing(7, 0.5f), 0.5f);
    for (int type = 0; type < 4; ++type) EXPECT_EQ(videoEasing(type, 0), 0.0f) << type;
}

TEST(VideoFramePlan, ViewportRectangles) {
    // A square block in a 16:9 frame: its full width and the middle 9/16 of its height.
    Rect square = makeRect(100, 200, 400, 400);
    // 400 / (16 / 9) = 225, which leaves 87.5 above and below.
    Rect inside = selectMaxAtLocationWithAspect(square, 16.0f / 9.0f);
    expectRect(inside, 100, 200 + (400 - 225) / 2.0, 400, 225);
    // An aspect of zero leaves the rectangle as it is.
    EXPECT_EQ(selectMaxAtLocationWithAspect(square, 0), square);
    // Pushed back inside the canvas at the edges.
    expectRect(safeViewportEnclosingRectangleFunc(makeRect(-50, 1000, 160, 90), 1920, 1080), 0, 990, 160, 90);
    // Larger than the canvas: the inscribed size, centred and not shifted.
    Rect big = safeViewportEnclosingRectangleFunc(makeRect(-100, 0, 2120, 1080), 1920, 1080);
    expectRect(big, -100 + (2120 - 1920) / 2.0, 0, 1920, 1080);
    // Block rectangles measure y from the top edge.
    expectRect(blockRectInMosaicSpace(0, 0, 0, 0, 4, 2, 400, 200), 0, 100, 100, 100);
    expectRect(viewportOfBlock(0, 0, 3, 1, 4, 2, 400, 200), 0, 0, 400, 200);
}

TEST(VideoFramePlan, FrameNamesAndAttributes) {
    struct Case { const char* name; int64_t n; int digits; const char* file; };
    // The digit count is a minimum, so 12345 is not cut to four. A dot in a folder name or at the
    // start of the file name does not begin an extension, so the number goes at the end there.
    for (const Case& c : {Case{"/out/zoom.jpg", 1, 4, "/out/zoom-0001.jpg"},
                          Case{"/out/zoom.jpg", 12345, 4, "/out/zoom-12345.jpg"},
                          Case{"/out/zoom", 7, 4, "/out/zoom-0007"},
                          Case{"/out.d/zoom", 7, 4, "/out.d/zoom-0007"},
                          Case{"/out/.zoom", 2, 4, "/out/.zoom-0002"},
                          Case{"/q/frames.tif", 251, 6, "/q/frames-000251.tif"}})
        EXPECT_EQ(videoFrameFileName(c.name, c.n, c.digits), c.file) << c.name;

    auto a = zoom(25, 1, 8, 1);
    a.useStillThumbsAsFrames = true;
    auto plan = TLVideoFramePlan::make(a, 16, 9);
    PlistDict d = videoFrameAttributes(a, plan->frame(0), "/out/zoom-0001.jpg");
    EXPECT_EQ(d["fileName"].stringValue(), "/out/zoom-0001.jpg");
    EXPECT_TRUE(d["useStillThumbsAsFrames"].boolValue());
    EXPECT_EQ(d["outWidth"].integerValue(), 1920);
    EXPECT_FLOAT_EQ(float(d["inputLeft"].doubleValue()), 360.0f);
    // The value is the viewport's y from the top edge, 720 + 26.25, despite the key's name.
    EXPECT_FLOAT_EQ(float(d["inputBottom"].doubleValue()), 746.25f);
    EXPECT_FLOAT_EQ(float(d["frameCorrection"].doubleValue()), 0.2f);
    // Without a caption the key is absent, not stored as false.
    EXPECT_FALSE(d.count("addTextCaption"));

    PlistDict from;
    from["videoFramesPerSecond"] = 25.0;
    from["videoBeginningDuration"] = 1.0;
    from["videoEndingRight"] = int64_t(15);
    from["fileName"] = "/x/y.tif";
    auto parsed = TLVideoSequenceAttributes::fromDictionary(from);
    EXPECT_EQ(parsed.fps, 25.0f);
    EXPECT_EQ(parsed.endingRight, 15);
    EXPECT_EQ(parsed.fileName, "/x/y.tif");
    // A key missing from the dictionary leaves its duration at zero.
    EXPECT_EQ(parsed.transitionDuration, 0.0f);
}
