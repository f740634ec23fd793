// The sheet's plain cell matrix: its own target, no prototype, cells of the plain cell class.
#include <gtest/gtest.h>

#include "app/QtTestSupport.h"
#include "app/TLVPreviewMatrix.h"

TEST(PreviewMatrix, MadeWithAFrameItIsItsOwnTargetWithPlainCells) {
    tltest::ensureApplication();
    TLVPreviewMatrix m(QRect(10, 20, 120, 80));
    EXPECT_EQ(m.geometry(), QRect(10, 20, 120, 80));
    EXPECT_EQ(m.target(), &m);
    EXPECT_EQ(m.prototype(), nullptr);
    EXPECT_EQ(m.cellClass(), "TLVPreviewCell");
    m.renewRows(2, 3);
    EXPECT_EQ(m.numberOfRows(), 2);
    EXPECT_EQ(m.numberOfColumns(), 3);
    ASSERT_NE(m.cellAt(1, 2), nullptr);
    EXPECT_NE(m.cellAt(1, 2), m.cellAt(0, 0));
    EXPECT_EQ(m.cellAt(2, 0), nullptr);
    EXPECT_EQ(m.cellAt(0, -1), nullptr);
}
