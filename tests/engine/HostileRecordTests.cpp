// Hostile record files: strings that are not valid in their declared encoding reopen equal after a
// save, thumbnails inside records cannot be memory bombs, and no failure inside the parallel
// record decoding escapes as an exception. Every fixture is made here and measured for memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "engine/RecordTestSupport.h"
#include "engine/TLRecordFile.h"
#include "platform/foundation/Log.h"
#include "platform/imageio/ImageIO.h"
#include "support/HostileSupport.h"
#include "support/TestSupport.h"

using namespace tl;
using tltest::expectSameRecord;

namespace {

// Samples are 4 x 4 pixels of 4 bytes, so the signature of a record is 64 bytes. The headers
// written in these tests must state the same size as the records behind them.
constexpr int kScan = 4;


// The signature is a copy of the pattern's own pixels, so its length follows from kScan. A picture
// is held only on request: without one, the record is archived with just its data and its name.
TLPicLibRecPtr makeCell(const std::string& name, bool heldPicture) {
    auto pic = tltest::patternPicture(kScan, kScan);
    auto rec = TLPicLibRec::make();
    rec->setScanData(makeData(pic->data(), pic->byteCount()));
    uint8_t mean[4] = {255, 1, 2, 3};
    rec->setMeanRGBColor(makeData(mean, 4));
    if (heldPicture) rec->setThumbPic(pic);
    rec->setPicName(name);
    return rec;
}

// The leading X is a one-byte placeholder. Swapping it for one foreign byte in the finished file
// leaves the string's length unchanged, so the lengths stored around it in the archive still hold.
const std::string kWritten = "Xtiles/0.jpg";
const std::string kForeign = "\xAFtiles/0.jpg";     // an ASCII string with a byte of 0x80 or above
// Latin-1 maps a byte to the code point of the same value, and U+00AF takes two bytes in UTF-8, C2
// AF. The held name is therefore one byte longer than the name in the file.
const std::string kRead = "\xC2\xAFtiles/0.jpg";    // as it is held: that byte taken as Latin-1

} // namespace

TEST(HostileRecordStrings, LibraryWithAForeignByteReopensEqualAfterASave) {
    tltest::TempDir dir;
    const std::string path = dir.file("foreign.tlvlib");
    TLLibraryHeader header;
    header.ratioX = header.ratioY = 1;
    header.sampleW = header.sampleH = kScan;
    ASSERT_TRUE(writeLibraryFile(path, header, {makeCell(kWritten, false)}));
    Bytes file = tltest::readFile(path);
    // The file has to be patched after it is written, because setPicName gives no way to choose
    // the encoding that the archive declares. Both patterns are six bytes long, and the hex escape
    // ends at the t, which is no hex digit.
    tltest::patchBytes(file, "Xtiles", "\xAFtiles");
    tltest::writeFile(path, file);
    // The measured part is reading, saving and reading again; building the fixture stays outside
    // it. An ASSERT inside the lambda leaves only the lambda, not the test.
    tltest::expectSmallPeak([&] {
        auto opened = readLibraryFile(path);
        ASSERT_TRUE(opened);
        ASSERT_EQ(opened->records.size(), 1u);
        EXPECT_EQ(opened->records[0]->picName(), kRead);
        // The save goes over the patched file, so the second read can see nothing of the foreign
        // byte except what the first read made of it.
        ASSERT_TRUE(writeLibraryFile(path, opened->header, opened->records));
        auto reopened = readLibraryFile(path);
        ASSERT_TRUE(reopened) << "saved library is not readable";
        ASSERT_EQ(reopened->records.size(), 1u);
        expectSameRecord(*opened->records[0], *reopened->records[0], "library record");
    });
}

TEST(HostileRecordStrings, ProjectWithForeignBytesReopensEqualAfterASave) {
    tltest::TempDir dir;
    const std::string path = dir.file("foreign.tlvproj");
    TLProjectFileContents project;
    project.sampleWidth = project.sampleHeight = kScan;
    project.cellsX = 1;
    project.cellsY = 1;
    // X, Y and Z are three different placeholders, so each patch below meets its own string: the
    // tile name, the library name and the source image name.
    project.libraryFileName = "Ylib.tlvlib";
    project.sourceImageName = "Zsource.png";
    project.planData = {makeCell("", true)};
    project.mosaicData = {makeCell(kWritten, true)};
    ASSERT_TRUE(writeProjectFile(path, project));
    Bytes file = tltest::readFile(path);
    tltest::patchBytes(file, "Xtiles", "\xAFtiles");
    tltest::patchBytes(file, "Ylib", "\xFFlib");
    tltest::patchBytes(file, "Zsource", "\x80source");
    tltest::writeFile(path, file);
    tltest::expectSmallPeak([&] {
        auto opened = readProjectFile(path);
        ASSERT_TRUE(opened);
        // The byte 0xFF is U+00FF, held as C3 BF, and 0x80 below is U+0080, held as C2 80. The two
        // lie at the ends of the upper half of Latin-1.
        EXPECT_EQ(opened->libraryFileName, std::optional<std::string>("\xC3\xBFlib.tlvlib"));
        EXPECT_EQ(opened->sourceImageName, std::optional<std::string>("\xC2\x80source.png"));
        EXPECT_EQ(opened->mosaicData.at(0)->picName(), kRead);
        ASSERT_TRUE(writeProjectFile(path, *opened));
        auto reopened = readProjectFile(path);
        ASSERT_TRUE(reopened) << "saved project is not readable";
        EXPECT_EQ(reopened->libraryFileName, opened->libraryFileName);
        EXPECT_EQ(reopened->sourceImageName, opened->sourceImageName);
        expectSameRecord(*opened->planData.at(0), *reopened->planData.at(0), "plan record");
        expectSameRecord(*opened->mosaicData.at(0), *reopened->mosaicData.at(0), "mosaic record");
    });
}

