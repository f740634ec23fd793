// Speed of the record files at real sizes: a 50,000-tile library and a 150 x 100 project,
// written and read back. Inputs are made at run time; figures are printed, nothing is asserted.
#include <unistd.h>

#include <tbb/parallel_for.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/TLRecordFile.h"

namespace fs = std::filesystem;
using namespace tl;

namespace {

constexpr int kScan = 6;
constexpr int kThumb = 60;
constexpr int kDistinctTiles = 300;
constexpr int kLibraryTiles = 50000;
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

} // namespace

int main() {
    char tmpl[] = "/tmp/tl-record-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    fs::path dir(tmpl);
    const int runs = 3;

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

    std::vector<TLPicLibRecPtr> library(kLibraryTiles);
    for (int i = 0; i < kLibraryTiles; ++i) {
        auto rec = TLPicLibRec::make();
        rec->replaceAllFildsWithRec(*distinct[size_t(i % kDistinctTiles)]);
        rec->setThumbPic(nullptr);  // tiles keep only their JPEG bytes
        rec->setJpegData(distinct[size_t(i % kDistinctTiles)]->jpegData());
        rec->setPicName("/photos/2023/IMG_" + std::to_string(10000 + i) + ".JPG");
        rec->setLibraryNumber(i);
        library[size_t(i)] = rec;
    }
    TLLibraryHeader header;
    header.ratioX = 4;
    header.ratioY = 3;
    header.sampleW = kScan;
    header.sampleH = kScan;
    std::string libPath = (dir / "bench.tlvlib").string();
    bool ok = true;
    double t = best(runs, [&] { ok = writeLibraryFile(libPath, header, library) && ok; });
    report("writeLibraryFile", library.size(), t, libPath);
    size_t got = 0;
    t = best(runs, [&] {
        auto lib = readLibraryFile(libPath);
        got = lib ? lib->records.size() : 0;
    });
    ok = ok && got == library.size();
    report("readLibraryFile", got, t, libPath);

    // A fresh project: plan cells hold their 6 x 6 sample picture, the mosaic copies the plan.
    TLProjectFileContents project;
    project.sampleWidth = kScan;
    project.sampleHeight = kScan;
    project.cellsX = kCellsX;
    project.cellsY = kCellsY;
    project.sourceImageWidth = 6000;
    project.sourceImageHeight = 4000;
    project.sourceImageRecSizeWidth = 6000;
    project.sourceImageRecSizeHeight = 4000;
    project.libraryFileName = libPath;
    project.sourceImageName = "/photos/source.jpg";
    const int cells = kCellsX * kCellsY;
    project.planData.resize(size_t(cells));
    project.mosaicData.resize(size_t(cells));
    tbb::parallel_for(0, cells, [&](int i) {
        auto sample = Picture::make(kScan, kScan);
        std::mt19937 rng{uint32_t(i)};
        for (size_t k = 0; k < sample->byteCount(); ++k) sample->data()[k] = k % 4 ? uint8_t(rng()) : 255;
        project.planData[size_t(i)] = planCell(sample);
        project.mosaicData[size_t(i)] = planCell(sample);
    });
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
