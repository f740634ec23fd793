// The batch job against the same work called step by step from code: 20 generated 3000 x 2000
// photos, a library of 10,000 JPEG tiles (4:3, 6 x 6 samples), 60 x 40 cells, 3000-pixel JPEG
// outputs. Prints both times and their ratio; the batch should add no serial work of its own, so
// the ratio stays near 1.
//
// Usage: batch_bench [photos] [tiles]
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/TLFunctions.h"
#include "engine/TLRecordFile.h"
#include "engine/TLMatrix.h"
#include "engine/clips/TLTilePictures.h"
#include "output/TLBatchPanelController.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Parallel.h"

namespace {

using namespace tl;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

constexpr int kColumns = 60, kRows = 40, kScan = 6, kOutW = 3000;

// A photo-like picture: smooth colour fields with some grain, different for each seed.
PicturePtr photo(int w, int h, uint32_t seed) {
    auto p = Picture::make(w, h);
    std::mt19937 rng(seed);
    // The seed shifts the wave lengths and the starting angle; phase runs from 0 to 6.27, about
    // one full turn, so two seeds rarely give the same picture.
    const double a = 0.002 + (rng() % 100) * 1e-5, b = 0.003 + (rng() % 100) * 1e-5, phase = rng() % 628 / 100.0;
    parallelFor(0, size_t(h), 64, [&](size_t y0, size_t y1) {
        // Each chunk has its own generator, seeded from the picture's seed and the chunk's first
        // row, so the threads share no random state.
        std::mt19937 grain(uint32_t(seed * 7919 + y0));
        for (size_t y = y0; y < y1; ++y) {
            uint8_t* row = p->row(int(y));
            for (int x = 0; x < w; ++x) {
                // The grain lies between -8 and 8. With a wave of 128 plus or minus 110 the sum
                // stays within 10 to 246, so the clamps matter only if these amplitudes are
                // raised.
                const int n = int(grain() % 17) - 8;
                // The constant 255 comes first in each pixel because pictures are stored alpha
                // first.
                row[x * 4] = 255;
                row[x * 4 + 1] = uint8_t(std::clamp(int(128 + 110 * std::sin(a * x + phase)) + n, 0, 255));
                row[x * 4 + 2] = uint8_t(std::clamp(int(128 + 110 * std::cos(b * double(y) + phase)) + n, 0, 255));
                row[x * 4 + 3] = uint8_t(std::clamp(int(128 + 100 * std::sin(a * double(x + int(y)))) + n, 0, 255));
            }
        }
    });
    return p;
}

bool writeLibrary(const std::string& path, int count) {
    // The vector has its full size before the parallel loop, so each worker fills its own slots
    // and needs no lock.
    std::vector<TLPicLibRecPtr> tiles(static_cast<size_t>(count));
    parallelFor(0, size_t(count), 64, [&](size_t b, size_t e) {
        for (size_t j = b; j < e; ++j) {
            // Seeds start at 1000 while the photos start at 1, so with the default 20 photos no
            // tile has the seed of a photo.
            PicturePtr big = photo(96, 72, uint32_t(j + 1000));
            auto rec = TLPicLibRec::make();
            rec->setAllFieldsPic(*big, "/tiles/" + std::to_string(j) + ".jpg", TimePair{}, TimePair{}, TimePair{},
                                 Size{96, 72}, makeRect(0, 0, 96, 72), kScan, kScan);
            tiles[j] = rec;
        }
    });
    // The header has to agree with the records made above: 96 x 72 tiles reduce to 4:3, and the
    // sample size is the kScan given to setAllFieldsPic.
    TLLibraryHeader header;
    header.count = count;
    header.ratioX = 4;
    header.ratioY = 3;
    header.sampleW = kScan;
    header.sampleH = kScan;
    return writeLibraryFile(path, header, tiles);
}

// The batch's steps called one by one, with the same sizes and output names.
int stepByStep(TLMatrix& m, const std::vector<std::string>& photos, const fs::path& out) {
    // A 4:3 library gives 4 * 60 = 240 by 3 * 40 = 120, the shape the photo is loaded for and the
    // output height is worked out from.
    const int w = m.aspectRatioX() * kColumns, h = m.aspectRatioY() * kRows;
    int saved = 0;
    for (const auto& path : photos) {
        PicturePtr p = makePicForLibrary(path, w, h, 6 * w, 4, nullptr, nullptr, 0);
        // The plan must exist before the render. A photo that can't be loaded or planned is left
        // out and not counted.
        if (!p || !m.makePlanFromARGBRep(*p, kColumns, kRows, m.scanSampleW(), m.scanSampleH(),
                                         makeRect(0, 0, p->width(), p->height()), path))
            continue;
        m.renderMosaicInThread();
        m.setOutputWidth(kOutW);
        // The height comes from the batch controller's own function, so both sides write outputs
        // of the same size and the comparison stays fair.
        m.setOutputHeight(TLBatchPanelController::outputHeightFor(w, h, kOutW));
        m.setMosaicViewMode(2);
        m.saveMosaicToJPEGInThread((out / (fs::path(path).stem().string() + ".jpg")).string());
        // success() is read right after the save, before the next photo's steps can change it.
        if (m.success()) ++saved;
    }
    return saved;
}

} // namespace

