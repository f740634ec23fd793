/*
 * Draws the mask over the plan preview and turns mouse presses and drags into painted cells.
 * Drawing and hit testing both start from innerRectangle(), so a click meets the cell that is seen
 * there. The model counts y from the bottom and Qt from the top; the flip happens in innerRectF()
 * for drawing and in markAndDisplayCells() for the mouse, and the two must stay consistent.
 */
#include "app/TLSequenceImage.h"

#include <QMouseEvent>
#include <QPainter>

#include <vector>

namespace tl {

TLSequenceImage::TLSequenceImage(std::shared_ptr<TLSequenceImageModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
    setMinimumSize(200, 150);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void TLSequenceImage::setImage(QImage image) {
    image_ = std::move(image);
    update();
}

Rect TLSequenceImage::innerRectangle() const {
    // The image counts for its proportions, not its size. A null image has width 0 and yields an
    // empty rectangle, so nothing is drawn and no cell is hit.
    return TLSequenceImageModel::innerRectangle(makeRect(0, 0, width(), height()),
                                                Size{double(image_.width()), double(image_.height())});
}

QRectF TLSequenceImage::innerRectF() const {
    const Rect r = innerRectangle();
    // In a view 300 high, an area from y = 10 to 210 above the bottom has its top edge at 300 -
    // 210 = 90 in widget coordinates.
    return QRectF(r.origin.x, double(height()) - r.maxY(), r.size.width, r.size.height);
}

QPointF TLSequenceImage::cellCentre(int64_t row, int64_t column) const {
    const QRectF area = innerRectF();
    // At least 1, so an empty grid does not divide by zero.
    const double cw = area.width() / double(std::max<int64_t>(model_->numberOfColumns(), 1));
    const double ch = area.height() / double(std::max<int64_t>(model_->numberOfRows(), 1));
    return QPointF(area.left() + (double(column) + 0.5) * cw, area.bottom() - (double(row) + 0.5) * ch);
}

void TLSequenceImage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF area = innerRectF();
    if (image_.isNull() || area.isEmpty()) return;
    p.drawImage(area, image_);
    const int64_t rows = model_->numberOfRows(), columns = model_->numberOfColumns();
    if (rows > 0 && columns > 0) {
        const double cw = area.width() / double(columns), ch = area.height() / double(rows);
        // One fill per group and one line set for the frames, so a large grid repaints at screen rate.
        std::array<std::vector<QRectF>, TLSequenceImageModel::kGroups + 1> byGroup;
        // One copy is taken instead of asking the model, and locking it, for each cell.
        const std::vector<int> values = model_->values();
        for (int64_t r = 0; r < rows; ++r) {
            for (int64_t c = 0; c < columns; ++c) {
                const uint64_t k = uint64_t(r * columns + c);
                // The array can be shorter than the grid, for instance after setGrid() without
                // renew; cells past its end stay unfilled.
                if (k >= values.size()) continue;
                const int v = values[size_t(k)];
                // Negative values go into the extra last slot, which is painted black.
                const size_t slot = v < 0 ? TLSequenceImageModel::kGroups : size_t(v);
                if (v >= TLSequenceImageModel::kGroups) continue;  // a foreign value: unfilled
                byGroup[slot].emplace_back(area.left() + double(c) * cw, area.bottom() - double(r + 1) * ch, cw, ch);
            }
        }
        for (size_t g = 0; g < byGroup.size(); ++g) {
            if (byGroup[g].empty()) continue;
            const QColor colour = g < TLSequenceImageModel::kGroups ? colorArray_[g] : QColor(Qt::black);
            p.setPen(Qt::NoPen);
            p.setBrush(colour);
            p.drawRects(byGroup[g].data(), int(byGroup[g].size()));
        }
        std::vector<QLineF> lines;
        // A grid has one line more than it has cells each way: 3 rows and 4 columns need 4 + 5 = 9
        // lines.
        lines.reserve(size_t(rows + columns + 2));
        for (int64_t c = 0; c <= columns; ++c)
            lines.emplace_back(area.left() + double(c) * cw, area.top(), area.left() + double(c) * cw, area.bottom());
        for (int64_t r = 0; r <= rows; ++r)
            lines.emplace_back(area.left(), area.bottom() - double(r) * ch, area.right(), area.bottom() - double(r) * ch);
        p.setPen(QPen(Qt::black, 0.3));
        p.drawLines(lines.data(), int(lines.size()));
    }
    // The fills are opaque, so the plan is laid over them once more at half strength.
    p.setOpacity(0.5);
    p.drawImage(area, image_);
}

void TLSequenceImage::markAndDisplayCells(QMouseEvent* event) {
    const QPointF q = event->position();
    // Repaints only if a cell really changed, so a drag within cells already painted costs no
    // redraw.
    if (model_->markCellsAtPoint(Point{q.x(), double(height()) - q.y()}, innerRectangle())) update();
}

void TLSequenceImage::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) markAndDisplayCells(event);
}

void TLSequenceImage::mouseMoveEvent(QMouseEvent* event) {
    // In a move event button() is always NoButton; the held buttons are in buttons().
    if (event->buttons() & Qt::LeftButton) markAndDisplayCells(event);
}

} // namespace tl
