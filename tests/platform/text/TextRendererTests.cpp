/*
 * Checks that text is measured, drawn and layered into pictures, mostly with the default renderer
 * and its real font. Exact glyph shapes depend on the font found, so those tests compare sizes and
 * pixel counts with each other or with loose bounds. The last test puts a fake with fixed
 * measurements behind the same interface, which makes exact sizes and draw counts possible. In
 * both cases makeTextPicture takes one style for measuring and a list of styles to draw as layers.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/text/TextRenderer.h"

using namespace tl;

namespace {

// The predicate gets the four bytes of a pixel, alpha first, and its result is added as 0 or 1. It
// is a plain function pointer, so only lambdas without captures can be passed.
int countPixels(const Picture& p, bool (*pred)(const uint8_t*)) {
    int n = 0;
    for (int y = 0; y < p.height(); ++y)
        for (int x = 0; x < p.width(); ++x) n += pred(p.row(y) + x * 4);
    return n;
}

const TextStyle kWhite{{1, 1, 1, 1}, std::nullopt, 0, 12, ""};

} // namespace

TEST(TextRendererTest, DefaultSansFontIsFoundAndMeasured) {
    EXPECT_NE(FreeTypeTextRenderer::fontFileForFamily(""), "");
    TextRenderer& r = defaultTextRenderer();
    const TextExtent one = r.measure("1:1", kWhite);
    const TextExtent longer = r.measure("12:345", kWhite);
    EXPECT_GT(one.width, 5);
    EXPECT_GE(one.height, 12);
    EXPECT_LE(one.height, 20);
    EXPECT_GT(longer.width, one.width);
    // Height does not follow the text: both strings must give the same line height, though their
    // widths differ.
    EXPECT_EQ(longer.height, one.height);
    TextStyle big = kWhite;
    big.fontSize = 24;
    // Twice the size should give about twice the width; asking only for more than one and a half
    // times leaves room for rounding to whole pixels.
    EXPECT_GT(r.measure("1:1", big).width, one.width * 3 / 2);
    EXPECT_EQ(r.measure("", kWhite).width, 0);
    // Malformed UTF-8 and absurd sizes are measured or refused, never a crash.
    r.measure(std::string("\xff\xc3", 2), kWhite);
    big.fontSize = -1;
    EXPECT_EQ(r.measure("x", big).width, 0);
}

TEST(TextRendererTest, FillAndStrokeCoverTheGlyphsInTheirColours) {
    TextRenderer& r = defaultTextRenderer();
    // Large enough for whole pixels inside the strokes.
    TextStyle white = kWhite;
    white.fontSize = 30;
    // 0.3 of 255 is 76.5, stored as 77, the value greyEdge looks for. The stroke width is
    // negative, and its magnitude sets the thickness: -40 further down is the wider one.
    const TextStyle grey{{0.3, 0.3, 0.3, 1}, TextColor{0.3, 0.3, 0.3, 1}, -12, 30, ""};
    const TextStyle* fillOnly[] = {&white};
    const TextStyle* outlined[] = {&grey, &white};
    auto plain = makeTextPicture(r, "8:8", white, fillOnly, 1);
    auto label = makeTextPicture(r, "8:8", white, outlined, 2);
    ASSERT_TRUE(plain && label);
    // Wants full alpha, so the partly covered pixels at glyph edges do not count; covered takes
    // those in too.
    auto opaqueWhite = [](const uint8_t* p) { return p[0] == 255 && p[1] == 255 && p[2] == 255 && p[3] == 255; };
    auto covered = [](const uint8_t* p) { return p[0] > 0; };
    auto greyEdge = [](const uint8_t* p) { return p[0] == 255 && p[1] == 77 && p[2] == 77 && p[3] == 77; };
    EXPECT_GT(countPixels(*plain, opaqueWhite), 10);
    EXPECT_EQ(countPixels(*plain, greyEdge), 0);
    // The stroke reaches past the fill, so the outlined label covers more and shows a grey edge.
    EXPECT_GT(countPixels(*label, covered), countPixels(*plain, covered));
    EXPECT_GT(countPixels(*label, greyEdge), 5);
    // A wider stroke (a larger percentage) covers more still.
    TextStyle wide = grey;
    wide.strokeWidth = -40;
    const TextStyle* wider[] = {&wide, &white};
    auto bold = makeTextPicture(r, "8:8", white, wider, 2);
    EXPECT_GT(countPixels(*bold, covered), countPixels(*label, covered));
}

TEST(TextRendererTest, DrawIsClippedToThePictureAndSafeOnThreads) {
    auto p = Picture::make(6, 5);
    TextRenderer& r = defaultTextRenderer();
    // The text starts left of and above the 6 x 5 picture, then runs out past its right and bottom
    // edges. Clipping is no failure, so draw still returns true.
    EXPECT_TRUE(r.draw(*p, "WWWW", kWhite, -3, -4));
    EXPECT_TRUE(r.draw(*p, "WWWW", kWhite, 4, 3));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&r] {
            // Each thread draws into pictures of its own, so the renderer is the only thing they
            // share.
            for (int i = 0; i < 20; ++i) {
                auto q = Picture::make(30, 16);
                r.draw(*q, std::to_string(i) + ":" + std::to_string(i), kWhite, 0, 0);
            }
        });
    for (auto& t : threads) t.join();
}

// The measure call is the seam the caption layouts are tested through.
TEST(TextRendererTest, FakeMeasureSizesTheTextPicture) {
    struct Fake : TextRenderer {
        // Ten pixels per byte and a fixed height, so "abc" must give a picture of exactly 30 x 7.
        TextExtent measure(const std::string& s, const TextStyle&) override { return {int(s.size()) * 10, 7}; }
        bool draw(Picture&, const std::string&, const TextStyle&, int, int) override {
            ++draws;
            return true;
        }
        int draws = 0;
    } fake;
    const TextStyle* layers[] = {&kWhite, &kWhite};
    auto p = makeTextPicture(fake, "abc", kWhite, layers, 2);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->width(), 30);
    EXPECT_EQ(p->height(), 7);
    // One draw call for each layer.
    EXPECT_EQ(fake.draws, 2);
    // Empty text measures 0 wide here, and the result is a null picture rather than an empty one.
    EXPECT_EQ(makeTextPicture(fake, "", kWhite, layers, 2), nullptr);
}
