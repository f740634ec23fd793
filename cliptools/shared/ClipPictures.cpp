/*
 * Tries the quick JPEG reader first and falls back to the general image reader for other files.
 */
#include "cliptools/shared/ClipPictures.h"

#include "engine/TLFunctions.h"
#include "engine/clips/EpegWrapper.h"
#include "epeg/Epeg.h"

namespace tl {

PicturePtr loadCoverPicture(const std::string& path, int box) {
    int realWidth = -1, realHeight = -1;
    PicturePtr p = EpegWrapper::imageWithPath(path, Size{double(box), double(box)}, &realWidth, &realHeight);
    // Once both sizes are set the JPEG reader's answer stands, even a null one, and the file is
    // not read again.
    if (realWidth >= 0 && realHeight >= 0) return p;
    return ensureARGBImage(openImageFile(path));
}

void pictureFileSize(const std::string& path, int& width, int& height) {
    width = height = 0;
    if (Epeg_Image* im = epeg_file_open(path.c_str())) {
        epeg_size_get(im, &width, &height);
        epeg_close(im);
        return;
    }
    if (auto rep = openImageFile(path)) {
        width = rep->pixelsWide;
        height = rep->pixelsHigh;
    }
}

} // namespace tl
