#include "engine/writers/QDStreamJPEG.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/foundation/Log.h"
#include "platform/foundation/Parallel.h"
#include "platform/imageio/JpegSupport.h"

namespace tl {

namespace {

// jpeg_set_defaults samples the chroma of an RGB picture 2 x 2: an MCU is 16 x 16 pixels.
constexpr int64_t kMCUSide = 16;
// The restart interval is a 16-bit field.
constexpr int64_t kMaxRestartInterval = 65535;

int qualityPercent(double quality) {
    if (quality < 0.0) return 75;  // libjpeg's own default
    return int(std::clamp<long>(std::lround(std::min(quality, 1.0) * 100.0), 1, 100));
}

// One strip's encode: the compressor's whole output, and where its entropy-coded data lies.
struct Strip {
    QDJPEGResult result = QDJPEGResult::written;
    std::string why;
    std::vector<uint8_t> bytes;
    size_t headerEnd = 0;  // just after the start-of-scan segment
    size_t sofAt = 0;      // the frame header's marker
    size_t sosAt = 0;      // the start-of-scan marker
};

struct StripEncoder {
    jpeg_compress_struct cinfo;
    JpegErrorTrap trap;
};

// Kept apart from the caller so that nothing it owns lives in the frame that longjmp leaves.
bool runStripEncode(StripEncoder& e, std::vector<JSAMPROW>& rows, int64_t W, int64_t n, int quality,
                    std::vector<uint8_t>& out) {
    jpeg_compress_struct& cinfo = e.cinfo;
    if (setjmp(e.trap.jump)) return false;
    jpeg_create_compress(&cinfo);
    setJpegVectorDestination(cinfo, out);
    cinfo.image_width = JDIMENSION(W);
    cinfo.image_height = JDIMENSION(n);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.optimize_coding = FALSE;  // every strip must code with the same tables
    cinfo.density_unit = 1;
    cinfo.X_density = 72;
    cinfo.Y_density = 72;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height)
        jpeg_write_scanlines(&cinfo, rows.data() + cinfo.next_scanline, cinfo.image_height - cinfo.next_scanline);
    jpeg_finish_compress(&cinfo);
    return true;
}

uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

// Finds the frame header and the end of the start-of-scan segment in our own encoder's output:
// SOI, then marker segments up to SOS; the entropy-coded data runs from there to the final EOI.
bool locateScan(Strip& s) {
    const std::vector<uint8_t>& b = s.bytes;
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8 || b[b.size() - 2] != 0xFF || b[b.size() - 1] != 0xD9)
        return false;
    for (size_t i = 2; i + 4 <= b.size();) {
        if (b[i] != 0xFF) return false;
        const uint8_t m = b[i + 1];
        const size_t end = i + 2 + be16(&b[i + 2]);
        if (end > b.size() - 2) return false;
        if (m == 0xC0) s.sofAt = i;
        if (m == 0xDA) {
            s.sosAt = i;
            s.headerEnd = end;
            return s.sofAt != 0;
        }
        i = end;
    }
    return false;
}

void encodeStrip(const QDJPEGRowReader& read, int64_t W, int64_t y, int64_t n, int quality, Strip& s) {
    const size_t rowBytes = size_t(W) * 3;
    std::vector<uint8_t> rgb;
    std::vector<JSAMPROW> rows(static_cast<size_t>(n));
    try {
        rgb.resize(size_t(n) * rowBytes);
        s.bytes.reserve(rgb.size() / 4);
    } catch (const std::bad_alloc&) {
        s.result = QDJPEGResult::failed;
        s.why = "out of memory";
        return;
    }
    if (!read(y, n, rgb.data())) {
        s.result = QDJPEGResult::readFailed;
        return;
    }
    for (int64_t k = 0; k < n; ++k) rows[size_t(k)] = rgb.data() + size_t(k) * rowBytes;
    auto e = std::make_unique<StripEncoder>();
    trapJpegErrors(e->cinfo, e->trap);
    const bool ok = runStripEncode(*e, rows, W, n, quality, s.bytes);
    jpeg_destroy_compress(&e->cinfo);
    if (!ok) {
        s.result = QDJPEGResult::failed;
        s.why = e->trap.message;
    } else if (!locateScan(s)) {
        s.result = QDJPEGResult::failed;
        s.why = "the encoder's output has no scan";
    }
}

} // namespace

QDJPEGStripLayout QDJPEGStrips(int64_t W, int64_t H, size_t stripBytes) {
    QDJPEGStripLayout l;
    if (W <= 0 || H <= 0) return l;
    const int64_t mcusPerRow = (W + kMCUSide - 1) / kMCUSide;
    const int64_t mcuRowBytes = W * 3 * kMCUSide;
    const int64_t wanted = std::max<int64_t>(1, int64_t(std::min<size_t>(stripBytes, size_t(1) << 40)) / mcuRowBytes);
    // Never more rows than the picture has, so that a small picture's interval counts its own MCUs.
    const int64_t pictureMCURows = (H + kMCUSide - 1) / kMCUSide;
    const int64_t mcuRows =
        std::clamp<int64_t>(std::min(wanted, pictureMCURows), 1, std::max<int64_t>(1, kMaxRestartInterval / mcusPerRow));
    l.stripRows = mcuRows * kMCUSide;
    l.strips = (H + l.stripRows - 1) / l.stripRows;
    l.mcusPerStrip = uint32_t(mcuRows * mcusPerRow);
    return l;
}

