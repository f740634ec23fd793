// Conversion into ARGB, scaling and cropping, overlays, time text and the colour operations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/TLFunctions.h"
#include "platform/foundation/Log.h"
#include "support/TestSupport.h"

namespace {

using tl::BitmapRep;

// Builds a single-plane bitmap whose rows are packed without padding: width 2 at 24 bits gives 6
// bytes per row. Tests that need padding or more planes change the fields afterwards. With alpha
// false, alphaFirst says on which side the filler byte lies.
BitmapRep meshedRep(int w, int h, int spp, int bpp, bool alpha, bool alphaFirst, std::vector<uint8_t> bytes) {
    BitmapRep r;
    r.pixelsWide = w;
    r.pixelsHigh = h;
    r.samplesPerPixel = spp;
    r.bitsPerPixel = bpp;
    r.bytesPerRow = size_t(w) * size_t(bpp / 8);
    r.hasAlpha = alpha;
    r.alphaFirst = alphaFirst;
    r.planes.push_back(std::move(bytes));
    return r;
}

// Returns a pixel as alpha, red, green, blue. There is no range check, so x and y must lie inside
// the picture; row 0 is the top one.
std::array<uint8_t, 4> px(const tl::Picture& p, int x, int y) {
    const uint8_t* q = p.row(y) + x * 4;
    return {q[0], q[1], q[2], q[3]};
}

using Px = std::array<uint8_t, 4>;

TEST(EnsureARGBTest, EveryLayoutLandsInAlphaRedGreenBlue) {
    struct Case {
        const char* name;
        BitmapRep rep;
        Px expected;
    };
    // Distinct sample values make a swapped channel visible. The filler value 9 must not turn up
    // in a result, and missing alpha becomes 255. Two samples without alpha are not read as grey:
    // they land in red and green, and blue is 0.
    std::vector<Case> cases = {
        {"grey", meshedRep(1, 1, 1, 8, false, false, {77}), {255, 77, 77, 77}},
        {"grey with alpha", meshedRep(1, 1, 2, 16, true, false, {77, 30}), {30, 77, 77, 77}},
        {"two samples without alpha", meshedRep(1, 1, 2, 16, false, false, {10, 20}), {255, 10, 20, 0}},
        {"rgb 24", meshedRep(1, 1, 3, 24, false, false, {1, 2, 3}), {255, 1, 2, 3}},
        {"rgb 32 filler last", meshedRep(1, 1, 3, 32, false, false, {1, 2, 3, 9}), {255, 1, 2, 3}},
        {"rgb 32 filler first", meshedRep(1, 1, 3, 32, false, true, {9, 1, 2, 3}), {255, 1, 2, 3}},
        {"rgba", meshedRep(1, 1, 4, 32, true, false, {1, 2, 3, 40}), {40, 1, 2, 3}},
        {"argb", meshedRep(1, 1, 4, 32, true, true, {40, 1, 2, 3}), {40, 1, 2, 3}},
    };
    for (auto& c : cases) {
        auto pic = tl::ensureARGBImageRep(c.rep);
        ASSERT_TRUE(pic) << c.name;
        EXPECT_EQ(px(*pic, 0, 0), c.expected) << c.name;
        // The result reports no alpha even for layouts that had one, although its value is kept in
        // byte 0, such as the 40 of "rgba".
        EXPECT_FALSE(pic->hasAlpha()) << c.name;
    }
    // Planar grey + alpha: alpha is the last plane.
    BitmapRep planar = meshedRep(2, 1, 2, 8, true, false, {5, 6});
    planar.planar = true;
    planar.bytesPerRow = 2;
    planar.planes.push_back({200, 100});
    auto pic = tl::ensureARGBImageRep(planar);
    ASSERT_TRUE(pic);
    EXPECT_EQ(px(*pic, 1, 0), (Px{100, 6, 6, 6}));
}

TEST(EnsureARGBTest, RowPaddingIsHonouredAndBadLayoutsRefused) {
    // Two pixels take 6 bytes and two zero bytes pad the row to 8. A reader that computed the row
    // length from the width would start the second row at the padding and get 0, 0, 7 instead of
    // 7, 8, 9.
    BitmapRep r = meshedRep(2, 2, 3, 24, false, false, {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0});
    r.bytesPerRow = 8;
    auto pic = tl::ensureARGBImageRep(r);
    ASSERT_TRUE(pic);
    EXPECT_EQ(px(*pic, 0, 1), (Px{255, 7, 8, 9}));
    EXPECT_EQ(px(*pic, 1, 1), (Px{255, 10, 11, 12}));

    tl::LogCapture log;
    // A 4 x 4 picture at 24 bits needs 48 bytes; only 3 are there, so the conversion must refuse
    // before reading pixels.
    BitmapRep shortData = meshedRep(4, 4, 3, 24, false, false, {1, 2, 3});
    EXPECT_FALSE(tl::ensureARGBImageRep(shortData));
    BitmapRep sixteen = meshedRep(1, 1, 3, 48, false, false, std::vector<uint8_t>(6));
    sixteen.bitsPerSample = 16;
    EXPECT_FALSE(tl::ensureARGBImageRep(sixteen));
    EXPECT_FALSE(tl::ensureARGBImage(nullptr));
    // Three refusals leave only two log lines.
    EXPECT_EQ(log.count(), 2u);
}

TEST(ScaleTest, TwoStepRuleFollowsTargetAndSourceSizes) {
    struct Case {
        long sw, sh, tw, th;
        bool twoSteps;
    };
    // The cases lie on both sides of two limits. Two steps are taken when at least one target side
    // is below 120 and both source sides are above 160: 120 x 96 and 119 x 300 qualify and 120 x
    // 120 does not; a 161 x 161 source qualifies and 160 x 1000 does not.
    const Case cases[] = {
        {1000, 800, 100, 80, true},   {1000, 800, 120, 96, true},  {1000, 800, 120, 120, false},
        {1000, 1000, 119, 300, true}, {160, 1000, 50, 50, false},  {161, 161, 50, 50, true},
        {1000, 160, 50, 50, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tl::scaleTakesTwoSteps(c.tw, c.th, tl::twoStageSourceTest(c.sw, c.sh)), c.twoSteps)
            << c.sw << "x" << c.sh << " -> " << c.tw << "x" << c.th;
}

// On a detailed picture the 160 x 160 step shows in the result: a small target equals two scaler
// passes through a 160 x 160 buffer and differs from one pass; a target of 120 x 120 is one pass.
TEST(ScaleTest, SmallTargetsFromLargePicturesGoThroughTheIntermediate) {
    auto src = tltest::patternPicture(1000, 800);
    auto onePass = [&](int w, int h) {
        auto out = tl::Picture::make(w, h);
        EXPECT_EQ(tl::scaleARGB8888(src->buffer(), out->buffer()), 0);
        return out;
    };
    auto twoPasses = [&](int w, int h) {
        auto mid = tl::Picture::make(160, 160);
        auto out = tl::Picture::make(w, h);
        EXPECT_EQ(tl::scaleARGB8888(src->buffer(), mid->buffer()), 0);
        EXPECT_EQ(tl::scaleARGB8888(mid->buffer(), out->buffer()), 0);
        return out;
    };
    auto same = [](const tl::Picture& a, const tl::Picture& b) {
        // The sizes are compared first, so memcmp cannot run past the shorter picture.
        return a.byteCount() == b.byteCount() && std::memcmp(a.data(), b.data(), a.byteCount()) == 0;
    };
    // One target has both sides below 120. The other has only its width below, and its height of
    // 300 is even larger than the intermediate.
    for (auto [w, h] : {std::pair{100, 80}, {119, 300}}) {
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        auto got = tl::scaledNSImage(*src, w, h);
        ASSERT_TRUE(got);
        // A precondition of the test: if one pass and two passes gave equal bytes for this source,
        // the check below would hold whichever path was taken.
        ASSERT_FALSE(same(*onePass(w, h), *twoPasses(w, h))) << "the source does not tell the paths apart";
        EXPECT_TRUE(same(*got, *twoPasses(w, h)));
    }
    auto got = tl::scaledNSImage(*src, 120, 120);
    ASSERT_TRUE(got);
    EXPECT_TRUE(same(*got, *onePass(120, 120)));
}

TEST(ScaleTest, ScaledPicturesHaveTheSizeAskedForAndKeepFlatColour) {
    auto flat = tltest::solidPicture(1000, 800, 255, 10, 128, 250);
    // The sizes cover both paths: 100 x 80, 120 x 96 and 1 x 1 go through the intermediate, 120 x
    // 120 and the enlargement to 1500 x 1200 take one pass. A flat source must stay flat whatever
    // the scaler averages.
    for (auto [w, h] : {std::pair{100, 80}, {120, 96}, {120, 120}, {1500, 1200}, {1, 1}}) {
        auto out = tl::scaledNSImage(*flat, w, h);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->width(), w);
        EXPECT_EQ(out->height(), h);
        EXPECT_EQ(px(*out, w / 2, h / 2), (Px{255, 10, 128, 250}));
        // The top right corner would show a border mixed in by the scaler, which the middle pixel
        // would not.
        EXPECT_EQ(px(*out, w - 1, 0), (Px{255, 10, 128, 250}));
    }
    tl::LogCapture log;
    // A width of zero gives no picture and a log line, not an empty picture.
    EXPECT_FALSE(tl::scaledNSImage(*flat, 0, 10));
    EXPECT_TRUE(log.contains("EpegWrapper: unable to create image"));
}

// Four quadrants: bottom-left red, bottom-right green, top-left blue, top-right white.
tl::PicturePtr quadrants(int w, int h) {
    auto p = tl::Picture::make(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Rows are stored from the top, so a small y is the upper half here, while the crop
            // rectangles measure y from the bottom. With different colours in the quadrants, a
            // missing flip gives the wrong one.
            bool top = y < h / 2, right = x >= w / 2;
            Px c = top ? (right ? Px{255, 255, 255, 255} : Px{255, 0, 0, 255})
                       : (right ? Px{255, 0, 255, 0} : Px{255, 255, 0, 0});
            std::copy(c.begin(), c.end(), p->row(y) + x * 4);
        }
    return p;
}

TEST(CropTest, RectangleOriginIsTheBottomLeftCornerAndIsClamped) {
    auto pic = quadrants(200, 200);
    struct Case {
        tl::Rect rect;
        Px colour;
    };
    // In a picture 200 high, a rectangle at y = 0 with height 100 covers rows 100 to 199, the red
    // quadrant when x is 0. In the last case -300 + 350 leaves a 50 x 50 corner. Moving only the
    // origin to 0 would take in the whole picture, and the sampled pixel would lie past the
    // middle, in green.
    const Case cases[] = {
        {tl::makeRect(0, 0, 100, 100), {255, 255, 0, 0}},       // bottom-left: red
        {tl::makeRect(100, 0, 100, 100), {255, 0, 255, 0}},     // bottom-right: green
        {tl::makeRect(0, 100, 100, 100), {255, 0, 0, 255}},     // top-left: blue
        {tl::makeRect(99.5, 99.5, 100.4, 100.4), {255, 255, 255, 255}},  // halves round away
        {tl::makeRect(150, 150, 500, 500), {255, 255, 255, 255}},        // clamped to the picture
        {tl::makeRect(-300, -300, 350, 350), {255, 255, 0, 0}},
    };
    for (const auto& c : cases) {
        auto out = tl::croppedAndScaledNSImage(*pic, 10, 10, c.rect);
        ASSERT_TRUE(out);
        EXPECT_EQ(px(*out, 5, 5), c.colour) << c.rect.origin.x << "," << c.rect.origin.y;
    }
    tl::LogCapture log;
    // This rectangle lies wholly outside the 200 x 200 picture, so nothing remains after clamping
    // and the call gives nil with one log line.
    EXPECT_FALSE(tl::croppedAndScaledNSImage(*pic, 10, 10, tl::makeRect(500, 500, 10, 10)));
    EXPECT_EQ(log.count(), 1u);
}

TEST(OverlayTest, OverlaySitsBottomLeftWithMarginsAndIsClipped) {
    auto dest = tltest::solidPicture(100, 100, 255, 0, 0, 0);
    auto over = tltest::solidPicture(10, 5, 255, 200, 100, 50);
    tl::drawRepOverRep(*dest, *over);
    // Column 2, rows 100 - 5 - 2 = 93 .. 97.
    EXPECT_EQ(px(*dest, 2, 93), (Px{255, 200, 100, 50}));
    // The opposite corner of the overlay: columns 2 to 11, rows 93 to 97. The three checks below
    // look just outside it, to the left, underneath and to the right.
    EXPECT_EQ(px(*dest, 11, 97), (Px{255, 200, 100, 50}));
    EXPECT_EQ(px(*dest, 1, 93), (Px{255, 0, 0, 0}));
    EXPECT_EQ(px(*dest, 2, 98), (Px{255, 0, 0, 0}));
    EXPECT_EQ(px(*dest, 12, 95), (Px{255, 0, 0, 0}));
    // Transparent overlay leaves the destination.
    auto clear = tltest::solidPicture(10, 5, 0, 200, 100, 50);
    auto d2 = tltest::solidPicture(100, 100, 255, 1, 2, 3);
    tl::drawRepOverRep(*d2, *clear);
    EXPECT_EQ(px(*d2, 5, 95), (Px{255, 1, 2, 3}));
    // An overlay larger than the destination touches only the destination's pixels.
    auto small = tltest::solidPicture(8, 8, 255, 0, 0, 0);
    auto big = tltest::solidPicture(50, 50, 255, 9, 9, 9);
    // With the margins, a 50 x 50 overlay would start at column 2 and row 8 - 50 - 2 = -44. Both
    // opposite corners are expected to be covered, so the margins do not hold when the overlay
    // does not fit.
    tl::drawRepOverRep(*small, *big);
    EXPECT_EQ(px(*small, 0, 0), (Px{255, 9, 9, 9}));
    EXPECT_EQ(px(*small, 7, 7), (Px{255, 9, 9, 9}));
}

TEST(TimeByWordsTest, LargestUnitFirstAndNegativeForms) {
    struct Case {
        tl::TimePair t;
        const char* text;
    };
    // The part after the point counts leftover time units, not decimals: 60 at scale 25 is 2
    // seconds and 10 units, hence "02.10". 1525 / 25 = 61 seconds gives "01:01". The minus form
    // writes a minus and then the negated value, so -50 shows as -50, zero as -0, and 7 without a
    // scale as --7.
    const Case cases[] = {
        {{5, 25, 0}, ".05 (5)"},
        {{1525, 25, 0}, "01:01.00 (1525)"},
        {{-50, 25, 0}, "-02.00 (-50)"},
        {{3661, 1, 0}, "01:01:01.00 (3661)"},
        {{0, 0, 0}, "-.00 (-0)"},
        {{0, 600, 0}, "-.00 (-0)"},
        {{60, 25, 0}, "02.10 (60)"},
        {{7, 0, 0}, "-.00 (--7)"},  // no scale: no time, and no division by zero
        {{INT64_MIN, 1, 0}, nullptr},
    };
    for (const auto& c : cases) {
        std::string s = tl::timeByWords(c.t);
        // INT64_MIN has no positive counterpart in 64 bits. Its row has no expected text and asks
        // only that some text comes back.
        if (c.text) EXPECT_EQ(s, c.text) << c.t.timeValue << "/" << c.t.timeScale;
        else EXPECT_FALSE(s.empty());
    }
}

TEST(MeanColourTest, RootMeanSquareWithOpaqueAlpha) {
    // Two pixels with alpha 0 and 7, red 0 and 255, and equal green and blue. The input alphas
    // have no influence: the mean comes out opaque.
    uint8_t two[8] = {0, 0, 10, 20, 7, 255, 10, 20};
    uint8_t out[4];
    tl::meanPicColor(two, 2, out);
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[1], 180);  // sqrt(65025 / 2) = 180.3, not the arithmetic 127
    EXPECT_EQ(out[2], 10);
    EXPECT_EQ(out[3], 20);
    // With a count of zero the result is opaque black, and nothing is divided by the count.
    tl::meanPicColor(two, 0, out);
    EXPECT_EQ((Px{out[0], out[1], out[2], out[3]}), (Px{255, 0, 0, 0}));
    auto white = tltest::solidPicture(6, 6, 0, 255, 255, 255);
    tl::meanPicColor(white->data(), 36, out);
    EXPECT_EQ((Px{out[0], out[1], out[2], out[3]}), (Px{255, 255, 255, 255}));
}

