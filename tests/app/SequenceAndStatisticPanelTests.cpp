// The rendering-sequence panel and the tile statistic sheet, opened from the real main window on
// a rendered project, offscreen: a stroke painted with the mouse, a mask saved and read back, a
// render that follows the mask, the panel closed, and the statistic shown and saved. Screenshots
// go to build/screenshots/.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTest>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "app/ControllerTestSupport.h"
#include "app/OutputSetupSheet.h"
#include "app/QtTestSupport.h"
#include "app/TLApplication.h"
#include "app/TLMainWindow.h"
#include "app/TLRenderingSequenceController.h"
#include "app/TLSequenceImage.h"
#include "app/TLStatistic.h"
#include "app/TLJobRegistry.h"
#include "app/TLTableView.h"
#include "app/TLWindowFrame.h"
#include "engine/TLNotificationNames.h"
#include "platform/desktop/Workspace.h"

namespace tltest {
namespace {

// The tests lean on these sizes. The grid has 24 cells and a row is as wide as the library has
// tiles, six, so tiles used once each fill exactly one row. Both must also fit in a byte, because
// they are written into a byte list when the mask file's header is checked.
constexpr int kColumns = 6, kRows = 4;

// Binary mode keeps the bytes exactly as stored. A file that can't be opened gives an empty
// vector, so callers check the size before they index into the result.
std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Each test gets its own folder, settings and running application with a project already rendered.
// The scripted presenters take the place of file panels and alerts: a test sets the answers first,
// triggers the action, then inspects what was asked. The application is declared last and holds on
// to the settings, so it must not outlive them.
class Panels : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApplication();
        tl::NotificationCenter::defaultCenter().setMainThread();
        const std::string library = dir.file("Tiles.tlvlib");
        project = dir.file("Beach.tlvproj");
        // A failed assertion here ends the setup and the test body is skipped, but TearDown still
        // runs, so it has to cope with an application that was never made.
        ASSERT_TRUE(writeMatrixLibrary(library, 6, 1, 1, 3, 3));
        ASSERT_TRUE(writePatternProject(library, project, kColumns, kRows, 10, 10, dir.file("source.png")));
        settings = std::make_unique<tl::UserDefaults>(dir.file("settings.plist"));
        app = std::make_unique<tl::TLApplication>(ensureApplication(), *settings);
        // After the program installed the desktop's own.
        panels = std::make_shared<tl::ScriptedFilePanelPresenter>();
        tl::setFilePanelPresenter(panels);
        alerts = std::make_shared<tl::ScriptedAlertPresenter>();
        tl::setAlertPresenter(alerts);
        app->window().resize(900, 640);
        app->start({project});
        ASSERT_TRUE(app->matrix().mosaicData());
        // The selected text is replaced by the typed digit; without the selection the 0 would be
        // added to what the field already holds.
        app->window().distanceField()->selectAll();
        QTest::keyClicks(app->window().distanceField(), "0");
        // This first render puts a tile in each of the 24 cells, so tests that look at a later
        // render have to erase the mosaic first.
        run(tl::TLCommand::renderMosaic);
    }
    void TearDown() override {
        // The application goes first, while the presenters and the settings it was given are still
        // in place. The presenters and the dispatcher are global and would otherwise carry over
        // into the next test.
        app.reset();
        tl::setAlertPresenter(nullptr);
        tl::setFilePanelPresenter(nullptr);
        tl::NotificationCenter::defaultCenter().setDispatcher({});
    }
    // Triggers a command and waits until any job it started has ended.
    void run(tl::TLCommand command) {
        // A failed assertion in this helper leaves only the helper; the calling test goes on, so
        // one disabled command can bring further failures after it.
        QAction* action = app->window().action(command);
        ASSERT_TRUE(action->isEnabled()) << action->text().toStdString();
        action->trigger();
        waitIdle();
    }
    // Until any job started has ended.
    void waitIdle() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Both conditions count: the matrix may be free while the controller still reports itself
        // busy. The limit of 20 seconds turns a job that hangs into a failure instead of a test
        // run that never ends.
        while (app->matrix().workerIsRunning() || app->controller().enableState().busy()) {
            ASSERT_LT(std::chrono::steady_clock::now(), end) << "the job did not end";
            // Events have to be handled while waiting, since anything a worker queues for this
            // thread is delivered only here. Sleeping alone would leave it undelivered.
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // One more pass handles what was queued as the last job ended, so that the checks after it
        // see the settled state.
        QApplication::processEvents();
    }
    // One library number for each cell, with -1 for a cell without a tile. Cells run row by row
    // from the bottom, so row r, column c is at r * 6 + c and the top row takes 18 to 23.
    std::vector<int> placed() const {
        std::vector<int> out;
        for (const auto& rec : *app->matrix().mosaicData()) out.push_back(rec->libraryNumber());
        return out;
    }
    // The event is handled before this returns, so the mask can be checked straight away. What
    // tells a drag from a plain move is the set of held buttons: LeftButton while dragging,
    // NoButton for a release or a hover.
    void mouse(QWidget* w, QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
        QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }

