// The output setup's stored settings, its opening and its export flows with scripted panels and
// alerts and a real matrix writing small files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <fstream>

#include "engine/TLColorArchive.h"
#include "engine/TLNotificationNames.h"
#include "output/OutputTestSupport.h"
#include "output/TLOutputSetup.h"
#include "platform/desktop/Workspace.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/imageio/ImageIO.h"

using namespace tl;
using namespace tltest;
namespace fs = std::filesystem;

namespace {

// Exercises one TLOutputSetup over a real 4 x 3 matrix, from stored settings through the file
// panel to the written image files. A test fills the settings, scripts the panel's answers and
// starts an export; the start call returns while the matrix's worker writes. The end of an export
// reaches the setup through notifications queued in the test dispatcher, so lastSavedPath(), the
// alerts and exportRunning() settle once the worker has ended and that queue is drained. The setup
// works on the fixture's matrix and defaults and is destroyed before them.
class OutputSetupTest : public MatrixTestBase {
protected:
    void SetUp() override {
        MatrixTestBase::SetUp();
        panels = std::make_shared<ScriptedFilePanelPresenter>();
        setFilePanelPresenter(panels);
        desk = std::make_shared<RecordingWorkspace>();
        setWorkspace(desk);
        // The stored values have to be in place before the setup is constructed, because its
        // constructor reads them: the width of 1000 comes back in the tests as outputWidth().
        defaults = std::make_unique<UserDefaults>(dir.file("settings.plist"));
        defaults->setInteger(1000, "TLLastUsedSavedWidth");
        defaults->setInteger(1, "TLLastGridLinesWidth");
        defaults->setDouble(25, "TLLastExportVideoFramesPerSecond");
        defaults->setDouble(100, "TLLastExportVideoBeginningZoom");
        defaults->setDouble(100, "TLLastExportVideoEndingZoom");
        makeColouredMosaic(matrix, 4, 3);
        dispatcher.drain();
        setup = std::make_unique<TLOutputSetup>(matrix, *defaults);
    }
    void TearDown() override {
        // A test left early by a failed ASSERT may still have a writer at work. It is told to stop
        // and waited for before the setup is destroyed, and the global presenter and workspace are
        // cleared after that, so a running export does not lose them halfway.
        matrix.setStopRendering(true);
        matrix.waitForWorker();
        setup.reset();
        setFilePanelPresenter(nullptr);
        setWorkspace(nullptr);
        MatrixTestBase::TearDown();
    }
    // Lets the writer end and its notifications reach the setup.
    void finishExport() {
        // The order matters: the worker posts its last notifications before it ends, so draining
        // first could miss them and leave exportRunning() true.
        matrix.waitForWorker();
        dispatcher.drain();
    }
    TempDir dir;
    std::shared_ptr<ScriptedFilePanelPresenter> panels;
    std::shared_ptr<RecordingWorkspace> desk;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<TLOutputSetup> setup;
};

TLVScenarioRecPtr queueLine(const std::string& project) {
    // At 5 frames a second each span of 0.2 s makes 0.2 * 5 = 1 frame, so a line gives three
    // frames and two lines give the six that the queue test counts.
    auto r = std::make_shared<TLVScenarioRec>();
    r->setProjectInUse(project);
    r->setFps(5);
    r->setBeginingDuration(0.2);
    r->setTransitionDuration(0.2);
    r->setEndingDuration(0.2);
    r->setEndingRight(3);
    r->setEndingTop(2);
    r->setUseThumbs(true);
    return r;
}

} // namespace

