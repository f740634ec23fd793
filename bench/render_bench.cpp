// The whole render (placements, thumbnails and notifications included; no screen): a 2400 x 1600
// source in 75 x 50 cells of 6 x 6 samples, against libraries whose 128 x 128 JPEG tiles are cut
// from real-looking pictures made at run time (ImageMagick plasma and gradients, ffmpeg test
// sources), and against libraries of uniform noise signatures. 10,000 and 100,000 tiles, render
// modes 0 and 2, Distance 0 and 6, Repeat 0. Prints for each case, on one thread and on all cores,
// the render's time with the search Auto chooses, with Direct and with Blocked side by side, and
// then the whole job from the library's file to the written JPEG.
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

#include "bench/BenchSupport.h"
#include "engine/TLFunctions.h"
#include "engine/TLMatrix.h"
#include "engine/TLRecordFile.h"
#include "engine/TLRender.h"
#include "engine/TLTileMatcher.h"
#include "engine/export/TLStillExport.h"
#include "platform/foundation/AtomicFileWriter.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Parallel.h"

namespace {

using namespace tl;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

constexpr int kColumns = 75, kRows = 50, kScan = 6, kTile = 128;

// Runs a program quietly; true when it exits with 0.
bool run(const std::vector<std::string>& args) { return tlbench::runProgram(args, true) == 0; }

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

using tlbench::loadAverage;

// The exact single-tile search alone on one thread, cell after cell as the render before cells
// were parallel work did it: the cells in index order against the matcher with the Distance window of the
// placements found so far (Repeat 0 bars nothing else). Answers the seconds.
double matchOnly(const TLMatrix& m, int distance) {
    ParallelLimit limit(1);
    const auto library = m.libraryData();
    const auto plan = m.planData();
    const auto t0 = Clock::now();
    std::vector<std::span<const uint8_t>> sigs;
    for (const auto& r : *library) sigs.emplace_back(*r->scanData());
    auto matcher = TLTileMatcher::make(sigs, kScan, kScan);
    std::vector<int32_t> placement(plan->size(), -1);
    TLBarredTiles barred(library->size());
    for (size_t k = 0; k < plan->size(); ++k) {
        barred.barWindow(placement, kRows, kColumns, int(k) / kColumns, int(k) % kColumns, distance);
        placement[k] = matcher->findBest((*plan)[k]->scanData()->data(), &barred);
    }
    return secondsSince(t0);
}

struct Figures {
    double seconds = 0;
    TLRenderStats render;
};

// The best of runs renders (five unless told): on a shared machine one reading in a few is slowed
// by other work, on all cores by up to half.
Figures measure(TLMatrix& m, int mode, int distance, size_t threads, TLCandidateSearch search, int runs = 5) {
    ParallelLimit limit(threads);
    Figures best;
    for (int run = 0; run < runs; ++run) {
        Figures f;
        m.setRenderingMode(mode);
        m.setMosaicDistance(distance);
        m.setRenderCandidateSearch(search);
        for (const auto& cell : *m.mosaicData()) cell->setLibraryNumber(-1);
        // Every run decodes its thumbnails afresh, as the first render of an opened library does.
        for (const auto& tile : *m.libraryData()) tile->setJpegData(tile->jpegData());
        const auto t0 = Clock::now();
        m.renderMosaicInThread();
        f.seconds = secondsSince(t0);
        f.render = m.lastRenderStats();
        if (run == 0 || f.seconds < best.seconds) best = f;
    }
    return best;
}

// The whole job as a user runs it: open the library file, decode the source picture, make the
// plan, render (default mode, Distance 0), write the mosaic as a 4800 x 3200 JPEG.
struct JobFigures {
    double open = 0, plan = 0, render = 0, write = 0;
    bool ok = false;
    double total() const { return open + plan + render + write; }
};

JobFigures wholeJob(const fs::path& libraryPath, const fs::path& sourcePath, const fs::path& outPath, size_t threads) {
    ParallelLimit limit(threads);
    JobFigures f;
    TLMatrix m;
    auto t = Clock::now();
    auto contents = readLibraryFile(libraryPath.string());
    if (!contents) return f;
    m.setLibraryData(makeRecordArray(std::move(contents->records)));
    f.open = secondsSince(t);
    t = Clock::now();
    PicturePtr source = load(sourcePath.string());
    if (!source) return f;
    m.setScanSampleW(kScan);
    m.setScanSampleH(kScan);
    m.setMosaicRepeat(0);
    m.setMosaicDistance(0);
    m.setRenderingMode(0);
    if (!m.makePlanFromARGBRep(*source, kColumns, kRows, kScan, kScan,
                               makeRect(0, 0, source->width(), source->height()), sourcePath.filename().string()))
        return f;
    f.plan = secondsSince(t);
    t = Clock::now();
    m.renderMosaicInThread();
    f.render = secondsSince(t);
    t = Clock::now();
    m.setOutputFormat(kTLStillFormatJPEG);
    m.setOutputWidth(4800);
    m.setOutputHeight(3200);
    m.saveMosaicInThread(outPath.string());
    f.write = secondsSince(t);
    f.ok = m.success() && m.lastRenderStats().placements == size_t(kColumns * kRows);
    return f;
}

} // namespace

