// The settings table, the recent lists and the window-frame rule.
#include "app/ControllerTestSupport.h"

#include <cstdlib>

namespace tltest {
namespace {

// Checks how settings travel from the registered table through a controller to a file and back,
// and the free functions beside them: recent lists, window frames and archived colours. The
// fixture tests share one matrix, one recording view and one settings file. A quit writes the
// current state into that file, and a new store with a new controller reads it again, so values
// have to be set before onQuit and the restart has to follow it. The matrix outlives the
// controllers, so a test closes its library or project by hand before it looks at what a launch
// opens.
class Defaults : public ControllerTestBase {};

TEST(RegisteredDefaults, EveryKeyWithItsTypeAndValue) {
    // Colours are stored as archived bytes, so the expected value goes through the same archiver
    // and is compared as data.
    const tl::PlistValue black(tl::archivedColorData(tl::TLColor{0, 0, 0, 1}));
    struct Row {
        const char* key;
        tl::PlistValue value;  // integers as int, floats as double, booleans as bool
    };
    const Row table[] = {
        {"TLWhatOpenOnStart", 1},
        {"TLLastUsedColorCorrection", 0.33},
        {"TLLastUsedColorBlending", 0.15},
        {"TLFixAutoCheckbox", false},
        {"TLFixCustomCheckbox", true},
        {"TLLastUsedSavedWidth", 1000},
        {"TLLastUsedUnitType", 0},
        {"TLLastAddBordes", false},
        {"TLLastOutputTopBorder", 0},
        {"TLLastOutputLeftBorder", 0},
        {"TLLastOutputRightBorder", 0},
        {"TLLastOutputBottomBorder", 0},
        {"TLLastAddGridLines", false},
        {"TLLastGridLinesWidth", 1},
        {"TLLastOutputFileFormat", 0},
        {"TLLastGridColor", black},
        {"TLLastBordersColor", black},
        {"TLLastExportVideoFramesPerSecond", 25.0},
        {"TLLastExportVideoInitialOffset", 0.0},
        {"TLLastExportVideoBeginningDuration", 2.0},
        {"TLLastExportVideoBeginningZoom", 200.0},
        {"TLLastExportVideoTransitionDuration", 6.0},
        {"TLLastExportVideoTransitionSpeedType", 0},
        {"TLLastExportVideoEndingDuration", 2.0},
        {"TLLastExportVideoEndingZoom", 100.0},
        {"TLLastExportVideoBeginningBlending", 0.0},
        {"TLLastExportVideoBeginningCorrection", 0.0},
        {"TLLastExportVideoEndingBlending", 0.25},
        {"TLLastExportVideoEndingCorrection", 0.3},
        {"TLLastUsedLibraryThumbLayout", 4},
        {"TLLastUsedLibraryAspectRatio", 0},
        {"TLLastUsedLibraryRatioX", 1},
        {"TLLastUsedLibraryRatioY", 1},
        {"TLLastUsedLibrarySamplingX", 6},
        {"TLLastUsedLibrarySamplingY", 6},
        {"TLLastUsedLibraryThumbSize", 42},
        {"TLLastUsedLibraryMarginPcnt", 0.0},
        {"TLLastUsedvideoOffsetToFirstFrame", 6.0},
        {"TLLastUsedvideoIntervalBetweenFrames", 10.0},
        {"TLLastUsedvideoLeftAfterLastFrame", 6.0},
        {"TLBestCandidatesNumber", 12},
        {"TLBestCellCandidatesNumber", 12},
        {"TLBatchUseCorrections", true},
        {"TLBatchUseGridLines", false},
        {"TLBatchOutputWidth", 1000},
    };
    // The rows are compared in both directions: first that each listed key is registered with an
    // equal value, then that nothing else is registered. A newly registered key therefore needs a
    // row in the table.
    tl::PlistDict expected;
    for (const auto& row : table) expected.emplace(row.key, row.value);
    const tl::PlistDict got = tl::registeredDefaults();
    for (const auto& [key, value] : expected) {
        const auto it = got.find(key);
        // A missing key has to end the test here, because the next line dereferences the iterator.
        ASSERT_NE(it, got.end()) << key;
        EXPECT_EQ(it->second, value) << key;
    }
    for (const auto& [key, value] : got) EXPECT_TRUE(expected.count(key)) << key << " is registered but not listed";
}

TEST_F(Defaults, FreshStartReadsTheRegisteredValues) {
    EXPECT_EQ(controller->whatOpenOnStart(), 1);
    EXPECT_FLOAT_EQ(controller->colorCorrection(), 0.33f);
    EXPECT_FLOAT_EQ(controller->colorBlending(), 0.15f);
    // The controller hands its start values on to the matrix, so the same number has to show on
    // both sides.
    EXPECT_FLOAT_EQ(matrix.colorCorrection(), 0.33f);
    EXPECT_TRUE(controller->fixCustom());
    EXPECT_TRUE(matrix.fixCustom());
    EXPECT_FALSE(controller->fixAuto());
    // The registered table has no key for the distance, the column count or the cell size: these
    // are start values from outside the settings.
    EXPECT_EQ(matrix.mosaicDistance(), 6);
    EXPECT_EQ(matrix.numberOfColumns(), 20);
    EXPECT_EQ(matrix.cellSize(), (tl::Size{80, 80}));
    EXPECT_TRUE(controller->enableState().dsbStop());
    // No stored frame: the window keeps its own.
    EXPECT_EQ(view.frame, tl::makeRect(10, 20, 900, 700));
    // Nothing has been written to the scratch file for these keys, so the store has to answer from
    // its registered values.
    EXPECT_EQ(settings->integerForKey("TLLastUsedLibraryThumbSize"), 42);
    EXPECT_FLOAT_EQ(settings->floatForKey("TLLastExportVideoEndingCorrection"), 0.3f);
    auto black = settings->dataForKey("TLLastGridColor");
    ASSERT_TRUE(black);
    EXPECT_EQ(tl::colorFromArchivedData(*black), (tl::TLColor{0, 0, 0, 1}));
    EXPECT_TRUE(settings->stringForKey(tl::keys::kUpdateFeedAddress).empty());
}

TEST_F(Defaults, WriteBackAndRestartKeepEveryWrittenKey) {
    // Opening through the controller is what puts the path into its recent list. ScratchDir keeps
    // that path out of the temporary folders, whose files the list refuses.
    const std::string lib = openLibrary();
    std::vector<std::string> folders{"/photos/a", "/photos/b"};
    std::vector<std::string> given;
    // The outlet is asked during onQuit, not here. The list is captured by reference, so a quit
    // sees its content at that moment.
    controller->outlets().newLibraryImageFolders = [&] { return folders; };
    controller->outlets().writeNewLibraryDefaults = [](tl::UserDefaults& d) { d.setInteger(7, "TLLastUsedLibraryThumbLayout"); };
    controller->setWhatOpenOnStart(2);
    controller->setColorBlending(0.5f);
    controller->setColorCorrection(0.75f);
    controller->setFixAuto(true);
    controller->setFixCustom(false);
    // The quit takes the frame from the view, so this has to be set before onQuit: width 1000 and
    // y 44 are looked for in the file below.
    view.frame = tl::makeRect(33, 44, 1000, 640);
    controller->onQuit();

    // Read back through the file by a new store and a new controller.
    tl::UserDefaults fresh(settingsPath);
    EXPECT_EQ(fresh.integerForKey("TLWhatOpenOnStart"), 2);
    EXPECT_FLOAT_EQ(fresh.floatForKey("TLLastUsedColorBlending"), 0.5f);
    EXPECT_TRUE(fresh.boolForKey("TLFixAutoCheckbox"));
    EXPECT_EQ(fresh.stringArrayForKey("TLRecentLibrariesArray"), std::vector<std::string>{lib});
    EXPECT_EQ(fresh.stringArrayForKey("TLRecentLibraryImageFolders"), folders);
    EXPECT_EQ(fresh.integerForKey("TLLastUsedLibraryThumbLayout"), 7);
    EXPECT_FLOAT_EQ(fresh.floatForKey("TLMainScreenSizeWidth"), 1000);
    EXPECT_FLOAT_EQ(fresh.floatForKey("TLMainScreenOriginY"), 44);
    // Panels that do not exist are written as four zeros.
    EXPECT_TRUE(fresh.objectForKey("TLManualTilesSizeWidth").isNumber());
    // A zero by itself might also come from an absent key, which is why the entry is first shown
    // to be a stored number.
    EXPECT_FLOAT_EQ(fresh.floatForKey("TLManualTilesSizeWidth"), 0);

    // A frame unlike the stored one, so that getting 33, 44, 1000, 640 back proves that the
    // restart moved the window.
    view.frame = tl::makeRect(0, 0, 500, 400);
    controller->outlets() = {};
    controller->outlets().addNewLibraryImageFolders = [&](const std::vector<std::string>& f) { given = f; };
    // The outlets live in the controller and would go with it, so they are copied first.
    // startController is not used here because it runs awakeFromNib at once, and the folder outlet
    // has to be in place before that call.
    auto outlets = controller->outlets();
    // The controller was built on *settings, so it is destroyed before the store is replaced.
    controller.reset();
    settings = std::make_unique<tl::UserDefaults>(settingsPath);
    controller = std::make_unique<tl::TLController>(matrix, *settings);
    controller->outlets() = outlets;
    controller->setView(&view);
    controller->awakeFromNib();
    EXPECT_EQ(controller->whatOpenOnStart(), 2);
    EXPECT_FLOAT_EQ(controller->colorCorrection(), 0.75f);
    EXPECT_FALSE(controller->fixCustom());
    EXPECT_EQ(controller->recentList(tl::TLController::RecentKind::libraries), std::vector<std::string>{lib});
    EXPECT_EQ(given, folders);
    EXPECT_EQ(view.frame, tl::makeRect(33, 44, 1000, 640));

    // A second quit with nothing changed writes back exactly what the first one stored.
    const auto firstFile = tl::readPlistFile(settingsPath);
    ASSERT_TRUE(firstFile);
    controller->onQuit();
    const auto secondFile = tl::readPlistFile(settingsPath);
    ASSERT_TRUE(secondFile);
    // Equal sizes together with equal values for all the first file's keys mean that no key was
    // added or lost. Neither writing outlet is set during this quit, so the folder list and the
    // layout 7 have to survive without being supplied again.
    EXPECT_EQ(secondFile->dictValue().size(), firstFile->dictValue().size());
    for (const auto& [key, value] : firstFile->dictValue()) EXPECT_EQ(*secondFile->find(key), value) << key;

    // An emptied folder list leaves the stored one as it was.
    folders.clear();
    controller->outlets().newLibraryImageFolders = [&] { return folders; };
    controller->onQuit();
    EXPECT_EQ(tl::UserDefaults(settingsPath).stringArrayForKey("TLRecentLibraryImageFolders"),
              (std::vector<std::string>{"/photos/a", "/photos/b"}));
}

TEST_F(Defaults, StartUpChoiceAndDesktopFiles) {
    const std::string lib = openLibrary();
    controller->onQuit();
    // The matrix is shared with the next controller. Left open, the library would satisfy the
    // check below without the launch having opened anything.
    matrix.closeLibrary();
    dispatcher.drain();
    startController();
    controller->onFinishLaunch();  // registered choice 1: the most recent library
    dispatcher.drain();
    EXPECT_EQ(matrix.libraryName(), lib);

    // Choice 2: the most recent project, when its file is there.
    newMosaic();
    const std::string last = dir.file("Last.tlvproj");
    ASSERT_TRUE(matrix.saveProjToPath(last));
    dispatcher.drain();
    // The choice has to be stored by the quit, since the controller that acts on it is a new one
    // reading the file.
    controller->setWhatOpenOnStart(2);
    controller->onQuit();
    matrix.closeProject();
    matrix.closeLibrary();
    dispatcher.drain();
    startController();
    EXPECT_EQ(controller->whatOpenOnStart(), 2);
    controller->onFinishLaunch();
    dispatcher.drain();
    EXPECT_EQ(matrix.projectName(), last);
    EXPECT_TRUE(matrix.mosaicData() != nullptr);
    // A third value opens nothing.
    matrix.closeProject();
    dispatcher.drain();
    // The last project is still in the recent list and on disk, so starting from no mosaic shows
    // that the value 3 alone keeps it closed.
    ASSERT_TRUE(matrix.mosaicData() == nullptr);
    controller->setWhatOpenOnStart(3);
    controller->onFinishLaunch();
    dispatcher.drain();
    EXPECT_TRUE(matrix.mosaicData() == nullptr);

    newMosaic();
    const std::string proj = dir.file("Beach.TLVPROJ");
    ASSERT_TRUE(matrix.saveProjToPath(proj));
    matrix.closeProject();
    dispatcher.drain();
    EXPECT_TRUE(controller->applicationOpenFile(proj));  // extension compared in lower case
    EXPECT_TRUE(matrix.mosaicData() != nullptr);
    EXPECT_FALSE(controller->applicationOpenFile(dir.file("old.tlproj")));
    EXPECT_FALSE(controller->applicationOpenFile(dir.file("picture.jpg")));
}

TEST(RecentLists, CapacityMoveAndTemporaryPaths) {
    std::vector<std::string> list;
    // Eleven paths, p0 to p10, go into a list that holds ten: the newest stands first and p0, the
    // oldest, drops off the end.
    for (int i = 0; i < 11; ++i) tl::addMyRecentItem("/home/u/p" + std::to_string(i), list);
    ASSERT_EQ(list.size(), 10u);
    EXPECT_EQ(list.front(), "/home/u/p10");
    EXPECT_EQ(list.back(), "/home/u/p1");
    // Adding a path already listed moves it to the front instead of storing it twice, so the size
    // stays 10 and p10 slides to index 1.
    tl::addMyRecentItem("/home/u/p5", list);
    EXPECT_EQ(list.size(), 10u);
    EXPECT_EQ(list.front(), "/home/u/p5");
    EXPECT_EQ(list[1], "/home/u/p10");

    // A folder name has to match whole, so /tmpfiles is not /tmp, and a tmp folder inside a home
    // does not count. /var/folders does count below another folder, as the last case shows.
    struct Case {
        const char* path;
        bool temporary;
    } cases[] = {{"/var/folders/xy/T/a.tlvproj", true}, {"/tmp/a.tlvproj", true},   {"/var/tmp/x/a.tlvlib", true},
                 {"/tmpfiles/a.tlvproj", false},         {"/home/u/tmp/a", false}, {"/srv/var/folders/a", true}};
    for (const auto& c : cases) EXPECT_EQ(tl::isTemporaryPath(c.path), c.temporary) << c.path;
    ::setenv("TMPDIR", "/scratch/me/", 1);
    // The function was already called in the loop above, so TMPDIR has to be looked up again and
    // not remembered from the first call.
    EXPECT_TRUE(tl::isTemporaryPath("/scratch/me/a.tlvproj"));
    // Through the list: a temporary path never enters it, and leaves it as it was.
    const std::vector<std::string> before = list;
    for (const char* p : {"/var/folders/xy/T/a.tlvproj", "/tmp/b.tlvproj", "/var/tmp/c.tlvlib", "/scratch/me/d.tlvproj"})
        tl::addMyRecentItem(p, list);
    EXPECT_EQ(list, before);
    ::unsetenv("TMPDIR");

    std::vector<std::string> some{"/a", "/gone1", "/b", "/gone2"};
    // The predicate decides what stays, here by name, so no files are needed. The surviving
    // entries keep their order.
    tl::validateRecentMenus(some, [](const std::string& p) { return p.find("gone") == std::string::npos; });
    EXPECT_EQ(some, (std::vector<std::string>{"/a", "/b"}));
}

TEST(RecentLists, MenuModel) {
    auto empty = tl::recentMenuModel({}, "open", "clear");
    ASSERT_EQ(empty.items.size(), 1u);
    EXPECT_EQ(empty.items[0].title, "Clear Menu");
    EXPECT_FALSE(empty.items[0].enabled);
    auto two = tl::recentMenuModel({"/a/x.tlvproj", "/b/y.tlvproj"}, "open", "clear");
    // Two paths, a separator and the clear item make four. An empty list has no separator, only
    // the disabled clear item.
    ASSERT_EQ(two.items.size(), 4u);
    EXPECT_EQ(two.items[0].title, "/a/x.tlvproj");
    EXPECT_EQ(two.items[0].action, "open");
    EXPECT_TRUE(two.items[2].isSeparator);
    EXPECT_EQ(two.items[3].action, "clear");
    EXPECT_EQ(tl::defaultDirFor({"/a/x.tlvproj"}), "/a");
    EXPECT_EQ(tl::defaultDirFor({}), "");
}

TEST(WindowFrames, RestoreRule) {
    const tl::Rect current = tl::makeRect(50, 60, 800, 600);
    // The fields run width, height, x, y, while makeRect takes x, y, width, height. Sizes that are
    // both below 1 count as nothing stored. A single missing size is filled from the current
    // frame, so 0 by 500 becomes 800 by 500, and a negative origin is raised to 0.
    struct Case {
        float w, h, x, y;
        std::optional<tl::Rect> frame;
    } cases[] = {
        {0, 0, 0, 0, std::nullopt},
        {0.5f, 0.9f, 0.2f, 0, std::nullopt},
        {1000, 700, 10, 20, tl::makeRect(10, 20, 1000, 700)},
        {1000, 700, -30, -5, tl::makeRect(0, 0, 1000, 700)},
        {0, 500, 5, 5, tl::makeRect(5, 5, 800, 500)},
    };
    for (const auto& c : cases) EXPECT_EQ(tl::restoredWindowFrame(c.w, c.h, c.x, c.y, current), c.frame) << c.w << " " << c.h;

    const tl::Rect screen = tl::makeRect(0, 0, 1920, 1080);
    const tl::Rect stored = tl::makeRect(100, 80, 800, 600);  // 80 up from the bottom
    // The vertical origin is turned over by screen height minus y minus frame height: 1080 - 80 -
    // 600 = 400. The way back is the same sum, 1080 - 400 - 600 = 80.
    const tl::Rect qt = tl::topLeftFrameFromBottomLeft(stored, screen);
    EXPECT_EQ(qt, tl::makeRect(100, 400, 800, 600));
    EXPECT_EQ(tl::bottomLeftFrameFromTopLeft(qt, screen), stored);
    // The size is limited before the position: 3000 is cut to 1920, which leaves only x = 0, and y
    // = -20 rises to 0.
    EXPECT_EQ(tl::fitFrameToScreen(tl::makeRect(1500, -20, 3000, 500), screen), tl::makeRect(0, 0, 1920, 500));
    // The size fits, so only the origin moves, to 1920 - 800 = 1120 and 1080 - 600 = 480.
    EXPECT_EQ(tl::fitFrameToScreen(tl::makeRect(1500, 900, 800, 600), screen), tl::makeRect(1120, 480, 800, 600));
}

TEST(ArchivedColors, RoundTripAndDamage) {
    // These four components are exact in binary, so the round trip can be compared without a
    // tolerance.
    const tl::TLColor c{0.25f, 0.5f, 1.0f, 0.75f};
    EXPECT_EQ(tl::colorFromArchivedData(tl::archivedColorData(c)), c);
    // Bytes that are no archive give an empty result, not some default colour.
    EXPECT_FALSE(tl::colorFromArchivedData(tl::Bytes{1, 2, 3}));
    EXPECT_FALSE(tl::colorFromArchivedData(tl::Bytes{}));
}

} // namespace
} // namespace tltest
