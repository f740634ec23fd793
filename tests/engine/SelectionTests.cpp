// Selection commands and measures, the context menu as data, the cell edits of manual
// replacement and fixing, and video noise.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "CellTestSupport.h"
#include "engine/TLMatrix.h"
#include "engine/TLRandom.h"
#include "platform/foundation/Log.h"

using namespace tl;
using namespace tltest;

namespace {

// Turns cell numbers into clicks for the tests below. Cells are numbered row by row, so cell k
// stands in row k / columns and column k % columns. A test prepares the grid and selection, calls
// a command or opens the menu as data, then reads back the selection, records, notifications and
// redraw count.
class SelectionTest : public MatrixTestBase {
protected:
    // The centre of a cell in view coordinates.
    Point centreOf(int k) const {
        // The grid must have at least one column, since k is divided by it. With 4 columns, cell 6
        // gives row 1 and column 2. Tests on an empty grid therefore pass a point of their own.
        const int C = matrix.numberOfColumns();
        const Rect f = matrix.cellFrameAtRow(k / C, k % C);
        return Point{f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2};
    }
    // Clicks in the middle of the cell, so the hit does not depend on how borders between cells
    // are treated. Opening the menu can change the matrix: the cell menu makes the clicked cell
    // the current one.
    TLMenuModel menuAt(int k, unsigned flags = 0) { return matrix.menuForEvent(TLMenuEvent{centreOf(k), flags}); }

