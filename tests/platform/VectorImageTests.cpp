/*
 * Checks scaling, two kinds of blending, channel permutation, scalar overwrite and table lookup on
 * ARGB8888 pixels against results worked out here by slower, plainer code. A typical test fills
 * Bitmaps, passes their non-owning buffers to the operation, checks the status and then compares
 * pixels. Scaling is held to a double-precision reference within one step and to byte equality
 * between kernels; the blends are compared with formulas written out beside them. Bitmaps often
 * get different amounts of marked padding, so stepping by the wrong row length or writing past the
 * pixels shows. Several tests repeat the call in place.
 */
#include "platform/graphics/VectorImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "platform/graphics/VectorImageDetail.h"
#include "support/TestSupport.h"

namespace {

using tl::ImageBuffer;
using tl::ScaleQuality;

// Pixels with a chosen row length; the padding bytes carry a marker so overruns show.
struct Bitmap {
    static constexpr uint8_t kPad = 0xA5;
    size_t width = 0, height = 0, rowBytes = 0;
    std::vector<uint8_t> bytes;

    // A row takes w * 4 + padBytes bytes: 53 pixels with 16 bytes of padding make 228. Pixels
    // start at zero, so tests that need black or empty areas do not fill them.
    Bitmap(size_t w, size_t h, size_t padBytes = 0) : width(w), height(h), rowBytes(w * 4 + padBytes) {
        bytes.assign(rowBytes * h, 0);
        for (size_t y = 0; y < h; ++y) std::fill_n(bytes.data() + y * rowBytes + w * 4, padBytes, kPad);
    }
    // ImageBuffer takes height before width, while the constructor above takes width first. The
    // buffer points into bytes and owns nothing, so it is good only while this bitmap lives and
    // bytes is not resized.
    ImageBuffer buffer() { return ImageBuffer{bytes.data(), height, width, rowBytes}; }
    // x counts pixels, y counts rows of rowBytes. The four bytes at the pointer are alpha, red,
    // green and blue, the order in which fill writes them.
    uint8_t* px(size_t x, size_t y) { return bytes.data() + y * rowBytes + x * 4; }
    const uint8_t* px(size_t x, size_t y) const { return bytes.data() + y * rowBytes + x * 4; }
    uint8_t at(size_t x, size_t y, int c) const { return px(x, y)[c]; }
    void fill(uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
        for (size_t y = 0; y < height; ++y)
            for (size_t x = 0; x < width; ++x) {
                uint8_t* p = px(x, y);
                p[0] = a, p[1] = r, p[2] = g, p[3] = b;
            }
    }
    // Padding is skipped, so the marker survives. The four bytes of a pixel are drawn
    // independently, which means a colour may exceed its alpha; a test that needs premultiplied
    // pixels has to cap them itself.
    void randomise(uint32_t seed) {
        std::mt19937 rng(seed);
        for (size_t y = 0; y < height; ++y)
            for (size_t x = 0; x < width * 4; ++x) bytes[y * rowBytes + x] = uint8_t(rng());
    }
    bool paddingIntact() const {
        for (size_t y = 0; y < height; ++y)
            for (size_t i = width * 4; i < rowBytes; ++i)
                if (bytes[y * rowBytes + i] != kPad) return false;
        return true;
    }
    // Pixels only, without the padding.
    std::vector<uint8_t> pixels() const {
        std::vector<uint8_t> out;
        for (size_t y = 0; y < height; ++y) out.insert(out.end(), px(0, y), px(0, y) + width * 4);
        return out;
    }
};

Bitmap fromPicture(const tl::Picture& p, size_t pad = 0) {
    Bitmap b(size_t(p.width()), size_t(p.height()), pad);
    for (int y = 0; y < p.height(); ++y) std::memcpy(b.px(0, size_t(y)), p.row(y), size_t(p.width()) * 4);
    return b;
}

long scale(Bitmap& src, Bitmap& dst, ScaleQuality q = ScaleQuality::Default) {
    return tl::scaleARGB8888(src.buffer(), dst.buffer(), q);
}

double channelMean(const Bitmap& b, int c) {
    double sum = 0;
    for (size_t y = 0; y < b.height; ++y)
        for (size_t x = 0; x < b.width; ++x) sum += b.at(x, y, c);
    return sum / double(b.width * b.height);
}

// Straightforward double-precision separable Lanczos with clamp-to-edge sampling and the kernel
// stretched by the downscale factor: the scaler must agree with it to within one step.
// Weights of output index i over every source index.
std::vector<double> referenceAxis(size_t inN, size_t outN, double a, size_t i) {
    // When shrinking, the kernel widens by the same factor: from 120 to 30 with a = 3, scale and
    // stretch are 4 and support is 12 source pixels each way. When enlarging, stretch stays at 1
    // and support at a.
    const double scale = double(inN) / double(outN), stretch = std::max(1.0, scale), support = a * stretch;
    // Pixels are taken at their centres, hence the two halves. From 10 to 5, output 0 is centred
    // at 0.5 * 2 - 0.5 = 0.5, midway between source pixels 0 and 1.
    const double centre = (double(i) + 0.5) * scale - 0.5;
    std::vector<double> w(inN, 0.0);
    double sum = 0;
    // j is signed because the range starts below zero near the first pixels. floor and ceil may
    // also take in positions outside the support; v stays 0 for those.
    for (auto j = int64_t(std::floor(centre - support)); j <= int64_t(std::ceil(centre + support)); ++j) {
        const double x = std::fabs((double(j) - centre) / stretch);
        double v = 0;
        // At the centre the formula is 0 / 0; the limit there is 1.
        if (x < 1e-12) v = 1;
        else if (x < a) v = a * std::sin(std::numbers::pi * x) * std::sin(std::numbers::pi * x / a) / (std::numbers::pi * std::numbers::pi * x * x);
        // Positions beyond the ends hand their weight to the nearest edge pixel, which amounts to
        // repeating that pixel outward. Several positions can land on one index, so the weights
        // are added, not assigned.
        w[size_t(std::clamp<int64_t>(j, 0, int64_t(inN) - 1))] += v;
        sum += v;
    }
    // Weights sampled at whole positions do not add up to exactly one by themselves. Dividing by
    // their sum makes a flat area keep its value.
    for (double& v : w) v /= sum;
    return w;
}

// The horizontal pass fills mid, which has the source's height and the target's width, and the
// vertical pass reads it. mid keeps doubles without clamping, so the result is rounded just once,
// at the end.
Bitmap referenceScale(const Bitmap& src, size_t outW, size_t outH, double a) {
    std::vector<double> mid(src.height * outW * 4, 0.0);
    for (size_t x = 0; x < outW; ++x) {
        const auto w = referenceAxis(src.width, outW, a, x);
        for (size_t y = 0; y < src.height; ++y)
            for (size_t j = 0; j < src.width; ++j)
                if (w[j] != 0)
                    for (int c = 0; c < 4; ++c) mid[(y * outW + x) * 4 + size_t(c)] += w[j] * src.at(j, y, c);
    }
    Bitmap out(outW, outH);
    for (size_t y = 0; y < outH; ++y) {
        const auto w = referenceAxis(src.height, outH, a, y);
        for (size_t x = 0; x < outW; ++x)
            for (int c = 0; c < 4; ++c) {
                double v = 0;
                for (size_t j = 0; j < src.height; ++j) v += w[j] * mid[(j * outW + x) * 4 + size_t(c)];
                // The kernel's negative lobes can carry a sum below 0 or above 255 next to an
                // edge. It is clamped before the cast, which would otherwise wrap it around.
                out.px(x, y)[c] = uint8_t(std::clamp(std::lround(v), 0L, 255L));
            }
    }
    return out;
}

// Different sizes answer 1000, more than two bytes can ever differ by, so no tolerance used in
// these tests accepts them.
int maxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int worst = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return a.size() == b.size() ? worst : 1000;
}

