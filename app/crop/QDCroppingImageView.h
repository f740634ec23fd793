#pragma once
// The interactive cropping view: an image with a selection (ZQCropBorder) that the mouse moves and
// resizes by its grips and the arrow keys move (resize with Shift, by 10 with Control). The
// editing itself is CroppingImageModel's; this view turns events into its calls and its answers
// into notices:
//   imageLoaded          an image was set and is shown
//   liveResizeEnded      the window around the view ended a live resize
//   selectionChanged     a mouse edit or a key edit ended, or select-max was asked to notify
//   cropperWasDoubleClicked  a double click in the view
#include "app/crop/QDCenterImageView.h"

class QDCroppingImageView : public QDCenterImageView {
    Q_OBJECT
public:
    explicit QDCroppingImageView(QWidget* parent = nullptr);

    tl::ZQCropBorder& selRect() { return model().selRect(); }
    tl::CroppingImageModel& model() { return static_cast<tl::CroppingImageModel&>(imageModel()); }
    const tl::CroppingImageModel& model() const { return static_cast<const tl::CroppingImageModel&>(imageModel()); }

    // Border style 2, guide style 1 and a 4:3 aspect, as the sheets' views are configured.
    void setUpFromInterface();

    void setImage(tl::PictureRef image) override;
    // The window's live resize ended.
    void viewDidEndLiveResize();

    void selectMaxAtLocation(const tl::Rect& R, float aspect);
    void selectMaxAtLocation(const tl::Rect& R, bool notify);
    void selectMaxWithNotification(bool notify);

    // The cursor the pointer would show at a widget position.
    Qt::CursorShape cursorShapeAt(const QPointF& widgetPosition);

signals:
    void imageLoaded();
    void liveResizeEnded();
    void selectionChanged(tl::ZQCropBorder* selection);
    void cropperWasDoubleClicked(QDCroppingImageView* view);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    // Tells the model which part of the view its scroll view shows (none outside a scroll view).
    void updateVisibleRect();
    // Repaints only where a selection edit from `before` can have changed the picture.
    void updateSelectionChange(const tl::Rect& before);
};