TEST(ColourShiftTest, ShiftIsTruncatedAndClampedAlphaUntouched) {
    auto pic = tl::Picture::make(4, 1);
    const uint8_t reds[4] = {0, 100, 222, 255};
    for (int x = 0; x < 4; ++x) {
        uint8_t* p = pic->row(0) + x * 4;
        // A different alpha in each pixel makes a change or a mix-up visible.
        p[0] = uint8_t(10 + x);
        p[1] = reds[x];
        p[2] = 40;
        p[3] = 30;
    }
    const uint8_t target[4] = {255, 200, 0, 30};
    const uint8_t mean[4] = {255, 100, 100, 30};
    // The shift of a channel is (target - mean) * factor: red (200 - 100) * 0.33 = 33, green (0 -
    // 100) * 0.33 = -33, blue 0. So green 40 becomes 7 in each pixel and blue stays 30.
    tl::shiftColorsRGBA(*pic, target, mean, 0.33f);
    EXPECT_EQ(px(*pic, 0, 0), (Px{10, 33, 7, 30}));    // red +33, green -33
    EXPECT_EQ(px(*pic, 1, 0), (Px{11, 133, 7, 30}));
    EXPECT_EQ(px(*pic, 2, 0), (Px{12, 255, 7, 30}));   // 222 + 33 clamps
    EXPECT_EQ(px(*pic, 3, 0), (Px{13, 255, 7, 30}));
    auto same = pic->clone();
    tl::shiftColorsRGBA(*pic, target, mean, 0.0f);
    EXPECT_EQ(px(*pic, 1, 0), px(*same, 1, 0));
    const uint8_t darker[4] = {255, 0, 0, 0};
    tl::shiftColorsRGBA(*pic, darker, mean, 0.33f);    // -33, clamping at 0
    // These work on the pixels already shifted above: red 33 - 33 = 0 and 133 - 33 = 100.
    EXPECT_EQ(px(*pic, 0, 0)[1], 0);
    EXPECT_EQ(px(*pic, 1, 0)[1], 100);
}