struct ScaleCase {
    size_t sw, sh, dw, dh;
};

std::string caseName(const ScaleCase& c) {
    return std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " + std::to_string(c.dw) + "x" + std::to_string(c.dh);
}

// Up, down, by integer and fractional factors, non-square, one-pixel rows and columns.
const std::vector<ScaleCase> kShapes = {
    {10, 7, 33, 21},  {64, 48, 16, 12},  {640, 480, 37, 29}, {300, 50, 17, 200}, {50, 300, 200, 17},
    {1, 100, 1, 7},   {100, 1, 13, 1},   {1, 1, 5, 5},       {5, 5, 1, 1},       {1, 9, 6, 2},
    {161, 161, 160, 160}, {160, 160, 119, 300}, {37, 41, 37, 80}, {37, 41, 90, 41}, {7, 3, 2, 9},
};

// ---------------------------------------------------------------------------------------------

TEST(ScaleARGB8888, ConstantImagesStayExactlyConstant) {
    for (const auto& c : kShapes) {
        for (auto q : {ScaleQuality::Default, ScaleQuality::High}) {
            Bitmap src(c.sw, c.sh), dst(c.dw, c.dh);
            // 0 and 255 sit at the ends of the range, 128 and 200 inside it, where an error can
            // show in either direction. Staying exact means that the weights of each output pixel
            // must act as if they summed to one, however they are rounded.
            src.fill(200, 0, 128, 255);
            ASSERT_EQ(scale(src, dst, q), tl::kImageNoError) << caseName(c);
            Bitmap want(c.dw, c.dh);
            want.fill(200, 0, 128, 255);
            EXPECT_EQ(dst.bytes, want.bytes) << caseName(c) << " quality " << int(q);
        }
    }
}

TEST(ScaleARGB8888, TwoStageThroughTheIntermediateStaysConstant) {
    Bitmap src(1000, 800), mid(160, 160), dst(80, 80), small(40, 30);
    src.fill(255, 17, 93, 240);
    ASSERT_EQ(scale(src, mid), tl::kImageNoError);
    ASSERT_EQ(scale(mid, dst), tl::kImageNoError);
    ASSERT_EQ(scale(mid, small), tl::kImageNoError);
    // mid is examined after it has served twice as a source, so this also shows that scaling from
    // it left it unchanged.
    for (Bitmap* b : {&mid, &dst, &small}) {
        Bitmap want(b->width, b->height);
        want.fill(255, 17, 93, 240);
        EXPECT_EQ(b->bytes, want.bytes) << b->width << "x" << b->height;
    }
}

