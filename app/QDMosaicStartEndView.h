#pragma once
// A picture with the loop's start cell framed green and its end cell framed red, over a grid of
// rows x cols cells laid on the fitted picture. A negative column hides that mark.
#include <QWidget>
#include <cstdint>

#include "platform/graphics/Picture.h"

class QDMosaicStartEndView : public QWidget {
    Q_OBJECT
public:
    explicit QDMosaicStartEndView(QWidget* parent = nullptr);

    void setPicture(tl::PictureRef picture);
    const tl::PictureRef& picture() const { return picture_; }
    int64_t rows() const { return rows_; }
    int64_t cols() const { return cols_; }
    void setRows(int64_t v);
    void setCols(int64_t v);
    void setStartRow(int64_t v);
    void setStartCol(int64_t v);
    void setEndRow(int64_t v);
    void setEndCol(int64_t v);
    int64_t startRow() const { return startRow_; }
    int64_t startCol() const { return startCol_; }
    int64_t endRow() const { return endRow_; }
    int64_t endCol() const { return endCol_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    tl::PictureRef picture_;
    int64_t rows_ = 10, cols_ = 10, startRow_ = 0, startCol_ = 0, endRow_ = 9, endCol_ = 9;
};
