// The batch sheet through the application's Batch command, offscreen: pictures dropped on the
// list, the preview, a whole job over three pictures (one unreadable) with the status line and the
// buttons following it, the settings written on close, and a screenshot.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QUrl>
#include <filesystem>

#include "app/BatchSheet.h"
#include "app/ControllerTestSupport.h"
#include "app/QtTestSupport.h"
#include "platform/imageio/ImageIO.h"

using namespace tl;
namespace fs = std::filesystem;

namespace {

// The fixture installs the sheet on the base's controller, matrix and settings, so the tests can
// see what the sheet does to each of them. The output width and the grid lines are stored before
// the sheet is built, because the first test expects to find them in its fields.
class BatchSheetTest : public tltest::ControllerTestBase {
protected:
    void SetUp() override {
        tltest::ensureApplication();
        ControllerTestBase::SetUp();
        settings->setInteger(640, keys::kBatchOutputWidth);
        settings->setBool(true, keys::kBatchUseGridLines);
        sheet.reset(installBatchSheet(*controller, matrix, *settings, nullptr));
    }
    // The order matters: the job is told to stop and waited for, then what it posted is drained
    // while the sheet still exists. Only then is the sheet deleted, and the base takes down the
    // objects it refers to last.
    void TearDown() override {
        sheet->batch().stopBatchAction();
        sheet->batch().waitForJob();
        dispatcher.drain();
        sheet.reset();
        ControllerTestBase::TearDown();
    }
    void writePicture(const std::string& path, int w, int h) {
        Bytes bytes;
        ASSERT_TRUE(encodeJPEG(*tltest::patternPicture(w, h), 0.9, bytes));
        tltest::writeFile(path, bytes);
    }
    // A drop of these files on the list's table, as the window system delivers it.
    bool dropOnTable(const std::vector<std::string>& paths) {
        QMimeData mime;
        QList<QUrl> urls;
        for (const auto& p : paths) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(p)));
        mime.setUrls(urls);
        QWidget* target = sheet->imagesTable()->viewport();
        const QPointF at(20, 20);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        if (!enter.isAccepted()) return false;
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        return drop.isAccepted();
    }
    std::unique_ptr<BatchSheet> sheet;
};

} // namespace

