/*
 * Opens a JPEG from a file or memory, and hands out its pixels at a chosen smaller size and
 * colourspace or encodes them again as a JPEG. Opening reads just the header and keeps the
 * compressed bytes; the first request for pixels or for an encode decodes them at a reduced DCT
 * scale, resamples to the exact size and caches the result in the image. The size and colourspace
 * setters drop that cache when it no longer fits. Errors inside libjpeg come back through setjmp
 * in the two run functions, whose buffers live in job structs owned by their callers.
 */
#include "epeg/Epeg.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/graphics/Picture.h"
#include "platform/imageio/JpegSupport.h"

namespace {

// The sample layout the decoder works in before the caller's colourspace is made.
enum class Working { Grey, YCbCr, RGB, CMYK };

int channelsOf(Working w) {
    switch (w) {
    case Working::Grey: return 1;
    case Working::CMYK: return 4;
    default: return 3;
    }
}

// The default covers the three layouts with an alpha byte and CMYK.
int bytesPerPixel(Epeg_Colorspace c) {
    switch (c) {
    case EPEG_GRAY8: return 1;
    case EPEG_YUV8:
    case EPEG_RGB8:
    case EPEG_BGR8: return 3;
    default: return 4;
    }
}

// readWholeFile refuses anything larger before it allocates the buffer.
constexpr uint64_t kMaxFileBytes = uint64_t(1) << 32;

} // namespace

// The handle behind the C interface. It keeps the compressed bytes for its whole life, because a
// change of size or colourspace may require decoding them again.
struct Epeg_Image {
    std::vector<uint8_t> bytes;
    // Size from the file header; epeg_decode_size_set uses it as the upper limit for wantW and
    // wantH.
    int fullW = 0, fullH = 0;
    J_COLOR_SPACE fileSpace = JCS_UNKNOWN;
    int wantW = 0, wantH = 0;
    Epeg_Colorspace colorspace = EPEG_RGB8;
    int quality = 75;
    // The caller's variables, not owned. epeg_encode writes through them, so they have to stay
    // valid until the last encode.
    unsigned char** outData = nullptr;
    int* outSize = nullptr;

    // The decoded pixels at wantW x wantH in `working` layout, valid while `decoded`.
    bool decoded = false;
    // Layout of the cached pixels, which can differ from `colorspace`: a picture wanted as BGR is
    // cached as RGB and swapped on the way out.
    Working working = Working::RGB;
    std::vector<uint8_t> pixels;
    // Text of the last failure, cleared at the start of epeg_pixels_get and epeg_encode.
    std::string error;
};

