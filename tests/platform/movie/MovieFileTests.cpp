// Movie files through libav: size, duration, the frame at a time, rotation, damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>

#include <zlib.h>

#include "platform/foundation/Log.h"
#include "platform/imageio/ImageIO.h"
#include "platform/movie/MovieFile.h"
#include "support/ClipFixtures.h"
#include "support/HostileSupport.h"
#include "support/MovieFixtures.h"
#include "support/TestSupport.h"

using namespace tl;
using tltest::MovieCodec;
using tltest::MovieSpec;
using Bytes = std::vector<uint8_t>;

namespace {

// The movies are made once for the suite; ffmpeg takes a moment per file.
class MovieFileTest : public testing::Test {
protected:
    // Runs once before the first test, when no fixture object exists yet, so what it makes has to
    // live in static members.
    static void SetUpTestSuite() {
        dir = new tltest::TempDir;
        h264 = dir->file("h264.mp4");
        mjpeg = dir->file("mjpeg.mov");
        rotated = dir->file("rotated.mp4");
        // The chain stops at the first movie that cannot be written and leaves made false, which
        // SetUp then turns into a failure of each test in the fixture. The h264 spec names only
        // its frame count; the tests below rely on the remaining defaults being 64 x 48 at 25
        // frames a second.
        made = tltest::writeTestMovie(h264, {.frames = 30}) &&
               tltest::writeTestMovie(mjpeg, {.frames = 20, .width = 48, .height = 32, .fps = 10,
                                              .codec = MovieCodec::MjpegMov}) &&
               tltest::writeTestMovie(rotated, {.frames = 6, .rotate = 90});
    }
    static void TearDownTestSuite() { delete dir; }
    void SetUp() override { ASSERT_TRUE(made) << "ffmpeg could not make the test movies"; }

    // Shared by all tests of the fixture, which only read these movies. A test that needs a
    // damaged file writes an altered copy into a directory of its own.
    static inline tltest::TempDir* dir = nullptr;
    static inline std::string h264, mjpeg, rotated;
    static inline bool made = false;
};

// Pixels are four bytes with alpha first, so the colour is in bytes 1 to 3 and alpha is ignored
// here. The limit of 40 leaves room for lossy coding, which does not give back an exact black.
bool dark(const Picture& p, int x, int y) {
    const uint8_t* px = p.row(y) + size_t(x) * 4;
    return px[1] < 40 && px[2] < 40 && px[3] < 40;
}

} // namespace

TEST_F(MovieFileTest, SizesDurationsAndEveryFrameInOrder) {
    struct Case {
        std::string* path;
        // Width and height are those of the upright picture: the rotated movie is coded as 64 x 48
        // and must report 48 x 64.
        int frames, fps, w, h;
    } cases[] = {{&h264, 30, 25, 64, 48}, {&mjpeg, 20, 10, 48, 32}, {&rotated, 6, 25, 48, 64}};
    for (const auto& c : cases) {
        SCOPED_TRACE(*c.path);
        auto movie = MovieFile::open(*c.path);
        ASSERT_TRUE(movie);
        EXPECT_EQ(movie->naturalWidth(), c.w);
        EXPECT_EQ(movie->naturalHeight(), c.h);
        // The duration counts the last frame's full display time: 30 frames at 25 a second last
        // 1.2 s, not the 1.16 s at which the last one starts.
        EXPECT_NEAR(movie->duration().seconds(), double(c.frames) / c.fps, 1e-6);
        EXPECT_NEAR(movie->frameRate(), c.fps, 1e-6);
        for (int i = 0; i < c.frames; ++i) {
            // The start of the frame, its middle and just before the next one all show it.
            for (auto [value, scale] : {std::pair<int64_t, int64_t>{i, c.fps}, {4 * i + 2, 4 * c.fps}, {4 * i + 3, 4 * c.fps}}) {
                // With i = 3 at 25 frames a second the three times are 3/25, 14/100 and 15/100.
                // Frame 3 is on show from 12/100 up to 16/100, so rounding to the nearest frame
                // would wrongly give frame 4 for the last of them.
                auto pic = movie->frameAtTime(makeTime(value, scale));
                ASSERT_TRUE(pic) << i;
                EXPECT_EQ(pic->width(), c.w);
                EXPECT_EQ(pic->height(), c.h);
                // The number read back from the picture counts from 1, while i counts from 0.
                EXPECT_EQ(tltest::clipFrameOfPicture(*pic), i + 1) << "time " << value << "/" << scale;
            }
        }
    }
}

