// The video frame writer: which cells a viewport shows, the caption's font search, and whole frames
// written and read back by an independent reader.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <tiffio.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/MatrixTestSupport.h"
#include "engine/export/CorrectionCases.h"
#include "engine/TLFunctions.h"
#include "engine/clips/TLVideoClipFunctios.h"
#include "engine/export/TLVideoFramePlan.h"
#include "engine/export/TLVideoFrameWriter.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Parallel.h"
#include "platform/imageio/ImageIO.h"

using namespace tl;
namespace fs = std::filesystem;

namespace {

// Every character is size / 2 pixels wide, a line size pixels high.
class FakeMeasure : public TextRenderer {
public:
    TextExtent measure(const std::string& utf8, const TextStyle& style) override {
        ++calls;
        return TextExtent{int(utf8.size() * style.fontSize / 2), int(style.fontSize)};
    }
    bool draw(Picture&, const std::string&, const TextStyle&, int, int) override { return true; }
    int calls = 0;
};

// The colour of cell k of the test mosaics.
void cellColour(int k, uint8_t rgb[3]) {
    rgb[0] = uint8_t(40 + 50 * (k % 4));
    rgb[1] = uint8_t(30 + 60 * (k / 4));
    rgb[2] = uint8_t(200 - 20 * k);
}

// A TIFF file as libtiff reads it, top row first; empty when it cannot.
struct TiffRaster {
    uint32_t W = 0, H = 0;
    std::vector<uint32_t> pixels;
    explicit TiffRaster(const std::string& path) {
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        if (!tif) return;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &W);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &H);
        pixels.resize(size_t(W) * H);
        if (!TIFFReadRGBAImageOriented(tif, W, H, pixels.data(), ORIENTATION_TOPLEFT, 0)) pixels.clear();
        TIFFClose(tif);
    }
    std::array<uint8_t, 3> at(int x, int y) const {
        const uint32_t p = pixels[size_t(y) * W + size_t(x)];
        return {uint8_t(TIFFGetR(p)), uint8_t(TIFFGetG(p)), uint8_t(TIFFGetB(p))};
    }
};

class VideoFrameWriter : public tltest::MatrixTestBase {
protected:
    // A 4 x 3 mosaic whose cells hold still tiles of one colour each (thumbnails only: no source file).
    void SetUp() override {
        MatrixTestBase::SetUp();
        fillMosaic(matrix);
        dispatcher.drain();
        recorder.clear();
    }
    void fillMosaic(TLMatrix& m) {
        makeProject(m, 4, 3, 2);
        for (int k = 0; k < 12; ++k) {
            uint8_t rgb[3];
            cellColour(k, rgb);
            auto rec = TLPicLibRec::make();
            auto pic = tltest::solidPicture(40, 40, 255, rgb[0], rgb[1], rgb[2]);
            rec->setAllFieldsPic(*pic, "/nowhere/" + std::to_string(k) + ".jpg", TimePair{}, TimePair{}, TimePair{},
                                 Size{40, 40}, makeRect(0, 0, 40, 40), 2, 2);
            rec->setThumbPic(pic);
            ASSERT_TRUE(m.replaceCell(k, *rec));
        }
    }
    PlistDict frame(const std::string& path, int W, int H, const Rect& viewport) {
        TLVideoSequenceAttributes a;
        a.outWidth = W;
        a.outHeight = H;
        a.useStillThumbsAsFrames = true;
        TLVideoFrame f;
        f.viewport = viewport;
        return videoFrameAttributes(a, f, path);
    }
    tltest::TempDir dir;
};

} // namespace

