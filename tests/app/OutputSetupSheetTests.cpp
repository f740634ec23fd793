// The output setup sheet through the application's Export command, offscreen: a generated mosaic
// exported as JPEG and TIFF through the sheet's buttons (checked with ImageMagick and libtiff), a
// short frame sequence, the failing export's alert, and screenshots of the sheet.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <filesystem>

#include "app/OutputSheetTestSupport.h"
#include "app/OutputSetupSheet.h"
#include "app/QtTestSupport.h"
#include "output/OutputTestSupport.h"
#include "platform/qt/QtPlatform.h"

using namespace tl;
namespace fs = std::filesystem;

namespace {

class OutputSetupSheetTest : public tltest::OutputSheetTestBase {
protected:
    void chooseFormat(int code) {
        QComboBox* popUp = sheet->fileFormatPopUp();
        popUp->setCurrentIndex(popUp->findData(code));
    }
};

// The file's "width height format" as ImageMagick's identify reads it.
std::string identify(const std::string& path) {
    std::string out;
    if (tltest::runProgram({"/usr/bin/identify", "-format", "%w %h %m", path}, &out) != 0) return "";
    return out;
}

// One pixel (x from the left, y from the top) of a TIFF file as libtiff reads it.
std::array<int, 3> tiffPixel(const std::string& path, int x, int y) {
    std::array<int, 3> rgb{-1, -1, -1};
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t) return rgb;
    uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    std::vector<uint32_t> px(size_t(w) * h);
    if (TIFFReadRGBAImageOriented(t, w, h, px.data(), ORIENTATION_TOPLEFT, 0)) {
        const uint32_t p = px[size_t(y) * w + size_t(x)];
        rgb = {int(TIFFGetR(p)), int(TIFFGetG(p)), int(TIFFGetB(p))};
    }
    TIFFClose(t);
    return rgb;
}

} // namespace

TEST_F(OutputSetupSheetTest, ExportsJpegAndTiffThroughTheSheet) {
    ASSERT_TRUE(enabled(TLCommand::showOutputSetupPanel));
    controller->perform(TLCommand::showOutputSetupPanel);
    ASSERT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->transitionTypeButton()->count(), 4);
    EXPECT_EQ(sheet->transitionTypeButton()->itemText(3), "Slow - Fast - Slow");

    // The width drives the height through the mosaic's shape (4 x 3 cells, 1:1 tiles).
    sheet->widthField()->setValue(400);
    EXPECT_EQ(sheet->heightField()->value(), 300);
    EXPECT_EQ(sheet->sizesPixelsLabel()->text(), "400 x 300 pixels");
    EXPECT_EQ(sheet->sizesMbLabel()->text(), "File Size: Less than 351.6 KB");
    sheet->addBordesCheckbox()->setChecked(true);
    sheet->setup().settings().setBorderPixels(TLOutputSettings::kLeft, 10);
    sheet->setup().settings().setBorderColor(TLColor{1, 0, 0, 1});
    sheet->refresh();
    EXPECT_EQ(sheet->sizesPixelsLabel()->text(), "410 x 300 pixels");

    const std::string jpg = dir.file("mosaic.jpg"), tif = dir.file("mosaic.tif");
    panels->setAnswers({jpg, tif});
    QTest::mouseClick(sheet->exportImageButton(), Qt::LeftButton);
    finishExport();
    EXPECT_EQ(identify(jpg), "410 300 JPEG");
    chooseFormat(TLOutputSettings::kTIFF);
    EXPECT_EQ(sheet->sizesMbLabel()->text().left(17), "File Size: About ");
    QTest::mouseClick(sheet->exportImageButton(), Qt::LeftButton);
    finishExport();
    ASSERT_EQ(panels->asked().size(), 2u);
    EXPECT_EQ(panels->asked()[1].title, "Export Mosaic to uncompressed TIFF Image File");
    EXPECT_EQ(panels->asked()[1].directory, dir.path().string());
    EXPECT_EQ(identify(tif), "410 300 TIFF");
    // The red border on the left, then cell 0 (bottom left) and cell 11 (top right).
    EXPECT_EQ(tiffPixel(tif, 4, 150), (std::array<int, 3>{255, 0, 0}));
    uint8_t c0[3], c11[3];
    tltest::outputCellColour(0, c0);
    tltest::outputCellColour(11, c11);
    EXPECT_EQ(tiffPixel(tif, 20, 290), (std::array<int, 3>{c0[0], c0[1], c0[2]}));
    EXPECT_EQ(tiffPixel(tif, 400, 10), (std::array<int, 3>{c11[0], c11[1], c11[2]}));
    EXPECT_TRUE(alerts->asked().empty());
    // The sheet says the export is done, and where it went.
    EXPECT_EQ(sheet->exportStatusLabel()->toolTip().toStdString(), "Exported: " + tif);
    EXPECT_TRUE(sheet->exportStatusLabel()->isVisible());

    // The last export reaches the controller's "show in file manager" and the settings on quit.
    ASSERT_TRUE(sheet->finderButton()->isEnabled());
    controller->perform(TLCommand::showLastMosaicInFinder);
    ASSERT_FALSE(desk->requests.empty());
    EXPECT_EQ(desk->requests.back(), "select " + tif);

    // Inches show the same pixels at 150 dpi.
    sheet->unitPopUp()->setCurrentIndex(1);
    EXPECT_NEAR(sheet->widthField()->value(), 2.67, 0.001);
    EXPECT_EQ(sheet->setup().settings().outputWidth(), 400);
    sheet->unitPopUp()->setCurrentIndex(0);

    sheet->tabs()->setCurrentIndex(0);
    QImage shot = tltest::saveScreenshot(*sheet, "OutputSetupSheet_Size");
    EXPECT_GT(shot.width(), 300);
    sheet->tabs()->setCurrentIndex(1);
    shot = tltest::saveScreenshot(*sheet, "OutputSetupSheet_Borders");
    // The border colour button shows a red swatch somewhere.
    bool red = false;
    for (int y = 0; y < shot.height() && !red; ++y)
        for (int x = 0; x < shot.width() && !red; ++x)
            red = tltest::colorDistance(shot.pixelColor(x, y), QColor(255, 0, 0)) < 10;
    EXPECT_TRUE(red);
}

