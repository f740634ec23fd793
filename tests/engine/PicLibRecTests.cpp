// The picture record: its three roles, copying rules and keyed coding.
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <fstream>
#include <set>

#include "engine/TLFunctions.h"
#include "engine/TLPicLibRec.h"
#include "engine/RecordTestSupport.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Log.h"
#include "support/TestSupport.h"

namespace {

using tl::TLPicLibRec;

// A library tile as the tile maker makes it: JPEG thumbnail only.
std::shared_ptr<TLPicLibRec> libraryTile(const std::string& name = "/photos/a.jpg") {
    auto rec = TLPicLibRec::make();
    auto pic = tltest::patternPicture(40, 30);
    // The pixels are 40 x 30 while the stored size and rectangle speak of 400 x 300, so a width of
    // 40 read back later can only come from the thumbnail. The last two arguments ask for a 6 x 6
    // signature, 6 * 6 * 4 = 144 bytes, a length the archive tests count on.
    rec->setAllFieldsPic(*pic, name, {12, 25, 1}, {12, 25, 1}, {250, 25, 1}, {400, 300}, tl::makeRect(0, 0, 400, 300),
                         6, 6);
    return rec;
}

// A plan cell as sampling makes it: a held thumbnail, no JPEG, empty name.
std::shared_ptr<TLPicLibRec> planCell() {
    auto rec = TLPicLibRec::make();
    auto pic = tltest::patternPicture(6, 6);
    rec->setPicName("");
    rec->setThumbPic(pic);
    // A 6 x 6 picture already has the size of a signature, so its bytes are taken over unscaled.
    // The 36 passed to meanPicColor is a count of pixels, not of bytes.
    rec->setScanData(tl::makeData(pic->data(), pic->byteCount()));
    uint8_t mean[4];
    tl::meanPicColor(pic->data(), 36, mean);
    rec->setMeanRGBColor(tl::makeData(mean, 4));
    rec->setPicSize({6, 6});
    rec->setPicRect(tl::makeRect(0, 0, 6, 6));
    return rec;
}

// Keys of the root object of a keyed archive, read with libplist directly.
std::set<std::string> rootKeys(const tl::Bytes& archive) {
    plist_t top = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(archive.data()), uint32_t(archive.size()), &top);
    std::set<std::string> keys;
    // Bytes that do not parse give an empty set, which equals no expected key set, so the calling
    // test fails instead of walking a null tree.
    if (!top) return keys;
    plist_t objects = plist_dict_get_item(top, "$objects");
    plist_t root = plist_dict_get_item(plist_dict_get_item(top, "$top"), "root");
    uint64_t uid = 0;
    // The root entry is a UID, that is, an index into $objects; the record's dictionary is found
    // by that index.
    plist_get_uid_val(root, &uid);
    plist_t obj = plist_array_get_item(objects, uint32_t(uid));
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(obj, &it);
    char* key = nullptr;
    plist_t val = nullptr;
    for (;;) {
        // A null key marks the end of the dictionary. Each key is a heap copy owned by the caller,
        // so it is freed once the set has its own string.
        plist_dict_next_item(obj, it, &key, &val);
        if (!key) break;
        keys.insert(key);
        free(key);
        key = nullptr;
    }
    // The iterator belongs to the caller, while the values seen on the way belong to the tree and
    // go with plist_free.
    free(it);
    plist_free(top);
    return keys;
}

// Keys expected in the record's dictionary whatever fields are set; $class comes from the keyed
// archive format itself. Keys that depend on the content are added per case through with().
const std::set<std::string> kAlwaysWritten = {"$class", "dr", "fr", "tu", "ln", "mc", "sp", "sd", "pn", "ps", "pr",
                                              "ft_tv", "ft_ts", "ft_f", "oft_tv", "oft_ts", "oft_f", "cd_tv", "cd_ts",
                                              "cd_f"};

// The set is taken by value, so the shared constant stays as it is and the caller gets an extended
// copy.
std::set<std::string> with(std::set<std::string> s, std::initializer_list<const char*> more) {
    for (auto m : more) s.insert(m);
    return s;
}