TEST_F(MovieFileTest, SeekingAnyWayGivesTheFramesOfAStraightDecode) {
    for (const std::string* path : {&h264, &mjpeg}) {
        auto straight = MovieFile::open(*path);
        ASSERT_TRUE(straight);
        // Duration times rate is a floating-point product that can land just below the whole
        // number, so it is rounded; a plain cast could lose a frame.
        const int frames = int(std::lround(straight->duration().seconds() * straight->frameRate()));
        const int fps = int(std::lround(straight->frameRate()));
        std::vector<PicturePtr> reference;
        for (int i = 0; i < frames; ++i) reference.push_back(straight->frameAtTime(makeTime(i, fps)));
        std::vector<int> order(static_cast<size_t>(frames));
        // Each request now lies before the previous one, so the decoder cannot simply run on: for
        // 30 frames the order starts 29, 28, 27 and ends at 0.
        for (int i = 0; i < frames; ++i) order[size_t(i)] = frames - 1 - i;  // backwards
        std::mt19937 rng(11);
        // The fixed seed gives the same order in each run, so a failure can be repeated. Frames
        // may come up twice or not at all here; the backwards pass has already asked for each one.
        for (int i = 0; i < frames; ++i) order.push_back(int(rng() % unsigned(frames)));  // anywhere
        // A second reader of the same file, so that its answers owe nothing to the position or
        // buffers of the one that made the reference.
        auto movie = MovieFile::open(*path);
        for (int i : order) {
            auto pic = movie->frameAtTime(makeTime(i, fps));
            ASSERT_TRUE(pic && reference[size_t(i)]) << *path << " frame " << i;
            // Must stop the test on a mismatch, because the comparison below reads as many bytes
            // from the reference as the new picture has.
            ASSERT_EQ(pic->byteCount(), reference[size_t(i)]->byteCount());
            EXPECT_TRUE(std::equal(pic->data(), pic->data() + pic->byteCount(), reference[size_t(i)]->data()))
                << *path << " frame " << i;
        }
    }
}

TEST_F(MovieFileTest, RotationTagTurnsThePictureAsAViewerShowsIt) {
    // The coded frames have their block top left; with the tag, a viewer (ffmpeg itself) shows it
    // bottom left in an upright 48 x 64 picture.
    auto movie = MovieFile::open(rotated);
    ASSERT_TRUE(movie);
    // Moving the block from top left to bottom left is a quarter turn anticlockwise, which is 270
    // degrees clockwise.
    EXPECT_EQ(movie->rotation(), 270);
    auto pic = movie->frameAtTime(makeTime(5, 25));  // a bright frame
    ASSERT_TRUE(pic);
    // The four probes sit two pixels in from the corners of the 48 x 64 picture. Only the bottom
    // left may be dark, which rules out the other turns as well as a missing one.
    EXPECT_TRUE(dark(*pic, 2, 61));
    EXPECT_FALSE(dark(*pic, 2, 2));
    EXPECT_FALSE(dark(*pic, 45, 2));
    EXPECT_FALSE(dark(*pic, 45, 61));
    auto plain = MovieFile::open(h264)->frameAtTime(makeTime(5, 25));
    // The movie without a tag has its block top left, which shows that the dark corner above was
    // moved by the rotation.
    EXPECT_TRUE(dark(*plain, 2, 2));

    auto p = tltest::patternPicture(3, 2);
    for (int deg : {90, 180, 270}) {
        auto back = p;
        // Four equal turns add up to whole circles, 360, 720 or 1080 degrees, so the pixels must
        // come back exactly. An odd number of quarter turns swaps the sides of the 3 x 2 picture
        // on the way.
        for (int turns = 0; turns < 4; ++turns) back = rotatedPicture(*back, deg);
        EXPECT_TRUE(std::equal(back->data(), back->data() + back->byteCount(), p->data())) << deg;
    }
    // The round trip above would also pass if nothing were turned at all; the swapped side shows
    // that a single turn does its work.
    EXPECT_EQ(rotatedPicture(*p, 90)->width(), 2);
}

