/*
 * Works out what each frame of a zoom between two blocks of cells shows and when. fromDictionary
 * reads the attributes; make checks them, counts the frames of the three phases and turns both
 * blocks into frame-shaped viewports; frame derives a single frame from these alone, so frames can
 * be asked for in any order. videoFrameAttributes and videoFrameFileName put the result into the
 * form handed on. Viewports have y running down from the top, while cell rows count from the
 * bottom.
 */
#include "engine/export/TLVideoFramePlan.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/StringFormat.h"

namespace tl {
namespace {

// Far more frames than any real sequence; guards the loops against absurd attributes.
constexpr int64_t kMaxFrames = int64_t(1) << 24;

float numberOf(const PlistDict& d, const char* key) {
    auto it = d.find(key);
    return it == d.end() ? 0.0f : float(it->second.doubleValue());
}
int64_t integerOf(const PlistDict& d, const char* key) {
    auto it = d.find(key);
    return it == d.end() ? 0 : it->second.integerValue();
}

void inOrder(int64_t& low, int64_t& high) {
    if (low > high) std::swap(low, high);
}

} // namespace

TLVideoSequenceAttributes TLVideoSequenceAttributes::fromDictionary(const PlistDict& d) {
    TLVideoSequenceAttributes a;
    if (auto it = d.find("fileName"); it != d.end()) a.fileName = it->second.stringValue();
    a.outWidth = integerOf(d, "outWidth");
    a.outHeight = integerOf(d, "outHeight");
    if (auto it = d.find("useStillThumbsAsFrames"); it != d.end()) a.useStillThumbsAsFrames = it->second.boolValue();
    a.fps = numberOf(d, "videoFramesPerSecond");
    a.initialOffset = numberOf(d, "videoInitialOffset");
    a.beginningDuration = numberOf(d, "videoBeginningDuration");
    a.transitionDuration = numberOf(d, "videoTransitionDuration");
    a.endingDuration = numberOf(d, "videoEndingDuration");
    a.beginningLeft = integerOf(d, "videoBeginningLeft");
    a.beginningBottom = integerOf(d, "videoBeginningBottom");
    a.beginningRight = integerOf(d, "videoBeginningRight");
    a.beginningTop = integerOf(d, "videoBeginningTop");
    a.endingLeft = integerOf(d, "videoEndingLeft");
    a.endingBottom = integerOf(d, "videoEndingBottom");
    a.endingRight = integerOf(d, "videoEndingRight");
    a.endingTop = integerOf(d, "videoEndingTop");
    a.beginningCorrection = numberOf(d, "videoBeginningCorrection");
    a.beginningBlending = numberOf(d, "videoBeginningBlending");
    a.endingCorrection = numberOf(d, "videoEndingCorrection");
    a.endingBlending = numberOf(d, "videoEndingBlending");
    a.transitionSpeedType = integerOf(d, "videoTransitionSpeedType");
    return a;
}

// Types 1 to 3 keep 0 and 1 fixed, so the transition starts on the beginning viewport whatever the
// type. At t 0.5 they give 0.75, 0.25 and about 0.195.
float videoEasing(int64_t type, float t) {
    switch (type) {
    case 1: return 1.0f - (1.0f - t) * (1.0f - t);
    case 2: return t * t;
    case 3: {
        float cube = t * t * t;
        return float(std::sin(double(cube) * M_PI / 2.0));
    }
    default: return t;
    }
}

// Measures r in units of a rectangle 10 high and 10 times the aspect wide, and takes the smaller
// scale: 400 x 100 at aspect 2 gives scales 20 and 10, hence 200 x 100 moved 100 to the right.
// Aspect 0 would divide by zero and returns early.
Rect selectMaxAtLocationWithAspect(const Rect& r, float aspect) {
    if (aspect == 0) return r;
    const double ax = double(aspect * 10.0f);
    const float byWidth = float(r.size.width / ax), byHeight = float(r.size.height / 10.0);
    const double m = byWidth < byHeight ? byWidth : byHeight;
    const double w = m * ax, h = m * 10.0;
    return makeRect(r.origin.x + (r.size.width - w) * 0.5, r.origin.y + (r.size.height - h) * 0.5, w, h);
}

Rect safeViewportEnclosingRectangleFunc(const Rect& r, double W, double H) {
    const double kx = r.size.width / W, ky = r.size.height / H;
    auto centred = [&](double k) {
        const double w = k * W, h = k * H;
        return makeRect(r.origin.x + (r.size.width - w) * 0.5, r.origin.y + (r.size.height - h) * 0.5, w, h);
    };
    // The larger scale covers r on both axes. On a 1000 x 500 canvas a 100 x 100 rectangle at x
    // 900 becomes 200 x 100 at 850, which ends at 1050 and is pushed back to 800.
    Rect v = centred(std::max(kx, ky));
    if (v.origin.x < 0) v.origin.x = 0;
    if (v.origin.y < 0) v.origin.y = 0;
    // These shifts come after the ones to 0, so a rectangle too large for the canvas ends with a
    // negative origin, which the last test relies on.
    if (v.maxX() > W) v.origin.x = W - v.size.width;
    if (v.maxY() > H) v.origin.y = H - v.size.height;
    // Larger than the canvas: the inscribed size instead, centred and not shifted.
    if (v.origin.x < 0 || v.origin.y < 0) v = centred(std::min(kx, ky));
    return v;
}

Rect blockRectInMosaicSpace(int64_t left, int64_t bottom, int64_t right, int64_t top, int columns, int rows,
                            double outWidth, double outHeight) {
    const double cw = outWidth / columns, ch = outHeight / rows;
    const double x = double(left) * cw, w = double(right + 1) * cw - x;
    const double b = double(bottom) * ch, h = double(top + 1) * ch - b;
    // Flips to y from the top: the bottom one of 10 rows in a height of 500 has b 0 and h 50 and
    // lands at 450.
    return makeRect(x, outHeight - b - h, w, h);
}

// The viewport is cut from inside the block, so a block of another shape is not shown whole: 400 x
// 50 at x 0 in a 1000 x 500 mosaic gives 100 x 50 at x 150.
Rect viewportOfBlock(int64_t left, int64_t bottom, int64_t right, int64_t top, int columns, int rows, double outWidth,
                     double outHeight) {
    const Rect block = blockRectInMosaicSpace(left, bottom, right, top, columns, rows, outWidth, outHeight);
    const float aspect = float(outWidth / outHeight);
    return safeViewportEnclosingRectangleFunc(selectMaxAtLocationWithAspect(block, aspect), outWidth, outHeight);
}

// 2.5 seconds at 25 frames a second make 62.5, which gives 63 frames.
int64_t TLVideoFramePlan::phaseFrames(float seconds, float fps) { return int64_t(std::round(seconds * fps)); }

std::optional<TLVideoFramePlan> TLVideoFramePlan::make(const TLVideoSequenceAttributes& attributes, int columns,
                                                       int rows, std::string* why) {
    auto refuse = [&](const char* reason) -> std::optional<TLVideoFramePlan> {
        if (why) *why = reason;
        return std::nullopt;
    };
    const TLVideoSequenceAttributes& a = attributes;
    if (columns < 1 || rows < 1) return refuse("the mosaic has no cells");
    if (a.outWidth < 1 || a.outHeight < 1) return refuse("the frame size is empty");
    // Comes before the range tests, since NaN is neither below nor above any limit and would pass
    // them.
    for (float v : {a.fps, a.beginningDuration, a.transitionDuration, a.endingDuration, a.initialOffset})
        if (!std::isfinite(v)) return refuse("a rate or duration is not a number");
    if (a.fps < 0) return refuse("the frame rate is negative");
    if (a.beginningDuration < 0 || a.transitionDuration < 0 || a.endingDuration < 0)
        return refuse("a phase is shorter than nothing");

    TLVideoFramePlan p;
    p.a_ = a;
    inOrder(p.a_.beginningLeft, p.a_.beginningRight);
    inOrder(p.a_.beginningBottom, p.a_.beginningTop);
    inOrder(p.a_.endingLeft, p.a_.endingRight);
    inOrder(p.a_.endingBottom, p.a_.endingTop);
    // Products in float can reach any size; bound them before they become counts.
    for (float seconds : {a.beginningDuration, a.transitionDuration, a.endingDuration})
        if (seconds * a.fps > float(kMaxFrames)) return refuse("too many frames");
    p.nB_ = phaseFrames(a.beginningDuration, a.fps);
    p.nT_ = phaseFrames(a.transitionDuration, a.fps);
    p.nE_ = phaseFrames(a.endingDuration, a.fps);
    // Each phase can pass on its own while the sum does not. The limit of 2^24 also keeps the
    // counts exact when frame converts them to float.
    if (p.frameCount() > kMaxFrames) return refuse("too many frames");

    const double W = double(a.outWidth), H = double(a.outHeight);
    const auto& b = p.a_;
    p.vB_ = viewportOfBlock(b.beginningLeft, b.beginningBottom, b.beginningRight, b.beginningTop, columns, rows, W, H);
    p.vE_ = viewportOfBlock(b.endingLeft, b.endingBottom, b.endingRight, b.endingTop, columns, rows, W, H);
    return p;
}

TLVideoFrame TLVideoFramePlan::frame(int64_t g) const {
    TLVideoFrame f;
    f.index = g;
    if (g < nB_) {
        f.viewport = vB_;
        f.correction = a_.beginningCorrection;
        f.blending = a_.beginningBlending;
    } else if (g < nB_ + nT_) {
        // Reached only with nT_ above 0, so the division is defined. With nT_ 4, t takes 0, 0.25,
        // 0.5 and 0.75; it stops short of 1, which is left to the ending phase.
        const float t = float(g - nB_) / float(nT_);
        const double e = videoEasing(a_.transitionSpeedType, t);
        // Each side moves in double precision and travels as a float, as the frame writer reads it.
        auto mix = [e](double from, double to) { return double(float(from + (to - from) * e)); };
        f.viewport = makeRect(mix(vB_.origin.x, vE_.origin.x), mix(vB_.origin.y, vE_.origin.y),
                              mix(vB_.size.width, vE_.size.width), mix(vB_.size.height, vE_.size.height));
        f.correction = float(a_.beginningCorrection + (a_.endingCorrection - a_.beginningCorrection) * e);
        f.blending = float(a_.beginningBlending + (a_.endingBlending - a_.beginningBlending) * e);
    } else {
        f.viewport = vE_;
        f.correction = a_.endingCorrection;
        f.blending = a_.endingBlending;
    }
    // Frame 0 sits at the initial offset; at 25 frames a second with an offset of 3, frame 50 is
    // at 5 seconds. A rate of 0 has no frame length and keeps the offset.
    f.offset = a_.fps > 0 ? float(double(g) * (1.0 / double(a_.fps)) + double(a_.initialOffset)) : a_.initialOffset;
    return f;
}

std::string videoFrameFileName(const std::string& fileName, int64_t number, int digits) {
    const size_t slash = fileName.find_last_of('/');
    const size_t dot = fileName.find_last_of('.');
    // In a name with a slash, a dot counts only past the first character after the last slash:
    // /out.d/zoom and /out/.zoom have no extension and get the number at the end.
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    const std::string stem = hasExtension ? fileName.substr(0, dot) : fileName;
    std::string name = stem + stringWithFormat("-%0*lld", digits, (long long)number);
    if (hasExtension) name += fileName.substr(dot);
    return name;
}

PlistDict videoFrameAttributes(const TLVideoSequenceAttributes& a, const TLVideoFrame& f,
                               const std::string& frameFileName) {
    PlistDict d;
    d["fileName"] = frameFileName;
    d["useStillThumbsAsFrames"] = a.useStillThumbsAsFrames;
    d["outWidth"] = a.outWidth;
    d["outHeight"] = a.outHeight;
    // inputBottom takes origin.y unchanged, so it is measured from the top edge. Narrowing to
    // float gives the beginning and ending viewports the same precision as the mixed ones from
    // frame.
    d["inputLeft"] = double(float(f.viewport.origin.x));
    d["inputBottom"] = double(float(f.viewport.origin.y));
    d["inputWidth"] = double(float(f.viewport.size.width));
    d["inputHeight"] = double(float(f.viewport.size.height));
    d["frameCorrection"] = double(f.correction);
    d["frameBlending"] = double(f.blending);
    d["frameOffset"] = double(f.offset);
    return d;
}

} // namespace tl
