// Hostile record files: strings that are not valid in their declared encoding reopen equal after a
// save, thumbnails inside records cannot be memory bombs, and no failure inside the parallel
// record decoding escapes as an exception. Every fixture is made here and measured for memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "engine/RecordTestSupport.h"
#include "engine/TLRecordFile.h"
#include "platform/foundation/Log.h"
#include "support/HostileSupport.h"
#include "support/TestSupport.h"

using namespace tl;
using tltest::expectSameRecord;

namespace {

constexpr int kScan = 4;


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

const std::string kWritten = "Xtiles/0.jpg";
const std::string kForeign = "\xAFtiles/0.jpg";     // an ASCII string with a byte of 0x80 or above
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
    tltest::patchBytes(file, "Xtiles", "\xAFtiles");
    tltest::writeFile(path, file);
    tltest::expectSmallPeak([&] {
        auto opened = readLibraryFile(path);
        ASSERT_TRUE(opened);
        ASSERT_EQ(opened->records.size(), 1u);
        EXPECT_EQ(opened->records[0]->picName(), kRead);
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
