// The still export of TLMatrix: the mosaic written at an output size of the user's choosing as a JPEG
// (through a temporary RAW stream), an uncompressed TIFF, a large-document PSB or an HTML table.
//
// Every tile is scaled to its place and written into the presized stream at once, so the output
// picture is never held in memory: tiles are prepared a batch of cells at a time on oneTBB, each
// copied on its thread into the block of its run of adjacent tiles, and the blocks are written in
// index order into disjoint rectangles, a row of tiles being one large write. Each output is
// written under a temporary name in the target folder and renamed into place only when every write
// succeeded; a failed or stopped export leaves nothing behind, writes one log line and reports
// through success.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/TLFunctions.h"
#include "engine/TLMatrix.h"
#include "engine/TLNotificationNames.h"
#include "engine/TLRecordFile.h"
#include "engine/export/TLStillExport.h"
#include "engine/export/TLStillExportLayout.h"
#include "engine/export/TLStreamedPictureOutput.h"
#include "engine/writers/QDStreamJPEG.h"
#include "engine/writers/QDStreamPSB.h"
#include "engine/writers/QDStreamTIFF.h"
#include "platform/foundation/AtomicFileWriter.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Parallel.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/text/TextRenderer.h"

namespace tl {

namespace {

void post(const char* name) { NotificationCenter::defaultCenter().postNotificationName(name); }

// Colour components as bytes: trunc(component x 255); no colour reads black.
void colourBytes(const std::optional<TLColor>& c, uint8_t out[3]) {
    auto byte = [](double v) { return uint8_t(v >= 1.0 ? 255 : v > 0.0 ? int(v * 255.0) : 0); };
    out[0] = c ? byte(c->red) : 0;
    out[1] = c ? byte(c->green) : 0;
    out[2] = c ? byte(c->blue) : 0;
}

// Tiles prepared at once: at most about this many bytes of tile pictures.
constexpr size_t kTileBatchBytes = size_t(48) << 20;

// What one cell's tile is made from, copied under the cells lock.
struct TileSource {
    int k = 0, R = 0, C = 0;
    bool exported = false;
    TLPixelRect rect;
    PictureRef thumb;
    DataRef jpeg;
    PictureRef planThumb;
    DataRef planJpeg;
    uint8_t mosaicMean[4] = {255, 0, 0, 0};
    uint8_t planMean[4] = {255, 0, 0, 0};
    bool haveMeans = false;
    std::string picName;
    PicturePtr tile;
    bool failed = false;
    // Where the tile's colours go in its run's block; composed once they are there.
    int run = -1;
    int64_t runX = 0;
    bool composed = false;
};

// Adjacent exported tiles of one row of tiles, side by side in one block of RGB rows: written with a
// write per picture row (one write in all when the run spans the picture) instead of one per tile row.
struct TileRun {
    int64_t x = 0, y = 0, width = 0, height = 0;
    size_t first = 0, end = 0;  // the batch's tiles in the run
    uint8_t* rgb = nullptr;
};

// Runs of the batch's exported tiles, their blocks one after the other in blocks (kept from batch to
// batch, so that its pages are touched once); false when the blocks can not be had.
bool makeTileRuns(std::vector<TileSource>& tiles, std::vector<TileRun>& runs, std::vector<uint8_t>& blocks) {
    runs.clear();
    for (size_t i = 0; i < tiles.size(); ++i) {
        TileSource& t = tiles[i];
        if (!t.exported || t.rect.width <= 0 || t.rect.height <= 0) continue;
        TileRun* r = runs.empty() ? nullptr : &runs.back();
        if (!r || r->end != i || r->y != t.rect.y || r->height != t.rect.height || r->x + r->width != t.rect.x) {
            runs.push_back(TileRun{t.rect.x, t.rect.y, 0, t.rect.height, i, i, nullptr});
            r = &runs.back();
        }
        t.run = int(runs.size() - 1);
        t.runX = r->width;
        r->width += t.rect.width;
        r->end = i + 1;
    }
    size_t bytes = 0;
    for (const TileRun& r : runs) bytes += size_t(r.width) * size_t(r.height) * 3;
    try {
        if (blocks.size() < bytes) blocks.resize(bytes);
    } catch (const std::exception&) {
        return false;
    }
    bytes = 0;
    for (TileRun& r : runs) {
        r.rgb = blocks.data() + bytes;
        bytes += size_t(r.width) * size_t(r.height) * 3;
    }
    return true;
}

// Copies a prepared tile's colours into its run's block and lets the picture go.
void composeTile(TileSource& t, std::vector<TileRun>& runs) {
    if (!t.tile || t.run < 0 || t.tile->width() != t.rect.width || t.tile->height() != t.rect.height) return;
    TileRun& r = runs[size_t(t.run)];
    const size_t rowBytes = size_t(r.width) * 3;
    for (int y = 0; y < t.tile->height(); ++y)
        QDPixelsARGBToRGB(t.tile->row(y), r.rgb + size_t(y) * rowBytes + size_t(t.runX) * 3, t.rect.width);
    t.tile.reset();
    t.composed = true;
}

// Writes the composed stretches of each run, and draws any tile that could not be composed.
bool writeTileRuns(TLStreamedPictureOutput& picture, const std::vector<TileSource>& tiles,
                   const std::vector<TileRun>& runs) {
    for (const TileRun& r : runs) {
        for (size_t i = r.first; i < r.end;) {
            if (!tiles[i].composed) {
                if (tiles[i].tile && !picture.draw(tiles[i].rect.x, tiles[i].rect.y, *tiles[i].tile)) return false;
                ++i;
                continue;
            }
            size_t j = i;
            int64_t width = 0;
            for (; j < r.end && tiles[j].composed; ++j) width += tiles[j].rect.width;
            const int64_t at = tiles[i].runX;
            if (!picture.drawRGB(r.x + at, r.y, width, r.height, r.rgb + size_t(at) * 3, size_t(r.width) * 3))
                return false;
            i = j;
        }
    }
    return true;
}

struct StillExportJob {
    std::string path;
    int format = kTLStillFormatJPEG;
    bool selectedOnly = false;
    bool captions = false;
    double jpegQuality = 0.9;
    bool enhanced = false;
    float colorCorrection = 0, colorBlending = 0;
};

void prepareTile(TileSource& t, const StillExportJob& job, const TLStillExportLayout& layout) {
    PictureRef thumb = thumbnailFrom(t.thumb, t.jpeg);
    if (!thumb || t.rect.width <= 0 || t.rect.height <= 0) return;
    PicturePtr tile = scaledNSImage(*thumb, int(t.rect.width), int(t.rect.height));
    if (!tile) {
        t.failed = true;  // a missing tile would leave a hole in a file reported as written
        return;
    }
    if (job.enhanced) {
        if (job.colorCorrection > 0 && t.haveMeans) shiftColorsRGBA(*tile, t.planMean, t.mosaicMean, job.colorCorrection);
        if (job.colorBlending > 0)
            if (PictureRef plan = thumbnailFrom(t.planThumb, t.planJpeg))
                blendImagesRGBA(*tile, *plan, blendingAlpha(job.colorBlending));
    }
    if (job.captions)
        if (PicturePtr caption = makeRowColumnCaption(defaultTextRenderer(), layout.captionText(t.R, t.C)))
            drawRepOverRep(*tile, *caption);  // clipped to the tile
    t.tile = std::move(tile);
}

std::string htmlCell(const std::string& picName) {
    return "<td><img border=\"0\" width=\"20\" height=\"20\" src=\"" + htmlAttributeFromPath(picName) + "\"></td>\n";
}

void writeStillMosaic(TLMatrix& m, const StillExportJob& job) {
    m.setSuccess(false);
    post(notif::kProcedureExportProgressStarted);
    post(notif::kProcedureExportProgressStartedIndefinit);
    auto finish = [&](bool ok) {
        m.setSuccess(ok);
        post(notif::kProcedureExportProgressStoppedIndefinit);
        post(notif::kProcedureExportProgressStopped);
    };
    auto refuse = [&](const std::string& why) {
        logLine("saveMosaicInThread: %s not written: %s", job.path.c_str(), why.c_str());
        finish(false);
    };

    // The block, the sizes and the colours, read once.
    TLStillExportSettings s;
    s.outputWidth = m.outputWidth();
    s.outputHeight = m.outputHeight();
    s.addBordes = m.addBordes();
    s.outputLeftBorder = m.outputLeftBorder();
    s.outputRightBorder = m.outputRightBorder();
    s.outputTopBorder = m.outputTopBorder();
    s.outputBottomBorder = m.outputBottomBorder();
    s.addGridLines = m.addGridLines();
    s.gridLinesWidth = m.gridLinesWidth();
    s.outputSelectedOnly = job.selectedOnly;
    std::vector<uint8_t> selection;
    {
        auto lock = m.lockCells();
        m.getNumberOfRows(s.numberOfRows, s.numberOfColumns);
        if (job.selectedOnly) {
            s.selectionRect = m.greatSeclectionRect();
            selection = m.selectionSnapshot();
        }
    }
    std::string why;
    const std::optional<TLStillExportLayout> layout = TLStillExportLayout::make(s, &why);
    if (!layout) return refuse(why);
    if (!stillExportSizeIsWritable(job.format, *layout, &why)) return refuse(why);
    uint8_t borderRGB[3], gridRGB[3];
    colourBytes(m.borderColor(), borderRGB);
    colourBytes(m.gridColor(), gridRGB);
    const TLRecordArrayRef mosaic = m.mosaicData();
    const TLRecordArrayRef plan = m.planData();
    const int64_t count = mosaic ? int64_t(mosaic->size()) : 0;
    const int columns = s.numberOfColumns;

    std::unique_ptr<TLStreamedPictureOutput> picture;
    AtomicFileWriter html;
    if (job.format == kTLStillFormatHTML) {
        if (html.open(job.path)) writeStringToFile(stillExportHTMLHeader(), html);
    } else {
        picture = std::make_unique<TLStreamedPictureOutput>(job.format, job.path, layout->width(), layout->height());
        if (picture->open())
            for (const TLPixelRect& r : splitIntoRowBands(layout->borderRects(), picture->fillBandRows()))
                picture->fill(r, borderRGB);
    }
    auto outputFailed = [&] { return picture ? picture->streamFailed() || picture->errorCode() : html.failed(); };
    auto failWrite = [&] {
        const int e = picture ? (picture->errorCode() ? picture->errorCode() : picture->streamError()) : EIO;
        if (!(picture && picture->logged()))
            logLine("saveMosaicInThread: %s could not be written (%s)", job.path.c_str(), std::strerror(e));
        if (picture) picture->discard();
        html.discard();
        finish(false);
    };
    if (outputFailed()) return failWrite();

    post(notif::kProcedureExportProgressStoppedIndefinit);
    m.setStopRendering(false);

    float lastPercent = 0;
    auto progress = [&](int64_t handled) {
        const float p = float(handled) / float(count) * 100.0f;
        if (p > lastPercent + 1.0f) {
            NotificationCenter::defaultCenter().postNotificationName(notif::kProcedureExportProgressPercent,
                                                                     std::any(p));
            lastPercent = p;
        }
    };
    auto collect = [&](TileSource& t) {
        t.R = t.k / columns;
        t.C = t.k % columns;
        t.exported = layout->containsCell(t.R, t.C) &&
                     (!job.selectedOnly || (size_t(t.k) < selection.size() && selection[size_t(t.k)]));
        if (!t.exported) return;
        t.rect = layout->tileRect(t.R, t.C);
        const TLPicLibRec* cell = recordAt(mosaic, t.k);
        const TLPicLibRec* planCell = recordAt(plan, t.k);
        if (!cell) {
            t.exported = false;
            return;
        }
        t.thumb = cell->thumbPicField();
        t.jpeg = cell->jpegData();
        t.picName = cell->picName();
        if (planCell) {
            cell->meanColorBytes(t.mosaicMean);
            planCell->meanColorBytes(t.planMean);
            t.haveMeans = true;
            t.planThumb = planCell->thumbPicField();
            t.planJpeg = planCell->jpegData();
        }
    };

    bool stopped = false;
    bool tileFailed = false;
    if (job.format == kTLStillFormatHTML) {
        // Row by row from the top row, each from its leftmost cell.
        int64_t handled = 0;
        int lastRow = -1;
        for (int R = s.numberOfRows - 1; R >= 0 && !stopped; --R) {
            for (int C = 0; C < columns; ++C) {
                TileSource t;
                t.k = R * columns + C;
                if (t.k >= count) continue;
                progress(handled++);
                if (m.stopRendering()) {
                    stopped = true;
                    break;
                }
                {
                    auto lock = m.lockCells();
                    collect(t);
                }
                if (!t.exported) continue;
                if (lastRow != -1 && lastRow != R) writeStringToFile("</tr><tr align=center>\n", html);
                lastRow = R;
                writeStringToFile(htmlCell(t.picName), html);
            }
        }
    } else {
        const TLPixelRect first = layout->tileRect(0, 0);
        const size_t tileBytes = size_t(first.width + 2) * size_t(first.height + 2) * 4;
        // A row of tiles; rows of small tiles together (up to about 1024 tiles in 8 MB), so that
        // one parallel loop has enough work to pay for its start; within the batch's memory.
        const int64_t rowBytes = int64_t(tileBytes) * std::max(columns, 1);
        const int64_t rows = std::max<int64_t>(1, std::min<int64_t>(1024 / std::max(columns, 1), (int64_t(8) << 20) / rowBytes));
        const int64_t batch =
            std::max<int64_t>(1, std::min<int64_t>(rows * columns, int64_t(kTileBatchBytes / tileBytes)));
        // Two batches take turns: while one is prepared, the other, prepared and checked, is written by
        // one task of the same loop, so the stream's writes overlap the tiles' scaling.
        struct Batch {
            std::vector<TileSource> tiles;
            std::vector<TileRun> runs;
            std::vector<uint8_t> blocks;
            bool toWrite = false;
        };
        Batch batches[2];
        auto writeBatch = [&](Batch& b) {
            if (b.toWrite) writeTileRuns(*picture, b.tiles, b.runs);
            b.toWrite = false;
        };
        for (int64_t start = 0, turn = 0; start < count && !stopped && !tileFailed && !outputFailed();
             start += batch, turn ^= 1) {
            Batch& b = batches[turn];
            Batch& previous = batches[turn ^ 1];
            const int64_t n = std::min(batch, count - start);
            b.tiles.assign(size_t(n), TileSource{});
            {
                auto lock = m.lockCells();
                for (int64_t i = 0; i < n; ++i) {
                    b.tiles[size_t(i)].k = int(start + i);
                    collect(b.tiles[size_t(i)]);
                }
            }
            if (!makeTileRuns(b.tiles, b.runs, b.blocks)) {
                tileFailed = true;
                break;
            }
            // Each tile is scaled and copied into its run on some thread; the runs do not overlap. Index
            // 0, which the loop starts first, writes the previous batch.
            const size_t extra = previous.toWrite ? 1 : 0;
            parallelFor(0, size_t(n) + extra, 1, [&](size_t begin, size_t end) {
                for (size_t i = begin; i < end; ++i) {
                    if (i < extra) {
                        writeBatch(previous);
                        continue;
                    }
                    TileSource& t = b.tiles[i - extra];
                    if (t.exported && !m.stopRendering()) {
                        prepareTile(t, job, *layout);
                        composeTile(t, b.runs);
                    }
                }
            });
            for (int64_t i = 0; i < n && !stopped && !tileFailed; ++i) {
                progress(start + i);
                if (m.stopRendering()) stopped = true;
                else if (b.tiles[size_t(i)].failed) tileFailed = true;
            }
            b.toWrite = !stopped && !tileFailed;
        }
        for (Batch& b : batches)
            if (!stopped && !tileFailed) writeBatch(b);
    }

    post(notif::kProcedureExportProgressStartedIndefinit);
    if (tileFailed) return refuse("a tile could not be made");
    if (picture && !stopped)
        for (const TLPixelRect& r : splitIntoRowBands(layout->gridLineRects(), picture->fillBandRows())) {
            if (m.stopRendering()) {
                stopped = true;
                break;
            }
            if (!picture->fill(r, gridRGB)) break;
        }
    if (stopped) {
        logLine("saveMosaicInThread: stopped; %s not written", job.path.c_str());
        if (picture) picture->discard();
        html.discard();
        finish(false);
        return;
    }
    if (html.isOpen()) {
        writeStringToFile(stillExportHTMLFooter(), html);
        if (!html.commit()) return failWrite();
        finish(true);
        return;
    }
    if (outputFailed()) return failWrite();
    if (!picture->commit(job.jpegQuality, &m.stopRenderingFlag())) {
        if (m.stopRendering()) {
            logLine("saveMosaicInThread: stopped; %s not written", job.path.c_str());
            finish(false);
            return;
        }
        return failWrite();
    }
    finish(true);
}

} // namespace

bool TLMatrix::saveMosaicToFile(const std::string& path, int type, int width, int height, bool selected) {
    setOutputWidth(width);
    setOutputHeight(height);
    setOutputFormat(type);
    setOutputSelectedOnly(selected);
    return worker_.start([this, path] { saveMosaicInThread(path); });
}

void TLMatrix::saveMosaicInThread(const std::string& path) {
    StillExportJob job;
    job.path = path;
    job.format = outputFormat();
    job.selectedOnly = outputSelectedOnly();
    job.captions = addRowColCaptions();
    job.jpegQuality = 0.9;
    job.enhanced = mosaicViewMode() == 2;
    job.colorCorrection = colorCorrection();
    job.colorBlending = colorBlending();
    writeStillMosaic(*this, job);
}

void TLMatrix::saveMosaicToJPEGInThread(const std::string& path) {
    StillExportJob job;
    job.path = path;
    job.format = kTLStillFormatJPEG;
    job.jpegQuality = -1;  // the encoder's default
    job.enhanced = mosaicViewMode() == 2;
    job.colorCorrection = colorCorrection();
    job.colorBlending = colorBlending();
    writeStillMosaic(*this, job);
}

} // namespace tl
