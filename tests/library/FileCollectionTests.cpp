/*
 * Checks how chosen library sources become one flat list of picture files and clip packages. The
 * helpers build source records for folders, albums and faces, and makeArrayOfImageFiles turns them
 * into file records. The tests compare names to pin down the sort order, the removal of duplicates
 * and what is skipped. The last test also bounds the memory used when many albums share one id.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "library/AlbumFixtures.h"
#include "library/TLAlbumReader.h"
#include "library/TLLibraryFiles.h"
#include "platform/foundation/PropertyList.h"
#include "support/HostileSupport.h"
#include "support/TestSupport.h"

using namespace tl;
namespace fs = std::filesystem;

namespace {

TLLibSourceRecPtr folderSource(const std::string& path, bool checked = true) {
    auto s = TLLibSourceRec::make();
    s->setSourceType(TLLibSourceRec::kFolderSource);
    s->setAlbumName(path);
    s->setLibraryPath(path);
    s->setSelected(checked);
    return s;
}

// The type tells an album from a faces record; a faces source is given id 0, the id the reader
// gives such records.
TLLibSourceRecPtr albumSource(const std::string& dataFile, int type, int id) {
    auto s = TLLibSourceRec::make();
    s->setSourceType(type);
    s->setLibraryPath(dataFile);
    s->setAlbumId(id);
    s->setSelected(true);
    return s;
}

// lexically_relative works on the text alone and follows no links, so a file reached through a
// link keeps the link's name in the result.
std::vector<std::string> relativeNames(const std::vector<TLIPhotoFileRecPtr>& files, const fs::path& root) {
    std::vector<std::string> out;
    for (auto& f : files) out.push_back(fs::path(*f->actualPicFileName()).lexically_relative(root).string());
    return out;
}

// One zero byte is no real picture or property list, so the files made here can be told apart by
// name and place only.
void touch(const fs::path& p) { tltest::writeFile(p.string(), {0}); }

} // namespace

TEST(LibraryFiles, FoldersGivePackagesAndPicturesSortedOnceEach) {
    tltest::TempDir dir;
    const fs::path r = dir.path();
    touch(r / "clips/Beach.tlvclp/Info.plist");
    touch(r / "clips/Beach.tlvclp/000000/b-000001.jpg");          // inside a package: not searched
    touch(r / "clips/Beach.tlvclp/inner.tlvclp/Info.plist");      // a package in a package: not searched
    touch(r / "clips/sub/city.TLFRAMES/Info.plist");
    touch(r / "clips/sub/Zoo.png");
    touch(r / "clips/sub/notes.txt");
    touch(r / "clips/a.JPG");
    touch(r / "clips/b.gif");
    touch(r / "clips/c.tiff");
    touch(r / "other/x.jpeg");
    // Leads from clips/sub back to clips, so a walk that follows links without remembering where
    // it has been would go round again.
    fs::create_directory_symlink(r / "clips", r / "clips/sub/loop");  // a link loop
    fs::create_directory_symlink(r / "other", r / "clips/linked");     // a link to another folder
    // No source below names this folder, so u.jpg must not turn up.
    touch(r / "unchecked/u.jpg");

    const auto files = makeArrayOfImageFiles({
        folderSource((r / "clips").string()),
        folderSource((r / "clips/sub").string()),                 // a subfolder of a checked folder
        folderSource((r / "clips/Beach.tlvclp").string()),        // a package given as a folder entry
        folderSource((r / "other").string()),                     // also reached through the link
        folderSource((r / "missing").string()),
    });
    const auto names = relativeNames(files, r);
    // Sorted ignoring case; every file once however many ways it was reached.
    EXPECT_EQ(names, (std::vector<std::string>{"clips/a.JPG", "clips/b.gif", "clips/Beach.tlvclp", "clips/c.tiff",
                                               "clips/linked/x.jpeg", "clips/sub/city.TLFRAMES", "clips/sub/Zoo.png"}));
    // Files found in folders have no separate larger image, unlike album photos.
    for (auto& f : files) EXPECT_FALSE(f->largerImagePath());
    EXPECT_EQ(libraryFileKind(*files[2]), TLLibraryFileKind::kClip);
    EXPECT_EQ(libraryFileKind(*files[0]), TLLibraryFileKind::kPicture);
}

TEST(LibraryFiles, ClipsThatDifferOnlyInCaseAreTwoEntries) {
    // Linux names are case-sensitive: two such clips are two files, each reached twice here.
    tltest::TempDir dir;
    const fs::path r = dir.path();
    touch(r / "clips/Harbour.tlvclp/Info.plist");
    touch(r / "clips/harbour.tlvclp/Info.plist");
    const auto files = makeArrayOfImageFiles({folderSource((r / "clips").string()),
                                              folderSource((r / "clips/harbour.tlvclp").string()),
                                              folderSource((r / "clips/Harbour.tlvclp").string())});
    const auto names = relativeNames(files, r);
    // The count is checked first because the set below would hide a clip listed twice. The set is
    // used since the two names are equal when case is ignored, so their order is not pinned down.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ((std::set<std::string>(names.begin(), names.end())),
              (std::set<std::string>{"clips/Harbour.tlvclp", "clips/harbour.tlvclp"}));
}

TEST(LibraryFiles, AlbumsAndFaces) {
    tltest::TempDir dir;
    const std::string data = tltest::writeAlbumFixture(dir.path());
    touch(dir.path() / "Data/p_face.jpg");
    touch(dir.path() / "Data/q/r_face.png");
    // The missing data file at the end must add nothing and leave the results of the other sources
    // intact.
    const auto files = makeArrayOfImageFiles({
        albumSource(data, TLLibSourceRec::kAlbumSource, 11),
        albumSource(data, TLLibSourceRec::kAlbumSource, 12),  // "Mixed": the movie is left out, "one.jpg" again
        albumSource(data, TLLibSourceRec::kFacesSource, 0),
        albumSource(dir.file("gone.xml"), TLLibSourceRec::kAlbumSource, 11),
    });
    std::vector<std::string> names;
    for (auto& f : files) names.push_back(fs::path(*f->actualPicFileName()).filename().string());
    // The order follows the full path, not the source: the /lib pictures come first, then the
    // temporary folder's Data and Originals. That is why linked.jpg, from the second album, ends
    // up behind the faces.
    EXPECT_EQ(names, (std::vector<std::string>{"one.jpg", "three.jpg", "two.jpg", "untyped.jpg", "p_face.jpg",
                                               "r_face.png", "linked.jpg"}));
    for (auto& f : files) EXPECT_EQ(libraryFileKind(*f), TLLibraryFileKind::kPicture);
}

// If each of the 1500 sources gathered all 1500 photos of id 7 before duplicates were removed,
// 2,250,000 records would be built for a list of 1500. The peak check guards against that.
TEST(LibraryFiles, AnIdRepeatedInEveryAlbumGivesEachPhotoOnceAtSmallCost) {
    // Every album of the file carries id 7 and one photo of its own; choosing all of them asks for id 7
    // once per album.
    constexpr int kAlbums = 1500;
    PlistArray albums;
    PlistDict master;
    std::vector<std::string> expected;
    for (int i = 0; i < kAlbums; ++i) {
        char name[32];
        // The zero padding makes text order equal number order, so expected can be filled in loop
        // order: "p0002" sorts before "p0010", while "p2" would come after "p10".
        std::snprintf(name, sizeof name, "p%04d.jpg", i);
        const std::string key = "k" + std::to_string(i);
        albums.push_back(PlistValue(PlistDict{{"AlbumId", PlistValue(7)},
                                              {"AlbumName", PlistValue("Same")},
                                              {"PhotoCount", PlistValue(1)},
                                              {"KeyList", PlistValue(PlistArray{PlistValue(key)})}}));
        master.emplace(key, PlistValue(PlistDict{{"ImagePath", PlistValue(std::string("/lib/") + name)}}));
        expected.push_back(name);
    }
    tltest::TempDir dir;
    const std::string data = dir.file("AlbumData.xml");
    ASSERT_TRUE(writePlistFileXML(data, PlistValue(PlistDict{{"List of Albums", PlistValue(albums)},
                                                             {"Master Image List", PlistValue(master)}})));
    // Read as Aperture because the iPhoto reader would add a faces record, giving 1501 sources
    // instead of 1500.
    auto sources = apertureAlbums(data);
    ASSERT_TRUE(sources);
    ASSERT_EQ(sources->size(), size_t(kAlbums));
    std::vector<std::string> names;
    tltest::expectSmallPeak(
        [&] {
            for (auto& f : makeArrayOfImageFiles(*sources))
                names.push_back(fs::path(*f->actualPicFileName()).filename().string());
        },
        "photos of 1500 albums of one id");
    EXPECT_EQ(names, expected);
    auto file = TLAlbumDataFile::read(data);
    ASSERT_TRUE(file);
    // A single lookup joins the photos of every album carrying the id, not just those of the first
    // match.
    EXPECT_EQ(file->albumPhotos(7).size(), size_t(kAlbums));
}
