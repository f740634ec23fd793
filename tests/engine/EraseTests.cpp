// Erasing the mosaic back to the plan (on the worker and cell by cell), the two candidate
// searches, and the removal of one image from the mosaic and the library.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <set>

#include "CellTestSupport.h"
#include "ScoreTestSupport.h"
#include "engine/TLMatrix.h"
#include "engine/TLNotificationNames.h"
#include "engine/TLTileMatcher.h"
#include "platform/foundation/Log.h"

using namespace tl;
using namespace tltest;

namespace {

// The tests compare this list whole and in order, so an extra, missing or swapped notification
// fails them. A full erase, a stopped one and one without a project are all held to the same list.
const std::vector<std::string> kEraseNotifications = {
    "ProcedureRenderingBegin",          "ProcedureProgressStarted", "ProcedureProgressStartedIndefinit",
    "ProcedureProgressStoppedIndefinit", "ProcedureProgressStopped", "ProcedureRenderingEnd",
    "ProjectWasCanged"};

// A view that runs a probe on every redraw request (on whatever thread asks).
class ProbeRedrawTarget : public RedrawTarget {
public:
    // The count goes up before the probe runs, so a probe sees its own request already counted.
    // The counter is atomic because the worker raises it while a test on another thread may read
    // it.
    void setNeedsDisplay() override {
        ++displays;
        if (probe) probe();
    }
    // A plain std::function with no lock of its own: set it before handing the target to the
    // matrix, and do not replace it while an erase runs.
    std::function<void()> probe;
    std::atomic<int> displays{0};
};

// The matrix with its worker reachable, to hold the worker busy.
class BusyMatrix : public TLMatrix {
public:
    using TLMatrix::worker_;
};

// Shares the mixed grid, the plan check and the start-and-wait helper among the tests below. The
// candidate and removal fixtures derive from it and put their own grid in place in SetUp.
class EraseTest : public MatrixTestBase {
protected:
    // A 3 x 2 grid whose every cell shows something other than its plan:
    // 0 tile 0; 1 tile 1, fixed; 2 a custom picture, fixed; 3 a custom picture;
    // 4 an empty cell (-1), fixed, showing a marked picture; 5 the same, not fixed.
    void makeMixedCells() {
        // Plan greys run 0, 10 ... 50, tiles are 100 to 120 and custom pictures 200, so no cell
        // can match its plan by chance.
        makeCells(matrix, 3, 2, [](int k) { return uint8_t(10 * k); });
        // The library has to be set before placeTile, which reads the tile's record out of the
        // matrix.
        matrix.setLibraryData(greyLibrary({100, 110, 120}));
        placeTile(matrix, 0, 0);
        placeTile(matrix, 1, 1);
        cellRecord(matrix, 1).setIsFixed(true);
        // Cells 4 and 5 get no library number afterwards. They still count as empty, and it is
        // their picture that tells them from their plan, so an erase that skipped empty cells
        // would show up here.
        for (int k : {2, 3, 4, 5}) cellRecord(matrix, k).replaceWithLibRec(*greyRecord(200, "/custom/" + std::to_string(k)));
        cellRecord(matrix, 2).setLibraryNumber(TLPicLibRec::kCustomPicture);
        cellRecord(matrix, 2).setIsFixed(true);
        cellRecord(matrix, 3).setLibraryNumber(TLPicLibRec::kCustomPicture);
        cellRecord(matrix, 4).setIsFixed(true);
    }

    // Walks the mosaic records, not the grid, so it also sees records beyond a grid that has
    // shrunk. It takes no lock: a caller running beside the worker must hold lockCells itself, as
    // the probe in the first test does.
    std::set<int> cellsShowingPlan() const {
        std::set<int> out;
        for (int k = 0; k < int(matrix.mosaicData()->size()); ++k)
            if (showsPlan(matrix, k)) out.insert(k);
        return out;
    }

