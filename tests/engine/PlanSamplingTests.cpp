// Plan sampling: where each cell's sample comes from, the rectangle's clamping and rounding, the
// two-step scaling test on the whole picture, the records made, the notifications and refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "MatrixTestSupport.h"
#include "engine/TLFunctions.h"
#include "engine/TLMatrix.h"
#include "platform/foundation/Log.h"
#include "platform/graphics/VectorImage.h"

using namespace tl;
using Names = std::vector<std::string>;

namespace {

// The notifications of a successful run, in the order they must arrive. The tests compare this
// list with the recorded names after the percent notifications are filtered out, so the spelling
// has to match the posted strings letter by letter.
const Names kSampled{"ProcedureProgressStarted", "ProcedureProgressStopped", "WeLoadedProject", "needValidateUI",
                     "ProjectWasCanged"};
// A refused call still reports start and stop, but posts nothing that announces a loaded or
// changed project. The refusal tests compare it with the unfiltered names, so a percent
// notification would fail them too.
const Names kRefused{"ProcedureProgressStarted", "ProcedureProgressStopped"};

// Quadrants in picture rows (top to bottom): red | green over blue | white.
PicturePtr quadrantPicture(int size) {
    auto p = Picture::make(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            // Four bytes per pixel in the order alpha, red, green, blue. Row 0 is the top row of
            // the picture.
            uint8_t* px = p->row(y) + x * 4;
            const bool top = y < size / 2, left = x < size / 2;
            px[0] = 255;
            // Red is needed in the red quadrant and again in white: top left gives 255, 0, 0 and
            // bottom right gives 255, 255, 255. Blue is on in the whole lower half, which also
            // covers white.
            px[1] = (top && left) || (!top && !left) ? 255 : 0;
            px[2] = (top && !left) || (!top && !left) ? 255 : 0;
            px[3] = !top ? 255 : 0;
        }
    return p;
}

// The block of cell (band, column) of a grid buffer, as sampling cuts it.
Bytes blockOf(const Picture& buffer, int band, int column, int scanW, int scanH) {
    // Bands count from the top of the buffer. The block is copied row by row because the buffer's
    // rows are wider than a cell: band 1, column 1 of 4 x 4 samples takes rows 4 to 7, each from
    // byte 16 to byte 31.
    Bytes out;
    for (int y = 0; y < scanH; ++y) {
        const uint8_t* row = buffer.row(band * scanH + y) + size_t(column) * scanW * 4;
        out.insert(out.end(), row, row + scanW * 4);
    }
    return out;
}

class PlanSamplingTest : public tltest::MatrixTestBase {};

TEST_F(PlanSamplingTest, QuadrantPictureOnTwoByTwoCells) {
    auto pic = quadrantPicture(200);
    // Start from an empty record, because the sequence is checked by position further down.
    recorder.clear();
    ASSERT_TRUE(matrix.makePlanFromARGBRep(*pic, 2, 2, 4, 4, makeRect(0, 0, 200, 200), std::string("/q.png")));
    auto plan = matrix.planData();
    ASSERT_EQ(plan->size(), 4u);
    // Index 0 is the bottom-left quarter (blue), 3 the top-right (green).
    struct Want {
        uint8_t r, g, b;
    };
    // Expected colours by plan index. The plan counts cells from the bottom row up while picture
    // rows run from the top down, so blue and white come before red and green.
    const Want want[4] = {{0, 0, 255}, {255, 255, 255}, {255, 0, 0}, {0, 255, 0}};
    for (size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        const Bytes& scan = *(*plan)[k]->scanData();
        // 4 x 4 pixels of 4 bytes each.
        ASSERT_EQ(scan.size(), 64u);
        // The pixel of the cell farthest from the quadrant borders.
        const size_t corner = (k == 0 ? 12 : k == 1 ? 15 : k == 2 ? 0 : 3) * 4;
        // Byte 0 of the pixel is alpha, so the colours start at +1. For k = 0 the corner is pixel
        // 12, which is row 3, column 0. The tolerance of 8 leaves room for what the scaling filter
        // mixes in.
        EXPECT_NEAR(scan[corner + 1], want[k].r, 8);
        EXPECT_NEAR(scan[corner + 2], want[k].g, 8);
        EXPECT_NEAR(scan[corner + 3], want[k].b, 8);
    }

    // The 8 x 8 target is small and the picture is 200 x 200: two passes through 160 x 160.
    Picture reference(8, 8);
    ASSERT_EQ(scaleWithTwoStageRule(pic->buffer(), reference.buffer(), true), kImageNoError);
    // Buffer band and column of plan cells 0 to 3. The bottom band of the 8 x 8 buffer is band 1
    // and belongs to cells 0 and 1.
    const int bands[4] = {1, 1, 0, 0}, columns[4] = {0, 1, 0, 1};
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(*(*plan)[k]->scanData(), blockOf(reference, bands[k], columns[k], 4, 4));

    const auto seen = recorder.all();
    EXPECT_EQ(recorder.namesWithoutPercent(), kSampled);
    std::vector<float> percents;
    for (const auto& n : seen)
        if (n.name == "ProcedureProgressPercent") {
            EXPECT_TRUE(n.hasFloat);
            percents.push_back(n.number);
        }
    // Each of the four cells is worth 25 percent. These values are exact in a float, so plain
    // equality works.
    EXPECT_EQ(percents, (std::vector<float>{25, 50, 75, 100}));
    // The percent notifications come between Started and Stopped.
    EXPECT_EQ(seen.front().name, "ProcedureProgressStarted");
    // Position 0 is the start, 1 to 4 are the percents, and 5 is the stop.
    EXPECT_EQ(seen[5].name, "ProcedureProgressStopped");
}

// Whether scaling takes two passes depends on the size of the whole picture, not on the region
// sampled from it. The expected samples come from calling the scaling function directly with the
// pass rule given by the case.
TEST_F(PlanSamplingTest, TwoStepTestLooksAtTheWholePicture) {
    struct Case {
        const char* name;
        int size;
        Rect rect;
        bool twoSteps;
    };
    // The first and third cases sample a region of the same size, 100 x 100, and differ in the
    // picture around it. The last case sits on the boundary: 160 x 160 still takes one pass.
    const Case cases[] = {
        {"100 x 100 picture", 100, makeRect(0, 0, 100, 100), false},
        {"200 x 200 picture", 200, makeRect(0, 0, 200, 200), true},
        {"100 x 100 region of a 200 x 200 picture", 200, makeRect(0, 0, 100, 100), true},
        {"160 x 160 picture", 160, makeRect(0, 0, 160, 160), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pic = tltest::patternPicture(c.size, c.size);
        ASSERT_TRUE(matrix.makePlanFromARGBRep(*pic, 2, 2, 4, 4, c.rect, std::nullopt));
        const int w = int(c.rect.size.width), h = int(c.rect.size.height);
        // The rectangle's y runs upwards from the bottom edge, buffer rows downwards from the top.
        // For the region case this gives 200 - 100 - 0 = 100, so the region starts at picture row
        // 100.
        const int top = c.size - h - int(c.rect.origin.y);
        // Height comes before width here. The row stride stays that of the full picture, so
        // stepping down a row inside the region lands on the same column.
        ImageBuffer region{pic->row(top) + size_t(c.rect.origin.x) * 4, size_t(h), size_t(w), pic->rowBytes()};
        Picture reference(8, 8), onePass(8, 8);
        ASSERT_EQ(scaleWithTwoStageRule(region, reference.buffer(), c.twoSteps), kImageNoError);
        ASSERT_EQ(scaleARGB8888(region, onePass.buffer()), kImageNoError);
        auto plan = matrix.planData();
        EXPECT_EQ(*(*plan)[0]->scanData(), blockOf(reference, 1, 0, 4, 4));
        if (c.twoSteps) {
            // Guards the comparison above: if one and two passes gave the same bytes for this
            // pattern, a wrong choice of passes would go unnoticed.
            EXPECT_NE(std::memcmp(reference.data(), onePass.data(), reference.byteCount()), 0);
        }
    }
}

TEST_F(PlanSamplingTest, EveryCellComesFromItsBlockBottomBandFirst) {
    // Cell counts and sample sizes all differ, so swapping columns with rows or width with height
    // changes the result. The target is 21 x 10 pixels.
    const int xCells = 7, yCells = 5, scanW = 3, scanH = 2;
    auto pic = tltest::patternPicture(123, 77);
    ASSERT_TRUE(matrix.makePlanFromARGBRep(*pic, xCells, yCells, scanW, scanH, makeRect(0, 0, 123, 77), std::nullopt));
    Picture reference(xCells * scanW, yCells * scanH);
    scaleWithTwoStageRule(pic->buffer(), reference.buffer(), false);
    auto plan = matrix.planData();
    auto mosaic = matrix.mosaicData();
    ASSERT_EQ(plan->size(), size_t(xCells * yCells));
    ASSERT_EQ(mosaic->size(), plan->size());
    for (int k = 0; k < xCells * yCells; ++k) {
        SCOPED_TRACE(k);
        const int row = k / xCells, column = k % xCells;
        // Plan row 0 is the lowest band of the buffer: cell 0 comes from band 4, column 0, and
        // cell 34 from band 0, column 6.
        const Bytes block = blockOf(reference, yCells - 1 - row, column, scanW, scanH);
        const TLPicLibRec& p = *(*plan)[size_t(k)];
        const TLPicLibRec& m = *(*mosaic)[size_t(k)];
        EXPECT_EQ(*p.scanData(), block);
        uint8_t mean[4];
        meanPicColor(block.data(), scanW * scanH, mean);
        EXPECT_EQ(*p.meanRGBColor(), Bytes(mean, mean + 4));
        // The mosaic starts as the plan, in records of its own.
        EXPECT_NE(&p, &m);
        EXPECT_EQ(*m.scanData(), *p.scanData());
        EXPECT_EQ(*m.meanRGBColor(), *p.meanRGBColor());
        EXPECT_EQ(m.libraryNumber(), -1);
        EXPECT_EQ(p.libraryNumber(), -1);
        EXPECT_EQ(p.picName(), "");
        EXPECT_EQ(p.picSize(), (Size{double(scanW), double(scanH)}));
        EXPECT_EQ(p.picRect(), makeRect(0, 0, scanW, scanH));
        ASSERT_NE(p.thumbPicField(), nullptr);
        // The two records are separate but hold the same picture object, so writing into its
        // pixels through one record would show in the other.
        EXPECT_EQ(p.thumbPicField(), m.thumbPicField());
        EXPECT_EQ(p.jpegData(), nullptr);
        EXPECT_FALSE(p.thumbPicField()->hasAlpha());
        EXPECT_EQ(p.thumbPicField()->width(), scanW);
        EXPECT_EQ(p.thumbPicField()->height(), scanH);
        // One comparison over all 24 bytes also requires the thumbnail's rows to be packed without
        // padding.
        EXPECT_EQ(std::memcmp(p.thumbPicField()->data(), block.data(), block.size()), 0);
    }
    // The cells are cut in parallel: a second run gives the same bytes.
    TLMatrix again;
    ASSERT_TRUE(again.makePlanFromARGBRep(*pic, xCells, yCells, scanW, scanH, makeRect(0, 0, 123, 77), std::nullopt));
    for (size_t k = 0; k < plan->size(); ++k) EXPECT_EQ(*(*again.planData())[k]->scanData(), *(*plan)[k]->scanData());
}

TEST_F(PlanSamplingTest, SuccessSetsUpANewUnsavedProjectAndKeepsTheLibrary) {
    tltest::TempDir dir;
    ASSERT_TRUE(tltest::writeMatrixLibrary(dir.file("t.tlvlib"), 2, 1, 1, 4, 4));
    ASSERT_TRUE(matrix.openLibFromPath(dir.file("t.tlvlib"), true));
    // Kept to compare the pointer afterwards: sampling must leave the same library list in place,
    // not load or copy another.
    auto library = matrix.libraryData();
    // A project name, a 9 x 9 grid and a selected cell, all of which the new plan has to replace
    // or clear.
    matrix.setProjectName("/old.tlvproj");
    matrix.renewRows(9, 9);
    matrix.setCellSelected(3, true);
    auto pic = tltest::patternPicture(90, 60);
    ASSERT_TRUE(matrix.makePlanFromARGBRep(*pic, 6, 4, 4, 4, makeRect(10, 5, 60, 40), std::string("/src.jpg")));
    EXPECT_EQ(matrix.projectName(), std::nullopt);
    EXPECT_EQ(matrix.libraryData(), library);
    EXPECT_EQ(matrix.libraryName(), dir.file("t.tlvlib"));
    EXPECT_EQ(matrix.numberOfRows(), 4);
    EXPECT_EQ(matrix.numberOfColumns(), 6);
    EXPECT_EQ(matrix.numberOfSelectedCells(), 0);
    EXPECT_EQ(matrix.scanSampleW(), 4);
    EXPECT_EQ(matrix.scanSampleH(), 4);
    EXPECT_EQ(matrix.sourceImageWidth(), 90);
    EXPECT_EQ(matrix.sourceImageHeight(), 60);
    EXPECT_EQ(matrix.sourceImageRecOriginX(), 10);
    EXPECT_EQ(matrix.sourceImageRecOriginY(), 15);  // 60 - 40 - 5, from the top
    EXPECT_EQ(matrix.sourceImageRecSizeWidth(), 60);
    EXPECT_EQ(matrix.sourceImageRecSizeHeight(), 40);
    EXPECT_EQ(matrix.sourceImageName(), "/src.jpg");
}

TEST_F(PlanSamplingTest, RectangleClampingAndRounding) {
    // A 200 x 100 picture. Values in single precision, halves away from zero.
    struct Case {
        Rect rect;
        bool ok;
        int x0, y0, w, h;
    };
    // Expected values follow from rounding each number, turning y into a top row and then
    // clamping. {10.49, 10.5, 20.5, 30.5} gives x = 10, top = 100 - 30.5 - 10.5 = 59, width 21 and
    // height 31. {0, -30, 100, 100} gives top = 30, and the height is cut from 100 to 70. A top
    // above the picture moves to row 0 and keeps the height.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {makeRect(0, 0, 200, 100), true, 0, 0, 200, 100},
        {makeRect(50.5, 0, 100, 50), true, 51, 50, 100, 50},
        {makeRect(150, 0, 100, 50), true, 150, 50, 50, 50},      // cut at the right edge
        {makeRect(0, 80, 100, 50), true, 0, 0, 100, 50},         // H - height - y < 0: the top row
        {makeRect(0, 60, 100, 80), true, 0, 0, 100, 80},
        {makeRect(0, 200, 50, 50), true, 0, 0, 50, 50},          // far above: still the top row
        {makeRect(-20.4, 0, 100, 100), true, 0, 0, 100, 100},    // left edge clamped, width kept
        {makeRect(0, -30, 100, 100), true, 0, 30, 100, 70},      // cut at the bottom edge
        {makeRect(10.49, 10.5, 20.5, 30.5), true, 10, 59, 21, 31},
        {makeRect(0, 0, 200.6, 100), true, 0, 0, 200, 100},
        {makeRect(0, 0.5, 100, 0.5), true, 0, 99, 100, 1},      // 0.5 rounds up to 1 row
        {makeRect(0, 0, 100, 0.5), false, 0, 0, 0, 0},           // top 99.5 rounds to 100: below the last row
        {makeRect(0, 0, 0.4, 50), false, 0, 0, 0, 0},            // 0.4 pixels round to nothing
        {makeRect(0, 0, 50, 0.4), false, 0, 0, 0, 0},
        {makeRect(250, 0, 10, 10), false, 0, 0, 0, 0},           // right of the picture
        {makeRect(199.6, 0, 10, 10), false, 0, 0, 0, 0},         // x rounds to 200
        {makeRect(0, -150, 10, 10), false, 0, 0, 0, 0},          // below the picture
        {makeRect(0, 0, -5, 10), false, 0, 0, 0, 0},
        {makeRect(nan, 0, 10, 10), true, 0, 90, 10, 10},         // NaN counts as 0
        {makeRect(0, 0, nan, 10), false, 0, 0, 0, 0},
        {makeRect(1e30, 0, 10, 10), false, 0, 0, 0, 0},
        {makeRect(-1e30, 0, 1e30, 1e30), true, 0, 0, 200, 100},
    };
    auto pic = tltest::patternPicture(200, 100);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "{" << c.rect.origin.x << ", " << c.rect.origin.y << ", "
                                        << c.rect.size.width << ", " << c.rect.size.height << "}");
        TLMatrix m;
        // A marker that sampling would not produce. If it is still there after a refusal, the call
        // did not touch the source rectangle.
        m.setSourceImageRecOriginX(-7);
        recorder.clear();
        LogCapture log;
        const bool ok = m.makePlanFromARGBRep(*pic, 2, 2, 2, 2, c.rect, std::nullopt);
        EXPECT_EQ(ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(m.sourceImageRecOriginX(), c.x0);
            EXPECT_EQ(m.sourceImageRecOriginY(), c.y0);
            EXPECT_EQ(m.sourceImageRecSizeWidth(), c.w);
            EXPECT_EQ(m.sourceImageRecSizeHeight(), c.h);
            EXPECT_EQ(recorder.namesWithoutPercent(), kSampled);
        } else {
            EXPECT_EQ(m.sourceImageRecOriginX(), -7);
            EXPECT_EQ(m.planData(), nullptr);
            EXPECT_EQ(m.mosaicData(), nullptr);
            EXPECT_EQ(recorder.names(), kRefused);
            // One log line for each refusal, no more.
            EXPECT_EQ(log.count(), 1u);
        }
    }
}

