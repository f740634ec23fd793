/*
 * Turns JPEG, PNG, GIF and TIFF bytes held in memory into 8-bit BitmapRep objects, and writes a
 * Picture out as JPEG, PNG or TIFF. A decode sniffs the first bytes, has the format's library read
 * the header, refuses sizes that are too large or that the coded data could not fill, and only
 * then allocates the bitmap and fills it row by row. libjpeg and libpng report errors by longjmp,
 * so their work runs in functions that keep all owning state in a job struct held by the caller. A
 * failed decode logs one reason and returns null; a failed encode returns false and leaves the
 * output empty.
 */
#include "platform/imageio/ImageIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>

#include "platform/foundation/Log.h"
#include "platform/imageio/JpegSupport.h"

namespace tl {
namespace {

// A meshed 8-bit bitmap, allocated only after the caller has checked the size.
BitmapRepPtr makeRep(int width, int height, int samples, bool hasAlpha) {
    // Rows follow each other without padding: 10 x 4 pixels of 4 samples give 40 bytes per row and
    // one plane of 160 bytes.
    auto rep = std::make_shared<BitmapRep>();
    rep->pixelsWide = width;
    rep->pixelsHigh = height;
    rep->bitsPerSample = 8;
    rep->samplesPerPixel = samples;
    rep->bitsPerPixel = 8 * samples;
    rep->bytesPerRow = size_t(width) * size_t(samples);
    rep->hasAlpha = hasAlpha;
    // The plane has to start out as zeros: the GIF reader leaves transparent and uncovered pixels
    // untouched and counts on them being 0. The size is computed in size_t, so it does not go
    // through int.
    rep->planes.emplace_back(rep->bytesPerRow * size_t(height));
    return rep;
}

// y is widened before the multiplication, so the offset of a late row in a large bitmap does not
// overflow int. There is no range check; callers keep y within 0 and pixelsHigh - 1.
uint8_t* repRow(BitmapRep& rep, int y) { return rep.planes[0].data() + size_t(y) * rep.bytesPerRow; }

// Alpha-last pixels whose colours were multiplied by alpha get their colours back.
void unpremultiplyRows(BitmapRep& rep) {
    // Alpha is the last of the n samples, which makes the loop work for grey with alpha (n = 2) as
    // well as RGBA (n = 4).
    const int n = rep.samplesPerPixel;
    for (int y = 0; y < rep.pixelsHigh; ++y) {
        uint8_t* p = repRow(rep, y);
        for (int x = 0; x < rep.pixelsWide; ++x, p += n) {
            unsigned a = p[n - 1];
            // Opaque pixels would come out unchanged, so the division is skipped.
            if (a == 255) continue;
            // Divides by alpha with rounding: colour 64 at alpha 128 gives (64 * 255 + 64) / 128 =
            // 128. A colour larger than its alpha, which proper premultiplied data does not
            // contain, is capped: 200 at alpha 100 gives 510, stored as 255. Alpha 0 has no colour
            // to recover and would divide by zero, so it yields 0.
            for (int c = 0; c < n - 1; ++c) p[c] = a ? uint8_t(std::min(255u, (p[c] * 255u + a / 2) / a)) : 0;
        }
    }
}

// A file's declared size costs memory only when its bytes could code that many samples: the
// decoded bytes of a compressed stream are at most `ratio` times its length (deflate codes at
// most 1032 bytes per byte, LZW one string of at most 4096 per 12-bit code), plus a little room
// for headers. Damaged files that declare gigabytes in a few bytes are refused before any large
// allocation; sound files never come near the bound.
constexpr uint64_t kDeflateRatio = 1032;
constexpr uint64_t kLzwRatio = 4096;
// 64 KiB granted whatever the data length, so tiny pictures are not refused over rounding. A file
// with no image data at all can still declare this much and then fails in the decoder.
constexpr uint64_t kBoundRoom = uint64_t(1) << 16;

// Tells whether dataBytes of coded data could expand to declaredBytes. With 1000 bytes of deflate
// data the limit is 1032 * 1000 + 65536 = 1097536 bytes.
bool dataCanHold(uint64_t declaredBytes, uint64_t dataBytes, uint64_t ratio) {
    const uint64_t cap = uint64_t(Picture::kMaxBytes) * 8;  // beyond every sane picture anyway
    return declaredBytes <= std::min(cap, ratio * dataBytes + kBoundRoom);
}

// Only the bytes that can hold image data count towards that bound: comments, text chunks and
// other padding buy nothing. The counts below walk the file's own structure, stopping where it
// breaks off (what follows then is not image data the decoder can reach either).

uint32_t readBE32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// A PNG's IDAT chunks, up to the end of the file.
uint64_t pngImageDataBytes(const uint8_t* d, size_t n) {
    // Chunks start after the 8-byte signature, and each is a 4-byte length, a 4-byte type, the
    // body and a 4-byte CRC.
    uint64_t coded = 0;
    size_t i = 8;
    while (i + 8 <= n) {
        const uint64_t length = readBE32(d + i);
        const size_t body = i + 8;
        // An IDAT cut off by the end of the file counts with the bytes that are present. This has
        // to come before the break below, which would otherwise lose that last chunk.
        if (std::memcmp(d + i + 4, "IDAT", 4) == 0) coded += std::min<uint64_t>(length, n - body);
        // Leaving when the length exceeds the remaining bytes keeps i from running away on a
        // damaged length.
        if (std::memcmp(d + i + 4, "IEND", 4) == 0 || length > n - body) break;
        // The CRC may be missing at the end of the file, which puts i up to 4 past n; the loop
        // condition then ends the walk.
        i = body + size_t(length) + 4;  // and the CRC
    }
    return coded;
}

// A GIF's LZW data: the sub-blocks of every frame present (extensions, comments included, are not).
uint64_t gifImageDataBytes(const uint8_t* d, size_t n) {
    uint64_t coded = 0;
    if (n < 13) return 0;
    // 13 bytes are the 6-byte signature and the 7-byte screen descriptor. Byte 10 holds the flags:
    // bit 7 announces a global colour table, and the low three bits give its size, so 7 means 2 <<
    // 7 = 256 entries of 3 bytes, 768 in all.
    size_t i = 13;
    if (d[10] & 0x80) i += 3 * (size_t(2) << (d[10] & 7));
    // Sub-blocks from i; adds their sizes to `sum` when given. False when the file ends inside them.
    auto subBlocks = [&](uint64_t* sum) {
        // Works on the i shared with the outer loop and leaves it just after the zero-length block
        // that ends the chain.
        while (i < n) {
            const size_t length = d[i++];
            if (length == 0) return true;
            // The last sub-block runs past the end of the file; only its existing bytes are added,
            // and false ends the whole walk.
            if (length > n - i) {
                if (sum) *sum += n - i;
                return false;
            }
            if (sum) *sum += length;
            i += length;
        }
        return false;
    };
    // A colour table may have moved i past n, so this test also guards the reads below.
    while (i < n) {
        const uint8_t type = d[i++];
        if (type == 0x21) {
            // An extension is its introducer, a label byte and then sub-blocks, which are stepped
            // over uncounted.
            if (i >= n) break;
            ++i;  // label
            if (!subBlocks(nullptr)) break;
        } else if (type == 0x2C) {
            // After the separator come 9 descriptor bytes, the last of them the flags, and at
            // least the code size byte, hence 10.
            if (n - i < 10) break;
            const uint8_t packed = d[i + 8];
            i += 9;
            if (packed & 0x80) i += 3 * (size_t(2) << (packed & 7));
            // Needed again because the frame's local colour table, with the same size rule as the
            // global one, can reach past the end.
            if (i >= n) break;
            ++i;  // LZW minimum code size
            // What a truncated frame did contain is already in coded when the loop is left.
            if (!subBlocks(&coded)) break;
        } else {
            break;  // the trailer, or damage
        }
    }
    return coded;
}

// Runs a decode step; memory that can not be had refuses the file instead of escaping.
template <class Step>
bool runWithoutThrowing(Step&& step, bool& outOfMemory) {
    // Every std::exception counts as lack of memory, including the length errors a vector throws.
    // Swallowing it here lets the callers go on to release their library handles. A plain false
    // with outOfMemory unset means that the step itself found the fault.
    try {
        return step();
    } catch (const std::exception&) {
        outOfMemory = true;
        return false;
    }
}

// ---------------------------------------------------------------- JPEG

struct JpegDecodeJob {
    // The bytes belong to the caller and have to stay valid for the whole decode; nothing is
    // copied.
    const uint8_t* data = nullptr;
    size_t size = 0;
    // Has no initialiser, so decodeJPEG zeroes it before use and destroys it whatever the outcome.
    jpeg_decompress_struct cinfo;
    JpegErrorTrap trap;
    jpeg_progress_mgr progress;
    BitmapRepPtr rep;
    // One row of 4-byte CMYK pixels, used only when the file is CMYK or YCCK. It sits here because
    // a longjmp out of libjpeg would skip the destructor of a local vector.
    std::vector<uint8_t> cmykRow;
    // Holds the ICC profile until the bitmap exists, then is swapped into it.
    std::vector<uint8_t> profile;
    // Set when the dimensions are too large, so that the log says "refused" and not "damaged".
    bool refused = false;
};

// Holds the setjmp; every object it fills lives in the job, outside this frame.
bool runJpegDecode(JpegDecodeJob& job) {
    jpeg_decompress_struct& cinfo = job.cinfo;
    // A fatal libjpeg error comes back here as a second return with a non-zero value. It has to be
    // set before the first libjpeg call, since creating the decompressor can already fail.
    if (setjmp(job.trap.jump)) return false;
    jpeg_create_decompress(&cinfo);
    limitJpegScans(cinfo, job.progress);
    setJpegMemorySource(cinfo, job.data, job.size);
    // ICC profiles travel in APP2 markers, which libjpeg discards unless told beforehand to save
    // them. Placed after jpeg_read_header, this would leave jpeg_read_icc_profile with nothing to
    // find.
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    // libjpeg only warns about much damage and carries on with invented data, so the trap is asked
    // after the header, after the start and after every row.
    if (job.trap.dataBroken()) return false;
    // Checked before jpeg_start_decompress, which allocates libjpeg's working buffers according to
    // these dimensions.
    if (!Picture::sizeIsSane(cinfo.image_width, cinfo.image_height)) {
        job.refused = true;
        return false;
    }
    if (!limitJpegToData(cinfo, job.data, job.size, job.trap)) return false;
    // libjpeg can turn YCCK into CMYK but neither into RGB, so both are decoded to CMYK and
    // cmykRowToRGB does the rest.
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    if (cinfo.jpeg_color_space == JCS_GRAYSCALE) {
        cinfo.out_color_space = JCS_GRAYSCALE;
    } else if (cmyk) {
        cinfo.out_color_space = JCS_CMYK;
    } else {
        cinfo.out_color_space = JCS_RGB;
    }
    JOCTET* profile = nullptr;
    unsigned int profileLength = 0;
    // The profile comes back in a malloc block that the caller has to free, so it is copied and
    // released at once.
    if (jpeg_read_icc_profile(&cinfo, &profile, &profileLength) && profile) {
        job.profile.assign(profile, profile + profileLength);
        std::free(profile);
    }
    // For a progressive file this call reads all scans before the first row comes out, so damage
    // anywhere in it may show up already here.
    jpeg_start_decompress(&cinfo);
    if (job.trap.dataBroken()) return false;
    const int width = int(cinfo.output_width), height = int(cinfo.output_height);
    // CMYK arrives with 4 components but is stored as 3; otherwise this is 1 for grey and 3 for
    // RGB.
    const int samples = cmyk ? 3 : cinfo.output_components;
    job.rep = makeRep(width, height, samples, false);
    job.rep->colorProfile.swap(job.profile);
    if (cmyk) job.cmykRow.assign(size_t(width) * 4, 0);
    while (cinfo.output_scanline < cinfo.output_height) {
        const int y = int(cinfo.output_scanline);
        // Grey and RGB rows are decoded straight into the bitmap; CMYK takes the detour through
        // cmykRow. output_scanline advances with each row read, so y has to be taken before the
        // call.
        JSAMPROW row = cmyk ? job.cmykRow.data() : repRow(*job.rep, y);
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) return false;
        // The Adobe marker matters because such files customarily store their CMYK values
        // inverted.
        if (cmyk) cmykRowToRGB(job.cmykRow.data(), repRow(*job.rep, y), size_t(width), cinfo.saw_Adobe_marker);
        // A file that ends early is padded by libjpeg; such a picture is not the file's.
        if (job.trap.dataBroken()) return false;
    }
    // jpeg_finish_decompress is not needed: all rows are out, and the caller's destroy call
    // releases the rest.
    return true;
}

// ---------------------------------------------------------------- PNG

struct PngDecodeJob {
    const uint8_t* data = nullptr;
    size_t size = 0;
    // Never exceeds size, since pngReadBytes checks before it advances; the subtraction there
    // relies on this.
    size_t pos = 0;
    png_structp png = nullptr;
    png_infop info = nullptr;
    BitmapRepPtr rep;
    // Pointers into rep, one per row. They live here and not in runPngDecode because a longjmp
    // would skip the vector's destructor.
    std::vector<png_bytep> rows;
    bool refused = false;
    // Filled only when the size is refused, for the log line.
    int width = 0, height = 0;
    // A fixed array, so that recording an error needs no memory.
    char message[256] = {};
};

// libpng expects exactly count bytes and has no way to accept fewer, so a short source is an
// error. png_error does not return: it goes through pngFail to the setjmp in runPngDecode.
void pngReadBytes(png_structp png, png_bytep out, size_t count) {
    auto* job = static_cast<PngDecodeJob*>(png_get_io_ptr(png));
    if (job->size - job->pos < count) png_error(png, "premature end of data");
    std::memcpy(out, job->data + job->pos, count);
    job->pos += count;
}

// The job is the error pointer given to png_create_read_struct. The text is copied before the jump
// because it may sit in a buffer of a frame that the jump abandons. libpng requires that this
// function does not return.
void pngFail(png_structp png, png_const_charp message) {
    auto* job = static_cast<PngDecodeJob*>(png_get_error_ptr(png));
    std::snprintf(job->message, sizeof job->message, "%s", message ? message : "");
    png_longjmp(png, 1);
}

// Serves decoder and encoder; without it libpng would print its warnings to standard error.
void pngIgnoreWarning(png_structp, png_const_charp) {}

bool runPngDecode(PngDecodeJob& job) {
    png_structp png = job.png;
    png_infop info = job.info;
    // Errors in the libpng calls below land here. png and info are not changed after this point,
    // so their values stay defined after the jump.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, &job, pngReadBytes);
    png_read_info(png, info);
    png_uint_32 w = 0, h = 0;
    int depth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(png, info, &w, &h, &depth, &colorType, &interlace, nullptr, nullptr);
    // Computed from the file's own layout, before any transform: a 4-bit palette picture counts 4
    // bits per pixel, 16-bit RGBA 64. That is the size the deflate data has to produce.
    const uint64_t bitsPerPixel = uint64_t(depth) * uint64_t(png_get_channels(png, info));
    // The order matters: the product of the dimensions is formed only for a size that sizeIsSane
    // has accepted.
    if (!Picture::sizeIsSane(int64_t(w), int64_t(h)) ||
        !dataCanHold(uint64_t(w) * uint64_t(h) * bitsPerPixel / 8, pngImageDataBytes(job.data, job.size),
                     kDeflateRatio)) {
        job.refused = true;
        // PNG dimensions are unsigned 32-bit, so they are clamped to what the int fields can hold.
        job.width = int(std::min<png_uint_32>(w, 0x7fffffff));
        job.height = int(std::min<png_uint_32>(h, 0x7fffffff));
        return false;
    }
    // From here on libpng is asked for 8-bit samples with 1 to 4 channels: palettes become RGB,
    // small greys are scaled up to 0..255, a tRNS chunk becomes an alpha channel, and 16-bit
    // samples keep their high byte.
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if ((colorType & PNG_COLOR_MASK_COLOR) == 0 && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (depth == 16) png_set_strip_16(png);
    png_set_interlace_handling(png);
    // Applies the transforms to info. Before this call png_get_channels and png_get_rowbytes would
    // still describe the file's layout, and the check below would compare the wrong numbers.
    png_read_update_info(png, info);
    const int channels = png_get_channels(png, info);
    // libpng writes rowbytes into each row pointer, so any other value than the row length makeRep
    // uses would spill into the next row or past the buffer.
    if (channels < 1 || channels > 4 || png_get_rowbytes(png, info) != size_t(w) * size_t(channels)) {
        png_error(png, "unexpected sample layout");
    }
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileLength = 0;
    // 2 channels are grey with alpha and 4 are RGBA; 1 and 3 have none. The bitmap has to exist
    // before the profile can be stored in it.
    job.rep = makeRep(int(w), int(h), channels, channels == 2 || channels == 4);
    // The profile memory belongs to info and goes away with it, so the bytes are copied and not
    // freed.
    if (png_get_iCCP(png, info, &name, &compression, &profile, &profileLength) && profile) {
        job.rep->colorProfile.assign(profile, profile + profileLength);
    }
    // png_read_image takes pointers to all rows at once because the passes of an interlaced file
    // visit the picture repeatedly.
    job.rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y) job.rows[y] = repRow(*job.rep, int(y));
    // The chunks after the image data are not read: a missing trailer leaves the picture whole.
    png_read_image(png, job.rows.data());
    return true;
}

// ---------------------------------------------------------------- GIF

struct GifSource {
    // Borrowed bytes and a read position that stays within size; decodeGIF keeps the struct alive
    // until the file is closed.
    const uint8_t* data;
    size_t size;
    size_t pos;
};

// Hands out fewer bytes than asked for at the end of the data, which giflib then reports as a read
// error.
int gifReadBytes(GifFileType* gif, GifByteType* out, int count) {
    auto* src = static_cast<GifSource*>(gif->UserData);
    if (count <= 0) return 0;
    size_t n = std::min(size_t(count), src->size - src->pos);
    std::memcpy(out, src->data + src->pos, n);
    src->pos += n;
    return int(n);
}

// GifErrorString returns null for codes it does not know, and null must not reach a %s.
const char* gifErrorText(int code) {
    const char* text = GifErrorString(code);
    return text ? text : "unknown error";
}

// The first frame drawn on the logical screen. Pixels outside the frame and pixels of the
// transparent colour get alpha 0 (and then the bitmap has alpha); otherwise it is RGB.
BitmapRepPtr readFirstGifFrame(GifFileType* gif, uint64_t lzwBytes) {
    // -1 means no transparent colour and can not equal a pixel index, which lies in 0..255.
    int transparent = -1;
    // Reads records up to the first image descriptor. Extensions on the way may set the
    // transparent colour; a file that ends before any image yields null.
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
            logLine("decodeGIF: damaged file (%s)", gifErrorText(gif->Error));
            return nullptr;
        }
        if (type == TERMINATE_RECORD_TYPE) {
            logLine("decodeGIF: damaged file (no image)");
            return nullptr;
        }
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) {
                logLine("decodeGIF: damaged file (%s)", gifErrorText(gif->Error));
                return nullptr;
            }
            // block[0] is the length of the sub-block, and at least 4 bytes are needed to reach
            // the transparent index in block[4]. Bit 0 of the flags says whether that index
            // counts. If several such extensions precede the frame, the last one wins.
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
                transparent = (block[1] & 0x01) ? int(block[4]) : -1;
            }
            // All sub-blocks have to be consumed until giflib returns a null block, or the next
            // record would be looked for inside the extension.
            while (block) {
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) {
                    logLine("decodeGIF: damaged file (%s)", gifErrorText(gif->Error));
                    return nullptr;
                }
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif) == GIF_ERROR) {
            logLine("decodeGIF: damaged file (%s)", gifErrorText(gif->Error));
            return nullptr;
        }
        break;
    }
    const GifImageDesc& desc = gif->Image;
    // The screen grows to contain the frame: a screen 100 wide with a frame 50 wide at left 60
    // gives 110. A screen of 0 x 0 thus takes its size from the frame. This also guarantees that
    // the frame rows written below lie inside the bitmap.
    const int64_t canvasW = std::max<int64_t>(gif->SWidth, int64_t(desc.Left) + desc.Width);
    const int64_t canvasH = std::max<int64_t>(gif->SHeight, int64_t(desc.Top) + desc.Height);
    // The frame's pixels come from its LZW data; the screen around it is bounded by the LZW data of
    // the frames present, so a tiny frame on a huge screen costs no more than its frames could code.
    if (desc.Width <= 0 || desc.Height <= 0 || !Picture::sizeIsSane(canvasW, canvasH) ||
        !dataCanHold(uint64_t(canvasW) * uint64_t(canvasH), lzwBytes, kLzwRatio)) {
        logLine("decodeGIF: picture size %lldx%lld refused", (long long)canvasW, (long long)canvasH);
        return nullptr;
    }
    // The frame's own colour table takes precedence over the global one.
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!map || !map->Colors || map->ColorCount <= 0) {
        logLine("decodeGIF: damaged file (no colour map)");
        return nullptr;
    }
    // A frame that leaves part of the screen bare needs alpha even when it has no transparent
    // colour.
    const bool covers = desc.Left == 0 && desc.Top == 0 && desc.Width == canvasW && desc.Height == canvasH;
    const bool alpha = transparent >= 0 || !covers;
    const int samples = alpha ? 4 : 3;
    BitmapRepPtr rep = makeRep(int(canvasW), int(canvasH), samples, alpha);
    std::vector<GifPixelType> line(size_t(desc.Width));

    // Interlaced frames store every 8th row from 0, every 8th from 4, every 4th from 2, every 2nd from 1.
    static const int kStart[4] = {0, 4, 2, 1};
    // For a frame of 10 rows the passes fill 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9, so each
    // row is written once. Without interlacing a single pass goes down by 1.
    static const int kStep[4] = {8, 8, 4, 2};
    const int passes = desc.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        const int start = desc.Interlace ? kStart[pass] : 0;
        const int step = desc.Interlace ? kStep[pass] : 1;
        for (int y = start; y < desc.Height; y += step) {
            // Lines come in the order stored, and y says where each belongs. One damaged line
            // drops the whole picture.
            if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) {
                logLine("decodeGIF: damaged file (%s)", gifErrorText(gif->Error));
                return nullptr;
            }
            uint8_t* out = repRow(*rep, desc.Top + y) + size_t(desc.Left) * size_t(samples);
            for (int x = 0; x < desc.Width; ++x, out += samples) {
                const int index = line[size_t(x)];
                if (index == transparent) continue;  // stays 0, 0, 0, 0
                // An index beyond the colour table is not looked up: the pixel stays black, and
                // opaque if the bitmap has alpha.
                if (index < map->ColorCount) {
                    out[0] = map->Colors[index].Red;
                    out[1] = map->Colors[index].Green;
                    out[2] = map->Colors[index].Blue;
                }
                if (alpha) out[3] = 255;
            }
        }
    }
    return rep;
}

