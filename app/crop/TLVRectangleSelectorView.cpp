/*
 * Paints the preview image, the cell grid and the highlighted block, and passes size changes and
 * arrow keys to the model. The model measures y upwards from the bottom edge while Qt measures it
 * downwards from the top, so rectangles are flipped with the widget's height on their way in or
 * out. Grid and block are painted after the image so that they lie above it.
 */
#include "app/crop/TLVRectangleSelectorView.h"

#include <QKeyEvent>
#include <QPainter>

#include "app/crop/ZQCropBorderPainter.h"
#include "platform/qt/QtPicture.h"

TLVRectangleSelectorView::TLVRectangleSelectorView(tl::TLVRectangleSelectorViewModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(false);
    model_.setBoundsSize({double(width()), double(height())});
}

void TLVRectangleSelectorView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const auto& picture = model_.image();
    if (!picture || picture->isEmpty()) return;
    if (cachedFor_ != picture.get()) {
        cached_ = tl::imageFromPicture(*picture);
        cachedFor_ = picture.get();
    }
    const tl::Rect I = model_.innerRectangle();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(I.minX(), height() - I.maxY(), I.size.width, I.size.height), cached_);
    tl::paintCropDrawing(painter, model_.gridDrawing(), height());
    const QRect dirty = event->rect();
    // A dirty area at y 10, 30 high, in a view 200 high becomes y 200 - 10 - 30 = 160 in model
    // terms.
    const tl::Rect R = tl::makeRect(dirty.x(), height() - dirty.y() - dirty.height(), dirty.width(), dirty.height());
    if (tl::cropRectIntersection(model_.selRect().scaledFrameWithScale(1.0), R).isEmpty()) return;
    tl::paintCropDrawing(painter, model_.selRect().drawRect(R, 1.0, true), height());
}

void TLVRectangleSelectorView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The new size has to be set first, since recallRelativePosition measures the drawn image with
    // it.
    model_.setBoundsSize({double(width()), double(height())});
    model_.recallRelativePosition();
    update();
}

void TLVRectangleSelectorView::keyPressEvent(QKeyEvent* event) {
    const auto key = tl::cropArrowKey(event->key());
    if (!key) {
        QWidget::keyPressEvent(event);
        return;
    }
    const auto mods = event->modifiers();
    // absoluteRect is not refreshed after a move, so the next resize puts the frame back on the
    // block chosen in the pop-ups.
    model_.keyDown(*key, mods.testFlag(Qt::ShiftModifier), mods.testFlag(Qt::ControlModifier));
    update();
}
