// The engine's movie functions and the tile makers of movie tiles.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/clips/TLMovieFunctions.h"
#include "engine/clips/TLTilePictures.h"
#include "engine/clips/TLVideoClipFunctios.h"
#include "platform/foundation/Log.h"
#include "support/ClipFixtures.h"
#include "support/MovieFixtures.h"
#include "support/TestSupport.h"

using namespace tl;

namespace {

// Runs the movie functions against one short test movie, made once for the suite and shared by its
// tests: 30 frames of 64 x 48 at 25 per second. Each frame's picture carries a number counted from
// 1, so a time of n/25 is expected to show n + 1. The tests go from opening the movie and fetching
// frames, through library and output tiles, to several threads reading at once. The temporary
// folder lives until the suite ends, and tests may add files to it but must not change the movie.
class MovieFunctions : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new tltest::TempDir;
        movie = dir->file("m.mp4");
        made = tltest::writeTestMovie(movie, {.frames = 30, .width = 64, .height = 48});
    }
    static void TearDownTestSuite() { delete dir; }
    // Checking here makes each test fail with this message and skips its body, so no test runs on
    // a movie that was not made.
    void SetUp() override { ASSERT_TRUE(made) << "ffmpeg could not make the test movie"; }

    static inline tltest::TempDir* dir = nullptr;
    static inline std::string movie;
    static inline bool made = false;
};

} // namespace

TEST_F(MovieFunctions, OpenPropertiesAndFrames) {
    TimePair duration{-1, -1, 0};
    int w = -1, h = -1;
    auto m = openVideoAndGetProperties(movie, &duration, &w, &h);
    ASSERT_TRUE(m);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
    // 30 frames at 25 per second last 1.2 seconds.
    EXPECT_NEAR(duration.seconds(), 1.2, 1e-6);
    int fw = 0, fh = 0;
    auto frame = frameFromQTMovieAtTime(m.get(), &fw, &fh, makeTime(12, 25));
    ASSERT_TRUE(frame);
    EXPECT_EQ(fw, 64);
    EXPECT_EQ(tltest::clipFrameOfPicture(*frame), 13);
    // The time scale differs from the movie's frame rate, so the time must be converted: 600 /
    // 1000 * 25 = 15.
    frame = frameFromVideoFileAtTime(movie, &fw, &fh, makeTime(600, 1000));  // 0.6 s: frame 15 from 0
    ASSERT_TRUE(frame);
    EXPECT_EQ(tltest::clipFrameOfPicture(*frame), 16);

    tl::LogCapture log;
    // New marker values are set because the successful calls above have filled these variables.
    w = h = -7;
    duration = makeTime(3, 3);
    EXPECT_FALSE(openVideoAndGetProperties(dir->file("none.mov"), &duration, &w, &h));
    EXPECT_FALSE(frameFromQTMovieAtTime(nullptr, &w, &h, makeTime(1, 25)));
    EXPECT_FALSE(frameFromVideoFileAtTime(dir->file("none.mov"), &w, &h, makeTime(1, 25)));
    EXPECT_EQ(w, -7);  // untouched when there is no movie
    EXPECT_EQ(h, -7);
    EXPECT_EQ(duration, makeTime(3, 3));
}

TEST_F(MovieFunctions, LibraryTileOfAMovieFrame) {
    auto m = MovieFile::open(movie);
    int rw = -1, rh = -1;
    auto tile = makeVideoFrameForLibraryFromQTMovie(m.get(), 1, 1, 20, kCropCentre, makeTime(7, 25), &rw, &rh, 10);
    ASSERT_TRUE(tile);
    EXPECT_EQ(tile->width(), 20);
    EXPECT_EQ(tile->height(), 20);
    EXPECT_EQ(rw, 64);
    EXPECT_EQ(rh, 48);
    EXPECT_EQ(tltest::clipFrameOfPicture(*tile), 8);
    tl::LogCapture log;
    rw = rh = 3;
    // 99 / 25 is 3.96 seconds, well past the end. Unlike openVideoAndGetProperties, this function
    // resets its size outputs to -1 on failure.
    EXPECT_FALSE(makeVideoFrameForLibraryFromQTMovie(m.get(), 1, 1, 20, 4, makeTime(99, 25), &rw, &rh, 10));
    EXPECT_EQ(rw, -1);
    EXPECT_FALSE(makeVideoFrameForLibraryFromQTMovie(nullptr, 1, 1, 20, 4, makeTime(1, 25), &rw, &rh, 10));
}