int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    const size_t onlySize = argc > 2 ? size_t(std::atol(argv[2])) : 0;
    NotificationCenter::defaultCenter().setMainThread();
    char tmpl[] = "/tmp/render-bench-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    const std::vector<PicturePtr> sources = sourcePictures(dir);

    // The plan: a 2400 x 1600 picture of its own, kept as a JPEG for the whole job.
    PicturePtr source;
    const fs::path sourcePath = dir / "s.jpg";
    if (run({"convert", "-seed", "11", "-size", "2400x1600", "plasma:fractal", "-blur", "0x2", sourcePath.string()}))
        source = load(sourcePath.string());
    if (!source) {
        source = croppedAndScaledNSImage(*sources[0], 2400, 1600, makeRect(0, 0, 1024, 1024));
        Bytes jpeg;
        if (!encodeJPEG(*source, 0.9, jpeg) || !writeFileAtomically(sourcePath.string(), jpeg.data(), jpeg.size())) {
            std::printf("source not written\n");
            return 1;
        }
    }

    const size_t all = parallelConcurrency();
    std::printf("render of %d x %d cells (%d x %d samples) from a 2400 x 1600 picture, Repeat 0; %zu threads, %zu "
                "tile pictures\n",
                kColumns, kRows, kScan, kScan, all, sources.size());
    std::printf("mode: render mode (0 default: most detailed cells first; 2: cell order). The render's seconds (the "
                "best of five) with "
                "the search chosen by Auto, searched directly, scored in blocks; Auto against Direct; the one-tile "
                "search alone on one thread, cell after cell (mode 2 order); Auto's share of cells scored in blocks; on all "
                "threads the one-thread time over this one (speed-up); Auto's candidate search, walk and fallbacks; "
                "load: the 1-minute load average\n");
    std::printf("%-6s %7s %4s %3s %7s | %8s %8s %8s %7s | %8s %8s %7s | %7s %7s %5s | %5s\n", "tiles", "count",
                "mode", "d", "threads", "Auto s", "Direct s", "Block s", "A/D", "single s", "block %", "speedup",
                "cand s", "walk s", "fallb", "load");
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
                                       std::string("s.jpg"))) {
                std::printf("plan failed\n");
                return 1;
            }
            std::fprintf(stderr, "  (%s %zu made in %.1f s)\n", kind, count, secondsSince(t0));
            (void)measure(m, 2, 0, all, TLCandidateSearch::Auto);  // warm-up: first touches of the library
            for (int mode : {0, 2}) {
                for (int d : {0, 6}) {
                    const double single = matchOnly(m, d);
                    double oneThread = 0;
                    for (size_t threads : {size_t(1), all}) {
                        // Untimed renders for half a second first: after seconds on one thread
                        // the other cores have gone idle, and the first renders on all of them
                        // are slower (up to twice), whichever search they use, which would weigh
                        // on the search measured first.
                        for (const auto w0 = Clock::now(); secondsSince(w0) < 0.5;)
                            (void)measure(m, mode, d, threads, TLCandidateSearch::Auto, 1);
                        const Figures a = measure(m, mode, d, threads, TLCandidateSearch::Auto);
                        const Figures di = measure(m, mode, d, threads, TLCandidateSearch::Direct);
                        const Figures b = measure(m, mode, d, threads, TLCandidateSearch::Blocked);
                        if (threads == 1) oneThread = a.seconds;
                        std::printf("%-6s %7zu %4d %3d %7zu | %8.3f %8.3f %8.3f %7.2f | %8.3f %8.1f ", kind, count, mode,
                                    d, threads, a.seconds, di.seconds, b.seconds, a.seconds / di.seconds, single,
                                    100.0 * double(a.render.blockedCells) / double(std::max<size_t>(a.render.matchedCells, 1)));
                        if (threads == 1)
                            std::printf("%7s", "");
                        else
                            std::printf("%7.2f", oneThread / a.seconds);
                        std::printf(" | %7.3f %7.3f %5zu | %5.2f\n", a.render.candidateSeconds, a.render.walkSeconds,
                                    a.render.fallbacks, loadAverage());
                        std::fflush(stdout);
                    }
                }
            }
            // The whole job from the library's file.
            TLLibraryHeader header;
            header.sampleW = header.sampleH = kScan;
            header.ratioX = header.ratioY = 1;
            std::vector<TLPicLibRecPtr> records(m.libraryData()->begin(), m.libraryData()->end());
            const fs::path libraryPath = dir / "bench.tlib";
            if (!writeLibraryFile(libraryPath.string(), header, records)) {
                std::printf("library file not written\n");
                return 1;
            }
            std::error_code ec;
            const double mb = double(fs::file_size(libraryPath, ec)) / 1e6;
            double oneThread = 0;
            for (size_t threads : {size_t(1), all}) {
                const JobFigures j = wholeJob(libraryPath, sourcePath, dir / "out.jpg", threads);
                if (threads == 1) oneThread = j.total();
                std::printf("whole job %-6s %7zu tiles (%.0f MB file), %2zu threads: %s open %.3f s, source and plan "
                            "%.3f s, render %.3f s, JPEG %.3f s: %.3f s",
                            kind, count, mb, threads, j.ok ? "ok" : "FAILED", j.open, j.plan, j.render, j.write,
                            j.total());
                if (threads != 1) std::printf(", speed-up %.2f", oneThread / j.total());
                std::printf(" | load %.2f\n", loadAverage());
                std::fflush(stdout);
            }
        }
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