TEST(VideoFrameCells, WholeMosaicAndOneCell) {
    // The whole mosaic at frame size: every cell, tiles meeting exactly.
    auto all = videoFrameCells(4, 3, 400, 300, makeRect(0, 0, 400, 300));
    ASSERT_EQ(all.size(), 12u);
    EXPECT_EQ(all[0], (TLFrameCell{0, 0, 200, 100, 100}));   // row 0 is the bottom row
    EXPECT_EQ(all[11], (TLFrameCell{11, 300, 0, 100, 100}));
    // One cell of the frame's aspect fills the frame; its neighbours only touch it.
    auto cell5 = videoFrameCells(4, 3, 400, 300, makeRect(100, 100, 100, 75));
    ASSERT_EQ(cell5.size(), 1u);
    EXPECT_EQ(cell5[0], (TLFrameCell{5, 0, 0, 400, 400}));
    // Partly visible tiles are placed by floor: the left neighbour starts left of the frame.
    auto shifted = videoFrameCells(4, 3, 400, 300, makeRect(50.5, 0, 200, 150));
    ASSERT_FALSE(shifted.empty());
    EXPECT_EQ(shifted.front().x, -101);
    // At s = 2 a left edge of 50.25 is 100.5 frame pixels: the first column's tile starts at
    // floor(-100.5) = -101 (not -100 toward zero) and the second's at floor(99.5) = 99, so the
    // tiles meet without a seam; a top edge of 0.75 puts the top row at floor(-1.5) = -2.
    auto half = videoFrameCells(4, 3, 400, 300, makeRect(50.25, 0.75, 200, 150));
    ASSERT_GE(half.size(), 2u);
    EXPECT_EQ(half[0].k, 4);  // the middle row's first cell; the bottom row lies below the view
    EXPECT_EQ(half[0].x, -101);
    EXPECT_EQ(half[1].x, 99);
    EXPECT_EQ(half.back().k, 10);
    EXPECT_EQ(half.back().y, -2);
    EXPECT_TRUE(videoFrameCells(4, 3, 400, 300, makeRect(0, 0, 0, 10)).empty());
}

TEST_F(VideoFrameWriter, ProgressRunsOverEveryCellEvenWhenOneIsShown) {
    matrix.setOutputFormat(1);
    // A one-cell zoom: cell 5 fills the frame, yet the bar moves through all twelve cell indices.
    ASSERT_TRUE(matrix.saveOneFrameWithAttributes(frame(dir.file("one.tif"), 400, 300, makeRect(100, 100, 100, 75))));
    dispatcher.drain();
    std::vector<int> percents;
    for (const auto& n : recorder.all())
        if (n.name == "ProcedureExportProgressPercent") percents.push_back(int(n.number));
    EXPECT_EQ(percents, (std::vector<int>{8, 16, 25, 33, 41, 50, 58, 66, 75, 83, 91}));
}

TEST_F(VideoFrameWriter, CorrectionAndBlendingAsWorkedByHandReadBackWithLibtiff) {
    tltest::makeCorrectionCell(matrix, 8, 6);
    matrix.setOutputFormat(1);
    const std::string path = dir.file("corrected.tif");
    for (const tltest::CorrectionCase& c : tltest::kCorrectionCases) {
        SCOPED_TRACE(testing::Message() << "correction " << c.correction << " blending " << c.blending);
        PlistDict a = frame(path, 8, 6, makeRect(0, 0, 8, 6));
        a["frameCorrection"] = double(c.correction);
        a["frameBlending"] = double(c.blending);
        ASSERT_TRUE(matrix.saveOneFrameWithAttributes(a));
        TiffRaster tiff(path);
        ASSERT_EQ(tiff.pixels.size(), 48u);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x)
                ASSERT_EQ(tiff.at(x, y), (std::array<uint8_t, 3>{c.rgb[0], c.rgb[1], c.rgb[2]})) << x << "," << y;
    }
}

TEST(VideoFrameCaption, FontSearch) {
    FakeMeasure fake;
    EXPECT_EQ(videoCaptionFontSize(fake, std::string(500, 'x'), 1920), 10);  // already wide enough
    EXPECT_EQ(videoCaptionFontSize(fake, " ", 1920), 170);                  // never wide enough
    // 8 characters at size / 2 each: 640 pixels first at size 160.
    EXPECT_EQ(videoCaptionFontSize(fake, "12345678", 1920), 160);
    EXPECT_EQ(videoCaptionFontSize(fake, "12345678", 1921), 160);
    EXPECT_EQ(videoCaptionFontSize(fake, "12345678", 1923), 161);
}