TEST(BlendTest, ConstantOpacityMixesAndStretchesTheSource) {
    struct Case {
        int alpha;
        uint8_t red;
    };
    // Destination red 0, source red 255, opaque: result = 255 * (alpha mod 256) / 255.
    const Case cases[] = {{0, 0}, {255, 255}, {300, 44}, {128, 128}};
    for (const auto& c : cases) {
        // Green, blue and alpha are the same in both pictures, so any opacity must leave them as
        // they are and only red shows the mix.
        auto dest = tltest::solidPicture(8, 6, 255, 0, 50, 100);
        auto src = tltest::solidPicture(3, 3, 255, 255, 50, 100);
        tl::blendImagesRGBA(*dest, *src, c.alpha);
        // Pixel (7, 5) is the last of the 8 x 6 destination; a 3 x 3 source reaches it only when
        // stretched. The tolerance of 1 allows for rounding.
        EXPECT_NEAR(px(*dest, 7, 5)[1], c.red, 1) << c.alpha;
        EXPECT_EQ(px(*dest, 0, 0)[2], 50) << c.alpha;
        EXPECT_EQ(px(*dest, 0, 0)[0], 255) << c.alpha;
    }
    // Opacity 0 must leave the destination identical byte for byte. A patterned picture shows a
    // disturbed pixel anywhere, not only at sampled places.
    auto dest = tltest::patternPicture(8, 6);
    auto before = dest->clone();
    tl::blendImagesRGBA(*dest, *tltest::solidPicture(2, 2, 255, 1, 1, 1), 0);
    EXPECT_EQ(std::vector<uint8_t>(dest->data(), dest->data() + dest->byteCount()),
              std::vector<uint8_t>(before->data(), before->data() + before->byteCount()));
}

} // namespace
