// Tile geometry, crop layouts, library tile makers and output tile makers.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>

#include "engine/clips/EpegWrapper.h"
#include "engine/clips/TLTilePictures.h"
#include "engine/clips/TLVideoClipFunctios.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Parallel.h"
#include "platform/imageio/ImageIO.h"
#include "support/ClipFixtures.h"
#include "support/TestSupport.h"

using namespace tl;
using tltest::TempDir;

namespace {

// R = x * rx, G = y * ry (rounded), B = 77: every pixel tells where it was.
PicturePtr gradient(int w, int h, double rx, double ry) {
    auto p = Picture::make(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* px = p->row(y) + size_t(x) * 4;
            px[0] = 255;
            px[1] = uint8_t(std::lround(x * rx));
            px[2] = uint8_t(std::lround(y * ry));
            px[3] = 77;
        }
    return p;
}

std::string writePng(const TempDir& dir, const std::string& name, const Picture& pic) {
    Bytes png;
    EXPECT_TRUE(encodePNG(pic, png));
    tltest::writeFile(dir.file(name), png);
    return dir.file(name);
}

std::string writeJpeg(const TempDir& dir, const std::string& name, const Picture& pic) {
    Bytes jpeg;
    EXPECT_TRUE(encodeJPEG(pic, 0.95, jpeg));
    tltest::writeFile(dir.file(name), jpeg);
    return dir.file(name);
}

const uint8_t* pixel(const Picture& p, int x, int y) { return p.row(y) + size_t(x) * 4; }

} // namespace

TEST(TileGeometry, BoxesAndInsets) {
    struct Case {
        int rx, ry, w;
        float m;
        int h;
        long boxW, boxH, padX, padY;
        bool valid;
    } cases[] = {
        {4, 3, 36, 0, 27, 36, 27, 0, 0, true},
        {1, 1, 36, 10, 36, 40, 40, 2, 2, true},
        {4, 3, 36, 10, 27, 40, 30, 2, 1, true},
        {16, 9, 100, 25, 56, 133, 75, 16, 9, true},  // h 56.25 truncated, box 133.3 and 75
        {4, 3, 36, 100, 0, 0, 0, 0, 0, false},
        {4, 3, 36, -1, 0, 0, 0, 0, 0, false},
        {0, 3, 36, 0, 0, 0, 0, 0, 0, false},
        {4, 0, 36, 0, 0, 0, 0, 0, 0, false},
        {4, 3, 0, 0, 0, 0, 0, 0, 0, false},
        {4, 3, 36, std::nanf(""), 0, 0, 0, 0, 0, false},
        {4, 3, 36, 99.9999f, 0, 0, 0, 0, 0, false},  // a box no picture can have
    };
    for (const auto& c : cases) {
        TileGeometry g = tileGeometry(c.rx, c.ry, c.w, c.m);
        SCOPED_TRACE(testing::Message() << c.rx << ":" << c.ry << " w " << c.w << " m " << c.m);
        EXPECT_EQ(g.valid, c.valid);
        if (!c.valid) continue;
        EXPECT_EQ(g.height, c.h);
        EXPECT_EQ(g.boxW, c.boxW);
        EXPECT_EQ(g.boxH, c.boxH);
        EXPECT_EQ(g.padX, c.padX);
        EXPECT_EQ(g.padY, c.padY);
    }
}

