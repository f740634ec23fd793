// The enable table, titles and status texts of the main window, driven without a window.
#include "app/ControllerTestSupport.h"

#include <fstream>

namespace tltest {
namespace {

using tl::TLCommand;
using tl::TLStatusField;

class ControllerState : public ControllerTestBase {};

// One snapshot of the commands' states. The rows below are filled by position, so the order of
// these fields, of the row lambda and of the expected values must stay the same.
struct EnableRow {
    const char* state;
    bool openLib, closeLib, source, render, erase, stop, openProj, save, saveAs, revert, closeProj, exportMosaic;
};

TEST_F(ControllerState, EnableTableFollowsLibraryMosaicSaveAndRender) {
    // The export command stays off until its outlet is set. Without this empty one the last column
    // would be false in every state.
    controller->outlets().showOutputSetupPanel = [](bool) {};
    // Reads the states at the moment of the call, so it has to be called anew after each step. The
    // source column is the opposite of dsbSource, which says that the source is disabled.
    auto row = [&](const char* name) {
        return EnableRow{name,
                         enabled(TLCommand::openLibFile),
                         enabled(TLCommand::closeLibraryFile),
                         !controller->enableState().dsbSource(),
                         enabled(TLCommand::renderMosaic),
                         enabled(TLCommand::eraseMosaic),
                         enabled(TLCommand::stopRendering),
                         enabled(TLCommand::openProjFile),
                         enabled(TLCommand::saveProj),
                         enabled(TLCommand::saveProjAs),
                         enabled(TLCommand::revertProjFile),
                         enabled(TLCommand::closeProjFile),
                         enabled(TLCommand::showOutputSetupPanel)};
    };
    // The trace names the state in a failure, and EXPECT lets the remaining columns be compared
    // after one has failed.
    auto expectRow = [](const EnableRow& got, const EnableRow& want) {
        SCOPED_TRACE(want.state);
        EXPECT_EQ(got.openLib, want.openLib);
        EXPECT_EQ(got.closeLib, want.closeLib);
        EXPECT_EQ(got.source, want.source);
        EXPECT_EQ(got.render, want.render);
        EXPECT_EQ(got.erase, want.erase);
        EXPECT_EQ(got.stop, want.stop);
        EXPECT_EQ(got.openProj, want.openProj);
        EXPECT_EQ(got.save, want.save);
        EXPECT_EQ(got.saveAs, want.saveAs);
        EXPECT_EQ(got.revert, want.revert);
        EXPECT_EQ(got.closeProj, want.closeProj);
        EXPECT_EQ(got.exportMosaic, want.exportMosaic);
    };
    //                       openLib closeLib source render erase stop  openProj save  saveAs revert closeProj export
    expectRow(row("none"), {"none", true, false, false, false, false, false, true, false, false, false, false, false});
    // The second value of a status text is its warning flag: set while a library or a source is
    // missing, clear when the line only tells what to do next.
    EXPECT_EQ(controller->status(TLStatusField::statusTopRight),
              (tl::TLStatusText{tl::kStatusNoLibrary, true}));

    openLibrary();
    // A library alone brings on Close Library and the source. Rendering and the project commands
    // still wait for a mosaic.
    expectRow(row("library"), {"library", true, true, true, false, false, false, true, false, false, false, false, false});
    EXPECT_EQ(controller->status(TLStatusField::statusLongRight), (tl::TLStatusText{tl::kStatusOpenSource, true}));

    newMosaic();
    // Never saved: Save is there, Revert is not (there is no file to go back to).
    expectRow(row("new mosaic"), {"new mosaic", true, true, true, true, true, false, true, true, true, false, true, true});
    EXPECT_EQ(controller->status(TLStatusField::statusLongRight), (tl::TLStatusText{tl::kStatusPressRender, false}));

    ASSERT_TRUE(matrix.saveProjToPath(dir.file("Beach.tlvproj")));
    // The controller learns of the save through the dispatcher, so the states are read only after
    // draining. Save then goes off, while Save As stays.
    dispatcher.drain();
    expectRow(row("saved"), {"saved", true, true, true, true, true, false, true, false, true, false, true, true});
    matrix.setFixedStateForCell(0, true);
    // Putting a tile into a cell marks the project as edited. There is now a file to go back to
    // and a change to undo, so Revert comes on for the first time.
    ASSERT_TRUE(matrix.replaceCell(1, 2));
    dispatcher.drain();
    EXPECT_TRUE(controller->isDocumentEdited());
    // The view keeps its own mark, which has to follow the controller's.
    EXPECT_TRUE(view.edited);
    expectRow(row("edited"), {"edited", true, true, true, true, true, false, true, true, true, true, true, true});

    controller->setMosaicDistance(0);  // six tiles fill every cell: the plain line after the render
    controller->perform(TLCommand::renderMosaic);
    // Only Stop, from the moment the command ran; a validate request on the way changes nothing.
    expectRow(row("rendering"), {"rendering", false, false, false, false, false, true, false, false, false, false, false, false});
    controller->validateUI();
    expectRow(row("rendering, validated"),
              {"rendering", false, false, false, false, false, true, false, false, false, false, false, false});
    // Commands that would only change the selection are off during a render as well, not just
    // those that touch files.
    EXPECT_FALSE(enabled(TLCommand::selectAllCells));
    EXPECT_FALSE(enabled(TLCommand::showSelectByNumbersPanel));
    // A file handed over by the system is refused while the worker runs, even though the same file
    // could be opened before.
    EXPECT_FALSE(controller->applicationOpenFile(dir.file("tiles.tlvlib")));
    for (const auto& item : controller->recentMenu(tl::TLController::RecentKind::projects).items) {
        // Only the entries that open a recent project are checked; the menu may hold others with a
        // different action.
        if (item.action == tl::TLController::kActionOpenRecent) {
            EXPECT_FALSE(item.enabled);
        }
    }
    for (const auto& item : controller->menuForEvent(tl::TLMenuEvent{{5, 5}, 0}).items) EXPECT_FALSE(item.enabled);

    // The worker's end alone does not change the commands: the result reaches the controller when
    // the dispatcher is drained. The rendered mosaic differs from the saved file, so Save and
    // Revert are on.
    matrix.waitForWorker();
    dispatcher.drain();
    expectRow(row("rendered"), {"rendered", true, true, true, true, true, false, true, true, true, true, true, true});
    EXPECT_EQ(controller->status(TLStatusField::statusLongRight), (tl::TLStatusText{tl::kStatusPressExport, false}));

    // Closing the library with the project open: Source and Close Library off, the line red.
    controller->perform(TLCommand::closeLibraryFile);
    dispatcher.drain();
    EXPECT_FALSE(enabled(TLCommand::closeLibraryFile));
    EXPECT_TRUE(controller->enableState().dsbSource());
    EXPECT_TRUE(controller->status(TLStatusField::statusTopRight).warning);
}

TEST_F(ControllerState, GridLinesSetTheIntercellSpacingThatTheFrameCounts) {
    // 20 x 20 cells of 80 points after the set-up, without gaps.
    EXPECT_EQ(matrix.intercellSpacing(), (tl::Size{0, 0}));
    EXPECT_EQ(matrix.frameSize(), (tl::Size{1600, 1600}));
    controller->setMyShowGridLines(3);
    EXPECT_EQ(controller->myShowGridLines(), 3.0f);
    EXPECT_EQ(matrix.intercellSpacing(), (tl::Size{3, 3}));
    // Twenty cells have nineteen gaps, so the frame grows from 1600 to 1657 in each direction.
    EXPECT_EQ(matrix.frameSize(), (tl::Size{20 * 80 + 19 * 3, 20 * 80 + 19 * 3}));
}

TEST_F(ControllerState, ShowImageFileShowsTheTilesFileOrIsOff) {
    openLibrary();
    newMosaic();
    // Cell 0 holds a tile whose picture is on the disk; cell 1 one whose picture is gone; cell 2 none.
    const std::string picture = dir.file("tile-0.jpg");
    // The contents do not matter here: the menu item depends on the file being there, not on its
    // being a readable picture.
    std::ofstream(picture) << "jpeg";
    (*matrix.libraryData())[0]->setPicName(picture);
    // The first number is the cell, the second the tile's place in the library. Cell 0 gets the
    // tile renamed above, and cell 1 a tile whose name leads to no file.
    ASSERT_TRUE(matrix.replaceCell(0, 0));
    ASSERT_TRUE(matrix.replaceCell(1, 1));
    dispatcher.drain();
    // Opens the context menu at the centre of cell k and picks out the item by its action, not by
    // its title. A missing item is reported as a failure, and the empty item returned only lets
    // the test run on.
    auto showItem = [&](int k) {
        const int C = matrix.numberOfColumns();
        const tl::Rect f = matrix.cellFrameAtRow(k / C, k % C);
        const tl::Point centre{f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2};
        for (const auto& item : controller->menuForEvent(tl::TLMenuEvent{centre, 0}).items)
            if (item.action == tl::TLMatrix::kActionShowImageFromCell) return item;
        ADD_FAILURE() << "no Show Image File item for cell " << k;
        return tl::TLMenuItem{};
    };
    const tl::TLMenuItem shown = showItem(0);
    EXPECT_TRUE(shown.enabled);
    EXPECT_FALSE(showItem(1).enabled);
    EXPECT_FALSE(showItem(2).enabled);
    showItem(0);  // the matrix's current cell is the one the menu opened on
    EXPECT_TRUE(controller->performMenuAction(shown));
    dispatcher.drain();
    // Comparing the whole list also shows that asking for the menus sent nothing to the desktop.
    EXPECT_EQ(desk->requests, std::vector<std::string>{"select " + picture});
}

// Zero cells give no line at all, one cell takes the singular, and more take the plural. The
// second argument is the distance quoted in the advice.
TEST(ControllerTexts, CellsLeftEmptyLineCountsWhatItNames) {
    EXPECT_EQ(tl::cellsLeftEmptyLine(0, 6), "");
    EXPECT_EQ(tl::cellsLeftEmptyLine(1, 6),
              "1 cell was left empty: there are no free candidate tiles left in the library. Please decrease Distance "
              "value (6) for more candidates.");
    EXPECT_EQ(tl::cellsLeftEmptyLine(12, 3),
              "12 cells were left empty: there are no free candidate tiles left in the library. Please decrease "
              "Distance value (3) for more candidates.");
}

TEST_F(ControllerState, ZoomStepsAndTheActualSizeFallback) {
    // Square cells (no library: aspect 1), 80 points high after the set-up.
    struct Step {
        // The height expected after the command. The steps build on each other, so their order
        // matters.
        TLCommand command;
        double height;
    };
    // Zooming in multiplies by 1.2 and zooming out by 0.8, so one of each does not return to the
    // start: 96 becomes 115.2, then 92.16. The 100 percent command gives 64 from 92.16 and from
    // 51.2 alike.
    const Step steps[] = {
        {TLCommand::matrixZoomIn, 96},       {TLCommand::matrixZoomIn, 115.2},   {TLCommand::matrixZoomOut, 92.16},
        {TLCommand::fitMatrixTo100, 64},     {TLCommand::matrixZoomOut, 51.2},   {TLCommand::fitMatrixTo100, 64},
    };
    ASSERT_EQ(matrix.cellSize(), (tl::Size{80, 80}));
    for (const auto& s : steps) {
        controller->perform(s.command);
        // The title in the message tells which command failed. The width is compared with the same
        // number because the cells are square.
        EXPECT_NEAR(matrix.cellSize().height, s.height, 1e-3) << controller->commandTitle(s.command);
        EXPECT_NEAR(matrix.cellSize().width, s.height, 1e-3);
        EXPECT_NEAR(controller->myRowHeight(), s.height, 1e-3);
    }
}

TEST_F(ControllerState, TheFilePanelsOfTheProjectAndLibraryCommands) {
    // Cancelled panels: only what they offered is looked at.
    struct Case {
        TLCommand command;
        const char* title;
        std::vector<std::string> types;
    };
    const Case cases[] = {
        {TLCommand::openProjFile, "Open Tilvane Project", {"tlvproj", "tlproj"}},
        {TLCommand::openLibFile, "Open Tilvane Library", {"tlvlib"}},
    };
    for (const auto& c : cases) {
        // An empty answer is a cancelled panel, so no file is opened and the next case starts from
        // the same state.
        panels->setAnswers({std::nullopt});
        controller->perform(c.command);
        // Stops the test before back() is called on an empty list.
        ASSERT_FALSE(panels->asked().empty());
        EXPECT_EQ(panels->asked().back().title, c.title);
        EXPECT_EQ(panels->asked().back().allowedFileTypes, c.types) << c.title;
    }
}

TEST_F(ControllerState, TitlesAndLibraryLine) {
    EXPECT_EQ(view.title, "Tilvane");
    // The title takes only the last part of the path. Without a mosaic the plain name is shown
    // even if a path is given, and a mosaic without a path is called New Project.
    EXPECT_EQ(tl::windowTitleFor(true, 30, 20, std::string("/photos/Beach.tlvproj")), "Tilvane-Video - [30 x 20] - Beach.tlvproj");
    EXPECT_EQ(tl::windowTitleFor(true, 4, 3, std::nullopt), "Tilvane-Video - [4 x 3] - New Project");
    EXPECT_EQ(tl::windowTitleFor(false, 4, 3, std::string("/a/b.tlvproj")), "Tilvane");

    const std::string lib = openLibrary();
    EXPECT_EQ(controller->status(TLStatusField::statusTopRight).text, "Library: 6 pics. R:1x1 S:3x3 File: " + lib);
    newMosaic(30, 20);
    ASSERT_TRUE(matrix.saveProjToPath(dir.file("Beach.tlvproj")));
    dispatcher.drain();
    EXPECT_EQ(view.title, "Tilvane-Video - [30 x 20] - Beach.tlvproj");
    // Saving is enough to put a project at the head of the recent list; it need not have been
    // opened from there.
    EXPECT_EQ(controller->recentList(tl::TLController::RecentKind::projects).front(), dir.file("Beach.tlvproj"));
}

// A change notice counts only when there is a mosaic, so one posted in an empty window must not
// lead to a question about saving.
TEST_F(ControllerState, ChangeWithoutMosaicDoesNotMarkEdited) {
    tl::NotificationCenter::defaultCenter().postNotificationName("ProjectWasCanged");
    EXPECT_FALSE(controller->isDocumentEdited());
}

TEST_F(ControllerState, CellClickTexts) {
    struct Case {
        bool hasMosaic, rendered;
        std::optional<tl::TLSelectionBlock> block;
        const char *topLeft, *left, *longRight;
    } cases[] = {
        {false, false, std::nullopt, "Selected cell:", "Row: 2 Col: 3", "Image: N/A"},
        {true, false, std::nullopt, "Selected cell:", "Row: 2 Col: 3", "No image. This cell is not rendered."},
        {true, true, std::nullopt, "Selected cell:", "Row: 2 Col: 3", "Image: /t/a.jpg at: 0"},
        {true, true, tl::TLSelectionBlock{3, 0, 2, 1}, "Selected area:", "[4 : 1] : [2 : 3]", "Image: /t/a.jpg at: 0"},
    };
    for (const auto& c : cases) {
        // Row 1 and column 2 count from zero and are shown as 2 and 3. A selected block changes
        // the label and the position text, but the image line still describes the clicked cell.
        const auto t = tl::cellClickTexts(1, 2, c.hasMosaic, c.rendered, "/t/a.jpg at: 0", c.block);
        EXPECT_EQ(t.statusTopLeft, c.topLeft);
        EXPECT_EQ(t.statusLeft, c.left);
        EXPECT_EQ(t.statusLongRight, c.longRight);
    }

    // Through the controller: an empty cell of a mosaic reads "not rendered" although its record
    // has a picture name (its plan sample's).
    openLibrary();
    newMosaic();
    controller->userClickOnMatrix(0, 1);
    EXPECT_EQ(controller->status(TLStatusField::statusLongRight).text, "No image. This cell is not rendered.");
    // This fills cell 1, which is row 0, column 1, with the library's tile 2. The second click
    // reads the mosaic afresh, so the text changes without a drain.
    ASSERT_TRUE(matrix.replaceCell(1, 2));
    controller->userClickOnMatrix(0, 1);
    // Searching backwards from position 0 can only match at the start, so this compares the
    // beginning and leaves the rest of the line open.
    EXPECT_EQ(controller->status(TLStatusField::statusLongRight).text.rfind("Image: /tiles/2.jpg", 0), 0u);
}

// Zero and negative numbers are shown as Auto, and Auto reads back as 0. Reading skips leading
// blanks, stops at the first character that is not a digit (" 12x" gives 12) and holds a number
// that is too large at the greatest int.
TEST_F(ControllerState, RepeatFormatterAndDistanceField) {
    EXPECT_EQ(tl::QDRepeatFormatter::stringForObjectValue(0), "Auto");
    EXPECT_EQ(tl::QDRepeatFormatter::stringForObjectValue(-3), "Auto");
    EXPECT_EQ(tl::QDRepeatFormatter::stringForObjectValue(7), "7");
    EXPECT_EQ(tl::QDRepeatFormatter::getObjectValue("Auto"), 0);
    EXPECT_EQ(tl::QDRepeatFormatter::getObjectValue(" 12x"), 12);
    EXPECT_EQ(tl::QDRepeatFormatter::getObjectValue("99999999999"), 2147483647);
    controller->repeatFieldChanged("3");
    EXPECT_EQ(matrix.mosaicRepeat(), 3);
    // A negative distance typed into the field reaches the matrix as 0.
    controller->distanceFieldChanged("-4");
    EXPECT_EQ(matrix.mosaicDistance(), 0);
}

// The fields count from one and the selection from zero. Top 2 and left 3 therefore give row 1,
// column 2, which stands in the rectangle as x 2, y 1.
TEST_F(ControllerState, SelectByNumbersClampsToTheGrid) {
    newMosaic(4, 4);
    struct Case {
        int top, left, width, height;
        tl::Rect selected;
    } cases[] = {
        {0, 0, 0, 0, tl::makeRect(0, 0, 1, 1)},      // empty fields: the bottom-left cell
        {2, 3, 2, 2, tl::makeRect(2, 1, 2, 2)},
        {9, 9, 9, 9, tl::makeRect(3, 3, 1, 1)},      // beyond the grid: its last cell
        {1, 2, 50, 2, tl::makeRect(1, 0, 3, 2)},
    };
    // Position is limited first, then size. With left 2 the block starts at column 1, so a width
    // of 50 leaves 4 - 1 = 3 columns. A start of 9 becomes 3, where only one cell remains.
    for (const auto& c : cases) {
        controller->selectByNumbers(c.top, c.left, c.width, c.height);
        const tl::Rect got = matrix.greatSeclectionRect();
        EXPECT_EQ(got, c.selected) << c.top << " " << c.left << " " << c.width << " " << c.height;
    }
}

// What was typed is kept as it is: the 0 and the 7 both survive on a 4 x 4 grid. Opening the panel
// raises 0 to 1 but does not cut 7 to the grid, since that happens only when selecting.
TEST_F(ControllerState, SelectByNumbersFieldsAreKeptAndOpenAtLeastAtOne) {
    newMosaic(4, 4);
    using Fields = tl::TLController::SelectByNumbersFields;
    EXPECT_EQ(controller->showSelectByNumbersPanel(), (Fields{1, 1, 1, 1}));
    controller->selectByNumbers(3, 0, 7, 2);
    EXPECT_EQ(controller->selectByNumbersFields(), (Fields{3, 0, 7, 2}));
    EXPECT_EQ(controller->showSelectByNumbersPanel(), (Fields{3, 1, 7, 2}));
}

// However many steps opening a library takes, the view must see one start and one stop. A second
// pair here would make the progress display flicker or end too early.
TEST_F(ControllerState, ProgressHandlersNest) {
    openLibrary();
    EXPECT_EQ(view.progress, (std::vector<std::string>{"started", "indefinite", "definite", "stopped"}));
}

// A panel command is available only once the callback that shows its panel has been set. A library
// and a mosaic are open here, so a missing one cannot be why the commands are off.
TEST_F(ControllerState, PanelCommandsWaitForTheirOutlets) {
    openLibrary();
    newMosaic();
    EXPECT_FALSE(enabled(TLCommand::showNewLibraryPanel));
    EXPECT_FALSE(enabled(TLCommand::openSourceImage));
    EXPECT_FALSE(enabled(TLCommand::showOutputSetupPanel));
    EXPECT_FALSE(enabled(TLCommand::showManualTilesLibrary));
    int shown = 0;
    controller->outlets().showNewLibraryPanel = [&] { ++shown; };
    // The outlet is looked at when the state is asked for, so the command comes on without a drain
    // or a validate.
    EXPECT_TRUE(enabled(TLCommand::showNewLibraryPanel));
    controller->perform(TLCommand::showNewLibraryPanel);
    EXPECT_EQ(shown, 1);
}

TEST_F(ControllerState, HelpAndWebCommands) {
    controller->perform(TLCommand::helpSelectByNumbers);
    controller->perform(TLCommand::helpMainScreen);
    // Addresses are empty settings: the web commands are off and do nothing.
    EXPECT_FALSE(enabled(TLCommand::goToTilvaneHomePage));
    controller->perform(TLCommand::goToTilvaneHomePage);
    settings->setString("file:///usr/share/doc", tl::keys::kHomePageAddress);
    controller->perform(TLCommand::goToTilvaneHomePage);
    controller->perform(TLCommand::showLastMosaicInFinder);  // nothing exported yet: an alert
    // The outlet is asked at each call, so setting it between two identical commands turns the
    // alert into a request.
    controller->outlets().lastSavedPath = [&] { return std::optional<std::string>(dir.file("out.jpg")); };
    controller->perform(TLCommand::showLastMosaicInFinder);
    // Four requests come from six commands: the web command without an address and the export
    // command without a file leave no entry. Only the latter raises an alert.
    EXPECT_EQ(desk->requests, (std::vector<std::string>{"help Selectbynumbers", "help helpUserInterface",
                                                         "url file:///usr/share/doc", "select " + dir.file("out.jpg")}));
    ASSERT_EQ(alerts->asked().size(), 1u);
    EXPECT_EQ(alerts->asked()[0].defaultButton, "OK");
}

} // namespace
} // namespace tltest

namespace tltest {
namespace {

// The two manual-tiles commands open page tag - 1 on the one selected cell, or on none.
TEST_F(ControllerState, ManualTilesCommandsOpenTheirPageOnTheSelectedCell) {
    // The page arrives through one outlet and the cell through another. Each pair is complete only
    // if showManualTiles is called before displayManualCandidates; in the wrong order the first
    // page would read -1.
    std::vector<std::pair<int, int>> opened;  // page, cell
    int page = -1;
    controller->outlets().showManualTiles = [&](int p) { page = p; };
    controller->outlets().displayManualCandidates = [&](int cell) { opened.push_back({page, cell}); };
    openLibrary();
    newMosaic(4, 3);
    matrix.setCellSelected(6, true);
    controller->perform(tl::TLCommand::showManualTilesLibrary);
    // This adds cell 7 to the selection and keeps cell 6. With two cells selected there is no
    // single cell to show, so the second command passes -1 with page 1.
    matrix.setCellSelected(7, true);
    controller->perform(tl::TLCommand::showManualTilesCustom);
    EXPECT_EQ(opened, (std::vector<std::pair<int, int>>{{0, 6}, {1, -1}}));
    EXPECT_TRUE(matrix.manualMode());
}

} // namespace
} // namespace tltest
