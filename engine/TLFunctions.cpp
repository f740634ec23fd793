/*
 * Converts decoded bitmaps into pictures of four bytes per pixel, in the order A, R, G, B, and
 * works on that layout from then on. Loading goes from a decoder through ensureARGBImageRep, which
 * checks the bitmap's stated layout against its data before touching a pixel. Scaling and cropping
 * describe source and target as ImageBuffers and share scaleWithTwoStageRule. The colour
 * operations change a picture in place, using byte offsets 1 to 3 for the colours.
 */
#include "engine/TLFunctions.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "platform/foundation/Log.h"
#include "platform/graphics/VectorImage.h"

namespace tl {

// shiftColorsRGBA reads this on each call, and a value below 5 selects its other table
// arrangement.
std::atomic<int> qdOSVersion{5};

int testOSWithColor() {
    // The older table layout belongs to systems this program never runs on.
    return 5;
}

// The bitmap is returned unconverted; ensureARGBImage turns it into a picture and passes a nullptr
// from here through.
BitmapRepPtr openImageFile(const std::string& path) {
    auto rep = decodeImageFile(path);
    if (!rep) {
        logLine("openImageFile: can not open file %s", path.c_str());
        return nullptr;
    }
    return rep;
}

// All layout checks come before the output is allocated, because the copy loops below index the
// planes without any checks of their own.
PicturePtr ensureARGBImageRep(const BitmapRep& rep) {
    const int w = rep.pixelsWide, h = rep.pixelsHigh;
    if (!Picture::sizeIsSane(w, h) || rep.bitsPerSample != 8 || rep.samplesPerPixel < 1 ||
        rep.samplesPerPixel > 4 || rep.planes.empty()) {
        logLine("ensureARGBImageRep: unsupported bitmap %dx%d, %d samples of %d bits", w, h, rep.samplesPerPixel,
                rep.bitsPerSample);
        return nullptr;
    }
    const int spp = rep.samplesPerPixel;
    // With a single sample there is only one plane either way, so such a bitmap is read as
    // interleaved.
    const bool planar = rep.planar && spp > 1;
    // A planar bitmap has one byte per pixel in each plane. Otherwise the stated pixel size
    // counts, which may exceed the sample count when pixels are padded; without one the samples
    // are taken as tightly packed.
    const int bytesPerPixel = planar ? 1 : (rep.bitsPerPixel > 0 ? rep.bitsPerPixel / 8 : spp);
    const size_t needRow = size_t(w) * size_t(bytesPerPixel);
    if (bytesPerPixel < (planar ? 1 : spp) || rep.bytesPerRow < needRow ||
        rep.planes.size() < size_t(planar ? spp : 1)) {
        logLine("ensureARGBImageRep: inconsistent bitmap layout");
        return nullptr;
    }
    // The last row needs only its pixels, not its padding. For 10 x 3 RGB pixels with 32 bytes per
    // row this is 32 x 2 + 30 = 94 bytes, not 96.
    const size_t needBytes = rep.bytesPerRow * size_t(h - 1) + needRow;
    for (int i = 0; i < (planar ? spp : 1); ++i)
        if (rep.planes[size_t(i)].size() < needBytes) {
            logLine("ensureARGBImageRep: bitmap data too short");
            return nullptr;
        }

    auto out = Picture::make(w, h);
    if (!out) return nullptr;

    // Three samples in three or four bytes get direct loops; all other layouts go through the
    // sample lambda further down.
    if (!planar && spp == 3 && bytesPerPixel == 3) {
        for (int y = 0; y < h; ++y) {
            const uint8_t* s = rep.plane(0) + size_t(y) * rep.bytesPerRow;
            uint8_t* d = out->row(y);
            for (int x = 0; x < w; ++x, s += 3, d += 4) {
                d[0] = 255;
                d[1] = s[0];
                d[2] = s[1];
                d[3] = s[2];
            }
        }
    } else if (!planar && spp == 3 && bytesPerPixel == 4) {
        // Colour in 32-bit pixels: keep the order when the filler leads, else rotate it into front.
        // The filler carries no meaning, so the picture comes out opaque.
        const bool fillerFirst = rep.alphaFirst;
        for (int y = 0; y < h; ++y) {
            const uint8_t* s = rep.plane(0) + size_t(y) * rep.bytesPerRow;
            uint8_t* d = out->row(y);
            for (int x = 0; x < w; ++x, s += 4, d += 4) {
                d[0] = 255;
                if (fillerFirst) {
                    d[1] = s[1];
                    d[2] = s[2];
                    d[3] = s[3];
                } else {
                    d[1] = s[0];
                    d[2] = s[1];
                    d[3] = s[2];
                }
            }
        }
    } else {
        const size_t step = planar ? 1 : size_t(bytesPerPixel);
        const bool alpha = rep.hasAlpha && spp >= 2;
        // For RGBA the alpha index is 3 and the colours start at 0; for ARGB it is 0 and they
        // start at 1. An index of -1 makes every pixel opaque.
        const int alphaIndex = alpha ? (rep.alphaFirst ? 0 : spp - 1) : -1;
        const int firstColour = (alpha && rep.alphaFirst) ? 1 : 0;
        // Four samples without alpha give three colours and the fourth is ignored. Grey with alpha
        // gives one colour.
        const int colours = std::min(alpha ? spp - 1 : spp, 3);
        auto sample = [&](int channel, int x, int y) -> uint8_t {
            // In planar data the channel picks the plane; in interleaved data it is an offset
            // within the pixel.
            if (planar) return rep.plane(channel)[size_t(y) * rep.bytesPerRow + size_t(x)];
            return rep.plane(0)[size_t(y) * rep.bytesPerRow + size_t(x) * step + size_t(channel)];
        };
        for (int y = 0; y < h; ++y) {
            uint8_t* d = out->row(y);
            for (int x = 0; x < w; ++x, d += 4) {
                d[0] = alphaIndex >= 0 ? sample(alphaIndex, x, y) : 255;
                uint8_t c[3] = {0, 0, 0};
                for (int i = 0; i < colours; ++i) c[i] = sample(firstColour + i, x, y);
                // Grey goes into all three colours.
                if (colours == 1) c[1] = c[2] = c[0];
                d[1] = c[0];
                d[2] = c[1];
                d[3] = c[2];
            }
        }
    }
    out->setAlpha(false);
    return out;
}

PicturePtr ensureARGBImage(const BitmapRepRef& rep) {
    if (!rep) return nullptr;
    return ensureARGBImageRep(*rep);
}

// Nothing here tests that the data is JPEG; whatever decodeImageData can decode is converted.
PicturePtr makeARGBImageFromJpegData(const uint8_t* data, size_t size) {
    if (!data || size == 0) return nullptr;
    auto rep = decodeImageData(data, size);
    if (!rep) return nullptr;
    return ensureARGBImageRep(*rep);
}

PicturePtr makeARGBImageFromJpegData(const Bytes& data) { return makeARGBImageFromJpegData(data.data(), data.size()); }

// Both steps stretch to their target's exact size. A 2000 x 1500 source bound for 100 x 75 is
// squeezed into the 160 x 160 square first and gets its proportions back in the second step, while
// a 120 x 120 target is scaled directly.
long scaleWithTwoStageRule(const ImageBuffer& src, const ImageBuffer& dst, bool sourceAllowsTwoSteps,
                           ScaleQuality quality) {
    if (scaleTakesTwoSteps(long(dst.width), long(dst.height), sourceAllowsTwoSteps)) {
        // A tiny target straight from a big picture loses its detail to aliasing; an intermediate
        // of fixed size keeps the cost and the look the same for every source.
        std::unique_ptr<uint8_t[]> mid(new (std::nothrow) uint8_t[160 * 160 * 4]);
        // The allocation does not throw, so running out of memory is reported like any other
        // scaler code.
        if (!mid) return kImageMemoryAllocationError;
        // 640 is the row length, 160 pixels of 4 bytes.
        ImageBuffer midBuf{mid.get(), 160, 160, 640};
        long code = scaleARGB8888(src, midBuf, quality);
        // After a failed first step the intermediate has no usable content, so dst is left alone.
        if (code != kImageNoError) return code;
        return scaleARGB8888(midBuf, dst, quality);
    }
    return scaleARGB8888(src, dst, quality);
}

PicturePtr scaledNSImage(const Picture& image, int width, int height) {
    auto out = Picture::make(width, height);
    if (!out || image.isEmpty()) {
        logLine("EpegWrapper: unable to create image");
        return nullptr;
    }
    long code = scaleWithTwoStageRule(image.buffer(), out->buffer(), twoStageSourceTest(image.width(), image.height()));
    if (code != kImageNoError) logLine("vImageScale_ARGB8888 exited with code %ld", code);
    return out;
}

PicturePtr croppedAndScaledNSImage(const Picture& image, int width, int height, const Rect& rect) {
    // Origin and size are rounded separately, and everything after this works in whole pixels.
    long x = roundHalfAway(rect.origin.x), y = roundHalfAway(rect.origin.y);
    long w = roundHalfAway(rect.size.width), h = roundHalfAway(rect.size.height);
    // Bitmap rows count from the top; the rectangle's origin is at the bottom.
    long top = long(image.height()) - h - y;
    // With x = -5 and w = 20 the columns left are 0 to 14. What remains is stretched over the full
    // width and height asked for.
    long left = std::max(0L, x), right = std::min(long(image.width()), x + w);
    long first = std::max(0L, top), last = std::min(long(image.height()), top + h);
    auto out = Picture::make(width, height);
    if (!out || image.isEmpty()) {
        logLine("EpegWrapper: unable to create image");
        return nullptr;
    }
    // This must precede the buffer below, whose unsigned sizes would turn a negative difference
    // into a huge one.
    if (right <= left || last <= first) {
        logLine("croppedAndScaledNSImage: rectangle {{%ld, %ld}, {%ld, %ld}} lies outside the picture", x, y, w, h);
        return nullptr;
    }
    // The source is a window into the picture without a copy: it starts at the first wanted pixel
    // and keeps the whole picture's row length, so each step down lands in the same column. The
    // cast only fits the buffer's pointer type, as the buffer serves as the scaler's source.
    ImageBuffer src{const_cast<uint8_t*>(image.row(int(first))) + size_t(left) * 4, size_t(last - first),
                    size_t(right - left), image.rowBytes()};
    long code = scaleWithTwoStageRule(src, out->buffer(), twoStageSourceTest(image.width(), image.height()));
    if (code != kImageNoError) logLine("vImageScale_ARGB8888 exited with code %ld", code);
    return out;
}

void drawRepOverRep(Picture& destination, const Picture& overlay) {
    const long dw = destination.width(), dh = destination.height();
    // Integer division drops the fraction. On a 640 x 480 destination with an overlay 50 high,
    // left is 12 and top is 480 - 50 - 9 = 421.
    const long left = (2 * dw) / 100;
    const long top = dh - overlay.height() - (2 * dh) / 100;
    // Only the part of the overlay that lands inside the destination is drawn.
    long ox0 = std::max(0L, -left), oy0 = std::max(0L, -top);
    long ox1 = std::min(long(overlay.width()), dw - left), oy1 = std::min(long(overlay.height()), dh - top);
    if (ox1 <= ox0 || oy1 <= oy0) return;
    ImageBuffer top_{const_cast<uint8_t*>(overlay.row(int(oy0))) + size_t(ox0) * 4, size_t(oy1 - oy0),
                     size_t(ox1 - ox0), overlay.rowBytes()};
    ImageBuffer region{destination.row(int(top + oy0)) + size_t(left + ox0) * 4, size_t(oy1 - oy0),
                       size_t(ox1 - ox0), destination.rowBytes()};
    // The region is both the lower layer and the output, so pixels outside it are not touched.
    alphaBlendARGB8888(top_, region, region);
}

std::string timeByWords(const TimePair& time) {
    // A time without a scale is no time at all; read it as zero instead of dividing by it.
    float s = time.timeScale == 0 ? 0.0f : float(time.timeValue) / float(time.timeScale);
    const bool positive = s > 0;
    float a = positive ? s : -s;
    auto trunc = [](float v) -> long long {
        // Converting a float beyond the range of long long is undefined, so such values, and NaN,
        // become the largest long long instead.
        if (!(v < 9.2e18f)) return std::numeric_limits<long long>::max();
        return (long long)v;
    };
    // The remainder keeps the hours within an int however long the time is.
    int hours = int(trunc(a / 3600.0f) % 1000000);
    int minutes = int(trunc(a / 60.0f) % 60);
    int seconds = int(trunc(a) % 60);
    // 3.757 s holds 93 whole frames, and 93 % 25 leaves 18.
    int frames = int(trunc(a * 25.0f) % 25);
    char value[32];
    if (positive) {
        std::snprintf(value, sizeof value, "%" PRId64, time.timeValue);
    } else {
        // Negating the most negative value would overflow; print its magnitude through unsigned.
        uint64_t mag = time.timeValue < 0 ? uint64_t(0) - uint64_t(time.timeValue) : uint64_t(time.timeValue);
        if (time.timeValue > 0)
            std::snprintf(value, sizeof value, "-%" PRIu64, mag);
        else
            std::snprintf(value, sizeof value, "%" PRIu64, mag);
    }
    const char* sign = positive ? "" : "-";
    // The negative forms print "-" before the negated value, so a positive value there reads "--".
    const char* vsign = positive ? "" : "-";
    char buf[128];
    // Leading units that are zero are left out, so the first non-zero one decides the form.
    if (hours > 0)
        std::snprintf(buf, sizeof buf, "%s%02i:%02i:%02i.%02i (%s%s)", sign, hours, minutes, seconds, frames, vsign,
                      value);
    else if (minutes > 0)
        std::snprintf(buf, sizeof buf, "%s%02i:%02i.%02i (%s%s)", sign, minutes, seconds, frames, vsign, value);
    else if (seconds > 0)
        std::snprintf(buf, sizeof buf, "%s%02i.%02i (%s%s)", sign, seconds, frames, vsign, value);
    else
        std::snprintf(buf, sizeof buf, "%s.%02i (%s%s)", sign, frames, vsign, value);
    return buf;
}

// Squaring gives bright pixels more weight than a plain average would: the bytes 0 and 255 give
// 180, not 127. The root is cut to a whole number, not rounded. Without pixels the result is
// opaque black.
void meanPicColor(const uint8_t* pixels, long n, uint8_t out[4]) {
    out[0] = 255;
    if (n <= 0 || !pixels) {
        out[1] = out[2] = out[3] = 0;
        return;
    }
    float sum[3] = {0, 0, 0};
    for (long i = 0; i < n; ++i) {
        // Byte 0 is the alpha and takes no part in the mean.
        const uint8_t* p = pixels + i * 4;
        sum[0] += float(p[1]) * float(p[1]);
        sum[1] += float(p[2]) * float(p[2]);
        sum[2] += float(p[3]) * float(p[3]);
    }
    for (int c = 0; c < 3; ++c) {
        float v = std::sqrt(sum[c] / float(n));
        out[c + 1] = v > 255.0f ? 255 : uint8_t(v);
    }
}

// Each colour channel gets one constant shift, put into a table so that the pixel pass is only a
// lookup. Target 200, mean 150 and factor 0.5 give a shift of 25.
void shiftColorsRGBA(Picture& image, const uint8_t target[4], const uint8_t mean[4], float factor) {
    uint8_t tables[3][256];
    for (int c = 0; c < 3; ++c) {
        int shift = int((float(int(target[c + 1]) - int(mean[c + 1]))) * factor);
        // Clamping keeps the ends from wrapping round: with a shift of 25, the byte 240 becomes
        // 255 and not 9.
        for (int i = 0; i < 256; ++i) tables[c][i] = uint8_t(std::clamp(i + shift, 0, 255));
    }
    ImageBuffer buf = image.buffer();
    if (qdOSVersion.load() < 5) {
        // The older lookup routine expected its tables one position further on.
        tableLookUpARGB8888(buf, buf, tables[2], tables[1], tables[0], nullptr);
    } else {
        // The picture is both source and target, and the alpha position gets no table.
        tableLookUpARGB8888(buf, buf, nullptr, tables[0], tables[1], tables[2]);
    }
}

PictureRef thumbnailFrom(PictureRef held, const std::shared_ptr<const Bytes>& jpeg) {
    // A picture already at hand wins over decoding. One decoded here is not stored in the record,
    // so the next call without a held picture decodes again.
    if (held) return held;
    if (!jpeg || jpeg->empty()) return nullptr;
    return makeARGBImageFromJpegData(*jpeg);
}

int blendingAlpha(float blending) {
    // Both ends are settled before the rounding, so lround sees only values between 0 and 1 times
    // 255. A blending of 0.5 gives 127.5 and so 128.
    if (!(blending > 0.0f)) return 0;  // also NaN
    if (blending >= 1.0f) return 255;
    return int(std::lround(blending * 255.0f));
}

void blendImagesRGBA(Picture& destination, const Picture& source, int alpha) {
    if (destination.isEmpty() || source.isEmpty()) return;
    // The blend works pixel by pixel and needs two layers of one size, so the source is first
    // stretched into a picture as large as the destination.
    Picture work(destination.width(), destination.height());
    long code = scaleARGB8888(source.buffer(), work.buffer());
    if (code != kImageNoError) logLine("vImageScale_ARGB8888 exited with code %ld", code);
    ImageBuffer dest = destination.buffer();
    // Only the low eight bits of alpha count, which is why callers pass a byte as blendingAlpha
    // makes it. The destination is the lower layer and the output at once.
    premultipliedConstAlphaBlendARGB8888(work.buffer(), uint8_t(alpha & 0xff), dest, dest);
}

} // namespace tl