TEST(PicLibRecTest, NewRecordIsEmptyCellWithZeroTimes) {
    TLPicLibRec rec;
    EXPECT_EQ(rec.libraryNumber(), -1);
    EXPECT_EQ(rec.frameTime(), tl::TimePair{});
    EXPECT_FALSE(rec.thumbPic());
    rec.setPicName("/p/x.jpg");
    // A time of zero still yields text, so both forms of the file name carry it: one on a second
    // line, the other on the same line after "at:".
    EXPECT_EQ(rec.actualPicFileName(), "/p/x.jpg\nat -.00 (-0)");
    EXPECT_EQ(rec.actualPicFileNameOneString(), "/p/x.jpg at: -.00 (-0)");
}

TEST(PicLibRecTest, SetAllFieldsMakesJpegThumbnailSignatureAndMean) {
    auto rec = libraryTile();
    ASSERT_TRUE(rec->jpegData());
    // thumbPicField() shows only a picture held directly and is null here; thumbPic() below
    // decodes the JPEG on demand.
    EXPECT_FALSE(rec->thumbPicField());
    ASSERT_TRUE(rec->scanData());
    EXPECT_EQ(rec->scanData()->size(), 6u * 6u * 4u);
    uint8_t mean[4];
    tl::meanPicColor(rec->scanData()->data(), 36, mean);
    ASSERT_TRUE(rec->meanRGBColor());
    EXPECT_EQ(*rec->meanRGBColor(), tl::Bytes(mean, mean + 4));
    auto thumb = rec->thumbPic();
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width(), 40);
    // The counter is shared by the whole class, so only differences mean anything. It is read
    // after the first decode; the later check for exactly one more also shows that the copy
    // decoded nothing itself.
    const uint64_t decodes = TLPicLibRec::thumbnailDecodes();
    EXPECT_EQ(thumb, rec->thumbPic()) << "a JPEG thumbnail is decoded once and shared";
    EXPECT_EQ(TLPicLibRec::thumbnailDecodes(), decodes);
    EXPECT_EQ(TLPicLibRec(*rec).thumbPic(), thumb) << "copies share it";
    // New JPEG data is decoded anew.
    rec->setThumbPicAsJpeg(*tltest::solidPicture(5, 4, 255, 1, 2, 3));
    ASSERT_TRUE(rec->thumbPic());
    EXPECT_EQ(rec->thumbPic()->width(), 5);
    EXPECT_EQ(TLPicLibRec::thumbnailDecodes(), decodes + 1);
    // A flat picture gives a flat signature through the two-step path too.
    auto flat = tltest::solidPicture(400, 300, 255, 90, 60, 30);
    TLPicLibRec big;
    big.setAllFieldsPic(*flat, "f", {}, {}, {}, {400, 300}, tl::makeRect(0, 0, 400, 300), 6, 6);
    // Signature bytes run alpha, red, green, blue: index 1 is the red of the first pixel, and 143,
    // the last of 36 * 4 bytes, is the blue of the last one.
    EXPECT_EQ(big.scanData()->at(1), 90);
    EXPECT_EQ(big.scanData()->at(143), 30);
}

