// The real program in-process and offscreen: a library and a project handed over on the command
// line, a render, a rectangle selected with the mouse, the context menu, and pixels checked on the
// screenshots under build/screenshots/.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScrollArea>
#include <QSpinBox>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QTest>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/ControllerTestSupport.h"
#include "app/QtTestSupport.h"
#include "app/TLApplication.h"
#include "app/TLMainWindow.h"
#include "app/TLMatrixView.h"

namespace tltest {
namespace {

// The grid size behind nearly every number below: SetUp writes the project with it, and a cell's
// record sits at row * kColumns + column, so row 2, column 1 is record 13 of the 24.
constexpr int kColumns = 6, kRows = 4;

// The tile colours of writeMatrixLibrary's tile i.
QColor tileColor(int i) { return QColor(20 * i, 255 - 15 * i, 7 * i); }

// Shared ground for the window tests: each test gets its own scratch folder with a six-tile
// library, a project made from it and an empty settings path. The tests build the application
// themselves, because what they hand to start() and which presenters they install differ. From
// there they act through the window's fields, actions and mouse events, let waitFor run the event
// loop while the worker renders, and then compare the matrix, the status lines and grabbed pixels.
class MainWindow : public ::testing::Test {
protected:
    // The order matters: the QApplication exists before anything else is touched, and the library
    // is on disk before the project that is made from it. The ASSERT lines end SetUp early, so a
    // test body does not run on half-written files.
    void SetUp() override {
        ensureApplication();
        tl::NotificationCenter::defaultCenter().setMainThread();
        library = dir.file("Tiles.tlvlib");
        project = dir.file("Beach.tlvproj");
        ASSERT_TRUE(writeMatrixLibrary(library, 6, 1, 1, 3, 3));
        // A project sampled from a pattern with that library, saved beside it.
        ASSERT_TRUE(writePatternProject(library, project, kColumns, kRows, 10, 10, dir.file("source.png")));
        // Nothing has been written to this path yet, so the program finds no stored values. The
        // first-start expectations, such as Distance 6 or correction 0.33, depend on that.
        settings = std::make_unique<tl::UserDefaults>(dir.file("settings.plist"));
    }
    // The application goes first, while the presenters and the dispatcher it may still use are in
    // place. The rest is process-wide state that would otherwise leak into the next test, since
    // one QApplication serves them all.
    void TearDown() override {
        app.reset();
        tl::setAlertPresenter(nullptr);
        tl::setFilePanelPresenter(nullptr);
        tl::setWorkspace(nullptr);
        tl::NotificationCenter::defaultCenter().setDispatcher({});
    }
    // Polls done on the test thread and runs the event loop between polls, because notices from
    // the worker only take effect there. The condition is tested before the deadline, so one that
    // already holds returns true without handling an event. False means ms milliseconds passed;
    // callers wrap it in ASSERT_TRUE.
    static bool waitFor(const std::function<bool()>& done, int ms = 20000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            // The 20 ms bound keeps a steady stream of events from holding up the next look at
            // done and the deadline; the short sleep after it keeps the loop from spinning a
            // processor while the worker needs it.
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // The centre of a cell in window coordinates.
    QPoint cellCentre(int row, int column) {
        // The model gives the rectangle in the view's coordinates, and mapTo carries the point
        // through scrolling and layout to the window. Ask again after a resize or scroll, as the
        // result is only good for the current layout.
        tl::TLMatrixView* view = app->window().matrixView();
        const tl::Rect r = view->model().cellRect(row, column);
        return view->mapTo(&app->window(), QPoint(int(r.origin.x + r.size.width / 2), int(r.origin.y + r.size.height / 2)));
    }
    // Takes the window point that cellCentre returns and maps it back into the view. sendEvent
    // delivers at once and not through the queue, so the view has handled the event on return.
    // buttons is what is still held after the event, hence NoButton for a release.
    void sendMouse(QEvent::Type type, QPoint windowPoint, Qt::MouseButtons buttons) {
        tl::TLMatrixView* view = app->window().matrixView();
        const QPointF local = view->mapFrom(&app->window(), windowPoint);
        QMouseEvent e(type, local, view->mapToGlobal(local), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(view, &e);
    }

    // The program on the project, as a command line would start it.
    void startOnProject(int width = 900, int height = 640) {
        // The window gets its size before start(), so the project is laid out at the size the
        // pixel checks are made with. No events are processed here; a test that needs the queued
        // updates runs the loop itself.
        app = std::make_unique<tl::TLApplication>(ensureApplication(), *settings);
        app->window().resize(width, height);
        app->start({project});
    }
    // Distance typed into its field, then Render, until the render has ended.
    void renderWithDistance(const char* distance) {
        // selectAll makes the typed digits replace the old value; without it "2" typed beside a 6
        // would give a two-digit number. The wait asks for both the worker's end and an idle
        // controller, since the controls are usable again only when both hold. An ASSERT failing
        // in here leaves this helper, not the calling test.
        tl::TLMainWindow& window = app->window();
        window.distanceField()->selectAll();
        QTest::keyClicks(window.distanceField(), distance);
        window.action(tl::TLCommand::renderMosaic)->trigger();
        ASSERT_TRUE(waitFor(
            [&] { return !app->matrix().workerIsRunning() && !app->controller().enableState().busy(); }));
    }

    // Members are destroyed in reverse order, so the application goes before the settings and the
    // scratch folder outlives everything that has files in it. Keep dir first and app last.
    ScratchDir dir;
    std::string library, project;
    std::unique_ptr<tl::UserDefaults> settings;
    std::unique_ptr<tl::TLApplication> app;
};

TEST_F(MainWindow, OpensFromTheCommandLineRendersSelectsAndShowsTheMenu) {
    app = std::make_unique<tl::TLApplication>(ensureApplication(), *settings);
    app->window().resize(900, 640);
    // notes.txt is never created; handing it over beside the project checks that a file the
    // program can't use does not stop the project from opening.
    app->start({project, dir.file("notes.txt")});
    tl::TLMatrix& matrix = app->matrix();
    tl::TLMainWindow& window = app->window();
    ASSERT_TRUE(matrix.mosaicData());
    ASSERT_TRUE(waitFor([&] { return window.windowTitle().startsWith("Tilvane-Video"); }));
    // "[*]" is Qt's placeholder for the modified mark and stays in the title text whether or not
    // the mark shows, so it is taken out before comparing. The size reads columns by rows.
    EXPECT_EQ(window.windowTitle().replace("[*]", ""), "Tilvane-Video - [6 x 4] - Beach.tlvproj");
    EXPECT_EQ(window.statusLabel(tl::TLStatusField::statusTopRight)->text().toStdString(),
              "Library: 6 pics. R:1x1 S:3x3 File: " + library);

    // Six tiles for 24 cells: no Distance rule, typed into the field.
    window.distanceField()->selectAll();
    QTest::keyClicks(window.distanceField(), "0");
    EXPECT_EQ(matrix.mosaicDistance(), 0);
    window.action(tl::TLCommand::renderMosaic)->trigger();
    // No event has been processed since trigger(), so these two lines check that the commands
    // switch within the call itself. A later switch would leave a moment in which a library could
    // be opened under a running render.
    EXPECT_FALSE(window.action(tl::TLCommand::openLibFile)->isEnabled());
    EXPECT_TRUE(window.action(tl::TLCommand::stopRendering)->isEnabled());
    ASSERT_TRUE(waitFor([&] { return !matrix.workerIsRunning() && !app->controller().enableState().busy(); }));
    // Redraws are gathered and painted later; this brings the pending one forward, so that what
    // follows meets the finished mosaic.
    window.matrixView()->flushRedraw();
    EXPECT_TRUE(window.action(tl::TLCommand::openLibFile)->isEnabled());
    EXPECT_EQ(window.statusLabel(tl::TLStatusField::statusLongRight)->text(), tl::kStatusPressExport);
    EXPECT_TRUE(window.isWindowModified());

    // Drag from (row 2, column 1) to (row 1, column 3): a block of 2 rows and 3 columns.
    sendMouse(QEvent::MouseButtonPress, cellCentre(2, 1), Qt::LeftButton);
    sendMouse(QEvent::MouseMove, cellCentre(1, 3), Qt::LeftButton);
    sendMouse(QEvent::MouseButtonRelease, cellCentre(1, 3), Qt::NoButton);
    // makeRect takes column, row, width, height, counted from 0. The drag went upwards, from row 2
    // to row 1, yet the rectangle starts at the smaller row: columns 1 to 3 give width 3, rows 1
    // to 2 give height 2.
    EXPECT_EQ(matrix.greatSeclectionRect(), tl::makeRect(1, 1, 3, 2));
    EXPECT_EQ(window.statusLabel(tl::TLStatusField::statusTopLeft)->text(), "Selected area:");
    // The text counts from 1, puts the row first and keeps the drag's direction: the start (2, 1)
    // reads [3 : 2] and the end (1, 3) reads [2 : 4]. It is not the normalised rectangle checked
    // above.
    EXPECT_EQ(window.statusLabel(tl::TLStatusField::statusLeft)->text(), "[3 : 2] : [2 : 4]");
    window.matrixView()->flushRedraw();
    QApplication::processEvents();

    const QImage shot = saveScreenshot(window, "MainWindow_RenderedAndSelected");
    // Every rendered cell shows its tile's colour in its middle.
    const auto mosaic = matrix.mosaicData();
    for (int row = 0; row < kRows; ++row) {
        for (int column = 0; column < kColumns; ++column) {
            // An empty cell has library number -1, which is no tile of the library, so the ASSERT
            // stands before tileColor uses the number.
            const int n = (*mosaic)[size_t(row * kColumns + column)]->libraryNumber();
            ASSERT_GE(n, 0);
            // cellCentre counts in logical pixels, the screenshot in device pixels. On a display
            // with ratio 2 the point (100, 50) lies at (200, 100) in the image.
            const QPoint c = cellCentre(row, column) * shot.devicePixelRatio();
            EXPECT_LT(colorDistance(shot.pixelColor(c), tileColor(n)), 30) << row << " " << column;
        }
    }
    // The outline: on the selected block's left edge both dash colours appear; an unselected
    // cell's edge shows none of them.
    auto edgeColours = [&](int row, int column) {
        tl::TLMatrixView* view = window.matrixView();
        const tl::Rect r = view->model().cellRect(row, column);
        int white = 0, black = 0;
        // Walks down the cell's left border one pixel at a time and leaves out both ends, where
        // the corners and the neighbours' borders meet. Counts are returned instead of single
        // pixels because a dashed line has either colour at any given height.
        for (int y = int(r.minY()) + 1; y < int(r.maxY()) - 1; ++y) {
            const QPoint p = view->mapTo(&window, QPoint(int(r.minX()), y)) * shot.devicePixelRatio();
            const QColor q = shot.pixelColor(p);
            if (colorDistance(q, Qt::white) < 60) ++white;
            if (colorDistance(q, Qt::black) < 60) ++black;
        }
        return std::pair<int, int>(white, black);
    };
    const auto selectedEdge = edgeColours(2, 1);
    // second is the black count. Cell (2, 1) is the lower left corner of the selected block, so
    // its left border is part of the outline; cell (0, 5) below lies outside rows 1 to 2 and
    // columns 1 to 3.
    EXPECT_GT(selectedEdge.second, 10);
    EXPECT_GT(selectedEdge.first + selectedEdge.second, 20);
    const auto plainEdge = edgeColours(0, 5);
    EXPECT_EQ(plainEdge.second, 0);

    // The context menu on a selected cell is the selection menu; on another cell the cell menu,
    // whose erase item gives way to the remove item while Alt is held.
    tl::TLMatrixView* view = window.matrixView();
    // buildContextMenu wants the view's coordinates, so the window point is mapped back. The menu
    // is handed to the caller, which is why it is deleted after the check. Cell (1, 2) was neither
    // end of the drag, so this also shows that the whole block counts as selected.
    QMenu* selectionMenu = view->buildContextMenu(view->mapFrom(&window, cellCentre(1, 2)), Qt::NoModifier);
    ASSERT_GE(selectionMenu->actions().size(), 4);
    EXPECT_EQ(selectionMenu->actions()[2]->text(), "Erase Selected");
    delete selectionMenu;
    QMenu* cellMenu = view->buildContextMenu(view->mapFrom(&window, cellCentre(0, 0)), Qt::NoModifier);
    // popup returns at once where exec would block, so the test can go on to send keys to the open
    // menu.
    cellMenu->popup(window.mapToGlobal(cellCentre(0, 0)));
    QApplication::processEvents();
    saveScreenshot(*cellMenu, "MainWindow_CellContextMenu");
    // Reads the actions anew on each call, as the menu changes its items while it is open; a list
    // kept from before the Alt key would be out of date.
    auto texts = [](QMenu* m) {
        QStringList t;
        for (QAction* a : m->actions()) t << a->text();
        return t;
    };
    EXPECT_TRUE(texts(cellMenu).contains("Erase This Cell (or Press Alt for more options)"));
    // Alt pressed after the menu opened (a window manager may keep Alt-clicks for itself): the
    // menu stays open and shows the alternate; released, the first item again.
    QTest::keyPress(cellMenu, Qt::Key_Alt, Qt::AltModifier);
    QApplication::processEvents();
    EXPECT_TRUE(cellMenu->isVisible());
    EXPECT_TRUE(texts(cellMenu).contains("Remove This Image from Mosaic and Library..."));
    EXPECT_FALSE(texts(cellMenu).contains("Erase This Cell (or Press Alt for more options)"));
    saveScreenshot(*cellMenu, "MainWindow_CellContextMenuAlt");
    QTest::keyRelease(cellMenu, Qt::Key_Alt, Qt::NoModifier);
    QApplication::processEvents();
    EXPECT_TRUE(cellMenu->isVisible());
    EXPECT_TRUE(texts(cellMenu).contains("Erase This Cell (or Press Alt for more options)"));
    cellMenu->close();
    // Alt held as the menu opens: the alternate at once.
    QMenu* altMenu = view->buildContextMenu(view->mapFrom(&window, cellCentre(0, 0)), Qt::AltModifier);
    EXPECT_TRUE(texts(altMenu).contains("Remove This Image from Mosaic and Library..."));
    delete altMenu;

    // Quitting with the rendered changes asks; "Don't Save" is scripted here.
    auto alerts = std::make_shared<tl::ScriptedAlertPresenter>(std::vector<int>{tl::kAlertOtherReturn});
    // Installed only now, with a single answer. The size check below then proves that quitting
    // asked exactly one question, and its default button shows that the unsaved changes were the
    // reason.
    tl::setAlertPresenter(alerts);
    EXPECT_TRUE(app->controller().applicationShouldTerminate());
    ASSERT_EQ(alerts->asked().size(), 1u);
    EXPECT_EQ(alerts->asked()[0].defaultButton, "Save and Quit...");
}

TEST_F(MainWindow, CorrectionAndBlendingFieldsRedrawTheEnhancedView) {
    startOnProject(1000, 700);
    tl::TLMatrix& matrix = app->matrix();
    tl::TLMainWindow& window = app->window();
    // The stored amounts of a first start.
    EXPECT_EQ(window.correctionField()->value(), 0.33);
    // Exact comparison works on these doubles because a QDoubleSpinBox rounds its value to the
    // decimals it shows, which removes the tail a stored float would bring along.
    EXPECT_EQ(window.blendingField()->value(), 0.15);
    window.distanceField()->selectAll();
    QTest::keyClicks(window.distanceField(), "0");
    window.action(tl::TLCommand::renderMosaic)->trigger();
    // Off with the other editing controls while the render runs.
    EXPECT_FALSE(window.correctionField()->isEnabled());
    EXPECT_FALSE(window.blendingField()->isEnabled());
    ASSERT_TRUE(waitFor([&] { return !matrix.workerIsRunning() && !app->controller().enableState().busy(); }));
    EXPECT_TRUE(window.correctionField()->isEnabled());

    window.viewModeField()->setCurrentIndex(2);  // as the user's choice does, then its signal
    // setCurrentIndex alone does not send activated, which Qt keeps for a choice made by the user,
    // so the signal is emitted by hand to reach the program's handler.
    emit window.viewModeField()->activated(2);
    EXPECT_EQ(matrix.mosaicViewMode(), 2);
    // Both amounts go to zero first, so that the enhanced view shows the bare tile. That gives the
    // plain colour the corrected one is measured against.
    window.blendingField()->setValue(0);
    window.correctionField()->setValue(0);
    // Draws the cell as it stands now and returns the colour at its centre. The flush and the
    // repaint come before the grab; otherwise a change still waiting for the next frame could
    // leave the old colour in the picture.
    auto cellColour = [&](int row, int column) {
        window.matrixView()->flushRedraw();
        window.matrixView()->repaint();
        const QImage shot = window.grab().toImage();
        return shot.pixelColor(cellCentre(row, column) * shot.devicePixelRatio());
    };
    const int n = (*matrix.mosaicData())[size_t(2 * kColumns + 1)]->libraryNumber();
    ASSERT_GE(n, 0);
    const QColor plain = cellColour(2, 1);
    EXPECT_LT(colorDistance(plain, tileColor(n)), 30);

    // Full correction moves the tile's colours to the plan cell's mean: the drawn pixels change.
    QTest::keyClick(window.correctionField(), Qt::Key_Up);  // one step of 0.05
    // The step started from the zero set above, so the matrix holds exactly one step. It also
    // shows that a key press reaches the matrix without Render.
    EXPECT_FLOAT_EQ(matrix.colorCorrection(), 0.05f);
    window.correctionField()->setValue(1);
    EXPECT_FLOAT_EQ(matrix.colorCorrection(), 1.0f);
    const QColor corrected = cellColour(2, 1);
    EXPECT_GT(colorDistance(corrected, plain), 30);
    // Byte 0 is alpha and is skipped; red, green and blue follow in bytes 1 to 3.
    uint8_t argb[4];
    (*matrix.planData())[size_t(2 * kColumns + 1)]->meanColorBytes(argb);
    const QColor planMean(argb[1], argb[2], argb[3]);
    // Compares two distances and asks for no exact match: the corrected pixel must lie nearer to
    // the plan cell's mean than the plain one did, whatever the tile's texture or the scaling
    // adds.
    EXPECT_LT(colorDistance(corrected, planMean), colorDistance(plain, planMean));
    window.blendingField()->setValue(0.5);
    EXPECT_FLOAT_EQ(matrix.colorBlending(), 0.5f);
    saveScreenshot(window, "MainWindow_EnhancedViewCorrected");

    // The amounts are what quitting stores.
    app->controller().onQuit();
    // Reads back from the settings object and not from the matrix, so this fails if onQuit leaves
    // either amount unstored.
    EXPECT_FLOAT_EQ(settings->floatForKey(tl::keys::kLastUsedColorCorrection), 1.0f);
    EXPECT_FLOAT_EQ(settings->floatForKey(tl::keys::kLastUsedColorBlending), 0.5f);
}

TEST_F(MainWindow, NoBackgroundBetweenCellsAtAFractionalCellSize) {
    startOnProject();
    tl::TLMainWindow& window = app->window();
    renderWithDistance("0");
    // With this size the inner borders fall between pixels, at 37.3, 74.6, 111.9 and so on.
    // Rounding each cell's origin and size separately could then leave a line of background
    // between neighbours.
    app->controller().setMyRowHeight(37.3f);  // square tiles: 37.3 x 37.3 points
    tl::TLMatrixView* view = window.matrixView();
    view->flushRedraw();
    QApplication::processEvents();
    const QImage shot = view->grab().toImage();
    saveScreenshot(*view, "MainWindow_FractionalCellGrid");
    // Taken from the view's own palette, so the search for gaps works under a dark or a light
    // theme.
    const QColor background = view->palette().color(QPalette::Base);
    // At ratio 1 the grid is 6 * 37.3 = 223.8, so 224 pixels wide, and 4 * 37.3 = 149.2, so 149
    // high. The two ASSERT lines keep the pixel reads inside the image, and the space around the
    // grid, which is background by right, is not searched.
    const int width = int(std::lround(kColumns * 37.3 * shot.devicePixelRatio()));
    const int height = int(std::lround(kRows * 37.3 * shot.devicePixelRatio()));
    ASSERT_GE(shot.width(), width);
    ASSERT_GE(shot.height(), height);
    int seams = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (colorDistance(shot.pixelColor(x, y), background) < 40) ++seams;
    EXPECT_EQ(seams, 0);
}

TEST_F(MainWindow, ARenderThatRunsOutOfTilesSaysHowManyCellsStayEmpty) {
    startOnProject();
    tl::TLMatrix& matrix = app->matrix();
    tl::TLMainWindow& window = app->window();
    // The same condition as in renderWithDistance, needed again here because the erase below also
    // has to end before the line is read.
    auto idle = [&] { return !matrix.workerIsRunning() && !app->controller().enableState().busy(); };
    // Six tiles, Distance 2: a 5 x 5 window of different tiles can not be filled from six.
    renderWithDistance("2");
    int empty = 0;
    // Each comparison adds 1 for an empty cell and 0 for a filled one. The count is taken from the
    // mosaic and not fixed, as it depends on where the render happens to place the tiles; it must
    // exceed 1 for the plural wording expected below.
    for (const auto& rec : *matrix.mosaicData()) empty += rec->libraryNumber() == -1;
    ASSERT_GT(empty, 1);
    QLabel* line = window.statusLabel(tl::TLStatusField::statusLongRight);
    EXPECT_EQ(line->text().toStdString(),
              std::to_string(empty) + " cells were left empty: there are no free candidate tiles left in the library. "
                                      "Please decrease Distance value (2) for more candidates.");
    EXPECT_EQ(line->styleSheet(), "color: rgb(255, 0, 0);");
    window.matrixView()->flushRedraw();
    QApplication::processEvents();
    saveScreenshot(window, "MainWindow_RenderLeftCellsEmpty");

    // An erase's end is not that render's news again; a render that fills every cell is plain.
    window.action(tl::TLCommand::eraseMosaic)->trigger();
    ASSERT_TRUE(waitFor(idle));
    // The warning belongs to the render that caused it: once the erase ends, the line is back to
    // the usual hint. After the next full render the style sheet must be empty too, or the hint
    // would stay red.
    EXPECT_EQ(line->text(), tl::kStatusPressExport);
    renderWithDistance("0");
    EXPECT_EQ(line->text(), tl::kStatusPressExport);
    EXPECT_EQ(line->styleSheet(), "");
}

TEST_F(MainWindow, DroppedProjectsOpenAndSaveAsHasItsDesktopKey) {
    app = std::make_unique<tl::TLApplication>(ensureApplication(), *settings);
    app->window().resize(900, 640);
    app->start({});
    tl::TLMainWindow& window = app->window();
    EXPECT_EQ(window.action(tl::TLCommand::saveProjAs)->shortcut(), QKeySequence("Ctrl+Shift+S"));
    // Plays a drag the way a window system does: enter first, and the drop only if the enter was
    // accepted. A refusal at either step gives false. mime lives on the stack through both events,
    // which only point to it.
    auto drop = [&](const std::vector<std::string>& files) {
        QMimeData mime;
        QList<QUrl> urls;
        for (const auto& f : files) urls << QUrl::fromLocalFile(QString::fromStdString(f));
        mime.setUrls(urls);
        const QPoint at = window.rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &enter);
        if (!enter.isAccepted()) return false;
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &dropped);
        return dropped.isAccepted();
    };
    // The unnamed stream is destroyed at the end of this statement, so the text is on disk before
    // the drop.
    std::ofstream(dir.file("notes.txt")) << "x";
    EXPECT_FALSE(drop({dir.file("notes.txt")}));
    EXPECT_FALSE(app->matrix().mosaicData());
    // One project among the files is enough for the drop to be taken, and the text file beside it
    // is passed over. The library check below shows that the project brought its own library
    // along.
    EXPECT_TRUE(drop({dir.file("notes.txt"), project}));
    QApplication::processEvents();
    EXPECT_EQ(app->matrix().projectName(), project);
    EXPECT_EQ(app->matrix().libraryName(), library);
    EXPECT_EQ(window.windowTitle().replace("[*]", ""), "Tilvane-Video - [6 x 4] - Beach.tlvproj");
}

TEST_F(MainWindow, SelectByNumbersSheetAndRecentMenus) {
    app = std::make_unique<tl::TLApplication>(ensureApplication(), *settings);
    app->window().resize(900, 640);
    app->start({project});
    tl::TLMainWindow& window = app->window();
    QApplication::processEvents();

    // Set inside the hook and checked after it. If the sheet never opened, none of the checks in
    // the hook would run, and only this flag would tell.
    bool shown = false;
    // The hook has to be in place before the action is triggered, because the trigger does not
    // return until the sheet is closed.
    whenModalOpens([&](QWidget* w) {
        auto* sheet = qobject_cast<QDialog*>(w);
        ASSERT_NE(sheet, nullptr);
        const auto fields = sheet->findChildren<QSpinBox*>();
        ASSERT_EQ(fields.size(), 4);
        for (auto* f : fields) EXPECT_EQ(f->value(), 1);  // fields start at 1
        fields[0]->setValue(2);  // top
        fields[1]->setValue(3);  // left
        fields[2]->setValue(9);  // width: cut at the grid's edge
        fields[3]->setValue(2);
        saveScreenshot(*sheet, "MainWindow_SelectByNumbers");
        shown = true;
        sheet->accept();
    });
    window.action(tl::TLCommand::showSelectByNumbersPanel)->trigger();
    EXPECT_TRUE(shown);
    // The fields count from 1, the matrix from 0: top 2 and left 3 become row 1 and column 2. From
    // column 2 only 4 of the 6 columns remain, so a width of 9 is cut to 4.
    EXPECT_EQ(app->matrix().greatSeclectionRect(), tl::makeRect(2, 1, 4, 2));

    // The next opening shows the values entered last, as entered.
    std::vector<int> reopened;
    whenModalOpens([&](QWidget* w) {
        for (auto* f : w->findChildren<QSpinBox*>()) reopened.push_back(f->value());
        // Closed with reject, so this opening only reads. The 9 found here shows that the cut to 4
        // applied to the selection and not to the remembered entry.
        static_cast<QDialog*>(w)->reject();
    });
    window.action(tl::TLCommand::showSelectByNumbersPanel)->trigger();
    EXPECT_EQ(reopened, (std::vector<int>{2, 3, 9, 2}));

    // The recent menus list what was opened, most recent first, then "Clear Menu".
    QMenu* projects = window.recentMenu(tl::TLController::RecentKind::projects);
    window.rebuildRecentMenu(tl::TLController::RecentKind::projects);
    // An ASSERT, because the lines below index up to action 2.
    ASSERT_EQ(projects->actions().size(), 3);
    EXPECT_EQ(projects->actions()[0]->text().toStdString(), project);
    EXPECT_EQ(projects->actions()[2]->text(), "Clear Menu");
    // The menu is not rebuilt by the test after this, so clearing must refresh it by itself. What
    // remains is a single disabled item.
    projects->actions()[2]->trigger();
    ASSERT_EQ(projects->actions().size(), 1);
    EXPECT_FALSE(projects->actions()[0]->isEnabled());
    QMenu* libraries = window.recentMenu(tl::TLController::RecentKind::libraries);
    window.rebuildRecentMenu(tl::TLController::RecentKind::libraries);
    // The library was never opened by itself: opening the project put it in this list. Clearing
    // the projects has left it there.
    EXPECT_EQ(libraries->actions()[0]->text().toStdString(), library);
}

TEST_F(MainWindow, RedrawsProgressAndCellPicturesAreCoalescedAndCached) {
    app = std::make_unique<tl::TLApplication>(ensureApplication(), *settings);
    app->window().resize(900, 640);
    app->start({project});
    tl::TLMainWindow& window = app->window();
    tl::TLMatrixView* view = window.matrixView();
    tl::TLMatrix& matrix = app->matrix();
    // The first paint has to be over before the counters are read; otherwise its conversions would
    // be charged to the steps that follow.
    ASSERT_TRUE(waitFor([&] { return view->paints() > 0; }));
    view->flushRedraw();
    QApplication::processEvents();
    const int64_t converted = view->conversions();
    EXPECT_EQ(converted, int64_t(kColumns) * kRows);  // one conversion per shown picture

    // A worker's burst of redraw requests becomes a frame or two of painting.
    const int64_t paintsBefore = view->paints();
    // join blocks the test thread, so no event is handled until all 2000 requests have been made.
    // They reach the event loop as one burst, from a thread other than the one that paints.
    std::thread worker([&] {
        for (int i = 0; i < 2000; ++i) matrix.setNeedsDisplay();
    });
    worker.join();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (std::chrono::steady_clock::now() < end) QApplication::processEvents(QEventLoop::AllEvents, 10);
    // At least one paint, or the requests were lost; at most three, as the number of frames in 100
    // ms depends on timing. A paint for each request would give 2000.
    EXPECT_GE(view->paints() - paintsBefore, 1);
    EXPECT_LE(view->paints() - paintsBefore, 3);
    // Nothing changed: every picture came from the cache.
    EXPECT_EQ(view->conversions(), converted);

    // One cell's record changes: that one picture is made again.
    ASSERT_TRUE(matrix.replaceCell(7, 3));
    // The flush takes in the changed record and the repaint draws at once, so the new conversion
    // is counted before the next line. One more than before means the other 23 pictures came from
    // the cache.
    view->flushRedraw();
    view->repaint();
    EXPECT_EQ(view->conversions(), converted + 1);

    // Percent notices between two frames set the bar once, to the last value.
    window.progressStarted();
    // Runs from 0.2 to 100 percent in steps of 0.2. No event is handled in the loop, so the bar
    // still reads 0 after it; the last value arrives with the next frame, which the wait below
    // lets happen.
    for (int i = 1; i <= 500; ++i) window.progressPercent(i / 5.0f);
    EXPECT_EQ(window.progressBar()->value(), 0);
    ASSERT_TRUE(waitFor([&] { return window.progressBar()->value() == 100; }, 2000));
}

TEST_F(MainWindow, EmptyWindowAtFirstStart) {
    app = std::make_unique<tl::TLApplication>(ensureApplication(), *settings);
    app->window().resize(900, 640);
    app->start({});
    QApplication::processEvents();
    tl::TLMainWindow& window = app->window();
    EXPECT_EQ(window.windowTitle().replace("[*]", ""), "Tilvane");
    EXPECT_FALSE(window.action(tl::TLCommand::renderMosaic)->isEnabled());
    EXPECT_FALSE(window.action(tl::TLCommand::stopRendering)->isEnabled());
    // Without a project or library the render commands are off, while making a library stays
    // possible; otherwise a first start would offer no way to get one from the menu.
    EXPECT_TRUE(window.action(tl::TLCommand::showNewLibraryPanel)->isEnabled());  // needs no library
    EXPECT_EQ(window.repeatField()->text(), "Auto");
    EXPECT_EQ(window.distanceField()->text(), "6");
    const QImage shot = saveScreenshot(window, "MainWindow_FirstStart");
    // The library line is red.
    QLabel* line = window.statusLabel(tl::TLStatusField::statusTopRight);
    EXPECT_EQ(line->text(), tl::kStatusNoLibrary);
    // The label is grabbed alone, so red elsewhere in the window cannot satisfy the search. Glyph
    // edges are blended with the background, so the loop looks for one clearly red pixel and stops
    // there.
    const QImage lineShot = line->grab().toImage();
    bool red = false;
    for (int y = 0; y < lineShot.height() && !red; ++y)
        for (int x = 0; x < lineShot.width() && !red; ++x) {
            const QColor c = lineShot.pixelColor(x, y);
            red = c.red() > 200 && c.green() < 80 && c.blue() < 80;
        }
    EXPECT_TRUE(red);
    EXPECT_FALSE(shot.isNull());
}

// Both texts stay empty until an alert has been answered, so comparing them with the expected
// wording also proves that the alert appeared.
struct SeenAlert {
    QString text, informative;
};

// Answers the next alert with the button titled button, after a screenshot; the texts land in seen.
void answerAlert(SeenAlert& seen, const QString& button, const std::string& shot,
                 std::function<void()> then = {}) {
    // Call it before the action that raises the alert. seen is held by reference and must outlive
    // the alert; the other arguments are copied, as this function has returned by the time the
    // hook runs.
    whenModalOpens([&seen, button, shot, then](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        seen = {box->text(), box->informativeText()};
        saveScreenshot(*box, shot);
        // Runs before the button is clicked, which is the moment to arm an answer for a second
        // alert that the click itself brings up.
        if (then) then();
        for (QAbstractButton* b : box->buttons())
            if (b->text() == button) return b->click();
        // Reached only when no button has that title. The rejection ends the alert's modal loop,
        // so the test goes on and reports the failure instead of hanging.
        ADD_FAILURE() << "no button " << button.toStdString();
        box->reject();
    });
}

// The failures: a folder that takes no files, and file panels answered by the test.
class MainWindowFailures : public MainWindow {
protected:
    void SetUp() override {
        MainWindow::SetUp();
        // Without write permission, or, for a user whom permissions do not stop, one of the kernel's.
        locked = dir.file("locked");
        std::filesystem::create_directories(locked);
        ::chmod(locked.c_str(), 0555);
        // access answers for the user the tests run as: root passes despite mode 0555, so the
        // folder would not refuse files. Later texts use locked, so the expected messages fit
        // whichever folder was chosen.
        if (::access(locked.c_str(), W_OK) == 0) locked = "/sys";
    }
    // The application is gone before the permission is given back. The path is built again from
    // dir, since locked may hold the kernel's folder, whose mode must not be touched.
    void TearDown() override {
        MainWindow::TearDown();
        ::chmod(dir.file("locked").c_str(), 0755);
    }
    // The scripted file panels are installed before start(), and the test keeps a share in them so
    // that it can set the answers later, just before the command that asks for a path.
    void startApp(const std::vector<std::string>& files) {
        app = std::make_unique<tl::TLApplication>(ensureApplication(), *settings);
        app->window().resize(900, 640);
        panels = std::make_shared<tl::ScriptedFilePanelPresenter>();
        tl::setFilePanelPresenter(panels);
        app->start(files);
        QApplication::processEvents();
    }
    std::string unsavable() const { return locked + "/Beach copy.tlvproj"; }

