// The library job's flow with stand-in tile makers: order, counting, stop, failures and the end.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>

#include "library/NewLibraryTestSupport.h"
#include "platform/foundation/Log.h"

using namespace tl;
namespace fs = std::filesystem;

namespace {

// Clips whose frame count is written in their name ("x_<frames>.tlvclp", 25 frames a second);
// every frame tile is flat with red = frame number mod 256; pictures named "red" are red, "broken"
// ones give nothing.
struct StandInMakers {
    // Atomic because the job may call clipFrame from several threads while the test reads the
    // count.
    std::atomic<int> frameCalls{0};
    // Runs inside clipFrame, on whichever thread samples the frame. It must be set or cleared
    // while no job is running.
    std::function<void()> onFrame;

    // The clipFrame maker captures this, so the object has to stay at its address for as long as
    // the returned makers are in use.
    TLLibraryTileMakers makers() {
        TLLibraryTileMakers m;
        m.videoProperties = [](const std::string& path) {
            TLClipProperties p;
            const std::string name = fs::path(path).stem().string();
            const auto us = name.rfind('_');
            // "b_550" gives 550. The text after the last underscore must start with a number, or
            // std::stoll throws. A name without an underscore leaves timeValue as it was
            // constructed.
            if (us != std::string::npos) p.timeValue = std::stoll(name.substr(us + 1));
            // A clip without frames also gets time scale 0, for which no schedule is made.
            p.timeScale = p.timeValue ? 25 : 0;
            return p;
        };
        m.clipFrame = [this](const std::string&, const TLLibraryTileSettings& s, TimePair t, int& rw, int& rh) {
            ++frameCalls;
            if (onFrame) onFrame();
            rw = 640;
            rh = 480;
            // The tile height follows the ratio in whole numbers: 3 x 24 / 4 = 18 with the
            // fixture's settings.
            const int h = s.newRatioY * s.thumbWidth() / s.newRatioX;
            // The red value tells which frame a tile came from, up to the wrap at 256: frame 150
            // gives 150, frame 400 gives 144.
            return tltest::solidPicture(s.thumbWidth(), h, 255, uint8_t(t.timeValue % 256), 0, 0);
        };
        m.picture = [](const std::string& path, const TLLibraryTileSettings& s, int& rw, int& rh) -> PicturePtr {
            // Returns before rw and rh are set, so the job must not rely on them when there is no
            // picture.
            if (path.find("broken") != std::string::npos) return nullptr;
            rw = 300;
            rh = 200;
            const int h = s.newRatioY * s.thumbWidth() / s.newRatioX;
            return tltest::solidPicture(s.thumbWidth(), h, 255, 255, 0, 0);
        };
        // The crop is the whole source picture, which keeps rectangles out of these tests.
        m.cropRect = [](const TLLibraryTileSettings&, int rw, int rh) { return makeRect(0, 0, rw, rh); };
        return m;
    }
};

// Runs the real job on makers that decode nothing, so source files need no content beyond their
// names. The clip sampling stays at its default of 6, 10 and 6 seconds: first frame 150, then
// steps of 250, with 150 frames left at the end.
class NewLibraryJob : public tltest::NewLibraryTestBase {
protected:
    void SetUp() override {
        NewLibraryTestBase::SetUp();
        lib->setTileMakers(standIn.makers());
        TLLibraryTileSettings s;
        s.newRatioX = 4;
        s.newRatioY = 3;
        // Two different numbers, so swapped width and height would show in the header check.
        s.newSamplingX = 3;
        s.newSamplingY = 2;
        s.newThumbSize = 24;
        lib->setTileSettings(s);
    }
    StandInMakers standIn;
};

} // namespace

