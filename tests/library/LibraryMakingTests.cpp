// Libraries made end to end with the engine's tile makers, from generated clips, photos and albums,
// read back through the library reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "library/NewLibraryTestSupport.h"
#include "library/TLAlbumListLoader.h"
#include "library/TLAlbumReader.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/imageio/ImageIO.h"
#include "support/ClipFixtures.h"

using namespace tl;
namespace fs = std::filesystem;

namespace {

// Encodes pic as PNG or as JPEG at quality 0.9 and stores it under path. PNG keeps colours exactly
// and JPEG does not, so the tests compare PNG tiles with tolerance 0 and JPEG tiles with 3. A
// failed ASSERT_TRUE leaves this helper alone; the calling test runs on with the file absent.
void writePicture(const std::string& path, const Picture& pic, bool png = false) {
    Bytes bytes;
    ASSERT_TRUE(png ? encodePNG(pic, bytes) : encodeJPEG(pic, 0.9, bytes));
    tltest::writeFile(path, bytes);
}

// Every signature pixel within tolerance of one colour.
void expectFlat(const TLPicLibRec& rec, uint8_t r, uint8_t g, uint8_t b, int tolerance) {
    // Ends the helper before the dereference below when a record carries no signature.
    ASSERT_TRUE(rec.scanData());
    const Bytes& scan = *rec.scanData();
    // Four bytes make a pixel and bytes 1 to 3 are compared as red, green and blue; byte 0 is left
    // out. The condition i + 3 < size keeps the last read inside the buffer even if the length
    // were not a multiple of four.
    for (size_t i = 0; i + 3 < scan.size(); i += 4) {
        EXPECT_NEAR(scan[i + 1], r, tolerance) << rec.picName() << " pixel " << i / 4;
        EXPECT_NEAR(scan[i + 2], g, tolerance) << rec.picName() << " pixel " << i / 4;
        EXPECT_NEAR(scan[i + 3], b, tolerance) << rec.picName() << " pixel " << i / 4;
    }
}

// Leaves the tile makers of lib as they are, so clips and pictures are really decoded and scaled
// here. The sampling is shortened to let clips of a second or two give several tiles.
class LibraryMaking : public tltest::NewLibraryTestBase {
protected:
    void SetUp() override {
        NewLibraryTestBase::SetUp();
        TLLibraryTileSettings s;  // the sheet's defaults, sampling 6 x 6, 42 pixels wide
        // With tiles 42 wide, 4:3 makes them 31 high: 42 x 3 / 4 = 31.5, truncated.
        s.newRatioX = 4;
        s.newRatioY = 3;
        // At 25 frames a second the offset and the tail take 5 frames each and the interval is 10,
        // so a clip needs at least 10 frames to give a tile.
        s.clipSampling = TLClipSampling{0.2, 0.4, 0.2};  // frames 5, 15, 25, ... at 25 per second
        lib->setTileSettings(s);
    }
};

} // namespace

