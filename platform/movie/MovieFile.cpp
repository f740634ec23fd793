#include "platform/movie/MovieFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "platform/foundation/Log.h"

namespace tl {

namespace {

// A damaged file may hold any number of packets that give no picture; past these we give up.
constexpr int kMaxPacketsPerFrame = 20000;
constexpr int kMaxDecodeErrors = 200;
// How far ahead of the last frame a time may lie and still be reached by decoding on, in seconds.
constexpr double kDecodeOnSeconds = 2.0;

// A movie file is read alone: only the file protocol, and only the demuxers of movie containers,
// none that follows a playlist, a concat script or other references to further files.
constexpr const char* kMovieProtocols = "file";
constexpr const char* kMovieDemuxers = "mov,avi,matroska,mpeg,mpegts,flv,asf,ogg,dv,mxf";

// The most pixels one byte of a stream's coded data can stand for: a picture-per-packet codec at
// most what deflate codes of one-bit samples (PNG), others also what a cheap frame copies or
// predicts of the last. Beyond that, and a little room, a declared size is not what the file codes.
constexpr uint64_t kPixelsPerIntraByte = 1032 * 8;
constexpr uint64_t kPixelsPerByte = uint64_t(1) << 16;
constexpr uint64_t kPixelRoom = uint64_t(1) << 20;

struct StreamBound {
    uint64_t streamBytes = 0;     // the stream's coded bytes as its index lists them, else the file's size
    bool picturePerPacket = false;  // intra-only codecs, PNG, or every packet a key frame
    uint64_t codablePixels = 0;   // the most pixels a frame of the stream may have
};

StreamBound streamBound(AVStream* s, uint64_t fileBytes) {
    StreamBound b;
    const int n = avformat_index_get_entries_count(s);
    bool keys = n > 0;
    for (int i = 0; i < n; ++i) {
        const AVIndexEntry* e = avformat_index_get_entry(s, i);
        if (!e) continue;
        b.streamBytes += uint64_t(std::max(e->size, 0));
        if (!(e->flags & AVINDEX_KEYFRAME)) keys = false;
    }
    b.streamBytes = n > 0 ? std::min(b.streamBytes, fileBytes) : fileBytes;
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(s->codecpar->codec_id);
    b.picturePerPacket = keys || s->codecpar->codec_id == AV_CODEC_ID_PNG ||
                         (descriptor && (descriptor->props & AV_CODEC_PROP_INTRA_ONLY));
    const uint64_t perByte = b.picturePerPacket ? kPixelsPerIntraByte : kPixelsPerByte;
    b.codablePixels = std::min<uint64_t>(uint64_t(Picture::kMaxBytes / 4), perByte * b.streamBytes + kPixelRoom);
    return b;
}

std::string averr(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

void quietLibav() {
    // The library's own lines are many per damaged file; ours say what failed, once.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

AVPixelFormat withoutJpegRange(AVPixelFormat f, bool* full) {
    switch (f) {
    case AV_PIX_FMT_YUVJ420P: *full = true; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: *full = true; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: *full = true; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: *full = true; return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: *full = true; return AV_PIX_FMT_YUV411P;
    default: return f;
    }
}

} // namespace

struct MovieFile::Decoder {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwsContext* sws = nullptr;
    AVPacket* packet = nullptr;
    int stream = -1;
    AVRational timeBase{0, 1};
    int64_t startPts = 0;
    int64_t endPts = INT64_MAX;  // first time past the movie, in stream units
    int codedW = 0, codedH = 0;  // natural size before the rotation
    bool drained = false;        // the decoder was told the stream ended

    // The frame decoded after the last one handed out (the decoder stands behind it), if any.
    FramePtr lookahead;
    // The last picture handed out and the stream times it is shown over.
    PicturePtr shown;
    int64_t shownFrom = 0, shownUntil = INT64_MIN;

    ~Decoder() {
        sws_freeContext(sws);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }

    static int64_t ptsOf(const AVFrame* f) {
        return f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
    }

    // The next decoded frame; false at the end of the stream or when the file gives no more.
    bool decodeNext(AVFrame* out) {
        int packets = 0, errors = 0;
        for (;;) {
            int r = avcodec_receive_frame(codec, out);
            if (r == 0) return true;
            if (r == AVERROR_EOF) return false;
            if (r != AVERROR(EAGAIN)) {
                if (++errors > kMaxDecodeErrors) return false;
            }
            if (drained) return false;
            if (++packets > kMaxPacketsPerFrame) return false;
            r = av_read_frame(format, packet);
            if (r < 0) {
                drained = true;
                avcodec_send_packet(codec, nullptr);
                continue;
            }
            if (packet->stream_index == stream) {
                // A damaged packet is skipped; the decoder resynchronises at the next good one.
                if (avcodec_send_packet(codec, packet) < 0) ++errors;
            }
            av_packet_unref(packet);
            if (errors > kMaxDecodeErrors) return false;
        }
    }

    void seekTo(int64_t target) {
        av_seek_frame(format, stream, target, AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers(codec);
        drained = false;
        lookahead.reset();
    }

    PicturePtr convert(const AVFrame* f, int rotation, int outW, int outH) {
        if (f->width <= 0 || f->height <= 0 || !Picture::sizeIsSane(f->width, f->height)) return nullptr;
        bool full = f->color_range == AVCOL_RANGE_JPEG;
        AVPixelFormat fmt = withoutJpegRange(AVPixelFormat(f->format), &full);
        sws = sws_getCachedContext(sws, f->width, f->height, fmt, codedW, codedH, AV_PIX_FMT_ARGB, SWS_BICUBIC,
                                   nullptr, nullptr, nullptr);
        if (!sws) return nullptr;
        const int* coefficients =
            sws_getCoefficients(f->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT);
        sws_setColorspaceDetails(sws, coefficients, full ? 1 : 0, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16,
                                 1 << 16);
        auto pic = Picture::make(codedW, codedH);
        if (!pic) return nullptr;
        uint8_t* dst[4] = {pic->data(), nullptr, nullptr, nullptr};
        int dstStride[4] = {int(pic->rowBytes()), 0, 0, 0};
        if (sws_scale(sws, f->data, f->linesize, 0, f->height, dst, dstStride) != codedH) return nullptr;
        if (rotation == 0) return pic;
        auto turned = rotatedPicture(*pic, rotation);
        return turned && turned->width() == outW && turned->height() == outH ? turned : nullptr;
    }
};

PicturePtr rotatedPicture(const Picture& src, int degrees) {
    const int w = src.width(), h = src.height();
    const bool quarter = degrees == 90 || degrees == 270;
    auto out = quarter ? Picture::make(h, w) : Picture::make(w, h);
    if (!out) return nullptr;
    for (int y = 0; y < h; ++y) {
        const uint32_t* s = reinterpret_cast<const uint32_t*>(src.row(y));
        for (int x = 0; x < w; ++x) {
            int dx = x, dy = y;
            if (degrees == 90) dx = h - 1 - y, dy = x;
            else if (degrees == 180) dx = w - 1 - x, dy = h - 1 - y;
            else if (degrees == 270) dx = y, dy = w - 1 - x;
            std::memcpy(out->row(dy) + size_t(dx) * 4, s + x, 4);
        }
    }
    return out;
}

std::shared_ptr<MovieFile> MovieFile::open(const std::string& path) {
    quietLibav();
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        logLine("MovieFile: %s is not a movie file", path.c_str());
        return nullptr;
    }
    std::shared_ptr<MovieFile> movie(new MovieFile);
    movie->path_ = path;
    movie->d_ = std::make_unique<Decoder>();
    Decoder& d = *movie->d_;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", kMovieProtocols, 0);
    av_dict_set(&options, "format_whitelist", kMovieDemuxers, 0);
    // "file:" keeps a name with a colon from being taken for another protocol.
    int r = avformat_open_input(&d.format, ("file:" + path).c_str(), nullptr, &options);
    av_dict_free(&options);
    if (r < 0) {
        logLine("MovieFile: can not open %s: %s", path.c_str(), averr(r).c_str());
        return nullptr;
    }
    // Finding the streams' details decodes a frame of each: under the same bound as every later one.
    std::vector<AVDictionary*> streamOptions(d.format->nb_streams, nullptr);
    for (unsigned i = 0; i < d.format->nb_streams; ++i) {
        const StreamBound bound = streamBound(d.format->streams[i], uint64_t(st.st_size));
        av_dict_set_int(&streamOptions[i], "max_pixels", int64_t(bound.codablePixels), 0);
        av_dict_set(&streamOptions[i], "threads", "1", 0);
    }
    r = avformat_find_stream_info(d.format, streamOptions.empty() ? nullptr : streamOptions.data());
    for (AVDictionary*& o : streamOptions) av_dict_free(&o);
    if (r < 0) {
        logLine("MovieFile: can not read the streams of %s: %s", path.c_str(), averr(r).c_str());
        return nullptr;
    }
    d.stream = -1;
    for (unsigned i = 0; i < d.format->nb_streams; ++i) {
        const AVStream* s = d.format->streams[i];
        if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            d.stream = int(i);
            break;
        }
    }
    if (d.stream < 0) {
        logLine("MovieFile: %s has no video stream", path.c_str());
        return nullptr;
    }
    AVStream* s = d.format->streams[d.stream];
    const AVCodecParameters* par = s->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec || !Picture::sizeIsSane(par->width, par->height)) {
        logLine("MovieFile: %s has no decodable video (%s, %dx%d)", path.c_str(), avcodec_get_name(par->codec_id),
                par->width, par->height);
        return nullptr;
    }
    const StreamBound bound = streamBound(s, uint64_t(st.st_size));
    if (uint64_t(par->width) * uint64_t(par->height) > bound.codablePixels) {
        logLine("MovieFile: %s declares pictures of %dx%d in %llu bytes of video", path.c_str(), par->width,
                par->height, (unsigned long long)bound.streamBytes);
        return nullptr;
    }
    d.codec = avcodec_alloc_context3(codec);
    d.packet = av_packet_alloc();
    if (!d.codec || !d.packet || avcodec_parameters_to_context(d.codec, par) < 0) {
        logLine("MovieFile: out of memory for %s", path.c_str());
        return nullptr;
    }
#if defined(__SANITIZE_THREAD__)
    // The distribution's libav is not built with ThreadSanitizer, which then cannot see how its
    // decoding threads hand frames over; under that sanitizer the decoder runs on the caller's thread.
    d.codec->thread_count = 1;
#else
    d.codec->thread_count = 0;
    if (bound.picturePerPacket) d.codec->thread_type = FF_THREAD_SLICE;
#endif
    // A frame may declare another size than the stream: none beyond what the stream's bytes can code.
    d.codec->max_pixels = int64_t(bound.codablePixels);
    if ((r = avcodec_open2(d.codec, codec, nullptr)) < 0) {
        logLine("MovieFile: can not start the %s decoder for %s: %s", codec->name, path.c_str(), averr(r).c_str());
        return nullptr;
    }

