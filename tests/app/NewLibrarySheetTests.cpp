// The New Library sheet through the application's own command, offscreen: a generated photo
// folder added through the folder panel and another dropped on the folder table, the counter and
// a preview, Make with the save panel, the end alert, and the new library open in the main window.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>

#include <filesystem>
#include <thread>

#include "app/ControllerTestSupport.h"
#include "app/NewLibrarySheet.h"
#include "app/QtTestSupport.h"
#include "library/TLAlbumReader.h"
#include "platform/foundation/PropertyList.h"
#include "platform/imageio/ImageIO.h"

using namespace tl;
namespace fs = std::filesystem;

namespace {

struct Colour {
    uint8_t r, g, b;
};
const std::vector<Colour> kColours = {{220, 40, 40}, {40, 180, 60}, {50, 80, 220}, {240, 200, 40}, {150, 60, 200}};

class NewLibrarySheetTest : public tltest::ControllerTestBase {
protected:
    void SetUp() override {
        tltest::ensureApplication();
        ControllerTestBase::SetUp();
        EXPECT_FALSE(enabled(TLCommand::showNewLibraryPanel));  // no sheet yet
        sheet.reset(installNewLibrarySheet(*controller, matrix, *settings, nullptr));
        // Photos of flat colours with a white corner: each tile's centre shows its colour.
        photos = dir.path() / "Photos";
        for (size_t i = 0; i < kColours.size(); ++i) {
            const Colour c = kColours[i];
            auto pic = tltest::solidPicture(160, 120, 255, c.r, c.g, c.b);
            for (int y = 0; y < 20; ++y)
                for (int x = 0; x < 20; ++x) std::fill_n(pic->row(y) + x * 4 + 1, 3, uint8_t(255));
            Bytes bytes;
            ASSERT_TRUE(i % 2 ? encodePNG(*pic, bytes) : encodeJPEG(*pic, 0.9, bytes));
            tltest::writeFile((photos / ("photo" + std::to_string(i) + (i % 2 ? ".png" : ".jpg"))).string(), bytes);
        }
        fs::create_directories(dir.path() / "More");
        tltest::writeFile((dir.path() / "More/notes.txt").string(), {'x'});
    }
    void TearDown() override {
        sheet.reset();
        ControllerTestBase::TearDown();
    }
    QPushButton* button(const QString& title) const {
        for (auto* b : sheet->findChildren<QPushButton*>())
            if (b->text() == title) return b;
        ADD_FAILURE() << "no button " << title.toStdString();
        return nullptr;
    }
    void settle() {
        QApplication::processEvents();
        dispatcher.drain();
    }
    // Waits for the job and what it hands to the main thread, the end alert included.
    void waitForJob() {
        auto& lib = sheet->library();
        const bool ended = dispatcher.drainUntil([&] {
            QApplication::processEvents();
            return !lib.isMaking() && dispatcher.pending() == 0;
        }, 60000);
        EXPECT_TRUE(ended);
        // A job held by the test would never end by itself: stopped, the failure ends the test.
        if (!ended) lib.stopMakingProcess();
        lib.join();
        settle();
    }

    // Tiles that are made only once the stop is asked for: the job certainly runs until then.
    void holdTilesUntilStop() {
        auto& lib = sheet->library();
        TLLibraryTileMakers makers = lib.tileMakers();
        makers.picture = [&lib, real = makers.picture](const std::string& path, const TLLibraryTileSettings& s, int& w,
                                                       int& h) {
            while (!lib.stopMakingFlag()) std::this_thread::yield();
            return real(path, s, w, h);
        };
        lib.setTileMakers(makers);
    }
    // The photo folder added through the panel, then Make into path; true once the job samples
    // (the controls go off as the files are counted, Stop comes on only after).
    bool startHeldJob(const std::string& path) {
        holdTilesUntilStop();
        controller->perform(TLCommand::showNewLibraryPanel);
        settle();
        panels->setAnswers({photos.string(), path});
        QTest::mouseClick(button("Add Folder..."), Qt::LeftButton);
        settle();
        QTest::mouseClick(sheet->makeButton(), Qt::LeftButton);
        return dispatcher.drainUntil([&] {
            QApplication::processEvents();
            return controller->isBusy() && sheet->stopButton()->isEnabled();
        });
    }

    // Make with the save panel answered by path and the end alert by answer.
    void makeLibrary(const std::string& path, int answer) {
        panels->setAnswers({path});
        alerts->setAnswers({answer});
        QTest::mouseClick(sheet->makeButton(), Qt::LeftButton);
        waitForJob();
    }

    fs::path photos;
    std::unique_ptr<NewLibrarySheet> sheet;
};

} // namespace

