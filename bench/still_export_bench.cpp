// The still export of a 200 x 150-cell mosaic to a 30,000 x 22,500 picture as a JPEG, a TIFF and a
// PSB: megapixels per second, the share of the JPEG export spent encoding (from the raw stream to the
// finished file) and the peak resident memory, which must stay far below the output's size. The
// JPEG export runs on one thread too, and the line says how much faster all threads are.
//
// Usage: still_export_bench [output folder (default: the temporary folder)] [width height [grid]]
// With "grid", 2-pixel grid lines are drawn too; the JPEG's encoding share then also holds them.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/BenchSupport.h"
#include "engine/TLMatrix.h"
#include "engine/TLNotificationNames.h"
#include "engine/export/TLStillExport.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Parallel.h"

namespace {

using Clock = std::chrono::steady_clock;

long peakRSSMegabytes() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

// A photo-like tile: smooth gradients in a colour of its own.
tl::PicturePtr tilePicture(int n, int size) {
    auto p = tl::Picture::make(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            uint8_t* px = p->row(y) + x * 4;
            px[0] = 255;
            px[1] = uint8_t((n * 41 + x * 2) % 256);
            px[2] = uint8_t((n * 17 + y * 3) % 256);
            px[3] = uint8_t((n * 89 + (x + y)) % 256);
        }
    return p;
}

} // namespace

int main(int argc, char** argv) {
    const std::filesystem::path folder = argc > 1 ? argv[1] : std::filesystem::temp_directory_path();
    const int width = argc > 3 ? std::atoi(argv[2]) : 30000, height = argc > 3 ? std::atoi(argv[3]) : 22500;
    const int columns = 200, rows = 150, libraryTiles = 400;

    tl::NotificationCenter::defaultCenter().setMainThread();
    tl::TLMatrix matrix;
    // The cells share the library's thumbnails, as the records of a rendered mosaic do.
    std::vector<tl::PictureRef> tiles;
    for (int n = 0; n < libraryTiles; ++n) tiles.push_back(tilePicture(n, 120));
    tl::TLRecordArray plan, mosaic;
    for (int k = 0; k < columns * rows; ++k) {
        auto cell = tl::TLPicLibRec::make();
        cell->setThumbPic(tiles[size_t((k * 7919) % libraryTiles)]);
        cell->setPicName("/tiles/" + std::to_string(k % libraryTiles) + ".jpg");
        mosaic.push_back(cell);
        plan.push_back(tl::TLPicLibRec::make());
    }
    matrix.renewRows(rows, columns);
    matrix.setPlanData(tl::makeRecordArray(std::move(plan)));
    matrix.setMosaicData(tl::makeRecordArray(std::move(mosaic)));
    matrix.setAddBordes(true);
    matrix.setOutputLeftBorder(0), matrix.setOutputRightBorder(0), matrix.setOutputTopBorder(0);
    matrix.setOutputBottomBorder(0);
    matrix.setAddGridLines(argc > 4 && std::string(argv[4]) == "grid");
    matrix.setGridLinesWidth(2);
    matrix.setGridColor(tl::TLColor{1, 1, 1, 1});
    matrix.setOutputWidth(width);
    matrix.setOutputHeight(height);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("still export of %d x %d cells to %d x %d (%.0f megapixels), peak RSS before: %ld MB\n", columns,
                rows, width, height, double(width) * height / 1e6, peakRSSMegabytes());

    // The writers post "StartedIndefinit" a second time when the cell loop ends; for JPEG what
    // follows is the encode.
    Clock::time_point afterCells;
    int indefinite = 0;
    tl::NotificationCenter::defaultCenter().addObserver(tl::notif::kProcedureExportProgressStartedIndefinit,
                                                        [&](const tl::Notification&) {
                                                            if (++indefinite % 2 == 0) afterCells = Clock::now();
                                                        });
    const size_t all = tl::parallelConcurrency();
    struct Format {
        const char* name;
        int code;
        const char* file;
        size_t threads;
    };
    const Format formats[] = {{"JPEG", tl::kTLStillFormatJPEG, "bench.jpg", 1},
                              {"JPEG", tl::kTLStillFormatJPEG, "bench.jpg", all},
                              {"TIFF", tl::kTLStillFormatTIFF, "bench.tif", all},
                              {"PSB", tl::kTLStillFormatPSB, "bench.psb", all}};
    int failures = 0;
    double oneThreadJPEG = 0;
    for (const Format& f : formats) {
        const std::string path = (folder / f.file).string();
        matrix.setOutputFormat(f.code);
        const auto start = Clock::now();
        {
            tl::ParallelLimit limit(f.threads);
            matrix.saveMosaicInThread(path);
        }
        const auto end = Clock::now();
        const double seconds = std::chrono::duration<double>(end - start).count();
        std::printf("%2zu threads ", f.threads);
        const double tail = std::chrono::duration<double>(end - afterCells).count();
        std::error_code ec;
        const auto bytes = std::filesystem::file_size(path, ec);
        std::printf("%-4s %s  %6.2f s  %6.1f MP/s  %7.1f MB file", f.name, matrix.success() ? "ok  " : "FAIL", seconds,
                    double(width) * height / 1e6 / seconds, ec ? 0.0 : double(bytes) / 1e6);
        if (f.code == tl::kTLStillFormatJPEG) {
            std::printf("  JPEG encoding %.2f s (%.0f %% of the export)", tail, tail / seconds * 100.0);
            if (f.threads == 1)
                oneThreadJPEG = seconds;
            else
                std::printf("  %.2f x one thread", oneThreadJPEG / seconds);
        }
        std::printf("  load %.2f", tlbench::loadAverage());
        std::printf("  peak RSS %ld MB\n", peakRSSMegabytes());
        failures += !matrix.success();
        std::filesystem::remove(path, ec);
    }
    const long peak = peakRSSMegabytes();
    std::printf("peak resident memory %ld MB (limit 300 MB): %s\n", peak, peak < 300 ? "within" : "OVER");
    return failures == 0 && peak < 300 ? 0 : 1;
}