TEST(TileGeometry, CropLayoutsCutTheRightPixels) {
    // 4:3 tiles of 36 with margin 10: box 40 x 30, insets 2 and 1. A 60 x 30 picture already covers
    // the box (loaded as it is), and so does a 40 x 50 one.
    TempDir dir;
    const std::string wide = writePng(dir, "wide.png", *gradient(60, 30, 4, 5));
    const std::string tall = writePng(dir, "tall.png", *gradient(40, 50, 4, 5));
    tl::LogCapture quiet;  // the JPEG loader's line for every PNG
    struct Case {
        const std::string* path;
        int layout, x, y;
    } cases[] = {
        {&wide, 0, 2, 1},  {&wide, 1, 12, 1},  {&wide, 2, 22, 1},  {&wide, 3, 2, 1},  {&wide, 4, 12, 1},
        {&wide, 5, 22, 1}, {&wide, 6, 2, 2},   {&wide, 7, 12, 2},  {&wide, 8, 22, 2}, {&wide, 9, 0, 0},
        {&wide, 11, 0, 0}, {&wide, -3, 0, 0},  {&tall, 0, 2, 1},   {&tall, 1, 2, 1},  {&tall, 3, 2, 11},
        {&tall, 4, 2, 11}, {&tall, 5, 2, 11},  {&tall, 6, 2, 22},  {&tall, 8, 2, 22},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << *c.path << " layout " << c.layout);
        int rw = 0, rh = 0;
        auto tile = makePicForLibrary(*c.path, 4, 3, 36, c.layout, &rw, &rh, 10);
        ASSERT_TRUE(tile);
        ASSERT_EQ(tile->width(), 36);
        ASSERT_EQ(tile->height(), 27);
        auto source = c.path == &wide ? gradient(60, 30, 4, 5) : gradient(40, 50, 4, 5);
        EXPECT_EQ(rw, source->width());
        for (auto [tx, ty] : {std::pair{0, 0}, {35, 26}, {17, 9}})
            for (int ch = 1; ch <= 3; ++ch)
                EXPECT_NEAR(pixel(*tile, tx, ty)[ch], pixel(*source, c.x + tx, c.y + ty)[ch], 1)
                    << "tile " << tx << "," << ty << " channel " << ch;
    }
    // The inner area, 56 x 28 from (2, 1), squeezed into the tile: its edges come from the inner area's edges.
    int rw = 0, rh = 0;
    auto inner = makePicForLibrary(wide, 4, 3, 36, kCropInnerArea, &rw, &rh, 10);
    ASSERT_TRUE(inner);
    auto sourceX = [](int tx) { return 2 + (tx + 0.5) * 56.0 / 36.0 - 0.5; };
    auto sourceY = [](int ty) { return 1 + (ty + 0.5) * 28.0 / 27.0 - 0.5; };
    for (auto [tx, ty] : {std::pair{5, 5}, {18, 13}, {30, 20}}) {
        EXPECT_NEAR(pixel(*inner, tx, ty)[1], 4 * sourceX(tx), 3);
        EXPECT_NEAR(pixel(*inner, tx, ty)[2], 5 * sourceY(ty), 3);
    }
}

TEST(TileGeometry, WorkedExamplesOnJpegFiles) {
    TempDir dir;
    const std::string small = writeJpeg(dir, "a.jpg", *tltest::patternPicture(400, 300));
    for (int layout = 0; layout <= 9; ++layout) {
        int rw = -1, rh = -1;
        auto tile = makePicForLibrary(small, 4, 3, 36, layout, &rw, &rh, 0);
        ASSERT_TRUE(tile);
        EXPECT_EQ(tile->width(), 36);
        EXPECT_EQ(tile->height(), 27);
        EXPECT_EQ(rw, 400);
        EXPECT_EQ(rh, 300);
    }
    auto c = EpegWrapper::coverSize(1000, 500, Size{40, 40});
    EXPECT_EQ(c.width, 80);
    EXPECT_EQ(c.height, 40);
    const std::string wide = writeJpeg(dir, "b.jpg", *gradient(1000, 500, 0.25, 0.5));
    int rw = -1, rh = -1;
    auto centre = makePicForLibrary(wide, 1, 1, 36, kCropCentre, &rw, &rh, 10);
    ASSERT_TRUE(centre);
    EXPECT_EQ(rw, 1000);
    // Loaded at 80 x 40, the centre cut starts at (22, 2): source column 22 * 12.5 = 275.
    EXPECT_NEAR(pixel(*centre, 0, 0)[1], (22 * 12.5 + 6) * 0.25, 4);
    EXPECT_NEAR(pixel(*centre, 35, 0)[1], (57 * 12.5 + 6) * 0.25, 4);
}

