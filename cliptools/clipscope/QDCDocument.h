#pragma once
// One open clip package or frame folder in Clipscope: the frame shown, stepping and jumping, fine
// tuning, the time texts, trimming the last frame and saving one frame. No widget here: the
// document's window (QDCDocumentWindow) binds it.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/TimePair.h"
#include "platform/graphics/Picture.h"

namespace tl {
namespace clipscope {

// Clipscope's own frame lookup: frame n = time value × the clip's time scale ÷ the time's scale
// (rounded down; a time without a scale names frame time value itself), not checked against the
// frame count. Empty when the clip has no usable "Info.plist".
std::string frameNameAtTime(const std::string& clipPath, const TimePair& time);
// The frame's picture covering 600 × 600 (a file that is not a JPEG at full size), or nullptr.
PicturePtr frameImageAtTime(const std::string& clipPath, const TimePair& time);
// "hh:mm:ss.ff (v)", shortened while the leading fields are 0; ff counts 25ths of a second.
// A time scale of 0 reads as time 0.
std::string timeByWords(const TimePair& time);
// Drops the last frame from the clip's frame count, rewriting "Info.plist" atomically with every
// other key kept; a clip of fewer than 2 frames is left alone. False when it could not be read or
// written (the old file stays).
bool trimLastFrame(const std::string& clipPath);
// Copies a frame file to destination, atomically (an existing destination is replaced only by a
// complete copy). False when it could not be read or written.
bool saveFrameCopy(const std::string& framePath, const std::string& destination);

} // namespace clipscope

class QDCDocument {
public:
    enum class TuneEvent { Press, Drag, Release };

    explicit QDCDocument(std::string path) : movieFileName_(std::move(path)) {}

    const std::string& movieFileName() const { return movieFileName_; }

    // Reads the clip's properties: frame count N and scale S; the time line runs from 1 to N.
    void loadFileIntoController();

    const TimePair& currentClipFrameDuration() const { return currentClipFrameDuration_; }
    // The current time: (time-line value, S).
    TimePair currentTime() const { return makeTime(int64_t(timeLine_), currentClipFrameDuration_.timeScale); }
    double timeLine() const { return timeLine_; }
    int64_t timeLineMinimum() const { return 1; }
    int64_t timeLineMaximum() const { return std::max<int64_t>(1, currentClipFrameDuration_.timeValue); }
    // Sets the time line, kept within its range as a slider keeps it.
    void setTimeLine(double value);

    void jumpToFirstFrame() { setTimeLine(double(timeLineMinimum())); }
    void jumpToLastFrame() { setTimeLine(double(timeLineMaximum())); }
    bool oneFrameBack();  // false when already at the first frame
    bool oneFrameFore();  // false when already at the last frame
    // The fine-tune slider: Press remembers the time line, Drag moves it by value (× 10 with Shift),
    // Release answers that the slider goes back to 0. True when the time line may have moved.
    bool timeFineTune(TuneEvent event, double value, bool shift);
    double refrenceTimeForTuning() const { return refrenceTimeForTuning_; }

    // The current frame's file and picture.
    std::string currentFrameName() const { return clipscope::frameNameAtTime(movieFileName_, currentTime()); }
    PicturePtr currentFrameImage() const { return clipscope::frameImageAtTime(movieFileName_, currentTime()); }

    std::string clipPositionText() const { return "At time " + clipscope::timeByWords(currentTime()); }
    std::string clipDurationText() const { return "Duration: " + clipscope::timeByWords(currentClipFrameDuration_); }

    // removeLastFrame: trims, then reloads; false when the trim failed.
    bool removeLastFrame();

private:
    std::string movieFileName_;
    TimePair currentClipFrameTime_ = makeTime(1, 25);
    TimePair currentClipFrameDuration_;
    double timeLine_ = 1;
    double refrenceTimeForTuning_ = 0;
};

} // namespace tl
