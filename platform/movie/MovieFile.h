#pragma once
// Reading movie files (libavformat, libavcodec, libswscale): duration, natural size and the frame
// shown at a time pair, as an ARGB picture. Movie files are untrusted: a damaged or truncated
// file, one without a video stream, or a time outside the movie gives nullptr and one log line.
#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/TimePair.h"
#include "platform/graphics/Picture.h"

namespace tl {

class MovieFile {
public:
    // nullptr, with a log line, when the path is not a regular file holding a decodable video stream.
    static std::shared_ptr<MovieFile> open(const std::string& path);
    ~MovieFile();
    MovieFile(const MovieFile&) = delete;
    MovieFile& operator=(const MovieFile&) = delete;

    const std::string& path() const { return path_; }
    // The video's duration as a time pair (the stream's own time scale where it has a whole one);
    // a zero pair when the file tells none.
    TimePair duration() const { return duration_; }
    // What a viewer shows: the pixel aspect and the container's rotation applied.
    int naturalWidth() const { return naturalWidth_; }
    int naturalHeight() const { return naturalHeight_; }
    // Clockwise quarter turns applied to the coded pictures: 0, 90, 180 or 270.
    int rotation() const { return rotation_; }
    // Frames per second as the container says, 0 when unknown.
    double frameRate() const { return frameRate_; }

    // The frame shown at time (the last frame that starts at or before it), natural size, ARGB.
    // Seeks back to a key frame and decodes forward, except when the time lies a little ahead of
    // the last frame asked for. Calls from several threads are serialised.
    PicturePtr frameAtTime(const TimePair& time);

private:
    struct Decoder;
    MovieFile() = default;

    std::string path_;
    TimePair duration_;
    int naturalWidth_ = 0, naturalHeight_ = 0, rotation_ = 0;
    double frameRate_ = 0;
    std::mutex mutex_;
    std::unique_ptr<Decoder> d_;
};

using MovieFilePtr = std::shared_ptr<MovieFile>;

// A new picture turned clockwise by 90, 180 or 270 degrees (any other angle: a copy).
PicturePtr rotatedPicture(const Picture& picture, int degreesClockwise);

} // namespace tl
