/*
 * Holds a clip slider's position as a double between two bounds and turns it into frame numbers
 * and captions. Opening a record or clip sets the bounds; stepping may widen them when cycling is
 * allowed, while fine tuning stays inside them.
 */
#include "app/TLClipTimeline.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/TLFunctions.h"

namespace tl {

namespace {
int64_t truncated(double v) {
    // Far outside any clip: clamp instead of overflowing the conversion.
    constexpr double limit = 9.0e18;
    // The negated test also catches NaN, which then fails v > 0 and gives 0.
    if (!(v < limit)) return v > 0 ? int64_t(limit) : 0;
    if (!(v > -limit)) return -int64_t(limit);
    return int64_t(std::trunc(v));
}
} // namespace

void TLClipTimeline::setValue(double v) {
    if (std::isnan(v)) return;
    // std::clamp needs its upper bound no lower than the lower one; with bounds 1 and 0 the value
    // becomes 1.
    value_ = std::clamp(v, minimum_, std::max(minimum_, maximum_));
}

int64_t TLClipTimeline::frameNumber() const { return truncated(value_); }

void TLClipTimeline::openRecord(int64_t t, int64_t N) {
    if (allowCycling_) {
        minimum_ = double(t > 0 ? 1 : t);
        maximum_ = double(t > N ? t : N);
    } else {
        minimum_ = 1;
        maximum_ = double(N);
    }
    // A slider keeps its value inside its range, even a range of a clip without frames.
    value_ = double(t);
    setValue(value_);
    fineValue_ = 0;
}

void TLClipTimeline::openClip(int64_t N) {
    minimum_ = 1;
    maximum_ = double(N);
    value_ = 1;
    fineValue_ = 0;
}

void TLClipTimeline::stepByStep(int64_t n) {
    const double next = value_ + double(n);
    if (n >= 0) {
        if (allowCycling_) {
            maximum_ = std::max(maximum_, next);
            value_ = next;
        } else {
            value_ = next < maximum_ ? next : maximum_;
        }
    } else {
        if (allowCycling_) {
            minimum_ = std::min(minimum_, next);
            value_ = next;
        } else {
            value_ = next > minimum_ ? next : minimum_;
        }
    }
}

void TLClipTimeline::fineTunePressed() { referenceForTuning_ = value_; }

void TLClipTimeline::fineTuneMoved(double offset, bool shift) {
    fineValue_ = offset;
    // Counts from the pressed value, so moves do not add up: pressed at 40, offset 2 with Shift
    // gives 60.
    setValue(referenceForTuning_ + offset * (shift ? kShiftFactor : 1));
}

std::string TLClipTimeline::frameCaption(int64_t referenceFrame, int64_t timeScale) const {
    const int64_t v = frameNumber();
    // Truncates the real difference: 10.5 against frame 10 gives 0, so no offset is shown.
    const int64_t offset = truncated(value_ - double(referenceFrame));
    std::string text = "Frame time " + timeByWords(TimePair{v, timeScale, 0});
    if (offset != 0) text += "     Frame offset: " + timeByWords(TimePair{offset, timeScale, 0});
    return text;
}

std::string TLClipTimeline::atTimeCaption(const TimePair& time) { return "At time " + timeByWords(time); }

} // namespace tl
