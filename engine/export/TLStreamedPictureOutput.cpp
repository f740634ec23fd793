/*
 * Sends one picture's blocks to the writer functions of its format over a single QDStream. open
 * must succeed before fill, draw, drawRGB or commit, since these use stream_ unchecked, and commit
 * or discard ends the work. TIFF and PSB are built directly in the temporary file of file_, which
 * commit renames; JPEG blocks go to a RAW stream, and commit encodes that through a second
 * AtomicFileWriter.
 */
#include "engine/export/TLStreamedPictureOutput.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "engine/export/TLStillExport.h"
#include "engine/writers/QDStreamJPEG.h"
#include "engine/writers/QDStreamPSB.h"
#include "engine/writers/QDStreamTIFF.h"

namespace tl {
namespace {
// Write-back cache of the streams: holds a row of tiles of the largest outputs.
constexpr size_t kStreamCacheBytes = size_t(64) << 20;
} // namespace

TLStreamedPictureOutput::TLStreamedPictureOutput(int format, std::string path, int64_t W, int64_t H)
    : format_(format), path_(std::move(path)), W_(W), H_(H) {}

TLStreamedPictureOutput::~TLStreamedPictureOutput() { discard(); }

// An eighth of the cache divided by 3 bytes a pixel: a width of 10,000 gives 279 rows. The outer
// max keeps very wide pictures at 1 row, as splitIntoRowBands returns nothing for less.
int64_t TLStreamedPictureOutput::fillBandRows() const {
    return std::max<int64_t>(1, int64_t(kStreamCacheBytes / 8) / std::max<int64_t>(1, 3 * W_));
}

bool TLStreamedPictureOutput::open(bool rawInMemory) {
    if (format_ == kTLStillFormatJPEG && rawInMemory) {
        stream_ = QDStream::inMemory();
        return QDCreateStreamRAW(*stream_, W_, H_) || fail(stream_->errorCode());
    }
    if (format_ == kTLStillFormatJPEG) {
        // The RAW stream lives beside the output as "<output>.temp".
        rawPath_ = path_ + ".temp";
        // O_TRUNC empties a file left by an earlier run, and O_NOFOLLOW makes the open fail when
        // the name is a symbolic link.
        rawFd_ = ::open(rawPath_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (rawFd_ < 0) return fail(errno);
        stream_ = std::make_unique<QDStream>(rawFd_);
        stream_->setCacheBytes(kStreamCacheBytes);
        return QDCreateStreamRAW(*stream_, W_, H_) || fail(stream_->errorCode());
    }
    if (!file_.open(path_)) return fail(EACCES);
    stream_ = std::make_unique<QDStream>(::fileno(file_.stream()));
    stream_->setCacheBytes(kStreamCacheBytes);
    // Any code but JPEG and TIFF takes the PSB branch, as in the switches below.
    const bool ok = format_ == kTLStillFormatTIFF ? QDCreateStreamTIFF(*stream_, W_, H_, 300, 1)
                                                   : createStreamPSB(*stream_, W_, H_, 300, 1);
    return ok || fail(stream_->errorCode());
}

// A failed fill or draw returns false without setting error_; streamError asks the stream for the
// code.
bool TLStreamedPictureOutput::fill(const TLPixelRect& r, const uint8_t rgb[3]) {
    switch (format_) {
        case kTLStillFormatJPEG:
            return QDFillStreamRAW(*stream_, W_, H_, r.x, r.y, r.width, r.height, rgb[0], rgb[1], rgb[2]);
        case kTLStillFormatTIFF:
            return QDFillStreamTIFF(*stream_, W_, H_, r.x, r.y, r.width, r.height, rgb[0], rgb[1], rgb[2]);
        default:
            return fillStreamPSB(*stream_, W_, H_, r.x, r.y, r.width, r.height, rgb[0], rgb[1], rgb[2]);
    }
}

bool TLStreamedPictureOutput::draw(int64_t x, int64_t y, const Picture& tile) {
    switch (format_) {
        case kTLStillFormatJPEG: return QDDrawStreamRAW(*stream_, W_, H_, x, y, tile);
        case kTLStillFormatTIFF: return QDDrawStreamTIFF(*stream_, W_, H_, x, y, tile);
        default: return drawStreamPSB(*stream_, W_, H_, x, y, tile);
    }
}

bool TLStreamedPictureOutput::drawRGB(int64_t x, int64_t y, int64_t w, int64_t h, const uint8_t* rgb, size_t rowBytes) {
    switch (format_) {
        case kTLStillFormatJPEG: return QDDrawStreamRAWRGB(*stream_, W_, H_, x, y, w, h, rgb, rowBytes);
        case kTLStillFormatTIFF: return QDDrawStreamTIFFRGB(*stream_, W_, H_, x, y, w, h, rgb, rowBytes);
        default: return drawStreamPSBRGB(*stream_, W_, H_, x, y, w, h, rgb, rowBytes);
    }
}

bool TLStreamedPictureOutput::commit(double jpegQuality, const std::atomic<bool>* stop) {
    if (!stream_->flush()) return fail(stream_->errorCode());
    if (format_ == kTLStillFormatJPEG) {
        AtomicFileWriter jpeg;
        if (!jpeg.open(path_)) return fail(EACCES);
        if (!QDWriteJPEGFromStreamRAW(*stream_, W_, H_, jpegQuality, jpeg, stop)) {
            jpeg.discard();
            discard();
            logged_ = true;  // the encoder has said why
            return false;
        }
        if (!jpeg.commit()) return fail(EIO);
        discard();
        return true;
    }
    if (!file_.commit()) return fail(EIO);
    return true;
}

// The stream goes first, while the descriptor it was given is still open. A second call, such as
// the destructor's after a JPEG commit, finds rawFd_ at -1 and neither closes nor unlinks the RAW
// file again.
void TLStreamedPictureOutput::discard() {
    stream_.reset();
    if (rawFd_ >= 0) {
        ::close(rawFd_);
        rawFd_ = -1;
        ::unlink(rawPath_.c_str());
    }
    file_.discard();
}

// Keeps the first code and turns 0 into EIO, so a recorded failure does not read as success; the
// false result lets callers write ok || fail(code).
bool TLStreamedPictureOutput::fail(int code) {
    if (error_ == 0) error_ = code ? code : EIO;
    return false;
}

} // namespace tl