// ---------------------------------------------------------------- TIFF

// libtiff's messages for one open file; only the first error is kept, warnings are dropped.
struct TiffMessages {
    std::string firstError;
};

// libtiff calls this with the pointer registered in openTiff. Later errors are usually
// consequences of the first, so they are ignored. Messages longer than 511 characters are cut.
int tiffCollectError(TIFF*, void* user, const char* module, const char* format, va_list args) {
    auto* messages = static_cast<TiffMessages*>(user);
    if (messages->firstError.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        messages->firstError = module && *module ? std::string(module) + ": " + text : std::string(text);
    }
    return 1;  // handled: the process-wide handler (standard error) is not called
}

// The non-zero return marks the warning as handled, so that nothing is printed.
int tiffDropWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// A seekable byte stream over memory: read-only over the caller's data, or writing into a vector.
struct TiffStream {
    const uint8_t* data = nullptr;  // reading
    std::vector<uint8_t>* out = nullptr;  // writing
    // Length of data when reading. When writing it stays 0 and the size of the vector counts
    // instead.
    uint64_t size = 0;
    // May lie beyond the end after a seek: a read there gives 0 bytes, a write extends the vector.
    uint64_t pos = 0;
};

// 8 GiB, the furthest position a write may reach or a seek may go, in either mode.
constexpr uint64_t kMaxTiffOutput = uint64_t(1) << 33;