// Clips of both kinds, one of them in a subfolder, go through the whole job. Each tile is checked
// for its size, its source size and the frame it shows.
TEST_F(LibraryMaking, ClipPackagesAndFrameFoldersGiveOneTileAFrame) {
    const fs::path src = dir.path() / "clips";
    tltest::ClipSpec spec;
    spec.frames = 40;
    spec.width = 64;
    spec.height = 48;
    tltest::writeClip(src.string(), "one.tlvclp", spec);
    // The same spec is reused with its frame count changed; width, height and time scale stay
    // equal for both clips.
    spec.frames = 20;
    tltest::writeClip((src / "deeper").string(), "two.tlframes", spec);
    // Five frames are fewer than the 10 that offset and tail take, so the schedule is empty and
    // the clip counts as one skipped file.
    tltest::writeClip(src.string(), "short.tlvclp", [] {
        tltest::ClipSpec s;
        s.frames = 5;  // shorter than offset + tail
        return s;
    }());
    addFolder(src.string());

    const std::string out = dir.file("clips.tlvlib");
    // Stops the test if nothing was saved, as every later check reads the written file.
    ASSERT_EQ(make(out), TLNewLibrary::Outcome::kSaved);
    auto made = readLibraryFile(out);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->header.ratioX, 4);
    EXPECT_EQ(made->header.ratioY, 3);
    EXPECT_EQ(made->header.sampleW, 6);
    EXPECT_EQ(made->header.sampleH, 6);
    // 40 frames: usable 30, every 10 frames from 5: 5, 15, 25, 35. 20 frames: 5, 15.
    std::vector<std::string> got;
    for (auto& r : made->records) {
        // Name and frame number together identify a tile, so one list comparison below covers
        // order, missing tiles and extra ones.
        got.push_back(fs::path(r->picName()).filename().string() + "@" + std::to_string(r->frameTime().timeValue));
        ASSERT_TRUE(r->thumbPic());
        EXPECT_EQ(r->thumbPic()->width(), 42);
        EXPECT_EQ(r->thumbPic()->height(), 31);
        EXPECT_EQ(r->picSize().width, 64);
        EXPECT_EQ(r->picSize().height, 48);
        // A 6 x 6 signature at four bytes a cell, 144 bytes in all.
        EXPECT_EQ(r->scanData()->size(), 6u * 6u * 4u);
        // The tile shows the scheduled frame.
        EXPECT_EQ(tltest::clipFrameOfPicture(*r->thumbPic()), int(r->frameTime().timeValue)) << got.back();
    }
    // Sorted by path: "deeper/two.tlframes" before "one.tlvclp".
    EXPECT_EQ(got, (std::vector<std::string>{"two.tlframes@5", "two.tlframes@15", "one.tlvclp@5", "one.tlvclp@15",
                                             "one.tlvclp@25", "one.tlvclp@35"}));
    // The duration is that of the whole clip, not of its usable part. Record 0 is the first tile
    // of the 20-frame clip and record 2 the first of the 40-frame one.
    EXPECT_EQ(made->records[0]->clipDuration(), makeTime(20, 25));
    EXPECT_EQ(made->records[2]->clipDuration(), makeTime(40, 25));
    EXPECT_EQ(lib->lastSkippedFiles(), 1);
}

// The schedule has to follow the frames really present. Going by the claim, an interval of 10
// frames would ask for about ten million tiles.
TEST_F(LibraryMaking, AClipIsScheduledOverTheFramesItHolds) {
    // 40 frames in the package, and an "Info.plist" that claims 10^8 (over six weeks).
    const fs::path src = dir.path() / "claims";
    tltest::ClipSpec spec;
    spec.frames = 40;
    const std::string clip = tltest::writeClip(src.string(), "big.tlvclp", spec);
    spec.frames = 100'000'000;
    // Rewrites the description after the 40 frames were stored, which makes the two disagree.
    tltest::writeClipInfo(clip, spec);
    addFolder(src.string());

    const std::string out = dir.file("claims.tlvlib");
    ASSERT_EQ(make(out), TLNewLibrary::Outcome::kSaved);
    auto made = readLibraryFile(out);
    ASSERT_TRUE(made);
    // 40 frames: usable 30, every 10 frames from 5.
    std::vector<std::string> got;
    for (auto& r : made->records)
        got.push_back(fs::path(r->picName()).filename().string() + "@" + std::to_string(r->frameTime().timeValue));
    EXPECT_EQ(got, (std::vector<std::string>{"big.tlvclp@5", "big.tlvclp@15", "big.tlvclp@25", "big.tlvclp@35"}));
    // The list comparison above lets the test go on after a mismatch, so records[0] needs its own
    // guard.
    ASSERT_FALSE(made->records.empty());
    // The stored duration is corrected as well: 40 frames, not the claimed number.
    EXPECT_EQ(made->records[0]->clipDuration(), makeTime(40, 25));
}

