/*
 * Cuts tiles out of still pictures, clip frames and movie frames, both for the library and for the
 * final output. A library tile starts with tileGeometry, which gives the tile and a larger box
 * with margins; the source is loaded to that box and cutLibraryTile takes the tile out of it. An
 * output tile starts from a stored record: loadScale finds the factor between its picRect and the
 * tile, the source is loaded at that scale and the scaled rectangle is cut. Both ways end in
 * cutAndScale. The shared state is TLDecodedSources, which lets several callers use one decode and
 * one file lookup.
 */
#include "engine/clips/TLTilePictures.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "engine/TLFunctions.h"
#include "engine/clips/EpegWrapper.h"
#include "engine/clips/TLMovieFunctions.h"
#include "engine/clips/TLVideoClipFunctios.h"
#include "platform/foundation/Log.h"
#include "platform/graphics/VectorImage.h"

namespace tl {

namespace {

bool isRegularFile(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool hasJpegExtension(const std::string& path) {
    size_t dot = path.rfind('.');
    // A slash after the last dot means the dot belongs to a directory: "/a.b/c" has no extension.
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
    std::string ext = path.substr(dot + 1);
    // tolower is undefined for negative values, which a plain char holds for non-ASCII bytes,
    // hence the cast.
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext == "jpg" || ext == "jpeg";
}

// Whole pixels of a float, truncated toward zero, negative values to 0 (positions only).
long truncPos(double v) { return v > 0 ? long(v) : 0; }

// The part of (x, y, w, h) that lies in the picture, scaled to exactly outW x outH. Rectangles from
// files may point anywhere; only pixels that exist are read.
PicturePtr cutAndScale(const Picture& src, long x, long y, long w, long h, int outW, int outH,
                       ScaleQuality quality) {
    // Both edges are clamped separately, so a rectangle that sticks out loses the part outside.
    // With x = -10 and w = 50 in a picture 100 wide, columns 0 to 40 remain, and those 40 are then
    // stretched to outW. A negative w or h counts as 0 and ends in nullptr.
    long x0 = std::clamp(x, 0L, long(src.width())), y0 = std::clamp(y, 0L, long(src.height()));
    long x1 = std::clamp(x + std::max(w, 0L), 0L, long(src.width()));
    long y1 = std::clamp(y + std::max(h, 0L), 0L, long(src.height()));
    auto out = Picture::make(outW, outH);
    if (!out || x1 <= x0 || y1 <= y0) {
        logLine("EpegWrapper: unable to create image");
        return nullptr;
    }
    // A region that already has the output size is copied unchanged, without resampling. It goes
    // row by row because the source rows may be longer than the region; a pixel takes 4 bytes.
    if (x1 - x0 == outW && y1 - y0 == outH) {
        for (long r = 0; r < outH; ++r)
            std::memcpy(out->row(int(r)), src.row(int(y0 + r)) + size_t(x0) * 4, size_t(outW) * 4);
        return out;
    }
    // The region is a window into src, not a copy: it starts at the first wanted pixel and keeps
    // the row stride of the whole picture. The height comes before the width in this structure.
    // The const_cast is needed for its non-const data pointer; the scaler gets the region as its
    // source.
    ImageBuffer region{const_cast<uint8_t*>(src.row(int(y0))) + size_t(x0) * 4, size_t(y1 - y0), size_t(x1 - x0),
                       src.rowBytes()};
    long code = scaleARGB8888(region, out->buffer(), quality);
    if (code != kImageNoError) logLine("vImageScale_ARGB8888 exited with code %ld", code);
    return out;
}

// Whole pixels of a coordinate from a file, kept far from the range where a cast overflows.
long floorPixels(double v) { return long(std::floor(std::clamp(v, -1e12, 1e12))); }

// Brings a non-JPEG picture file (or one the JPEG loader could not decode) into ARGB.
PicturePtr openARGB(const std::string& path) { return ensureARGBImage(openImageFile(path)); }

// Scale to cover the box with the aspect ratio kept, in the general loader's precisions.
PicturePtr scaledToCover(const Picture& pic, const TileGeometry& g) {
    // The side that needs the larger factor decides. A 4000 x 3000 picture for a 200 x 100 box
    // compares 2 with 1.33, so the width decides, s is 0.05 and the result is 200 x 150. Callers
    // must pass a valid geometry, otherwise boxH may be 0.
    const float iw = float(pic.width()), ih = float(pic.height());
    const float s = float(g.boxW) / float(g.boxH) <= iw / ih ? float(g.boxH) / ih : float(g.boxW) / iw;
    const double w = double(iw * s), h = double(ih * s);
    // The condition is negated as a whole so that NaN, which a picture without pixels produces
    // here, is refused before the casts to int.
    if (!(w >= 1 && h >= 1 && w <= double(Picture::kMaxSide) && h <= double(Picture::kMaxSide))) return nullptr;
    return scaledNSImage(pic, int(w), int(h));
}

// The common end of the three library functions. The real size is handed out before the source is
// checked, so a caller can learn the size of a picture even when no tile comes of it.
PicturePtr finishLibraryTile(const PicturePtr& source, const TileGeometry& g, int layout, int rw, int rh,
                             int* realWidth, int* realHeight) {
    if (realWidth) *realWidth = rw;
    if (realHeight) *realHeight = rh;
    if (!source) return nullptr;
    auto tile = cutLibraryTile(*source, g, layout);
    return rw > 0 && rh > 0 ? tile : nullptr;
}

} // namespace

// The margin m is a percentage of the box, not of the tile, so the tile is what remains after
// taking it off. For 4:3, width 120 and m = 20, the tile is 120 x 90 and the box 150 x 112.5,
// rounded to 150 x 113. The pads are then 15 and 11, as the integer division drops the half.
TileGeometry tileGeometry(int ratioX, int ratioY, int tileWidth, float m) {
    TileGeometry g;
    // m must stay below 100, since the box sides are divided by 100 - m; NaN fails the test as
    // well.
    if (ratioX <= 0 || ratioY <= 0 || tileWidth <= 0 || !(m >= 0.0f && m < 100.0f)) return g;
    const float hF = float(ratioY) * (float(tileWidth) / float(ratioX));
    const float boxW = float(tileWidth) / (100.0f - m) * 100.0f;
    const float boxH = hF / (100.0f - m) * 100.0f;
    if (!(hF >= 1.0f) || !(boxW <= float(Picture::kMaxSide)) || !(boxH <= float(Picture::kMaxSide))) return g;
    g.width = tileWidth;
    g.height = int(hF);
    g.boxW = std::lround(boxW);
    g.boxH = std::lround(boxH);
    g.padX = std::max(0L, (g.boxW - g.width) / 2);
    g.padY = std::max(0L, (g.boxH - g.height) / 2);
    // Set last, so valid means that all the fields above are filled.
    g.valid = true;
    return g;
}

// Gives the top left corner of the tile inside a loaded source of iW x iH. With the 120 x 90 tile,
// pads 15 and 11 and a source of 150 x 200, the bottom right layout gives x = 150 - 15 - 120 = 15
// and y = 200 - 11 - 90 = 99.
Point cropLayoutOrigin(int layout, const TileGeometry& g, long iW, long iH) {
    const double w = g.width, h = g.height;
    const double centreX = (double(iW) - w) / 2, middleY = (double(iH) - h) / 2;
    const double right = double(iW - g.padX) - w, bottom = double(iH - g.padY) - h;
    double x = 0, y = 0;
    switch (layout) {
    case kCropTopLeft: x = g.padX, y = g.padY; break;
    case kCropTopCentre: x = centreX, y = g.padY; break;
    case kCropTopRight: x = right, y = g.padY; break;
    case kCropMiddleLeft: x = g.padX, y = middleY; break;
    case kCropCentre: x = centreX, y = middleY; break;
    case kCropMiddleRight: x = right, y = middleY; break;
    case kCropBottomLeft: x = g.padX, y = bottom; break;
    case kCropBottomCentre: x = centreX, y = bottom; break;
    case kCropBottomRight: x = right, y = bottom; break;
    default: break;
    }
    // Halves from centring are cut off, and a source smaller than the tile plus its pad gives 0
    // instead of a negative position.
    return Point{double(truncPos(x)), double(truncPos(y))};
}

PicturePtr cutLibraryTile(const Picture& source, const TileGeometry& g, int layout) {
    if (!g.valid || source.isEmpty()) return nullptr;
    const long iW = source.width(), iH = source.height();
    // This layout keeps everything inside the margins and squeezes it into the tile, so the aspect
    // ratio may change: a 150 x 200 source with pads 15 and 11 brings 120 x 178 down to 120 x 90.
    if (layout == kCropInnerArea)
        return cutAndScale(source, g.padX, g.padY, iW - 2 * g.padX, iH - 2 * g.padY, g.width, g.height,
                           ScaleQuality::High);
    Point o = cropLayoutOrigin(layout, g, iW, iH);
    // Input and output sizes are equal here, so when the source holds the whole tile, cutAndScale
    // just copies it.
    return cutAndScale(source, long(o.x), long(o.y), g.width, g.height, g.width, g.height, ScaleQuality::Default);
}

// Finds the cut in the coordinates of the full picture: the largest ratioX:ratioY rectangle that
// fits inside the margins, placed by layout. For 1:1 in 4000 x 3000 with m = 20, the inner area is
// 3200 x 2400, the margins are 400 and 300, and the cut is 2400 x 2400; centred, it starts at 800,
// 300. For unusable input the result is a default Rect, which also goes to rect when that is
// given.
Rect makeRectForLibrary(Rect* rect, int ratioX, int ratioY, int layout, double picWidth, double picHeight,
                        float m) {
    Rect r;
    const float W = float(picWidth), H = float(picHeight);
    if (ratioX > 0 && ratioY > 0 && W > 0 && H > 0 && std::isfinite(W) && std::isfinite(H) && m >= 0.0f &&
        m < 100.0f) {
        const float innerW = W / 100.0f * (100.0f - m), innerH = H / 100.0f * (100.0f - m);
        const float mX = std::max(0.0f, (W - innerW) / 2), mY = std::max(0.0f, (H - innerH) / 2);
        // k is the size of one ratio unit in pixels. A shape wider than the inner area is limited
        // by the width, any other by the height.
        const float k = float(ratioX) / float(ratioY) > innerW / innerH ? innerW / float(ratioX) : innerH / float(ratioY);
        const float rw = float(ratioX) * k, rh = float(ratioY) * k;
        float x = 0, y = 0;
        switch (layout) {
        case kCropTopLeft: x = mX, y = mY; break;
        case kCropTopCentre: x = W / 2 - rw / 2, y = mY; break;
        case kCropTopRight: x = W - rw - mX, y = mY; break;
        case kCropMiddleLeft: x = mX, y = H / 2 - rh / 2; break;
        case kCropCentre: x = W / 2 - rw / 2, y = H / 2 - rh / 2; break;
        case kCropMiddleRight: x = W - rw - mX, y = H / 2 - rh / 2; break;
        case kCropBottomLeft: x = mX, y = H - rh - mY; break;
        case kCropBottomCentre: x = W / 2 - rw / 2, y = H - rh - mY; break;
        case kCropBottomRight: x = W - rw - mX, y = H - rh - mY; break;
        default: break;
        }
        // The inner area layout ignores the ratio and returns all that lies inside the margins.
        r = layout == kCropInnerArea ? makeRect(mX, mY, innerW, innerH)
                                     : makeRect(std::max(0.0f, x), std::max(0.0f, y), rw, rh);
    } else {
        logLine("makeRectForLibrary: no cut of %d:%d in a %gx%g picture with margin %g", ratioX, ratioY, picWidth,
                picHeight, double(m));
    }
    if (rect) *rect = r;
    return r;
}

PicturePtr makePicForLibrary(const std::string& path, int ratioX, int ratioY, int tileWidth, int layout,
                             int* realWidth, int* realHeight, float marginPercent) {
    // Written before anything can fail, so -1 tells the caller that no picture size was found.
    if (realWidth) *realWidth = -1;
    if (realHeight) *realHeight = -1;
    const TileGeometry g = tileGeometry(ratioX, ratioY, tileWidth, marginPercent);
    if (!g.valid) {
        logLine("makePicForLibrary: no tile of %d:%d, width %d, margin %g", ratioX, ratioY, tileWidth,
                double(marginPercent));
        return nullptr;
    }
    int rw = -1, rh = -1;
    PicturePtr source = EpegWrapper::imageWithPath(path, Size{double(g.boxW), double(g.boxH)}, &rw, &rh);
    // The general loader also takes over when a file opened as a JPEG but gave no picture. The
    // size from the JPEG header is then dropped, and the caller gets the one the general loader
    // found, or -1.
    if (!source || rw < 0 || rh < 0) {
        source = nullptr;
        rw = rh = -1;
        if (auto argb = openARGB(path)) {
            rw = argb->width(), rh = argb->height();
            source = scaledToCover(*argb, g);
        }
    }
    return finishLibraryTile(source, g, layout, rw, rh, realWidth, realHeight);
}

PicturePtr makeVideoFrameForLibraryFromTLClip(const std::string& clipPath, int ratioX, int ratioY, int tileWidth,
                                              int layout, const TimePair& time, int* realWidth, int* realHeight,
                                              float marginPercent) {
    if (realWidth) *realWidth = -1;
    if (realHeight) *realHeight = -1;
    const TileGeometry g = tileGeometry(ratioX, ratioY, tileWidth, marginPercent);
    auto info = readClipInfo(clipPath);
    if (!g.valid || !info) return nullptr;
    const int64_t k = clipFrameNumber(time.timeValue, info->timeValue);
    // Frame numbers start at 1; 0 or less means there is no frame for this time.
    if (k <= 0) return nullptr;
    const std::string path = clipFramePath(clipPath, info->seedName, k);
    int rw = -1, rh = -1;
    PicturePtr source = EpegWrapper::imageWithPath(path, Size{double(g.boxW), double(g.boxH)}, &rw, &rh);
    // Only a frame that did not open as a JPEG goes to the general loader, which brings it to
    // exactly the box. A JPEG that opened without giving a picture keeps its real size for the
    // caller, but yields no tile.
    if (rw < 0 || rh < 0) {
        if (auto argb = openARGB(path)) {
            rw = argb->width(), rh = argb->height();
            source = scaledNSImage(*argb, int(g.boxW), int(g.boxH));
        }
    }
    return finishLibraryTile(source, g, layout, rw, rh, realWidth, realHeight);
}

PicturePtr makeVideoFrameForLibraryFromQTMovie(MovieFile* movie, int ratioX, int ratioY, int tileWidth, int layout,
                                               const TimePair& time, int* realWidth, int* realHeight,
                                               float marginPercent) {
    if (realWidth) *realWidth = -1;
    if (realHeight) *realHeight = -1;
    const TileGeometry g = tileGeometry(ratioX, ratioY, tileWidth, marginPercent);
    if (!g.valid) return nullptr;
    int nw = 0, nh = 0;
    // A null movie is allowed: it gives no frame, and the outputs stay at -1.
    auto frame = frameFromQTMovieAtTime(movie, &nw, &nh, time);
    if (!frame) return nullptr;
    // The reported size is that of the frame itself, not the natural size in nw and nh.
    return finishLibraryTile(scaledToCover(*frame, g), g, layout, frame->width(), frame->height(), realWidth,
                             realHeight);
}

namespace hires {

// The most pixels an output tile's source is loaded at: 128 MB of ARGB.
constexpr double kMaxHiresLoadPixels = 32.0 * 1024 * 1024;

// The factor that brings the record's picRect to the output tile, and the size the source is
// loaded at; false for rectangles and sizes that cannot come from a real cut.
bool loadScale(const TLPicLibRec& record, int width, int height, double* f, long* LW, long* LH) {
    const Rect pr = record.picRect();
    const Size ps = record.picSize();
    if (width <= 0 || height <= 0 || !(pr.size.width > 0) || !(pr.size.height > 0) || !(ps.width > 0) ||
        !(ps.height > 0) || !std::isfinite(pr.size.width) || !std::isfinite(pr.size.height) ||
        !std::isfinite(ps.width) || !std::isfinite(ps.height) || !std::isfinite(pr.origin.x) ||
        !std::isfinite(pr.origin.y)) {
        logLine("Output tile: unusable picture rectangle of %s", record.picName().c_str());
        return false;
    }
    // The larger factor makes the scaled cut fill the tile both ways. A 2400 x 2400 picRect in a
    // 4000 x 3000 picture for a 600 x 600 tile gives 0.25, so the source loads at 1000 x 750.
    const double qw = double(width) / pr.size.width, qh = double(height) / pr.size.height;
    *f = float(qw) > float(qh) ? qw : qh;  // compared as the stored tiles were made
    double lw = std::round(ps.width * *f), lh = std::round(ps.height * *f);
    if (lw * lh > kMaxHiresLoadPixels) {
        // A tiny picRect in a large picSize (a damaged record) would load a picture of gigabytes;
        // past the cap the source is loaded smaller and the cut scaled up instead.
        *f *= std::sqrt(kMaxHiresLoadPixels / (lw * lh));
        // Rounded down, so the product stays under the cap. A 10 x 10 picRect in 4000 x 3000 for a
        // 600 x 600 tile asks for a factor of 60; the cap brings it to about 1.67 and the load to
        // 6688 x 5016, and a cut of 16 x 16 is scaled up.
        lw = std::floor(ps.width * *f), lh = std::floor(ps.height * *f);
    }
    // The cut must also keep at least one pixel each way at this factor, or cutAndScale would have
    // nothing to read.
    if (!(lw >= 1 && lh >= 1 && pr.size.width * *f >= 1 && pr.size.height * *f >= 1 &&
          lw <= double(Picture::kMaxSide) && lh <= double(Picture::kMaxSide) &&
          Picture::sizeIsSane(int64_t(lw), int64_t(lh)))) {
        logLine("Output tile: %s would load at %gx%g", record.picName().c_str(), lw, lh);
        return false;
    }
    *LW = long(lw), *LH = long(lh);
    return true;
}

PicturePtr thumbnail(const TLPicLibRec& record, int width, int height) {
    auto thumb = record.thumbPic();
    return thumb ? scaledNSImage(*thumb, width, height) : nullptr;
}

} // namespace hires

// Decodes each source once per load size, however many threads ask. The mutex covers just the map
// lookup; the decode runs outside it, so other sources are not held up, while callers with the
// same key wait in call_once. A null picture is remembered like any other result and is not tried
// again.
PictureRef TLDecodedSources::get(const std::string& source, long width, long height,
                                 const std::function<PictureRef()>& decode) {
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto& slot = entries_[std::make_tuple(source, width, height)];
        if (!slot) slot = std::make_shared<Entry>();
        entry = slot;
    }
    std::call_once(entry->once, [&] { entry->picture = decode(); });
    return entry->picture;
}

namespace {
// A still picture, or a clip package whose info reads; a missing still with a JPEG name is neither.
TLDecodedSources::Origin lookUpOrigin(const std::string& name) {
    TLDecodedSources::Origin o;
    o.regularFile = isRegularFile(name);
    if (!o.regularFile && !hasJpegExtension(name))
        if (auto info = readClipInfo(name)) o.clip = std::make_shared<const ClipInfo>(std::move(*info));
    return o;
}
} // namespace

// Works like get, but returns a reference into the entry. It stays valid after the local pointer
// is gone because origins_ owns the entry too, so an entry must not be removed while a caller
// still uses its origin.
const TLDecodedSources::Origin& TLDecodedSources::origin(const std::string& name) {
    std::shared_ptr<OriginEntry> entry;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto& slot = origins_[name];
        if (!slot) slot = std::make_shared<OriginEntry>();
        entry = slot;
    }
    std::call_once(entry->once, [&] { entry->origin = lookUpOrigin(name); });
    return entry->origin;
}

