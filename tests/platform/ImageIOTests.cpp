// Picture file decoding and encoding: fixtures from our encoders, from giflib and from
// independent tools (ImageMagick, libtiff's tools), damaged files, and round trips.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <jpeglib.h>
#include <gif_lib.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "platform/foundation/Log.h"
#include "platform/imageio/ImageIO.h"
#include "support/JpegFixtures.h"
#include "support/TestSupport.h"

using tl::BitmapRep;
using tl::BitmapRepPtr;
using tl::Bytes;
using tltest::libjpegFile;

namespace {

// ------------------------------------------------------------ helpers

const char* const kConvert = "/usr/bin/convert";
const char* const kTiffcp = "/usr/bin/tiffcp";
const char* const kTiffinfo = "/usr/bin/tiffinfo";

// Tests that depend on outside programs ask this first and skip themselves, so a machine without
// the tools reports skipped tests instead of failed ones. X_OK also turns away a file that exists
// but may not be executed.
bool toolExists(const char* path) { return ::access(path, X_OK) == 0; }

int runTool(const std::vector<std::string>& args, std::string* out = nullptr) { return tltest::runProgram(args, out); }
Bytes readAll(const std::string& path) { return tltest::readFile(path); }
void writeAll(const std::string& path, const Bytes& bytes) { tltest::writeFile(path, bytes); }

// The samples of a decoded bitmap, packed row after row.
Bytes samplesOf(const BitmapRep& rep) {
    // Rows are copied one at a time because bytesPerRow may be larger than width times samples;
    // padding at the end of a row must not enter the comparison. Only plane 0 is read and one byte
    // is taken per sample, so the bitmap has to be interleaved with 8 bits per sample, which is
    // what expectLayout checks.
    Bytes all;
    const size_t row = size_t(rep.pixelsWide) * size_t(rep.samplesPerPixel);
    for (int y = 0; y < rep.pixelsHigh; ++y) {
        const uint8_t* p = rep.plane(0) + size_t(y) * rep.bytesPerRow;
        all.insert(all.end(), p, p + row);
    }
    return all;
}

void expectLayout(const BitmapRep& rep, int w, int h, int samples, bool alpha) {
    EXPECT_EQ(rep.pixelsWide, w);
    EXPECT_EQ(rep.pixelsHigh, h);
    EXPECT_EQ(rep.bitsPerSample, 8);
    EXPECT_EQ(rep.samplesPerPixel, samples);
    EXPECT_EQ(rep.bitsPerPixel, 8 * samples);
    EXPECT_EQ(rep.hasAlpha, alpha);
    EXPECT_FALSE(rep.alphaFirst);
    EXPECT_FALSE(rep.planar);
    EXPECT_GE(rep.bytesPerRow, size_t(w) * size_t(samples));
    // An ASSERT, because the next line indexes planes[0]. It leaves only this helper: the calling
    // test records the failure and carries on with its own next statement.
    ASSERT_EQ(rep.planes.size(), 1u);
    EXPECT_GE(rep.planes[0].size(), rep.bytesPerRow * size_t(h));
}

int maxDifference(const Bytes& a, const Bytes& b) {
    // Buffers of unequal length give 1000, which is above the largest possible byte difference of
    // 255, so such a pair fails whatever tolerance the caller uses.
    if (a.size() != b.size()) return 1000;
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

// Known pixels, 4 x 3, every one different. Alpha never 0 so that no tool may drop colours.
uint8_t greyAt(int x, int y) { return uint8_t(x * 40 + y * 20 + 10); }
// At 4 x 3 the values run from 30 to 200. Larger pictures wrap modulo 256 and can reach 0: at x =
// 20, y = 25 the sum is 30 + 1000 + 250 = 1280, which is 5 * 256. Tests that need non-zero alpha
// must therefore stay small.
uint8_t alphaAt(int x, int y) { return uint8_t(30 + x * 50 + y * 10); }
// At 4 x 3 the red sample alone tells the pixels apart: x * 7 + y takes a different value for each
// pixel as long as y is below 7, and the largest product is 23 * 9 = 207, so nothing wraps.
// Swapped rows, columns or channels show up as a mismatch.
void rgbAt(int x, int y, uint8_t* p) {
    p[0] = uint8_t((x * 7 + y) * 9);
    p[1] = uint8_t((x * 3 + y * 5) * 11);
    p[2] = uint8_t((x ^ y) * 60);
}
// A smooth picture for the lossy format.
void smoothAt(int x, int y, uint8_t* p) {
    // The ramps fit a byte only up to 32 pixels a side (31 * 8 = 248). Beyond that they wrap from
    // 255 to 0 and leave a sharp edge that lossy coding smears, so the comparisons with a
    // tolerance use pictures of at most 32 x 32. The larger smooth pictures serve tests that look
    // only at acceptance or refusal.
    p[0] = uint8_t(x * 8);
    p[1] = uint8_t(y * 8);
    p[2] = uint8_t(128 + (x - y) * 2);
}

// Samples laid out per pixel: 1 grey, 2 grey+alpha, 3 rgb, 4 rgba, 5 grey+alpha spelled as rgba;
// `binaryAlpha` makes alpha 0 or 255.
Bytes knownSamples(int w, int h, int layout, bool smooth = false, bool binaryAlpha = false) {
    Bytes out;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t rgb[3];
            smooth ? smoothAt(x, y, rgb) : rgbAt(x, y, rgb);
            // Binary alpha clears the pixels where x + y is a multiple of 3. In a 4 x 3 picture
            // these are (0,0), (3,0), (2,1) and (1,2), so both kinds of pixel occur in each row.
            const uint8_t a = binaryAlpha ? uint8_t(((x + y) % 3 == 0) ? 0 : 255) : alphaAt(x, y);
            const uint8_t g = smooth ? uint8_t(x * 8 + y * 4) : greyAt(x, y);
            // Layouts 2 and 5 hold the same grey and alpha values. Layout 5 repeats the grey three
            // times, for a tool that takes only RGBA input, while layout 2 is what a decoder
            // should return for a grey file with alpha.
            switch (layout) {
            case 1: out.push_back(g); break;
            case 2: out.insert(out.end(), {g, a}); break;
            case 3: out.insert(out.end(), rgb, rgb + 3); break;
            case 5: out.insert(out.end(), {g, g, g, a}); break;
            default: out.insert(out.end(), {rgb[0], rgb[1], rgb[2], a}); break;
            }
        }
    }
    return out;
}

// An ARGB picture of the known pixels.
tl::PicturePtr knownPicture(int w, int h, bool alpha, bool smooth = false) {
    auto p = tl::Picture::make(w, h);
    Bytes s = knownSamples(w, h, 4, smooth);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Samples are packed without padding, so pixel (2,1) of a picture 4 wide starts at (1
            // * 4 + 2) * 4 = 24. The picture side goes through row(y), which leaves the row stride
            // to the picture.
            const uint8_t* in = &s[(size_t(y) * size_t(w) + size_t(x)) * 4];
            uint8_t* o = p->row(y) + x * 4;
            // The picture stores alpha first and the samples store it last, hence the shifted
            // indices below. An opaque picture gets 255 here rather than the known alpha, so
            // reading its alpha byte gives a fully opaque pixel too.
            o[0] = alpha ? in[3] : 255;
            o[1] = in[0];
            o[2] = in[1];
            o[3] = in[2];
        }
    }
    p->setAlpha(alpha);
    return p;
}