// A folder with three good pictures, one that cannot be decoded and one file of another type. It
// follows colour, crop, order and the skipped-file report through to the end alert.
TEST_F(LibraryMaking, PhotoFolderGivesOneTileAPictureAndFlatRedStaysRed) {
    const fs::path src = dir.path() / "Photos";
    writePicture((src / "red.jpg").string(), *tltest::solidPicture(300, 200, 255, 255, 0, 0));
    // A subfolder and an upper-case extension: the search goes down into folders and ignores the
    // case of extensions.
    writePicture((src / "sub/Blue.PNG").string(), *tltest::solidPicture(120, 160, 255, 0, 0, 255), true);
    writePicture((src / "pattern.jpeg").string(), *tltest::patternPicture(400, 300));
    // Has a picture's extension but no decodable picture, so it is counted as skipped. The text
    // file below is not taken as a source and is not counted.
    tltest::writeFile((src / "damaged.jpg").string(), {0xFF, 0xD8, 0xFF, 0xE0, 0, 4});
    tltest::writeFile((src / "readme.txt").string(), {'h', 'i'});
    addFolder(src.string());

    const std::string out = dir.file("photos.tlvlib");
    ASSERT_EQ(make(out), TLNewLibrary::Outcome::kSaved);
    auto made = readLibraryFile(out);
    ASSERT_TRUE(made);
    ASSERT_EQ(made->header.count, 3);
    ASSERT_EQ(made->records.size(), 3u);
    // Records follow the order of the paths, not of the bare names: "sub/Blue.PNG" comes after
    // "red.jpg" because its folder does.
    EXPECT_EQ(fs::path(made->records[0]->picName()).filename(), "pattern.jpeg");
    EXPECT_EQ(fs::path(made->records[1]->picName()).filename(), "red.jpg");
    EXPECT_EQ(fs::path(made->records[2]->picName()).filename(), "Blue.PNG");
    const TLPicLibRec& red = *made->records[1];
    expectFlat(red, 255, 0, 0, 3);
    uint8_t mean[4];
    // The mean has the same byte order as the signature, with red at index 1.
    red.meanColorBytes(mean);
    EXPECT_NEAR(mean[1], 255, 3);
    EXPECT_NEAR(mean[2], 0, 3);
    EXPECT_EQ(red.picSize().width, 300);
    EXPECT_EQ(red.picSize().height, 200);
    EXPECT_EQ(red.frameTime().timeScale, 0);  // a still picture
    // The 4:3 cut of a 3:2 picture, centred.
    EXPECT_NEAR(red.picRect().size.width, 266.67, 0.01);
    // The full height is kept and the width is cut to 200 x 4 / 3 = 266.67.
    EXPECT_NEAR(red.picRect().size.height, 200, 0.01);
    expectFlat(*made->records[2], 0, 0, 255, 0);
    EXPECT_EQ(lib->lastSkippedFiles(), 1);  // the damaged picture
    // The end alert says so, and names it in its details.
    EXPECT_EQ(lib->lastSkippedPaths(), std::vector<std::string>{(src / "damaged.jpg").string()});
    // Guards the calls to back() below, which need at least one alert.
    ASSERT_FALSE(alerts->asked().empty());
    EXPECT_EQ(alerts->asked().back().messageText, "Library \"photos.tlvlib\" was saved.");
    EXPECT_EQ(alerts->asked().back().informativeText,
              "1 file gave no tile (damaged, unreadable or too small); see the details.\n\nClose New Library screen "
              "and open the library for following mosaic creation? Or do you like to make one more new libary?");
    // The details hold one path a line, each closed by a newline, the last one too.
    EXPECT_EQ(alerts->asked().back().detailedText, (src / "damaged.jpg").string() + "\n");
}

