// The video frame writer: one frame of a zoom, the cells that meet its viewport rendered with
// full-resolution tiles cut afresh for the frame's clip time, streamed tile by tile into the frame
// (a JPEG's RAW stream in memory when it fits) under a temporary name, with an optional caption in
// the bottom-right corner. A sequence or queue export has several frames made at once.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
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

// Everything one frame is drawn from, gathered on the export's thread under the cells lock, so
// whoever draws it reads nothing live.
struct FrameJob {
    std::string path;
    int format = kTLStillFormatJPEG;
    int64_t W = 0, H = 0;
    float correction = 0, blending = 0;
    double offset = 0;
    bool stills = false;
    PicturePtr caption;
    size_t cellCount = 0;  // rows x columns: the bar runs over every index
    std::vector<FrameTile> tiles;
};

// What a frame in flight holds per pixel: its RAW stream (3 bytes), its cut tiles (4) and room for
// the decoded clip frames they are cut from.
constexpr int64_t kFrameBytesPerPixel = 12;
// Frames are made several at a time, whole, while together they stay below this.
constexpr int64_t kFramesInFlightBytes = int64_t(384) << 20;

// What a frame of W x H pixels made from these tiles holds while it is in flight.
int64_t frameBytes(int64_t W, int64_t H, const std::vector<FrameTile>& tiles) {
    int64_t bytes = W * H * kFrameBytesPerPixel;
    for (const FrameTile& t : tiles)
        bytes += int64_t(sizeof(FrameTile) + sizeof(TLPicLibRec) + t.record->picName().size());
    return bytes;
}

// Tile i of the frame at its cell's size, with the frame's colour correction and blending; nullptr
// when it has nothing to show. Cells that show the same clip frame at the same size share sources.
PicturePtr cutTile(const FrameJob& job, size_t i, TLDecodedSources& sources) {
    const FrameTile& t = job.tiles[i];
    PicturePtr tile = makeHiresTLClipPict(*t.record, t.cell.w, t.cell.h, job.stills, job.offset, &sources);
    if (!tile)  // a missing clip or picture still shows the tile's thumbnail
        if (PictureRef thumb = t.record->thumbPic()) tile = scaledNSImage(*thumb, t.cell.w, t.cell.h);
    if (!tile) return nullptr;
    if (job.correction > 0 && t.havePlan) shiftColorsRGBA(*tile, t.planMean, t.mosaicMean, job.correction);
    if (job.blending > 0 && t.havePlan)
        if (PictureRef plan = thumbnailFrom(t.planThumb, t.planJpeg))
            blendImagesRGBA(*tile, *plan, blendingAlpha(job.blending));
    return tile;
}

// The tiles as runs [begin, end) of one mosaic row each, when no two runs share a row of the frame
// (so each run can be drawn apart from the others); empty when some do.
std::vector<std::pair<size_t, size_t>> disjointRowRuns(const std::vector<FrameTile>& tiles) {
    std::vector<std::pair<size_t, size_t>> runs;
    std::vector<std::pair<int64_t, int64_t>> spans;
    for (size_t i = 0; i < tiles.size();) {
        size_t j = i + 1;
        while (j < tiles.size() && tiles[j].cell.y == tiles[i].cell.y && tiles[j].cell.h == tiles[i].cell.h) ++j;
        runs.emplace_back(i, j);
        spans.emplace_back(tiles[i].cell.y, tiles[i].cell.y + tiles[i].cell.h);
        i = j;
    }
    std::sort(spans.begin(), spans.end());
    for (size_t k = 1; k < spans.size(); ++k)
        if (spans[k].first < spans[k - 1].second) return {};
    return runs;
}

