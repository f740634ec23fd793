/*
 * Exercises reading album data files, from the parsed records up to the loader that publishes them
 * to an outline view. The reader tests write a library into a temporary folder, read it through
 * iPhotoAlbums, apertureAlbums or TLAlbumDataFile, and compare names, counts and paths with the
 * fixture. Damaged input and an external DTD are covered too. The loader test drives background
 * loading by hand: it starts a load, joins the worker, then drains the dispatcher so that the
 * listener is called on the test's own thread.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "library/AlbumFixtures.h"
#include "library/TLAlbumListLoader.h"
#include "library/TLAlbumReader.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "support/TestSupport.h"

using namespace tl;
namespace fs = std::filesystem;

namespace {

// An absent name becomes "(nil)", so it shows up as a mismatch in the comparison.
std::vector<std::string> names(const std::vector<TLLibSourceRecPtr>& recs) {
    std::vector<std::string> out;
    for (auto& r : recs) out.push_back(r->albumName().value_or("(nil)"));
    return out;
}

} // namespace

TEST(AlbumReader, AlbumsAndFacesOfAnIPhotoLibrary) {
    tltest::TempDir dir;
    const std::string data = tltest::writeAlbumFixture(dir.path());
    // The first three files qualify and cover nested folders, an upper-case extension and a digit
    // after "_face"; the last two must be left out.
    tltest::writeFile(dir.file("Data/2019/a_face.jpg"), {0});
    tltest::writeFile(dir.file("Data/b_face0.PNG"), {0});
    tltest::writeFile(dir.file("Data/deep/er/c_face.tiff"), {0});
    tltest::writeFile(dir.file("Data/d_face.gif"), {0});  // not a face picture type
    tltest::writeFile(dir.file("Data/portrait.jpg"), {0});  // not named as a face

    auto albums = iPhotoAlbums(data);
    ASSERT_TRUE(albums);
    // The album without an id is skipped; the faces record comes last.
    EXPECT_EQ(names(*albums), (std::vector<std::string>{"Holiday", "Empty", "Mixed", "Faces only"}));
    const auto& holiday = *(*albums)[0];
    EXPECT_EQ(holiday.sourceType(), TLLibSourceRec::kAlbumSource);
    EXPECT_EQ(holiday.albumId(), 11);
    EXPECT_EQ(holiday.albumType(), std::optional<std::string>("Regular"));
    EXPECT_EQ(holiday.itemsCount(), 3);
    EXPECT_EQ(holiday.libraryPath(), std::optional<std::string>(data));
    EXPECT_FALSE(holiday.selected());
    const auto& faces = *albums->back();
    EXPECT_EQ(faces.sourceType(), TLLibSourceRec::kFacesSource);
    EXPECT_EQ(faces.albumType(), std::optional<std::string>("Faces only"));
    EXPECT_EQ(faces.albumId(), 0);
    // Three of the five files under Data count: a_face.jpg, b_face0.PNG and c_face.tiff.
    EXPECT_EQ(faces.itemsCount(), 3);

    // The same file read as an Aperture library has no faces record.
    auto aperture = apertureAlbums(data);
    ASSERT_TRUE(aperture);
    EXPECT_EQ(aperture->size(), 3u);
}

TEST(AlbumReader, AlbumPhotosSkipMoviesCountMissingTypesAsImagesAndResolveLinks) {
    tltest::TempDir dir;
    const std::string data = tltest::writeAlbumFixture(dir.path());
    auto file = TLAlbumDataFile::read(data);
    ASSERT_TRUE(file);
    auto photos = file->albumPhotos(12);  // "Mixed": an image, a movie, an untyped entry, a link, a key without entry
    std::vector<std::string> larger, thumbs;
    for (auto& p : photos) {
        larger.push_back(p->largerImagePath().value_or("(nil)"));
        thumbs.push_back(p->imagePath().value_or("(nil)"));
    }
    // The temporary folder's own path may contain links, so the expected path is made canonical as
    // well; otherwise the comparison could fail for a reason unrelated to the album.
    const std::string linked = fs::canonical(dir.file("Originals/linked.jpg")).string();
    // "Mixed" has the keys 1, 4, 5, 6 and 77. Movie 4 and the unmatched 77 drop out, which leaves
    // three photos in key order. Picture 6 is given by its link target, while its thumbnail path
    // is kept as written in the data file.
    EXPECT_EQ(larger, (std::vector<std::string>{"/lib/Originals/one.jpg", "/lib/Originals/untyped.jpg", linked}));
    EXPECT_EQ(thumbs, (std::vector<std::string>{"/lib/Thumbs/one.jpg", "(nil)", "/lib/Thumbs/alias.jpg"}));
    EXPECT_TRUE(file->albumPhotos(999).empty());
}

TEST(AlbumReader, MissingDamagedAndForeignFilesGiveNoAlbums) {
    tltest::TempDir dir;
    LogCapture log;
    EXPECT_FALSE(iPhotoAlbums(dir.file("none.xml")));
    const std::vector<std::string> bad = {
        "<?xml version=\"1.0\"?><plist><dict><key>List of Albums</key><array><dict>",  // truncated
        "<plist version=\"1.0\"><array><string>x</string></array></plist>",             // foreign root
        "<plist version=\"1.0\"><dict><key>List of Albums</key><string>x</string></dict></plist>",
        std::string(5000, '<'),
        "bplist00\xff\xff\xff",
    };
    // Every sample goes through both ways in, from a file and from bytes in memory, and both must
    // refuse it.
    for (size_t i = 0; i < bad.size(); ++i) {
        const std::string p = dir.file("bad" + std::to_string(i) + ".xml");
        tltest::writeFile(p, std::vector<uint8_t>(bad[i].begin(), bad[i].end()));
        EXPECT_FALSE(iPhotoAlbums(p)) << i;
        EXPECT_FALSE(TLAlbumDataFile::fromBytes(reinterpret_cast<const uint8_t*>(bad[i].data()), bad[i].size(), p)) << i;
    }
    // The bound is one message per sample. Each sample is parsed twice, so a higher count is fine
    // and the exact number is left open.
    EXPECT_GE(log.count(), bad.size());

    // Albums without ids only: an empty list and no faces record, even with face pictures beside it.
    const std::string noIds = dir.file("noids/AlbumData.xml");
    tltest::writeFile(dir.file("noids/Data/x_face.jpg"), {0});
    PlistDict album{{"AlbumName", PlistValue("No id")}, {"PhotoCount", PlistValue(3)}};
    ASSERT_TRUE(writePlistFileXML(noIds, PlistValue(PlistDict{{"List of Albums", PlistValue(PlistArray{album})}})));
    auto none = iPhotoAlbums(noIds);
    // The result is present but empty, which callers can tell apart from the failed reads above.
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST(AlbumReader, ExternalDocumentTypeIsNeverLoaded) {
    tltest::TempDir dir;
    // The declared DTD is a pipe nobody writes to: opening it to read would block.
    const std::string fifo = dir.file("evil.dtd");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist SYSTEM \"file://" + fifo +
                            "\">\n<plist version=\"1.0\"><dict><key>List of Albums</key><array><dict>"
                            "<key>AlbumId</key><integer>5</integer><key>AlbumName</key><string>A</string>"
                            "<key>PhotoCount</key><integer>1</integer></dict></array></dict></plist>\n";
    const std::string path = dir.file("AlbumData.xml");
    tltest::writeFile(path, std::vector<uint8_t>(xml.begin(), xml.end()));
    // Reading on a second thread lets the test time out instead of hanging if the parser blocks on
    // the pipe.
    auto result = std::async(std::launch::async, [&] { return iPhotoAlbums(path); });
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Opening the write end lets a reader blocked in open go on, and closing it gives that
        // reader end of file. Without this the test would hang after all, since the future of
        // std::async waits for its thread when FAIL returns and destroys it. With no reader the
        // non-blocking open fails, hence the check on fd.
        int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // release the reader before failing
        if (fd >= 0) ::close(fd);
        FAIL() << "the parser opened the external DTD";
    }
    auto albums = result.get();
    ASSERT_TRUE(albums);
    // The faces record appears although no face pictures exist here: one album with an id is
    // enough for it. Compare the library without ids above, which has a face picture but gets no
    // such record.
    EXPECT_EQ(names(*albums), (std::vector<std::string>{"A", "Faces only"}));
}

namespace {

// Keeps the outline callbacks in order of arrival and checks that each comes on the main thread.
// The vector has no lock, so it relies on that same rule.
struct RecordingOutline : TLAlbumOutlineListener {
    std::vector<std::string> calls;
    NotificationCenter* center = &NotificationCenter::defaultCenter();
    void note(const std::string& s) {
        EXPECT_TRUE(center->isMainThread()) << s;
        calls.push_back(s);
    }
    void reloadOutline() override { note("reload"); }
    // Relies on the iPhoto kind being zero; any other kind is noted as Aperture.
    void expandGroup(TLAlbumGroup::Kind k) override { note(std::string("expand ") + (k ? "Aperture" : "iPhoto")); }
    void startAnimation(TLAlbumGroup::Kind k) override { note("start"); }
    void stopAnimation(TLAlbumGroup::Kind k) override { note("stop"); }
};

} // namespace

TEST(AlbumListLoader, PublishesNonEmptyAlbumsOnTheMainThread) {
    tltest::TempDir dir;
    const std::string data = tltest::writeAlbumFixture(dir.path());
    UserDefaults defaults(dir.file("settings.plist"));
    auto& center = NotificationCenter::defaultCenter();
    // Must come before any load, as the recorder checks its callbacks against the thread named
    // here.
    center.setMainThread();
    ManualDispatcher dispatcher;
    center.setDispatcher(dispatcher.dispatcher());

    auto outline = std::make_shared<RecordingOutline>();
    {
        // Settings unset: neither group appears.
        TLAlbumListLoader loader(defaults);
        loader.setListener(outline);
        loader.loadIPhotoAlbumsList();
        loader.join();
        dispatcher.drain();
        EXPECT_TRUE(loader.namedLibraries().empty());
    }
    defaults.setString(data, kIPhotoAlbumDataFileKey);
    defaults.setString(dir.file("missing.xml"), kApertureAlbumDataFileKey);
    // The outline is shared with the first loader, so its calls are dropped to make the checks
    // below speak for the second loader alone.
    outline->calls.clear();
    TLAlbumListLoader loader(defaults);
    loader.setListener(outline);
    loader.loadIPhotoAlbumsList();
    // The order matters: join waits for the worker to finish, and drain then runs what it queued
    // for the main thread. Draining first could miss the results.
    loader.join();
    dispatcher.drain();
    auto groups = loader.namedLibraries();
    // The Aperture setting names a missing file, so the iPhoto group stands alone.
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].kind, TLAlbumGroup::kIPhoto);
    // "Empty" has no photos and no face pictures exist: neither is listed.
    EXPECT_EQ(names(groups[0].records), (std::vector<std::string>{"Holiday", "Mixed"}));
    EXPECT_NE(std::find(outline->calls.begin(), outline->calls.end(), "expand iPhoto"), outline->calls.end());

    // Only checked albums of an expanded group count.
    loader.setAlbumSelected(TLAlbumGroup::kIPhoto, 1, true);
    EXPECT_EQ(loader.countCheckedAlbums(), 1);
    // Collapsing the group takes the count from 1 to 0 although the test unchecks nothing.
    loader.setGroupExpanded(TLAlbumGroup::kIPhoto, false);
    EXPECT_EQ(loader.countCheckedAlbums(), 0);
    // The centre outlives this test but the dispatcher is a local, so it is detached before it
    // goes out of scope.
    center.setDispatcher({});
}
