// The infinity-loop wizard through the application's command, offscreen, on a saved project
// rendered from a library of clip tiles: every page visited (with a screenshot), Finish with the
// backup box on, then the queue it filled exported to a frame folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <filesystem>

#include "app/ControllerTestSupport.h"
#include "app/InfinityLoopWizardSheet.h"
#include "app/OutputSetupSheet.h"
#include "app/QtTestSupport.h"
#include "engine/TLRecordFile.h"
#include "engine/clips/TLVideoClipFunctios.h"
#include "support/ClipFixtures.h"

using namespace tl;
namespace fs = std::filesystem;

namespace {

// Clicks through the infinity-loop wizard and checks what Finish leaves behind: the project file,
// its backup, the export queue and the sheets on screen. The fixture builds a chain in which each
// step needs the one before: a clip, a library of its frames, a rendered mosaic, a saved project,
// then the output sheet and the wizard command. Panels and alerts answer from a script, which has
// to be set before the click that asks. One test runs the whole way to exported frames; the others
// cover a cancelled panel, a project without a file, a custom clip and a failed save.
constexpr int kColumns = 6, kRows = 4;

class LoopWizardSheetTest : public tltest::ControllerTestBase {
protected:
    // Qt needs its application object before the first widget, so it is made before the controller
    // and the sheets.
    void SetUp() override {
        tltest::ensureApplication();
        ControllerTestBase::SetUp();
        qdOSVersion.store(5);
        tltest::ClipSpec spec;
        spec.frames = 40;
        clip = tltest::writeClip(dir.path().string(), "waves.tlvclp", spec);
        // Six clip tiles, each at its own frame of the clip.
        std::vector<TLPicLibRecPtr> tiles;
        for (int i = 0; i < 6; ++i) {
            // The tiles stand at frames 5, 11, 17, 23, 29 and 35, all inside the 40-frame clip at
            // 25 frames a second, so a cell's frame time tells which tile it got.
            const TimePair t{5 + 6 * i, 25, 0};
            auto frame = frameImageAtTime(clip, t);
            ASSERT_TRUE(frame);
            auto rec = TLPicLibRec::make();
            rec->setAllFieldsPic(*frame, clip, t, t, TimePair{40, 25, 0}, Size{32, 24}, makeRect(0, 0, 32, 24), 3, 3);
            tiles.push_back(rec);
        }
        TLLibraryHeader header;
        header.count = 6;
        header.ratioX = 1;
        header.ratioY = 1;
        // The 3 by 3 samples agree with those given to each tile above and with the 3 that
        // newMosaic passes for the project.
        header.sampleW = 3;
        header.sampleH = 3;
        ASSERT_TRUE(writeLibraryFile(dir.file("clips.tlvlib"), header, tiles));
        controller->openLibFromPath(dir.file("clips.tlvlib"));
        dispatcher.drain();
        newMosaic(kColumns, kRows);
        // Six tiles have to fill 24 cells, so they must repeat. The limits on repeats and distance
        // are set to zero before the render.
        controller->setMosaicRepeat(0);
        controller->setMosaicDistance(0);
        ASSERT_TRUE(matrix.renderMosaic());
        // The render runs on a worker. Waiting ends its work and the drain delivers what it
        // posted, so that the saved project holds the finished mosaic.
        matrix.waitForWorker();
        dispatcher.drain();
        project = dir.file("Loop.tlvproj");
        ASSERT_TRUE(matrix.saveProjToPath(project));
        dispatcher.drain();

        // Both installers get the controller and the matrix but no parent widget. The output sheet
        // is owned by the fixture, while a wizard has to be found among the top-level widgets.
        outputSheet.reset(installOutputSetupSheet(*controller, matrix, *settings, nullptr));
        installInfinityLoopWizard(*controller, matrix, nullptr);
    }
    // The worker is stopped and waited for first, so that no render is running while things are
    // taken down. The sheets go next, before the base class destroys the controller they were
    // installed on.
    void TearDown() override {
        matrix.setStopRendering(true);
        matrix.waitForWorker();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* s = qobject_cast<InfinityLoopWizardSheet*>(w)) delete s;
        outputSheet.reset();
        ControllerTestBase::TearDown();
    }
    // Only a visible wizard counts, since a closed sheet may still exist as a widget. A null
    // result means that none is open, not that none is left in memory.
    InfinityLoopWizardSheet* openWizard() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* s = qobject_cast<InfinityLoopWizardSheet*>(w); s && s->isVisible()) return s;
        return nullptr;
    }
    std::string clip, project;
    std::unique_ptr<OutputSetupSheet> outputSheet;
};

} // namespace

