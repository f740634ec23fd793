// The video scenarios of the output sheet: blocks, swap, history, the queue with its table and its
// editing copy, the queue file (and hostile files), and the chaining of time offsets.
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "engine/TLLimits.h"
#include "output/OutputTestSupport.h"
#include "output/TLOutputSetup.h"
#include "output/TLVideoScenarios.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"

using namespace tl;
using namespace tltest;
namespace fs = std::filesystem;

namespace {

// Drives one TLVideoScenarios, which works on the settings, queue and history held by a
// TLOutputSetup over a 40 x 3 matrix. Selecting a row with tableViewSelectionDidChange() copies
// that line into editing(); commands such as moving or removing act on the selected row, and
// updateEditedRecChanges() writes the copy back. For that reason the tests fill queue() first,
// select second and edit last. Helpers build lines, reduce a queue to its names or offsets, and
// take an archive apart to make damaged variants that the loader has to refuse.
class VideoScenariosTest : public MatrixTestBase {
protected:
    void SetUp() override {
        MatrixTestBase::SetUp();
        panels = std::make_shared<ScriptedFilePanelPresenter>();
        setFilePanelPresenter(panels);
        defaults = std::make_unique<UserDefaults>(dir.file("settings.plist"));
        makeColouredMosaic(matrix, 40, 3);
        dispatcher.drain();
        setup = std::make_unique<TLOutputSetup>(matrix, *defaults);
        scenarios = std::make_unique<TLVideoScenarios>(*setup);
        scenarios->setReloadTable([this] { ++reloads; });
    }
    void TearDown() override {
        // The scenarios go first because they refer to the setup. The worker is not stopped here,
        // so a test that starts an export has to end it itself.
        scenarios.reset();
        setup.reset();
        setFilePanelPresenter(nullptr);
        MatrixTestBase::TearDown();
    }
    std::vector<TLVScenarioRecPtr>& queue() { return setup->activeQueue(); }
    TempDir dir;
    std::shared_ptr<ScriptedFilePanelPresenter> panels;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<TLOutputSetup> setup;
    std::unique_ptr<TLVideoScenarios> scenarios;
    int reloads = 0;
};

// A line of the given durations and offset, named for its project.
TLVScenarioRecPtr line(const std::string& project, double start, double transition, double end, double offset = 0) {
    auto r = std::make_shared<TLVScenarioRec>();
    r->setProjectInUse(project);
    r->setFps(25);
    r->setBeginingDuration(start);
    r->setTransitionDuration(transition);
    r->setEndingDuration(end);
    r->setTimeOffset(offset);
    r->setEndingRight(3);
    r->setEndingTop(2);
    return r;
}

std::vector<std::string> projects(const std::vector<TLVScenarioRecPtr>& q) {
    std::vector<std::string> out;
    for (const auto& r : q) out.push_back(r->projectInUse());
    return out;
}

std::vector<double> offsets(const std::vector<TLVScenarioRecPtr>& q) {
    std::vector<double> out;
    for (const auto& r : q) out.push_back(r->timeOffset());
    return out;
}

// An archive rebuilt at the property-list level, for hostile variants of a good one.
Bytes editArchive(const Bytes& archive, const std::function<void(plist_t objects, uint64_t rootRef)>& edit) {
    plist_t root = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(archive.data()), uint32_t(archive.size()), &root);
    // An archive that does not parse gives empty bytes, which the test asserts against, so a
    // helper that failed cannot pass as a refused file.
    if (!root) return {};
    uint64_t rootRef = 0;
    // The archive's $top names its root by an index into the $objects array. The edit gets both,
    // since references between archived objects are such indexes.
    plist_get_uid_val(plist_dict_get_item(plist_dict_get_item(root, "$top"), "root"), &rootRef);
    edit(plist_dict_get_item(root, "$objects"), rootRef);
    char* buf = nullptr;
    uint32_t len = 0;
    plist_to_bin(root, &buf, &len);
    Bytes out(reinterpret_cast<uint8_t*>(buf), reinterpret_cast<uint8_t*>(buf) + len);
    plist_to_bin_free(buf);
    plist_free(root);
    return out;
}

