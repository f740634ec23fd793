#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "library/TLClipFrameSchedule.h"

using namespace tl;

TEST(TLClipFrameSchedule, FramesOfClips) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        int64_t V, S;
        double offset, interval, tail;
        std::vector<int64_t> frames;
    } cases[] = {
        {1500, 25, 6, 10, 6, {150, 400, 650, 900, 1150}},  // the defaults on a one-minute clip
        {300, 25, 6, 10, 6, {150}},                         // exactly offset + tail: one frame at S x offset
        {299, 25, 6, 10, 6, {}},                            // shorter than offset + tail
        {549, 25, 6, 10, 6, {150}},                         // one frame short of a second one
        {550, 25, 6, 10, 6, {150, 400}},
        {10, 25, 0, 0.04, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},  // every frame, interval of one frame
        {100, 30, 0.5, 1.5, 0, {15, 60}},                  // fractional seconds truncate
        {1500, 25, 6, 0, 6, {}},                           // zero interval
        {1500, 0, 6, 10, 6, {}},                           // zero time scale
        {0, 25, 0, 1, 0, {}},                              // a clip without frames
        {1500, 25, 6, 0.02, 6, {}},                        // interval below one frame
        {1500, 25, -1, 10, 6, {}},                         // rejected settings
        {1500, 25, 6, 10, -1, {}},
        {1500, 25, 6, -10, 6, {}},
        {1500, 25, nan, 10, 6, {}},
        {1500, 25, 6, inf, 6, {}},
        {1500, 25, 6, 10, inf, {}},
        {-5, 25, 0, 1, 0, {}},
        {std::numeric_limits<int64_t>::max(), 25, 0, 1, 0, {}},  // absurd frame counts
        {int64_t(1) << 40, 1, 0, 1, 0, {}},                       // more than 32 bits of frames
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.V << " frames at " << c.S << ", " << c.offset << "/" << c.interval << "/"
                                        << c.tail);
        auto s = TLClipFrameSchedule::forClip(c.V, c.S, TLClipSampling{c.offset, c.interval, c.tail});
        EXPECT_EQ(s.frameValues(), c.frames);
        EXPECT_EQ(s.empty(), c.frames.empty());
        if (s.empty()) {
            EXPECT_FALSE(s.why().empty());
        }
        for (int32_t k = 0; k < s.count(); ++k) EXPECT_EQ(s.frameTime(k).timeScale, c.S);
    }
}
