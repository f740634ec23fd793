#pragma once
// TLTableView: the table of the statistic and of the output queue. A click remembers its column
// (qdSelectedColumn, and that column's header value as selectedColumnObject); the cell of the
// selected row in that column is drawn over one of two highlight images of the program's
// resources (":/P1010173-0002.png" while the table has the focus in the active window, else
// ":/P1010173-0001.png"), grown by 5 points on every side, and bordered; every other cell is drawn
// without a border. Dragging redraws the table.
#include <QTableView>
#include <QVariant>

#include <cstdint>

namespace tl {

class TLTableView : public QTableView {
    Q_OBJECT
public:
    explicit TLTableView(QWidget* parent = nullptr);

    // The column last clicked (-1 before any click, or a click outside every column).
    int32_t qdSelectedColumn() const { return qdSelectedColumn_; }
    // The header value (display role) of that column; invalid with no column.
    const QVariant& selectedColumnObject() const { return selectedColumnObject_; }
    // The row whose cell is highlighted: the first selected row, or -1.
    int highlightedRow() const;
    // The rectangle the highlight image fills (viewport coordinates); empty when nothing is drawn.
    QRect highlightRect() const;
    // Which image it is: true for the focused one ("P1010173-0002").
    bool highlightIsFocused() const;
    // Whether the cell at (row, column) is drawn bordered.
    bool isCellBordered(int row, int column) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int32_t qdSelectedColumn_ = -1;
    QVariant selectedColumnObject_;
};

} // namespace tl
