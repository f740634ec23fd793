// The record files: framing, the library and project layouts, refusal of damaged files and
// failure-safe writing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "engine/TLRecordFile.h"
#include "platform/foundation/Log.h"
#include "engine/RecordTestSupport.h"
#include "support/HeapPeak.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace tl;
using tltest::expectSameRecord;

namespace {

constexpr int kScan = 6;
// Size of a signature: 6 x 6 pixels of 4 bytes, 144 bytes. The readers take it as the length each
// record's scan data must have.
constexpr size_t kScanBytes = kScan * kScan * 4;

Bytes readAll(const std::string& path) { return tltest::readFile(path); }
// Taking a pointer and a size lets the truncation tests write just the first part of a buffer.
void writeAll(const std::string& path, const uint8_t* data, size_t size) { tltest::writeFile(path, Bytes(data, data + size)); }
void writeAll(const std::string& path, const Bytes& b) { tltest::writeFile(path, b); }

// Reads four bytes with the lowest first, whatever the byte order of the machine: 04 03 02 01
// becomes 0x01020304. The shifts are done unsigned so that a high top byte does not overflow a
// signed int. The caller must make sure that off + 4 bytes exist.
int32_t intAt(const Bytes& b, size_t off) {
    return int32_t(uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 |
                   uint32_t(b[off + 3]) << 24);
}
// The inverse of intAt. Going through unsigned gives negative values their two's complement bytes,
// so -2 is stored as fe ff ff ff. It overwrites in place and does not grow the buffer.
void setIntAt(Bytes& b, size_t off, int32_t v) {
    for (int i = 0; i < 4; ++i) b[off + size_t(i)] = uint8_t(uint32_t(v) >> (8 * i));
}
// Copies the bit pattern instead of converting the number: bytes 00 00 80 3f are 0x3f800000, which
// is 1.0.
float floatAt(const Bytes& b, size_t off) {
    uint32_t u = uint32_t(intAt(b, off));
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// A library tile as the tile makers make it: JPEG thumbnail, no held picture.
TLPicLibRecPtr makeTile(int i) {
    // The index varies the content so that mixed-up records differ and optional fields occur both
    // set and unset. Tile 1 is deleted and has no larger image path. Tile 2 is fixed, was used
    // twice and has one.
    auto rec = TLPicLibRec::make();
    auto pic = tltest::patternPicture(24 + i % 5, 18);
    // The accented file name, the negative time and the largest 32-bit time value are there to
    // catch encodings that lose bytes, signs or range.
    rec->setAllFieldsPic(*pic, "/tiles/tile " + std::to_string(i) + " é.jpg", TimePair{i * 100, 600, 1},
                         TimePair{i, 30, 0}, TimePair{-5, 2147483647, -1}, Size{1920, 1080},
                         makeRect(10.5, 20.25, 300, 200), kScan, kScan);
    rec->setTimesUsed(i % 3);
    rec->setLibraryNumber(i);
    rec->setIsDeleted(i % 4 == 1);
    rec->setIsFixed(i % 4 == 2);
    if (i % 2 == 0) rec->setLargerImagePath("/tiles/large/" + std::to_string(i) + ".png");
    return rec;
}

// A plan cell as sampling makes it: held 6 x 6 picture, signature, mean colour, empty name.
TLPicLibRecPtr makePlanCell(int i) {
    auto pic = tltest::patternPicture(kScan, kScan);
    // Shifts the colour bytes by 11 for each index so that neighbouring cells differ, wrapping at
    // 256. Byte 0 of each pixel is alpha and stays as it is.
    for (size_t k = 0; k < pic->byteCount(); ++k)
        if (k % 4) pic->data()[k] = uint8_t(pic->data()[k] + 11 * i);
    auto rec = TLPicLibRec::make();
    rec->setScanData(makeData(pic->data(), pic->byteCount()));
    // Made-up values, not the mean of the pixels above. The file tests need them to survive a
    // round trip, not to be right.
    uint8_t mean[4] = {255, uint8_t(i), uint8_t(2 * i), uint8_t(3 * i)};
    rec->setMeanRGBColor(makeData(mean, 4));
    rec->setThumbPic(pic);
    // An empty name, which is not the same as no name. The format has to keep the two apart.
    rec->setPicName("");
    rec->setPicSize(Size{kScan, kScan});
    rec->setPicRect(makeRect(0, 0, kScan, kScan));
    return rec;
}

// Builds a project that the writer accepts: cellsX x cellsY records in both lists, each with a
// signature of kScan x kScan pixels. Tests that need a bad project change one thing in the result.
TLProjectFileContents makeProject(int cellsX, int cellsY, std::optional<std::string> libraryPath) {
    TLProjectFileContents p;
    p.sampleWidth = kScan;
    p.sampleHeight = kScan;
    p.cellsX = cellsX;
    p.cellsY = cellsY;
    p.sourceImageWidth = 640;
    p.sourceImageHeight = 480;
    p.sourceImageRecOriginX = 10;
    p.sourceImageRecOriginY = 20;
    p.sourceImageRecSizeWidth = 600;
    p.sourceImageRecSizeHeight = 400;
    p.libraryFileName = std::move(libraryPath);
    p.sourceImageName = "/home/user/Pictures/source ä.jpg";
    for (int i = 0; i < cellsX * cellsY; ++i) {
        p.planData.push_back(makePlanCell(i));
        // A record of its own with the same content as the plan cell, so that changing the mosaic
        // does not alter the plan.
        auto cell = makePlanCell(i);
        // Odd cells become placed tiles and even cells stay as sampled, so one mosaic covers both
        // kinds of record.
        if (i % 2) {
            // A placed tile: decoded thumbnail, library number, fixed mark.
            cell->replaceWithLibRec(*makeTile(i));
            cell->setLibraryNumber(i);
            cell->setIsFixed(true);
        }
        p.mosaicData.push_back(cell);
    }
    return p;
}

std::vector<TLPicLibRecPtr> makeTiles(int n) {
    std::vector<TLPicLibRecPtr> v;
    for (int i = 0; i < n; ++i) v.push_back(makeTile(i));
    return v;
}

// Leaves version and count at their defaults. The writer sets both itself, as the header round
// trip test shows.
TLLibraryHeader libraryHeader() {
    TLLibraryHeader h;
    h.ratioX = 4;
    h.ratioY = 3;
    h.sampleW = kScan;
    h.sampleH = kScan;
    return h;
}

void expectSameRecords(const std::vector<TLPicLibRecPtr>& a, const std::vector<TLPicLibRecPtr>& b,
                       const std::string& what) {
    // A failed ASSERT leaves this helper but not the test that called it. Here it stops the loop
    // from indexing past the end of the shorter list.
    ASSERT_EQ(a.size(), b.size()) << what;
    for (size_t i = 0; i < a.size(); ++i) {
        ASSERT_TRUE(b[i]) << what << " " << i;
        expectSameRecord(*a[i], *b[i], what + " record " + std::to_string(i));
    }
}

// Temporary files left beside a target.
size_t leftovers(const fs::path& dir) {
    // Looks at the folder itself and not into subfolders, and recognises a temporary file by
    // ".tmp-" in its name.
    size_t n = 0;
    for (auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find(".tmp-") != std::string::npos) ++n;
    return n;
}

// Offsets of the parts of a project file, found with the reader itself.
struct ProjectLayout {
    // Byte offsets from the start of the file. An item offset points at the item's 4-byte length,
    // so its payload starts 4 bytes later. The damage tests use this to hit either the length or
    // the content.
    size_t libraryItem, sourceItem, planCount, firstPlan, mosaicCount, firstMosaic;
};
// Walks the file in its stored order: 15 integers, 2 floats, the library path, the source image
// name, then the plan and the mosaic, each list led by its count. Reads only advance, so the calls
// must keep this order.
ProjectLayout layoutOf(const Bytes& b) {
    RecordFileReader r(b);
    // The results are not checked one by one, because a failure latches in the reader and the
    // check at the end catches it.
    for (int i = 0; i < 15; ++i) r.readIntValueFromFile();
    r.readFloatFromFile();
    r.readFloatFromFile();
    ProjectLayout l{};
    const uint8_t* item;
    size_t len;
    l.libraryItem = r.offset();
    r.nextItem(item, len);
    l.sourceItem = r.offset();
    r.nextItem(item, len);
    l.planCount = r.offset();
    // A failed read gives 0, so the loop below does not run on a made-up count.
    int32_t n = r.readIntValueFromFile().value_or(0);
    l.firstPlan = r.offset();
    for (int32_t i = 0; i < n; ++i) r.nextItem(item, len);
    l.mosaicCount = r.offset();
    r.readIntValueFromFile();
    l.firstMosaic = r.offset();
    // Without this, offsets from a failed walk would make the damage tests overwrite the wrong
    // bytes.
    EXPECT_FALSE(r.failed());
    return l;
}

} // namespace

// Framing ---------------------------------------------------------------------------------------

TEST(RecordFraming, IntegersAndFloatsAreLittleEndianAndReadBack) {
    tltest::TempDir dir;
    std::string path = dir.file("framing.bin");
    {
        AtomicFileWriter w(path);
        writeIntToFile(0x01020304, w);
        writeIntToFile(-2, w);
        writeFloatToFile(1.0f, w);
        writeFloatToFile(-0.375f, w);
        // Written as bare bytes with no length in front and no terminator, which is why the
        // expected file size is 16 plus the bytes of the text.
        writeStringToFile("héllo", w);
        ASSERT_TRUE(w.commit());
    }
    Bytes b = readAll(path);
    // The first three values as bytes: 0x01020304, -2 and 1.0, whose bit pattern is 0x3f800000.
    // The fourth value, -0.375, is checked by reading it back.
    const uint8_t expected[] = {4, 3, 2, 1, 0xfe, 0xff, 0xff, 0xff, 0, 0, 0x80, 0x3f};
    ASSERT_EQ(b.size(), 16u + std::string("héllo").size());
    EXPECT_EQ(0, std::memcmp(b.data(), expected, sizeof expected));
    EXPECT_EQ(std::string(b.begin() + 16, b.end()), "héllo");

    RecordFileReader r(b);
    EXPECT_EQ(r.readIntValueFromFile(), 0x01020304);
    EXPECT_EQ(r.readIntValueFromFile(), -2);
    EXPECT_EQ(r.readFloatFromFile(), 1.0f);
    EXPECT_EQ(r.readFloatFromFile(), -0.375f);
    EXPECT_EQ(r.remaining(), std::string("héllo").size());
    EXPECT_FALSE(r.failed());
}

TEST(RecordFraming, ShortReadsFailAndTheFailureLatches) {
    const uint8_t three[] = {1, 2, 3};
    RecordFileReader r(three, sizeof three);
    EXPECT_FALSE(r.readIntValueFromFile());
    EXPECT_TRUE(r.failed());
    // A failed read does not move the position, not even by the three bytes that were there.
    EXPECT_EQ(r.offset(), 0u);
    EXPECT_FALSE(r.readFloatFromFile());

    // Holds two valid integers. The first reader below is told of 3 bytes only and must fail,
    // although the memory behind them could be read.
    const uint8_t eight[] = {1, 0, 0, 0, 2, 0, 0, 0};
    RecordFileReader r2(eight, 3);  // the reader must not look past its size
    EXPECT_FALSE(r2.readIntValueFromFile());
    RecordFileReader r3(eight, sizeof eight);
    EXPECT_EQ(r3.readIntValueFromFile(), 1);
    EXPECT_FALSE(r3.readNSStringFromFile());  // length 2 but nothing left
    EXPECT_TRUE(r3.failed());
    EXPECT_FALSE(r3.readIntValueFromFile());  // latched
}

TEST(RecordFraming, ItemLengthsAreBoundedByWhatIsLeft) {
    struct Case {
        const char* name;
        int32_t length;
        size_t payload;
        bool ok;
    } cases[] = {
        {"empty item", 0, 0, true},
        {"exact", 5, 5, true},
        {"one past the end", 6, 5, false},
        {"negative", -1, 5, false},
        {"most negative", INT32_MIN, 5, false},
        {"huge", INT32_MAX, 5, false},
    };
    for (const Case& c : cases) {
        // The payload has the size given by the case while the length field claims what the case
        // says, so the two can disagree.
        Bytes b(4 + c.payload, 0xab);
        setIntAt(b, 0, c.length);
        RecordFileReader r(b);
        const uint8_t* item = nullptr;
        // A value no case expects, so a successful call that fails to set the length shows up. The
        // empty item needs this most, since its length is 0.
        size_t len = 99;
        // A negative length has to be refused as a signed number. Converted to an unsigned size
        // first, -1 would be a huge value, and adding it to the position could wrap round.
        EXPECT_EQ(r.nextItem(item, len), c.ok) << c.name;
        EXPECT_EQ(r.failed(), !c.ok) << c.name;
        if (c.ok) {
            // The item points into the caller's buffer and is not a copy, so the buffer has to
            // outlive any use of it.
            EXPECT_EQ(item, b.data() + 4) << c.name;
            EXPECT_EQ(len, size_t(c.length)) << c.name;
            EXPECT_EQ(r.offset(), 4 + size_t(c.length)) << c.name;
        }
    }
}

TEST(RecordFraming, StringsAndRecordsRoundTrip) {
    tltest::TempDir dir;
    std::string path = dir.file("items.bin");
    auto tile = makeTile(2);
    auto cell = makePlanCell(3);
    {
        AtomicFileWriter w(path);
        writeNSStringToFile(std::string("/lib/tiles ü.tlvlib"), w);
        // No string and an empty string are written one after the other, because they must come
        // back as different values.
        writeNSStringToFile(std::nullopt, w);
        writeNSStringToFile(std::string(), w);
        writeLibRecToFile(*tile, w);
        writeLibRecToFile(*cell, w);
        ASSERT_TRUE(w.commit());
    }
    Bytes b = readAll(path);
    RecordFileReader r(b);
    // The result is an optional inside an optional. The outer one is empty when reading failed,
    // and the inner one is empty when the file holds a nil string.
    auto s1 = r.readNSStringFromFile();
    ASSERT_TRUE(s1);
    EXPECT_EQ(*s1, std::optional<std::string>("/lib/tiles ü.tlvlib"));
    auto s2 = r.readNSStringFromFile();
    ASSERT_TRUE(s2);
    EXPECT_FALSE(*s2);
    auto s3 = r.readNSStringFromFile();
    ASSERT_TRUE(s3);
    EXPECT_EQ(*s3, std::optional<std::string>(""));
    auto t = r.readLibRecFromFile(kScanBytes);
    ASSERT_TRUE(t);
    expectSameRecord(*tile, *t, "tile");
    // A signature of another length than asked for is refused.
    size_t before = r.offset();
    // Asks for 148 bytes where the stored signature has 144. The archive itself is intact, so the
    // length check alone causes the refusal.
    EXPECT_FALSE(r.readLibRecFromFile(kScanBytes + 4));
    EXPECT_TRUE(r.failed());
    // The first reader stays failed after the refusal, so a fresh one starts at the saved
    // position. It then reads the same record with the right length and must end exactly at the
    // end of the file.
    RecordFileReader again(b.data() + before, b.size() - before);
    auto c = again.readLibRecFromFile(kScanBytes);
    ASSERT_TRUE(c);
    expectSameRecord(*cell, *c, "plan cell");
    EXPECT_EQ(again.remaining(), 0u);
}

TEST(RecordFraming, StringItemIsAKeyedArchiveOfTheString) {
    // The check uses Python's own plist reader, so it does not depend on the code under test being
    // consistent with itself.
    if (!tltest::pythonAvailable()) GTEST_SKIP() << "python3 not available";
    tltest::TempDir dir;
    std::string path = dir.file("string.bin");
    std::string archive = dir.file("string.plist");
    {
        AtomicFileWriter w(path);
        writeNSStringToFile(std::string("/x/y.tlvlib"), w);
        ASSERT_TRUE(w.commit());
    }
    Bytes b = readAll(path);
    ASSERT_GE(b.size(), 4u);
    // The length in front counts the payload without its own 4 bytes.
    ASSERT_EQ(size_t(intAt(b, 0)), b.size() - 4);
    writeAll(archive, b.data() + 4, b.size() - 4);
    std::string out;
    // A keyed archive keeps its values in the $objects list, and $top names the root by its index
    // in that list. The script follows that index and prints the string.
    ASSERT_EQ(0, tltest::runPython("import plistlib,sys\n"
                                   "p=plistlib.load(open(sys.argv[1],'rb'))\n"
                                   "assert p['$archiver']=='NSKeyedArchiver'\n"
                                   "print(p['$objects'][p['$top']['root'].data])\n",
                                   {archive}, &out));
    EXPECT_EQ(out, "/x/y.tlvlib\n");
}

TEST(RecordFraming, ParallelDecodingKeepsOrderAndRefusesOneBadItem) {
    // Cheap records (no pictures), many more than one thread's share.
    std::vector<Bytes> archives;
    for (int i = 0; i < 1000; ++i) {
        TLPicLibRec rec;
        rec.setLibraryNumber(i);
        // The fill byte wraps at 256 and repeats, so the library number is what identifies a
        // record's position among the 1000.
        rec.setScanData(makeData(Bytes(kScanBytes, uint8_t(i))));
        archives.push_back(rec.archivedData());
    }
    // The items point into the archives built above, which must stay alive and unchanged until
    // decoding is done. The list is filled after the archives are complete because growing that
    // vector could move them.
    std::vector<std::pair<const uint8_t*, size_t>> items;
    for (auto& a : archives) items.emplace_back(a.data(), a.size());
    std::vector<TLPicLibRecPtr> out;
    ASSERT_TRUE(decodeRecordItems(items, kScanBytes, out));
    ASSERT_EQ(out.size(), items.size());
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(out[size_t(i)]);
        EXPECT_EQ(out[size_t(i)]->libraryNumber(), i);
    }
    // With -1 the 144-byte signatures are accepted without naming their length, whereas an
    // expected length of 140 is refused.
    EXPECT_TRUE(decodeRecordItems(items, -1, out));
    EXPECT_FALSE(decodeRecordItems(items, kScanBytes - 4, out));

