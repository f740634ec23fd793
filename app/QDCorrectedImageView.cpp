/*
 * Paints the preview's picture scaled into the widget; the setters hand their value to the preview
 * and schedule a repaint, which fetches the picture again.
 */
#include "app/QDCorrectedImageView.h"

#include <QPainter>

#include "platform/qt/QtPicture.h"

QDCorrectedImageView::QDCorrectedImageView(QWidget* parent) : QWidget(parent) { setMinimumSize(60, 60); }

void QDCorrectedImageView::setCorrection(double v) {
    preview_.setCorrection(v);
    update();
}

void QDCorrectedImageView::setBlending(double v) {
    preview_.setBlending(v);
    update();
}

void QDCorrectedImageView::paintEvent(QPaintEvent*) {
    const tl::PictureRef shown = preview_.shown();
    if (!shown) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const tl::Rect r = tl::loopFittedRect(tl::Size{double(width()), double(height())},
                                          tl::Size{double(shown->width()), double(shown->height())});
    // Turns the y-up rectangle over: in a widget 100 high, origin 10 and height 60 give a top of
    // 30.
    p.drawImage(QRectF(r.origin.x, height() - r.origin.y - r.size.height, r.size.width, r.size.height),
                tl::imageFromPicture(*shown));
}