TEST_F(OutputSetupTest, StoredSettingsRoundTripAndBadListsStartEmpty) {
    auto& s = setup->settings();
    // The fixture stores a width but no resolution, so 150 is the setup's own default while 1000
    // was read.
    EXPECT_EQ(s.resolution(), 150);
    EXPECT_EQ(s.outputWidth(), 1000);
    EXPECT_EQ(s.beginningBlock(), TLCellBlock{});  // not chosen yet
    EXPECT_TRUE(setup->activeQueue().empty());
    s.setUnitType(2);
    s.setBorderPixels(TLOutputSettings::kTop, 12);
    s.setBorderPixels(TLOutputSettings::kLeft, 7);
    s.setAddBordes(true);
    s.setGridColor(TLColor{1, 0.5f, 0, 1});
    s.setOutputFormat(4);
    s.video().transitionSpeedType = 2;
    s.video().endingBlending = 0.25;
    s.video().addTextCaption = true;
    s.video().textCaption = "Trip 2026";
    setup->usedScenarios().push_back(queueLine("/p/a.tlvproj"));
    UserDefaults out(dir.file("written.plist"));
    setup->writeDefaults(out);
    EXPECT_EQ(out.integerForKey("TLLastOutputTopBorder"), 12);
    EXPECT_EQ(out.integerForKey("TLVAddTextCaptionCheckbox"), 1);
    EXPECT_FLOAT_EQ(out.floatForKey("TLLastExportVideoEndingBlending"), 0.25f);
    EXPECT_EQ(out.integerForKey("TLLastExportVideoTransitionSpeedType"), 2);
    EXPECT_FALSE(out.objectForKey("TLVLastUsedQueueArray").isData());  // only a queue export stores it
    EXPECT_EQ(colorFromArchivedData(*out.dataForKey("TLLastGridColor")), (TLColor{1, 0.5f, 0, 1}));

    TLOutputSetup again(matrix, out);
    EXPECT_EQ(again.settings().unitType(), 2);
    EXPECT_EQ(again.settings().borderPixels(TLOutputSettings::kLeft), 7);
    EXPECT_TRUE(again.settings().addBordes());
    EXPECT_EQ(again.settings().outputFormat(), 4);
    EXPECT_EQ(again.settings().video().textCaption, "Trip 2026");
    ASSERT_EQ(again.usedScenarios().size(), 1u);
    EXPECT_EQ(again.usedScenarios()[0]->projectInUse(), "/p/a.tlvproj");

    // Damaged lists and a caption that is no string: empty lists, the caption left as it was.
    out.setObject(PlistValue(Bytes{'b', 'p', 'l', 'i', 's', 't', '0', '0', 1, 2, 3}), "TLVLastUsedQueueArray");
    // One byte that is no archive. Each list is read by itself, and either must fall back to empty
    // without stopping the constructor.
    out.setObject(PlistValue(Bytes{0xff}), "TLLastUsedScenariosArray");
    out.setInteger(5, "TLVTextCaptionText");
    // A border cannot be negative: the stored -40 is read as 0, not as 40 and not as the 7 written
    // earlier.
    out.setInteger(-40, "TLLastOutputLeftBorder");
    TLOutputSetup damaged(matrix, out);
    EXPECT_TRUE(damaged.activeQueue().empty());
    EXPECT_TRUE(damaged.usedScenarios().empty());
    EXPECT_EQ(damaged.settings().video().textCaption, "");
    EXPECT_EQ(damaged.settings().borderPixels(TLOutputSettings::kLeft), 0);
}

TEST_F(OutputSetupTest, OpeningValidatesSizesAndOffersSelectedOnlyWithABlock) {
    setup->settings().setOutputWidth(0);
    setup->prepareToShow(true);
    // No selection: the check box is hidden and the whole grid counts.
    EXPECT_TRUE(setup->exportSelectedCheckerHidden());
    EXPECT_FALSE(setup->settings().exportSelectedOnly());
    EXPECT_EQ(setup->settings().outputWidth(), 1000);
    // Cells are square, so the height follows the grid's shape: 1000 * 3 rows / 4 columns = 750.
    EXPECT_EQ(setup->settings().outputHeight(), 750);
    // An ending block that was not chosen becomes the whole grid. A block holds left, bottom,
    // right and top as inclusive indexes, so 4 x 3 cells are 0, 0, 3, 2.
    EXPECT_EQ(setup->settings().endingBlock(), (TLCellBlock{0, 0, 3, 2}));
    EXPECT_EQ(setup->correctionCaptions().useCorrection, "Enhanced: OFF");

    matrix.selectRectangle(makeRect(1, 1, 2, 1));
    setup->prepareToShow(true);
    EXPECT_FALSE(setup->exportSelectedCheckerHidden());
    EXPECT_TRUE(setup->settings().exportSelectedOnly());
    EXPECT_EQ(setup->settings().outputHeight(), 500);  // 2 x 1 cells at width 1000
    setup->prepareToShow(false);
    EXPECT_FALSE(setup->settings().exportSelectedOnly());
}

