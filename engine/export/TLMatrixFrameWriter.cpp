// The video frame writer: one frame of a zoom, the cells that meet its viewport rendered with
// full-resolution tiles cut afresh for the frame's clip time, streamed into the frame file tile by
// tile under a temporary name, with an optional caption in the bottom-right corner.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <system_error>

#include "engine/TLFunctions.h"
#include "engine/TLMatrix.h"
#include "engine/TLNotificationNames.h"
#include "engine/clips/TLTilePictures.h"
#include "engine/export/TLStillExport.h"
#include "engine/export/TLStreamedPictureOutput.h"
#include "engine/export/TLVideoFrameWriter.h"
#include "engine/writers/QDStreamTIFF.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Parallel.h"

namespace tl {
namespace {

constexpr int kSmallestCaptionFont = 10;
constexpr int kLargestCaptionFont = 170;
constexpr double kCaptionOpacity = 0.8;

TextStyle captionFill(int size) {
    TextStyle s;
    s.foreground = TextColor{1, 0, 0, 1};
    s.fontSize = size;
    return s;
}

TextStyle captionOutline(int size) {
    TextStyle s;
    s.foreground = TextColor{0, 0, 0, 1};
    s.strokeColor = TextColor{0, 0, 0, 1};
    s.strokeWidth = -4;
    s.fontSize = size;
    return s;
}

double number(const PlistDict& d, const char* key, double otherwise = 0) {
    auto it = d.find(key);
    return it == d.end() ? otherwise : it->second.doubleValue();
}

// What one visible cell's tile is made from, copied under the cells lock.
struct FrameTile {
    TLFrameCell cell;
    std::shared_ptr<TLPicLibRec> record;  // a copy: the worker never holds the live one
    uint8_t mosaicMean[4] = {255, 0, 0, 0};
    uint8_t planMean[4] = {255, 0, 0, 0};
    bool havePlan = false;
    PictureRef planThumb;
    DataRef planJpeg;
    PicturePtr tile;
};

// Copies the part of a tile drawn at (x, y) that falls on the canvas at (cx, cy).
void copyOnto(Picture& canvas, int64_t cx, int64_t cy, const Picture& tile, int64_t x, int64_t y) {
    const int64_t x0 = std::max(cx, x), x1 = std::min(cx + canvas.width(), x + tile.width());
    const int64_t y0 = std::max(cy, y), y1 = std::min(cy + canvas.height(), y + tile.height());
    if (x1 <= x0 || y1 <= y0) return;
    for (int64_t yy = y0; yy < y1; ++yy)
        std::memcpy(canvas.row(int(yy - cy)) + size_t(x0 - cx) * 4, tile.row(int(yy - y)) + size_t(x0 - x) * 4,
                    size_t(x1 - x0) * 4);
}

bool frameSizeFits(int format, int64_t W, int64_t H) {
    if (W < 1 || H < 1) return false;
    switch (format) {
    case kTLStillFormatTIFF: return QDStreamTIFFSizeIsWritable(W, H);
    case kTLStillFormatPSB: return W <= 300000 && H <= 300000;
    default: return W <= 65500 && H <= 65500;
    }
}

} // namespace

// A frame drawn into its stream whose encode and rename run on a thread of their own.
struct TLMatrix::PendingFrame {
    std::string path;
    std::unique_ptr<TLStreamedPictureOutput> out;
    std::future<bool> committed;
};

bool TLMatrix::frameIsEncoding(const std::string& path) const { return pendingFrame_ && pendingFrame_->path == path; }

bool TLMatrix::finishFrameWrites() {
    if (!pendingFrame_) return true;
    const std::shared_ptr<PendingFrame> frame = std::move(pendingFrame_);
    pendingFrame_.reset();
    if (frame->committed.get()) return true;
    // A stopped frame leaves nothing, so a resumed export renders it again; the stop is no failure.
    if (stopRendering()) return true;
    TLStreamedPictureOutput& out = *frame->out;
    if (!out.logged())
        logLine("saveOneFrameWithAttributes: \"%s\" could not be written (%s)", frame->path.c_str(),
                std::strerror(out.errorCode() ? out.errorCode() : out.streamError()));
    failedFramePath_ = frame->path;
    setSuccess(false);
    return false;
}

std::vector<TLFrameCell> videoFrameCells(int columns, int rows, int64_t outWidth, int64_t outHeight,
                                         const Rect& viewport) {
    std::vector<TLFrameCell> cells;
    if (columns < 1 || rows < 1 || !(viewport.size.width > 0) || outWidth < 1 || outHeight < 1) return cells;
    const double s = double(outWidth) / viewport.size.width;
    const Rect V = makeRect(viewport.origin.x * s, viewport.origin.y * s, viewport.size.width * s,
                            viewport.size.height * s);
    const float cw = float(double(outWidth) * s / columns), ch = float(double(outHeight) * s / rows);
    for (int R = 0; R < rows; ++R) {
        for (int C = 0; C < columns; ++C) {
            const double x = double(roundHalfAway(double(C) * cw)), y = double(roundHalfAway(double(rows - 1 - R) * ch));
            // Touching is not overlapping.
            if (!(x < V.maxX() && x + cw > V.minX() && y < V.maxY() && y + ch > V.minY())) continue;
            TLFrameCell c;
            c.k = R * columns + C;
            c.w = int(roundHalfAway(double(C + 1) * cw - x));
            c.h = int(roundHalfAway(double(rows - R) * ch - y));
            c.x = int64_t(std::floor(x - V.minX()));
            c.y = int64_t(std::floor(y - V.minY()));
            cells.push_back(c);
        }
    }
    return cells;
}

int videoCaptionFontSize(TextRenderer& renderer, const std::string& text, int64_t outWidth) {
    static std::mutex mutex;
    static std::map<std::pair<std::string, int64_t>, int> known;
    const auto key = std::make_pair(text, outWidth);
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (auto it = known.find(key); it != known.end() && &renderer == &defaultTextRenderer()) return it->second;
    }
    const int64_t wanted = outWidth / 3;
    int size = kSmallestCaptionFont;
    for (; size < kLargestCaptionFont; ++size)
        if (renderer.measure(text, captionFill(size)).width >= wanted) break;
    // Only the real renderer's answers are kept; a test's fake measure must not linger.
    if (&renderer == &defaultTextRenderer()) {
        std::lock_guard<std::mutex> lock(mutex);
        if (known.size() > 256) known.clear();
        known[key] = size;
    }
    return size;
}

