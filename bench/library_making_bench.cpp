// Speed and memory of making a tile library, the user's longest wait. Inputs are made at run time:
// (a) 10,000 JPEGs of 128 x 128, (b) 1,000 photos of 3000 x 2000, (c) 20 clip packages of 300
// frames sampled at every frame. Each is made into a library on one thread and on all cores
// (or the counts given as arguments); beside (b) runs libjpeg-turbo's own scaled decoding of the
// same files. Prints tiles per second and the peak resident memory of each job; asserts nothing.
#include <sys/wait.h>
#include <unistd.h>

#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/clips/TLTilePictures.h"
#include "library/TLNewLibrary.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Parallel.h"
#include "platform/foundation/PropertyList.h"
#include "platform/imageio/ImageIO.h"

namespace fs = std::filesystem;
using namespace tl;

namespace {

// A photo-like picture: colour ramps with noise, so JPEG sizes and decode costs are realistic.
PicturePtr photo(int w, int h, uint32_t seed) {
    std::mt19937 rng(seed * 2654435761u + 1);
    std::uniform_int_distribution<int> base(0, 255), noise(-40, 40);
    const int r0 = base(rng), g0 = base(rng), b0 = base(rng);
    auto p = Picture::make(w, h);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = p->row(y);
        for (int x = 0; x < w; ++x) {
            auto clamp = [](int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
            const int n = noise(rng);
            row[x * 4 + 0] = 255;
            row[x * 4 + 1] = clamp(r0 + (x * 160) / w - (y * 60) / h + n);
            row[x * 4 + 2] = clamp(g0 - (x * 80) / w + (y * 140) / h + n);
            row[x * 4 + 3] = clamp(b0 + ((x ^ y) & 63) + n);
        }
    }
    return p;
}

void writeJpeg(const std::string& path, const Picture& pic) {
    Bytes b;
    if (!encodeJPEG(pic, 0.85, b)) {
        std::fprintf(stderr, "can not encode %s\n", path.c_str());
        std::exit(1);
    }
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// `count` files made from `distinct` generated pictures; the rest are hard links, which cost the
// decoder the same and the disk nothing.
void makePictures(const fs::path& folder, int count, int distinct, int w, int h) {
    fs::create_directories(folder);
    parallelFor(0, size_t(distinct), 1, [&](size_t b, size_t e) {
        for (size_t i = b; i < e; ++i)
            writeJpeg((folder / ("p" + std::to_string(i) + ".jpg")).string(), *photo(w, h, uint32_t(i)));
    });
    for (int i = distinct; i < count; ++i)
        fs::create_hard_link(folder / ("p" + std::to_string(i % distinct) + ".jpg"), folder / ("p" + std::to_string(i) + ".jpg"));
}

void makeClips(const fs::path& folder, int clips, int frames, int w, int h) {
    const fs::path first = folder / "c0.tlvclp";
    parallelFor(1, size_t(frames) + 1, 1, [&](size_t b, size_t e) {
        for (size_t k = b; k < e; ++k) {
            char name[64];
            std::snprintf(name, sizeof name, "%06zu/clip-%06zu.jpg", k / 255, k);
            writeJpeg((first / name).string(), *photo(w, h, uint32_t(k * 7)));
        }
    });
    PlistDict info{{"seedName", PlistValue("clip")}, {"timeValue", PlistValue(int64_t(frames))},
                   {"timeScale", PlistValue(25)},    {"width", PlistValue(w)},
                   {"height", PlistValue(h)}};
    writePlistFileXML((first / "Info.plist").string(), PlistValue(info));
    for (int c = 1; c < clips; ++c) {
        const fs::path clip = folder / ("c" + std::to_string(c) + ".tlvclp");
        fs::create_directories(clip);
        for (const auto& e : fs::recursive_directory_iterator(first)) {
            const fs::path rel = e.path().lexically_relative(first);
            if (e.is_directory()) fs::create_directories(clip / rel);
            else fs::create_hard_link(e.path(), clip / rel);
        }
    }
}

// Resident memory, sampled while a job runs.
long residentKiB() {
    std::ifstream s("/proc/self/status");
    std::string line;
    while (std::getline(s, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

class PeakSampler {
public:
    PeakSampler() : thread_([this] {
          while (!done_.load()) {
              long r = residentKiB();
              if (r > peak_.load()) peak_.store(r);
              std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
      }) {}
    ~PeakSampler() { stop(); }
    long stop() {
        done_.store(true);
        if (thread_.joinable()) thread_.join();
        return peak_.load();
    }

private:
    std::atomic<bool> done_{false};
    std::atomic<long> peak_{0};
    std::thread thread_;
};

struct Run {
    double seconds = 0;
    int tiles = 0;
    long peakKiB = 0;   // resident memory at its highest during the job
    long growthKiB = 0;  // that peak over the memory resident when the job started
};

Run makeLibrary(const fs::path& folder, const std::string& out, int threads, const TLLibraryTileSettings& s,
                ManualDispatcher& dispatcher) {
    TLNewLibrary lib;
    auto src = TLLibSourceRec::make();
    src->setAlbumName(folder.string());
    src->setSelected(true);
    lib.imageFoldersArray().push_back(src);
    lib.setTileSettings(s);
    lib.setThreads(threads);
    const long before = residentKiB();
    PeakSampler sampler;
    const auto t0 = std::chrono::steady_clock::now();
    if (!lib.startMakingLibrary(out)) std::exit(1);
    dispatcher.drainUntil([&] { return !lib.isMaking(); }, 3600 * 1000);
    lib.join();
    Run r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.peakKiB = sampler.stop();
    r.growthKiB = r.peakKiB - before;
    dispatcher.drain();
    r.tiles = lib.lastRecordCount();
    if (lib.lastOutcome() != TLNewLibrary::Outcome::kSaved) {
        std::printf("FAILED: the library %s was not saved\n", out.c_str());
        std::exit(1);
    }
    return r;
}

// The better of two runs, so a busy moment of a shared machine does not decide the figure.
Run bestOfTwo(const fs::path& folder, const std::string& out, int threads, const TLLibraryTileSettings& s,
              ManualDispatcher& dispatcher) {
    Run a = makeLibrary(folder, out, threads, s, dispatcher);
    Run b = makeLibrary(folder, out, threads, s, dispatcher);
    return b.seconds < a.seconds ? b : a;
}

void report(const char* what, int threads, const Run& r) {
    std::printf("%-34s %3d thread(s) %7d tiles %8.2f s %9.0f tiles/s  peak RSS %6.1f MiB (+%.1f)  load %.2f\n", what,
                threads, r.tiles, r.seconds, r.tiles / r.seconds, r.peakKiB / 1024.0, r.growthKiB / 1024.0,
                tlbench::loadAverage());
}

// libjpeg-turbo's own scaled decoding of every file to the smallest size covering the box.
double turboScaledDecode(const std::vector<std::string>& files, int threads, int boxW, int boxH) {
    int nf = 0;
    tjscalingfactor* factors = tjGetScalingFactors(&nf);
    std::atomic<bool> failed{false};
    const auto t0 = std::chrono::steady_clock::now();
    auto decodeOne = [&](const std::string& path) {
        std::vector<unsigned char> jpeg;
        if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
            std::fseek(f, 0, SEEK_END);
            jpeg.resize(size_t(std::ftell(f)));
            std::fseek(f, 0, SEEK_SET);
            if (std::fread(jpeg.data(), 1, jpeg.size(), f) != jpeg.size()) failed.store(true);
            std::fclose(f);
        }
        tjhandle h = tjInitDecompress();
        int w = 0, hgt = 0, sub = 0, cs = 0;
        if (tjDecompressHeader3(h, jpeg.data(), jpeg.size(), &w, &hgt, &sub, &cs) != 0) failed.store(true);
        tjscalingfactor best{1, 1};
        long bestArea = long(w) * hgt;
        for (int i = 0; i < nf; ++i) {
            const int sw = TJSCALED(w, factors[i]), sh = TJSCALED(hgt, factors[i]);
            if (sw >= boxW && sh >= boxH && long(sw) * sh < bestArea) {
                best = factors[i];
                bestArea = long(sw) * sh;
            }
        }
        const int sw = TJSCALED(w, best), sh = TJSCALED(hgt, best);
        std::vector<unsigned char> argb(size_t(sw) * sh * 4);
        if (tjDecompress2(h, jpeg.data(), jpeg.size(), argb.data(), sw, 0, sh, TJPF_ARGB, 0) != 0) failed.store(true);
        tjDestroy(h);
    };
    // Exactly `threads` plain threads taking the files in turn: a baseline whose thread count is
    // beyond doubt.
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (size_t i = next++; i < files.size(); i = next++) decodeOne(files[i]);
        });
    for (auto& th : pool) th.join();
    if (failed.load()) std::printf("FAILED: libjpeg-turbo could not decode a file\n");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main(int argc, char** argv) {
    // Arguments: thread counts, and optionally the parts to run ("a", "b", "c"; all by default).
    std::vector<int> threadCounts;
    std::string parts;
    for (int i = 1; i < argc; ++i) {
        if (std::atoi(argv[i]) > 0) threadCounts.push_back(std::atoi(argv[i]));
        else parts += argv[i];
    }
    if (parts.empty()) parts = "abc";
    if (threadCounts.empty()) threadCounts = {1, int(parallelConcurrency())};

    auto& center = NotificationCenter::defaultCenter();
    center.setMainThread();
    ManualDispatcher dispatcher;
    center.setDispatcher(dispatcher.dispatcher());
    setLogSink([](const std::string&) {});  // the per-file lines would only slow the run

    const fs::path root = fs::temp_directory_path() / ("tl-library-bench-" + std::to_string(::getpid()));
    fs::create_directories(root);
    std::printf("making inputs in %s ...\n", root.c_str());
    // The inputs are made in a child process, so the memory figures below are the jobs' own.
    const pid_t child = ::fork();
    if (child == 0) {
        makePictures(root / "small", 10000, 10000, 128, 128);
        makePictures(root / "photos", 1000, 40, 3000, 2000);
        makeClips(root / "clips", 20, 300, 640, 480);
        std::fflush(stdout);
        ::_exit(0);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::printf("FAILED: the inputs could not be made\n");
        return 1;
    }
    std::printf("inputs made; resident %.1f MiB\n", residentKiB() / 1024.0);

    TLLibraryTileSettings s;  // the sheet's defaults: 1:1, 6 x 6 samples, 42 pixels, centre
    std::printf("tile 42 px wide, aspect 1:1, signature 6 x 6\n");
    if (parts.find('a') != std::string::npos)
        for (int t : threadCounts) report("(a) 10,000 JPEGs 128 x 128", t, bestOfTwo(root / "small", (root / "a.tlvlib").string(), t, s, dispatcher));
    std::vector<std::string> photos;
    for (int i = 0; i < 1000; ++i) photos.push_back((root / "photos" / ("p" + std::to_string(i) + ".jpg")).string());
    const TileGeometry g = tileGeometry(s.newRatioX, s.newRatioY, s.thumbWidth(), s.marginPcnt);
    for (int t : threadCounts) {
        if (parts.find('b') == std::string::npos) break;
        // Job and plain decoding take turns, so both see the same machine; the best of three each.
        Run r;
        double turbo = 1e30;
        for (int round = 0; round < 3; ++round) {
            Run one = makeLibrary(root / "photos", (root / "b.tlvlib").string(), t, s, dispatcher);
            if (round == 0 || one.seconds < r.seconds) r = one;
            turbo = std::min(turbo, turboScaledDecode(photos, t, int(g.boxW), int(g.boxH)));
        }
        report("(b) 1,000 photos 3000 x 2000", t, r);
        std::printf("    libjpeg-turbo scaled decoding  %3d thread(s) %7zu files %8.2f s %9.0f files/s  library / decode %.2f  load %.2f\n",
                    t, photos.size(), turbo, photos.size() / turbo, r.seconds / turbo, tlbench::loadAverage());
    }
    TLLibraryTileSettings every = s;
    every.clipSampling = TLClipSampling{0, 0.04, 0};  // every frame at 25 frames a second
    if (parts.find('c') != std::string::npos)
        for (int t : threadCounts) report("(c) 20 clips x 300 frames 640 x 480", t, bestOfTwo(root / "clips", (root / "c.tlvlib").string(), t, every, dispatcher));

    std::error_code ec;
    fs::remove_all(root, ec);
    center.setDispatcher({});
    return 0;
}
