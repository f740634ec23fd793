// Tile making from large JPEGs through the reduced-size loader (makePicForLibrary) against a
// full-size decode of the same files, on one thread and on all cores; then the frames per second
// of frameImageAtTime on a clip package and of the movie layer on an H.264 movie.
// Every input is made at run time in a temporary folder.
//
// Usage: clip_bench [jpeg-count]
#include <unistd.h>

#include <tbb/parallel_for.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/TLFunctions.h"
#include "engine/clips/TLTilePictures.h"
#include "engine/clips/TLVideoClipFunctios.h"
#include "platform/foundation/PropertyList.h"
#include "platform/imageio/ImageIO.h"
#include "platform/movie/MovieFile.h"


namespace {

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Smooth light, fine texture and noise: compresses like a photograph, not like a flat test card.
tl::PicturePtr photoLike(int w, int h, int seed) {
    auto p = tl::Picture::make(w, h);
    tbb::parallel_for(0, h, [&](int y) {
        uint8_t* row = p->row(y);
        uint32_t s = uint32_t(y * 2654435761u + seed);
        for (int x = 0; x < w; ++x) {
            s = s * 1664525u + 1013904223u;
            const double u = double(x) / w, v = double(y) / h;
            const int noise = int(s >> 28) - 8;
            row[x * 4 + 0] = 255;
            row[x * 4 + 1] = uint8_t(std::clamp(int(60 + 120 * u + 30 * std::sin(40 * v + seed)) + noise, 0, 255));
            row[x * 4 + 2] = uint8_t(std::clamp(int(90 + 80 * v + 25 * std::sin(60 * u)) + noise, 0, 255));
            row[x * 4 + 3] = uint8_t(std::clamp(int(140 - 60 * u * v + ((x / 7 + y / 5) % 2) * 20) + noise, 0, 255));
        }
    });
    return p;
}

bool writeJpeg(const std::string& path, const tl::Picture& pic, double quality) {
    tl::Bytes jpeg;
    if (!tl::encodeJPEG(pic, quality, jpeg)) return false;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(jpeg.data(), 1, jpeg.size(), f) == jpeg.size();
    return std::fclose(f) == 0 && ok;
}

using tlbench::runProgram;

// Runs body(i) for i in 0..n-1 on one thread or on all cores; returns items per second.
template <class F>
double rate(int n, bool parallel, F body) {
    auto t = Clock::now();
    if (parallel)
        tbb::parallel_for(0, n, [&](int i) { body(i); });
    else
        for (int i = 0; i < n; ++i) body(i);
    return n / since(t);
}

} // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 16;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    char tmpl[] = "/tmp/clip_bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;

    // ---- reduced-size tiles against full decodes
    std::printf("making %d JPEGs of 4000 x 3000 ...\n", count);
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) {
        files.push_back(dir + "/photo" + std::to_string(i) + ".jpg");
        if (!writeJpeg(files.back(), *photoLike(4000, 3000, i), 0.85)) return 1;
    }
    auto reduced = [&](int i) {
        int rw = -1, rh = -1;
        auto tile = tl::makePicForLibrary(files[size_t(i) % files.size()], 1, 1, 160, tl::kCropCentre, &rw, &rh, 0);
        if (!tile) std::abort();
    };
    auto full = [&](int i) {
        // The same tile, from the whole picture decoded at full size and then scaled.
        auto pic = tl::ensureARGBImage(tl::openImageFile(files[size_t(i) % files.size()]));
        if (!pic) std::abort();
        auto cover = tl::scaledNSImage(*pic, 213, 160);
        auto tile = tl::croppedAndScaledNSImage(*cover, 160, 160, tl::makeRect(26, 0, 160, 160));
        if (!tile) std::abort();
    };
    reduced(0), full(0);  // warm the caches and the thread pool
    const int n = count;
    const int np = count * 4;
    std::printf("160-pixel tiles from 4000 x 3000 JPEGs (tiles per second):\n");
    const double r1 = rate(n, false, reduced), f1 = rate(n, false, full);
    const double rp = rate(np, true, reduced), fp = rate(np, true, full);
    std::printf("  reduced-size decode: %8.1f on one thread, %8.1f on %u cores\n", r1, rp, cores);
    std::printf("  full-size decode:    %8.1f on one thread, %8.1f on %u cores\n", f1, fp, cores);
    std::printf("  reduced / full:      %8.2fx one thread, %8.2fx all cores\n", r1 / f1, rp / fp);

    // ---- frameImageAtTime on a clip package
    const int clipFrames = 60;
    const std::string clip = dir + "/bench.tlvclp";
    std::filesystem::create_directories(clip + "/000000");
    for (int k = 1; k <= clipFrames; ++k) {
        char name[64];
        std::snprintf(name, sizeof name, "/000000/bench-%06d.jpg", k);
        if (!writeJpeg(clip + name, *photoLike(1920, 1080, k), 0.85)) return 1;
    }
    tl::writePlistFileXML(clip + "/Info.plist",
                          tl::PlistValue(tl::PlistDict{{"seedName", "bench"},
                                                       {"timeValue", int64_t(clipFrames)},
                                                       {"timeScale", 25},
                                                       {"width", 1920},
                                                       {"height", 1080}}));
    auto clipFrame = [&](int i) {
        if (!tl::frameImageAtTime(clip, tl::makeTime(i % clipFrames + 1, 25))) std::abort();
    };
    clipFrame(0);
    std::printf("frameImageAtTime, 1920 x 1080 clip frames to 1066 x 600: %.1f fps on one thread, %.1f fps on %u cores\n",
                rate(clipFrames, false, clipFrame), rate(clipFrames * 4, true, clipFrame), cores);

    // ---- the movie layer on an H.264 movie
    const std::string movie = dir + "/bench.mp4";
    if (runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=8",
             "-c:v", "libx264", "-preset", "veryfast", "-g", "50", "-pix_fmt", "yuv420p", movie}) != 0) {
        std::printf("ffmpeg could not make the movie; movie figures skipped\n");
    } else {
        auto file = tl::MovieFile::open(movie);
        if (!file) return 1;
        const int frames = 200;
        auto t = Clock::now();
        for (int i = 0; i < frames; ++i)
            if (!file->frameAtTime(tl::makeTime(i, 25))) std::abort();
        const double sequential = frames / since(t);
        t = Clock::now();
        const int jumps = 40;
        for (int i = 0; i < jumps; ++i)
            if (!file->frameAtTime(tl::makeTime((i * 37) % frames, 25))) std::abort();
        const double random = jumps / since(t);
        std::printf("movie frame at time, H.264 1280 x 720, key frame every 50: %.1f fps in order, %.1f fps at random times\n",
                    sequential, random);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
