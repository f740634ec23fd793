// The export of the tiles a mosaic uses, or does not use: which records are chosen, the file it
// writes (header from the matrix, written atomically), the refusals, the stop and the end alert
// that opens the new file.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <thread>

#include "engine/MatrixTestSupport.h"
#include "library/NewLibraryTestSupport.h"

using namespace tl;
namespace fs = std::filesystem;

namespace {

TLPicLibRecPtr named(const std::string& name, int32_t number = 0) {
    auto r = TLPicLibRec::make();
    r->setPicName(name);
    r->setLibraryNumber(number);
    return r;
}

std::vector<std::string> namesOf(const std::vector<TLPicLibRecPtr>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r->picName());
    return out;
}

} // namespace

TEST(TileExportSelection, UsedAndUnusedByPictureName) {
    struct Case {
        const char* what;
        std::vector<TLPicLibRecPtr> library;
        std::vector<TLPicLibRecPtr> mosaic;
        std::vector<std::string> used, unused;
    };
    const std::vector<std::string> clip(5, "/clips/Sea.tlvclp");
    auto clipAnd = [&](std::vector<std::string> more) {
        std::vector<std::string> v = clip;
        v.insert(v.end(), more.begin(), more.end());
        return v;
    };
    auto records = [](const std::vector<std::string>& names) {
        std::vector<TLPicLibRecPtr> v;
        for (const auto& n : names) v.push_back(named(n));
        return v;
    };
    std::vector<TLPicLibRecPtr> many;
    for (int i = 0; i < 10; ++i) many.push_back(named("/p/x.jpg", 1));
    const std::vector<Case> cases = {
        {"one frame of a five-record clip", records(clipAnd({"/p/a.jpg"})), {named("/clips/Sea.tlvclp", 2)}, clip,
         {"/p/a.jpg"}},
        {"names that differ in case", records({"/P/Sun.JPG", "/p/moon.jpg"}), {named("/p/sun.jpg", 0)}, {"/P/Sun.JPG"},
         {"/p/moon.jpg"}},
        {"a tile used many times", records({"/p/y.jpg", "/p/x.jpg"}), many, {"/p/x.jpg"}, {"/p/y.jpg"}},
        {"no mosaic", records({"/p/c.jpg", "/p/a.jpg", "/p/b.jpg"}), {}, {}, {"/p/a.jpg", "/p/b.jpg", "/p/c.jpg"}},
        {"cells showing their plan sample", records({"/src.png", "/p/a.jpg"}), {named("/src.png", TLPicLibRec::kEmptyCell)},
         {}, {"/p/a.jpg", "/src.png"}},
        {"every source used", records({"/p/a.jpg"}), {named("/p/A.jpg", 0), named("/p/a.jpg", TLPicLibRec::kCustomPicture)},
         {"/p/a.jpg"}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(namesOf(selectRecordsForExport(c.library, c.mosaic, true)), c.used) << c.what;
        EXPECT_EQ(namesOf(selectRecordsForExport(c.library, c.mosaic, false)), c.unused) << c.what;
    }
}

namespace {

class TileExport : public tltest::NewLibraryTestBase {
protected:
    using Outcome = TLNewLibrary::Outcome;
    void SetUp() override {
        NewLibraryTestBase::SetUp();
        libPath = dir.file("tiles.tlvlib");
        // Six tiles of 4:3 with 3 x 3 samples; a mosaic of 4 x 3 cells of which three show tiles 1
        // and 4 (tile 4 twice).
        ASSERT_TRUE(tltest::writeMatrixLibrary(libPath, 6, 4, 3, 3, 3));
        ASSERT_TRUE(matrix.openLibFromPath(libPath, true));
        auto pic = tltest::solidPicture(40, 30, 255, 90, 90, 90);
        ASSERT_TRUE(matrix.makePlanFromARGBRep(*pic, 4, 3, 3, 3, makeRect(0, 0, 40, 30), std::string("/p/src.png")));
        auto mosaic = matrix.mosaicData();
        ASSERT_TRUE(mosaic && mosaic->size() == 12u);
        auto library = matrix.libraryData();
        for (auto [cell, tile] : {std::pair{0, 1}, {5, 4}, {11, 4}}) {
            (*mosaic)[cell]->replaceWithLibRec(*(*library)[tile]);
            (*mosaic)[cell]->setLibraryNumber(tile);
        }
        dispatcher.drain();
    }
    Outcome exportTo(const std::string& path, bool used) {
        if (!lib->startExportingRecords(path, used)) return Outcome::kNone;
        return waitForJob();
    }
    std::string libPath;
};

} // namespace

TEST_F(TileExport, WritesTheChosenRecordsAndOpensThem) {
    const std::string out = dir.file("unused.tlvlib");
    ASSERT_EQ(exportTo(out, false), Outcome::kSaved);
    auto unused = readLibraryFile(out);
    ASSERT_TRUE(unused);
    EXPECT_EQ(namesOf(unused->records),
              (std::vector<std::string>{"/tiles/0.jpg", "/tiles/2.jpg", "/tiles/3.jpg", "/tiles/5.jpg"}));
    EXPECT_EQ(lib->statusHint(), "4 records were exported to \"unused.tlvlib\". Press Close button quit this window.");
    ASSERT_EQ(alerts->asked().size(), 1u);
    EXPECT_EQ(alerts->asked()[0].messageText, "Exported records were saved to \"unused.tlvlib\".");
    EXPECT_EQ(alerts->asked()[0].defaultButton, "Open the library and make mosaic");
    EXPECT_EQ(std::string(matrix.libraryName().value_or("")), libPath);  // "Make one more libray"

    // The header takes the matrix's aspect and sampling; the default button opens the file.
    alerts->setAnswers({kAlertDefaultReturn});
    const std::string used = dir.file("used.tlvlib");
    ASSERT_EQ(exportTo(used, true), Outcome::kSaved);
    auto file = readLibraryFile(used);
    ASSERT_TRUE(file);
    EXPECT_EQ(namesOf(file->records), (std::vector<std::string>{"/tiles/1.jpg", "/tiles/4.jpg"}));
    EXPECT_EQ(file->header.count, 2);
    EXPECT_EQ(file->header.ratioX, 4);
    EXPECT_EQ(file->header.ratioY, 3);
    EXPECT_EQ(file->header.sampleW, 3);
    EXPECT_EQ(file->header.sampleH, 3);
    EXPECT_EQ(strayFiles(used), 0);
    EXPECT_EQ(matrix.libraryName().value_or(""), used);
    ASSERT_EQ(matrix.libraryData()->size(), 2u);

    // The project stays open and its cells still name tiles by their old numbers: lookups by those
    // numbers are refused, not read past the new library's end.
    EXPECT_EQ((*matrix.mosaicData())[5]->libraryNumber(), 4);
    EXPECT_FALSE(matrix.replaceCell(5, 4));
    EXPECT_TRUE(matrix.replaceCell(5, 1));
}

TEST_F(TileExport, RefusalsStopAndFailure) {
    const auto before = tltest::readFile(libPath);
    // The open library's own file.
    EXPECT_EQ(exportTo(libPath, true), Outcome::kNone);
    ASSERT_EQ(alerts->asked().size(), 1u);
    EXPECT_EQ(alerts->asked()[0].messageText, "Library \"tiles.tlvlib\" is open.");
    EXPECT_EQ(tltest::readFile(libPath), before);

    // A stop before the writing: nothing written, no alert.
    TLTileExportJob job;
    job.library = matrix.libraryData();
    job.mosaic = matrix.mosaicData();
    job.aspectRatioX = job.aspectRatioY = job.scanSampleW = job.scanSampleH = 1;
    job.libNameForExport = dir.file("stopped.tlvlib");
    lib->stopMakingProcess();
    lib->exportUsedRecordsAndSave(job);
    dispatcher.drain();
    EXPECT_EQ(lib->lastOutcome(), Outcome::kStopped);
    EXPECT_FALSE(fs::exists(job.libNameForExport));
    EXPECT_EQ(lib->statusHint(), "Procedure was stopped by user. Library \"stopped.tlvlib\" was not saved.");

    // A folder that is not there: reported, no alert.
    EXPECT_EQ(exportTo(dir.file("missing/x.tlvlib"), true), Outcome::kFailed);
    EXPECT_TRUE(lib->statusIsRed());
    EXPECT_EQ(alerts->asked().size(), 1u);

    // Without a library there is nothing to export.
    matrix.closeLibrary();
    dispatcher.drain();
    EXPECT_EQ(exportTo(dir.file("none.tlvlib"), false), Outcome::kNone);
    EXPECT_EQ(alerts->asked().back().messageText, "No library is open.");
}

TEST_F(TileExport, TheHeaderKeepsTheSampleWidthAndHeightInOrder) {
    // 6 x 4 samples of 3:2 tiles, so that a swap of either pair shows.
    const std::string wide = dir.file("wide.tlvlib");
    ASSERT_TRUE(tltest::writeMatrixLibrary(wide, 3, 3, 2, 6, 4));
    matrix.closeProject();
    ASSERT_TRUE(matrix.openLibFromPath(wide, true));
    dispatcher.drain();
    ASSERT_EQ(matrix.scanSampleW(), 6);
    const std::string out = dir.file("wide-unused.tlvlib");
    ASSERT_EQ(exportTo(out, false), Outcome::kSaved);
    auto file = readLibraryFile(out);
    ASSERT_TRUE(file);
    EXPECT_EQ((std::array<int, 4>{file->header.ratioX, file->header.ratioY, file->header.sampleW, file->header.sampleH}),
              (std::array<int, 4>{3, 2, 6, 4}));
    EXPECT_EQ(file->header.count, 3);
}

TEST_F(TileExport, AStopWhileTheFileIsWrittenKeepsItButAsksNothing) {
    // Many tiles, so that the writing lasts; the records are archived under the matrix's lock, so a
    // test holding that lock holds the writer between two records.
    const std::string big = dir.file("big.tlvlib");
    ASSERT_TRUE(tltest::writeMatrixLibrary(big, 1000, 1, 1, 2, 2));
    matrix.closeProject();
    ASSERT_TRUE(matrix.openLibFromPath(big, true));
    dispatcher.drain();
    // The job's notices before its records: interface off, sampling on, status, sampling off, and
    // (past the stop check) the progress bar.
    constexpr size_t kNoticesBeforeWriting = 5;
    bool caught = false;
    std::string out;
    for (int attempt = 0; attempt < 20 && !caught; ++attempt) {
        out = dir.file("stopped-" + std::to_string(attempt) + ".tlvlib");
        ASSERT_TRUE(lib->startExportingRecords(out, false));
        while (dispatcher.pending() < kNoticesBeforeWriting && lib->isMaking()) std::this_thread::yield();
        {
            auto lock = matrix.lockCells();
            if (dispatcher.pending() == kNoticesBeforeWriting && lib->isMaking()) {
                lib->stopMakingProcess();
                caught = true;
            }
        }
        waitForJob();
    }
    ASSERT_TRUE(caught) << "the writer was never held between two records";
    EXPECT_EQ(lib->lastOutcome(), Outcome::kSaved);
    auto file = readLibraryFile(out);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->header.count, 1000);
    EXPECT_TRUE(alerts->asked().empty());
    EXPECT_EQ(std::string(matrix.libraryName().value_or("")), big);
}