TEST(TileGeometry, MakeRectForLibraryExamples) {
    struct Case {
        int rx, ry, layout;
        double w, h;
        float m;
        Rect r;
    } cases[] = {
        {1, 1, 4, 1000, 500, 10, makeRect(275, 25, 450, 450)},
        {1, 1, 10, 1000, 500, 10, makeRect(50, 25, 900, 450)},
        {1, 1, 0, 1000, 500, 10, makeRect(50, 25, 450, 450)},
        {1, 1, 8, 1000, 500, 10, makeRect(500, 25, 450, 450)},
        {1, 1, 9, 1000, 500, 10, makeRect(0, 0, 450, 450)},
        {4, 3, 4, 400, 300, 0, makeRect(0, 0, 400, 300)},
        {4, 3, 7, 300, 400, 0, makeRect(0, 175, 300, 225)},
        {1, 1, 4, 1000, 500, 100, Rect{}},  // no inner area: no cut
        {0, 1, 4, 1000, 500, 10, Rect{}},
        {1, 1, 4, 0, 500, 10, Rect{}},
    };
    // Every layout, worked by hand with a 10 % margin: in a wide 1000 x 500 picture the 450 square
    // slides along x (50, 275, 500) at y 25; in a tall 500 x 1000 one along y at x 25.
    const double wideX[3] = {50, 275, 500}, tallY[3] = {50, 275, 500};
    for (int layout = kCropTopLeft; layout <= kCropBottomRight; ++layout) {
        SCOPED_TRACE(testing::Message() << "layout " << layout);
        EXPECT_EQ(makeRectForLibrary(nullptr, 1, 1, layout, 1000, 500, 10), makeRect(wideX[layout % 3], 25, 450, 450));
        EXPECT_EQ(makeRectForLibrary(nullptr, 1, 1, layout, 500, 1000, 10), makeRect(25, tallY[layout / 3], 450, 450));
    }
    EXPECT_EQ(makeRectForLibrary(nullptr, 1, 1, kCropOrigin, 500, 1000, 10), makeRect(0, 0, 450, 450));
    EXPECT_EQ(makeRectForLibrary(nullptr, 1, 1, kCropInnerArea, 500, 1000, 10), makeRect(25, 50, 450, 900));
    EXPECT_EQ(makeRectForLibrary(nullptr, 1, 1, 11, 500, 1000, 10), makeRect(0, 0, 450, 450));  // unknown: the origin

    tl::LogCapture log;
    for (const auto& c : cases) {
        Rect out{{-1, -1}, {-1, -1}};
        Rect r = makeRectForLibrary(&out, c.rx, c.ry, c.layout, c.w, c.h, c.m);
        EXPECT_EQ(r, out);
        EXPECT_NEAR(r.origin.x, c.r.origin.x, 1e-3) << c.layout;
        EXPECT_NEAR(r.origin.y, c.r.origin.y, 1e-3) << c.layout;
        EXPECT_NEAR(r.size.width, c.r.size.width, 1e-3) << c.layout;
        EXPECT_NEAR(r.size.height, c.r.size.height, 1e-3) << c.layout;
    }
}

TEST(LibraryTiles, ClipFramesAndWhatGivesNoTile) {
    TempDir dir;
    const std::string clip = tltest::writeClip(dir.path().string(), "c.tlvclp", {.frames = 6, .width = 64, .height = 48});
    for (int64_t t : {1, 6, 7, 0}) {
        int rw = -1, rh = -1;
        auto tile = makeVideoFrameForLibraryFromTLClip(clip, 4, 3, 36, kCropCentre, makeTime(t, 25), &rw, &rh, 5);
        ASSERT_TRUE(tile) << t;
        EXPECT_EQ(tile->width(), 36);
        EXPECT_EQ(rw, 64);
        EXPECT_EQ(rh, 48);
        EXPECT_EQ(tltest::clipFrameOfPicture(*tile), clipFrameNumber(t, 6)) << t;
    }
    // A frame that is really a PNG goes through the general loader, squeezed to the box.
    const std::string flat = dir.file("p.tlframes");
    tltest::writeClipInfo(flat, {.frames = 1});
    writePng(dir, "p.tlframes/clip-000001.jpg", *gradient(90, 30, 2, 3));
    {
        tl::LogCapture quiet;
        int rw = -1, rh = -1;
        auto tile = makeVideoFrameForLibraryFromTLClip(flat, 4, 3, 36, kCropTopLeft, makeTime(5, 25), &rw, &rh, 10);
        ASSERT_TRUE(tile);
        EXPECT_EQ(tile->width(), 36);
        EXPECT_EQ(tile->height(), 27);
        EXPECT_EQ(rw, 90);
        EXPECT_EQ(rh, 30);
        // Squeezed to 40 x 30, the cut at (2, 1) starts at source column 2 * 90 / 40 = 4.5.
        EXPECT_NEAR(pixel(*tile, 0, 0)[1], 2 * (2.5 * 90 / 40 - 0.5), 3);
    }
    std::filesystem::create_directory(dir.file("bare.tlvclp"));
    tl::LogCapture log;
    struct Case {
        std::string clip;
        int tileWidth;
        float margin;
    } cases[] = {{dir.file("bare.tlvclp"), 36, 0}, {dir.file("missing.tlvclp"), 36, 0}, {clip, 0, 0}, {clip, 36, 100}};
    for (const auto& c : cases) {
        int rw = -1, rh = -1;
        EXPECT_FALSE(makeVideoFrameForLibraryFromTLClip(c.clip, 4, 3, c.tileWidth, 4, makeTime(2, 25), &rw, &rh, c.margin));
        EXPECT_EQ(rw, -1);
        EXPECT_EQ(rh, -1);
    }
    int rw = 5, rh = 5;
    EXPECT_FALSE(makePicForLibrary(dir.file("missing.jpg"), 4, 3, 36, 4, &rw, &rh, 0));
    EXPECT_EQ(rw, -1);
    EXPECT_FALSE(makePicForLibrary(dir.path().string(), 4, 3, 36, 4, &rw, &rh, 0));
    EXPECT_EQ(rw, -1);
}

