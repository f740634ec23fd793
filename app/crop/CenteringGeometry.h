#pragma once
// The arithmetic of the centring clip view, in document units with the origin at the bottom left:
// a document smaller than the visible area on an axis is centred there (a negative scroll origin),
// a larger one scrolls between 0 and its size minus the visible size. The Qt view converts its
// scroll bars to and from these origins.
#include "platform/graphics/Geometry.h"

namespace tl {

class CenteringGeometry {
public:
    static constexpr double kScrollerThickness = 15;
    // The thickness the arithmetic allows for a scroller (the style's on screen).
    void setScrollerThickness(double t) { scrollerThickness_ = t; }
    double scrollerThickness() const { return scrollerThickness_; }

    // round() of the desktop: a single-precision value to the nearest whole number, halves away.
    static double roundSingle(double v);

    // The document point at the centre of the visible area (bounds in document units).
    static Point centerPoint(const Rect& bounds, const Size& document);
    // The scroll origin that centres p, before the constraint.
    static Point originCentering(const Point& p, const Size& bounds, const Size& document);
    // The scroll origin actually used for a wished origin.
    static Point constrainScrollPoint(const Point& p, const Size& document, const Size& frame);

    // Flags as the document view is set: a scroller where the document is larger than the frame.
    void setDocumentSize(const Size& document, const Size& frame);
    // After the frame changed: recomputes the flags and answers the scroll origin to use.
    Point updateScrollbars(const Size& frame, const Point& currentOrigin);

    bool hasHorizontalScrollbar() const { return hasHorizontalScrollbar_; }
    bool hasVerticalScrollbar() const { return hasVerticalScrollbar_; }
    const Size& documentSize() const { return document_; }

private:
    Size document_;
    double scrollerThickness_ = kScrollerThickness;
    bool hasHorizontalScrollbar_ = false;
    bool hasVerticalScrollbar_ = false;
};

} // namespace tl
