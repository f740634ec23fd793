// Small picture files that declare huge sizes or carry broken entropy data: each is refused
// before it costs memory (measured), and the harmless quirks of real cameras stay accepted.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/foundation/Log.h"
#include "platform/imageio/ImageIO.h"
#include "platform/imageio/JpegSupport.h"
#include "support/HostileSupport.h"
#include "support/JpegFixtures.h"
#include "support/TestSupport.h"

using tl::Bytes;

namespace {

void put16LE(Bytes& b, unsigned v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void put32LE(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }
void put32BE(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}); }

void pngChunk(Bytes& out, const char* type, const Bytes& data) {
    put32BE(out, uint32_t(data.size()));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    put32BE(out, uint32_t(crc32(0, body.data(), uInt(body.size()))));
}

// A PNG whose header declares w x h RGBA pixels, with only a few rows' worth of image data.
Bytes pngDeclaring(uint32_t w, uint32_t h) {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    put32BE(ihdr, w);
    put32BE(ihdr, h);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    pngChunk(out, "IHDR", ihdr);
    Bytes raw(64, 0), packed(128);
    uLongf n = packed.size();
    compress(packed.data(), &n, raw.data(), raw.size());
    packed.resize(n);
    pngChunk(out, "IDAT", packed);
    pngChunk(out, "IEND", {});
    return out;
}

// A GIF of one frame of w x h on a screen of the same size, with one byte of LZW data.
Bytes gifDeclaring(unsigned w, unsigned h) {
    Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
    put16LE(out, w);
    put16LE(out, h);
    out.insert(out.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255});  // two-colour global table
    out.push_back(0x2C);
    put16LE(out, 0);
    put16LE(out, 0);
    put16LE(out, w);
    put16LE(out, h);
    out.insert(out.end(), {0, 2, 1, 0x44, 0, 0x3B});
    return out;
}

struct TiffEntry {
    uint16_t tag, type;
    uint32_t value;
};

// A little-endian TIFF of one directory (entries in tag order, single values) and `data` after it.
Bytes tiffWith(std::vector<TiffEntry> entries, size_t dataBytes) {
    Bytes out = {'I', 'I', 42, 0};
    put32LE(out, 8);
    const uint32_t dataAt = uint32_t(8 + 2 + entries.size() * 12 + 4);
    put16LE(out, unsigned(entries.size()));
    for (TiffEntry e : entries) {
        if (e.tag == 273 || e.tag == 324) e.value = dataAt;  // strip or tile offset
        put16LE(out, e.tag);
        put16LE(out, e.type);
        put32LE(out, 1);
        if (e.type == 3) {
            put16LE(out, e.value);
            put16LE(out, 0);
        } else {
            put32LE(out, e.value);
        }
    }
    put32LE(out, 0);
    out.resize(out.size() + dataBytes, 0x55);
    return out;
}

// A stripped grey TIFF of w x h; without a photometric tag it goes through libtiff's RGBA reader.
Bytes tiffStripsDeclaring(uint32_t w, uint32_t h, bool photometric) {
    std::vector<TiffEntry> e = {{256, 4, w}, {257, 4, h}, {258, 3, 8}, {259, 3, 8}};
    if (photometric) e.push_back({262, 3, 1});
    e.insert(e.end(), {{273, 4, 0}, {277, 3, 1}, {278, 4, h}, {279, 4, 10}});
    return tiffWith(e, 10);
}

// A 16 x 16 grey TIFF in one tile of side x side 16-bit samples.
Bytes tiffTileDeclaring(uint32_t side, bool photometric) {
    std::vector<TiffEntry> e = {{256, 4, 16}, {257, 4, 16}, {258, 3, 16}, {259, 3, 1}};
    if (photometric) e.push_back({262, 3, 1});
    e.insert(e.end(), {{277, 3, 1}, {322, 4, side}, {323, 4, side}, {324, 4, 0}, {325, 4, 16}});
    return tiffWith(e, 16);
}

size_t findMarker(const Bytes& jpeg, uint8_t second) {
    for (size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == second) return i;
    return std::string::npos;
}

// A small libjpeg file whose frame header now declares w x h.
Bytes jpegDeclaring(uint16_t w, uint16_t h, bool progressive) {
    std::vector<uint8_t> samples(16 * 16 * 3, 90);
    Bytes jpeg = tltest::libjpegFile(16, 16, 3, JCS_RGB, samples, {}, progressive);
    size_t sof = findMarker(jpeg, progressive ? 0xC2 : 0xC0);
    EXPECT_NE(sof, std::string::npos);
    jpeg[sof + 5] = uint8_t(h >> 8), jpeg[sof + 6] = uint8_t(h);
    jpeg[sof + 7] = uint8_t(w >> 8), jpeg[sof + 8] = uint8_t(w);
    return jpeg;
}

