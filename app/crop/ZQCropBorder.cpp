/*
 * Builds the drawing of a selection frame as an ordered list of steps: border, grid, composition
 * guides and corner handles. drawRect is the way in; it scales the frame first and derives the
 * rest from the scaled one, so line widths and handle sizes do not grow with the scale. Nothing is
 * painted here and no state changes while drawing, since the helpers append to the CropDrawing or
 * to a list of segments passed to them. In the geometry x and y are the left and bottom edges, r
 * and t the right and top.
 */
#include "app/crop/ZQCropBorder.h"

namespace tl {
namespace {

std::vector<std::vector<Point>> asLines(const std::vector<CropSegment>& segments) {
    std::vector<std::vector<Point>> lines;
    lines.reserve(segments.size());
    for (const auto& s : segments) lines.push_back({s.from, s.to});
    return lines;
}

// Both diagonals and the golden lines perpendicular to them (guide types 4 to 7).
void goldenTriangles(std::vector<CropSegment>& p, int type, double x, double y, double r, double t, double gw,
                     double gh) {
    // 4 and 5 share the rising diagonal, 6 and 7 the falling one; 4 and 6 end the other two lines
    // on the left and right sides, 5 and 7 on the bottom and top.
    switch (type) {
    case 4: p.insert(p.end(), {{{r, t}, {x, y}}, {{x, t}, {r, t - gh}}, {{r, y}, {x, y + gh}}}); break;
    case 5: p.insert(p.end(), {{{r, t}, {x, y}}, {{x, t}, {x + gw, y}}, {{r, y}, {r - gw, t}}}); break;
    case 6: p.insert(p.end(), {{{x, t}, {r, y}}, {{r, t}, {x, t - gh}}, {{x, y}, {r, y + gh}}}); break;
    case 7: p.insert(p.end(), {{{x, t}, {r, y}}, {{x, y}, {x + gw, t}}, {{r, t}, {r - gw, y}}}); break;
    }
}

// The diagonal with the two short lines that meet the long sides at right angles (types 18, 19).
void harmonicTriangles(std::vector<CropSegment>& p, int type, double x, double y, double w, double h, double r,
                       double t) {
    // Dividing by the longer side keeps k within that side. For 200 x 100, k is 100 * 100 / 200 =
    // 50: the line from (200, 0) to (150, 100) has direction (-50, 100), whose dot product with
    // the diagonal (200, 100) is 0.
    if (w > h) {
        const double k = single(h * h / w);
        if (type == 18)
            p.insert(p.end(), {{{r, y}, {r - k, t}}, {{x, t}, {x + k, y}}, {{r, t}, {x, y}}});
        else
            p.insert(p.end(), {{{r, t}, {r - k, y}}, {{x, y}, {x + k, t}}, {{x, t}, {r, y}}});
    } else {
        // A square also comes here; k then equals the side, and both short lines fall on the other
        // diagonal.
        const double k = single(w * w / h);
        if (type == 18)
            p.insert(p.end(), {{{r, t}, {x, y}}, {{r, y}, {x, y + k}}, {{x, t}, {r, t - k}}});
        else
            p.insert(p.end(), {{{x, y}, {r, y + k}}, {{r, t}, {x, t - k}}, {{x, t}, {r, y}}});
    }
}

} // namespace

void ZQCropBorder::setCropAspectRatioX(float x, float y) {
    // 16 and 9 give about 1.78; a side that is zero or negative gives 0 and no division takes
    // place.
    cropAspectRatio_ = (x > 0 && y > 0) ? x / y : 0.0f;
}

Rect ZQCropBorder::scaledFrameWithScale(double s) const {
    return makeRect(frame_.origin.x * s, frame_.origin.y * s, frame_.size.width * s, frame_.size.height * s);
}

std::vector<CropSegment> ZQCropBorder::horizontalGridLines(const Rect& F) const {
    std::vector<CropSegment> out;
    if (numberOfRows_ < 2) return out;
    const float step = float(F.size.height / numberOfRows_);
    for (int i = 1; i < numberOfRows_; ++i) {
        // Each line is computed from the edge rather than from the line before, so rounding does
        // not build up: 3 rows in a height of 90 from y 10 give 40 and 70.
        const double yy = F.minY() + double(float(i) * step);
        out.push_back({{F.minX(), yy}, {F.maxX(), yy}});
    }
    return out;
}

std::vector<CropSegment> ZQCropBorder::verticalGridLines(const Rect& F) const {
    std::vector<CropSegment> out;
    if (numberOfColumns_ < 2) return out;
    const float step = float(F.size.width / numberOfColumns_);
    for (int i = 1; i < numberOfColumns_; ++i) {
        const double xx = F.minX() + double(float(i) * step);
        out.push_back({{xx, F.minY()}, {xx, F.maxY()}});
    }
    return out;
}

std::vector<Rect> ZQCropBorder::handleRects(const Rect& F) const {
    // The stored size is half a side: 1 gives squares of 2 x 2 centred on the corners.
    const double v = visibleHandleSize_, side = 2 * v;
    const double x = F.minX(), y = F.minY(), r = F.maxX(), t = F.maxY();
    return {makeRect(x - v, y - v, side, side), makeRect(x - v, t - v, side, side), makeRect(r - v, y - v, side, side),
            makeRect(r - v, t - v, side, side)};
}

void ZQCropBorder::drawGudes(std::vector<CropSegment>& p, const Rect& F) const {
    const double x = F.minX(), y = F.minY(), w = F.size.width, h = F.size.height;
    const double r = x + w, t = y + h;
    // pw and gw are the two parts of a golden cut and add up to w: a width of 161.8 splits into
    // 100 and 61.8.
    const double pw = single(w / 1.618), ph = single(h / 1.618);
    const double gw = single(w - w / 1.618), gh = single(h - h / 1.618);
    const double sw = single(w / 6), sh = single(h / 6);
    const int type = compositionGudes_;
    switch (type) {
    case 0: break;
    case 1:
        p.insert(p.end(), {{{x + w / 3, y}, {x + w / 3, t}},
                           {{x + (w / 3 + w / 3), y}, {x + (w / 3 + w / 3), t}},
                           {{x, y + h / 3}, {r, y + h / 3}},
                           {{x, y + (h / 3 + h / 3)}, {r, y + (h / 3 + h / 3)}}});
        break;
    case 2:
        p.insert(p.end(), {{{x + pw, y}, {x + pw, t}},
                           {{r - pw, y}, {r - pw, t}},
                           {{x, y + ph}, {r, y + ph}},
                           {{x, t - ph}, {r, t - ph}}});
        break;
    case 3:
        // In a 60 x 60 frame the four lines join points such as (10, 60) and (60, 10), and enclose
        // a diamond around the centre with corners at (30, 40), (40, 30), (30, 20) and (20, 30).
        p.insert(p.end(), {{{x + sw, t}, {r, y + sh}},
                           {{r - sw, t}, {x, y + sh}},
                           {{x + sw, y}, {r, t - sh}},
                           {{r - sw, y}, {x, t - sh}}});
        break;
    case 4:
    case 5:
    case 6:
    case 7: goldenTriangles(p, type, x, y, r, t, gw, gh); break;
    case 8:
        for (int g = 4; g <= 7; ++g) goldenTriangles(p, g, x, y, r, t, gw, gh);
        break;
    case 18:
    case 19: harmonicTriangles(p, type, x, y, w, h, r, t); break;
    case 20:
        harmonicTriangles(p, 18, x, y, w, h, r, t);
        harmonicTriangles(p, 19, x, y, w, h, r, t);
        break;
    case 21:
        p.insert(p.end(), {{{x + single(w * 0.5), t}, {x + single(w * 0.5), y}},
                           {{x, y + single(h * 0.5)}, {r, y + single(h * 0.5)}}});
        break;
    case 22: p.insert(p.end(), {{{x, y}, {r, t}}, {{r, y}, {x, t}}}); break;
    // A type without its own case, such as 9, gets both diagonals.
    default: p.insert(p.end(), {{{x, t}, {r, y}}, {{x, y}, {r, t}}}); break;
    }
}

void ZQCropBorder::appendHaloStroke(CropDrawing& d, std::vector<std::vector<Point>> lines,
                                    const CropColor& line) const {
    // The lines are copied for the halo before they are moved into the thin stroke. The 2 wide
    // halo leaves half a unit of white on either side of the 1 wide line.
    CropDrawStep halo{CropDrawStep::Kind::Stroke, lines, {}, CropColor::white(0.5), 2};
    CropDrawStep thin{CropDrawStep::Kind::Stroke, std::move(lines), {}, line, 1};
    d.steps.push_back(std::move(halo));
    d.steps.push_back(std::move(thin));
}

void ZQCropBorder::appendDashedStroke(CropDrawing& d, std::vector<std::vector<Point>> lines) const {
    // Black dashes shifted by one dash fill the white gaps.
    CropDrawStep white{CropDrawStep::Kind::Stroke, lines, {}, CropColor::white(), 1, true, 0};
    CropDrawStep black{CropDrawStep::Kind::Stroke, std::move(lines), {}, CropColor::black(), 1, true, 4};
    d.steps.push_back(std::move(white));
    d.steps.push_back(std::move(black));
}

void ZQCropBorder::appendBorder(CropDrawing& d, const Rect& R, const Rect& F) const {
    const double x = F.minX(), y = F.minY(), r = F.maxX(), t = F.maxY();
    std::vector<std::vector<Point>> outline{{{x, y}, {x, t}, {r, t}, {r, y}, {x, y}}};
    switch (borderStyle_) {
    case 0: appendDashedStroke(d, std::move(outline)); break;
    case 1: appendHaloStroke(d, std::move(outline), customLineColor_); break;
    // Even-odd filling leaves points inside both rectangles clear, so the veil covers R outside F;
    // a part of F beyond R relies on the clip, which drawRect sets to R, to stay unfilled.
    case 2: {
        // An area equal to the selection gives an empty even-odd fill: no veil, both frames.
        if (!(R == F)) d.steps.push_back({CropDrawStep::Kind::FillEvenOdd, {}, {R, F}, CropColor::white(0.5), 0});
        // Half a unit on each side puts the white frame around the black one: x 10 and width 50
        // become 9.5 and 51.
        const Rect grown = makeRect(x - 0.5, y - 0.5, F.size.width + 1, F.size.height + 1);
        d.steps.push_back({CropDrawStep::Kind::FrameRects, {}, {grown}, CropColor::white(0.7), 1.0});
        d.steps.push_back({CropDrawStep::Kind::FrameRects, {}, {F}, CropColor::black(), 0.3});
        break;
    }
    default: break;
    }
}

CropDrawing ZQCropBorder::drawRect(const Rect& R, double s, bool selected) const {
    CropDrawing d;
    d.clip = R;
    // A hidden or unselected border still returns its clip, with no steps.
    if (!visible_ || s == 0 || !selected) return d;
    const Rect F = scaledFrameWithScale(s);
    appendBorder(d, R, F);
    if (!gridHidden_) {
        auto rows = horizontalGridLines(F);
        if (!rows.empty()) appendHaloStroke(d, asLines(rows), customLineColor_);
        auto columns = verticalGridLines(F);
        if (!columns.empty()) appendHaloStroke(d, asLines(columns), customLineColor_);
    }
    if (compositionGudes_ != 0) {
        std::vector<CropSegment> guides;
        drawGudes(guides, F);
        auto lines = asLines(guides);
        switch (guidesStyle_) {
        case 2: appendHaloStroke(d, std::move(lines), CropColor::black()); break;
        case 1: appendHaloStroke(d, std::move(lines), customLineColor_); break;
        case 0: appendDashedStroke(d, std::move(lines)); break;
        default: d.steps.push_back({CropDrawStep::Kind::Stroke, std::move(lines), {}, CropColor::black(), 1}); break;
        }
    }
    // Handles come last so that no line is drawn over them.
    d.steps.push_back({CropDrawStep::Kind::Handles, {}, handleRects(F), CropColor::black(), 1});
    return d;
}

} // namespace tl
