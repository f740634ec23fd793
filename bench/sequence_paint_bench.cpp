// Paints the rendering-sequence mask of a 200 x 150 grid offscreen through its view: full repaints
// (the preview, one fill per group, the frames as one line set, the preview again at half
// opacity) and a brush stroke of 60 mouse moves, each painting a 3 x 3 block and repainting.
#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include <chrono>
#include <cstdio>
#include <memory>

#include "app/TLSequenceImage.h"
#include "app/TLSequenceImageModel.h"

namespace {
using Clock = std::chrono::steady_clock;
double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }
} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    constexpr int kColumns = 200, kRows = 150;

    auto model = std::make_shared<tl::TLSequenceImageModel>();
    model->setGrid(kRows, kColumns, true);
    std::vector<int> values(size_t(kRows) * kColumns);
    for (size_t k = 0; k < values.size(); ++k) values[k] = int(k % 11) - 1;  // every group and none
    model->setValues(values);

    tl::TLSequenceImage view(model);
    view.resize(1200, 906);
    // The plan preview as the panel makes it: 4 points a row at least, here the view's height.
    QImage preview(1200, 900, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < preview.height(); ++y)
        for (int x = 0; x < preview.width(); ++x) preview.setPixel(x, y, qRgb(x % 256, y % 256, (x + y) % 256));
    view.setImage(preview);
    std::array<QColor, tl::TLSequenceImageModel::kGroups> colours;
    for (int g = 0; g < tl::TLSequenceImageModel::kGroups; ++g)
        colours[size_t(g)] = QColor::fromHsvF(float(g) / 10.0f, 1.0f, 1.0f);
    view.setColorArray(colours);
    QImage target(view.size(), QImage::Format_RGB32);
    std::printf("mask %d x %d cells, view %d x %d\n", kColumns, kRows, view.width(), view.height());

    view.render(&target);
    constexpr int kRepaints = 20;
    auto t = Clock::now();
    for (int i = 0; i < kRepaints; ++i) view.render(&target);
    const double full = msSince(t) / kRepaints;
    std::printf("full repaint: %.1f ms (%.0f per second)\n", full, 1000.0 / full);

    model->setColorToPaint(3);
    model->setBrushSize(2);
    constexpr int kMoves = 60;
    t = Clock::now();
    for (int i = 0; i < kMoves; ++i) {
        const QPointF at = view.cellCentre(20 + i, 10 + 2 * i);
        QMouseEvent move(QEvent::MouseMove, at, view.mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &move);
        view.render(&target);
    }
    const double stroke = msSince(t) / kMoves;
    std::printf("brush stroke, one move painted and repainted: %.1f ms (%.0f per second)\n", stroke, 1000.0 / stroke);
    return model->valueAt(20 * kColumns + 10) == 3 ? 0 : 1;
}
