#pragma once
// The selection rectangle laid over an image: its frame in image units (origin bottom-left, y up),
// its look, and what it draws. The border knows nothing of a window: drawRect answers a list of
// strokes and fills in view units (still y up) that a painter of the owning view carries out, so
// the cropping views, the rectangle selector and the one-tile editor all draw the same lines.
#include <vector>

#include "platform/graphics/Geometry.h"

namespace tl {

struct CropColor {
    double red = 0, green = 0, blue = 0, alpha = 1;
    bool operator==(const CropColor&) const = default;
    static CropColor white(double alpha = 1) { return {1, 1, 1, alpha}; }
    static CropColor black(double alpha = 1) { return {0, 0, 0, alpha}; }
};

struct CropSegment {
    Point from, to;
    bool operator==(const CropSegment&) const = default;
};

// One drawing step of the border, in view units with the origin at the bottom left.
struct CropDrawStep {
    enum class Kind {
        Stroke,       // lines: each polyline stroked with color, lineWidth and the dash
        FillEvenOdd,  // rects: filled together with the even-odd rule
        FrameRects,   // rects: each framed (stroked) with color and lineWidth
        Handles,      // rects: each filled white and framed black, width 1
    };
    Kind kind = Kind::Stroke;
    std::vector<std::vector<Point>> lines;
    std::vector<Rect> rects;
    CropColor color;
    double lineWidth = 1;
    bool dashed = false;  // 4 drawn, 4 skipped
    double dashPhase = 0;
};

struct CropDrawing {
    Rect clip;  // every step is clipped to it
    std::vector<CropDrawStep> steps;
    bool empty() const { return steps.empty(); }
};

// Rounds to single precision and back, as the drawing and editing arithmetic does.
inline double single(double v) { return double(float(v)); }

class ZQCropBorder {
public:
    ZQCropBorder(const Rect& frame, const CropColor& color) : frame_(frame), color_(color) {}

    const Rect& frame() const { return frame_; }
    void setFrame(const Rect& r) { frame_ = r; }
    float xPosition() const { return float(frame_.origin.x); }
    float yPosition() const { return float(frame_.origin.y); }
    float width() const { return float(frame_.size.width); }
    float height() const { return float(frame_.size.height); }
    void setXPosition(float v) { frame_.origin.x = v; }
    void setYPosition(float v) { frame_.origin.y = v; }
    void setWidth(float v) { frame_.size.width = v; }
    void setHeight(float v) { frame_.size.height = v; }

    // X / Y as a float; a Y or X of zero or below unlocks the aspect (a zero ratio is free).
    void setCropAspectRatioX(float x, float y);
    float cropAspectRatio() const { return cropAspectRatio_; }

    Rect scaledFrameWithScale(double s) const;

    // The whole border for the area R being redrawn (view units) at scale s.
    CropDrawing drawRect(const Rect& R, double s, bool selected) const;
    // The guide segments of the current guide type for F.
    void drawGudes(std::vector<CropSegment>& path, const Rect& F) const;
    // Grid lines inside F: horizontals first, then verticals (each group only with 2 or more).
    std::vector<CropSegment> horizontalGridLines(const Rect& F) const;
    std::vector<CropSegment> verticalGridLines(const Rect& F) const;
    // The four corner handles of F: bottom-left, top-left, bottom-right, top-right.
    std::vector<Rect> handleRects(const Rect& F) const;

    const CropColor& color() const { return color_; }
    const CropColor& customLineColor() const { return customLineColor_; }
    void setCustomLineColor(const CropColor& c) { customLineColor_ = c; }
    bool visible() const { return visible_; }
    void setVisible(bool v) { visible_ = v; }
    float handleSize() const { return handleSize_; }
    void setHandleSize(float v) { handleSize_ = v; }
    float visibleHandleSize() const { return visibleHandleSize_; }
    void setVisibleHandleSize(float v) { visibleHandleSize_ = v; }
    int compositionGudes() const { return compositionGudes_; }
    void setCompositionGudes(int v) { compositionGudes_ = v; }
    int borderStyle() const { return borderStyle_; }
    void setBorderStyle(int v) { borderStyle_ = v; }
    int guidesStyle() const { return guidesStyle_; }
    void setGuidesStyle(int v) { guidesStyle_ = v; }
    int numberOfRows() const { return numberOfRows_; }
    void setNumberOfRows(int v) { numberOfRows_ = v; }
    int numberOfColumns() const { return numberOfColumns_; }
    void setNumberOfColumns(int v) { numberOfColumns_ = v; }
    bool gridHidden() const { return gridHidden_; }
    void setGridHidden(bool v) { gridHidden_ = v; }

private:
    void appendBorder(CropDrawing& d, const Rect& R, const Rect& F) const;
    void appendHaloStroke(CropDrawing& d, std::vector<std::vector<Point>> lines, const CropColor& line) const;
    void appendDashedStroke(CropDrawing& d, std::vector<std::vector<Point>> lines) const;

    Rect frame_;
    CropColor color_;
    CropColor customLineColor_ = CropColor::black();
    bool visible_ = true;
    float handleSize_ = 4.0f;
    float visibleHandleSize_ = 4.0f;
    float cropAspectRatio_ = 0;
    int compositionGudes_ = 0;
    int borderStyle_ = 0;
    int guidesStyle_ = 0;
    int numberOfRows_ = 0;
    int numberOfColumns_ = 0;
    bool gridHidden_ = false;
};

} // namespace tl
