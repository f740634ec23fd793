/*
 * Writes uncompressed RGB pictures piece by piece into a stream, either as a little-endian TIFF or
 * as bare pixel rows. A create function checks the size and presizes the file, and for TIFF also
 * writes the header and directory. Fills and draws then overwrite pixel bytes in place through
 * shared raster helpers, for which the two formats differ only in where the pixels start, 32 or 0.
 * W and H are not remembered, so later calls have to repeat the values given at creation, or their
 * offsets land on other pixels. Errors collect in the stream, whose state is the usual return
 * value.
 */
#include "engine/writers/QDStreamTIFF.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/TLFunctions.h"
#include "platform/foundation/Log.h"

namespace tl {

const char* const kQDStreamTIFFProducer = "Tilvane";

namespace {

// 8 header bytes plus 24 for the producer text. The strip offsets and the raster start both come
// from this value, while the header array in QDCreateStreamTIFF spells out its 32 bytes itself.
constexpr uint64_t kTIFFDataStart = 32;
// The offsets 186, 192, 200 and 208 used for the value blocks assume 15 entries (2 + 15 x 12 + 4 =
// 186); one more entry would shift them all by 12.
constexpr uint16_t kTIFFEntries = 15;

// An interleaved RGB raster of W x H pixels starting at byte start of the file.
struct RGBRaster {
    int64_t W, H;
    uint64_t start;
    // Multiplied in 64 bits, as positions can pass 4 GiB. With W = 100 and start = 32, pixel (5,
    // 2) is at 32 + 3 x 205 = 647.
    uint64_t offset(int64_t x, int64_t y) const { return start + 3 * (uint64_t(W) * uint64_t(y) + uint64_t(x)); }
};

bool fillRaster(QDStream& s, const RGBRaster& r, int64_t x, int64_t y, int64_t w, int64_t h, uint8_t red,
                uint8_t green, uint8_t blue) {
    QDClip c = QDClipRect(r.W, r.H, x, y, w, h);
    // A rectangle that misses the picture is no error. Beyond this test the row is not empty,
    // which the division by row.size() below relies on.
    if (c.isEmpty()) return s.ok();
    std::vector<uint8_t> row(size_t(c.width()) * 3);
    for (size_t i = 0; i < row.size(); i += 3) {
        row[i] = red;
        row[i + 1] = green;
        row[i + 2] = blue;
    }
    // Whole-width rows are contiguous in the file: write them a few at a time.
    if (c.width() == r.W) {
        // About 1 MiB per write: rows of 3000 bytes go out 349 at a time, rows above 1 MiB singly.
        const int64_t perWrite = std::max<int64_t>(1, (int64_t(1) << 20) / int64_t(row.size()));
        std::vector<uint8_t> band;
        for (int64_t yy = c.y0; yy < c.y1 && s.ok(); yy += perWrite) {
            int64_t n = std::min(perWrite, c.y1 - yy);
            // Built on the first pass and rebuilt only if the last group has fewer rows; in
            // between, the same bytes are written again.
            if (band.size() != size_t(n) * row.size()) {
                band.resize(size_t(n) * row.size());
                for (int64_t k = 0; k < n; ++k) std::memcpy(band.data() + size_t(k) * row.size(), row.data(), row.size());
            }
            s.writeAt(r.offset(0, yy), band.data(), band.size());
        }
        return s.ok();
    }
    for (int64_t yy = c.y0; yy < c.y1 && s.ok(); ++yy) s.writeAt(r.offset(c.x0, yy), row.data(), row.size());
    return s.ok();
}

bool drawRaster(QDStream& s, const RGBRaster& r, int64_t x, int64_t y, const Picture& bitmap) {
    QDClip c = QDClipRect(r.W, r.H, x, y, bitmap.width(), bitmap.height());
    if (c.isEmpty()) return s.ok();
    // Columns cut off at the left edge: a bitmap placed at x = -5 has c.x0 = 0, so its rows are
    // read from pixel 5, byte 20.
    const int64_t skipX = c.x0 - x;
    std::vector<uint8_t> row(size_t(c.width()) * 3);
    for (int64_t yy = c.y0; yy < c.y1 && s.ok(); ++yy) {
        QDPixelsARGBToRGB(bitmap.row(int(yy - y)) + size_t(skipX) * 4, row.data(), c.width());
        s.writeAt(r.offset(c.x0, yy), row.data(), row.size());
    }
    return s.ok();
}

bool drawRasterRGB(QDStream& s, const RGBRaster& r, int64_t x, int64_t y, int64_t w, int64_t h, const uint8_t* rgb,
                   size_t rowBytes) {
    QDClip c = QDClipRect(r.W, r.H, x, y, w, h);
    if (c.isEmpty()) return s.ok();
    // Moves to the first source pixel that survived the clipping; from here src advances by the
    // caller's stride, not by the clipped width.
    const uint8_t* src = rgb + size_t(c.y0 - y) * rowBytes + size_t(c.x0 - x) * 3;
    const size_t n = size_t(c.width()) * 3;
    // A single write needs full picture rows and a source without padding between rows, since
    // padding would be written as pixels.
    if (c.width() == r.W && rowBytes == n) return s.writeAt(r.offset(0, c.y0), src, n * size_t(c.height()));
    for (int64_t yy = c.y0; yy < c.y1 && s.ok(); ++yy, src += rowBytes) s.writeAt(r.offset(c.x0, yy), src, n);
    return s.ok();
}

void put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Puts EFBIG into the stream besides logging, so that later calls on the same stream report
// failure too.
bool refuse(QDStream& s, const char* what, int64_t W, int64_t H) {
    logLine("%s: can not stream a picture of %lld x %lld pixels", what, (long long)W, (long long)H);
    s.fail(EFBIG);
    return false;
}

} // namespace

uint64_t QDStreamRAWFileSize(int64_t W, int64_t H) {
    if (W <= 0 || H <= 0 || W > (int64_t(1) << 31) || H > (int64_t(1) << 31)) return 0;
    // The product of two sides up to 2^31 and 3 is formed in 128 bits before it is compared. The
    // 2^62 ceiling leaves room to add the TIFF overhead without overflow.
    unsigned __int128 n = (unsigned __int128)uint64_t(W) * uint64_t(H) * 3u;
    if (n > (unsigned __int128)(int64_t(1) << 62)) return 0;
    return uint64_t(n);
}

// For 2 x 2 pixels: 32 + 12 + 2 + 180 + 4 + 6 + 16 + 16 = 268 bytes. The sum must match the layout
// that QDCreateStreamTIFF writes, as the file is presized to it.
uint64_t QDStreamTIFFFileSize(int64_t W, int64_t H) {
    uint64_t raw = QDStreamRAWFileSize(W, H);
    if (raw == 0) return 0;
    // Header, pixels, directory count, entries, next offset, the value blocks, two LONGs per row.
    return kTIFFDataStart + raw + 2 + 12 * kTIFFEntries + 4 + 6 + 16 + 8 * uint64_t(H);
}

bool QDStreamTIFFSizeIsWritable(int64_t W, int64_t H) {
    // Within these side limits the file size can not be the 0 that means "out of range", so the
    // comparison below does not mistake a refused size for a small file.
    return W > 0 && H > 0 && W <= kQDStreamTIFFMaxSide && H <= kQDStreamTIFFMaxSide &&
           QDStreamTIFFFileSize(W, H) <= 0xFFFFFFFFull;
}

bool QDCreateStreamTIFF(QDStream& s, int64_t W, int64_t H, uint32_t resolution, uint16_t resolutionUnit) {
    if (s.failed()) return false;
    if (!QDStreamTIFFSizeIsWritable(W, H)) return refuse(s, "QDCreateStreamTIFF", W, H);
    // P is where the directory starts, right after the pixels. The size check above guarantees
    // that this and the offsets derived from it fit 32 bits.
    const uint32_t P = uint32_t(kTIFFDataStart + QDStreamRAWFileSize(W, H));
    const uint32_t bitsAt = P + 186, xResAt = P + 192, yResAt = P + 200, offsetsAt = P + 208;
    const uint32_t countsAt = offsetsAt + 4 * uint32_t(H);
    const uint32_t rowBytes = uint32_t(3 * W);

    uint8_t header[32] = {'I', 'I'};
    put16(header + 2, 42);
    // The directory offset stays 0 until the file has its full size; P is written over it after
    // the presize.
    put32(header + 4, 0);
    // Copying at most 23 characters leaves the last of the 24 bytes zero, so strlen below finds an
    // end. The count includes that zero: 7 letters give 8.
    std::strncpy(reinterpret_cast<char*>(header + 8), kQDStreamTIFFProducer, 23);
    const uint32_t producerCount = uint32_t(std::strlen(reinterpret_cast<char*>(header + 8))) + 1;
    s.writeAt(0, header, sizeof header);
    s.presize(QDStreamTIFFFileSize(W, H));
    uint8_t p4[4];
    put32(p4, P);
    s.writeAt(4, p4, 4);

    // The directory and its value blocks, written in one piece.
    std::vector<uint8_t> dir(208 + 8 * size_t(H), 0);
    put16(dir.data(), kTIFFEntries);
    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
    };
    // TIFF wants entries in ascending tag order. Values longer than four bytes are replaced by the
    // file offset of their block.
    const Entry entries[kTIFFEntries] = {
        {256, 3, 1, uint32_t(W)},
        {257, 3, 1, uint32_t(H)},
        {258, 3, 3, bitsAt},
        {259, 3, 1, 1},
        {262, 3, 1, 2},
        // One strip: the offset and the byte count fit the value fields themselves.
        {273, 4, uint32_t(H), H == 1 ? uint32_t(kTIFFDataStart) : offsetsAt},
        {274, 3, 1, 1},
        {277, 3, 1, 3},
        {278, 3, 1, 1},
        {279, 4, uint32_t(H), H == 1 ? rowBytes : countsAt},
        {282, 5, 1, xResAt},
        {283, 5, 1, yResAt},
        {284, 3, 1, 1},
        {296, 3, 1, resolutionUnit},
        {305, 2, producerCount, 8},
    };
    for (int i = 0; i < kTIFFEntries; ++i) {
        uint8_t* e = dir.data() + 2 + 12 * i;
        put16(e, entries[i].tag);
        put16(e + 2, entries[i].type);
        put32(e + 4, entries[i].count);
        put32(e + 8, entries[i].value);  // a SHORT sits in the low two bytes, the two above stay 0
    }
    // Next directory: 0 (already zero). Bits per sample, the two resolutions.
    uint8_t* v = dir.data() + 186;
    put16(v, 8), put16(v + 2, 8), put16(v + 4, 8);
    put32(v + 6, resolution), put32(v + 10, 1);
    put32(v + 14, resolution), put32(v + 18, 1);
    uint8_t* offsets = dir.data() + 208;
    uint8_t* counts = offsets + 4 * size_t(H);
    for (int64_t k = 0; k < H; ++k) {
        // Strip k lies k rows into the pixels: with W = 4 the strips start at 32, 44, 56.
        // RGBRaster::offset gives the same positions for x = 0, so directory and draws agree.
        put32(offsets + 4 * k, uint32_t(kTIFFDataStart + uint64_t(k) * rowBytes));
        put32(counts + 4 * k, rowBytes);
    }
    s.writeAt(P, dir.data(), dir.size());
    return s.ok();
}

