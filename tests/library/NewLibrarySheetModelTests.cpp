// The New Library sheet without widgets: the folder list, the album outline and the status line,
// the aspect menu and the preview frame, the defaults, the counter and the previews.
#include <gtest/gtest.h>

#include <filesystem>

#include "library/AlbumFixtures.h"
#include "library/NewLibraryTestSupport.h"
#include "library/TLAlbumListLoader.h"
#include "library/TLAlbumReader.h"
#include "library/TLNewLibrarySheetModel.h"
#include "platform/foundation/UserDefaults.h"

using namespace tl;
namespace fs = std::filesystem;

namespace {

// The red status line for no checked source. It also appears when albums are checked but their
// group is collapsed.
const char* kNothingChecked =
    "Image folders are not selected. Please check on one or more image folders or/and iPhoto albums.";
// The black status line; n adds up checked folders and checked albums on display.
std::string checkedLine(int n) {
    return std::to_string(n) +
           " folder(s) checked. Press Make Library button to start indexing image. Press Refresh Image Counter to "
           "display actual image count.";
}

// Holds the sheet model with the real album loader and a settings file in the test's own folder.
// Jobs are not started here; the tests call the model and read back its rows, texts and settings.
class SheetModel : public tltest::NewLibraryTestBase {
protected:
    void SetUp() override {
        NewLibraryTestBase::SetUp();
        defaults = std::make_unique<UserDefaults>(dir.file("settings.plist"));
        loader = std::make_unique<TLAlbumListLoader>(*defaults);
        lib->setAlbumListLoader(loader.get());
    }
    // The model holds references to the library, the loader and the defaults, so it goes first.
    // The library is then detached from the loader before the loader is destroyed.
    void TearDown() override {
        model.reset();
        lib->setAlbumListLoader(nullptr);
        loader.reset();
        NewLibraryTestBase::TearDown();
    }
    // Builds a model and lets it read its settings from the defaults, so values must be stored
    // before the call. A second call destroys the earlier model, and references to that one must
    // no longer be used.
    TLNewLibrarySheetModel& makeModel() {
        model = std::make_unique<TLNewLibrarySheetModel>(*lib, *loader, *defaults);
        model->awakeFromNib(*defaults);
        return *model;
    }
    // Creates the folder if needed, since the model accepts existing folders only; calling it
    // twice with one name is harmless.
    std::string folder(const std::string& name) {
        const fs::path p = dir.path() / name;
        fs::create_directories(p);
        return p.string();
    }
    // Lists the folders from top to bottom as name plus "+" for checked or "-" for unchecked, so
    // one comparison covers order and marks.
    std::vector<std::string> shownFolders() const {
        std::vector<std::string> out;
        for (size_t i = 0; i < model->folderCount(); ++i)
            out.push_back(fs::path(*model->folderAt(i).albumName()).filename().string() +
                          (model->folderAt(i).selected() ? "+" : "-"));
        return out;
    }

    // Members are destroyed in reverse order, so the defaults outlive the loader and the model
    // that refer to them.
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<TLAlbumListLoader> loader;
    std::unique_ptr<TLNewLibrarySheetModel> model;
};

} // namespace

