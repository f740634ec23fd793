#pragma once
// The time controls of a clip tile without a window: the clip slider's range and value, the step
// buttons, the fine-tune slider and the captions. Frame numbers count from 1 and run back and
// forth over a clip's frames, so any whole number is a frame; with cycling the range only grows
// as the user steps past its ends. The one-tile editor and the loop wizard share this class.
#include <cstdint>
#include <string>

#include "platform/foundation/TimePair.h"

namespace tl {

class TLClipTimeline {
public:
    // The step buttons, in frames (counted at 25 frames a second whatever the clip's rate).
    static constexpr int64_t kStep1Frame = 1, kStep1Sec = 25, kStep10Sec = 250, kStep1Min = 1500;
    // The fine-tune slider's offset is multiplied by this while Shift is held.
    static constexpr double kShiftFactor = 10;

    bool allowCycling() const { return allowCycling_; }
    void setAllowCycling(bool on) { allowCycling_ = on; }

    double minimum() const { return minimum_; }
    double maximum() const { return maximum_; }
    double value() const { return value_; }
    // The slider's value as the user set it (kept inside the range, as a slider does).
    void setValue(double v);
    // The frame under the slider: its value truncated.
    int64_t frameNumber() const;

    // A record at frame t of a clip of N frames. With cycling the range is 1 (t when t < 1) to N
    // (t when t > N); without it 1 to N. The value is t.
    void openRecord(int64_t t, int64_t N);
    // Another clip of N frames: the range 1 to N, the value 1.
    void openClip(int64_t N);

    // n frames on (n < 0 back). With cycling the range grows to take the new value; without it
    // the value stops at the range's end.
    void stepByStep(int64_t n);

    // The fine-tune slider: a press remembers the clip slider's value, each move sets it to that
    // value plus the offset (times 10 with Shift), the release puts the fine slider back to 0.
    void fineTunePressed();
    void fineTuneMoved(double offset, bool shift);
    void fineTuneReleased() { fineValue_ = 0; }
    double fineValue() const { return fineValue_; }

    // The caption of the frame under the slider: "Frame time %@", with "     Frame offset: %@"
    // when the frame differs from referenceFrame (the record's own frame time); both in
    // timeScale.
    std::string frameCaption(int64_t referenceFrame, int64_t timeScale) const;
    // "At time %@".
    static std::string atTimeCaption(const TimePair& time);

private:
    bool allowCycling_ = true;
    double minimum_ = 0, maximum_ = 0, value_ = 0;
    double referenceForTuning_ = 0;
    double fineValue_ = 0;
};

} // namespace tl
