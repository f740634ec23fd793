// The epeg library: header reading, DCT-scaled decoding to an exact size, sample layouts,
// regions, damaged input, re-encoding, and independent images on several threads.
#include <gtest/gtest.h>

#include <jpeglib.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include "epeg/Epeg.h"
#include "platform/foundation/Log.h"
#include "platform/imageio/ImageIO.h"
#include "support/JpegFixtures.h"
#include "support/TestSupport.h"

using tl::Bytes;
using tltest::libjpegFile;

namespace {

// Closes the image when the test leaves the scope.
struct Image {
    // Takes over the handle, which may be null, since epeg_close accepts null. Wrapping a handle
    // before the first ASSERT means that an early return from the test still closes it.
    explicit Image(Epeg_Image* i) : im(i) {}
    ~Image() { epeg_close(im); }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    Epeg_Image* im;
};

// Owns a pixel buffer of epeg.
struct Pixels {
    // The image is borrowed because epeg_pixels_free needs it next to the buffer. A Pixels
    // therefore has to go before its Image: declare it after the Image in the same or an inner
    // scope, and reverse destruction order does the rest.
    Pixels(Epeg_Image* i, const void* d) : im(i), data(static_cast<const uint8_t*>(d)) {}
    ~Pixels() {
        // Data is null when a decode failed or the region was empty. Tests that expect this can
        // still hold the result in a Pixels.
        if (data) epeg_pixels_free(im, data);
    }
    Pixels(const Pixels&) = delete;
    Pixels& operator=(const Pixels&) = delete;
    Epeg_Image* im;
    const uint8_t* data;
};

// In the tests the Bytes are declared before the image and outlive it, so nothing here depends on
// whether the library copies its input.
Epeg_Image* openBytes(const Bytes& b) { return epeg_memory_open(b.data(), int(b.size())); }

// R rises left to right, G top to bottom, B constant: easy to predict after scaling.
tl::PicturePtr rampPicture(int w, int h) {
    // Both sides must be at least 2, as the ramps divide by w - 1 and h - 1. Pixels are stored A,
    // R, G, B. With w = 120, x = 60 gives 255 x 60 / 119 = 128.6, stored as 129.
    auto p = tl::Picture::make(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* q = p->row(y) + x * 4;
            q[0] = 255;
            q[1] = uint8_t(std::lround(255.0 * x / (w - 1)));
            q[2] = uint8_t(std::lround(255.0 * y / (h - 1)));
            q[3] = 128;
        }
    }
    return p;
}

Bytes jpegOf(const tl::Picture& p, double quality = 0.95) {
    Bytes out;
    // An EXPECT, because a function that returns a value cannot use ASSERT. After a failed encode
    // the test goes on with whatever is in out.
    EXPECT_TRUE(tl::encodeJPEG(p, quality, out));
    return out;
}

Bytes repeated(std::initializer_list<uint8_t> pixel, int count) {
    Bytes out;
    for (int i = 0; i < count; ++i) out.insert(out.end(), pixel);
    return out;
}