TEST_F(OutputSetupTest, StillExportPushesTheSettingsAndSetsLastSavedPathOnSuccess) {
    auto& s = setup->settings();
    s.setOutputWidth(80);
    s.setOutputHeight(60);
    s.setOutputFormat(1);
    s.setAddBordes(true);
    s.setBorderPixels(TLOutputSettings::kLeft, 4);
    s.setBorderPixels(TLOutputSettings::kBottom, 3);
    s.setAddGridLines(true);
    s.setGridLinesWidth(2);
    s.setBorderColor(TLColor{1, 0, 0, 1});
    setup->setLastSavedPath(dir.file("old/earlier.jpg"));
    const std::string path = dir.file("mosaic.tif");
    panels->setAnswers({path});
    ASSERT_TRUE(setup->exportToFileProcedure_old_2());
    ASSERT_EQ(panels->asked().size(), 1u);
    const FilePanelRequest& asked = panels->asked()[0];
    EXPECT_EQ(asked.title, "Export Mosaic to uncompressed TIFF Image File");
    EXPECT_EQ(asked.allowedFileTypes, std::vector<std::string>{"tif"});
    EXPECT_TRUE(asked.canCreateDirectories);
    EXPECT_FALSE(asked.allowsOtherFileTypes);
    EXPECT_EQ(asked.directory, dir.file("old"));
    // The settings are copied into the matrix as part of the start call, so they can be checked
    // here without waiting for the writer.
    EXPECT_EQ(matrix.outputLeftBorder(), 4);
    EXPECT_EQ(matrix.outputBottomBorder(), 3);
    EXPECT_EQ(matrix.gridLinesWidth(), 2);
    EXPECT_EQ(matrix.borderColor(), (TLColor{1, 0, 0, 1}));
    // True however fast the writer is: the flag falls when the queued end notification is handled,
    // which happens in finishExport().
    EXPECT_TRUE(setup->exportRunning());
    finishExport();
    EXPECT_FALSE(setup->exportRunning());
    EXPECT_FALSE(setup->progress().exportShown);
    EXPECT_EQ(setup->lastSavedPath(), path);
    EXPECT_TRUE(alerts->asked().empty());
    auto rep = decodeImageFile(path);
    ASSERT_TRUE(rep);
    // Borders are added around the picture and do not shrink it: 80 + 4 on the left = 84 wide, 60
    // + 3 at the bottom = 63 high. The 2-pixel grid lines add nothing to the size.
    EXPECT_EQ(ensureARGBImageRep(*rep)->width(), 84);
    EXPECT_EQ(ensureARGBImageRep(*rep)->height(), 63);
    setup->showOutputInFinder();
    EXPECT_EQ(desk->requests, std::vector<std::string>{"select " + path});

    // Cancel does nothing.
    panels->setAnswers({std::nullopt});
    EXPECT_FALSE(setup->exportJPEGProcedure());
}

