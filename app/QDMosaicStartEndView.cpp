/*
 * Draws a picture fitted to the widget and outlines two cells of a grid laid over it. The setters
 * only store a value and schedule a repaint; paintEvent works out all geometry from the stored
 * values.
 */
#include "app/QDMosaicStartEndView.h"

#include <QPainter>

#include "output/TLInfinityLoopWizard.h"
#include "platform/qt/QtPicture.h"

QDMosaicStartEndView::QDMosaicStartEndView(QWidget* parent) : QWidget(parent) { setMinimumSize(60, 60); }

void QDMosaicStartEndView::setPicture(tl::PictureRef picture) {
    picture_ = std::move(picture);
    update();
}

// Qt merges pending updates, so setting all six values in a row costs one repaint.
void QDMosaicStartEndView::setRows(int64_t v) { rows_ = v, update(); }
void QDMosaicStartEndView::setCols(int64_t v) { cols_ = v, update(); }
void QDMosaicStartEndView::setStartRow(int64_t v) { startRow_ = v, update(); }
void QDMosaicStartEndView::setStartCol(int64_t v) { startCol_ = v, update(); }
void QDMosaicStartEndView::setEndRow(int64_t v) { endRow_ = v, update(); }
void QDMosaicStartEndView::setEndCol(int64_t v) { endCol_ = v, update(); }

void QDMosaicStartEndView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // A grid with no rows or columns is replaced by 10 x 10 with marks in opposite corners. This
    // overwrites the members, so the getters report it afterwards.
    if (rows_ == 0 || cols_ == 0) {
        rows_ = 10, cols_ = 10, startRow_ = 0, startCol_ = 0, endRow_ = 9, endCol_ = 9;
    }
    if (!picture_) return;
    const tl::Rect inner = tl::loopFittedRect(tl::Size{double(width()), double(height())},
                                              tl::Size{double(picture_->width()), double(picture_->height())});
    // The geometry is y-up; Qt draws y-down.
    const auto toQt = [this](const tl::Rect& r) {
        return QRectF(r.origin.x, height() - r.origin.y - r.size.height, r.size.width, r.size.height);
    };
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(toQt(inner), tl::imageFromPicture(*picture_));
    const auto mark = [&](int64_t col, int64_t row, const QColor& last) {
        if (col < 0) return;
        const QRectF cell = toQt(tl::loopCellRect(inner, int(rows_), int(cols_), int(col), int(row)));
        // Widest line first, 5, 3, then 1, so the coloured line lies on top of its translucent
        // white rim.
        for (auto [colour, width] : {std::pair{QColor(255, 255, 255, 77), 5.0}, {QColor(255, 255, 255, 153), 3.0},
                                     {last, 1.0}}) {
            p.setPen(QPen(colour, width));
            p.setBrush(Qt::NoBrush);
            p.drawRect(cell);
        }
    };
    mark(startCol_, startRow_, Qt::green);
    // Drawn last, so red covers green when both marks share a cell.
    mark(endCol_, endRow_, Qt::red);
}