// One run checked from all sides: records, header, counters, status line, buttons and alert. Then
// come the same job on one thread and a run that opens its result.
TEST_F(NewLibraryJob, RecordsFollowTheSortedFilesAndFramesAndReadBack) {
    const fs::path src = dir.path() / "src";
    // The frame counts pick the edges of the schedule: 300 just holds one frame, 550 just holds
    // two, 100 holds none. A folder with a clip extension counts as one clip, whatever the case of
    // that extension.
    for (const char* p : {"b_550.tlvclp/Info.plist", "A_300.tlvclp/Info.plist", "short_100.tlvclp/Info.plist",
                          "c/red.jpg", "c/broken.png", "c/d_1500.TLFRAMES/Info.plist"})
        tltest::writeFile((src / p).string(), {0});
    addFolder(src.string());
    const std::string out = dir.file("new.tlvlib");

    ASSERT_EQ(make(out), TLNewLibrary::Outcome::kSaved);
    auto lib1 = readLibraryFile(out);
    ASSERT_TRUE(lib1);
    EXPECT_EQ(lib1->header.version, 1);
    EXPECT_EQ(lib1->header.ratioX, 4);
    EXPECT_EQ(lib1->header.ratioY, 3);
    EXPECT_EQ(lib1->header.sampleW, 3);
    EXPECT_EQ(lib1->header.sampleH, 2);
    std::vector<std::string> got;
    for (auto& r : lib1->records)
        got.push_back(fs::path(r->picName()).filename().string() + "@" + std::to_string(r->frameTime().timeValue));
    EXPECT_EQ(got, (std::vector<std::string>{"A_300.tlvclp@150", "b_550.tlvclp@150", "b_550.tlvclp@400",
                                             "d_1500.TLFRAMES@150", "d_1500.TLFRAMES@400", "d_1500.TLFRAMES@650",
                                             "d_1500.TLFRAMES@900", "d_1500.TLFRAMES@1150", "red.jpg@0"}));
    // 1 + 2 + 5 tiles from the clips and 1 from the picture.
    EXPECT_EQ(lib1->header.count, 9);
    const auto& clip = *lib1->records[1];
    EXPECT_EQ(clip.frameTime(), makeTime(150, 25));
    // In a new library the original frame time equals the frame time.
    EXPECT_EQ(clip.originalFrameTime(), makeTime(150, 25));
    EXPECT_EQ(clip.clipDuration(), makeTime(550, 25));
    EXPECT_EQ(clip.picSize().width, 640);
    // Byte 1 of the first signature cell is red, which the maker set from the frame number.
    EXPECT_EQ((*clip.scanData())[1], 150);  // red of frame 150
    const auto& still = *lib1->records.back();
    EXPECT_EQ(still.frameTime().timeScale, 0);
    EXPECT_EQ(still.picSize().width, 300);
    // The short clip and the broken picture give nothing, counted.
    EXPECT_EQ(lib->lastRecordCount(), 9);
    EXPECT_EQ(lib->lastSkippedFiles(), 2);
    // The list holds all sources found, including the two that gave no tile.
    EXPECT_EQ(lib->neededFilesArray().size(), 6u);
    EXPECT_EQ(lib->statusHint(), "Library \"new.tlvlib\" was created and saved. Press Close button quit this window.");
    EXPECT_FALSE(lib->statusIsRed());
    // The fifth record is frame 400 of the "d_1500" clip, the fourth of six files in path order.
    // With nine records the text is not renewed again.
    EXPECT_EQ(lib->fileCounterText(), "4 / 6 (5)");  // shown at every fifth record
    EXPECT_FALSE(lib->disableMakeButton());
    EXPECT_FALSE(lib->enableStopButton());
    EXPECT_FALSE(lib->disableFolderTable());
    ASSERT_EQ(alerts->asked().size(), 1u);
    EXPECT_EQ(alerts->asked()[0].messageText, "Library \"new.tlvlib\" was saved.");
    EXPECT_EQ(alerts->asked()[0].defaultButton, "Open the library and make mosaic");
    EXPECT_EQ(alerts->asked()[0].alternateButton, "Make one more libray");
    EXPECT_EQ(matrix.libraryData(), nullptr);  // "Make one more" opens nothing
    EXPECT_EQ(strayFiles(out), 0);
    lib->refreshImageCounter();
    // The refreshed counter counts source files, not tiles, so the short clip and the broken
    // picture are in it.
    EXPECT_EQ(lib->fileCounterText(), "4 video clips, 2 still pictures");

    // One core or many: the same bytes.
    lib->setThreads(1);
    const std::string one = dir.file("one.tlvlib");
    ASSERT_EQ(make(one), TLNewLibrary::Outcome::kSaved);
    // Tiles may be finished in any order on several threads, yet records must be written in source
    // order. Equal bytes also show that the file does not depend on its own name.
    EXPECT_EQ(tltest::readFile(one), tltest::readFile(out));

    // The default button opens the new library in the main window.
    alerts->setAnswers({kAlertDefaultReturn});
    // Making over an existing file is allowed here because that library is not open in the main
    // window.
    ASSERT_EQ(make(out), TLNewLibrary::Outcome::kSaved);
    ASSERT_TRUE(matrix.libraryData());
    EXPECT_EQ(matrix.libraryData()->size(), 9u);
    EXPECT_EQ(matrix.libraryName(), std::optional<std::string>(out));
}

