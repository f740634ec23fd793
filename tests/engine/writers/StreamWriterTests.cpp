#include <fcntl.h>
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

#include "engine/TLFunctions.h"
#include "engine/writers/QDStreamPSB.h"
#include "engine/writers/QDStreamTIFF.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Parallel.h"
#include "engine/writers/StreamTestSupport.h"

using namespace tl;
using namespace tltest;

namespace {

// The 2 x 2 stream right after create, byte for byte, laid out by hand.
std::vector<uint8_t> expectedTwoByTwoTIFF() {
    std::vector<uint8_t> b(268, 0);
    auto p16 = [&](size_t at, uint32_t v) { b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8); };
    auto p32 = [&](size_t at, uint32_t v) { p16(at, v & 0xffff), p16(at + 2, v >> 16); };
    b[0] = 'I', b[1] = 'I';
    p16(2, 42);
    p32(4, 44);
    std::memcpy(&b[8], kQDStreamTIFFProducer, std::strlen(kQDStreamTIFFProducer));
    p16(44, 15);
    const uint32_t n = uint32_t(std::strlen(kQDStreamTIFFProducer)) + 1;
    const uint32_t e[15][4] = {{256, 3, 1, 2},   {257, 3, 1, 2},   {258, 3, 3, 230},  {259, 3, 1, 1},
                               {262, 3, 1, 2},   {273, 4, 2, 252}, {274, 3, 1, 1},    {277, 3, 1, 3},
                               {278, 3, 1, 1},   {279, 4, 2, 260}, {282, 5, 1, 236},  {283, 5, 1, 244},
                               {284, 3, 1, 1},   {296, 3, 1, 1},   {305, 2, n, 8}};
    for (size_t i = 0; i < 15; ++i) {
        p16(46 + 12 * i, e[i][0]), p16(48 + 12 * i, e[i][1]), p32(50 + 12 * i, e[i][2]), p32(54 + 12 * i, e[i][3]);
    }
    p16(230, 8), p16(232, 8), p16(234, 8);
    p32(236, 300), p32(240, 1), p32(244, 300), p32(248, 1);
    p32(252, 32), p32(256, 38), p32(260, 6), p32(264, 6);
    return b;
}

} // namespace

TEST(StreamTIFFTest, TwoByTwoFileIsLaidOutExactly) {
    ScratchStream f;
    ASSERT_TRUE(QDCreateStreamTIFF(f.stream, 2, 2, 300, 1));
    EXPECT_EQ(f.bytes(), expectedTwoByTwoTIFF());
}

TEST(StreamTIFFTest, OneRowPutsTheStripInTheValueFields) {
    ScratchStream f;
    ASSERT_TRUE(QDCreateStreamTIFF(f.stream, 7, 1, 300, 1));
    auto b = f.bytes();
    const uint32_t P = 32 + 21;
    ASSERT_EQ(le32(b, 4), P);
    ASSERT_EQ(b.size(), QDStreamTIFFFileSize(7, 1));
    // Entries 6 and 10 are StripOffsets (273) and StripByteCounts (279).
    EXPECT_EQ(le16(b, P + 2 + 12 * 5), 273);
    EXPECT_EQ(le32(b, P + 2 + 12 * 5 + 8), 32u);
    EXPECT_EQ(le16(b, P + 2 + 12 * 9), 279);
    EXPECT_EQ(le32(b, P + 2 + 12 * 9 + 8), 21u);
}

TEST(StreamTIFFTest, SizesPastTheFormatAreRefusedBeforeWriting) {
    for (auto [w, h] : {std::pair<int64_t, int64_t>{65536, 1}, {1, 65536}, {0, 5}, {-3, 5}, {65535, 65535}}) {
        ScratchStream f;
        LogCapture log;
        EXPECT_FALSE(QDCreateStreamTIFF(f.stream, w, h, 300, 1)) << w << "x" << h;
        EXPECT_EQ(f.stream.errorCode(), EFBIG);
        EXPECT_TRUE(f.bytes().empty());
        EXPECT_EQ(log.count(), 1u);
    }
    // Offsets are unsigned LONGs: a file up to 4 GiB is still a valid TIFF.
    EXPECT_TRUE(QDStreamTIFFSizeIsWritable(65535, 21000));
    EXPECT_FALSE(QDStreamTIFFSizeIsWritable(65535, 22000));
}