TEST(ScaleARGB8888, AgreesWithADoublePrecisionLanczos) {
    // The second and third cases share the first one's output size from other sources, and each case
    // runs at both qualities: tables kept from one scale to the next must not be taken for another.
    const std::vector<ScaleCase> cases = {{97, 61, 23, 17}, {90, 61, 23, 17}, {97, 55, 23, 17}, {40, 30, 111, 67},
                                          {120, 9, 31, 40}, {3, 50, 8, 7},    {200, 150, 30, 160}};
    for (const auto& c : cases) {
        for (auto q : {ScaleQuality::Default, ScaleQuality::High}) {
            Bitmap src(c.sw, c.sh);
            src.randomise(uint32_t(c.sw * 31 + c.dh));
            Bitmap dst(c.dw, c.dh);
            ASSERT_EQ(scale(src, dst, q), tl::kImageNoError);
            // The last argument is the kernel's half width before stretching: 5 for High, 3 for
            // Default. The one step allowed below leaves room for the scaler's own rounding.
            const Bitmap ref = referenceScale(src, c.dw, c.dh, q == ScaleQuality::High ? 5.0 : 3.0);
            EXPECT_LE(maxDifference(dst.pixels(), ref.pixels()), 1) << caseName(c) << " quality " << int(q);
        }
    }
}

TEST(ScaleARGB8888, AllKernelsAndOrdersGiveTheSameBytes) {
    using tl::detail::ScaleKernels;
    using tl::detail::ScaleOrder;
    for (const auto& c : kShapes) {
        Bitmap src(c.sw, c.sh, 12);
        src.randomise(uint32_t(c.sw + 1000 * c.sh));
        for (auto q : {ScaleQuality::Default, ScaleQuality::High}) {
            for (auto order : {ScaleOrder::HorizontalFirst, ScaleOrder::VerticalFirst}) {
                // Emptied for each order, since byte equality is asked between kernels, not
                // between orders. Portable runs first and so becomes what the other two are
                // measured against. The comparison takes in the padding as well.
                std::vector<uint8_t> first;
                for (auto k : {ScaleKernels::Portable, ScaleKernels::Sse2, ScaleKernels::Fastest}) {
                    Bitmap dst(c.dw, c.dh, 8);
                    ASSERT_EQ(tl::detail::scaleARGB8888Using(src.buffer(), dst.buffer(), q, k, order), tl::kImageNoError);
                    EXPECT_TRUE(dst.paddingIntact()) << caseName(c);
                    if (first.empty()) first = dst.bytes;
                    else EXPECT_EQ(dst.bytes, first) << caseName(c) << " kernels " << int(k) << " order " << int(order);
                }
            }
            // The two orders round the intermediate differently, by at most one step.
            Bitmap h(c.dw, c.dh), v(c.dw, c.dh);
            tl::detail::scaleARGB8888Using(src.buffer(), h.buffer(), q, ScaleKernels::Fastest, ScaleOrder::HorizontalFirst);
            tl::detail::scaleARGB8888Using(src.buffer(), v.buffer(), q, ScaleKernels::Fastest, ScaleOrder::VerticalFirst);
            EXPECT_LE(maxDifference(h.bytes, v.bytes), 1) << caseName(c);
        }
    }
}

TEST(ScaleARGB8888, LargePicturesAgreeAcrossKernelsAndOrders) {
    // Big enough that horizontal-first works in bands of rows rather than one intermediate.
    using tl::detail::ScaleKernels;
    using tl::detail::ScaleOrder;
    Bitmap src(2100, 1100, 4);
    src.randomise(99);
    for (const auto& c : std::vector<ScaleCase>{{2100, 1100, 1030, 290}, {2100, 1100, 1500, 1600}}) {
        for (auto order : {ScaleOrder::HorizontalFirst, ScaleOrder::VerticalFirst}) {
            Bitmap portable(c.dw, c.dh), fastest(c.dw, c.dh), cheapest(c.dw, c.dh);
            ASSERT_EQ(tl::detail::scaleARGB8888Using(src.buffer(), portable.buffer(), ScaleQuality::Default, ScaleKernels::Portable, order),
                      tl::kImageNoError);
            ASSERT_EQ(tl::detail::scaleARGB8888Using(src.buffer(), fastest.buffer(), ScaleQuality::Default, ScaleKernels::Fastest, order),
                      tl::kImageNoError);
            EXPECT_EQ(portable.bytes, fastest.bytes) << caseName(c) << " order " << int(order);
            // The plain call names neither kernels nor order, so it may take the other order than
            // this round does; the one step of tolerance allows for that.
            ASSERT_EQ(scale(src, cheapest), tl::kImageNoError);
            EXPECT_LE(maxDifference(cheapest.bytes, fastest.bytes), 1) << caseName(c);
        }
    }
    // With a constant source, a row computed wrongly where two bands meet would stand out from its
    // neighbours.
    Bitmap flat(2100, 1100), out(1030, 290);
    flat.fill(255, 3, 250, 128);
    ASSERT_EQ(tl::detail::scaleARGB8888Using(flat.buffer(), out.buffer(), ScaleQuality::High, ScaleKernels::Fastest,
                                             ScaleOrder::HorizontalFirst),
              tl::kImageNoError);
    Bitmap want(1030, 290);
    want.fill(255, 3, 250, 128);
    EXPECT_EQ(out.bytes, want.bytes);
}

