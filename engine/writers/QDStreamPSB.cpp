/*
 * Lays an RGB picture out in a QDStream as an uncompressed PSB: a fixed header, then the whole
 * red, green and blue planes, one byte a sample. createStreamPSB comes first, since it writes the
 * header and sizes the file; the fill and draw calls then overwrite clipped rectangles in place, a
 * later one covering an earlier one. W and H are not remembered between calls, so each call must
 * pass the same pair or its samples land at wrong offsets. Failures stay latched in the stream,
 * which is why single writes go unchecked and s.ok() is the answer.
 */
#include "engine/writers/QDStreamPSB.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/foundation/Log.h"

namespace tl {

namespace {

// 26 bytes of file header, 4 + 4 + 8 for the empty sections and 2 for the compression code.
constexpr uint64_t kPSBDataStart = 44;

// For a 100 x 50 picture, plane 1 at x = 3, y = 2 lies at 44 + 5000 + 200 + 3 = 5247.
uint64_t planeOffset(int64_t W, int64_t H, int plane, int64_t x, int64_t y) {
    return kPSBDataStart + uint64_t(plane) * uint64_t(W) * uint64_t(H) + uint64_t(W) * uint64_t(y) + uint64_t(x);
}

// Big-endian: put(p, 3, 2) stores 00 03.
void put(uint8_t* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = uint8_t(v >> (8 * (bytes - 1 - i)));
}

} // namespace

uint64_t streamPSBFileSize(int64_t W, int64_t H) {
    if (W <= 0 || H <= 0 || W > kStreamPSBMaxSide || H > kStreamPSBMaxSide) return 0;
    return kPSBDataStart + 3 * uint64_t(W) * uint64_t(H);
}

bool createStreamPSB(QDStream& s, int64_t W, int64_t H, uint32_t, uint16_t) {
    if (s.failed()) return false;
    const uint64_t size = streamPSBFileSize(W, H);
    if (size == 0) {
        logLine("createStreamPSB: can not stream a picture of %lld x %lld pixels", (long long)W, (long long)H);
        s.fail(EFBIG);
        return false;
    }
    // The bytes not set below stay zero, and the empty section lengths rely on that.
    uint8_t h[kPSBDataStart] = {'8', 'B', 'P', 'S'};
    put(h + 4, 2, 2);    // version: the large-document variant
    put(h + 12, 3, 2);   // channels
    put(h + 14, uint64_t(H), 4);
    put(h + 18, uint64_t(W), 4);
    put(h + 22, 8, 2);   // bits per channel
    put(h + 24, 3, 2);   // RGB
    // Colour-mode data, image resources (4 bytes each) and layer information (8 bytes): all empty;
    // compression 0 (raw) closes the header.
    s.writeAt(0, h, sizeof h);
    s.presize(size);
    return s.ok();
}

bool fillStreamPSB(QDStream& s, int64_t W, int64_t H, int64_t x, int64_t y, int64_t w, int64_t h, uint8_t red,
                   uint8_t green, uint8_t blue) {
    QDClip c = QDClipRect(W, H, x, y, w, h);
    if (c.isEmpty()) return s.ok();
    const uint8_t colour[3] = {red, green, blue};
    std::vector<uint8_t> row;
    for (int plane = 0; plane < 3 && s.ok(); ++plane) {
        // At W = 1000 a write takes 1048 rows; a row wider than a megabyte still gives 1, or the
        // loop would not advance.
        if (c.width() == W) {
            // Whole rows are contiguous within a plane: write up to a megabyte at a time.
            const int64_t perWrite = std::max<int64_t>(1, (int64_t(1) << 20) / W);
            for (int64_t yy = c.y0; yy < c.y1 && s.ok(); yy += perWrite) {
                const int64_t n = std::min(perWrite, c.y1 - yy);
                row.assign(size_t(n * W), colour[plane]);
                s.writeAt(planeOffset(W, H, plane, 0, yy), row.data(), row.size());
            }
            continue;
        }
        row.assign(size_t(c.width()), colour[plane]);
        for (int64_t yy = c.y0; yy < c.y1 && s.ok(); ++yy)
            s.writeAt(planeOffset(W, H, plane, c.x0, yy), row.data(), row.size());
    }
    return s.ok();
}

bool drawStreamPSB(QDStream& s, int64_t W, int64_t H, int64_t x, int64_t y, const Picture& bitmap) {
    QDClip c = QDClipRect(W, H, x, y, bitmap.width(), bitmap.height());
    if (c.isEmpty()) return s.ok();
    // Columns cut off at the left edge: x = -5 gives 5.
    const int64_t skipX = c.x0 - x;
    std::vector<uint8_t> row(size_t(c.width()));
    // Plane by plane, so each plane is one forward sweep through the file. Alpha is not written.
    for (int plane = 0; plane < 3 && s.ok(); ++plane) {
        for (int64_t yy = c.y0; yy < c.y1 && s.ok(); ++yy) {
            // Source pixels are four bytes with alpha first, hence the 1 before the plane number.
            const uint8_t* src = bitmap.row(int(yy - y)) + size_t(skipX) * 4 + 1 + plane;
            for (int64_t i = 0; i < c.width(); ++i) row[size_t(i)] = src[4 * i];
            s.writeAt(planeOffset(W, H, plane, c.x0, yy), row.data(), row.size());
        }
    }
    return s.ok();
}

bool drawStreamPSBRGB(QDStream& s, int64_t W, int64_t H, int64_t x, int64_t y, int64_t w, int64_t h,
                      const uint8_t* rgb, size_t rowBytes) {
    QDClip c = QDClipRect(W, H, x, y, w, h);
    if (c.isEmpty()) return s.ok();
    // rowBytes is the source's stride and may exceed 3 * w. With x = -4 and y = -2 this skips two
    // strides and 12 bytes.
    const uint8_t* first = rgb + size_t(c.y0 - y) * rowBytes + size_t(c.x0 - x) * 3;
    // Whole picture rows are one run of each plane: one write a plane.
    const bool wholeRows = c.width() == W;
    // Holds one plane of the whole clipped area for full rows, otherwise a single row that is
    // reused.
    std::vector<uint8_t> plane(size_t(c.width()) * size_t(wholeRows ? c.height() : 1));
    for (int p = 0; p < 3 && s.ok(); ++p) {
        for (int64_t yy = c.y0; yy < c.y1 && s.ok(); ++yy) {
            const uint8_t* src = first + size_t(yy - c.y0) * rowBytes + p;
            uint8_t* dst = plane.data() + (wholeRows ? size_t(yy - c.y0) * size_t(W) : 0);
            for (int64_t i = 0; i < c.width(); ++i) dst[i] = src[3 * i];
            if (!wholeRows) s.writeAt(planeOffset(W, H, p, c.x0, yy), plane.data(), plane.size());
        }
        if (wholeRows) s.writeAt(planeOffset(W, H, p, 0, c.y0), plane.data(), plane.size());
    }
    return s.ok();
}

} // namespace tl