Bytes withoutEndMarker(Bytes b) {
    b.resize(b.size() - 2);
    return b;
}

// The entropy data of the first scan cut to half, then the end marker.
Bytes entropyCutThenEnd(const Bytes& jpeg) {
    size_t sos = findMarker(jpeg, 0xDA);
    EXPECT_NE(sos, std::string::npos);
    size_t data = sos + 2 + (size_t(jpeg[sos + 2]) << 8 | jpeg[sos + 3]);
    size_t next = data;
    while (next + 1 < jpeg.size() && !(jpeg[next] == 0xFF && jpeg[next + 1] != 0 && (jpeg[next + 1] < 0xD0 || jpeg[next + 1] > 0xD7))) ++next;
    Bytes out(jpeg.begin(), jpeg.begin() + long(data + (next - data) / 2));
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

struct Hostile {
    const char* name;
    Bytes file;
};

// The file with `bytes` of comment segments put after its start of image.
Bytes withComments(const Bytes& jpeg, size_t bytes) {
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    while (bytes > 0) {
        const size_t n = std::min<size_t>(bytes, 65533);
        out.insert(out.end(), {0xFF, 0xFE, uint8_t((n + 2) >> 8), uint8_t(n + 2)});
        out.resize(out.size() + n, 'c');
        bytes -= n;
    }
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// A frame of 1 x 1 on a screen of w x h, after a comment extension of `comment` bytes.
Bytes gifScreenWithComment(unsigned w, unsigned h, size_t comment) {
    Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
    put16LE(out, w);
    put16LE(out, h);
    out.insert(out.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255});
    out.insert(out.end(), {0x21, 0xFE});
    while (comment > 0) {
        const size_t n = std::min<size_t>(comment, 255);
        out.push_back(uint8_t(n));
        out.resize(out.size() + n, 'c');
        comment -= n;
    }
    out.push_back(0);
    out.push_back(0x2C);
    put16LE(out, 0);
    put16LE(out, 0);
    put16LE(out, 1);
    put16LE(out, 1);
    out.insert(out.end(), {0, 2, 2, 0x4C, 0x01, 0, 0x3B});
    return out;
}

// An LZW RGB TIFF of w x h in one strip of 10 bytes, and `padding` bytes that no strip covers.
Bytes tiffLzwWithPadding(uint32_t w, uint32_t h, size_t padding) {
    Bytes tiff = tiffWith({{256, 4, w}, {257, 4, h}, {258, 3, 8}, {259, 3, 5}, {262, 3, 2}, {273, 4, 0},
                           {277, 3, 3}, {278, 4, h}, {279, 4, 10}},
                          10);
    tiff.resize(tiff.size() + padding, 0);
    return tiff;
}

// pngDeclaring's file with a text chunk of `text` bytes before its image data.
Bytes pngWithText(uint32_t w, uint32_t h, size_t text) {
    const Bytes png = pngDeclaring(w, h);
    const size_t afterHeader = 8 + 25;
    Bytes out(png.begin(), png.begin() + afterHeader);
    Bytes body = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0};
    body.resize(body.size() + text, 'c');
    pngChunk(out, "tEXt", body);
    out.insert(out.end(), png.begin() + afterHeader, png.end());
    return out;
}

// A grey 16 x 16 arithmetic-coded file whose frame now declares w x h and whose entropy-coded data
// is `zeros` zero bytes.
Bytes arithmeticZeros(uint16_t w, uint16_t h, size_t zeros) {
    std::vector<uint8_t> samples(16 * 16, 90);
    Bytes jpeg = tltest::libjpegFile(16, 16, 1, JCS_GRAYSCALE, samples, {}, false, true);
    size_t sof = findMarker(jpeg, 0xC9);
    EXPECT_NE(sof, std::string::npos);
    jpeg[sof + 5] = uint8_t(h >> 8), jpeg[sof + 6] = uint8_t(h);
    jpeg[sof + 7] = uint8_t(w >> 8), jpeg[sof + 8] = uint8_t(w);
    size_t sos = findMarker(jpeg, 0xDA);
    Bytes out(jpeg.begin(), jpeg.begin() + long(sos + 2 + (size_t(jpeg[sos + 2]) << 8 | jpeg[sos + 3])));
    out.resize(out.size() + zeros, 0);
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

// Samples of the pattern picture as RGB rows.
std::vector<uint8_t> patternRGB(int w, int h) {
    auto pic = tltest::patternPicture(w, h);
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) rgb[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(c)] = pic->row(y)[x * 4 + 1 + c];
    return rgb;
}

} // namespace