bool QDFillStreamTIFF(QDStream& s, int64_t W, int64_t H, int64_t x, int64_t y, int64_t w, int64_t h, uint8_t red,
                      uint8_t green, uint8_t blue) {
    return fillRaster(s, RGBRaster{W, H, kTIFFDataStart}, x, y, w, h, red, green, blue);
}

bool QDDrawStreamTIFF(QDStream& s, int64_t W, int64_t H, int64_t x, int64_t y, const Picture& bitmap) {
    return drawRaster(s, RGBRaster{W, H, kTIFFDataStart}, x, y, bitmap);
}

bool QDDrawStreamTIFFRGB(QDStream& s, int64_t W, int64_t H, int64_t x, int64_t y, int64_t w, int64_t h,
                         const uint8_t* rgb, size_t rowBytes) {
    return drawRasterRGB(s, RGBRaster{W, H, kTIFFDataStart}, x, y, w, h, rgb, rowBytes);
}

void QDPixelsARGBToRGB(const uint8_t* argb, uint8_t* rgb, int64_t count) {
    // Alpha is dropped; the colours are written as they are, without compositing.
    int64_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // Four pixels at a time as words: each word's top three bytes are a pixel's colours.
        for (; i + 4 <= count; i += 4, argb += 16, rgb += 12) {
            // After the shift a word holds red, green, blue from its low byte up. The first output
            // word is then R0 G0 B0 R1, the second G1 B1 R2 G2, the third B2 R3 G3 B3. memcpy
            // avoids any alignment demand on the buffers.
            uint32_t p[4], out[3];
            std::memcpy(p, argb, sizeof p);
            for (uint32_t& v : p) v >>= 8;
            out[0] = p[0] | p[1] << 24;
            out[1] = p[1] >> 8 | p[2] << 16;
            out[2] = p[2] >> 16 | p[3] << 8;
            std::memcpy(rgb, out, sizeof out);
        }
    }
    // Takes the up to three pixels left over, or all of them on a big-endian machine.
    for (; i < count; ++i, argb += 4, rgb += 3) {
        rgb[0] = argb[1];
        rgb[1] = argb[2];
        rgb[2] = argb[3];
    }
}

