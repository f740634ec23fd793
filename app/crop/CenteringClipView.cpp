#include "app/crop/CenteringClipView.h"

#include <QResizeEvent>
#include <QScrollBar>

CenteringClipView::CenteringClipView(QWidget* parent) : QScrollArea(parent) {
    setAlignment(Qt::AlignCenter);
    setWidgetResizable(false);
    viewport()->setBackgroundRole(QPalette::Window);
}

tl::Size CenteringClipView::documentSize() const {
    return widget() ? tl::Size{double(widget()->width()), double(widget()->height())} : tl::Size{};
}

tl::Size CenteringClipView::frameSize() const {
    return tl::Size{double(viewport()->width()), double(viewport()->height())};
}

void CenteringClipView::setDocumentView(QWidget* view) {
    setWidget(view);
    geometry_.setDocumentSize(documentSize(), frameSize());
}

void CenteringClipView::documentSizeChanged() {
    geometry_.setDocumentSize(documentSize(), frameSize());
    scrollToOrigin(geometry_.updateScrollbars(frameSize(), documentBounds().origin));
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
    if (d.width > f.width) horizontalScrollBar()->setValue(int(o.x));
    if (d.height > f.height) verticalScrollBar()->setValue(int(d.height - f.height - o.y));
    viewport()->update();
}

void CenteringClipView::setCenterPoint(const tl::Point& p) {
    scrollToOrigin(tl::CenteringGeometry::originCentering(p, frameSize(), documentSize()));
}

void CenteringClipView::resizeEvent(QResizeEvent* event) {
    const tl::Point before = documentBounds().origin;
    QScrollArea::resizeEvent(event);
    scrollToOrigin(geometry_.updateScrollbars(frameSize(), before));
}
