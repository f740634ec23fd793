/*
 * Builds small movies in two ways. writeTestMovie and writeAudioOnlyMovie run the ffmpeg program,
 * the first on raw RGB frames it puts in a temporary file beside the target. writePacketMovie
 * calls libavformat directly and wraps the caller's bytes without encoding or checking them, so
 * the container's claims and the packets' contents can disagree.
 */
#include "support/MovieFixtures.h"

#include <algorithm>
#include <filesystem>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "support/ClipFixtures.h"
#include "support/TestSupport.h"

namespace tltest {

bool writeTestMovie(const std::string& path, const MovieSpec& spec) {
    std::vector<uint8_t> raw;
    raw.reserve(size_t(spec.frames) * size_t(spec.width) * size_t(spec.height) * 3);
    for (int i = 0; i < spec.frames; ++i) {
        uint8_t c[3];
        clipFrameColour(i + 1, c);
        for (int y = 0; y < spec.height; ++y)
            for (int x = 0; x < spec.width; ++x) {
                // The block spans a quarter of each side: in a 64 x 48 frame, x below 16 and y
                // below 12. The centre pixel therefore keeps the frame's colour.
                const bool block = x < spec.width / 4 && y < spec.height / 4;
                for (int j = 0; j < 3; ++j) raw.push_back(block ? 0 : c[j]);
            }
    }
    const std::string rawPath = path + ".rgb";
    writeFile(rawPath, raw);
    // Raw video has no header, so pixel format, size and rate must stand before -i to describe the
    // input. -nostdin matters because runProgram leaves the child the test's own standard input.
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24",
                                  "-s", std::to_string(spec.width) + "x" + std::to_string(spec.height), "-r",
                                  std::to_string(spec.fps), "-i", rawPath};
    if (spec.codec == MovieCodec::H264Mp4) {
        // B-frames and a short key-frame distance, so seeking and reordering are exercised.
        for (const char* a : {"-c:v", "libx264", "-preset", "veryfast", "-crf", "16", "-g", "8", "-bf", "2",
                              "-pix_fmt", "yuv420p"})
            argv.push_back(a);
    } else {
        for (const char* a : {"-c:v", "mjpeg", "-q:v", "2", "-pix_fmt", "yuvj420p"}) argv.push_back(a);
    }
    if (spec.faststart) {
        argv.push_back("-movflags");
        argv.push_back("+faststart");
    }
    // ffmpeg 5 writes a rotation tag only when it copies a stream, so a rotated movie takes two runs.
    const std::string encoded = spec.rotate != 0 ? path + ".unrotated.mp4" : path;
    argv.push_back(encoded);
    int code = runProgram(argv);
    std::error_code ec;
    std::filesystem::remove(rawPath, ec);
    if (code == 0 && spec.rotate != 0) {
        // Copies the encoded stream unchanged and adds only the tag, so the stored pictures stay
        // unrotated.
        code = runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", encoded, "-c", "copy", "-metadata:s:v:0",
                           "rotate=" + std::to_string(spec.rotate), path});
        std::filesystem::remove(encoded, ec);
    }
    return code == 0 && std::filesystem::exists(path);
}

bool writeAudioOnlyMovie(const std::string& path) {
    return runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.5",
                       "-c:a", "pcm_s16le", path}) == 0;
}

bool writePacketMovie(const std::string& path, const char* muxer, const char* codec, int width, int height,
                      const std::vector<std::vector<uint8_t>>& packets, int fps) {
    // Looks up the codec's description only, so no encoder for it has to be built in.
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get_by_name(codec);
    AVFormatContext* oc = nullptr;
    if (!descriptor || avformat_alloc_output_context2(&oc, nullptr, muxer, path.c_str()) < 0) return false;
    AVStream* st = avformat_new_stream(oc, nullptr);
    bool ok = st != nullptr;
    if (ok) {
        st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        st->codecpar->codec_id = descriptor->id;
        st->codecpar->width = width;
        st->codecpar->height = height;
        // Only a hint: avformat_write_header may replace it with a time base of the muxer's
        // choice.
        st->time_base = AVRational{1, fps};
        ok = avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(oc, nullptr) >= 0;
    }
    AVPacket* pkt = av_packet_alloc();
    for (size_t i = 0; ok && pkt && i < packets.size(); ++i) {
        // Allocates a fresh, padded buffer for each packet; pkt itself is reused.
        ok = av_new_packet(pkt, int(packets[i].size())) >= 0;
        if (!ok) break;
        std::copy(packets[i].begin(), packets[i].end(), pkt->data);
        pkt->stream_index = st->index;
        // Converts the picture number from 1/fps units to the time base the muxer settled on. At
        // 25 fps and a time base of 1/12800, packet 3 gets 3 * 512 = 1536. Decode and display
        // times are equal because no picture is reordered.
        pkt->pts = pkt->dts = av_rescale_q(int64_t(i), AVRational{1, fps}, st->time_base);
        pkt->duration = av_rescale_q(1, AVRational{1, fps}, st->time_base);
        // Marks each picture as decodable by itself, so a reader can seek to any of them.
        pkt->flags |= AV_PKT_FLAG_KEY;
        ok = av_interleaved_write_frame(oc, pkt) >= 0;
        av_packet_unref(pkt);
    }
    // The trailer may be written only after a successful header, which ok guarantees here.
    ok = ok && pkt && av_write_trailer(oc) >= 0;
    av_packet_free(&pkt);
    // pb is still null when the stream or the file could not be opened.
    if (oc->pb) avio_closep(&oc->pb);
    avformat_free_context(oc);
    return ok;
}

} // namespace tltest
