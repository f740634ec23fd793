#pragma once
// What the engine asks of the view that shows it: redraws, and the size the view can show.
#include "platform/graphics/Geometry.h"

namespace tl {

class RedrawTarget {
public:
    virtual ~RedrawTarget() = default;
    // May be called from any thread; the view redraws on the main thread.
    virtual void setNeedsDisplay() = 0;
    virtual void setNeedsDisplayInRect(const Rect& rect) { setNeedsDisplay(); }
    // The enclosing scroll view's content size, for fitting the grid to the window.
    virtual Size scrollContentSize() const { return Size{}; }
};

} // namespace tl