TEST(StreamTIFFTest, TilesReadBackThroughLibtiff) {
    ScratchStream f;
    const int W = 40, H = 30;
    ASSERT_TRUE(QDCreateStreamTIFF(f.stream, W, H, 300, 1));
    ASSERT_TRUE(QDFillStreamTIFF(f.stream, W, H, 0, 0, W, H, 9, 8, 7));
    auto tile = patternPicture(25, 20);
    ASSERT_TRUE(QDDrawStreamTIFF(f.stream, W, H, 20, 15, *tile));  // overhangs right and bottom
    f.bytes();
    TIFF* t = TIFFOpen(f.path.c_str(), "r");
    ASSERT_NE(t, nullptr);
    uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    EXPECT_EQ(w, uint32_t(W));
    EXPECT_EQ(h, uint32_t(H));
    std::vector<uint8_t> row(size_t(TIFFScanlineSize(t)));
    for (int y = 0; y < H; ++y) {
        ASSERT_EQ(TIFFReadScanline(t, row.data(), uint32_t(y)), 1);
        for (int x = 0; x < W; ++x) {
            const uint8_t* px = &row[size_t(x) * 3];
            if (x >= 20 && y >= 15) {
                const uint8_t* s = tile->row(y - 15) + (x - 20) * 4;
                ASSERT_EQ(0, std::memcmp(px, s + 1, 3)) << x << "," << y;
            } else {
                ASSERT_EQ(px[0], 9);
                ASSERT_EQ(px[2], 7);
            }
        }
    }
    TIFFClose(t);
}

// Clipping: which picture pixels a 4 x 3 bitmap at (x, y) lands on in a 6 x 5 RAW stream.
TEST(StreamRAWTest, DrawsOnlyThePartInsideThePicture) {
    struct Case {
        const char* name;
        int64_t x, y;
        int64_t firstColumn, lastColumn, firstRow, lastRow;  // inclusive, -1 when nothing is drawn
    };
    const Case cases[] = {
        {"inside", 1, 1, 1, 4, 1, 3},
        {"negative origin", -3, -2, 0, 0, 0, 0},
        {"overhang", 4, 3, 4, 5, 3, 4},
        {"wholly outside", 6, 0, -1, -1, -1, -1},
        {"wholly above", 0, -3, -1, -1, -1, -1},
    };
    {
        ScratchStream f;
        ASSERT_TRUE(QDCreateStreamRAW(f.stream, 6, 5));
        EXPECT_TRUE(QDDrawStreamRAW(f.stream, 6, 5, 1, 1, Picture()));  // an empty bitmap writes nothing
        EXPECT_EQ(f.bytes(), std::vector<uint8_t>(90, 0));
    }
    const int64_t W = 6, H = 5;
    auto bitmap = patternPicture(4, 3);
    for (const Case& c : cases) {
        ScratchStream f;
        ASSERT_TRUE(QDCreateStreamRAW(f.stream, W, H));
        ASSERT_TRUE(QDDrawStreamRAW(f.stream, W, H, c.x, c.y, *bitmap)) << c.name;
        auto b = f.bytes();
        ASSERT_EQ(b.size(), size_t(3 * W * H));
        for (int64_t y = 0; y < H; ++y)
            for (int64_t x = 0; x < W; ++x) {
                const uint8_t* px = &b[size_t(3 * (W * y + x))];
                const bool drawn = x >= c.firstColumn && x <= c.lastColumn && y >= c.firstRow && y <= c.lastRow;
                if (drawn) {
                    const uint8_t* s = bitmap->row(int(y - c.y)) + (x - c.x) * 4;
                    ASSERT_EQ(0, std::memcmp(px, s + 1, 3)) << c.name << " " << x << "," << y;
                } else {
                    ASSERT_EQ(px[0] | px[1] | px[2], 0) << c.name << " " << x << "," << y;
                }
            }
    }
}

