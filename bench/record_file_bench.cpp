// Speed of the record files at real sizes: a 100,000-tile library and a 150 x 100 project,
// written and read back; opening the library on one thread and on all, each against just reading
// the file's bytes, through libplist's tree and in place; and the peak resident memory while
// opening a rendered 200 x 150 project.
// Inputs are made at run time; figures are printed, nothing is asserted.
// "record_file_bench open N" only writes and opens a library of N tiles (for instruction counts).
#include <sys/wait.h>
#include <unistd.h>

#include <tbb/parallel_for.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/TLRecordFile.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Parallel.h"

namespace fs = std::filesystem;
using namespace tl;

namespace {

constexpr int kScan = 6;
constexpr int kThumb = 60;
constexpr int kDistinctTiles = 300;
constexpr int kLibraryTiles = 100000;
constexpr int kCellsX = 150;
constexpr int kCellsY = 100;

// A thumbnail like a photo's: smooth colour ramps with sensor-like noise, so JPEG sizes are realistic.
PicturePtr noisyThumbnail(int seed) {
    std::mt19937 rng(uint32_t(seed) * 2654435761u);
    std::uniform_int_distribution<int> noise(-70, 70), base(0, 255);
    int r0 = base(rng), g0 = base(rng), b0 = base(rng);
    auto p = Picture::make(kThumb, kThumb);
    for (int y = 0; y < kThumb; ++y) {
        uint8_t* row = p->row(y);
        for (int x = 0; x < kThumb; ++x) {
            auto clamp = [](int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
            row[x * 4 + 0] = 255;
            row[x * 4 + 1] = clamp(r0 + x * 2 - y + noise(rng));
            row[x * 4 + 2] = clamp(g0 - x + y * 2 + noise(rng));
            row[x * 4 + 3] = clamp(b0 + (x ^ y) / 2 + noise(rng));
        }
    }
    return p;
}

double seconds(const std::function<void()>& f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Best of a few runs, so one cold cache or a busy moment does not decide the figure.
double best(int runs, const std::function<void()>& f) {
    double b = 1e30;
    for (int i = 0; i < runs; ++i) b = std::min(b, seconds(f));
    return b;
}

void report(const char* what, size_t records, double secs, const std::string& path) {
    double mb = double(fs::file_size(path)) / (1024.0 * 1024.0);
    std::printf("%-34s %8zu records %8.3f s %10.0f records/s %8.1f MiB %7.1f MiB/s\n", what, records, secs,
                double(records) / secs, mb, mb / secs);
}

// VmRSS or VmHWM of this process, in KiB.
long statusKiB(const char* name) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(name);
    while (std::getline(in, line)) {
        if (line.compare(0, n, name) == 0 && line.size() > n && line[n] == ':') return std::atol(line.c_str() + n + 1);
    }
    return 0;
}

TLPicLibRecPtr planCell(const PicturePtr& thumb);

// The file's bytes read into memory and touched, as the floor any opening of it has.
size_t readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes(size_t(fs::file_size(path)));
    in.read(bytes.data(), std::streamsize(bytes.size()));
    size_t sum = 0;
    for (size_t i = 0; i < bytes.size(); i += 4096) sum += uint8_t(bytes[i]);
    return sum + size_t(in.gcount());
}

// Opening the library on one thread and on all, as multiples of reading its bytes; records read
// through libplist's tree (as every record was before) and read in place.
bool reportOpening(const std::string& path, size_t expected, int runs) {
    size_t sink = 0;
    const double bytes = best(runs, [&] { sink += readBytes(path); });
    bool ok = true;
    for (bool inPlace : {false, true}) {
        KeyedUnarchiver::setReadsInPlace(inPlace);
        const uint64_t inPlaceBefore = KeyedUnarchiver::decodesInPlace();
        // The records are freed outside the timing: opening is measured, not closing.
        auto open = [&](size_t threads) {
            ParallelLimit limit(threads);
            double b = 1e30;
            for (int i = 0; i < runs; ++i) {
                std::optional<TLLibraryFileContents> lib;
                b = std::min(b, seconds([&] { lib = readLibraryFile(path); }));
                ok = ok && lib && lib->records.size() == expected;
            }
            return b;
        };
        const double one = open(1);
        const size_t all = parallelConcurrency();
        const double many = open(all);
        const uint64_t readInPlace = (KeyedUnarchiver::decodesInPlace() - inPlaceBefore) / uint64_t(2 * runs);
        std::printf("open %zu-tile library (%.1f MiB), %s (%llu in place): read bytes %.3f s; 1 thread %.3f s "
                    "(%.1fx bytes); %zu threads %.3f s (%.1fx bytes, %.2fx of 1 thread); load average %.2f%s\n",
                    expected, double(fs::file_size(path)) / (1024.0 * 1024.0), inPlace ? "in place" : "tree",
                    (unsigned long long)readInPlace, bytes, one, one / bytes, all, many, many / bytes, one / many,
                    tlbench::loadAverage(), sink == 1 ? " " : "");
    }
    KeyedUnarchiver::setReadsInPlace(true);
    return ok;
}

// A fresh project: plan cells hold their 6 x 6 sample picture, the mosaic copies the plan.
TLProjectFileContents freshProject(int columns, int rows, const std::string& libraryPath) {
    TLProjectFileContents project;
    project.sampleWidth = kScan;
    project.sampleHeight = kScan;
    project.cellsX = columns;
    project.cellsY = rows;
    project.sourceImageWidth = 6000;
    project.sourceImageHeight = 4000;
    project.sourceImageRecSizeWidth = 6000;
    project.sourceImageRecSizeHeight = 4000;
    project.libraryFileName = libraryPath;
    project.sourceImageName = "/photos/source.jpg";
    const int cells = columns * rows;
    project.planData.resize(size_t(cells));
    project.mosaicData.resize(size_t(cells));
    tbb::parallel_for(0, cells, [&](int i) {
        auto sample = Picture::make(kScan, kScan);
        std::mt19937 rng{uint32_t(i)};
        for (size_t k = 0; k < sample->byteCount(); ++k) sample->data()[k] = k % 4 ? uint8_t(rng()) : 255;
        project.planData[size_t(i)] = planCell(sample);
        project.mosaicData[size_t(i)] = planCell(sample);
    });
    return project;
}

// A rendered project of columns x rows cells, every mosaic cell holding a 60 x 60 thumbnail.
bool writeRenderedProject(const std::string& path, int columns, int rows) {
    std::vector<PicturePtr> thumbs(kDistinctTiles);
    tbb::parallel_for(0, kDistinctTiles, [&](int i) { thumbs[size_t(i)] = noisyThumbnail(i); });
    TLProjectFileContents project = freshProject(columns, rows, "/photos/library.tlvlib");
    tbb::parallel_for(0, columns * rows, [&](int i) {
        auto& cell = project.mosaicData[size_t(i)];
        cell->setThumbPic(thumbs[size_t(i % kDistinctTiles)]);
        cell->setPicName("/photos/2023/IMG_" + std::to_string(10000 + i) + ".JPG");
    });
    return writeProjectFile(path, project);
}

// The file is made by a child process, so that this one holds nothing but what opening it takes.
bool reportOpeningPeak(const fs::path& dir) {
    const int columns = 200, rows = 150;
    const std::string path = (dir / "big.tlvproj").string();
    pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) ::_exit(writeRenderedProject(path, columns, rows) ? 0 : 1);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    const long before = statusKiB("VmRSS");
    size_t records = 0;
    {
        auto p = readProjectFile(path);
        records = p ? p->planData.size() + p->mosaicData.size() : 0;
        std::printf("open %d x %d project: %.0f MiB file, peak RSS %ld MiB (%ld MiB before, %ld MiB with the project open)\n",
                    columns, rows, double(fs::file_size(path)) / (1024.0 * 1024.0), statusKiB("VmHWM") / 1024,
                    before / 1024, statusKiB("VmRSS") / 1024);
    }
    fs::remove(path);
    return records == size_t(2 * columns * rows);
}