TEST_F(VideoFrameWriter, TiffFrameWithCaptionReadsBackWithLibtiff) {
    matrix.setOutputFormat(1);
    const std::string path = dir.file("frame-0001.tif");
    PlistDict a = frame(path, 400, 300, makeRect(0, 0, 400, 300));
    a["addTextCaption"] = true;
    a["textCaption"] = "Tilvane";
    ASSERT_TRUE(matrix.saveOneFrameWithAttributes(a));
    TiffRaster tiff(path);
    ASSERT_EQ(tiff.pixels.size(), 400u * 300u);
    uint8_t rgb[3];
    cellColour(0, rgb);  // bottom-left cell
    auto p = tiff.at(50, 250);
    EXPECT_NEAR(p[0], rgb[0], 2);
    EXPECT_NEAR(p[1], rgb[1], 2);
    EXPECT_NEAR(p[2], rgb[2], 2);
    cellColour(9, rgb);  // top row, second column
    p = tiff.at(150, 50);
    EXPECT_NEAR(p[1], rgb[1], 2);
    // The caption sits at the bottom right: some pixel there is strongly red.
    bool red = false;
    for (int y = 200; y < 300 && !red; ++y)
        for (int x = 200; x < 400 && !red; ++x) {
            auto q = tiff.at(x, y);
            red = q[0] > 150 && q[1] < 60 && q[2] < 60;
        }
    EXPECT_TRUE(red);
    EXPECT_FALSE(fs::exists(path + ".temp"));
    auto names = recorder.names();
    EXPECT_EQ(names.front(), "ProcedureExportProgressStarted");
    EXPECT_EQ(names.back(), "ProcedureExportProgressStopped");
}

// A zoom of four 160 x 120 frames from cell 5 out to the middle of the mosaic.
PlistDict zoomAttributes(const std::string& fileName) {
    PlistDict attrs;
    attrs["fileName"] = fileName;
    attrs["outWidth"] = int64_t(160);
    attrs["outHeight"] = int64_t(120);
    attrs["useStillThumbsAsFrames"] = true;
    attrs["videoFramesPerSecond"] = 5.0;
    attrs["videoBeginningDuration"] = 0.2;
    attrs["videoTransitionDuration"] = 0.4;
    attrs["videoEndingDuration"] = 0.2;
    attrs["videoBeginningLeft"] = int64_t(1);
    attrs["videoBeginningRight"] = int64_t(1);
    attrs["videoBeginningBottom"] = int64_t(1);
    attrs["videoBeginningTop"] = int64_t(1);
    attrs["videoEndingRight"] = int64_t(3);
    attrs["videoEndingTop"] = int64_t(2);
    return attrs;
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(VideoFrameWriter, JpegSequenceEndToEndAndAStopLeavesNoFrame) {
    matrix.setOutputFormat(0);
    ASSERT_TRUE(matrix.saveAllFramesInThreadWithAttributes(zoomAttributes(dir.file("zoom.jpg"))));
    for (int n = 1; n <= 4; ++n) EXPECT_TRUE(fs::exists(dir.file("zoom-000" + std::to_string(n) + ".jpg"))) << n;
    EXPECT_FALSE(fs::exists(dir.file("zoom-0005.jpg")));
    // Frame 1 shows cell 5 alone.
    auto first = decodeImageFile(dir.file("zoom-0001.jpg"));
    ASSERT_TRUE(first);
    auto pic = ensureARGBImageRep(*first);
    uint8_t rgb[3];
    cellColour(5, rgb);
    const uint8_t* px = pic->row(60) + 80 * 4;
    EXPECT_NEAR(px[1], rgb[0], 6);
    EXPECT_NEAR(px[2], rgb[1], 6);
    EXPECT_NEAR(px[3], rgb[2], 6);
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().extension(), ".jpg") << e.path();  // no temporary file left

    // A frame that is stopped leaves nothing behind.
    matrix.setStopRendering(true);
    PlistDict one = frame(dir.file("stopped.jpg"), 160, 120, makeRect(0, 0, 160, 120));
    EXPECT_TRUE(matrix.saveOneFrameWithAttributes(one));
    EXPECT_FALSE(fs::exists(dir.file("stopped.jpg")));
    EXPECT_FALSE(fs::exists(dir.file("stopped.jpg.temp")));
    matrix.setStopRendering(false);

    // An unwritable place fails the frame and leaves nothing.
    LogCapture log;
    EXPECT_FALSE(matrix.saveOneFrameWithAttributes(frame(dir.file("missing/f.jpg"), 160, 120, makeRect(0, 0, 160, 120))));
    EXPECT_TRUE(log.contains("saveOneFrameWithAttributes"));
    EXPECT_FALSE(matrix.saveOneFrameWithAttributes(frame(dir.file("zero.jpg"), 0, 120, makeRect(0, 0, 160, 120))));
}