TEST_F(OutputSetupSheetTest, ShortSequenceThenAFailingExportShowsItsAlert) {
    controller->perform(TLCommand::showOutputSetupPanel);
    sheet->widthField()->setValue(160);
    sheet->tabs()->setCurrentIndex(3);
    auto& v = sheet->setup().settings().video();
    v = TLVideoSettings{};
    v.framesPerSecond = 5;
    v.beginningDuration = v.transitionDuration = v.endingDuration = 0.2;
    v.useStillThumbsAsFrames = true;
    sheet->setup().settings().beginningBlock() = {1, 1, 1, 1};
    sheet->setup().settings().endingBlock() = {0, 0, 3, 2};
    sheet->refresh();
    sheet->addTextCaptionCheckbox()->setChecked(true);
    sheet->addTextCaptionText()->setText("Harbour at dusk");
    QTest::keyClick(sheet->addTextCaptionText(), Qt::Key_Return);
    sheet->transitionTypeButton()->setCurrentIndex(3);
    EXPECT_EQ(v.transitionSpeedType, 3);
    EXPECT_EQ(v.textCaption, "Harbour at dusk");

    panels->setAnswers({dir.file("clip.jpg")});
    QTest::mouseClick(sheet->exportSequenceButton(), Qt::LeftButton);
    // While the frames are written, Escape and the window's close button leave the sheet open.
    ASSERT_TRUE(sheet->setup().exportRunning());
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_FALSE(sheet->close());
    EXPECT_TRUE(sheet->isVisible());
    finishExport();
    for (int n = 1; n <= 3; ++n) EXPECT_EQ(identify(dir.file("clip-000" + std::to_string(n) + ".jpg")), "160 120 JPEG") << n;
    EXPECT_FALSE(fs::exists(dir.file("clip-0004.jpg")));
    EXPECT_TRUE(sheet->closeButton()->isEnabled());
    EXPECT_FALSE(sheet->exportMovieProgress()->isVisible());
    EXPECT_TRUE(sheet->isVisible());
    // The typed name is never written: the file manager is shown the first frame.
    EXPECT_EQ(controller->outlets().lastSavedPath(), std::optional<std::string>(dir.file("clip-0001.jpg")));
    QTest::mouseClick(sheet->finderButton(), Qt::LeftButton);
    controller->perform(TLCommand::showLastMosaicInFinder);
    EXPECT_EQ(desk->requests, (std::vector<std::string>{"select " + dir.file("clip-0001.jpg"),
                                                         "select " + dir.file("clip-0001.jpg")}));
    sheet->tabs()->setCurrentIndex(3);
    tltest::saveScreenshot(*sheet, "OutputSetupSheet_Video");

    // The desktop's own alert for a folder that is not there; the last export stays.
    installQtPlatform(tltest::ensureApplication(), QString::fromStdString(dir.path().string()));
    setFilePanelPresenter(panels);
    panels->setAnswers({dir.file("gone/mosaic.jpg")});
    QString text, informative;
    tltest::whenModalOpens([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        text = box->text();
        informative = box->informativeText();
        tltest::saveScreenshot(*box, "OutputSetupSheet_FailedExportAlert");
        for (QAbstractButton* b : box->buttons())
            if (b->text() == "OK") b->click();
    });
    QTest::mouseClick(sheet->exportImageButton(), Qt::LeftButton);
    matrix.waitForWorker();
    for (int i = 0; i < 50 && text.isEmpty(); ++i) QTest::qWait(20);
    EXPECT_EQ(text, "The mosaic could not be exported.");
    EXPECT_TRUE(informative.contains("does not exist")) << informative.toStdString();
    EXPECT_EQ(sheet->setup().lastSavedPath(), dir.file("clip-0001.jpg"));
    EXPECT_FALSE(fs::exists(dir.file("gone")));
    QApplication::processEvents();
    EXPECT_EQ(sheet->exportStatusLabel()->toolTip().toStdString(), "Export failed: " + dir.file("gone/mosaic.jpg"));
}