// New folders go to the top, checked. A folder already listed is moved there instead of being
// listed twice, however its path is written.
TEST_F(SheetModel, FolderListKeepsOneEntryPerFolderAtTheTop) {
    auto& m = makeModel();
    const std::string a = folder("Trips"), b = folder("trips"), c = folder("Clips");
    ASSERT_TRUE(m.addImageFolder(a));
    ASSERT_TRUE(m.addImageFolder(b));  // another folder on Linux: it differs in case
    ASSERT_TRUE(m.addImageFolder(c));
    // All marks are cleared so that a "+" seen later must come from adding the folder again.
    m.checkOffAllFolders();
    // The same folder written another way (a trailing slash, a detour, a link) moves to the top, checked.
    fs::create_directory_symlink(a, dir.path() / "link");
    // All three spellings resolve to "Trips". Each must leave three entries with a checked one at
    // the top.
    for (const std::string& again : {a + "/", (dir.path() / "Clips/../Trips").string(), (dir.path() / "link").string()}) {
        ASSERT_TRUE(m.addImageFolder(again));
        ASSERT_EQ(m.folderCount(), 3u) << again;
        EXPECT_TRUE(m.folderAt(0).selected());
    }
    m.addImageFolder(a);
    // After the three additions the order was Clips, trips, Trips. Moving Trips up leaves the
    // other two in their order.
    EXPECT_EQ(shownFolders(), (std::vector<std::string>{"Trips+", "Clips-", "trips-"}));
    EXPECT_EQ(lib->statusHint(), checkedLine(1));

    m.checkInvertFolders();
    EXPECT_EQ(shownFolders(), (std::vector<std::string>{"Trips-", "Clips+", "trips+"}));
    m.setSelectedFolderRow(0);
    EXPECT_TRUE(m.enableDeleteButton());
    // Removes the selected row, "Trips", whether checked or not, and drops the selection, which
    // turns the Delete button off again.
    m.removeImageFolder();
    EXPECT_FALSE(m.enableDeleteButton());
    // The inversion had left the other two folders checked, so this empties the list.
    m.removeChekedFolders();
    EXPECT_TRUE(m.imageFolderPaths().empty());
    EXPECT_EQ(lib->statusHint(), kNothingChecked);
    EXPECT_TRUE(lib->statusIsRed());

    // Stored folders come back unchecked, each once; drops take existing folders only.
    m.addStoredImageFolders({a, a, c});
    // Stored folders keep their given order instead of each going to the top, and the second
    // "Trips" is dropped.
    EXPECT_EQ(shownFolders(), (std::vector<std::string>{"Trips-", "Clips-"}));
    EXPECT_FALSE(TLNewLibrarySheetModel::validateDrop({dir.file("none"), dir.file("settings.plist")}));
    // One existing folder among the dropped paths is enough to accept the drop; acceptDrop then
    // adds that folder and passes over the rest.
    EXPECT_TRUE(TLNewLibrarySheetModel::validateDrop({dir.file("none"), b}));
    EXPECT_TRUE(m.acceptDrop({dir.file("none"), b}));
    EXPECT_EQ(shownFolders(), (std::vector<std::string>{"trips+", "Trips-", "Clips-"}));
}

// The status line counts what the user can see checked, so it has to change when an album group is
// folded or unfolded.
TEST_F(SheetModel, StatusFollowsCheckedAlbumsOnDisplay) {
    {
        // The block ends the use of this first model before the next makeModel call destroys it.
        auto& m = makeModel();
        EXPECT_FALSE(m.albumOutlineShown());
        const auto rows = m.outlineRows();
        // Without album data the outline is not empty: one row across the full width carries the
        // message.
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_TRUE(rows[0].fullWidth);
        EXPECT_EQ(rows[0].column1, "No iPhoto or Aperture albums were found.");
    }
    defaults->setString(tltest::writeAlbumFixture(dir.path() / "Photos"), kIPhotoAlbumDataFileKey);
    auto& m = makeModel();
    ASSERT_TRUE(m.albumOutlineShown());
    // Showing the sheet starts the album reading. The empty list means no stored folders.
    m.prepareForShowing({});
    // Wait for the reader first, then deliver its result; draining earlier could miss it.
    loader->join();
    dispatcher.drain();
    EXPECT_EQ(lib->statusHint(), kNothingChecked);
    EXPECT_TRUE(lib->statusIsRed());

    auto rows = m.outlineRows();
    // The group row and the two albums under it.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].kind, TLAlbumOutlineRow::kGroup);
    EXPECT_TRUE(rows[0].fullWidth);
    EXPECT_EQ(rows[0].column1, "iPhoto");
    EXPECT_EQ(rows[1].column2, "Holiday (3)");
    EXPECT_FALSE(rows[1].fullWidth);

    // One action with the state expected after it. The actions are stored as functions because
    // each must run at its turn, on the state left by the one before.
    struct Step {
        const char* what;
        std::function<void()> act;
        std::string status;
        bool red;
        size_t rows;
    };
    // Checking an album gives 1. Collapsing hides it and gives the red line, expanding brings back
    // 1, and a folder makes 2. The rows go from 3 to 1 and back.
    const std::vector<Step> steps = {
        {"check Holiday", [&] { m.setAlbumChecked(TLAlbumGroup::kIPhoto, 0, true); }, checkedLine(1), false, 3},
        {"collapse", [&] { m.setGroupExpanded(TLAlbumGroup::kIPhoto, false); }, kNothingChecked, true, 1},
        {"expand", [&] { m.setGroupExpanded(TLAlbumGroup::kIPhoto, true); }, checkedLine(1), false, 3},
        {"and a folder", [&] { m.addImageFolder(folder("f")); }, checkedLine(2), false, 3},
    };
    for (const auto& s : steps) {
        s.act();
        EXPECT_EQ(lib->statusHint(), s.status) << s.what;
        EXPECT_EQ(lib->statusIsRed(), s.red) << s.what;
        EXPECT_EQ(m.outlineRows().size(), s.rows) << s.what;
    }
    // Collapsing left the mark itself alone. Row 0 is the group, so album 0 is row 1.
    EXPECT_TRUE(m.outlineRows()[1].checked);
}

