// The real program in-process and offscreen: a library and a project handed over on the command
// line, a render, a rectangle selected with the mouse, the context menu, and pixels checked on the
// screenshots under build/screenshots/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScrollArea>
#include <QSpinBox>
#include <QDialog>
#include <QTest>

#include <chrono>
#include <thread>

#include "app/ControllerTestSupport.h"
#include "app/QtTestSupport.h"
#include "app/TLApplication.h"
#include "app/TLMainWindow.h"
#include "app/TLMatrixView.h"

namespace tltest {
namespace {

constexpr int kColumns = 6, kRows = 4;

// The tile colours of writeMatrixLibrary's tile i.
QColor tileColor(int i) { return QColor(20 * i, 255 - 15 * i, 7 * i); }

class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApplication();
        tl::NotificationCenter::defaultCenter().setMainThread();
        library = dir.file("Tiles.tlvlib");
        project = dir.file("Beach.tlvproj");
        ASSERT_TRUE(writeMatrixLibrary(library, 6, 1, 1, 3, 3));
        // A project sampled from a pattern with that library, saved beside it.
        tl::TLMatrix maker;
        ASSERT_TRUE(maker.openLibFromPath(library, true));
        auto pic = patternPicture(kColumns * 10, kRows * 10);
        ASSERT_TRUE(maker.makePlanFromARGBRep(*pic, kColumns, kRows, 3, 3, tl::makeRect(0, 0, kColumns * 10, kRows * 10),
                                              dir.file("source.png")));
        ASSERT_TRUE(maker.saveProjToPath(project));
        settings = std::make_unique<tl::UserDefaults>(dir.file("settings.plist"));
    }
    void TearDown() override {
        app.reset();
        tl::setAlertPresenter(nullptr);
        tl::setFilePanelPresenter(nullptr);
        tl::setWorkspace(nullptr);
        tl::NotificationCenter::defaultCenter().setDispatcher({});
    }
    static bool waitFor(const std::function<bool()>& done, int ms = 20000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // The centre of a cell in window coordinates.
    QPoint cellCentre(int row, int column) {
        tl::TLMatrixView* view = app->window().matrixView();
        const tl::Rect r = view->model().cellRect(row, column);
        return view->mapTo(&app->window(), QPoint(int(r.origin.x + r.size.width / 2), int(r.origin.y + r.size.height / 2)));
    }
    void sendMouse(QEvent::Type type, QPoint windowPoint, Qt::MouseButtons buttons) {
        tl::TLMatrixView* view = app->window().matrixView();
        const QPointF local = view->mapFrom(&app->window(), windowPoint);
        QMouseEvent e(type, local, view->mapToGlobal(local), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(view, &e);
    }

    ScratchDir dir;
    std::string library, project;
    std::unique_ptr<tl::UserDefaults> settings;
    std::unique_ptr<tl::TLApplication> app;
};

TEST_F(MainWindow, OpensFromTheCommandLineRendersSelectsAndShowsTheMenu) {
    app = std::make_unique<tl::TLApplication>(ensureApplication(), *settings);
    app->window().resize(900, 640);
    app->start({project, dir.file("notes.txt")});
    tl::TLMatrix& matrix = app->matrix();
    tl::TLMainWindow& window = app->window();
    ASSERT_TRUE(matrix.mosaicData());
    ASSERT_TRUE(waitFor([&] { return window.windowTitle().startsWith("Tilvane-Video"); }));
    EXPECT_EQ(window.windowTitle().replace("[*]", ""), "Tilvane-Video - [6 x 4] - Beach.tlvproj");
    EXPECT_EQ(window.statusLabel(tl::TLStatusField::statusTopRight)->text().toStdString(),
              "Library: 6 pics. R:1x1 S:3x3 File: " + library);

    // Six tiles for 24 cells: no Distance rule, typed into the field.
    window.distanceField()->selectAll();
    QTest::keyClicks(window.distanceField(), "0");
    EXPECT_EQ(matrix.mosaicDistance(), 0);
    window.action(tl::TLCommand::renderMosaic)->trigger();
    EXPECT_FALSE(window.action(tl::TLCommand::openLibFile)->isEnabled());
    EXPECT_TRUE(window.action(tl::TLCommand::stopRendering)->isEnabled());
    ASSERT_TRUE(waitFor([&] { return !matrix.workerIsRunning() && !app->controller().enableState().busy(); }));
    window.matrixView()->flushRedraw();
    EXPECT_TRUE(window.action(tl::TLCommand::openLibFile)->isEnabled());
    EXPECT_EQ(window.statusLabel(tl::TLStatusField::statusLongRight)->text(), tl::kStatusPressExport);
    EXPECT_TRUE(window.isWindowModified());

    // Drag from (row 2, column 1) to (row 1, column 3): a block of 2 rows and 3 columns.
    sendMouse(QEvent::MouseButtonPress, cellCentre(2, 1), Qt::LeftButton);
    sendMouse(QEvent::MouseMove, cellCentre(1, 3), Qt::LeftButton);
    sendMouse(QEvent::MouseButtonRelease, cellCentre(1, 3), Qt::NoButton);
    EXPECT_EQ(matrix.greatSeclectionRect(), tl::makeRect(1, 1, 3, 2));
    EXPECT_EQ(window.statusLabel(tl::TLStatusField::statusTopLeft)->text(), "Selected area:");
    EXPECT_EQ(window.statusLabel(tl::TLStatusField::statusLeft)->text(), "[3 : 2] : [2 : 4]");
    window.matrixView()->flushRedraw();
    QApplication::processEvents();

    const QImage shot = saveScreenshot(window, "MainWindow_RenderedAndSelected");
    // Every rendered cell shows its tile's colour in its middle.
    const auto mosaic = matrix.mosaicData();
    for (int row = 0; row < kRows; ++row) {
        for (int column = 0; column < kColumns; ++column) {
            const int n = (*mosaic)[size_t(row * kColumns + column)]->libraryNumber();
            ASSERT_GE(n, 0);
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
        for (int y = int(r.minY()) + 1; y < int(r.maxY()) - 1; ++y) {
            const QPoint p = view->mapTo(&window, QPoint(int(r.minX()), y)) * shot.devicePixelRatio();
            const QColor q = shot.pixelColor(p);
            if (colorDistance(q, Qt::white) < 60) ++white;
            if (colorDistance(q, Qt::black) < 60) ++black;
        }
        return std::pair<int, int>(white, black);
    };
    const auto selectedEdge = edgeColours(2, 1);
    EXPECT_GT(selectedEdge.second, 10);
    EXPECT_GT(selectedEdge.first + selectedEdge.second, 20);
    const auto plainEdge = edgeColours(0, 5);
    EXPECT_EQ(plainEdge.second, 0);

    // The context menu on a selected cell is the selection menu; on another cell the cell menu,
    // whose erase item gives way to the remove item while Alt is held.
    tl::TLMatrixView* view = window.matrixView();
    QMenu* selectionMenu = view->buildContextMenu(view->mapFrom(&window, cellCentre(1, 2)), Qt::NoModifier);
    ASSERT_GE(selectionMenu->actions().size(), 4);
    EXPECT_EQ(selectionMenu->actions()[2]->text(), "Erase Selected");
    delete selectionMenu;
    QMenu* cellMenu = view->buildContextMenu(view->mapFrom(&window, cellCentre(0, 0)), Qt::NoModifier);
    cellMenu->popup(window.mapToGlobal(cellCentre(0, 0)));
    QApplication::processEvents();
    saveScreenshot(*cellMenu, "MainWindow_CellContextMenu");
    auto texts = [](QMenu* m) {
        QStringList t;
        for (QAction* a : m->actions()) t << a->text();
        return t;
    };
    EXPECT_TRUE(texts(cellMenu).contains("Erase This Cell (or Press Alt for more options)"));
    QKeyEvent alt(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
    QApplication::sendEvent(cellMenu, &alt);
    EXPECT_TRUE(texts(cellMenu).contains("Remove This Image from Mosaic and Library..."));
    EXPECT_FALSE(texts(cellMenu).contains("Erase This Cell (or Press Alt for more options)"));
    saveScreenshot(*cellMenu, "MainWindow_CellContextMenuAlt");
    cellMenu->close();

    // Quitting with the rendered changes asks; "Don't Save" is scripted here.
    auto alerts = std::make_shared<tl::ScriptedAlertPresenter>(std::vector<int>{tl::kAlertOtherReturn});
    tl::setAlertPresenter(alerts);
    EXPECT_TRUE(app->controller().applicationShouldTerminate());
    ASSERT_EQ(alerts->asked().size(), 1u);
    EXPECT_EQ(alerts->asked()[0].defaultButton, "Save and Quit...");
}

TEST_F(MainWindow, SelectByNumbersSheetAndRecentMenus) {
    app = std::make_unique<tl::TLApplication>(ensureApplication(), *settings);
    app->window().resize(900, 640);
    app->start({project});
    tl::TLMainWindow& window = app->window();
    QApplication::processEvents();

    bool shown = false;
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
    EXPECT_EQ(app->matrix().greatSeclectionRect(), tl::makeRect(2, 1, 4, 2));

    // The next opening shows the values entered last, as entered.
    std::vector<int> reopened;
    whenModalOpens([&](QWidget* w) {
        for (auto* f : w->findChildren<QSpinBox*>()) reopened.push_back(f->value());
        static_cast<QDialog*>(w)->reject();
    });
    window.action(tl::TLCommand::showSelectByNumbersPanel)->trigger();
    EXPECT_EQ(reopened, (std::vector<int>{2, 3, 9, 2}));

    // The recent menus list what was opened, most recent first, then "Clear Menu".
    QMenu* projects = window.recentMenu(tl::TLController::RecentKind::projects);
    window.rebuildRecentMenu(tl::TLController::RecentKind::projects);
    ASSERT_EQ(projects->actions().size(), 3);
    EXPECT_EQ(projects->actions()[0]->text().toStdString(), project);
    EXPECT_EQ(projects->actions()[2]->text(), "Clear Menu");
    projects->actions()[2]->trigger();
    ASSERT_EQ(projects->actions().size(), 1);
    EXPECT_FALSE(projects->actions()[0]->isEnabled());
    QMenu* libraries = window.recentMenu(tl::TLController::RecentKind::libraries);
    window.rebuildRecentMenu(tl::TLController::RecentKind::libraries);
    EXPECT_EQ(libraries->actions()[0]->text().toStdString(), library);
}

TEST_F(MainWindow, RedrawsProgressAndCellPicturesAreCoalescedAndCached) {
    app = std::make_unique<tl::TLApplication>(ensureApplication(), *settings);
    app->window().resize(900, 640);
    app->start({project});
    tl::TLMainWindow& window = app->window();
    tl::TLMatrixView* view = window.matrixView();
    tl::TLMatrix& matrix = app->matrix();
    ASSERT_TRUE(waitFor([&] { return view->paints() > 0; }));
    view->flushRedraw();
    QApplication::processEvents();
    const int64_t converted = view->conversions();
    EXPECT_EQ(converted, int64_t(kColumns) * kRows);  // one conversion per shown picture

    // A worker's burst of redraw requests becomes a frame or two of painting.
    const int64_t paintsBefore = view->paints();
    std::thread worker([&] {
        for (int i = 0; i < 2000; ++i) matrix.setNeedsDisplay();
    });
    worker.join();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (std::chrono::steady_clock::now() < end) QApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_GE(view->paints() - paintsBefore, 1);
    EXPECT_LE(view->paints() - paintsBefore, 3);
    // Nothing changed: every picture came from the cache.
    EXPECT_EQ(view->conversions(), converted);

    // One cell's record changes: that one picture is made again.
    ASSERT_TRUE(matrix.replaceCell(7, 3));
    view->flushRedraw();
    view->repaint();
    EXPECT_EQ(view->conversions(), converted + 1);

    // Percent notices between two frames set the bar once, to the last value.
    window.progressStarted();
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
    EXPECT_TRUE(window.action(tl::TLCommand::showNewLibraryPanel)->isEnabled());  // needs no library
    EXPECT_EQ(window.repeatField()->text(), "Auto");
    EXPECT_EQ(window.distanceField()->text(), "6");
    const QImage shot = saveScreenshot(window, "MainWindow_FirstStart");
    // The library line is red.
    QLabel* line = window.statusLabel(tl::TLStatusField::statusTopRight);
    EXPECT_EQ(line->text(), tl::kStatusNoLibrary);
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

} // namespace
} // namespace tltest

namespace tltest {
namespace {

// Start-up choice 2 (the last project) at launch, and the files handed over that replace it.
TEST_F(MainWindow, TheStartUpChoiceIsSkippedWhenFilesAreHandedOver) {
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
        settings->setInteger(2, "TLWhatOpenOnStart");
        settings->setObject(tl::PlistValue(tl::PlistArray{tl::PlistValue(project)}), "TLRecentProjectsArray");
        app = std::make_unique<tl::TLApplication>(ensureApplication(), *settings);
        app->start(c.files);
        QApplication::processEvents();
        EXPECT_EQ(app->matrix().projectName().has_value(), c.projectOpen);
        EXPECT_EQ(app->matrix().mosaicData() != nullptr, c.projectOpen);
        EXPECT_EQ(app->matrix().libraryData() != nullptr, c.libraryOpen);
        app.reset();
    }
}

} // namespace
} // namespace tltest