TEST_F(MovieFileTest, TimesOutsideTheMovieGiveNothing) {
    auto movie = MovieFile::open(h264);
    ASSERT_TRUE(movie);
    // The end is exclusive: 30/25 and 6/5 are both exactly 1.2 s, the duration. The others are far
    // past the end, negative, or have a scale of zero or less. The INT64_MAX values would overflow
    // if they were multiplied in 64 bits while converting between scales.
    for (TimePair t : {makeTime(30, 25), makeTime(6, 5), makeTime(1000000, 25), makeTime(-1, 25), makeTime(5, 0),
                       makeTime(5, -25), makeTime(INT64_MAX, 1), makeTime(INT64_MAX, 25)}) {
        // A new capture for each time, so the count below belongs to this one request: a refusal
        // leaves exactly one log entry.
        tl::LogCapture log;
        EXPECT_FALSE(movie->frameAtTime(t)) << t.timeValue << "/" << t.timeScale;
        EXPECT_EQ(log.count(), 1u);
    }
    EXPECT_TRUE(movie->frameAtTime(makeTime(29, 25)));  // the last frame
}

TEST_F(MovieFileTest, DamagedAndForeignFilesAreRefused) {
    tltest::TempDir local;
    Bytes mp4 = tltest::readFile(h264);
    // An MP4 written the usual way has its index at the end, so the first half alone has frame
    // data but nothing to find it by.
    tltest::writeFile(local.file("cut.mp4"), Bytes(mp4.begin(), mp4.begin() + long(mp4.size() / 2)));
    std::mt19937 rng(3);
    Bytes noise(5000);
    for (auto& b : noise) b = uint8_t(rng());
    tltest::writeFile(local.file("noise.mov"), noise);
    Bytes flipped = mp4;
    // The first third stays intact and after it every seventh byte changes; XOR with a mask that
    // is not zero cannot leave a byte as it was.
    for (size_t i = flipped.size() / 3; i < flipped.size(); i += 7) flipped[i] ^= 0x5A;
    tltest::writeFile(local.file("flipped.mp4"), flipped);
    // A valid media file with no video in it, so opening has to look for a picture stream and not
    // just a known format.
    ASSERT_TRUE(tltest::writeAudioOnlyMovie(local.file("sound.wav")));
    std::filesystem::create_directory(local.file("folder.mov"));
    for (const std::string name : {"cut.mp4", "noise.mov", "sound.wav", "folder.mov", "missing.mov"}) {
        tl::LogCapture log;
        EXPECT_FALSE(MovieFile::open(local.file(name))) << name;
        EXPECT_EQ(log.count(), 1u) << name << ": " << log.text();
    }
    // A damaged stream may open; every frame asked of it is a picture or nothing, never a crash.
    tl::LogCapture log;
    EXPECT_FALSE(MovieFile::open(""));
    if (auto movie = MovieFile::open(local.file("flipped.mp4")))
        for (int i : {0, 29, 10, 3, 20}) {
            // The times jump forwards and backwards, so the damaged data is reached by seeking as
            // well as by reading on.
            auto pic = movie->frameAtTime(makeTime(i, 25));
            if (pic) {
                EXPECT_EQ(pic->width(), 64);
            }
        }

    // With the index in front, a cut file opens; frames past the cut give nothing.
    const std::string fast = local.file("fast.mov");
    ASSERT_TRUE(tltest::writeTestMovie(fast, {.frames = 20, .codec = MovieCodec::MjpegMov, .faststart = true}));
    Bytes mov = tltest::readFile(fast);
    // Overwrites the movie with its own first half, which was read into memory beforehand. Of the
    // 20 frames, number 1 lies well before the cut and number 18 well after it.
    tltest::writeFile(fast, Bytes(mov.begin(), mov.begin() + long(mov.size() / 2)));
    auto cut = MovieFile::open(fast);
    ASSERT_TRUE(cut);
    auto first = cut->frameAtTime(makeTime(1, 25));
    ASSERT_TRUE(first);
    EXPECT_EQ(tltest::clipFrameOfPicture(*first), 2);
    EXPECT_FALSE(cut->frameAtTime(makeTime(18, 25)));
}