TEST_F(NewLibrarySheetTest, MakesALibraryFromAPhotoFolder) {
    ASSERT_TRUE(enabled(TLCommand::showNewLibraryPanel));
    controller->perform(TLCommand::showNewLibraryPanel);
    settle();
    ASSERT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->statusHint()->text().toStdString(),
              "Image folders are not selected. Please check on one or more image folders or/and iPhoto albums.");

    // A folder through the panel, another dropped on the table.
    panels->setAnswers({photos.string()});
    QTest::mouseClick(button("Add Folder..."), Qt::LeftButton);
    settle();
    ASSERT_EQ(panels->asked().size(), 1u);
    EXPECT_TRUE(panels->asked()[0].canChooseDirectories);
    auto* mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile(QString::fromStdString((dir.path() / "More").string()))});
    QWidget* viewport = sheet->imageFoldersTable()->viewport();
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    EXPECT_TRUE(drop.isAccepted());
    delete mime;
    ASSERT_EQ(sheet->imageFoldersTable()->rowCount(), 2);
    EXPECT_EQ(sheet->imageFoldersTable()->item(1, 1)->text().toStdString(), photos.string());
    EXPECT_EQ(sheet->imageFoldersTable()->item(1, 0)->checkState(), Qt::Checked);
    EXPECT_EQ(sheet->statusHint()->text().left(19), "2 folder(s) checked");

    // 4:3 tiles; the counter lists the five photos and the first one's tile shows its colour.
    sheet->aspectMenu()->setCurrentIndex(1);
    EXPECT_EQ(sheet->library().tileSettings().newRatioX, 4);
    QTest::mouseClick(button("Refresh Image Counter"), Qt::LeftButton);
    settle();
    EXPECT_EQ(sheet->fileCounter()->text().toStdString(), "0 video clips, 5 still pictures");
    EXPECT_EQ(sheet->neededFilesTable()->textElideMode(), Qt::ElideLeft);
    ASSERT_EQ(sheet->neededFilesTable()->count(), 5);
    sheet->neededFilesTable()->setCurrentRow(2);
    settle();
    ASSERT_FALSE(sheet->onePic()->pixmap().isNull());
    EXPECT_NEAR(double(sheet->onePic()->width()) / sheet->onePic()->height(), 4.0 / 3.0, 0.05);

    const QImage shot = tltest::saveScreenshot(*sheet, "NewLibrarySheetTest_MakesALibraryFromAPhotoFolder");
    const QPoint centre = sheet->onePic()->mapTo(sheet.get(), sheet->onePic()->rect().center());
    EXPECT_LT(tltest::colorDistance(QColor(shot.pixel(centre)), QColor(50, 80, 220)), 40);
    const QPoint large = sheet->twoPic()->mapTo(sheet.get(), sheet->twoPic()->rect().center());
    EXPECT_LT(tltest::colorDistance(QColor(shot.pixel(large)), QColor(50, 80, 220)), 40);

    // Make: the save panel, then the worker; "Make one more libray" keeps the sheet open.
    makeLibrary(dir.file("first.tlvlib"), kAlertAlternateReturn);
    EXPECT_EQ(panels->asked().back().title, "Save Tilvane Library");
    EXPECT_EQ(sheet->library().lastOutcome(), TLNewLibrary::Outcome::kSaved);
    EXPECT_EQ(sheet->library().lastRecordCount(), 5);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->statusHint()->text().toStdString(),
              "Library \"first.tlvlib\" was created and saved. Press Close button quit this window.");
    EXPECT_TRUE(sheet->makeButton()->isEnabled());
    EXPECT_FALSE(sheet->stopButton()->isEnabled());
    tltest::saveScreenshot(*sheet, "NewLibrarySheetTest_MakesALibraryFromAPhotoFolder_saved");

    // Again, and the end alert's default button opens the library in the main window.
    const std::string second = dir.file("second.tlvlib");
    makeLibrary(second, kAlertDefaultReturn);
    EXPECT_EQ(alerts->asked().back().messageText, "Library \"second.tlvlib\" was saved.");
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(matrix.libraryName().value_or(""), second);
    ASSERT_TRUE(matrix.libraryData());
    EXPECT_EQ(matrix.libraryData()->size(), 5u);
    EXPECT_EQ(matrix.aspectRatioX(), 4);
    EXPECT_EQ(matrix.aspectRatioY(), 3);
    ASSERT_FALSE(controller->recentList(TLController::RecentKind::libraries).empty());
    EXPECT_EQ(controller->recentList(TLController::RecentKind::libraries).front(), second);

    // The settings and the folder list go to the defaults on quit; the help buttons open their pages.
    controller->defaultsWrite();
    EXPECT_EQ(settings->integerForKey("TLLastUsedLibraryAspectRatio"), 1);
    EXPECT_EQ(settings->stringArrayForKey("TLRecentLibraryImageFolders").size(), 2u);
    sheet->showHelp();
    sheet->showHelpForExport();
    ASSERT_GE(desk->requests.size(), 2u);
    EXPECT_EQ(desk->requests[desk->requests.size() - 2], "help Newlibraryscreen");
    EXPECT_EQ(desk->requests.back(), "help Exportlibrary");
}

