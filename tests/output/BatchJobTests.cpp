// The batch job without its sheet: the list, the output names and size, the start checks, and
// whole jobs on a real matrix with a small library, on generated pictures.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/MatrixTestSupport.h"
#include "engine/TLNotificationNames.h"
#include "output/TLBatchPanelController.h"
#include "platform/desktop/FilePanels.h"
#include "platform/imageio/ImageIO.h"

using namespace tl;
using namespace tltest;
namespace fs = std::filesystem;

namespace {

// Writes a decodable picture of w x h pixels: PNG for a .png name, JPEG for any other extension. A
// failed ASSERT returns from this helper only, so the calling test runs on without the file,
// though it is marked as failed.
void writePicture(const std::string& path, int w, int h) {
    Bytes bytes;
    auto pic = patternPicture(w, h);
    const std::string ext = fs::path(path).extension().string();
    ASSERT_TRUE(ext == ".png" ? encodePNG(*pic, bytes) : encodeJPEG(*pic, 0.9, bytes));
    writeFile(path, bytes);
}

// Three bytes that are no picture: enough where only names and existence count, and a pattern by
// which a test can tell later whether the file was overwritten.
void touch(const std::string& path) { writeFile(path, {1, 2, 3}); }

class BatchTest : public MatrixTestBase {
protected:
    void SetUp() override {
        MatrixTestBase::SetUp();
        panels = std::make_shared<ScriptedFilePanelPresenter>();
        setFilePanelPresenter(panels);
        batch = std::make_unique<TLBatchPanelController>(matrix);
    }
    void TearDown() override {
        // The controller was built on the base's matrix, so it goes before the base tears down.
        // The panel presenter is not owned by the fixture alone and would stay in place for the
        // next test if it were not cleared.
        batch.reset();
        setFilePanelPresenter(nullptr);
        MatrixTestBase::TearDown();
    }
    void openLibrary() {
        const std::string lib = dir.file("tiles.tlvlib");
        ASSERT_TRUE(writeMatrixLibrary(lib, 12, 4, 3, 2, 2));
        ASSERT_TRUE(matrix.openLibFromPath(lib, true));
        dispatcher.drain();
    }
    TempDir dir;
    std::shared_ptr<ScriptedFilePanelPresenter> panels;
    std::unique_ptr<TLBatchPanelController> batch;
};

} // namespace

TEST_F(BatchTest, ListTakesPicturesByExtensionAndKeepsOneOfEachNameIgnoringCase) {
    const fs::path in = dir.path() / "in";
    fs::create_directories(in / "deep" / "deeper");
    // Extensions match in either letter case, so .JPEG and .TIFF pass, while .bmp and .txt are
    // dropped, in the folder walk as well.
    for (const char* name : {"photo.JPEG", "photo.bmp", "x.jpg", "deep/a.TIFF", "deep/b.bmp", "deep/deeper/c.png",
                             "deep/deeper/d.gif", "deep/deeper/notes.txt"})
        touch((in / name).string());
    // A link back up must not make the walk go round.
    fs::create_directory_symlink(in / "deep", in / "deep" / "deeper" / "loop");

    batch->addPaths({(in / "photo.JPEG").string(), (in / "photo.bmp").string(), (in / "missing.jpg").string()});
    EXPECT_EQ(batch->imagesForJobArray(), (std::vector<std::string>{(in / "photo.JPEG").string()}));
    EXPECT_EQ(batch->statusText(), "1 File(s) to process");

    batch->addPaths({(in / "x.jpg").string(), (in / "X.JPG").string(), (in / "x.jpg").string()});
    batch->addFileToArray((in / "X.JPG").string());  // a name that differs only in case, as the list sees it
    batch->uniquePics();
    batch->addPaths({(in / "deep").string()});
    // The list comes out sorted by path, not in the order of adding: the files under deep were
    // added last and stand first. The loop link adds no second copy of them.
    EXPECT_EQ(batch->imagesForJobArray(),
              (std::vector<std::string>{(in / "deep/a.TIFF").string(), (in / "deep/deeper/c.png").string(),
                                        (in / "deep/deeper/d.gif").string(), (in / "photo.JPEG").string(),
                                        (in / "x.jpg").string()}));
    EXPECT_EQ(batch->statusText(), "5 File(s) to process");

    // One usable path is enough for a drop: the folder makes up for the missing name beside it. In
    // the second call neither path qualifies, one because of its extension and the other because
    // it does not exist.
    EXPECT_TRUE(batch->validateDrop({(in / "nothing").string(), (in / "deep").string()}));
    EXPECT_FALSE(batch->validateDrop({(in / "photo.bmp").string(), (in / "nothing.jpg").string()}));

    // The indices refer to the list as it stands before the removal: 0 is a.TIFF and 3 is
    // photo.JPEG. Taking out 0 first and then 3 from the shortened list would hit x.jpg instead.
    batch->removeSelectedFromList({0, 3});
    EXPECT_EQ(batch->imagesForJobArray(),
              (std::vector<std::string>{(in / "deep/deeper/c.png").string(), (in / "deep/deeper/d.gif").string(),
                                        (in / "x.jpg").string()}));
    EXPECT_EQ(batch->statusText(), "3 File(s) to process");
    batch->clearAllList();
    EXPECT_TRUE(batch->imagesForJobArray().empty());
    EXPECT_EQ(batch->statusText(), "0 File(s) to process");
}