TEST_F(OutputSetupTest, FailedExportShowsItsReasonAndKeepsLastSavedPath) {
    setup->settings().setOutputWidth(80);
    setup->settings().setOutputHeight(60);
    setup->setLastSavedPath("/earlier.jpg");
    const std::string path = dir.file("missing/mosaic.jpg");
    panels->setAnswers({path});
    // True means that the export was started. The failure comes up in the worker and is reported
    // by the alert once the notifications are handled.
    ASSERT_TRUE(setup->exportJPEGProcedure());
    finishExport();
    ASSERT_EQ(alerts->asked().size(), 1u);
    EXPECT_EQ(alerts->asked()[0].messageText, "The mosaic could not be exported.");
    EXPECT_EQ(alerts->asked()[0].informativeText, "The export to\n" + path + "\ndid not finish.\n\nThe folder\n" +
                                                      dir.file("missing") + "\ndoes not exist.");
    EXPECT_EQ(alerts->asked()[0].defaultButton, "OK");
    EXPECT_EQ(setup->lastSavedPath(), "/earlier.jpg");

    // An unwritable folder names the rights (root may write anywhere: skip then).
    if (::geteuid() != 0) {
        fs::create_directories(dir.file("locked"));
        ::chmod(dir.file("locked").c_str(), 0555);
        panels->setAnswers({dir.file("locked/mosaic.jpg")});
        ASSERT_TRUE(setup->exportJPEGProcedure());
        // The export has to end while the folder is still read-only; giving the rights back
        // earlier could let the writer succeed.
        finishExport();
        ::chmod(dir.file("locked").c_str(), 0755);
        ASSERT_EQ(alerts->asked().size(), 2u);
        EXPECT_EQ(alerts->asked()[1].informativeText,
                  "The export to\n" + dir.file("locked/mosaic.jpg") +
                      "\ndid not finish.\n\nPlease verify that you have rights for writing in this disk location.");
    }
}

TEST_F(OutputSetupTest, AFrameSequenceIsShownByItsFirstFrameOrItsFolder) {
    std::ofstream(dir.file("walk-0001.jpg")) << "frame";
    // The number goes between the name and the extension: walk.jpg is looked up as walk-0001.jpg,
    // and a name without an extension just gets it appended. If there is no such frame the folder
    // is returned, so the result still names something that can be shown.
    EXPECT_EQ(writtenSequencePath(dir.file("walk.jpg")), dir.file("walk-0001.jpg"));
    EXPECT_EQ(writtenSequencePath(dir.file("run.jpg")), dir.path().string());  // stopped before frame 1
    std::ofstream(dir.file("still-0001")) << "frame";
    EXPECT_EQ(writtenSequencePath(dir.file("still")), dir.file("still-0001"));
}