QDJPEGResult QDWriteJPEGFromRows(const QDJPEGRowReader& read, int64_t W, int64_t H, double quality,
                                 AtomicFileWriter& out, const std::atomic<bool>* stop, std::string* why,
                                 size_t stripBytes) {
    auto finish = [&](QDJPEGResult r, const std::string& message = {}) {
        if (r != QDJPEGResult::written) out.markFailed();
        if (why) *why = message;
        return r;
    };
    if (W <= 0 || H <= 0 || W > kQDJPEGMaxSide || H > kQDJPEGMaxSide)
        return finish(QDJPEGResult::failed, "a JPEG can not be " + std::to_string(W) + " x " + std::to_string(H) + " pixels");
    const QDJPEGStripLayout layout = QDJPEGStrips(W, H, stripBytes);
    if (layout.mcusPerStrip > uint32_t(kMaxRestartInterval))
        return finish(QDJPEGResult::failed, "a row of MCUs is longer than a restart interval");
    const int quality100 = qualityPercent(quality);

    QDJPEGResult result = QDJPEGResult::written;
    std::string message;
    size_t consumed = 0;
    // The first strip that failed: the ones after it need not be made. (Those before it still are.)
    std::atomic<size_t> firstFailed{~size_t(0)};
    // Enough strips in flight to keep every thread busy while the writer catches up; each holds only
    // its compressed bytes once made.
    const size_t inFlight = 2 * parallelConcurrency() + 1;
    orderedPipeline<Strip>(
        size_t(layout.strips), inFlight,
        [&](size_t i) {
            Strip s;
            if (i > firstFailed.load() || (stop && stop->load())) {
                s.result = QDJPEGResult::stopped;
                return s;
            }
            const int64_t y = int64_t(i) * layout.stripRows;
            encodeStrip(read, W, y, std::min(layout.stripRows, H - y), quality100, s);
            if (s.result != QDJPEGResult::written) {
                size_t seen = firstFailed.load();
                while (i < seen && !firstFailed.compare_exchange_weak(seen, i)) {
                }
            }
            return s;
        },
        [&](size_t i, Strip& s) {
            // Polled here too, so that a stop raised while later strips were already being made holds.
            if (stop && stop->load()) s.result = QDJPEGResult::stopped;
            if (s.result != QDJPEGResult::written) {
                result = s.result;
                message = s.why;
                return false;
            }
            const uint8_t* b = s.bytes.data();
            const size_t entropyEnd = s.bytes.size() - 2;  // the strip's own EOI is left out
            if (i == 0) {
                // The first strip's headers, describing the whole picture and its restart interval.
                std::vector<uint8_t> header(b, b + s.headerEnd);
                const size_t heightAt = s.sofAt + 5;
                header[heightAt] = uint8_t(H >> 8);
                header[heightAt + 1] = uint8_t(H);
                const uint8_t dri[6] = {0xFF, 0xDD, 0x00, 0x04, uint8_t(layout.mcusPerStrip >> 8),
                                        uint8_t(layout.mcusPerStrip)};
                header.insert(header.begin() + std::ptrdiff_t(s.sosAt), dri, dri + 6);
                out.write(header);
            } else {
                const uint8_t rst[2] = {0xFF, uint8_t(0xD0 + (i - 1) % 8)};
                out.write(rst, 2);
            }
            out.write(b + s.headerEnd, entropyEnd - s.headerEnd);
            ++consumed;
            return !out.failed();
        });
    if (consumed == size_t(layout.strips)) {
        const uint8_t eoi[2] = {0xFF, 0xD9};
        out.write(eoi, 2);
    } else if (result == QDJPEGResult::written) {
        result = QDJPEGResult::failed;  // the output refused a write
        message = "the file could not be written";
    }
    if (result == QDJPEGResult::written && out.failed()) {
        result = QDJPEGResult::failed;
        message = "the file could not be written";
    }
    return finish(result, message);
}

bool QDWriteJPEGFromStreamRAW(QDStream& raw, int64_t W, int64_t H, double quality, AtomicFileWriter& out,
                              const std::atomic<bool>* stop) {
    if (W <= 0 || H <= 0 || W > kQDJPEGMaxSide || H > kQDJPEGMaxSide) {
        logLine("QDWriteJPEGFromStreamRAW: a JPEG can not be %lld x %lld pixels", (long long)W, (long long)H);
        out.markFailed();
        return false;
    }
    if (!raw.flush()) {
        logLine("QDWriteJPEGFromStreamRAW: the temporary picture could not be written (%s)",
                std::strerror(raw.errorCode()));
        out.markFailed();
        return false;
    }
    // After the flush the stream reads with plain preads, safe from every strip's thread.
    const uint64_t rowBytes = uint64_t(W) * 3;
    const QDJPEGRowReader read = [&](int64_t y, int64_t n, uint8_t* rgb) {
        return raw.readAt(uint64_t(y) * rowBytes, rgb, size_t(n) * rowBytes);
    };
    std::string why;
    switch (QDWriteJPEGFromRows(read, W, H, quality, out, stop, &why)) {
        case QDJPEGResult::written: return true;
        case QDJPEGResult::stopped: return false;
        case QDJPEGResult::readFailed:
            logLine("QDWriteJPEGFromStreamRAW: the temporary picture could not be read (%s)",
                    std::strerror(raw.errorCode()));
            return false;
        case QDJPEGResult::failed: break;
    }
    logLine("QDWriteJPEGFromStreamRAW: the JPEG could not be written (%s)", why.c_str());
    return false;
}

} // namespace tl