TEST(PicLibRecTest, ReplaceCopiesPictureFieldsOnly) {
    auto tile = libraryTile("/t.jpg");
    tile->setLibraryNumber(17);
    tile->setTimesUsed(3);
    tile->setIsFixed(true);
    tile->setLargerImagePath(std::string("/big/t.jpg"));
    auto cell = planCell();
    // A JPEG of the cell's own shows that neither replacement touches that field, even though the
    // tile has a JPEG to offer.
    auto oldJpeg = tl::makeData({1, 2, 3});
    cell->setJpegData(oldJpeg);
    cell->setLibraryNumber(-1);
    cell->replaceWithLibRec(*tile);
    EXPECT_TRUE(cell->thumbPicField()) << "a JPEG-only tile arrives decoded";
    EXPECT_EQ(cell->jpegData(), oldJpeg);
    EXPECT_EQ(cell->libraryNumber(), -1);
    EXPECT_EQ(cell->timesUsed(), 0);
    EXPECT_FALSE(cell->isFixed());
    EXPECT_EQ(cell->picName(), "/t.jpg");
    EXPECT_EQ(cell->frameTime(), tile->frameTime());
    EXPECT_EQ(*cell->scanData(), *tile->scanData());
    EXPECT_EQ(cell->largerImagePath(), tile->largerImagePath());
    // The full replacement also takes over the library number, the use count and the fixed flag,
    // which the call above left alone. The JPEG data still stays.
    cell->replaceAllFildsWithRec(*tile);
    EXPECT_EQ(cell->libraryNumber(), 17);
    EXPECT_EQ(cell->timesUsed(), 3);
    EXPECT_TRUE(cell->isFixed());
    EXPECT_EQ(cell->jpegData(), oldJpeg);
}

TEST(PicLibRecTest, ThumbPicAsJpegClearsTheHeldPicture) {
    auto cell = planCell();
    auto other = tltest::solidPicture(8, 8, 255, 200, 10, 10);
    // The cell starts with a held 6 x 6 picture. If that were kept, thumbPic() could go on
    // returning it; the width of 8 below shows that the new JPEG is what gets decoded.
    cell->setThumbPicAsJpeg(*other);
    EXPECT_FALSE(cell->thumbPicField());
    auto thumb = cell->thumbPic();
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width(), 8);
    // JPEG is lossy, so the red of pixel (4, 4) may be off by up to 4.
    EXPECT_NEAR(thumb->row(4)[4 * 4 + 1], 200, 4);
}

TEST(PicLibRecTest, CompareIgnoresCase) {
    TLPicLibRec a, b;
    a.setPicName("apple");
    b.setPicName("Banana");
    // A plain byte comparison would put "Banana" first, since 'B' is 66 and 'a' is 97. The Dsc
    // form gives the opposite sign.
    EXPECT_LT(a.comparePicName(b), 0);
    EXPECT_GT(a.comparePicNameDsc(b), 0);
    b.setPicName("APPLE");
    EXPECT_EQ(a.comparePicName(b), 0);
}

TEST(PicLibRecArchiveTest, KeySetsFollowWhatIsSet) {
    auto tile = libraryTile();
    EXPECT_EQ(rootKeys(tile->archivedData()), with(kAlwaysWritten, {"jd"}));
    tile->setLargerImagePath(std::string("/large.jpg"));
    EXPECT_EQ(rootKeys(tile->archivedData()), with(kAlwaysWritten, {"jd", "lp"}));
    // A plan cell holds a picture and no JPEG, so idtp is written where the tile has jd.
    EXPECT_EQ(rootKeys(planCell()->archivedData()), with(kAlwaysWritten, {"idtp"}));
}

TEST(PicLibRecArchiveTest, RoundTripKeepsEveryField) {
    auto tile = libraryTile();
    tile->setIsDeleted(true);
    tile->setIsFixed(true);
    tile->setTimesUsed(-4);
    tile->setLibraryNumber(123456);
    tile->setLargerImagePath(std::string("/large/ü.jpg"));
    // Fractions, a negative origin and a time value of 2^40, which does not fit in 32 bits, would
    // expose coding through too narrow a type.
    tile->setPicSize({1234.5, 0.25});
    tile->setPicRect(tl::makeRect(-1.5, 2, 1e6, 3.125));
    tile->setFrameTime({int64_t(1) << 40, 600, 1});
    tile->setClipDuration({-7, 30, 3});
    tile->setScanPic(tltest::patternPicture(5, 3));  // older files carry one; it travels too
    // The plan cell covers the other form of thumbnail and the empty name, which also picks the
    // label for failures.
    for (const auto& rec : {tile, planCell()}) {
        auto bytes = rec->archivedData();
        auto back = TLPicLibRec::fromArchivedData(bytes.data(), bytes.size());
        ASSERT_TRUE(back);
        tltest::expectSameRecord(*rec, *back, rec->picName().empty() ? "plan cell" : "tile");
    }
}