bool QDCreateStreamRAW(QDStream& s, int64_t W, int64_t H) {
    if (s.failed()) return false;
    uint64_t size = QDStreamRAWFileSize(W, H);
    if (size == 0) return refuse(s, "QDCreateStreamRAW", W, H);
    return s.presize(size);
}

bool QDFillStreamRAW(QDStream& s, int64_t W, int64_t H, int64_t x, int64_t y, int64_t w, int64_t h, uint8_t red,
                     uint8_t green, uint8_t blue) {
    return fillRaster(s, RGBRaster{W, H, 0}, x, y, w, h, red, green, blue);
}

bool QDDrawStreamRAW(QDStream& s, int64_t W, int64_t H, int64_t x, int64_t y, const Picture& bitmap) {
    return drawRaster(s, RGBRaster{W, H, 0}, x, y, bitmap);
}

bool QDDrawStreamRAWRGB(QDStream& s, int64_t W, int64_t H, int64_t x, int64_t y, int64_t w, int64_t h,
                        const uint8_t* rgb, size_t rowBytes) {
    return drawRasterRGB(s, RGBRaster{W, H, 0}, x, y, w, h, rgb, rowBytes);
}

void QDBlendPixelsWithAlpha(uint8_t* dst, size_t dstStep, const uint8_t* argb, int64_t count, double opacity) {
    // The older systems' draw cleared the source's alpha first, which leaves the pixels as they were.
    const bool alphaCleared = qdOSVersion.load() < 5;
    if (!(opacity >= 0.0)) opacity = 0.0;  // also NaN
    if (opacity > 1.0) opacity = 1.0;
    for (int64_t i = 0; i < count; ++i, argb += 4, dst += dstStep) {
        const unsigned A = alphaCleared ? 0u : argb[0];
        const double a = double(A) / 255.0 * opacity;
        for (int k = 0; k < 3; ++k) {
            // Rounded premultiplication. With A = 128, opacity 1, colour 200 and file value 50,
            // this gives 100 and a is about 0.502, so v is 75.1 and 75 is stored.
            const unsigned premultiplied = (unsigned(argb[k + 1]) * A + 127u) / 255u;
            double v = double(premultiplied) * a + double(dst[k]) * (1.0 - a);
            dst[k] = uint8_t(std::clamp(v, 0.0, 255.0));
        }
    }
}

bool QDDrawStreamRAWWithAlpha(QDStream& s, int64_t W, int64_t H, int64_t x, int64_t y, const Picture& bitmap,
                              double opacity) {
    const RGBRaster r{W, H, 0};
    QDClip c = QDClipRect(W, H, x, y, bitmap.width(), bitmap.height());
    if (c.isEmpty()) return s.ok();
    const int64_t skipX = c.x0 - x;
    std::vector<uint8_t> row(size_t(c.width()) * 3);
    for (int64_t yy = c.y0; yy < c.y1 && s.ok(); ++yy) {
        const uint64_t at = r.offset(c.x0, yy);
        // The old pixels are needed for the blend, so each row is read, changed and written back
        // to the same place. A row that can not be read is left unwritten. Drawing the same bitmap
        // again blends it a second time, unlike the plain draws.
        if (!s.readAt(at, row.data(), row.size())) break;
        QDBlendPixelsWithAlpha(row.data(), 3, bitmap.row(int(yy - y)) + size_t(skipX) * 4, c.width(), opacity);
        s.writeAt(at, row.data(), row.size());
    }
    return s.ok();
}

} // namespace tl
