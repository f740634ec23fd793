// The manual-tiles panel, the one-tile editor and the preferences sheet, opened from the real main
// window offscreen on a generated project with a library of clip tiles: a cell replaced through
// each page and through the editor, checked on the grid's pixels, and the preferences read back
// after a restart. Screenshots land under build/screenshots/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include "app/ControllerTestSupport.h"
#include "app/ManualTilesPanel.h"
#include "app/OneTileEditorSheet.h"
#include "app/PreferencesSheet.h"
#include "app/QtTestSupport.h"
#include "app/TLApplication.h"
#include "app/TLMainWindow.h"
#include "app/TLMatrixView.h"
#include "app/TLOneTileView.h"
#include "app/crop/QDCroppingImageView.h"
#include "engine/TLRecordFile.h"
#include "library/TLAlbumReader.h"
#include "platform/imageio/ImageIO.h"
#include "platform/qt/QtPicture.h"
#include "engine/clips/TLVideoClipFunctios.h"
#include "support/ClipFixtures.h"

namespace tltest {
namespace {

constexpr int kColumns = 8, kRows = 6, kTiles = 12, kFrames = 60;

class PanelsFromTheMainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApplication();
        tl::NotificationCenter::defaultCenter().setMainThread();
        // A library of clip tiles at 4 : 3: tile i shows frame 3i + 1 of its own clip.
        library = dir.file("Clips.tlvlib");
        std::vector<tl::TLPicLibRecPtr> tiles;
        for (int i = 0; i < kTiles; ++i) {
            ClipSpec spec;
            spec.frames = kFrames;
            spec.width = 64;
            spec.height = 48;
            const std::string clip = writeClip(dir.path().string(), "clip" + std::to_string(i) + ".tlvclp", spec);
            uint8_t rgb[3];
            clipFrameColour(3 * i + 1, rgb);
            auto rec = tl::TLPicLibRec::make();
            rec->setAllFieldsPic(*solidPicture(64, 48, 255, rgb[0], rgb[1], rgb[2]), clip, tl::makeTime(3 * i + 1, 25),
                                 tl::makeTime(3 * i + 1, 25), tl::makeTime(kFrames, 25), tl::Size{64, 48},
                                 tl::makeRect(0, 0, 64, 48), 3, 3);
            tiles.push_back(rec);
        }
        tl::TLLibraryHeader header;
        header.count = kTiles;
        header.ratioX = 4;
        header.ratioY = 3;
        header.sampleW = 3;
        header.sampleH = 3;
        ASSERT_TRUE(tl::writeLibraryFile(library, header, tiles));
        project = dir.file("Harbour.tlvproj");
        ASSERT_TRUE(writePatternProject(library, project, kColumns, kRows, 40, 30, dir.file("source.png")));
        settings = std::make_unique<tl::UserDefaults>(dir.file("settings.plist"));
    }
    void TearDown() override {
        app.reset();
        tl::setAlertPresenter(nullptr);
        tl::setFilePanelPresenter(nullptr);
        tl::setWorkspace(nullptr);
        tl::NotificationCenter::defaultCenter().setDispatcher({});
    }
    void startApp(const std::vector<std::string>& files) {
        app = std::make_unique<tl::TLApplication>(ensureApplication(), *settings);
        app->window().resize(900, 640);
        app->start(files);
        panels = std::make_shared<tl::ScriptedFilePanelPresenter>();
        tl::setFilePanelPresenter(panels);
        alerts = std::make_shared<tl::ScriptedAlertPresenter>();
        tl::setAlertPresenter(alerts);
        desk = std::make_shared<tl::RecordingWorkspace>();
        tl::setWorkspace(desk);
        QApplication::processEvents();
    }
    QPoint cellCentre(int row, int column) {
        tl::TLMatrixView* view = app->window().matrixView();
        const tl::Rect r = view->model().cellRect(row, column);
        return view->mapTo(&app->window(), QPoint(int(r.origin.x + r.size.width / 2), int(r.origin.y + r.size.height / 2)));
    }
    // A click on a cell, as the user selects it.
    void clickCell(int row, int column) {
        tl::TLMatrixView* view = app->window().matrixView();
        const QPointF local = view->mapFrom(&app->window(), cellCentre(row, column));
        QMouseEvent press(QEvent::MouseButtonPress, local, view->mapToGlobal(local), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(view, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, local, view->mapToGlobal(local), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(view, &release);
        QApplication::processEvents();
    }
    // The colour in the middle of a cell on a fresh picture of the window.
    QColor cellColour(int row, int column, const std::string& shotName) {
        app->window().matrixView()->flushRedraw();
        QApplication::processEvents();
        const QImage shot = saveScreenshot(app->window(), shotName);
        return shot.pixelColor(cellCentre(row, column) * shot.devicePixelRatio());
    }
    tl::TLPicLibRec& cell(int k) { return *(*app->matrix().mosaicData())[size_t(k)]; }
    static QColor frameColour(int k) {
        uint8_t rgb[3];
        clipFrameColour(k, rgb);
        return QColor(rgb[0], rgb[1], rgb[2]);
    }

    ScratchDir dir;
    std::string library, project;
    std::unique_ptr<tl::UserDefaults> settings;
    std::unique_ptr<tl::TLApplication> app;
    std::shared_ptr<tl::ScriptedFilePanelPresenter> panels;
    std::shared_ptr<tl::ScriptedAlertPresenter> alerts;
    std::shared_ptr<tl::RecordingWorkspace> desk;
};

TEST_F(PanelsFromTheMainWindow, ManualTilesReplaceThroughBothPagesAndUndo) {
    startApp({project});
    tl::TLMainWindow& window = app->window();
    ManualTilesPanel& panel = app->manualTilesPanel();
    const int row = 2, column = 3, k = row * kColumns + column;
    clickCell(row, column);
    ASSERT_EQ(app->matrix().numberOfSelectedCells(), 1);

    // Tag 1: the library tiles page, on the selected cell.
    ASSERT_TRUE(window.action(tl::TLCommand::showManualTilesLibrary)->isEnabled());
    window.action(tl::TLCommand::showManualTilesLibrary)->trigger();
    QApplication::processEvents();
    ASSERT_TRUE(panel.isVisible());
    EXPECT_EQ(panel.tabPage()->currentIndex(), 0);
    EXPECT_TRUE(app->matrix().manualMode());
    QTableWidget* list = panel.libCandidateList();
    ASSERT_GE(list->rowCount(), 3);
    EXPECT_EQ(list->item(0, 1)->text().toStdString().rfind("Currently Used: ", 0), 0u);
    EXPECT_FALSE(panel.replaceButton()->isEnabled());
    const int chosen = panel.model().libCandidateArray()[2];
    list->selectRow(2);
    ASSERT_TRUE(panel.replaceButton()->isEnabled());
    QTest::mouseClick(panel.replaceButton(), Qt::LeftButton);
    EXPECT_EQ(cell(k).libraryNumber(), chosen);
    EXPECT_TRUE(cell(k).isFixed());
    EXPECT_TRUE(panel.undoButton()->isEnabled());
    saveScreenshot(panel, "ManualTiles_LibraryPage");
    EXPECT_LT(colorDistance(cellColour(row, column, "ManualTiles_LibraryReplaced"), frameColour(3 * chosen + 1)), 30);

    // Undo puts the empty cell back; it stays fixed.
    QTest::mouseClick(panel.undoButton(), Qt::LeftButton);
    EXPECT_EQ(cell(k).libraryNumber(), tl::TLPicLibRec::kEmptyCell);
    EXPECT_TRUE(cell(k).isFixed());
    EXPECT_FALSE(panel.undoButton()->isEnabled());

    // Two cells: the warning, no list.
    app->matrix().setCellSelected(k + 1, true);
    panel.displayManualCandidates(k);
    EXPECT_EQ(panel.warningLibTilesLabel()->text().toStdString(), tl::manualtiles::kMultipleCellsWarning);
    EXPECT_TRUE(panel.warningLibTilesLabel()->isVisible());
    EXPECT_EQ(list->rowCount(), 0);
    saveScreenshot(panel, "ManualTiles_Warning");

    // Tag 2: the custom image page. A picture from a file, cropped at 4 : 3, into the best cell.
    clickCell(row, column);
    window.action(tl::TLCommand::showManualTilesCustom)->trigger();
    QApplication::processEvents();
    EXPECT_EQ(panel.tabPage()->currentIndex(), 1);
    EXPECT_EQ(panel.customImgReplBtn()->text(), "Replace Tile @ 3 x 4");
    const std::string file = dir.file("lighthouse.png");
    {
        tl::Bytes png;
        ASSERT_TRUE(tl::encodePNG(*solidPicture(400, 300, 255, 250, 40, 160), png));
        writeFile(file, png);
    }
    panels->setAnswers({file});
    EXPECT_FALSE(panel.clearButton()->isEnabled());
    panel.loadCustomImage();
    ASSERT_EQ(panels->asked().size(), 1u);
    EXPECT_EQ(panels->asked()[0].title, "Open Custom Image for Cell");
    ASSERT_TRUE(panel.customImageView()->image());
    ASSERT_GE(panel.locationList()->rowCount(), 1);
    EXPECT_EQ(panel.locationList()->item(0, 0)->text(), "#1");
    panel.locationList()->selectRow(0);
    const int best = panel.model().locationArray()[0];
    EXPECT_EQ(panel.customImgReplBtn()->text().toStdString(),
              tl::manualtiles::replaceButtonTitle(best, kColumns));
    ASSERT_TRUE(panel.customImgReplBtn()->isEnabled());
    QTest::mouseClick(panel.customImgReplBtn(), Qt::LeftButton);
    EXPECT_EQ(panel.customImgReplBtn()->text(), "Replaced!");
    EXPECT_FALSE(panel.customImgReplBtn()->isEnabled());
    EXPECT_EQ(cell(best).picName(), file);
    EXPECT_EQ(cell(best).libraryNumber(), tl::TLPicLibRec::kCustomPicture);
    saveScreenshot(panel, "ManualTiles_CustomPage");
    app->matrix().setManualMode(false);  // the preview would cover the cell
    EXPECT_LT(colorDistance(cellColour(best / kColumns, best % kColumns, "ManualTiles_CustomReplaced"),
                            QColor(250, 40, 160)), 30);

    // Picture data dropped without a file is embedded, at most 450 on its long side.
    {
        QMimeData mime;
        mime.setImageData(tl::imageFromPicture(*solidPicture(800, 600, 255, 30, 200, 220)));
        // A drop goes to the widget that accepted the drag's entry.
        QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(panel.customImageView(), &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(panel.customImageView(), &drop);
    }
    ASSERT_TRUE(panel.customImageView()->image());
    EXPECT_EQ(panel.customImageView()->image()->width(), 800);
    panel.locationList()->selectRow(0);
    const int embeddedCell = panel.model().locationArray()[0];
    QTest::mouseClick(panel.customImgReplBtn(), Qt::LeftButton);
    EXPECT_EQ(cell(embeddedCell).picName(), "Ebedded Image");
    ASSERT_TRUE(cell(embeddedCell).thumbPic());
    EXPECT_EQ(cell(embeddedCell).thumbPic()->width(), 450);
    EXPECT_EQ(cell(embeddedCell).thumbPic()->height(), 337);

    // A new library (or tiles removed from it) refreshes the list for the selected cell.
    clickCell(row, column);
    panel.tabPage()->setCurrentIndex(0);
    const int rowsBefore = list->rowCount();
    ASSERT_GT(rowsBefore, 3);
    {
        std::vector<tl::TLPicLibRecPtr> two((*app->matrix().libraryData()).begin(), (*app->matrix().libraryData()).begin() + 2);
        app->matrix().setLibraryData(tl::makeRecordArray(std::move(two)));
    }
    tl::NotificationCenter::defaultCenter().postNotificationName("WeLoadedLibrary");
    QApplication::processEvents();
    EXPECT_LE(list->rowCount(), 3);
    for (int v : panel.model().libCandidateArray()) EXPECT_LT(v, 2);

    // A render disables the panel until it ends.
    tl::NotificationCenter::defaultCenter().postNotificationName("ProcedureRenderingBegin");
    EXPECT_FALSE(panel.isEnabled());
    tl::NotificationCenter::defaultCenter().postNotificationName("ProcedureRenderingEnd");
    EXPECT_TRUE(panel.isEnabled());
    // So does any other job, an export for one.
    {
        tl::TLJobRegistry& jobs = app->controller().jobs();
        const auto id = jobs.add(tl::TLJob{"Export", {}, {}, {}});
        jobs.setRunning(id, true);
        EXPECT_FALSE(panel.isEnabled());
        EXPECT_FALSE(panel.model().enableReplaceLib());
        jobs.setRunning(id, false);
        EXPECT_TRUE(panel.isEnabled());
        jobs.remove(id);
    }

    // Closing turns manual mode off; the frame and the numbers are written on quit.
    app->matrix().setManualMode(true);
    panel.close();
    EXPECT_FALSE(app->matrix().manualMode());
    app->controller().onQuit();
    EXPECT_GT(settings->floatForKey("TLManualTilesSizeWidth"), 100);
    EXPECT_EQ(settings->integerForKey("TLBestCandidatesNumber"), 12);
    EXPECT_EQ(settings->stringForKey("TLLastCustomImagePath"), dir.path().string());
}

TEST_F(PanelsFromTheMainWindow, OneTileEditorAppliesAFrameOfTheCellsClip) {
    startApp({project});
    tl::TLMatrix& matrix = app->matrix();
    const int row = 1, column = 5, k = row * kColumns + column;
    ASSERT_TRUE(matrix.replaceCell(k, 4));  // frame 13 of clip 4
    OneTileEditorSheet& sheet = app->oneTileEditorSheet();

    // The menu command with no single cell selected says so.
    matrix.deselectAllCells();
    app->window().action(tl::TLCommand::showOneTileViewerPanel)->trigger();
    ASSERT_EQ(alerts->asked().size(), 1u);
    EXPECT_EQ(alerts->asked()[0].messageText, "No single cell is selected.");
    EXPECT_FALSE(sheet.isVisible());

    clickCell(row, column);
    app->window().action(tl::TLCommand::showOneTileViewerPanel)->trigger();
    QApplication::processEvents();
    ASSERT_TRUE(sheet.isVisible());
    // A sheet on the main window: while it is up the window takes no command, key or drop, so no
    // project or library can be opened under it.
    EXPECT_EQ(QApplication::activeModalWidget(), &sheet);
    EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet.parentWidget(), &app->window());
    EXPECT_EQ(sheet.editor().currentRecNo(), k);
    EXPECT_EQ(sheet.imgSizeLabel()->text(), "At time .13 (13)");
    EXPECT_EQ(sheet.clipTimeLine()->value(), 13);
    EXPECT_FALSE(sheet.applyButton()->isEnabled());

    // A drag over many frames decodes only the last one asked for, when the event loop is free.
    int decodes = 0;
    sheet.editor().setFrameSource([&decodes](const std::string& clip, const tl::TimePair& time) {
        ++decodes;
        return tl::PictureRef(tl::frameImageAtTime(clip, time));
    });
    for (int v = 14; v <= 30; ++v) sheet.clipTimeLine()->setValue(v);
    EXPECT_TRUE(sheet.editor().framePending());
    EXPECT_EQ(decodes, 0);
    QApplication::processEvents();
    EXPECT_EQ(decodes, 1);
    EXPECT_EQ(clipFrameOfPicture(*sheet.editor().clipPicture()), 30);
    QTest::mouseClick(sheet.stepButton(25), Qt::LeftButton);
    sheet.flushFrameRequest();
    EXPECT_EQ(sheet.clipTimeLine()->value(), 55);
    EXPECT_EQ(sheet.imgSizeLabel()->text(), "Frame time 02.05 (55)     Frame offset: 01.17 (42)");
    ASSERT_TRUE(sheet.editor().clipPicture());
    EXPECT_EQ(clipFrameOfPicture(*sheet.editor().clipPicture()), 55);
    // Nothing in the cell changed yet.
    EXPECT_EQ(cell(k).frameTime(), tl::makeTime(13, 25));
    EXPECT_TRUE(sheet.applyButton()->isEnabled());
    saveScreenshot(sheet, "OneTileEditor_Frame55");

    QTest::mouseClick(sheet.showInFinderButton(), Qt::LeftButton);
    for (QPushButton* b : sheet.findChildren<QPushButton*>())
        if (b->text() == "?") QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(desk->requests, (std::vector<std::string>{"select " + dir.file("clip4.tlvclp"), "help helpOneTileEditor"}));

    QTest::mouseClick(sheet.applyButton(), Qt::LeftButton);
    EXPECT_EQ(cell(k).frameTime(), tl::makeTime(55, 25));
    EXPECT_EQ(cell(k).originalFrameTime(), tl::makeTime(55, 25));
    EXPECT_TRUE(cell(k).isFixed());
    EXPECT_EQ(cell(k).libraryNumber(), tl::TLPicLibRec::kCustomPicture);
    EXPECT_FALSE(sheet.applyButton()->isEnabled());
    sheet.closeSheet();
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_LT(colorDistance(cellColour(row, column, "OneTileEditor_Applied"), frameColour(55)), 30);

    // A still picture dropped on the cropping view is measured and named; one from a temporary
    // folder has no file to name.
    sheet.showTileImage((*matrix.mosaicData())[size_t(k)]);
    const std::string still = dir.file("pier.png");
    {
        tl::Bytes png;
        ASSERT_TRUE(tl::encodePNG(*solidPicture(400, 300, 255, 90, 90, 200), png));
        writeFile(still, png);
    }
    ASSERT_TRUE(sheet.oneTileImageCropper()->acceptDroppedFile(still));
    QApplication::processEvents();
    EXPECT_EQ(sheet.imgSizeLabel()->text(), "Full Size 400 x 300 pixels");
    EXPECT_EQ(sheet.imgFileNameLabel()->text().toStdString(), still);
    EXPECT_TRUE(sheet.applyButton()->isEnabled());
    saveScreenshot(sheet, "OneTileEditor_StillDropped");
    sheet.oneTileImageCropper()->setImageName(std::string("/var/folders/x1/T/pier.png"));
    sheet.editor().adjustNewSourceForViewer();
    EXPECT_EQ(sheet.editor().imgFileName(), "This is embedded image. Press Help (?) button below for details.");
    sheet.closeSheet();
    EXPECT_FALSE(sheet.oneTileImageCropper()->image());

    // A custom clip from the chooser; a folder that is no clip is refused on screen.
    sheet.showTileImage((*matrix.mosaicData())[size_t(k)]);
    panels->setAnswers({dir.path().string(), dir.file("clip7.tlvclp")});
    sheet.loadCustomImage();
    ASSERT_EQ(alerts->asked().size(), 2u);
    EXPECT_EQ(alerts->asked()[1].messageText, "This is not a clip.");
    EXPECT_TRUE(panels->asked()[0].canChooseDirectories);
    sheet.loadCustomImage();
    EXPECT_EQ(sheet.editor().movieFileName(), dir.file("clip7.tlvclp"));
    EXPECT_EQ(sheet.imgSizeLabel()->text(), "Frame time .01 (1)     Frame offset: -02.04 (-54)");
    sheet.applyAndClose();
    EXPECT_EQ(cell(k).picName(), dir.file("clip7.tlvclp"));
    EXPECT_EQ(cell(k).frameTime(), tl::makeTime(1, 25));
    EXPECT_LT(colorDistance(cellColour(row, column, "OneTileEditor_CustomClip"), frameColour(1)), 30);
}

TEST_F(PanelsFromTheMainWindow, PreferencesAreReadBackAfterARestart) {
    startApp({project});
    PreferencesSheet& sheet = app->preferencesSheet();
    EXPECT_EQ(app->window().action(tl::TLCommand::showPreferencesPanel)->shortcut(), QKeySequence("Ctrl+,"));
    app->window().action(tl::TLCommand::showPreferencesPanel)->trigger();
    QApplication::processEvents();
    ASSERT_TRUE(sheet.isVisible());
    EXPECT_EQ(sheet.whatOpenOnStartField()->currentIndex(), 1);  // registered: the last library
    EXPECT_EQ(sheet.bestCandidatesField()->value(), 12);
    saveScreenshot(sheet, "Preferences_Sheet");
    for (QPushButton* b : sheet.findChildren<QPushButton*>())
        if (b->text() == "Help") QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(desk->requests, (std::vector<std::string>{"help helpPreferencesScreen"}));
    sheet.whatOpenOnStartField()->setCurrentIndex(2);
    sheet.bestCandidatesField()->setValue(4);
    sheet.bestCellCandidatesField()->setValue(7);
    const std::string albums = dir.file("AlbumData.xml");
    sheet.iPhotoAlbumField()->setText(QString::fromStdString(albums));
    sheet.preferencesPanelClose(true);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(app->controller().whatOpenOnStart(), 2);
    EXPECT_EQ(app->manualTilesPanel().model().bestCandidatesNumber(), 4);
    app->controller().onQuit();
    app.reset();

    // Started without a file: the last project opens, and the numbers are the ones set.
    settings = std::make_unique<tl::UserDefaults>(dir.file("settings.plist"));
    startApp({});
    ASSERT_TRUE(app->matrix().projectName());
    EXPECT_EQ(*app->matrix().projectName(), project);
    EXPECT_EQ(app->manualTilesPanel().model().bestCandidatesNumber(), 4);
    EXPECT_EQ(app->manualTilesPanel().model().bestCellCandidatesNumber(), 7);
    EXPECT_EQ(settings->stringForKey(tl::kIPhotoAlbumDataFileKey), albums);
    // The manual tiles list as many candidates as set (and the marker row).
    clickCell(0, 0);
    app->window().action(tl::TLCommand::showManualTilesLibrary)->trigger();
    EXPECT_EQ(app->manualTilesPanel().libCandidateList()->rowCount(), 5);
    app->preferencesSheet().showPreferencesPanel();
    EXPECT_EQ(app->preferencesSheet().whatOpenOnStartField()->currentIndex(), 2);
    EXPECT_EQ(app->preferencesSheet().iPhotoAlbumField()->text().toStdString(), albums);
    // Cancel keeps what was set.
    app->preferencesSheet().bestCandidatesField()->setValue(9);
    app->preferencesSheet().preferencesPanelClose(false);
    EXPECT_EQ(app->manualTilesPanel().model().bestCandidatesNumber(), 4);
}

} // namespace
} // namespace tltest