// Serves both modes, since libtiff may also read back what it has written. Near the end it returns
// only what is left.
tmsize_t tiffRead(thandle_t handle, void* buffer, tmsize_t count) {
    auto* s = static_cast<TiffStream*>(handle);
    if (count <= 0) return 0;
    const uint8_t* base = s->out ? s->out->data() : s->data;
    uint64_t size = s->out ? s->out->size() : s->size;
    uint64_t n = s->pos < size ? std::min<uint64_t>(uint64_t(count), size - s->pos) : 0;
    if (n) std::memcpy(buffer, base + s->pos, size_t(n));
    s->pos += n;
    return tmsize_t(n);
}

tmsize_t tiffWrite(thandle_t handle, void* buffer, tmsize_t count) {
    auto* s = static_cast<TiffStream*>(handle);
    // A stream without an output vector is read-only.
    if (!s->out || count < 0) return -1;
    // tiffSeek and this test keep pos at or below the limit, so the sum can not wrap around.
    if (s->pos + uint64_t(count) > kMaxTiffOutput) return -1;
    // Writes inside the existing bytes overwrite them, as libtiff needs when it goes back to patch
    // offsets. Only the part past the end grows the vector: size 100, position 90 and 20 bytes
    // give 110, and a gap left by a seek is filled with zeros.
    if (s->pos + uint64_t(count) > s->out->size()) s->out->resize(size_t(s->pos + uint64_t(count)));
    std::memcpy(s->out->data() + s->pos, buffer, size_t(count));
    s->pos += uint64_t(count);
    return count;
}