    // Starts the erase, waits for the worker and only then drains the dispatcher, so that nothing
    // the worker queued late is left over when a test reads the results. A failed ASSERT_TRUE
    // leaves this helper only; the calling test goes on.
    void runErase() {
        ASSERT_TRUE(matrix.eraseMosaic());
        matrix.waitForWorker();
        dispatcher.drain();
    }
};

// --- Erase on the worker ---------------------------------------------------------------------

TEST_F(EraseTest, EraseResetsEveryCellTopRightFirstAndPostsInOrder) {
    makeMixedCells();
    // Every redraw request comes after one more erased cell (step 1 for fewer than 20 cells).
    auto probe = std::make_shared<ProbeRedrawTarget>();
    // The probe appends each cell the first time it is seen to show its plan. A set is walked in
    // ascending order, so if two cells were erased between requests, say 5 and 4, they would be
    // added as 4, 5 and the descending order expected below would fail. The test thus proves one
    // redraw request per cell as well as the order.
    std::vector<int> order;
    std::set<int> seen;
    probe->probe = [&] {
        // The probe can run while the erase is in progress, so it takes the cell lock before
        // reading the records.
        auto lock = matrix.lockCells();
        for (int k : cellsShowingPlan())
            if (seen.insert(k).second) order.push_back(k);
    };
    matrix.setRedrawTarget(probe);
    recorder.clear();
    runErase();
    EXPECT_EQ(cellsShowingPlan(), (std::set<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(order, (std::vector<int>{5, 4, 3, 2, 1, 0}));
    // Six cells, then the final redraw.
    EXPECT_EQ(probe->displays.load(), 7);
    EXPECT_EQ(recorder.names(), kEraseNotifications);  // no percentages: the display is indefinite
}

// One row of the table below: the selection, the three settings, and the exact set of cells that
// must show their plan afterwards.
struct VisitCase {
    const char* name;
    std::vector<int> selected;
    bool invSelect, fixAuto, fixCustom;
    std::set<int> erased;
};

TEST_F(EraseTest, EraseVisitsCellsBySelectionAndFixRules) {
    // With the mixed grid, fixAuto keeps the cells holding a library tile (0 and 1) and fixCustom
    // keeps the fixed ones (1, 2 and 4). Both together leave 3 and 5 to erase. A selection limits
    // the erase from two cells upwards, and the fix rules then apply to what is left: invSelect
    // with {0, 3} gives 1, 2, 4, 5, and fixAuto takes out 1.
    const VisitCase cases[] = {
        {"everything", {}, false, false, false, {0, 1, 2, 3, 4, 5}},
        {"fixAuto keeps library tiles only", {}, false, true, false, {2, 3, 4, 5}},
        {"fixCustom keeps fixed records", {}, false, false, true, {0, 3, 5}},
        {"both fix options", {}, false, true, true, {3, 5}},
        {"one selected cell does not limit", {0}, false, false, false, {0, 1, 2, 3, 4, 5}},
        {"invSelect needs two selected cells", {0}, true, false, false, {0, 1, 2, 3, 4, 5}},
        {"two selected cells", {0, 3}, false, false, false, {0, 3}},
        {"the others with invSelect", {0, 3}, true, false, false, {1, 2, 4, 5}},
        {"selection and fixCustom", {0, 1, 3}, false, false, true, {0, 3}},
        {"invSelect and fixAuto", {0, 3}, true, true, false, {2, 4, 5}},
    };
    for (const VisitCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case erased some cells, so the grid is built again. The selection and all
        // three settings are also set in every round, so nothing carries over between cases.
        makeMixedCells();
        selectCells(matrix, c.selected);
        matrix.setInvSelect(c.invSelect);
        matrix.setFixAuto(c.fixAuto);
        matrix.setFixCustom(c.fixCustom);
        runErase();
        EXPECT_EQ(cellsShowingPlan(), c.erased);
        // The kept cells are untouched.
        if (!c.erased.count(1)) {
            EXPECT_EQ(cellRecord(matrix, 1).libraryNumber(), 1);
            EXPECT_TRUE(cellRecord(matrix, 1).isFixed());
        }
        // Cells 1 and 2 stand for the two kinds of kept cell, a library tile and a custom picture.
        // Not showing the plan is not enough: the number, the fixed mark or the name must have
        // survived too.
        if (!c.erased.count(2)) {
            EXPECT_EQ(cellRecord(matrix, 2).picName(), "/custom/2");
        }
    }
}

// Cell 5 is erased first, and then the probe clears the selection and turns fixAuto on. A worker
// reading live state would go wrong either way: the empty selection would open up the unselected
// cells, and fixAuto would keep the library tile in cell 0. Exactly {0, 5} shows it used the
// values from the start.
TEST_F(EraseTest, EraseWorksOnTheSelectionAndSettingsItStartedWith) {
    makeMixedCells();
    selectCells(matrix, {0, 5});
    auto probe = std::make_shared<ProbeRedrawTarget>();
    // After the first erased cell the main thread's state changes: the worker must not see it.
    bool changed = false;
    probe->probe = [&] {
        if (changed) return;
        // Set before the calls below, so that a redraw request they might cause returns at once
        // instead of entering the probe's body again.
        changed = true;
        matrix.deselectAllCells();
        matrix.setFixAuto(true);
    };
    matrix.setRedrawTarget(probe);
    runErase();
    EXPECT_EQ(cellsShowingPlan(), (std::set<int>{0, 5}));
}

TEST_F(EraseTest, StopEndsTheEraseAtTheNextCellAndStillPostsTheEnd) {
    makeMixedCells();
    auto probe = std::make_shared<ProbeRedrawTarget>();
    // The first redraw request follows the erase of cell 5, so the stop arrives before cell 4 is
    // touched and 5 remains the only cell showing its plan.
    probe->probe = [&] { matrix.setStopRendering(true); };
    matrix.setRedrawTarget(probe);
    recorder.clear();
    runErase();
    EXPECT_EQ(cellsShowingPlan(), (std::set<int>{5}));
    EXPECT_EQ(recorder.names(), kEraseNotifications);
}

// A stop flag left set from before must not end the new run at its first cell. The start clears
// it, and it is still clear at the end.
TEST_F(EraseTest, EraseClearsAStaleStopRequestWhenItStarts) {
    makeMixedCells();
    matrix.setStopRendering(true);
    runErase();
    EXPECT_EQ(cellsShowingPlan().size(), 6u);
    EXPECT_FALSE(matrix.stopRendering());
}

TEST_F(EraseTest, EraseRefusesToStartWhileTheWorkerRuns) {
    BusyMatrix busy;
    makeCells(busy, 2, 2, [](int) { return uint8_t(0); });
    std::promise<void> release;
    // A shared_future can be copied along with the lambda that captures it, whereas a plain future
    // can only be moved.
    std::shared_future<void> released = release.get_future().share();
    // The job blocks until the promise is fulfilled, so the worker is sure to be busy when
    // eraseMosaic is called, without relying on timing.
    ASSERT_TRUE(busy.worker_.start([released] { released.wait(); }));
    EXPECT_FALSE(busy.eraseMosaic());
    // Must come before waitForWorker, which would otherwise wait for a job that never ends.
    release.set_value();
    busy.waitForWorker();
    EXPECT_TRUE(busy.eraseMosaic());
    busy.waitForWorker();
    dispatcher.drain();
}

// No cells are made here, so there is nothing to visit, yet the notifications must still come as a
// complete begin and end sequence.
TEST_F(EraseTest, EraseWithoutProjectVisitsNothingAndEndsNormally) {
    recorder.clear();
    runErase();
    EXPECT_EQ(recorder.names(), kEraseNotifications);
}

TEST_F(EraseTest, EraseOfMoreRecordsThanCellsStaysInsideTheGrid) {
    makeMixedCells();
    // The grid shrinks under the records (renewed before new data is set).
    matrix.renewRows(1, 2);
    runErase();
    EXPECT_EQ(cellsShowingPlan(), (std::set<int>{0, 1}));
}

// --- Erase one cell ---------------------------------------------------------------------------

TEST_F(EraseTest, EraseOneCellPostsNothingAndDrawsNothing) {
    makeMixedCells();
    // Whatever the setup queued is delivered first and then cleared, so an empty list below speaks
    // for the single erase alone.
    dispatcher.drain();
    recorder.clear();
    const int before = view->displays.load();
    // Cell 1 holds a fixed library tile. showsPlan also demands that the fixed mark and the
    // library number are gone.
    EXPECT_TRUE(matrix.eraseMosaicCellNo(1));
    EXPECT_TRUE(showsPlan(matrix, 1));
    EXPECT_EQ(cellsShowingPlan(), (std::set<int>{1}));
    EXPECT_TRUE(recorder.names().empty());
    EXPECT_EQ(view->displays.load(), before);
    // 6 is the first index past the 3 x 2 grid.
    for (int bad : {-1, 6, 1000}) EXPECT_FALSE(matrix.eraseMosaicCellNo(bad)) << bad;
}

// The menu action adds to the single erase one change notification and one redraw. The names are
// read without draining the dispatcher, so the post has to arrive before the action returns.
TEST_F(EraseTest, EraseCellMenuActionPostsAndRedraws) {
    makeMixedCells();
    recorder.clear();
    const int before = view->displays.load();
    matrix.eraseMosaicCellMenuAction(2);
    EXPECT_EQ(cellsShowingPlan(), (std::set<int>{2}));
    EXPECT_EQ(recorder.names(), (std::vector<std::string>{"ProjectWasCanged"}));
    EXPECT_EQ(view->displays.load(), before + 1);
}

// --- Candidates for a cell --------------------------------------------------------------------

class EraseCandidateTest : public EraseTest {
protected:
    // 4 x 3 cells, plan grey 55 everywhere; tiles 100, 10, 50, 60, 200 score 3 x (45, 45, 5, 5, 145)^2.
    void SetUp() override {
        EraseTest::SetUp();
        // Alpha is 255 on both sides and adds nothing. Tiles 2 and 3 tie at 3 x 25 = 75, tiles 0
        // and 1 at 3 x 2025 = 6075, and tile 4 comes last with 63075. The two ties are what test
        // the library order.
        makeCells(matrix, 4, 3, [](int) { return uint8_t(55); });
        matrix.setLibraryData(greyLibrary({100, 10, 50, 60, 200}));
    }
    // Runs the search on a vector that already holds values and checks that the returned count
    // equals the size of the result.
    std::vector<int> candidates(int n, int k) {
        std::vector<int> out{99, 98};  // replaced, not appended to
        const int m = matrix.findBest(n, k, out);
        EXPECT_EQ(m, int(out.size()));
        return out;
    }
};

TEST_F(EraseCandidateTest, BestFirstWithTiesInLibraryOrder) {
    struct Case {
        int n;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {10, {2, 3, 0, 1, 4}},  // n beyond the library gives the whole library
        {5, {2, 3, 0, 1, 4}},
        {3, {2, 3, 0}},
        {1, {2}},
        {0, {}},
        {-4, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(candidates(c.n, 5), c.expected) << "n " << c.n;
}

TEST_F(EraseCandidateTest, ImagesShownAroundTheCellAreNotOffered) {
    // Cell 5 is row 1, column 1: its Distance-1 window is columns 0 ... 2 of all three rows.
    struct Case {
        const char* name;
        int distance;
        std::vector<std::pair<int, int>> shown;  // cell, tile
        std::vector<int> expected;
    };
    // In a grid four wide, cells 6 and 10 lie in column 2, inside the window, while 7 and 11 lie
    // in column 3, just outside. In the third case tiles 2, 3 and 0 are barred, which leaves 1 and
    // 4. The huge Distance checks that the window is cut to the grid: twice 1 << 30 no longer fits
    // an int.
    const Case cases[] = {
        {"own image barred with Distance 0", 0, {{5, 2}}, {3, 0, 1, 4}},
        {"a neighbour does not bar with Distance 0", 0, {{6, 3}}, {2, 3, 0, 1, 4}},
        {"neighbours bar with Distance 1", 1, {{5, 2}, {6, 3}, {10, 0}}, {1, 4}},
        {"cells beyond the window do not bar", 1, {{5, 2}, {7, 3}, {11, 0}}, {3, 0, 1, 4}},
        {"a negative Distance bars nothing, not even the own image", -3, {{5, 2}, {6, 3}}, {2, 3, 0, 1, 4}},
        {"Distance -1 bars nothing", -1, {{5, 2}}, {2, 3, 0, 1, 4}},
        {"a huge Distance bars the whole grid", 1 << 30, {{0, 4}, {11, 0}}, {2, 3, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the tiles placed by the previous case, which would otherwise go on barring their
        // images.
        for (int k = 0; k < 12; ++k) ASSERT_TRUE(matrix.eraseMosaicCellNo(k));
        matrix.setMosaicDistance(c.distance);
        for (auto [cell, tile] : c.shown) placeTile(matrix, cell, tile);
        EXPECT_EQ(candidates(10, 5), c.expected);
    }
}

TEST_F(EraseCandidateTest, TheSameImageMeansTheSamePathAndFrameTime) {
    TLRecordArray tiles;
    tiles.push_back(greyRecord(50, "/clips/a.mov", makeTime(5, 25)));
    tiles.push_back(greyRecord(50, "/clips/a.mov", makeTime(6, 25)));  // another frame: another image
    tiles.push_back(greyRecord(60, "/clips/a.mov", makeTime(5, 25)));  // a second record of tile 0's image
    tiles.push_back(greyRecord(60, "/clips/b.mov", makeTime(5, 25)));
    matrix.setLibraryData(makeRecordArray(std::move(tiles)));
    // Cell 5 shows tile 0, which also bars tile 2: same path, same frame time, though its grey
    // differs. Tiles 1 and 3 are both 5 away from the plan's 55 and so stay in library order.
    placeTile(matrix, 5, 0);
    EXPECT_EQ(candidates(10, 5), (std::vector<int>{1, 3}));
}

TEST_F(EraseCandidateTest, ScoresAreExactSumsEvenWhereSinglePrecisionLosesTheLastUnit) {
    // 64 x 64 samples: sums near 1e9, where a float holds steps of 64. Tile 1 is one unit closer
    // than tile 0; a rounded sum would call them equal and put tile 0 first.
    const int side = 64;
    const size_t length = size_t(side) * side * 4;
    // Against zeros the other two signatures differ only in the last byte, which adds 1 for far
    // and 0 for nearer. The exact sums are 1065304576 and 1065304575.
    std::vector<uint8_t> zero(length, 0), far(length, 255), nearer(length, 255);
    far.back() = 1;
    nearer.back() = 0;
    // Checks the test data itself: rounded sums must be equal and exact sums one apart, or the
    // order expected below would prove nothing about precision.
    ASSERT_EQ(roundedSingleSum(zero.data(), far.data(), length), roundedSingleSum(zero.data(), nearer.data(), length));
    ASSERT_EQ(tilvaneDelta(zero.data(), far.data(), length),
              tilvaneDelta(zero.data(), nearer.data(), length) + 1);

    TLRecordArray plan, mosaic;
    for (int k = 0; k < 2; ++k) {
        plan.push_back(signatureRecord(zero, ""));
        // Bare records will do for the mosaic, since the search scores the plan's signatures.
        mosaic.push_back(TLPicLibRec::make());
    }
    matrix.setScanSampleW(side);
    matrix.setScanSampleH(side);
    matrix.renewRows(1, 2);
    matrix.setPlanData(makeRecordArray(std::move(plan)));
    matrix.setMosaicData(makeRecordArray(std::move(mosaic)));
    TLRecordArray tiles{signatureRecord(far, "/far"), signatureRecord(nearer, "/near")};
    matrix.setLibraryData(makeRecordArray(std::move(tiles)));
    EXPECT_EQ(candidates(2, 0), (std::vector<int>{1, 0}));

    // The same for the best cells of a picture: cell 1's plan is one unit closer.
    TLRecordArray plan2{signatureRecord(far, ""), signatureRecord(nearer, "")};
    // The roles are swapped: the picture is now all zeros and the two plan samples differ by the
    // one unit, so cell 1 must come before cell 0.
    matrix.setPlanData(makeRecordArray(std::move(plan2)));
    std::vector<int> cells;
    EXPECT_EQ(matrix.findBest(2, *signatureRecord(zero, "/picture"), cells), 2);
    EXPECT_EQ(cells, (std::vector<int>{1, 0}));
}

TEST_F(EraseCandidateTest, NothingWithoutLibraryForABadCellOrForBadSignatures) {
    // The valid cells are 0 to 11, so -1 and 12 are the nearest bad values on either side. An
    // empty library and a null one must both give an empty result as well.
    EXPECT_EQ(candidates(10, -1), std::vector<int>{});
    EXPECT_EQ(candidates(10, 12), std::vector<int>{});
    matrix.setLibraryData(makeRecordArray({}));
    EXPECT_EQ(candidates(10, 5), std::vector<int>{});
    matrix.setLibraryData(nullptr);
    EXPECT_EQ(candidates(10, 5), std::vector<int>{});

    // Tiles whose signature has another length take no part; nor does a cell without a signature.
    TLRecordArray tiles{greyRecord(50, "/ok"), signatureRecord({255, 1, 2}, "/short"), TLPicLibRec::make(),
                        signatureRecord(std::vector<uint8_t>(8, 0), "/long")};
    matrix.setLibraryData(makeRecordArray(std::move(tiles)));
    {
        // This capture has a scope of its own, so the message looked for below can only come from
        // the cell without a signature.
        LogCapture log;
        EXPECT_EQ(candidates(10, 5), std::vector<int>{0});
    }
    (*matrix.planData())[5]->setScanData(nullptr);
    LogCapture log;
    EXPECT_EQ(candidates(10, 5), std::vector<int>{});
    EXPECT_TRUE(log.contains("findBest"));
}

// The form without an output vector writes to the matrix's own candidate list. It replaces what
// was there, and with no library it must empty the list and not leave the old numbers standing.
TEST_F(EraseCandidateTest, TheShortFormFillsCandidatesTiles) {
    matrix.setCandidatesTiles({7, 7, 7});
    EXPECT_EQ(matrix.findBest(3, 5), 3);
    EXPECT_EQ(matrix.candidatesTiles(), (std::vector<int>{2, 3, 0}));
    matrix.setLibraryData(nullptr);
    EXPECT_EQ(matrix.findBest(3, 5), 0);
    EXPECT_TRUE(matrix.candidatesTiles().empty());
}

// Cell 5 is fixed, holds a library tile and lies outside a selection of two, so an erase with
// these settings would pass it over. The search still answers for it, and tile 4 is missing only
// because the cell shows it.
TEST_F(EraseCandidateTest, CandidatesIgnoreRepeatFixAndSelection) {
    for (int j = 0; j < 5; ++j) libraryRecord(matrix, j).setTimesUsed(0);
    matrix.setFixAuto(true);
    matrix.setFixCustom(true);
    selectCells(matrix, {0, 1});
    placeTile(matrix, 5, 4);
    cellRecord(matrix, 5).setIsFixed(true);
    EXPECT_EQ(candidates(10, 5), (std::vector<int>{2, 3, 0, 1}));
}

// --- Best cells for a picture -------------------------------------------------------------------

TEST_F(EraseTest, BestCellsForAPictureFollowTheVisitingRules) {
    // 3 x 2 cells with plan greys 40, 70, 60, 50, 50, 90; the picture is grey 55.
    // Scores: 15, 15, 5, 5, 5, 35 (times 3, squared): order 2, 3, 4, 0, 1, 5.
    const uint8_t greys[] = {40, 70, 60, 50, 50, 90};
    // Cells are scored by their plan, not by what they show. Cell 3 displays a tile of grey 10, 45
    // away from the picture, but its plan grey of 50 is 5 away and keeps it in second place.
    makeCells(matrix, 3, 2, [&](int k) { return greys[k]; });
    matrix.setLibraryData(greyLibrary({10, 20}));
    placeTile(matrix, 3, 0);
    cellRecord(matrix, 4).setIsFixed(true);
    const auto picture = greyRecord(55, "/custom/picture.png");
    struct Case {
        const char* name;
        int n;
        std::vector<int> selected;
        bool invSelect, fixAuto, fixCustom;
        std::vector<int> expected;
    };
    // Tile and fixed mark sit on different cells, so each option removes exactly one: fixAuto cell
    // 3, fixCustom cell 4. The selection {1, 4, 5} comes back as 4, 1, 5 because the distances are
    // 15, 5 and 35.
    const Case cases[] = {
        {"all cells, ties by index", 10, {}, false, false, false, {2, 3, 4, 0, 1, 5}},
        {"n cuts the list", 4, {}, false, false, false, {2, 3, 4, 0}},
        {"n below 1", 0, {}, false, false, false, {}},
        {"fixAuto skips the tile", 10, {}, false, true, false, {2, 4, 0, 1, 5}},
        {"fixCustom skips the fixed cell", 10, {}, false, false, true, {2, 3, 0, 1, 5}},
        {"selected cells only", 10, {1, 4, 5}, false, false, false, {4, 1, 5}},
        {"the others with invSelect", 10, {1, 4, 5}, true, false, false, {2, 3, 0}},
        {"a single selected cell does not limit", 2, {5}, false, false, false, {2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        selectCells(matrix, c.selected);
        matrix.setInvSelect(c.invSelect);
        matrix.setFixAuto(c.fixAuto);
        matrix.setFixCustom(c.fixCustom);
        std::vector<int> out{42};
        EXPECT_EQ(matrix.findBest(c.n, *picture, out), int(c.expected.size()));
        EXPECT_EQ(out, c.expected);
    }
    // A picture without a signature of the sample size finds nothing.
    LogCapture log;
    // The old value shows that a failed search clears the output as well as returning 0.
    std::vector<int> out{42};
    EXPECT_EQ(matrix.findBest(3, *signatureRecord({255, 1}, "/bad"), out), 0);
    EXPECT_TRUE(out.empty());
}

// --- Removing one image from the mosaic and the library --------------------------------------

class EraseRemovalTest : public EraseTest {
protected:
    // 4 x 3 cells over a library of 12 tiles; tile 8 is a second record of tile 5's image.
    // Cells: 0, 4, 7 show the image of tile 5 (two of them through tile 8's number), 1 tile 9,
    // 2 tile 10, 3 tile 11, 5 tile 2, 6 a custom picture, 8 tile 4, 9 ... 11 empty.
    void SetUp() override {
        EraseTest::SetUp();
        makeCells(matrix, 4, 3, [](int k) { return uint8_t(k); });
        TLRecordArray tiles;
        for (int j = 0; j < 12; ++j) {
            // Tile 8 takes tile 5's path but has grey 108 instead of 105, so the two count as one
            // image by path and frame time, not by signature.
            const int image = j == 8 ? 5 : j;
            tiles.push_back(greyRecord(uint8_t(100 + j), "/tiles/" + std::to_string(image) + ".jpg"));
        }
        matrix.setLibraryData(makeRecordArray(std::move(tiles)));
        placeTile(matrix, 0, 5);
        placeTile(matrix, 4, 8);
        placeTile(matrix, 7, 8);
        placeTile(matrix, 1, 9);
        placeTile(matrix, 2, 10);
        placeTile(matrix, 3, 11);
        placeTile(matrix, 5, 2);
        cellRecord(matrix, 6).replaceWithLibRec(*greyRecord(3, "/custom/me.png"));
        cellRecord(matrix, 6).setLibraryNumber(TLPicLibRec::kCustomPicture);
        placeTile(matrix, 8, 4);
        cellRecord(matrix, 8).setIsFixed(true);
        // Drops what the setup posted, so the tests see only the notifications of the removal.
        dispatcher.drain();
        recorder.clear();
    }

    // Every cell holding a library number names a tile that shows what the cell shows.
    void expectCellsNameTheirTiles() {
        const auto library = matrix.libraryData();
        for (int k = 0; k < 12; ++k) {
            const TLPicLibRec& cell = cellRecord(matrix, k);
            if (cell.libraryNumber() < 0) continue;
            ASSERT_LT(size_t(cell.libraryNumber()), library->size()) << "cell " << k;
            EXPECT_EQ((*library)[size_t(cell.libraryNumber())]->actualPicFileName(), cell.actualPicFileName())
                << "cell " << k;
        }
    }
};

TEST_F(EraseRemovalTest, RemovesEveryOccurrenceAndRenumbersTheSurvivors) {
    // Holding the old array allows the survivors to be compared record by record, and shows that
    // the removal puts a new array in place and does not edit this one.
    const auto oldLibrary = matrix.libraryData();
    // Candidates are library indexes, which mean other tiles once the library is renumbered. The
    // list must therefore be empty afterwards.
    matrix.setCandidatesTiles({5, 9});
    // Cell 4 carries number 8, but the removal goes by image, so it takes tiles 5 and 8 and clears
    // cells 0, 4 and 7. A survivor's new number is its old one minus the removed tiles before it:
    // 9 becomes 7, while 2 stays 2.
    matrix.eraseSameImagesAsInCellNo(4);

    EXPECT_EQ(cellsShowingPlan(), (std::set<int>{0, 4, 7, 9, 10, 11}));
    const auto library = matrix.libraryData();
    ASSERT_EQ(library->size(), 10u);
    for (const auto& tile : *library) EXPECT_NE(tile->picName(), "/tiles/5.jpg");
    // The survivors keep their order and their records.
    EXPECT_EQ((*library)[4], (*oldLibrary)[4]);
    EXPECT_EQ((*library)[5], (*oldLibrary)[6]);
    EXPECT_EQ((*library)[6], (*oldLibrary)[7]);
    EXPECT_EQ((*library)[7], (*oldLibrary)[9]);
    // Tiles 9, 10, 11 moved down by two; tiles before 5 kept their numbers.
    EXPECT_EQ(cellRecord(matrix, 1).libraryNumber(), 7);
    EXPECT_EQ(cellRecord(matrix, 2).libraryNumber(), 8);
    EXPECT_EQ(cellRecord(matrix, 3).libraryNumber(), 9);
    EXPECT_EQ(cellRecord(matrix, 5).libraryNumber(), 2);
    EXPECT_EQ(cellRecord(matrix, 8).libraryNumber(), 4);
    EXPECT_TRUE(cellRecord(matrix, 8).isFixed());
    EXPECT_EQ(cellRecord(matrix, 6).libraryNumber(), TLPicLibRec::kCustomPicture);
    expectCellsNameTheirTiles();
    EXPECT_EQ(libraryRecord(matrix, 7).picName(), "/tiles/9.jpg");

    EXPECT_TRUE(matrix.libraryWasModified());
    EXPECT_TRUE(matrix.candidatesTiles().empty());
    EXPECT_EQ(recorder.names(), (std::vector<std::string>{"WeLoadedLibrary", "needValidateUI"}));
}

TEST_F(EraseRemovalTest, ACellShowingAnotherFrameOfARemovedTileKeepsItsPictureAsCustom) {
    // Cell 9 took tile 5 and was then shifted to another frame (video noise).
    placeTile(matrix, 9, 5);
    // With another frame time the cell no longer shows the image being removed, so it is not
    // erased. Its number 5 would now name the former tile 6, which is why it has to become a
    // custom picture.
    cellRecord(matrix, 9).setFrameTime(makeTime(3, 25));
    matrix.eraseSameImagesAsInCellNo(0);
    EXPECT_EQ(cellRecord(matrix, 9).picName(), "/tiles/5.jpg");
    EXPECT_EQ(cellRecord(matrix, 9).libraryNumber(), TLPicLibRec::kCustomPicture);
    expectCellsNameTheirTiles();
}

// The image in cell 6 is not in the library, so the cell is erased but the library stays the very
// same array, unmarked and with its numbers intact. Both notifications are posted all the same.
TEST_F(EraseRemovalTest, ACustomPictureLeavesTheLibraryAsItWas) {
    const auto oldLibrary = matrix.libraryData();
    matrix.eraseSameImagesAsInCellNo(6);
    EXPECT_TRUE(showsPlan(matrix, 6));
    EXPECT_EQ(matrix.libraryData(), oldLibrary);
    EXPECT_FALSE(matrix.libraryWasModified());
    EXPECT_EQ(cellRecord(matrix, 1).libraryNumber(), 9);
    expectCellsNameTheirTiles();
    EXPECT_EQ(recorder.names(), (std::vector<std::string>{"WeLoadedLibrary", "needValidateUI"}));
}

// The second removal takes nothing from the library. It must leave the modified mark alone and not
// reset it to its own result.
TEST_F(EraseRemovalTest, AnEarlierRemovalStaysMarkedWhenNothingMoreIsRemoved) {
    matrix.eraseSameImagesAsInCellNo(0);
    ASSERT_TRUE(matrix.libraryWasModified());
    matrix.eraseSameImagesAsInCellNo(6);
    EXPECT_TRUE(matrix.libraryWasModified());
}

TEST_F(EraseRemovalTest, WithoutLibraryOnlyTheMosaicChanges) {
    matrix.setLibraryData(nullptr);
    matrix.eraseSameImagesAsInCellNo(1);
    EXPECT_TRUE(showsPlan(matrix, 1));
    EXPECT_EQ(matrix.libraryData(), nullptr);
    EXPECT_FALSE(matrix.libraryWasModified());
    // With no library there is nothing to renumber, so the other cells keep the numbers they had.
    EXPECT_EQ(cellRecord(matrix, 2).libraryNumber(), 10);
}

TEST_F(EraseRemovalTest, ABadCellChangesNothing) {
    const auto oldLibrary = matrix.libraryData();
    LogCapture log;
    for (int bad : {-1, 12}) matrix.eraseSameImagesAsInCellNo(bad);
    EXPECT_EQ(matrix.libraryData(), oldLibrary);
    // Cells 9 to 11 were empty from the setup; no other cell may have joined them.
    EXPECT_EQ(cellsShowingPlan(), (std::set<int>{9, 10, 11}));
    EXPECT_TRUE(recorder.names().empty());
}

TEST_F(EraseRemovalTest, TheMenuActionAsksFirstAndCancelChangesNothing) {
    const auto oldLibrary = matrix.libraryData();
    const int before = view->displays.load();
    // The answers are used up in this order: two refusals for the loop, then the consent for the
    // last call. Only the default button may remove anything, so the other return counts as a
    // refusal even though that button has no label.
    alerts->setAnswers({kAlertAlternateReturn, kAlertOtherReturn, kAlertDefaultReturn});
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(matrix.removeImageFromMosaicAndLibraryMenuAction(4));
        EXPECT_EQ(matrix.libraryData(), oldLibrary);
        EXPECT_EQ(cellsShowingPlan(), (std::set<int>{9, 10, 11}));
        EXPECT_FALSE(matrix.libraryWasModified());
        EXPECT_TRUE(recorder.names().empty());
        EXPECT_EQ(view->displays.load(), before);
    }

    ASSERT_EQ(alerts->asked().size(), 2u);
    const AlertRequest& asked = alerts->asked()[0];
    EXPECT_EQ(asked.messageText, "Remove Image?");
    EXPECT_EQ(asked.defaultButton, "Remove");
    EXPECT_EQ(asked.alternateButton, "Cancel");
    EXPECT_EQ(asked.otherButton, "");
    EXPECT_EQ(asked.informativeText,
              "Do you want to remove all occurrences of this image from the mosaic and remove it from the library?."
              "\n\nPlease note that all images in the library will be renumbered. If you want to fill resulted gaps "
              "with respect to Distance setting you should re-render entire mosaic.\n\nThis can not be undone...");

    EXPECT_TRUE(matrix.removeImageFromMosaicAndLibraryMenuAction(4));
    EXPECT_EQ(matrix.libraryData()->size(), 10u);
    EXPECT_TRUE(matrix.libraryWasModified());
    // The first two names come from the removal itself, as in the direct calls above; the menu
    // action adds the project change after them.
    EXPECT_EQ(recorder.names(), (std::vector<std::string>{"WeLoadedLibrary", "needValidateUI", "ProjectWasCanged"}));
    EXPECT_EQ(view->displays.load(), before + 2);  // the new library, then the action's own redraw
}

} // namespace