TEST(HiresTiles, PicRectScaledToTheLoadedPicture) {
    // picRect (10, 20, 100, 100) of a 400 x 300 picture, out at 200 x 200: loaded at 800 x 600,
    // cut at (20, 40, 200, 200), so tile pixel (i, j) shows source pixel (10 + i / 2, 20 + j / 2).
    TempDir dir;
    auto source = gradient(400, 300, 0.5, 0.75);
    tl::LogCapture quiet;
    for (const std::string& path : {writePng(dir, "custom.png", *source), writeJpeg(dir, "photo.JPG", *source)}) {
        auto rec = TLPicLibRec::make();
        rec->setPicName(path);
        rec->setPicSize(Size{400, 300});
        rec->setPicRect(makeRect(10, 20, 100, 100));
        auto tile = makeHiresTLClipPict(*rec, 200, 200, false, 0);
        ASSERT_TRUE(tile) << path;
        EXPECT_EQ(tile->width(), 200);
        EXPECT_EQ(tile->height(), 200);
        for (auto [i, j] : {std::pair{10, 10}, {100, 50}, {180, 190}}) {
            EXPECT_NEAR(pixel(*tile, i, j)[1], 0.5 * (10 + (i + 0.5) / 2 - 0.5), 3) << path;
            EXPECT_NEAR(pixel(*tile, i, j)[2], 0.75 * (20 + (j + 0.5) / 2 - 0.5), 3) << path;
        }
    }
}

namespace {
// A record of a 16 x 12 clip's middle 12 x 12 at a clip time.
std::shared_ptr<TLPicLibRec> clipTileRecord(const std::string& clip, const TimePair& time) {
    auto rec = TLPicLibRec::make();
    rec->setPicName(clip);
    rec->setPicSize(Size{16, 12});
    rec->setPicRect(makeRect(2, 0, 12, 12));
    rec->setFrameTime(time);
    return rec;
}
} // namespace

