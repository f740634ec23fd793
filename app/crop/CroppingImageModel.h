#pragma once
// What a cropping image view knows and does, without a window: the image and its name, the scale
// between image units and view units, the selection (a ZQCropBorder) with its hit zones, the mouse
// drags per grip (free and locked aspect), the arrow-key moves and resizes, and select-max.
// Everything is in y-up units: image units for frames, view units (image units × scale) for the
// pointer and the zones. The views of the source setup, the manual tiles, the one-tile editor and
// the rectangle selector all edit through this one class.
#include <optional>
#include <string>

#include "app/crop/ZQCropBorder.h"
#include "platform/graphics/Picture.h"

namespace tl {

// Grip numbers of the selection (values of selectionMoveType and of gripPoint).
enum CropGrip : int {
    kGripNone = 0,
    kGripTopLeft = 1,
    kGripTop = 2,
    kGripTopRight = 3,
    kGripLeft = 4,
    kGripMove = 5,
    kGripRight = 6,
    kGripBottomLeft = 7,
    kGripBottom = 8,
    kGripBottomRight = 9,
};

enum class CropCursor { Arrow, NWSE, SWNE, Move, LeftRight, UpDown };
CropCursor cursorForGrip(int grip);

enum class CropArrowKey { Up, Down, Left, Right };

// Whether a containment test sees the point: half-open on the right and top, never in an empty rect.
bool cropRectContains(const Rect& r, const Point& p);
Rect cropRectIntersection(const Rect& a, const Rect& b);

// The image of a view as an ARGB picture, and the name of the file it came from (TLARGBImgView).
class ARGBImageModel {
public:
    virtual ~ARGBImageModel() = default;
    // True when an image is now shown (the loading notice is due); nullptr clears.
    bool setImage(PictureRef image);
    const PictureRef& image() const { return image_; }
    Size imageSize() const;
    const std::optional<std::string>& imageName() const { return imageName_; }
    void setImageName(std::optional<std::string> name) { imageName_ = std::move(name); }

private:
    PictureRef image_;
    std::optional<std::string> imageName_;
};

// The scale between image units and view units (QDCenterImageView).
class CenterImageModel : public ARGBImageModel {
public:
    float scale() const { return scale_; }
    void setScale(float s) { scale_ = s; }
    const Point& viewCenterPoint() const { return viewCenterPoint_; }
    void setViewCenterPoint(const Point& p) { viewCenterPoint_ = p; }
    Point scaledPoint(const Point& p) const;
    // The frame the view takes: image size × scale.
    Size documentSize() const;

private:
    float scale_ = 0;
    Point viewCenterPoint_;
};

// The selection over the image and its editing (QDCroppingImageView).
class CroppingImageModel : public CenterImageModel {
public:
    CroppingImageModel();

    // The selection the view starts with; setUpFromInterface gives the configured one (border
    // style 2, guide style 1, aspect 4:3), as the views of the sheets use.
    static constexpr double kInitialX = 30, kInitialY = 45, kInitialW = 557, kInitialH = 518;
    void setUpFromInterface();

    ZQCropBorder& selRect() { return selRect_; }
    const ZQCropBorder& selRect() const { return selRect_; }

    // --- zones and hit test ----------------------------------------------------------------
    // The visible part of the view inside its scroll view (view units), or none when the view is in
    // no scroll view: then every corner and edge zone is empty and only the inside can be grabbed.
    void setVisibleRect(std::optional<Rect> r) { visibleRect_ = r; }
    static Rect rawActiveRect(const Rect& R, int grip, double s);
    Rect makeActiveRectForRect(const Rect& R, int grip, double s) const;
    int gripPoint(const Point& viewPoint) const;

    // --- mouse -------------------------------------------------------------------------------
    // A single press: true when it grabbed a grip (a press outside does nothing).
    bool mouseDown(const Point& viewPoint);
    void mouseDragged(const Point& viewPoint);
    // True when the selection-change notice is due.
    bool mouseUp();
    bool selectionMoving() const { return selectionMoving_; }
    int selectionMoveType() const { return selectionMoveType_; }

    // --- keys --------------------------------------------------------------------------------
    // One arrow press (auto-repeat included); no notice until the key is released.
    void keyDown(CropArrowKey key, bool shift, bool control);
    // A key release: true (once) when arrows changed the selection since the last release.
    bool keyUp();
    bool movingSelWithByKyes() const { return movingSelWithByKyes_; }

    // --- select-max --------------------------------------------------------------------------
    void selectMaxAtLocation(const Rect& R, float aspect);
    // With the selection's own aspect; true when the caller asked for the notice.
    bool selectMaxAtLocation(const Rect& R, bool notify);
    bool selectMaxWithNotification(bool notify);

    // The frame moved inside the image on each axis where it fits.
    Rect movedInside(Rect f) const;

private:
    void dragFree(Rect& f, const Point& P, int grip) const;
    void dragLocked(Rect& f, const Point& P, int grip, double a) const;
    void dragLeftEdge(Rect& f, const Point& P) const;
    void dragRightEdge(Rect& f, const Point& P) const;
    void dragTopEdge(Rect& f, const Point& P) const;
    void dragBottomEdge(Rect& f, const Point& P) const;
    void dragMove(Rect& f, const Point& P) const;
    // Locked-aspect fits: vertical keeping the bottom, vertical by moving, horizontal by moving.
    static void fitAxis(double& pos, double& len, double limit, bool shorten);
    void fitVerticalKeepBottom(Rect& f) const;
    void fitVerticalByMoving(Rect& f) const;
    void fitHorizontalByMoving(Rect& f) const;

    ZQCropBorder selRect_;
    std::optional<Rect> visibleRect_;
    bool selectionMoving_ = false;
    int selectionMoveType_ = kGripNone;
    Point dragOffsetPoint_;
    Rect originalDragRect_;
    bool movingSelWithByKyes_ = false;
};

} // namespace tl
