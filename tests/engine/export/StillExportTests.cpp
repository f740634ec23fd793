/*
 * Exports small synthetic mosaics through the matrix and reads the files back, mostly with
 * independent readers, to compare pixels, notifications and the success flag. A test fills the
 * matrix, usually with makeMosaic, and exportTo stores the output settings in it and runs the
 * export before returning; the JPEG test takes the asynchronous route and has to drain the
 * dispatcher. Cell k sits at row k / columns and column k % columns, with row 0 at the bottom of
 * the picture, so the checks flip rows. The failure tests also require that the output folder is
 * left empty.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <filesystem>
#include <set>

#include "engine/MatrixTestSupport.h"
#include "engine/export/CorrectionCases.h"
#include "engine/TLNotificationNames.h"
#include "engine/export/TLStillExport.h"
#include "platform/foundation/Log.h"
#include "platform/imageio/ImageIO.h"

using namespace tl;
using namespace tltest;
namespace fs = std::filesystem;

namespace {

// Cell k's tile colour: every cell differs.
std::array<uint8_t, 3> colourOf(int k) {
    // Red alone tells cells apart: 37 and 200 share no factor, so it repeats only after 200 cells,
    // more than the largest mosaic here. Red is also at least 30, so no tile can pass for a black
    // hole. Cell 5 gives (215, 20, 155).
    return {uint8_t(30 + (k * 37) % 200), uint8_t((k * 53 + 11) % 256), uint8_t(250 - (k * 19) % 240)};
}

// Pixel rows of 3 bytes a pixel, top first.
struct RGBImage {
    // A reader that cannot open its file returns the zero size, which the size checks in the tests
    // turn into a failure before a pixel is touched.
    int64_t width = 0, height = 0;
    std::vector<uint8_t> bytes;
    // Points at the red byte, with green and blue after it. The coordinates are not checked, so
    // callers verify the size first.
    const uint8_t* at(int64_t x, int64_t y) const { return &bytes[size_t(3 * (y * width + x))]; }
};

RGBImage readTIFFWithLibtiff(const std::string& path) {
    RGBImage img;
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t) return img;
    // libtiff stores these two tags through a pointer to a 32-bit unsigned value, so the variables
    // must have exactly that type.
    uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    img.width = w, img.height = h;
    // The row stride of w x 3 bytes expects interleaved RGB at 8 bits a sample.
    img.bytes.resize(size_t(w) * h * 3);
    for (uint32_t y = 0; y < h; ++y) TIFFReadScanline(t, &img.bytes[size_t(y) * w * 3], y);
    TIFFClose(t);
    return img;
}

// ImageMagick's own reading of any file, as binary PPM.
RGBImage readWithImageMagick(const std::string& path, const std::string& ppmPath) {
    RGBImage img;
    // A depth of 8 keeps the PPM at one byte a sample, which the 3-bytes-a-pixel layout needs.
    if (runProgram({"/usr/bin/convert", path, "-depth", "8", "ppm:" + ppmPath}) != 0) return img;
    auto b = readFile(ppmPath);
    int w = 0, h = 0, maxv = 0, n = 0;
    // %n stores how many characters the header took and does not count towards the result, so
    // success is 3.
    if (std::sscanf(reinterpret_cast<const char*>(b.data()), "P6 %d %d %d%n", &w, &h, &maxv, &n) != 3) return img;
    img.width = w, img.height = h;
    // Exactly one whitespace byte separates the PPM header from the pixels, hence n + 1.
    img.bytes.assign(b.begin() + n + 1, b.end());
    return img;
}

RGBImage fromPicture(const BitmapRepPtr& rep) {
    RGBImage img;
    // Converted to ARGB first, so whatever the decoder delivered, the loop can skip byte 0, the
    // alpha, and copy bytes 1 to 3 of each pixel.
    PicturePtr p = rep ? ensureARGBImageRep(*rep) : nullptr;
    if (!p) return img;
    img.width = p->width(), img.height = p->height();
    for (int y = 0; y < p->height(); ++y)
        for (int x = 0; x < p->width(); ++x) img.bytes.insert(img.bytes.end(), p->row(y) + x * 4 + 1, p->row(y) + x * 4 + 4);
    return img;
}

// Holds what the export tests share: the mosaic builder, the export call and the checks. The
// matrix, the notification recorder and the dispatcher come from the base class.
class StillExportTest : public MatrixTestBase {
protected:
    // columns x rows cells, each mosaic cell a flat tile of colourOf(k) named "/tiles/<k>.jpg".
    void makeMosaic(int columns, int rows) {
        TLRecordArray plan, mosaic;
        for (int k = 0; k < columns * rows; ++k) {
            auto [r, g, b] = colourOf(k);
            auto cell = TLPicLibRec::make();
            cell->setThumbPic(solidPicture(6, 5, 255, r, g, b));
            const uint8_t mean[4] = {255, r, g, b};
            cell->setMeanRGBColor(makeData(mean, 4));
            cell->setPicName("/tiles/" + std::to_string(k) + ".jpg");
            cell->setLibraryNumber(k);
            mosaic.push_back(cell);
            // The plan is one uniform grey, so plan colour leaking into an export would pull the
            // tiles away from colourOf(k).
            auto p = TLPicLibRec::make();
            p->setThumbPic(solidPicture(2, 2, 255, 128, 128, 128));
            const uint8_t grey[4] = {255, 128, 128, 128};
            p->setMeanRGBColor(makeData(grey, 4));
            plan.push_back(p);
        }
        // The grid holds rows x columns cells, and both arrays carry exactly that many records, in
        // the same order.
        matrix.renewRows(rows, columns);
        matrix.setPlanData(makeRecordArray(std::move(plan)));
        matrix.setMosaicData(makeRecordArray(std::move(mosaic)));
    }

    // The export has finished when this returns, so callers can read the success flag and the file
    // straight away. The settings stay in the matrix afterwards; the selection switch is written
    // on each call and falls back to off.
    void exportTo(const std::string& path, int format, int width, int height, bool selected = false) {
        matrix.setOutputWidth(width);
        matrix.setOutputHeight(height);
        matrix.setOutputFormat(format);
        matrix.setOutputSelectedOnly(selected);
        matrix.saveMosaicInThread(path);
    }

    // Every cell's tile centre shows its colour (within tolerance for JPEG).
    void expectTiles(const RGBImage& img, int columns, int rows, int64_t left, int64_t top, int tolerance) {
        ASSERT_GT(img.width, 0);
        // Right and bottom borders are not subtracted, so they must stay small. With a top border
        // of 6 and a bottom one of 2, a height of 69 gives steps of 21 instead of 20.33, and the
        // sampled points still fall inside their tiles.
        const double fx = double(img.width - left) / columns, fy = double(img.height - top) / rows;
        for (int k = 0; k < columns * rows; ++k) {
            const int R = k / columns, C = k % columns;
            // Row 0 is the lowest, so it takes the largest y: in a 240 x 160 picture of 6 x 4
            // cells, cell 0 is sampled at (20, 140).
            const int64_t x = left + int64_t((C + 0.5) * fx), y = top + int64_t((rows - 1 - R + 0.5) * fy);
            auto want = colourOf(k);
            const uint8_t* got = img.at(x, y);
            for (int c = 0; c < 3; ++c) ASSERT_NEAR(got[c], want[size_t(c)], tolerance) << "cell " << k << " channel " << c;
        }
    }

    // Nothing at the path and no temporary file beside it.
    static void expectNothingLeft(const TempDir& dir) {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
        // The streamed name is evaluated only when the check fails, so front() is not reached on
        // an empty list.
        EXPECT_TRUE(names.empty()) << names.front();
    }

    // Percent notifications are left out because their number depends on the mosaic, while the
    // remaining names have a fixed order.
    std::vector<std::string> exportNames() const {
        std::vector<std::string> out;
        for (const auto& n : recorder.names())
            if (n.rfind("ProcedureExport", 0) == 0 && n != notif::kProcedureExportProgressPercent) out.push_back(n);
        return out;
    }

    TempDir dir;
};

// Two indefinite phases nested in one overall start and stop. A stopped export must send the same
// sequence, so that whatever shows progress is closed again.
const std::vector<std::string> kExportOrder = {
    notif::kProcedureExportProgressStarted,        notif::kProcedureExportProgressStartedIndefinit,
    notif::kProcedureExportProgressStoppedIndefinit, notif::kProcedureExportProgressStartedIndefinit,
    notif::kProcedureExportProgressStoppedIndefinit, notif::kProcedureExportProgressStopped};

} // namespace

TEST_F(StillExportTest, TIFFReadsBackThroughLibtiffAndTiffinfo) {
    makeMosaic(5, 3);
    matrix.setAddBordes(true);
    matrix.setOutputLeftBorder(4), matrix.setOutputRightBorder(0), matrix.setOutputTopBorder(6);
    matrix.setOutputBottomBorder(2);
    matrix.setBorderColor(TLColor{1.0, 0.5, 0.0, 1.0});
    const std::string path = dir.file("mosaic.tif");
    // Set to the opposite of the expected result, so that a true afterwards can only come from
    // this export.
    matrix.setSuccess(false);
    exportTo(path, kTLStillFormatTIFF, 103, 61);
    ASSERT_TRUE(matrix.success());
    EXPECT_EQ(exportNames(), kExportOrder);
    RGBImage img = readTIFFWithLibtiff(path);
    // 4 + 103 + 0 wide and 6 + 61 + 2 high.
    ASSERT_EQ(img.width, 107);
    ASSERT_EQ(img.height, 69);
    expectTiles(img, 5, 3, 4, 6, 0);
    EXPECT_EQ(img.at(0, 0)[0], 255);  // border trunc(0.5 x 255) = 127
    EXPECT_EQ(img.at(0, 0)[1], 127);
    // The right border is 0 wide, so this corner pixel belongs to the bottom border, whose blue is
    // 0.
    EXPECT_EQ(img.at(106, 68)[2], 0);
    std::string info;
    ASSERT_EQ(runProgram({"/usr/bin/tiffinfo", path}, &info), 0);
    EXPECT_NE(info.find("Image Width: 107 Image Length: 69"), std::string::npos) << info;
    expectTiles(readWithImageMagick(path, dir.file("m.ppm")), 5, 3, 4, 6, 0);
}

// A cell whose record has no picture leaves its place as the file held it (black), and the tiles
// after it in the row land where they belong: the whole picture, pixel for pixel.
TEST_F(StillExportTest, ACellWithoutAPictureLeavesAHoleAndItsRowInPlace) {
    makeMosaic(5, 3);
    const std::set<int> holes = {6, 9, 10};  // mid-row, a row's last cell, the next row's first
    {
        // The lock covers just the edit and is released at the end of the block, before the export
        // starts.
        auto lock = matrix.lockCells();
        for (int k : holes) (*matrix.mosaicData())[size_t(k)]->setThumbPic(nullptr);
    }
    for (int format : {kTLStillFormatTIFF, kTLStillFormatPSB}) {
        SCOPED_TRACE(format);
        const std::string path = dir.file(format == kTLStillFormatTIFF ? "holes.tif" : "holes.psb");
        matrix.setSuccess(false);
        exportTo(path, format, 100, 60);
        ASSERT_TRUE(matrix.success());
        const RGBImage img = format == kTLStillFormatTIFF ? readTIFFWithLibtiff(path)
                                                         : readWithImageMagick(path, dir.file("holes.ppm"));
        ASSERT_EQ(img.width, 100);
        ASSERT_EQ(img.height, 60);
        int wrong = 0;
        for (int64_t y = 0; y < 60; ++y)
            for (int64_t x = 0; x < 100; ++x) {
                // Tiles are 20 x 20, and y / 20 counts rows from the top. Pixel (30, 25) gives (2
                // - 1) x 5 + 1 = 6, one of the holes.
                const int k = (2 - int(y / 20)) * 5 + int(x / 20);
                const std::array<uint8_t, 3> want = holes.count(k) ? std::array<uint8_t, 3>{0, 0, 0} : colourOf(k);
                // Mismatches are counted so that a shifted row gives one failure instead of
                // thousands.
                wrong += !std::equal(want.begin(), want.end(), img.at(x, y));
            }
        EXPECT_EQ(wrong, 0);
        fs::remove(path);
    }
}

TEST_F(StillExportTest, PSBReadsBackThroughImageMagickAndPsdTools) {
    makeMosaic(4, 3);
    const std::string path = dir.file("mosaic.psb");
    // Tiles are 20 x 15, which puts the centre of cell 0 at (10, 37) and that of cell 11 at (70,
    // 7), the two points the script samples.
    exportTo(path, kTLStillFormatPSB, 80, 45);
    ASSERT_TRUE(matrix.success());
    std::string id;
    ASSERT_EQ(runProgram({"/usr/bin/identify", path}, &id), 0);
    EXPECT_NE(id.find("80x45"), std::string::npos) << id;
    expectTiles(readWithImageMagick(path, dir.file("m.ppm")), 4, 3, 0, 0, 0);
    // psd-tools: the composite's pixel at the centre of the bottom-left and top-right cells.
    const std::string script =
        "import sys\nfrom psd_tools import PSDImage\np = PSDImage.open(sys.argv[1])\nim = p.composite()\n"
        "print(p.version, p.width, p.height, im.convert('RGB').getpixel((10, 37)), im.convert('RGB').getpixel((70, 7)))\n";
    std::string out;
    ASSERT_EQ(runProgram({"/usr/bin/python3", "-c", script, path}, &out), 0) << out;
    auto a = colourOf(0), b = colourOf(11);
    char want[128];
    // The leading 2 is the file version that marks a PSB; a plain PSD has 1.
    std::snprintf(want, sizeof want, "2 80 45 (%d, %d, %d) (%d, %d, %d)\n", a[0], a[1], a[2], b[0], b[1], b[2]);
    EXPECT_EQ(out, want);
    if (::testing::Test::HasFailure()) ADD_FAILURE() << out;
}

TEST_F(StillExportTest, JPEGEndToEndThroughTheSheetCall) {
    makeMosaic(6, 4);
    matrix.setAddGridLines(true);
    matrix.setGridLinesWidth(4);
    matrix.setGridColor(TLColor{0, 0, 1, 1});
    matrix.setAddRowColCaptions(true);
    const std::string path = dir.file("mosaic.jpg");
    ASSERT_TRUE(matrix.saveMosaicToFile(path, kTLStillFormatJPEG, 240, 160, false));
    // This export runs on a worker and its notifications arrive through the dispatcher, so the
    // test pumps it until the full sequence is in, then waits for the worker and drains what is
    // left. Checking the flag or the file earlier would race with the worker.
    ASSERT_TRUE(dispatcher.drainUntil([&] { return exportNames().size() == kExportOrder.size(); }));
    matrix.waitForWorker();
    dispatcher.drain();
    EXPECT_TRUE(matrix.success());
    EXPECT_EQ(exportNames(), kExportOrder);
    float last = 0;
    for (const auto& n : recorder.all())
        if (n.name == notif::kProcedureExportProgressPercent) {
            // Progress must rise by more than one point between notifications, which keeps their
            // number under 100 however many cells there are.
            EXPECT_GT(n.number, last + 1.0f);
            last = n.number;
        }
    EXPECT_GT(last, 90.0f);
    // The arguments of the call are stored in the matrix as its output settings.
    EXPECT_EQ(matrix.outputFormat(), kTLStillFormatJPEG);
    EXPECT_EQ(matrix.outputWidth(), 240);
    EXPECT_FALSE(fs::exists(path + ".temp"));
    RGBImage img = fromPicture(decodeImageFile(path));
    ASSERT_EQ(img.width, 240);
    ASSERT_EQ(img.height, 160);
    expectTiles(img, 6, 4, 0, 0, 12);
    // The grid line between the first two columns is blue; the last vertical line ends at the right edge.
    EXPECT_GT(img.at(39, 20)[2], 180);
    EXPECT_LT(img.at(39, 20)[0], 60);
    EXPECT_GT(img.at(238, 100)[2], 180);
    // The caption sits at the bottom-left corner of a tile: light and dark pixels appear there.
    const auto base = colourOf(0);
    // Cell 0 has green 11, so a pixel counts once its green passes 51. The blue grid line has
    // green near 0 and is not mistaken for the caption.
    int changed = 0;
    for (int y = 140; y < 158; ++y)
        for (int x = 2; x < 25; ++x) changed += std::abs(int(img.at(x, y)[1]) - int(base[1])) > 40;
    EXPECT_GT(changed, 10);
    if (const char* keep = std::getenv("TL_KEEP_EXPORT")) fs::copy_file(path, keep, fs::copy_options::overwrite_existing);
}

TEST_F(StillExportTest, SelectedCellsOnlyAndTheBatchWriter) {
    makeMosaic(4, 4);
    matrix.setCellSelected(5, true);  // row 1, column 1
    matrix.setCellSelected(10, true);  // row 2, column 2
    const std::string path = dir.file("block.tif");
    // The exported block is the smallest rectangle around the selected cells, here 2 x 2, so tiles
    // are 10 x 10.
    exportTo(path, kTLStillFormatTIFF, 20, 20, true);
    ASSERT_TRUE(matrix.success());
    RGBImage img = readTIFFWithLibtiff(path);
    ASSERT_EQ(img.width, 20);
    // The 2 x 2 block: cell 10 at the top-right, cell 5 at the bottom-left, the unselected two black.
    EXPECT_EQ(img.at(15, 5)[0], colourOf(10)[0]);
    EXPECT_EQ(img.at(5, 15)[0], colourOf(5)[0]);
    // OR-ing the channels gives 0 only if each of them is 0. The points lie in cells 9 and 6,
    // which are inside the block but not selected.
    EXPECT_EQ(img.at(5, 5)[0] | img.at(5, 5)[1] | img.at(15, 15)[2], 0);
    // One selected cell: the picture is just that tile.
    matrix.setCellSelected(10, false);
    exportTo(path, kTLStillFormatTIFF, 8, 6, true);
    ASSERT_TRUE(matrix.success());
    img = readTIFFWithLibtiff(path);
    ASSERT_EQ(img.width, 8);
    for (int64_t y = 0; y < 6; ++y)
        for (int64_t x = 0; x < 8; ++x) ASSERT_EQ(img.at(x, y)[1], colourOf(5)[1]) << x << "," << y;
    // The batch writer ignores the selection and the format: the whole mosaic as a JPEG.
    const std::string jpg = dir.file("batch.jpg");
    // PSB and the selected-only switch from the last export are both still set, so a JPEG of all
    // 16 cells shows that neither was used.
    matrix.setOutputFormat(kTLStillFormatPSB);
    matrix.setOutputWidth(80);
    matrix.setOutputHeight(80);
    matrix.saveMosaicToJPEGInThread(jpg);
    ASSERT_TRUE(matrix.success());
    expectTiles(fromPicture(decodeImageFile(jpg)), 4, 4, 0, 0, 16);
    // Captions larger than their 3-pixel tiles are cut at the tile's edges.
    matrix.setAddRowColCaptions(true);
    exportTo(dir.file("tiny.psb"), kTLStillFormatPSB, 12, 12);
    EXPECT_TRUE(matrix.success());
}

TEST_F(StillExportTest, EnhancedViewCorrectsAndBlendsEveryTileAsWorkedByHand) {
    makeCorrectionCell(matrix, 8, 6);
    // Mode 2 is the enhanced view, where correction and blending apply. The output is as large as
    // the pictures, so no resampling blurs the exact comparison.
    matrix.setMosaicViewMode(2);
    const std::string path = dir.file("enhanced.tif");
    for (const CorrectionCase& c : kCorrectionCases) {
        SCOPED_TRACE(testing::Message() << "correction " << c.correction << " blending " << c.blending);
        matrix.setColorCorrection(c.correction);
        matrix.setColorBlending(c.blending);
        // For correction 0.5 and blending 0.5, red goes from 200 to 160, then round(20 x 128 /
        // 255) + 160 - round(160 x 128 / 255) = 10 + 160 - 80 = 90.
        exportTo(path, kTLStillFormatTIFF, 8, 6);
        ASSERT_TRUE(matrix.success());
        const RGBImage img = readTIFFWithLibtiff(path);
        ASSERT_EQ(img.width, 8);
        ASSERT_EQ(img.height, 6);
        for (int64_t y = 0; y < 6; ++y)
            for (int64_t x = 0; x < 8; ++x)
                ASSERT_EQ(std::vector<uint8_t>(img.at(x, y), img.at(x, y) + 3),
                          std::vector<uint8_t>(c.rgb, c.rgb + 3)) << x << "," << y;
    }
    // Outside the enhanced view the tiles are written as they are.
    matrix.setMosaicViewMode(1);
    // Correction and blending are still at 1 from the last case, so the unchanged tile colour
    // shows that the view mode alone switches them off.
    exportTo(path, kTLStillFormatTIFF, 8, 6);
    const RGBImage plain = readTIFFWithLibtiff(path);
    ASSERT_EQ(plain.width, 8);
    EXPECT_EQ(std::vector<uint8_t>(plain.at(3, 3), plain.at(3, 3) + 3), (std::vector<uint8_t>{200, 100, 50}));
}

// The flag is reset on the way into the export, so a leftover stop neither fails it nor survives
// it. A stop has to arrive while cells are being written, as in the stop test below.
TEST_F(StillExportTest, AStopMadeBeforeTheCellLoopIsCleared) {
    makeMosaic(3, 2);
    matrix.setStopRendering(true);  // left by an earlier job: only a stop made during the export counts
    const std::string path = dir.file("after-stop.tif");
    exportTo(path, kTLStillFormatTIFF, 30, 20);
    EXPECT_TRUE(matrix.success());
    EXPECT_FALSE(matrix.stopRendering());
    expectTiles(readTIFFWithLibtiff(path), 3, 2, 0, 0, 0);
}

TEST_F(StillExportTest, HtmlTableOfTwoByTwo) {
    makeMosaic(2, 2);
    {
        auto lock = matrix.lockCells();
        (*matrix.mosaicData())[3]->setPicName("/a \"b\"/c#1.jpg");
    }
    const std::string path = dir.file("gallery.html");
    exportTo(path, kTLStillFormatHTML, 20, 20);
    ASSERT_TRUE(matrix.success());
    auto b = readFile(path);
    const std::string html(b.begin(), b.end());
    // The output size applies to each picture in the table: both sides stay 20 although the grid
    // is 2 x 2.
    auto td = [](const std::string& src) {
        return "<td><img border=\"0\" width=\"20\" height=\"20\" src=\"" + src + "\"></td>\n";
    };
    // The top row is written first, so cells 2 and 3 come before 0 and 1.
    const std::string expected = stillExportHTMLHeader() + td("/tiles/2.jpg") + td("/a &quot;b&quot;/c%231.jpg") +
                                 "</tr><tr align=center>\n" + td("/tiles/0.jpg") + td("/tiles/1.jpg") +
                                 "</tr>\n\n\n</TABLE>\n</BODY>\n</HTML>\n";
    EXPECT_EQ(html, expected);
    EXPECT_EQ(html.rfind("<HTML>\n<HEAD>\n<META NAME=\"description\" CONTENT=\"Mosaic image gallery\">\n"
                         "<META NAME=\"creator\" CONTENT=\"Tilvane - ",
                         0),
              0u);
    // The background image is named empty and quoted, so BGCOLOR stays an attribute of its own.
    EXPECT_NE(html.find("\">\n<TITLE>Mosaic image gallery</TITLE>\n</HEAD>\n<BODY BACKGROUND=\"\" BGCOLOR=\"#00008B\" "
                        "TEXT=\"#ffff80\" LINK=\"#FFFF80\" VLINK=\"#C0C0C0\" ALINK=\"#ff0000\">\n\n"
                        "<TABLE BORDER=\"0\" CELLSPACING=\"0\" CELLPADDING=\"0\">\n<tr align=center><td>"),
              std::string::npos);
}

TEST_F(StillExportTest, StoppedExportLeavesNothingAndReportsFailure) {
    makeMosaic(12, 10);
    // The stop is set from inside the export, at its first progress notification, when output has
    // already begun.
    auto id = NotificationCenter::defaultCenter().addObserver(notif::kProcedureExportProgressPercent,
                                                              [&](const Notification&) { matrix.setStopRendering(true); });
    for (int format : {kTLStillFormatJPEG, kTLStillFormatTIFF, kTLStillFormatPSB, kTLStillFormatHTML}) {
        // Cleared for each format, so the expected sequence is compared with this export's
        // notifications alone.
        recorder.clear();
        matrix.setSuccess(true);
        LogCapture log;
        exportTo(dir.file("stopped.out"), format, 120, 100);
        EXPECT_FALSE(matrix.success()) << format;
        EXPECT_EQ(exportNames(), kExportOrder) << format;
        EXPECT_EQ(log.count(), 1u) << log.text();
        expectNothingLeft(dir);
    }
    // The notification centre is shared by the whole process and the observer refers to this
    // test's matrix, so it must go before the fixture does.
    NotificationCenter::defaultCenter().removeObserver(id);
}

TEST_F(StillExportTest, FullDeviceAndUnwritableFoldersLeaveNothing) {
    makeMosaic(3, 3);
    // A file-size limit stands in for a full device: writes past it fail with EFBIG.
    std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered below, so the old value can be restored without special
    // rights. SIGXFSZ is ignored first because its default action would end the process instead of
    // letting the write fail.
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    struct Case {
        int format;
        rlim_t limit;
    };
    // The limits lie below the finished size: a 90 x 90 TIFF needs 24300 bytes for its pixels
    // alone. The HTML page is mere text and needs a much lower limit.
    for (const Case c : {Case{kTLStillFormatJPEG, 4000}, Case{kTLStillFormatTIFF, 4000},
                         Case{kTLStillFormatPSB, 4000}, Case{kTLStillFormatHTML, 300}}) {
        matrix.setSuccess(true);
        rlimit lim = old;
        lim.rlim_cur = c.limit;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
        LogCapture log;
        // The limit is lifted again straight after the export, so that the checks and later files
        // are not affected by it.
        exportTo(dir.file("full.out"), c.format, 90, 90);
        ::setrlimit(RLIMIT_FSIZE, &old);
        EXPECT_FALSE(matrix.success()) << c.format << " " << c.limit;
        EXPECT_EQ(log.count(), 1u) << log.text();
        expectNothingLeft(dir);
    }
    std::signal(SIGXFSZ, SIG_DFL);
    const std::string notAFolder = dir.file("plain");
    writeFile(notAFolder, {1});
    // One path lies in a folder that does not exist, the other treats a regular file as a folder;
    // neither can be opened for writing.
    for (const std::string& path : {dir.file("missing/out.tif"), notAFolder + "/out.tif"})
        for (int format : {kTLStillFormatJPEG, kTLStillFormatTIFF, kTLStillFormatPSB, kTLStillFormatHTML}) {
            matrix.setSuccess(true);
            recorder.clear();
            LogCapture log;
            exportTo(path, format, 30, 30);
            EXPECT_FALSE(matrix.success()) << path;
            // Even when no file could be opened, the closing notification has to be sent.
            EXPECT_EQ(exportNames().back(), notif::kProcedureExportProgressStopped);
        }
    // The test's own file goes first, so the check that follows sees only what exports left
    // behind, including a missing folder created by mistake.
    fs::remove(notAFolder);
    expectNothingLeft(dir);
}

TEST_F(StillExportTest, OversizedRequestsAreRefusedBeforeAnythingIsWritten) {
    makeMosaic(2, 2);
    // Three widths past their format's limit, a format number that is refused even at 10 x 10, and
    // a negative width. Each must fail with exactly one log entry and no file.
    const int cases[][3] = {{kTLStillFormatJPEG, 70000, 10}, {kTLStillFormatTIFF, 70000, 10},
                            {kTLStillFormatPSB, 400000, 10}, {3, 10, 10}, {kTLStillFormatTIFF, -5, 10}};
    for (auto [format, w, h] : cases) {
        matrix.setSuccess(true);
        LogCapture log;
        exportTo(dir.file("big.out"), format, w, h);
        EXPECT_FALSE(matrix.success());
        EXPECT_EQ(log.count(), 1u);
        expectNothingLeft(dir);
    }
}