    // The same size as the archive it replaces, so only the content is wrong. One bad item among
    // 1000 has to fail the whole call.
    Bytes junk(archives[700].size(), 0x5a);
    items[700] = {junk.data(), junk.size()};
    EXPECT_FALSE(decodeRecordItems(items, kScanBytes, out));
    std::vector<std::pair<const uint8_t*, size_t>> none;
    // No items at all is a success and leaves the output empty.
    EXPECT_TRUE(decodeRecordItems(none, kScanBytes, out));
    EXPECT_TRUE(out.empty());
}

// Project file ----------------------------------------------------------------------------------

TEST(ProjectFile, SavedFileBeginsWithTheFixedHeader) {
    tltest::TempDir dir;
    std::string path = dir.file("p.tlvproj");
    auto p = makeProject(3, 2, std::string("/lib/a.tlvlib"));
    ASSERT_TRUE(writeProjectFile(path, p));
    Bytes b = readAll(path);
    ASSERT_GE(b.size(), 68u);
    // The 15 integers in file order, for a project of 3 x 2 cells. They fill bytes 0 to 59, the
    // two floats follow at 60 and 64, and the library path starts at 68.
    const int32_t ints[15] = {1, kScan, kScan, 1, 1, 3, 2, 640, 480, 10, 20, 600, 400, 1, 1};
    for (int i = 0; i < 15; ++i) EXPECT_EQ(intAt(b, size_t(i) * 4), ints[i]) << "integer " << i + 1;
    EXPECT_EQ(floatAt(b, 60), 1.0f);
    EXPECT_EQ(floatAt(b, 64), 1.0f);
    ProjectLayout l = layoutOf(b);
    EXPECT_EQ(l.libraryItem, 68u);
    // 3 x 2 cells, so both lists must state 6 records.
    EXPECT_EQ(intAt(b, l.planCount), 6);
    EXPECT_EQ(intAt(b, l.mosaicCount), 6);
    EXPECT_EQ(leftovers(dir.path()), 0u);
}