// Each way a job can end without success must leave the old file byte for byte, put nothing beside
// it, and report in red on the status line without an end alert.
TEST_F(NewLibraryJob, StopAndUnwritableTargetsKeepTheOldLibrary) {
    const fs::path src = dir.path() / "src";
    // Six clips with five tiles each, so a complete run would sample 30 frames.
    for (int i = 0; i < 6; ++i) tltest::writeFile((src / ("c" + std::to_string(i) + "_1500.tlvclp/Info.plist")).string(), {0});
    addFolder(src.string());
    const fs::path outFolder = dir.path() / "out";
    const std::string out = (outFolder / "old.tlvlib").string();
    // The content need not be a valid library, since it is compared as plain bytes.
    tltest::writeFile(out, {1, 0, 0, 0, 0, 0, 0, 0, 7, 7, 7});
    const auto before = tltest::readFile(out);

    // Stop while the first clip is sampled: that clip is finished, nothing is written.
    standIn.onFrame = [this] { lib->stopMakingProcess(); };
    ASSERT_EQ(make(out), TLNewLibrary::Outcome::kStopped);
    EXPECT_EQ(tltest::readFile(out), before);
    EXPECT_EQ(strayFiles(out), 0);
    // Below 30 shows that the stop cut the run short. The exact number depends on how many clips
    // were already being sampled.
    EXPECT_LT(standIn.frameCalls.load(), 6 * 5);
    EXPECT_EQ(lib->statusHint(), "Procedure was stopped by user. Library \"old.tlvlib\" was not saved.");
    EXPECT_TRUE(lib->statusIsRed());
    EXPECT_TRUE(alerts->asked().empty());
    EXPECT_FALSE(lib->disableFolderTable());
    // Without this, the hook would stop the later runs too.
    standIn.onFrame = nullptr;

    // A Stop asked for before the job's body begins (pressed as the job starts) is kept.
    TLNewLibraryJob job;
    // The job is filled in by hand and its body called directly, which leaves out the start step
    // and lets the stop request come first.
    job.sources = lib->checkedSources();
    job.settings = lib->tileSettings();
    job.newLibName = out;
    lib->stopMakingProcess();
    // The count must stay the same: a job stopped beforehand samples nothing.
    const int framesBefore = standIn.frameCalls.load();
    lib->makeLibararyFromArrayAndSave(job);
    // The outcome and the status reach the model through the dispatcher, so they are read after it
    // is drained.
    dispatcher.drain();
    EXPECT_EQ(lib->lastOutcome(), TLNewLibrary::Outcome::kStopped);
    EXPECT_EQ(standIn.frameCalls.load(), framesBefore);
    EXPECT_EQ(tltest::readFile(out), before);
    EXPECT_EQ(strayFiles(out), 0);

    // A folder we may not write to: the job runs on this thread, whose file-system identity is
    // made unprivileged.
    lib->clearStopMakingFlag();
    {
        // The guard and the log capture last for this block. Access is restored before the old
        // file is read again and the folder searched for leftovers.
        tltest::ReadOnlyFolderGuard readOnly(outFolder);
        LogCapture log;
        lib->makeLibararyFromArrayAndSave(job);
        // The failure is logged with the full path of the target; the status line shows the file
        // name.
        EXPECT_TRUE(log.contains(out));
    }
    dispatcher.drain();
    EXPECT_EQ(lib->lastOutcome(), TLNewLibrary::Outcome::kFailed);
    EXPECT_EQ(tltest::readFile(out), before);
    EXPECT_EQ(strayFiles(out), 0);
    EXPECT_TRUE(lib->statusIsRed());
    EXPECT_TRUE(alerts->asked().empty());

    // A folder that is not there at all: the status line names the file and the reason.
    EXPECT_EQ(make(dir.file("nowhere/x.tlvlib")), TLNewLibrary::Outcome::kFailed);
    EXPECT_TRUE(lib->statusIsRed());
    EXPECT_EQ(lib->statusHint(), "Library \"x.tlvlib\" could not be written. The folder " + dir.file("nowhere") +
                                     " does not exist. Please choose a folder you can write to.");
    // A missing target folder is reported and not created.
    EXPECT_FALSE(fs::exists(dir.file("nowhere")));

    // Settings no tile can be cut with.
    for (auto broken : {+[](TLLibraryTileSettings& s) { s.newRatioX = 0; }, +[](TLLibraryTileSettings& s) { s.newSamplingY = 0; },
                        +[](TLLibraryTileSettings& s) { s.marginPcnt = 100; }}) {
        // Each round changes one value in a copy of the current settings: a ratio of 0, a sampling
        // of 0, or a margin that leaves nothing of the picture. The unary plus turns the lambdas
        // into function pointers of one type, as the braced list needs.
        TLLibraryTileSettings s = lib->tileSettings();
        broken(s);
        lib->setTileSettings(s);
        EXPECT_EQ(make(out), TLNewLibrary::Outcome::kFailed);
        EXPECT_EQ(tltest::readFile(out), before);
        EXPECT_TRUE(lib->statusIsRed());
        // Back to working defaults, so that the next round fails for its own reason.
        lib->setTileSettings(TLLibraryTileSettings{});
    }
    EXPECT_TRUE(alerts->asked().empty());
}