void writeFile(const std::string& path, const Bytes& b) {
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file, so callers can open it by path straight away.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// ------------------------------------------------------------ opening

TEST(EpegOpen, ReadsTheSizeFromFileAndMemory) {
    Bytes jpeg = jpegOf(*rampPicture(120, 90));
    tltest::TempDir dir;
    const std::string path = dir.file("ramp.jpg");
    writeFile(path, jpeg);
    // Both handles are opened before the first pass, and the Image in the body closes one per
    // pass. The two ways of opening thus go through the same checks.
    for (Epeg_Image* im : {epeg_file_open(path.c_str()), openBytes(jpeg)}) {
        Image image(im);
        ASSERT_TRUE(im);
        // No real size is -1, so a getter that writes nothing shows up.
        int w = -1, h = -1;
        epeg_size_get(im, &w, &h);
        EXPECT_EQ(w, 120);
        EXPECT_EQ(h, 90);
        epeg_scaled_size_get(im, &w, &h);  // by default the full size is decoded
        EXPECT_EQ(w, 120);
        EXPECT_EQ(h, 90);
    }
}

TEST(EpegOpen, RefusesSilentlyWhatIsNotAUsableJpeg) {
    tltest::TempDir dir;
    auto pic = rampPicture(16, 16);
    Bytes jpeg = jpegOf(*pic), png;
    ASSERT_TRUE(tl::encodePNG(*pic, png));
    Bytes huge = jpeg;
    // Finds the baseline frame header. After the marker FF C0 come two length bytes and one
    // precision byte, then the height at i + 5 and the width at i + 7, both big-endian: FD E8 is
    // 253 x 256 + 232 = 65000. The loop bound keeps i + 8 inside the data. Everything else in the
    // file stays intact, so the size alone is the ground for refusal.
    for (size_t i = 0; i + 9 < huge.size(); ++i) {
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            huge[i + 5] = huge[i + 7] = 0xFD;  // 65000 x 65000
            huge[i + 6] = huge[i + 8] = 0xE8;
            break;
        }
    }
    std::mt19937 rng(5);
    Bytes garbage(400);
    for (auto& b : garbage) b = uint8_t(rng());
    // These are the bytes a JPEG starts with, so a check of the first bytes alone would let the
    // noise through. The refusal has to come from reading the header.
    Bytes magicNoise{0xFF, 0xD8, 0xFF};
    magicNoise.insert(magicNoise.end(), garbage.begin(), garbage.end());
    const std::string pngPath = dir.file("picture.png");
    writeFile(pngPath, png);
    struct Case {
        const char* name;
        Bytes data;
    } memoryCases[] = {{"png", png},           {"garbage", garbage},         {"magic then noise", magicNoise},
                       {"header cut", Bytes(jpeg.begin(), jpeg.begin() + 40)}, {"three bytes", Bytes(jpeg.begin(), jpeg.begin() + 3)},
                       {"65000 x 65000", huge}};
    // Starts after the fixtures are encoded, so the count at the end covers the refused openings
    // and nothing from the setup.
    tl::LogCapture capture;
    for (const auto& c : memoryCases) {
        Image image(openBytes(c.data));
        EXPECT_FALSE(image.im) << c.name;
    }
    EXPECT_FALSE(epeg_memory_open(nullptr, 10));
    EXPECT_FALSE(epeg_memory_open(jpeg.data(), 0));
    EXPECT_FALSE(epeg_memory_open(jpeg.data(), -5));
    EXPECT_FALSE(epeg_file_open(nullptr));
    EXPECT_FALSE(epeg_file_open(dir.file("missing.jpg").c_str()));
    // On POSIX systems a directory can often be opened for reading and fails at the first read,
    // which is another path than the missing file above.
    EXPECT_FALSE(epeg_file_open(dir.path().c_str()));
    EXPECT_FALSE(epeg_file_open(pngPath.c_str()));
    EXPECT_EQ(capture.count(), 0u) << capture.text();
}

TEST(EpegOpen, NullImagesAreHarmless) {
    // The getters must leave these values alone when there is no image; the checks for -1 below
    // rely on it.
    int w = -1, h = -1;
    epeg_size_get(nullptr, &w, &h);
    epeg_scaled_size_get(nullptr, &w, &h);
    epeg_decode_size_set(nullptr, 3, 3);
    epeg_decode_colorspace_set(nullptr, EPEG_GRAY8);
    epeg_quality_set(nullptr, 50);
    epeg_memory_output_set(nullptr, nullptr, nullptr);
    EXPECT_EQ(w, -1);
    EXPECT_EQ(h, -1);
    EXPECT_FALSE(epeg_pixels_get(nullptr, 0, 0, 1, 1));
    EXPECT_NE(epeg_encode(nullptr), 0);
    EXPECT_STREQ(epeg_error_get(nullptr), "");
    epeg_close(nullptr);
}

// ------------------------------------------------------------ decoding sizes

TEST(EpegDecode, FullSizeMatchesThePlatformDecoder) {
    // No size or layout is set, so this also pins the defaults: full size, three bytes a pixel, R
    // first. The single memcmp over 50 x 30 x 3 bytes works because both buffers are expected to
    // hold rows of 150 bytes without padding.
    Bytes jpeg = jpegOf(*rampPicture(50, 30));
    tl::BitmapRepPtr rep = tl::decodeJPEG(jpeg.data(), jpeg.size());
    ASSERT_TRUE(rep);
    Image image(openBytes(jpeg));
    ASSERT_TRUE(image.im);
    Pixels px(image.im, epeg_pixels_get(image.im, 0, 0, 50, 30));
    ASSERT_TRUE(px.data);
    EXPECT_EQ(std::memcmp(px.data, rep->plane(0), 50 * 30 * 3), 0);
}

