#include "platform/imageio/JpegSupport.h"

#include <algorithm>
#include <cstring>

#include <jerror.h>

namespace tl {
namespace {

JpegErrorTrap* trapOf(j_common_ptr cinfo) { return reinterpret_cast<JpegErrorTrap*>(cinfo->err); }

[[noreturn]] void jumpOut(j_common_ptr cinfo) {
    JpegErrorTrap* trap = trapOf(cinfo);
    (*cinfo->err->format_message)(cinfo, trap->message);
    std::longjmp(trap->jump, 1);
}

// Warnings are counted, never printed: the caller decides what a warning means and
// writes its own single log line.
void noteMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;  // trace messages
    JpegErrorTrap* trap = trapOf(cinfo);
    if (trap->warnings == 0) (*cinfo->err->format_message)(cinfo, trap->message);
    ++trap->warnings;
    switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF: trap->prematureEnd = true; break;
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE: trap->corruptData = true; break;
    default: break;
    }
}

void printNothing(j_common_ptr) {}

void limitScans(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > kMaxJpegScans) {
        JpegErrorTrap* trap = trapOf(cinfo);
        std::snprintf(trap->message, sizeof trap->message, "more than %d scans", kMaxJpegScans);
        std::longjmp(trap->jump, 1);
    }
    if (arithmeticDataEndedEarly(*d)) {
        JpegErrorTrap* trap = trapOf(cinfo);
        trap->corruptData = true;
        std::snprintf(trap->message, sizeof trap->message, "arithmetic-coded data ends at MCU row %u of %u",
                      unsigned(d->input_iMCU_row), unsigned(d->total_iMCU_rows));
        std::longjmp(trap->jump, 1);
    }
}

void setUp(JpegErrorTrap& trap) {
    jpeg_std_error(&trap.manager);
    trap.manager.error_exit = jumpOut;
    trap.manager.emit_message = noteMessage;
    trap.manager.output_message = printNothing;
    trap.warnings = 0;
    trap.prematureEnd = false;
    trap.corruptData = false;
    trap.message[0] = '\0';
}

// A growing destination: libjpeg fills a fixed chunk, which is appended to the vector.
constexpr size_t kChunk = 16384;
struct VectorDestination {
    jpeg_destination_mgr pub;
    std::vector<uint8_t>* out;
    JOCTET chunk[kChunk];
};

void startDestination(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<VectorDestination*>(cinfo->dest);
    d->pub.next_output_byte = d->chunk;
    d->pub.free_in_buffer = kChunk;
}

boolean emptyDestination(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<VectorDestination*>(cinfo->dest);
    d->out->insert(d->out->end(), d->chunk, d->chunk + kChunk);
    d->pub.next_output_byte = d->chunk;
    d->pub.free_in_buffer = kChunk;
    return TRUE;
}

void finishDestination(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<VectorDestination*>(cinfo->dest);
    size_t used = kChunk - d->pub.free_in_buffer;
    d->out->insert(d->out->end(), d->chunk, d->chunk + used);
}

} // namespace

bool arithmeticDataEndedEarly(const jpeg_decompress_struct& cinfo) {
    // The arithmetic decoder notes the marker that ends a scan's data and from there decodes zeros
    // without a warning. Reaching that marker is sound only in a scan's last row of MCUs (restart
    // markers aside, which the decoder reads and goes on after).
    const int marker = cinfo.unread_marker;
    if (!cinfo.arith_code || marker == 0 || (marker >= 0xD0 && marker <= 0xD7)) return false;
    return cinfo.input_iMCU_row < cinfo.total_iMCU_rows;
}

void trapJpegErrors(jpeg_decompress_struct& cinfo, JpegErrorTrap& trap) {
    setUp(trap);
    cinfo.err = &trap.manager;
}

void limitJpegScans(jpeg_decompress_struct& cinfo, jpeg_progress_mgr& progress) {
    progress = jpeg_progress_mgr{};
    progress.progress_monitor = limitScans;
    cinfo.progress = &progress;
}

void trapJpegErrors(jpeg_compress_struct& cinfo, JpegErrorTrap& trap) {
    setUp(trap);
    cinfo.err = &trap.manager;
}