// A library open in the main window must not be overwritten by a new one.
TEST_F(NewLibraryJob, TheOpenLibraryIsNotReplaced) {
    const fs::path src = dir.path() / "src";
    tltest::writeFile((src / "red.jpg").string(), {0});
    addFolder(src.string());
    const std::string open = dir.file("open.tlvlib");
    ASSERT_EQ(make(open), TLNewLibrary::Outcome::kSaved);
    ASSERT_TRUE(matrix.openLibFromPath(open, true));
    const auto before = tltest::readFile(open);
    alerts->setAnswers({});
    // Earlier alerts stay in the list, so the new one is counted from here.
    const size_t asked = alerts->asked().size();
    // The path has an extra "." and differs as text, so the check must compare files, not strings.
    // The refusal comes at once and no job is started.
    EXPECT_FALSE(lib->startMakingLibrary((dir.path() / "." / "open.tlvlib").string()));
    ASSERT_EQ(alerts->asked().size(), asked + 1);
    EXPECT_EQ(alerts->asked().back().messageText, "Library \"open.tlvlib\" is open.");
    EXPECT_FALSE(lib->isMaking());
    EXPECT_EQ(tltest::readFile(open), before);
    // Another name is fine.
    EXPECT_EQ(make(dir.file("second.tlvlib")), TLNewLibrary::Outcome::kSaved);
}