TEST(ScaleARGB8888, DownscaleKeepsTheMean) {
    struct Case {
        ScaleCase s;
        double tolerance;
    };
    const Case cases[] = {{{400, 300, 40, 30}, 0.5}, {{400, 300, 37, 23}, 1.0}, {{999, 500, 160, 160}, 0.5}, {{160, 160, 80, 80}, 0.5}};
    for (const auto& c : cases) {
        Bitmap src(c.s.sw, c.s.sh), dst(c.s.dw, c.s.dh);
        src.randomise(7);
        ASSERT_EQ(scale(src, dst), tl::kImageNoError);
        // Measured against the source's own mean rather than 127.5, which a random picture misses
        // by a little.
        for (int ch = 0; ch < 4; ++ch)
            EXPECT_NEAR(channelMean(dst, ch), channelMean(src, ch), c.tolerance) << caseName(c.s) << " channel " << ch;
    }
}

TEST(ScaleARGB8888, DownscaleAveragesEverySourcePixel) {
    // A one-pixel grid would vanish (or alias to full strength) if the kernel were not widened.
    Bitmap src(300, 300), dst(30, 30);
    src.fill(255, 0, 0, 0);
    // Red is 255 in one column out of ten, so its average is 25.5. The scale factor is ten too,
    // and the widened kernel weighs the columns up to 30 source pixels to each side.
    for (size_t y = 0; y < 300; ++y)
        for (size_t x = 0; x < 300; x += 10) src.px(x, y)[1] = 255;
    ASSERT_EQ(scale(src, dst), tl::kImageNoError);
    // Away from the sides, where the kernel (three output pixels each way) sees no clamped edge.
    for (size_t y = 0; y < 30; ++y)
        for (size_t x = 3; x < 27; ++x) EXPECT_NEAR(dst.at(x, y, 1), 25.5, 1.5) << x << "," << y;
}

TEST(ScaleARGB8888, SharpEdgesStayInRangeWithLimitedRinging) {
    // Black left half, white right half (all four channels).
    for (const auto& c : std::vector<ScaleCase>{{200, 20, 37, 20}, {200, 40, 23, 9}, {8, 4, 64, 4}, {8, 8, 61, 29}}) {
        Bitmap src(c.sw, c.sh), dst(c.dw, c.dh);
        for (size_t y = 0; y < c.sh; ++y)
            for (size_t x = c.sw / 2; x < c.sw; ++x) std::fill_n(src.px(x, y), 4, uint8_t(255));
        ASSERT_EQ(scale(src, dst), tl::kImageNoError);
        const double scaleX = double(c.sw) / double(c.dw);
        for (size_t y = 0; y < c.dh; ++y)
            for (size_t x = 0; x < c.dw; ++x) {
                // Distance of the output pixel's centre from the edge, in source pixels.
                const double d = (double(x) + 0.5) * scaleX - double(c.sw) / 2;
                for (int ch = 0; ch < 4; ++ch) {
                    const int v = dst.at(x, y, ch);
                    // From 200 to 37, reach is 5.41. Output 18 lies exactly on the edge and goes
                    // unchecked. Output 17 is 5.41 pixels inside the black half, where ringing up
                    // to 60 is accepted. Output 14 is 21.6 inside, beyond 3 * reach = 16.2, where
                    // 12 is the most. The white half mirrors these bounds: 255 - 60 = 195 and 255
                    // - 12 = 243.
                    const double reach = std::max(1.0, scaleX);
                    if (d < -3 * reach) {
                        EXPECT_LE(v, 12) << caseName(c) << " x " << x;
                    } else if (d < -0.5 * reach) {  // ringing is clamped, never wrapped around
                        EXPECT_LE(v, 60) << caseName(c) << " x " << x;
                    } else if (d > 3 * reach) {
                        EXPECT_GE(v, 243) << caseName(c) << " x " << x;
                    } else if (d > 0.5 * reach) {
                        EXPECT_GE(v, 195) << caseName(c) << " x " << x;
                    }
                }
            }
    }
}

TEST(ScaleARGB8888, IdentityIsAnExactCopy) {
    auto pic = tltest::patternPicture(53, 29);
    Bitmap src = fromPicture(*pic, 16);
    Bitmap dst(53, 29, 4);
    ASSERT_EQ(scale(src, dst), tl::kImageNoError);
    EXPECT_EQ(dst.pixels(), src.pixels());
    EXPECT_TRUE(dst.paddingIntact());
    // In place as well.
    ASSERT_EQ(scale(src, src), tl::kImageNoError);
    EXPECT_EQ(src.pixels(), dst.pixels());
}