TEST_F(MovieFunctions, OutputTileOfAMovieTile) {
    auto rec = TLPicLibRec::make();
    rec->setPicName(movie);
    rec->setPicSize(Size{64, 48});
    rec->setPicRect(makeRect(16, 0, 48, 48));  // the right-hand square, clear of the dark block
    rec->setFrameTime(makeTime(250, 1000));    // 0.25 s: frame 6 from 0
    rec->setThumbPic(tltest::solidPicture(8, 8, 255, 9, 9, 9));
    struct Case {
        double offset;
        int frame;
    } cases[] = {{0, 7}, {0.5, 19}, {-0.2, 2}};
    // The offset in seconds is added to the record's time, and the frame being shown at that
    // moment is taken, not the nearest one: 0.25 + 0.5 = 0.75 seconds is 18.75 frames, which gives
    // index 18 and number 19.
    for (const auto& c : cases) {
        auto tile = makeHiresVideoFrame(*rec, 96, 96, false, c.offset);
        ASSERT_TRUE(tile) << c.offset;
        EXPECT_EQ(tile->width(), 96);
        EXPECT_EQ(tltest::clipFrameOfPicture(*tile), c.frame) << c.offset;
    }
    tl::LogCapture log;
    // A movie that opens but has no frame at the time gives nothing, even though the record has a
    // thumbnail. The thumbnail stands in when it is asked for or when the movie cannot be opened,
    // as below.
    EXPECT_FALSE(makeHiresVideoFrame(*rec, 96, 96, false, 5));  // past the end
    // Byte 5 of a row is the red value of its second pixel, which is 9 in the thumbnail.
    auto isThumb = [](const PicturePtr& p) { return p && p->width() == 40 && p->row(3)[5] == 9; };
    EXPECT_TRUE(isThumb(makeHiresVideoFrame(*rec, 40, 30, true, 0)));
    for (const std::string& name : {std::string(), dir->file("gone.mov"), dir->path().string()}) {
        rec->setPicName(name);
        EXPECT_TRUE(isThumb(makeHiresVideoFrame(*rec, 40, 30, false, 0))) << name;
    }
}

TEST_F(MovieFunctions, OneMovieAndOneClipServeSeveralThreads) {
    // The library worker, the export worker and the editors may ask at the same time.
    auto m = MovieFile::open(movie);
    ASSERT_TRUE(m);
    const std::string clip = tltest::writeClip(dir->path().string(), "t.tlframes", {.frames = 8});
    // The threads just count mismatches, and the assertion is made once after they have joined.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 12; ++i) {
                // Each thread starts elsewhere and jumps five frames at a time, wrapping at 30, so
                // the shared movie is asked for times out of order and must not mix up positions
                // between callers.
                const int frame = (t * 7 + i * 5) % 30;
                auto pic = m->frameAtTime(makeTime(frame, 25));
                if (!pic || tltest::clipFrameOfPicture(*pic) != frame + 1) ++wrong;
                // Clip times count from 1 and movie times from 0, hence the + 1 in the time here
                // and in the expected number above.
                auto still = frameImageAtTime(clip, makeTime(i % 8 + 1, 25));
                if (!still || tltest::clipFrameOfPicture(*still) != i % 8 + 1) ++wrong;
            }
        });
    // The threads hold references to the movie, the clip path and the counter, so they must finish
    // before these go out of scope.
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}
