// Small picture files that declare huge sizes or carry broken entropy data: each is refused
// before it costs memory (measured), and the harmless quirks of real cameras stay accepted.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>

#include "platform/foundation/Log.h"
#include "platform/imageio/ImageIO.h"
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

} // namespace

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
