// The source image setup through the application's own commands, offscreen: the Source command's
// open panel, the sheet with a generated picture, its grid fields, Apply and the plan the matrix
// then holds; the recent sources, Cancel, the save question before a plan replaces unsaved work,
// and the help button.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include "app/ControllerTestSupport.h"
#include "app/QtTestSupport.h"
#include "app/SourceSetupSheet.h"
#include "app/crop/QDCroppingImageView.h"

using namespace tl;
using Recent = TLController::RecentKind;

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

class SourceSetupSheetTest : public tltest::ControllerTestBase {
protected:
    void SetUp() override {
        tltest::ensureApplication();
        ControllerTestBase::SetUp();
        EXPECT_FALSE(enabled(TLCommand::openSourceImage));  // no sheet yet
        sheet.reset(installSourceSetupSheet(*controller, matrix, nullptr));
        picturePath = dir.file("evening.png");
        Bytes png;
        ASSERT_TRUE(encodePNG(*eveningPicture(300, 200), png));
        tltest::writeFile(picturePath, png);
    }
    void TearDown() override {
        sheet.reset();
        ControllerTestBase::TearDown();
    }
    void settle() {
        QApplication::processEvents();
        dispatcher.drain();
    }

    std::string picturePath;
    std::unique_ptr<SourceSetupSheet> sheet;
};

} // namespace

TEST_F(SourceSetupSheetTest, FromTheSourceCommandToApply) {
    EXPECT_FALSE(enabled(TLCommand::openSourceImage));  // no library: no tile aspect yet
    openLibrary();
    ASSERT_TRUE(enabled(TLCommand::openSourceImage));
    panels->setAnswers({picturePath});
    controller->perform(TLCommand::openSourceImage);
    settle();
    ASSERT_EQ(panels->asked().size(), 1u);
    EXPECT_EQ(panels->asked()[0].title, "Open Source Image for Tilvane");
    EXPECT_EQ(panels->asked()[0].allowedFileTypes.size(), 6u);
    ASSERT_TRUE(sheet->isVisible());
    auto& crop = sheet->sourceImageView()->selRect();
    EXPECT_EQ(crop.frame(), makeRect(50, 0, 200, 200));

    // 45 columns: the crop takes the whole picture; 20 rows shrink it about its centre.
    sheet->columnsField()->setValue(45);
    EXPECT_EQ(crop.frame(), makeRect(0, 0, 300, 200));
    sheet->rowsField()->setValue(20);
    EXPECT_NEAR(crop.frame().size.width, 300, 1e-3);
    EXPECT_NEAR(crop.frame().size.height, 133.333, 1e-3);
    EXPECT_NEAR(crop.frame().origin.y, 33.333, 1e-3);
    EXPECT_EQ(crop.numberOfColumns(), 45);
    settle();

    // The picture is enlarged to the scroll view and the sun shows where the picture has it.
    EXPECT_GT(sheet->sourceImageView()->scale(), 1.0f);
    const QImage shot = tltest::saveScreenshot(*sheet, "SourceSetupSheetTest_FromTheSourceCommandToApply");
    EXPECT_FALSE(shot.isNull());
    const QImage viewShot = sheet->sourceImageView()->grab().toImage();
    EXPECT_EQ(QColor(viewShot.pixel(int(viewShot.width() * 0.7), int(viewShot.height() * 0.35))),
              QColor(255, 230, 120));

    QTest::mouseClick(sheet->applyButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(matrix.numberOfColumns(), 45);
    EXPECT_EQ(matrix.numberOfRows(), 20);
    EXPECT_EQ(matrix.planData()->size(), 900u);
    EXPECT_EQ(matrix.scanSampleW(), 3);
    EXPECT_EQ(matrix.sourceImageName(), picturePath);
    EXPECT_EQ(matrix.sourceImageRecSizeWidth(), 300);
    EXPECT_EQ(matrix.sourceImageRecSizeHeight(), 133);
    ASSERT_FALSE(controller->recentList(Recent::sources).empty());
    EXPECT_EQ(controller->recentList(Recent::sources).front(), picturePath);
    EXPECT_TRUE(enabled(TLCommand::renderMosaic));

    // Reopened: exactly the crop the project stored, not the largest one.
    ASSERT_TRUE(enabled(TLCommand::showSourceSetupPanel));
    controller->perform(TLCommand::showSourceSetupPanel);
    settle();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(crop.frame(), makeRect(0, 34, 300, 133));
    sheet->cancel();

    // The recent sources open the sheet again on the picture, with the project's grid.
    controller->openRecent(Recent::sources, picturePath);
    settle();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->columnsField()->value(), 45);
    sheet->cancel();
}

TEST_F(SourceSetupSheetTest, CancelHelpAndTheSaveQuestion) {
    openLibrary();
    newMosaic(4, 3);  // a mosaic never saved: unsaved work
    controller->outlets().showSourceSetupPanel(picturePath);
    settle();
    ASSERT_TRUE(sheet->isVisible());
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(matrix.numberOfColumns(), 4);
    EXPECT_TRUE(alerts->asked().empty());

    // "Cancel" in the save question keeps the sheet and the project.
    controller->outlets().showSourceSetupPanel(picturePath);
    alerts->setAnswers({kAlertAlternateReturn});
    QTest::mouseClick(sheet->applyButton(), Qt::LeftButton);
    settle();
    ASSERT_EQ(alerts->asked().size(), 1u);
    EXPECT_EQ(alerts->asked()[0].messageText, "Do you want to save the changes in the document");
    EXPECT_EQ(alerts->asked()[0].defaultButton, "Save and Close...");
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(matrix.numberOfColumns(), 4);

    // "Save" with the save panel cancelled keeps them too; "Don't Save" makes the plan.
    alerts->setAnswers({kAlertDefaultReturn});
    panels->setAnswers({std::nullopt});
    QTest::mouseClick(sheet->applyButton(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(matrix.sourceImageName(), "/pictures/source.png");
    alerts->setAnswers({kAlertOtherReturn});
    QTest::mouseClick(sheet->applyButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(matrix.sourceImageName(), picturePath);
    EXPECT_EQ(matrix.numberOfColumns(), 4);  // the new source keeps the project's grid

    // The grid check box and the help button.
    controller->outlets().showSourceSetupPanel(picturePath);
    sheet->gridCheckBox()->setChecked(true);
    EXPECT_TRUE(sheet->sourceImageView()->selRect().gridHidden());
    const auto helpButtons = sheet->findChildren<QPushButton*>();
    for (QPushButton* b : helpButtons)
        if (b->text() == "Help") QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(desk->requests, (std::vector<std::string>{"help Sourceimagesetup"}));
    sheet->cancel();
}