namespace {

using tl::JpegErrorTrap;

// State of one decode, kept outside runDecode so that a longjmp neither skips the destructors of
// its vectors nor loses values written after setjmp. The data pointer is borrowed from the vector
// passed to decode.
struct DecodeJob {
    const uint8_t* data = nullptr;
    size_t size = 0;
    jpeg_decompress_struct cinfo;
    JpegErrorTrap trap;
    jpeg_progress_mgr progress;
    // Set by the caller before decoding:
    int scaleNum = 8;
    Working working = Working::RGB;
    bool headerOnly = false;
    // Results:
    int width = 0, height = 0;
    J_COLOR_SPACE fileSpace = JCS_UNKNOWN;
    std::vector<uint8_t> pixels;  // width x height in `working` layout
    // One decoded line of a CMYK file, used when RGB is wanted.
    std::vector<uint8_t> cmykRow;
};

bool fileSpaceKnown(J_COLOR_SPACE s) {
    return s == JCS_GRAYSCALE || s == JCS_YCbCr || s == JCS_RGB || s == JCS_CMYK || s == JCS_YCCK;
}

// Holds the setjmp; everything it fills lives in the job.
bool runDecode(DecodeJob& job) {
    jpeg_decompress_struct& cinfo = job.cinfo;
    // Control comes back here with a non-zero value when libjpeg reports a fatal error, so this
    // has to run before the first libjpeg call. Keep objects with destructors out of this
    // function: the jump would skip them.
    if (setjmp(job.trap.jump)) return false;
    jpeg_create_decompress(&cinfo);
    tl::limitJpegScans(cinfo, job.progress);
    tl::setJpegMemorySource(cinfo, job.data, job.size);
    jpeg_read_header(&cinfo, TRUE);
    if (job.trap.dataBroken()) return false;
    if (!tl::limitJpegToData(cinfo, job.data, job.size, job.trap)) return false;
    job.width = int(cinfo.image_width);
    job.height = int(cinfo.image_height);
    job.fileSpace = cinfo.jpeg_color_space;
    // Enough for opening a file: size and colour space are known, and no pixel has been decoded.
    if (job.headerOnly) return true;

    const bool cmykFile = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    // Files with an Adobe marker store their CMYK inks inverted, 255 meaning no ink.
    const bool invertedInks = cinfo.saw_Adobe_marker;
    bool convertCMYK = false;  // decode CMYK, keep RGB
    switch (job.working) {
    case Working::Grey: cinfo.out_color_space = JCS_GRAYSCALE; break;
    case Working::YCbCr: cinfo.out_color_space = JCS_YCbCr; break;
    case Working::CMYK: cinfo.out_color_space = JCS_CMYK; break;
    case Working::RGB:
        // libjpeg does not turn CMYK or YCCK into RGB itself, so such files are decoded to CMYK
        // and converted line by line below.
        cinfo.out_color_space = cmykFile ? JCS_CMYK : JCS_RGB;
        convertCMYK = cmykFile;
        break;
    }
    // Scaling by eighths happens inside the inverse DCT: a 1000 pixel wide file with scaleNum 3
    // comes out 375 wide. It has to be set before jpeg_start_decompress, which fixes the output
    // size.
    cinfo.scale_num = unsigned(job.scaleNum);
    cinfo.scale_denom = 8;
    jpeg_start_decompress(&cinfo);
    if (job.trap.dataBroken()) return false;
    job.width = int(cinfo.output_width);
    job.height = int(cinfo.output_height);
    const int channels = channelsOf(job.working);
    // Lines are decoded straight into job.pixels, so a different component count would write past
    // the row. The CMYK detour is exempt because its lines go to cmykRow, which has four bytes a
    // pixel.
    if (!convertCMYK && cinfo.output_components != channels) return false;
    const size_t rowBytes = size_t(job.width) * size_t(channels);
    job.pixels.assign(rowBytes * size_t(job.height), 0);
    if (convertCMYK) job.cmykRow.assign(size_t(job.width) * 4, 0);
    while (cinfo.output_scanline < cinfo.output_height) {
        uint8_t* out = job.pixels.data() + size_t(cinfo.output_scanline) * rowBytes;
        JSAMPROW row = convertCMYK ? job.cmykRow.data() : out;
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) return false;
        if (convertCMYK) tl::cmykRowToRGB(job.cmykRow.data(), out, size_t(job.width), invertedInks);
        // libjpeg pads a file that ends early with grey; that is not the file's picture.
        if (job.trap.dataBroken()) return false;
    }
    if (job.working == Working::CMYK && invertedInks) {
        // The RGB path does not come here; it passes the inversion on to cmykRowToRGB instead.
        for (uint8_t& v : job.pixels) v = uint8_t(255 - v);  // hand out ink amounts
    }
    return true;
}

// Decodes into job; false with the reason in `why`.
bool decode(DecodeJob& job, const std::vector<uint8_t>& bytes, std::string& why) {
    job.data = bytes.data();
    job.size = bytes.size();
    // Zeroed so that jpeg_destroy_decompress finds nothing to release if creation itself fails.
    // This must precede trapJpegErrors, whose settings in cinfo it would otherwise wipe out.
    std::memset(&job.cinfo, 0, sizeof job.cinfo);
    tl::trapJpegErrors(job.cinfo, job.trap);
    const bool ok = runDecode(job);
    // Runs on success and failure alike, and also ends a decode that stopped after the header.
    jpeg_destroy_decompress(&job.cinfo);
    if (!ok) why = job.trap.prematureEnd ? std::string("premature end of JPEG data") : std::string(job.trap.message);
    // Reached when runDecode gave up by itself, for example on a wrong component count, without a
    // message from libjpeg.
    if (!ok && why.empty()) why = "unexpected JPEG layout";
    return ok;
}