// A finished reading waits in the dispatcher until the main thread takes it. If the loader was
// restarted or emptied in between, that older result has to be dropped.
TEST_F(SheetModel, RestartedAlbumLoadersPublishOnlyTheLatestReading) {
    const std::string data = tltest::writeAlbumFixture(dir.path() / "Photos");
    defaults->setString(data, kIPhotoAlbumDataFileKey);
    auto& m = makeModel();
    m.prepareForShowing({});
    loader->join();  // read, not yet published
    // Reopened with the setting gone before the first reading reached the main thread.
    defaults->removeObjectForKey(kIPhotoAlbumDataFileKey);
    loader->loadIPhotoAlbumsList();
    loader->join();
    // Delivers both waiting results. The first holds a library and the second none, so an empty
    // list shows that the older one was ignored.
    dispatcher.drain();
    EXPECT_TRUE(loader->namedLibraries().empty());
    // And a reading left over when the sheet empties its groups stays out too.
    defaults->setString(data, kIPhotoAlbumDataFileKey);
    loader->loadIPhotoAlbumsList();
    loader->join();
    // Called after the reading is finished but before it is delivered, the moment at which an old
    // result could fill the groups again.
    loader->emptyGroups();
    dispatcher.drain();
    EXPECT_TRUE(loader->namedLibraries().empty());
    // Emptying must not block later readings: a new one is published as usual.
    loader->loadIPhotoAlbumsList();
    loader->join();
    dispatcher.drain();
    EXPECT_EQ(loader->namedLibraries().size(), 1u);
}

// The menu sets a fixed ratio or opens the ratio boxes, and the preview frame is the largest
// centred rectangle of that ratio in the given box.
TEST_F(SheetModel, AspectMenuAndPreviewFrame) {
    auto& m = makeModel();
    struct Case {
        int menu;
        bool typed;  // the ratio boxes then get x and y
        int x, y;
        int ratioX, ratioY;
        bool boxesOff;
        Rect frame;  // the preview's frame in a 160 x 90 box
    };
    // Worked frames: 3:4 takes the full height, 90 x 3 / 4 = 67.5 wide, and starts at (160 - 67.5)
    // / 2 = 46.25. A typed 1000 is held to 100, so 100:1 takes the full width, 160 / 100 = 1.6
    // high, starting at (90 - 1.6) / 2 = 44.2.
    const std::vector<Case> cases = {
        {0, false, 0, 0, 1, 1, true, makeRect(35, 0, 90, 90)},
        {1, false, 0, 0, 4, 3, true, makeRect(20, 0, 120, 90)},
        {2, false, 0, 0, 16, 9, true, makeRect(0, 0, 160, 90)},
        {7, false, 0, 0, 16, 9, false, makeRect(0, 0, 160, 90)},  // beyond the menu: custom, ratio kept
        {3, true, 3, 4, 3, 4, false, makeRect(46.25, 0, 67.5, 90)},
        {3, true, 0, -7, 1, 1, false, makeRect(35, 0, 90, 90)},  // at least 1
        {3, true, 1000, 1, 100, 1, false, makeRect(0, 44.2, 160, 1.6)},
    };
    // All cases run on one model, so their order matters: index 7 keeps the 16:9 set by the case
    // before it.
    for (const auto& c : cases) {
        m.setAspectMenuIndex(c.menu);
        // The menu goes first, as a fixed entry would replace typed values.
        if (c.typed) {
            m.setNewRatioX(c.x);
            m.setNewRatioY(c.y);
        }
        SCOPED_TRACE(testing::Message() << "menu " << c.menu << " ratio " << c.x << ":" << c.y);
        EXPECT_EQ(m.settings().newRatioX, c.ratioX);
        EXPECT_EQ(m.settings().newRatioY, c.ratioY);
        EXPECT_EQ(m.disableAspectBoxes(), c.boxesOff);
        const Rect r = m.fitThumbFrame(Size{160, 90});
        EXPECT_NEAR(r.origin.x, c.frame.origin.x, 0.01);
        EXPECT_NEAR(r.origin.y, c.frame.origin.y, 0.01);
        EXPECT_NEAR(r.size.width, c.frame.size.width, 0.01);
        EXPECT_NEAR(r.size.height, c.frame.size.height, 0.01);
    }
}

