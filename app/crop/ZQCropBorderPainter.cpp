/*
 * Turns a CropDrawing into QPainter calls. The painter's state is saved, the drawing's clip is set
 * and the steps run in list order, so a later step paints over an earlier one. Points and
 * rectangles are mirrored against the view height h on the way, and the saved state is put back at
 * the end.
 */
#include "app/crop/ZQCropBorderPainter.h"

#include <QPainter>
#include <QPainterPath>

namespace tl {
namespace {

QColor qColor(const CropColor& c) {
    return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha));
}

// The upper edge maxY becomes Qt's top: with h 100, a rectangle from y 10 to 30 starts at 70 and
// ends at 90.
QRectF flipped(const Rect& r, double h) {
    return QRectF(r.minX(), h - r.maxY(), r.size.width, r.size.height);
}

QPen penFor(const CropDrawStep& step) {
    QPen pen(qColor(step.color));
    pen.setWidthF(step.lineWidth);
    if (step.dashed) {
        // Qt counts dashes in pen widths; the border's dashes are 4 units.
        const double unit = step.lineWidth > 0 ? step.lineWidth : 1;
        // At lineWidth 2 the pattern is {2, 2} pen widths, still 4 units each.
        pen.setDashPattern({4 / unit, 4 / unit});
        pen.setDashOffset(step.dashPhase / unit);
    }
    return pen;
}

} // namespace

void paintCropDrawing(QPainter& painter, const CropDrawing& drawing, double h) {
    if (drawing.empty()) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Intersecting keeps a clip the caller has already set.
    painter.setClipRect(flipped(drawing.clip, h), Qt::IntersectClip);
    for (const auto& step : drawing.steps) {
        switch (step.kind) {
        case CropDrawStep::Kind::Stroke: {
            painter.setPen(penFor(step));
            painter.setBrush(Qt::NoBrush);
            QPainterPath path;
            for (const auto& line : step.lines) {
                // line[0] is read next, so an empty polyline must be skipped.
                if (line.empty()) continue;
                path.moveTo(line[0].x, h - line[0].y);
                for (size_t i = 1; i < line.size(); ++i) path.lineTo(line[i].x, h - line[i].y);
            }
            painter.drawPath(path);
            break;
        }
        case CropDrawStep::Kind::FillEvenOdd: {
            QPainterPath path;
            // One shared path lets an inner rectangle cut a hole in an outer one.
            path.setFillRule(Qt::OddEvenFill);
            for (const auto& r : step.rects) path.addRect(flipped(r, h));
            painter.fillPath(path, qColor(step.color));
            break;
        }
        case CropDrawStep::Kind::FrameRects:
            painter.setPen(penFor(step));
            painter.setBrush(Qt::NoBrush);
            for (const auto& r : step.rects) painter.drawRect(flipped(r, h));
            break;
        case CropDrawStep::Kind::Handles:
            // Handles ignore the step's own color and lineWidth.
            painter.setPen(QPen(Qt::black, 1));
            painter.setBrush(Qt::white);
            for (const auto& r : step.rects) painter.drawRect(flipped(r, h));
            break;
        }
    }
    painter.restore();
}

std::optional<CropArrowKey> cropArrowKey(int qtKey) {
    switch (qtKey) {
    case Qt::Key_Up: return CropArrowKey::Up;
    case Qt::Key_Down: return CropArrowKey::Down;
    case Qt::Key_Left: return CropArrowKey::Left;
    case Qt::Key_Right: return CropArrowKey::Right;
    default: return std::nullopt;
    }
}

} // namespace tl
