#pragma once
// Which frames of a clip become library tiles: one frame every `interval` seconds, from `offset`
// seconds after the start to `tail` seconds before the end. Times are clip times (value = frame
// number, scale = frames per second).
#include <cstdint>
#include <string>
#include <vector>

#include "platform/foundation/TimePair.h"

namespace tl {

struct TLClipSampling {
    double videoOffsetToFirstFrame = 6;
    double videoIntervalBetweenFrames = 10;
    double videoLeftAfterLastFrame = 6;
};

class TLClipFrameSchedule {
public:
    // The schedule of a clip of timeValue frames at timeScale frames per second. A clip too short
    // for offset + tail, a clip without frames or scale, an interval of less than one frame, a
    // negative or non-finite setting and counts past 32 bits all give no frames; why() says which.
    static TLClipFrameSchedule forClip(int64_t timeValue, int64_t timeScale, const TLClipSampling& sampling);

    int32_t count() const { return count_; }
    bool empty() const { return count_ == 0; }
    // Frame k (0 <= k < count()).
    TimePair frameTime(int32_t k) const;
    std::vector<int64_t> frameValues() const;
    const std::string& why() const { return why_; }

private:
    int64_t scale_ = 0;
    double first_ = 0;  // scale x offset
    double step_ = 0;   // interval x scale
    int32_t count_ = 0;
    std::string why_;
};

} // namespace tl