namespace {

// An album data file with the given albums (name and photo count, ids from 1).
std::string writeAlbumData(const fs::path& folder, const std::vector<std::pair<std::string, int>>& albums) {
    PlistArray list;
    int id = 0;
    for (const auto& [name, count] : albums)
        list.push_back(PlistValue(PlistDict{{"AlbumId", PlistValue(++id)},
                                            {"AlbumName", PlistValue(name)},
                                            {"PhotoCount", PlistValue(count)},
                                            {"KeyList", PlistValue(PlistArray{})}}));
    fs::create_directories(folder);
    const std::string path = (folder / "AlbumData.xml").string();
    EXPECT_TRUE(writePlistFileXML(path, PlistValue(PlistDict{{"List of Albums", PlistValue(std::move(list))},
                                                             {"Master Image List", PlistValue(PlistDict{})}})));
    return path;
}

QTreeWidgetItem* groupItem(QTreeWidget* tree, const QString& title) {
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i)->text(0) == title) return tree->topLevelItem(i);
    return nullptr;
}

} // namespace

TEST_F(NewLibrarySheetTest, AlbumOutlineAndTheTileExport) {
    // Without an album data file in the settings the outline says that none were found.
    controller->perform(TLCommand::showNewLibraryPanel);
    settle();
    ASSERT_TRUE(sheet->namedLibrariesView()->isVisible());
    ASSERT_EQ(sheet->namedLibrariesView()->topLevelItemCount(), 1);
    EXPECT_EQ(sheet->namedLibrariesView()->topLevelItem(0)->text(0), "No iPhoto or Aperture albums were found.");
    EXPECT_TRUE(sheet->namedLibrariesView()->topLevelItem(0)->isFirstColumnSpanned());
    tltest::saveScreenshot(*sheet, "NewLibrarySheetTest_NoAlbums");
    sheet->reject();
    settle();
    settings->setString(writeAlbumData(dir.path() / "iPhoto", {{"Garden", 2}, {"Empty", 0}, {"Trips", 4}}),
                        kIPhotoAlbumDataFileKey);
    settings->setString(writeAlbumData(dir.path() / "Aperture", {{"Studio", 1}}), kApertureAlbumDataFileKey);
    controller->perform(TLCommand::showNewLibraryPanel);
    sheet->albums().join();
    settle();
    QTreeWidget* tree = sheet->namedLibrariesView();
    ASSERT_TRUE(tree->isVisible());
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    QTreeWidgetItem* iPhoto = groupItem(tree, "iPhoto");
    ASSERT_TRUE(iPhoto && groupItem(tree, "Aperture"));
    EXPECT_TRUE(iPhoto->isFirstColumnSpanned());
    EXPECT_TRUE(iPhoto->isExpanded());
    ASSERT_EQ(iPhoto->childCount(), 2);  // "Empty" holds no photo
    EXPECT_EQ(iPhoto->child(1)->text(1), "Trips (4)");

    // One album checked in an expanded group counts; collapsing the group takes it out again.
    iPhoto->child(1)->setCheckState(0, Qt::Checked);
    settle();
    EXPECT_EQ(sheet->statusHint()->text().left(19), "1 folder(s) checked");
    tltest::saveScreenshot(*sheet, "NewLibrarySheetTest_AlbumOutline");
    tree->collapseItem(iPhoto);
    settle();
    EXPECT_TRUE(sheet->statusHint()->text().startsWith("Image folders are not selected"));
    const QImage status = sheet->statusHint()->grab().toImage();
    bool red = false;
    for (int y = 0; y < status.height() && !red; ++y)
        for (int x = 0; x < status.width() && !red; ++x) red = tltest::colorDistance(status.pixel(x, y), Qt::red) < 60;
    EXPECT_TRUE(red);
    iPhoto = groupItem(tree, "iPhoto");
    ASSERT_TRUE(iPhoto);
    EXPECT_FALSE(iPhoto->isExpanded());

    // The unused tiles of a library without a project: all of them, saved and opened.
    openLibrary();
    const std::string unused = dir.file("unused.tlvlib");
    panels->setAnswers({unused});
    alerts->setAnswers({kAlertDefaultReturn});
    QTest::mouseClick(button("Export Unused Tiles..."), Qt::LeftButton);
    waitForJob();
    EXPECT_EQ(panels->asked().back().title, "Save Unused Tiles as Tilvane Library");
    EXPECT_EQ(alerts->asked().back().messageText, "Exported records were saved to \"unused.tlvlib\".");
    EXPECT_EQ(matrix.libraryName().value_or(""), unused);
    ASSERT_TRUE(matrix.libraryData());
    EXPECT_EQ(matrix.libraryData()->size(), 6u);
    EXPECT_FALSE(sheet->isVisible());
}

