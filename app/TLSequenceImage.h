#pragma once
// The painted view of the rendering-sequence mask: the plan preview, each cell filled with its
// group's colour (black for no group) and framed, and the preview again at half opacity so the
// plan shows through. A press or a drag paints with the model's brush. The model decides
// everything; the view maps the mouse into it and draws what it holds.
#include <QColor>
#include <QImage>
#include <QWidget>

#include <array>
#include <memory>

#include "app/TLSequenceImageModel.h"

namespace tl {

class TLSequenceImage : public QWidget {
    Q_OBJECT
public:
    TLSequenceImage(std::shared_ptr<TLSequenceImageModel> model, QWidget* parent = nullptr);

    TLSequenceImageModel& model() { return *model_; }
    const std::shared_ptr<TLSequenceImageModel>& sharedModel() const { return model_; }
    void setImage(QImage image);
    const QImage& image() const { return image_; }
    void setColorArray(const std::array<QColor, TLSequenceImageModel::kGroups>& colors) { colorArray_ = colors; }
    const std::array<QColor, TLSequenceImageModel::kGroups>& colorArray() const { return colorArray_; }
    // The drawing area in the desktop convention (bottom-left origin, the view's bounds).
    Rect innerRectangle() const;
    // The drawing area in widget coordinates.
    QRectF innerRectF() const;
    // The centre of a cell in widget coordinates (for tests and tools).
    QPointF cellCentre(int64_t row, int64_t column) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void markAndDisplayCells(QMouseEvent* event);

    std::shared_ptr<TLSequenceImageModel> model_;
    QImage image_;
    std::array<QColor, TLSequenceImageModel::kGroups> colorArray_{};
};

} // namespace tl