TEST(ProjectFile, RoundTripsEveryField) {
    tltest::TempDir dir;
    std::string path = dir.file("p.tlvproj");
    auto p = makeProject(3, 2, std::string("/lib/a.tlvlib"));
    // Makes sure that the records hold thumbnails before saving. Otherwise the comparison below
    // could pass without a picture ever being stored.
    ASSERT_TRUE(p.planData[0]->thumbPicField());
    ASSERT_TRUE(p.mosaicData[1]->thumbPicField());
    ASSERT_TRUE(writeProjectFile(path, p));
    auto q = readProjectFile(path);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->sampleWidth, p.sampleWidth);
    EXPECT_EQ(q->sampleHeight, p.sampleHeight);
    EXPECT_EQ(q->cellsX, 3);
    EXPECT_EQ(q->cellsY, 2);
    EXPECT_EQ(q->sourceImageWidth, 640);
    EXPECT_EQ(q->sourceImageHeight, 480);
    EXPECT_EQ(q->sourceImageRecOriginX, 10);
    EXPECT_EQ(q->sourceImageRecOriginY, 20);
    EXPECT_EQ(q->sourceImageRecSizeWidth, 600);
    EXPECT_EQ(q->sourceImageRecSizeHeight, 400);
    EXPECT_EQ(q->libraryFileName, p.libraryFileName);
    EXPECT_EQ(q->sourceImageName, p.sourceImageName);
    expectSameRecords(p.planData, q->planData, "plan");
    expectSameRecords(p.mosaicData, q->mosaicData, "mosaic");

    // Writing what was read gives the same bytes.
    std::string again = dir.file("again.tlvproj");
    ASSERT_TRUE(writeProjectFile(again, *q));
    // Equal bytes show more than equal fields: nothing was lost in reading, and encoding the same
    // content twice gives the same result.
    EXPECT_EQ(readAll(again), readAll(path));
}