// Offsets are converted to signed so that backward seeks work. A target before the start or past
// the limit returns -1 and leaves the position alone.
toff_t tiffSeek(thandle_t handle, toff_t offset, int whence) {
    auto* s = static_cast<TiffStream*>(handle);
    const uint64_t size = s->out ? s->out->size() : s->size;
    int64_t base = whence == SEEK_CUR ? int64_t(s->pos) : whence == SEEK_END ? int64_t(size) : 0;
    int64_t target = base + int64_t(offset);
    if (target < 0 || uint64_t(target) > kMaxTiffOutput) return toff_t(-1);
    s->pos = uint64_t(target);
    return s->pos;
}

// Nothing to release: the stream and its bytes belong to whoever called openTiff.
int tiffClose(thandle_t) { return 0; }

toff_t tiffSize(thandle_t handle) {
    auto* s = static_cast<TiffStream*>(handle);
    return s->out ? s->out->size() : s->size;
}

// Reading maps the caller's bytes: libtiff only reads mapped memory (files are mapped read-only),
// and its unmapped path for small uncompressed tiles miscounts them in 4.5.
int tiffMap(thandle_t handle, void** base, toff_t* size) {
    auto* s = static_cast<TiffStream*>(handle);
    // Returning 0 says that mapping is not available, so a stream being written goes through the
    // read and seek functions.
    if (s->out || !s->data) return 0;
    *base = const_cast<uint8_t*>(s->data);
    *size = s->size;
    return 1;
}
// The mapping was the caller's own memory, so there is nothing to undo.
void tiffUnmap(thandle_t, void*, toff_t) {}

// libtiff's own buffers (strips, tiles, the RGBA reader's tile) are capped when reading: a few
// hundred bytes may declare tiles of gigabytes.
constexpr uint64_t kTiffWorkRoom = uint64_t(16) << 20;
// A file of 1000 bytes gets 4096 * 1000 + 16777216 = 20873216 bytes, and no file gets more than 4
// GiB. readTiffDirectly applies the same limit to its own tile buffer.
uint64_t tiffReadAllocLimit(size_t fileBytes) {
    return std::min<uint64_t>(kLzwRatio * uint64_t(fileBytes) + kTiffWorkRoom, uint64_t(4) << 30);
}

// The most decoded bytes per byte of data of each compression.
uint64_t tiffRatio(uint16_t compression) {
    switch (compression) {
    case COMPRESSION_NONE: return 1;
    case COMPRESSION_PACKBITS: return 64;  // two bytes for a run of 128
    case COMPRESSION_DEFLATE:
    case COMPRESSION_ADOBE_DEFLATE: return kDeflateRatio;
    default: return kLzwRatio;  // LZW, JPEG, fax codes and the rest
    }
}

// The bytes of the strips or tiles, as far as they lie inside the file.
uint64_t tiffImageDataBytes(TIFF* tif, size_t fileBytes) {
    // Each strile needs an entry of its own in the file, so there are never more than its bytes.
    const uint64_t striles = std::min<uint64_t>(TIFFNumberOfStrips(tif), fileBytes);
    uint64_t coded = 0;
    for (uint64_t k = 0; k < striles; ++k) {
        const uint64_t offset = TIFFGetStrileOffset(tif, uint32_t(k));
        const uint64_t count = TIFFGetStrileByteCount(tif, uint32_t(k));
        // A strip or tile that runs past the end counts only up to it, and one that starts beyond
        // it counts nothing.
        if (offset < fileBytes) coded += std::min<uint64_t>(count, fileBytes - offset);
        if (coded >= fileBytes) return fileBytes;  // overlapping striles code nothing more
    }
    return coded;
}

