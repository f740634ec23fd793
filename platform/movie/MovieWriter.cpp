/*
 * Encodes pictures, or takes ready-made JPEGs, and muxes them through FFmpeg into a temporary file
 * that takes the target's name at the end. open() builds the encoder, stream and file; addFrame()
 * and addJpegFrame() then share one frame counter, which supplies the timestamps, so frames must
 * arrive in display order. The first failure is latched in the state: later frames are refused,
 * and finish() then discards the movie instead of renaming it. finish() or discard() ends the
 * movie and drops the state, after which open() can start another.
 */
#include "platform/movie/MovieWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "platform/foundation/Log.h"

namespace tl {

struct MovieWriter::State {
    std::string path;
    std::string tempPath;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* sws = nullptr;
    int width = 0, height = 0;
    int64_t frames = 0;
    bool headerWritten = false;
    bool failed = false;
    bool madeTemp = false;  // only a file we made is ever removed

    ~State() { close(); }
    // Can run twice, as it does when discard() calls it and the destructor follows: each pointer
    // is null once freed. The I/O context is closed before the format context that holds it is
    // freed.
    void close() {
        if (sws) sws_freeContext(sws);
        sws = nullptr;
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        if (format) {
            if (format->pb) avio_closep(&format->pb);
            avformat_free_context(format);
            format = nullptr;
        }
    }
    // Latches the failure as well as logging it, which turns isOpen() false for good. It returns
    // void, so callers write "return fail(...), false" to log and return in one statement.
    void fail(const char* what, int err = 0) {
        char buf[AV_ERROR_MAX_STRING_SIZE] = {};
        if (err) av_strerror(err, buf, sizeof buf);
        logLine("MovieWriter: %s: %s%s%s", path.c_str(), what, err ? ": " : "", buf);
        failed = true;
    }
    // Sends frame (nullptr flushes) and writes every packet the encoder gives back.
    bool encode(AVFrame* f) {
        // After a null frame the encoder accepts no more input, so flushing belongs in finish()
        // alone.
        int err = avcodec_send_frame(codec, f);
        if (err < 0) return fail("the encoder refused a frame", err), false;
        while (true) {
            err = avcodec_receive_packet(codec, packet);
            // EAGAIN means the encoder wants another frame, EOF that the flush is complete; both
            // are normal ends of the loop.
            if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return true;
            if (err < 0) return fail("the encoder failed", err), false;
            // The muxer may replace the stream's time base when the header is written, so
            // timestamps are converted from frame units. At 25 frames a second, frame 10 would
            // become 5120 if the muxer had chosen 1/12800.
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            err = av_interleaved_write_frame(format, packet);
            if (err < 0) return fail("a frame could not be written", err), false;
        }
    }
};

MovieWriter::MovieWriter() = default;
MovieWriter::~MovieWriter() { discard(); }

// A failed movie keeps its state, so it reads as closed here while frameCount() still reports the
// frames accepted before the failure.
bool MovieWriter::isOpen() const { return s_ && s_->headerWritten && !s_->failed; }
int64_t MovieWriter::frameCount() const { return s_ ? s_->frames : 0; }

// Drops any movie still in progress first. On failure the state stays behind, marked failed or
// without a header, until finish(), discard(), another open() or the destructor removes it.
bool MovieWriter::open(const std::string& path, int width, int height, int framesPerSecond, int qscale,
                       const std::string& tempPath) {
    discard();
    s_ = std::make_unique<State>();
    State& s = *s_;
    s.path = path;
    // The temporary path must be on the target's file system, because the rename in finish()
    // cannot move a file between file systems.
    s.tempPath = tempPath.empty() ? path + ".temp" : tempPath;
    if (!Picture::sizeIsSane(width, height) || framesPerSecond < 1 || framesPerSecond > 1000) {
        s.fail("refused size or frame rate");
        return false;
    }
    s.width = width;
    s.height = height;
    const AVCodec* mjpeg = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    const AVOutputFormat* mov = av_guess_format("mov", nullptr, nullptr);
    if (!mjpeg || !mov) return s.fail("no MJPEG encoder or MOV muxer"), false;
    int err = avformat_alloc_output_context2(&s.format, mov, nullptr, s.tempPath.c_str());
    if (err < 0 || !s.format) return s.fail("no output context", err), false;
    s.codec = avcodec_alloc_context3(mjpeg);
    s.stream = avformat_new_stream(s.format, nullptr);
    s.frame = av_frame_alloc();
    s.packet = av_packet_alloc();
    if (!s.codec || !s.stream || !s.frame || !s.packet) return s.fail("out of memory"), false;
    s.codec->width = width;
    s.codec->height = height;
    s.codec->pix_fmt = AV_PIX_FMT_YUVJ420P;
    s.codec->time_base = AVRational{1, framesPerSecond};
    s.codec->framerate = AVRational{framesPerSecond, 1};
    s.codec->flags |= AV_CODEC_FLAG_QSCALE;
    // FFmpeg takes the quality in lambda units, hence the factor. A qscale of 40 is first clamped
    // to 31, and 0 to 1.
    s.codec->global_quality = FF_QP2LAMBDA * std::clamp(qscale, 1, 31);
    // This flag has to be set before avcodec_open2(), which is when the encoder decides where its
    // headers go.
    if (s.format->oformat->flags & AVFMT_GLOBALHEADER) s.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((err = avcodec_open2(s.codec, mjpeg, nullptr)) < 0) return s.fail("the encoder did not open", err), false;
    if ((err = avcodec_parameters_from_context(s.stream->codecpar, s.codec)) < 0)
        return s.fail("no stream parameters", err), false;
    s.stream->time_base = s.codec->time_base;
    s.stream->avg_frame_rate = s.codec->framerate;
    // av_frame_get_buffer() sizes the planes from these three fields, so they must be set first.
    s.frame->format = s.codec->pix_fmt;
    s.frame->width = width;
    s.frame->height = height;
    if ((err = av_frame_get_buffer(s.frame, 0)) < 0) return s.fail("no frame buffer", err), false;
    // The file is made only after the encoder has opened, so refused settings leave nothing on
    // disk.
    if ((err = avio_open(&s.format->pb, s.tempPath.c_str(), AVIO_FLAG_WRITE)) < 0)
        return s.fail("the temporary file could not be made", err), false;
    s.madeTemp = true;
    if ((err = avformat_write_header(s.format, nullptr)) < 0) return s.fail("the header could not be written", err), false;
    s.headerWritten = true;
    return true;
}

bool MovieWriter::addFrame(const Picture& picture) {
    if (!isOpen()) return false;
    State& s = *s_;
    // The encoder, frame buffer and converter are all fixed to the opening size. A mismatch fails
    // the whole movie, not just this frame.
    if (picture.width() != s.width || picture.height() != s.height) {
        s.fail("a frame of another size");
        return false;
    }
    // The colour conversion is made on first use: movies of frames encoded elsewhere never need it.
    if (!s.sws)
        s.sws = sws_getContext(s.width, s.height, AV_PIX_FMT_ARGB, s.width, s.height, AV_PIX_FMT_YUVJ420P, SWS_BICUBIC,
                               nullptr, nullptr, nullptr);
    if (!s.sws) return s.fail("no colour conversion"), false;
    // The encoder may still hold a reference to the previous frame's buffer; this gives the frame
    // a fresh one in that case, so that scaling does not overwrite it.
    int err = av_frame_make_writable(s.frame);
    if (err < 0) return s.fail("the frame is not writable", err), false;
    const uint8_t* src[1] = {picture.data()};
    const int srcStride[1] = {int(picture.rowBytes())};
    sws_scale(s.sws, src, srcStride, 0, s.height, s.frame->data, s.frame->linesize);
    s.frame->pts = s.frames;
    if (!s.encode(s.frame)) return false;
    ++s.frames;
    return true;
}

bool MovieWriter::addJpegFrame(const uint8_t* data, size_t size) {
    if (!isOpen()) return false;
    State& s = *s_;
    // Only the length and the two-byte JPEG start marker are checked; the caller answers for size
    // and sampling. The upper limit leaves room for the padding av_new_packet() adds to an int
    // size.
    if (!data || size < 4 || size > size_t(INT32_MAX) - AV_INPUT_BUFFER_PADDING_SIZE || data[0] != 0xFF || data[1] != 0xD8) {
        s.fail("a frame that is not a JPEG");
        return false;
    }
    int err = av_new_packet(s.packet, int(size));
    if (err < 0) return s.fail("out of memory", err), false;
    std::copy_n(data, size, s.packet->data);
    // Each JPEG stands alone, so decode and display order are the same. Times are in frame units
    // here: frame 3 has pts 3 and duration 1 until the rescaling below.
    s.packet->pts = s.packet->dts = s.frames;
    s.packet->duration = 1;
    s.packet->flags |= AV_PKT_FLAG_KEY;
    av_packet_rescale_ts(s.packet, s.codec->time_base, s.stream->time_base);
    s.packet->stream_index = s.stream->index;
    err = av_interleaved_write_frame(s.format, s.packet);
    av_packet_unref(s.packet);
    if (err < 0) return s.fail("a frame could not be written", err), false;
    ++s.frames;
    return true;
}

// The order matters: flush the encoder, write the trailer, close the file, then rename. Closing
// can report a late write error, so it has to succeed before the target is replaced.
bool MovieWriter::finish() {
    if (!isOpen()) {
        discard();
        return false;
    }
    State& s = *s_;
    bool ok = s.encode(nullptr);
    int err = 0;
    if (ok && (err = av_write_trailer(s.format)) < 0) {
        s.fail("the index could not be written", err);
        ok = false;
    }
    if (ok && s.format->pb && (err = avio_closep(&s.format->pb)) < 0) {
        s.fail("the file could not be closed", err);
        ok = false;
    }
    if (ok) {
        std::error_code ec;
        std::filesystem::rename(s.tempPath, s.path, ec);
        if (ec) {
            s.fail(("the movie could not be renamed: " + ec.message()).c_str());
            ok = false;
        }
    }
    if (!ok) {
        discard();
        return false;
    }
    s.close();
    s_.reset();
    return true;
}

// Closes the file before removing it, and does nothing when no movie is held. After a successful
// finish() the state is already gone, so the renamed movie is not touched.
void MovieWriter::discard() {
    if (!s_) return;
    s_->close();
    if (s_->madeTemp) {
        std::error_code ec;
        std::filesystem::remove(s_->tempPath, ec);
    }
    s_.reset();
}

} // namespace tl