    std::string locked;
    std::shared_ptr<tl::ScriptedFilePanelPresenter> panels;
};

TEST_F(MainWindowFailures, SaveIntoAnUnwritableFolderShowsTheAlertAndKeepsTheMark) {
    startApp({project});
    tl::TLMainWindow& window = app->window();
    // Any edit would do; this one needs no render. The ASSERT makes sure there is a mark to lose,
    // or the check that it survives would mean nothing.
    window.action(tl::TLCommand::addVideoNoyce)->trigger();
    QApplication::processEvents();
    ASSERT_TRUE(window.isWindowModified());

    panels->setAnswers({unsavable()});
    SeenAlert seen;
    answerAlert(seen, "OK", "MainWindow_SaveFailedAlert");
    window.action(tl::TLCommand::saveProjAs)->trigger();
    QApplication::processEvents();
    EXPECT_EQ(seen.text, "The project could not be saved.");
    EXPECT_EQ(seen.informative.toStdString(), unsavable() + "\n\nThe folder " + locked +
                                                  " is not writable. Nothing was changed on the disk; your work is "
                                                  "still open.");
    // A failed save must leave three things alone: the window's mark, the controller's edited
    // state and the project's name. Had the name moved to the refused path, the next plain save
    // would go there.
    EXPECT_TRUE(window.isWindowModified());
    EXPECT_TRUE(app->controller().isDocumentEdited());
    EXPECT_EQ(app->matrix().projectName(), project);
    EXPECT_EQ(window.windowTitle().replace("[*]", ""), "Tilvane-Video - [6 x 4] - Beach.tlvproj");
    EXPECT_FALSE(std::filesystem::exists(unsavable()));
    saveScreenshot(window, "MainWindow_SaveFailedKeepsMark");
}

TEST_F(MainWindowFailures, SaveAndQuitIntoAnUnwritableFolderKeepsTheProgramOpen) {
    // Opened with the library only, so the document has no project name and saving on quit has to
    // ask the file panel for one.
    startApp({library});
    // A mosaic made from a source picture, never saved.
    auto pic = patternPicture(kColumns * 10, kRows * 10);
    ASSERT_TRUE(app->matrix().makePlanFromARGBRep(*pic, kColumns, kRows, 3, 3,
                                                  tl::makeRect(0, 0, kColumns * 10, kRows * 10), dir.file("source.png")));
    QApplication::processEvents();
    tl::TLMainWindow& window = app->window();

    panels->setAnswers({unsavable()});
    SeenAlert question, failure;
    // The two alerts are nested: the click on "Save and Quit..." starts the save, which fails and
    // raises the second alert before the click returns. Its answer is therefore armed from inside
    // the first one.
    answerAlert(question, "Save and Quit...", "MainWindow_SaveAndQuitQuestion",
                [&] { answerAlert(failure, "OK", "MainWindow_SaveAndQuitFailedAlert"); });
    window.action(tl::TLCommand::quit)->trigger();
    QApplication::processEvents();
    EXPECT_EQ(question.text, "Do you want to save the changes in the document");
    EXPECT_EQ(failure.text, "The project could not be saved.");
    EXPECT_TRUE(failure.informative.startsWith(QString::fromStdString(unsavable() + "\n\nThe folder ")));
    // The failed save must cancel the quit: the window still shows, the mosaic is kept and the
    // document still has no name.
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(app->matrix().mosaicData() != nullptr);
    EXPECT_FALSE(app->matrix().projectName().has_value());
    saveScreenshot(window, "MainWindow_SaveAndQuitStays");
}

TEST_F(MainWindowFailures, OpeningATruncatedProjectShowsTheAlertAndKeepsTheOpenProject) {
    startApp({project});
    tl::TLMainWindow& window = app->window();
    // Holds the mosaic from before the attempt. The later comparison is of the pointers, so it
    // also fails if the project was replaced by an equal copy.
    const auto mosaicBefore = app->matrix().mosaicData();
    // The first half of a good project file.
    const std::string broken = dir.file("Broken.tlvproj");
    {
        std::ifstream in(project, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Half of the bytes leaves a valid beginning with the rest missing, so opening can fail
        // after part of the file has been read. The unnamed stream closes here, before the program
        // opens the file.
        std::ofstream(broken, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    }
    panels->setAnswers({broken});
    SeenAlert seen;
    answerAlert(seen, "OK", "MainWindow_OpenFailedAlert");
    window.action(tl::TLCommand::openProjFile)->trigger();
    QApplication::processEvents();
    EXPECT_EQ(seen.text, "The project could not be opened.");
    EXPECT_EQ(seen.informative.toStdString(),
              broken + "\n\nThe file is damaged, cut short, too large, or not a Tilvane project file. The open project "
                       "stays as it was.");
    EXPECT_EQ(app->matrix().mosaicData(), mosaicBefore);
    EXPECT_EQ(app->matrix().projectName(), project);
    EXPECT_EQ(window.windowTitle().replace("[*]", ""), "Tilvane-Video - [6 x 4] - Beach.tlvproj");
    EXPECT_FALSE(window.isWindowModified());
}

} // namespace
} // namespace tltest

namespace tltest {
namespace {

// Start-up choice 2 (the last project) at launch, and the files handed over that replace it.
TEST_F(MainWindow, TheStartUpChoiceIsSkippedWhenFilesAreHandedOver) {
    // One row for each kind of start: what is handed over, and whether a project and a library
    // should be open afterwards. The last row shows that even a refused file cancels the start-up
    // choice.
    struct Case {
        const char* name;
        std::vector<std::string> files;
        bool projectOpen, libraryOpen;
    };
    const Case cases[] = {
        {"nothing handed over", {}, true, true},
        {"a library", {library}, false, true},
        {"a file that is refused", {dir.file("picture.jpg")}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew in each round, because the program of the round before worked with the same
        // settings and may have changed its recent list.
        settings->setInteger(2, "TLWhatOpenOnStart");
        settings->setObject(tl::PlistValue(tl::PlistArray{tl::PlistValue(project)}), "TLRecentProjectsArray");
        app = std::make_unique<tl::TLApplication>(ensureApplication(), *settings);
        app->start(c.files);
        QApplication::processEvents();
        EXPECT_EQ(app->matrix().projectName().has_value(), c.projectOpen);
        EXPECT_EQ(app->matrix().mosaicData() != nullptr, c.projectOpen);
        EXPECT_EQ(app->matrix().libraryData() != nullptr, c.libraryOpen);
        // Assigning the next application would build it before the old one is destroyed. Resetting
        // here keeps two from being alive at once with the same settings.
        app.reset();
    }
}

} // namespace
} // namespace tltest

namespace tltest {
namespace {

TEST_F(MainWindow, TheGridRefusesMouseSelectionWhileARenderRuns) {
    app = std::make_unique<tl::TLApplication>(ensureApplication(), *settings);
    app->window().resize(900, 640);
    app->start({project});
    tl::TLMatrix& matrix = app->matrix();
    ASSERT_TRUE(matrix.mosaicData());
    QApplication::processEvents();
    auto gate = std::make_shared<GatedSequence>();
    // Opened on every way out, so that a failed check cannot leave the worker waiting.
    const std::unique_ptr<GatedSequence, void (*)(GatedSequence*)> openOnExit(gate.get(), [](GatedSequence* g) { g->open(); });
    // The render takes its order from this sequence, which holds the worker back until open() is
    // called. That keeps the render running for as long as the mouse events need, with no reliance
    // on timing.
    matrix.setSequenceImage(gate);
    matrix.setUseRenderingSequence(true);
    app->window().action(tl::TLCommand::renderMosaic)->trigger();
    ASSERT_TRUE(matrix.workerIsRunning());
    sendMouse(QEvent::MouseButtonPress, cellCentre(2, 1), Qt::LeftButton);
    sendMouse(QEvent::MouseMove, cellCentre(1, 3), Qt::LeftButton);
    sendMouse(QEvent::MouseButtonRelease, cellCentre(1, 3), Qt::NoButton);
    // The same drag selects six cells when the program is idle, so 0 here means it was refused and
    // not that it missed.
    EXPECT_EQ(matrix.numberOfSelectedCells(), 0);
    gate->open();
    ASSERT_TRUE(waitFor([&] { return !matrix.workerIsRunning() && !app->controller().isBusy(); }));
    // The same press once the render has ended now selects its cell. Without this, a mouse helper
    // that never reached the grid would also pass the check above.
    sendMouse(QEvent::MouseButtonPress, cellCentre(2, 1), Qt::LeftButton);
    sendMouse(QEvent::MouseButtonRelease, cellCentre(2, 1), Qt::NoButton);
    EXPECT_EQ(matrix.numberOfSelectedCells(), 1);
}

} // namespace
} // namespace tltest