    d.timeBase = s->time_base;
    if (d.timeBase.num <= 0 || d.timeBase.den <= 0) d.timeBase = AVRational{1, 90000};
    d.startPts = s->start_time != AV_NOPTS_VALUE ? s->start_time : 0;
    int64_t length = AV_NOPTS_VALUE;
    if (s->duration != AV_NOPTS_VALUE && s->duration > 0)
        length = s->duration;
    else if (d.format->duration != AV_NOPTS_VALUE && d.format->duration > 0)
        length = av_rescale_q(d.format->duration, AV_TIME_BASE_Q, d.timeBase);
    if (length != AV_NOPTS_VALUE) {
        d.endPts = d.startPts + length;
        movie->duration_ = d.timeBase.num == 1 ? makeTime(length, d.timeBase.den)
                                               : makeTime(av_rescale_q(length, d.timeBase, AVRational{1, 90000}), 90000);
    }
    AVRational rate = s->avg_frame_rate.num > 0 && s->avg_frame_rate.den > 0 ? s->avg_frame_rate : s->r_frame_rate;
    movie->frameRate_ = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0;

    // Pixel aspect first, then the rotation a viewer applies.
    AVRational sar = s->sample_aspect_ratio.num > 0 ? s->sample_aspect_ratio : par->sample_aspect_ratio;
    long w = par->width, h = par->height;
    if (sar.num > 0 && sar.den > 0 && sar.num != sar.den) w = std::lround(double(w) * sar.num / sar.den);
    if (!Picture::sizeIsSane(w, h)) {
        logLine("MovieFile: %s declares an unusable picture size", path.c_str());
        return nullptr;
    }
    d.codedW = int(w), d.codedH = int(h);
    if (const uint8_t* matrix = av_stream_get_side_data(s, AV_PKT_DATA_DISPLAYMATRIX, nullptr)) {
        double theta = -av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
        if (std::isfinite(theta)) {
            theta -= 360 * std::floor(theta / 360 + 0.9 / 360);
            int quarter = int(std::lround(theta / 90)) % 4;
            if (std::fabs(theta - quarter * 90) < 1) movie->rotation_ = quarter * 90;
        }
    }
    const bool swap = movie->rotation_ == 90 || movie->rotation_ == 270;
    movie->naturalWidth_ = swap ? d.codedH : d.codedW;
    movie->naturalHeight_ = swap ? d.codedW : d.codedH;
    return movie;
}

MovieFile::~MovieFile() = default;

PicturePtr MovieFile::frameAtTime(const TimePair& time) {
    std::lock_guard<std::mutex> lock(mutex_);
    Decoder& d = *d_;
    if (time.timeScale <= 0 || time.timeScale > INT_MAX || time.timeValue < 0) {
        logLine("MovieFile: no frame of %s at time {%lld, %lld}", path_.c_str(), (long long)time.timeValue,
                (long long)time.timeScale);
        return nullptr;
    }
    const int64_t offset = av_rescale_q_rnd(time.timeValue, AVRational{1, int(time.timeScale)}, d.timeBase,
                                            AVRounding(AV_ROUND_DOWN | AV_ROUND_PASS_MINMAX));
    if (offset == INT64_MIN || offset == INT64_MAX || offset > INT64_MAX - d.startPts ||
        d.startPts + offset >= d.endPts) {
        logLine("MovieFile: time {%lld, %lld} lies past the end of %s", (long long)time.timeValue,
                (long long)time.timeScale, path_.c_str());
        return nullptr;
    }
    const int64_t target = d.startPts + offset;
    // Callers own what they get; the held picture stays as it was decoded.
    if (d.shown && target >= d.shownFrom && target < d.shownUntil) return d.shown->clone();

    const int64_t decodeOn = av_rescale_q(int64_t(kDecodeOnSeconds * 1000), AVRational{1, 1000}, d.timeBase);
    FramePtr prev;
    if (d.lookahead && Decoder::ptsOf(d.lookahead.get()) <= target &&
        target - Decoder::ptsOf(d.lookahead.get()) <= decodeOn) {
        prev = std::move(d.lookahead);
    } else {
        d.seekTo(target);
    }
    FramePtr next(av_frame_alloc());
    if (!next) return nullptr;
    int64_t until = INT64_MAX;
    for (;;) {
        if (!d.decodeNext(next.get())) break;
        const int64_t pts = Decoder::ptsOf(next.get());
        if (pts != AV_NOPTS_VALUE && pts > target) {
            if (!prev) {
                // The seek landed past the time (a sparse index, or a time before the first frame):
                // the first frame there is the nearest there is.
                prev = std::move(next);
                next.reset(av_frame_alloc());
                if (!next) break;
                continue;
            }
            until = pts;
            d.lookahead = std::move(next);
            break;
        }
        prev = std::move(next);
        next.reset(av_frame_alloc());
        if (!next) break;
    }
    if (prev && until == INT64_MAX) {
        // The stream ended (or broke off) before the next frame: the last frame shows only as long as it lasts.
        int64_t length = prev->pkt_duration;
        if (length <= 0 && frameRate_ > 0)
            length = av_rescale_q(1, av_d2q(1.0 / frameRate_, 1 << 20), d.timeBase);
        const int64_t from = Decoder::ptsOf(prev.get());
        if (from != AV_NOPTS_VALUE && length > 0 && target >= from + length) prev.reset();
    }
    if (!prev) {
        logLine("MovieFile: %s gives no frame at time {%lld, %lld}", path_.c_str(), (long long)time.timeValue,
                (long long)time.timeScale);
        d.shown.reset();
        d.shownUntil = INT64_MIN;
        return nullptr;
    }
    auto pic = d.convert(prev.get(), rotation_, naturalWidth_, naturalHeight_);
    if (!pic) {
        logLine("MovieFile: can not convert the frame of %s at time {%lld, %lld}", path_.c_str(),
                (long long)time.timeValue, (long long)time.timeScale);
        return nullptr;
    }
    d.shown = pic->clone();
    const int64_t from = Decoder::ptsOf(prev.get());
    d.shownFrom = from == AV_NOPTS_VALUE ? target : std::min(from, target);
    d.shownUntil = until;
    return pic;
}

} // namespace tl