// libtiff keeps pointers to stream and messages, so both have to outlive the returned handle. On
// failure the result is null, and messages holds the reason if libtiff gave one.
TIFF* openTiff(const char* mode, TiffStream& stream, TiffMessages& messages) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiffCollectError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiffDropWarning, &messages);
    // When writing, the sizes come from a checked Picture, so a fixed 4 GiB limit is enough; when
    // reading, it depends on the length of the file.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, stream.out ? tmsize_t(4) << 30 : tmsize_t(tiffReadAllocLimit(stream.size)));
    TIFF* tif = TIFFClientOpenExt("memory", mode, &stream, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize,
                                  tiffMap, tiffUnmap, options);
    // libtiff has taken over the settings by the time the open call returns.
    TIFFOpenOptionsFree(options);
    return tif;
}

struct TiffLayout {
    uint32_t width = 0, height = 0;
    uint16_t bits = 1, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG;
    uint16_t orientation = ORIENTATION_TOPLEFT, sampleFormat = SAMPLEFORMAT_UINT;
    uint16_t extraCount = 0;
    // Points into memory owned by the open TIFF and must not be used after TIFFClose.
    const uint16_t* extraTypes = nullptr;
    // The photometric tag has no default value, so its absence has to be remembered separately;
    // photometric = 0 alone would read as min-is-white.
    bool hasPhotometric = false;
};

// Both polarities count as grey; readTiffDirectly inverts the min-is-white one itself.
bool tiffIsGrey(const TiffLayout& l) {
    return l.photometric == PHOTOMETRIC_MINISBLACK || l.photometric == PHOTOMETRIC_MINISWHITE;
}

// Strips or tiles of 8- or 16-bit grey or RGB with at most one extra sample, top row first:
// read as stored, so that unassociated alpha and the colours under it stay exact.
bool tiffReadableDirectly(const TiffLayout& l) {
    if (!l.hasPhotometric || l.orientation != ORIENTATION_TOPLEFT) return false;
    if ((l.bits != 8 && l.bits != 16) || l.sampleFormat != SAMPLEFORMAT_UINT || l.extraCount > 1) return false;
    const int colours = tiffIsGrey(l) ? 1 : l.photometric == PHOTOMETRIC_RGB ? 3 : 0;
    // Palette, CMYK, YCbCr and the like have colours = 0 and are left to the RGBA reader. The
    // sample count has to match exactly: RGB with one extra is 4, and a file that claims 5 samples
    // with one extra is not read directly.
    return colours > 0 && l.samples == colours + l.extraCount;
}

// `values` samples of 8 or 16 bits (host order, as libtiff hands them out) to 8-bit samples
// `stride` bytes apart.
void storeSamples(const uint8_t* src, size_t values, size_t bytesPerSample, uint8_t* dst, size_t stride) {
    if (bytesPerSample == 1) {
        for (size_t i = 0; i < values; ++i) dst[i * stride] = src[i];
        return;
    }
    for (size_t i = 0; i < values; ++i) {
        uint16_t wide;
        std::memcpy(&wide, src + 2 * i, 2);
        // Keeps the high byte, so 0x80FF becomes 0x80. The memcpy above avoids reading a uint16_t
        // through a byte pointer that may not be aligned for it.
        dst[i * stride] = uint8_t(wide >> 8);
    }
}

BitmapRepPtr readTiffDirectly(TIFF* tif, const TiffLayout& l, size_t dataBytes) {
    const size_t n = l.samples;
    const size_t bytesPerSample = l.bits / 8;
    // With a single sample per pixel both planar settings store the same bytes.
    const bool contig = l.planar == PLANARCONFIG_CONTIG || n == 1;
    // For planar RGB this gives 3 planes with 1 sample per pixel each: plane 1 is written from
    // byte 1 of the row onwards, every 3 bytes. Contiguous data is one plane copied with stride 1.
    const size_t perPixel = contig ? n : 1;  // samples per pixel in one plane's data
    const int planes = contig ? 1 : int(n);
    BitmapRepPtr rep = makeRep(int(l.width), int(l.height), int(n), l.extraCount == 1);
    if (TIFFIsTiled(tif)) {
        uint32_t tw = 0, th = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
        const uint64_t tileBytes = uint64_t(tw) * th * perPixel * bytesPerSample;
        // The copy below computes offsets from these dimensions, so libtiff's idea of a tile has
        // to agree with them to the byte.
        if (tw == 0 || th == 0 || uint64_t(TIFFTileSize64(tif)) != tileBytes) return nullptr;
        // Tile dimensions are independent of the picture size checked earlier, so they need a
        // limit of their own before the buffer is allocated.
        if (tileBytes > tiffReadAllocLimit(dataBytes)) return nullptr;
        std::vector<uint8_t> tile(static_cast<size_t>(tileBytes));
        for (int plane = 0; plane < planes; ++plane) {
            for (uint32_t ty = 0; ty < l.height; ty += th) {
                for (uint32_t tx = 0; tx < l.width; tx += tw) {
                    if (TIFFReadTile(tif, tile.data(), tx, ty, 0, uint16_t(plane)) < 0) return nullptr;
                    // Tiles at the right and bottom edges are stored whole, with padding. For
                    // width 100 and tiles of 64, the second tile shows 36 columns, while its rows
                    // in the buffer remain 64 pixels apart.
                    const uint32_t visibleW = std::min(tw, l.width - tx), visibleH = std::min(th, l.height - ty);
                    for (uint32_t r = 0; r < visibleH; ++r) {
                        const uint8_t* src = tile.data() + size_t(r) * tw * perPixel * bytesPerSample;
                        uint8_t* dst = repRow(*rep, int(ty + r)) + size_t(tx) * n + size_t(contig ? 0 : plane);
                        storeSamples(src, size_t(visibleW) * perPixel, bytesPerSample, dst, contig ? 1 : n);
                    }
                }
            }
        }
    } else {
        const size_t lineBytes = size_t(l.width) * perPixel * bytesPerSample;
        // TIFFReadScanline writes as many bytes as libtiff calculates, so the line buffer has to
        // be exactly that long.
        if (uint64_t(TIFFScanlineSize64(tif)) != lineBytes) return nullptr;
        std::vector<uint8_t> line(lineBytes);
        for (int plane = 0; plane < planes; ++plane) {
            // Rows are read top to bottom within a plane because compressed strips decode only
            // forwards.
            for (uint32_t y = 0; y < l.height; ++y) {
                if (TIFFReadScanline(tif, line.data(), y, uint16_t(plane)) < 0) return nullptr;
                uint8_t* dst = repRow(*rep, int(y)) + size_t(contig ? 0 : plane);
                storeSamples(line.data(), size_t(l.width) * perPixel, bytesPerSample, dst, contig ? 1 : n);
            }
        }
    }
    if (l.photometric == PHOTOMETRIC_MINISWHITE) {
        for (int y = 0; y < rep->pixelsHigh; ++y) {
            uint8_t* p = repRow(*rep, y);
            // Touches only sample 0 of each pixel; an alpha sample keeps its meaning.
            for (size_t x = 0; x < size_t(rep->pixelsWide); ++x) p[x * n] = uint8_t(255 - p[x * n]);
        }
    }
    // Only alpha declared as associated is divided out; unassociated or unspecified extra samples
    // leave the colours as stored.
    if (l.extraCount == 1 && l.extraTypes && l.extraTypes[0] == EXTRASAMPLE_ASSOCALPHA) unpremultiplyRows(*rep);
    return rep;
}