int main(int argc, char** argv) {
    const int photos = argc > 1 ? std::atoi(argv[1]) : 20;
    const int tiles = argc > 2 ? std::atoi(argv[2]) : 10000;
    NotificationCenter::defaultCenter().setMainThread();
    // This program has no event loop, so main drains the dispatcher by hand, after each clock
    // reading and not within a timed stretch.
    ManualDispatcher dispatcher;
    NotificationCenter::defaultCenter().setDispatcher(dispatcher.dispatcher());

    // The process id keeps two runs at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("tl-batch-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir / "in");
    std::printf("making %d photos of 3000 x 2000 and a library of %d tiles...\n", photos, tiles);
    std::vector<std::string> paths;
    for (int i = 0; i < photos; ++i) {
        Bytes jpeg;
        if (!encodeJPEG(*photo(3000, 2000, uint32_t(i + 1)), 0.85, jpeg)) return 1;
        const std::string path = (dir / "in" / ("photo" + std::to_string(i) + ".jpg")).string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
        paths.push_back(path);
    }
    const std::string lib = (dir / "tiles.tlvlib").string();
    if (!writeLibrary(lib, tiles)) return 1;

    TLMatrix matrix;
    if (!matrix.openLibFromPath(lib, true)) return 1;
    dispatcher.drain();

    double stepSeconds = 0, batchSeconds = 0;
    int stepSaved = 0, batchSaved = 0;
    for (int round = 0; round < 2; ++round) {  // the two take turns, so a load change hits both
        // Both output folders are emptied before each round, so neither side meets files left by
        // the round before.
        fs::remove_all(dir / "steps");
        fs::create_directories(dir / "steps");
        auto t0 = Clock::now();
        stepSaved = stepByStep(matrix, paths, dir / "steps");
        const double s = secondsSince(t0);
        dispatcher.drain();

        fs::remove_all(dir / "batch");
        fs::create_directories(dir / "batch");
        // A new controller each round starts with its own path list and count. It is set up before
        // the clock starts, so only batchJob is timed.
        TLBatchPanelController batch(matrix);
        batch.setXTiles(kColumns);
        batch.setYTiles(kRows);
        batch.setOutputWidth(kOutW);
        batch.setUseCorrections(true);
        batch.setBatchOutPath((dir / "batch").string());
        batch.addPaths(paths);
        t0 = Clock::now();
        batch.batchJob();
        const double b = secondsSince(t0);
        batchSaved = batch.processedCount();
        dispatcher.drain();
        // The faster of the two rounds is kept, which drops a round slowed by other work. Round 0
        // is stored unconditionally, since the initial 0 would otherwise win. The saved counts are
        // those of the last round.
        if (round == 0 || s < stepSeconds) stepSeconds = s;
        if (round == 0 || b < batchSeconds) batchSeconds = b;
    }
    std::printf("%d photos, %d tiles, %d x %d cells, %d px outputs, %d threads, load %.2f\n", photos, tiles, kColumns,
                kRows, kOutW, int(parallelConcurrency()), tlbench::loadAverage());
    std::printf("step by step: %.2f s (%d saved)\n", stepSeconds, stepSaved);
    std::printf("batch job:    %.2f s (%d saved)\n", batchSeconds, batchSaved);
    // Above 1 the batch is the slower side: 10.5 s against 10 s prints 1.050.
    std::printf("batch / step by step: %.3f\n", batchSeconds / stepSeconds);
    fs::remove_all(dir);
    return 0;
}