// ------------------------------------------------------------ resampling

// Fixed-point weights of a tent filter along one axis; widened to the scale factor when
// shrinking so that every source pixel counts, plain linear interpolation when enlarging.
struct AxisWeights {
    // The taps of all target pixels lie end to end in `index` and `weight`; target i owns count[i]
    // of them from first[i] on.
    std::vector<int> first;    // per target pixel: index into taps
    std::vector<int> count;
    std::vector<int> index;    // source pixel of each tap
    std::vector<int> weight;   // sums to kOne per target pixel
};

// With 14 fraction bits the largest sum is 255 x 16384 = 4177920, far inside 32 bits.
constexpr int kShift = 14;
constexpr int kOne = 1 << kShift;

// Maps each target pixel's centre into the source and weighs the source pixels around it by
// distance. Going from 4 to 2 pixels, target 0 has its centre at 0.5 and support 2, so pixels -1
// to 2 weigh 0.25, 0.75, 0.75 and 0.25. Pixel -1 is folded into pixel 0, and the fixed weights
// become 8192, 6144 and 2048.
AxisWeights axisWeights(int srcLen, int dstLen) {
    AxisWeights a;
    a.first.resize(size_t(dstLen));
    a.count.resize(size_t(dstLen));
    const double scale = double(srcLen) / double(dstLen);
    const double support = std::max(1.0, scale);
    std::vector<double> w;
    std::vector<int> idx;
    for (int i = 0; i < dstLen; ++i) {
        const double centre = (i + 0.5) * scale - 0.5;
        const int lo = int(std::floor(centre - support)) + 1;
        const int hi = int(std::ceil(centre + support)) - 1;
        w.clear();
        idx.clear();
        double total = 0;
        for (int j = lo; j <= hi; ++j) {
            double v = 1.0 - std::fabs(j - centre) / support;
            if (v <= 0) continue;
            // Positions beyond the edge count as the edge pixel. Their weight is added to the tap
            // that pixel already has, so a source pixel appears once per target.
            const int clamped = std::clamp(j, 0, srcLen - 1);
            auto found = std::find(idx.begin(), idx.end(), clamped);
            if (found != idx.end()) {
                w[size_t(found - idx.begin())] += v;
            } else {
                idx.push_back(clamped);
                w.push_back(v);
            }
            total += v;
        }
        if (idx.empty()) {  // cannot happen with support >= 1, kept for safety
            idx.push_back(std::clamp(int(std::lround(centre)), 0, srcLen - 1));
            w.push_back(1.0);
            total = 1.0;
        }
        a.first[size_t(i)] = int(a.index.size());
        a.count[size_t(i)] = int(idx.size());
        int sum = 0;
        size_t largest = 0;
        for (size_t k = 0; k < idx.size(); ++k) {
            const int fixed = int(std::lround(w[k] / total * kOne));
            a.index.push_back(idx[k]);
            a.weight.push_back(fixed);
            sum += fixed;
            if (w[k] > w[largest]) largest = k;
        }
        // Rounding may miss kOne slightly: three equal weights would give 3 x 5461 = 16383. The
        // largest tap takes the difference, so an area of one colour keeps its exact value.
        a.weight[size_t(a.first[size_t(i)]) + largest] += kOne - sum;  // exact unit sum
    }
    return a;
}

// Adding half a unit before the shift rounds to nearest instead of down.
uint8_t toByte(int64_t acc) {
    const int64_t v = (acc + kOne / 2) >> kShift;
    return uint8_t(std::clamp<int64_t>(v, 0, 255));
}

