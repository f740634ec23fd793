/*
 * Paints the source picture fitted into the widget and marks the part the tile uses, veiling the
 * rest in half-transparent white. The setters store the geometry and ask for a repaint; paintEvent
 * passes it to oneTileOverlay, which places both rectangles.
 */
#include "app/TLOneTileView.h"

#include <QPainter>
#include <QPainterPath>

#include "app/TLOneTileEditor.h"
#include "platform/qt/QtPicture.h"

namespace {
QRectF toQt(const tl::Rect& r) { return QRectF(r.origin.x, r.origin.y, r.size.width, r.size.height); }

// White at 0.7, 1.0 wide, on the rectangle grown by 0.5; then black 0.3 wide on it.
void frameRect(QPainter& p, const QRectF& r) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 255, 255, int(0.7 * 255)), 1.0));
    p.drawRect(r.adjusted(-0.5, -0.5, 0.5, 0.5));
    p.setPen(QPen(Qt::black, 0.3));
    p.drawRect(r);
}
} // namespace

TLOneTileView::TLOneTileView(QWidget* parent) : TLARGBImgView(parent) {}

// update() only schedules a paint, so setting several values in a row does not paint once for
// each.
void TLOneTileView::setUsedPicRect(const tl::Rect& r) {
    usedPicRect_ = r;
    update();
}
void TLOneTileView::setUsedPicSize(const tl::Size& s) {
    usedPicSize_ = s;
    update();
}
void TLOneTileView::setPixW(int w) {
    pixW_ = w;
    update();
}
void TLOneTileView::setPixH(int h) {
    pixH_ = h;
    update();
}

void TLOneTileView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const tl::PictureRef picture = image();
    if (!picture || picture->isEmpty()) return;
    // The picture drawn is the one shown; its proportions are those of the source it stands for.
    const tl::Size source = usedPicSize_.width > 0 && usedPicSize_.height > 0
                                ? usedPicSize_
                                : tl::Size{double(picture->width()), double(picture->height())};
    const tl::TLOneTileOverlay o =
        tl::oneTileOverlay(tl::makeRect(0, 0, width(), height()), source, usedPicRect_, pixW_, pixH_);
    if (!o.valid) return;
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(toQt(o.picture), tl::imageFromPicture(*picture));
    // Under the odd-even rule the used part lies inside two rectangles and stays unfilled, so the
    // veil covers only the picture around it.
    QPainterPath veil;
    veil.setFillRule(Qt::OddEvenFill);
    veil.addRect(toQt(o.picture));
    veil.addRect(toQt(o.used));
    p.fillPath(veil, QColor(255, 255, 255, 128));
    // The frames come after the veil, which would otherwise pale them.
    frameRect(p, toQt(o.used));
    frameRect(p, toQt(o.picture));
}