// Stored values outside their range fall back to the built-in value, while typed ones are moved to
// the nearest limit.
TEST_F(SheetModel, SettingsComeFromAndGoToTheDefaults) {
    {
        auto& m = makeModel();  // nothing stored: the built-in values
        EXPECT_EQ(m.settings().newThumbSize, 42);
        EXPECT_EQ(m.settings().newThumbLayout, 4);
        EXPECT_EQ(m.settings().newSamplingX, 6);
        EXPECT_EQ(m.settings().clipSampling.videoIntervalBetweenFrames, 10);
    }
    // A menu index; the ratio 16:9 is derived from it.
    defaults->setInteger(2, "TLLastUsedLibraryAspectRatio");
    defaults->setInteger(7, "TLLastUsedLibraryThumbLayout");
    defaults->setInteger(500, "TLLastUsedLibraryThumbSize");  // beyond the range: 42
    defaults->setInteger(3, "TLLastUsedLibrarySamplingX");
    defaults->setFloat(2, "TLLastUsedvideoOffsetToFirstFrame");
    defaults->setFloat(0, "TLLastUsedvideoIntervalBetweenFrames");  // no frames at all: the default
    defaults->setFloat(1.5f, "TLLastUsedvideoLeftAfterLastFrame");
    // A new model is needed because the stored values are read while it is being set up.
    auto& m = makeModel();
    EXPECT_EQ(m.aspectMenuIndex(), 2);
    EXPECT_EQ(m.settings().newRatioX, 16);
    EXPECT_EQ(m.settings().newThumbLayout, 7);
    EXPECT_EQ(m.settings().newThumbSize, 42);
    EXPECT_EQ(m.settings().newSamplingX, 3);
    EXPECT_EQ(m.settings().clipSampling.videoOffsetToFirstFrame, 2);
    EXPECT_EQ(m.settings().clipSampling.videoIntervalBetweenFrames, 10);
    EXPECT_EQ(m.settings().clipSampling.videoLeftAfterLastFrame, 1.5);

    // Typed values beyond the limits: 0 becomes 1, a margin of 80 becomes 50, and an interval of
    // -3 becomes 0.1 seconds.
    m.setNewThumbSize(0);
    m.setMarginPcnt(80);
    m.setVideoIntervalBetweenFrames(-3);
    // A separate store, so the values read back can only come from writeDefaults.
    UserDefaults out(dir.file("out.plist"));
    m.writeDefaults(out);
    EXPECT_EQ(out.integerForKey("TLLastUsedLibraryThumbSize"), 1);
    EXPECT_EQ(out.floatForKey("TLLastUsedLibraryMarginPcnt"), 50);
    // 0.1 has no exact binary form, hence the comparison with float tolerance.
    EXPECT_FLOAT_EQ(out.floatForKey("TLLastUsedvideoIntervalBetweenFrames"), 0.1f);
    EXPECT_EQ(out.integerForKey("TLLastUsedLibraryAspectRatio"), 2);
    EXPECT_EQ(out.integerForKey("TLLastUsedLibraryRatioY"), 9);
}