TEST_F(PlanSamplingTest, RegionSamplesComeFromTheClampedRectangle) {
    // The sampled region must be where the clamped rectangle says, rows counted from the top.
    auto pic = tltest::patternPicture(200, 100);
    ASSERT_TRUE(matrix.makePlanFromARGBRep(*pic, 1, 1, 5, 5, makeRect(150, -30, 100, 100), std::nullopt));
    // For the rectangle (150, -30, 100, 100), the top is 100 - 100 + 30 = 30, the height is cut to
    // 70 and the width to 50.
    ImageBuffer region{pic->row(30) + 150 * 4, 70, 50, pic->rowBytes()};
    Picture reference(5, 5);
    // A single pass: the 200 x 100 picture does not count as large, although one side is longer
    // than 160.
    scaleWithTwoStageRule(region, reference.buffer(), false);
    EXPECT_EQ(*(*matrix.planData())[0]->scanData(), Bytes(reference.data(), reference.data() + reference.byteCount()));
}

TEST_F(PlanSamplingTest, CountsBelowOneAndAbsurdSizesAreRefused) {
    struct Case {
        const char* name;
        int xCells, yCells, xScan, yScan;
    };
    // The products are chosen around the limits of 32 bits. 65536 x 65536 is 2^32 and would wrap
    // to 0, and 46341 x 46341 = 2147488281 is just above the largest int even before multiplying
    // by 4 bytes.
    const Case cases[] = {
        {"no columns", 0, 2, 4, 4},
        {"negative rows", 2, -1, 4, 4},
        {"no sample width", 2, 2, 0, 4},
        {"negative sample height", 2, 2, 4, -3},
        {"target side past any picture", 100000, 1, 100000, 1},
        {"target bytes that overflow 32 bits", 46341, 46341, 1, 1},
        {"int overflow of the target width", 65536, 1, 65536, 1},
        {"samples the matcher can not score", 1, 1, 129, 128},
    };
    auto pic = tltest::patternPicture(50, 50);
    // An existing 2 x 2 project, so the loop can show that a refused call leaves it as it was.
    makeProject(matrix, 2, 2, 4);
    auto plan = matrix.planData();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.clear();
        EXPECT_FALSE(matrix.makePlanFromARGBRep(*pic, c.xCells, c.yCells, c.xScan, c.yScan, makeRect(0, 0, 50, 50),
                                                std::nullopt));
        EXPECT_EQ(recorder.names(), kRefused);
        // Same pointer, not just equal content: the refusal has to come before the plan is
        // replaced.
        EXPECT_EQ(matrix.planData(), plan);
        EXPECT_EQ(matrix.numberOfRows(), 2);
    }
    Picture empty;
    recorder.clear();
    EXPECT_FALSE(matrix.makePlanFromARGBRep(empty, 2, 2, 4, 4, makeRect(0, 0, 50, 50), std::nullopt));
    EXPECT_EQ(recorder.names(), kRefused);
}