namespace {
// The first 0xFF at or after i that has a byte after it, else n - 1 (or i when past that). A
// megabyte of coded data holds a few thousand; memchr finds them many bytes at a time, where a byte
// loop cost an eighth of a scaled decode.
size_t nextFF(const uint8_t* d, size_t i, size_t n) {
    if (i + 1 >= n) return std::max(i, n - 1);
    const void* p = std::memchr(d + i, 0xFF, n - 1 - i);
    return p ? size_t(static_cast<const uint8_t*>(p) - d) : n - 1;
}
} // namespace

size_t jpegEntropyCodedBytes(const uint8_t* d, size_t n) {
    size_t coded = 0;
    size_t i = 2;  // after the start of image
    while (i + 1 < n) {
        if (d[i] != 0xFF) {  // extraneous bytes before a marker, which libjpeg skips too
            i = nextFF(d, i, n);
            continue;
        }
        const uint8_t m = d[i + 1];
        if (m == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        i += 2;
        if (m == 0xD9) return coded;  // end of image
        if (m == 0x01 || m == 0xD8 || (m >= 0xD0 && m <= 0xD7)) continue;  // no length
        if (i + 2 > n) return coded;
        const size_t length = (size_t(d[i]) << 8) | d[i + 1];
        if (length < 2) return coded;
        i += length;
        if (m != 0xDA) continue;
        // Entropy-coded data up to the next marker; stuffed zeros and restart markers belong to it.
        const size_t start = std::min(i, n);
        for (i = nextFF(d, start, n); i + 1 < n; i = nextFF(d, i + 1, n)) {
            const uint8_t next = d[i + 1];
            if (next != 0 && !(next >= 0xD0 && next <= 0xD7)) break;
        }
        if (i + 1 >= n) i = n;
        coded += i - start;
    }
    return coded;
}

bool limitJpegToData(jpeg_decompress_struct& cinfo, const uint8_t* data, size_t size, JpegErrorTrap& trap) {
    const size_t fileBytes = jpegEntropyCodedBytes(data, size);
    // Huffman codes are at least one bit; the adaptive arithmetic coder can spend far less on
    // flat blocks, so it is given a wider bound.
    const uint64_t blocksPerByte = cinfo.arith_code ? 512 : 8;
    uint64_t blocks = 0;
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& comp = cinfo.comp_info[c];
        blocks += uint64_t(comp.width_in_blocks) * uint64_t(comp.height_in_blocks);
    }
    const uint64_t codable = blocksPerByte * uint64_t(fileBytes) + 64;
    if (blocks > codable) {
        std::snprintf(trap.message, sizeof trap.message, "%llu blocks declared in %zu bytes of image data",
                      (unsigned long long)blocks, fileBytes);
        return false;
    }
    // Coefficients are 128 bytes a block; room beyond them for the row buffers.
    constexpr uint64_t kRowRoom = uint64_t(64) << 20;
    cinfo.mem->max_memory_to_use = long(std::min<uint64_t>(blocks * 128 + kRowRoom, uint64_t(1) << 40));
    return true;
}

void setJpegMemorySource(jpeg_decompress_struct& cinfo, const uint8_t* data, size_t size) {
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
}

void setJpegVectorDestination(jpeg_compress_struct& cinfo, std::vector<uint8_t>& out) {
    auto* d = static_cast<VectorDestination*>(
        (*cinfo.mem->alloc_small)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_PERMANENT, sizeof(VectorDestination)));
    d->pub.init_destination = startDestination;
    d->pub.empty_output_buffer = emptyDestination;
    d->pub.term_destination = finishDestination;
    d->out = &out;
    cinfo.dest = &d->pub;
}

void cmykRowToRGB(const uint8_t* cmyk, uint8_t* rgb, size_t width, bool invertedInks) {
    for (size_t x = 0; x < width; ++x) {
        unsigned c = cmyk[4 * x], m = cmyk[4 * x + 1], y = cmyk[4 * x + 2], k = cmyk[4 * x + 3];
        if (!invertedInks) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        // Now each value is the light let through: 255 = no ink.
        rgb[3 * x] = uint8_t((c * k + 127) / 255);
        rgb[3 * x + 1] = uint8_t((m * k + 127) / 255);
        rgb[3 * x + 2] = uint8_t((y * k + 127) / 255);
    }
}

} // namespace tl
