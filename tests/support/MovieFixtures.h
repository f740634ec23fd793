#pragma once
// Short movies made at run time by the ffmpeg program. Frame i (from 0) is the colour
// clipFrameColour(i + 1) with a black block over its top-left quarter, so a test can tell the
// frame by its centre and the orientation by the block.
#include <string>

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

} // namespace tltest