// Cuts the frame's tiles and draws them, in index order, and the caption into out. With progress
// the bar runs over every cell index. False when stop cut it short.
bool drawFrame(const FrameJob& job, TLStreamedPictureOutput& out, const std::atomic<bool>& stop, bool progress) {
    // The caption is blended over what the tiles left under it, in every format: that part of the
    // frame is gathered in memory as the tiles are drawn.
    const PicturePtr& caption = job.caption;
    PicturePtr under;
    int64_t cx = 0, cy = 0;
    if (caption) {
        cx = job.W - caption->width() - caption->height();
        cy = int64_t(std::trunc(double(job.H) - 1.5 * caption->height()));
        under = Picture::make(caption->width(), caption->height());
        if (under)
            for (int y = 0; y < under->height(); ++y)
                for (int x = 0; x < under->width(); ++x) under->row(y)[x * 4] = 255;
    }
    auto drawTile = [&](size_t i, const Picture& tile) {
        const FrameTile& t = job.tiles[i];
        if (!out.draw(t.cell.x, t.cell.y, tile)) return false;
        if (under) copyOnto(*under, cx, cy, tile, t.cell.x, t.cell.y);
        return true;
    };

    // The decoded clip frames go once the tiles are cut, and each tile once it is drawn: the frames
    // in flight hold little more than their streams.
    auto sources = std::make_unique<TLDecodedSources>();
    const auto runs = !progress && out.drawsFromManyThreads() ? disjointRowRuns(job.tiles)
                                                              : std::vector<std::pair<size_t, size_t>>();
    if (!runs.empty()) {
        // Rows of cells that share no row of the frame are cut and drawn at once, each in index
        // order: the bytes are those of the draw below.
        parallelFor(0, runs.size(), 1, [&](size_t begin, size_t end) {
            for (size_t r = begin; r < end; ++r)
                for (size_t i = runs[r].first; i < runs[r].second && !stop.load(); ++i)
                    if (const PicturePtr tile = cutTile(job, i, *sources)) drawTile(i, *tile);
        });
        if (stop.load()) return false;
    } else {
        // Tiles are cut in parallel, then drawn in index order.
        std::vector<PicturePtr> cut(job.tiles.size());
        parallelFor(0, job.tiles.size(), 1, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end && !stop.load(); ++i) cut[i] = cutTile(job, i, *sources);
        });
        sources.reset();
        // The bar runs over every cell index, not only the cells the frame shows: a deep zoom shows
        // a handful of cells and would otherwise leave it standing still. The tiles are in index order.
        float lastPercent = 0;
        size_t next = 0;
        for (size_t k = 0; k < job.cellCount; ++k) {
            const float p = float(k) / float(job.cellCount) * 100.0f;
            if (progress && p > lastPercent + 1.0f) {
                lastPercent = p;
                NotificationCenter::defaultCenter().postNotificationName(notif::kProcedureExportProgressPercent,
                                                                         p);
            }
            if (stop.load()) return false;
            if (next == job.tiles.size() || size_t(job.tiles[next].cell.k) != k) continue;
            const size_t i = next++;
            if (const PicturePtr tile = std::move(cut[i]))
                if (!drawTile(i, *tile)) break;
        }
    }
    if (under) {
        for (int y = 0; y < under->height(); ++y)
            QDBlendPixelsWithAlpha(under->row(y) + 1, 4, caption->row(y), under->width(), kCaptionOpacity);
        out.draw(cx, cy, *under);
    }
    return !stop.load();
}

} // namespace

// A frame in flight: made and written on a thread of its own, waited for in order.
struct TLMatrix::PendingFrame {
    std::string path;
    int64_t bytes = 0;  // what it holds while in flight
    std::unique_ptr<TLStreamedPictureOutput> out;
    std::future<bool> committed;
};

bool TLMatrix::frameIsEncoding(const std::string& path) const {
    for (const auto& frame : pendingFrames_)
        if (frame->path == path) return true;
    return false;
}

bool TLMatrix::settleFrameWrites(size_t keep, int64_t room) {
    auto full = [&] {
        if (pendingFrames_.size() > keep) return true;
        int64_t bytes = room;
        for (const auto& frame : pendingFrames_) bytes += frame->bytes;
        return !pendingFrames_.empty() && bytes > kFramesInFlightBytes;
    };
    bool ok = true;
    while (full()) {
        const std::shared_ptr<PendingFrame> frame = std::move(pendingFrames_.front());
        pendingFrames_.pop_front();
        // A frame that ran out of memory on its thread fails like one that could not be written.
        bool written = false, thrown = false;
        try {
            written = frame->committed.get();
        } catch (const std::exception& e) {
            thrown = true;
            logLine("saveOneFrameWithAttributes: \"%s\" could not be made (%s)", frame->path.c_str(), e.what());
        }
        if (written) continue;
        // A stopped frame leaves nothing, so a resumed export renders it again; the stop is no failure.
        if (stopRendering() && !thrown) continue;
        TLStreamedPictureOutput& out = *frame->out;
        if (!thrown && !out.logged())
            logLine("saveOneFrameWithAttributes: \"%s\" could not be written (%s)", frame->path.c_str(),
                    std::strerror(out.errorCode() ? out.errorCode() : out.streamError()));
        if (failedFramePath_.empty()) failedFramePath_ = frame->path;
        setSuccess(false);
        ok = false;
    }
    return ok;
}

bool TLMatrix::finishFrameWrites() { return settleFrameWrites(0); }