// Covers the wording without running a job. The second argument of skippedFilesDetails is the
// total, so one listed path out of 250 leaves "249 more"; when the list is complete, no such line
// is added.
TEST(LibraryMakingTexts, SkippedFilesNoteAndDetails) {
    EXPECT_EQ(skippedFilesNote(0), "");
    EXPECT_EQ(skippedFilesNote(3), "3 files gave no tile (damaged, unreadable or too small); see the details.");
    EXPECT_EQ(skippedFilesDetails({"/a/1.jpg", "/a/2.jpg"}, 2), "/a/1.jpg\n/a/2.jpg\n");
    EXPECT_EQ(skippedFilesDetails({"/a/1.jpg"}, 250), "/a/1.jpg\nand 249 more\n");
}

// Sources come from album data instead of folders: an album with one photo, and a face picture
// that no album lists.
TEST_F(LibraryMaking, AlbumPhotosAndFacesBecomeTiles) {
    const fs::path photoLib = dir.path() / "iPhoto Library";
    writePicture((photoLib / "Originals/green.jpg").string(), *tltest::solidPicture(200, 150, 255, 0, 255, 0));
    // The thumbnail's green is 250 and the original's 255. With a tolerance of 3 the colour check
    // below fails if the tile was cut from the thumbnail.
    writePicture((photoLib / "Thumbs/green.jpg").string(), *tltest::solidPicture(40, 30, 255, 0, 250, 0));
    writePicture((photoLib / "Data/Faces/anna_face.jpg").string(), *tltest::solidPicture(60, 60, 255, 255, 255, 0));
    // The album refers to its photo by the key "9", which is looked up in the master image list.
    PlistDict album{{"AlbumId", PlistValue(3)}, {"AlbumName", PlistValue("Garden")}, {"PhotoCount", PlistValue(1)},
                    {"KeyList", PlistValue(PlistArray{PlistValue("9")})}};
    PlistDict photo{{"ImagePath", PlistValue((photoLib / "Originals/green.jpg").string())},
                    {"ThumbPath", PlistValue((photoLib / "Thumbs/green.jpg").string())}};
    const std::string data = (photoLib / "AlbumData.xml").string();
    ASSERT_TRUE(writePlistFileXML(data, PlistValue(PlistDict{{"List of Albums", PlistValue(PlistArray{album})},
                                                             {"Master Image List", PlistValue(PlistDict{{"9", photo}})}})));

    UserDefaults defaults(dir.file("settings.plist"));
    defaults.setString(data, kIPhotoAlbumDataFileKey);
    TLAlbumListLoader loader(defaults);
    // Reading runs in the background. join waits for it and drain then delivers its result on this
    // thread; before that there are no albums to select.
    loader.loadIPhotoAlbumsList();
    loader.join();
    dispatcher.drain();
    loader.setAlbumSelected(TLAlbumGroup::kIPhoto, 0, true);  // "Garden"
    loader.setAlbumSelected(TLAlbumGroup::kIPhoto, 1, true);  // "Faces only"
    lib->setAlbumListLoader(&loader);
    // No folder was added, so both counted sources are album entries.
    EXPECT_EQ(lib->countCheckedFolders(), 2);

    const std::string out = dir.file("album.tlvlib");
    ASSERT_EQ(make(out), TLNewLibrary::Outcome::kSaved);
    auto made = readLibraryFile(out);
    ASSERT_TRUE(made);
    ASSERT_EQ(made->records.size(), 2u);
    // Path order again: "Data/Faces" sorts before "Originals", so the face is record 0 and the
    // album photo record 1.
    const TLPicLibRec& green = *made->records[1];
    EXPECT_EQ(green.picName(), (photoLib / "Originals/green.jpg").string());  // cut from the full picture
    EXPECT_EQ(green.largerImagePath(), std::optional<std::string>((photoLib / "Originals/green.jpg").string()));
    // 200 is the width of the original; the thumbnail is 40 wide.
    EXPECT_EQ(green.picSize().width, 200);
    expectFlat(green, 0, 255, 0, 3);
    EXPECT_EQ(fs::path(made->records[0]->picName()).filename(), "anna_face.jpg");
    expectFlat(*made->records[0], 255, 255, 0, 3);
}