namespace {

// An image object of the old "sp" field holding any bytes as its TIFF form.
class ImageWithBytes : public Archivable {
public:
    explicit ImageWithBytes(Bytes bytes) : bytes_(std::move(bytes)) {}
    // The archive stores this name as the class of the object, so the reader picks its decoder for
    // images and not one for this test class.
    std::string archiveClassName() const override { return "NSImage"; }
    void encodeWithCoder(KeyedArchiver& coder) const override { coder.encodeData(bytes_, "NSTIFFRepresentation"); }

private:
    Bytes bytes_;
};

enum class PictureField { Thumbnail, ScanPic };

// Archives like a picture record, with any bytes as its "idtp" thumbnail or its "sp" picture.
class RecordWithThumbnailBytes : public Archivable {
public:
    RecordWithThumbnailBytes(Bytes thumb, std::string className = "TLPicLibRec",
                             PictureField field = PictureField::Thumbnail)
        : thumb_(std::move(thumb)), className_(std::move(className)), field_(field) {}
    std::string archiveClassName() const override { return className_; }
    // The signature is written whichever field carries the picture, and its 64 bytes fit the 4 x 4
    // header of writeLibraryOf. A refusal therefore comes from the picture bytes, not from a
    // missing or wrongly sized signature.
    void encodeWithCoder(KeyedArchiver& coder) const override {
        if (field_ == PictureField::Thumbnail) {
            coder.encodeData(thumb_, "idtp");
        } else {
            coder.encodeObject(std::make_shared<ImageWithBytes>(thumb_), "sp");
        }
        coder.encodeData(Bytes(kScan * kScan * 4, 7), "sd");
    }

private:
    Bytes thumb_;
    std::string className_;
    PictureField field_;
};

// A library file of `count` copies of one archived record.
std::string writeLibraryOf(const tltest::TempDir& dir, const Bytes& record, int count) {
    Bytes file;
    auto putInt = [&](int32_t v) {
        // The shift works on the unsigned value, lowest byte first, so the file is little-endian
        // on any host: 16 becomes 10 00 00 00 in hex.
        for (int i = 0; i < 4; ++i) file.push_back(uint8_t(uint32_t(v) >> (8 * i)));
    };
    for (int32_t v : {1, count, 1, 1, kScan, kScan}) putInt(v);
    for (int i = 0; i < count; ++i) {
        // A record is preceded by its own length in bytes, which is how the reader finds where the
        // next one starts.
        putInt(int32_t(record.size()));
        file.insert(file.end(), record.begin(), record.end());
    }
    const std::string path = dir.file("hostile.tlvlib");
    tltest::writeFile(path, file);
    return path;
}

// A GIF of one 65535 x 8191 frame in 35 bytes.
Bytes gifBomb() {
    // Decoded at four bytes a pixel, 65535 x 8191 = 536,797,185 pixels would take about 2 GB, so
    // the refusal has to come before the pixels are allocated.
    return {'G', 'I', 'F', '8', '9', 'a', 0xFF, 0xFF, 0xFF, 0x1F, 0x80, 0, 0, 0, 0, 0, 255, 255,
            255, 0x2C, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x1F, 0, 2, 1, 0x44, 0, 0x3B, 0};
}

// EXPECT is used because ASSERT needs a function that returns void. If encoding fails, the test is
// marked failed and the bytes are still returned.
Bytes tiffOf(int w, int h) {
    Bytes tiff;
    EXPECT_TRUE(encodeTIFF(*tltest::patternPicture(w, h), tiff));
    return tiff;
}

} // namespace