// The scales are eighths of 800 x 600, and the chosen one must cover the request in both
// directions. 101 x 75 just misses 1/8 (100 x 75) and takes 2/8; 100 x 76 does the same through
// its height; 799 x 1 is wider than 7/8 (700) and needs the full decode. Requests are clamped to
// between 1 and the picture's own size, so 0 x -4 becomes 1 x 1 and 2000 x 2000 becomes 800 x 600.
TEST(EpegDecode, ChoosesTheSmallestCoveringDctScaleAndGivesTheExactSize) {
    Bytes jpeg = jpegOf(*rampPicture(800, 600));
    struct Case {
        int askW, askH;      // given to epeg_decode_size_set
        int wantW, wantH;    // scaled size
        int dctW, dctH;      // what libjpeg decodes before the resample
    } cases[] = {
        {80, 60, 80, 60, 100, 75},      {100, 75, 100, 75, 100, 75},   {101, 75, 101, 75, 200, 150},
        {100, 76, 100, 76, 200, 150},   {400, 300, 400, 300, 400, 300}, {401, 10, 401, 10, 500, 375},
        {799, 1, 799, 1, 800, 600},     {2000, 2000, 800, 600, 800, 600}, {0, -4, 1, 1, 100, 75},
        {800, 600, 800, 600, 800, 600}, {300, 133, 300, 133, 300, 225},
    };
    // One image serves all the cases, so each new size must replace what the previous one decoded.
    // Going from a 100 x 75 decode to a 200 x 150 one would show stale pixels being reused.
    Image image(openBytes(jpeg));
    ASSERT_TRUE(image.im);
    for (const auto& c : cases) {
        epeg_decode_size_set(image.im, c.askW, c.askH);
        int w = 0, h = 0;
        epeg_scaled_size_get(image.im, &w, &h);
        EXPECT_EQ(w, c.wantW) << c.askW << "x" << c.askH;
        EXPECT_EQ(h, c.wantH) << c.askW << "x" << c.askH;
        epeg_dct_size_get(image.im, &w, &h);
        EXPECT_EQ(w, c.dctW) << c.askW << "x" << c.askH;
        EXPECT_EQ(h, c.dctH) << c.askW << "x" << c.askH;
        // The whole picture as the loader asks for it: the region is clipped to the scaled size.
        Pixels px(image.im, epeg_pixels_get(image.im, 0, 0, 800, 600));
        ASSERT_TRUE(px.data) << epeg_error_get(image.im);
        // The ramp survives scaling: each pixel is near the ramp at its centre.
        int worst = 0;
        // Maps the centre of each scaled pixel back to the source and evaluates the ramp there. In
        // the 1 x 1 case the centre is 0.5 x 800 - 0.5 = 399.5, so red should be 255 x 399.5 / 799
        // = 127.5, rounded to 128. A resampler that is off by half a pixel moves away from these
        // values, most visibly at small sizes.
        for (int y = 0; y < c.wantH; ++y) {
            for (int x = 0; x < c.wantW; ++x) {
                const uint8_t* p = px.data + (size_t(y) * size_t(c.wantW) + size_t(x)) * 3;
                const double sx = std::clamp((x + 0.5) * 800.0 / c.wantW - 0.5, 0.0, 799.0);
                const double sy = std::clamp((y + 0.5) * 600.0 / c.wantH - 0.5, 0.0, 599.0);
                worst = std::max({worst, std::abs(p[0] - int(std::lround(255.0 * sx / 799))),
                                  std::abs(p[1] - int(std::lround(255.0 * sy / 599))), std::abs(p[2] - 128)});
            }
        }
        // The allowance of 6 levels covers JPEG loss, the DCT scaling and rounding together.
        EXPECT_LE(worst, 6) << c.askW << "x" << c.askH;
    }
}

// Resampling weights that do not add up to one would shift a flat colour. The sizes mix strong and
// slight shrinking and uneven ratios. 167 x 109 is what libjpeg gives for 4/8 of 333 x 217, since
// it rounds up, so that case needs no further resampling.
TEST(EpegDecode, ConstantPicturesStayConstantAtAnySize) {
    auto solid = tltest::solidPicture(333, 217, 255, 40, 170, 220);
    Bytes jpeg = jpegOf(*solid);
    Image image(openBytes(jpeg));
    ASSERT_TRUE(image.im);
    for (auto [w, h] : {std::pair{7, 5}, std::pair{41, 200}, std::pair{332, 216}, std::pair{167, 109}}) {
        epeg_decode_size_set(image.im, w, h);
        Pixels px(image.im, epeg_pixels_get(image.im, 0, 0, w, h));
        ASSERT_TRUE(px.data);
        for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
            ASSERT_NEAR(px.data[i * 3], 40, 2) << w << "x" << h;
            ASSERT_NEAR(px.data[i * 3 + 1], 170, 2);
            ASSERT_NEAR(px.data[i * 3 + 2], 220, 2);
        }
    }
}