// The picture's pixels as the samples a decoder should give back (RGB or RGBA).
Bytes pictureSamples(const tl::Picture& p, bool alpha) {
    Bytes out;
    for (int y = 0; y < p.height(); ++y) {
        for (int x = 0; x < p.width(); ++x) {
            const uint8_t* q = p.row(y) + x * 4;
            // Colours are taken as they stand, with no multiplication or division by alpha. An
            // exact comparison with a decoded file therefore also shows that neither the writer
            // nor the reader premultiplied.
            out.insert(out.end(), {q[1], q[2], q[3]});
            if (alpha) out.push_back(q[0]);
        }
    }
    return out;
}

uint32_t crc32(const uint8_t* data, size_t n, uint32_t crc = 0) {
    // The value is inverted on entry and again on return, so an earlier result can be passed as
    // `crc` to continue over more data, and the default 0 starts a new sum.
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        // Each pass handles one bit, lowest first. 0u - (crc & 1u) is all ones when the low bit is
        // set and 0 otherwise, so the polynomial is mixed in only for a set bit, without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void putBE32(Bytes& b, uint32_t v) {
    // The highest byte goes first, as PNG requires: 100000 is 0x000186A0 and is appended as 00 01
    // 86 A0.
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

void pngChunk(Bytes& png, const char* type, const Bytes& body) {
    // The length counts the body alone, while the checksum at the end covers the four type letters
    // and the body. An empty body, as in IEND, still gives a length of 0 and a checksum over the
    // type. `type` must have at least four characters.
    putBE32(png, uint32_t(body.size()));
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), body.begin(), body.end());
    png.insert(png.end(), typed.begin(), typed.end());
    putBE32(png, crc32(typed.data(), typed.size()));
}

// A PNG whose header claims the given size; its data chunk is a token.
Bytes pngClaiming(uint32_t w, uint32_t h) {
    Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes ihdr;
    putBE32(ihdr, w);
    putBE32(ihdr, h);
    // 8 bits per sample, truecolour, then the standard compression and filter methods and no
    // interlacing. These fields are valid, and the chunk checksums are right as well, so the width
    // and height are what a decoder has to object to.
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    pngChunk(png, "IHDR", ihdr);
    pngChunk(png, "IDAT", Bytes{0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    pngChunk(png, "IEND", Bytes{});
    return png;
}

void putLE16(Bytes& b, uint16_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
// The lowest byte goes first, the reverse of putBE32, to match the little-endian byte order that
// craftGreyTiff declares with "II".
void putLE32(Bytes& b, uint32_t v) {
    for (int s = 0; s < 32; s += 8) b.push_back(uint8_t(v >> s));
}

// A one-strip 8-bit grey TIFF with its directory first and the pixels after it.
Bytes craftGreyTiff(uint32_t w, uint32_t h, uint16_t photometric, const Bytes& pixels, uint32_t byteCount,
                    uint16_t orientation = 1) {
    Bytes t{'I', 'I', 42, 0};
    // The directory offset: the directory starts right after the 8-byte header.
    putLE32(t, 8);
    const uint16_t entries = 10;
    // Header 8, entry count 2, ten entries of 12 bytes and the 4-byte link to a next directory
    // make 134, the offset of the first pixel. `entries` must equal the number of entry() calls
    // below, or both the directory and this offset are wrong.
    const uint32_t dataOffset = 8 + 2 + entries * 12 + 4;
    putLE16(t, entries);
    // Writes one 12-byte directory entry holding a single value. Type 3 is a 16-bit value, which
    // sits in the first two bytes of the 4-byte field and is filled up with zeros; type 4 uses all
    // four bytes.
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
        putLE16(t, tag);
        putLE16(t, type);
        putLE32(t, 1);
        if (type == 3) {
            putLE16(t, uint16_t(value));
            putLE16(t, 0);
        } else {
            putLE32(t, value);
        }
    };
    // The tags go in ascending order, as TIFF demands of a directory. In turn they give width,
    // height, bits per sample, no compression, the photometric rule, strip offset, orientation,
    // samples per pixel, rows per strip and strip byte count.
    entry(256, 4, w);
    entry(257, 4, h);
    entry(258, 3, 8);
    entry(259, 3, 1);
    entry(262, 3, photometric);
    entry(273, 4, dataOffset);
    entry(274, 3, orientation);
    entry(277, 3, 1);
    // Rows per strip equals the height, which is what makes the whole picture a single strip.
    entry(278, 4, h);
    // The byte count comes from the caller and is not compared with pixels.size(), and neither is
    // w * h, so a directory can claim more than the file holds.
    entry(279, 4, byteCount);
    // A next-directory offset of 0 ends the list. These four bytes are the last term of dataOffset
    // and must stay between the entries and the pixels.
    putLE32(t, 0);
    t.insert(t.end(), pixels.begin(), pixels.end());
    return t;
}

// giflib calls this for its output. UserData is the pointer given to EGifOpen, so that Bytes
// object must stay in place until the file is closed. Returning n reports that everything was
// written; giflib takes a smaller number as a write error.
int gifWriteBytes(GifFileType* gif, const GifByteType* data, int n) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + n);
    return n;
}

// The defaults describe a 4 x 3 frame that fills its screen. A `transparent` of -1 means no
// transparent index, and the screen may be set smaller than the frame, even 0 x 0, to test how the
// decoder chooses its canvas.
struct GifSpec {
    int screenW = 4, screenH = 3;
    int left = 0, top = 0, w = 4, h = 3;
    bool interlace = false;
    int transparent = -1;
};

// A GIF written by giflib: palette entry i is the i-th pixel's colour (of the known RGB
// pixels), so every pixel has its own index; `transparent` marks one index.
Bytes makeGif(const GifSpec& spec, Bytes* expectRGB = nullptr) {
    Bytes out;
    int err = 0;
    GifFileType* gif = EGifOpen(&out, gifWriteBytes, &err);
    if (!gif) return {};
    GifColorType colours[256] = {};
    Bytes rgb = knownSamples(spec.w, spec.h, 3);
    // Indices are single bytes, so distinct pixels need w * h to be at most 256; a 16 x 16 frame
    // uses the whole palette. Entries past the last pixel stay black.
    for (int i = 0; i < spec.w * spec.h && i < 256; ++i) {
        colours[i].Red = rgb[size_t(i) * 3];
        colours[i].Green = rgb[size_t(i) * 3 + 1];
        colours[i].Blue = rgb[size_t(i) * 3 + 2];
    }
    ColorMapObject* map = GifMakeMapObject(256, colours);
    // The choice of GIF89a has to come before the screen descriptor, because giflib writes the
    // signature together with it. The graphics control extension used for transparency belongs to
    // GIF89a.
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, spec.screenW, spec.screenH, 8, 0, map);
    // The extension applies to the image that follows it, so it must be written before the image
    // descriptor.
    if (spec.transparent >= 0) {
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
        gcb.TransparentColor = spec.transparent;
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
    }
    // No local colour map is given, so the frame takes its colours from the global map written
    // with the screen descriptor.
    EGifPutImageDesc(gif, spec.left, spec.top, spec.w, spec.h, spec.interlace, nullptr);
    std::vector<int> order;
    if (spec.interlace) {
        // giflib only marks the frame as interlaced; the caller must supply the rows in file
        // order. For 11 rows the four passes give 0, 8, then 4, then 2, 6, 10, then 1, 3, 5, 7, 9.
        const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
        for (int p = 0; p < 4; ++p)
            for (int y = start[p]; y < spec.h; y += step[p]) order.push_back(y);
    } else {
        for (int y = 0; y < spec.h; ++y) order.push_back(y);
    }
    std::vector<GifPixelType> line(size_t(spec.w));
    for (int y : order) {
        // The index follows the row's place in the picture, not the order of writing, so a decoder
        // that fails to undo the interlacing puts wrong colours in the rows.
        for (int x = 0; x < spec.w; ++x) line[size_t(x)] = GifPixelType(y * spec.w + x);
        EGifPutLine(gif, line.data(), spec.w);
    }
    // Closing writes the rest of the file through gifWriteBytes, so it must happen before `out` is
    // returned. The colour map made above is released separately.
    EGifCloseFile(gif, &err);
    GifFreeMapObject(map);
    if (expectRGB) *expectRGB = rgb;
    return out;
}

