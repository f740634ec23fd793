#include "cliptools/shared/ClipPictures.h"

#include <QImage>

#include "engine/TLFunctions.h"
#include "engine/clips/EpegWrapper.h"
#include "epeg/Epeg.h"

namespace tl {

PicturePtr loadCoverPicture(const std::string& path, int box) {
    int realWidth = -1, realHeight = -1;
    PicturePtr p = EpegWrapper::imageWithPath(path, Size{double(box), double(box)}, &realWidth, &realHeight);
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

QImage qimageFromPicture(const Picture& picture) {
    QImage img(picture.width(), picture.height(), QImage::Format_RGBA8888);
    if (img.isNull()) return img;
    for (int y = 0; y < picture.height(); ++y) {
        const uint8_t* s = picture.row(y);
        uint8_t* d = img.scanLine(y);
        for (int x = 0; x < picture.width(); ++x, s += 4, d += 4) {
            d[0] = s[1];
            d[1] = s[2];
            d[2] = s[3];
            d[3] = picture.hasAlpha() ? s[0] : 255;
        }
    }
    return img;
}

} // namespace tl
