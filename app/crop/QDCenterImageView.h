#pragma once
// An ARGB image view with the scale between image units and view units.
#include "app/crop/TLARGBImgView.h"

class QDCenterImageView : public TLARGBImgView {
    Q_OBJECT
public:
    explicit QDCenterImageView(QWidget* parent = nullptr);

    float scale() const { return centerModel().scale(); }
    void setScale(float s) { centerModel().setScale(s); }
    tl::Point viewCenterPoint() const { return centerModel().viewCenterPoint(); }
    void setViewCenterPoint(const tl::Point& p) { centerModel().setViewCenterPoint(p); }
    tl::Point scaledPoint(const tl::Point& p) const { return centerModel().scaledPoint(p); }

    // A widget position as a y-up point in view units.
    tl::Point viewPoint(const QPointF& widgetPosition) const;

protected:
    QDCenterImageView(std::unique_ptr<tl::CenterImageModel> model, QWidget* parent);
    tl::CenterImageModel& centerModel() { return static_cast<tl::CenterImageModel&>(imageModel()); }
    const tl::CenterImageModel& centerModel() const { return static_cast<const tl::CenterImageModel&>(imageModel()); }
};