TEST(StreamRAWTest, FillsClipAndEmptyFillsWriteNothing) {
    const int64_t W = 5, H = 4;
    struct Case {
        int64_t x, y, w, h;
        int expectedPixels;
    };
    const Case cases[] = {{0, 0, 5, 4, 20}, {-2, -1, 4, 3, 4}, {3, 2, 10, 10, 4},
                          {0, 0, 0, 0, 0},  {1, 1, -2, 3, 0},  {5, 0, 3, 3, 0}};
    for (const Case& c : cases) {
        ScratchStream f;
        ASSERT_TRUE(QDCreateStreamRAW(f.stream, W, H));
        ASSERT_TRUE(QDFillStreamRAW(f.stream, W, H, c.x, c.y, c.w, c.h, 1, 2, 3));
        auto b = f.bytes();
        int filled = 0;
        for (size_t i = 0; i < b.size(); i += 3) filled += b[i] == 1 && b[i + 1] == 2 && b[i + 2] == 3;
        EXPECT_EQ(filled, c.expectedPixels) << c.x << "," << c.y << " " << c.w << "x" << c.h;
    }
}

TEST(StreamRAWTest, TransparentPixelsKeepTheirColoursInThePlainDraw) {
    ScratchStream f;
    ASSERT_TRUE(QDCreateStreamRAW(f.stream, 2, 1));
    auto p = solidPicture(2, 1, 40, 200, 100, 50);
    ASSERT_TRUE(QDDrawStreamRAW(f.stream, 2, 1, 0, 0, *p));
    EXPECT_EQ(f.bytes(), (std::vector<uint8_t>{200, 100, 50, 200, 100, 50}));
}

// Every count, so that the four-at-a-time part and the tail both run: the colours of each pixel in
// order, alpha dropped, and not a byte written past the last pixel.
TEST(StreamRAWTest, ARGBToRGBKeepsEachPixelsColoursInOrder) {
    for (int64_t count = 0; count <= 13; ++count) {
        std::vector<uint8_t> argb(size_t(4 * count));
        for (size_t i = 0; i < argb.size(); ++i) argb[i] = uint8_t(i * 17 + 1);
        std::vector<uint8_t> rgb(size_t(3 * count) + 4, 0xEE), want = rgb;
        for (int64_t k = 0; k < count; ++k)
            for (int c = 0; c < 3; ++c) want[size_t(3 * k + c)] = argb[size_t(4 * k + 1 + c)];
        QDPixelsARGBToRGB(argb.data(), rgb.data(), count);
        EXPECT_EQ(rgb, want) << count;
    }
}

TEST(StreamRAWTest, AlphaDrawBlendsWithWhatTheFileHolds) {
    ScratchStream f;
    ASSERT_TRUE(QDCreateStreamRAW(f.stream, 3, 1));
    ASSERT_TRUE(QDFillStreamRAW(f.stream, 3, 1, 0, 0, 3, 1, 61, 51, 7));
    auto p = Picture::make(3, 1);
    const uint8_t px[12] = {255, 200, 10, 255, /**/ 0, 200, 10, 255, /**/ 128, 200, 10, 255};
    std::memcpy(p->data(), px, 12);
    ASSERT_TRUE(QDDrawStreamRAWWithAlpha(f.stream, 3, 1, 0, 0, *p, 0.8));
    auto b = f.bytes();
    // Worked by hand, results truncated. Opaque: 0.8 x colour + 0.2 x file, so 160 + 12.2, 8 + 10.2,
    // 204 + 1.4. Alpha 0: the file's value.
    // Half alpha: a = 128 / 255 x 0.8 = 0.4016 weighs the premultiplied colour (200 x 128 + 127) / 255
    // = 100, (10 x 128 + 127) / 255 = 5, (255 x 128 + 127) / 255 = 128: 100 a + 61 (1 - a) = 76.7,
    // 5 a + 51 (1 - a) = 32.5, 128 a + 7 (1 - a) = 55.6. (The plain colour would give 116, 34, 106;
    // the alpha without the opacity 80, 27, 67.)
    EXPECT_EQ(b, (std::vector<uint8_t>{172, 18, 205, /**/ 61, 51, 7, /**/ 76, 32, 55}));
    // Opacity 0, and the older systems' draw that clears the source's alpha, leave the file alone.
    ASSERT_TRUE(QDDrawStreamRAWWithAlpha(f.stream, 3, 1, 0, 0, *solidPicture(3, 1, 255, 1, 2, 3), 0.0));
    qdOSVersion.store(4);
    ASSERT_TRUE(QDDrawStreamRAWWithAlpha(f.stream, 3, 1, 0, 0, *solidPicture(3, 1, 255, 1, 2, 3), 1.0));
    qdOSVersion.store(5);
    EXPECT_EQ(f.bytes(), b);
}

