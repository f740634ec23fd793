#pragma once
// One picture written block by block into a streamed file of one of three formats, under a
// temporary name until commit: JPEG (encoded at the end from a RAW stream "<output>.temp" beside it),
// uncompressed TIFF or PSB. Nothing is left at the path unless commit succeeds. Shared by the still
// export and the video frame writer.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/export/TLStillExportLayout.h"
#include "engine/writers/QDStream.h"
#include "platform/foundation/AtomicFileWriter.h"
#include "platform/graphics/Picture.h"

namespace tl {

class TLStreamedPictureOutput {
public:
    // format: 0 JPEG, 1 TIFF, 2 PSB.
    TLStreamedPictureOutput(int format, std::string path, int64_t W, int64_t H);
    ~TLStreamedPictureOutput();
    TLStreamedPictureOutput(const TLStreamedPictureOutput&) = delete;
    TLStreamedPictureOutput& operator=(const TLStreamedPictureOutput&) = delete;

    // Creates and presizes the stream; false (with errorCode) when it cannot. With rawInMemory a
    // JPEG's RAW stream is held in memory instead of "<output>.temp", so nothing touches the disk
    // before commit (for pictures that fit in memory; other formats ignore it).
    bool open(bool rawInMemory = false);
    bool fill(const TLPixelRect& r, const uint8_t rgb[3]);
    // Rows of one band for fills of tall rectangles (splitIntoRowBands): well inside the stream's
    // cache, so a run of grid lines or side borders visits each stretch of the file once.
    int64_t fillBandRows() const;
    // Draws a picture with its top-left corner at (x, y); clipped to the picture's bounds.
    bool draw(int64_t x, int64_t y, const Picture& tile);
    // A JPEG whose RAW stream is in memory: draws of rectangles that share no pixel may then come
    // from several threads at once.
    bool drawsFromManyThreads() const { return stream_ && stream_->isInMemory(); }
    // Draws a w x h block of RGB pixels (3 bytes a pixel, rows rowBytes apart) at (x, y); clipped. A
    // block of whole rows of the picture is one large write, which bypasses the stream's cache.
    bool drawRGB(int64_t x, int64_t y, int64_t w, int64_t h, const uint8_t* rgb, size_t rowBytes);
    // Writes out what is cached (and for JPEG encodes the RAW stream, polling stop) and renames the
    // result into place. False, with nothing left at the path, when anything failed.
    bool commit(double jpegQuality, const std::atomic<bool>* stop);
    void discard();

    int errorCode() const { return error_; }
    // The encoder has already logged why it failed.
    bool logged() const { return logged_; }
    bool streamFailed() const { return !stream_ || stream_->failed(); }
    int streamError() const { return stream_ ? stream_->errorCode() : error_; }

private:
    bool fail(int code);

    int format_;
    std::string path_;
    int64_t W_, H_;
    AtomicFileWriter file_;
    std::string rawPath_;
    int rawFd_ = -1;
    std::unique_ptr<QDStream> stream_;
    int error_ = 0;
    bool logged_ = false;
};

} // namespace tl
