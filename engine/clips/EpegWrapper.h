#pragma once
// JPEG loading at a reduced size: the decoder itself shrinks the picture (DCT scaling), so a tile
// of a few dozen pixels never costs a full decode of a camera-sized file. Files that are not JPEG
// are told apart by the real-size outputs, which stay untouched; callers then use openImageFile.
// No state: every call opens and closes its own decoder, on any thread.
#include <string>

#include "platform/graphics/Geometry.h"
#include "platform/graphics/Picture.h"

namespace tl {

class EpegWrapper {
public:
    EpegWrapper() = delete;

    // An ARGB picture that covers box (aspect ratio kept, one side equal to the box), or nullptr.
    // realWidth/realHeight receive the file's full size as soon as it opens as a JPEG.
    static PicturePtr imageWithPath(const std::string& path, Size boundingBox, int* realWidth, int* realHeight);
    static PicturePtr imageRepWithPathQD(const std::string& path, Size boundingBox, int* realWidth, int* realHeight);

    // The covering size for a W x H picture, in the loader's precisions: the width decides when the
    // picture is narrower than the box, else the height. {0, 0} for a box that is not a size.
    struct CoverSize {
        int width = 0, height = 0;
    };
    static CoverSize coverSize(int fullWidth, int fullHeight, Size boundingBox);

private:
    static PicturePtr load(const std::string& path, Size boundingBox, int* realWidth, int* realHeight, bool* logged);
};

// A thumbnail of any picture file: a JPEG covers width x height, any other file is scaled to
// exactly width x height. nullptr when the file cannot be read.
PicturePtr makeThumbPict(const std::string& path, int width, int height);

// Writes image as a JPEG of quality 0..1, atomically (the old file stays when anything fails).
bool saveNSImageToJpegFile(const Picture& image, const std::string& path, double quality);

} // namespace tl