TEST(StreamRAWTest, SizeIsExactAndAbsurdSizesAreRefused) {
    ScratchStream f;
    ASSERT_TRUE(QDCreateStreamRAW(f.stream, 7, 3));
    EXPECT_EQ(f.bytes().size(), 63u);
    EXPECT_EQ(QDStreamRAWFileSize(int64_t(1) << 40, int64_t(1) << 40), 0u);
    ScratchStream g;
    LogCapture log;
    EXPECT_FALSE(QDCreateStreamRAW(g.stream, int64_t(1) << 40, int64_t(1) << 40));
    EXPECT_TRUE(g.bytes().empty());
}

TEST(StreamPSBTest, TwoByThreeHeaderAndSize) {
    ScratchStream f;
    ASSERT_TRUE(createStreamPSB(f.stream, 2, 3, 300, 1));
    auto b = f.bytes();
    ASSERT_EQ(b.size(), 62u);
    const std::vector<uint8_t> header = {'8', 'B', 'P', 'S', 0, 2, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0, 2,
                                         0, 8, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 44), header);
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 44, b.end()), std::vector<uint8_t>(18, 0));
    ScratchStream g;
    LogCapture log;
    EXPECT_FALSE(createStreamPSB(g.stream, 300001, 2, 300, 1));
    EXPECT_TRUE(g.bytes().empty());
}

TEST(StreamPSBTest, FillAndClippedDrawLandInEachPlane) {
    const int64_t W = 6, H = 4;
    ScratchStream f;
    ASSERT_TRUE(createStreamPSB(f.stream, W, H, 300, 1));
    ASSERT_TRUE(fillStreamPSB(f.stream, W, H, -10, -10, 100, 100, 10, 20, 30));
    auto full = f.bytes();
    for (int c = 0; c < 3; ++c)
        for (int64_t i = 0; i < W * H; ++i) ASSERT_EQ(full[size_t(44 + c * W * H + i)], 10 * (c + 1));
    auto tile = solidPicture(3, 3, 0, 1, 2, 3);  // transparent: colours still written
    ASSERT_TRUE(drawStreamPSB(f.stream, W, H, 4, -1, *tile));
    auto b = f.bytes();
    for (int c = 0; c < 3; ++c)
        for (int64_t y = 0; y < H; ++y)
            for (int64_t x = 0; x < W; ++x) {
                const bool in = x >= 4 && y <= 1;
                ASSERT_EQ(b[size_t(44 + c * W * H + y * W + x)], in ? c + 1 : 10 * (c + 1)) << c << " " << x << "," << y;
            }
}

TEST(StreamPSBTest, PatternedTileAtANegativeXSkipsItsLeftColumns) {
    const int64_t W = 6, H = 3;
    ScratchStream f;
    ASSERT_TRUE(createStreamPSB(f.stream, W, H, 300, 1));
    // Tile pixel (x, y) holds 10x + y + 1, 100 + 10x + y and 200 + 10x + y: every column tells itself.
    auto tile = Picture::make(4, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            uint8_t* px = tile->row(y) + x * 4;
            px[0] = 255;
            px[1] = uint8_t(10 * x + y + 1);
            px[2] = uint8_t(100 + 10 * x + y);
            px[3] = uint8_t(200 + 10 * x + y);
        }
    ASSERT_TRUE(drawStreamPSB(f.stream, W, H, -2, 1, *tile));
    auto b = f.bytes();
    // Columns 2 and 3 of the tile land in the file's columns 0 and 1, rows 1 and 2.
    const std::vector<uint8_t> planes[3] = {
        {0, 0, 0, 0, 0, 0, /**/ 21, 31, 0, 0, 0, 0, /**/ 22, 32, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, /**/ 120, 130, 0, 0, 0, 0, /**/ 121, 131, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, /**/ 220, 230, 0, 0, 0, 0, /**/ 221, 231, 0, 0, 0, 0},
    };
    ASSERT_EQ(b.size(), size_t(44 + 3 * W * H));
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(std::vector<uint8_t>(b.begin() + 44 + c * W * H, b.begin() + 44 + (c + 1) * W * H), planes[c]) << c;
}