PicturePtr makeVideoCaption(TextRenderer& renderer, const std::string& text, int64_t outWidth) {
    const int size = videoCaptionFontSize(renderer, text, outWidth);
    const TextStyle fill = captionFill(size), outline = captionOutline(size);
    const TextStyle* layers[] = {&outline, &fill};
    return makeTextPicture(renderer, text, fill, layers, 2);
}

bool TLMatrix::saveOneFrameWithAttributes(const PlistDict& a) {
    auto fileIt = a.find("fileName");
    const std::string path = fileIt == a.end() ? std::string() : fileIt->second.stringValue();
    const int64_t W = int64_t(number(a, "outWidth")), H = int64_t(number(a, "outHeight"));
    const Rect viewport = makeRect(float(number(a, "inputLeft")), float(number(a, "inputBottom")),
                                   float(number(a, "inputWidth")), float(number(a, "inputHeight")));
    const float correction = float(number(a, "frameCorrection"));
    const float blending = float(number(a, "frameBlending"));
    const double offset = float(number(a, "frameOffset"));
    const bool stills = number(a, "useStillThumbsAsFrames") != 0;
    bool addCaption = false;
    if (auto it = a.find("addTextCaption"); it != a.end()) addCaption = it->second.boolValue();
    std::string captionText = " ";
    if (auto it = a.find("textCaption"); it != a.end() && it->second.isString()) captionText = it->second.stringValue();
    // Frames are JPEG, TIFF or PSB; any other code writes JPEG.
    int format = outputFormat();
    if (format != kTLStillFormatTIFF && format != kTLStillFormatPSB) format = kTLStillFormatJPEG;

    post(notif::kProcedureExportProgressStarted);
    auto finish = [&](bool ok) {
        if (format == kTLStillFormatJPEG) setSuccess(ok);
        post(notif::kProcedureExportProgressStopped);
        return ok;
    };
    if (path.empty() || !frameSizeFits(format, W, H) || !(viewport.size.width > 0) || !(viewport.size.height > 0)) {
        logLine("saveOneFrameWithAttributes: refused a frame of %lld x %lld at \"%s\"", (long long)W, (long long)H,
                path.c_str());
        return finish(false);
    }

    int rows = 0, columns = 0;
    std::vector<FrameTile> tiles;
    {
        auto lock = lockCells();
        getNumberOfRows(rows, columns);
        const TLRecordArrayRef mosaic = mosaicData(), plan = planData();
        for (const TLFrameCell& c : videoFrameCells(columns, rows, W, H, viewport)) {
            const TLPicLibRec* cell = mosaic && size_t(c.k) < mosaic->size() ? (*mosaic)[size_t(c.k)].get() : nullptr;
            if (!cell || c.w < 1 || c.h < 1) continue;
            // A tile far larger than the frame would only be cut down again: refuse the absurd.
            if (!Picture::sizeIsSane(c.w, c.h) || int64_t(c.w) * c.h > 16 * W * H) continue;
            FrameTile t;
            t.cell = c;
            t.record = std::make_shared<TLPicLibRec>(*cell);
            cell->meanColorBytes(t.mosaicMean);
            const TLPicLibRec* p = plan && size_t(c.k) < plan->size() ? (*plan)[size_t(c.k)].get() : nullptr;
            if (p) {
                t.havePlan = true;
                p->meanColorBytes(t.planMean);
                t.planThumb = p->thumbPicField();
                t.planJpeg = p->jpegData();
            }
            tiles.push_back(std::move(t));
        }
    }

    auto output = std::make_unique<TLStreamedPictureOutput>(format, path, W, H);
    TLStreamedPictureOutput& out = *output;
    if (!out.open()) {
        logLine("saveOneFrameWithAttributes: cannot create \"%s\" (%s)", path.c_str(), std::strerror(out.errorCode()));
        return finish(false);
    }

    // Tiles are cut in parallel; drawn in index order into disjoint rectangles. Cells that show
    // the same clip frame at the same size decode it once.
    TLDecodedSources sources;
    auto makeTile = [&](size_t i) {
        if (stopRendering()) return;
        FrameTile& t = tiles[i];
        PicturePtr tile = makeHiresTLClipPict(*t.record, t.cell.w, t.cell.h, stills, offset, &sources);
        if (!tile)  // a missing clip or picture still shows the tile's thumbnail
            if (PictureRef thumb = t.record->thumbPic()) tile = scaledNSImage(*thumb, t.cell.w, t.cell.h);
        if (!tile) return;
        if (correction > 0 && t.havePlan) shiftColorsRGBA(*tile, t.planMean, t.mosaicMean, correction);
        if (blending > 0 && t.havePlan)
            if (PictureRef plan = thumbnailFrom(t.planThumb, t.planJpeg))
                blendImagesRGBA(*tile, *plan, blendingAlpha(blending));
        t.tile = std::move(tile);
    };
    parallelFor(0, tiles.size(), 1, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) makeTile(i);
    });

    PicturePtr caption = addCaption ? makeVideoCaption(defaultTextRenderer(), captionText, W) : nullptr;
    // The caption is blended over what the tiles left under it, in every format: that part of the
    // frame is gathered in memory as the tiles are drawn.
    PicturePtr under;
    int64_t cx = 0, cy = 0;
    if (caption) {
        cx = W - caption->width() - caption->height();
        cy = int64_t(std::trunc(double(H) - 1.5 * caption->height()));
        under = Picture::make(caption->width(), caption->height());
        if (under)
            for (int y = 0; y < under->height(); ++y)
                for (int x = 0; x < under->width(); ++x) under->row(y)[x * 4] = 255;
    }

    // The bar runs over every cell index, not only the cells the frame shows: a deep zoom shows a
    // handful of cells and would otherwise leave it standing still. The tiles are in index order.
    const size_t count = size_t(rows) * size_t(columns);
    float lastPercent = 0;
    bool stopped = false;
    size_t next = 0;
    for (size_t k = 0; k < count; ++k) {
        const float p = float(k) / float(count) * 100.0f;
        if (p > lastPercent + 1.0f) {
            lastPercent = p;
            NotificationCenter::defaultCenter().postNotificationName(notif::kProcedureExportProgressPercent, p);
        }
        if (stopRendering()) {
            stopped = true;
            break;
        }
        if (next == tiles.size() || size_t(tiles[next].cell.k) != k) continue;
        const FrameTile& t = tiles[next++];
        if (!t.tile) continue;
        if (!out.draw(t.cell.x, t.cell.y, *t.tile)) break;
        if (under) copyOnto(*under, cx, cy, *t.tile, t.cell.x, t.cell.y);
    }
    if (!stopped && under) {
        for (int y = 0; y < under->height(); ++y)
            QDBlendPixelsWithAlpha(under->row(y) + 1, 4, caption->row(y), under->width(), kCaptionOpacity);
        out.draw(cx, cy, *under);
    }
    // A stopped frame leaves nothing, so a resumed export renders it again; the stop is no failure.
    auto stoppedFrame = [&] {
        out.discard();
        post(notif::kProcedureExportProgressStopped);
        return true;
    };
    if (stopped || stopRendering()) return stoppedFrame();
    // One frame encodes while the next one's tiles are cut (the one before must be done first);
    // on one thread the encode stays where it was.
    if (overlapFrameWrites_ && parallelConcurrency() > 1 && !out.streamFailed()) {
        if (!finishFrameWrites()) {
            out.discard();
            post(notif::kProcedureExportProgressStopped);
            return false;
        }
        auto frame = std::make_shared<PendingFrame>();
        frame->path = path;
        TLStreamedPictureOutput* pending = output.get();
        const std::atomic<bool>* stop = &stopRenderingFlag();
        try {
            frame->committed = std::async(std::launch::async, [pending, stop] { return pending->commit(0.9, stop); });
        } catch (const std::system_error&) {
            frame.reset();  // no thread to be had: the frame is encoded here
        }
        if (frame) {
            frame->out = std::move(output);
            pendingFrame_ = std::move(frame);
            return finish(true);
        }
    }
    if (out.streamFailed() || !out.commit(0.9, &stopRenderingFlag())) {
        if (stopRendering()) return stoppedFrame();
        if (!out.logged())
            logLine("saveOneFrameWithAttributes: \"%s\" could not be written (%s)", path.c_str(),
                    std::strerror(out.errorCode() ? out.errorCode() : out.streamError()));
        return finish(false);
    }
    return finish(true);
}

} // namespace tl