// Everything else goes through libtiff's RGBA reader, which also applies the orientation.
// Its alpha comes out multiplied into the colours, so it is taken back out.
BitmapRepPtr readTiffAsRGBA(TIFF* tif, const TiffLayout& l, TiffMessages& messages) {
    char why[1024] = {};
    if (!TIFFRGBAImageOK(tif, why)) {
        // An earlier message from libtiff itself is kept in preference to this one.
        if (messages.firstError.empty()) messages.firstError = why;
        return nullptr;
    }
    std::vector<uint32_t> raster(size_t(l.width) * size_t(l.height));
    // Asks for the top row first, whatever the orientation in the file, and the final 1 makes
    // libtiff stop at the first error instead of delivering a partial picture.
    if (!TIFFReadRGBAImageOriented(tif, l.width, l.height, raster.data(), ORIENTATION_TOPLEFT, 1)) return nullptr;
    const bool alpha = l.extraCount > 0;
    const bool grey = tiffIsGrey(l);
    // Gives 1 for grey, 2 for grey with alpha, 3 for RGB and 4 for RGBA.
    const int n = (grey ? 1 : 3) + (alpha ? 1 : 0);
    BitmapRepPtr rep = makeRep(int(l.width), int(l.height), n, alpha);
    for (uint32_t y = 0; y < l.height; ++y) {
        uint8_t* out = repRow(*rep, int(y));
        const uint32_t* in = raster.data() + size_t(y) * l.width;
        for (uint32_t x = 0; x < l.width; ++x, out += n) {
            const uint32_t p = in[x];
            if (grey) {
                // The RGBA reader delivers grey with equal red, green and blue, so one of them is
                // enough.
                out[0] = uint8_t(TIFFGetR(p));
            } else {
                out[0] = uint8_t(TIFFGetR(p));
                out[1] = uint8_t(TIFFGetG(p));
                out[2] = uint8_t(TIFFGetB(p));
            }
            if (alpha) out[n - 1] = uint8_t(TIFFGetA(p));
        }
    }
    if (alpha) unpremultiplyRows(*rep);
    return rep;
}

// ---------------------------------------------------------------- encoders

struct JpegEncodeJob {
    jpeg_compress_struct cinfo;
    JpegErrorTrap trap;
    const Picture* picture = nullptr;
    // The caller's vector, which receives the file as libjpeg produces it; after a failure
    // encodeJPEG clears the partial bytes.
    Bytes* out = nullptr;
    int quality = 75;
};