    ScratchDir dir;
    std::string project;
    std::unique_ptr<tl::UserDefaults> settings;
    std::shared_ptr<tl::ScriptedFilePanelPresenter> panels;
    std::shared_ptr<tl::ScriptedAlertPresenter> alerts;
    std::unique_ptr<tl::TLApplication> app;
};

TEST_F(Panels, APaintedMaskIsSavedReadBackAndOrdersTheRender) {
    tl::TLMainWindow& window = app->window();
    tl::TLMatrix& matrix = app->matrix();
    tl::TLRenderingSequenceController& panel = app->sequencePanel();
    QAction* toggle = window.action(tl::TLCommand::showRenderingSequencePanel);
    EXPECT_EQ(toggle->text(), "Show Rendering Sequence");
    run(tl::TLCommand::showRenderingSequencePanel);
    ASSERT_TRUE(panel.isVisible());
    EXPECT_TRUE(matrix.useRenderingSequence());
    EXPECT_EQ(toggle->text(), "Hide Rendering Sequence");
    EXPECT_EQ(panel.windowTitle(), "TLRenderingSequenceController");
    tl::TLSequenceImageModel& mask = panel.model();
    EXPECT_EQ(mask.values(), std::vector<int>(kColumns * kRows, 5));  // a fresh mask: group 6
    // Indices count from 0 and object names from 1, so well 9 is colorWell10 and box 0 is rand01.
    EXPECT_EQ(panel.colorWell(9)->objectName(), "colorWell10");
    EXPECT_EQ(panel.randBox(0)->objectName(), "rand01");

    // Group 1 with the smallest brush, dragged along the top row; then "none" on one cell below.
    QTest::mouseClick(panel.colorWell(0), Qt::LeftButton);
    // The field shows one more than the mask stores: group 1 is stored as 0, and 0 in the field,
    // used further down for "none", is stored as -1.
    EXPECT_EQ(panel.colorToPaintField()->value(), 1);
    EXPECT_EQ(mask.colorToPaint(), 0);
    // Brush size 0 paints a single cell. A larger brush would also touch the neighbours, and the
    // exact comparison below would fail.
    panel.brushSizeField()->setValue(0);
    tl::TLSequenceImage* view = panel.sequenceImage();
    // Row 3 is the top row, because rows count from the bottom.
    mouse(view, QEvent::MouseButtonPress, view->cellCentre(3, 0), Qt::LeftButton);
    for (int c = 1; c < kColumns; ++c) mouse(view, QEvent::MouseMove, view->cellCentre(3, c), Qt::LeftButton);
    mouse(view, QEvent::MouseButtonRelease, view->cellCentre(3, kColumns - 1), Qt::NoButton);
    panel.colorToPaintField()->setValue(0);
    mouse(view, QEvent::MouseButtonPress, view->cellCentre(2, 0), Qt::LeftButton);
    mouse(view, QEvent::MouseButtonRelease, view->cellCentre(2, 0), Qt::NoButton);
    // A move without the button paints nothing.
    mouse(view, QEvent::MouseMove, view->cellCentre(1, 1), Qt::NoButton);
    // The expected mask is built by hand: cells 18 to 23 hold group 1 as 0, cell 12, the first of
    // row 2, holds -1, and the other 17 keep the fresh value 5.
    std::vector<int> painted(kColumns * kRows, 5);
    for (int c = 0; c < kColumns; ++c) painted[size_t(3 * kColumns + c)] = 0;
    painted[size_t(2 * kColumns)] = -1;
    EXPECT_EQ(mask.values(), painted);
    panel.randBox(0)->setChecked(true);
    EXPECT_TRUE(mask.randFlag(0));
    QApplication::processEvents();
    saveScreenshot(panel, "RenderingSequence_Painted");

    // Saved, wiped, read back: the values and rand01 come back.
    const std::string maskFile = dir.file("top row.tlseq");
    panels->setAnswers({maskFile});
    QTest::mouseClick(panel.findChild<QPushButton*>("saveSequenceToFile"), Qt::LeftButton);
    ASSERT_EQ(panels->asked().size(), 1u);
    EXPECT_EQ(panels->asked()[0].title, "Save Tilvane Sequence Mask");
    EXPECT_EQ(panels->asked()[0].allowedFileTypes, std::vector<std::string>{"tlseq"});
    const std::vector<uint8_t> bytes = fileBytes(maskFile);
    // Three header integers of four bytes, then four bytes a cell: 12 + 4 * 24 = 108. The header
    // holds 1, the columns and the rows, with the low byte first.
    ASSERT_EQ(bytes.size(), size_t(12 + 4 * kColumns * kRows));
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 12),
              (std::vector<uint8_t>{1, 0, 0, 0, kColumns, 0, 0, 0, kRows, 0, 0, 0}));
    // Cell 18 starts at byte 12 + 72 = 84. Its value 0 is stored as 0 + 100 because the random box
    // of its group is checked; that is how the flag travels in the file.
    EXPECT_EQ(bytes[12 + 4 * 18], 100);  // the top row's group 1, flagged
    // Values and flag are both reset before loading, so whatever the checks find afterwards must
    // have come from the file.
    QTest::mouseClick(panel.findChild<QPushButton*>("clearAllColors"), Qt::LeftButton);
    panel.randBox(0)->setChecked(false);
    EXPECT_EQ(mask.values(), std::vector<int>(kColumns * kRows, -1));
    panels->setAnswers({maskFile});
    QTest::mouseClick(panel.findChild<QPushButton*>("loadSequenceFromFile"), Qt::LeftButton);
    EXPECT_EQ(panels->asked().back().title, "Open Tilvane Sequence Mask");
    EXPECT_EQ(mask.values(), painted);
    EXPECT_TRUE(panel.randBox(0)->isChecked());
    EXPECT_TRUE(alerts->asked().empty());

    // With Repeat 1 the six tiles go to the first six cells rendered: the top row, group 1, in
    // random order; no other cell gets one.
    run(tl::TLCommand::eraseMosaic);
    window.repeatField()->selectAll();
    QTest::keyClicks(window.repeatField(), "1");
    app->controller().setRenderingMode(2);
    run(tl::TLCommand::renderMosaic);
    std::vector<int> got = placed();
    // The order within the group is random, so the row is compared as a set. Six different numbers
    // in six cells also prove that each tile was used once.
    const std::set<int> topRow(got.begin() + 3 * kColumns, got.end());
    EXPECT_EQ(topRow, (std::set<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(std::vector<int>(got.begin(), got.begin() + 3 * kColumns), std::vector<int>(3 * kColumns, -1));

    // Closing the panel switches the mask off: the next render fills the bottom row first.
    panel.close();
    QApplication::processEvents();
    EXPECT_FALSE(matrix.useRenderingSequence());
    EXPECT_EQ(toggle->text(), "Show Rendering Sequence");
    run(tl::TLCommand::eraseMosaic);
    run(tl::TLCommand::renderMosaic);
    got = placed();
    // Without the mask the six tiles land in cells 0 to 5 and the remaining 18 stay empty.
    EXPECT_EQ(std::set<int>(got.begin(), got.begin() + kColumns), (std::set<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(std::vector<int>(got.begin() + kColumns, got.end()), std::vector<int>(3 * kColumns, -1));
    // Shown again on the same grid, the painted mask is still there.
    run(tl::TLCommand::showRenderingSequencePanel);
    EXPECT_EQ(mask.values(), painted);
    // The same command shows and hides the panel, so running it again closes it.
    run(tl::TLCommand::showRenderingSequencePanel);
    EXPECT_FALSE(panel.isVisible());
}

TEST_F(Panels, TheStatisticListsTheRenderedTilesAndIsSaved) {
    tl::TLStatistic& sheet = app->statisticSheet();
    // The folder of this path is where the save panel is expected to open further down.
    app->outputSetupSheet().setup().setLastSavedPath(dir.file("exports/beach.jpg"));
    run(tl::TLCommand::showStatisiticPanel);
    ASSERT_TRUE(sheet.isVisible());
    const auto& rows = sheet.model().rows();
    ASSERT_FALSE(rows.empty());
    QStandardItemModel* table = sheet.statisticItems();
    ASSERT_EQ(table->rowCount(), int(rows.size()));
    int cells = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        // The record's tag is the number of cells its tile occupies, so the tags of all rows must
        // add up to the 24 cells of the grid.
        cells += rows[i].record->tag();
        EXPECT_EQ(table->item(int(i), 0)->text().toInt(), rows[i].record->tag());
        EXPECT_EQ(table->item(int(i), 1)->text().toStdString(), *rows[i].record->largerImagePath());
        EXPECT_EQ(table->item(int(i), 2)->text().toStdString(), *rows[i].record->originalPath());
    }
    EXPECT_EQ(cells, kColumns * kRows);
    EXPECT_EQ(sheet.statHeaderLabel()->text().toStdString(),
              std::to_string(rows.size()) + " pictures used in " + std::to_string(kColumns * kRows) + " cells");

    const int last = int(rows.size()) - 1;
    // Selecting a row in the table is what fills the description and the picture checked next.
    sheet.statisticTable()->selectRow(last);
    EXPECT_EQ(sheet.longDescription()->text().toStdString(), sheet.model().longDescription(size_t(last)));
    EXPECT_EQ(sheet.longDescription()->text().left(11), "Image used ");
    ASSERT_FALSE(sheet.onePic()->pixmap().isNull());
    QApplication::processEvents();
    saveScreenshot(sheet, "Statistic_Sheet");

    const std::string path = dir.file("usage.txt");
    panels->setAnswers({path});
    QTest::mouseClick(sheet.saveButton(), Qt::LeftButton);
    ASSERT_EQ(panels->asked().size(), 1u);
    EXPECT_EQ(panels->asked()[0].title, "Save Tilvane Statistic");
    EXPECT_EQ(panels->asked()[0].allowedFileTypes, std::vector<std::string>{"txt"});
    EXPECT_EQ(panels->asked()[0].directory, dir.file("exports"));
    EXPECT_TRUE(panels->asked()[0].canCreateDirectories);
    const std::vector<uint8_t> saved = fileBytes(path);
    EXPECT_EQ(saved, sheet.model().statisticFileBytes());
    // The size is asserted first because the next two lines index into the bytes. FF FE is the
    // byte order mark of little-endian UTF-16 text.
    ASSERT_GE(saved.size(), 2u);
    EXPECT_EQ(saved[0], 0xFF);
    EXPECT_EQ(saved[1], 0xFE);
}

} // namespace
} // namespace tltest