BitmapRepPtr decodeCapturing(const Bytes& data, std::function<BitmapRepPtr(const uint8_t*, size_t)> decoder,
                             size_t* lines = nullptr, std::string* text = nullptr) {
    // The capture is made before the decoder runs and read before it goes out of scope, so the
    // count and text belong to this one decode. Tests use the count to check that a good file logs
    // nothing and a refused one logs a single line.
    tl::LogCapture capture;
    BitmapRepPtr rep = decoder(data.data(), data.size());
    if (lines) *lines = capture.count();
    if (text) *text = capture.text();
    return rep;
}

// A length beyond the end is clamped, so asking for more than the data holds returns an unchanged
// copy.
Bytes truncated(const Bytes& data, size_t n) { return Bytes(data.begin(), data.begin() + std::ptrdiff_t(std::min(n, data.size()))); }

// ------------------------------------------------------------ sniffing

TEST(ImageIOSniff, RecognisesMagicBytesOnly) {
    // The refused entries come close to the accepted ones: a JPEG start one byte short, half of
    // the PNG signature, an unknown GIF number and a TIFF mark with two different letters. TIFF is
    // accepted in both byte orders, and with 43 as well as 42.
    struct Case {
        Bytes data;
        tl::ImageFileType type;
    } cases[] = {
        {{0xFF, 0xD8, 0xFF, 0xE0}, tl::ImageFileType::JPEG},
        {{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}, tl::ImageFileType::PNG},
        {{'G', 'I', 'F', '8', '9', 'a'}, tl::ImageFileType::GIF},
        {{'G', 'I', 'F', '8', '7', 'a'}, tl::ImageFileType::GIF},
        {{'I', 'I', 42, 0}, tl::ImageFileType::TIFF},
        {{'M', 'M', 0, 42}, tl::ImageFileType::TIFF},
        {{'I', 'I', 43, 0}, tl::ImageFileType::TIFF},
        {{0xFF, 0xD8}, tl::ImageFileType::Unknown},
        {{0x89, 'P', 'N', 'G'}, tl::ImageFileType::Unknown},
        {{'G', 'I', 'F', '9', '0', 'a'}, tl::ImageFileType::Unknown},
        {{'I', 'M', 42, 0}, tl::ImageFileType::Unknown},
        {{'B', 'M', 0, 0}, tl::ImageFileType::Unknown},
        {{}, tl::ImageFileType::Unknown},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tl::sniffImageType(c.data.data(), c.data.size()), c.type) << "first bytes " << c.data.size();
    }
    // The size claims ten bytes, so the sniffer has to test the pointer itself; a check of the
    // length alone would go on to read through null.
    EXPECT_EQ(tl::sniffImageType(nullptr, 10), tl::ImageFileType::Unknown);
}

// ------------------------------------------------------------ our encoders, our decoders

TEST(ImageIORoundTrip, PngAndTiffAreExact) {
    for (bool alpha : {false, true}) {
        auto pic = knownPicture(4, 3, alpha);
        Bytes png, tiff;
        ASSERT_TRUE(tl::encodePNG(*pic, png));
        ASSERT_TRUE(tl::encodeTIFF(*pic, tiff));
        EXPECT_EQ(tl::sniffImageType(png.data(), png.size()), tl::ImageFileType::PNG);
        EXPECT_EQ(tl::sniffImageType(tiff.data(), tiff.size()), tl::ImageFileType::TIFF);
        // The loop goes over pointers, which avoids copying the files and lets data == &png name
        // the format in a failure message.
        for (const Bytes* data : {&png, &tiff}) {
            BitmapRepPtr rep = tl::decodeImageData(*data);
            ASSERT_TRUE(rep) << "alpha " << alpha;
            expectLayout(*rep, 4, 3, alpha ? 4 : 3, alpha);
            EXPECT_EQ(samplesOf(*rep), pictureSamples(*pic, alpha)) << "alpha " << alpha << (data == &png ? " png" : " tiff");
        }
    }
}

TEST(ImageIORoundTrip, TiffKeepsEveryAlphaValueAndLargePictures) {
    // Alpha 0 and colours under it must survive: the writer marks alpha as unassociated.
    auto pic = tl::Picture::make(300, 200);
    // The fixed seed gives the same picture on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    // Random bytes fill the alpha channel as well. With 60000 pixels and 256 alpha values, about
    // 234 pixels can be expected to have alpha 0 over random colours, and the exact comparison
    // below fails if those colours are changed.
    for (size_t i = 0; i < pic->byteCount(); ++i) pic->data()[i] = uint8_t(rng());
    pic->setAlpha(true);
    Bytes tiff;
    ASSERT_TRUE(tl::encodeTIFF(*pic, tiff));
    BitmapRepPtr rep = tl::decodeTIFF(tiff.data(), tiff.size());
    ASSERT_TRUE(rep);
    expectLayout(*rep, 300, 200, 4, true);
    EXPECT_EQ(samplesOf(*rep), pictureSamples(*pic, true));
}

TEST(ImageIORoundTrip, JpegWithinTolerance) {
    auto pic = knownPicture(32, 24, false, true);
    Bytes jpeg;
    ASSERT_TRUE(tl::encodeJPEG(*pic, 0.9, jpeg));
    EXPECT_EQ(tl::sniffImageType(jpeg.data(), jpeg.size()), tl::ImageFileType::JPEG);
    BitmapRepPtr rep = tl::decodeImageData(jpeg);
    ASSERT_TRUE(rep);
    expectLayout(*rep, 32, 24, 3, false);
    // The encoder halves the colour resolution in both directions, so even a smooth picture at
    // high quality does not come back exactly. A size mismatch still fails, because maxDifference
    // then returns 1000.
    EXPECT_LE(maxDifference(samplesOf(*rep), pictureSamples(*pic, false)), 12);
}

TEST(ImageIORoundTrip, JpegIgnoresAlpha) {
    auto opaque = knownPicture(16, 16, false, true);
    auto clear = opaque->clone();
    // Only the alpha byte, the first of each pixel, is cleared; the colours stay equal to those of
    // the opaque picture. An encoder that blended or premultiplied would produce a different file,
    // and the two files are compared byte for byte.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) clear->row(y)[x * 4] = 0;
    clear->setAlpha(true);
    Bytes a, b;
    ASSERT_TRUE(tl::encodeJPEG(*opaque, 0.8, a));
    ASSERT_TRUE(tl::encodeJPEG(*clear, 0.8, b));
    EXPECT_EQ(a, b);
}