TEST_F(PlanSamplingTest, ProgressAtMostOncePerPercent) {
    auto pic = tltest::patternPicture(120, 120);
    recorder.clear();
    ASSERT_TRUE(matrix.makePlanFromARGBRep(*pic, 30, 30, 2, 2, makeRect(0, 0, 120, 120), std::nullopt));
    float last = 0;
    int count = 0;
    for (const auto& n : recorder.all()) {
        if (n.name != "ProcedureProgressPercent") continue;
        ASSERT_TRUE(n.hasFloat);
        // One of 900 cells is 0.11 percent, so ten cells, 1.11 percent, are the fewest that pass
        // this gap. That allows about 90 notifications, which fits the bounds of 80 and 100 below.
        EXPECT_GT(n.number - last, 1.0f);
        EXPECT_LE(n.number, 100.0f);
        last = n.number;
        ++count;
    }
    EXPECT_LE(count, 100);
    EXPECT_GE(count, 80);
    EXPECT_EQ(recorder.namesWithoutPercent(), kSampled);
}

TEST_F(PlanSamplingTest, RunsOnAWorkerWithNotificationsInOrderOnTheMainThread) {
    auto pic = tltest::patternPicture(100, 100);
    recorder.clear();
    std::atomic<bool> done{false}, ok{false};
    std::thread worker([&] {
        ok = matrix.makePlanFromARGBRep(*pic, 10, 10, 2, 2, makeRect(0, 0, 100, 100), std::nullopt);
        done = true;
    });
    // This thread serves the notification queue while the worker samples. A failed wait must not
    // return from the test here, since destroying a thread that was not joined ends the process.
    EXPECT_TRUE(dispatcher.drainUntil([&] { return done.load(); }));
    worker.join();
    // Delivers what was still queued when the worker set its flag.
    dispatcher.drain();
    EXPECT_TRUE(ok.load());
    EXPECT_EQ(recorder.namesWithoutPercent(), kSampled);
    EXPECT_FALSE(recorder.all().empty());
}

} // namespace
