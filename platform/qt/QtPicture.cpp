/*
 * Converts pixels between the A, R, G, B byte order of Picture and Qt's packed 32-bit pixels, row
 * by row since the two may pad rows differently. Colours are multiplied by alpha on the way to the
 * screen and come back unmultiplied.
 */
#include "platform/qt/QtPicture.h"

namespace tl {

QImage imageFromPicture(const Picture& picture) {
    if (picture.isEmpty()) return {};
    const int w = picture.width(), h = picture.height();
    const bool alpha = picture.hasAlpha();
    QImage image(w, h, alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    if (image.isNull()) return {};
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = picture.row(y);
        auto* d = reinterpret_cast<QRgb*>(image.scanLine(y));
        if (alpha) {
            for (int x = 0; x < w; ++x, s += 4) {
                const unsigned a = s[0];
                // Premultiplied, rounded: (c * a + 127) / 255.
                d[x] = (a << 24) | (((s[1] * a + 127) / 255) << 16) | (((s[2] * a + 127) / 255) << 8) |
                       ((s[3] * a + 127) / 255);
            }
        } else {
            for (int x = 0; x < w; ++x, s += 4)
                d[x] = 0xff000000u | (unsigned(s[1]) << 16) | (unsigned(s[2]) << 8) | unsigned(s[3]);
        }
    }
    return image;
}

PicturePtr pictureFromImage(const QImage& image) {
    if (image.isNull() || !Picture::sizeIsSane(image.width(), image.height())) return nullptr;
    // This format is not premultiplied, so Qt undoes any premultiplication before the bytes are
    // copied.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    auto out = Picture::make(argb.width(), argb.height());
    if (!out) return nullptr;
    // The mark is read from the original image, because the converted one has an alpha channel in
    // any case.
    out->setAlpha(image.hasAlphaChannel());
    for (int y = 0; y < argb.height(); ++y) {
        const auto* s = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        uint8_t* d = out->row(y);
        for (int x = 0; x < argb.width(); ++x, d += 4) {
            d[0] = uint8_t(qAlpha(s[x]));
            d[1] = uint8_t(qRed(s[x]));
            d[2] = uint8_t(qGreen(s[x]));
            d[3] = uint8_t(qBlue(s[x]));
        }
    }
    return out;
}

} // namespace tl