namespace {

// A PNG of one colour.
Bytes solidPNG(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    Bytes png;
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(encodePNG(*tltest::solidPicture(w, h, 255, r, g, b), png));
    return png;
}

// The PNG with its header now declaring w x h, under a fresh checksum.
Bytes declaring(Bytes png, uint32_t w, uint32_t h) {
    for (int i = 0; i < 4; ++i) {
        // Width is at byte 16 and height at byte 20, both with the high byte first: 16000 is
        // 0x3E80 and is stored as 00 00 3E 80.
        png[16 + size_t(i)] = uint8_t(w >> (24 - 8 * i));
        png[20 + size_t(i)] = uint8_t(h >> (24 - 8 * i));
    }
    // The checksum covers the chunk type at byte 12 and the 13 data bytes after it, 17 in all, and
    // is stored right behind them at byte 29. With the old value a decoder could reject the header
    // for its checksum, and the declared size would not be put to the test.
    const uint32_t crc = uint32_t(crc32(0, png.data() + 12, 17));
    for (int i = 0; i < 4; ++i) png[29 + size_t(i)] = uint8_t(crc >> (24 - 8 * i));
    return png;
}

} // namespace

TEST(MovieFileBounds, DeclaredSizesCostMemoryOnlyAsTheStreamCodesThem) {
    const Bytes sound = solidPNG(16, 16, 200, 10, 10);
    // The pixel data is still that of 16 x 16, so the file stays tiny, while a four-byte picture
    // of the declared size would take 1,024,000,000 bytes.
    const Bytes huge = declaring(sound, 16000, 16000);
    struct Case {
        const char* name;
        int containerW, containerH;  // what the container declares
        std::vector<Bytes> frames;
        // Opening depends on the first frame as well as the container: a small container with a
        // huge first frame is refused, while a huge second frame is met only after the movie has
        // opened.
        bool opens;
    } cases[] = {
        {"PNG frames of 16000 x 16000", 16000, 16000, {huge, huge}, false},
        {"PNG frames of 8000 x 8000", 8000, 8000, {declaring(sound, 8000, 8000), declaring(sound, 8000, 8000)}, false},
        {"a 16 x 16 stream whose frames declare 16000 x 16000", 16, 16, {huge, huge}, false},
        {"a 16 x 16 stream whose second frame declares 16000 x 16000", 16, 16, {sound, huge}, true},
    };
    tltest::TempDir dir;
    for (const Case& c : cases) {
        const std::string path = dir.file("bomb.mov");
        ASSERT_TRUE(tltest::writePacketMovie(path, "mov", "png", c.containerW, c.containerH, c.frames));
        const std::string label = std::string(c.name) + " (" + std::to_string(tltest::readFile(path).size()) + " bytes)";
        tltest::expectSmallPeak(
            [&] {
                tl::LogCapture log;
                auto movie = MovieFile::open(path);
                EXPECT_EQ(bool(movie), c.opens) << c.name << ": " << log.text();
                EXPECT_EQ(log.count(), c.opens ? 0u : 1u) << c.name << ": " << log.text();
                // Leaves only the lambda; for the refused movies there is nothing more to check.
                if (!movie) return;
                auto first = movie->frameAtTime(makeTime(0, 25));
                ASSERT_TRUE(first) << c.name;
                EXPECT_EQ(first->width(), 16);
                // The frame that declares more than the stream codes is never decoded at that size.
                auto second = movie->frameAtTime(makeTime(1, 25));
                // Either no picture or one of the stream's size will do.
                if (second) EXPECT_EQ(second->width(), 16) << c.name;
            },
            label);
    }
}