// The quality factor maps to libjpeg quality round(q * 100) within 1..100, which shows in the
// first luminance quantiser (16 scaled by libjpeg's quality curve, at most 255 for baseline).
TEST(ImageIOJpegEncoder, QualityFactorAndSampling) {
    // Factor 0.7 is quality 70, for which libjpeg scales by 200 - 2 * 70 = 60 percent: (16 * 60 +
    // 50) / 100 = 10. Factor 1.0 scales by 0 and is raised to the minimum of 1. Factor 0.0 becomes
    // quality 1, scales by 5000 percent and is cut to 255. The factors -3.0 and 2.0 must behave
    // like the nearest end of the range.
    struct Case {
        double factor;
        int quantiser;
    } cases[] = {{0.7, 10}, {1.0, 1}, {0.5, 16}, {0.0, 255}, {-3.0, 255}, {2.0, 1}, {0.904, 3}, {0.755, 8}};
    auto pic = knownPicture(32, 32, false, true);
    for (const auto& c : cases) {
        Bytes jpeg;
        ASSERT_TRUE(tl::encodeJPEG(*pic, c.factor, jpeg));
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr err;
        // The error handler must be in place before jpeg_create_decompress, which may already
        // report through it.
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
        ASSERT_EQ(jpeg_read_header(&cinfo, TRUE), JPEG_HEADER_OK);
        ASSERT_TRUE(cinfo.quant_tbl_ptrs[0]);
        EXPECT_EQ(cinfo.quant_tbl_ptrs[0]->quantval[0], c.quantiser) << "factor " << c.factor;
        EXPECT_EQ(cinfo.num_components, 3);
        // Luminance sampled 2 x 2 against 1 x 1 for chroma is 4:2:0: one chroma sample covers a
        // block of 2 x 2 pixels.
        EXPECT_EQ(cinfo.comp_info[0].h_samp_factor, 2);
        EXPECT_EQ(cinfo.comp_info[0].v_samp_factor, 2);
        EXPECT_EQ(cinfo.comp_info[1].h_samp_factor, 1);
        EXPECT_FALSE(cinfo.progressive_mode);
        jpeg_destroy_decompress(&cinfo);
    }
}

TEST(ImageIOJpegEncoder, LowerQualityIsSmaller) {
    auto pic = tl::Picture::make(64, 64);
    std::mt19937 rng(3);
    // The random part is at most 63 and the ramp at most 63, so the sum stays at or below 126 and
    // does not wrap. The noise puts detail into the blocks, and coarser quantisation then visibly
    // shrinks the file.
    for (size_t i = 0; i < pic->byteCount(); ++i) pic->data()[i] = uint8_t(rng() & 0x3f) + uint8_t(i % 64);
    Bytes low, high;
    ASSERT_TRUE(tl::encodeJPEG(*pic, 0.7, low));
    ASSERT_TRUE(tl::encodeJPEG(*pic, 1.0, high));
    EXPECT_LT(low.size(), high.size());
}

TEST(ImageIOEncoders, RefuseEmptyPictures) {
    tl::Picture empty;
    // The buffer starts with content, so finding it empty after the refused call shows that the
    // encoder clears its output on failure as well.
    Bytes out{1, 2, 3};
    tl::LogCapture capture;
    EXPECT_FALSE(tl::encodeJPEG(empty, 0.7, out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(tl::encodeTIFF(empty, out));
    EXPECT_FALSE(tl::encodePNG(empty, out));
    // Three refusals and three lines: each encoder reports an empty picture exactly once.
    EXPECT_EQ(capture.count(), 3u) << capture.text();
}

TEST(ImageIOJpegDecoder, GreyStaysOneSampleAndKeepsItsProfile) {
    Bytes grey = knownSamples(16, 8, 1, true);
    Bytes icc(300);
    // The bytes are a pattern, not a real profile, so the decoder has to hand them over without
    // interpreting them. Since 13 is odd the values repeat only after 256 bytes, and a shifted or
    // shortened copy would not compare equal.
    for (size_t i = 0; i < icc.size(); ++i) icc[i] = uint8_t(i * 13);
    Bytes jpeg = libjpegFile(16, 8, 1, JCS_GRAYSCALE, grey, icc);
    BitmapRepPtr rep = tl::decodeJPEG(jpeg.data(), jpeg.size());
    ASSERT_TRUE(rep);
    expectLayout(*rep, 16, 8, 1, false);
    EXPECT_LE(maxDifference(samplesOf(*rep), grey), 3);
    EXPECT_EQ(rep->colorProfile, icc);
}

TEST(ImageIOJpegDecoder, CmykBecomesRgb) {
    // Adobe-style inverted inks: stored value 255 means no ink, so (200, 100, 50, 255) is that RGB.
    Bytes cmyk;
    // A single flat colour leaves no detail for the compression to lose, which allows the small
    // tolerance of 3 and makes a wrong ink conversion stand out.
    for (int i = 0; i < 8 * 8; ++i) cmyk.insert(cmyk.end(), {200, 100, 50, 255});
    Bytes jpeg = libjpegFile(8, 8, 4, JCS_CMYK, cmyk);
    BitmapRepPtr rep = tl::decodeJPEG(jpeg.data(), jpeg.size());
    ASSERT_TRUE(rep);
    expectLayout(*rep, 8, 8, 3, false);
    Bytes expect;
    for (int i = 0; i < 8 * 8; ++i) expect.insert(expect.end(), {200, 100, 50});
    EXPECT_LE(maxDifference(samplesOf(*rep), expect), 3);
}

TEST(ImageIOJpegDecoder, EndlessProgressiveScansAreRefused) {
    Bytes grey = knownSamples(16, 16, 1, true);
    Bytes jpeg = libjpegFile(16, 16, 1, JCS_GRAYSCALE, grey, {}, true);
    // The unchanged file must decode first; otherwise the refusal further down could have another
    // cause than the repeated scans.
    ASSERT_TRUE(tl::decodeJPEG(jpeg.data(), jpeg.size()));
    // The first scan (marker, header, entropy data up to the next marker), repeated: libjpeg
    // only warns about the bogus progression, so without a limit it would go on and on.
    size_t start = 0;
    // Finds the first start-of-scan marker, FF DA. The ASSERT after the loop catches the case
    // where none was found, because `start` would then still be 0.
    for (size_t i = 0; i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) {
            start = i;
            break;
        }
    }
    ASSERT_GT(start, 0u);
    // The two bytes after the marker are a big-endian length that counts itself, so 00 08 puts the
    // first entropy-coded byte at start + 10. The loop then moves on to the next real marker. FF
    // 00 is a data byte and FF D0 to FF D7 are restart markers; both belong to the scan and are
    // stepped over.
    size_t end = start + 2 + (size_t(jpeg[start + 2]) << 8 | jpeg[start + 3]);
    while (end + 1 < jpeg.size() && !(jpeg[end] == 0xFF && jpeg[end + 1] != 0 && (jpeg[end + 1] & 0xF8) != 0xD0)) ++end;
    Bytes scan(jpeg.begin() + std::ptrdiff_t(start), jpeg.begin() + std::ptrdiff_t(end));
    Bytes many(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(end));
    // The first scan now occurs 1201 times, ahead of the rest of the file, which is well past the
    // limit of 1000 named in the expected message.
    for (int i = 0; i < 1200; ++i) many.insert(many.end(), scan.begin(), scan.end());
    many.insert(many.end(), jpeg.begin() + std::ptrdiff_t(end), jpeg.end());
    size_t lines = 0;
    std::string text;
    EXPECT_FALSE(decodeCapturing(many, tl::decodeJPEG, &lines, &text));
    EXPECT_EQ(lines, 1u);
    EXPECT_NE(text.find("more than 1000 scans"), std::string::npos) << text;
}

// ------------------------------------------------------------ giflib fixtures

TEST(ImageIOGif, FirstFrameLayouts) {
    struct Case {
        const char* name;
        GifSpec spec;
    } cases[] = {
        {"plain", GifSpec{}},
        {"interlaced", [] { GifSpec s; s.w = 3; s.h = 11; s.screenW = 3; s.screenH = 11; s.interlace = true; return s; }()},
        {"transparent", [] { GifSpec s; s.transparent = 5; return s; }()},
        {"offset frame", [] { GifSpec s; s.screenW = 6; s.screenH = 5; s.left = 2; s.top = 1; return s; }()},
        {"no screen size", [] { GifSpec s; s.screenW = 0; s.screenH = 0; return s; }()},
    };
    for (const auto& c : cases) {
        Bytes rgb;
        Bytes gif = makeGif(c.spec, &rgb);
        ASSERT_FALSE(gif.empty()) << c.name;
        size_t lines = 0;
        BitmapRepPtr rep = decodeCapturing(gif, tl::decodeGIF, &lines);
        ASSERT_TRUE(rep) << c.name;
        EXPECT_EQ(lines, 0u) << c.name;
        const GifSpec& s = c.spec;
        // The canvas must hold the frame even when the screen is too small. The offset frame gives
        // max(6, 2 + 4) by max(5, 1 + 3), so 6 x 5; with a 0 x 0 screen the canvas becomes the
        // frame's own 4 x 3.
        const int canvasW = std::max(s.screenW, s.left + s.w), canvasH = std::max(s.screenH, s.top + s.h);
        // Alpha is expected when an index is transparent and also when the frame leaves part of
        // the canvas uncovered, since those pixels have no colour of their own.
        const bool alpha = s.transparent >= 0 || canvasW != s.w || canvasH != s.h;
        expectLayout(*rep, canvasW, canvasH, alpha ? 4 : 3, alpha);
        const int n = alpha ? 4 : 3;
        for (int y = 0; y < canvasH; ++y) {
            for (int x = 0; x < canvasW; ++x) {
                const uint8_t* p = rep->plane(0) + size_t(y) * rep->bytesPerRow + size_t(x) * size_t(n);
                // Canvas coordinates are turned into frame coordinates. With left = 2 and top = 1,
                // canvas pixel (3,2) is frame pixel (1,1), whose index in a frame 4 wide is 5.
                const int fx = x - s.left, fy = y - s.top;
                const bool inside = fx >= 0 && fy >= 0 && fx < s.w && fy < s.h;
                const int index = inside ? fy * s.w + fx : -1;
                if (!inside || index == s.transparent) {
                    // Guards the read of p[3]: in a bitmap with three samples that byte would
                    // belong to the next pixel or lie past the row.
                    ASSERT_TRUE(alpha);
                    EXPECT_EQ(p[3], 0) << c.name << " " << x << "," << y;
                    continue;
                }
                const uint8_t* e = &rgb[size_t(index) * 3];
                EXPECT_EQ(Bytes(p, p + 3), Bytes(e, e + 3)) << c.name << " " << x << "," << y;
                if (alpha) {
                    EXPECT_EQ(p[3], 255) << c.name;
                }
            }
        }
    }
}

// ------------------------------------------------------------ crafted TIFF

TEST(ImageIOTiff, CraftedGreyStripsReadAsStored) {
    Bytes pixels(8 * 6);
    // The largest value is 47 * 5 = 235, so each of the 48 pixels has its own grey value.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 5);
    for (uint16_t photometric : {uint16_t(1), uint16_t(0)}) {
        Bytes tiff = craftGreyTiff(8, 6, photometric, pixels, uint32_t(pixels.size()));
        BitmapRepPtr rep = tl::decodeTIFF(tiff.data(), tiff.size());
        ASSERT_TRUE(rep) << photometric;
        expectLayout(*rep, 8, 6, 1, false);
        Bytes expect = pixels;
        // With photometric 0 a stored 5 has to be returned as 250, so that callers get 0 as black
        // whichever way the file counts.
        if (photometric == 0)
            for (auto& v : expect) v = uint8_t(255 - v);  // min-is-white
        EXPECT_EQ(samplesOf(*rep), expect);
    }
}

TEST(ImageIOTiff, OrientationIsAppliedByTheGeneralReader) {
    Bytes pixels(4 * 3);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 20);
    // Bottom-left: the first stored row is the bottom one.
    Bytes tiff = craftGreyTiff(4, 3, 1, pixels, uint32_t(pixels.size()), 4);
    BitmapRepPtr rep = tl::decodeTIFF(tiff.data(), tiff.size());
    ASSERT_TRUE(rep);
    expectLayout(*rep, 4, 3, 1, false);
    Bytes expect;
    // The rows are expected in the order 2, 1, 0. The first decoded sample must be 8 * 20 = 160,
    // although the first stored one is 0.
    for (int y = 2; y >= 0; --y) expect.insert(expect.end(), pixels.begin() + y * 4, pixels.begin() + y * 4 + 4);
    EXPECT_EQ(samplesOf(*rep), expect);
}