namespace tltest {
namespace {

// The overlay veils the picture outside the part the tile uses.
TEST(OneTileView, VeilsThePictureOutsideTheUsedPart) {
    ensureApplication();
    TLOneTileView view;
    view.resize(200, 100);
    view.setImage(solidPicture(100, 50, 255, 200, 0, 0));
    view.setUsedPicSize(tl::Size{1000, 500});
    view.setUsedPicRect(tl::makeRect(0, 0, 500, 500));  // the left half, y from the top
    const QImage shot = saveScreenshot(view, "OneTileView_LeftHalfUsed");
    const double s = shot.devicePixelRatio();
    EXPECT_LT(colorDistance(shot.pixelColor(QPoint(50, 50) * s), QColor(200, 0, 0)), 12);
    EXPECT_LT(colorDistance(shot.pixelColor(QPoint(150, 50) * s), QColor(228, 128, 128)), 12);
    // With pixH 20 the picture is drawn 40 x 20 in the middle; outside it nothing is veiled.
    view.setPixH(20);
    const QImage small = saveScreenshot(view, "OneTileView_Capped");
    EXPECT_LT(colorDistance(small.pixelColor(QPoint(90, 50) * s), QColor(200, 0, 0)), 12);
    EXPECT_GT(colorDistance(small.pixelColor(QPoint(20, 50) * s), QColor(200, 0, 0)), 100);
}

} // namespace
} // namespace tltest