// On many threads several frames are made at once, their rows of tiles drawn at once and each
// encoded while later ones are cut; the files must not change. A queue line's caption gathers
// what the tiles of several rows leave under it.
PlistDict captionedZoomAttributes(const std::string& fileName) {
    PlistDict attrs = zoomAttributes(fileName);
    attrs["addTextCaption"] = true;
    attrs["textCaption"] = "Tilvane";
    return attrs;
}

TEST_F(VideoFrameWriter, FramesAreTheSameBytesOnOneThreadAndOnMany) {
    matrix.setOutputFormat(0);
    for (size_t threads : {size_t(1), size_t(6)}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        tl::ParallelLimit limit(threads);
        const std::string folder = dir.file(std::to_string(threads));
        fs::create_directories(folder);
        ASSERT_TRUE(matrix.saveAllFramesInThreadWithAttributes(zoomAttributes(folder + "/zoom.jpg")));
        EXPECT_TRUE(matrix.success());
    }
    // The same zoom as one line of a queue, numbered with six digits; its "Info.plist" counts the
    // frames on disk, the last of which was still encoding when the loop ended.
    const std::string queued = dir.file("queue");
    fs::create_directories(queued);
    {
        tl::ParallelLimit limit(6);
        ASSERT_TRUE(matrix.saveAllFramesOfSegmentOfQueueWithAttributes(zoomAttributes(queued + "/zoom.jpg"), 0, 4));
    }
    // A queue line's frames carry its caption.
    for (size_t threads : {size_t(1), size_t(6)}) {
        tl::ParallelLimit limit(threads);
        const std::string folder = dir.file("captioned" + std::to_string(threads));
        fs::create_directories(folder);
        ASSERT_TRUE(
            matrix.saveAllFramesOfSegmentOfQueueWithAttributes(captionedZoomAttributes(folder + "/zoom.jpg"), 0, 4));
    }
    auto info = readClipInfo(queued);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->timeValue, 4);
    std::vector<std::string> oneThread;
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        const std::string name = "zoom-000" + std::to_string(n) + ".jpg";
        const std::string one = fileBytes(dir.file("1/" + name));
        ASSERT_GT(one.size(), 100u);
        EXPECT_TRUE(one == fileBytes(dir.file("6/" + name)));
        EXPECT_TRUE(one == fileBytes(queued + "/zoom-00000" + std::to_string(n) + ".jpg"));
        const std::string captioned = fileBytes(dir.file("captioned1/zoom-00000" + std::to_string(n) + ".jpg"));
        EXPECT_TRUE(captioned == fileBytes(dir.file("captioned6/zoom-00000" + std::to_string(n) + ".jpg")));
        EXPECT_NE(captioned, one);
        oneThread.push_back(one);
    }
    EXPECT_NE(oneThread[0], oneThread[3]);  // the zoom moves: the frames differ
    // No temporary file is left once the exports return.
    for (const std::string folder : {dir.file("6"), queued})
        for (const auto& e : fs::directory_iterator(folder))
            EXPECT_TRUE(e.path().extension() == ".jpg" || e.path().filename() == "Info.plist") << e.path();
}

