#pragma once
// Short movies made at run time by the ffmpeg program. Frame i (from 0) is the colour
// clipFrameColour(i + 1) with a black block over its top-left quarter, so a test can tell the
// frame by its centre and the orientation by the block.
#include <cstdint>
#include <string>
#include <vector>

namespace tltest {

enum class MovieCodec { H264Mp4, MjpegMov };

struct MovieSpec {
    int frames = 30;
    int width = 64;
    int height = 48;
    int fps = 25;
    MovieCodec codec = MovieCodec::H264Mp4;
    int rotate = 0;          // a rotation tag in degrees, 0 for none
    bool faststart = false;  // the index at the front (so a cut file still opens)
};

// True when ffmpeg ran and wrote path.
bool writeTestMovie(const std::string& path, const MovieSpec& spec);
// Writes a movie with an audio stream only.
bool writeAudioOnlyMovie(const std::string& path);

// Muxes the given packets, one picture each, into a movie ("mov" or "mp4") of one video stream of
// the named codec ("png", "mjpeg") at fps, whose container declares width x height, whatever the
// packets hold. For movies no encoder would write.
bool writePacketMovie(const std::string& path, const char* muxer, const char* codec, int width, int height,
                      const std::vector<std::vector<uint8_t>>& packets, int fps = 25);

} // namespace tltest
