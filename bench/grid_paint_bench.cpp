// Paints a 150 x 100 grid of 60 x 60 thumbnails offscreen through the main window's grid widget:
// the first paint (every cell converted once), full repaints per second with the cache warm, and
// the time of a one-cell update (the cell's record replaced, its rectangle painted).
#include <QApplication>
#include <QImage>
#include <QPainter>

#include <chrono>
#include <cstdio>

#include "app/TLController.h"
#include "app/TLMatrixView.h"
#include "engine/TLMatrix.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"

namespace {

using Clock = std::chrono::steady_clock;
double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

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

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tl::NotificationCenter::defaultCenter().setMainThread();
    constexpr int kColumns = 150, kRows = 100, kThumb = 60;

    tl::TLMatrix matrix;
    tl::UserDefaults settings("/dev/null/grid-bench-settings.plist");  // never written
    tl::TLController controller(matrix, settings);
    matrix.renewRows(kRows, kColumns);
    matrix.setCellSize(tl::Size{kThumb, kThumb});
    tl::TLRecordArray mosaic;
    mosaic.reserve(size_t(kRows) * kColumns);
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

    auto t = Clock::now();
    view.render(&target);
    std::printf("first paint (every cell converted once): %.1f ms, %lld conversions\n", msSince(t),
                static_cast<long long>(view.conversions()));

    constexpr int kRepaints = 10;
    t = Clock::now();
    for (int i = 0; i < kRepaints; ++i) view.render(&target);
    const double full = msSince(t) / kRepaints;
    std::printf("full repaint, cache warm: %.1f ms (%.1f repaints per second), conversions now %lld\n", full,
                1000.0 / full, static_cast<long long>(view.conversions()));

    // A visible window's worth: 1600 x 1000 points of the grid.
    const QRect window(3000, 2000, 1600, 1000);
    QImage part(window.size(), QImage::Format_RGB32);
    t = Clock::now();
    for (int i = 0; i < 100; ++i) view.render(&part, QPoint(), QRegion(window));
    const double visible = msSince(t) / 100;
    std::printf("repaint of a 1600 x 1000 visible area: %.2f ms (%.0f per second)\n", visible, 1000.0 / visible);

    // One cell: its record replaced by another picture, then only its rectangle painted.
    constexpr int kUpdates = 200;
    t = Clock::now();
    for (int i = 0; i < kUpdates; ++i) {
        const int k = (i * 7919) % (kRows * kColumns);
        auto lib = thumbRecord(100000 + i, kThumb);
        {
            auto lock = matrix.lockCells();
            (*matrix.mosaicData())[size_t(k)]->replaceWithLibRec(*lib);
        }
        const tl::Rect r = view.model().cellRect(k / kColumns, k % kColumns);
        const QRect cell(int(r.origin.x), int(r.origin.y), int(r.size.width), int(r.size.height));
        view.render(&part, QPoint(), QRegion(cell));
    }
    std::printf("one-cell update (record replaced, its cell painted): %.3f ms\n", msSince(t) / kUpdates);
    return 0;
}
