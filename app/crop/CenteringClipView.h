#pragma once
// A scroll area that shows its document view centred while it is smaller than the visible area on
// an axis and scrolls it normally where it is larger; clients centre a document point with
// setCenterPoint. Points are in document units with the origin at the bottom left.
#include <QScrollArea>

#include "app/crop/CenteringGeometry.h"

class CenteringClipView : public QScrollArea {
    Q_OBJECT
public:
    explicit CenteringClipView(QWidget* parent = nullptr);

    // Takes the view (as QScrollArea::setWidget) and decides the scrollers for its size.
    void setDocumentView(QWidget* view);
    // The client resized the document view.
    void documentSizeChanged();

    tl::Point centerPoint() const;
    void setCenterPoint(const tl::Point& p);
    // The visible area in document units (origin bottom left); negative where the document is centred.
    tl::Rect documentBounds() const;

    const tl::CenteringGeometry& geometry() const { return geometry_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    tl::Size documentSize() const;
    tl::Size frameSize() const;
    tl::Size roomWithoutScrollers() const;
    // Scrolls to a constrained origin on the axes where the document is larger than the frame.
    void scrollToOrigin(const tl::Point& origin);
    // Shows exactly the scrollers the arithmetic decided. Left to itself a scroll area keeps a
    // scroller that made room for itself although the document would fit without it.
    void applyScrollers();

    tl::CenteringGeometry geometry_;
};