TEST_F(BatchTest, TheAddPanelTakesSeveralFiles) {
    touch(dir.file("b.jpg"));
    touch(dir.file("a.png"));
    panels->setFileListAnswers({{dir.file("b.jpg"), dir.file("a.png")}});
    batch->addImagesDialogue();
    ASSERT_EQ(panels->asked().size(), 1u);
    EXPECT_EQ(panels->asked()[0].title, "Select images and/or folders with images");
    EXPECT_EQ(batch->imagesForJobArray(), (std::vector<std::string>{dir.file("a.png"), dir.file("b.jpg")}));
}

TEST_F(BatchTest, OutputNamesNeverOverwrite) {
    const std::string out = dir.path().string();
    touch(dir.file("beach.jpg"));
    // A free name is used as it is, as with sea.jpg below; a taken one gets -1, then -2 and so on.
    // The touch after this check takes -1, which moves the next answer to -2.
    auto first = TLBatchPanelController::safeFileNameInDir(out, "beach", "jpg");
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, dir.file("beach-1.jpg"));
    touch(*first);
    EXPECT_EQ(TLBatchPanelController::safeFileNameInDir(out, "beach", "jpg"), dir.file("beach-2.jpg"));
    EXPECT_EQ(TLBatchPanelController::safeFileNameInDir(out, "sea", "jpg"), dir.file("sea.jpg"));
    // A dangling link is taken: writing through it would make a file elsewhere.
    fs::create_symlink(dir.file("elsewhere.jpg"), dir.file("cliff.jpg"));
    EXPECT_EQ(TLBatchPanelController::safeFileNameInDir(out, "cliff", "jpg"), dir.file("cliff-1.jpg"));
    // With beach.jpg and beach-1 to beach-1000 all taken, the search gives up and returns no name,
    // so a caller must be ready for an empty result.
    for (int k = 2; k <= 1000; ++k) touch(dir.file("beach-" + std::to_string(k) + ".jpg"));
    EXPECT_EQ(TLBatchPanelController::safeFileNameInDir(out, "beach", "jpg"), std::nullopt);
}

// The height is outW * h / w, with w and h measured in the same unit. For 8 x 3 at 1004 that is
// 3012 / 8 = 376.5, hence 377. A grid width of 0 yields 0 and must not reach the division.
TEST(BatchSizes, OutputHeightRoundsHalvesAwayFromZero) {
    struct Case {
        int w, h, outW, outH;
    } cases[] = {
        {40, 30, 1000, 750},  // 40 x 30 cells at 1:1
        {3, 1, 1000, 333},    // 333.33
        {3, 2, 1000, 667},    // 666.67: rounding, not truncation
        {8, 3, 1004, 377},    // 376.5 rounds up
        {120, 90, 1, 1},      // 0.75
        {0, 30, 1000, 0},     // no grid
    };
    for (const auto& c : cases)
        EXPECT_EQ(TLBatchPanelController::outputHeightFor(c.w, c.h, c.outW), c.outH) << c.w << " x " << c.h;
}