PicturePtr makeHiresTLClipPict(const TLPicLibRec& record, int width, int height, bool useThumbnail,
                               double offsetSeconds, TLDecodedSources* sources) {
    if (useThumbnail) return hires::thumbnail(record, width, height);
    const TimePair ft = record.frameTime();
    // The offset is turned into units of the time scale: 0.5 s at 600 units per second on top of
    // 1200 gives 1500.
    const float tf = float(offsetSeconds) * float(ft.timeScale) + float(ft.timeValue);
    // A value that would not fit in 64 bits, or is not finite, becomes time 0, as lround has no
    // defined result for it.
    const int64_t t = std::isfinite(tf) && std::fabs(tf) < 9e18f ? int64_t(std::lround(double(tf))) : 0;

    const std::string& name = record.picName();
    // Without a shared cache the lookup is kept in this local, which must live as long as the
    // reference below.
    const TLDecodedSources::Origin looked = sources ? TLDecodedSources::Origin() : lookUpOrigin(name);
    const TLDecodedSources::Origin& origin = sources ? sources->origin(name) : looked;
    std::string source;
    if (origin.regularFile) {
        // A still picture: a JPEG, or a custom tile in another format that the general loader reads.
        source = name;
    } else if (hasJpegExtension(name)) {
        // A JPEG that is no longer on disk is replaced by the thumbnail stored in the record.
        return hires::thumbnail(record, width, height);
    } else {
        const std::shared_ptr<const ClipInfo>& info = origin.clip;
        if (!info) return nullptr;
        const int64_t k = clipFrameNumber(t, info->timeValue);
        if (k <= 0) return nullptr;
        source = clipFramePath(name, info->seedName, k);
    }

    double f = 0;
    long LW = 0, LH = 0;
    if (!hires::loadScale(record, width, height, &f, &LW, &LH)) return nullptr;
    // The captures by reference are sound because get runs the function before it returns, if it
    // runs it at all.
    auto decode = [&]() -> PictureRef {
        int rw = -1, rh = -1;
        PicturePtr pic = EpegWrapper::imageWithPath(source, Size{double(LW), double(LH)}, &rw, &rh);
        if (rw < 0 || rh < 0) {
            auto argb = openARGB(source);
            pic = argb ? scaledNSImage(*argb, int(LW), int(LH)) : nullptr;
        }
        return pic;
    };
    // The key is the file and the load size, not the rectangle, so records that cut different
    // parts of one picture at the same scale share a decode.
    const PictureRef pic = sources ? sources->get(source, LW, LH, decode) : decode();
    if (!pic) return nullptr;
    const Rect pr = record.picRect();
    return cutAndScale(*pic, floorPixels(pr.origin.x * f), floorPixels(pr.origin.y * f),
                       floorPixels(pr.size.width * f), floorPixels(pr.size.height * f), width, height,
                       ScaleQuality::Default);
}

