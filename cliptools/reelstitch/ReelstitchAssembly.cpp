/*
 * Turns a list of picture paths into a Photo-JPEG movie, one frame for each readable picture. The
 * frame size is settled first; then a pipeline reads, fits and encodes the entries on several
 * threads, and an in-order step appends the JPEGs to the writer. That step alone touches the
 * writer and the counters while the pipeline runs, so they need no lock. The result is ok only
 * once the writer has finished the file.
 */
#include "cliptools/reelstitch/ReelstitchAssembly.h"


#include <algorithm>
#include <filesystem>
#include <thread>

#include "cliptools/shared/ClipPictures.h"
#include "engine/TLFunctions.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Parallel.h"
#include "platform/imageio/ImageIO.h"
#include "platform/movie/MovieWriter.h"

namespace tl {
namespace fs = std::filesystem;

std::string temporaryMoviePath(const std::string& outputName) { return outputName + ".temp"; }

// Only the last extension is dropped and the folder is kept: a/film.cut.mov gives
// a/film.cut.Photo-JPEG.mov.
std::string outputMoveJpegName(const std::string& outputName) {
    fs::path p(outputName);
    return (p.parent_path() / p.stem()).string() + ".Photo-JPEG.mov";
}

PictureRef fitPicture(const PictureRef& picture, int width, int height) {
    if (!picture) return nullptr;
    if (picture->width() == width && picture->height() == height) return picture;
    // The smaller ratio makes both sides fit. A 4000 × 3000 picture in 1920 × 1080 takes min(0.48,
    // 0.36) = 0.36 and becomes 1440 × 1080, with 240 black columns on each side.
    double scale = std::min(double(width) / picture->width(), double(height) / picture->height());
    // Rounded to the nearest pixel but held to at least 1: 5000 × 2 fitted into 100 × 100 has
    // scale 0.02, and its height of 0.04 would round to nothing.
    int w = std::clamp(int(picture->width() * scale + 0.5), 1, width);
    int h = std::clamp(int(picture->height() * scale + 0.5), 1, height);
    PicturePtr scaled = scaledNSImage(*picture, w, h);
    PicturePtr canvas = Picture::make(width, height);
    if (!scaled || !canvas) return nullptr;
    for (int y = 0; y < height; ++y) {
        // The first byte of a pixel is its alpha. The colour bytes are not written here, so the
        // black relies on the new canvas being zeroed.
        uint8_t* row = canvas->row(y);
        for (int x = 0; x < width; ++x) row[x * 4] = 255;
    }
    // With an odd remainder the extra row or column falls at the bottom or right.
    int left = (width - w) / 2, top = (height - h) / 2;
    for (int y = 0; y < h; ++y) std::copy_n(scaled->row(y), size_t(w) * 4, canvas->row(top + y) + size_t(left) * 4);
    return canvas;
}

namespace {

// JPEG quality of the frames: high, as the movie is only a step on the way to the H.264 one.
constexpr double kFrameQuality = 0.9;

PictureRef readPicture(const std::string& path) {
    PicturePtr p = ensureARGBImage(openImageFile(path));
    return p;
}

} // namespace

PhotoJpegResult writePhotoJpegMovie(const std::vector<std::string>& paths, const std::string& photoJpegPath,
                                    const std::string& tempPath, const std::atomic<bool>& stop,
                                    const std::function<void(float)>& progress) {
    PhotoJpegResult r;
    const size_t n = paths.size();
    if (n == 0) {
        r.failure = "the list is empty";
        return r;
    }
    // The movie's size: the first entry whose size can be read (a JPEG by its header alone).
    int width = 0, height = 0;
    // The size is reset to 0 × 0 by each call, so an unreadable entry leaves the loop running and
    // the next one is tried.
    for (size_t i = 0; i < n && width <= 0; ++i) pictureFileSize(paths[i], width, height);
    if (width <= 0 || height <= 0) {
        r.failure = "no entry of the list is a readable picture";
        return r;
    }
    MovieWriter writer;
    if (!writer.open(photoJpegPath, width, height, 25, 3, tempPath)) {
        r.failure = "the Photo-JPEG movie could not be begun";
        return r;
    }
    size_t handled = 0;
    float lastPosted = 0;
    bool writeFailed = false;
    // Bounds the entries held in memory at once while keeping the threads supplied: a concurrency
    // of 8 allows 16.
    const size_t inFlight = std::max<size_t>(2, parallelConcurrency() * 2);
    // Each frame is read, fitted and encoded on the pipeline's threads; only the muxing is in order.
    struct Item {
        bool readable = false;
        Bytes jpeg;
    };
    orderedPipeline<Item>(
        n, inFlight,
        [&](size_t i) {
            Item item;
            // This empty item is not counted as unreadable, since the writing step tests stop
            // before it looks at the item.
            if (stop.load()) return item;
            PictureRef p = fitPicture(readPicture(paths[i]), width, height);
            item.readable = p && encodeJPEG(*p, kFrameQuality, item.jpeg);
            return item;
        },
        [&](size_t i, Item& item) {
            // A stop takes effect before the next picture, also for pictures already read ahead.
            if (stop.load()) return false;
            if (!item.readable) {
                ++r.unreadable;
                logLine("<%s : (%d)> %s is not a readable picture; left out", __func__, __LINE__, paths[i].c_str());
            } else if (!writer.addJpegFrame(item.jpeg.data(), item.jpeg.size())) {
                writeFailed = true;
                return false;
            }
            ++handled;
            float p = float(handled) / float(n) * 100.0f;
            // Posts only after more than one point of progress: with 1000 entries that is about
            // every eleventh, with 50 every one.
            if (p - lastPosted > 1.0f) {
                lastPosted = p;
                if (progress) progress(p);
            }
            return true;
        });
    // A stop is no failure here: if at least one frame was added, the shorter movie is finished
    // and reported as ok.
    r.frames = writer.frameCount();
    if (writeFailed) {
        r.failure = "a frame could not be written";
        return r;
    }
    if (r.frames == 0) {
        r.failure = "no picture could be read";
        return r;
    }
    if (!writer.finish()) {
        r.failure = "the Photo-JPEG movie could not be written";
        return r;
    }
    r.ok = true;
    return r;
}

} // namespace tl
