#pragma once
// Pieces shared by the JPEG decoder and encoder here and by the epeg library: an error
// manager that jumps back instead of exiting, counts warnings and remembers a premature
// end of data; a destination that grows a byte vector; CMYK to RGB rows.
//
// Use: declare a JpegErrorTrap and the codec struct, call trapJpegErrors, then
// `if (setjmp(trap.jump)) { ...destroy, fail... }` in the function that makes the libjpeg
// calls, then jpeg_create_(de)compress (and limitJpegScans). Keep every object that must survive a jump outside that function's frame or
// declared before the setjmp.
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace tl {

struct JpegErrorTrap {
    jpeg_error_mgr manager;    // first, so that cinfo->err leads back to the trap
    std::jmp_buf jump;
    int warnings = 0;
    bool prematureEnd = false;  // the data ended before the decoder had all it needed
    bool corruptData = false;   // the entropy data broke off at a marker or held a bad code
    char message[JMSG_LENGTH_MAX] = {};  // the error's text, or the first warning's

    // libjpeg pads such data with grey; the picture would not be the file's. Extraneous bytes
    // before a marker, which some cameras write, are harmless and not counted here.
    bool dataBroken() const { return prematureEnd || corruptData; }
};

// A progressive file may not have more scans than this: a few dozen is usual, and a
// file with many thousands of tiny scans only burns time.
constexpr int kMaxJpegScans = 1000;

// Installs the trap as cinfo's error manager. Call before jpeg_create_(de)compress.
void trapJpegErrors(jpeg_decompress_struct& cinfo, JpegErrorTrap& trap);
void trapJpegErrors(jpeg_compress_struct& cinfo, JpegErrorTrap& trap);

// True while decoding when the arithmetic decoder met the end of a scan's data before that scan's
// last row of MCUs: libjpeg then invents the rest of the scan (zeros) without a warning.
bool arithmeticDataEndedEarly(const jpeg_decompress_struct& cinfo);

// Installs a progress monitor that fails the decode past kMaxJpegScans, and when arithmetic-coded
// data ends before its last row of MCUs (trap.corruptData). Call after jpeg_create_decompress, which
// clears the progress pointer; read every row, so that the monitor sees the whole picture.
void limitJpegScans(jpeg_decompress_struct& cinfo, jpeg_progress_mgr& progress);

// The bytes of a JPEG file that can hold picture data: its entropy-coded segments (after each
// start of scan, up to the next marker that is not a restart). Comments, application segments,
// tables and whatever follows the end of the image are left out.
size_t jpegEntropyCodedBytes(const uint8_t* data, size_t size);

// After jpeg_read_header: false (with the reason in trap.message) when the file declares more
// blocks than its entropy-coded bytes can code (each 8 x 8 block costs at least one bit of Huffman
// data), so that a small file never costs much memory whatever size it declares or pads itself to.
// Also caps libjpeg's own working memory (the coefficients of progressive files) at what such a
// file may need.
bool limitJpegToData(jpeg_decompress_struct& cinfo, const uint8_t* data, size_t size, JpegErrorTrap& trap);

// Reads from memory; at the end of the data libjpeg is fed an end-of-image marker and
// the trap notes a premature end.
void setJpegMemorySource(jpeg_decompress_struct& cinfo, const uint8_t* data, size_t size);

// Appends the compressed stream to out (which should outlive the compressor's use).
void setJpegVectorDestination(jpeg_compress_struct& cinfo, std::vector<uint8_t>& out);

// One row of decoded 4-component samples to RGB. Files with an Adobe marker store the
// inks inverted (255 = no ink), as Photoshop writes them; others store ink amounts.
void cmykRowToRGB(const uint8_t* cmyk, uint8_t* rgb, size_t width, bool invertedInks);

} // namespace tl