TLPicLibRecPtr planCell(const PicturePtr& thumb) {
    auto rec = TLPicLibRec::make();
    rec->setScanData(makeData(thumb->data(), thumb->byteCount()));
    uint8_t mean[4] = {255, thumb->data()[1], thumb->data()[2], thumb->data()[3]};
    rec->setMeanRGBColor(makeData(mean, 4));
    rec->setThumbPic(thumb);
    rec->setPicSize(Size{kScan, kScan});
    rec->setPicRect(makeRect(0, 0, kScan, kScan));
    return rec;
}

// A library of tiles: a few hundred distinct ones under other names, the way library making leaves them.
std::vector<TLPicLibRecPtr> makeLibrary(int tiles) {
    // Distinct tiles, made in parallel, then reused under other names to reach library size.
    std::vector<TLPicLibRecPtr> distinct(kDistinctTiles);
    tbb::parallel_for(0, kDistinctTiles, [&](int i) {
        auto rec = TLPicLibRec::make();
        rec->setAllFieldsPic(*noisyThumbnail(i), "/photos/IMG_" + std::to_string(i) + ".JPG", TimePair{},
                             TimePair{}, TimePair{}, Size{4032, 3024}, makeRect(0, 252, 4032, 2520), kScan, kScan);
        distinct[size_t(i)] = rec;
    });
    size_t jpegBytes = 0;
    for (auto& r : distinct) jpegBytes += r->jpegData() ? r->jpegData()->size() : 0;
    std::printf("tile thumbnails: %dx%d JPEG, mean %zu bytes; signatures %dx%d\n", kThumb, kThumb,
                jpegBytes / distinct.size(), kScan, kScan);

    std::vector<TLPicLibRecPtr> library(static_cast<size_t>(tiles));
    for (int i = 0; i < tiles; ++i) {
        auto rec = TLPicLibRec::make();
        rec->replaceAllFildsWithRec(*distinct[size_t(i % kDistinctTiles)]);
        rec->setThumbPic(nullptr);  // tiles keep only their JPEG bytes
        rec->setJpegData(distinct[size_t(i % kDistinctTiles)]->jpegData());
        rec->setPicName("/photos/2023/IMG_" + std::to_string(10000 + i) + ".JPG");
        rec->setLibraryNumber(i);
        library[size_t(i)] = rec;
    }
    return library;
}

