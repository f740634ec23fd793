/*
 * Edits one selection rectangle over an image from pointer and arrow-key input. A press finds the
 * grip under the pointer and stores the pressed point and the frame of that moment; drags work out
 * the dragged edges from that pair until the release says whether a notice is due. Hit tests run
 * in view units, while the frame is in image units, so pointer positions are divided by the scale
 * first. With a locked aspect one side leads, the other is derived and fitted to the image, and
 * the leading side is derived again from the result. The scale and visible rectangle must be set
 * before a press.
 */
#include "app/crop/CroppingImageModel.h"

#include <algorithm>

namespace tl {
namespace {

// The colour the views give their selection (their texture's tone); the border does not draw with it.
const CropColor kSelectionColor{0.55, 0.55, 0.55, 1};

} // namespace

// Opposite grips share a cursor; a number outside the grips, kGripNone included, gives the arrow.
CropCursor cursorForGrip(int grip) {
    switch (grip) {
    case kGripTopLeft:
    case kGripBottomRight: return CropCursor::NWSE;
    case kGripTopRight:
    case kGripBottomLeft: return CropCursor::SWNE;
    case kGripTop:
    case kGripBottom: return CropCursor::UpDown;
    case kGripLeft:
    case kGripRight: return CropCursor::LeftRight;
    case kGripMove: return CropCursor::Move;
    default: return CropCursor::Arrow;
    }
}

// A rectangle from 0 to 10 holds x = 0 but not x = 10, so two rectangles that share an edge never
// both claim a point on it.
bool cropRectContains(const Rect& r, const Point& p) {
    return !r.isEmpty() && p.x >= r.minX() && p.x < r.maxX() && p.y >= r.minY() && p.y < r.maxY();
}

Rect cropRectIntersection(const Rect& a, const Rect& b) {
    const double x0 = std::max(a.minX(), b.minX()), y0 = std::max(a.minY(), b.minY());
    const double x1 = std::min(a.maxX(), b.maxX()), y1 = std::min(a.maxY(), b.maxY());
    // Rectangles that only touch count as apart: 0 to 10 and 10 to 20 give x0 = x1 = 10 and so the
    // default rectangle.
    if (a.isEmpty() || b.isEmpty() || x1 <= x0 || y1 <= y0) return Rect{};
    return makeRect(x0, y0, x1 - x0, y1 - y0);
}

CroppingImageModel::CroppingImageModel()
    : selRect_(makeRect(kInitialX, kInitialY, kInitialW, kInitialH), kSelectionColor) {}

void CroppingImageModel::setUpFromInterface() {
    // This replaces the whole border, so a frame or style set on it earlier is lost; image, scale
    // and visible rectangle stay.
    selRect_ = ZQCropBorder(makeRect(kInitialX, kInitialY, kInitialW, kInitialH), kSelectionColor);
    selRect_.setBorderStyle(2);
    selRect_.setGuidesStyle(1);
    selRect_.setCropAspectRatioX(4, 3);
}

// A picture without pixels is stored like any other but answers false, as null does. The selection
// is not adapted to the new image.
bool ARGBImageModel::setImage(PictureRef image) {
    image_ = std::move(image);
    return image_ && !image_->isEmpty();
}

Size ARGBImageModel::imageSize() const {
    if (!image_) return Size{};
    return Size{double(image_->width()), double(image_->height())};
}

// From view units to image units: at scale 0.5 the point (100, 40) becomes (200, 80). The scale
// starts at 0, and mouseDown gets here only after gripPoint has refused that value.
Point CenterImageModel::scaledPoint(const Point& p) const {
    return Point{p.x / scale_, p.y / scale_};
}

Size CenterImageModel::documentSize() const {
    const Size s = imageSize();
    return Size{s.width * scale_, s.height * scale_};
}

// Corner zones are squares of side 2s centred on the corner, and edge zones are strips 2s thick. A
// strip starts s past one corner but runs on to the other: with R 100 by 80 at the origin and s =
// 10, the left strip covers y 10 to 80 and the top-left square y 70 to 90. They overlap, so the
// order of the tests in gripPoint decides.
Rect CroppingImageModel::rawActiveRect(const Rect& R, int grip, double s) {
    const double x = R.minX(), y = R.minY(), w = R.size.width, h = R.size.height;
    switch (grip) {
    case kGripTopLeft: return makeRect(x - s, y + h - s, 2 * s, 2 * s);
    case kGripTop: return makeRect(x + s, y + h - s, w - s, 2 * s);
    case kGripTopRight: return makeRect(x + w - s, y + h - s, 2 * s, 2 * s);
    case kGripLeft: return makeRect(x - s, y + s, 2 * s, h - s);
    case kGripMove: return makeRect(x + s, y + s, w - s, h - s);
    case kGripRight: return makeRect(x + w - s, y + s, 2 * s, h - s);
    case kGripBottomLeft: return makeRect(x - s, y - s, 2 * s, 2 * s);
    case kGripBottom: return makeRect(x + s, y - s, w - s, 2 * s);
    case kGripBottomRight: return makeRect(x + w - s, y - s, 2 * s, 2 * s);
    default: return R;
    }
}

Rect CroppingImageModel::makeActiveRectForRect(const Rect& R, int grip, double s) const {
    if (!visibleRect_) return Rect{};
    // Clipping keeps the part of a zone that is scrolled out of sight from being hit.
    return cropRectIntersection(rawActiveRect(R, grip, s), *visibleRect_);
}

int CroppingImageModel::gripPoint(const Point& p) const {
    if (scale() == 0) return kGripNone;
    const Rect F = selRect_.scaledFrameWithScale(scale());
    // The handle size is not multiplied by the scale, so the zones keep their size in view units
    // at any zoom; a handle size of 4 gives corner squares of 16.
    const double s = 2.0 * selRect_.handleSize();
    // Corners before edges, edges before the inside.
    for (int grip : {kGripTopLeft, kGripTopRight, kGripBottomLeft, kGripBottomRight, kGripLeft, kGripRight, kGripTop,
                     kGripBottom})
        if (cropRectContains(makeActiveRectForRect(F, grip, s), p)) return grip;
    // The inside is tested against the whole frame, not the visible part, so it can be grabbed
    // without a visible rectangle.
    return cropRectContains(F, p) ? kGripMove : kGripNone;
}

bool CroppingImageModel::mouseDown(const Point& viewPoint) {
    if (!selRect_.visible()) return false;
    const int g = gripPoint(viewPoint);
    if (g <= 0) return false;
    // Each drag measures from this point and frame rather than from the last pointer position, so
    // neither may change before the release. The point is kept in image units, like the frame.
    dragOffsetPoint_ = scaledPoint(viewPoint);
    originalDragRect_ = selRect_.frame();
    selectionMoving_ = true;
    selectionMoveType_ = g;
    return true;
}

// Free-aspect edge rules: the pointer keeps its mouse-down offset from the edge; the opposite edge
// stays, and each side stays at least 1 unit (an edge dragged past its opposite stops there).
void CroppingImageModel::dragLeftEdge(Rect& f, const Point& P) const {
    const Rect& O = originalDragRect_;
    const Point& D = dragOffsetPoint_;
    // With the left edge at 100 and a press at 103, the offset is 3: a pointer at 150 puts the
    // edge at 147. The width comes from the stored right edge, which therefore does not drift over
    // many moves.
    double x = std::max(0.0, P.x - (D.x - O.minX()));
    x = std::min(x, O.maxX() - 1);
    f.origin.x = x;
    f.size.width = O.maxX() - x;
}

void CroppingImageModel::dragRightEdge(Rect& f, const Point& P) const {
    const double W = imageSize().width;
    // This is the stored width plus the pointer's travel: width 200, pressed at 298, pointer now
    // at 320 gives 320 + (200 - 298) = 222.
    double w = P.x + (originalDragRect_.size.width - dragOffsetPoint_.x);
    if (f.origin.x + w > W) w = W - f.origin.x;
    f.size.width = std::max(1.0, w);
}

// With y pointing up the top is the far end, so only the height changes and the origin holds the
// bottom still.
void CroppingImageModel::dragTopEdge(Rect& f, const Point& P) const {
    const double H = imageSize().height;
    double h = P.y + (originalDragRect_.size.height - dragOffsetPoint_.y);
    if (f.origin.y + h > H) h = H - f.origin.y;
    f.size.height = std::max(1.0, h);
}

void CroppingImageModel::dragBottomEdge(Rect& f, const Point& P) const {
    const Rect& O = originalDragRect_;
    // The bottom is the origin, so it moves and the height is taken again from the stored top.
    double y = std::max(0.0, P.y - (dragOffsetPoint_.y - O.minY()));
    y = std::min(y, O.maxY() - 1);
    f.origin.y = y;
    f.size.height = O.maxY() - y;
}

void CroppingImageModel::dragMove(Rect& f, const Point& P) const {
    const Size S = imageSize();
    const Rect& O = originalDragRect_;
    double x = P.x - (dragOffsetPoint_.x - O.minX());
    double y = std::max(0.0, P.y - (dragOffsetPoint_.y - O.minY()));
    if (x < 0) x = 0;
    // The far side is checked last and only the origin is set, so a move never changes the size.
    if (x + f.size.width > S.width) x = S.width - f.size.width;
    if (y + f.size.height > S.height) y = S.height - f.size.height;
    f.origin = Point{x, y};
}

// A corner runs two edge rules. The horizontal ones touch only x and width, the vertical ones only
// y and height, so their order does not matter.
void CroppingImageModel::dragFree(Rect& f, const Point& P, int g) const {
    if (g == kGripMove) return dragMove(f, P);
    if (g == kGripTopLeft || g == kGripLeft || g == kGripBottomLeft) dragLeftEdge(f, P);
    if (g == kGripTopRight || g == kGripRight || g == kGripBottomRight) dragRightEdge(f, P);
    if (g == kGripTopLeft || g == kGripTop || g == kGripTopRight) dragTopEdge(f, P);
    if (g == kGripBottomLeft || g == kGripBottom || g == kGripBottomRight) dragBottomEdge(f, P);
}

// One axis of the locked-aspect fits. The tests compare in single precision, as the derived sides
// are single-precision values. An overflow past the far side shortens the length (shorten) or moves
// the position back; either way the result is never longer than the image, which the bare rules
// would allow when a centred side overflows on one side only.
void CroppingImageModel::fitAxis(double& pos, double& len, double limit, bool shorten) {
    const bool before = float(pos) < 0, after = float(len) > float(limit - pos);
    if (before && after) {
        pos = 0;
        len = limit;
    } else if (after) {
        // With limit 100, a side at 80 of length 30 is cut to 20 when shortening and otherwise
        // moved to 70.
        if (shorten) len = single(limit - pos); else pos = limit - len;
    } else if (before) {
        pos = 0;
    }
    // Moving back can leave a negative position when the side is longer than the image: length 120
    // in 100 gives -20, which this turns into 0 and 100.
    if (len > limit) {
        pos = 0;
        len = limit;
    }
}

void CroppingImageModel::fitVerticalKeepBottom(Rect& f) const {
    fitAxis(f.origin.y, f.size.height, imageSize().height, true);
}

void CroppingImageModel::fitVerticalByMoving(Rect& f) const {
    fitAxis(f.origin.y, f.size.height, imageSize().height, false);
}

void CroppingImageModel::fitHorizontalByMoving(Rect& f) const {
    fitAxis(f.origin.x, f.size.width, imageSize().width, false);
}

void CroppingImageModel::dragLocked(Rect& f, const Point& P, int g, double a) const {
    const double W = imageSize().width;
    switch (g) {
    case kGripTopLeft:
    case kGripTopRight: {
        if (g == kGripTopLeft) dragLeftEdge(f, P); else dragRightEdge(f, P);
        // The aspect a is width over height. With a = 2 a width of 200 asks for a height of 100;
        // if only 80 fit above the bottom, the width is derived again as 160.
        f.size.height = single(f.size.width / a);
        fitVerticalKeepBottom(f);
        // The right edge must be read before the width changes, because the left grip is then
        // placed back from it.
        const double right = f.maxX();
        f.size.width = single(a * f.size.height);
        if (g == kGripTopLeft) f.origin.x = right - f.size.width;
        break;
    }
    case kGripLeft:
    case kGripRight: {
        if (g == kGripLeft) dragLeftEdge(f, P); else dragRightEdge(f, P);
        const double oldH = f.size.height;
        f.size.height = single(f.size.width / a);
        // Half of the height change goes to each side, so the selection grows about its middle:
        // from 60 to 100 the origin drops by 20.
        f.origin.y += single((oldH - f.size.height) / 2);
        // Moving instead of shortening lets the selection slide along the image border and keep
        // growing until it fills the image height.
        fitVerticalByMoving(f);
        const double right = f.maxX();
        f.size.width = single(a * f.size.height);
        if (g == kGripLeft) f.origin.x = right - f.size.width;
        break;
    }
    case kGripBottomLeft:
    case kGripBottomRight: {
        const Rect& O = originalDragRect_;
        // The top stays here and the height grows downwards, so the room below the top limits the
        // width: T = 90 and a = 1.5 allow 135.
        const double T = f.maxY();
        const double m = single(a * T);  // widest selection whose bottom stays at or above 0
        if (g == kGripBottomLeft) {
            // The first value is the same limit seen from the fixed right edge: with that edge at
            // 200 and a limit of 135, x cannot go below 65.
            double x = std::max(single(f.maxX() - a * T), std::max(0.0, P.x - (dragOffsetPoint_.x - O.minX())));
            x = std::min(x, O.maxX() - 1);
            f.origin.x = x;
            f.size.width = std::min(m, O.maxX() - x);
        } else {
            double w = P.x + (O.size.width - dragOffsetPoint_.x);
            w = std::min(w, W - f.origin.x);
            f.size.width = std::max(1.0, std::min(w, m));
        }
        const double oldH = f.size.height;
        f.size.height = single(f.size.width / a);
        // Adding the lost height to the origin keeps the top where it was.
        f.origin.y += single(oldH - f.size.height);
        fitVerticalByMoving(f);
        const double right = f.maxX();
        f.size.width = single(a * f.size.height);
        if (g == kGripBottomLeft) f.origin.x = right - f.size.width;
        break;
    }
    case kGripTop:
    case kGripBottom: {
        if (g == kGripTop) dragTopEdge(f, P); else dragBottomEdge(f, P);
        // The side grips' rule with the axes swapped: height leads, width is centred and moved
        // inside, and the height follows the fitted width. The bottom grip is then placed back
        // from the saved top.
        const double oldW = f.size.width;
        f.size.width = single(a * f.size.height);
        f.origin.x += single((oldW - f.size.width) / 2);
        fitHorizontalByMoving(f);
        const double top = f.maxY();
        f.size.height = single(f.size.width / a);
        if (g == kGripBottom) f.origin.y = top - f.size.height;
        break;
    }
    case kGripMove: dragMove(f, P); break;
    default: break;
    }
}

// An axis on which the frame is larger than the image is left as it is. On the others, correcting
// the low side cannot push the high side out, because the size fits.
Rect CroppingImageModel::movedInside(Rect f) const {
    const Size S = imageSize();
    if (f.minX() < 0 && f.size.width <= S.width) f.origin.x = 0;
    if (f.minY() < 0 && f.size.height <= S.height) f.origin.y = 0;
    if (f.maxX() > S.width && f.size.width <= S.width) f.origin.x = S.width - f.size.width;
    if (f.maxY() > S.height && f.size.height <= S.height) f.origin.y = S.height - f.size.height;
    return f;
}

void CroppingImageModel::mouseDragged(const Point& viewPoint) {
    if (!selectionMoving_) return;
    const Point P = scaledPoint(viewPoint);
    Rect f = selRect_.frame();
    const double a = selRect_.cropAspectRatio();
    if (a == 0) dragFree(f, P, selectionMoveType_); else dragLocked(f, P, selectionMoveType_, a);
    // The last derivation of a locked side can put an edge slightly outside by rounding, so the
    // final frame is moved inside once more.
    selRect_.setFrame(movedInside(f));
}

bool CroppingImageModel::mouseUp() {
    selectionMoving_ = false;
    bool notice = false;
    if (selRect_.visible()) {
        // The grip number is set by the press, so a press and release without a move also asks for
        // the notice; clearing it makes a second release answer false.
        notice = selectionMoveType_ != kGripNone;
        selectionMoveType_ = kGripNone;
    }
    return notice;
}

void CroppingImageModel::keyDown(CropArrowKey key, bool shift, bool control) {
    const Size S = imageSize();
    if (S.width < 1 || S.height < 1) return;  // nothing to keep the selection in
    const double step = control ? 10 : 1;
    Rect f = selRect_.frame();
    // These are references into f, so the fit calls below, which change f, also change x, y, w and
    // h.
    double &x = f.origin.x, &y = f.origin.y, &w = f.size.width, &h = f.size.height;
    if (!shift) {
        switch (key) {
        case CropArrowKey::Up: y += step; if (y + h > S.height) y = S.height - h; break;
        case CropArrowKey::Down: y -= step; if (y < 0) y = 0; break;
        case CropArrowKey::Left: x -= step; if (x < 0) x = 0; break;
        case CropArrowKey::Right: x += step; if (x + w > S.width) x = S.width - w; break;
        }
    } else {
        switch (key) {
        case CropArrowKey::Up:
            // Raising the bottom and cutting the height by the same step holds the top: y 10,
            // height 50 and step 10 become 20 and 40.
            y += step;
            h = std::max(1.0, h - step);
            if (y + h > S.height) y = S.height - h;  // a 1-unit selection pushed up stops at the top
            break;
        case CropArrowKey::Down: {
            // The top is read before y moves. With y 4, height 20 and step 10, y stops at 0 and
            // the height becomes 24, not 30.
            const double T = single(y + h);
            y = std::max(0.0, y - step);
            h = std::min(T - y, S.height - y);
            break;
        }
        case CropArrowKey::Left: w = std::max(1.0, w - step); break;
        case CropArrowKey::Right: w = std::min(w + step, S.width - x); break;
        }
        const double a = selRect_.cropAspectRatio();
        if (a != 0) {
            // The side the key changed leads and the other follows about its middle. Up and Down
            // then hold the top edge, Left and Right the left edge, while the leading side is
            // derived again from the fitted one.
            if (key == CropArrowKey::Up || key == CropArrowKey::Down) {
                const double oldW = w;
                w = single(a * h);
                x += single((oldW - w) / 2);
                fitHorizontalByMoving(f);
                const double top = y + h;
                h = single(w / a);
                y = top - h;
            } else {
                const double oldH = h;
                h = single(w / a);
                y += single((oldH - h) / 2);
                fitVerticalByMoving(f);
                w = single(a * h);
            }
        }
    }
    // Set even when the limits left the frame as it was, so the release still reports.
    movingSelWithByKyes_ = true;
    selRect_.setFrame(f);
}

bool CroppingImageModel::keyUp() {
    // Reading clears the flag, so a long run of repeated presses ends in one notice.
    if (!movingSelWithByKyes_) return false;
    movingSelWithByKyes_ = false;
    return true;
}

void CroppingImageModel::selectMaxAtLocation(const Rect& R, float aspect) {
    if (aspect == 0) {
        selRect_.setFrame(R);
        return;
    }
    // A box 10 high with the wanted aspect is scaled until it meets R. For R 600 by 300 and aspect
    // 4:3, k is min(45, 30) = 30, which gives 400 by 300, set in by 100 on each side.
    const double b = single(10.0 * aspect);
    const double k = std::min(single(R.size.width / b), single(R.size.height / 10));
    // Rounding of k must not leave the rectangle a hair wider or taller than R.
    const double w = std::min(b * k, R.size.width), h = std::min(10 * k, R.size.height);
    selRect_.setFrame(makeRect(R.minX() + (R.size.width - w) / 2, R.minY() + (R.size.height - h) / 2, w, h));
}

bool CroppingImageModel::selectMaxAtLocation(const Rect& R, bool notify) {
    // The aspect is a float and so picks the float overload; a double argument would be ambiguous
    // between float and bool.
    selectMaxAtLocation(R, selRect_.cropAspectRatio());
    return notify;
}

bool CroppingImageModel::selectMaxWithNotification(bool notify) {
    const Size S = imageSize();
    return selectMaxAtLocation(makeRect(0, 0, S.width, S.height), notify);
}

} // namespace tl
