// Movie files through libav: size, duration, the frame at a time, rotation, damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>

#include "platform/foundation/Log.h"
#include "platform/movie/MovieFile.h"
#include "support/ClipFixtures.h"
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
    static void SetUpTestSuite() {
        dir = new tltest::TempDir;
        h264 = dir->file("h264.mp4");
        mjpeg = dir->file("mjpeg.mov");
        rotated = dir->file("rotated.mp4");
        made = tltest::writeTestMovie(h264, {.frames = 30}) &&
               tltest::writeTestMovie(mjpeg, {.frames = 20, .width = 48, .height = 32, .fps = 10,
                                              .codec = MovieCodec::MjpegMov}) &&
               tltest::writeTestMovie(rotated, {.frames = 6, .rotate = 90});
    }
    static void TearDownTestSuite() { delete dir; }
    void SetUp() override { ASSERT_TRUE(made) << "ffmpeg could not make the test movies"; }

    static inline tltest::TempDir* dir = nullptr;
    static inline std::string h264, mjpeg, rotated;
    static inline bool made = false;
};

bool dark(const Picture& p, int x, int y) {
    const uint8_t* px = p.row(y) + size_t(x) * 4;
    return px[1] < 40 && px[2] < 40 && px[3] < 40;
}

} // namespace

TEST_F(MovieFileTest, SizesDurationsAndEveryFrameInOrder) {
    struct Case {
        std::string* path;
        int frames, fps, w, h;
    } cases[] = {{&h264, 30, 25, 64, 48}, {&mjpeg, 20, 10, 48, 32}, {&rotated, 6, 25, 48, 64}};
    for (const auto& c : cases) {
        SCOPED_TRACE(*c.path);
        auto movie = MovieFile::open(*c.path);
        ASSERT_TRUE(movie);
        EXPECT_EQ(movie->naturalWidth(), c.w);
        EXPECT_EQ(movie->naturalHeight(), c.h);
        EXPECT_NEAR(movie->duration().seconds(), double(c.frames) / c.fps, 1e-6);
        EXPECT_NEAR(movie->frameRate(), c.fps, 1e-6);
        for (int i = 0; i < c.frames; ++i) {
            // The start of the frame, its middle and just before the next one all show it.
            for (auto [value, scale] : {std::pair<int64_t, int64_t>{i, c.fps}, {4 * i + 2, 4 * c.fps}, {4 * i + 3, 4 * c.fps}}) {
                auto pic = movie->frameAtTime(makeTime(value, scale));
                ASSERT_TRUE(pic) << i;
                EXPECT_EQ(pic->width(), c.w);
                EXPECT_EQ(pic->height(), c.h);
                EXPECT_EQ(tltest::clipFrameOfPicture(*pic), i + 1) << "time " << value << "/" << scale;
            }
        }
    }
}

TEST_F(MovieFileTest, SeekingAnyWayGivesTheFramesOfAStraightDecode) {
    for (const std::string* path : {&h264, &mjpeg}) {
        auto straight = MovieFile::open(*path);
        ASSERT_TRUE(straight);
        const int frames = int(std::lround(straight->duration().seconds() * straight->frameRate()));
        const int fps = int(std::lround(straight->frameRate()));
        std::vector<PicturePtr> reference;
        for (int i = 0; i < frames; ++i) reference.push_back(straight->frameAtTime(makeTime(i, fps)));
        std::vector<int> order(static_cast<size_t>(frames));
        for (int i = 0; i < frames; ++i) order[size_t(i)] = frames - 1 - i;  // backwards
        std::mt19937 rng(11);
        for (int i = 0; i < frames; ++i) order.push_back(int(rng() % unsigned(frames)));  // anywhere
        auto movie = MovieFile::open(*path);
        for (int i : order) {
            auto pic = movie->frameAtTime(makeTime(i, fps));
            ASSERT_TRUE(pic && reference[size_t(i)]) << *path << " frame " << i;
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
    EXPECT_EQ(movie->rotation(), 270);
    auto pic = movie->frameAtTime(makeTime(5, 25));  // a bright frame
    ASSERT_TRUE(pic);
    EXPECT_TRUE(dark(*pic, 2, 61));
    EXPECT_FALSE(dark(*pic, 2, 2));
    EXPECT_FALSE(dark(*pic, 45, 2));
    EXPECT_FALSE(dark(*pic, 45, 61));
    auto plain = MovieFile::open(h264)->frameAtTime(makeTime(5, 25));
    EXPECT_TRUE(dark(*plain, 2, 2));

    auto p = tltest::patternPicture(3, 2);
    for (int deg : {90, 180, 270}) {
        auto back = p;
        for (int turns = 0; turns < 4; ++turns) back = rotatedPicture(*back, deg);
        EXPECT_TRUE(std::equal(back->data(), back->data() + back->byteCount(), p->data())) << deg;
    }
    EXPECT_EQ(rotatedPicture(*p, 90)->width(), 2);
}

TEST_F(MovieFileTest, TimesOutsideTheMovieGiveNothing) {
    auto movie = MovieFile::open(h264);
    ASSERT_TRUE(movie);
    for (TimePair t : {makeTime(30, 25), makeTime(6, 5), makeTime(1000000, 25), makeTime(-1, 25), makeTime(5, 0),
                       makeTime(5, -25), makeTime(INT64_MAX, 1), makeTime(INT64_MAX, 25)}) {
        tl::LogCapture log;
        EXPECT_FALSE(movie->frameAtTime(t)) << t.timeValue << "/" << t.timeScale;
        EXPECT_EQ(log.count(), 1u);
    }
    EXPECT_TRUE(movie->frameAtTime(makeTime(29, 25)));  // the last frame
}

TEST_F(MovieFileTest, DamagedAndForeignFilesAreRefused) {
    tltest::TempDir local;
    Bytes mp4 = tltest::readFile(h264);
    tltest::writeFile(local.file("cut.mp4"), Bytes(mp4.begin(), mp4.begin() + long(mp4.size() / 2)));
    std::mt19937 rng(3);
    Bytes noise(5000);
    for (auto& b : noise) b = uint8_t(rng());
    tltest::writeFile(local.file("noise.mov"), noise);
    Bytes flipped = mp4;
    for (size_t i = flipped.size() / 3; i < flipped.size(); i += 7) flipped[i] ^= 0x5A;
    tltest::writeFile(local.file("flipped.mp4"), flipped);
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
            auto pic = movie->frameAtTime(makeTime(i, 25));
            if (pic) {
                EXPECT_EQ(pic->width(), 64);
            }
        }

    // With the index in front, a cut file opens; frames past the cut give nothing.
    const std::string fast = local.file("fast.mov");
    ASSERT_TRUE(tltest::writeTestMovie(fast, {.frames = 20, .codec = MovieCodec::MjpegMov, .faststart = true}));
    Bytes mov = tltest::readFile(fast);
    tltest::writeFile(fast, Bytes(mov.begin(), mov.begin() + long(mov.size() / 2)));
    auto cut = MovieFile::open(fast);
    ASSERT_TRUE(cut);
    auto first = cut->frameAtTime(makeTime(1, 25));
    ASSERT_TRUE(first);
    EXPECT_EQ(tltest::clipFrameOfPicture(*first), 2);
    EXPECT_FALSE(cut->frameAtTime(makeTime(18, 25)));
}