// ------------------------------------------------------------ independent tools

struct ToolFixture {
    const char* name;
    int inputLayout;            // raw samples given to convert: 1 grey, 3 rgb, 4 rgba
    std::vector<std::string> args;  // between the input and the output
    const char* output;         // with ImageMagick's format prefix where needed
    int samples;
    bool alpha;
    // Also changes the comparison: colours under alpha 0 are then left out. Palette PNG and GIF
    // fixtures with transparency set it, and those must have four samples per pixel.
    bool binaryAlpha;
    int tolerance;              // 0: exact
    bool smooth;
    int w, h;
};

class ImageIOTools : public ::testing::Test {
protected:
    // A skip issued in SetUp keeps the test body from running, so the tests of this class need no
    // check of their own. googletest builds a new fixture object for each test, which gives each
    // one its own `dir`.
    void SetUp() override {
        if (!toolExists(kConvert)) GTEST_SKIP() << "ImageMagick's convert is not installed";
    }
    tltest::TempDir dir;

    // Writes raw samples and lets convert make the file; returns its bytes.
    Bytes convertFixture(const ToolFixture& f) {
        // Indexed by inputLayout. Layout 5 is already spelled as RGBA and uses the same name as 4.
        // The entries 0 and 2 are empty, so these two cannot be used as input layouts.
        static const char* kRaw[] = {"", "gray", "", "rgb", "rgba", "rgba"};
        Bytes input = knownSamples(f.w, f.h, f.inputLayout, f.smooth, f.binaryAlpha);
        const std::string raw = dir.file(std::string("in-") + f.name + ".raw");
        writeAll(raw, input);
        std::string outName = f.output;
        // A prefix such as "PNG24:" must stand in front of the whole path, not inside it.
        // "PNG24:rgb.png" for the fixture "png-rgb" is written to png-rgb-rgb.png in `dir`, and
        // convert is given "PNG24:" followed by that path. The file is read back by the path
        // without the prefix.
        const size_t colon = outName.find(':');
        const std::string path = dir.file(std::string(f.name) + "-" + (colon == std::string::npos ? outName : outName.substr(colon + 1)));
        const std::string target = colon == std::string::npos ? path : outName.substr(0, colon + 1) + path;
        // Raw samples carry no header, so size and depth must come before the input name for
        // convert to read them. The fixture's own arguments follow the input and affect the
        // output, so "-depth 16" there changes the written file and not how the raw bytes are
        // read.
        std::vector<std::string> args{kConvert, "-size", std::to_string(f.w) + "x" + std::to_string(f.h), "-depth", "8",
                                      std::string(kRaw[f.inputLayout]) + ":" + raw};
        args.insert(args.end(), f.args.begin(), f.args.end());
        args.push_back(target);
        // A failed run gives an empty buffer, which the tests reject before decoding. A broken
        // tool is thus not mistaken for a broken decoder.
        if (runTool(args) != 0) return {};
        return readAll(path);
    }
};