TEST_F(LoopWizardSheetTest, FinishBacksUpFixesTwoClipCellsAndQueuesZoomOutBeforeZoomIn) {
    ASSERT_TRUE(enabled(TLCommand::showInfinitLoopWizard));
    controller->perform(TLCommand::showInfinitLoopWizard);
    InfinityLoopWizardSheet* w = openWizard();
    ASSERT_TRUE(w);
    controller->perform(TLCommand::showInfinitLoopWizard);  // a second opening does nothing
    EXPECT_EQ(openWizard(), w);
    EXPECT_EQ(w->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(w->backUpCheckbox()->isChecked());
    EXPECT_FALSE(w->prevButton()->isEnabled());
    EXPECT_FALSE(w->finishButton()->isEnabled());

    // Page 1: the whole mosaic's corners; the middle column and rows marked.
    EXPECT_EQ(w->presetButton(1)->text(), "From Top-Left To Bottom-Right");
    EXPECT_EQ(w->cellPopUp(0)->count(), kColumns);
    // An even count has two middles, and both get the mark: 3 and 4 of the six columns, 2 and 3 of
    // the four rows.
    EXPECT_EQ(w->cellPopUp(0)->itemText(2), "3=");
    EXPECT_EQ(w->cellPopUp(0)->itemText(3), "4=");
    EXPECT_EQ(w->cellPopUp(1)->itemText(1), "2=");
    EXPECT_EQ(w->cellPopUp(2)->currentIndex(), kColumns - 1);
    EXPECT_EQ(w->cellPopUp(3)->currentIndex(), kRows - 1);
    // The same cell twice makes no loop: Next is refused with a message.
    w->cellPopUp(2)->setCurrentIndex(0);
    w->cellPopUp(3)->setCurrentIndex(0);
    EXPECT_FALSE(w->nextButton()->isEnabled());
    EXPECT_FALSE(w->pageMessage()->text().isEmpty());
    QTest::mouseClick(w->presetButton(4), Qt::LeftButton);  // tag 4: top-left to bottom-right
    // The order is start column, start row, end column, end row: 0, 3, 5, 0. With six cells to a
    // row these are cells 18 and 5, the two that are looked up in the saved files below.
    EXPECT_EQ(w->wizard().cells(), (TLLoopCells{0, kRows - 1, kColumns - 1, 0}));
    EXPECT_TRUE(w->nextButton()->isEnabled());
    QImage shot = tltest::saveScreenshot(*w, "InfinityLoopWizard_1_Cells");
    EXPECT_GT(shot.width(), 600);

    QTest::mouseClick(w->nextButton(), Qt::LeftButton);
    ASSERT_EQ(w->currentPage(), 1);
    EXPECT_TRUE(w->sourceRadio(0)->isChecked());
    // The custom source can not be chosen until a usable clip has been loaded for it.
    EXPECT_FALSE(w->sourceRadio(2)->isEnabled());
    EXPECT_TRUE(w->sourceText(0)->text().startsWith(QString::fromStdString(clip)));
    tltest::saveScreenshot(*w, "InfinityLoopWizard_2_Clip");

    QTest::mouseClick(w->nextButton(), Qt::LeftButton);
    ASSERT_EQ(w->currentPage(), 2);
    const auto startRec = w->wizard().startRecord();
    ASSERT_TRUE(startRec);
    EXPECT_EQ(w->clipSlider()->value(), startRec->frameTime().timeValue);
    w->frameControls().stepByStep(7);
    w->frameControls().showPendingFrame();
    EXPECT_EQ(w->frameControls().timeline().value(), double(startRec->frameTime().timeValue + 7));

    // Back and forward again: the page set-up runs both ways, and entering the frame page from the
    // clip page opens the chosen record afresh.
    QTest::mouseClick(w->prevButton(), Qt::LeftButton);
    EXPECT_EQ(w->currentPage(), 1);
    QTest::mouseClick(w->nextButton(), Qt::LeftButton);
    // The seven steps are forgotten: for a start tile at frame 5, the timeline had reached 12 and
    // is back at 5.
    EXPECT_EQ(w->frameControls().timeline().value(), double(startRec->frameTime().timeValue));
    QPushButton* plusOne = nullptr;
    // The step button is found by its label among the sheet's children.
    for (QPushButton* b : w->findChildren<QPushButton*>())
        if (b->text() == "+1") plusOne = b;
    ASSERT_TRUE(plusOne);
    QTest::mouseClick(plusOne, Qt::LeftButton);
    EXPECT_EQ(w->clipSlider()->value(), startRec->frameTime().timeValue + 1);
    EXPECT_EQ(w->frameCaption()->text().toStdString(),
              w->frameControls().timeline().frameCaption(startRec->frameTime().timeValue, 25));
    // Kept for the checks after Finish, where the frames of both fixed cells are counted from this
    // one.
    const double v = w->frameControls().timeline().value();
    EXPECT_EQ(v, double(startRec->frameTime().timeValue + 1));
    tltest::saveScreenshot(*w, "InfinityLoopWizard_3_Frame");
    QTest::mouseClick(w->nextButton(), Qt::LeftButton);
    ASSERT_EQ(w->currentPage(), 3);
    tltest::saveScreenshot(*w, "InfinityLoopWizard_4_Preview");
    QTest::mouseClick(w->nextButton(), Qt::LeftButton);
    ASSERT_EQ(w->currentPage(), 4);
    // Looked for later as the ending blending of the first queue entry.
    w->lookField(3)->setValue(0.4);  // middle blending
    tltest::saveScreenshot(*w, "InfinityLoopWizard_5_Looks");
    QTest::mouseClick(w->nextButton(), Qt::LeftButton);
    ASSERT_EQ(w->currentPage(), 5);
    EXPECT_FALSE(w->nextButton()->isEnabled());
    EXPECT_TRUE(w->finishButton()->isEnabled());
    for (int i = 0; i < 5; ++i) w->durationField(i)->setValue(0.2);  // half the loop: 0.5 s, 12.5 frames at 25
    tltest::saveScreenshot(*w, "InfinityLoopWizard_6_Timing");

    const std::string backup = dir.file("Loop-backup.tlvproj");
    // The panel is asked during the click on Finish, so its answer has to be ready before it.
    panels->setAnswers({backup});
    QTest::mouseClick(w->finishButton(), Qt::LeftButton);
    // The project already has a file, so the only question is where the backup goes, with a name
    // made from the project's own.
    ASSERT_EQ(panels->asked().size(), 1u);
    EXPECT_EQ(panels->asked()[0].nameFieldValue, "Loop-backup.tlvproj");
    dispatcher.drain();
    QApplication::processEvents();
    EXPECT_EQ(openWizard(), nullptr);
    EXPECT_TRUE(outputSheet->isVisible());
    // Writing the backup must not make it the current project, or later saves would go into it.
    EXPECT_EQ(matrix.projectName(), project);

    // The backup holds the project as it was; the project the two fixed clip cells.
    const int startCell = (kRows - 1) * kColumns, endCell = kColumns - 1;
    // Two separate matrices read the files back from disk, so the checks see what was saved and
    // not what the running matrix holds.
    TLMatrix before, after;
    ASSERT_TRUE(before.openProjFromPath(backup));
    ASSERT_TRUE(after.openProjFromPath(project));
    ASSERT_TRUE(before.mosaicData() && after.mosaicData());
    EXPECT_FALSE((*before.mosaicData())[startCell]->isFixed());
    const auto& s = (*after.mosaicData())[startCell];
    const auto& e = (*after.mosaicData())[endCell];
    EXPECT_TRUE(s->isFixed());
    EXPECT_TRUE(e->isFixed());
    // With v at 6, half the loop gives 6 + 12.5 = 18.5 and 6 - 12.5 = -6.5. Truncation goes
    // towards zero, so both cells end up 12 whole frames from v. The second result depends on v
    // staying below 12.5: from 20, 7.5 would become 7, which is v - 13.
    EXPECT_EQ(s->frameTime(), (TimePair{int64_t(v) + 12, 25, 0}));  // truncated: 18.5 gives 18
    EXPECT_EQ(e->frameTime(), (TimePair{int64_t(v) - 12, 25, 0}));  // -6.5 gives -6
    EXPECT_EQ(s->picName(), clip);

    // The queue: zoom-out then zoom-in.
    auto& queue = outputSheet->setup().activeQueue();
    ASSERT_EQ(queue.size(), 2u);
    // The five durations add up to 1 second, and the zoom-out starts half of that before the
    // chosen frame. It leads from the start cell at column 0, row 3 to the whole mosaic, and the
    // zoom-in goes on from offset 0 to the end cell at column 5, row 0.
    EXPECT_DOUBLE_EQ(queue[0]->timeOffset(), -0.5);
    EXPECT_EQ(queue[0]->beginingLeft(), 0);
    EXPECT_EQ(queue[0]->beginingBottom(), kRows - 1);
    EXPECT_EQ(queue[0]->endingRight(), kColumns - 1);
    EXPECT_DOUBLE_EQ(queue[0]->endingBlending(), 0.4);
    EXPECT_DOUBLE_EQ(queue[1]->timeOffset(), 0);
    EXPECT_EQ(queue[1]->endingLeft(), kColumns - 1);
    EXPECT_EQ(queue[1]->endingBottom(), 0);
    EXPECT_EQ(queue[0]->projectInUse(), project);

    // And the queue exports to a frame folder.
    outputSheet->setup().settings().setOutputWidth(60);
    outputSheet->setup().settings().setOutputHeight(40);
    const std::string folder = dir.file("Loop.tlframes");
    panels->setAnswers({folder});
    ASSERT_TRUE(outputSheet->setup().exportToMovieQueue());
    // The export call returns with the frames left to the worker, so the files are looked for only
    // after it has ended.
    matrix.waitForWorker();
    dispatcher.drain();
    EXPECT_TRUE(fs::exists(folder + "/Info.plist"));
    // Frame files are numbered from 1 and take the folder's name without its extension.
    EXPECT_TRUE(fs::exists(folder + "/Loop-000001.jpg"));
}

TEST_F(LoopWizardSheetTest, ACancelledBackupLeavesEverythingAndTheWizardOpen) {
    controller->perform(TLCommand::showInfinitLoopWizard);
    InfinityLoopWizardSheet* w = openWizard();
    ASSERT_TRUE(w);
    // Five clicks lead from the first page to the last with the proposed values untouched.
    for (int i = 0; i < 5; ++i) QTest::mouseClick(w->nextButton(), Qt::LeftButton);
    ASSERT_EQ(w->currentPage(), 5);
    // An empty answer stands for a cancelled panel.
    panels->setAnswers({std::nullopt});
    QTest::mouseClick(w->finishButton(), Qt::LeftButton);
    EXPECT_EQ(openWizard(), w);
    EXPECT_TRUE(outputSheet->setup().activeQueue().empty());
    // The cells are looked at in memory: the wizard must not fix them until the backup has been
    // written.
    for (const auto& rec : *matrix.mosaicData()) EXPECT_FALSE(rec->isFixed());
    QTest::mouseClick(w->cancelButton(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(openWizard(), nullptr);
}

TEST_F(LoopWizardSheetTest, ANeverSavedProjectIsSavedFirstOrNothingHappens) {
    newMosaic(kColumns, kRows);  // a new plan: no file yet
    ASSERT_TRUE(matrix.renderMosaic());
    matrix.waitForWorker();
    dispatcher.drain();
    ASSERT_FALSE(matrix.projectName());
    controller->perform(TLCommand::showInfinitLoopWizard);
    InfinityLoopWizardSheet* w = openWizard();
    ASSERT_TRUE(w);
    for (int i = 0; i < 5; ++i) QTest::mouseClick(w->nextButton(), Qt::LeftButton);

    // Cancelled: nothing saved, nothing changed, the wizard stays.
    panels->setAnswers({std::nullopt});
    QTest::mouseClick(w->finishButton(), Qt::LeftButton);
    // A project without a file needs a place to be saved first. Cancelling that ends the attempt,
    // so no second panel follows.
    ASSERT_EQ(panels->asked().size(), 1u);
    EXPECT_EQ(panels->asked()[0].title, "Save Tilvane Project");
    EXPECT_EQ(panels->asked()[0].nameFieldValue, "");
    EXPECT_EQ(openWizard(), w);
    EXPECT_FALSE(matrix.projectName());
    EXPECT_TRUE(outputSheet->setup().activeQueue().empty());

    // Saved: that file is the project (no backup is asked for: it holds the project as it was).
    const std::string path = dir.file("First.tlvproj");
    panels->setAnswers({path});
    QTest::mouseClick(w->finishButton(), Qt::LeftButton);
    // The presenter goes on counting over both attempts, so two in all means that this Finish
    // asked once, for the project file only.
    EXPECT_EQ(panels->asked().size(), 2u);
    QApplication::processEvents();
    EXPECT_EQ(openWizard(), nullptr);
    EXPECT_EQ(matrix.projectName(), path);
    EXPECT_EQ(outputSheet->setup().activeQueue().size(), 2u);
    TLMatrix reopened;
    ASSERT_TRUE(reopened.openProjFromPath(path));
    // Page 1 was left as proposed, so the loop ends at the last column and row: cell 3 * 6 + 5 =
    // 23.
    EXPECT_TRUE((*reopened.mosaicData())[(kRows - 1) * kColumns + kColumns - 1]->isFixed());
}

TEST_F(LoopWizardSheetTest, ACustomClipIsAClipPackageOrFrameFolderWithFrames) {
    controller->perform(TLCommand::showInfinitLoopWizard);
    InfinityLoopWizardSheet* w = openWizard();
    ASSERT_TRUE(w);
    QTest::mouseClick(w->nextButton(), Qt::LeftButton);
    ASSERT_EQ(w->currentPage(), 1);
    fs::create_directories(dir.path() / "plain");
    // The path is handed over directly, without a file panel. An existing folder is not enough:
    // this one is no clip, so the choice stays disabled and the page says why.
    w->loadCustomImage((dir.path() / "plain").string());
    EXPECT_FALSE(w->sourceRadio(2)->isEnabled());
    EXPECT_FALSE(w->pageMessage()->text().isEmpty());
    tltest::ClipSpec spec;
    // The extension is right this time but the clip has no frames, which is refused as well.
    spec.frames = 0;
    const std::string empty = tltest::writeClip(dir.path().string(), "empty.tlframes", spec);
    w->loadCustomImage(empty);
    EXPECT_FALSE(w->sourceRadio(2)->isEnabled());

    spec.frames = 12;
    // The clip's own time scale has to be taken over. 30 differs from the 25 of the library tiles,
    // so a duration of 12 at 30 can only come from this clip, whose extension is also accepted in
    // capitals.
    spec.timeScale = 30;
    const std::string frames = tltest::writeClip(dir.path().string(), "Sea.TLFRAMES", spec);
    w->loadCustomImage(frames);
    EXPECT_TRUE(w->sourceRadio(2)->isEnabled());
    EXPECT_TRUE(w->sourceRadio(2)->isChecked());
    EXPECT_EQ(w->sourceText(2)->text().toStdString(), w->wizard().picRecAtCustom().actualPicFileNameOneString());
    EXPECT_EQ(w->wizard().picRecAtCustom().clipDuration(), (TimePair{12, 30, 0}));
    // The frame page opens the custom clip at its first frame.
    QTest::mouseClick(w->nextButton(), Qt::LeftButton);
    EXPECT_EQ(w->frameControls().movieFileName(), frames);
    // The slider counts frames from 1, so the first frame is 1 and not 0.
    EXPECT_EQ(w->clipSlider()->value(), 1);
}

TEST_F(LoopWizardSheetTest, AProjectThatCanNotBeSavedAfterItsBackupKeepsItsOwnName) {
    // A folder now stands where the project file was: the backup is written, the project is not.
    fs::remove(project);
    fs::create_directory(project);
    controller->perform(TLCommand::showInfinitLoopWizard);
    InfinityLoopWizardSheet* w = openWizard();
    ASSERT_TRUE(w);
    for (int i = 0; i < 5; ++i) QTest::mouseClick(w->nextButton(), Qt::LeftButton);
    const std::string backup = dir.file("Loop-backup.tlvproj");
    panels->setAnswers({backup});
    // The failed save raises an alert during the click, so its answer is set beforehand like that
    // of the panel.
    alerts->setAnswers({kAlertDefaultReturn});
    QTest::mouseClick(w->finishButton(), Qt::LeftButton);
    dispatcher.drain();
    EXPECT_TRUE(fs::is_regular_file(backup));
    ASSERT_FALSE(alerts->asked().empty());
    EXPECT_EQ(alerts->asked().back().messageText, "The project could not be saved.");
    EXPECT_EQ(openWizard(), w);
    // A later Save goes to the project's own file, never over the backup.
    EXPECT_EQ(matrix.projectName(), project);
    // The queue is filled only after the project has been saved, so a failed save leaves no
    // entries behind.
    EXPECT_TRUE(outputSheet->setup().activeQueue().empty());
}
