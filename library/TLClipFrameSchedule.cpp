/*
 * Works out which frames of a clip are sampled, as a start, a step and a count. forClip does all
 * the checking and leaves a refused schedule with count 0 and a reason; frameTime and frameValues
 * then compute frame numbers from the stored values on demand.
 */
#include "library/TLClipFrameSchedule.h"

#include <cmath>
#include <limits>

namespace tl {
namespace {

// Largest frame number a schedule may reach: far beyond any clip, well inside what a double holds
// exactly, so every time below converts to an integer without loss.
constexpr double kMaxFrameValue = 9007199254740992.0 / 4;  // 2^51

} // namespace

TLClipFrameSchedule TLClipFrameSchedule::forClip(int64_t timeValue, int64_t timeScale, const TLClipSampling& sampling) {
    TLClipFrameSchedule s;
    const double offset = sampling.videoOffsetToFirstFrame;
    const double interval = sampling.videoIntervalBetweenFrames;
    const double tail = sampling.videoLeftAfterLastFrame;
    auto refuse = [&](const char* why) {
        s.count_ = 0;
        s.why_ = why;
        return s;
    };
    if (!std::isfinite(offset) || !std::isfinite(interval) || !std::isfinite(tail)) return refuse("a clip setting is not a number");
    if (offset < 0 || tail < 0) return refuse("the offset and the time left at the end must not be negative");
    if (timeValue <= 0 || timeScale <= 0) return refuse("the clip has no frames or no frame rate");
    if (double(timeValue) > kMaxFrameValue || double(timeScale) > kMaxFrameValue) return refuse("the clip's frame count is out of range");
    const double S = double(timeScale);
    const double step = interval * S;
    if (!(step >= 1.0)) return refuse("the interval is shorter than one frame");
    // At 30 frames per second with the default settings, 1800 frames leave 1800 - 360 = 1440
    // usable; 1440 / 300 is 4.8, so five frames come out: 180, 480, 780, 1080 and 1380.
    const double usable = double(timeValue) - (offset + tail) * S;
    // Tested before the cast below, because converting a double beyond the integer's range is
    // undefined.
    if (!(usable > -kMaxFrameValue)) return refuse("the clip is shorter than the offset and the time left at the end");
    const int64_t U = int64_t(usable);  // truncated towards zero
    if (U < 0) return refuse("the clip is shorter than the offset and the time left at the end");
    const double q = double(U) / step;
    if (!std::isfinite(q) || q < 0) return refuse("the interval is shorter than one frame");
    // Keeps int32_t(q) + 1 within 32 bits.
    if (q >= double(std::numeric_limits<int32_t>::max())) return refuse("the clip gives too many frames");
    const double first = S * offset;
    if (first > kMaxFrameValue) return refuse("the offset is out of range");
    s.scale_ = timeScale;
    s.first_ = first;
    s.step_ = step;
    s.count_ = int32_t(q) + 1;
    return s;
}

TimePair TLClipFrameSchedule::frameTime(int32_t k) const {
    // Computed from k instead of by repeated adding, so rounding does not build up. The fraction
    // is dropped: first 150 and step 12.5 give 150, 162, 175.
    return makeTime(int64_t(first_ + step_ * double(k)), scale_);
}

std::vector<int64_t> TLClipFrameSchedule::frameValues() const {
    std::vector<int64_t> out;
    out.reserve(size_t(count_));
    for (int32_t k = 0; k < count_; ++k) out.push_back(frameTime(k).timeValue);
    return out;
}

} // namespace tl