TEST_F(OutputSetupTest, SequenceAndSingleFrameWriteFramesAndDriveTheControls) {
    auto& s = setup->settings();
    s.setOutputWidth(80);
    s.setOutputHeight(60);
    s.setOutputFormat(2);  // PSB stills give JPEG frames
    // Drops the values read from the stored defaults, such as 25 frames a second, so that the
    // frame count depends on the lines below.
    s.video() = TLVideoSettings{};
    s.video().framesPerSecond = 5;
    s.video().beginningDuration = 0.2;
    s.video().transitionDuration = 0.2;
    s.video().endingDuration = 0.2;
    s.video().useStillThumbsAsFrames = true;
    s.beginningBlock() = {1, 1, 1, 1};
    s.endingBlock() = {0, 0, 3, 2};
    panels->setAnswers({dir.file("zoom.jpg"), dir.file("frame.jpg")});
    ASSERT_TRUE(setup->exportToMovieSequence());
    EXPECT_EQ(panels->asked()[0].title, "Export Mosaic Movie to compressed JPEG Image Files");
    EXPECT_EQ(matrix.outputFormat(), 0);
    // The scenario enters the history when the export starts, not when it ends, so it is already
    // here before finishExport().
    ASSERT_EQ(setup->usedScenarios().size(), 1u);
    EXPECT_EQ(setup->usedScenarios()[0]->endingRight(), 3);
    finishExport();
    // One frame for each span of 0.2 s at 5 frames a second, numbered from 1 with four digits.
    for (int n = 1; n <= 3; ++n) EXPECT_TRUE(fs::exists(dir.file("zoom-000" + std::to_string(n) + ".jpg"))) << n;
    // What the file manager can show: the first frame, not the typed name.
    EXPECT_EQ(setup->lastSavedPath(), dir.file("zoom-0001.jpg"));
    EXPECT_TRUE(setup->uiEnableFinderBtns());
    EXPECT_FALSE(setup->uiEnableStopBtns());
    EXPECT_FALSE(setup->uiDisableSizeCtrs());

    // One frame of the whole grid: its corners show the bottom-left and top-right cells.
    ASSERT_TRUE(setup->exportToFileProcedure());
    finishExport();
    EXPECT_EQ(setup->lastSavedPath(), dir.file("frame-0001.jpg"));
    auto rep = decodeImageFile(dir.file("frame-0001.jpg"));
    ASSERT_TRUE(rep);
    EXPECT_FALSE(fs::exists(dir.file("frame-0002.jpg")));
    auto pic = ensureARGBImageRep(*rep);
    ASSERT_EQ(pic->width(), 80);
    uint8_t bottomLeft[3], topRight[3];
    outputCellColour(0, bottomLeft);
    // Cells count from the bottom left, row by row, so the top-right one of 4 x 3 is 11. Its
    // colour is 40 + 40 * 5 = 240, 30 + 45 * 1 = 75 and 220 - 7 * 11 = 143.
    outputCellColour(11, topRight);
    for (int c = 0; c < 3; ++c) {
        // Each cell covers 20 x 20 pixels and rows count from the top, so row 55, column 5 lies
        // inside cell 0 and row 5, column 75 inside cell 11. A pixel is four bytes with alpha
        // first, hence the + 1. The margin of 12 allows for JPEG loss.
        EXPECT_NEAR(pic->row(55)[5 * 4 + 1 + c], bottomLeft[c], 12) << c;
        EXPECT_NEAR(pic->row(5)[75 * 4 + 1 + c], topRight[c], 12) << c;
    }
}

TEST(OutputSetupHandlers, MovieStartAndStopSwitchTheControlGroups) {
    TLMatrix matrix;
    UserDefaults none("/nonexistent/settings.plist");
    TLOutputSetup setup(matrix, none);
    int changes = 0;
    setup.setStateChanged([&] { ++changes; });
    setup.exportMovieStarted();
    EXPECT_TRUE(setup.uiDisableSizeCtrs());
    EXPECT_TRUE(setup.settings().uiDisableBorderCtrs());
    EXPECT_TRUE(setup.uiDisableSaveBtns());
    EXPECT_TRUE(setup.uiDisableCloseBtns());
    EXPECT_TRUE(setup.uiEnableStopBtns());
    EXPECT_FALSE(setup.uiEnableFinderBtns());
    EXPECT_TRUE(setup.progress().movieShown);
    setup.updateProgressText("3/10");
    setup.updateExportMovieProgress(30);
    EXPECT_EQ(setup.progress().movieText, "3/10");
    EXPECT_EQ(setup.progress().movieValue, 30);
    setup.exportMovieStopped();
    EXPECT_FALSE(setup.uiDisableSizeCtrs());
    EXPECT_FALSE(setup.uiEnableStopBtns());
    EXPECT_TRUE(setup.uiEnableFinderBtns());
    EXPECT_FALSE(setup.progress().movieShown);
    setup.exportStarted();
    setup.exportStartedIndefinit();
    EXPECT_TRUE(setup.progress().exportShown && setup.progress().exportIndeterminate);
    setup.exportStoppedIndefinit();
    setup.exportStopped();
    EXPECT_FALSE(setup.progress().exportShown || setup.progress().exportIndeterminate);
    // One callback for each of the eight handler calls above: two for the movie's start and stop,
    // two for its progress and four for the still export. A handler that also ran another one's
    // callback would raise the count.
    EXPECT_EQ(changes, 8);
}

