/*
 * Keeps a grid of preview cells in one row-by-row vector, which renewRows rebuilds and cellAt
 * reads.
 */
#include "app/TLVPreviewMatrix.h"

#include <algorithm>

TLVPreviewMatrix::TLVPreviewMatrix(const QRect& frame, QWidget* parent) : QWidget(parent) {
    setGeometry(frame);
    target_ = this;
    prototype_.reset();
}

void TLVPreviewMatrix::renewRows(int rows, int columns) {
    rows_ = std::max(0, rows);
    columns_ = std::max(0, columns);
    // Destroys the old cells, so pointers obtained from cellAt end here.
    cells_.clear();
    cells_.reserve(size_t(rows_) * size_t(columns_));
    for (int i = 0; i < rows_ * columns_; ++i) cells_.push_back(std::make_unique<TLVPreviewCell>());
    update();
}

TLVPreviewCell* TLVPreviewMatrix::cellAt(int row, int column) const {
    if (row < 0 || column < 0 || row >= rows_ || column >= columns_) return nullptr;
    // With 4 columns, row 1 and column 2 give index 6.
    return cells_[size_t(row) * size_t(columns_) + size_t(column)].get();
}