TEST(PicLibRecArchiveTest, TimeScaleAndFlagsKeepOnlyTheirLow32Bits) {
    TLPicLibRec rec;
    // The scale 2^31 + 5 has its top bit set within 32 bits, so it comes back as a signed number:
    // 2^31 + 5 - 2^32 = -2^31 + 5. The flags lose the 2^32 and keep 2.
    rec.setFrameTime({5, (int64_t(1) << 31) + 5, (int64_t(1) << 32) + 2});
    auto bytes = rec.archivedData();
    auto back = TLPicLibRec::fromArchivedData(bytes.data(), bytes.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->frameTime().timeScale, -(int64_t(1) << 31) + 5);
    EXPECT_EQ(back->frameTime().flags, 2);
    EXPECT_EQ(back->frameTime().timeValue, 5);
}

TEST(PicLibRecArchiveTest, SignatureOfTheWrongLengthIsRefused) {
    auto bytes = libraryTile()->archivedData();
    tl::LogCapture log;
    // The third argument is the signature length the reader demands, in bytes: 144 fits the tile's
    // 6 x 6 signature, while 4 * 4 * 4 = 64 does not and costs one log line.
    EXPECT_TRUE(TLPicLibRec::fromArchivedData(bytes.data(), bytes.size(), 144));
    EXPECT_FALSE(TLPicLibRec::fromArchivedData(bytes.data(), bytes.size(), 4 * 4 * 4));
    EXPECT_EQ(log.count(), 1u);
}

TEST(PicLibRecArchiveTest, DamagedArchivesGiveNil) {
    auto bytes = planCell()->archivedData();
    // Tries each proper prefix, from no bytes up to one byte short. A binary property list keeps
    // its trailer at the very end, so even the longest prefix is unusable.
    for (size_t n = 0; n < bytes.size(); ++n)
        EXPECT_FALSE(TLPicLibRec::fromArchivedData(bytes.data(), n)) << "truncated at " << n;
}

// One decode, read in place or through libplist's tree: the record (or nil) and what it logged.
struct Reading {
    std::shared_ptr<TLPicLibRec> rec;
    std::string log;
};

Reading readArchive(const tl::Bytes& bytes, bool inPlace) {
    // The reading mode is a global switch, so it must be set before the decode and is put back to
    // true before returning; later tests would otherwise read through the tree. The log capture is
    // new for each call and holds this decode's lines only.
    tl::KeyedUnarchiver::setReadsInPlace(inPlace);
    tl::LogCapture log;
    Reading r{TLPicLibRec::fromArchivedData(bytes.data(), bytes.size()), ""};
    r.log = log.text();
    tl::KeyedUnarchiver::setReadsInPlace(true);
    return r;
}