namespace {

// Makes every write past bytes into any file fail (EFBIG) as on a full disk, for the life of the
// scope: a frame's JPEG then fails in its encode, which on many threads runs beside later frames.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = SIG_DFL;
};

} // namespace

// A frame whose encode fails fails the export: success is false, nothing is left at its path or
// beside it, and the export stops instead of rendering the remaining frames.
TEST_F(VideoFrameWriter, AFailedEncodeFailsTheSequenceLeavesNothingAndStopsIt) {
    matrix.setOutputFormat(0);
    struct Case {
        size_t threads;
        int mostFramesTried;  // on 6 threads, the frames in flight and the one that finds the failure
    } cases[] = {{1, 1}, {6, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads");
        tl::ParallelLimit limit(c.threads);
        const std::string folder = dir.file("full" + std::to_string(c.threads));
        fs::create_directories(folder);
        PlistDict attrs = zoomAttributes(folder + "/zoom.jpg");
        attrs["videoTransitionDuration"] = 10.0;  // 52 frames
        recorder.clear();
        LogCapture log;
        bool written = true;
        {
            FileSizeLimit full(100);
            written = matrix.saveAllFramesInThreadWithAttributes(attrs);
        }
        EXPECT_FALSE(written);
        EXPECT_FALSE(matrix.success());
        EXPECT_TRUE(log.contains("saveAllFramesInThreadWithAttributes: could not write " + folder +
                                 "/zoom-0001.jpg; the export stops"))
            << log.text();
        dispatcher.drain();
        int tried = 0;
        for (const std::string& name : recorder.names()) tried += name == "ProcedureExportProgressStarted";
        EXPECT_GE(tried, 1);
        EXPECT_LE(tried, c.mostFramesTried);
        EXPECT_EQ(recorder.names().back(), "ProcedureMovieExportProgressStopped");
        for (const auto& e : fs::directory_iterator(folder)) ADD_FAILURE() << "left behind: " << e.path();
    }
    // Called directly on many threads, the frame is written where it is asked for and fails there.
    tl::ParallelLimit limit(6);
    const std::string path = dir.file("direct.jpg");
    bool written = true;
    {
        FileSizeLimit full(100);
        written = matrix.saveOneFrameWithAttributes(frame(path, 160, 120, makeRect(0, 0, 160, 120)));
    }
    EXPECT_FALSE(written);
    EXPECT_FALSE(matrix.success());
    EXPECT_FALSE(fs::exists(path));
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_TRUE(fs::is_directory(e.path())) << "left behind: " << e.path();
}

namespace {

// The real frame writer, with a stop that comes once the export has handed on stopAfter frames,
// and frame failAt (counted from 1) sent to a folder that does not exist.
class StoppingMatrix : public TLMatrix {
public:
    bool saveOneFrameWithAttributes(const PlistDict& attributes) override {
        PlistDict a = attributes;
        if (calls + 1 == failAt) a["fileName"] = std::string("/nonexistent folder/frame.jpg");
        const bool ok = TLMatrix::saveOneFrameWithAttributes(a);
        if (++calls == stopAfter) setStopRendering(true);
        return ok;
    }
    int calls = 0, stopAfter = -1, failAt = -1;
};

} // namespace

// A stop while several frames are in flight is no failure and leaves only whole frames: resumed,
// the sequence ends with the very files one thread writes in one go.
TEST_F(VideoFrameWriter, AStopWithFramesInFlightResumesToTheSameFrames) {
    PlistDict attrs = zoomAttributes("");
    attrs["videoTransitionDuration"] = 4.0;  // 22 frames
    const int frames = 22;
    matrix.setOutputFormat(0);
    const std::string whole = dir.file("whole");
    fs::create_directories(whole);
    {
        tl::ParallelLimit limit(1);
        attrs["fileName"] = whole + "/zoom.jpg";
        ASSERT_TRUE(matrix.saveAllFramesInThreadWithAttributes(attrs));
    }
    StoppingMatrix stopping;
    fillMosaic(stopping);
    stopping.setOutputFormat(0);
    const std::string resumed = dir.file("resumed");
    fs::create_directories(resumed);
    attrs["fileName"] = resumed + "/zoom.jpg";
    tl::ParallelLimit limit(6);
    stopping.stopAfter = 3;
    EXPECT_TRUE(stopping.saveAllFramesInThreadWithAttributes(attrs));
    EXPECT_TRUE(stopping.success());
    EXPECT_EQ(stopping.calls, 3);
    for (const auto& e : fs::directory_iterator(resumed)) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name == "zoom-0001.jpg" || name == "zoom-0002.jpg" || name == "zoom-0003.jpg") << name;
    }
    stopping.stopAfter = -1;
    EXPECT_TRUE(stopping.saveAllFramesInThreadWithAttributes(attrs));
    EXPECT_TRUE(stopping.success());
    for (int n = 1; n <= frames; ++n) {
        SCOPED_TRACE(n);
        const std::string name = videoFrameFileName("zoom.jpg", n, 4);
        const std::string one = fileBytes(whole + "/" + name);
        ASSERT_GT(one.size(), 100u);
        EXPECT_TRUE(one == fileBytes(resumed + "/" + name));
    }
    EXPECT_FALSE(fs::exists(resumed + "/" + videoFrameFileName("zoom.jpg", frames + 1, 4)));
    EXPECT_EQ(std::distance(fs::directory_iterator(resumed), fs::directory_iterator()), frames);
}

