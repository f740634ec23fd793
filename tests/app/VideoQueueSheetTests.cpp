// The output sheet's video scenarios, offscreen through the real sheet: a start block picked in the
// rectangle selector panel, two queue lines added, the second edited and updated, the offsets
// synchronised, the queue saved to a file, cleared and loaded back, and exported into a frame
// folder whose Info.plist reads back; screenshots of the Video tab and of the selector.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QAbstractItemModel>
#include <QTest>
#include <filesystem>

#include "app/OutputSheetTestSupport.h"
#include "app/OutputSetupSheet.h"
#include "app/QtTestSupport.h"
#include "app/TLTableView.h"
#include "app/TLVRectangleSelectorController.h"
#include "app/crop/TLVRectangleSelectorView.h"
#include "engine/clips/TLVideoClipFunctios.h"
#include "output/OutputTestSupport.h"

using namespace tl;
namespace fs = std::filesystem;
using Sel = TLVRectangleSelectorModel;

namespace {

class VideoQueueSheetTest : public tltest::OutputSheetTestBase {
protected:
    std::vector<int> fields(QSpinBox* (OutputSetupSheet::*field)(int) const) {
        std::vector<int> out;
        for (int i = 0; i < 4; ++i) out.push_back(((*sheet).*field)(i)->value());
        return out;
    }
    void click(const char* action) {
        QPushButton* b = sheet->button(action);
        ASSERT_NE(b, nullptr) << action;
        ASSERT_TRUE(b->isEnabled()) << action;
        QTest::mouseClick(b, Qt::LeftButton);
    }
    std::vector<TLVScenarioRecPtr>& queue() { return sheet->setup().activeQueue(); }
    // A click on a queue row, as the user selects it.
    void clickRow(int row) {
        TLTableView* table = sheet->queueTable();
        const QRect cell = table->visualRect(table->model()->index(row, 0));
        ASSERT_FALSE(cell.isEmpty()) << row;
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    }
};

} // namespace

