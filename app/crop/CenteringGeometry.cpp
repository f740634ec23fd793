/*
 * The arithmetic behind a centring scroll view: which scrollers to show, and which origin to
 * scroll to. setDocumentSize makes a first guess at the scrollers, and updateScrollbars refines it
 * from the frame those flags leave, so the flags must always match the frame passed in. The static
 * functions keep no state and treat each axis by itself.
 */
#include "app/crop/CenteringGeometry.h"

#include <algorithm>
#include <cmath>

namespace tl {

double CenteringGeometry::roundSingle(double v) {
    // Goes through single precision, then rounds halves away from zero: -42.5 becomes -43.
    return std::round(double(float(v)));
}

Point CenteringGeometry::centerPoint(const Rect& b, const Size& d) {
    const double x = d.width > b.size.width ? roundSingle(b.minX() + b.size.width / 2) : roundSingle(d.width / 2);
    const double y = d.height > b.size.height ? roundSingle(b.minY() + b.size.height / 2) : roundSingle(d.height / 2);
    return Point{x, y};
}

Point CenteringGeometry::originCentering(const Point& p, const Size& b, const Size& d) {
    // An axis on which the document fits keeps p unchanged; constrainScrollPoint later replaces it
    // with the centred origin.
    Point o = p;
    if (d.width > b.width) o.x = roundSingle(p.x - b.width / 2);
    if (d.height > b.height) o.y = roundSingle(p.y - b.height / 2);
    return o;
}

Point CenteringGeometry::constrainScrollPoint(const Point& p, const Size& d, const Size& f) {
    auto axis = [](double wished, double doc, double frame) {
        const double room = double(float(doc - frame));
        // A document of 1000 in a frame of 400 has 600 to scroll, so a wish of 700 becomes 600; a
        // document of 300 in a frame of 500 gives -100.
        if (doc > frame) return roundSingle(std::max(0.0, std::min(wished, room)));
        return roundSingle(room / 2);  // negative: centres the narrower document
    };
    return Point{axis(p.x, d.width, f.width), axis(p.y, d.height, f.height)};
}

void CenteringGeometry::setDocumentSize(const Size& d, const Size& f) {
    document_ = d;
    // Each axis is judged alone here, without the room one scroller takes from the other axis.
    hasHorizontalScrollbar_ = d.width > f.width;
    hasVerticalScrollbar_ = d.height > f.height;
}

Point CenteringGeometry::updateScrollbars(const Size& f, const Point& current) {
    const Size& d = document_;
    // The size the clip view would have without its scrollers.
    const double t = scrollerThickness_;
    const double fw2 = f.width + (hasVerticalScrollbar_ ? t : 0);
    const double fh2 = f.height + (hasHorizontalScrollbar_ ? t : 0);
    bool horizontal = false, vertical = false;
    // The cases run from no scroller to both. If none applies, the document was too large only
    // because of the present scrollers, and both go: 490 x 390 fits a room of 500 x 400.
    if (f.width >= d.width && f.height >= d.height) {
    } else if (d.width > fw2 && f.height > d.height) {
        horizontal = true;
    } else if (d.height > fh2 && f.width > d.width) {
        vertical = true;
    } else if (d.width > fw2 || d.height > fh2) {
        // One scroller can force the other: a 600 x 390 document in that room needs the horizontal
        // one, whose 15 leave a height of only 385.
        horizontal = vertical = true;
    }
    Point p = current;
    if (horizontal && !vertical) {
        // A scroller that is only now appearing will lower the frame by t, so t is counted in
        // advance. With both scrollers, the current origin is returned as it is.
        p.y = roundSingle((d.height - f.height + (hasHorizontalScrollbar_ ? 0 : t)) / 2);
    } else if (vertical && !horizontal) {
        p.x = roundSingle((d.width - f.width + (hasVerticalScrollbar_ ? 0 : t)) / 2);
    } else if (!horizontal && !vertical) {
        p = Point{roundSingle((d.width - fw2) / 2), roundSingle((d.height - fh2) / 2)};
    }
    hasHorizontalScrollbar_ = horizontal;
    hasVerticalScrollbar_ = vertical;
    return p;
}

} // namespace tl