// A queue line whose frame fails while later ones are in flight: the later ones are written
// beside it, but "Info.plist" counts only the frames before the failed one.
TEST_F(VideoFrameWriter, AQueueLineCountsOnlyTheFramesBeforeOneThatFailedInFlight) {
    StoppingMatrix failing;
    fillMosaic(failing);
    failing.setOutputFormat(0);
    failing.failAt = 3;
    const std::string folder = dir.file("queue");
    fs::create_directories(folder);
    PlistDict attrs = zoomAttributes(folder + "/zoom.jpg");
    attrs["videoTransitionDuration"] = 4.0;  // 22 frames
    tl::ParallelLimit limit(6);
    LogCapture log;
    EXPECT_FALSE(failing.saveAllFramesOfSegmentOfQueueWithAttributes(attrs, 0, 22));
    EXPECT_FALSE(failing.success());
    EXPECT_TRUE(log.contains("saveAllFramesOfSegmentOfQueueWithAttributes: could not write /nonexistent "
                             "folder/frame.jpg; the export stops"))
        << log.text();
    auto info = readClipInfo(folder);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->timeValue, 2);
    EXPECT_TRUE(fs::exists(folder + "/zoom-000002.jpg"));
    EXPECT_FALSE(fs::exists(folder + "/zoom-000003.jpg"));
    if (tl::parallelConcurrency() > 1) EXPECT_TRUE(fs::exists(folder + "/zoom-000004.jpg"));  // was in flight
}

// TIFF and PSB frames made several at a time, each streamed into its own file, are the very files
// one thread writes.
TEST_F(VideoFrameWriter, TiffAndPsbSequencesAreTheSameBytesOnOneThreadAndOnMany) {
    for (const char* format : {"tif", "psb"}) {
        SCOPED_TRACE(format);
        matrix.setOutputFormat(std::string(format) == "tif" ? 1 : 2);
        for (size_t threads : {size_t(1), size_t(6)}) {
            tl::ParallelLimit limit(threads);
            const std::string folder = dir.file(format + std::to_string(threads));
            fs::create_directories(folder);
            ASSERT_TRUE(matrix.saveAllFramesInThreadWithAttributes(zoomAttributes(folder + "/zoom." + format)));
        }
        for (int n = 1; n <= 4; ++n) {
            SCOPED_TRACE(n);
            const std::string name = videoFrameFileName(std::string("zoom.") + format, n, 4);
            const std::string one = fileBytes(dir.file(format + std::string("1/") + name));
            ASSERT_GT(one.size(), size_t(160 * 120 * 3));
            EXPECT_TRUE(one == fileBytes(dir.file(format + std::string("6/") + name)));
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.file(format + std::string("6"))), fs::directory_iterator()),
                  4);
    }
}