// Both picture fields must give the same verdict for the same bytes. The PNG has only 64 pixels
// and is refused for its format; the TIFFs of 135,000 and 360,000 pixels lie on either side of the
// size limit.
TEST(HostileRecordThumbnails, OnlyWhatTheWriterWritesIsAccepted) {
    struct Case {
        const char* name;
        Bytes thumb;
        bool accepted;
    } cases[] = {
        {"GIF of 65535 x 8191", gifBomb(), false},
        {"PNG of a sound picture", [] {
             Bytes png;
             EXPECT_TRUE(encodePNG(*tltest::patternPicture(8, 8), png));
             return png;
         }(), false},
        {"TIFF beyond the thumbnail size", tiffOf(600, 600), false},
        {"damaged TIFF", Bytes{'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0}, false},
        {"TIFF of a cell sample", tiffOf(kScan, kScan), true},
        {"TIFF of an embedded custom tile", tiffOf(450, 300), true},
    };
    tltest::TempDir dir;
    for (PictureField field : {PictureField::Thumbnail, PictureField::ScanPic}) {
        const std::string key = field == PictureField::Thumbnail ? "\"idtp\"" : "\"sp\"";
        for (const Case& c : cases) {
            const Bytes record =
                KeyedArchiver::archivedDataWithRootObject(RecordWithThumbnailBytes(c.thumb, "TLPicLibRec", field));
            // Sixteen equal records make a decoder that allocates too much show up sixteen times
            // over if the records are decoded side by side.
            const std::string path = writeLibraryOf(dir, record, 16);
            tltest::expectSmallPeak(
                [&] {
                    LogCapture log;
                    auto library = readLibraryFile(path);
                    // One bad picture refuses the whole library, not just its record. The captured
                    // log is printed to tell why a verdict was unexpected.
                    EXPECT_EQ(bool(library), c.accepted) << key << " " << c.name << ": " << log.text();
                    if (!library) return;
                    const TLPicLibRec& rec = *library->records.at(0);
                    EXPECT_TRUE(field == PictureField::Thumbnail ? bool(rec.thumbPicField()) : bool(rec.scanPic()))
                        << key << " " << c.name;
                    // What was accepted is written back as it was read.
                    ASSERT_TRUE(writeLibraryFile(path, library->header, library->records));
                    auto reopened = readLibraryFile(path);
                    ASSERT_TRUE(reopened) << key << " " << c.name;
                    expectSameRecord(rec, *reopened->records.at(0), c.name);
                },
                "library of 16 records with a " + key + " " + c.name + " (" + std::to_string(record.size()) +
                    " bytes each)");
        }
    }
}

// The held picture has 1600 x 400 = 640,000 pixels, more than the 600 x 600 TIFF that the reader
// refuses. The writer must shrink it, or the project it saves could not be opened again.
TEST(HostileRecordThumbnails, HeldPicturesBeyondTheSizeAreWrittenSoThatTheyReadBack) {
    tltest::TempDir dir;
    const std::string path = dir.file("wide.tlvproj");
    TLProjectFileContents project;
    project.sampleWidth = project.sampleHeight = kScan;
    project.cellsX = project.cellsY = 1;
    project.planData = {makeCell("", true)};
    auto wide = makeCell("custom", false);
    wide->setThumbPic(tltest::patternPicture(1600, 400));
    project.mosaicData = {wide};
    ASSERT_TRUE(writeProjectFile(path, project));
    auto opened = readProjectFile(path);
    ASSERT_TRUE(opened);
    PictureRef thumb = opened->mosaicData.at(0)->thumbPicField();
    ASSERT_TRUE(thumb);
    EXPECT_LE(int64_t(thumb->width()) * thumb->height(), TLPicLibRec::kMaxThumbPixels);
    // Whole-pixel rounding of the reduced sides can move the 4:1 shape a little, hence the
    // tolerance.
    EXPECT_NEAR(double(thumb->width()) / thumb->height(), 4.0, 0.05);
    // The picture is within the limit now, so a second save must not change it again.
    ASSERT_TRUE(writeProjectFile(path, *opened));
    auto reopened = readProjectFile(path);
    ASSERT_TRUE(reopened);
    expectSameRecord(*opened->mosaicData.at(0), *reopened->mosaicData.at(0), "mosaic record");
}

TEST(HostileRecordThumbnails, ADecoderThatThrowsRefusesTheFileInsteadOfEscapingTheParallelLoop) {
    // The registration is global and outlasts this test, so the class name must not be one that
    // real records use. An exception that left a worker thread's function would end the process
    // through std::terminate.
    registerArchiveClass("TLThrowingRecord", [](KeyedUnarchiver&) -> ArchivablePtr { throw std::bad_alloc(); });
    tltest::TempDir dir;
    // The 2 x 2 picture is harmless; it is the class name that leads the reader to the throwing
    // decoder.
    const Bytes record =
        KeyedArchiver::archivedDataWithRootObject(RecordWithThumbnailBytes(tiffOf(2, 2), "TLThrowingRecord"));
    LogCapture log;
    EXPECT_FALSE(readLibraryFile(writeLibraryOf(dir, record, 64)));
    EXPECT_TRUE(log.contains("hostile.tlvlib")) << log.text();
}