// Goes through the Make Library button step by step: nothing checked, panel cancelled, name
// chosen.
TEST_F(NewLibraryJob, MakeLibraryAsksForSourcesAndAName) {
    alerts->setAnswers({});
    // Nothing checked: the alert, and no panel.
    auto panels = std::make_shared<ScriptedFilePanelPresenter>();
    // nullopt stands for Cancel. The second answer has no extension, to see it added.
    panels->setAnswers({std::nullopt, dir.file("picked")});
    setFilePanelPresenter(panels);
    // This call returns before a panel is shown and uses up no answer; the first one is still
    // there for the Cancel below.
    EXPECT_FALSE(lib->makeNewLibrary());
    ASSERT_EQ(alerts->asked().size(), 1u);
    EXPECT_EQ(alerts->asked()[0].messageText, "No folders or albums selected");
    EXPECT_EQ(alerts->asked()[0].informativeText,
              "Please mark folders and/or albums that you want to include in the new library with checkboxes.");
    EXPECT_TRUE(panels->asked().empty());

    const fs::path src = dir.path() / "src";
    tltest::writeFile((src / "red.jpg").string(), {0});
    addFolder(src.string());
    // A fresh source record is not selected, and its folder does not exist. It must be neither
    // counted nor searched.
    auto unchecked = TLLibSourceRec::make();
    unchecked->setAlbumName(dir.file("elsewhere"));
    lib->imageFoldersArray().push_back(unchecked);
    EXPECT_EQ(lib->countCheckedFolders(), 1);
    lib->setLastFolderForSaving(dir.path().string());
    EXPECT_FALSE(lib->makeNewLibrary());  // Cancel
    ASSERT_EQ(panels->asked().size(), 1u);
    EXPECT_EQ(panels->asked()[0].title, "Save Tilvane Library");
    EXPECT_EQ(panels->asked()[0].allowedFileTypes, std::vector<std::string>{"tlvlib"});
    EXPECT_FALSE(panels->asked()[0].allowsOtherFileTypes);
    EXPECT_TRUE(panels->asked()[0].canCreateDirectories);
    EXPECT_EQ(panels->asked()[0].directory, dir.path().string());

    ASSERT_TRUE(lib->makeNewLibrary());
    // makeNewLibrary returns once the job has started, so the file is read after the wait.
    EXPECT_EQ(waitForJob(), TLNewLibrary::Outcome::kSaved);
    EXPECT_EQ(lib->newLibName(), dir.file("picked.tlvlib"));
    auto made = readLibraryFile(dir.file("picked.tlvlib"));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->records.size(), 1u);  // the unchecked entry is left out
}

// The sheet shows a preview at every 42nd record, and this run is long enough for just one.
TEST_F(NewLibraryJob, EveryFortySecondRecordIsPreviewed) {
    tltest::writeFile((dir.path() / "src/long_60.tlvclp/Info.plist").string(), {0});
    addFolder((dir.path() / "src").string());
    TLLibraryTileSettings s = lib->tileSettings();
    // 0.04 seconds is one frame at 25 a second. Both ends are included, so a clip of 60 frames
    // gives 61 records.
    s.clipSampling = TLClipSampling{0, 0.04, 0};  // every frame: times 0 to 60
    lib->setTileSettings(s);
    ASSERT_EQ(make(dir.file("long.tlvlib")), TLNewLibrary::Outcome::kSaved);
    EXPECT_EQ(lib->lastRecordCount(), 61);
    ASSERT_TRUE(lib->previewPicture());
    // Red is the frame number, so 41 shows that the preview was not replaced by a later record.
    EXPECT_EQ(lib->previewPicture()->row(0)[1], 41);  // the 42nd record: time 41
    // 60 is the last multiple of five among 61 records.
    EXPECT_EQ(lib->fileCounterText(), "1 / 1 (60)");
}