namespace tltest {
namespace {

// The panel's frame goes to its four keys on quit and comes back in a panel made later; its help
// button opens its page; its edits wait while a job runs; a grid of another size ends the mask's use.
TEST_F(Panels, TheFrameIsKeptTheHelpOpensAndAnotherGridEndsTheMask) {
    tl::TLRenderingSequenceController& panel = app->sequencePanel();
    run(tl::TLCommand::showRenderingSequencePanel);
    tl::placeWindowByOuterFrame(panel, tl::makeRect(110, 90, 640, 520));
    QApplication::processEvents();
    // The frame is read back instead of reusing the requested numbers, since a window system may
    // adjust them. The settings are read as floats, hence the casts below.
    const tl::Rect frame = tl::outerWindowFrame(panel);
    app->controller().defaultsWrite();
    EXPECT_EQ(settings->floatForKey("TLSequencePanelSizeWidth"), float(frame.size.width));
    EXPECT_EQ(settings->floatForKey("TLSequencePanelSizeHeight"), float(frame.size.height));
    EXPECT_EQ(settings->floatForKey("TLSequencePanelOriginX"), float(frame.origin.x));
    EXPECT_EQ(settings->floatForKey("TLSequencePanelOriginY"), float(frame.origin.y));
    {
        // A second panel on the same settings stands in for the next start of the program: it can
        // know the frame only from the four stored keys.
        tl::TLRenderingSequenceController again(app->controller(), app->matrix(), *settings);
        again.showPanel(true);
        QApplication::processEvents();
        EXPECT_EQ(tl::outerWindowFrame(again), frame);
    }

    auto desk = std::make_shared<tl::RecordingWorkspace>();
    tl::setWorkspace(desk);
    QTest::mouseClick(panel.findChild<QPushButton*>("showHelp"), Qt::LeftButton);
    EXPECT_EQ(desk->requests, std::vector<std::string>{"help Renderingsequence"});
    tl::setWorkspace(nullptr);

    // While any job runs the mask's edits wait; saving does not.
    {
        tl::TLJobRegistry& jobs = app->controller().jobs();
        // The job does no work; it is only marked as running and then as ended. No events are
        // processed in between, so the controls have to follow the registry at once.
        const auto id = jobs.add(tl::TLJob{"Export", {}, {}, {}});
        jobs.setRunning(id, true);
        EXPECT_FALSE(panel.sequenceImage()->isEnabled());
        EXPECT_FALSE(panel.findChild<QPushButton*>("fillEmptyColor")->isEnabled());
        EXPECT_FALSE(panel.randBox(3)->isEnabled());
        EXPECT_TRUE(panel.findChild<QPushButton*>("saveSequenceToFile")->isEnabled());
        jobs.setRunning(id, false);
        EXPECT_TRUE(panel.sequenceImage()->isEnabled());
        EXPECT_TRUE(panel.findChild<QPushButton*>("fillEmptyColor")->isEnabled());
        jobs.remove(id);
    }

    // Without a project there is nothing to paint on.
    ASSERT_TRUE(app->matrix().useRenderingSequence());
    QAction* toggle = app->window().action(tl::TLCommand::showRenderingSequencePanel);
    // The panel is hidden before the project is closed, and it can be shown again only once a
    // project is open, since the command is disabled without one.
    run(tl::TLCommand::showRenderingSequencePanel);
    EXPECT_FALSE(panel.isVisible());
    alerts->setAnswers({tl::kAlertOtherReturn});  // the rendered changes: Don't Save
    run(tl::TLCommand::closeProjFile);
    EXPECT_FALSE(app->matrix().mosaicData());
    EXPECT_FALSE(toggle->isEnabled());
    ASSERT_TRUE(app->controller().applicationOpenFile(project));
    waitIdle();
    run(tl::TLCommand::showRenderingSequencePanel);
    EXPECT_TRUE(panel.isVisible());

    ASSERT_TRUE(app->matrix().useRenderingSequence());
    // The mask was made for 6 columns and the count is now 7, so its cells no longer match the
    // grid. After the notification the panel must be hidden and the mask out of use.
    app->controller().setMyColCount(kColumns + 1);
    tl::NotificationCenter::defaultCenter().postNotificationName(tl::notif::kNeedValidateUI);
    QApplication::processEvents();
    EXPECT_FALSE(panel.isVisible());
    EXPECT_FALSE(app->matrix().useRenderingSequence());
    EXPECT_EQ(app->window().action(tl::TLCommand::showRenderingSequencePanel)->text(), "Show Rendering Sequence");
}

} // namespace
} // namespace tltest
