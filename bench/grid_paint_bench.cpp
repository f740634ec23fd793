// Paints a 150 x 100 grid of 60 x 60 thumbnails offscreen through the main window's grid widget:
// the first paints (until every cell was converted once), full repaints per second with the cache warm, and
// the time of a one-cell update (the cell's record replaced, its rectangle painted). Then the whole
// program offscreen rendering 500 x 375 cells from 1,500 tiles with its event loop running: the
// longest stall of the main thread (how late a 5 ms timer ticked) while the render runs.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "bench/BenchSupport.h"
#include "app/TLApplication.h"
#include "app/TLController.h"
#include "app/TLMainWindow.h"
#include "app/TLMatrixView.h"
#include "engine/TLMatrix.h"
#include "engine/TLRecordFile.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Parallel.h"
#include "platform/foundation/UserDefaults.h"

namespace {

using Clock = std::chrono::steady_clock;
double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// The colour sums wrap at 256 in the byte casts: for i = 40 and x = 0, 40 * 7 = 280 is stored as
// 24. Different factors for i keep neighbouring thumbnails apart.
tl::TLPicLibRecPtr thumbRecord(int i, int size) {
    auto rec = tl::TLPicLibRec::make();
    auto pic = tl::Picture::make(size, size);
    for (int y = 0; y < size; ++y) {
        uint8_t* p = pic->row(y);
        for (int x = 0; x < size; ++x, p += 4) {
            p[0] = 255;
            p[1] = uint8_t(i * 7 + x);
            p[2] = uint8_t(i * 13 + y);
            p[3] = uint8_t(i + x + y);
        }
    }
    rec->setThumbPic(pic);
    rec->setPicName("/bench/" + std::to_string(i) + ".jpg");
    rec->setLibraryNumber(i);
    return rec;
}

using tlbench::loadAverage;

// A smooth picture with some detail, so that the render's cells differ.
tl::PicturePtr sourcePicture(int width, int height) {
    auto pic = tl::Picture::make(width, height);
    for (int y = 0; y < height; ++y) {
        uint8_t* p = pic->row(y);
        for (int x = 0; x < width; ++x, p += 4) {
            p[0] = 255;
            // The first two colours are ramps that stay below 255: at width 2000 the last column
            // gives 1999 * 255 / 2000 = 254. The third changes in blocks of 37 x 23 pixels, which
            // supplies the detail.
            p[1] = uint8_t(x * 255 / width);
            p[2] = uint8_t(y * 255 / height);
            p[3] = uint8_t(((x / 37) ^ (y / 23)) * 11);
        }
    }
    return pic;
}

// The program with a project of columns x rows cells and a library of tiles: renders it with the
// event loop running and prints how late a 5 ms timer ticked at worst, and the render's time.
bool renderWithEventLoop(QApplication& qapp, int columns, int rows, int tiles, size_t threads) {
    namespace fs = std::filesystem;
    // mkdtemp writes the folder's name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/grid-bench-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    const std::string library = (dir / "Tiles.tlvlib").string(), project = (dir / "Big.tlvproj").string();
    constexpr int kScan = 4, kTileSide = 32;
    {
        // The enclosing block frees the tile records and the maker matrix before the program
        // starts, so the project is then opened from its files alone.
        std::vector<tl::TLPicLibRecPtr> records(static_cast<size_t>(tiles));
        tl::parallelFor(0, records.size(), 16, [&](size_t b, size_t e) {
            for (size_t i = b; i < e; ++i) {
                auto pic = tl::Picture::make(kTileSide, kTileSide);
                for (int y = 0; y < kTileSide; ++y) {
                    uint8_t* p = pic->row(y);
                    for (int x = 0; x < kTileSide; ++x, p += 4) {
                        p[0] = 255;
                        p[1] = uint8_t(i * 37 + x * 2);
                        p[2] = uint8_t(i * 11 + y * 3);
                        p[3] = uint8_t(i * 5 + (x ^ y));
                    }
                }
                auto rec = tl::TLPicLibRec::make();
                rec->setAllFieldsPic(*pic, "/tiles/" + std::to_string(i) + ".jpg", tl::TimePair{}, tl::TimePair{},
                                     tl::TimePair{}, tl::Size{kTileSide, kTileSide},
                                     tl::makeRect(0, 0, kTileSide, kTileSide), kScan, kScan);
                records[i] = rec;
            }
        });
        tl::TLLibraryHeader header;
        header.count = tiles;
        header.ratioX = header.ratioY = 1;
        header.sampleW = header.sampleH = kScan;
        tl::TLMatrix maker;
        // Four source pixels per cell side match the 4 x 4 samples: 500 x 375 cells need a 2000 x
        // 1500 picture.
        const auto pic = sourcePicture(columns * 4, rows * 4);
        // The order of the conditions is the order of the work: the library is written, opened,
        // used for the plan, and only then is the project saved. The first failure stops the rest.
        if (!tl::writeLibraryFile(library, header, records) || !maker.openLibFromPath(library, true) ||
            !maker.makePlanFromARGBRep(*pic, columns, rows, kScan, kScan, tl::makeRect(0, 0, pic->width(), pic->height()),
                                       (dir / "source.png").string()) ||
            !maker.saveProjToPath(project)) {
            std::printf("the project was not made\n");
            return false;
        }
    }
    // Settings live in the temporary folder, so a run does not touch the user's own.
    tl::UserDefaults settings((dir / "settings.plist").string());
    auto app = std::make_unique<tl::TLApplication>(qapp, settings);
    app->window().resize(1400, 900);
    app->start({project});
    tl::TLMatrix& matrix = app->matrix();
    tl::TLMatrixView* view = app->window().matrixView();
    // Pumps events in slices of up to 5 ms until done() holds. The 120-second limit ends the wait
    // in any case, so a caller can't hang here.
    auto spin = [&](auto done) {
        const auto end = Clock::now() + std::chrono::seconds(120);
        while (!done() && Clock::now() < end) qapp.processEvents(QEventLoop::AllEvents, 5);
    };
    // Waiting for the first paint keeps window start-up out of the stall figures.
    spin([&] { return view->paints() > 0; });

    tl::ParallelLimit limit(threads);
    constexpr int kTickMs = 5;
    QTimer ticker;
    // A coarse timer may shift its ticks by itself; a precise one makes lateness show the main
    // thread being busy.
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(kTickMs);
    Clock::time_point lastTick = Clock::now();
    double worst = 0, worstAt = 0, sum = 0;
    int ticks = 0;
    Clock::time_point t0;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        // A tick 48 ms after the last one is 43 ms late. Qt folds missed timeouts into one, so a
        // long stall shows up as a single very late tick.
        const double late = std::chrono::duration<double, std::milli>(now - lastTick).count() - kTickMs;
        if (late > worst) {
            worst = late;
            worstAt = std::chrono::duration<double>(now - t0).count();
        }
        // A tick that comes slightly early gives a negative value, which counts as 0 so that it
        // can't hide lateness in the mean.
        sum += std::max(late, 0.0);
        ++ticks;
        lastTick = now;
    });
    const int64_t paintsBefore = view->paints();
    t0 = Clock::now();
    bool started = false;
    // The render starts from the event loop, as the menu item does.
    QTimer::singleShot(0, [&] {
        app->window().action(tl::TLCommand::renderMosaic)->trigger();
        started = true;
        // Restarting the measure here makes the first tick count from the timer's start. Time
        // spent inside trigger() is part of the render's seconds but not of the stall.
        lastTick = Clock::now();
        ticker.start();
    });
    // Before the single shot has fired no worker is running either, so without started this wait
    // would end at once.
    spin([&] { return started && !matrix.workerIsRunning(); });
    const double seconds = msSince(t0) / 1000;
    ticker.stop();
    const size_t placed = matrix.lastRenderStats().placements;
    std::printf("render of %d x %d cells from %d tiles, %zu threads, event loop running: %.2f s, %zu placements, "
                "%lld paints; longest main-thread stall %.1f ms (at %.2f s; mean lateness %.2f ms over %d ticks of %d ms); "
                "load %.2f\n",
                columns, rows, tiles, threads, seconds, placed, static_cast<long long>(view->paints() - paintsBefore),
                worst, worstAt, ticks ? sum / ticks : 0.0, ticks, kTickMs, loadAverage());
    // The program is destroyed before its folder is deleted, since its project, library and
    // settings files are in there.
    app.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // The platform is chosen when QApplication is constructed, so the variable must be set before
    // that. A value already in the environment wins, which allows a run on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tl::NotificationCenter::defaultCenter().setMainThread();
    constexpr int kColumns = 150, kRows = 100, kThumb = 60;

    tl::TLMatrix matrix;
    // /dev/null is not a directory, so no file can be created under this path.
    tl::UserDefaults settings("/dev/null/grid-bench-settings.plist");  // never written
    tl::TLController controller(matrix, settings);
    // renewRows takes rows before columns, the reverse of renderWithEventLoop and
    // makePlanFromARGBRep.
    matrix.renewRows(kRows, kColumns);
    matrix.setCellSize(tl::Size{kThumb, kThumb});
    tl::TLRecordArray mosaic;
    mosaic.reserve(size_t(kRows) * kColumns);
    // Records are in row order: cell k sits in row k / kColumns and column k % kColumns, which the
    // update loop below relies on.
    for (int k = 0; k < kRows * kColumns; ++k) mosaic.push_back(thumbRecord(k, kThumb));
    matrix.setMosaicData(tl::makeRecordArray(std::move(mosaic)));
    matrix.setMosaicViewMode(1);
    matrix.selectRectangle(tl::makeRect(10, 10, 20, 20));

    tl::TLMatrixView view(matrix, controller);
    view.flushRedraw();
    const QSize size = view.size();
    QImage target(size, QImage::Format_RGB32);
    std::printf("grid %d x %d cells of %d x %d, widget %d x %d\n", kColumns, kRows, kThumb, kThumb, size.width(),
                size.height());

    // A paint converts pictures for a few milliseconds; the frames after it go on.
    auto t = Clock::now();
    int firstPaints = 0;
    // Repeats until the view reports 15,000 conversions, one for each cell. The limit of 10,000
    // paints ends the loop if that count is never reached.
    do {
        view.render(&target);
        ++firstPaints;
    } while (view.conversions() < int64_t(kRows) * kColumns && firstPaints < 10000);
    std::printf("first paint (every cell converted once): %.1f ms in %d paints, %lld conversions\n", msSince(t),
                firstPaints, static_cast<long long>(view.conversions()));

    constexpr int kRepaints = 10;
    t = Clock::now();
    for (int i = 0; i < kRepaints; ++i) view.render(&target);
    const double full = msSince(t) / kRepaints;
    // The conversion count is printed again so that it can be compared with the one above: a
    // higher number means the repaints were not served from the cache alone.
    std::printf("full repaint, cache warm: %.1f ms (%.1f repaints per second), conversions now %lld\n", full,
                1000.0 / full, static_cast<long long>(view.conversions()));

    // A visible window's worth: 1600 x 1000 points of the grid.
    const QRect window(3000, 2000, 1600, 1000);
    // Rendering a region starts at the target's origin, so an image of the window's size is
    // enough, and each single cell below lands in its top left corner.
    QImage part(window.size(), QImage::Format_RGB32);
    t = Clock::now();
    for (int i = 0; i < 100; ++i) view.render(&part, QPoint(), QRegion(window));
    const double visible = msSince(t) / 100;
    std::printf("repaint of a 1600 x 1000 visible area: %.2f ms (%.0f per second)\n", visible, 1000.0 / visible);

    // One cell: its record replaced by another picture, then only its rectangle painted.
    constexpr int kUpdates = 200;
    t = Clock::now();
    for (int i = 0; i < kUpdates; ++i) {
        // 7919 shares no factor with 15,000, so the 200 updates hit 200 different cells spread
        // over the grid: i = 1 gives row 52, column 119, and i = 2 gives 15838 - 15000 = 838, row
        // 5, column 88.
        const int k = (i * 7919) % (kRows * kColumns);
        // The new record is made inside the timed loop, so the printed figure includes filling its
        // 60 x 60 pixels. Numbers from 100000 up keep it distinct from the grid's own records.
        auto lib = thumbRecord(100000 + i, kThumb);
        {
            // The lock covers only the replacement and is released at the end of this block,
            // before the view paints.
            auto lock = matrix.lockCells();
            (*matrix.mosaicData())[size_t(k)]->replaceWithLibRec(*lib);
        }
        const tl::Rect r = view.model().cellRect(k / kColumns, k % kColumns);
        const QRect cell(int(r.origin.x), int(r.origin.y), int(r.size.width), int(r.size.height));
        view.render(&part, QPoint(), QRegion(cell));
    }
    std::printf("one-cell update (record replaced, its cell painted): %.3f ms\n", msSince(t) / kUpdates);

    // Runs once with a single thread and once with all of them, to show whether more workers
    // lengthen the stalls. 500 x 375 = 187,500 cells from 1,500 tiles means 125 uses of a tile on
    // average.
    for (size_t threads : {size_t(1), tl::parallelConcurrency()})
        if (!renderWithEventLoop(app, 500, 375, 1500, threads)) return 1;
    return 0;
}