TEST_F(ImageIOTools, DecodesFilesMadeByImageMagick) {
    const ToolFixture fixtures[] = {
        {"png-grey", 1, {"-define", "png:color-type=0", "-define", "png:bit-depth=8"}, "g.png", 1, false, false, 0, false, 4, 3},
        {"png-grey-alpha", 5, {"-define", "png:color-type=4", "-define", "png:bit-depth=8"}, "ga.png", 2, true, false, 0, false, 4, 3},
        {"png-rgb", 3, {}, "PNG24:rgb.png", 3, false, false, 0, false, 4, 3},
        {"png-rgba", 4, {}, "PNG32:rgba.png", 4, true, false, 0, false, 4, 3},
        {"png-palette", 3, {}, "PNG8:pal.png", 3, false, false, 0, false, 4, 3},
        {"png-palette-trns", 4, {}, "PNG8:palt.png", 4, true, true, 0, false, 4, 3},
        {"png-16bit", 3, {"-depth", "16"}, "PNG48:rgb16.png", 3, false, false, 0, false, 4, 3},
        {"png-interlaced", 3, {"-interlace", "PNG"}, "PNG24:inter.png", 3, false, false, 0, false, 9, 9},
        {"gif-rgb", 3, {}, "rgb.gif", 3, false, false, 0, false, 4, 3},
        {"gif-transparent", 4, {}, "t.gif", 4, true, true, 0, false, 4, 3},
        {"tiff-rgb", 3, {"-compress", "None"}, "rgb.tif", 3, false, false, 0, false, 4, 3},
        {"tiff-rgba", 4, {"-compress", "None"}, "rgba.tif", 4, true, false, 0, false, 4, 3},
        {"tiff-grey", 1, {"-compress", "None"}, "g.tif", 1, false, false, 0, false, 4, 3},
        {"tiff-grey-16bit", 1, {"-depth", "16"}, "g16.tif", 1, false, false, 0, false, 4, 3},
        {"tiff-lzw", 3, {"-compress", "LZW"}, "lzw.tif", 3, false, false, 0, false, 4, 3},
        {"tiff-rgba-lzw", 4, {"-compress", "LZW"}, "rgbalzw.tif", 4, true, false, 0, false, 4, 3},
        {"tiff-palette", 3, {"-type", "Palette", "-compress", "None"}, "pal.tif", 3, false, false, 0, false, 4, 3},
        {"tiff-jpeg", 3, {"-compress", "JPEG", "-quality", "95"}, "j.tif", 3, false, false, 8, true, 16, 16},
        {"jpeg-grey", 1, {"-quality", "95"}, "g.jpg", 1, false, false, 4, true, 16, 16},
        {"jpeg-progressive", 3, {"-quality", "95", "-interlace", "JPEG"}, "p.jpg", 3, false, false, 8, true, 16, 16},
        {"jpeg-rgb", 3, {"-quality", "95", "-sampling-factor", "1x1"}, "rgb.jpg", 3, false, false, 6, true, 16, 16},
    };
    for (const auto& f : fixtures) {
        Bytes file = convertFixture(f);
        ASSERT_FALSE(file.empty()) << f.name << ": convert failed";
        size_t lines = 0;
        std::string text;
        // decodeImageData is also called with a Bytes object elsewhere; the lambda picks the form
        // that takes a pointer and a size.
        BitmapRepPtr rep = decodeCapturing(file, [](const uint8_t* d, size_t n) { return tl::decodeImageData(d, n); },
                                           &lines, &text);
        ASSERT_TRUE(rep) << f.name << ": " << text;
        EXPECT_EQ(lines, 0u) << f.name << ": " << text;
        expectLayout(*rep, f.w, f.h, f.samples, f.alpha);
        const int layout = f.samples == 2 ? 2 : f.samples;
        // The expected samples follow the layout the decoder should return, not the one given to
        // convert. The grey PNG with alpha goes in as layout 5 with four samples and has to come
        // back as layout 2 with two.
        Bytes expect = knownSamples(f.w, f.h, layout, f.smooth, f.binaryAlpha);
        Bytes got = samplesOf(*rep);
        if (f.binaryAlpha) {
            // Fully transparent pixels carry no colour; compare only alpha there.
            for (size_t i = 0; i + 3 < got.size(); i += 4) {
                if (expect[i + 3] == 0) {
                    EXPECT_EQ(got[i + 3], 0) << f.name;
                    // The three colour bytes are zeroed on both sides, so the whole buffers can
                    // still be compared with a single check below.
                    std::fill(got.begin() + std::ptrdiff_t(i), got.begin() + std::ptrdiff_t(i + 3), 0);
                    std::fill(expect.begin() + std::ptrdiff_t(i), expect.begin() + std::ptrdiff_t(i + 3), 0);
                }
            }
        }
        if (f.tolerance == 0) {
            EXPECT_EQ(got, expect) << f.name;
        } else {
            EXPECT_LE(maxDifference(got, expect), f.tolerance) << f.name;
        }
    }
}

TEST_F(ImageIOTools, CmykJpegFromImageMagickDecodesNearItsColour) {
    const ToolFixture f{"jpeg-cmyk", 3, {"-colorspace", "CMYK", "-quality", "95"}, "cmyk.jpg", 3, false, false, 0, true, 16, 16};
    Bytes file = convertFixture(f);
    ASSERT_FALSE(file.empty());
    BitmapRepPtr rep = tl::decodeImageData(file);
    ASSERT_TRUE(rep);
    expectLayout(*rep, 16, 16, 3, false);
    EXPECT_LE(maxDifference(samplesOf(*rep), knownSamples(16, 16, 3, true)), 12);
}

TEST_F(ImageIOTools, ImageMagickReadsOurFiles) {
    for (bool alpha : {false, true}) {
        auto pic = knownPicture(4, 3, alpha);
        Bytes png, tiff;
        ASSERT_TRUE(tl::encodePNG(*pic, png));
        ASSERT_TRUE(tl::encodeTIFF(*pic, tiff));
        for (auto [bytes, name] : {std::pair{&png, "ours.png"}, std::pair{&tiff, "ours.tif"}}) {
            const std::string in = dir.file(std::string(alpha ? "a-" : "o-") + name);
            const std::string out = dir.file("back.raw");
            writeAll(in, *bytes);
            // The output is RGBA for both kinds of picture. An opaque one is therefore compared
            // with alpha included, and its expected alpha is the 255 that knownPicture stored.
            ASSERT_EQ(runTool({kConvert, in, "-depth", "8", "rgba:" + out}), 0) << name;
            EXPECT_EQ(readAll(out), pictureSamples(*pic, true)) << name << " alpha " << alpha;
        }
    }
    auto smooth = knownPicture(32, 24, false, true);
    Bytes jpeg;
    ASSERT_TRUE(tl::encodeJPEG(*smooth, 0.9, jpeg));
    const std::string in = dir.file("ours.jpg"), out = dir.file("jpeg.raw");
    writeAll(in, jpeg);
    ASSERT_EQ(runTool({kConvert, in, "-depth", "8", "rgb:" + out}), 0);
    EXPECT_LE(maxDifference(readAll(out), pictureSamples(*smooth, false)), 12);
}

