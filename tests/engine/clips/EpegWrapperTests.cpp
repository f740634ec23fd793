// The reduced-size JPEG loader, the thumbnail maker and the JPEG saver.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/clips/EpegWrapper.h"
#include "platform/foundation/Log.h"
#include "platform/imageio/ImageIO.h"
#include "support/JpegFixtures.h"
#include "support/TestSupport.h"

using namespace tl;
using tltest::TempDir;

namespace {

// Writes small pictures into a temporary folder and checks what comes back from loading, shrinking
// and saving them. EpegWrapper::imageWithPath loads a JPEG at the size coverSize computes, reports
// the file's real size through two outputs, and answers with ARGB pixels or nothing. makeThumbPict
// also takes other formats, with a different sizing rule, and saveNSImageToJpegFile writes JPEG
// files. Logging is part of the contract here: a successful load is silent and a refused one
// leaves exactly one line.
std::string writeJpeg(const TempDir& dir, const std::string& name, const Picture& pic, double q = 0.9) {
    Bytes jpeg;
    // This is EXPECT and not ASSERT because a fatal assertion can only be used in a function
    // returning void.
    EXPECT_TRUE(encodeJPEG(pic, q, jpeg));
    tltest::writeFile(dir.file(name), jpeg);
    return dir.file(name);
}

// Builds raw samples from one pixel: the 4 bytes of a CMYK pixel repeated 1200 times fill a 40 x
// 30 picture.
std::vector<uint8_t> repeated(std::vector<uint8_t> px, int n) {
    std::vector<uint8_t> out;
    for (int i = 0; i < n; ++i) out.insert(out.end(), px.begin(), px.end());
    return out;
}

} // namespace

TEST(EpegWrapper, CoverBoxTable) {
    struct Case {
        int w, h;
        double bw, bh;
        int outW, outH;
    } cases[] = {
        {800, 600, 60, 60, 80, 60},     // the height decides
        {300, 400, 100, 50, 100, 133},  // the width decides, 133.3 truncated
        {400, 300, 600, 600, 800, 600}, // smaller than the box: decoded whole, then enlarged
        {1920, 1080, 600, 600, 1066, 600},
        {64, 64, 64, 64, 64, 64},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " into " << c.bw << "x" << c.bh);
        // The larger of the two ratios scales both sides, so the box is covered and one side may
        // stick out. For 1920 x 1080 into 600 x 600 that is 600 / 1080, and the width 1066.67 is
        // cut to 1066.
        auto coverage = EpegWrapper::coverSize(c.w, c.h, Size{c.bw, c.bh});
        EXPECT_EQ(coverage.width, c.outW);
        EXPECT_EQ(coverage.height, c.outH);
        // The same file name is overwritten for each case, so a loader that remembered pictures by
        // path alone would return the wrong size.
        auto path = writeJpeg(dir, "p.jpg", *tltest::solidPicture(c.w, c.h, 255, 200, 120, 40));
        int rw = -1, rh = -1;
        tl::LogCapture log;
        auto pic = EpegWrapper::imageWithPath(path, Size{c.bw, c.bh}, &rw, &rh);
        ASSERT_TRUE(pic);
        EXPECT_EQ(log.count(), 0u) << log.text();
        EXPECT_EQ(pic->width(), c.outW);
        EXPECT_EQ(pic->height(), c.outH);
        EXPECT_EQ(rw, c.w);
        EXPECT_EQ(rh, c.h);
        // Pixels are 4 bytes with alpha first. Alpha must be exact, while the colours get a
        // tolerance because JPEG is lossy.
        const uint8_t* mid = pic->row(pic->height() / 2) + size_t(pic->width() / 2) * 4;
        EXPECT_EQ(mid[0], 255);
        EXPECT_NEAR(mid[1], 200, 4);
        EXPECT_NEAR(mid[2], 120, 4);
        EXPECT_NEAR(mid[3], 40, 4);
    }
}

TEST(EpegWrapper, GreyAndCmykFilesComeOutAsArgb) {
    TempDir dir;
    tltest::writeFile(dir.file("grey.jpg"), tltest::libjpegFile(40, 30, 1, JCS_GRAYSCALE, std::vector<uint8_t>(1200, 90)));
    // The samples are stored with 255 meaning no ink, so a fourth channel of 255 leaves red, green
    // and blue equal to the first three. Reading them the other way round would give black.
    tltest::writeFile(dir.file("cmyk.jpg"),
                      tltest::libjpegFile(40, 30, 4, JCS_CMYK, repeated({200, 100, 50, 255}, 1200)));
    struct Case {
        const char* file;
        uint8_t r, g, b;
    } cases[] = {{"grey.jpg", 90, 90, 90}, {"cmyk.jpg", 200, 100, 50}};
    for (const auto& c : cases) {
        int rw = -1, rh = -1;
        auto pic = EpegWrapper::imageWithPath(dir.file(c.file), Size{20, 20}, &rw, &rh);
        ASSERT_TRUE(pic) << c.file;
        // 40 x 30 covers 20 x 20 at a scale of 2 / 3, and the width 26.67 is truncated to 26.
        EXPECT_EQ(pic->width(), 26) << c.file;
        EXPECT_EQ(pic->height(), 20) << c.file;
        EXPECT_EQ(rw, 40);
        const uint8_t* p = pic->row(10) + 13 * 4;
        EXPECT_EQ(p[0], 255) << c.file;
        EXPECT_NEAR(p[1], c.r, 3) << c.file;
        EXPECT_NEAR(p[2], c.g, 3) << c.file;
        EXPECT_NEAR(p[3], c.b, 3) << c.file;
    }
}

