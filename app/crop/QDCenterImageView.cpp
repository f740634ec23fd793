/*
 * Gives the base view a model with a scale and flips widget positions to y-up.
 */
#include "app/crop/QDCenterImageView.h"

QDCenterImageView::QDCenterImageView(QWidget* parent)
    : QDCenterImageView(std::make_unique<tl::CenterImageModel>(), parent) {}

QDCenterImageView::QDCenterImageView(std::unique_ptr<tl::CenterImageModel> model, QWidget* parent)
    : TLARGBImgView(std::move(model), parent) {}

// In a view 200 high, a widget y of 30 becomes 170.
tl::Point QDCenterImageView::viewPoint(const QPointF& p) const {
    return tl::Point{p.x(), height() - p.y()};
}