TEST(ScaleARGB8888, RowPaddingIsHonoured) {
    auto pic = tltest::patternPicture(71, 43);
    // Smaller both ways, larger both ways, then one direction at a time with the other size
    // unchanged.
    for (const auto& c : std::vector<ScaleCase>{{71, 43, 20, 11}, {71, 43, 150, 90}, {71, 43, 71, 20}, {71, 43, 30, 43}}) {
        Bitmap tight = fromPicture(*pic);
        // 36 bytes are nine pixels' worth of marker, so reading padding as pixels would make the
        // result differ from the tight one.
        Bitmap padded = fromPicture(*pic, 36);
        Bitmap a(c.dw, c.dh), b(c.dw, c.dh, 20);
        ASSERT_EQ(scale(tight, a), tl::kImageNoError);
        ASSERT_EQ(scale(padded, b), tl::kImageNoError);
        EXPECT_EQ(a.pixels(), b.pixels()) << caseName(c);
        EXPECT_TRUE(b.paddingIntact()) << caseName(c);
        EXPECT_TRUE(padded.paddingIntact()) << caseName(c);
    }
}

TEST(ScaleARGB8888, RejectsInvalidBuffers) {
    std::vector<uint8_t> bytes(64 * 64 * 4);
    const ImageBuffer good{bytes.data(), 8, 8, 32};
    const size_t huge = std::numeric_limits<size_t>::max();
    // The fields are pixels, height, width and row length. In the last entry huge / 2 pixels times
    // four bytes wraps to huge - 3, which would even fit the row length given, so overflow has to
    // be ruled out before the product is compared with anything.
    const ImageBuffer bad[] = {
        {nullptr, 8, 8, 32},            // no pixels
        {bytes.data(), 0, 8, 32},       // no rows
        {bytes.data(), 8, 0, 32},       // no columns
        {bytes.data(), 8, 8, 31},       // rows shorter than the pixels
        {bytes.data(), 3, 1, huge / 2}, // extent overflows
        {bytes.data(), 1, huge / 2, huge},
    };
    for (const auto& b : bad) {
        EXPECT_EQ(tl::scaleARGB8888(b, good), tl::kImageInvalidParameter);
        EXPECT_EQ(tl::scaleARGB8888(good, b), tl::kImageInvalidParameter);
    }
}

// ---------------------------------------------------------------------------------------------

// Pixel-by-pixel expectations of the blends, written as the formulas read.
uint8_t expectedConstAlpha(int top, int bottom, int topA, int c) {
    // 65025 is 255 * 255, and 127 and 32512 are half the divisors, so both divisions round to
    // nearest. An opaque 255 over 255 with c = 128 gives 128 from the top and 127 from the bottom,
    // 255 together. The terms are rounded separately and can add up to more than 255, hence the
    // min.
    return uint8_t(std::min(255, (top * c + 127) / 255 + (bottom * (65025 - topA * c) + 32512) / 65025));
}

TEST(PremultipliedConstAlphaBlend, MatchesTheFormulaOnRandomPixels) {
    // Fewer than four pixels, exactly four, and 13 with one left over: code that works on groups
    // of pixels must get the remainder right as well.
    for (size_t width : {1u, 3u, 4u, 13u, 64u}) {
        Bitmap top(width, 9, 4), bottom(width, 9, 8);
        top.randomise(uint32_t(width));
        bottom.randomise(uint32_t(width + 100));
        // Premultiplied tops: colour never above alpha.
        for (size_t y = 0; y < 9; ++y)
            for (size_t x = 0; x < width; ++x)
                for (int ch = 1; ch < 4; ++ch) top.px(x, y)[ch] = std::min(top.px(x, y)[ch], top.px(x, y)[0]);
        for (int c : {0, 1, 77, 128, 254, 255}) {
            Bitmap dest(width, 9, 12);
            ASSERT_EQ(tl::premultipliedConstAlphaBlendARGB8888(top.buffer(), uint8_t(c), bottom.buffer(), dest.buffer()),
                      tl::kImageNoError);
            EXPECT_TRUE(dest.paddingIntact());
            for (size_t y = 0; y < 9; ++y)
                for (size_t x = 0; x < width; ++x)
                    for (int ch = 0; ch < 4; ++ch)
                        ASSERT_EQ(dest.at(x, y, ch), expectedConstAlpha(top.at(x, y, ch), bottom.at(x, y, ch), top.at(x, y, 0), c))
                            << "width " << width << " c " << c << " at " << x << "," << y << " channel " << ch;
        }
    }
}