TEST(EpegWrapper, RefusesWhatIsNotAReadableJpegWithOneLine) {
    TempDir dir;
    Bytes png;
    ASSERT_TRUE(encodePNG(*tltest::patternPicture(30, 20), png));
    tltest::writeFile(dir.file("p.png"), png);
    auto jpegPath = writeJpeg(dir, "whole.jpg", *tltest::patternPicture(200, 150));
    Bytes jpeg = tltest::readFile(jpegPath);
    // A third of the file still holds the header, so the size can be read before the pixels fail.
    // That is why this case reports 200 x 150 while the ones failing earlier leave the outputs at
    // -1.
    tltest::writeFile(dir.file("cut.jpg"), Bytes(jpeg.begin(), jpeg.begin() + long(jpeg.size() / 3)));
    std::filesystem::create_directory(dir.file("folder.jpg"));
    struct Case {
        std::string path;
        const char* line;
        int realW, realH;  // what the outputs hold afterwards
    } cases[] = {
        {dir.file("p.png"), "unable to create epeg image for path", -1, -1},
        {dir.file("folder.jpg"), "invalid path", -1, -1},
        {dir.file("missing.jpg"), "invalid path", -1, -1},
        {"", "invalid path", -1, -1},
        {dir.file("cut.jpg"), "epeg_pixels_get() returned NULL", 200, 150},
    };
    for (const auto& c : cases) {
        int rw = -1, rh = -1;
        tl::LogCapture log;
        EXPECT_FALSE(EpegWrapper::imageWithPath(c.path, Size{50, 50}, &rw, &rh)) << c.path;
        // Checking the count as well as the text ensures that one failure is not logged again at a
        // second level.
        EXPECT_EQ(log.count(), 1u) << c.path << ": " << log.text();
        EXPECT_TRUE(log.contains(c.line)) << log.text();
        EXPECT_EQ(rw, c.realW) << c.path;
        EXPECT_EQ(rh, c.realH) << c.path;
    }
    // A box that is no size is refused after the real size was read.
    int rw = -1, rh = -1;
    // NaN compares false with everything, so a plain test for "zero or less" would let it through;
    // the huge box must be stopped before memory is requested for it.
    for (Size box : {Size{0, 10}, Size{-5, 5}, Size{1e12, 1e12}, Size{std::nan(""), 4}}) {
        tl::LogCapture log;
        EXPECT_FALSE(EpegWrapper::imageWithPath(jpegPath, box, &rw, &rh));
        EXPECT_EQ(log.count(), 1u);
        EXPECT_EQ(rw, 200);
    }
}

// The sizing depends on the file format. The 256 x 128 JPEG is scaled by the larger ratio, 64 /
// 128, to 128 x 64, while the PNG is squeezed to 64 x 64. Callers must read the size from the
// result.
TEST(EpegWrapper, ThumbnailsOfJpegAndOtherFiles) {
    TempDir dir;
    Bytes png;
    ASSERT_TRUE(encodePNG(*tltest::patternPicture(300, 100), png));
    tltest::writeFile(dir.file("wide.png"), png);
    auto jpeg = writeJpeg(dir, "wide.jpg", *tltest::patternPicture(256, 128));
    auto fromPng = makeThumbPict(dir.file("wide.png"), 64, 64);
    ASSERT_TRUE(fromPng);
    EXPECT_EQ(fromPng->width(), 64);  // exactly the box: the aspect ratio is not kept
    EXPECT_EQ(fromPng->height(), 64);
    auto fromJpeg = makeThumbPict(jpeg, 64, 64);
    ASSERT_TRUE(fromJpeg);
    EXPECT_EQ(fromJpeg->width(), 128);  // covers the box
    EXPECT_EQ(fromJpeg->height(), 64);
    tl::LogCapture log;
    EXPECT_FALSE(makeThumbPict(dir.file("missing.png"), 64, 64));
}

TEST(EpegWrapper, SavesJpegAtomicallyOverAnOldFile) {
    TempDir dir;
    const std::string path = dir.file("out.jpg");
    // An existing file forces the save to replace something, and its three bytes are no picture,
    // so decoding succeeds only if they are gone.
    tltest::writeFile(path, Bytes{'o', 'l', 'd'});
    auto pic = tltest::solidPicture(50, 40, 255, 10, 200, 30);
    ASSERT_TRUE(saveNSImageToJpegFile(*pic, path, 0.8));
    auto back = decodeImageFile(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pixelsWide, 50);
    EXPECT_EQ(back->pixelsHigh, 40);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // no temporary file left

    tl::LogCapture log;
    EXPECT_FALSE(saveNSImageToJpegFile(*pic, dir.file("no/such/folder/out.jpg"), 0.8));
    // An empty picture cannot be encoded, and this has to be noticed before the target is
    // replaced, because the path still holds the good JPEG from above.
    EXPECT_FALSE(saveNSImageToJpegFile(Picture(), path, 0.8));
    EXPECT_TRUE(decodeImageFile(path));  // the good file stays
}