bool runJpegEncode(JpegEncodeJob& job) {
    jpeg_compress_struct& cinfo = job.cinfo;
    // Errors in the libjpeg calls below return here, as in runJpegDecode.
    if (setjmp(job.trap.jump)) return false;
    jpeg_create_compress(&cinfo);
    setJpegVectorDestination(cinfo, *job.out);
    cinfo.image_width = JDIMENSION(job.picture->width());
    cinfo.image_height = JDIMENSION(job.picture->height());
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_ARGB;  // libjpeg-turbo reads our pixels as they are, alpha skipped
    jpeg_set_defaults(&cinfo);            // YCbCr with 2x2 chroma subsampling (4:2:0)
    jpeg_set_quality(&cinfo, job.quality, TRUE);
    cinfo.optimize_coding = FALSE;
    // Unit 1 is dots per inch, so the file declares 72 dpi. These fields have to follow
    // jpeg_set_defaults, which resets them, whereas in_color_space has to precede it because the
    // defaults depend on it.
    cinfo.density_unit = 1;
    cinfo.X_density = 72;
    cinfo.Y_density = 72;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // libjpeg's interface takes non-const rows but only reads them when compressing.
        // next_scanline moves on with each row written, which ends the loop.
        JSAMPROW row = const_cast<JSAMPROW>(job.picture->row(int(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    // Writes out what is still buffered and the end marker; without it the file would be
    // incomplete.
    jpeg_finish_compress(&cinfo);
    return true;
}

struct PngEncodeJob {
    png_structp png = nullptr;
    png_infop info = nullptr;
    const Picture* picture = nullptr;
    Bytes* out = nullptr;
    // Kept in the job for the same reason as in PngDecodeJob: a longjmp would leak a local vector.
    std::vector<png_bytep> rows;
    char message[256] = {};
};

void pngWriteBytes(png_structp png, png_bytep data, size_t count) {
    auto* job = static_cast<PngEncodeJob*>(png_get_io_ptr(png));
    job->out->insert(job->out->end(), data, data + count);
}

void pngFlushNothing(png_structp) {}

// Separate from pngFail because the error pointer is untyped and here leads to a PngEncodeJob.
void pngEncodeFail(png_structp png, png_const_charp message) {
    auto* job = static_cast<PngEncodeJob*>(png_get_error_ptr(png));
    std::snprintf(job->message, sizeof job->message, "%s", message ? message : "");
    png_longjmp(png, 1);
}

bool runPngEncode(PngEncodeJob& job) {
    png_structp png = job.png;
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, &job, pngWriteBytes, pngFlushNothing);
    const bool alpha = job.picture->hasAlpha();
    png_set_IHDR(png, job.info, png_uint_32(job.picture->width()), png_uint_32(job.picture->height()), 8,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The header describes the pixels in the file. The transforms that follow describe how the
    // rows in memory differ from it, and so come after.
    png_write_info(png, job.info);
    // Our rows are ARGB: libpng moves alpha to the end, or drops the leading byte.
    if (alpha) {
        png_set_swap_alpha(png);
    } else {
        // When writing, this means that the first of every four bytes is skipped; the value 0 is
        // not used.
        png_set_filler(png, 0, PNG_FILLER_BEFORE);
    }
    job.rows.resize(size_t(job.picture->height()));
    for (int y = 0; y < job.picture->height(); ++y) job.rows[size_t(y)] = const_cast<png_bytep>(job.picture->row(y));
    png_write_image(png, job.rows.data());
    png_write_end(png, nullptr);
    return true;
}

// The byte count check makes sure that the buffer holds all rows, since the encoders read each one
// without further tests. who names the encoder in the log.
bool pictureUsable(const Picture& picture, const char* who) {
    if (picture.isEmpty() || !Picture::sizeIsSane(picture.width(), picture.height()) ||
        picture.byteCount() < picture.rowBytes() * size_t(picture.height())) {
        logLine("%s: empty or invalid picture %dx%d", who, picture.width(), picture.height());
        return false;
    }
    return true;
}

// The length is passed in because TIFF signatures contain zero bytes, at which strlen would stop.
bool startsWith(const uint8_t* data, size_t size, const char* magic, size_t length) {
    return size >= length && std::memcmp(data, magic, length) == 0;
}

} // namespace

ImageFileType sniffImageType(const uint8_t* data, size_t size) {
    if (!data) return ImageFileType::Unknown;
    // The start-of-image marker FF D8 and the first byte of the marker that has to follow it.
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return ImageFileType::JPEG;
    if (startsWith(data, size, "\x89PNG\r\n\x1a\n", 8)) return ImageFileType::PNG;
    if (startsWith(data, size, "GIF87a", 6) || startsWith(data, size, "GIF89a", 6)) return ImageFileType::GIF;
    // II is little-endian and MM big-endian; '*' (42) marks classic TIFF and '+' (43) BigTIFF.
    if (startsWith(data, size, "II*\0", 4) || startsWith(data, size, "MM\0*", 4) ||
        startsWith(data, size, "II+\0", 4) || startsWith(data, size, "MM\0+", 4)) {
        return ImageFileType::TIFF;
    }
    return ImageFileType::Unknown;
}

// The content alone selects the decoder, so a file with a misleading extension still opens. The
// decoders log their own failures; only an unknown format is logged here.
BitmapRepPtr decodeImageData(const uint8_t* data, size_t size) {
    switch (sniffImageType(data, size)) {
    case ImageFileType::JPEG: return decodeJPEG(data, size);
    case ImageFileType::PNG: return decodePNG(data, size);
    case ImageFileType::GIF: return decodeGIF(data, size);
    case ImageFileType::TIFF: return decodeTIFF(data, size);
    case ImageFileType::Unknown: break;
    }
    logLine("decodeImageData: unknown picture format (%zu bytes)", size);
    return nullptr;
}

BitmapRepPtr decodeImageData(const Bytes& data) { return decodeImageData(data.data(), data.size()); }

// Adds no message when reading fails, since readFileBytes has already logged it.
BitmapRepPtr decodeImageFile(const std::string& path) {
    Bytes bytes;
    if (!readFileBytes(path, bytes)) return nullptr;
    return decodeImageData(bytes);
}

BitmapRepPtr decodeJPEG(const uint8_t* data, size_t size) {
    if (!data || size == 0) {
        logLine("decodeJPEG: damaged file (no data)");
        return nullptr;
    }
    JpegDecodeJob job;
    job.data = data;
    job.size = size;
    // With a zeroed struct the destroy call and the size read below work even if libjpeg fails
    // before filling it in. trapJpegErrors has to come afterwards, or its setup in cinfo would be
    // wiped.
    std::memset(&job.cinfo, 0, sizeof job.cinfo);
    trapJpegErrors(job.cinfo, job.trap);
    bool outOfMemory = false;
    const bool ok = runWithoutThrowing([&] { return runJpegDecode(job); }, outOfMemory);
    // Taken before the struct is destroyed, for the refusal message.
    const int w = int(job.cinfo.image_width), h = int(job.cinfo.image_height);
    jpeg_destroy_decompress(&job.cinfo);
    if (ok) return job.rep;
    // Lack of memory is tested first because the trap holds no message in that case.
    if (outOfMemory) {
        logLine("decodeJPEG: not enough memory for the picture");
    } else if (job.refused) {
        logLine("decodeJPEG: picture size %dx%d refused", w, h);
    } else if (job.trap.prematureEnd) {
        logLine("decodeJPEG: damaged file (premature end of data)");
    } else if (job.trap.corruptData) {
        logLine("decodeJPEG: damaged file (corrupt data: %s)", job.trap.message);
    } else {
        logLine("decodeJPEG: damaged file (%s)", job.trap.message);
    }
    return nullptr;
}

BitmapRepPtr decodePNG(const uint8_t* data, size_t size) {
    if (!data || size < 8 || png_sig_cmp(data, 0, 8) != 0) {
        logLine("decodePNG: damaged file (no PNG signature)");
        return nullptr;
    }
    PngDecodeJob job;
    job.data = data;
    job.size = size;
    // libpng stores the address of job for its callbacks, so job must stay where it is until the
    // read struct is destroyed.
    job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, pngFail, pngIgnoreWarning);
    if (job.png) job.info = png_create_info_struct(job.png);
    if (!job.png || !job.info) {
        // Covers both failures: without png there is nothing to free, and without info only png
        // is.
        png_destroy_read_struct(job.png ? &job.png : nullptr, nullptr, nullptr);
        logLine("decodePNG: out of memory");
        return nullptr;
    }
    bool outOfMemory = false;
    const bool ok = runWithoutThrowing([&] { return runPngDecode(job); }, outOfMemory);
    png_destroy_read_struct(&job.png, &job.info, nullptr);
    if (ok) return job.rep;
    if (outOfMemory) {
        logLine("decodePNG: not enough memory for the picture");
    } else if (job.refused) {
        logLine("decodePNG: picture size %dx%d refused", job.width, job.height);
    } else {
        logLine("decodePNG: damaged file (%s)", job.message);
    }
    return nullptr;
}

BitmapRepPtr decodeGIF(const uint8_t* data, size_t size) {
    if (!data || size == 0) {
        logLine("decodeGIF: damaged file (no data)");
        return nullptr;
    }
    GifSource source{data, size, 0};
    int error = 0;
    // Reads the header and the global colour table straight away, so a damaged start is reported
    // here.
    GifFileType* gif = DGifOpen(&source, gifReadBytes, &error);
    if (!gif) {
        logLine("decodeGIF: damaged file (%s)", gifErrorText(error));
        return nullptr;
    }
    // A logical screen of 0 x 0 is taken from the frame; only a screen past the cap is refused here.
    const uint64_t lzwBytes = gifImageDataBytes(data, size);
    // If just one side is 0 it is checked as 1. readFirstGifFrame repeats the check once the
    // frame's position and size are known.
    if ((gif->SWidth > 0 || gif->SHeight > 0) &&
        (!Picture::sizeIsSane(std::max(gif->SWidth, 1), std::max(gif->SHeight, 1)) ||
         !dataCanHold(uint64_t(gif->SWidth) * uint64_t(gif->SHeight), lzwBytes, kLzwRatio))) {
        logLine("decodeGIF: picture size %dx%d refused", gif->SWidth, gif->SHeight);
        DGifCloseFile(gif, &error);
        return nullptr;
    }
    BitmapRepPtr rep;
    bool outOfMemory = false;
    // The result travels through rep, which stays null after an exception. The returned flag is
    // not needed, as readFirstGifFrame logs its own failures.
    runWithoutThrowing([&] { return (rep = readFirstGifFrame(gif, lzwBytes)) != nullptr; }, outOfMemory);
    DGifCloseFile(gif, &error);
    if (outOfMemory) logLine("decodeGIF: not enough memory for the picture");
    return rep;
}

// 0 means no pixel limit beyond the general size check.
BitmapRepPtr decodeTIFF(const uint8_t* data, size_t size) { return decodeTIFFWithin(data, size, 0); }

BitmapRepPtr decodeTIFFWithin(const uint8_t* data, size_t size, int64_t maxPixels) {
    if (!data || size == 0) {
        logLine("decodeTIFF: damaged file (no data)");
        return nullptr;
    }
    TiffStream stream;
    stream.data = data;
    stream.size = size;
    TiffMessages messages;
    TIFF* tif = openTiff("r", stream, messages);
    if (!tif) {
        logLine("decodeTIFF: damaged file (%s)", messages.firstError.empty() ? "not readable" : messages.firstError.c_str());
        return nullptr;
    }
    TiffLayout l;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height);
    // The product is formed in 64 bits. A maxPixels of 0 or less switches that limit off.
    if (!Picture::sizeIsSane(l.width, l.height) || (maxPixels > 0 && int64_t(l.width) * l.height > maxPixels)) {
        logLine("decodeTIFF: picture size %ux%u refused", l.width, l.height);
        TIFFClose(tif);
        return nullptr;
    }
    // The Defaulted calls supply the TIFF default when a tag is absent, such as 1 bit and 1 sample
    // per pixel.
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &l.orientation);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &l.sampleFormat);
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &l.extraCount, &l.extraTypes);
    l.hasPhotometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric) == 1;
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    // 1000 x 1000 RGB at 8 bits declares 3000000 bytes. Uncompressed, the strips inside the file
    // then have to hold at least 3000000 - 65536 = 2934464 bytes.
    const uint64_t declared = uint64_t(l.width) * l.height * l.samples * l.bits / 8;
    const uint64_t coded = tiffImageDataBytes(tif, size);
    if (!dataCanHold(declared, coded, tiffRatio(compression))) {
        logLine("decodeTIFF: picture size %ux%u refused (more than %llu bytes of image data can hold)", l.width,
                l.height, (unsigned long long)coded);
        TIFFClose(tif);
        return nullptr;
    }

    BitmapRepPtr rep;
    bool outOfMemory = false;
    runWithoutThrowing(
        [&] {
            rep = tiffReadableDirectly(l) ? readTiffDirectly(tif, l, size) : readTiffAsRGBA(tif, l, messages);
            return rep != nullptr;
        },
        outOfMemory);
    // Replaces any earlier libtiff message, since this is what actually stopped the decode.
    if (outOfMemory) messages.firstError = "not enough memory for the picture";
    if (rep) {
        uint32_t profileLength = 0;
        void* profile = nullptr;
        // The profile belongs to libtiff and is gone after TIFFClose, so it has to be copied
        // before that.
        if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &profileLength, &profile) == 1 && profile && profileLength) {
            auto* p = static_cast<const uint8_t*>(profile);
            rep->colorProfile.assign(p, p + profileLength);
        }
    }
    TIFFClose(tif);
    if (!rep) {
        logLine("decodeTIFF: damaged file (%s)",
                messages.firstError.empty() ? "unreadable image data" : messages.firstError.c_str());
    }
    return rep;
}

