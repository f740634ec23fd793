/*
 * A table view that marks one cell, where the selected row meets the last clicked column, with an
 * image behind it and a border around it. mousePressEvent stores the column, and the row is read
 * from the selection model whenever it is needed. paintEvent first draws the image on the
 * viewport, then lets QTableView paint the cells over it through BorderDelegate, which asks the
 * table which cell to border.
 */
#include "app/TLTableView.h"

#include <QImage>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

namespace tl {
namespace {

constexpr int kHighlightGrowth = 5;

// The delegate hook: the highlighted cell bordered, every other cell plain.
class BorderDelegate : public QStyledItemDelegate {
public:
    explicit BorderDelegate(TLTableView* table) : QStyledItemDelegate(table), table_(table) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem plain = option;
        // The image behind the cell shows the selection; the cell itself draws no selection fill.
        if (table_->isCellBordered(index.row(), index.column())) plain.state &= ~QStyle::State_Selected;
        QStyledItemDelegate::paint(painter, plain, index);
        if (!table_->isCellBordered(index.row(), index.column())) return;
        painter->save();
        painter->setPen(QPen(option.palette.color(QPalette::Highlight).darker(140), 1));
        painter->setBrush(Qt::NoBrush);
        // A one-pixel pen draws a rectangle one pixel wider and higher than its size, so the
        // rectangle is shrunk by one to keep the border inside the cell.
        painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
        painter->restore();
    }

private:
    TLTableView* table_;
};

const QImage& highlightImage(bool focused) {
    // Each image is loaded once, on the first call, and kept for the life of the program.
    static const QImage focusedImage(":/P1010173-0002.png");
    static const QImage plainImage(":/P1010173-0001.png");
    return focused ? focusedImage : plainImage;
}

} // namespace

TLTableView::TLTableView(QWidget* parent) : QTableView(parent) {
    setItemDelegate(new BorderDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
}

int TLTableView::highlightedRow() const {
    const QItemSelectionModel* s = selectionModel();
    if (!s) return -1;
    // selectedRows lists only rows selected across all their columns; when there is none, the
    // first selected cell gives the row.
    const QModelIndexList rows = s->selectedRows();
    if (!rows.isEmpty()) return rows.front().row();
    const QModelIndexList cells = s->selectedIndexes();
    return cells.isEmpty() ? -1 : cells.front().row();
}

QRect TLTableView::highlightRect() const {
    const int row = highlightedRow();
    if (row < 0 || qdSelectedColumn_ < 0 || !model() || qdSelectedColumn_ >= model()->columnCount()) return {};
    const QRect cell = visualRect(model()->index(row, qdSelectedColumn_));
    if (cell.isEmpty()) return {};
    // The image reaches into the neighbouring cells: a 100 x 20 cell at (50, 40) gives a 110 x 30
    // rectangle at (45, 35).
    return cell.adjusted(-kHighlightGrowth, -kHighlightGrowth, kHighlightGrowth, kHighlightGrowth);
}

bool TLTableView::highlightIsFocused() const {
    // The first responder of a window that is both main and key: the focus in the active window.
    return hasFocus() && window() && window()->isActiveWindow();
}

bool TLTableView::isCellBordered(int row, int column) const {
    // The test for row >= 0 keeps an invalid row of -1 from matching the -1 that highlightedRow
    // returns without a selection.
    return row >= 0 && row == highlightedRow() && column == qdSelectedColumn_;
}

void TLTableView::mousePressEvent(QMouseEvent* event) {
    // The column is stored before the base class handles the click, so that whatever reacts to the
    // selection change already sees the new column.
    qdSelectedColumn_ = columnAt(int(event->position().x()));
    selectedColumnObject_ = (qdSelectedColumn_ >= 0 && model())
                                ? model()->headerData(qdSelectedColumn_, Qt::Horizontal, Qt::DisplayRole)
                                : QVariant();
    QTableView::mousePressEvent(event);
    // A click on another column of the same row leaves the selection unchanged, and the image
    // extends past its cell, so the whole viewport is redrawn.
    viewport()->update();
}

void TLTableView::mouseMoveEvent(QMouseEvent* event) {
    QTableView::mouseMoveEvent(event);
    viewport()->update();
}

void TLTableView::paintEvent(QPaintEvent* event) {
    const QRect r = highlightRect();
    if (!r.isEmpty()) {
        // This painter must end before the base class opens its own on the same viewport, which
        // the enclosing block ensures.
        QPainter painter(viewport());
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setOpacity(1.0);
        painter.drawImage(r, highlightImage(highlightIsFocused()));
    }
    QTableView::paintEvent(event);
}

} // namespace tl
