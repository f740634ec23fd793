#include "platform/qt/QtPicture.h"

namespace tl {

QImage qImageFromPicture(const Picture& picture) {
    if (picture.isEmpty()) return QImage();
    const bool alpha = picture.hasAlpha();
    QImage out(picture.width(), picture.height(), alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (out.isNull()) return out;
    for (int y = 0; y < picture.height(); ++y) {
        const uint8_t* src = picture.row(y);
        auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < picture.width(); ++x, src += 4)
            dst[x] = qRgba(src[1], src[2], src[3], alpha ? src[0] : 255);
    }
    return out;
}

PicturePtr pictureFromQImage(const QImage& image) {
    if (image.isNull() || !Picture::sizeIsSane(image.width(), image.height())) return nullptr;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    auto out = Picture::make(argb.width(), argb.height());
    if (!out) return nullptr;
    out->setAlpha(image.hasAlphaChannel());
    for (int y = 0; y < argb.height(); ++y) {
        const auto* src = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        uint8_t* dst = out->row(y);
        for (int x = 0; x < argb.width(); ++x, dst += 4) {
            dst[0] = uint8_t(qAlpha(src[x]));
            dst[1] = uint8_t(qRed(src[x]));
            dst[2] = uint8_t(qGreen(src[x]));
            dst[3] = uint8_t(qBlue(src[x]));
        }
    }
    return out;
}

} // namespace tl