// Library tiles and their signatures are made from these pixels, so a faster resampler must give
// the very bytes the tiles of existing libraries were made with: digests of the decoder's output
// (one, three and four channels; shrunk a little, by half and by much) are pinned here.
TEST(EpegDecode, ScaledPixelsKeepTheirExactBytes) {
    // Each byte is mixed in by xor and then a multiplication that wraps at 64 bits, so the result
    // depends on the order of the bytes as well as their values. The pinned digests hold for this
    // start value and multiplier; changing either means new digests.
    auto fnv = [](const uint8_t* d, size_t n) {
        uint64_t h = 1469598103934665603ull;
        for (size_t i = 0; i < n; ++i) h = (h ^ d[i]) * 1099511628211ull;
        return h;
    };
    // The grey value is 3x + 2y, which reaches 283 at the far corner and wraps to 27, so the
    // picture has a hard edge as well as slopes. In the CMYK data a row is 256 bytes and 7 x 256
    // is a multiple of 256, so without the i / 256 term all rows would be equal; with it each row
    // is one higher than the last.
    Bytes grey(64 * 48), cmyk(64 * 48 * 4);
    for (size_t i = 0; i < grey.size(); ++i) grey[i] = uint8_t((i % 64) * 3 + (i / 64) * 2);
    for (size_t i = 0; i < cmyk.size(); ++i) cmyk[i] = uint8_t(i * 7 + i / 256);
    // The files are encoded here and not stored, so a change in the encoder, its quality or the
    // pattern also changes the digests, even when the resampler is untouched.
    const Bytes colour = jpegOf(*tltest::patternPicture(400, 300), 0.9);
    const Bytes greyFile = libjpegFile(64, 48, 1, JCS_GRAYSCALE, grey);
    const Bytes cmykFile = libjpegFile(64, 48, 4, JCS_CMYK, cmyk);
    const struct {
        const Bytes* file;
        Epeg_Colorspace space;
        int w, h, bytesPerPixel;
        uint64_t digest;
    } cases[] = {
        {&colour, EPEG_RGB8, 63, 42, 3, 0x3bdbcbacb0de7d82ull},     {&colour, EPEG_ARGB32, 37, 29, 4, 0x6b672b4505b3d6bfull},
        {&colour, EPEG_RGB8, 399, 299, 3, 0xd76c889ebf396872ull},   {&colour, EPEG_RGB8, 7, 300, 3, 0x234d776b7b11e32dull},
        {&greyFile, EPEG_GRAY8, 21, 17, 1, 0x91db16077e9e1126ull},  {&greyFile, EPEG_GRAY8, 33, 47, 1, 0xa0833aaa67a1ed4dull},
        {&cmykFile, EPEG_CMYK, 21, 17, 4, 0xc64813dfb611db12ull},   {&cmykFile, EPEG_CMYK, 5, 40, 4, 0x176310cbfbfb04adull},
    };
    for (const auto& c : cases) {
        Image image(openBytes(*c.file));
        ASSERT_TRUE(image.im);
        epeg_decode_colorspace_set(image.im, c.space);
        epeg_decode_size_set(image.im, c.w, c.h);
        Pixels px(image.im, epeg_pixels_get(image.im, 0, 0, c.w, c.h));
        ASSERT_TRUE(px.data);
        const uint64_t digest = fnv(px.data, size_t(c.w) * size_t(c.h) * size_t(c.bytesPerPixel));
        EXPECT_EQ(digest, c.digest) << c.space << " " << c.w << "x" << c.h;
    }
}

