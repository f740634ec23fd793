#pragma once
// The one-tile editor's picture view: the frame or picture of the cell, drawn as large as fits
// (pixW and pixH cap it; 0 means no cap), with the part the tile uses (usedPicRect of a source
// picture of usedPicSize, y from the top) cut out of a light veil and framed.
#include "app/crop/TLARGBImgView.h"
#include "platform/graphics/Geometry.h"

class TLOneTileView : public TLARGBImgView {
    Q_OBJECT
public:
    explicit TLOneTileView(QWidget* parent = nullptr);

    tl::Rect usedPicRect() const { return usedPicRect_; }
    void setUsedPicRect(const tl::Rect& r);
    tl::Size usedPicSize() const { return usedPicSize_; }
    void setUsedPicSize(const tl::Size& s);
    int pixW() const { return pixW_; }
    void setPixW(int w);
    int pixH() const { return pixH_; }
    void setPixH(int h);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    tl::Rect usedPicRect_ = tl::makeRect(10, 10, 20, 20);
    tl::Size usedPicSize_{30, 30};
    int pixW_ = 0, pixH_ = 0;
};
