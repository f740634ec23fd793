// The questions asked before quitting, closing the window, closing and reverting the project,
// answered by scripted alerts and file panels.
#include "app/ControllerTestSupport.h"

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

namespace tltest {
namespace {

using tl::kAlertAlternateReturn;
using tl::kAlertDefaultReturn;
using tl::kAlertOtherReturn;

// Takes the controller through quitting, closing, reverting and opening while scripted alerts and
// panels answer in the order of the questions. A test brings the project into a known state
// through the matrix, drains the dispatcher so that the controller hears of it, then calls the
// controller and checks its result, the edited mark and the log of questions. QuitDuringRender
// adds a render held at a gate, which has to be opened before the worker can be joined.
class QuestionFlows : public ControllerTestBase {
protected:
    // A library, a project saved as Beach.tlvproj, then one cell changed by hand.
    void editedSavedProject() {
        // The save comes before the change, so the project has a file and the mark stems from the
        // edit alone.
        openLibrary();
        newMosaic();
        ASSERT_TRUE(matrix.saveProjToPath(dir.file("Beach.tlvproj")));
        // Delivers the save's notices now, so that none is still waiting when the edit sets the
        // mark.
        dispatcher.drain();
        ASSERT_TRUE(matrix.replaceCell(0, 1));
        dispatcher.drain();
        ASSERT_TRUE(controller->isDocumentEdited());
    }
    // The messages in the order they were asked; comparing the whole list also catches a question
    // too many or too few.
    std::vector<std::string> askedMessages() const {
        std::vector<std::string> out;
        for (const auto& a : alerts->asked()) out.push_back(a.messageText);
        return out;
    }
};

// An opened library without a mosaic is nothing to save, so the quit goes through with no alert.
TEST_F(QuestionFlows, QuitWithoutEditsAsksNothing) {
    openLibrary();
    EXPECT_TRUE(controller->applicationShouldTerminate());
    EXPECT_TRUE(alerts->asked().empty());
}

TEST_F(QuestionFlows, CloseWithoutEditsAsksCloseAndQuit) {
    // Cancel answers the first close and Close and Quit the second. The third answer is spare: the
    // count of 2 shows that no further question came.
    alerts->setAnswers({kAlertAlternateReturn, kAlertDefaultReturn, kAlertDefaultReturn});
    EXPECT_FALSE(controller->windowShouldClose());
    EXPECT_TRUE(controller->windowShouldClose());
    ASSERT_EQ(alerts->asked().size(), 2u);
    const auto& a = alerts->asked()[0];
    EXPECT_EQ(a.messageText, "Close and Quit Tilvane-Video?");
    EXPECT_EQ(a.informativeText, "Are you Sure?");
    EXPECT_EQ(a.defaultButton, "Close and Quit");
    EXPECT_EQ(a.alternateButton, "Cancel");
    // An empty third label means that the alert has two buttons only.
    EXPECT_EQ(a.otherButton, "");
    controller->windowWillClose();
    EXPECT_EQ(view.terminated, 1);
    EXPECT_TRUE(std::filesystem::exists(settingsPath));  // the settings were written on the way out
}

TEST_F(QuestionFlows, CloseWithEditsAndDontSaveQuitsWithoutASecondQuestion) {
    editedSavedProject();
    alerts->setAnswers({kAlertOtherReturn});
    EXPECT_TRUE(controller->windowShouldClose());
    EXPECT_FALSE(controller->isDocumentEdited());
    // Don't Save has cleared the mark, so the quit that follows the close finds nothing to ask.
    // Two calls share one question.
    EXPECT_TRUE(controller->applicationShouldTerminate());
    ASSERT_EQ(alerts->asked().size(), 1u);
    const auto& a = alerts->asked()[0];
    EXPECT_EQ(a.messageText, "Do you want to save the changes in the document");
    EXPECT_EQ(a.informativeText, "Your changes will be lost if you don\u2019t save them.");
    EXPECT_EQ(a.defaultButton, "Save and Quit...");
    EXPECT_EQ(a.alternateButton, "Cancel");
    EXPECT_EQ(a.otherButton, "Don't Save");
}

TEST_F(QuestionFlows, CloseWithEditsAndCancelKeepsTheWindow) {
    editedSavedProject();
    alerts->setAnswers({kAlertAlternateReturn});
    EXPECT_FALSE(controller->windowShouldClose());
    // The mark must survive a cancel, or the next attempt to close would drop the edit unasked.
    EXPECT_TRUE(controller->isDocumentEdited());
}

TEST_F(QuestionFlows, SaveAndQuitSavesToTheProjectFile) {
    editedSavedProject();
    alerts->setAnswers({kAlertDefaultReturn});
    EXPECT_TRUE(controller->applicationShouldTerminate());
    EXPECT_TRUE(panels->asked().empty());  // a tlvproj file is saved in place
    EXPECT_FALSE(controller->isDocumentEdited());
}

TEST_F(QuestionFlows, SaveAndQuitWithACancelledPanelCancelsTheQuit) {
    // A project read from an old tlproj file always goes through the save panel.
    openLibrary();
    newMosaic();
    // The project does have a path here; it is the tlproj extension that sends the save to the
    // panel.
    ASSERT_TRUE(matrix.saveProjToPath(dir.file("Old.tlproj")));
    ASSERT_TRUE(matrix.replaceCell(0, 1));
    dispatcher.drain();
    alerts->setAnswers({kAlertDefaultReturn});
    // The missing value plays a panel closed with Cancel.
    panels->setAnswers({std::nullopt});
    EXPECT_FALSE(controller->applicationShouldTerminate());
    ASSERT_EQ(panels->asked().size(), 1u);
    EXPECT_EQ(panels->asked()[0].title, "Save Tilvane Project");
    EXPECT_EQ(panels->asked()[0].allowedFileTypes, std::vector<std::string>{"tlvproj"});
    EXPECT_TRUE(panels->asked()[0].canCreateDirectories);
    EXPECT_EQ(panels->asked()[0].directory, dir.path().string());
    // Nothing was written, so the mark stays and the window close below asks again.
    EXPECT_TRUE(controller->isDocumentEdited());

    // The same for closing the window.
    alerts->setAnswers({kAlertDefaultReturn});
    panels->setAnswers({std::nullopt});
    EXPECT_FALSE(controller->windowShouldClose());
    EXPECT_TRUE(controller->isDocumentEdited());
}

TEST_F(QuestionFlows, AFailingSaveKeepsTheMarkAndCancelsTheQuit) {
    openLibrary();
    newMosaic();  // never saved
    // Two attempts with two alerts each: the save question, then the notice that the save failed.
    // Entries 0 and 2 of the log are questions, 1 and 3 are notices.
    alerts->setAnswers({kAlertDefaultReturn, kAlertDefaultReturn, kAlertDefaultReturn, kAlertDefaultReturn});
    const std::string target = dir.file("no-such-folder/Beach.tlvproj");
    // The project has no file, so each attempt asks the panel once and needs its own target.
    panels->setAnswers({target, target});
    EXPECT_FALSE(controller->applicationShouldTerminate());
    EXPECT_TRUE(controller->isDocumentEdited());
    // A failed save must not adopt the target as the project's name, or the next save would take
    // it for an existing file.
    EXPECT_FALSE(matrix.projectName());
    EXPECT_FALSE(controller->windowShouldClose());
    // Each failed save says so, naming the file and the reason, between the questions.
    ASSERT_EQ(alerts->asked().size(), 4u);
    for (size_t i : {size_t(1), size_t(3)}) {
        EXPECT_EQ(alerts->asked()[i].messageText, "The project could not be saved.");
        EXPECT_EQ(alerts->asked()[i].informativeText,
                  target + "\n\nThe folder " + dir.file("no-such-folder") +
                      " does not exist. Nothing was changed on the disk; your work is still open.");
    }
    EXPECT_EQ(alerts->asked()[2].messageText, "Do you want to save the changes in the document");
}

TEST_F(QuestionFlows, SaveAndCloseIntoAMissingFolderKeepsTheProjectWithTheAlert) {
    openLibrary();
    newMosaic();
    alerts->setAnswers({kAlertDefaultReturn, kAlertDefaultReturn});
    const std::string target = dir.file("no-such-folder/Beach.tlvproj");
    panels->setAnswers({target});
    // Closing the project takes the same route as quitting, but the failure has to leave the
    // mosaic in memory as well as the mark.
    controller->perform(tl::TLCommand::closeProjFile);
    dispatcher.drain();
    EXPECT_TRUE(matrix.mosaicData());
    EXPECT_TRUE(controller->isDocumentEdited());
    EXPECT_EQ(askedMessages(), (std::vector<std::string>{"Do you want to save the changes in the document",
                                                         "The project could not be saved."}));
    EXPECT_EQ(alerts->asked()[0].defaultButton, "Save and Close...");
}

TEST_F(QuestionFlows, NeverSavedMosaicIsNotLostSilently) {
    openLibrary();
    newMosaic();
    // Whatever cleared the mark, the mosaic has no file yet.
    tl::NotificationCenter::defaultCenter().postNotificationName("ProjectWasSaved");
    // With the mark off, the question below can only come from the mosaic having no file.
    ASSERT_FALSE(controller->isDocumentEdited());
    alerts->setAnswers({kAlertAlternateReturn});
    EXPECT_FALSE(controller->applicationShouldTerminate());
    EXPECT_EQ(askedMessages(), std::vector<std::string>{"Do you want to save the changes in the document"});
}

TEST_F(QuestionFlows, CloseAndRevertProject) {
    editedSavedProject();
    // Close: "Save and Close..." with a cancelled panel keeps the project (here the save goes to
    // the file, so the project closes); Cancel keeps it; Don't Save closes it.
    alerts->setAnswers({kAlertAlternateReturn});
    controller->perform(tl::TLCommand::closeProjFile);
    EXPECT_TRUE(matrix.mosaicData());
    EXPECT_EQ(alerts->asked().back().defaultButton, "Save and Close...");

    // Cancel goes to the first revert and the default button to the second; the last answer is
    // spare.
    alerts->setAnswers({kAlertAlternateReturn, kAlertDefaultReturn, kAlertDefaultReturn});
    controller->perform(tl::TLCommand::revertProjFile);  // Cancel
    EXPECT_TRUE(controller->isDocumentEdited());
    EXPECT_EQ(alerts->asked().back().messageText, "Revert the project to the last saved version?");
    controller->perform(tl::TLCommand::revertProjFile);  // Revert to saved
    // The mark is checked after the reopened project's notices have been delivered.
    dispatcher.drain();
    EXPECT_FALSE(controller->isDocumentEdited());
    EXPECT_EQ(alerts->asked().back().informativeText, "Do you want reopen last saved version of this project?");

    // The revert took the edit away, so a new one is needed before closing asks again.
    ASSERT_TRUE(matrix.replaceCell(0, 1));
    dispatcher.drain();
    alerts->setAnswers({kAlertOtherReturn});
    controller->perform(tl::TLCommand::closeProjFile);
    dispatcher.drain();
    // Don't Save really drops the mosaic, and the title falls back to the bare program name.
    EXPECT_FALSE(matrix.mosaicData());
    EXPECT_EQ(view.title, "Tilvane");
}

// Answers like the scripted presenter, and runs onAsk first.
class ReleasingPresenter : public tl::ScriptedAlertPresenter {
public:
    using ScriptedAlertPresenter::ScriptedAlertPresenter;
    // The hook runs before the answer is returned. A test can thus open the gate while the
    // question is up, and the worker is free to end by the time the controller stops and joins it.
    int runAlert(const tl::AlertRequest& r) override {
        if (onAsk) onAsk();
        return ScriptedAlertPresenter::runAlert(r);
    }
    // Called on each question, so it must bear being run more than once. When empty it is skipped.
    std::function<void()> onAsk;
};

// Holds a render in progress for as long as a test needs it. The worker waits in the gated
// sequence, which makes the busy state certain instead of a matter of timing.
class QuitDuringRender : public QuestionFlows {
protected:
    void startBlockedRender(std::vector<int> answers) {
        openLibrary();
        newMosaic();
        ASSERT_TRUE(matrix.saveProjToPath(dir.file("Beach.tlvproj")));
        dispatcher.drain();
        // Replaces the fixture's own presenter, so tests of this class read presenter->asked() and
        // not alerts->asked().
        presenter = std::make_shared<ReleasingPresenter>(std::move(answers));
        tl::setAlertPresenter(presenter);
        // The gated sequence has to be in place before the render starts, or the worker could run
        // through without stopping.
        matrix.setSequenceImage(gate);
        matrix.setUseRenderingSequence(true);
        controller->perform(tl::TLCommand::renderMosaic);
        ASSERT_TRUE(matrix.workerIsRunning());
        ASSERT_TRUE(controller->enableState().busy());
    }
    void TearDown() override {
        // The gate opens first because waitForWorker would otherwise never return when a test
        // ended early with the worker still held. The base class is torn down only after the join.
        gate->open();
        matrix.waitForWorker();
        QuestionFlows::TearDown();
    }
    std::shared_ptr<ReleasingPresenter> presenter;
    std::shared_ptr<GatedSequence> gate = std::make_shared<GatedSequence>();
};

TEST_F(QuitDuringRender, StopsAndJoinsTheWorkerFirst) {
    // The first answer is for Stop and Quit, the second for the save question that follows.
    startBlockedRender({kAlertDefaultReturn, kAlertOtherReturn});
    presenter->onAsk = [this] { gate->open(); };
    EXPECT_TRUE(controller->applicationShouldTerminate());
    // Checked before any drain: the worker has been joined and the busy state cleared by the time
    // the call returns.
    EXPECT_FALSE(matrix.workerIsRunning());
    EXPECT_FALSE(controller->enableState().busy());
    ASSERT_EQ(presenter->asked().size(), 2u);
    EXPECT_EQ(presenter->asked()[0].defaultButton, "Stop and Quit");
    // The render changed the project: the save question followed, answered "Don't Save".
    EXPECT_EQ(presenter->asked()[1].otherButton, "Don't Save");
    dispatcher.drain();  // the worker's own notices arrive late and change nothing
    EXPECT_FALSE(controller->enableState().busy());
}

TEST_F(QuitDuringRender, CanBeCancelledAndTheRenderGoesOn) {
    // One Cancel for the quit and one for the window. The gate stays shut through both, so the
    // render is still running when the busy state is checked.
    startBlockedRender({kAlertAlternateReturn, kAlertAlternateReturn});
    EXPECT_FALSE(controller->applicationShouldTerminate());
    EXPECT_FALSE(controller->windowShouldClose());
    EXPECT_TRUE(controller->enableState().busy());
    gate->open();
    matrix.waitForWorker();
    dispatcher.drain();
    EXPECT_FALSE(controller->enableState().busy());
    EXPECT_TRUE(controller->isCommandEnabled(tl::TLCommand::openLibFile));
}

// A floating panel that follows the controller: its edits are off while any job runs.
struct ListeningPanel {
    // The listener keeps this object's address, so a panel must stay where it was built and must
    // not be copied.
    ListeningPanel(tl::TLController& c) : controller(c) {
        token = c.addEnableStateListener([this] {
            enabled = !controller.isBusy();
            ++calls;
        });
    }
    // Unregisters before the fields go, since a later notice would write into a dead object. The
    // controller has to outlive the panel.
    ~ListeningPanel() { controller.removeEnableStateListener(token); }
    tl::TLController& controller;
    tl::TLController::ListenerToken token = 0;
    bool enabled = true;
    int calls = 0;
};

TEST_F(QuitDuringRender, TwoListeningViewsAreDisabledWhileTheRenderRuns) {
    // Held as optionals so that the second can be destroyed in the middle of the test; emplace
    // builds each one in its final place.
    std::optional<ListeningPanel> first, second;
    first.emplace(*controller);
    second.emplace(*controller);
    startBlockedRender({});
    EXPECT_FALSE(first->enabled);
    EXPECT_FALSE(second->enabled);
    gate->open();
    matrix.waitForWorker();
    dispatcher.drain();
    EXPECT_TRUE(first->enabled);
    EXPECT_TRUE(second->enabled);
    // A removed view hears nothing more.
    second.reset();
    // Counting starts afresh, so the calls seen below come from the selection command and not from
    // the render.
    first->calls = 0;
    controller->perform(tl::TLCommand::selectAllCells);
    EXPECT_GT(first->calls, 0);
}

TEST_F(QuitDuringRender, AJobOfAPanelCountsAsBusyAndIsJoinedOnQuit) {
    startBlockedRender({kAlertDefaultReturn, kAlertOtherReturn});
    presenter->onAsk = [this] { gate->open(); };
    ListeningPanel panel(*controller);
    // A panel's own job (its thread here is the test's): marked running, then stopped and joined.
    int stops = 0, joins = 0;
    // The first callback asks the job to stop and the second waits for its end. Both only count
    // here, as no thread stands behind the job.
    const auto id = controller->jobs().add({"Batch", nullptr, [&] { ++stops; }, [&] { ++joins; }});
    controller->jobs().setRunning(id, true);
    EXPECT_TRUE(controller->isBusy());
    EXPECT_TRUE(controller->applicationShouldTerminate());
    // One call each: the quit must neither skip the panel's job nor stop it twice.
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(joins, 1);
    EXPECT_FALSE(controller->isBusy());
    EXPECT_TRUE(panel.enabled);
    // The callbacks refer to the local counters, so the job leaves the registry before they go out
    // of scope.
    controller->jobs().remove(id);
}

TEST_F(QuestionFlows, QuitWhileAnotherJobRunsNamesIt) {
    int stops = 0, joins = 0;
    const auto id = controller->jobs().add({"Library making", nullptr, [&] { ++stops; }, [&] { ++joins; }});
    controller->jobs().setRunning(id, true);
    // Cancel keeps the job on the quit. Closing the window then takes two answers: stop the job,
    // and confirm Close and Quit.
    alerts->setAnswers({kAlertAlternateReturn, kAlertDefaultReturn, kAlertDefaultReturn});
    EXPECT_FALSE(controller->applicationShouldTerminate());
    // Cancelling must not touch the job: no stop has been sent and it still counts as running.
    EXPECT_EQ(stops, 0);
    EXPECT_TRUE(controller->isBusy());
    EXPECT_TRUE(controller->windowShouldClose());
    EXPECT_EQ(askedMessages(), (std::vector<std::string>{"Library making is still running. Stop it and quit?",
                                                         "Library making is still running. Stop it and quit?",
                                                         "Close and Quit Tilvane-Video?"}));
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(joins, 1);
    EXPECT_FALSE(controller->isBusy());
    controller->jobs().remove(id);
}

TEST_F(QuestionFlows, ALibraryThatCanNotBeReadIsNamedInAnAlertAndTheOpenOneStays) {
    const std::string good = openLibrary();
    const std::string foreign = dir.file("Holiday.tlvlib");
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // controller reads it.
    std::ofstream(foreign) << "not a library at all";
    struct Case {
        std::string path;
        std::string reason;
    };
    // One file exists with foreign content, the other was never created, so each gets its own
    // reason in the alert.
    const Case cases[] = {
        {foreign, "The file is damaged, cut short, too large, or not a Tilvane library file."},
        {dir.file("Gone.tlvlib"), "There is no such file."},
    };
    for (const Case& c : cases) {
        alerts->setAnswers({kAlertDefaultReturn});
        // The log of questions grows from round to round, so each case is measured against its own
        // start.
        const size_t before = alerts->asked().size();
        EXPECT_FALSE(controller->applicationOpenFile(c.path));
        dispatcher.drain();
        ASSERT_EQ(alerts->asked().size(), before + 1);
        EXPECT_EQ(alerts->asked().back().messageText, "The library could not be opened.");
        EXPECT_EQ(alerts->asked().back().informativeText, c.path + "\n\n" + c.reason + " The open library stays as it was.");
        // The name is still that of the first library, which shows that a failed open does not
        // replace it.
        EXPECT_EQ(matrix.libraryName(), good);
    }
}

} // namespace
} // namespace tltest