// The whole scaled picture is decoded once and each region is compared with the matching part of
// it. A region sticking out is trimmed on each side: -2, -3 with size 4 x 5 leaves columns 0 to 1
// and rows 0 to 1. When nothing is left the result is null.
TEST(EpegDecode, RegionsAreCutFromTheScaledPicture) {
    Bytes jpeg = jpegOf(*rampPicture(64, 48));
    Image image(openBytes(jpeg));
    ASSERT_TRUE(image.im);
    epeg_decode_size_set(image.im, 32, 24);
    epeg_decode_colorspace_set(image.im, EPEG_ARGB32);
    Pixels whole(image.im, epeg_pixels_get(image.im, 0, 0, 32, 24));
    ASSERT_TRUE(whole.data);
    struct Case {
        int x, y, w, h;
        int x0, y0, cw, ch;  // the clipped region; cw == 0: nothing
    } cases[] = {
        {5, 3, 10, 4, 5, 3, 10, 4}, {0, 0, 32, 24, 0, 0, 32, 24}, {30, 20, 10, 10, 30, 20, 2, 4},
        {-2, -3, 4, 5, 0, 0, 2, 2}, {32, 0, 3, 3, 0, 0, 0, 0},     {0, 0, 0, 5, 0, 0, 0, 0},
        {-10, 0, 5, 5, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        Pixels part(image.im, epeg_pixels_get(image.im, c.x, c.y, c.w, c.h));
        if (c.cw == 0) {
            EXPECT_FALSE(part.data) << c.x << "," << c.y;
            continue;
        }
        ASSERT_TRUE(part.data);
        for (int r = 0; r < c.ch; ++r) {
            // The returned rows are packed to the clipped width, not the requested one. For the
            // region 10 x 10 at 30, 20 only 2 x 4 pixels remain, so its rows are 8 bytes apart,
            // while the whole picture has 128 bytes a row.
            const uint8_t* expect = whole.data + (size_t(c.y0 + r) * 32 + size_t(c.x0)) * 4;
            EXPECT_EQ(std::memcmp(part.data + size_t(r) * size_t(c.cw) * 4, expect, size_t(c.cw) * 4), 0)
                << c.x << "," << c.y << " row " << r;
        }
    }
}

// ------------------------------------------------------------ sample layouts

TEST(EpegColorspace, EveryLayoutOfKnownColours) {
    const int w = 16, h = 16;
    struct Source {
        const char* name;
        Bytes jpeg;
    } sources[] = {
        {"rgb", jpegOf(*tltest::solidPicture(w, h, 255, 200, 100, 50))},
        // Inverted inks (Adobe marker): stored 200, 100, 50, 255 is that RGB with no black.
        {"cmyk", libjpegFile(w, h, 4, JCS_CMYK, repeated({200, 100, 50, 255}, w * h))},
    };
    // Expected bytes for RGB 200, 100, 50. Grey is 0.299 x 200 + 0.587 x 100 + 0.114 x 50 = 124,
    // and the YUV layout adds Cb 86 and Cr 182. For CMYK the black is 255 - 200 = 55 and the other
    // inks are relative to the largest channel: (200 - 100) x 255 / 200 = 128 and (200 - 50) x 255
    // / 200 = 191.
    struct Case {
        Epeg_Colorspace space;
        std::vector<int> bytes;
    } cases[] = {
        {EPEG_GRAY8, {124}},
        {EPEG_YUV8, {124, 86, 182}},
        {EPEG_RGB8, {200, 100, 50}},
        {EPEG_BGR8, {50, 100, 200}},
        {EPEG_RGBA8, {200, 100, 50, 255}},
        {EPEG_BGRA8, {50, 100, 200, 255}},
        {EPEG_ARGB32, {255, 200, 100, 50}},
        {EPEG_CMYK, {0, 128, 191, 55}},
    };
    for (const auto& s : sources) {
        for (const auto& c : cases) {
            // A CMYK file hands out its own inks (next test), not those made from RGB.
            if (c.space == EPEG_CMYK && std::string(s.name) == "cmyk") continue;
            Image image(openBytes(s.jpeg));
            ASSERT_TRUE(image.im) << s.name;
            epeg_decode_colorspace_set(image.im, c.space);
            // 5 x 3 is no eighth of 16 x 16, so the layout conversion is tested together with a
            // resample.
            epeg_decode_size_set(image.im, 5, 3);
            Pixels px(image.im, epeg_pixels_get(image.im, 0, 0, 5, 3));
            ASSERT_TRUE(px.data) << s.name << " " << c.space;
            const size_t bpp = c.bytes.size();
            // Every byte of the 5 x 3 buffer is read: a short buffer shows under AddressSanitizer.
            for (size_t i = 0; i < 15 * bpp; ++i) {
                EXPECT_NEAR(px.data[i], c.bytes[i % bpp], 3) << s.name << " space " << c.space << " byte " << i;
            }
        }
    }
}

// Grey 90 must come out neutral in each layout: equal colour channels, chroma at 128, and in CMYK
// black ink alone, 255 - 90 = 165.
TEST(EpegColorspace, GreyFilesFillEveryColourChannel) {
    Bytes jpeg = libjpegFile(8, 8, 1, JCS_GRAYSCALE, Bytes(64, 90));
    struct Case {
        Epeg_Colorspace space;
        std::vector<int> bytes;
    } cases[] = {{EPEG_GRAY8, {90}},          {EPEG_RGB8, {90, 90, 90}},         {EPEG_ARGB32, {255, 90, 90, 90}},
                 {EPEG_YUV8, {90, 128, 128}}, {EPEG_BGRA8, {90, 90, 90, 255}},    {EPEG_CMYK, {0, 0, 0, 165}}};
    for (const auto& c : cases) {
        Image image(openBytes(jpeg));
        ASSERT_TRUE(image.im);
        epeg_decode_colorspace_set(image.im, c.space);
        Pixels px(image.im, epeg_pixels_get(image.im, 0, 0, 8, 8));
        ASSERT_TRUE(px.data);
        for (size_t i = 0; i < 64 * c.bytes.size(); ++i) EXPECT_NEAR(px.data[i], c.bytes[i % c.bytes.size()], 1) << c.space;
    }
}

// The file stores inverted inks and the CMYK layout gives amounts, so each byte is 255 minus the
// stored one: 200, 100, 50, 255 become 55, 155, 205, 0. Going through RGB would instead move the
// shared part into black, as in the table of the previous test.
TEST(EpegColorspace, CmykFilesGiveInkAmounts) {
    Bytes jpeg = libjpegFile(8, 8, 4, JCS_CMYK, repeated({200, 100, 50, 255}, 64));
    Image image(openBytes(jpeg));
    ASSERT_TRUE(image.im);
    epeg_decode_colorspace_set(image.im, EPEG_CMYK);
    Pixels px(image.im, epeg_pixels_get(image.im, 0, 0, 8, 8));
    ASSERT_TRUE(px.data);
    const int expect[4] = {55, 155, 205, 0};
    for (size_t i = 0; i < 64 * 4; ++i) EXPECT_NEAR(px.data[i], expect[i % 4], 2) << i;
}

// The three buffers stay alive together, so the earlier ones must remain readable after the layout
// and the size of the image change. The last check reads the final byte of the 4 x 4 grey buffer:
// 2.99 + 11.74 + 3.42 is about 18.
TEST(EpegColorspace, SwitchingLayoutAfterDecodingFollows) {
    Bytes jpeg = jpegOf(*tltest::solidPicture(16, 16, 255, 10, 20, 30));
    Image image(openBytes(jpeg));
    ASSERT_TRUE(image.im);
    Pixels rgb(image.im, epeg_pixels_get(image.im, 0, 0, 1, 1));
    ASSERT_TRUE(rgb.data);
    epeg_decode_colorspace_set(image.im, EPEG_BGR8);
    Pixels bgr(image.im, epeg_pixels_get(image.im, 0, 0, 1, 1));
    ASSERT_TRUE(bgr.data);
    EXPECT_EQ(rgb.data[0], bgr.data[2]);
    EXPECT_EQ(rgb.data[2], bgr.data[0]);
    epeg_decode_colorspace_set(image.im, EPEG_GRAY8);
    epeg_decode_size_set(image.im, 4, 4);
    Pixels grey(image.im, epeg_pixels_get(image.im, 0, 0, 4, 4));
    ASSERT_TRUE(grey.data);
    EXPECT_NEAR(grey.data[15], 0.299 * 10 + 0.587 * 20 + 0.114 * 30, 2);
}

// ------------------------------------------------------------ damaged data

TEST(EpegDamaged, DecodingFailuresGiveNullAndAReasonButNoLogLine) {
    Bytes jpeg = jpegOf(*rampPicture(96, 64), 0.9);
    std::mt19937 rng(9);
    // Scramble entropy-coded data only, past the start-of-scan header.
    size_t scan = 0;
    // Finds the start-of-scan marker FF DA. With three components the marker and its header take
    // 14 bytes, so 20 bytes on is inside the coded data.
    for (size_t i = 0; i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) {
            scan = i + 20;
            break;
        }
    }
    ASSERT_GT(scan, 0u);
    Bytes scrambled = jpeg;
    // Random bytes may still decode to some picture, so this case has no required outcome. It
    // checks that decoding returns at all and, through the capture, that nothing is logged.
    for (size_t i = std::max(scan, jpeg.size() / 3); i < jpeg.size() * 2 / 3; ++i) scrambled[i] = uint8_t(rng());
    struct Case {
        const char* name;
        Bytes data;
        bool mustFail;
        const char* reason;
    } cases[] = {
        {"cut in half", Bytes(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(jpeg.size() / 2)), true, "premature end"},
        {"cut near the end", Bytes(jpeg.begin(), jpeg.end() - 30), true, "premature end"},
        {"scrambled", scrambled, false, ""},
    };
    tl::LogCapture capture;
    for (const auto& c : cases) {
        // 96 needs the full decode. 12 x 12 needs 2/8, as 1/8 of the 64 rows would give just 8,
        // and then a resample.
        for (int size : {96, 12}) {
            Image image(openBytes(c.data));
            ASSERT_TRUE(image.im) << c.name;  // the header is intact
            epeg_decode_size_set(image.im, size, size);
            Pixels px(image.im, epeg_pixels_get(image.im, 0, 0, size, size));
            if (c.mustFail) {
                EXPECT_FALSE(px.data) << c.name;
                EXPECT_NE(std::string(epeg_error_get(image.im)).find(c.reason), std::string::npos) << epeg_error_get(image.im);
                // Deliberately wrong starting values, an invalid pointer and a size of 7: after
                // the failed encode both must have been cleared. The pointer must not be read or
                // freed.
                unsigned char* out = reinterpret_cast<unsigned char*>(1);
                int outSize = 7;
                epeg_memory_output_set(image.im, &out, &outSize);
                EXPECT_NE(epeg_encode(image.im), 0);
                EXPECT_EQ(out, nullptr);
                EXPECT_EQ(outSize, 0);
            }
        }
    }
    EXPECT_EQ(capture.count(), 0u) << capture.text();
}

