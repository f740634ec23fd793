#pragma once
// The frame plan of a video zoom: how many frames each phase has, and for every frame the part of
// the mosaic it shows, its colour correction and blending, and its clip time. The sequence export
// and the queue export walk the same plan; tests call it directly.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/PropertyList.h"
#include "platform/graphics/Geometry.h"

namespace tl {

// The scenario keys of the video export attributes. A missing number reads 0.
struct TLVideoSequenceAttributes {
    std::string fileName;
    int64_t outWidth = 0, outHeight = 0;
    bool useStillThumbsAsFrames = false;
    float fps = 0, initialOffset = 0;
    float beginningDuration = 0, transitionDuration = 0, endingDuration = 0;
    int64_t beginningLeft = 0, beginningBottom = 0, beginningRight = 0, beginningTop = 0;
    int64_t endingLeft = 0, endingBottom = 0, endingRight = 0, endingTop = 0;
    float beginningCorrection = 0, beginningBlending = 0, endingCorrection = 0, endingBlending = 0;
    int64_t transitionSpeedType = 0;

    static TLVideoSequenceAttributes fromDictionary(const PlistDict& attributes);
};

// Easing of the transition at t in [0, 1): 0 linear, 1 fast-slow, 2 slow-fast, 3 slow-fast-slow;
// any other type is linear.
float videoEasing(int64_t type, float t);

// The largest rectangle of aspect (width / height) inside r, centred in it; r itself for aspect 0.
Rect selectMaxAtLocationWithAspect(const Rect& r, float aspect);
// The rectangle of the canvas's shape that encloses r and lies inside the canvas when it can.
Rect safeViewportEnclosingRectangleFunc(const Rect& r, double canvasWidth, double canvasHeight);

// A block of cells (inclusive, rows from the bottom) as a rectangle in mosaic space, where the whole
// mosaic measures outWidth x outHeight and y runs down from the top edge.
Rect blockRectInMosaicSpace(int64_t left, int64_t bottom, int64_t right, int64_t top, int columns, int rows,
                            double outWidth, double outHeight);
// The frame-shaped viewport that shows a block.
Rect viewportOfBlock(int64_t left, int64_t bottom, int64_t right, int64_t top, int columns, int rows,
                     double outWidth, double outHeight);

struct TLVideoFrame {
    int64_t index = 0;  // 0-based within the scenario; the frame number is index + 1
    Rect viewport;      // in mosaic space, y from the top
    float correction = 0, blending = 0;
    float offset = 0;   // clip time in seconds
};

class TLVideoFramePlan {
public:
    // Refuses (nullopt) what cannot make frames: no grid, no frame size, a negative or absurd rate or
    // duration. Reversed blocks are put in order.
    static std::optional<TLVideoFramePlan> make(const TLVideoSequenceAttributes& attributes, int columns, int rows,
                                                std::string* why = nullptr);

    int64_t beginningFrames() const { return nB_; }
    int64_t transitionFrames() const { return nT_; }
    int64_t endingFrames() const { return nE_; }
    int64_t frameCount() const { return nB_ + nT_ + nE_; }
    const Rect& beginningViewport() const { return vB_; }
    const Rect& endingViewport() const { return vE_; }
    // Frame g, 0 <= g < frameCount().
    TLVideoFrame frame(int64_t g) const;

    // Frames per phase: round(seconds x fps) in single precision, halves away from zero.
    static int64_t phaseFrames(float seconds, float fps);

private:
    TLVideoSequenceAttributes a_;
    int64_t nB_ = 0, nT_ = 0, nE_ = 0;
    Rect vB_, vE_;
};

// The file of frame number n (from 1) of a sequence named after fileName: "/out/zoom.jpg" gives
// "/out/zoom-0001.jpg"; a name without an extension gives "/out/zoom-0001". digits is 4 for one
// scenario and 6 for a queue.
std::string videoFrameFileName(const std::string& fileName, int64_t number, int digits = 4);

// The frame attributes that the frame writer reads, for one frame of the plan.
PlistDict videoFrameAttributes(const TLVideoSequenceAttributes& attributes, const TLVideoFrame& frame,
                               const std::string& frameFileName);

} // namespace tl
