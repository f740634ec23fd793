#pragma once
// Reelstitch's first stage: every picture of the list becomes one frame of a Photo-JPEG movie at
// 25 frames per second. Pictures are decoded in parallel (oneTBB) and written in list order, a few
// at a time, so memory does not grow with the list.
//
// Pictures of mixed sizes: the first readable picture sets the movie's size; every other picture is
// scaled to fit inside it, aspect kept, and centred on black (letterboxed or pillarboxed).
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/graphics/Picture.h"

namespace tl {

// For the output path P: P + ".temp", the movie being written.
std::string temporaryMoviePath(const std::string& outputName);
// P without its extension, + ".Photo-JPEG.mov" (film.mov gives film.Photo-JPEG.mov).
std::string outputMoveJpegName(const std::string& outputName);

// The picture fitted into width × height, centred on opaque black; the picture itself when it has
// that size already.
PictureRef fitPicture(const PictureRef& picture, int width, int height);

struct PhotoJpegResult {
    bool ok = false;
    int64_t frames = 0;
    int64_t unreadable = 0;  // entries that were not readable pictures, left out and logged
    std::string failure;
};

// Writes the pictures at paths into photoJpegPath (through tempPath, renamed on success). Polls
// stop before each picture; what was added until then is still written. progress gets the
// percentage of entries handled, from the writing thread.
PhotoJpegResult writePhotoJpegMovie(const std::vector<std::string>& paths, const std::string& photoJpegPath,
                                    const std::string& tempPath, const std::atomic<bool>& stop,
                                    const std::function<void(float)>& progress = {});

} // namespace tl
