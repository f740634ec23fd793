// A video sequence export end to end: 50 frames of 1920 x 1080 JPEG from a 40 x 30-cell mosaic
// whose tiles are cut from clip packages made at run time (30 frames of 640 x 480 each), zooming
// from a block of 5 x 4 cells out to the whole mosaic. Prints frames per second on one thread and
// on all cores, and the peak resident memory.
//
// Usage: video_export_bench [frames, default 50]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/TLFunctions.h"
#include "engine/TLMatrix.h"
#include "engine/clips/EpegWrapper.h"
#include "engine/clips/TLVideoClipFunctios.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Parallel.h"

namespace fs = std::filesystem;
using namespace tl;

namespace {

// The grid has 40 x 30 = 1200 cells, so each of the 12 clips serves 100 of them. A clip frame, 640
// x 480, has the same 4:3 shape as the plan cells and thumbnails made in main.
constexpr int kColumns = 40, kRows = 30, kClips = 12, kClipFrames = 30, kClipW = 640, kClipH = 480;

// Linux gives ru_maxrss in kilobytes. It is a high-water mark of the whole process, so the figure
// printed at the end covers making the clips and both runs.
double peakMegabytes() {
    struct rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

// A moving gradient, different per clip and frame.
PicturePtr clipFrame(int clip, int frame) {
    auto pic = Picture::make(kClipW, kClipH);
    for (int y = 0; y < kClipH; ++y) {
        uint8_t* p = pic->row(y);
        for (int x = 0; x < kClipW; ++x, p += 4) {
            p[0] = 255;
            // The mask wraps each sum into a byte: clip 1, frame 2 at x = 250 gives 250 + 14 + 31
            // = 295, stored as 39.
            p[1] = uint8_t((x + frame * 7 + clip * 31) & 255);
            p[2] = uint8_t((y * 2 + clip * 53) & 255);
            p[3] = uint8_t(((x ^ y) + frame * 3) & 255);
        }
    }
    return pic;
}

// Writes the frames, numbered from 1, as JPEGs at the paths clipFramePath gives, then the clip's
// info, and returns the package path for the cells to refer to. The info's 30 units at 25 a second
// make 1.2 seconds.
std::string makeClip(const fs::path& folder, int clip) {
    const std::string path = (folder / ("clip" + std::to_string(clip) + ".tlvclp")).string();
    ClipInfo info;
    info.seedName = "clip";
    info.timeValue = kClipFrames;
    info.timeScale = 25;
    info.width = kClipW;
    info.height = kClipH;
    for (int k = 1; k <= kClipFrames; ++k) {
        const std::string frame = clipFramePath(path, info.seedName, k);
        fs::create_directories(fs::path(frame).parent_path());
        saveNSImageToJpegFile(*clipFrame(clip, k), frame, 0.8);
    }
    saveClipInfo(path, info);
    return path;
}

// Empties the output folder first, so both runs start alike, and returns the seconds spent in the
// export call alone.
double runOnce(TLMatrix& matrix, const fs::path& out, int frames) {
    fs::remove_all(out);
    fs::create_directories(out);
    PlistDict a;
    a["fileName"] = (out / "zoom.jpg").string();
    a["outWidth"] = int64_t(1920);
    a["outHeight"] = int64_t(1080);
    a["videoFramesPerSecond"] = 25.0;
    // The frame count reaches the export as a duration: 50 frames at 25 a second are 2.0 seconds.
    a["videoTransitionDuration"] = frames / 25.0;
    // Both ends of the block count: columns 10 to 14 are 5 and rows 10 to 13 are 4. That is also
    // why the ending values are 39 and 29.
    a["videoBeginningLeft"] = int64_t(10);
    a["videoBeginningRight"] = int64_t(14);
    a["videoBeginningBottom"] = int64_t(10);
    a["videoBeginningTop"] = int64_t(13);
    a["videoEndingRight"] = int64_t(kColumns - 1);
    a["videoEndingTop"] = int64_t(kRows - 1);
    const auto t0 = std::chrono::steady_clock::now();
    matrix.saveAllFramesInThreadWithAttributes(a);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main(int argc, char** argv) {
    // Text that is no number reads as 0 and is raised to 1, so the duration is never zero.
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    NotificationCenter::defaultCenter().setMainThread();
    // The process id keeps two benches running at once out of each other's folders.
    const fs::path dir = fs::temp_directory_path() / ("video_export_bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::vector<std::string> clips;
    for (int c = 0; c < kClips; ++c) clips.push_back(makeClip(dir, c));

    TLMatrix matrix;
    auto source = Picture::make(kColumns * 8, kRows * 6);
    matrix.makePlanFromARGBRep(*source, kColumns, kRows, 4, 4, makeRect(0, 0, kColumns * 8, kRows * 6), "bench.png");
    for (int k = 0; k < kColumns * kRows; ++k) {
        auto rec = TLPicLibRec::make();
        auto thumb = clipFrame(k % kClips, 1);
        // Clip and start frame both follow from k. As 12 and 30 first meet again at 60, the cells
        // use 60 different pairs, with start frames 1 to 30.
        rec->setAllFieldsPic(*scaledNSImage(*thumb, 64, 48), clips[size_t(k % kClips)], TimePair{1 + k % kClipFrames, 25, 1},
                             TimePair{}, TimePair{kClipFrames, 25, 1}, Size{kClipW, kClipH},
                             makeRect(0, 0, kClipW, kClipH), 4, 4);
        matrix.replaceCell(k, *rec);
    }
    matrix.setOutputFormat(0);

    std::printf("video sequence export: %d frames of 1920 x 1080 JPEG, %d x %d cells of clip tiles\n", frames,
                kColumns, kRows);
    double one = 0;
    {
        // The limit lasts as long as this block, so the second run is free to use all threads.
        ParallelLimit limit(1);
        one = runOnce(matrix, dir / "one", frames);
    }
    const double all = runOnce(matrix, dir / "all", frames);
    std::printf("  one thread: %.2f frames/s (%.1f s)\n", frames / one, one);
    std::printf("  %zu threads: %.2f frames/s (%.1f s)\n", parallelConcurrency(), frames / all, all);
    std::printf("  peak resident memory: %.0f MB\n", peakMegabytes());
    fs::remove_all(dir);
    return 0;
}