TEST(ProjectFile, NilLibraryPathAndEmptyGridRoundTrip) {
    tltest::TempDir dir;
    std::string path = dir.file("nolib.tlvproj");
    auto p = makeProject(2, 1, std::nullopt);
    p.sourceImageName = std::nullopt;
    ASSERT_TRUE(writeProjectFile(path, p));
    auto q = readProjectFile(path);
    ASSERT_TRUE(q);
    EXPECT_FALSE(q->libraryFileName);
    EXPECT_FALSE(q->sourceImageName);
    EXPECT_EQ(q->planData.size(), 2u);

    // A closed project: 0 x 0 cells and no records.
    TLProjectFileContents empty;
    // Written over the previous project. With zero cells, both lists are empty and still count as
    // valid.
    ASSERT_TRUE(writeProjectFile(path, empty));
    auto e = readProjectFile(path);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->cellsX, 0);
    EXPECT_TRUE(e->planData.empty());
    EXPECT_TRUE(e->mosaicData.empty());
}

TEST(ProjectFile, EveryTruncationIsRefused) {
    tltest::TempDir dir;
    std::string good = dir.file("good.tlvproj");
    std::string cut = dir.file("cut.tlvproj");
    // A small project on purpose, since the loop writes and reads the file once for every byte it
    // contains.
    ASSERT_TRUE(writeProjectFile(good, makeProject(2, 1, std::string("/lib/a.tlvlib"))));
    Bytes b = readAll(good);
    LogCapture log;
    for (size_t n = 0; n < b.size(); ++n) {
        writeAll(cut, b.data(), n);
        // ASSERT stops at the first length that is wrongly accepted, so a fault does not print
        // thousands of messages.
        ASSERT_FALSE(readProjectFile(cut)) << "length " << n;
    }
    EXPECT_TRUE(log.contains(cut));
    // The counter-check: the complete bytes in the same place are accepted, so the refusals above
    // come from the cut and not from the path or the content.
    writeAll(cut, b);
    EXPECT_TRUE(readProjectFile(cut));
}