TEST(ImageIOTiffTools, TiffinfoAndTiffcpAgreeWithOurTiff) {
    if (!toolExists(kTiffinfo) || !toolExists(kTiffcp)) GTEST_SKIP() << "libtiff-tools are not installed";
    tltest::TempDir dir;
    for (bool alpha : {false, true}) {
        auto pic = knownPicture(4, 3, alpha);
        Bytes tiff;
        ASSERT_TRUE(tl::encodeTIFF(*pic, tiff));
        const std::string ours = dir.file(alpha ? "a.tif" : "o.tif");
        writeAll(ours, tiff);
        std::string info;
        ASSERT_EQ(runTool({kTiffinfo, ours}, &info), 0);
        EXPECT_NE(info.find("Image Width: 4 Image Length: 3"), std::string::npos) << info;
        EXPECT_NE(info.find("Photometric Interpretation: RGB color"), std::string::npos) << info;
        // Holds in both directions: the alpha picture must be reported as having unassociated
        // alpha, and the opaque one must not.
        EXPECT_EQ(info.find("unassoc-alpha") != std::string::npos, alpha) << info;
        // Other layouts of the same pixels: compressed, planes apart, tiles (general reader).
        const std::vector<std::vector<std::string>> variants = {
            {"-c", "lzw:2"}, {"-c", "zip"}, {"-p", "separate"}, {"-t", "-w", "16", "-l", "16"}};
        // The picture is only 4 x 3, so the 16 x 16 tiles are mostly padding, which the reader has
        // to cut away. With separate planes it has to interleave the samples again to pass
        // expectLayout. All four copies are lossless, hence the exact comparison.
        for (const auto& v : variants) {
            const std::string copy = dir.file("copy.tif");
            std::vector<std::string> args{kTiffcp};
            args.insert(args.end(), v.begin(), v.end());
            args.insert(args.end(), {ours, copy});
            ASSERT_EQ(runTool(args), 0) << v[0];
            Bytes bytes = readAll(copy);
            size_t lines = 0;
            std::string text;
            BitmapRepPtr rep = decodeCapturing(bytes, tl::decodeTIFF, &lines, &text);
            ASSERT_TRUE(rep) << v[0] << " " << text;
            EXPECT_EQ(lines, 0u) << text;
            expectLayout(*rep, 4, 3, alpha ? 4 : 3, alpha);
            EXPECT_EQ(samplesOf(*rep), pictureSamples(*pic, alpha)) << v[0] << " alpha " << alpha;
            // The variants share one file name; removing the copy keeps the next round from
            // reading this one's result.
            std::remove(copy.c_str());
        }
    }
}

TEST(ImageIOTiffTools, TiffcpJpegInTiffGoesThroughTheGeneralReader) {
    if (!toolExists(kTiffcp)) GTEST_SKIP() << "libtiff-tools are not installed";
    tltest::TempDir dir;
    auto pic = knownPicture(32, 16, false, true);
    Bytes tiff;
    ASSERT_TRUE(tl::encodeTIFF(*pic, tiff));
    const std::string ours = dir.file("o.tif"), copy = dir.file("ycbcr.tif");
    writeAll(ours, tiff);
    // Sixteen rows per strip put the whole 16-row picture into one JPEG-compressed strip.
    ASSERT_EQ(runTool({kTiffcp, "-c", "jpeg:95", "-r", "16", ours, copy}), 0);
    // The pointer and the size come from two separate reads. Both temporary buffers live until the
    // call has returned, and they are equal because nothing writes to the file in between.
    BitmapRepPtr rep = tl::decodeTIFF(readAll(copy).data(), readAll(copy).size());
    ASSERT_TRUE(rep);
    expectLayout(*rep, 32, 16, 3, false);
    EXPECT_LE(maxDifference(samplesOf(*rep), pictureSamples(*pic, false)), 10);
}

// ------------------------------------------------------------ damaged and foreign files

using Decoder = BitmapRepPtr (*)(const uint8_t*, size_t);

struct DamagedCase {
    std::string name;
    Bytes data;
    Decoder decoder;
    std::string fragment;  // expected in the one log line
    // With this set the test accepts either outcome but ties the log to it: a refusal must log one
    // line and a success none.
    bool mayDecode = false;  // damage that a decoder may take for other pixels (no crash, at most one line)
};

// Gives the sniffing entry point the plain function type that Decoder needs, so the cases can
// store it beside the decoders for single formats.
BitmapRepPtr viaSniffing(const uint8_t* d, size_t n) { return tl::decodeImageData(d, n); }

std::vector<DamagedCase> damagedCases() {
    std::vector<DamagedCase> cases;
    auto pic = knownPicture(48, 40, true, true);
    Bytes jpeg, png, tiff;
    tl::encodeJPEG(*pic, 0.9, jpeg);
    tl::encodePNG(*pic, png);
    tl::encodeTIFF(*pic, tiff);
    GifSpec big;
    // A 16 x 16 frame uses all 256 palette indices and gives a file with enough data to cut and
    // scramble.
    big.w = big.screenW = 16;
    big.h = big.screenH = 16;
    Bytes gif = makeGif(big);

    struct Valid {
        const char* name;
        const Bytes* data;
        Decoder decoder;
        const char* who;
    } valid[] = {{"jpeg", &jpeg, tl::decodeJPEG, "decodeJPEG"},
                 {"png", &png, tl::decodePNG, "decodePNG"},
                 {"gif", &gif, tl::decodeGIF, "decodeGIF"},
                 {"tiff", &tiff, tl::decodeTIFF, "decodeTIFF"}};
    // One generator runs through all the formats, so each gets different noise, yet the whole list
    // is the same on each run.
    std::mt19937 rng(11);
    for (const auto& v : valid) {
        const size_t n = v.data->size();
        // The short cuts end inside the signature or the first header fields, the fractions inside
        // the contents, and the last one drops only 16 bytes, so damage near the end has to be
        // noticed too.
        for (size_t cut : {size_t(1), size_t(3), size_t(7), size_t(16), n / 4, n / 2, n * 3 / 4, n - 16}) {
            cases.push_back({std::string(v.name) + " cut at " + std::to_string(cut), truncated(*v.data, cut), v.decoder, v.who});
            // Below 8 bytes the signature itself may be incomplete, and the report can come from
            // the sniffer or from a decoder. The empty fragment then leaves only the refusal and
            // the single log line to be checked.
            cases.push_back({std::string(v.name) + " cut at " + std::to_string(cut) + " sniffed", truncated(*v.data, cut),
                             viaSniffing, cut >= 8 ? v.who : ""});
        }
        cases.push_back({std::string(v.name) + " zero bytes", Bytes{}, v.decoder, v.who});
        Bytes garbage(500);
        for (auto& b : garbage) b = uint8_t(rng());
        cases.push_back({std::string(v.name) + " garbage", garbage, v.decoder, v.who});
        // The right magic followed by noise.
        Bytes noisy = truncated(*v.data, 8);
        noisy.insert(noisy.end(), garbage.begin(), garbage.end());
        cases.push_back({std::string(v.name) + " magic then noise", noisy, viaSniffing, v.who});
        // Scrambled middle: the header is fine, the data are not.
        Bytes scrambled = *v.data;
        for (size_t i = n / 3; i < n * 2 / 3; ++i) scrambled[i] = uint8_t(rng());
        // Uncompressed TIFF strips are just other pixels; libjpeg and giflib may resynchronise.
        const bool strict = std::string(v.name) == "png";
        // PNG guards each chunk with a checksum, so scrambled bytes have to be refused there. For
        // the other formats the fragment stays empty and mayDecode is set.
        cases.push_back({std::string(v.name) + " scrambled", scrambled, v.decoder, strict ? v.who : "", !strict});
    }
    cases.push_back({"sniffed garbage", Bytes(300, 0x5a), viaSniffing, "unknown picture format"});
    cases.push_back({"sniffed zero bytes", Bytes{}, viaSniffing, "unknown picture format"});

    // Headers that claim absurd sizes.
    Bytes hugeJpeg = jpeg;
    for (size_t i = 0; i + 9 < hugeJpeg.size(); ++i) {
        // FF C0 starts the baseline frame header. After the marker come two length bytes and one
        // precision byte, so the height lies at offsets 5 and 6 and the width at 7 and 8. Only the
        // first match is changed.
        if (hugeJpeg[i] == 0xFF && hugeJpeg[i + 1] == 0xC0) {
            hugeJpeg[i + 5] = hugeJpeg[i + 7] = 0xFD;  // 65000 = 0xFDE8; libjpeg itself stops at 65500
            hugeJpeg[i + 6] = hugeJpeg[i + 8] = 0xE8;
            break;
        }
    }
    cases.push_back({"jpeg claims 65000x65000", hugeJpeg, viaSniffing, "decodeJPEG: picture size 65000x65000 refused"});
    cases.push_back({"png claims 100000x100000", pngClaiming(100000, 100000), viaSniffing,
                     "decodePNG: picture size 100000x100000 refused"});
    // Only 700000 pixels in all, so this case needs a limit on the length of a side; a limit on
    // the area alone would let it through.
    cases.push_back({"png claims 70000x10", pngClaiming(70000, 10), viaSniffing, "decodePNG: picture size 70000x10 refused"});
    Bytes hugeGif = gif;
    // The screen width and height follow the six signature bytes, two bytes each. The frame itself
    // still says 16 x 16, so the refusal has to come from the canvas size.
    hugeGif[6] = hugeGif[7] = hugeGif[8] = hugeGif[9] = 0xFF;
    cases.push_back({"gif claims 65535x65535", hugeGif, viaSniffing, "decodeGIF: picture size 65535x65535 refused"});
    cases.push_back({"tiff claims 100000x100000", craftGreyTiff(100000, 100000, 1, Bytes(64, 1), 64), viaSniffing,
                     "decodeTIFF"});
    // A TIFF whose directory is intact but whose strip is cut short.
    Bytes strip(32 * 32, 77);
    Bytes shortTiff = craftGreyTiff(32, 32, 1, strip, uint32_t(strip.size()));
    // The file shrinks from 134 + 1024 = 1158 to 658 bytes. The directory still promises 1024
    // bytes of pixels, but only 524 are left.
    shortTiff.resize(shortTiff.size() - 500);
    cases.push_back({"tiff strip cut short", shortTiff, viaSniffing, "decodeTIFF: damaged file"});
    Bytes zeroTiff = craftGreyTiff(0, 5, 1, Bytes(8, 1), 8);
    cases.push_back({"tiff width 0", zeroTiff, viaSniffing, "decodeTIFF"});
    cases.push_back({"png width 0", pngClaiming(0, 5), viaSniffing, "decodePNG"});
    return cases;
}