TEST(PremultipliedConstAlphaBlend, MatchesTheFormulaForEveryAlphaBottomAndConstant) {
    // Pixel (x, y): top alpha x over bottom red y, so the red channel sees every pair, for every c.
    Bitmap top(256, 256), bottom(256, 256), dest(256, 256);
    for (size_t y = 0; y < 256; ++y)
        for (size_t x = 0; x < 256; ++x) {
            uint8_t* t = top.px(x, y);
            uint8_t* b = bottom.px(x, y);
            // Red is min(x, y), so it never exceeds the alpha x and the pixel stays premultiplied.
            // Blue is 0, which lets that channel show the bottom's share alone.
            t[0] = uint8_t(x), t[1] = uint8_t(std::min(x, y)), t[2] = uint8_t(x / 2), t[3] = 0;
            b[0] = uint8_t(y), b[1] = uint8_t(y), b[2] = uint8_t(255 - y), b[3] = uint8_t(x);
        }
    for (int c = 0; c < 256; ++c) {
        ASSERT_EQ(tl::premultipliedConstAlphaBlendARGB8888(top.buffer(), uint8_t(c), bottom.buffer(), dest.buffer()),
                  tl::kImageNoError);
        // Counted and asserted once per c, because 65536 pixels of four channels for 256 constants
        // would make some 67 million assertions.
        int mismatches = 0;
        for (size_t y = 0; y < 256; ++y)
            for (size_t x = 0; x < 256; ++x)
                for (int ch = 0; ch < 4; ++ch)
                    mismatches += dest.at(x, y, ch) != expectedConstAlpha(top.at(x, y, ch), bottom.at(x, y, ch), int(x), c);
        ASSERT_EQ(mismatches, 0) << "c " << c;
    }
}

TEST(PremultipliedConstAlphaBlend, OpaquePicturesMixLinearly) {
    Bitmap top(37, 5), bottom(37, 5);
    top.randomise(1);
    bottom.randomise(2);
    // With both alphas at 255 the bottom's weight, (65025 - 255 * c) / 65025, reduces to (255 - c)
    // / 255, which is plain linear mixing.
    for (size_t y = 0; y < 5; ++y)
        for (size_t x = 0; x < 37; ++x) top.px(x, y)[0] = bottom.px(x, y)[0] = 255;
    struct Case {
        int c;
        int tolerance;
    };
    for (const Case k : {Case{0, 0}, Case{255, 0}, Case{128, 1}, Case{64, 1}}) {
        Bitmap dest = bottom;  // dest may be the bottom layer
        ASSERT_EQ(tl::premultipliedConstAlphaBlendARGB8888(top.buffer(), uint8_t(k.c), dest.buffer(), dest.buffer()),
                  tl::kImageNoError);
        for (size_t y = 0; y < 5; ++y)
            for (size_t x = 0; x < 37; ++x) {
                EXPECT_EQ(dest.at(x, y, 0), 255);
                for (int ch = 1; ch < 4; ++ch) {
                    const double mix = (top.at(x, y, ch) * k.c + bottom.at(x, y, ch) * (255 - k.c)) / 255.0;
                    // At c = 0 and c = 255 mix is a whole number and has to be met exactly. In
                    // between, two terms each rounded by up to half a step can end up a full step
                    // away.
                    EXPECT_LE(std::fabs(dest.at(x, y, ch) - mix), k.tolerance + 0.5) << "c " << k.c;
                }
            }
    }
}

TEST(PremultipliedConstAlphaBlend, ConstantAlphaZeroLeavesBottomUntouched) {
    Bitmap top(21, 6), bottom(21, 6), dest(21, 6);
    top.randomise(3);
    bottom.randomise(4);
    ASSERT_EQ(tl::premultipliedConstAlphaBlendARGB8888(top.buffer(), 0, bottom.buffer(), dest.buffer()), tl::kImageNoError);
    EXPECT_EQ(dest.bytes, bottom.bytes);
}

TEST(PremultipliedConstAlphaBlend, AlphaIsBlendedLikeTheColours) {
    Bitmap top(4, 1), bottom(4, 1), dest(4, 1);
    top.fill(255, 255, 0, 0);
    bottom.fill(0, 0, 0, 0);
    ASSERT_EQ(tl::premultipliedConstAlphaBlendARGB8888(top.buffer(), 128, bottom.buffer(), dest.buffer()), tl::kImageNoError);
    // Over an empty bottom just the top's share is left: (255 * 128 + 127) / 255 = 128, in alpha
    // as in red.
    EXPECT_EQ(dest.at(0, 0, 0), 128);
    EXPECT_EQ(dest.at(0, 0, 1), 128);
    // A transparent top keeps the bottom whatever c is.
    top.fill(0, 0, 0, 0);
    bottom.fill(255, 10, 20, 30);
    ASSERT_EQ(tl::premultipliedConstAlphaBlendARGB8888(top.buffer(), 255, bottom.buffer(), dest.buffer()), tl::kImageNoError);
    EXPECT_EQ(dest.bytes, bottom.bytes);
}