TEST_F(OutputSetupTest, QueueChecksThenWritesCopiesIntoOneFolder) {
    auto& s = setup->settings();
    s.setOutputWidth(80);
    s.setOutputHeight(60);
    s.setOutputFormat(0);
    s.video().framesPerSecond = 5.9;
    s.video().addTextCaption = false;
    s.video().textCaption = "ignored";
    const std::string project = dir.file("trip.tlvproj");

    // Never saved: the first alert, nothing asked.
    setup->activeQueue() = {queueLine(project), queueLine(project), queueLine(dir.file("moved.tlvproj"))};
    EXPECT_FALSE(setup->exportToMovieQueue());
    ASSERT_EQ(alerts->asked().size(), 1u);
    EXPECT_EQ(alerts->asked()[0].messageText, "Project is not saved!\nPlease save the project.");
    ASSERT_TRUE(matrix.saveProjToPath(project));
    dispatcher.drain();
    bool edited = true;
    // A project with unsaved edits is refused like one that was never saved. The query is asked at
    // each export, so changing the variable is enough to switch the answer.
    setup->setDocumentEditedQuery([&] { return edited; });
    EXPECT_FALSE(setup->exportToMovieQueue());
    EXPECT_EQ(alerts->asked().size(), 2u);
    edited = false;

    // Reloading: line 3's project is missing.
    setup->setReLoadProjectsInQueue(true);
    EXPECT_FALSE(setup->exportToMovieQueue());
    ASSERT_EQ(alerts->asked().size(), 3u);
    EXPECT_EQ(alerts->asked()[2].messageText, "Can not find the project");
    EXPECT_EQ(alerts->asked()[2].informativeText, "Can not find the project file:\n" + dir.file("moved.tlvproj") +
                                                      "\nthat is used at line #3 of the queue\nPlease check if this file exists.");
    EXPECT_TRUE(panels->asked().empty());
    setup->setReLoadProjectsInQueue(false);

    // A file in the folder's way.
    { std::FILE* f = std::fopen(dir.file("taken.tlframes").c_str(), "w"); std::fclose(f); }
    panels->setAnswers({dir.file("taken.tlframes"), dir.file("out/Trip.tlframes")});
    // The panel's first answer is a plain file, so no folder of that name can be made and nothing
    // starts. The second answer is left for the export below.
    EXPECT_FALSE(setup->exportToMovieQueue());
    ASSERT_EQ(alerts->asked().size(), 4u);
    EXPECT_EQ(alerts->asked()[3].messageText, "Can not create folder.");
    EXPECT_EQ(panels->asked()[0].title, "Export Mosaic Movie to compressed JPEG Image frames");
    EXPECT_EQ(panels->asked()[0].allowedFileTypes, std::vector<std::string>{"tlframes"});

    const auto before = setup->activeQueue();
    setup->activeQueue().pop_back();
    ASSERT_TRUE(setup->exportToMovieQueue());
    EXPECT_NE(setup->activeQueue()[0], before[0]);  // the sheet's lines are copies with the fields written in
    EXPECT_EQ(before[0]->outputWidth(), 0);
    finishExport();
    const std::string folder = dir.file("out/Trip.tlframes");
    EXPECT_EQ(setup->lastSavedPath(), folder);
    EXPECT_EQ(alerts->asked().size(), 4u);
    // Two lines of three frames each. The numbers run on from one line to the next, and the name
    // Trip comes from the folder without its extension. The parent folder out did not exist
    // either, so it is created as well.
    for (int n = 1; n <= 6; ++n)
        EXPECT_TRUE(fs::exists(folder + "/Trip-00000" + std::to_string(n) + ".jpg")) << n;
    EXPECT_TRUE(fs::exists(folder + "/Info.plist"));
    auto stored = defaults->dataForKey("TLVLastUsedQueueArray");
    ASSERT_TRUE(stored);
    auto lines = TLVScenarioRec::unarchivedQueue(stored->data(), stored->size());
    ASSERT_TRUE(lines && lines->size() == 2u);
    EXPECT_EQ((*lines)[1]->fps(), 5.0);
    EXPECT_EQ((*lines)[1]->projectInUse(), project);
    // The per-line output fields, caption off whatever the field holds.
    const TLVScenarioRec& line = *setup->activeQueue()[1];
    EXPECT_EQ(line.serialOutputName(), std::optional<std::string>(folder + "/Trip.jpg"));
    EXPECT_EQ(line.outputHeight(), 60);
    EXPECT_FALSE(line.addTextCaption());
    EXPECT_EQ(line.textCaption(), std::optional<std::string>(""));

    // A line that makes no frames ends the queue as a failure: the alert, the last export kept.
    setup->activeQueue()[0]->setBeginingDuration(-1);
    panels->setAnswers({dir.file("out/Again.tlframes")});
    // Starting still returns true: the line without frames shows up only as the queue runs, so the
    // failure arrives by alert.
    ASSERT_TRUE(setup->exportToMovieQueue());
    finishExport();
    EXPECT_FALSE(setup->exportRunning());
    ASSERT_EQ(alerts->asked().size(), 5u);
    EXPECT_EQ(alerts->asked()[4].messageText, "The mosaic could not be exported.");
    EXPECT_EQ(setup->lastSavedPath(), folder);
}