// One row across: all channels of a pixel per tap, so each tap's index and weight are read once.
// The weights are at most kOne and sum to kOne, so 32 bits hold every sum.
template <int C>
void resampleRow(const uint8_t* in, uint8_t* out, int dw, const AxisWeights& hx) {
    for (int x = 0; x < dw; ++x) {
        const int f = hx.first[size_t(x)], n = hx.count[size_t(x)];
        const int* idx = hx.index.data() + f;
        const int* wgt = hx.weight.data() + f;
        int32_t acc[C] = {};
        for (int k = 0; k < n; ++k) {
            // A tap's index counts pixels, so it is multiplied by the channel count to reach the
            // bytes.
            const uint8_t* p = in + size_t(idx[k]) * C;
            for (int c = 0; c < C; ++c) acc[c] += wgt[k] * p[c];
        }
        for (int c = 0; c < C; ++c) out[size_t(x) * C + size_t(c)] = toByte(acc[c]);
    }
}

// Works in two passes: rows are first brought to the target width, then the columns of that
// intermediate picture to the target height. Both buffers are tightly packed, and dst must hold dw
// x dh x channels bytes.
void resample(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw, int dh, int channels) {
    if (sw == dw && sh == dh) {
        std::memcpy(dst, src, size_t(sw) * size_t(sh) * size_t(channels));
        return;
    }
    const AxisWeights hx = axisWeights(sw, dw);
    const AxisWeights vy = axisWeights(sh, dh);
    const size_t srcRow = size_t(sw) * size_t(channels), dstRow = size_t(dw) * size_t(channels);
    // Target width but still source height, as the vertical pass needs all source rows.
    std::vector<uint8_t> across(dstRow * size_t(sh));
    auto row = channels == 1 ? &resampleRow<1> : channels == 3 ? &resampleRow<3> : &resampleRow<4>;
    for (int y = 0; y < sh; ++y) row(src + size_t(y) * srcRow, across.data() + size_t(y) * dstRow, dw, hx);
    // The vertical pass adds whole weighted rows into this line, so memory is read along rows
    // rather than down columns.
    std::vector<int32_t> acc(dstRow);
    for (int y = 0; y < dh; ++y) {
        std::fill(acc.begin(), acc.end(), 0);
        const int f = vy.first[size_t(y)], n = vy.count[size_t(y)];
        for (int k = 0; k < n; ++k) {
            const int32_t wgt = vy.weight[size_t(f + k)];
            const uint8_t* in = across.data() + size_t(vy.index[size_t(f + k)]) * dstRow;
            for (size_t i = 0; i < dstRow; ++i) acc[i] += wgt * in[i];
        }
        uint8_t* out = dst + size_t(y) * dstRow;
        for (size_t i = 0; i < dstRow; ++i) out[i] = toByte(acc[i]);
    }
}

// ------------------------------------------------------------ sample layouts