TEST(EpegDamaged, ArithmeticDataThatEndsEarlyIsRefusedAtEverySize) {
    // R and G ramps on a grey-blue field, coded with the arithmetic coder.
    auto ramp = rampPicture(96, 64);
    std::vector<uint8_t> rgb;
    // Copies bytes 1 to 3 of each ARGB pixel, which drops the alpha.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 96; ++x) rgb.insert(rgb.end(), ramp->row(y) + x * 4 + 1, ramp->row(y) + x * 4 + 4);
    // The two files differ in the last argument alone. Entropy coding loses nothing, so both
    // coders carry the same coefficients and the decoded pixels must match byte for byte.
    const Bytes huffman = libjpegFile(96, 64, 3, JCS_RGB, rgb, {}, false, false);
    const Bytes arithmetic = libjpegFile(96, 64, 3, JCS_RGB, rgb, {}, false, true);
    // Half of the entropy-coded data, then the end marker.
    size_t sos = 0;
    for (size_t i = 0; i + 1 < arithmetic.size(); ++i)
        if (arithmetic[i] == 0xFF && arithmetic[i + 1] == 0xDA) sos = i;
    ASSERT_GT(sos, 0u);
    // The two bytes after the marker are the big-endian length of the scan header, counting
    // themselves. A length of 12 puts the first coded byte at sos + 14.
    const size_t data = sos + 2 + (size_t(arithmetic[sos + 2]) << 8 | arithmetic[sos + 3]);
    // Leaves out the closing two-byte marker before halving the coded data, then puts a new one at
    // the end. The cut file thus ends in the regular way, and the shortage has to be noticed from
    // the data itself.
    Bytes cut(arithmetic.begin(), arithmetic.begin() + std::ptrdiff_t(data + (arithmetic.size() - 2 - data) / 2));
    cut.insert(cut.end(), {0xFF, 0xD9});
    tl::LogCapture capture;
    // Asks for 96 x 64 and 12 x 8, exactly 8/8 and 1/8 of the picture, so the comparison sees
    // libjpeg's output without a resample.
    for (int size : {96, 12}) {
        Image sound(openBytes(arithmetic)), same(openBytes(huffman)), damaged(openBytes(cut));
        ASSERT_TRUE(sound.im && same.im && damaged.im);
        for (Epeg_Image* im : {sound.im, same.im, damaged.im}) epeg_decode_size_set(im, size, size * 2 / 3);
        Pixels a(sound.im, epeg_pixels_get(sound.im, 0, 0, size, size * 2 / 3));
        Pixels h(same.im, epeg_pixels_get(same.im, 0, 0, size, size * 2 / 3));
        ASSERT_TRUE(a.data && h.data) << size;
        EXPECT_EQ(std::memcmp(a.data, h.data, size_t(size) * size_t(size * 2 / 3) * 3), 0) << size;
        Pixels d(damaged.im, epeg_pixels_get(damaged.im, 0, 0, size, size * 2 / 3));
        EXPECT_FALSE(d.data) << size;
        EXPECT_NE(std::string(epeg_error_get(damaged.im)).find("arithmetic-coded data ends at MCU row"), std::string::npos)
            << epeg_error_get(damaged.im);
    }
    EXPECT_EQ(capture.count(), 0u) << capture.text();
}