TEST_F(VideoQueueSheetTest, PickEditSynchroniseSaveLoadAndExportTheQueue) {
    const std::string project = dir.file("trip.tlvproj");
    ASSERT_TRUE(matrix.saveProjToPath(project));
    dispatcher.drain();
    controller->perform(TLCommand::showOutputSetupPanel);
    sheet->resize(1400, 640);
    sheet->tabs()->setCurrentIndex(3);
    sheet->widthField()->setValue(80);
    auto& v = sheet->setup().settings().video();
    v.framesPerSecond = 5;
    v.beginningDuration = v.transitionDuration = v.endingDuration = 0.2;
    v.useStillThumbsAsFrames = true;
    sheet->setup().settings().endingBlock() = {0, 0, 3, 2};
    sheet->refresh();

    // The start block from the selector: the bottom right cell, then a click and a drag in the
    // preview, which change nothing.
    Rect absoluteBefore, absoluteAfter;
    Sel::PopUp leftBefore, leftAfter;
    QString title;
    int modality = -1;
    tltest::whenModalOpens([&](QWidget* w) {
        auto* panel = qobject_cast<TLVRectangleSelectorController*>(w);
        ASSERT_NE(panel, nullptr);
        title = panel->windowTitle();
        modality = int(panel->windowModality());
        QTest::mouseClick(panel->presetButton("Bottom Right"), Qt::LeftButton);
        absoluteBefore = panel->model().previewImage().absoluteRect();
        leftBefore = panel->model().popUp(Sel::kCellLeft);
        QWidget* preview = panel->previewImage();
        QTest::mouseClick(preview, Qt::LeftButton, {}, QPoint(30, 30));
        QTest::mousePress(preview, Qt::LeftButton, {}, QPoint(200, 150));
        QTest::mouseMove(preview, QPoint(60, 40));
        QTest::mouseRelease(preview, Qt::LeftButton, {}, QPoint(60, 40));
        absoluteAfter = panel->model().previewImage().absoluteRect();
        leftAfter = panel->model().popUp(Sel::kCellLeft);
        tltest::saveScreenshot(*panel, "RectangleSelector_BottomRight");
        QTest::mouseClick(panel->okButton(), Qt::LeftButton);
    });
    click("showRSBeginPanel");
    EXPECT_EQ(title, "Select Starting Location");
    EXPECT_EQ(modality, int(Qt::ApplicationModal));
    EXPECT_EQ(absoluteAfter, absoluteBefore);
    EXPECT_EQ(leftAfter.selectedIndex, leftBefore.selectedIndex);
    EXPECT_EQ(leftAfter.items, (std::vector<std::string>{"1", "2=", "3=", "4"}));
    EXPECT_EQ(fields(&OutputSetupSheet::startBlockField), (std::vector<int>{4, 1, 4, 1}));
    EXPECT_EQ(sheet->setup().settings().beginningBlock(), (TLCellBlock{3, 0, 3, 0}));
    EXPECT_EQ(sheet->setup().settings().endingBlock(), (TLCellBlock{0, 0, 3, 2}));

    // Two lines; the second with a longer end hold.
    click("addSequenceToQueue");
    v.endingDuration = 0.4;
    sheet->refresh();
    click("addSequenceToQueue");
    ASSERT_EQ(queue().size(), 2u);
    EXPECT_EQ(sheet->queueTable()->model()->rowCount(), 2);
    EXPECT_EQ(sheet->queueTable()->rowHeight(1), 80);
    EXPECT_EQ(sheet->queueTable()->model()->index(1, 0).data().toString().toStdString(), queue()[1]->descriptionForTableWithLoading(false));
    EXPECT_EQ(sheet->queueCaption()->text(), "Queue: 2 lines");
    EXPECT_EQ(sheet->queueTabs()->count(), 1);

    // Editing line 2: its end hold back to 0.2, the Update button on only while it differs.
    clickRow(1);
    ASSERT_EQ(sheet->queueTabs()->count(), 2);
    EXPECT_EQ(sheet->queueTabs()->tabText(1), "Edit Line");
    EXPECT_EQ(fields(&OutputSetupSheet::editingStartField), (std::vector<int>{4, 1, 4, 1}));
    EXPECT_FALSE(sheet->button("updateEditedRecChanges")->isEnabled());
    sheet->queueTabs()->setCurrentIndex(1);
    sheet->editingEndingDurationField()->setValue(0.2);
    EXPECT_TRUE(sheet->button("updateEditedRecChanges")->isEnabled());
    sheet->editingEndingDurationField()->setValue(0.4);
    EXPECT_FALSE(sheet->button("updateEditedRecChanges")->isEnabled());
    sheet->editingEndingDurationField()->setValue(0.2);
    // Its start block from the selector opened on the edited line: only the editing start changes.
    tltest::whenModalOpens([&](QWidget* w) {
        auto* panel = qobject_cast<TLVRectangleSelectorController*>(w);
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->cellLeft()->currentIndex(), 3);  // preselected from the line
        QTest::mouseClick(panel->presetButton("Top Left"), Qt::LeftButton);
        QTest::mouseClick(panel->okButton(), Qt::LeftButton);
    });
    click("showRSEditBeginPanel");
    EXPECT_EQ(fields(&OutputSetupSheet::editingStartField), (std::vector<int>{1, 3, 1, 3}));
    EXPECT_EQ(sheet->setup().settings().beginningBlock(), (TLCellBlock{3, 0, 3, 0}));
    sheet->tabs()->setCurrentIndex(3);
    tltest::saveScreenshot(*sheet, "OutputSetupSheet_VideoEditLine");
    click("updateEditedRecChanges");
    EXPECT_EQ(sheet->queueTabs()->currentIndex(), 0);
    EXPECT_FLOAT_EQ(float(queue()[1]->endingDuration()), 0.2f);
    EXPECT_EQ(queue()[1]->beginingTop(), 2);
    EXPECT_EQ(queue()[0]->beginingTop(), 0);

    // Line 1 starts at 10 s; down makes line 2 start where it ends.
    clickRow(0);
    sheet->editingOffsetField()->setValue(10);
    click("synchronizeAllDown");
    EXPECT_NEAR(queue()[0]->timeOffset(), 10, 1e-6);
    EXPECT_NEAR(queue()[1]->timeOffset(), 10 + 0.2 + 0.2 + 0.2, 1e-6);
    sheet->tabs()->setCurrentIndex(3);
    sheet->queueTabs()->setCurrentIndex(0);
    QImage shot = tltest::saveScreenshot(*sheet, "OutputSetupSheet_VideoQueue");
    EXPECT_GT(shot.width(), 1000);

    // Saved, cleared, loaded back.
    const std::string file = dir.file("trip.tlvque");
    const auto saved = queue();
    panels->setAnswers({file, file});
    click("saveQueueToFile");
    ASSERT_TRUE(fs::exists(file));
    click("clearQueue");
    EXPECT_FALSE(sheet->exportQueueButton()->isEnabled());  // nothing to export
    EXPECT_EQ(sheet->queueTable()->model()->rowCount(), 0);
    EXPECT_EQ(sheet->queueTabs()->count(), 1);
    EXPECT_EQ(sheet->queueCaption()->text(), "Queue: 0 lines");
    click("loadQueueFromFile");
    ASSERT_EQ(queue().size(), 2u);
    EXPECT_TRUE(sheet->exportQueueButton()->isEnabled());
    // The file keeps single precision: the same lines as their table texts show them.
    for (size_t i = 0; i < 2; ++i)
        EXPECT_EQ(queue()[i]->descriptionForTableWithLoading(true), saved[i]->descriptionForTableWithLoading(true)) << i;
    EXPECT_EQ(sheet->queueTable()->model()->rowCount(), 2);
    EXPECT_EQ(sheet->queueCaption()->text(), "Queue: 2 lines");
    EXPECT_TRUE(alerts->asked().empty());

    // The queue export into a frame folder; its commands wait while it runs.
    const std::string folder = dir.file("out/Trip.tlframes");
    panels->setAnswers({folder});
    QTest::mouseClick(sheet->exportQueueButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet->button("clearQueue")->isEnabled());
    EXPECT_FALSE(sheet->button("loadQueueFromFile")->isEnabled());
    finishExport();
    EXPECT_FALSE(sheet->setup().exportRunning());
    EXPECT_TRUE(sheet->button("clearQueue")->isEnabled());
    EXPECT_EQ(sheet->setup().lastSavedPath(), folder);
    const auto info = readClipInfo(folder);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->timeValue, 6);  // two lines of 0.2 + 0.2 + 0.2 s at 5 frames a second
    EXPECT_EQ(info->timeScale, 5);
    EXPECT_TRUE(alerts->asked().empty());
}

