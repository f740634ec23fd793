#pragma once
// A matrix of cells for the output sheet: rows and columns of TLVPreviewCell, a plain cell with no
// behaviour of its own. Made with a frame, the matrix is its own target, keeps no prototype cell
// and makes its cells of the plain class; it draws only what its cells draw, which is nothing.
#include <QRect>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

class TLVPreviewCell {
public:
    virtual ~TLVPreviewCell() = default;
    static constexpr const char* kClassName = "TLVPreviewCell";
};

class TLVPreviewMatrix : public QWidget {
    Q_OBJECT
public:
    explicit TLVPreviewMatrix(const QRect& frame, QWidget* parent = nullptr);

    QObject* target() const { return target_; }
    const TLVPreviewCell* prototype() const { return prototype_.get(); }
    std::string cellClass() const { return TLVPreviewCell::kClassName; }

    int numberOfRows() const { return rows_; }
    int numberOfColumns() const { return columns_; }
    // Makes rows x columns fresh cells of the cell class.
    void renewRows(int rows, int columns);
    TLVPreviewCell* cellAt(int row, int column) const;

private:
    QObject* target_ = nullptr;
    std::unique_ptr<TLVPreviewCell> prototype_;
    int rows_ = 0, columns_ = 0;
    std::vector<std::unique_ptr<TLVPreviewCell>> cells_;
};