// ------------------------------------------------------------ re-encoding

TEST(EpegEncode, WritesTheScaledPictureAtTheQuality) {
    Bytes jpeg = jpegOf(*rampPicture(320, 240));
    Image image(openBytes(jpeg));
    ASSERT_TRUE(image.im);
    epeg_decode_size_set(image.im, 80, 60);
    // Kept as the reference for both encodes below, which must leave this buffer unchanged.
    Pixels px(image.im, epeg_pixels_get(image.im, 0, 0, 80, 60));
    ASSERT_TRUE(px.data);

    unsigned char* out = nullptr;
    int outSize = 0;
    EXPECT_NE(epeg_encode(image.im), 0);  // no output yet
    // Set once for both qualities. The loop resets out to null after each round, so the check for
    // a result also means something in the second.
    epeg_memory_output_set(image.im, &out, &outSize);
    std::vector<size_t> sizes;
    for (int quality : {30, 95}) {
        epeg_quality_set(image.im, quality);
        ASSERT_EQ(epeg_encode(image.im), 0) << epeg_error_get(image.im);
        ASSERT_TRUE(out);
        ASSERT_GT(outSize, 0);
        tl::BitmapRepPtr rep = tl::decodeJPEG(out, size_t(outSize));
        // The encoded buffer belongs to the caller and is released with free. This comes before
        // the check of rep, so a failed decode does not leak it; rep is read afterwards and so
        // must hold its own pixels.
        std::free(out);
        out = nullptr;
        ASSERT_TRUE(rep);
        EXPECT_EQ(rep->pixelsWide, 80);
        EXPECT_EQ(rep->pixelsHigh, 60);
        EXPECT_EQ(rep->samplesPerPixel, 3);
        int worst = 0;
        for (int y = 0; y < 60; ++y)
            for (int i = 0; i < 80 * 3; ++i)
                worst = std::max(worst, std::abs(int(rep->plane(0)[size_t(y) * rep->bytesPerRow + size_t(i)]) - int(px.data[size_t(y) * 240 + size_t(i)])));
        // Quality 95 must stay within 8 levels of the decoded pixels, while 30 may stray by 40.
        // Together with the size comparison at the end this shows that the quality setting reaches
        // the encoder.
        EXPECT_LE(worst, quality == 95 ? 8 : 40);
        sizes.push_back(size_t(outSize));
    }
    EXPECT_LT(sizes[0], sizes[1]);
}