// The first archived object that is a dictionary holding key.
plist_t objectWithKey(plist_t objects, const char* key) {
    for (uint32_t i = 0; i < plist_array_get_size(objects); ++i) {
        plist_t o = plist_array_get_item(objects, i);
        // The node still belongs to the array, so it is valid only while the tree lives and must
        // not be freed by the caller.
        if (plist_get_node_type(o) == PLIST_DICT && plist_dict_get_item(o, key)) return o;
    }
    return nullptr;
}

void writeBytes(const std::string& path, const Bytes& b) {
    // The stream is a temporary, so the file is flushed and closed when the statement ends and can
    // be read right after.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

} // namespace

TEST_F(VideoScenariosTest, SynchronisingChainsOffsetsInDoublePrecision) {
    struct Case {
        const char* name;
        int row;
        bool down;
        std::vector<double> expected;
    };
    // Lines of 2 + 6 + 2 s; line 2 (row 1) gets the editing offset 30.
    const Case cases[] = {
        {"down from row 1", 1, true, {0, 30, 40}},
        {"up from row 1", 1, false, {20, 30, 0}},
        {"up from row 0", 0, false, {0, 0, 0}},
        {"down from the last row", 2, true, {0, 0, 0}},
        {"no selection", -1, true, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        queue() = {line("/p/a", 1, 0.5, 0.5), line("/p/b", 1, 0.5, 0.5), line("/p/c", 1, 0.5, 0.5)};
        for (auto& r : queue()) {
            r->setBeginingDuration(2);
            r->setTransitionDuration(6);
            r->setEndingDuration(2);
        }
        scenarios->tableViewSelectionDidChange(c.row);
        // Set after the selection, because selecting a row loads that line's own offset into the
        // editing copy.
        scenarios->editing().editingInitialOffset = 30;
        // Down from row 1 stores 30 there and gives row 2 the end of that line, 30 + 10 = 40. Up
        // also stores 30 but places row 0 so that it ends there, 30 - 10 = 20. With no row in the
        // chosen direction, or none selected, nothing is written, not even the edited offset.
        c.down ? scenarios->synchronizeAllDown() : scenarios->synchronizeAllUp();
        EXPECT_EQ(offsets(queue()), c.expected) << c.name;
    }
    // Tenths that single precision would blur: 0.1 s lines from 1/3.
    queue() = {line("/p/a", 0.1, 0.1, 0.1), line("/p/b", 0.1, 0.1, 0.1), line("/p/c", 0.1, 0.1, 0.1)};
    scenarios->tableViewSelectionDidChange(0);
    scenarios->editing().editingInitialOffset = 1.0 / 3;
    scenarios->synchronizeAllDown();
    // Compared exactly, so the sum is grouped as the chain adds it: a line's length first, then
    // that length onto the previous offset. Adding the tenths one by one could give another last
    // bit.
    EXPECT_EQ(queue()[2]->timeOffset(), 1.0 / 3 + (0.1 + 0.1 + 0.1) + (0.1 + 0.1 + 0.1));
}

TEST_F(VideoScenariosTest, MovingRemovingAndClearingFollowTheSelection) {
    struct Case {
        const char* name;
        int row;
        void (TLVideoScenarios::*command)();
        std::vector<std::string> expected;
        int selectedAfter;
    };
    // A move takes the selection along with its line, and a move past either end changes nothing.
    // Removing or clearing leaves no row selected, so a repeated remove does not take out the line
    // that slid into the gap.
    const Case cases[] = {
        {"up from 1", 1, &TLVideoScenarios::moveUpInQueue, {"b", "a", "c"}, 0},
        {"up from 0", 0, &TLVideoScenarios::moveUpInQueue, {"a", "b", "c"}, 0},
        {"down from 1", 1, &TLVideoScenarios::moveDownInQueue, {"a", "c", "b"}, 2},
        {"down from the last", 2, &TLVideoScenarios::moveDownInQueue, {"a", "b", "c"}, 2},
        {"remove 1", 1, &TLVideoScenarios::removeLineFromQueue, {"a", "c"}, -1},
        {"up without selection", -1, &TLVideoScenarios::moveUpInQueue, {"a", "b", "c"}, -1},
        {"down without selection", -1, &TLVideoScenarios::moveDownInQueue, {"a", "b", "c"}, -1},
        {"remove without selection", -1, &TLVideoScenarios::removeLineFromQueue, {"a", "b", "c"}, -1},
        {"clear", 1, &TLVideoScenarios::clearQueue, {}, -1},
    };
    for (const Case& c : cases) {
        queue() = {line("a", 1, 1, 1), line("b", 2, 2, 2), line("c", 3, 3, 3)};
        scenarios->tableViewSelectionDidChange(c.row);
        (scenarios.get()->*c.command)();
        EXPECT_EQ(projects(queue()), c.expected) << c.name;
        EXPECT_EQ(scenarios->selectedRow(), c.selectedAfter) << c.name;
        EXPECT_EQ(scenarios->editingTabShown(), c.selectedAfter >= 0) << c.name;
        // The editing copy shows the line that is selected now.
        if (c.selectedAfter >= 0) {
            // After moving b up from row 1, for instance, row 0 holds b and the copy must show its
            // 2 s. A copy still taken from row 1 would show the 1 s of a.
            EXPECT_EQ(scenarios->editing().editingBeginningDuration,
                      queue()[size_t(c.selectedAfter)]->beginingDuration())
                << c.name;
        }
    }
}

TEST_F(VideoScenariosTest, TableRowsShowTheirProjectOnlyWhenProjectsAreReloaded) {
    queue() = {line("/p/trip.tlvproj", 2, 6, 2)};
    EXPECT_EQ(scenarios->numberOfRowsInTableView(), 1u);
    EXPECT_EQ(scenarios->objectValueForRow(0), queue()[0]->descriptionForTableWithLoading(false));
    reloads = 0;
    scenarios->setReLoadProjectsInQueue(true);
    EXPECT_EQ(reloads, 1);
    // The twenty characters are 6 for "Load: ", 12 for the file name without its folder, the line
    // break, and the first letter of what follows.
    EXPECT_EQ(scenarios->objectValueForRow(0).substr(0, 20), "Load: trip.tlvproj\nO");
    // A row past the end gives an empty text instead of reading outside the queue.
    EXPECT_EQ(scenarios->objectValueForRow(1), "");
}

TEST_F(VideoScenariosTest, AddingNeedsANamedProjectAndCopiesTheVideoFields) {
    auto& s = setup->settings();
    s.video().framesPerSecond = 29.97;
    s.video().beginningDuration = 3;
    s.beginningBlock() = {4, 1, 6, 2};
    EXPECT_FALSE(scenarios->addSequenceToQueue());
    ASSERT_EQ(alerts->asked().size(), 1u);
    EXPECT_EQ(alerts->asked()[0].messageText, "Project is not saved!\nPlease save the project.");
    EXPECT_EQ(alerts->asked()[0].informativeText,
              "To save the project you will need to close output setup panel\n\nPlease don't worry, when you re-open "
              "output setup panel again after saving, all changes and setting that you have made will remain intact.");
    EXPECT_EQ(alerts->asked()[0].defaultButton, "OK");
    EXPECT_TRUE(queue().empty());

    matrix.setProjectName(std::string("/p/trip.tlvproj"));
    EXPECT_TRUE(scenarios->addSequenceToQueue());
    ASSERT_EQ(queue().size(), 1u);
    EXPECT_EQ(queue()[0]->projectInUse(), "/p/trip.tlvproj");
    EXPECT_EQ(queue()[0]->fps(), 29);  // truncated, not rounded
    EXPECT_EQ(queue()[0]->beginingDuration(), 3);
    EXPECT_EQ(queue()[0]->beginingLeft(), 4);
    EXPECT_EQ(queue()[0]->beginingTop(), 2);
}

TEST_F(VideoScenariosTest, BlocksFromTheMatrixSelection) {
    // A rectangle has an origin and a size, a block inclusive edges: columns 4 to 4 + 3 - 1 = 6,
    // rows 1 to 1 + 2 - 1 = 2. A width of 0 covers no cell and gives no block.
    EXPECT_EQ(blockFromSelection(makeRect(4, 1, 3, 2)), (TLCellBlock{4, 1, 6, 2}));
    EXPECT_EQ(blockFromSelection(makeRect(4, 1, 0, 2)), std::nullopt);
    auto& s = setup->settings();
    s.beginningBlock() = {0, 0, 1, 1};
    scenarios->useMatrixSelectionForStart();  // nothing selected
    EXPECT_EQ(s.beginningBlock(), (TLCellBlock{0, 0, 1, 1}));
    matrix.selectRectangle(makeRect(4, 1, 3, 2));
    scenarios->useMatrixSelectionForEnd();
    EXPECT_EQ(s.endingBlock(), (TLCellBlock{4, 1, 6, 2}));
    EXPECT_EQ(s.beginningBlock(), (TLCellBlock{0, 0, 1, 1}));
}

TEST_F(VideoScenariosTest, SelectorRequestsAndOKCopyOnlyIntoTheirQuadruple) {
    auto& s = setup->settings();
    // A top of -1 marks an edge that is not set. One such edge is enough for the selector to open
    // without a block to preselect, while the complete ending block is passed on.
    s.beginningBlock() = {1, 0, 2, -1};
    s.endingBlock() = {3, 1, 5, 2};
    EXPECT_EQ(scenarios->showRSBeginPanel(), (TLRectangleSelectorRequest{1, "Select Starting Location", std::nullopt}));
    EXPECT_EQ(scenarios->showRSEndPanel(),
              (TLRectangleSelectorRequest{2, "Select Ending Location", TLCellBlock{3, 1, 5, 2}}));
    EXPECT_EQ(scenarios->showRSEditBeginPanel().title, "Select Starting Location");
    EXPECT_EQ(scenarios->showRSEditEndPanel().timePosition, 4);

    queue() = {line("a", 1, 1, 1)};
    scenarios->tableViewSelectionDidChange(0);
    const TLCellBlock editEndBefore = scenarios->editing().editingEnding();
    // The number that comes back with the block says where it goes: 1 and 2 are the start and end
    // in the settings, 3 and 4 those of the editing copy. Here only the editing start may change.
    EXPECT_EQ(scenarios->theRectangleSelectorSheetOK(3, TLCellBlock{7, 1, 9, 2}), 1);
    EXPECT_EQ(scenarios->editing().editingBeginning(), (TLCellBlock{7, 1, 9, 2}));
    EXPECT_EQ(scenarios->editing().editingEnding(), editEndBefore);
    EXPECT_EQ(s.beginningBlock(), (TLCellBlock{1, 0, 2, -1}));
    EXPECT_EQ(s.endingBlock(), (TLCellBlock{3, 1, 5, 2}));
    EXPECT_TRUE(scenarios->updateScenarioRecEnabled());
    // 7 matches no target: the sheet still ends with 1, but the block is copied nowhere.
    EXPECT_EQ(scenarios->theRectangleSelectorSheetOK(7, TLCellBlock{0, 0, 0, 0}), 1);
    EXPECT_EQ(scenarios->theRectangleSelectorSheetCancel(), 0);
    EXPECT_EQ(s.beginningBlock(), (TLCellBlock{1, 0, 2, -1}));
    // The cell index 7 is shown as 8, since the displayed text counts from one.
    EXPECT_EQ(eiText(scenarios->editing().editingBeginningLeft), "8");
}

TEST_F(VideoScenariosTest, LoadingClampsToTheGridAndSwapMirrorsTheEasing) {
    auto rec = line("a", 2, 6, 3);
    rec->setBeginingRight(45);  // the grid has 40 columns and 3 rows
    rec->setBeginingTop(3);
    rec->setEndingLeft(-1);
    rec->setEndingRight(39);
    rec->setBeginingCorrection(0.25);
    rec->setEndingBlending(0.75);
    rec->setTransitionType(1);
    scenarios->loadScenario(*rec, false);
    auto& s = setup->settings();
    // 45 and 3 lie past the grid and are pulled back to its last column, 39, and last row, 2. The
    // -1 below stays, because it means unset and not a cell before the first.
    EXPECT_EQ(s.beginningBlock(), (TLCellBlock{0, 0, 39, 2}));
    EXPECT_EQ(s.endingBlock(), (TLCellBlock{-1, 0, 39, 2}));

    scenarios->swapStartAndEnd();
    const auto& v = s.video();
    EXPECT_EQ(v.transitionSpeedType, 2);
    EXPECT_EQ(v.beginningDuration, 3);
    EXPECT_EQ(v.endingDuration, 2);
    EXPECT_EQ(s.beginningBlock(), (TLCellBlock{-1, 0, 39, 2}));
    EXPECT_EQ(s.endingBlock(), (TLCellBlock{0, 0, 39, 2}));
    EXPECT_EQ(v.endingCorrection, 0.25);
    EXPECT_EQ(v.beginningBlending, 0.75);
    // This 0 came from the ending correction, which the record left unset. A swap that copied one
    // way only would leave 0.25 on both sides.
    EXPECT_EQ(v.beginningCorrection, 0);
}

TEST_F(VideoScenariosTest, HistoryKeepsOneEntryPerScenarioAndProject) {
    matrix.setProjectName(std::string("/p/a.tlvproj"));
    setup->settings().video().beginningDuration = 4;
    scenarios->saveSequenceToUsed();
    scenarios->saveSequenceToUsed();
    EXPECT_EQ(setup->usedScenarios().size(), 1u);
    matrix.setProjectName(std::string("/p/b.tlvproj"));
    TLVScenarioRec current;
    scenarios->fillScenarioRec(current);
    // Same settings, another project: found only when projects need not match.
    EXPECT_EQ(scenarios->locateRec(current, setup->usedScenarios(), true), -1);
    EXPECT_EQ(scenarios->locateRec(current, setup->usedScenarios(), false), 0);
    scenarios->saveSequenceToUsed();
    setup->settings().video().beginningDuration = 5;
    scenarios->saveSequenceToUsed();
    // The entries are b with 5 s, b with 4 s and a with 4 s: a change of either the project or a
    // setting makes a new entry, while saving the same scenario twice did not.
    EXPECT_EQ(projects(setup->usedScenarios()),
              (std::vector<std::string>{"/p/b.tlvproj", "/p/b.tlvproj", "/p/a.tlvproj"}));
    EXPECT_EQ(setup->usedScenarios()[0]->beginingDuration(), 5);  // newest first
}

TEST_F(VideoScenariosTest, EditingACopyEnablesUpdateOnlyWhenItDiffers) {
    queue() = {line("a", 1, 1, 1), line("b", 2, 2, 2)};
    EXPECT_FALSE(scenarios->checkEditedRecChanged());
    scenarios->tableViewSelectionDidChange(1);
    EXPECT_FALSE(scenarios->checkEditedRecChanged());
    scenarios->editing().editingFramesPerSecond = 25.9;  // still 25 frames in the record
    EXPECT_FALSE(scenarios->checkEditedRecChanged());
    scenarios->editing().editingEndingTop = 1;
    EXPECT_TRUE(scenarios->checkEditedRecChanged());
    EXPECT_TRUE(scenarios->updateScenarioRecEnabled());
    reloads = 0;
    // Writes the copy into the selected line only. The project is not taken from the copy, so b
    // keeps its own, and updating is disabled again because copy and line now agree.
    scenarios->updateEditedRecChanges();
    EXPECT_EQ(queue()[1]->endingTop(), 1);
    EXPECT_EQ(queue()[1]->projectInUse(), "b");
    EXPECT_EQ(queue()[0]->endingTop(), 2);
    EXPECT_FALSE(scenarios->updateScenarioRecEnabled());
    EXPECT_EQ(reloads, 1);
    scenarios->tableViewSelectionDidChange(-1);
    EXPECT_FALSE(scenarios->editingTabShown());
    EXPECT_FALSE(scenarios->updateScenarioRecEnabled());
}

TEST_F(VideoScenariosTest, QueueCommandsWaitWhileAnExportRuns) {
    queue() = {line("a", 1, 1, 1), line("b", 2, 2, 2)};
    matrix.setProjectName(std::string("/p/a.tlvproj"));
    scenarios->tableViewSelectionDidChange(1);
    // A differing edit is left pending, so updateEditedRecChanges() would have something to write
    // if it were not held back.
    scenarios->editing().editingEndingTop = 0;
    // A queue export with two lines: it runs until both lines ended.
    panels->setAnswers({dir.file("out.tlframes")});
    ASSERT_TRUE(setup->exportToMovieQueue());
    ASSERT_TRUE(setup->exportRunning());
    EXPECT_FALSE(scenarios->queueCommandsEnabled());
    const auto before = projects(queue());
    // The commands are called directly, past any disabled control, and each has to do nothing by
    // itself: changing the queue now would move lines under the running export.
    scenarios->moveUpInQueue();
    scenarios->removeLineFromQueue();
    scenarios->updateEditedRecChanges();
    scenarios->synchronizeAllUp();
    scenarios->clearQueue();
    EXPECT_FALSE(scenarios->addSequenceToQueue());
    scenarios->saveSequenceToUsed();
    EXPECT_EQ(projects(queue()), before);
    EXPECT_EQ(queue()[1]->endingTop(), 2);
    EXPECT_TRUE(setup->usedScenarios().empty());
    // The fixture does not stop the worker, so the export is ended here: stop, wait, then handle
    // what was posted, all before the setup is destroyed.
    matrix.setStopRendering(true);
    matrix.waitForWorker();
    dispatcher.drain();
    setup->stopExport();
}

TEST_F(VideoScenariosTest, QueueFileRoundTripAndItsPanels) {
    // Each offset is the previous one plus the previous line's length: 0.5 + 6 = 6.5 and 6.5 + 10
    // = 16.5. Quarters and halves are exact in binary, so the file has no rounding to excuse.
    queue() = {line("/p/a", 1, 2, 3, 0.5), line("/p/b", 2, 6, 2, 6.5), line("/p/c", 0.25, 0.5, 0.75, 16.5)};
    queue()[1]->setBeginingLeft(4);
    queue()[1]->setTransitionType(3);
    const std::string path = dir.file("trip.tlvque");
    panels->setAnswers({path, path});
    ASSERT_TRUE(scenarios->saveQueueToFile());
    // This copies the pointers, so the records live on for the comparison when the queue is
    // cleared.
    const auto saved = queue();
    scenarios->clearQueue();
    ASSERT_TRUE(queue().empty());
    ASSERT_TRUE(scenarios->loadQueueFromFile());
    ASSERT_EQ(queue().size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(queue()[i]->compare(*saved[i]), 1) << i;
    EXPECT_TRUE(alerts->asked().empty());
    ASSERT_EQ(panels->asked().size(), 2u);
    EXPECT_EQ(panels->asked()[0].title, "Save Tilvane Video Queue");
    EXPECT_EQ(panels->asked()[0].allowedFileTypes, std::vector<std::string>{"tlvque"});
    EXPECT_TRUE(panels->asked()[0].canCreateDirectories);
    EXPECT_FALSE(panels->asked()[0].allowsOtherFileTypes);
    EXPECT_EQ(panels->asked()[1].title, "Load Tilvane Video Queue");
    EXPECT_FALSE(panels->asked()[1].canCreateDirectories);
    EXPECT_FALSE(panels->asked()[1].canChooseDirectories);
    // The file is the same archive that the stored queue holds.
    EXPECT_EQ(readFile(path), TLVScenarioRec::archivedQueue(saved));

    // A failed write is reported and leaves no file behind.
    const std::string blocked = dir.file("no/such/folder/x.tlvque");
    panels->setAnswers({blocked});
    EXPECT_FALSE(scenarios->saveQueueToFile());
    ASSERT_EQ(alerts->asked().size(), 1u);
    EXPECT_EQ(alerts->asked()[0].messageText, "The queue could not be saved.");
    EXPECT_EQ(alerts->asked()[0].informativeText,
              "The file\n" + blocked + "\ncould not be written. The folder " + dir.file("no/such/folder") +
                  " does not exist.");
    EXPECT_FALSE(fs::exists(blocked));
}

TEST_F(VideoScenariosTest, HostileQueueFilesLeaveAnEmptyQueueAndAnAlert) {
    const Bytes good = TLVScenarioRec::archivedQueue({line("/p/a", 1, 1, 1), line("/p/b", 2, 2, 2), line("/p/c", 3, 3, 3)});
    // The undamaged archive has to load, or the refusals below would prove nothing.
    ASSERT_TRUE(queueFromArchivedData(good.data(), good.size()));
    // Our own archiver writes any 64-bit cell; the reader must not take every one.
    auto setCell = [](int64_t v) {
        auto r = line("/p/a", 1, 1, 1);
        r->setBeginingLeft(v);
        return TLVScenarioRec::archivedQueue({r, line("/p/b", 2, 2, 2)});
    };
    // The cases fail at different depths: bytes that do not parse, archives whose root is no
    // queue, references that loop or lead nowhere, values of the wrong type, and well-formed lines
    // whose numbers lie outside the limits. 1 << 31 is 2147483648, one more than a signed 32-bit
    // integer holds.
    std::vector<std::pair<std::string, Bytes>> cases = {
        {"truncated", Bytes(good.begin(), good.begin() + long(good.size() / 2))},
        {"damaged", [&] {
             Bytes b = good;
             // Starts behind the 8 bytes of the bplist00 header, so the file still looks like a
             // binary property list and the damage is met further in.
             for (size_t i = 8; i < b.size(); i += 7) b[i] ^= 0x5A;
             return b;
         }()},
        {"foreign: a text", Bytes{'q', 'u', 'e', 'u', 'e', '\n'}},
        {"foreign: an archived string", KeyedArchiver::archivedDataWithRootString(std::string("queue"))},
        {"a cyclic archive", editArchive(good, [](plist_t objects, uint64_t rootRef) {
             plist_t list = plist_dict_get_item(plist_array_get_item(objects, uint32_t(rootRef)), "NS.objects");
             // The list gets its own index as one more element, so a reader that followed
             // references without a check would never come back.
             plist_array_append_item(list, plist_new_uid(rootRef));
         })},
        {"a string where a number belongs", editArchive(good, [](plist_t objects, uint64_t) {
             plist_dict_set_item(objectWithKey(objects, "timeOffset"), "timeOffset", plist_new_string("12"));
         })},
        {"a number where a string belongs", editArchive(good, [](plist_t objects, uint64_t) {
             plist_dict_set_item(objectWithKey(objects, "projectInUse"), "projectInUse", plist_new_uid(0x7fff));
         })},
        {"a cell of INT64_MAX", setCell(std::numeric_limits<int64_t>::max())},
        {"a cell of -2", setCell(-2)},
        {"a cell past 32 bits", setCell(int64_t(1) << 31)},
        {"a huge count", [] {
             std::vector<TLVScenarioRecPtr> many(kMaxQueueLines + 1, std::make_shared<TLVScenarioRec>());
             return TLVScenarioRec::archivedQueue(many);
         }()},
    };
    int n = 0;
    for (const auto& [name, bytes] : cases) {
        ASSERT_FALSE(bytes.empty()) << name;
        const std::string path = dir.file("bad" + std::to_string(n++) + ".tlvque");
        writeBytes(path, bytes);
        // An old line and a selection are put in first, so that an emptied queue and a row of -1
        // can be told from a load that did nothing.
        queue() = {line("/p/old", 1, 1, 1)};
        scenarios->tableViewSelectionDidChange(0);
        panels->setAnswers({path});
        LogCapture log;
        EXPECT_FALSE(scenarios->loadQueueFromFile()) << name;
        EXPECT_TRUE(queue().empty()) << name;
        EXPECT_EQ(scenarios->selectedRow(), -1) << name;
        ASSERT_FALSE(alerts->asked().empty()) << name;
        EXPECT_EQ(alerts->asked().back().messageText, "The queue could not be loaded.") << name;
        EXPECT_EQ(alerts->asked().back().informativeText,
                  "The file\n" + path + "\nis not a Tilvane Video queue, or it is damaged. The queue is now empty.")
            << name;
    }
    // A cell of -1 (unset) and the last cell of the largest grid are accepted.
    for (int64_t v : {int64_t(-1), kMaxGridCells - 1}) {
        const Bytes b = setCell(v);
        auto q = queueFromArchivedData(b.data(), b.size());
        ASSERT_TRUE(q) << v;
        EXPECT_EQ((*q)[0]->beginingLeft(), v);
    }
    // The stored queue is read by the same rules.
    const Bytes hostile = setCell(std::numeric_limits<int64_t>::max());
    // A refused queue must not take the history with it: the two lists are read separately, and
    // the good one keeps its three lines.
    defaults->setObject(PlistValue(hostile), "TLVLastUsedQueueArray");
    defaults->setObject(PlistValue(good), "TLLastUsedScenariosArray");
    TLOutputSetup again(matrix, *defaults);
    EXPECT_TRUE(again.activeQueue().empty());
    EXPECT_EQ(again.usedScenarios().size(), 3u);
}