TEST_F(VideoQueueSheetTest, SelectorFollowsAResizeAndCancelChangesNothing) {
    controller->perform(TLCommand::showOutputSetupPanel);
    sheet->setup().settings().beginningBlock() = {1, 1, 2, 2};
    sheet->refresh();
    Rect beforeResize, afterResize;
    Rect absoluteBefore, absoluteAfter;
    tltest::whenModalOpens([&](QWidget* w) {
        auto* panel = qobject_cast<TLVRectangleSelectorController*>(w);
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->cellRight()->currentIndex(), 2);  // preselected
        absoluteBefore = panel->model().previewImage().absoluteRect();
        beforeResize = panel->model().previewImage().selRect().frame();
        panel->resize(panel->width() + 300, panel->height() + 120);
        QApplication::processEvents();
        absoluteAfter = panel->model().previewImage().absoluteRect();
        afterResize = panel->model().previewImage().selRect().frame();
        tltest::saveScreenshot(*panel, "RectangleSelector_Resized");
        QTest::mouseClick(panel->cancelButton(), Qt::LeftButton);
    });
    click("showRSBeginPanel");
    EXPECT_EQ(absoluteAfter, absoluteBefore);
    EXPECT_NE(afterResize, beforeResize);  // the drawing grew with the preview
    EXPECT_EQ(sheet->setup().settings().beginningBlock(), (TLCellBlock{1, 1, 2, 2}));
}
