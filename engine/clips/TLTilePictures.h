#pragma once
// Tile pictures cut from still pictures, clip frames and movie frames at the tile's aspect ratio.
// The library makers give the small tile a library record is made from; makeRectForLibrary gives
// the same cut in the source's own pixels (the record's picRect); the output makers cut that place
// again at exactly the size a tile has in a video frame. No state; any thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include "engine/TLPicLibRec.h"
#include "platform/foundation/TimePair.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Picture.h"

namespace tl {

class MovieFile;
struct ClipInfo;

// Where the cut lies in the picture.
enum TLCropLayout : int {
    kCropTopLeft = 0,
    kCropTopCentre = 1,
    kCropTopRight = 2,
    kCropMiddleLeft = 3,
    kCropCentre = 4,
    kCropMiddleRight = 5,
    kCropBottomLeft = 6,
    kCropBottomCentre = 7,
    kCropBottomRight = 8,
    kCropOrigin = 9,      // so is any code outside 0..10
    kCropInnerArea = 10,  // the whole inner area, squeezed to the tile
};

// The tile (w x h), the box it is cut from (the tile enlarged so it spans 100 - margin percent of
// it) and the insets of the tile in the box.
struct TileGeometry {
    int width = 0, height = 0;
    long boxW = 0, boxH = 0;
    long padX = 0, padY = 0;
    bool valid = false;  // false for non-positive ratios or width, or a margin outside 0 <= m < 100
};
TileGeometry tileGeometry(int ratioX, int ratioY, int tileWidth, float marginPercent);

// Top-left of the w x h window of a layout (0..9) in an iW x iH picture, y from the top.
Point cropLayoutOrigin(int layout, const TileGeometry& g, long iW, long iH);

// Cuts the tile of `layout` from a picture that covers the geometry's box: w x h, or nullptr.
PicturePtr cutLibraryTile(const Picture& source, const TileGeometry& g, int layout);

// The cut of a layout in a W x H picture, origin from the top, in the picture's own pixels.
Rect makeRectForLibrary(Rect* rect, int ratioX, int ratioY, int layout, double picWidth, double picHeight,
                        float marginPercent);

PicturePtr makePicForLibrary(const std::string& path, int ratioX, int ratioY, int tileWidth, int layout,
                             int* realWidth, int* realHeight, float marginPercent);
PicturePtr makeVideoFrameForLibraryFromTLClip(const std::string& clipPath, int ratioX, int ratioY, int tileWidth,
                                              int layout, const TimePair& time, int* realWidth, int* realHeight,
                                              float marginPercent);
PicturePtr makeVideoFrameForLibraryFromQTMovie(MovieFile* movie, int ratioX, int ratioY, int tileWidth, int layout,
                                               const TimePair& time, int* realWidth, int* realHeight,
                                               float marginPercent);

// The source pictures decoded for one exported frame, each once however many cells show it (a
// clip frame at one size). Safe to use from several threads; lives as long as the frame.
class TLDecodedSources {
public:
    // The picture of source at width x height: decode() runs once per key, and every caller,
    // also one that came while it ran, gets its answer (perhaps nullptr).
    PictureRef get(const std::string& source, long width, long height, const std::function<PictureRef()>& decode);

    // What a record's picture name is, looked up once per name: hundreds of cells of a frame show
    // the same few clips.
    struct Origin {
        bool regularFile = false;            // a still picture
        std::shared_ptr<const ClipInfo> clip;  // else the clip package's info, when it reads
    };
    const Origin& origin(const std::string& name);

private:
    struct Entry {
        std::once_flag once;
        PictureRef picture;
    };
    struct OriginEntry {
        std::once_flag once;
        Origin origin;
    };
    std::mutex mutex_;
    std::map<std::tuple<std::string, long, long>, std::shared_ptr<Entry>> entries_;
    std::map<std::string, std::shared_ptr<OriginEntry>> origins_;
};

// Output tile of a still picture or clip tile: exactly width x height, or nullptr. offsetSeconds
// moves a clip tile by offset x frame rate frames. With sources, cells of one frame share their
// decoded source pictures.
PicturePtr makeHiresTLClipPict(const TLPicLibRec& record, int width, int height, bool useThumbnail,
                               double offsetSeconds, TLDecodedSources* sources = nullptr);
// Output tile of a movie tile; offsetSeconds moves the frame time by that many seconds.
PicturePtr makeHiresVideoFrame(const TLPicLibRec& record, int width, int height, bool useThumbnail,
                               double offsetSeconds);

} // namespace tl