TEST_F(BatchSheetTest, DroppedPicturesBecomeMosaicsAndTheSettingsAreStoredOnClose) {
    ASSERT_TRUE(enabled(TLCommand::showBatchJobPanel));
    controller->perform(TLCommand::showBatchJobPanel);
    ASSERT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    // The window's grid (20 x 20 at start) is proposed; the stored settings are in the fields.
    EXPECT_EQ(sheet->columnsField()->value(), 20);
    EXPECT_EQ(sheet->rowsField()->value(), 20);
    EXPECT_EQ(sheet->outputWidthField()->value(), 640);
    EXPECT_TRUE(sheet->gridCheckBox()->isChecked());
    EXPECT_FALSE(sheet->startButton()->isEnabled());  // nothing to do yet
    EXPECT_FALSE(sheet->stopButton()->isEnabled());

    openLibrary();
    const fs::path in = dir.path() / "in", out = dir.path() / "out";
    fs::create_directories(in);
    fs::create_directories(out);
    writePicture((in / "harbour.jpg").string(), 300, 200);
    writePicture((in / "Dunes.jpg").string(), 200, 300);
    // Three bytes are too few to make a picture, but the name ends in .jpg. The file is therefore
    // listed with the others and fails only when the job tries to open it.
    tltest::writeFile((in / "torn.jpg").string(), {0xFF, 0xD8, 0xFF});
    tltest::writeFile((in / "notes.txt").string(), {'h', 'i'});

    EXPECT_FALSE(dropOnTable({(in / "notes.txt").string()}));
    // Dropping the folder stands for dropping what is in it: three of its four files become rows
    // and notes.txt is left out. Dunes.jpg comes first and torn.jpg last, so row 1 is harbour.jpg.
    ASSERT_TRUE(dropOnTable({in.string()}));
    QTableWidget* table = sheet->imagesTable();
    ASSERT_EQ(table->rowCount(), 3);
    EXPECT_EQ(table->item(0, 0)->text(), "1");
    EXPECT_EQ(table->item(0, 1)->text().toStdString(), (in / "Dunes.jpg").string());
    EXPECT_EQ(table->item(2, 1)->text().toStdString(), (in / "torn.jpg").string());
    EXPECT_EQ(sheet->statusLine()->text(), "3 File(s) to process");

    sheet->columnsField()->setValue(6);
    sheet->rowsField()->setValue(4);
    table->selectRow(1);
    ASSERT_FALSE(sheet->onePic()->pixmap().isNull());  // harbour.jpg as the job samples it
    // Switched off here so that the check after closing has a value that was changed in the sheet,
    // not one that the set-up had stored.
    sheet->correctionsCheckBox()->setChecked(false);

    // The answer must be waiting before Start is clicked, because the click asks for the output
    // folder.
    panels->setAnswers({out.string()});
    ASSERT_TRUE(sheet->startButton()->isEnabled());
    QTest::mouseClick(sheet->startButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet->startButton()->isEnabled());
    // The main window's commands wait for the worker, also once the sheet is closed.
    EXPECT_TRUE(controller->jobs().busy());
    EXPECT_FALSE(enabled(TLCommand::renderMosaic));
    EXPECT_FALSE(enabled(TLCommand::showBatchJobPanel));
    // Three steps bring the result back: the worker ends, the dispatcher runs what was posted to
    // the main thread, and Qt handles the events that follow. Checking the status line or the
    // buttons earlier could still find the running state.
    sheet->batch().waitForJob();
    dispatcher.drain();
    QApplication::processEvents();

    EXPECT_EQ(sheet->statusLine()->text(), "2 - Images were processed. 1 skipped (torn.jpg could not be opened.)");
    EXPECT_TRUE(sheet->startButton()->isEnabled());
    EXPECT_FALSE(sheet->stopButton()->isEnabled());
    EXPECT_FALSE(controller->jobs().busy());
    EXPECT_TRUE(enabled(TLCommand::renderMosaic));
    EXPECT_EQ(sheet->outputFolderLabel()->text().toStdString(), out.string());
    // The sources are 300 x 200 and 200 x 300, yet both mosaics have the same size: the 6 x 4 grid
    // of square cells sets the shape, not the picture.
    for (const char* name : {"Dunes.jpg", "harbour.jpg"}) {
        auto rep = decodeImageFile((out / name).string());
        ASSERT_TRUE(rep) << name;
        EXPECT_EQ(rep->pixelsWide, 640) << name;
        EXPECT_EQ(rep->pixelsHigh, 427) << name;  // 6 x 4 square cells: 640 x 426.67
    }
    // The grid chosen in the sheet has reached the window's own matrix, which started with 20
    // columns.
    EXPECT_EQ(matrix.numberOfColumns(), 6);
    QImage shot = tltest::saveScreenshot(*sheet, "BatchSheet_AfterJob");
    EXPECT_GT(shot.width(), 600);

    QTest::mouseClick(sheet->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(settings->integerForKey(keys::kBatchOutputWidth), 640);
    EXPECT_TRUE(settings->boolForKey(keys::kBatchUseGridLines));
    EXPECT_FALSE(settings->boolForKey(keys::kBatchUseCorrections));
    EXPECT_EQ(settings->stringForKey(keys::kLastBatchOutputPath), out.string());
}

TEST_F(BatchSheetTest, ClosingTheSheetLeavesTheWindowBusyUntilTheWorkerEnds) {
    openLibrary();
    writePicture(dir.file("a.jpg"), 120, 90);
    const fs::path out = dir.path() / "out";
    fs::create_directories(out);
    controller->perform(TLCommand::showBatchJobPanel);
    ASSERT_TRUE(dropOnTable({dir.file("a.jpg")}));
    // The folder is set directly, so no panel answer is prepared in this test.
    sheet->batch().setBatchOutPath(out.string());
    QTest::mouseClick(sheet->startButton(), Qt::LeftButton);
    // Close follows Start with no wait or drain between them, so the sheet goes away while the
    // controller still counts the job as running.
    QTest::mouseClick(sheet->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet->isVisible());
    // The worker was told to stop; the window waits for it to end before its commands come back.
    EXPECT_TRUE(sheet->batch().stopBatch());
    EXPECT_TRUE(controller->jobs().busy());
    EXPECT_FALSE(enabled(TLCommand::openProjFile));
    EXPECT_FALSE(enabled(TLCommand::showBatchJobPanel));
    // Quit stays available during the job, unlike the commands that open a project or the sheet
    // again.
    EXPECT_TRUE(enabled(TLCommand::quit));
    sheet->batch().waitForJob();
    dispatcher.drain();
    QApplication::processEvents();
    EXPECT_FALSE(controller->jobs().busy());
    EXPECT_TRUE(enabled(TLCommand::showBatchJobPanel));
}