TEST(StreamTest, WholeRowFillsOverAMegabyteGoBandByBandAndStopAtTheirLastRow) {
    // 300 pixels a row: RAW rows of 900 bytes go 1165 to a write, PSB plane rows 3495; rows 10 to
    // 3989 take four RAW bands and two PSB bands, the last of each shorter.
    const int64_t W = 300, H = 4000, top = 10, rows = 3980;
    auto filledRows = [&](auto rowIsFilled) {
        std::vector<int64_t> filled;
        for (int64_t y = 0; y < H; ++y)
            if (rowIsFilled(y)) filled.push_back(y);
        return filled;
    };
    std::vector<int64_t> expected(static_cast<size_t>(rows));
    for (int64_t i = 0; i < rows; ++i) expected[size_t(i)] = top + i;
    {
        ScratchStream f;
        ASSERT_TRUE(QDCreateStreamRAW(f.stream, W, H));
        ASSERT_TRUE(QDFillStreamRAW(f.stream, W, H, 0, top, W, rows, 7, 8, 9));
        const auto b = f.bytes();
        ASSERT_EQ(b.size(), size_t(3 * W * H));
        EXPECT_EQ(filledRows([&](int64_t y) {
                      for (int64_t x = 0; x < W; ++x) {
                          const uint8_t* p = &b[size_t(3 * (y * W + x))];
                          if (p[0] != 7 || p[1] != 8 || p[2] != 9) return false;
                      }
                      return true;
                  }),
                  expected);
        EXPECT_EQ(std::count(b.begin(), b.end(), 0), 3 * W * (H - rows));
    }
    {
        ScratchStream f;
        ASSERT_TRUE(createStreamPSB(f.stream, W, H, 300, 1));
        ASSERT_TRUE(fillStreamPSB(f.stream, W, H, 0, top, W, rows, 7, 8, 9));
        const auto b = f.bytes();
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(filledRows([&](int64_t y) {
                          const size_t at = size_t(44 + c * W * H + y * W);
                          return std::all_of(b.begin() + at, b.begin() + at + W, [&](uint8_t v) { return v == 7 + c; });
                      }),
                      expected)
                << c;
            const size_t plane = size_t(44 + c * W * H);
            EXPECT_EQ(std::count(b.begin() + plane, b.begin() + plane + W * H, 0), W * (H - rows)) << c;
        }
    }
}

TEST(StreamTest, FirstFailureSticksAndLaterCallsDoNothing) {
    TempDir dir;
    const std::string path = dir.file("ro.bin");
    writeFile(path, {});
    int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    QDStream s(fd);
    EXPECT_FALSE(QDCreateStreamRAW(s, 4, 4));
    const int first = s.errorCode();
    EXPECT_NE(first, 0);
    EXPECT_FALSE(QDFillStreamRAW(s, 4, 4, 0, 0, 4, 4, 1, 1, 1));
    EXPECT_FALSE(s.flush());
    EXPECT_EQ(s.errorCode(), first);
    ::close(fd);
}

// A write of several megabytes goes to the file in pieces, every byte in its place, cached or not.
TEST(StreamTest, AWriteOfSeveralMegabytesLandsWhole) {
    std::vector<uint8_t> big((size_t(7) << 19) + 12345);  // 3.5 MB and a bit
    for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 7 + i / 251);
    for (size_t cache : {size_t(0), size_t(1) << 20}) {
        ScratchStream f;
        f.stream.setCacheBytes(cache, 4096);
        ASSERT_TRUE(f.stream.presize(big.size() + 100));
        ASSERT_TRUE(f.stream.writeAt(3, "abc", 3));
        ASSERT_TRUE(f.stream.writeAt(50, big.data(), big.size()));
        std::vector<uint8_t> want(big.size() + 100, 0);
        std::memcpy(&want[3], "abc", 3);
        std::memcpy(&want[50], big.data(), big.size());
        EXPECT_TRUE(f.bytes() == want) << cache;
    }
}