TEST(HiresTiles, ClipTimesThumbnailsAndRefusals) {
    TempDir dir;
    const std::string clip = tltest::writeClip(dir.path().string(), "c.tlvclp", {.frames = 160, .width = 16, .height = 12});
    auto rec = clipTileRecord(clip, makeTime(100, 25));
    rec->setThumbPic(tltest::solidPicture(10, 10, 255, 1, 2, 3));
    struct Case {
        double offset;
        int frame;
    } cases[] = {{2, 150}, {0, 100}, {-1, 75}, {4, 120}};  // 200 runs back to 2 * 160 - 200
    for (const auto& c : cases) {
        auto tile = makeHiresTLClipPict(*rec, 30, 30, false, c.offset);
        ASSERT_TRUE(tile) << c.offset;
        EXPECT_EQ(tltest::clipFrameOfPicture(*tile), (c.frame - 1) % 216 + 1) << c.offset;
    }
    // A fractional clip time rounds to the nearest frame, halves away from zero: at 2 per second,
    // 100 + 0.25 x 2 = 100.5 plays frame 101 (not 100), 101.5 plays 102, and 100 - 50.25 x 2 = -0.5
    // plays time -1, which runs back to frame 3 (time 0 would be frame 2).
    rec->setFrameTime(makeTime(100, 2));
    for (const auto& c : {Case{0.25, 101}, Case{0.75, 102}, Case{-50.25, 3}}) {
        auto tile = makeHiresTLClipPict(*rec, 30, 30, false, c.offset);
        ASSERT_TRUE(tile) << c.offset;
        EXPECT_EQ(tltest::clipFrameOfPicture(*tile), c.frame) << c.offset;
    }
    rec->setFrameTime(makeTime(100, 25));
    auto thumbOf = [](const PicturePtr& p) { return p && p->width() == 30 && p->height() == 20 && pixel(*p, 5, 5)[1] == 1; };
    EXPECT_TRUE(thumbOf(makeHiresTLClipPict(*rec, 30, 20, true, 0)));
    rec->setPicName(dir.file("gone.jpeg"));  // a still that went missing shows its thumbnail
    EXPECT_TRUE(thumbOf(makeHiresTLClipPict(*rec, 30, 20, false, 0)));

    tl::LogCapture log;
    rec->setPicName(clip);
    for (Rect bad : {makeRect(0, 0, 0, 12), makeRect(0, 0, 12, -1), makeRect(0, 0, std::nan(""), 12),
                     makeRect(0, 0, 1e-9, 1e-9)}) {
        rec->setPicRect(bad);
        EXPECT_FALSE(makeHiresTLClipPict(*rec, 30, 30, false, 0));
    }
    rec->setPicRect(makeRect(1e200, -1e200, 12, 12));  // a cut outside the picture
    EXPECT_FALSE(makeHiresTLClipPict(*rec, 30, 30, false, 0));
    rec->setPicRect(makeRect(10, 6, 12, 12));  // partly outside: only the part inside is read
    EXPECT_TRUE(makeHiresTLClipPict(*rec, 30, 30, false, 0));
    std::filesystem::create_directory(dir.file("notaclip"));
    rec->setPicName(dir.file("notaclip"));
    EXPECT_FALSE(makeHiresTLClipPict(*rec, 30, 30, false, 0));
}

// One frame's cells share their decoded sources: each source and size is decoded once, however
// many cells on however many threads ask, and a failed decode is not tried again.
TEST(HiresTiles, DecodedSourcesDecodeEachSourceAndSizeOnce) {
    TLDecodedSources sources;
    std::atomic<int> decodes[4] = {};
    const std::tuple<std::string, long, long> keys[4] = {{"a.jpg", 40, 30}, {"a.jpg", 80, 60}, {"b.jpg", 40, 30}, {"gone.jpg", 40, 30}};
    std::atomic<int> wrong{0};
    parallelFor(0, 400, 1, [&](size_t b, size_t e) {
        for (size_t i = b; i < e; ++i) {
            const size_t k = i % 4;
            const auto& [name, w, h] = keys[k];
            PictureRef p = sources.get(name, w, h, [&]() -> PictureRef {
                ++decodes[k];
                return k == 3 ? nullptr : tltest::solidPicture(int(w), int(h), 255, uint8_t(k), 0, 0);
            });
            const bool right = k == 3 ? !p : p && p->width() == w && p->height() == h && pixel(*p, 1, 1)[1] == k;
            if (!right) ++wrong;
        }
    });
    EXPECT_EQ(wrong.load(), 0);
    for (const auto& d : decodes) EXPECT_EQ(d.load(), 1);
}

// The cells of one frame look their clip up once: a clip whose "Info.plist" goes away after the
// first cell was cut still gives the frame's other cells their frames, while a later frame (new
// sources) and a cut without sources see that it is gone.
TEST(HiresTiles, DecodedSourcesLookEachClipUpOnce) {
    TempDir dir;
    const std::string clip = tltest::writeClip(dir.path().string(), "c.tlvclp", {.frames = 20, .width = 16, .height = 12});
    auto rec = clipTileRecord(clip, makeTime(5, 25));
    TLDecodedSources frame;
    auto first = makeHiresTLClipPict(*rec, 30, 30, false, 0, &frame);
    ASSERT_TRUE(first);
    EXPECT_EQ(tltest::clipFrameOfPicture(*first), 5);
    ASSERT_TRUE(std::filesystem::remove(std::filesystem::path(clip) / "Info.plist"));
    tl::LogCapture quiet;
    auto later = makeHiresTLClipPict(*rec, 30, 30, false, 0.4, &frame);  // 10 frames on
    ASSERT_TRUE(later);
    EXPECT_EQ(tltest::clipFrameOfPicture(*later), 15);
    TLDecodedSources next;
    EXPECT_FALSE(makeHiresTLClipPict(*rec, 30, 30, false, 0, &next));
    EXPECT_FALSE(makeHiresTLClipPict(*rec, 30, 30, false, 0));
}