TEST(MovieFileBounds, PicturePerPacketMoviesDecodeOnAFewFrameBuffers) {
    // Twenty flat frames of 1500 x 1500 in PNG: with a frame thread per core, each would hold one.
    std::vector<Bytes> frames;
    // Red tells the frames apart: frame i has 10 * i, at most 190, which fits a byte. Decoded at
    // four bytes a pixel each frame takes 9,000,000 bytes, so holding all twenty would take 180
    // MB.
    for (int i = 0; i < 20; ++i) frames.push_back(solidPNG(1500, 1500, uint8_t(10 * i), 90, 200));
    tltest::TempDir dir;
    const std::string path = dir.file("flat.mov");
    ASSERT_TRUE(tltest::writePacketMovie(path, "mov", "png", 1500, 1500, frames));
    tltest::expectSmallPeak(
        [&] {
            auto movie = MovieFile::open(path);
            ASSERT_TRUE(movie);
            auto pic = movie->frameAtTime(makeTime(12, 25));
            ASSERT_TRUE(pic);
            const uint8_t* px = pic->row(700) + 700 * 4;
            // Skips alpha and compares red, green and blue exactly, which PNG allows because it is
            // lossless. Red 120 is frame 12.
            EXPECT_EQ(std::vector<int>(px + 1, px + 4), (std::vector<int>{120, 90, 200}));
        },
        "frame 12 of twenty PNG frames of 1500 x 1500");
}

TEST(MovieFileBounds, PlaylistsAndScriptsNamingOtherFilesAreRefused) {
    tltest::TempDir dir;
    const std::string movie = dir.file("real.mov");
    const Bytes frame = solidPNG(32, 24, 30, 160, 90);
    ASSERT_TRUE(tltest::writePacketMovie(movie, "mov", "png", 32, 24, {frame, frame, frame}));
    // The movie opens by its own name, so the refusals below come from the lists and not from the
    // file they point to.
    ASSERT_TRUE(MovieFile::open(movie));
    // A concat script under a movie's extension: libav can recognise formats by content, so the
    // name alone does not keep it out.
    tltest::writeFile(dir.file("list.mov"), [&] {
        const std::string text = "ffconcat version 1.0\nfile '" + movie + "'\n";
        return Bytes(text.begin(), text.end());
    }());
    tltest::writeFile(dir.file("list.m3u8"), [&] {
        const std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n" + movie +
                                 "\n#EXT-X-ENDLIST\n";
        return Bytes(text.begin(), text.end());
    }());
    for (const char* name : {"list.mov", "list.m3u8"}) {
        tl::LogCapture log;
        EXPECT_FALSE(MovieFile::open(dir.file(name))) << name;
        EXPECT_EQ(log.count(), 1u) << name << ": " << log.text();
    }
    // A colon in the name is part of the name, not a protocol.
    const std::string colon = dir.file("concat:real.mov");
    tltest::writeFile(colon, tltest::readFile(movie));
    auto opened = MovieFile::open(colon);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->naturalWidth(), 32);
}