// The write-back cache must give the very bytes that writing through gives, whatever the order.
TEST(StreamTest, CachedWritesEqualDirectWrites) {
    const int64_t W = 97, H = 61;
    ScratchStream direct, cached;
    cached.stream.setCacheBytes(3 * 4096, 4096);
    std::mt19937 rng(7);
    ASSERT_TRUE(createStreamPSB(direct.stream, W, H, 300, 1));
    ASSERT_TRUE(createStreamPSB(cached.stream, W, H, 300, 1));
    for (int i = 0; i < 60; ++i) {
        int64_t x = int64_t(rng() % 120) - 10, y = int64_t(rng() % 80) - 10;
        auto tile = patternPicture(int(1 + rng() % 30), int(1 + rng() % 30));
        drawStreamPSB(direct.stream, W, H, x, y, *tile);
        drawStreamPSB(cached.stream, W, H, x, y, *tile);
        uint8_t c = uint8_t(rng());
        fillStreamPSB(direct.stream, W, H, y, x, 7, 5, c, c, c);
        fillStreamPSB(cached.stream, W, H, y, x, 7, 5, c, c, c);
        if (i % 5 == 4) {
            // A write of a page or more goes around the cache, over pages it holds dirty.
            std::vector<uint8_t> big(4096 + rng() % 9000);
            for (uint8_t& b : big) b = uint8_t(rng());
            const uint64_t at = rng() % (streamPSBFileSize(W, H) - big.size());
            direct.stream.writeAt(at, big.data(), big.size());
            cached.stream.writeAt(at, big.data(), big.size());
        }
    }
    ASSERT_TRUE(cached.stream.flush());
    EXPECT_EQ(cached.bytes(), direct.bytes());
}

// A stream held in memory must hold the very bytes a file stream holds after the same writes
// (including writes past the presized end), read zeros past its end, and answer readers on several
// threads at once.
TEST(StreamTest, InMemoryStreamHoldsTheFilesBytesAndReadsFromManyThreads) {
    const int64_t W = 97, H = 61;
    ScratchStream file;
    auto memory = QDStream::inMemory();
    ASSERT_TRUE(memory->isInMemory());
    memory->setCacheBytes(3 * 4096, 4096);  // no cache in memory: the writes land at once
    ASSERT_TRUE(createStreamPSB(file.stream, W, H, 300, 1));
    ASSERT_TRUE(createStreamPSB(*memory, W, H, 300, 1));
    std::mt19937 rng(11);
    for (int i = 0; i < 60; ++i) {
        int64_t x = int64_t(rng() % 120) - 10, y = int64_t(rng() % 80) - 10;
        auto tile = patternPicture(int(1 + rng() % 30), int(1 + rng() % 30));
        drawStreamPSB(file.stream, W, H, x, y, *tile);
        drawStreamPSB(*memory, W, H, x, y, *tile);
        uint8_t c = uint8_t(rng());
        fillStreamPSB(file.stream, W, H, y, x, 7, 5, c, c, c);
        fillStreamPSB(*memory, W, H, y, x, 7, 5, c, c, c);
    }
    // Past the end: the gap reads as zeros, as in a file.
    const std::vector<uint8_t> tail = {1, 2, 3, 4, 5};
    const std::vector<uint8_t> fileBytesBefore = file.bytes();
    const uint64_t end = fileBytesBefore.size() + 10;
    ASSERT_TRUE(file.stream.writeAt(end, tail.data(), tail.size()));
    ASSERT_TRUE(memory->writeAt(end, tail.data(), tail.size()));
    ASSERT_TRUE(memory->flush());
    const std::vector<uint8_t> expected = file.bytes();
    ASSERT_EQ(expected.size(), end + tail.size());

    // Bands of 1000 bytes read at once from many threads; the last runs 700 bytes past the end.
    const size_t band = 1000, bands = (expected.size() + 700) / band + 1;
    std::vector<uint8_t> got(bands * band, 0xEE);
    std::atomic<int> failed{0};
    parallelFor(0, bands, 1, [&](size_t b0, size_t b1) {
        for (size_t b = b0; b < b1; ++b)
            if (!memory->readAt(b * band, got.data() + b * band, band)) ++failed;
    });
    EXPECT_EQ(failed.load(), 0);
    std::vector<uint8_t> wanted = expected;
    wanted.resize(got.size(), 0);
    EXPECT_TRUE(got == wanted);
    EXPECT_EQ(memory->errorCode(), 0);

    // A length no file could have is refused without allocating, and the failure sticks.
    auto absurd = QDStream::inMemory();
    EXPECT_FALSE(absurd->presize(~uint64_t(0)));
    EXPECT_EQ(absurd->errorCode(), EFBIG);
    EXPECT_FALSE(absurd->writeAt(0, tail.data(), tail.size()));
}