TEST_F(BatchTest, OpeningProposesTheGridOr30By30AndTakesTheWindowsColours) {
    batch->prepareToShow(0.25f, 0.75f);
    EXPECT_EQ(batch->xTiles(), 30);
    EXPECT_EQ(batch->yTiles(), 30);
    EXPECT_FLOAT_EQ(batch->colorCorrection(), 0.25f);
    EXPECT_FLOAT_EQ(batch->colorBlend(), 0.75f);
    // A grid of a single cell is not worth proposing, so 30 stays; the 7 x 4 grid further down is
    // taken over as it is.
    makeProject(matrix, 1, 1, 2);
    batch->prepareToShow(0, 0);
    EXPECT_EQ(batch->xTiles(), 30);
    makeProject(matrix, 7, 4, 2);
    batch->prepareToShow(0, 0);
    EXPECT_EQ(batch->xTiles(), 7);
    EXPECT_EQ(batch->yTiles(), 4);
    batch->setOutputWidth(0);
    EXPECT_EQ(batch->outputWidth(), 1000);
}

// The checks run in a fixed order: output folder, then picture list, then library. Each step here
// removes one cause and meets the next, and since the alerts add up in asked(), each is read at
// its own index.
TEST_F(BatchTest, StartChecksAlertAndStartNothing) {
    // An empty output path asks for a folder first; cancelled, the path is invalid.
    EXPECT_FALSE(batch->mosaicAllImagesAction());
    ASSERT_EQ(panels->asked().size(), 1u);
    EXPECT_EQ(panels->asked()[0].title, "Select folder to save mosaic images");
    EXPECT_TRUE(panels->asked()[0].canChooseDirectories);
    ASSERT_EQ(alerts->asked().size(), 1u);
    EXPECT_EQ(alerts->asked()[0].messageText, "Invalid output path");
    EXPECT_EQ(alerts->asked()[0].informativeText,
              "Please select valid folder where you want to save mosaic created with this batch procedure.");
    EXPECT_EQ(alerts->asked()[0].defaultButton, "OK");

    batch->setBatchOutPath(dir.path().string());
    EXPECT_FALSE(batch->mosaicAllImagesAction());
    ASSERT_EQ(alerts->asked().size(), 2u);
    EXPECT_EQ(alerts->asked()[1].messageText, "No image files for batch job");
    EXPECT_EQ(alerts->asked()[1].informativeText,
              "Please add images that you want to batch process to image file list.");

    writePicture(dir.file("a.jpg"), 80, 60);
    batch->addPaths({dir.file("a.jpg")});
    EXPECT_FALSE(batch->mosaicAllImagesAction());  // no library open
    ASSERT_EQ(alerts->asked().size(), 3u);
    EXPECT_EQ(alerts->asked()[2].messageText, "No tile library is open");
    EXPECT_FALSE(batch->batchIsRunning());
}