TLLibraryHeader libraryHeader() {
    TLLibraryHeader header;
    header.ratioX = 4;
    header.ratioY = 3;
    header.sampleW = kScan;
    header.sampleH = kScan;
    return header;
}

} // namespace

int main(int argc, char** argv) {
    char tmpl[] = "/tmp/tl-record-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    fs::path dir(tmpl);
    const int runs = 3;
    std::string libPath = (dir / "bench.tlvlib").string();
    if (argc == 3 && std::strcmp(argv[1], "open") == 0) {
        const int tiles = std::max(1, std::atoi(argv[2]));
        bool ok = writeLibraryFile(libPath, libraryHeader(), makeLibrary(tiles)) &&
                  reportOpening(libPath, size_t(tiles), 1);
        std::error_code ec;
        fs::remove_all(dir, ec);
        return ok ? 0 : 1;
    }
    // First, while this process is still small.
    bool ok = reportOpeningPeak(dir);

    std::vector<TLPicLibRecPtr> library = makeLibrary(kLibraryTiles);
    double t = best(runs, [&] { ok = writeLibraryFile(libPath, libraryHeader(), library) && ok; });
    report("writeLibraryFile", library.size(), t, libPath);
    size_t got = 0;
    t = best(runs, [&] {
        auto lib = readLibraryFile(libPath);
        got = lib ? lib->records.size() : 0;
    });
    ok = ok && got == library.size();
    report("readLibraryFile", got, t, libPath);
    ok = reportOpening(libPath, library.size(), runs) && ok;

    TLProjectFileContents project = freshProject(kCellsX, kCellsY, libPath);
    const int cells = kCellsX * kCellsY;
    std::string projPath = (dir / "fresh.tlvproj").string();
    t = best(runs, [&] { ok = writeProjectFile(projPath, project) && ok; });
    report("writeProjectFile (fresh)", size_t(2 * cells), t, projPath);
    t = best(runs, [&] {
        auto p = readProjectFile(projPath);
        got = p ? p->planData.size() + p->mosaicData.size() : 0;
    });
    ok = ok && got == size_t(2 * cells);
    report("readProjectFile (fresh)", got, t, projPath);

    // A rendered project: every mosaic cell holds a placed tile's decoded 60 x 60 thumbnail.
    tbb::parallel_for(0, cells, [&](int i) {
        auto cell = TLPicLibRec::make();
        cell->replaceAllFildsWithRec(*project.planData[size_t(i)]);
        cell->replaceWithLibRec(*library[size_t(i * 7 % kLibraryTiles)]);
        cell->setLibraryNumber(i * 7 % kLibraryTiles);
        project.mosaicData[size_t(i)] = cell;
    });
    std::string renderedPath = (dir / "rendered.tlvproj").string();
    t = best(runs, [&] { ok = writeProjectFile(renderedPath, project) && ok; });
    report("writeProjectFile (rendered)", size_t(2 * cells), t, renderedPath);
    t = best(runs, [&] {
        auto p = readProjectFile(renderedPath);
        got = p ? p->planData.size() + p->mosaicData.size() : 0;
    });
    ok = ok && got == size_t(2 * cells);
    report("readProjectFile (rendered)", got, t, renderedPath);

    std::error_code ec;
    fs::remove_all(dir, ec);
    if (!ok) {
        std::printf("FAILED: a write or read did not succeed\n");
        return 1;
    }
    return 0;
}