TEST(ProjectFile, DamagedFilesAreRefusedWithALogLine) {
    tltest::TempDir dir;
    std::string good = dir.file("good.tlvproj");
    ASSERT_TRUE(writeProjectFile(good, makeProject(2, 1, std::string("/lib/a.tlvlib"))));
    const Bytes b = readAll(good);
    // Taken from the undamaged file. The cases change bytes in place and keep the size, so the
    // offsets stay valid for each damaged copy.
    const ProjectLayout l = layoutOf(b);
    // Offsets 4 and 8 hold the sample width and height, 20 and 24 the cell counts. The good file
    // has 2 x 1 cells, and several cases are built to give 2 again in a careless check: -2 x -1 is
    // 2, and 2 x (INT32_MIN + 1) wraps to 2 in 32 bits. A sample width of 7 would need signatures
    // of 168 bytes instead of 144.
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
    } cases[] = {
        {"negative plan count", [&](Bytes& d) { setIntAt(d, l.planCount, -1); }},
        {"huge plan count", [&](Bytes& d) { setIntAt(d, l.planCount, INT32_MAX); }},
        {"plan count not the cells", [&](Bytes& d) { setIntAt(d, l.planCount, 1); }},
        {"mosaic count not the cells", [&](Bytes& d) { setIntAt(d, l.mosaicCount, 1); }},
        {"negative mosaic count", [&](Bytes& d) { setIntAt(d, l.mosaicCount, -2); }},
        {"cellsX not matching", [&](Bytes& d) { setIntAt(d, 20, 3); }},
        {"both cell counts negative", [&](Bytes& d) { setIntAt(d, 20, -2); setIntAt(d, 24, -1); }},
        // 6 x 715827883 = 2^32 + 2, which wraps to 2 in 32 bits.
        {"cell product overflowing", [&](Bytes& d) { setIntAt(d, 20, 6); setIntAt(d, 24, 715827883); }},
        {"cell count overflowing negative", [&](Bytes& d) { setIntAt(d, 20, 2); setIntAt(d, 24, INT32_MIN + 1); }},
        {"sample size not the signatures", [&](Bytes& d) { setIntAt(d, 4, kScan + 1); }},
        {"negative sample size", [&](Bytes& d) { setIntAt(d, 8, -kScan); }},
        {"absurd sample size", [&](Bytes& d) { setIntAt(d, 4, 1 << 30); setIntAt(d, 8, 1 << 30); }},
        {"library path past the end", [&](Bytes& d) { setIntAt(d, l.libraryItem, INT32_MAX); }},
        {"negative library path length", [&](Bytes& d) { setIntAt(d, l.libraryItem, -4); }},
        {"library path not an archive", [&](Bytes& d) { d[l.libraryItem + 4] ^= 0xff; }},
        {"plan record past the end", [&](Bytes& d) { setIntAt(d, l.firstPlan, int32_t(d.size())); }},
        {"plan record cut short", [&](Bytes& d) { setIntAt(d, l.firstPlan, intAt(d, l.firstPlan) - 8); }},
        {"plan record damaged", [&](Bytes& d) { std::memset(&d[l.firstPlan + 4], 0, 8); }},
        {"mosaic record damaged", [&](Bytes& d) { std::memset(&d[l.firstMosaic + 4], 0x7f, 16); }},
    };
    std::string bad = dir.file("bad.tlvproj");
    for (const Case& c : cases) {
        // A fresh copy for each case, so that each file has one kind of damage.
        Bytes d = b;
        c.damage(d);
        writeAll(bad, d);
        LogCapture log;
        EXPECT_FALSE(readProjectFile(bad)) << c.name;
        // The log line has to name the file, not just say that reading failed.
        EXPECT_TRUE(log.contains(bad)) << c.name << ": " << log.text();
    }
    LogCapture log;
    EXPECT_FALSE(readProjectFile(dir.file("missing.tlvproj")));
    // Opening a folder may succeed on some systems where reading it does not, so it is tested
    // apart from the path that does not exist.
    EXPECT_FALSE(readProjectFile(dir.path().string()));  // a folder
    EXPECT_TRUE(log.contains("missing.tlvproj"));
}