TEST(ImageIODamaged, EveryDecoderRefusesWithOneLogLine) {
    for (const auto& c : damagedCases()) {
        size_t lines = 0;
        std::string text;
        BitmapRepPtr rep = decodeCapturing(c.data, c.decoder, &lines, &text);
        if (c.mayDecode) {
            EXPECT_LE(lines, 1u) << c.name << ": " << text;
            // Ties the two results together: exactly one line when nothing was decoded, and none
            // when a bitmap came back.
            EXPECT_EQ(lines == 1u, rep == nullptr) << c.name << ": " << text;
            continue;
        }
        EXPECT_FALSE(rep) << c.name;
        EXPECT_EQ(lines, 1u) << c.name << ": " << text;
        if (!c.fragment.empty()) {
            EXPECT_NE(text.find(c.fragment), std::string::npos) << c.name << ": " << text;
        }
    }
}

TEST(ImageIODamaged, TruncatedJpegIsNotPaddedIntoAPicture) {
    auto pic = knownPicture(64, 64, false, true);
    Bytes jpeg;
    ASSERT_TRUE(tl::encodeJPEG(*pic, 0.9, jpeg));
    // Cut inside the entropy-coded data: libjpeg would fill the rest with grey.
    for (size_t keep : {jpeg.size() / 2, jpeg.size() - 40, jpeg.size() - 4}) {
        // The smallest cut takes off four bytes: the two-byte end marker and the last two bytes of
        // the coded data. Even that must count as a damaged file, although nearly the whole
        // picture could be shown.
        Bytes cut = truncated(jpeg, keep);
        std::string text;
        size_t lines = 0;
        EXPECT_FALSE(decodeCapturing(cut, tl::decodeJPEG, &lines, &text)) << keep;
        EXPECT_EQ(lines, 1u);
        EXPECT_NE(text.find("premature end"), std::string::npos) << text;
    }
}

TEST(ImageIODamaged, ParallelDecodesKeepTheirOwnErrors) {
    auto pic = knownPicture(40, 30, true, true);
    Bytes tiff, jpeg;
    ASSERT_TRUE(tl::encodeTIFF(*pic, tiff));
    ASSERT_TRUE(tl::encodeJPEG(*pic, 0.8, jpeg));
    const Bytes badTiff = truncated(tiff, tiff.size() / 2), badJpeg = truncated(jpeg, jpeg.size() / 2);
    // Created before the threads start and read after they are joined. It has to collect lines
    // logged on other threads, as the count at the end shows.
    tl::LogCapture capture;
    std::atomic<int> good{0}, refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                // Each thread alternates good and damaged files of both formats. If error state
                // were shared between decodes, a failure in one thread could spoil a good decode
                // in another or change the number of log lines.
                good += tl::decodeTIFF(tiff.data(), tiff.size()) != nullptr;
                good += tl::decodeJPEG(jpeg.data(), jpeg.size()) != nullptr;
                refused += tl::decodeTIFF(badTiff.data(), badTiff.size()) == nullptr;
                refused += tl::decodeJPEG(badJpeg.data(), badJpeg.size()) == nullptr;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), 8 * 20 * 2);
    EXPECT_EQ(refused.load(), 8 * 20 * 2);
    // Only the 320 refused decodes may log, one line each, so the count equals `refused` and the
    // good decodes add nothing.
    EXPECT_EQ(capture.count(), size_t(8 * 20 * 2));
}

// ------------------------------------------------------------ files

TEST(ImageIOFiles, DecodeImageFileSniffsContentNotName) {
    tltest::TempDir dir;
    auto pic = knownPicture(4, 3, false);
    Bytes png;
    ASSERT_TRUE(tl::encodePNG(*pic, png));
    const std::string misnamed = dir.file("picture.jpg");
    writeAll(misnamed, png);
    BitmapRepPtr rep = tl::decodeImageFile(misnamed);
    ASSERT_TRUE(rep);
    EXPECT_EQ(samplesOf(*rep), pictureSamples(*pic, false));
}

TEST(ImageIOFiles, UnreadablePathsLogOneLine) {
    tltest::TempDir dir;
    const std::string missing = dir.file("missing.png");
    // A missing file, a directory and an empty path. The directory exists and can be opened for
    // reading on Linux, so the reader has to notice that it yields no file contents.
    struct Case {
        std::string path;
    } cases[] = {{missing}, {dir.path().string()}, {""}};
    for (const auto& c : cases) {
        tl::LogCapture capture;
        EXPECT_FALSE(tl::decodeImageFile(c.path)) << c.path;
        EXPECT_EQ(capture.count(), 1u) << capture.text();
        EXPECT_TRUE(capture.contains("readFileBytes: can not read " + c.path)) << capture.text();
    }
    // An empty file differs from the cases above: it can be read, and the refusal has to come from
    // the decoding step, still with a single line.
    const std::string empty = dir.file("empty.tif");
    writeAll(empty, Bytes{});
    tl::LogCapture capture;
    EXPECT_FALSE(tl::decodeImageFile(empty));
    EXPECT_EQ(capture.count(), 1u) << capture.text();
}

TEST(ImageIOFiles, ReadFileBytesHonoursTheCap) {
    tltest::TempDir dir;
    const std::string path = dir.file("ten.bin");
    writeAll(path, Bytes(10, 9));
    Bytes out;
    // The cap is inclusive: ten bytes pass with a limit of 10 and are refused with a limit of 9.
    EXPECT_TRUE(tl::readFileBytes(path, out, 10));
    EXPECT_EQ(out, Bytes(10, 9));
    tl::LogCapture capture;
    EXPECT_FALSE(tl::readFileBytes(path, out, 9));
    // `out` still held the ten bytes of the first call, so this shows that a refused read empties
    // the buffer and leaves no old or partial content behind.
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(capture.contains("readFileBytes: can not read " + path));
}

} // namespace
