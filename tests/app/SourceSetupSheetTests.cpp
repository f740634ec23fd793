// The source setup sheet offscreen: a generated picture opened through the sheet's own open
// button, the grid changed in its fields, Apply, and the plan the matrix then holds.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include "app/SourceSetupSheet.h"
#include "app/crop/CenteringClipView.h"
#include "app/crop/QDCroppingImageView.h"
#include "crop/CropTestSupport.h"
#include "engine/MatrixTestSupport.h"

using namespace tl;

namespace {

// An evening sky with a sun, darker towards the bottom: easy to judge in a screenshot.
PicturePtr eveningPicture(int w, int h) {
    auto p = Picture::make(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* px = p->row(y) + x * 4;
            const double dx = x - w * 0.7, dy = y - h * 0.35;
            const bool sun = dx * dx + dy * dy < (h * 0.12) * (h * 0.12);
            px[0] = 255;
            px[1] = sun ? 255 : uint8_t(250 - 150 * y / h);
            px[2] = sun ? 230 : uint8_t(140 - 100 * y / h);
            px[3] = sun ? 120 : uint8_t(90 + 60 * y / h);
        }
    return p;
}

class SourceSetupSheetTest : public tltest::MatrixTestBase {
protected:
    void SetUp() override {
        croptest::ensureApplication();
        MatrixTestBase::SetUp();
        matrix.setAspectRatioX(1);
        matrix.setAspectRatioY(1);
        matrix.setScanSampleW(4);
        matrix.setScanSampleH(4);
        picturePath = dir.file("evening.png");
        Bytes png;
        ASSERT_TRUE(encodePNG(*eveningPicture(300, 200), png));
        tltest::writeFile(picturePath, png);
        sheet = std::make_unique<SourceSetupSheet>(matrix);
    }
    void TearDown() override {
        sheet.reset();
        MatrixTestBase::TearDown();
    }

    tltest::TempDir dir;
    std::string picturePath;
    std::unique_ptr<SourceSetupSheet> sheet;
};

} // namespace

TEST_F(SourceSetupSheetTest, OpenAPictureChooseTheGridAndApply) {
    std::string askedTitle;
    std::vector<std::string> askedTypes;
    sheet->setOpenPanel([&](const std::string& title, const std::string&, const std::vector<std::string>& types) {
        askedTitle = title;
        askedTypes = types;
        return std::optional<std::string>(picturePath);
    });
    sheet->showForProject();  // no project yet: an empty view and a 30 x 30 grid
    QApplication::processEvents();
    EXPECT_FALSE(sheet->sourceImageView()->image());
    EXPECT_EQ(sheet->columnsField()->value(), 30);

    sheet->loadSourceImage();
    EXPECT_EQ(askedTitle, "Open Source Image for Tilvane");
    EXPECT_EQ(askedTypes.size(), 6u);
    QApplication::processEvents();
    auto& crop = sheet->sourceImageView()->selRect();
    EXPECT_EQ(crop.frame(), makeRect(50, 0, 200, 200));

    // 45 columns typed into the field: the crop takes the whole picture; 20 rows shrink it again.
    sheet->columnsField()->setValue(45);
    EXPECT_EQ(crop.frame(), makeRect(0, 0, 300, 200));
    sheet->rowsField()->setValue(20);
    EXPECT_NEAR(crop.frame().size.width, 300, 1e-3);
    EXPECT_NEAR(crop.frame().size.height, 133.333, 1e-3);
    EXPECT_NEAR(crop.frame().origin.y, 33.333, 1e-3);
    EXPECT_EQ(crop.numberOfColumns(), 45);
    QApplication::processEvents();

    // The picture fills the scroll view's height or width and sits in its centre.
    const float scale = sheet->sourceImageView()->scale();
    EXPECT_GT(scale, 1.0f);
    const QImage shot = croptest::saveScreenshot(*sheet, "SourceSetupSheetTest_OpenAPictureChooseTheGridAndApply");
    const QImage viewShot = sheet->sourceImageView()->grab().toImage();
    // The sun is drawn where the picture has it (70 % across, 35 % down), inside the crop.
    const QColor sun(viewShot.pixel(int(viewShot.width() * 0.7), int(viewShot.height() * 0.35)));
    EXPECT_EQ(sun, QColor(255, 230, 120));
    EXPECT_FALSE(shot.isNull());

    QSignalSpy made(sheet.get(), &SourceSetupSheet::planMade);
    QTest::mouseClick(sheet->applyButton(), Qt::LeftButton);
    ASSERT_EQ(made.count(), 1);
    EXPECT_EQ(made.at(0).at(0).toString().toStdString(), picturePath);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(matrix.numberOfColumns(), 45);
    EXPECT_EQ(matrix.numberOfRows(), 20);
    EXPECT_EQ(matrix.planData()->size(), 900u);
    EXPECT_EQ(matrix.sourceImageName(), picturePath);
    EXPECT_EQ(matrix.sourceImageRecSizeWidth(), 300);
    EXPECT_EQ(matrix.sourceImageRecSizeHeight(), 133);
}

TEST_F(SourceSetupSheetTest, CancelAndTheSaveQuestionKeepTheProject) {
    sheet->showWithFile(picturePath, {});
    QApplication::processEvents();
    EXPECT_TRUE(sheet->isVisible());
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_FALSE(matrix.mosaicData());

    // An edited project and "Cancel" in the save question: the sheet stays, nothing changes.
    sheet->showWithFile(picturePath, {});
    sheet->setProjectEditedQuery([] { return true; });
    alerts->setAnswers({kAlertAlternateReturn});
    QTest::mouseClick(sheet->applyButton(), Qt::LeftButton);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_FALSE(matrix.mosaicData());
    EXPECT_EQ(alerts->asked().size(), 1u);

    QSignalSpy help(sheet.get(), &SourceSetupSheet::helpRequested);
    sheet->gridCheckBox()->setChecked(true);
    EXPECT_TRUE(sheet->sourceImageView()->selRect().gridHidden());
    sheet->cancel();
}