TEST(PicLibRecArchiveTest, ReadingInPlaceAgreesWithTheTreeOnSoundAndDamagedArchives) {
    // Records small enough to damage every byte of: a tile with a few JPEG bytes, the same as an
    // older record with a sample picture (a nested object), a plan cell with its TIFF thumbnail, and
    // an empty record.
    auto tile = TLPicLibRec::make();
    tile->setJpegData(tl::makeData(tl::Bytes{0xFF, 0xD8, 0xFF}));
    tile->setScanData(tl::makeData(tl::Bytes(144, 7)));
    tile->setPicName("/photos/b.jpg");
    tile->setLargerImagePath(std::string("/large.jpg"));
    tile->setTimesUsed(-4);
    tile->setLibraryNumber(77);
    tile->setIsFixed(true);
    tile->setPicSize({4032, 3024});
    tile->setPicRect(tl::makeRect(0, 252, 4032, 2520.5));
    tile->setFrameTime({int64_t(1) << 40, 600, 1});
    auto older = TLPicLibRec::make();
    older->replaceAllFildsWithRec(*tile);
    older->setScanPic(tltest::patternPicture(2, 2));
    const std::vector<std::shared_ptr<TLPicLibRec>> records = {tile, older, planCell(), TLPicLibRec::make()};
    for (size_t r = 0; r < records.size(); ++r) {
        const tl::Bytes sound = records[r]->archivedData();
        // Agreement means the same outcome (record or nil), the same fields and the same log text.
        // A failed ASSERT leaves only this lambda, so the loop goes on to the next damaged byte.
        auto compare = [&](const tl::Bytes& bytes, const std::string& what) {
            const Reading tree = readArchive(bytes, false), inPlace = readArchive(bytes, true);
            ASSERT_EQ(tree.rec == nullptr, inPlace.rec == nullptr) << what;
            if (tree.rec) tltest::expectSameRecord(*tree.rec, *inPlace.rec, what);
            EXPECT_EQ(tree.log, inPlace.log) << what;
        };
        const std::string name = "record " + std::to_string(r);
        const uint64_t before = tl::KeyedUnarchiver::decodesInPlace();
        compare(sound, name);
        // compare() decodes twice, once in each mode. A rise of exactly one shows that the tree
        // reading is not counted and that the other reading did not fall back to the tree.
        EXPECT_EQ(tl::KeyedUnarchiver::decodesInPlace() - before, 1u) << name << " was not read in place";
        for (size_t at = 0; at < sound.size(); ++at) {
            // Four kinds of damage per byte: lowest bit flipped, highest bit flipped, cleared, and
            // filled. Where the byte is already 0x00 or 0xFF one variant equals the sound archive,
            // which must agree as well.
            for (uint8_t v : {uint8_t(sound[at] ^ 0x01), uint8_t(sound[at] ^ 0x80), uint8_t(0x00), uint8_t(0xFF)}) {
                tl::Bytes damaged = sound;
                damaged[at] = v;
                compare(damaged, name + " byte " + std::to_string(at) + " = " + std::to_string(v));
            }
        }
    }
}

TEST(PicLibRecArchiveTest, PythonReadsTheArchiveAsAKeyedArchive) {
    if (!tltest::pythonAvailable()) GTEST_SKIP() << "python3 is not available";
    tltest::TempDir dir;
    auto tile = libraryTile("/photos/tile.jpg");
    auto bytes = tile->archivedData();
    // The stream is a temporary, closed and flushed at the end of this statement, so the file is
    // complete before Python opens it.
    std::ofstream(dir.file("rec.bin"), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                              std::streamsize(bytes.size()));
    // The script follows the UIDs through $objects on its own, which checks the format
    // independently of the project's reader. The name and the signature are reached by reference;
    // the numbers, size and rectangle stand directly in the root dictionary.
    const char* script = R"PY(
import plistlib, sys
d = plistlib.load(open(sys.argv[1], 'rb'))
assert d['$archiver'] == 'NSKeyedArchiver', d['$archiver']
assert d['$version'] == 100000
objs = d['$objects']
assert objs[0] == '$null'
root = objs[d['$top']['root'].data]
cls = objs[root['$class'].data]
print(cls['$classname'])
print(' '.join(sorted(k for k in root)))
print(objs[root['pn'].data])
print(root['ln'], root['ft_tv'], root['ft_ts'], root['ps'], root['pr'], root['dr'])
print(len(objs[root['sd'].data]))
)PY";
    std::string out;
    ASSERT_EQ(tltest::runPython(script, {dir.file("rec.bin")}, &out), 0) << out;
    std::string keys;
    // std::set iterates in the same order as Python's sorted() for these ASCII keys, so the two
    // lists can be compared as text.
    for (const auto& k : with(kAlwaysWritten, {"jd"})) keys += (keys.empty() ? "" : " ") + k;
    EXPECT_EQ(out, "TLPicLibRec\n" + keys + "\n/photos/tile.jpg\n-1 12 25 {400, 300} {{0, 0}, {400, 300}} False\n144\n");
}

} // namespace