bool encodeJPEG(const Picture& picture, double quality, Bytes& out) {
    out.clear();
    if (!pictureUsable(picture, "encodeJPEG")) return false;
    if (!(quality >= 0.0)) quality = 0.0;  // also NaN
    JpegEncodeJob job;
    job.picture = &picture;
    job.out = &out;
    // 0.85 becomes 85, 0 is raised to 1, and anything above 1.0 is cut to 100 before rounding, so
    // that lround gets a small number.
    job.quality = int(std::clamp<long>(std::lround(std::min(quality, 1.0) * 100.0), 1, 100));
    std::memset(&job.cinfo, 0, sizeof job.cinfo);
    trapJpegErrors(job.cinfo, job.trap);
    const bool ok = runJpegEncode(job);
    jpeg_destroy_compress(&job.cinfo);
    if (!ok) {
        logLine("encodeJPEG: %s", job.trap.message);
        // Drops the bytes written before the error, so callers do not see half a file.
        out.clear();
    }
    return ok;
}

bool encodeTIFF(const Picture& picture, Bytes& out) {
    out.clear();
    if (!pictureUsable(picture, "encodeTIFF")) return false;
    TiffStream stream;
    stream.out = &out;
    TiffMessages messages;
    TIFF* tif = openTiff("w", stream, messages);
    bool ok = tif != nullptr;
    const bool alpha = picture.hasAlpha();
    const int samples = alpha ? 4 : 3;
    if (ok) {
        const uint32_t width = uint32_t(picture.width());
        // The chain stops at the first tag libtiff rejects. ROWSPERSTRIP comes last because
        // TIFFDefaultStripSize works from the row length, which depends on the width, bits and
        // samples set before it.
        ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width) && TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(picture.height())) &&
             TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8) && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples) &&
             TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
             TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
             TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
             TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
             TIFFSetField(tif, TIFFTAG_XRESOLUTION, 72.0) && TIFFSetField(tif, TIFFTAG_YRESOLUTION, 72.0) &&
             TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) &&
             TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
        if (ok && alpha) {
            // Declares the fourth sample as alpha that is not multiplied into the colours, so
            // readers, decodeTIFF among them, leave the colours as they are.
            const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
            ok = TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
        }
        std::vector<uint8_t> line(size_t(width) * size_t(samples));
        for (int y = 0; ok && y < picture.height(); ++y) {
            const uint8_t* in = picture.row(y);
            uint8_t* o = line.data();
            for (uint32_t x = 0; x < width; ++x, in += 4, o += samples) {
                // Moves alpha from the front to the end: the bytes 255, 10, 20, 30 become 10, 20,
                // 30, 255, or 10, 20, 30 without alpha.
                o[0] = in[1];
                o[1] = in[2];
                o[2] = in[3];
                if (alpha) o[3] = in[0];
            }
            ok = TIFFWriteScanline(tif, line.data(), uint32_t(y), 0) == 1;
        }
        // Writes the tags explicitly, so that a failure is seen here; TIFFClose returns nothing.
        if (ok) ok = TIFFWriteDirectory(tif) == 1;
        TIFFClose(tif);
    }
    if (!ok) {
        logLine("encodeTIFF: %s", messages.firstError.empty() ? "can not write" : messages.firstError.c_str());
        out.clear();
    }
    return ok;
}

bool encodePNG(const Picture& picture, Bytes& out) {
    out.clear();
    if (!pictureUsable(picture, "encodePNG")) return false;
    PngEncodeJob job;
    job.picture = &picture;
    job.out = &out;
    job.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &job, pngEncodeFail, pngIgnoreWarning);
    if (job.png) job.info = png_create_info_struct(job.png);
    bool ok = job.png && job.info;
    if (ok) {
        ok = runPngEncode(job);
    } else {
        // pngEncodeFail may not have run in this case, so the log line gets its text here.
        std::snprintf(job.message, sizeof job.message, "out of memory");
    }
    png_destroy_write_struct(job.png ? &job.png : nullptr, job.info ? &job.info : nullptr);
    if (!ok) {
        logLine("encodePNG: %s", job.message);
        out.clear();
    }
    return ok;
}

bool readFileBytes(const std::string& path, Bytes& out, uint64_t maxBytes) {
    out.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    // The tests run in order, so fstat sees only a valid descriptor. Directories, pipes and
    // devices are refused because their size says nothing about the bytes to be read.
    bool ok = fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0 &&
              uint64_t(info.st_size) <= maxBytes && uint64_t(info.st_size) <= uint64_t(SIZE_MAX);
    if (ok) {
        try {
            out.resize(size_t(info.st_size));
        } catch (const std::exception&) {
            ok = false;  // not enough memory: refused like an unreadable file
        }
    }
    if (ok) {
        size_t done = 0;
        // read may deliver fewer bytes than asked for, so it is repeated from where it stopped,
        // and a signal in between just means another try.
        while (done < out.size()) {
            ssize_t n = ::read(fd, out.data() + done, out.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // the file shrank, or a read error
            done += size_t(n);
        }
        // A file that became shorter after fstat counts as unreadable; one that grew is taken up
        // to the size seen at first.
        ok = done == out.size();
    }
    // Reached on every path, including failed allocation, so the descriptor is not leaked.
    if (fd >= 0) ::close(fd);
    if (!ok) {
        out.clear();
        logLine("readFileBytes: can not read %s", path.c_str());
    }
    return ok;
}

} // namespace tl