TEST(HostileImages, PaddingBuysNoMemory) {
    std::vector<uint8_t> flat(16 * 16 * 3, 90);
    Bytes arithmetic = tltest::libjpegFile(16, 16, 3, JCS_RGB, flat, {}, false, true);
    size_t sof = findMarker(arithmetic, 0xC9);
    ASSERT_NE(sof, std::string::npos);
    arithmetic[sof + 5] = arithmetic[sof + 7] = uint8_t(23000 >> 8);
    arithmetic[sof + 6] = arithmetic[sof + 8] = uint8_t(23000 & 0xFF);
    const Hostile cases[] = {
        {"arithmetic JPEG of 23000 x 23000 with 50 KB of comments", withComments(arithmetic, 50000)},
        {"baseline JPEG of 65500 x 8190 with 200 KB of comments", withComments(jpegDeclaring(65500, 8190, false), 200000)},
        {"GIF of 1 x 1 on a screen of 23170 x 23170 with a 135 KB comment", gifScreenWithComment(23170, 23170, 135000)},
        {"LZW TIFF of 23170 x 23170 with 400 KB of padding", tiffLzwWithPadding(23170, 23170, 400000)},
        {"PNG of 19000 x 19000 with 1.45 MB of text", pngWithText(19000, 19000, 1450000)},
    };
    for (const Hostile& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.file.size()) + " bytes");
        tltest::expectSmallPeak(
            [&] {
                tl::LogCapture log;
                EXPECT_FALSE(tl::decodeImageData(c.file));
                EXPECT_EQ(log.count(), 1u) << log.text();
                EXPECT_TRUE(log.contains("refused") || log.contains("blocks declared")) << log.text();
            },
            c.name);
    }
    // A sound picture with as much padding reads as before.
    auto pic = tltest::patternPicture(64, 48);
    Bytes sound;
    ASSERT_TRUE(tl::encodeJPEG(*pic, 0.9, sound));
    auto plain = tl::decodeImageData(sound);
    auto padded = tl::decodeImageData(withComments(sound, 200000));
    ASSERT_TRUE(plain && padded);
    EXPECT_EQ(padded->planes, plain->planes);
    EXPECT_TRUE(tl::decodeImageData(gifScreenWithComment(4, 4, 135000)));
}

