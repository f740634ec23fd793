// The whole render (placements, thumbnails and notifications included; no screen): a 2400 x 1600
// source in 75 x 50 cells of 6 x 6 samples, against libraries whose 128 x 128 JPEG tiles are cut
// from real-looking pictures made at run time (ImageMagick plasma and gradients, ffmpeg test
// sources), and against libraries of uniform noise signatures. 10,000 and 100,000 tiles,
// Distance 0 and 6, Repeat 0. Prints for each case, on one thread and on all cores: the whole
// render's time, cells and cells x tiles per second, the matching time alone and the share
// outside it, and the fraction of the library compared per cell (median, 99th percentile).
//
// Usage: render_bench [real|noise: only those cases] [10000|100000: only that size]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "engine/TLFunctions.h"
#include "engine/TLMatrix.h"
#include "engine/TLTileMatcher.h"
#include "platform/foundation/Parallel.h"

namespace {

using namespace tl;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

constexpr int kColumns = 75, kRows = 50, kScan = 6, kTile = 128;

// Runs a program with an argument vector (no shell); true when it exits with 0.
bool run(const std::vector<std::string>& args) {
    std::string line;
    for (const auto& a : args) line += "'" + a + "' ";
    line += ">/dev/null 2>&1";
    return std::system(line.c_str()) == 0;
}

PicturePtr load(const std::string& path) {
    BitmapRepPtr rep = openImageFile(path);
    return rep ? ensureARGBImage(rep) : nullptr;
}

// Pictures to cut tiles from, made by ImageMagick and ffmpeg; a synthetic one when neither runs.
std::vector<PicturePtr> sourcePictures(const fs::path& dir) {
    std::vector<PicturePtr> out;
    const std::vector<std::vector<std::string>> commands = {
        {"convert", "-seed", "3", "-size", "1024x1024", "plasma:fractal", (dir / "p1.png").string()},
        {"convert", "-seed", "5", "-size", "1024x1024", "plasma:tomato-steelblue", (dir / "p2.png").string()},
        {"convert", "-size", "1024x1024", "gradient:navy-gold", "-swirl", "200", (dir / "p3.png").string()},
        {"convert", "-seed", "9", "-size", "1024x1024", "plasma:green-white", "-blur", "0x4", (dir / "p4.png").string()},
        {"ffmpeg", "-y", "-f", "lavfi", "-i", "mandelbrot=s=1024x1024", "-frames:v", "1", (dir / "p5.png").string()},
        {"ffmpeg", "-y", "-f", "lavfi", "-i", "testsrc2=s=1024x1024", "-frames:v", "1", (dir / "p6.png").string()},
        {"ffmpeg", "-y", "-f", "lavfi", "-i", "cellauto=s=1024x1024:rule=110", "-frames:v", "1", "-vf",
         "gblur=sigma=3", (dir / "p7.png").string()},
    };
    for (const auto& c : commands)
        if (run(c))
            if (auto p = load(c.back())) out.push_back(p);
    if (out.empty()) {
        auto p = Picture::make(1024, 1024);
        for (int y = 0; y < 1024; ++y)
            for (int x = 0; x < 1024; ++x) {
                uint8_t* q = p->row(y) + x * 4;
                q[0] = 255, q[1] = uint8_t(x / 4), q[2] = uint8_t(y / 4), q[3] = uint8_t((x ^ y) / 8);
            }
        out.push_back(p);
    }
    return out;
}

// count library tiles made as the library maker makes them: a 128 x 128 cut of a source picture
// stored as JPEG with its 6 x 6 signature.
TLRecordArray realTiles(size_t count, const std::vector<PicturePtr>& sources) {
    TLRecordArray tiles(count);
    parallelFor(0, count, 64, [&](size_t b, size_t e) {
        for (size_t j = b; j < e; ++j) {
            std::mt19937 rng(uint32_t(j * 2654435761u));
            const Picture& src = *sources[j % sources.size()];
            const int side = 48 + int(rng() % 400);
            const double x = rng() % unsigned(src.width() - side), y = rng() % unsigned(src.height() - side);
            PicturePtr cut = croppedAndScaledNSImage(src, kTile, kTile, makeRect(x, y, side, side));
            auto rec = TLPicLibRec::make();
            rec->setAllFieldsPic(*cut, "/tiles/" + std::to_string(j) + ".jpg", TimePair{}, TimePair{}, TimePair{},
                                 Size{double(kTile), double(kTile)}, makeRect(0, 0, kTile, kTile), kScan, kScan);
            tiles[j] = rec;
        }
    });
    return tiles;
}

// Uniform noise signatures; their JPEG thumbnails come from a few hundred noise pictures.
TLRecordArray noiseTiles(size_t count) {
    constexpr size_t kPictures = 256;
    std::vector<DataRef> jpegs(kPictures);
    parallelFor(0, kPictures, 8, [&](size_t b, size_t e) {
        for (size_t i = b; i < e; ++i) {
            std::mt19937 rng(uint32_t(i + 1));
            auto p = Picture::make(kTile, kTile);
            for (size_t k = 0; k < p->byteCount(); ++k) p->data()[k] = k % 4 ? uint8_t(rng()) : 255;
            Bytes jpeg;
            if (encodeJPEG(*p, 0.7, jpeg)) jpegs[i] = makeData(std::move(jpeg));
        }
    });
    TLRecordArray tiles;
    tiles.reserve(count);
    std::mt19937 rng(77);
    for (size_t j = 0; j < count; ++j) {
        Bytes sd(kScan * kScan * 4);
        for (size_t k = 0; k < sd.size(); ++k) sd[k] = k % 4 ? uint8_t(rng()) : 255;
        auto rec = TLPicLibRec::make();
        uint8_t mean[4];
        meanPicColor(sd.data(), kScan * kScan, mean);
        rec->setMeanRGBColor(makeData(mean, 4));
        rec->setScanData(makeData(std::move(sd)));
        rec->setJpegData(jpegs[j % kPictures]);
        rec->setPicName("/noise/" + std::to_string(j) + ".jpg");
        tiles.push_back(rec);
    }
    return tiles;
}

struct Figures {
    double seconds = 0, matchSeconds = 0;
    double medianFraction = 0, p99Fraction = 0;
    TLRenderStats render;
};

// The exact single-tile search alone, cell after cell as the render before cells were parallel
// work did it: the cells in index order against the matcher with the Distance window of the
// placements found so far (Repeat 0 bars nothing else), and the work counters per cell.
void matchOnly(const TLMatrix& m, int distance, Figures& f) {
    const auto library = m.libraryData();
    const auto plan = m.planData();
    const auto t0 = Clock::now();
    std::vector<std::span<const uint8_t>> sigs;
    for (const auto& r : *library) sigs.emplace_back(*r->scanData());
    auto matcher = TLTileMatcher::make(sigs, kScan, kScan);
    std::vector<int32_t> placement(plan->size(), -1);
    TLBarredTiles barred(library->size());
    std::vector<double> fractions;
    for (size_t k = 0; k < plan->size(); ++k) {
        barred.barWindow(placement, kRows, kColumns, int(k) / kColumns, int(k) % kColumns, distance);
        TLMatchStats stats;
        placement[k] = matcher->findBest((*plan)[k]->scanData()->data(), &barred, &stats);
        fractions.push_back(double(stats.compared) / double(library->size()));
    }
    f.matchSeconds = secondsSince(t0);
    std::sort(fractions.begin(), fractions.end());
    f.medianFraction = fractions[fractions.size() / 2];
    f.p99Fraction = fractions[std::min(fractions.size() - 1, fractions.size() * 99 / 100)];
}

Figures measure(TLMatrix& m, int distance, size_t threads) {
    ParallelLimit limit(threads);
    Figures f;
    m.setMosaicDistance(distance);
    for (const auto& cell : *m.mosaicData()) cell->setLibraryNumber(-1);
    // Every run decodes its thumbnails afresh, as the first render of an opened library does.
    for (const auto& tile : *m.libraryData()) tile->setJpegData(tile->jpegData());
    const auto t0 = Clock::now();
    m.renderMosaicInThread();
    f.seconds = secondsSince(t0);
    f.render = m.lastRenderStats();
    matchOnly(m, distance, f);
    return f;
}

} // namespace