// No pixels are fetched first, so epeg_encode has to do the decoding itself, with the size and
// layout set on the image. One sample per pixel in the result shows that grey is not widened to
// RGB.
TEST(EpegEncode, GreyDecodesEncodeAsGrey) {
    Bytes jpeg = jpegOf(*rampPicture(64, 64));
    Image image(openBytes(jpeg));
    ASSERT_TRUE(image.im);
    epeg_decode_colorspace_set(image.im, EPEG_GRAY8);
    epeg_decode_size_set(image.im, 16, 16);
    unsigned char* out = nullptr;
    int outSize = 0;
    epeg_memory_output_set(image.im, &out, &outSize);
    ASSERT_EQ(epeg_encode(image.im), 0);
    tl::BitmapRepPtr rep = tl::decodeJPEG(out, size_t(outSize));
    std::free(out);
    ASSERT_TRUE(rep);
    EXPECT_EQ(rep->samplesPerPixel, 1);
    EXPECT_EQ(rep->pixelsWide, 16);
}

// ------------------------------------------------------------ threads

TEST(EpegThreads, IndependentImagesDecodeAlike) {
    Bytes jpeg = jpegOf(*rampPicture(400, 300));
    Bytes broken(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(jpeg.size() / 2));
    // Decoded before the threads start and just read by them, like the two byte arrays.
    Image reference(openBytes(jpeg));
    ASSERT_TRUE(reference.im);
    epeg_decode_size_set(reference.im, 70, 50);
    Pixels expect(reference.im, epeg_pixels_get(reference.im, 0, 0, 70, 50));
    ASSERT_TRUE(expect.data);
    std::atomic<int> same{0}, failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                // Each round opens its own pair of images, so no handle is shared. Failing decodes
                // run among the good ones on purpose: error state shared between images would
                // spoil a good result or hide a failure.
                Image good(openBytes(jpeg)), bad(openBytes(broken));
                epeg_decode_size_set(good.im, 70, 50);
                epeg_decode_size_set(bad.im, 70, 50);
                Pixels a(good.im, epeg_pixels_get(good.im, 0, 0, 70, 50));
                Pixels b(bad.im, epeg_pixels_get(bad.im, 0, 0, 70, 50));
                // The null test comes first so that memcmp never sees a missing buffer. Results
                // are counted in atomics and checked after the join: 6 threads x 10 rounds = 60 of
                // each kind.
                same += a.data && std::memcmp(a.data, expect.data, 70 * 50 * 3) == 0;
                failed += b.data == nullptr;
            }
        });
    }
    // The threads capture locals of this test by reference, so they must all end before the counts
    // are read and the locals go away.
    for (auto& t : threads) t.join();
    EXPECT_EQ(same.load(), 60);
    EXPECT_EQ(failed.load(), 60);
}

} // namespace