    // A separator becomes "-" whatever title it carries, so one comparison of lists checks the
    // texts, the order and the places of the separators.
    static std::vector<std::string> titles(const std::vector<TLMenuItem>& items) {
        std::vector<std::string> out;
        for (const auto& item : items) out.push_back(item.isSeparator ? "-" : item.title);
        return out;
    }
};

// --- Selection commands ----------------------------------------------------------------------

TEST_F(SelectionTest, SelectionCommandsMakeTheirShapesAndRedraw) {
    // 4 columns x 3 rows.
    struct Case {
        const char* name;
        // A pointer to the member function, so the same loops can run each command on the full
        // grid and again on the empty one.
        void (TLMatrix::*command)();
        // The expected shape as a rule over row and column, computed independently of the
        // selection the matrix keeps.
        std::function<bool(int row, int column)> selected;
    };
    // Stripes and squares start at cell 0. On the checkboard cell 5 (row 1, column 1, sum 2) is
    // selected, while cell 4 (row 1, column 0, sum 1) is not.
    const Case cases[] = {
        {"all", &TLMatrix::selectAllCells, [](int, int) { return true; }},
        {"none", &TLMatrix::unSelectAllCells, [](int, int) { return false; }},
        {"horizontal stripes", &TLMatrix::selectHorizontalStripes, [](int r, int) { return r % 2 == 0; }},
        {"vertical stripes", &TLMatrix::selectVerticalStripes, [](int, int c) { return c % 2 == 0; }},
        {"checkboard", &TLMatrix::selectCheckboard, [](int r, int c) { return (r + c) % 2 == 0; }},
    };
    matrix.renewRows(3, 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Start from a selection that fits none of the shapes.
        selectCells(matrix, {1, 4, 11});
        // Read after the starting selection is made, so a redraw caused by the helper is not
        // counted as the command's.
        const int before = view->displays.load();
        (matrix.*c.command)();
        // Exactly one redraw for the whole command, not one per changed cell.
        EXPECT_EQ(view->displays.load(), before + 1);
        for (int k = 0; k < 12; ++k) EXPECT_EQ(matrix.isCellSelected(k), c.selected(k / 4, k % 4)) << "cell " << k;
    }
    // No grid: nothing to select, nothing breaks.
    matrix.renewRows(0, 0);
    // The commands run in a row without a grid, and the snapshot is read after the last of them.
    for (const Case& c : cases) (matrix.*c.command)();
    EXPECT_TRUE(matrix.selectionSnapshot().empty());
}

// The rectangle is given in cells and replaces the selection. What reaches over an edge of the
// grid is cut off, and a rectangle that meets no cell leaves nothing selected.
TEST_F(SelectionTest, SelectRectangleCutsAtTheEdges) {
    struct Case {
        // In cell units, not view points: x and width count columns, y and height count rows.
        Rect rect;
        int x0, x1, y0, y1;  // expected columns and rows, inclusive; x1 < x0 for none
    };
    // The end is the truncated sum of origin and size, exclusive: 1.7 + 1.5 = 3.2 becomes 3, so
    // columns 1 and 2. Truncating the width by itself would give column 1 alone. A negative origin
    // still counts towards the end: -2 + 4 = 2 gives columns 0 and 1, not four columns from 0.
    const Case cases[] = {
        {makeRect(2, 1, 3, 2), 2, 3, 1, 2},       // wider than the grid: up to the last column
        {makeRect(0, 0, 4, 4), 0, 3, 0, 3},       // the whole grid
        {makeRect(1, 1, 1, 1), 1, 1, 1, 1},       // one cell
        {makeRect(-2, -1, 4, 3), 0, 1, 0, 1},     // negative origins start at 0
        {makeRect(1.7, 0.2, 1.5, 1), 1, 2, 0, 0},  // truncated
        {makeRect(3, 3, 100, 100), 3, 3, 3, 3},
        {makeRect(5, 0, 2, 2), 5, 3, 0, 1},  // beyond the right edge: nothing
        {makeRect(1, 1, 0, 0), 1, 0, 1, 0},  // no size: nothing
    };
    matrix.renewRows(4, 4);
    for (const Case& c : cases) {
        // These cases have no names, so the rectangle itself identifies a failure.
        SCOPED_TRACE(testing::Message() << c.rect.origin.x << ", " << c.rect.origin.y << ", " << c.rect.size.width
                                        << ", " << c.rect.size.height);
        // Starting with all cells selected shows that cells outside the rectangle are deselected.
        // From an empty selection, a command that merely adds cells would pass too.
        matrix.selectAllCells();
        // selectAllCells redraws as well, so the count is taken after it.
        const int before = view->displays.load();
        matrix.selectRectangle(c.rect);
        EXPECT_EQ(view->displays.load(), before + 1);
        for (int k = 0; k < 16; ++k) {
            const int r = k / 4, col = k % 4;
            // Where x1 is below x0, as in 5 to 3, no column meets both conditions and the whole
            // grid is expected to be unselected.
            EXPECT_EQ(matrix.isCellSelected(k), col >= c.x0 && col <= c.x1 && r >= c.y0 && r <= c.y1) << "cell " << k;
        }
    }
}

// With none or one cell selected, n takes the place of the selection; with several, n joins them.
// A number off the grid follows the same path but has no cell to add.
TEST_F(SelectionTest, SelectOneCellKeepsASelectionOfSeveralCells) {
    struct Case {
        const char* name;
        std::vector<int> before;
        int n;
        std::vector<int> after;
    };
    // The last two cases differ in the starting selection alone. In a grid of 12 cells 40 names
    // none, so {1, 2} stays as it is, while the single cell 2 is dropped and nothing replaces it.
    const Case cases[] = {
        {"nothing selected", {}, 5, {5}},
        {"one other cell selected", {2}, 5, {5}},
        {"several selected stay and n joins them", {1, 2, 3}, 5, {1, 2, 3, 5}},
        {"n already among several", {1, 5}, 5, {1, 5}},
        {"an index off the grid adds nothing to several", {1, 2}, 40, {1, 2}},
        {"an index off the grid only deselects", {2}, 40, {}},
    };
    matrix.renewRows(3, 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        selectCells(matrix, c.before);
        const int before = view->displays.load();
        matrix.selectOneCell(c.n);
        // The number is kept as given, even 40, so code that reads it back has to expect a number
        // without a cell.
        EXPECT_EQ(matrix.manualSelectedCellNo(), c.n);
        EXPECT_EQ(selectedCells(matrix), c.after);
        // One redraw also where the selection comes out the same, as with {1, 5} and n = 5.
        EXPECT_EQ(view->displays.load(), before + 1);
    }
}

// --- Measures --------------------------------------------------------------------------------

TEST_F(SelectionTest, SelectedAreaNeedsTwoCells) {
    // The area is spanned by two or more selected cells. With fewer the call returns false and
    // leaves its four outputs alone.
    matrix.renewRows(4, 4);
    for (const std::vector<int>& few : {std::vector<int>{}, std::vector<int>{6}}) {
        selectCells(matrix, few);
        // -7 is no row or column of this grid, so any write to an output on the failing path would
        // show.
        int64_t top = -7, left = -7, right = -7, bottom = -7;
        EXPECT_FALSE(matrix.getSelectedAreaTop(top, left, right, bottom));
        EXPECT_EQ(top, -7);
        EXPECT_EQ(left, -7);
        EXPECT_EQ(right, -7);
        EXPECT_EQ(bottom, -7);
    }
    // (row 1, column 2) and (row 3, column 0).
    selectCells(matrix, {6, 12});
    int64_t top = 0, left = 0, right = 0, bottom = 0;
    // An assertion, because the four values mean something only after a true result.
    ASSERT_TRUE(matrix.getSelectedAreaTop(top, left, right, bottom));
    // Top is the largest row and bottom the smallest: cells 6 and 12 stand in rows 1 and 3 and
    // columns 2 and 0, giving top 3, bottom 1, left 0 and right 2.
    EXPECT_EQ(top, 3);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(right, 2);
    EXPECT_EQ(bottom, 1);
}

// The origin is the smallest selected column and row, and the size counts both ends. Unlike
// getSelectedAreaTop, a single cell already has a rectangle here, of 1 by 1.
TEST_F(SelectionTest, GreatSelectionRectBoundsTheSelectedCells) {
    struct Case {
        std::vector<int> selected;
        Rect expected;
    };
    // For {6, 12} the columns run from 0 to 2 and the rows from 1 to 3, so the origin is (0, 1)
    // and the size 2 - 0 + 1 = 3 by 3 - 1 + 1 = 3. Cells inside the rectangle need not be selected
    // themselves.
    const Case cases[] = {
        {{}, Rect{}},
        {{6}, makeRect(2, 1, 1, 1)},
        {{6, 12}, makeRect(0, 1, 3, 3)},
        {{0, 15}, makeRect(0, 0, 4, 4)},
        {{13, 14}, makeRect(1, 3, 2, 1)},
    };
    matrix.renewRows(4, 4);
    for (const Case& c : cases) {
        selectCells(matrix, c.selected);
        EXPECT_EQ(matrix.greatSeclectionRect(), c.expected) << c.selected.size() << " cells";
    }
    // The last case left cells 13 and 14 selected. Once the grid is gone they must no longer shape
    // the rectangle.
    matrix.renewRows(0, 0);
    EXPECT_EQ(matrix.greatSeclectionRect(), Rect{});
}

// --- Context menu ----------------------------------------------------------------------------

class SelectionMenuTest : public SelectionTest {
protected:
    // 4 x 4 cells, plan grey 55; a library of count tiles with greys 60, 61 ...
    void makeProjectWithLibrary(int count) {
        // The function receives the cell number and ignores it, so all 16 plan cells look alike
        // and a tile's score does not depend on the cell.
        makeCells(matrix, 4, 4, [](int) { return uint8_t(55); });
        std::vector<int> greys;
        // The greys move away from the plan's 55 as the number grows: tile 0 differs by 5, tile 1
        // by 6. The candidates' order from best to worst is thus the order of their numbers.
        for (int j = 0; j < count; ++j) greys.push_back(60 + j);
        // A count of 0 sets a library without tiles, which the menu treats differently from having
        // no library at all.
        matrix.setLibraryData(greyLibrary(greys));
    }
};

TEST_F(SelectionMenuTest, OffTheGridTheMenuIsEmpty) {
    makeProjectWithLibrary(3);
    // Each point lies just past one edge with its other coordinate inside. Four cells of 80 end at
    // 320, so 321 is already outside.
    for (Point p : {Point{-1, 10}, Point{10, -1}, Point{4 * 80 + 1, 10}, Point{10, 4 * 80 + 1}}) {
        const TLMenuModel menu = matrix.menuForEvent(TLMenuEvent{p, 0});
        EXPECT_EQ(menu.title, "Mosaic Menu");
        // The menu keeps its title and merely has no items, so a caller can recognise a click
        // beside the grid by the empty list.
        EXPECT_TRUE(menu.items.empty());
    }
    // Without rows and columns even a point near the origin hits no cell.
    matrix.renewRows(0, 0);
    EXPECT_TRUE(matrix.menuForEvent(TLMenuEvent{Point{1, 1}, 0}).items.empty());
}

// The selection menu needs both conditions: several cells selected and the clicked one among them.
// Its actions work on the selection, so it leaves the current cell alone.
TEST_F(SelectionMenuTest, ASelectedCellOfASelectionOpensTheSelectionMenu) {
    makeProjectWithLibrary(3);
    selectCells(matrix, {6, 9, 12});
    // A cell other than the clicked one, so that the check at the end can tell an untouched value
    // from one set to 9.
    matrix.setCurrentlySelectedCellNo(3);
    const TLMenuModel menu = menuAt(9);
    EXPECT_EQ(menu.title, "Mosaic Menu");
    // The corners are written row first and counted from 1. Cells 6, 9 and 12 span rows 1 to 3 and
    // columns 0 to 2: top row 3 and left column 0 give [4 : 1], bottom row 1 and right column 2
    // give [2 : 3].
    EXPECT_EQ(titles(menu.items),
              (std::vector<std::string>{"Selection from [4 : 1] to [2 : 3]", "-", "Erase Selected", "Render Selected"}));
    // A caption has no action and is disabled.
    EXPECT_EQ(menu.items[0].action, "");
    EXPECT_FALSE(menu.items[0].enabled);
    EXPECT_EQ(menu.items[2].action, TLMatrix::kActionEraseMosaic);
    EXPECT_EQ(menu.items[3].action, TLMatrix::kActionRenderMosaic);
    for (const auto& item : menu.items) EXPECT_EQ(item.keyEquivalent, "");
    EXPECT_EQ(matrix.currentlySelectedCellNo(), 3);  // untouched
}

TEST_F(SelectionMenuTest, AnUnselectedCellOrASingleSelectionOpensTheCellMenu) {
    makeProjectWithLibrary(3);
    struct Case {
        std::vector<int> selected;
        int clicked;
    };
    // Three ways to miss the selection menu: a click on cell 5 beside a selection of three, a
    // click on the one selected cell, and no selection at all.
    for (const Case& c : {Case{{6, 9, 12}, 5}, Case{{9}, 9}, Case{{}, 0}}) {
        selectCells(matrix, c.selected);
        const TLMenuModel menu = menuAt(c.clicked);
        // Stops here on an empty menu, before its first item is read.
        ASSERT_FALSE(menu.items.empty());
        EXPECT_EQ(menu.items[0].action, TLMatrix::kActionShowImageFromCell);
        // The cell menu records the clicked cell. showImageFromCellMenuAction later takes its cell
        // from this number.
        EXPECT_EQ(matrix.currentlySelectedCellNo(), c.clicked);
    }
}

TEST_F(SelectionMenuTest, TheCellMenuListsTheCellTheEraseItemsAndTheCandidates) {
    makeProjectWithLibrary(7);
    placeTile(matrix, 6, 0);  // cell 6 is row 1, column 2 and shows tile 0 (not offered again)
    // Distance 0 bars just the tile in the clicked cell, so 6 of the 7 tiles remain. The limit of
    // 10 set next lies above that and cuts nothing off.
    matrix.setMosaicDistance(0);
    matrix.setCandidatesCount(10);
    const TLMenuModel menu = menuAt(6);
    // Taken from the cell's record, so the expected titles follow whatever file name the placed
    // tile has.
    const std::string name = cellRecord(matrix, 6).actualPicFileName();

    const std::vector<std::string> expected = {"Cell Row 1 Col 2 File: " + name,
                                               "Erase This Cell (or Press Alt for more options)",
                                               "Remove This Image from Mosaic and Library...",
                                               "-",
                                               "Replace Cell Image With:",
                                               "Candidate",
                                               "Candidate",
                                               "Candidate",
                                               "Candidate",
                                               "Candidate",
                                               "Candidate"};
    // The checks below index up to item 10, so a list of another length has to end the test.
    ASSERT_EQ(titles(menu.items), expected);
    const TLMenuItem& show = menu.items[0];
    // The two texts count differently: the plain title calls cell 6 row 1, column 2, counted from
    // 0, while the attributed title calls it row 2, column 3, counted from 1.
    EXPECT_EQ(show.attributedTitle, "Cell Row 2 Col 3\nShow Image File:\n" + name);
    EXPECT_NE(show.image, nullptr);
    // In the first three items the tag is the cell number. In the candidates it is a library
    // number.
    EXPECT_EQ(show.tag, 6);
    EXPECT_EQ(show.action, TLMatrix::kActionShowImageFromCell);

    const TLMenuItem& erase = menu.items[1];
    EXPECT_EQ(erase.action, TLMatrix::kActionEraseMosaicCell);
    EXPECT_EQ(erase.tag, 6);
    // Erase and remove form a pair with the same empty key equivalent and different modifier
    // masks. The second is marked as the alternate, so one of them is shown at a time.
    EXPECT_EQ(erase.keyEquivalentModifierMask, unsigned(kTLShiftKeyMask));
    EXPECT_FALSE(erase.isAlternate);
    const TLMenuItem& remove = menu.items[2];
    EXPECT_EQ(remove.action, TLMatrix::kActionRemoveImageFromMosaicAndLibrary);
    EXPECT_EQ(remove.tag, 6);
    EXPECT_EQ(remove.keyEquivalentModifierMask, unsigned(kTLShiftKeyMask | kTLAlternateKeyMask));
    EXPECT_TRUE(remove.isAlternate);
    EXPECT_FALSE(menu.items[4].enabled);
    EXPECT_EQ(menu.items[4].action, "");

    // Candidates best first: tiles 1 ... 6 (tile 0 is shown in the cell), tagged by number.
    for (int i = 0; i < 6; ++i) {
        // Five items come before the candidates: show, erase, remove, the separator and the
        // caption.
        const TLMenuItem& candidate = menu.items[size_t(5 + i)];
        // Tile 0 is left out, so position i holds tile i + 1. Tile 1 is grey 61 and differs from
        // the plan by 6, tile 6 is grey 66 and differs by 11.
        EXPECT_EQ(candidate.tag, i + 1);
        EXPECT_EQ(candidate.action, TLMatrix::kActionReplaceMosaicCell);
        EXPECT_EQ(candidate.attributedTitle, libraryRecord(matrix, i + 1).actualPicFileName());
        EXPECT_NE(candidate.image, nullptr);
    }
    // The matrix keeps the numbers of the offered tiles in the order of the menu.
    EXPECT_EQ(matrix.candidatesTiles(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    for (const auto& item : menu.items) EXPECT_EQ(item.keyEquivalent, "");
}

TEST_F(SelectionMenuTest, OptionShowsTheRemovalInsteadOfTheErase) {
    makeProjectWithLibrary(7);
    // Built once without modifier keys. The keys are applied afterwards by shownItems, so the same
    // menu can change while it is open.
    const TLMenuModel menu = menuAt(6);
    struct Case {
        unsigned flags;
        const char* second;
    };
    // The Alternate key alone decides. Shift changes nothing, with or without it, although it is
    // part of both items' masks.
    const Case cases[] = {
        {0, "Erase This Cell (or Press Alt for more options)"},
        {kTLShiftKeyMask, "Erase This Cell (or Press Alt for more options)"},
        {kTLCommandKeyMask, "Erase This Cell (or Press Alt for more options)"},
        {kTLAlternateKeyMask, "Remove This Image from Mosaic and Library..."},
        {kTLAlternateKeyMask | kTLShiftKeyMask, "Remove This Image from Mosaic and Library..."},
    };
    for (const Case& c : cases) {
        const std::vector<TLMenuItem> shown = menu.shownItems(c.flags);
        // One of the pair is hidden and the rest stays.
        ASSERT_EQ(shown.size(), menu.items.size() - 1) << c.flags;
        EXPECT_EQ(shown[1].title, c.second) << c.flags;
        // The separator follows directly, so the removal stands in the place of the erase item.
        EXPECT_EQ(shown[2].isSeparator, true);
    }
}

TEST_F(SelectionMenuTest, FewOrNoCandidatesSayWhy) {
    struct Case {
        const char* name;
        int tiles;  // -1: no library
        // The Distance is quoted in the notes, so the cases that end in one use 2 or 3 to show
        // that the current value is printed.
        int distance;
        std::vector<std::string> tail;  // titles after the separator
        std::string lastAttributed;
    };
    // The limit lies between four and five candidates: five need no note, four get one after the
    // candidates. With no candidate at all, the "Replace Cell Image With:" caption is left out too
    // and the note stands alone.
    const Case cases[] = {
        {"seven candidates need no note", 7, 0, {"Replace Cell Image With:", "Candidate", "Candidate", "Candidate",
                                                 "Candidate", "Candidate", "Candidate", "Candidate"}, ""},
        {"five candidates need no note", 5, 1, {"Replace Cell Image With:", "Candidate", "Candidate", "Candidate",
                                                "Candidate", "Candidate"}, ""},
        {"four candidates", 4, 2, {"Replace Cell Image With:", "Candidate", "Candidate", "Candidate", "Candidate",
                                   "Not enough tiles"},
         "Only 4 free candidate tiles left in the library\nPlease decrease Distance value (2) for more candidates."},
        {"an empty library", 0, 3, {"Not enough tiles"},
         "All tiles were used!\nThere are no free candidate tiles left in the library.\nPlease decrease Distance "
         "value (3) for more candidates."},
        {"no library", -1, 3, {"No library open"},
         "No library is open.\nThere are no candidate tiles.\nPlease open a library for the project."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // -1 is raised to 0 here, because the helper takes a tile count. The library is then
        // removed separately.
        makeProjectWithLibrary(std::max(c.tiles, 0));
        if (c.tiles < 0) matrix.setLibraryData(nullptr);
        matrix.setMosaicDistance(c.distance);
        const TLMenuModel menu = menuAt(0);
        // Show, erase, remove and the separator come first in all cases, so the tail starts at
        // item 4.
        ASSERT_GE(menu.items.size(), 4u);
        std::vector<TLMenuItem> tail(menu.items.begin() + 4, menu.items.end());
        EXPECT_EQ(titles(tail), c.tail);
        if (!c.lastAttributed.empty()) {
            EXPECT_EQ(tail.back().attributedTitle, c.lastAttributed);
            // The note explains and cannot be chosen: it is disabled and carries no action.
            EXPECT_FALSE(tail.back().enabled);
            EXPECT_EQ(tail.back().action, "");
        }
    }
}

TEST_F(SelectionMenuTest, AllTilesBarredAroundTheCellSaysAllTilesWereUsed) {
    makeProjectWithLibrary(2);
    matrix.setMosaicDistance(1);
    placeTile(matrix, 0, 0);
    // Cell 5 is row 1, column 1. Distance 1 around cell 0 covers cells 0, 1, 4 and 5, so both
    // tiles of the library are barred.
    placeTile(matrix, 5, 1);  // the diagonal neighbour
    const TLMenuModel menu = menuAt(0);
    // Four fixed items and the note. The text is the same as for an empty library, as in both
    // cases no tile is free.
    ASSERT_EQ(menu.items.size(), 5u);
    EXPECT_EQ(menu.items[4].title, "Not enough tiles");
    EXPECT_EQ(menu.items[4].attributedTitle,
              "All tiles were used!\nThere are no free candidate tiles left in the library.\nPlease decrease Distance "
              "value (1) for more candidates.");
}

TEST_F(SelectionMenuTest, ChoosingACandidateFixesTheCellAgainstLaterJobs) {
    makeProjectWithLibrary(7);
    // Grey 56 in place 1 is nearest to the plan's 55. With the best tile away from place 0, a tag
    // that held the position instead of the library number would show.
    matrix.setLibraryData(greyLibrary({200, 56, 150, 100, 90, 80, 70}));
    const TLMenuModel menu = menuAt(6);
    // Item 5 is the first candidate, and the candidates are listed best first.
    const TLMenuItem& best = menu.items[5];
    ASSERT_EQ(best.tag, 1);
    // Drops what the preparation posted, so the list below holds the action's own notifications.
    recorder.clear();
    // The action replaces the picture and also fixes the cell. Replacing posts one notification
    // and fixing posts none, hence a single entry.
    EXPECT_TRUE(matrix.performMenuAction(best));
    EXPECT_EQ(cellRecord(matrix, 6).libraryNumber(), 1);
    EXPECT_TRUE(cellRecord(matrix, 6).isFixed());
    EXPECT_EQ(cellRecord(matrix, 6).picName(), "/tiles/1.jpg");
    EXPECT_EQ(recorder.names(), (std::vector<std::string>{"ProjectWasCanged"}));

    // A later erase or render with fixCustom on leaves the cell alone.
    matrix.setFixCustom(true);
    ASSERT_TRUE(matrix.eraseMosaic());
    // The erase runs on the worker, so the records may be read only after it has finished.
    matrix.waitForWorker();
    EXPECT_EQ(cellRecord(matrix, 6).libraryNumber(), 1);
    // The new library holds one tile that equals the plan, so a cell open to the render gets tile
    // 0.
    matrix.setLibraryData(greyLibrary({55}));
    matrix.setRenderingMode(2);
    matrix.renderMosaicInThread();
    dispatcher.drain();
    // The fixed cell keeps number 1 although the present library has no such tile. The number and
    // path still describe the old picture.
    EXPECT_EQ(cellRecord(matrix, 6).libraryNumber(), 1);
    EXPECT_EQ(cellRecord(matrix, 6).picName(), "/tiles/1.jpg");
    // An ordinary cell did receive tile 0, which proves that the render ran and that cell 6 was
    // left out on purpose.
    EXPECT_EQ(cellRecord(matrix, 5).libraryNumber(), 0);
}

TEST_F(SelectionMenuTest, MenuItemsRunTheirActions) {
    makeProjectWithLibrary(3);
    placeTile(matrix, 2, 0);
    placeTile(matrix, 3, 0);
    // The same tile stands in cells 2, 3 and 7. Cell 7 is not touched by any action below and
    // serves as the control.
    placeTile(matrix, 7, 0);

    // The cell menu's erase item erases just that cell.
    TLMenuModel menu = menuAt(2);
    // Item 1 of a cell menu is the erase item. It works at once, so the result can be read without
    // waiting.
    EXPECT_TRUE(matrix.performMenuAction(menu.items[1]));
    EXPECT_TRUE(showsPlan(matrix, 2));
    EXPECT_EQ(cellRecord(matrix, 3).libraryNumber(), 0);

    // Its alternate asks first; cancelled, nothing happens.
    alerts->setAnswers({kAlertAlternateReturn});
    menu = menuAt(3);
    // An action that was cancelled counts as not performed, so the result is false.
    EXPECT_FALSE(matrix.performMenuAction(menu.items[2]));
    // Exactly one question was asked before the action gave up.
    EXPECT_EQ(alerts->asked().size(), 1u);
    EXPECT_EQ(cellRecord(matrix, 3).libraryNumber(), 0);

    // The selection menu's erase runs on the worker over the selected cells.
    selectCells(matrix, {3, 11});
    // Cell 3 belongs to a selection of two, so this is the selection menu, whose items have other
    // places.
    menu = menuAt(3);
    // In the cell menu item 2 would be the removal, so the title is checked before the item is
    // run.
    ASSERT_EQ(menu.items[2].title, "Erase Selected");
    EXPECT_TRUE(matrix.performMenuAction(menu.items[2]));
    // A true result means here that the job was started. The worker has to finish and its queued
    // work has to run before the cells are read.
    matrix.waitForWorker();
    dispatcher.drain();
    EXPECT_TRUE(showsPlan(matrix, 3));
    // Cell 7 shows the same tile but is not selected, so it keeps it.
    EXPECT_EQ(cellRecord(matrix, 7).libraryNumber(), 0);

    // Captions, separators and unknown actions do nothing.
    EXPECT_FALSE(matrix.performMenuAction(menu.items[0]));
    // The menu is still the selection menu, with its caption at 0 and the separator at 1.
    EXPECT_FALSE(matrix.performMenuAction(menu.items[1]));
    TLMenuItem unknown;
    // Items are dispatched by the text of their action, so a text that names none of them is
    // turned down with false.
    unknown.action = "selectEverythingElse";
    EXPECT_FALSE(matrix.performMenuAction(unknown));
}

TEST_F(SelectionMenuTest, ShowImageAndOutputSetupPostTheirRequests) {
    makeProjectWithLibrary(3);
    std::shared_ptr<TLPicLibRec> shown;
    int outputRequests = 0;
    // The notification centre is shared by the whole process, and the observers below write to
    // locals of this test by reference.
    auto& centre = NotificationCenter::defaultCenter();
    const auto a = centre.addObserver("showOneTileEditor",
                                      [&](const Notification& n) { shown = n.objectAs<TLPicLibRec>(); });
    const auto b = centre.addObserver("showOutputSetupForSelectedRegion", [&](const Notification& n) {
        ++outputRequests;
        EXPECT_FALSE(n.hasObject());
    });
    // Nothing is selected, so the cell menu opens and cell 9 becomes the current cell.
    const TLMenuModel menu = menuAt(9);
    EXPECT_TRUE(matrix.performMenuAction(menu.items[0]));
    // That very record, so the editor can find the cell again.
    EXPECT_EQ(shown, (*matrix.mosaicData())[9]);
    // The lookup goes by object, so it succeeds because the notification passed the record itself
    // and not a copy.
    EXPECT_EQ(matrix.indexOfMosaicRecord(shown), 9);

    TLMenuItem output;
    // An item made by hand is enough, since its action alone decides what runs.
    output.action = TLMatrix::kActionShowOutputSetupForSelected;
    EXPECT_TRUE(matrix.performMenuAction(output));
    EXPECT_EQ(outputRequests, 1);

    // A cell without record posts nothing.
    shown.reset();
    // The 16 cells end at 15, so 99 has no record to show.
    matrix.setCurrentlySelectedCellNo(99);
    LogCapture log;
    // Called directly, because this action reads the current cell and not the tag of an item.
    matrix.showImageFromCellMenuAction();
    EXPECT_EQ(shown, nullptr);
    // Both observers have to go before the locals they refer to. A later test that posts these
    // names would otherwise write into a finished one.
    centre.removeObserver(a);
    centre.removeObserver(b);
}

// --- Cell edits ------------------------------------------------------------------------------

TEST_F(SelectionMenuTest, ReplaceCellFromTheLibrary) {
    makeProjectWithLibrary(5);
    // Set beforehand, along with the use count below, to show that a replacement changes neither
    // the cell's fixed mark nor the tile's count.
    cellRecord(matrix, 4).setIsFixed(true);
    libraryRecord(matrix, 3).setTimesUsed(7);
    recorder.clear();
    const int before = view->displays.load();
    EXPECT_TRUE(matrix.replaceCell(4, 3));
    EXPECT_EQ(cellRecord(matrix, 4).libraryNumber(), 3);
    EXPECT_EQ(cellRecord(matrix, 4).actualPicFileName(), libraryRecord(matrix, 3).actualPicFileName());
    EXPECT_EQ(cellRecord(matrix, 4).scanData(), libraryRecord(matrix, 3).scanData());
    EXPECT_TRUE(cellRecord(matrix, 4).isFixed());
    EXPECT_EQ(libraryRecord(matrix, 3).timesUsed(), 7);
    EXPECT_EQ(recorder.names(), (std::vector<std::string>{"ProjectWasCanged"}));
    // The replacement redraws once.
    EXPECT_EQ(view->displays.load(), before + 1);

    // Numbers that name no tile, and cells off the grid, change nothing.
    LogCapture log;
    struct Bad {
        int k, number;
    };
    // The library holds tiles 0 to 4 and the grid cells 0 to 15, so 5 and 16 are the first numbers
    // past the end. kCustomPicture is a value a record may carry, but it names no tile.
    for (Bad bad : {Bad{4, -1}, Bad{4, 5}, Bad{4, TLPicLibRec::kCustomPicture}, Bad{-1, 2}, Bad{16, 2}}) {
        EXPECT_FALSE(matrix.replaceCell(bad.k, bad.number)) << bad.k << " " << bad.number;
    }
    EXPECT_EQ(cellRecord(matrix, 4).libraryNumber(), 3);
    matrix.setLibraryData(nullptr);
    // Without a library even number 0 is refused.
    EXPECT_FALSE(matrix.replaceCell(4, 0));
    // The recorder was not cleared, so the one entry is still that of the successful replacement.
    EXPECT_EQ(recorder.names().size(), 1u);
    EXPECT_EQ(view->displays.load(), before + 2);  // only setLibraryData's own
}

TEST_F(SelectionMenuTest, ReplaceCellWithAPictureAndFixing) {
    makeProjectWithLibrary(2);
    const auto picture = greyRecord(9, "/custom/face.png", makeTime(0, 0));
    recorder.clear();
    EXPECT_TRUE(matrix.replaceCell(10, *picture));
    // The cell is marked as a custom picture, so its number no longer points into the library.
    EXPECT_EQ(cellRecord(matrix, 10).libraryNumber(), TLPicLibRec::kCustomPicture);
    EXPECT_EQ(cellRecord(matrix, 10).picName(), "/custom/face.png");
    // Replacing does not fix the cell. A caller that wants to protect it from later jobs calls
    // setFixedStateForCell as well.
    EXPECT_FALSE(cellRecord(matrix, 10).isFixed());
    EXPECT_EQ(recorder.names(), (std::vector<std::string>{"ProjectWasCanged"}));
    EXPECT_FALSE(matrix.replaceCell(16, *picture));

    // Fixing: no notification, no redraw.
    const int before = view->displays.load();
    EXPECT_TRUE(matrix.setFixedStateForCell(10, true));
    EXPECT_TRUE(cellRecord(matrix, 10).isFixed());
    EXPECT_TRUE(matrix.setFixedStateForCell(10, false));
    EXPECT_FALSE(cellRecord(matrix, 10).isFixed());
    // The result is false when there is no such cell, and true above for both setting and clearing
    // the mark.
    EXPECT_FALSE(matrix.setFixedStateForCell(-1, true));
    EXPECT_EQ(recorder.names().size(), 1u);
    EXPECT_EQ(view->displays.load(), before);
}

// A custom picture whose signature has another size than the project's gets one of the
// project's size, made from its picture, so the project stays saveable.
TEST_F(SelectionMenuTest, ReplaceCellResamplesAForeignSignatureOrRefusesTheRecord) {
    makeProjectWithLibrary(2);  // 1 x 1 samples
    // 36 bytes of 3 x 3 samples, where the project's signatures hold 4 bytes. All are 255, unlike
    // the picture set next, so the result tells which of the two it was made from.
    auto picture = signatureRecord(std::vector<uint8_t>(3 * 3 * 4, 255), "/custom/large.png");
    picture->setThumbPic(solidPicture(6, 6, 255, 90, 120, 30));
    ASSERT_TRUE(matrix.replaceCell(5, *picture));
    const TLPicLibRec& cell = cellRecord(matrix, 5);
    ASSERT_TRUE(cell.scanData());
    // One sample in the order of the arguments to solidPicture, alpha first: the picture's colour
    // and not the white of the old signature.
    EXPECT_EQ(*cell.scanData(), (Bytes{255, 90, 120, 30}));
    uint8_t mean[4];
    cell.meanColorBytes(mean);
    // With a single sample the mean is that sample, so a mean left over from the 3 x 3 signature
    // would differ.
    EXPECT_EQ(std::vector<uint8_t>(mean, mean + 4), (std::vector<uint8_t>{255, 90, 120, 30}));
    EXPECT_EQ(cell.picName(), "/custom/large.png");
    tltest::TempDir dir;
    EXPECT_TRUE(matrix.saveProjToPath(dir.file("p.tlvproj")));

    // Without a picture there is nothing to make a signature from: refused, cell unchanged.
    auto bare = TLPicLibRec::make();
    // 2 x 2 samples do not fit the project either, and this record has no picture to resample.
    bare->setScanData(makeData(Bytes(2 * 2 * 4, 7)));
    bare->setPicName("/custom/bare.png");
    recorder.clear();
    LogCapture log;
    EXPECT_FALSE(matrix.replaceCell(6, *bare));
    EXPECT_TRUE(log.contains("replaceCell")) << log.text();
    // The refusal comes before the cell is written: the plan is still shown and nothing is posted.
    EXPECT_TRUE(showsPlan(matrix, 6));
    EXPECT_TRUE(recorder.names().empty());
}

// Undo of a replacement puts the copy taken before back, whatever the cell held: a library tile,
// its plan (an empty cell) or a custom picture; the fixed mark set by the replacement stays.
TEST_F(SelectionMenuTest, RestoreCellPutsBackAnEmptyALibraryOrACustomRecord) {
    makeProjectWithLibrary(4);
    placeTile(matrix, 2, 1);
    // Three kinds of cell are prepared: cell 1 stays empty, cell 2 holds library tile 1 and cell 3
    // a custom picture.
    ASSERT_TRUE(matrix.replaceCell(3, *greyRecord(9, "/custom/face.png", makeTime(0, 0))));
    struct Case {
        int k;
        int32_t number;
    };
    for (Case c : {Case{1, TLPicLibRec::kEmptyCell}, Case{2, 1}, Case{3, TLPicLibRec::kCustomPicture}}) {
        // A copy by value. A reference would show the replacement instead of the state to go back
        // to.
        const TLPicLibRec before = cellRecord(matrix, c.k);
        ASSERT_EQ(before.libraryNumber(), c.number);
        // Tile 3 is in none of the three cells, so the replacement is a real change in each case.
        ASSERT_TRUE(matrix.replaceCell(c.k, 3));
        ASSERT_TRUE(matrix.setFixedStateForCell(c.k, true));
        recorder.clear();
        EXPECT_TRUE(matrix.restoreCell(c.k, before)) << c.k;
        // Fetched again after the restore, which need not leave the same object in the cell.
        const TLPicLibRec& now = cellRecord(matrix, c.k);
        EXPECT_EQ(now.libraryNumber(), c.number);
        EXPECT_EQ(now.actualPicFileName(), before.actualPicFileName());
        EXPECT_EQ(now.scanData(), before.scanData());
        // The mark belongs to the cell's present state and is not taken back with the picture.
        EXPECT_TRUE(now.isFixed());
        EXPECT_EQ(recorder.names(), (std::vector<std::string>{"ProjectWasCanged"}));
    }
    // A copy naming a tile the library no longer has, or a cell off the grid, changes nothing.
    LogCapture log;
    TLPicLibRec stale = cellRecord(matrix, 2);
    // The library holds tiles 0 to 3, so 4 is the first number it does not have.
    stale.setLibraryNumber(4);
    EXPECT_FALSE(matrix.restoreCell(2, stale));
    EXPECT_FALSE(matrix.restoreCell(16, cellRecord(matrix, 2)));
    EXPECT_EQ(cellRecord(matrix, 2).libraryNumber(), 1);
}

// Identity counts, not equal content. The 16 cells share the same plan grey, so a search by
// content could return the wrong one.
TEST_F(SelectionMenuTest, IndexOfMosaicRecordFindsOnlyThatObject) {
    makeProjectWithLibrary(2);
    placeTile(matrix, 3, 1);
    EXPECT_EQ(matrix.indexOfMosaicRecord((*matrix.mosaicData())[3]), 3);
    EXPECT_EQ(matrix.indexOfMosaicRecord((*matrix.mosaicData())[15]), 15);
    // A library record copied into a cell is another object.
    EXPECT_EQ(matrix.indexOfMosaicRecord((*matrix.libraryData())[1]), -1);
    // The plan record of the same cell describes the same place but is no mosaic record, so it is
    // not found.
    EXPECT_EQ(matrix.indexOfMosaicRecord((*matrix.planData())[3]), -1);
    EXPECT_EQ(matrix.indexOfMosaicRecord(nullptr), -1);
    // Without mosaic data the search has nothing to go through and gives -1, as for an unknown
    // record.
    matrix.setMosaicData(nullptr);
    EXPECT_EQ(matrix.indexOfMosaicRecord(TLPicLibRec::make()), -1);
}

// --- Video noise -----------------------------------------------------------------------------

class SelectionNoiseTest : public SelectionTest {
protected:
    // 3 x 2 cells: 0 ... 2 video tiles (scale 25) at 100, 200, 300; 3 a still picture (no scale);
    // 4 a fixed video tile at 400; 5 a video tile from the library (number 0) at 500.
    void SetUp() override {
        // The base fixture prepares the matrix and the view first; the cells are made on top of
        // that.
        SelectionTest::SetUp();
        makeCells(matrix, 3, 2, [](int) { return uint8_t(0); });
        const int64_t values[] = {100, 200, 300, 7, 400, 500};
        // The time scale separates the two kinds: 25 marks a video tile, 0 a still picture whose
        // value of 7 is not a time to shift.
        for (int k = 0; k < 6; ++k)
            cellRecord(matrix, k).setFrameTime(makeTime(values[k], k == 3 ? 0 : 25));
        cellRecord(matrix, 4).setIsFixed(true);
        cellRecord(matrix, 5).setLibraryNumber(0);
        // The starting times, used both to reset the cells between cases and as the expected
        // unshifted values.
        for (int k = 0; k < 6; ++k) initial[k] = cellRecord(matrix, k).frameTime();
    }

    std::vector<int64_t> frameTimeValues() const {
        std::vector<int64_t> out;
        for (int k = 0; k < 6; ++k) out.push_back(cellRecord(matrix, k).frameTime().timeValue);
        return out;
    }
    std::vector<TimePair> frameTimes() const {
        std::vector<TimePair> out;
        for (int k = 0; k < 6; ++k) out.push_back(cellRecord(matrix, k).frameTime());
        return out;
    }

    TimePair initial[6];
};

// A cell is shifted when it is visited and holds a video tile. No selection means all cells;
// fixAuto leaves out cells with a library tile, fixCustom the fixed ones, and invSelect turns the
// selection round.
TEST_F(SelectionNoiseTest, NoiseShiftsVideoTilesOfTheVisitedCellsOnly) {
    struct Case {
        const char* name;
        std::vector<int> selected;
        bool invSelect, fixAuto, fixCustom;
        std::set<int> visited;
        // In "every cell" cell 5 draws +14 for 514, cell 4 draws -48 for 352, cell 2 draws +36 for
        // 336, cell 1 draws -13 for 187 and cell 0 draws -46 for 54. With fixCustom cell 4 draws
        // nothing, so -48 falls to cell 2 and gives 252.
        std::vector<int64_t> values;  // frame time values after the shift
    };
    // Seeded with 5489, the shifts (r mod 100) - 50 are +14, -48, +36, -13, -46, ... drawn top-right
    // cell first, one per visited video cell (cell 3 is a still picture and draws none).
    const Case cases[] = {
        {"every cell", {}, false, false, false, {0, 1, 2, 3, 4, 5}, {54, 187, 336, 7, 352, 514}},
        {"fixCustom", {}, false, false, true, {0, 1, 2, 3, 5}, {87, 236, 252, 7, 400, 514}},
        {"fixAuto", {}, false, true, false, {0, 1, 2, 3, 4}, {87, 236, 252, 7, 414, 500}},
        {"selected cells", {0, 2}, false, false, false, {0, 2}, {52, 200, 314, 7, 400, 500}},
        {"the others", {0, 2}, true, false, false, {1, 3, 4, 5}, {100, 236, 300, 7, 352, 514}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int k = 0; k < 6; ++k) {
            cellRecord(matrix, k).setFrameTime(initial[k]);
            // Cleared as well, because an unshifted time that is already stored would be kept and
            // would hide whether this case stored one.
            cellRecord(matrix, k).setOriginalFrameTime(TimePair{});
        }
        selectCells(matrix, c.selected);
        matrix.setInvSelect(c.invSelect);
        matrix.setFixAuto(c.fixAuto);
        matrix.setFixCustom(c.fixCustom);
        // Seeded again for each case. Otherwise a case would continue the random sequence where
        // the one before it stopped.
        tlSeedRandom(5489);
        recorder.clear();
        const int before = view->displays.load();
        matrix.addVideoNoyce();
        EXPECT_EQ(frameTimeValues(), c.values);
        for (int k = 0; k < 6; ++k) {
            const bool shifted = c.visited.count(k) && k != 3;
            // The unshifted time is stored with the shift, so cells that were left out, and the
            // still picture, keep an empty one.
            EXPECT_EQ(cellRecord(matrix, k).originalFrameTime(), shifted ? initial[k] : TimePair{}) << "cell " << k;
        }
        // One notification for the run, however many cells were shifted, and no redraw.
        EXPECT_EQ(recorder.names(), (std::vector<std::string>{"ProjectWasCanged"}));
        EXPECT_EQ(view->displays.load(), before);
    }
}

TEST_F(SelectionNoiseTest, ShiftsAddUpAndRemovalRestoresTheUnshiftedTimes) {
    // Two runs from one seed: the five shifts +14, -48, +36, -13, -46 (cells 5, 4, 2, 1, 0), then
    // -7, +31, +35, 0, -47.
    tlSeedRandom(5489);
    matrix.addVideoNoyce();
    matrix.addVideoNoyce();
    // Each run adds to the present time: cell 0 goes 100 - 46 = 54, then 54 - 47 = 7. Cell 1 draws
    // 0 in the second run and stays at 187.
    EXPECT_EQ(frameTimeValues(), (std::vector<int64_t>{7, 187, 371, 7, 383, 507}));
    // The unshifted time was kept once, at the first shift.
    EXPECT_EQ(cellRecord(matrix, 0).originalFrameTime(), initial[0]);

    // Removal over the visited cells only.
    selectCells(matrix, {1, 3});
    // The selection is turned round, so the removal visits cells 0, 2, 4 and 5.
    matrix.setInvSelect(true);
    recorder.clear();
    matrix.removeVideoNoyce();
    EXPECT_EQ(recorder.names(), (std::vector<std::string>{"ProjectWasCanged"}));
    for (int k : {0, 2, 3, 4, 5}) EXPECT_EQ(cellRecord(matrix, k).frameTime(), initial[k]) << "cell " << k;
    // Cell 1 was not visited and keeps its shifted time, which a later removal can still undo.
    EXPECT_EQ(cellRecord(matrix, 1).frameTime(), makeTime(187, 25));
    // The still picture was never shifted and has nothing to restore.
    EXPECT_EQ(cellRecord(matrix, 3).frameTime(), makeTime(7, 0));
    EXPECT_EQ(cellRecord(matrix, 3).originalFrameTime(), TimePair{});
}

TEST_F(SelectionNoiseTest, NoiseWithoutProjectOrWithAShrunkGridStaysInside) {
    // The grid shrinks to two cells while the records of all six remain, so the loop has to go by
    // the grid and not by the number of records.
    matrix.renewRows(1, 2);
    tlSeedRandom(5);
    matrix.addVideoNoyce();
    for (int k = 2; k < 6; ++k) EXPECT_EQ(cellRecord(matrix, k).frameTime(), initial[k]) << "cell " << k;
    // A drawn shift of 0 would leave the time equal, so this check depends on the fixed seed.
    EXPECT_NE(cellRecord(matrix, 0).frameTime(), initial[0]);
    matrix.setPlanData(nullptr);
    matrix.setMosaicData(nullptr);
    // With neither plan nor mosaic, both calls have to return without touching a record. There is
    // no value left to compare.
    matrix.addVideoNoyce();
    matrix.removeVideoNoyce();
}

} // namespace