TEST(ProjectFile, TrailingBytesAreIgnored) {
    tltest::TempDir dir;
    std::string path = dir.file("p.tlvproj");
    ASSERT_TRUE(writeProjectFile(path, makeProject(2, 1, std::nullopt)));
    Bytes b = readAll(path);
    // Reading ends after the number of mosaic records stated by their count, so seven extra bytes
    // do not make the file invalid.
    b.insert(b.end(), {1, 2, 3, 4, 5, 6, 7});
    writeAll(path, b);
    auto q = readProjectFile(path);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->mosaicData.size(), 2u);
}

TEST(ProjectFile, OpeningHoldsTheRecordsNotTheWholeFileAsWell) {
    tltest::TempDir dir;
    std::string path = dir.file("big.tlvproj");
    // 4,000 mosaic cells of 64 x 64 thumbnails: about 64 MiB of file, and as much decoded.
    TLProjectFileContents p = makeProject(80, 50, std::nullopt);
    auto thumb = tltest::patternPicture(64, 64);
    // All cells share one picture in memory, but the file stores it once per record: 4000 x 16384
    // bytes is 62.5 MiB before the signatures and archive framing are added.
    for (auto& cell : p.mosaicData) cell->setThumbPic(thumb);
    ASSERT_TRUE(writeProjectFile(path, p));
    // Releases the written records, so that the measurement is about opening the file and not
    // about what was needed to create it.
    p = TLProjectFileContents{};
    const uint64_t fileBytes = fs::file_size(path);
    // Checks the premise: with a small file, the fixed allowance of 32 MiB below would hide a
    // second copy.
    ASSERT_GT(fileBytes, 64 * tltest::kMiB);
    size_t cells = 0;
    tltest::HeapPeak peak = tltest::measurePeak([&] {
        auto q = readProjectFile(path);
        // The project is destroyed when the lambda ends, so just the number of cells is carried
        // out. It shows that the file was really opened.
        cells = q ? q->mosaicData.size() : 0;
    });
    EXPECT_EQ(cells, 4000u);
    // The whole file in memory beside its records would be twice its size.
    EXPECT_LT(peak.bytes, fileBytes + 32 * tltest::kMiB) << (peak.fromHeap ? "heap" : "resident size") << " peak "
                                                        << peak.bytes / tltest::kMiB << " MiB for a file of "
                                                        << fileBytes / tltest::kMiB << " MiB";
}

TEST(ProjectFile, RefusesToWriteWhatItCouldNotRead) {
    tltest::TempDir dir;
    std::string path = dir.file("p.tlvproj");
    struct Case {
        const char* name;
        std::function<void(TLProjectFileContents&)> change;
    } cases[] = {
        {"cells not the records", [](TLProjectFileContents& p) { p.cellsX = 3; }},
        {"missing mosaic record", [](TLProjectFileContents& p) { p.mosaicData.pop_back(); }},
        {"null record", [](TLProjectFileContents& p) { p.planData[1] = nullptr; }},
        {"signature of another size",
         [](TLProjectFileContents& p) { p.mosaicData[0]->setScanData(makeData(Bytes(kScanBytes - 4, 0))); }},
        {"negative sample size", [](TLProjectFileContents& p) { p.sampleWidth = -1; }},
    };
    for (const Case& c : cases) {
        // Each case starts from a valid project of 2 x 1 cells and breaks one rule. With cellsX =
        // 3, for example, 3 cells face 2 records.
        auto p = makeProject(2, 1, std::nullopt);
        c.change(p);
        LogCapture log;
        EXPECT_FALSE(writeProjectFile(path, p)) << c.name;
        EXPECT_TRUE(log.contains(path)) << c.name;
        // Nothing was at this path before, so a refused write must not create even a partial file
        // there.
        EXPECT_FALSE(fs::exists(path)) << c.name;
    }
    EXPECT_EQ(leftovers(dir.path()), 0u);
}

// Library file ----------------------------------------------------------------------------------

TEST(LibraryFile, HeaderAndRecordsRoundTrip) {
    tltest::TempDir dir;
    std::string path = dir.file("tiles.tlvlib");
    auto tiles = makeTiles(9);
    // The tiles must start out with a JPEG and no decoded picture, the form in which the
    // comparison after reading expects them.
    ASSERT_TRUE(tiles[0]->jpegData());
    ASSERT_FALSE(tiles[0]->thumbPicField());
    TLLibraryHeader h = libraryHeader();
    h.version = 7;  // the writer always writes 1
    h.count = 1234;  // and takes the count from the records
    ASSERT_TRUE(writeLibraryFile(path, h, tiles));
    Bytes b = readAll(path);
    ASSERT_GE(b.size(), 24u);
    // Header integers in file order: version, record count, ratio x and y, sample width and
    // height. Together they are 24 bytes, and the records follow directly.
    const int32_t ints[6] = {1, 9, 4, 3, kScan, kScan};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(intAt(b, size_t(i) * 4), ints[i]) << "integer " << i + 1;

    // The header can be read alone, without decoding the records.
    auto header = readLibraryHeader(path);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->version, 1);
    EXPECT_EQ(header->count, 9);
    EXPECT_EQ(header->ratioX, 4);
    EXPECT_EQ(header->ratioY, 3);
    EXPECT_EQ(header->sampleW, kScan);
    EXPECT_EQ(header->sampleH, kScan);

    auto lib = readLibraryFile(path);
    ASSERT_TRUE(lib);
    EXPECT_EQ(lib->header.count, 9);
    EXPECT_EQ(lib->header.ratioX, 4);
    EXPECT_EQ(lib->header.sampleH, kScan);
    expectSameRecords(tiles, lib->records, "library");
    EXPECT_EQ(leftovers(dir.path()), 0u);
}