TEST(AlphaBlendARGB8888, CompositesNonPremultipliedPixels) {
    struct Case {
        uint8_t top[4], bottom[4], want[4];
    };
    // The last row in numbers: the bottom counts for 100 * 155 / 255 = 60.78, so alpha is 160.78
    // and rounds to 161. Red is 250 * 100 / 160.78 = 155.49 and green 250 * 60.78 / 160.78 =
    // 94.51, giving 155 and 95. Dividing by the rounded 161 would give 94.4 and miss the green.
    const Case cases[] = {
        {{255, 1, 2, 3}, {255, 9, 9, 9}, {255, 1, 2, 3}},          // opaque top wins
        {{0, 1, 2, 3}, {200, 9, 8, 7}, {200, 9, 8, 7}},            // transparent top shows the bottom
        {{0, 1, 2, 3}, {0, 9, 8, 7}, {0, 0, 0, 0}},                // nothing at all
        {{128, 200, 0, 0}, {255, 0, 0, 200}, {255, 100, 0, 100}},  // half over opaque
        {{128, 255, 40, 0}, {0, 0, 0, 200}, {128, 255, 40, 0}},    // over transparent: the top unchanged
        {{100, 250, 0, 0}, {100, 0, 250, 0}, {161, 155, 95, 0}},   // both partial
    };
    for (const auto& c : cases) {
        Bitmap top(3, 2, 4), bottom(3, 2, 8), dest(3, 2, 12);
        top.fill(c.top[0], c.top[1], c.top[2], c.top[3]);
        bottom.fill(c.bottom[0], c.bottom[1], c.bottom[2], c.bottom[3]);
        ASSERT_EQ(tl::alphaBlendARGB8888(top.buffer(), bottom.buffer(), dest.buffer()), tl::kImageNoError);
        EXPECT_TRUE(dest.paddingIntact());
        // The last pixel of the second row is the one examined, so each layer's own row length
        // must have been followed to get there.
        for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(dest.at(2, 1, ch), c.want[ch]) << "channel " << ch << " top alpha " << int(c.top[0]);
        // In place on the bottom layer gives the same.
        ASSERT_EQ(tl::alphaBlendARGB8888(top.buffer(), bottom.buffer(), bottom.buffer()), tl::kImageNoError);
        // dest was computed before the bottom layer was overwritten, which is why it can serve as
        // the expected result.
        EXPECT_EQ(bottom.pixels(), dest.pixels());
    }
}

TEST(AlphaBlendARGB8888, MatchesTheFormulaOnRandomPixels) {
    Bitmap top(31, 17), bottom(31, 17), dest(31, 17);
    top.randomise(11);
    bottom.randomise(12);
    ASSERT_EQ(tl::alphaBlendARGB8888(top.buffer(), bottom.buffer(), dest.buffer()), tl::kImageNoError);
    for (size_t y = 0; y < 17; ++y)
        for (size_t x = 0; x < 31; ++x) {
            const double ta = top.at(x, y, 0), ba = bottom.at(x, y, 0);
            const double ra = ta + ba * (255 - ta) / 255;
            // Half a step is the largest error of correct rounding; the extra 0.0001 absorbs the
            // inexactness of the doubles.
            EXPECT_NEAR(dest.at(x, y, 0), ra, 0.5001);
            for (int ch = 1; ch < 4; ++ch) {
                // Where both alphas are 0 there is nothing to divide by, and the colours are
                // expected to be 0 too.
                const double want = ra == 0 ? 0 : (top.at(x, y, ch) * ta + bottom.at(x, y, ch) * ba * (255 - ta) / 255) / ra;
                EXPECT_NEAR(dest.at(x, y, ch), want, 0.5001) << x << "," << y << " channel " << ch;
            }
        }
}

TEST(BinaryBlends, RejectMismatchedAndInvalidBuffers) {
    // b is one row shorter than the others. It stands in turn as bottom, destination and top, so
    // the size has to be compared in each position.
    Bitmap a(8, 8), b(8, 7), c(8, 8);
    EXPECT_EQ(tl::alphaBlendARGB8888(a.buffer(), b.buffer(), c.buffer()), tl::kImageBufferSizeMismatch);
    EXPECT_EQ(tl::alphaBlendARGB8888(a.buffer(), c.buffer(), b.buffer()), tl::kImageBufferSizeMismatch);
    EXPECT_EQ(tl::premultipliedConstAlphaBlendARGB8888(b.buffer(), 9, a.buffer(), c.buffer()), tl::kImageBufferSizeMismatch);
    const ImageBuffer none{nullptr, 8, 8, 32};
    EXPECT_EQ(tl::alphaBlendARGB8888(none, a.buffer(), c.buffer()), tl::kImageInvalidParameter);
    EXPECT_EQ(tl::premultipliedConstAlphaBlendARGB8888(a.buffer(), 9, none, c.buffer()), tl::kImageInvalidParameter);
}

// ---------------------------------------------------------------------------------------------

