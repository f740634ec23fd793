#pragma once
// Writing a Photo-JPEG movie: every frame a JPEG (MJPEG, 4:2:0, full-range samples) in a MOV file,
// at a fixed frame rate. The movie is written to a temporary file in the target's folder and renamed
// over the target only when finish() has written every frame and the index.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/graphics/Picture.h"

namespace tl {

class MovieWriter {
public:
    MovieWriter();
    ~MovieWriter();  // an unfinished movie is discarded; the target stays as it was
    MovieWriter(const MovieWriter&) = delete;
    MovieWriter& operator=(const MovieWriter&) = delete;

    // Opens path for frames of width × height (each at least 1, within Picture's cap), framesPerSecond
    // frames a second, JPEG quantiser scale 1 (best) to 31. tempPath defaults to path + ".temp".
    // False, with a log line, when the movie cannot be begun.
    bool open(const std::string& path, int width, int height, int framesPerSecond = 25, int qscale = 3,
              const std::string& tempPath = {});
    bool isOpen() const;

    // Adds one frame that lasts 1 / framesPerSecond; the picture must have the movie's size.
    bool addFrame(const Picture& picture);
    // Adds one frame already encoded as a baseline JPEG of the movie's size (4:2:0), as it is: callers
    // encode frames on many threads and add them in order here.
    bool addJpegFrame(const uint8_t* data, size_t size);
    int64_t frameCount() const;

    // Writes the index, closes and renames over the target; false (the target untouched) when any
    // step of the movie failed.
    bool finish();
    // Drops the temporary file.
    void discard();

private:
    struct State;
    std::unique_ptr<State> s_;
};

} // namespace tl