TEST_F(BatchTest, AJobWritesOneJpegPerReadablePictureAndPutsTheViewBack) {
    openLibrary();
    const fs::path in = dir.path() / "in", out = dir.path() / "out";
    fs::create_directories(in);
    fs::create_directories(out);
    writePicture((in / "beach.png").string(), 160, 90);
    // A square picture whose output is still 160 x 90, because the shape comes from 4 columns of
    // width 4 by 3 rows of height 3 and not from the source.
    writePicture((in / "cliff.jpg").string(), 120, 120);
    // Begins like a JPEG but holds no image: its extension gets it into the list as the third
    // entry, and only the attempt to open it turns it into a skipped one.
    writeFile((in / "broken.jpg").string(), {0xFF, 0xD8, 0xFF, 0xE0, 0, 0});
    touch((out / "beach.jpg").string());

    // Grid lines are off here but on for the batch, so a job that left its own setting behind
    // would show in the checks at the end.
    matrix.setAddGridLines(false);
    matrix.setGridLinesWidth(3);
    matrix.setGridColor(TLColor{1, 0, 0, 1});
    matrix.setMosaicViewMode(0);
    batch->setXTiles(4);
    batch->setYTiles(3);
    batch->setOutputWidth(160);
    batch->setAddGrid(true);
    batch->setUseCorrections(true);
    batch->setColorCorrection(0.5f);
    batch->setColorBlend(0.25f);
    batch->setBatchOutPath(out.string());
    batch->addPaths({in.string()});
    ASSERT_EQ(batch->imagesForJobArray().size(), 3u);

    ASSERT_TRUE(batch->mosaicAllImagesAction());
    batch->waitForJob();
    dispatcher.drain();

    EXPECT_FALSE(batch->batchIsRunning());
    EXPECT_EQ(batch->processedCount(), 2);
    EXPECT_EQ(batch->skippedCount(), 1);
    EXPECT_EQ(batch->statusText(), "2 - Images were processed. 1 skipped (broken.jpg could not be opened.)");
    // beach.png meets the beach.jpg already there; nothing is overwritten.
    EXPECT_EQ(readFile((out / "beach.jpg").string()), (std::vector<uint8_t>{1, 2, 3}));
    for (const char* name : {"beach-1.jpg", "cliff.jpg"}) {
        auto rep = decodeImageFile((out / name).string());
        ASSERT_TRUE(rep) << name;
        EXPECT_EQ(rep->pixelsWide, 160) << name;
        EXPECT_EQ(rep->pixelsHigh, 90) << name;  // 16 x 9 units: 160 x 90
    }
    EXPECT_FALSE(fs::exists(out / "broken.jpg"));
    // The view and grid settings are the window's again; size and colours stay as the job set them.
    EXPECT_FALSE(matrix.addGridLines());
    EXPECT_EQ(matrix.gridLinesWidth(), 3);
    EXPECT_EQ(matrix.gridColor(), (TLColor{1, 0, 0, 1}));
    EXPECT_EQ(matrix.mosaicViewMode(), 0);
    EXPECT_EQ(matrix.outputWidth(), 160);
    EXPECT_FLOAT_EQ(matrix.colorCorrection(), 0.5f);
    EXPECT_FLOAT_EQ(matrix.colorBlending(), 0.25f);
    // The matrix keeps the last picture's plan and mosaic.
    EXPECT_EQ(matrix.numberOfColumns(), 4);
    // Pictures are worked through in list order, so cliff.jpg, sorted last, is the one that
    // remains.
    EXPECT_EQ(matrix.sourceImageName(), (in / "cliff.jpg").string());
}

TEST_F(BatchTest, AStopDuringARenderSavesNothingForThatPicture) {
    openLibrary();
    writePicture(dir.file("a.jpg"), 160, 120);
    writePicture(dir.file("b.jpg"), 160, 120);
    writePicture(dir.file("c.jpg"), 160, 120);
    const fs::path out = dir.path() / "out";
    fs::create_directories(out);
    batch->setBatchOutPath(out.string());
    batch->setXTiles(4);
    batch->setYTiles(3);
    batch->setOutputWidth(80);
    batch->setAddGrid(true);
    batch->addPaths({dir.file("a.jpg"), dir.file("b.jpg"), dir.file("c.jpg")});
    matrix.setMosaicViewMode(1);
    matrix.setAddGridLines(false);

    // The job on this thread, so the render's start notice arrives while it runs: the second
    // picture's render is stopped.
    int renders = 0;
    auto& center = NotificationCenter::defaultCenter();
    const auto id = center.addObserver(notif::kProcedureRenderingBegin, [&](const Notification&) {
        if (++renders == 2) batch->stopBatchAction();
    });
    // Called directly, past the start checks, so that the observer can set the stop at an exact
    // point: as the second render begins.
    batch->batchJob();
    // The observer holds renders by reference, so it must be gone before that local goes out of
    // scope.
    center.removeObserver(id);

    // Two, not three: the stop ends the whole list, so c.jpg is not begun, and b.jpg counts
    // neither as processed nor as skipped.
    EXPECT_EQ(renders, 2);
    EXPECT_EQ(batch->processedCount(), 1);
    EXPECT_EQ(batch->statusText(), "1 - Images were processed.");
    EXPECT_TRUE(fs::exists(out / "a.jpg"));
    // Counting the folder's entries also catches a partly written b.jpg or a leftover temporary
    // file, which a check for one name would miss.
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
    EXPECT_EQ(matrix.mosaicViewMode(), 1);
    EXPECT_FALSE(matrix.addGridLines());
    EXPECT_FALSE(batch->batchIsRunning());
}