TEST_F(OutputSetupSheetTest, TheQueueOutletsAndAnExportThatKeepsTheControllerBusy) {
    auto& outlets = controller->outlets();
    ASSERT_TRUE(outlets.clearOutputQueue && outlets.addScenarioRecToOutputQueue);
    sheet->setup().activeQueue().push_back(std::make_shared<TLVScenarioRec>());
    outlets.clearOutputQueue();
    EXPECT_TRUE(sheet->setup().activeQueue().empty());
    auto out = std::make_shared<TLVScenarioRec>(), in = std::make_shared<TLVScenarioRec>();
    outlets.addScenarioRecToOutputQueue(out);
    outlets.addScenarioRecToOutputQueue(in);
    EXPECT_EQ(sheet->setup().activeQueue(), (std::vector<TLVScenarioRecPtr>{out, in}));
    outlets.showOutputSetupPanel(false);
    EXPECT_TRUE(sheet->isVisible());

    // An export posts no render notices; the registry keeps the controller busy until it ends.
    sheet->widthField()->setValue(80);
    panels->setAnswers({dir.file("busy.jpg")});
    QTest::mouseClick(sheet->exportImageButton(), Qt::LeftButton);
    EXPECT_TRUE(controller->isBusy());
    EXPECT_FALSE(controller->enableState().busy());
    finishExport();
    EXPECT_FALSE(controller->isBusy());
}

TEST_F(OutputSetupSheetTest, ExportQueueWaitsForLinesAndARefusedSizeIsShown) {
    controller->perform(TLCommand::showOutputSetupPanel);
    sheet->setup().activeQueue().clear();
    sheet->refresh();
    EXPECT_FALSE(sheet->exportQueueButton()->isEnabled());
    sheet->setup().activeQueue() = {std::make_shared<TLVScenarioRec>()};
    sheet->refresh();
    EXPECT_TRUE(sheet->exportQueueButton()->isEnabled());

    // Reopening in centimetres keeps the pixels (1000 pixels are 16.93 cm, not 999 pixels).
    sheet->setup().settings().setOutputWidth(1000);
    sheet->unitPopUp()->setCurrentIndex(TLOutputSettings::kCentimetres);
    for (int i = 0; i < 2; ++i) {
        sheet->hide();
        controller->perform(TLCommand::showOutputSetupPanel);
        EXPECT_EQ(sheet->setup().settings().outputWidth(), 1000) << i;
        EXPECT_EQ(sheet->setup().settings().outputHeight(), 750) << i;
    }

    // A width JPEG cannot hold: refused on the sheet, with the format's limit; the size stays.
    EXPECT_FALSE(sheet->sizeRefusalLabel()->isVisible());
    sheet->unitPopUp()->setCurrentIndex(TLOutputSettings::kPixels);
    sheet->widthField()->setValue(70000);
    EXPECT_EQ(sheet->sizeRefusalLabel()->text(),
              "A width of 70000 pixels is too large: a JPEG image is at most 65500 pixels a side.");
    EXPECT_TRUE(sheet->sizeRefusalLabel()->isVisible());
    EXPECT_EQ(sheet->widthField()->value(), 1000);
    EXPECT_EQ(sheet->sizesPixelsLabel()->text(), "1000 x 750 pixels");
    sheet->tabs()->setCurrentIndex(0);
    tltest::saveScreenshot(*sheet, "OutputSetupSheet_SizeRefused");
    sheet->widthField()->setValue(2000);
    EXPECT_FALSE(sheet->sizeRefusalLabel()->isVisible());
    EXPECT_EQ(sheet->sizesPixelsLabel()->text(), "2000 x 1500 pixels");
}
