/*
 * Paints one image as large as its widget allows without distortion, working out its place afresh
 * at each paint, so a resize needs no stored geometry.
 */
#include "cliptools/shared/PictureView.h"

#include <QPaintEvent>
#include <QPainter>

namespace tl {

PictureView::PictureView(QColor ground, QWidget* parent) : QWidget(parent), ground_(ground) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PictureView::setImage(const QImage& image) {
    image_ = image;
    update();
}

QRect PictureView::pictureRect() const {
    if (image_.isNull()) return {};
    // A 400 × 200 image in a 300 × 300 view becomes 300 × 150, placed at (0, 75).
    QSize fitted = image_.size().scaled(size(), Qt::KeepAspectRatio);
    return QRect(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
}

void PictureView::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    p.fillRect(e->rect(), ground_);
    if (image_.isNull()) return;
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(pictureRect(), image_);
}

} // namespace tl