TEST_F(NewLibrarySheetTest, QuittingDuringLibraryMakingStopsAndJoinsIt) {
    auto& lib = sheet->library();
    ASSERT_TRUE(startHeldJob(dir.file("stopped.tlvlib")));
    EXPECT_TRUE(lib.isMaking());
    // The running job keeps the sheet: Escape and the window's close button do nothing.
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_FALSE(sheet->close());
    EXPECT_TRUE(sheet->isVisible());
    alerts->setAnswers({kAlertDefaultReturn});
    EXPECT_TRUE(controller->applicationShouldTerminate());
    EXPECT_FALSE(lib.isMaking());
    ASSERT_EQ(alerts->asked().size(), 1u);
    EXPECT_EQ(alerts->asked()[0].messageText, "Library making is still running. Stop it and quit?");
    EXPECT_FALSE(controller->isBusy());
    EXPECT_FALSE(fs::exists(dir.file("stopped.tlvlib")));
    settle();
}

TEST_F(NewLibrarySheetTest, TheSevenControlsAreOffWhileTheJobRunsAndBackAfter) {
    struct Control {
        const char* name;
        QWidget* widget;
    };
    auto controls = [&] {
        std::vector<Control> c{{"folder table", sheet->imageFoldersTable()},
                               {"album outline", sheet->namedLibrariesView()},
                               {"Add Folder...", button("Add Folder...")},
                               {"Make", sheet->makeButton()},
                               {"Close", button("Close")},
                               {"tile settings", sheet->aspectMenu()},
                               {"clip offsets", sheet->findChild<QDoubleSpinBox*>("videoOffsetToFirstFrame")}};
        return c;
    };
    ASSERT_TRUE(startHeldJob(dir.file("held.tlvlib")));
    for (const auto& c : controls()) {
        ASSERT_NE(c.widget, nullptr) << c.name;
        EXPECT_FALSE(c.widget->isEnabled()) << c.name;
    }
    EXPECT_TRUE(sheet->stopButton()->isEnabled());
    tltest::saveScreenshot(*sheet, "NewLibrarySheetTest_JobRunning");
    QTest::mouseClick(sheet->stopButton(), Qt::LeftButton);
    waitForJob();
    EXPECT_EQ(sheet->library().lastOutcome(), TLNewLibrary::Outcome::kStopped);
    for (const auto& c : controls()) EXPECT_TRUE(c.widget->isEnabled()) << c.name;
    EXPECT_FALSE(sheet->stopButton()->isEnabled());
    EXPECT_FALSE(controller->isBusy());
}

TEST_F(NewLibrarySheetTest, OpeningTheSheetUnchecksTheStoredFolders) {
    sheet->model().addStoredImageFolders({photos.string()});
    controller->perform(TLCommand::showNewLibraryPanel);
    settle();
    panels->setAnswers({(dir.path() / "More").string()});
    QTest::mouseClick(button("Add Folder..."), Qt::LeftButton);
    settle();
    QTableWidget* table = sheet->imageFoldersTable();
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->item(0, 0)->checkState(), Qt::Checked);  // the one just added
    sheet->newLibraryPanelClose();
    controller->perform(TLCommand::showNewLibraryPanel);
    settle();
    ASSERT_EQ(table->rowCount(), 2);
    for (int row = 0; row < 2; ++row) EXPECT_EQ(table->item(row, 0)->checkState(), Qt::Unchecked) << row;
    EXPECT_EQ(sheet->statusHint()->text().toStdString(),
              "Image folders are not selected. Please check on one or more image folders or/and iPhoto albums.");
}

TEST_F(NewLibrarySheetTest, ALibraryWithoutRecordsStillEndsWithItsAlert) {
    controller->perform(TLCommand::showNewLibraryPanel);
    settle();
    panels->setAnswers({(dir.path() / "More").string()});  // only a text file there
    QTest::mouseClick(button("Add Folder..."), Qt::LeftButton);
    settle();
    makeLibrary(dir.file("empty.tlvlib"), kAlertAlternateReturn);
    EXPECT_EQ(sheet->library().lastOutcome(), TLNewLibrary::Outcome::kSaved);
    EXPECT_EQ(sheet->library().lastRecordCount(), 0);
    ASSERT_FALSE(alerts->asked().empty());
    EXPECT_EQ(alerts->asked().back().messageText, "Library \"empty.tlvlib\" was saved.");
    EXPECT_TRUE(sheet->makeButton()->isEnabled());
}