// Follows the file counter and the two previews of a selected row, with makers that decode
// nothing.
TEST_F(SheetModel, CounterAndPreviews) {
    auto& m = makeModel();
    // Stand-ins: clips give a flat frame, "blank" pictures give nothing.
    TLLibraryTileMakers makers;
    makers.videoProperties = [](const std::string&) { return TLClipProperties{1500, 25, 640, 360}; };
    makers.clipFrame = [](const std::string&, const TLLibraryTileSettings& s, TimePair, int& rw, int& rh) {
        rw = 640;
        rh = 360;
        // For 16:9 and 42 wide the height is 42 x 9 / 16 = 23.625, truncated to 23.
        return tltest::solidPicture(s.thumbWidth(), s.thumbWidth() * s.newRatioY / s.newRatioX, 255, 0, 0, 200);
    };
    makers.picture = [](const std::string&, const TLLibraryTileSettings&, int& rw, int& rh) -> PicturePtr {
        // Sizes of 0 with no picture are the hard case for the preview code, which scales by the
        // tile's width.
        rw = 0;
        rh = 0;
        return nullptr;
    };
    makers.cropRect = [](const TLLibraryTileSettings&, int rw, int rh) { return makeRect(0, 0, rw, rh); };
    lib->setTileMakers(makers);
    int hiresCalls = 0;
    // Counts its calls and returns a picture of the size asked for. With the default offset of 6
    // seconds at 25 frames a second, the previewed frame is 150.
    m.setHiresMaker([&](const TLPicLibRec& rec, int w, int h) {
        ++hiresCalls;
        EXPECT_EQ(rec.frameTime().timeValue, 150);  // the first sampled frame
        return tltest::solidPicture(w, h, 255, 0, 0, 200);
    });

    const fs::path src = dir.path() / "src";
    for (const char* p : {"a.tlvclp/Info.plist", "deep/b.tlvclp/Info.plist", "c.tlframes/Info.plist", "blank.jpg"})
        tltest::writeFile((src / p).string(), {0});
    m.addImageFolder(src.string());
    m.setAspectMenuIndex(2);
    m.refreshImageCounter();
    EXPECT_EQ(lib->fileCounterText(), "3 video clips, 1 still picture");
    ASSERT_EQ(lib->neededFilesArray().size(), 4u);
    // Row 0 is "a.tlvclp" and row 1 "blank.jpg", in path order.
    EXPECT_EQ(m.fileRowText(0), (src / "a.tlvclp").string());  // no larger picture: the path alone

    const auto clip = m.testDisplayImg(0);
    ASSERT_TRUE(clip.tile);
    EXPECT_EQ(clip.tile->width(), 42);
    EXPECT_EQ(clip.largeSize.width, 200);
    // 200 x 23 / 42 gives 109. Going by the ratio 16:9 would give 112, so the two differ.
    EXPECT_EQ(clip.largeSize.height, 200 * 23 / 42);  // the tile's own height, truncated
    ASSERT_TRUE(clip.large);
    EXPECT_EQ(hiresCalls, 1);

    // A picture that gives no tile: no previews, and no division by its width of 0.
    const auto blank = m.testDisplayImg(1);
    EXPECT_FALSE(blank.tile);
    EXPECT_FALSE(blank.large);
    EXPECT_EQ(blank.largeSize.width, 0);
    // No large picture is asked for when there is no tile.
    EXPECT_EQ(hiresCalls, 1);
    // A row beyond the list gives an empty result.
    EXPECT_FALSE(m.testDisplayImg(99).tile);

    // Three packages alone.
    fs::remove(src / "blank.jpg");
    // Searches the folder again; the removed picture would otherwise stay in the count.
    m.refreshImageCounter();
    EXPECT_EQ(lib->fileCounterText(), "3 video clips");
    // The clip part is shown even at zero, while the picture part is left out when there are no
    // pictures.
    EXPECT_EQ(fileCounterLine(0, 5), "0 video clips, 5 still pictures");
    EXPECT_TRUE(isClipPath("/a/b.TLFrames"));
    // The extension decides, not a clip-like word elsewhere in the name; its case does not matter.
    EXPECT_FALSE(isClipPath("/a/tlvclp.jpg"));
}
