#include "cliptools/shared/ClipPictures.h"

#include <QImage>

#include <cmath>
#include <cstdlib>

#include "engine/TLFunctions.h"
#include "epeg/Epeg.h"
#include "platform/foundation/AtomicFileWriter.h"
#include "platform/foundation/Log.h"
#include "platform/imageio/ImageIO.h"

namespace tl {
namespace {

PicturePtr loadJpegCover(const std::string& path, int box) {
    Epeg_Image* im = epeg_file_open(path.c_str());
    if (!im) return nullptr;
    int w = 0, h = 0;
    epeg_size_get(im, &w, &h);
    PicturePtr out;
    if (w > 0 && h > 0) {
        double scale = std::max(double(box) / w, double(box) / h);
        int tw = std::max(1, int(w * scale)), th = std::max(1, int(h * scale));
        epeg_decode_size_set(im, tw, th);
        epeg_decode_colorspace_set(im, EPEG_ARGB32);
        epeg_scaled_size_get(im, &tw, &th);
        if (const void* px = epeg_pixels_get(im, 0, 0, tw, th)) {
            out = Picture::make(tw, th);
            if (out) {
                const auto* src = static_cast<const uint8_t*>(px);
                for (int y = 0; y < th; ++y) std::copy_n(src + size_t(y) * size_t(tw) * 4, size_t(tw) * 4, out->row(y));
            }
            epeg_pixels_free(im, px);
        }
    }
    epeg_close(im);
    return out;
}

} // namespace

PicturePtr loadCoverPicture(const std::string& path, int box) {
    if (PicturePtr p = loadJpegCover(path, box)) return p;
    return ensureARGBImage(openImageFile(path));
}

bool saveJpegPicture(const Picture& picture, const std::string& path, double quality) {
    Bytes jpeg;
    if (!encodeJPEG(picture, quality, jpeg)) return false;
    return writeFileAtomically(path, jpeg.data(), jpeg.size());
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