TEST(PermuteChannelsARGB8888, MovesBytesByTheMap) {
    struct Case {
        uint8_t map[4];
    };
    auto pic = tltest::patternPicture(19, 7);
    // map[i] names the source byte that goes to destination byte i: {3, 2, 1, 0} turns ARGB into
    // BGRA and {1, 2, 3, 0} into RGBA. A map may repeat source bytes and drop others, as the last
    // two do.
    for (const Case c : {Case{{0, 1, 2, 3}}, Case{{3, 2, 1, 0}}, Case{{1, 2, 3, 0}}, Case{{0, 0, 0, 0}}, Case{{2, 3, 3, 1}}}) {
        Bitmap src = fromPicture(*pic, 4), dst(19, 7, 8);
        ASSERT_EQ(tl::permuteChannelsARGB8888(src.buffer(), dst.buffer(), c.map), tl::kImageNoError);
        EXPECT_TRUE(dst.paddingIntact());
        for (size_t y = 0; y < 7; ++y)
            for (size_t x = 0; x < 19; ++x)
                for (int i = 0; i < 4; ++i) ASSERT_EQ(dst.at(x, y, i), src.at(x, y, c.map[i])) << x << "," << y << " byte " << i;
        // In place.
        Bitmap same = src;
        // With {1, 2, 3, 0}, byte 3 needs the old byte 0 although byte 0 gets a new value as well,
        // so a pixel has to be read whole before it is written.
        ASSERT_EQ(tl::permuteChannelsARGB8888(same.buffer(), same.buffer(), c.map), tl::kImageNoError);
        EXPECT_EQ(same.pixels(), dst.pixels());
    }
    Bitmap src(4, 4);
    const uint8_t bad[4] = {0, 1, 2, 4};
    EXPECT_EQ(tl::permuteChannelsARGB8888(src.buffer(), src.buffer(), bad), tl::kImageInvalidParameter);
    Bitmap other(4, 5);
    const uint8_t ok[4] = {0, 1, 2, 3};
    EXPECT_EQ(tl::permuteChannelsARGB8888(src.buffer(), other.buffer(), ok), tl::kImageBufferSizeMismatch);
}

TEST(OverwriteChannelsWithScalarARGB8888, SetsTheMaskedChannels) {
    auto pic = tltest::patternPicture(23, 5);
    // copyMask bit 3 is byte 0 (alpha) ... bit 0 is byte 3 (blue).
    for (uint8_t mask : {0x0, 0x8, 0x4, 0x2, 0x1, 0x7, 0x9, 0xF}) {
        Bitmap src = fromPicture(*pic), dst(23, 5, 4);
        ASSERT_EQ(tl::overwriteChannelsWithScalarARGB8888(42, src.buffer(), dst.buffer(), mask), tl::kImageNoError);
        EXPECT_TRUE(dst.paddingIntact());
        for (size_t y = 0; y < 5; ++y)
            for (size_t x = 0; x < 23; ++x)
                for (int i = 0; i < 4; ++i) {
                    // Shifting 0x8 right by i picks the mask bit for byte i. Mask 0x9 therefore
                    // sets alpha and blue to 42 and leaves red and green as they were.
                    const bool set = mask & (0x8 >> i);
                    ASSERT_EQ(dst.at(x, y, i), set ? 42 : src.at(x, y, i)) << "mask " << int(mask) << " byte " << i;
                }
        // The call in place comes last, because it destroys the source that the loop above
        // compares with.
        ASSERT_EQ(tl::overwriteChannelsWithScalarARGB8888(42, src.buffer(), src.buffer(), mask), tl::kImageNoError);
        EXPECT_EQ(src.pixels(), dst.pixels());
    }
    Bitmap a(3, 3), b(4, 3);
    EXPECT_EQ(tl::overwriteChannelsWithScalarARGB8888(1, a.buffer(), b.buffer(), 0x8), tl::kImageBufferSizeMismatch);
}

TEST(TableLookUpARGB8888, MapsEachChannelThroughItsTable) {
    uint8_t invert[256], plus33[256], zero[256];
    for (int i = 0; i < 256; ++i) {
        invert[i] = uint8_t(255 - i);
        plus33[i] = uint8_t(std::min(255, i + 33));
        zero[i] = 0;
    }
    auto pic = tltest::patternPicture(29, 6);
    struct Case {
        // One table per byte in memory order, alpha first. A null entry means that the channel is
        // passed through unchanged.
        const uint8_t* tables[4];
    };
    for (const Case c : {Case{{nullptr, invert, plus33, zero}}, Case{{invert, nullptr, nullptr, nullptr}},
                         Case{{nullptr, nullptr, nullptr, nullptr}}, Case{{zero, zero, zero, plus33}}}) {
        Bitmap src = fromPicture(*pic, 8), dst(29, 6, 4);
        ASSERT_EQ(tl::tableLookUpARGB8888(src.buffer(), dst.buffer(), c.tables[0], c.tables[1], c.tables[2], c.tables[3]),
                  tl::kImageNoError);
        EXPECT_TRUE(dst.paddingIntact());
        for (size_t y = 0; y < 6; ++y)
            for (size_t x = 0; x < 29; ++x)
                for (int i = 0; i < 4; ++i) {
                    const uint8_t v = src.at(x, y, i);
                    ASSERT_EQ(dst.at(x, y, i), c.tables[i] ? c.tables[i][v] : v) << "byte " << i;
                }
        ASSERT_EQ(tl::tableLookUpARGB8888(src.buffer(), src.buffer(), c.tables[0], c.tables[1], c.tables[2], c.tables[3]),
                  tl::kImageNoError);
        EXPECT_EQ(src.pixels(), dst.pixels());
        EXPECT_TRUE(src.paddingIntact());
    }
    Bitmap a(3, 3);
    // Three pixels need 12 bytes, but the rows are given as 8, so the call has to be refused
    // before reading.
    const ImageBuffer shortRows{a.bytes.data(), 3, 3, 8};
    EXPECT_EQ(tl::tableLookUpARGB8888(shortRows, a.buffer(), invert, nullptr, nullptr, nullptr), tl::kImageInvalidParameter);
}

} // namespace
