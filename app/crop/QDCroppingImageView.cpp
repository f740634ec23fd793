/*
 * Turns Qt events into calls on the cropping model and the model's answers into signals and
 * repaints. Widget positions are flipped to y-up view units on the way in, and rectangles are
 * flipped back for repainting. Before a press or a cursor lookup the view tells the model which
 * part of it is scrolled into sight, because the grip zones depend on that. Edits in progress only
 * repaint; selectionChanged follows when the button or key is released.
 */
#include "app/crop/QDCroppingImageView.h"

#include <QAbstractScrollArea>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "app/crop/ZQCropBorderPainter.h"

namespace {

Qt::CursorShape shapeFor(tl::CropCursor c) {
    switch (c) {
    case tl::CropCursor::NWSE: return Qt::SizeFDiagCursor;
    case tl::CropCursor::SWNE: return Qt::SizeBDiagCursor;
    case tl::CropCursor::Move: return Qt::SizeAllCursor;
    case tl::CropCursor::LeftRight: return Qt::SizeHorCursor;
    case tl::CropCursor::UpDown: return Qt::SizeVerCursor;
    case tl::CropCursor::Arrow: break;
    }
    return Qt::ArrowCursor;
}

} // namespace

QDCroppingImageView::QDCroppingImageView(QWidget* parent)
    : QDCenterImageView(std::make_unique<tl::CroppingImageModel>(), parent) {
    // Arrow keys reach the view only while it has the focus, which a click or Tab can give it.
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking Qt sends moves only while a button is down, and the cursor would not follow
    // the grips.
    setMouseTracking(true);
}

void QDCroppingImageView::setUpFromInterface() {
    model().setUpFromInterface();
    update();
}

void QDCroppingImageView::setImage(tl::PictureRef image) {
    QDCenterImageView::setImage(std::move(image));
    // Clearing the image or setting an empty one sends no notice.
    if (model().image() && !model().image()->isEmpty()) emit imageLoaded();
}

void QDCroppingImageView::viewDidEndLiveResize() {
    emit liveResizeEnded();
}

void QDCroppingImageView::selectMaxAtLocation(const tl::Rect& R, float aspect) {
    model().selectMaxAtLocation(R, aspect);
    update();
}

void QDCroppingImageView::selectMaxAtLocation(const tl::Rect& R, bool notify) {
    const bool notice = model().selectMaxAtLocation(R, notify);
    update();
    // The signal carries a pointer to the model's own border, not a copy, so receivers see later
    // edits through it.
    if (notice) emit selectionChanged(&selRect());
}

void QDCroppingImageView::selectMaxWithNotification(bool notify) {
    const bool notice = model().selectMaxWithNotification(notify);
    update();
    if (notice) emit selectionChanged(&selRect());
}

void QDCroppingImageView::updateVisibleRect() {
    // A scroll area holds its document view in its viewport.
    QWidget* viewport = parentWidget();
    auto* area = viewport ? qobject_cast<QAbstractScrollArea*>(viewport->parentWidget()) : nullptr;
    // A widget merely placed somewhere inside a scroll area does not count; the parent must be its
    // viewport.
    if (!area || area->viewport() != viewport) {
        model().setVisibleRect(std::nullopt);
        return;
    }
    const QRect shown = QRect(mapFrom(viewport, QPoint(0, 0)), viewport->size()) & rect();
    // The y flip needs the lower edge: in a view 1000 high, a part 300 high starting at widget y
    // 200 gets the y-up origin 500.
    model().setVisibleRect(shown.isEmpty() ? tl::Rect{}
                                           : tl::makeRect(shown.x(), height() - shown.y() - shown.height(),
                                                          shown.width(), shown.height()));
}

Qt::CursorShape QDCroppingImageView::cursorShapeAt(const QPointF& p) {
    // Scrolling may have changed the visible part since the last call, so it is read afresh.
    updateVisibleRect();
    if (!selRect().visible()) return Qt::ArrowCursor;
    return shapeFor(tl::cursorForGrip(model().gripPoint(viewPoint(p))));
}

void QDCroppingImageView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    paintImage(painter, event->rect());
    const QRect dirty = event->rect();
    // The selection is drawn in y-up units, so the dirty rectangle is flipped before the two are
    // compared.
    const tl::Rect R = tl::makeRect(dirty.x(), height() - dirty.y() - dirty.height(), dirty.width(), dirty.height());
    if (scale() == 0) return;
    if (tl::cropRectIntersection(selRect().scaledFrameWithScale(scale()), R).isEmpty()) return;
    tl::paintCropDrawing(painter, selRect().drawRect(R, scale(), true), height());
}

void QDCroppingImageView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    updateVisibleRect();
    if (model().mouseDown(viewPoint(event->position()))) update();
}

void QDCroppingImageView::updateSelectionChange(const tl::Rect& before) {
    // Outside the old and the new frame (and their handles and halos) nothing changes.
    const double margin = std::max(selRect().visibleHandleSize(), selRect().handleSize()) + 3;
    QRect area;
    for (const tl::Rect& f : {before, selRect().frame()}) {
        const tl::Rect s = tl::makeRect(f.minX() * scale(), f.minY() * scale(), f.size.width * scale(),
                                        f.size.height * scale());
        // Rounding outwards covers pixels that a scaled edge only partly touches.
        area |= QRectF(s.minX() - margin, height() - s.maxY() - margin, s.size.width + 2 * margin,
                       s.size.height + 2 * margin)
                    .toAlignedRect();
    }
    update(area);
}

void QDCroppingImageView::mouseMoveEvent(QMouseEvent* event) {
    if (model().selectionMoving()) {
        // The old frame must be copied before the drag replaces it, or its place would not be
        // repainted.
        const tl::Rect before = selRect().frame();
        model().mouseDragged(viewPoint(event->position()));
        updateSelectionChange(before);
        // The cursor is left alone during a drag, so it keeps the grip's shape even when the
        // pointer runs ahead of a limited edge.
        return;
    }
    setCursor(cursorShapeAt(event->position()));
}

void QDCroppingImageView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    if (model().mouseUp()) emit selectionChanged(&selRect());
    update();
}

// Qt's default handler treats a double click as another press; without that call the second press
// starts no drag.
void QDCroppingImageView::mouseDoubleClickEvent(QMouseEvent*) {
    emit cropperWasDoubleClicked(this);
}

void QDCroppingImageView::keyPressEvent(QKeyEvent* event) {
    const auto key = tl::cropArrowKey(event->key());
    if (!key) {
        // Keys other than arrows go to the base class and leave the selection alone.
        QDCenterImageView::keyPressEvent(event);
        return;
    }
    const auto mods = event->modifiers();
    const tl::Rect before = selRect().frame();
    model().keyDown(*key, mods.testFlag(Qt::ShiftModifier), mods.testFlag(Qt::ControlModifier));
    updateSelectionChange(before);
}

void QDCroppingImageView::keyReleaseEvent(QKeyEvent* event) {
    // Auto-repeat sends releases too; only the real release ends the key edit.
    if (event->isAutoRepeat()) return;
    if (model().keyUp()) emit selectionChanged(&selRect());
}