int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    const size_t onlySize = argc > 2 ? size_t(std::atol(argv[2])) : 0;
    char tmpl[] = "/tmp/render-bench-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    const std::vector<PicturePtr> sources = sourcePictures(dir);

    // The plan: a 2400 x 1600 picture of its own.
    PicturePtr source;
    if (run({"convert", "-seed", "11", "-size", "2400x1600", "plasma:fractal", "-blur", "0x2", (dir / "s.png").string()}))
        source = load((dir / "s.png").string());
    if (!source) source = croppedAndScaledNSImage(*sources[0], 2400, 1600, makeRect(0, 0, 1024, 1024));

    std::printf("render of %d x %d cells (%d x %d samples) from a 2400 x 1600 picture, Repeat 0; %zu threads, %zu "
                "tile pictures\n",
                kColumns, kRows, kScan, kScan, parallelConcurrency(), sources.size());
    std::printf("whole render | its candidate search (cells in parallel) and the walk with the rules | the exact "
                "one-tile search alone, cell after cell, and the share of the library it compares per cell\n");
    std::printf("%-6s %7s %3s %7s | %9s %9s %12s | %7s %7s %6s %5s | %8s %7s %7s\n", "tiles", "count", "d",
                "threads", "render s", "cells/s", "cell*tile/s", "cand s", "walk s", "out %", "fallb", "single s",
                "med %", "p99 %");
    const size_t all = parallelConcurrency();
    for (const char* kind : {"real", "noise"}) {
        if (!only.empty() && only != kind) continue;
        for (size_t count : {size_t(10000), size_t(100000)}) {
            if (onlySize && onlySize != count) continue;
            TLMatrix m;
            m.setRenderingMode(2);
            m.setMosaicRepeat(0);
            const auto t0 = Clock::now();
            m.setLibraryData(makeRecordArray(std::string(kind) == "real" ? realTiles(count, sources) : noiseTiles(count)));
            m.setScanSampleW(kScan);
            m.setScanSampleH(kScan);
            if (!m.makePlanFromARGBRep(*source, kColumns, kRows, kScan, kScan, makeRect(0, 0, 2400, 1600),
                                       std::string("s.png"))) {
                std::printf("plan failed\n");
                return 1;
            }
            std::fprintf(stderr, "  (%s %zu made in %.1f s)\n", kind, count, secondsSince(t0));
            (void)measure(m, 0, all);  // warm-up: first touches of the library, thumbnails decoded once
            for (int d : {0, 6}) {
                for (size_t threads : {size_t(1), all}) {
                    const Figures f = measure(m, d, threads);
                    const double cells = double(kColumns * kRows);
                    std::printf("%-6s %7zu %3d %7zu | %9.3f %9.0f %12.3g | %7.3f %7.3f %6.1f %5zu | %8.3f %7.2f %7.2f\n",
                                kind, count, d, threads, f.seconds, cells / f.seconds, cells * double(count) / f.seconds,
                                f.render.candidateSeconds, f.render.walkSeconds,
                                100.0 * (1.0 - f.render.candidateSeconds / f.seconds), f.render.fallbacks,
                                f.matchSeconds, 100.0 * f.medianFraction, 100.0 * f.p99Fraction);
                    std::fflush(stdout);
                }
            }
        }
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
