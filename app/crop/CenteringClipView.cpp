/*
 * A QScrollArea whose scrollers and scroll position are decided by CenteringGeometry. When the
 * document or the viewport changes size, the old origin is read, the geometry works out the
 * scrollers and a new origin, applyScrollers shows the scrollers, and scrollToOrigin moves the
 * bars. That order matters, because showing or hiding a scroller changes the viewport that
 * scrollToOrigin measures. After resizing the document view, a client must call
 * documentSizeChanged.
 */
#include "app/crop/CenteringClipView.h"

#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>

CenteringClipView::CenteringClipView(QWidget* parent) : QScrollArea(parent) {
    setAlignment(Qt::AlignCenter);
    // The document keeps its own size instead of being stretched to the viewport.
    setWidgetResizable(false);
    viewport()->setBackgroundRole(QPalette::Window);
    geometry_.setScrollerThickness(style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this));
}

void CenteringClipView::applyScrollers() {
    setHorizontalScrollBarPolicy(geometry_.hasHorizontalScrollbar() ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(geometry_.hasVerticalScrollbar() ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

tl::Size CenteringClipView::roomWithoutScrollers() const {
    // This is the size the viewport would have with both scrollers hidden, whatever is shown now.
    const QSize m = maximumViewportSize();
    return tl::Size{double(m.width()), double(m.height())};
}

tl::Size CenteringClipView::documentSize() const {
    return widget() ? tl::Size{double(widget()->width()), double(widget()->height())} : tl::Size{};
}

tl::Size CenteringClipView::frameSize() const {
    return tl::Size{double(viewport()->width()), double(viewport()->height())};
}

void CenteringClipView::setDocumentView(QWidget* view) {
    // QScrollArea takes ownership of the view and deletes the one it held before.
    setWidget(view);
    documentSizeChanged();
}

void CenteringClipView::documentSizeChanged() {
    const tl::Point origin = documentBounds().origin;
    // The flags as for a new document in the room without scrollers, then the frame they leave.
    geometry_.setDocumentSize(documentSize(), roomWithoutScrollers());
    const double t = geometry_.scrollerThickness();
    const tl::Size room = roomWithoutScrollers();
    // updateScrollbars expects a frame already reduced by the flagged scrollers and adds their
    // thickness back. With room 500 x 400, thickness 15 and a 600 x 300 document, only the
    // horizontal flag is set and the frame is 500 x 385.
    const tl::Size frame{room.width - (geometry_.hasVerticalScrollbar() ? t : 0),
                         room.height - (geometry_.hasHorizontalScrollbar() ? t : 0)};
    const tl::Point p = geometry_.updateScrollbars(frame, origin);
    applyScrollers();
    scrollToOrigin(p);
}

tl::Rect CenteringClipView::documentBounds() const {
    const tl::Size d = documentSize(), f = frameSize();
    const tl::Point centred = tl::CenteringGeometry::constrainScrollPoint({0, 0}, d, f);
    const double x = d.width > f.width ? horizontalScrollBar()->value() : centred.x;
    // The vertical scroll bar counts from the top; our origin is at the bottom.
    const double y = d.height > f.height ? d.height - f.height - verticalScrollBar()->value() : centred.y;
    return tl::makeRect(x, y, f.width, f.height);
}

tl::Point CenteringClipView::centerPoint() const {
    return tl::CenteringGeometry::centerPoint(documentBounds(), documentSize());
}

void CenteringClipView::scrollToOrigin(const tl::Point& wished) {
    const tl::Size d = documentSize(), f = frameSize();
    const tl::Point o = tl::CenteringGeometry::constrainScrollPoint(wished, d, f);
    // Where the document fits there is nothing to scroll, and the area's centre alignment places
    // it.
    if (d.width > f.width) horizontalScrollBar()->setValue(int(o.x));
    if (d.height > f.height) verticalScrollBar()->setValue(int(d.height - f.height - o.y));
    viewport()->update();
}

void CenteringClipView::setCenterPoint(const tl::Point& p) {
    scrollToOrigin(tl::CenteringGeometry::originCentering(p, frameSize(), documentSize()));
}

void CenteringClipView::resizeEvent(QResizeEvent* event) {
    // Read before the base class adjusts the ranges and values of the scroll bars, which could
    // lose the old position.
    const tl::Point before = documentBounds().origin;
    QScrollArea::resizeEvent(event);
    const tl::Point p = geometry_.updateScrollbars(frameSize(), before);
    applyScrollers();
    scrollToOrigin(p);
}