TEST(LibraryFile, LargeLibraryKeepsOrderThroughParallelCoding) {
    tltest::TempDir dir;
    std::string path = dir.file("many.tlvlib");
    // More records than several writer chunks, sharing a few pictures' worth of content.
    auto base = makeTiles(4);
    std::vector<TLPicLibRecPtr> tiles;
    for (int i = 0; i < 700; ++i) {
        // A new record for each position, although the content repeats after four. Setting the
        // number and name on a shared base tile would change all records made from it.
        auto r = TLPicLibRec::make();
        r->replaceAllFildsWithRec(*base[size_t(i % 4)]);
        // Puts each copy into the form in which tiles are stored, with the base tile's JPEG and no
        // decoded picture, whatever the copying above left there.
        r->setJpegData(base[size_t(i % 4)]->jpegData());
        r->setThumbPic(nullptr);
        // The number and name are what tell apart the records built from the same base tile, so a
        // swap in parallel work is noticed.
        r->setLibraryNumber(i);
        r->setPicName("/t/" + std::to_string(i));
        tiles.push_back(r);
    }
    ASSERT_TRUE(writeLibraryFile(path, libraryHeader(), tiles));
    auto lib = readLibraryFile(path);
    ASSERT_TRUE(lib);
    expectSameRecords(tiles, lib->records, "library");
}

TEST(LibraryFile, EmptyLibraryRoundTripsButNotWithAnAbsurdSampleSize) {
    tltest::TempDir dir;
    std::string path = dir.file("empty.tlvlib");
    ASSERT_TRUE(writeLibraryFile(path, libraryHeader(), {}));
    Bytes b = readAll(path);
    // The header alone: 6 integers of 4 bytes.
    EXPECT_EQ(b.size(), 24u);
    auto lib = readLibraryFile(path);
    ASSERT_TRUE(lib);
    EXPECT_TRUE(lib->records.empty());
    EXPECT_EQ(lib->header.ratioX, 4);

    // No record has to match, yet the matrix would take the sample size as its own.
    const int32_t absurd[][2] = {{1 << 13, 1 << 12}, {INT32_MAX, INT32_MAX}, {-1, kScan}};
    for (auto& s : absurd) {
        setIntAt(b, 16, s[0]);
        setIntAt(b, 20, s[1]);
        writeAll(path, b);
        EXPECT_FALSE(readLibraryFile(path)) << s[0] << " x " << s[1];
        TLLibraryHeader h = libraryHeader();
        h.sampleW = s[0];
        h.sampleH = s[1];
        // The writer must follow the same limits as the reader, or it would produce libraries that
        // can not be opened again.
        EXPECT_FALSE(writeLibraryFile(dir.file("other.tlvlib"), h, {})) << s[0] << " x " << s[1];
    }
}

TEST(LibraryFile, EveryTruncationIsRefused) {
    tltest::TempDir dir;
    std::string good = dir.file("good.tlvlib");
    std::string cut = dir.file("cut.tlvlib");
    ASSERT_TRUE(writeLibraryFile(good, libraryHeader(), makeTiles(2)));
    Bytes b = readAll(good);
    LogCapture log;
    for (size_t n = 0; n < b.size(); ++n) {
        writeAll(cut, b.data(), n);
        ASSERT_FALSE(readLibraryFile(cut)) << "length " << n;
        // The header needs just its own 24 bytes. From that length on it is readable, while the
        // library as a whole is still refused because records are cut off.
        EXPECT_EQ(readLibraryHeader(cut).has_value(), n >= 24) << "length " << n;
    }
    EXPECT_TRUE(log.contains(cut));
}

TEST(LibraryFile, DamagedFilesAreRefusedWithALogLine) {
    tltest::TempDir dir;
    std::string good = dir.file("good.tlvlib");
    ASSERT_TRUE(writeLibraryFile(good, libraryHeader(), makeTiles(3)));
    const Bytes b = readAll(good);
    const size_t first = 24;
    // Skips the first record: 4 bytes for its length and then as many bytes as the length says.
    const size_t second = first + 4 + size_t(intAt(b, first));
    // Offsets 4, 16 and 20 hold the count and the sample width and height. The pair -6 and -6
    // multiplies to 36 like the valid pair, so a check of the product alone would accept it.
    // Damage to the second record shows that the checks go beyond the first.
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
    } cases[] = {
        {"negative count", [](Bytes& d) { setIntAt(d, 4, -1); }},
        {"huge count", [](Bytes& d) { setIntAt(d, 4, INT32_MAX); }},
        {"one record more than stored", [](Bytes& d) { setIntAt(d, 4, 4); }},
        {"sample width not the signatures", [](Bytes& d) { setIntAt(d, 16, kScan + 1); }},
        {"sample height not the signatures", [](Bytes& d) { setIntAt(d, 20, kScan - 1); }},
        {"negative sample size", [](Bytes& d) { setIntAt(d, 16, -kScan); setIntAt(d, 20, -kScan); }},
        {"absurd sample size", [](Bytes& d) { setIntAt(d, 16, 1 << 20); setIntAt(d, 20, 1 << 20); }},
        {"sample size overflowing", [](Bytes& d) { setIntAt(d, 16, INT32_MAX); setIntAt(d, 20, INT32_MAX); }},
        {"record length past the end", [&](Bytes& d) { setIntAt(d, second, INT32_MAX); }},
        {"negative record length", [&](Bytes& d) { setIntAt(d, first, -1); }},
        {"record damaged", [&](Bytes& d) { std::memset(&d[second + 4], 0, 6); }},
        {"record shorter than its archive", [&](Bytes& d) {
             // The first record claims 4 bytes less; its archive and the framing after it break.
             setIntAt(d, first, intAt(d, first) - 4);
         }},
    };
    std::string bad = dir.file("bad.tlvlib");
    for (const Case& c : cases) {
        Bytes d = b;
        c.damage(d);
        writeAll(bad, d);
        LogCapture log;
        EXPECT_FALSE(readLibraryFile(bad)) << c.name;
        EXPECT_TRUE(log.contains(bad)) << c.name << ": " << log.text();
    }
    LogCapture log;
    EXPECT_FALSE(readLibraryFile(dir.file("missing.tlvlib")));
    EXPECT_FALSE(readLibraryHeader(dir.file("missing.tlvlib")));
}