bool TLMatrix::startFrameWrite(const std::shared_ptr<PendingFrame>& frame, std::function<bool()> write) {
    try {
        frame->committed = std::async(std::launch::async, std::move(write));
    } catch (const std::system_error&) {
        return false;
    }
    pendingFrames_.push_back(frame);
    return true;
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
    auto job = std::make_shared<FrameJob>();
    auto fileIt = a.find("fileName");
    job->path = fileIt == a.end() ? std::string() : fileIt->second.stringValue();
    const std::string& path = job->path;
    const int64_t W = job->W = int64_t(number(a, "outWidth")), H = job->H = int64_t(number(a, "outHeight"));
    const Rect viewport = makeRect(float(number(a, "inputLeft")), float(number(a, "inputBottom")),
                                   float(number(a, "inputWidth")), float(number(a, "inputHeight")));
    job->correction = float(number(a, "frameCorrection"));
    job->blending = float(number(a, "frameBlending"));
    job->offset = float(number(a, "frameOffset"));
    job->stills = number(a, "useStillThumbsAsFrames") != 0;
    bool addCaption = false;
    if (auto it = a.find("addTextCaption"); it != a.end()) addCaption = it->second.boolValue();
    std::string captionText = " ";
    if (auto it = a.find("textCaption"); it != a.end() && it->second.isString()) captionText = it->second.stringValue();
    // Frames are JPEG, TIFF or PSB; any other code writes JPEG.
    int format = outputFormat();
    if (format != kTLStillFormatTIFF && format != kTLStillFormatPSB) format = kTLStillFormatJPEG;
    job->format = format;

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

    {
        auto lock = lockCells();
        int rows = 0, columns = 0;
        getNumberOfRows(rows, columns);
        job->cellCount = size_t(rows) * size_t(columns);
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
            job->tiles.push_back(std::move(t));
        }
    }
    job->caption = addCaption ? makeVideoCaption(defaultTextRenderer(), captionText, W) : nullptr;

    // A stopped frame leaves nothing, so a resumed export renders it again; the stop is no failure.
    auto stoppedFrame = [&] {
        post(notif::kProcedureExportProgressStopped);
        return true;
    };
    auto frame = std::make_shared<PendingFrame>();
    frame->path = path;
    frame->out = std::make_unique<TLStreamedPictureOutput>(format, path, W, H);
    TLStreamedPictureOutput& out = *frame->out;
    const std::atomic<bool>* stop = &stopRenderingFlag();
    const bool overlap = overlapFrameWrites_ && parallelConcurrency() > 1;

    // A sequence's frames that fit in memory (two or more at once) are made whole, several at a time
    // while they stay within the budget, each on a thread of its own, and waited for in order. Such
    // a frame has no bar of its own: the sequence's counts its frames.
    const int64_t bytes = frameBytes(W, H, job->tiles);
    if (overlap && 2 * bytes <= kFramesInFlightBytes) {
        if (!settleFrameWrites(parallelConcurrency() - 1, bytes)) {
            post(notif::kProcedureExportProgressStopped);
            return false;
        }
        if (stopRendering()) return stoppedFrame();
        frame->bytes = bytes;
        TLStreamedPictureOutput* pending = &out;
        if (startFrameWrite(frame, [job, pending, stop] {
                if (!pending->open(true)) return false;
                if (!drawFrame(*job, *pending, *stop, false)) {
                    pending->discard();
                    return false;
                }
                return !pending->streamFailed() && pending->commit(0.9, stop);
            }))
            return finish(true);
    }

    if (!out.open(bytes <= kFramesInFlightBytes)) {
        logLine("saveOneFrameWithAttributes: cannot create \"%s\" (%s)", path.c_str(), std::strerror(out.errorCode()));
        return finish(false);
    }
    if (!drawFrame(*job, out, *stop, true)) {
        out.discard();
        return stoppedFrame();
    }
    // A frame too large to make several at a time still encodes while the next one's tiles are cut
    // (the one before must be done first); on one thread the encode stays where it was.
    if (overlap && !out.streamFailed()) {
        if (!finishFrameWrites()) {
            out.discard();
            post(notif::kProcedureExportProgressStopped);
            return false;
        }
        TLStreamedPictureOutput* pending = &out;
        if (startFrameWrite(frame, [pending, stop] { return pending->commit(0.9, stop); })) return finish(true);
    }
    if (out.streamFailed() || !out.commit(0.9, stop)) {
        if (stopRendering()) {
            out.discard();
            return stoppedFrame();
        }
        if (!out.logged())
            logLine("saveOneFrameWithAttributes: \"%s\" could not be written (%s)", path.c_str(),
                    std::strerror(out.errorCode() ? out.errorCode() : out.streamError()));
        return finish(false);
    }
    return finish(true);
}

} // namespace tl