PicturePtr makeHiresVideoFrame(const TLPicLibRec& record, int width, int height, bool useThumbnail,
                               double offsetSeconds) {
    const std::string& name = record.picName();
    if (useThumbnail || !isRegularFile(name)) return hires::thumbnail(record, width, height);
    TimePair time = record.frameTime();
    const double value = double(time.timeScale) * offsetSeconds + double(time.timeValue);
    // Unlike the clip function, which falls back to time 0, an unusable time gives no picture
    // here.
    if (!std::isfinite(value) || std::fabs(value) > 9e18) return nullptr;
    time.timeValue = int64_t(value);
    double f = 0;
    long LW = 0, LH = 0;
    // Checked before the movie is opened, so an unusable record costs no frame decode.
    if (!hires::loadScale(record, width, height, &f, &LW, &LH)) return nullptr;
    int nw = 0, nh = 0;
    auto frame = frameFromVideoFileAtTime(name, &nw, &nh, time);
    if (!frame) return nullptr;
    auto pic = scaledNSImage(*frame, int(LW), int(LH));
    if (!pic) return nullptr;
    const Rect pr = record.picRect();
    // The clamp keeps lround within the range of long. Halves go away from zero, so 10.5 becomes
    // 11, where floorPixels in the clip function gives 10.
    auto round = [](double v) { return long(std::lround(std::clamp(v, -1e12, 1e12))); };
    return cutAndScale(*pic, round(pr.origin.x * f), round(pr.origin.y * f), round(pr.size.width * f),
                       round(pr.size.height * f), width, height, ScaleQuality::High);
}

} // namespace tl
