// TLMatrix: plan sampling, which turns a rectangle of a source picture into a new project.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "engine/TLFunctions.h"
#include "engine/TLLimits.h"
#include "engine/TLMatrix.h"
#include "engine/TLNotificationNames.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Parallel.h"
#include "platform/graphics/VectorImage.h"

namespace tl {
namespace {

// The rectangle's values are taken in single precision and rounded half away from zero. Values far
// beyond any picture are limited first so the rounding stays defined; they are refused later anyway.
int64_t roundSingle(double value) {
    float f = float(value);
    if (std::isnan(f)) return 0;
    constexpr float kLimit = 1.0e15f;
    f = std::clamp(f, -kLimit, kLimit);
    return int64_t(std::llround(f));
}

} // namespace

bool TLMatrix::makePlanFromARGBRep(const Picture& rep, int xCells, int yCells, int xScanLen, int yScanLen,
                                   const Rect& usingRect, const std::optional<std::string>& sourceImageName) {
    post(notif::kProcedureProgressStarted);
    auto refuse = []() {
        post(notif::kProcedureProgressStopped);
        return false;
    };

    if (xCells < 1 || yCells < 1 || !sampleSizeIsScorable(xScanLen, yScanLen)) {
        logLine("makePlanFromARGBRep: %d x %d cells of %d x %d samples make no plan", xCells, yCells, xScanLen,
                yScanLen);
        return refuse();
    }
    const int64_t cells = int64_t(xCells) * int64_t(yCells);
    const int64_t targetW = int64_t(xCells) * int64_t(xScanLen);
    const int64_t targetH = int64_t(yCells) * int64_t(yScanLen);
    if (cells > kMaxCells || !Picture::sizeIsSane(targetW, targetH)) {
        logLine("makePlanFromARGBRep: %d x %d cells of %d x %d samples are too many", xCells, yCells, xScanLen,
                yScanLen);
        return refuse();
    }
    if (rep.isEmpty()) {
        logLine("makePlanFromARGBRep: the picture is empty");
        return refuse();
    }

    // The rectangle's origin is at the bottom; bitmap rows count from the top.
    const int64_t W = rep.width(), H = rep.height();
    const int64_t x0 = std::max<int64_t>(roundSingle(usingRect.origin.x), 0);
    const int64_t y0 = std::max<int64_t>(roundSingle(double(H) - usingRect.size.height - usingRect.origin.y), 0);
    int64_t w = roundSingle(usingRect.size.width);
    if (x0 + w > W) w = W - x0;
    int64_t h = roundSingle(usingRect.size.height);
    if (y0 + h > H) h = H - y0;
    if (w < 1 || h < 1) {
        logLine("makePlanFromARGBRep: the rectangle {{%g, %g}, {%g, %g}} has no area inside the %lld x %lld picture",
                usingRect.origin.x, usingRect.origin.y, usingRect.size.width, usingRect.size.height, (long long)W,
                (long long)H);
        return refuse();
    }

    // The whole region is scaled once to the full grid resolution; the cells are cut from it.
    PicturePtr scaled = Picture::make(int(targetW), int(targetH));
    if (!scaled) {
        logLine("EpegWrapper: unable to create image");
        return refuse();
    }
    const ImageBuffer region{const_cast<uint8_t*>(rep.row(int(y0))) + size_t(x0) * 4, size_t(h), size_t(w),
                             rep.rowBytes()};
    // The two-step test looks at the whole picture, not at the region.
    const long code = scaleWithTwoStageRule(region, scaled->buffer(), twoStageSourceTest(long(W), long(H)));
    if (code != kImageNoError) logLine("vImageScale_ARGB8888 exited with code %ld", code);

    TLRecordArray plan, mosaic;
    plan.reserve(size_t(cells));
    mosaic.reserve(size_t(cells));
    std::vector<TLPicLibRecPtr> bandPlan(static_cast<size_t>(xCells)), bandMosaic(static_cast<size_t>(xCells));
    const size_t cellRowBytes = size_t(xScanLen) * 4;
    const long cellPixels = long(xScanLen) * long(yScanLen);
    int64_t made = 0;
    float lastPosted = 0.0f;

    // Bottom band first, so the first record is the bottom-left cell (cell index 0).
    for (int band = yCells - 1; band >= 0; --band) {
        std::atomic<bool> failed{false};
        // The cells of a band are independent; each lands in its own slot, so the order is kept.
        parallelFor(0, size_t(xCells), 1, [&](size_t first, size_t last) {
            for (int column = int(first); column != int(last); ++column) {
                PicturePtr cell = Picture::make(xScanLen, yScanLen);
                if (!cell) {
                    failed.store(true);
                    continue;
                }
                cell->setAlpha(false);
                for (int y = 0; y < yScanLen; ++y)
                    std::memcpy(cell->row(y), scaled->row(band * yScanLen + y) + size_t(column) * cellRowBytes,
                                cellRowBytes);
                // Cell rows are xScanLen * 4 bytes, so the pixels are one packed block.
                const DataRef scan = makeData(cell->data(), cell->byteCount());
                uint8_t mean[4];
                meanPicColor(cell->data(), cellPixels, mean);
                const DataRef meanColor = makeData(mean, 4);
                const PictureRef thumb = cell;
                // Plan and mosaic records share the immutable signature, mean and picture.
                auto makeRecord = [&]() {
                    TLPicLibRecPtr rec = TLPicLibRec::make();
                    rec->setScanData(scan);
                    rec->setMeanRGBColor(meanColor);
                    rec->setThumbPic(thumb);
                    rec->setPicName("");
                    rec->setPicSize(Size{double(xScanLen), double(yScanLen)});
                    rec->setPicRect(makeRect(0, 0, xScanLen, yScanLen));
                    return rec;
                };
                bandPlan[size_t(column)] = makeRecord();
                bandMosaic[size_t(column)] = makeRecord();
            }
        });
        if (failed.load()) {
            logLine("EpegWrapper: unable to create image");
            return refuse();
        }
        for (int column = 0; column < xCells; ++column) {
            plan.push_back(std::move(bandPlan[size_t(column)]));
            mosaic.push_back(std::move(bandMosaic[size_t(column)]));
            ++made;
            const float p = float(made) / float(cells) * 100.0f;
            if (p - lastPosted > 1.0f) {
                postNumber(notif::kProcedureProgressPercent, p);
                lastPosted = p;
            }
        }
    }

    setScanSampleW(xScanLen);
    setScanSampleH(yScanLen);
    setPlanData(makeRecordArray(std::move(plan)));
    setMosaicData(makeRecordArray(std::move(mosaic)));
    renewRows(yCells, xCells);
    setSourceImageWidth(int(W));
    setSourceImageHeight(int(H));
    setSourceImageRecOriginX(int(x0));
    setSourceImageRecOriginY(int(y0));
    setSourceImageRecSizeWidth(int(w));
    setSourceImageRecSizeHeight(int(h));
    setSourceImageName(sourceImageName);
    // A new project that has never been saved.
    setProjectName(std::nullopt);

    post(notif::kProcedureProgressStopped);
    post(notif::kWeLoadedProject);
    post(notif::kNeedValidateUI);
    post(notif::kProjectWasCanged);
    return true;
}

} // namespace tl