uint8_t clampByte(double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

// One pixel of the working layout into the caller's colourspace.
void convertPixel(const uint8_t* in, Working working, Epeg_Colorspace to, uint8_t* out) {
    uint8_t r, g, b;
    switch (working) {
    case Working::YCbCr:  // only made for EPEG_YUV8
    case Working::CMYK:   // only made for EPEG_CMYK
        std::memcpy(out, in, size_t(channelsOf(working)));
        return;
    case Working::Grey:
        if (to == EPEG_GRAY8) {
            out[0] = in[0];
            return;
        }
        if (to == EPEG_YUV8) {
            out[0] = in[0];
            // Grey has no colour difference, and 128 is the zero point of both chroma bytes.
            out[1] = out[2] = 128;
            return;
        }
        // Grey continues as equal red, green and blue into the second switch; for CMYK that yields
        // black ink alone.
        r = g = b = in[0];
        break;
    case Working::RGB:
    default:
        r = in[0];
        g = in[1];
        b = in[2];
        break;
    }
    switch (to) {
    case EPEG_GRAY8: out[0] = clampByte(0.299 * r + 0.587 * g + 0.114 * b); break;
    case EPEG_YUV8:
        out[0] = clampByte(0.299 * r + 0.587 * g + 0.114 * b);
        out[1] = clampByte(-0.168736 * r - 0.331264 * g + 0.5 * b + 128);
        out[2] = clampByte(0.5 * r - 0.418688 * g - 0.081312 * b + 128);
        break;
    case EPEG_RGB8: out[0] = r, out[1] = g, out[2] = b; break;
    case EPEG_BGR8: out[0] = b, out[1] = g, out[2] = r; break;
    case EPEG_RGBA8: out[0] = r, out[1] = g, out[2] = b, out[3] = 255; break;
    case EPEG_BGRA8: out[0] = b, out[1] = g, out[2] = r, out[3] = 255; break;
    case EPEG_ARGB32: out[0] = 255, out[1] = r, out[2] = g, out[3] = b; break;
    case EPEG_CMYK: {
        // Black takes the part common to all three inks, and the others are scaled to what is
        // left. For RGB 200, 100, 50: k = 55, rest = 200, and the inks are 0, 128 and 191.
        const int k = 255 - std::max({r, g, b});
        out[3] = uint8_t(k);
        // Pure black leaves rest = 0, which the divisions below could not take.
        if (k == 255) {
            out[0] = out[1] = out[2] = 0;
        } else {
            const int rest = 255 - k;
            out[0] = uint8_t(((rest - r) * 255 + rest / 2) / rest);
            out[1] = uint8_t(((rest - g) * 255 + rest / 2) / rest);
            out[2] = uint8_t(((rest - b) * 255 + rest / 2) / rest);
        }
        break;
    }
    }
}

// Chooses the layout so that libjpeg does as much of the conversion as it can and convertPixel
// does the rest. The order matters: a grey file stays grey whatever is wanted, and a CMYK file
// wanted as grey or YUV goes through RGB. The cache depends on this choice, as
// epeg_decode_colorspace_set compares it before and after.
Working workingFor(J_COLOR_SPACE fileSpace, Epeg_Colorspace wanted) {
    const bool cmykFile = fileSpace == JCS_CMYK || fileSpace == JCS_YCCK;
    if (fileSpace == JCS_GRAYSCALE) return Working::Grey;
    if (wanted == EPEG_GRAY8 && !cmykFile) return Working::Grey;  // libjpeg takes only the luma
    if (wanted == EPEG_YUV8 && fileSpace == JCS_YCbCr) return Working::YCbCr;
    if (wanted == EPEG_CMYK && cmykFile) return Working::CMYK;
    return Working::RGB;
}

// The DCT scaling numerator (over 8): the smallest decode that still covers the wanted size.
int scaleFor(int fullW, int fullH, int wantW, int wantH) {
    for (int m = 1; m < 8; ++m) {
        // Rounds up as libjpeg does for its output size. For 1000 x 800 and a wanted 300 x 200, m
        // = 2 gives 250 x 200, too narrow, and m = 3 gives 375 x 300, so 3 is returned.
        const int64_t w = (int64_t(fullW) * m + 7) / 8, h = (int64_t(fullH) * m + 7) / 8;
        if (w >= wantW && h >= wantH) return m;
    }
    return 8;
}

void forget(Epeg_Image* im);

// Fills the cache from the current settings. `decoded` is set last, so a failure on the way leaves
// the image without a valid cache.
bool decodeNow(Epeg_Image* im) {
    DecodeJob job;
    job.working = workingFor(im->fileSpace, im->colorspace);
    job.scaleNum = scaleFor(im->fullW, im->fullH, im->wantW, im->wantH);
    if (!decode(job, im->bytes, im->error)) return false;
    // Keeps the resampling from enlarging, in case the decoder's size differs from the one
    // scaleFor predicted.
    if (job.width < im->wantW || job.height < im->wantH) {
        im->error = "DCT scaling gave a smaller picture than asked for";
        return false;
    }
    const int channels = channelsOf(job.working);
    im->pixels.assign(size_t(im->wantW) * size_t(im->wantH) * size_t(channels), 0);
    resample(job.pixels.data(), job.width, job.height, im->pixels.data(), im->wantW, im->wantH, channels);
    im->working = job.working;
    im->decoded = true;
    return true;
}

// Memory that can not be had fails the call; nothing is thrown through the C interface.
bool ensureDecoded(Epeg_Image* im) {
    if (im->decoded) return true;
    try {
        return decodeNow(im);
    } catch (const std::exception&) {
        // The exception may have come after `pixels` was partly set up, so its memory is given
        // back too.
        forget(im);
        im->error = "out of memory";
        return false;
    }
}

void forget(Epeg_Image* im) {
    im->decoded = false;
    im->pixels.clear();
    // clear() alone would keep the capacity, and these buffers can be large.
    im->pixels.shrink_to_fit();
}

// ------------------------------------------------------------ encoding

struct EncodeJob {
    jpeg_compress_struct cinfo;
    JpegErrorTrap trap;
    const Epeg_Image* image = nullptr;
    std::vector<uint8_t> out;
    std::vector<uint8_t> row;
};

bool runEncode(EncodeJob& job) {
    jpeg_compress_struct& cinfo = job.cinfo;
    const Epeg_Image& im = *job.image;
    // As in runDecode, fatal errors land here and no local with a destructor may be added.
    if (setjmp(job.trap.jump)) return false;
    jpeg_create_compress(&cinfo);
    tl::setJpegVectorDestination(cinfo, job.out);
    cinfo.image_width = JDIMENSION(im.wantW);
    cinfo.image_height = JDIMENSION(im.wantH);
    // CMYK pixels are written as RGB; the others go in as they are.
    const bool cmyk = im.working == Working::CMYK;
    switch (im.working) {
    case Working::Grey: cinfo.in_color_space = JCS_GRAYSCALE, cinfo.input_components = 1; break;
    case Working::YCbCr: cinfo.in_color_space = JCS_YCbCr, cinfo.input_components = 3; break;
    default: cinfo.in_color_space = JCS_RGB, cinfo.input_components = 3; break;
    }
    // Derives the file's colour space from in_color_space, so that has to be set first; it also
    // loads default tables, so the quality has to follow it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, im.quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const int channels = channelsOf(im.working);
    const size_t rowBytes = size_t(im.wantW) * size_t(channels);
    if (cmyk) job.row.assign(size_t(im.wantW) * 3, 0);
    while (cinfo.next_scanline < cinfo.image_height) {
        const uint8_t* in = im.pixels.data() + size_t(cinfo.next_scanline) * rowBytes;
        // No inversion here: runDecode has already turned the cached values into ink amounts.
        if (cmyk) tl::cmykRowToRGB(in, job.row.data(), size_t(im.wantW), false);
        // libjpeg's row type is not const, though the compressor just reads the line.
        JSAMPROW row = cmyk ? job.row.data() : const_cast<JSAMPROW>(in);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    // Writes out what is still buffered; before this call job.out is not a complete JPEG.
    jpeg_finish_compress(&cinfo);
    return true;
}

bool readWholeFile(const char* path, std::vector<uint8_t>& out) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    struct stat info {};
    // Checking the opened handle rather than the path turns away directories and devices, and
    // bounds the size before memory is reserved.
    bool ok = ::fstat(fileno(f), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
              uint64_t(info.st_size) <= kMaxFileBytes;
    try {
        if (ok) {
            out.resize(size_t(info.st_size));
            ok = std::fread(out.data(), 1, out.size(), f) == out.size();
        }
    } catch (const std::exception&) {
        // Caught here and not further up so that the file is still closed.
        ok = false;
    }
    std::fclose(f);
    return ok;
}

Epeg_Image* openBytesUnguarded(std::vector<uint8_t>&& bytes) {
    // A cheap test for the JPEG start marker and the first byte of the next one, done before
    // libjpeg is set up.
    if (bytes.size() < 3 || bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[2] != 0xFF) return nullptr;
    DecodeJob job;
    job.headerOnly = true;
    std::string why;
    if (!decode(job, bytes, why)) return nullptr;
    if (!tl::Picture::sizeIsSane(job.width, job.height) || !fileSpaceKnown(job.fileSpace)) return nullptr;
    // Allocated after all checks have passed. What follows just moves the bytes and assigns
    // numbers, so nothing can throw and leak the image.
    auto* im = new Epeg_Image;
    im->bytes = std::move(bytes);
    // Until a size is set, the wanted size is the full one.
    im->fullW = im->wantW = job.width;
    im->fullH = im->wantH = job.height;
    im->fileSpace = job.fileSpace;
    return im;
}

Epeg_Image* openBytes(std::vector<uint8_t>&& bytes) {
    try {
        return openBytesUnguarded(std::move(bytes));
    } catch (const std::exception&) {
        return nullptr;
    }
}

} // namespace

extern "C" {

Epeg_Image* epeg_file_open(const char* file) {
    if (!file) return nullptr;
    std::vector<uint8_t> bytes;
    if (!readWholeFile(file, bytes)) return nullptr;
    return openBytes(std::move(bytes));
}

Epeg_Image* epeg_memory_open(const unsigned char* data, int size) {
    if (!data || size <= 0) return nullptr;
    try {
        // Copies the data, so the caller may release its buffer once this returns. The copy itself
        // can run out of memory, hence the outer try.
        return openBytes(std::vector<uint8_t>(data, data + size));
    } catch (const std::exception&) {
        return nullptr;
    }
}

void epeg_size_get(Epeg_Image* image, int* w, int* h) {
    if (!image) return;
    if (w) *w = image->fullW;
    if (h) *h = image->fullH;
}

void epeg_decode_size_set(Epeg_Image* image, int w, int h) {
    if (!image) return;
    // Sizes are forced into 1 to full size, so pictures are not enlarged. Each side is limited
    // separately, and the proportions are left to the caller.
    w = std::clamp(w, 1, image->fullW);
    h = std::clamp(h, 1, image->fullH);
    if (w == image->wantW && h == image->wantH) return;
    image->wantW = w;
    image->wantH = h;
    forget(image);
}

void epeg_decode_colorspace_set(Epeg_Image* image, Epeg_Colorspace colorspace) {
    if (!image || colorspace < EPEG_GRAY8 || colorspace > EPEG_CMYK) return;
    if (colorspace == image->colorspace) return;
    // A change from RGB8 to BGR8 keeps the same working layout, so the cached pixels stay and just
    // the conversion in epeg_pixels_get differs.
    const bool sameWork = workingFor(image->fileSpace, colorspace) == workingFor(image->fileSpace, image->colorspace);
    image->colorspace = colorspace;
    if (!sameWork) forget(image);
}

void epeg_scaled_size_get(Epeg_Image* image, int* w, int* h) {
    if (!image) return;
    if (w) *w = image->wantW;
    if (h) *h = image->wantH;
}

// Tells what size the decoder would produce before resampling, without decoding; the rounding has
// to stay the same as in scaleFor.
void epeg_dct_size_get(Epeg_Image* image, int* w, int* h) {
    if (!image) return;
    const int m = scaleFor(image->fullW, image->fullH, image->wantW, image->wantH);
    if (w) *w = int((int64_t(image->fullW) * m + 7) / 8);
    if (h) *h = int((int64_t(image->fullH) * m + 7) / 8);
}

// Returns a new block with the part of the region that lies inside the picture, rows packed
// without padding. A region at x = -10 with w = 50 gives rows of at most 40 pixels, so the caller
// has to work out the clipped size itself. The block belongs to the caller and goes back through
// epeg_pixels_free.
const void* epeg_pixels_get(Epeg_Image* image, int x, int y, int w, int h) {
    if (!image) return nullptr;
    image->error.clear();
    if (!ensureDecoded(image)) return nullptr;
    const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
    // Added in 64 bits, since x + w may exceed an int.
    const int64_t x1 = std::min<int64_t>(int64_t(x) + w, image->wantW);
    const int64_t y1 = std::min<int64_t>(int64_t(y) + h, image->wantH);
    if (w <= 0 || h <= 0 || x1 <= x0 || y1 <= y0) {
        image->error = "region outside the picture";
        return nullptr;
    }
    const int bpp = bytesPerPixel(image->colorspace);
    const int inChannels = channelsOf(image->working);
    const size_t cw = size_t(x1 - x0), ch = size_t(y1 - y0);
    auto* out = static_cast<uint8_t*>(std::malloc(cw * ch * size_t(bpp)));
    if (!out) {
        image->error = "out of memory";
        return nullptr;
    }
    for (size_t r = 0; r < ch; ++r) {
        const uint8_t* in = image->pixels.data() + ((size_t(y0) + r) * size_t(image->wantW) + size_t(x0)) * size_t(inChannels);
        uint8_t* o = out + r * cw * size_t(bpp);
        for (size_t c = 0; c < cw; ++c) convertPixel(in + c * size_t(inChannels), image->working, image->colorspace, o + c * size_t(bpp));
    }
    return out;
}

// The image is not used, so a block can still be freed after epeg_close.
void epeg_pixels_free(Epeg_Image*, const void* data) { std::free(const_cast<void*>(data)); }

void epeg_quality_set(Epeg_Image* image, int quality) {
    // Quality matters to the encoder alone, so the decoded pixels are kept.
    if (image) image->quality = std::clamp(quality, 1, 100);
}

void epeg_memory_output_set(Epeg_Image* image, unsigned char** data, int* size) {
    if (!image) return;
    image->outData = data;
    image->outSize = size;
}

// Returns 0 on success and 1 on failure. Once the output pointers are known, both outputs are
// reset first, so after a later failure the caller finds null and 0 rather than an earlier result.
int epeg_encode(Epeg_Image* image) {
    if (!image) return 1;
    image->error.clear();
    if (!image->outData || !image->outSize) {
        image->error = "no memory output set";
        return 1;
    }
    *image->outData = nullptr;
    *image->outSize = 0;
    if (!ensureDecoded(image)) return 1;
    EncodeJob job;
    job.image = image;
    // Same order as in decode: zero first, then install the error trap, so that the destroy below
    // also works after a failed creation.
    std::memset(&job.cinfo, 0, sizeof job.cinfo);
    tl::trapJpegErrors(job.cinfo, job.trap);
    const bool ok = runEncode(job);
    jpeg_destroy_compress(&job.cinfo);
    if (!ok) {
        image->error = job.trap.message;
        return 1;
    }
    // The size is handed out as an int, so a longer result is refused rather than cut.
    if (job.out.empty() || job.out.size() > size_t(INT_MAX)) {
        image->error = "encoded picture too large";
        return 1;
    }
    // The result is copied out of the vector into malloc memory, which the caller owns and
    // releases with free.
    auto* copy = static_cast<unsigned char*>(std::malloc(job.out.size()));
    if (!copy) {
        image->error = "out of memory";
        return 1;
    }
    std::memcpy(copy, job.out.data(), job.out.size());
    *image->outData = copy;
    *image->outSize = int(job.out.size());
    return 0;
}

// The pointer refers to the image's own string: it becomes invalid when the image is closed or its
// error text changes.
const char* epeg_error_get(Epeg_Image* image) { return image ? image->error.c_str() : ""; }

// Null is accepted. Pixel blocks and encoded results handed out earlier are separate memory and
// stay valid.
void epeg_close(Epeg_Image* image) { delete image; }

} // extern "C"
