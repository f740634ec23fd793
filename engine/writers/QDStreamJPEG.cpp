#include "engine/writers/QDStreamJPEG.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <jerror.h>

#include "platform/foundation/Log.h"
#include "platform/imageio/JpegSupport.h"

namespace tl {

namespace {

struct WriterDestination {
    jpeg_destination_mgr pub;
    AtomicFileWriter* out;
    std::vector<uint8_t>* buffer;
};

void startWriter(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<WriterDestination*>(cinfo->dest);
    d->pub.next_output_byte = d->buffer->data();
    d->pub.free_in_buffer = d->buffer->size();
}

boolean emptyWriter(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<WriterDestination*>(cinfo->dest);
    if (!d->out->write(d->buffer->data(), d->buffer->size())) ERREXIT(cinfo, JERR_FILE_WRITE);
    d->pub.next_output_byte = d->buffer->data();
    d->pub.free_in_buffer = d->buffer->size();
    return TRUE;
}

void finishWriter(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<WriterDestination*>(cinfo->dest);
    const size_t n = d->buffer->size() - d->pub.free_in_buffer;
    if (!d->out->write(d->buffer->data(), n)) ERREXIT(cinfo, JERR_FILE_WRITE);
}

struct BandEncodeJob {
    jpeg_compress_struct cinfo;
    JpegErrorTrap trap;
    WriterDestination dest;
    std::vector<uint8_t> outBuffer = std::vector<uint8_t>(size_t(1) << 18);
    std::vector<uint8_t> band;
    std::vector<JSAMPROW> rows;
    bool stopped = false;
    bool readFailed = false;
};

// Kept apart from the caller so that nothing it owns lives in the frame that longjmp leaves.
bool runBandEncode(BandEncodeJob& job, QDStream& raw, int64_t W, int64_t H, int quality,
                   const std::atomic<bool>* stop) {
    jpeg_compress_struct& cinfo = job.cinfo;
    if (setjmp(job.trap.jump)) return false;
    jpeg_create_compress(&cinfo);
    job.dest.pub.init_destination = startWriter;
    job.dest.pub.empty_output_buffer = emptyWriter;
    job.dest.pub.term_destination = finishWriter;
    job.dest.buffer = &job.outBuffer;
    cinfo.dest = &job.dest.pub;
    cinfo.image_width = JDIMENSION(W);
    cinfo.image_height = JDIMENSION(H);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.optimize_coding = FALSE;  // optimised tables would need a second pass over the whole image
    cinfo.density_unit = 1;
    cinfo.X_density = 72;
    cinfo.Y_density = 72;
    jpeg_start_compress(&cinfo, TRUE);
    const size_t rowBytes = size_t(W) * 3;
    // About 8 MB of rows at a time, and at least the 16 rows of one chroma-subsampled iMCU row.
    const int64_t bandRows = std::clamp<int64_t>(int64_t((size_t(8) << 20) / rowBytes), 16, H);
    job.band.resize(size_t(bandRows) * rowBytes);
    job.rows.resize(size_t(bandRows));
    while (cinfo.next_scanline < cinfo.image_height) {
        if (stop && stop->load()) {
            job.stopped = true;
            jpeg_abort_compress(&cinfo);
            return false;
        }
        const int64_t y = cinfo.next_scanline;
        const int64_t n = std::min(bandRows, H - y);
        if (!raw.readAt(uint64_t(y) * rowBytes, job.band.data(), size_t(n) * rowBytes)) {
            job.readFailed = true;
            jpeg_abort_compress(&cinfo);
            return false;
        }
        for (int64_t k = 0; k < n; ++k) job.rows[size_t(k)] = job.band.data() + size_t(k) * rowBytes;
        JDIMENSION done = 0;
        while (done < JDIMENSION(n)) done += jpeg_write_scanlines(&cinfo, job.rows.data() + done, JDIMENSION(n) - done);
    }
    jpeg_finish_compress(&cinfo);
    return true;
}

} // namespace

bool QDWriteJPEGFromStreamRAW(QDStream& raw, int64_t W, int64_t H, double quality, AtomicFileWriter& out,
                              const std::atomic<bool>* stop) {
    if (W <= 0 || H <= 0 || W > kQDJPEGMaxSide || H > kQDJPEGMaxSide) {
        logLine("QDWriteJPEGFromStreamRAW: a JPEG can not be %lld x %lld pixels", (long long)W, (long long)H);
        return false;
    }
    if (!raw.flush()) {
        logLine("QDWriteJPEGFromStreamRAW: the temporary picture could not be written (%s)",
                std::strerror(raw.errorCode()));
        return false;
    }
    int q = 75;  // libjpeg's own default
    if (quality >= 0.0) q = int(std::clamp<long>(std::lround(std::min(quality, 1.0) * 100.0), 1, 100));
    auto job = std::make_unique<BandEncodeJob>();
    job->dest.out = &out;
    trapJpegErrors(job->cinfo, job->trap);
    const bool ok = runBandEncode(*job, raw, W, H, q, stop);
    jpeg_destroy_compress(&job->cinfo);
    if (!ok && !job->stopped) {
        if (job->readFailed)
            logLine("QDWriteJPEGFromStreamRAW: the temporary picture could not be read (%s)",
                    std::strerror(raw.errorCode()));
        else
            logLine("QDWriteJPEGFromStreamRAW: the JPEG could not be written (%s)", job->trap.message);
    }
    return ok && !out.failed();
}

} // namespace tl