TEST_F(OutputSetupTest, AnEmptyQueueMakesItsFolderAndEndsAsASuccess) {
    ASSERT_TRUE(matrix.saveProjToPath(dir.file("trip.tlvproj")));
    dispatcher.drain();
    setup->activeQueue().clear();
    EXPECT_FALSE(setup->canExportQueue());
    // An earlier job left the matrix's flag at failure: it must not speak for a queue that ran nothing.
    matrix.setSuccess(false);
    const std::string folder = dir.file("out/Empty.tlframes");
    panels->setAnswers({folder});
    EXPECT_TRUE(setup->exportToMovieQueue());
    finishExport();
    EXPECT_TRUE(alerts->asked().empty());
    EXPECT_FALSE(setup->exportRunning());
    EXPECT_EQ(setup->lastSavedPath(), folder);
    EXPECT_TRUE(fs::is_directory(folder));
    // Without a line not even the Info.plist is written, which a queue with lines puts beside its
    // frames.
    EXPECT_TRUE(fs::is_empty(folder));
    setup->activeQueue() = {queueLine(dir.file("trip.tlvproj"))};
    EXPECT_TRUE(setup->canExportQueue());
}

TEST_F(OutputSetupTest, AStopTheUserAskedForIsNoFailure) {
    // The writer waits at every notification until the main thread has handled it, so the stop
    // made on the first percentage lands inside the cell loop, whatever the machine's speed.
    NotificationCenter::defaultCenter().setDispatcher([this](std::function<void()> fn) {
        // The promise is held by a shared pointer because a std::function needs a copyable
        // callable, and a promise can only be moved. It is set after the notification has run, not
        // when it is queued.
        auto handled = std::make_shared<std::promise<void>>();
        std::future<void> done = handled->get_future();
        dispatcher.dispatcher()([fn = std::move(fn), handled] {
            fn();
            handled->set_value();
        });
        // The posting thread stops here until the main thread drains the queue. A post from the
        // main thread itself would wait for ever, so this dispatcher suits only what the worker
        // posts.
        done.wait();
    });
    bool stopped = false;
    auto id = NotificationCenter::defaultCenter().addObserver(notif::kProcedureExportProgressPercent,
                                                              [&](const Notification&) {
                                                                  if (!stopped) setup->stopExport();
                                                                  stopped = true;
                                                              });
    setup->settings().setOutputWidth(400);
    setup->settings().setOutputHeight(300);
    setup->setLastSavedPath("/earlier.jpg");
    const std::string path = dir.file("stopped.jpg");
    panels->setAnswers({path});
    ASSERT_TRUE(setup->exportJPEGProcedure());
    // finishExport() would hang here: it waits for the worker before draining, while the worker
    // waits for a drain. Handling notifications until the flag falls lets both go on.
    ASSERT_TRUE(dispatcher.drainUntil([&] { return !setup->exportRunning(); }));
    matrix.waitForWorker();
    NotificationCenter::defaultCenter().removeObserver(id);
    NotificationCenter::defaultCenter().setDispatcher(dispatcher.dispatcher());
    EXPECT_TRUE(stopped);
    // success() is false as after a real failure, so the absence of an alert shows that the setup
    // tells a requested stop apart.
    EXPECT_FALSE(matrix.success());
    // Stopped, the still leaves nothing, reports no success and shows no alert.
    EXPECT_TRUE(alerts->asked().empty());
    EXPECT_EQ(setup->lastSavedPath(), "/earlier.jpg");
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(path + ".temp"));
}

