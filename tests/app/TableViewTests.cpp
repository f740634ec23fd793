// TLTableView offscreen: the clicked column, the highlight image under the selected cell grown by
// 5 points, the border of that one cell, and which of the two images is drawn.
#include <gtest/gtest.h>

#include <QStandardItemModel>
#include <QTest>

#include <memory>

#include "app/QtTestSupport.h"
#include "app/TLTableView.h"

namespace {

class TableView : public ::testing::Test {
protected:
    void SetUp() override {
        tltest::ensureApplication();
        model = std::make_unique<QStandardItemModel>(4, 3);
        model->setHorizontalHeaderLabels({"Tile", "Used", "Clip"});
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 3; ++c) model->setItem(r, c, new QStandardItem(QString("r%1c%2").arg(r).arg(c)));
        table = std::make_unique<tl::TLTableView>();
        table->setModel(model.get());
        table->resize(420, 220);
        table->show();
    }
    void clickCell(int row, int column) {
        const QRect cell = table->visualRect(model->index(row, column));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    }
    std::unique_ptr<QStandardItemModel> model;
    std::unique_ptr<tl::TLTableView> table;
};

TEST_F(TableView, AClickHighlightsTheSelectedRowsCellInTheClickedColumn) {
    EXPECT_EQ(table->qdSelectedColumn(), -1);
    EXPECT_TRUE(table->highlightRect().isEmpty());
    clickCell(2, 1);
    EXPECT_EQ(table->qdSelectedColumn(), 1);
    EXPECT_EQ(table->selectedColumnObject().toString(), "Used");
    EXPECT_EQ(table->highlightedRow(), 2);
    const QRect cell = table->visualRect(model->index(2, 1));
    EXPECT_EQ(table->highlightRect(), cell.adjusted(-5, -5, 5, 5));
    struct Case {
        int row, column;
        bool bordered;
    };
    for (const Case c : {Case{2, 1, true}, Case{2, 0, false}, Case{2, 2, false}, Case{1, 1, false}})
        EXPECT_EQ(table->isCellBordered(c.row, c.column), c.bordered) << c.row << "," << c.column;

    // The image shows in the 5 points above the cell, over the row above (not selected there).
    const QImage shot = tltest::saveScreenshot(*table, "TableView_HighlightedCell");
    const QPoint probe = table->viewport()->mapTo(table.get(), QPoint(cell.center().x(), cell.top() - 3));
    const QColor expected = table->highlightIsFocused() ? QColor(110, 160, 235) : QColor(215, 215, 215);
    EXPECT_LT(tltest::colorDistance(QColor(shot.pixel(probe)), expected), 40);

    // Another column of the same row moves the highlight with it.
    clickCell(2, 2);
    EXPECT_EQ(table->qdSelectedColumn(), 2);
    EXPECT_EQ(table->selectedColumnObject().toString(), "Clip");
    EXPECT_TRUE(table->isCellBordered(2, 2));
    EXPECT_FALSE(table->isCellBordered(2, 1));
}

TEST_F(TableView, NoSelectedRowDrawsNothing) {
    clickCell(1, 0);
    table->clearSelection();
    EXPECT_EQ(table->highlightedRow(), -1);
    EXPECT_TRUE(table->highlightRect().isEmpty());
    EXPECT_FALSE(table->isCellBordered(1, 0));
}

} // namespace