// The bytes that bound a file's declared blocks: only entropy-coded data counts, up to the marker
// that ends it; stuffed zeros and restart markers belong to it, segments and trailing bytes do not.
TEST(HostileImages, EntropyCodedBytesCountOnlyScanData) {
    const Bytes soi = {0xFF, 0xD8}, eoi = {0xFF, 0xD9};
    const Bytes sos = {0xFF, 0xDA, 0x00, 0x04, 0x01, 0x02};  // its header is no picture data
    const Bytes com = {0xFF, 0xFE, 0x00, 0x06, 0xFF, 0xDA, 0xFF, 0x00};
    auto file = [](std::initializer_list<Bytes> parts) {
        Bytes f;
        for (const Bytes& p : parts) f.insert(f.end(), p.begin(), p.end());
        return f;
    };
    const struct {
        const char* name;
        Bytes file;
        size_t coded;
    } cases[] = {
        {"stuffed zero and restart marker", file({soi, sos, {1, 2, 0xFF, 0x00, 3, 0xFF, 0xD0, 4}, eoi}), 8},
        {"fill bytes before the end", file({soi, sos, {1, 2, 0xFF, 0xFF, 0xD9}}), 2},
        {"data to the end of the file", file({soi, sos, {1, 2, 3}}), 3},
        {"a last byte of 0xFF", file({soi, sos, {1, 0xFF}}), 2},
        {"a scan header cut short", file({soi, {0xFF, 0xDA, 0x00, 0x09, 1}}), 0},
        {"a comment holding marker bytes", file({soi, com, sos, {5, 6, 7}, eoi}), 3},
        {"two scans and a scan after the end",
         file({soi, sos, Bytes(300, 0x11), sos, {0xFF, 0x00, 0xFF, 0xD7, 9}, eoi, sos, {1, 2}}), 305},
        {"stray bytes before a segment", file({soi, Bytes(200, 0xAA), com, {0xBB}, sos, {5, 6, 7}, eoi}), 3},
        {"no scan", file({soi, com, eoi}), 0},
        {"only the start of image", soi, 0},
        {"empty", {}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(tl::jpegEntropyCodedBytes(c.file.data(), c.file.size()), c.coded) << c.name;
}

TEST(HostileImages, ArithmeticDataThatEndsEarlyIsRefusedAndSoundFilesReadLikeHuffman) {
    const std::vector<uint8_t> rgb = patternRGB(64, 64);
    for (bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "sequential");
        const Bytes huffman = tltest::libjpegFile(64, 64, 3, JCS_RGB, rgb, {}, progressive, false);
        const Bytes arithmetic = tltest::libjpegFile(64, 64, 3, JCS_RGB, rgb, {}, progressive, true);
        // The same coefficients coded either way give the same pixels.
        auto a = tl::decodeImageData(arithmetic);
        auto h = tl::decodeImageData(huffman);
        ASSERT_TRUE(a && h);
        EXPECT_EQ(a->planes, h->planes);
        tl::LogCapture log;
        EXPECT_FALSE(tl::decodeImageData(entropyCutThenEnd(arithmetic)));
        EXPECT_EQ(log.count(), 1u) << log.text();
        EXPECT_TRUE(log.contains("arithmetic-coded data ends at MCU row")) << log.text();
    }
    // Sixteen zero bytes of data give no flat picture of 1700 x 1700, and cost nothing.
    tltest::expectSmallPeak([&] {
        tl::LogCapture log;
        EXPECT_FALSE(tl::decodeImageData(arithmeticZeros(1700, 1700, 16)));
        EXPECT_EQ(log.count(), 1u) << log.text();
    });
}

TEST(HostileImages, DeclaredSizesCostMemoryOnlyAsTheirDataArrives) {
    const Bytes bigBaseline = jpegDeclaring(65500, 8190, false);
    const Bytes bigProgressive = jpegDeclaring(65500, 8190, true);
    const Hostile cases[] = {
        {"PNG of 19000 x 19000", pngDeclaring(19000, 19000)},
        {"GIF of 65535 x 8191", gifDeclaring(65535, 8191)},
        {"stripped TIFF of 23000 x 23000", tiffStripsDeclaring(23000, 23000, true)},
        {"stripped TIFF through the RGBA reader", tiffStripsDeclaring(23000, 23000, false)},
        {"tiled TIFF with a 2 GB tile", tiffTileDeclaring(32768, true)},
        {"tiled TIFF with a 2 GB tile through the RGBA reader", tiffTileDeclaring(32768, false)},
        {"progressive JPEG without an end marker", withoutEndMarker(bigProgressive)},
        {"progressive JPEG with an end marker", bigProgressive},
        {"baseline JPEG with corrupt data and an end marker", entropyCutThenEnd(bigBaseline)},
    };
    for (const Hostile& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.file.size()) + " bytes");
        EXPECT_LT(c.file.size(), 1024u);
        tltest::expectSmallPeak(
            [&] {
                tl::LogCapture log;
                EXPECT_FALSE(tl::decodeImageData(c.file));
                EXPECT_EQ(log.count(), 1u) << log.text();
            },
            c.name);
    }
}

TEST(HostileImages, BrokenEntropyDataIsRefusedAndCameraQuirksAreNot) {
    auto pic = tltest::patternPicture(64, 64);
    Bytes sound;
    ASSERT_TRUE(tl::encodeJPEG(*pic, 0.9, sound));
    std::vector<uint8_t> grey(64 * 64, 0);
    for (size_t i = 0; i < grey.size(); ++i) grey[i] = uint8_t(i * 7);
    const Bytes progressive = tltest::libjpegFile(64, 64, 1, JCS_GRAYSCALE, grey, {}, true);
    for (const Hostile& c : {Hostile{"baseline", entropyCutThenEnd(sound)},
                             Hostile{"progressive", entropyCutThenEnd(progressive)}}) {
        tl::LogCapture log;
        EXPECT_FALSE(tl::decodeImageData(c.file)) << c.name;
        EXPECT_EQ(log.count(), 1u) << c.name;
        EXPECT_TRUE(log.contains("corrupt data")) << log.text();
    }
    // Extraneous bytes before the end marker, as some cameras write them, are harmless.
    Bytes padded = sound;
    padded.insert(padded.end() - 2, {0x00, 0x12, 0x34});
    auto rep = tl::decodeImageData(padded);
    ASSERT_TRUE(rep);
    EXPECT_EQ(rep->pixelsWide, 64);
}