TEST_F(OutputSetupTest, ATiffSheetWritesTiffFrames) {
    auto& s = setup->settings();
    s.setOutputWidth(80);
    s.setOutputHeight(60);
    s.setOutputFormat(TLOutputSettings::kTIFF);
    s.video() = TLVideoSettings{};
    s.video().framesPerSecond = 5;
    // 0.4 s at 5 frames a second is two frames, and the default transition and ending add none:
    // the third file must not exist.
    s.video().beginningDuration = 0.4;
    s.video().useStillThumbsAsFrames = true;
    s.beginningBlock() = s.endingBlock() = {0, 0, 3, 2};
    panels->setAnswers({dir.file("zoom.tif")});
    ASSERT_TRUE(setup->exportToMovieSequence());
    EXPECT_EQ(panels->asked()[0].title, "Export Mosaic Movie to uncompressed TIFF Image Files");
    EXPECT_EQ(panels->asked()[0].allowedFileTypes, std::vector<std::string>{"tif"});
    EXPECT_EQ(matrix.outputFormat(), 1);
    finishExport();
    for (const char* name : {"zoom-0001.tif", "zoom-0002.tif"}) {
        const auto bytes = readFile(dir.file(name));
        ASSERT_GE(bytes.size(), 4u) << name;
        // A little-endian TIFF starts with these four bytes. The length 4 is given because the
        // text would otherwise end at its zero byte and compare as three characters.
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), std::string("II*\0", 4)) << name;
    }
    EXPECT_FALSE(fs::exists(dir.file("zoom-0003.tif")));
    EXPECT_TRUE(alerts->asked().empty());
}

TEST_F(OutputSetupTest, ASingleFrameOfTheSelectedBlockInSelectedOnlyMode) {
    // Columns 1 and 2 of row 1: cells 5 and 6, a block of 2 x 1.
    matrix.selectRectangle(makeRect(1, 1, 2, 1));
    setup->prepareToShow(true);
    ASSERT_TRUE(setup->settings().exportSelectedOnly());
    // Setting the width this way also brings the height along in the shape of the selected block:
    // 80 * 1 / 2 = 40.
    setup->settings().setOWidth(80);
    ASSERT_EQ(setup->settings().outputHeight(), 40);
    panels->setAnswers({dir.file("block.jpg")});
    ASSERT_TRUE(setup->exportToFileProcedure());
    finishExport();
    auto rep = decodeImageFile(dir.file("block-0001.jpg"));
    ASSERT_TRUE(rep);
    auto pic = ensureARGBImageRep(*rep);
    ASSERT_EQ(pic->width(), 80);
    ASSERT_EQ(pic->height(), 40);
    uint8_t left[3], right[3];
    // Cell 5 is 240, 30, 185 and cell 6 is 40, 75, 178, far enough apart for a swapped or shifted
    // block to show despite the margin of 12.
    outputCellColour(5, left);
    outputCellColour(6, right);
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(pic->row(20)[10 * 4 + 1 + c], left[c], 12) << c;
        EXPECT_NEAR(pic->row(20)[70 * 4 + 1 + c], right[c], 12) << c;
    }
}