TEST(LibraryFile, RecordsAfterTheCountAreIgnored) {
    tltest::TempDir dir;
    std::string path = dir.file("t.tlvlib");
    auto tiles = makeTiles(3);
    ASSERT_TRUE(writeLibraryFile(path, libraryHeader(), tiles));
    Bytes b = readAll(path);
    // Lowers the stored count from 3 to 2 and leaves the third record in the file, so the count
    // decides where reading ends.
    setIntAt(b, 4, 2);
    writeAll(path, b);
    auto lib = readLibraryFile(path);
    ASSERT_TRUE(lib);
    ASSERT_EQ(lib->records.size(), 2u);
    expectSameRecord(*tiles[1], *lib->records[1], "second");
}

// Failed writes ---------------------------------------------------------------------------------

TEST(RecordFileWriting, UnwritablePlacesFailWithoutLeavingFiles) {
    tltest::TempDir dir;
    std::string plain = dir.file("plain");
    writeAll(plain, Bytes{1, 2, 3});
    fs::create_directory(dir.path() / "folder");
    // Makes the folder non-empty, so the test can also show that its content survives the failed
    // write.
    writeAll(dir.file("folder/inside"), Bytes{9});
    auto project = makeProject(2, 1, std::nullopt);
    auto tiles = makeTiles(2);
    // The first two cases leave no place for a temporary file beside the target. The third gets as
    // far as replacing the target, which is why the check for leftovers matters there.
    struct Case {
        const char* name;
        std::string path;
    } cases[] = {
        {"folder does not exist", dir.file("no/such/folder/p.x")},
        {"parent is a regular file", plain + "/p.x"},
        {"target is a folder", dir.file("folder")},  // the final rename fails, even for root
    };
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_FALSE(writeProjectFile(c.path, project)) << c.name;
        EXPECT_FALSE(writeLibraryFile(c.path, libraryHeader(), tiles)) << c.name;
        EXPECT_TRUE(log.contains(c.path)) << c.name;
    }
    // The file used as a parent and the folder used as a target must both be as they were.
    EXPECT_EQ(readAll(plain), (Bytes{1, 2, 3}));
    EXPECT_TRUE(fs::is_directory(dir.path() / "folder"));
    EXPECT_EQ(readAll(dir.file("folder/inside")), Bytes{9});
    EXPECT_EQ(leftovers(dir.path()), 0u);
}

// A file-size limit makes writes fail part way, for root as well.
class FileSizeLimit {
public:
    // Lowers only the soft limit and keeps the hard one, so the old value can be restored without
    // special rights. The limit holds for the whole process, so while the object lives it also
    // affects other files that are written.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // Going past the limit raises SIGXFSZ, which by default ends the process. With the signal
        // ignored, the write call returns an error instead, and that is the failure the tests want
        // to see.
        oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit l = saved_;
        l.rlim_cur = bytes;
        ok_ = ::setrlimit(RLIMIT_FSIZE, &l) == 0;
    }
    // Raises the limit again before the old signal handling returns, so there is no moment with
    // the low limit and the default action together.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, oldHandler_);
    }
    // Tests must check this first. If the limit was not set, the writes would succeed and the
    // expected failure would not occur.
    bool ok() const { return ok_; }

private:
    rlimit saved_{};
    sighandler_t oldHandler_;
    bool ok_ = false;
};

TEST(RecordFileWriting, FailedWriteKeepsTheOldFile) {
    tltest::TempDir dir;
    std::string proj = dir.file("keep.tlvproj");
    std::string lib = dir.file("keep.tlvlib");
    ASSERT_TRUE(writeProjectFile(proj, makeProject(1, 1, std::nullopt)));
    ASSERT_TRUE(writeLibraryFile(lib, libraryHeader(), makeTiles(1)));
    const Bytes oldProj = readAll(proj);
    const Bytes oldLib = readAll(lib);
    // Both must be larger than the limit of 4096 bytes. The signatures alone are enough: 32
    // records of 144 bytes are 4608 bytes, and 40 tiles are 5760.
    auto bigProject = makeProject(4, 4, std::string("/lib/a.tlvlib"));
    auto manyTiles = makeTiles(40);
    {
        // The limit ends with this block, before the later writes that have to succeed.
        FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.ok());
        LogCapture log;
        EXPECT_FALSE(writeProjectFile(proj, bigProject));
        EXPECT_FALSE(writeLibraryFile(lib, libraryHeader(), manyTiles));
        EXPECT_TRUE(log.contains(proj));
        EXPECT_TRUE(log.contains(lib));
    }
    // Byte for byte the old content: the failed write worked on another file and did not touch the
    // target.
    EXPECT_EQ(readAll(proj), oldProj);
    EXPECT_EQ(readAll(lib), oldLib);
    EXPECT_EQ(leftovers(dir.path()), 0u);

    // A record the reader would refuse also leaves the old file alone.
    auto badTiles = makeTiles(2);
    // The second record loses its signature, so the writer has to look past the first one to find
    // the fault.
    badTiles[1]->setScanData(nullptr);
    EXPECT_FALSE(writeLibraryFile(lib, libraryHeader(), badTiles));
    EXPECT_EQ(readAll(lib), oldLib);
    // And a good write still replaces it.
    ASSERT_TRUE(writeLibraryFile(lib, libraryHeader(), manyTiles));
    auto read = readLibraryFile(lib);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->records.size(), 40u);
}
