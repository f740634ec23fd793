#pragma once
// The rectangle selector's preview: the plan image shown proportionally in the view, the cell grid
// over it and the highlighted block. Its model belongs to the selector's controller; the view has
// no mouse handling, takes no drops and posts nothing. The arrow keys move only the drawing.
#include <QImage>
#include <QWidget>

#include "app/crop/TLVRectangleSelectorModel.h"

class TLVRectangleSelectorView : public QWidget {
    Q_OBJECT
public:
    explicit TLVRectangleSelectorView(tl::TLVRectangleSelectorViewModel& model, QWidget* parent = nullptr);
    tl::TLVRectangleSelectorViewModel& model() { return model_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    // The selection follows the preview when the view's size settles.
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    tl::TLVRectangleSelectorViewModel& model_;
    QImage cached_;
    const tl::Picture* cachedFor_ = nullptr;
};
