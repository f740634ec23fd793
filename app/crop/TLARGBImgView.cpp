/*
 * Shows one picture stretched over the whole widget and, while editing is on, takes files or
 * images dropped on it. Bitmaps, dropped files and dropped image data all end in the virtual
 * setImage, so an override sees each of them. From there the picture goes to the model, and
 * painting reads it back.
 */
#include "app/crop/TLARGBImgView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>

#include "engine/TLFunctions.h"
#include "platform/qt/QtPicture.h"

TLARGBImgView::TLARGBImgView(QWidget* parent) : TLARGBImgView(std::make_unique<tl::ARGBImageModel>(), parent) {}

// The model must not be null, since the other methods use it without a check.
TLARGBImgView::TLARGBImgView(std::unique_ptr<tl::ARGBImageModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {}

TLARGBImgView::~TLARGBImgView() = default;

void TLARGBImgView::setImage(tl::PictureRef image) {
    model_->setImage(std::move(image));
    update();
}

void TLARGBImgView::setImageFromBitmap(const tl::BitmapRepRef& rep) {
    setImage(tl::ensureARGBImage(rep));
}

void TLARGBImgView::setEditable(bool editable) {
    editable_ = editable;
    setAcceptDrops(editable);
}

void TLARGBImgView::paintImage(QPainter& painter, const QRect& dirty) {
    const auto& picture = model_->image();
    if (!picture || picture->isEmpty()) return;
    if (cachedFor_ != picture.get()) {
        cached_ = tl::imageFromPicture(*picture);
        cachedFor_ = picture.get();
    }
    // The scales turn view units into image pixels: a 200 x 100 image in a 100 x 100 view gives sx
    // 2 and sy 1, so a dirty strip at x 10, 20 wide, reads 40 pixels from x 20.
    const QRectF target(rect());
    // Only the exposed part of the image is drawn.
    const double sx = cached_.width() / target.width(), sy = cached_.height() / target.height();
    const QRectF part = QRectF(dirty) & target;
    painter.drawImage(part, cached_, QRectF(part.x() * sx, part.y() * sy, part.width() * sx, part.height() * sy));
}

void TLARGBImgView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    paintImage(painter, event->rect());
}

void TLARGBImgView::dragEnterEvent(QDragEnterEvent* event) {
    const QMimeData* mime = event->mimeData();
    if (editable_ && mime && (mime->hasUrls() || mime->hasImage())) event->acceptProposedAction();
}

// Name and picture change only after the decode succeeds, so a failed file leaves the view as it
// was.
bool TLARGBImgView::acceptDroppedFile(const std::string& path) {
    auto picture = tl::ensureARGBImage(tl::openImageFile(path));
    if (!picture) return false;
    // Named before it is set, so that the loading notice already sees where it came from.
    model_->setImageName(path);
    setImage(std::move(picture));
    return true;
}

void TLARGBImgView::dropEvent(QDropEvent* event) {
    const QMimeData* mime = event->mimeData();
    if (!editable_ || !mime) return;
    if (mime->hasUrls()) {
        // The first file of the list names the image; other kinds of address are not opened.
        const auto urls = mime->urls();
        // A local file settles the drop even when it cannot be opened; an empty list or a remote
        // address falls through to the image data.
        if (!urls.isEmpty() && urls.first().isLocalFile()) {
            if (acceptDroppedFile(urls.first().toLocalFile().toStdString())) event->acceptProposedAction();
            return;
        }
    }
    if (mime->hasImage()) {
        auto picture = tl::pictureFromImage(qvariant_cast<QImage>(mime->imageData()));
        if (!picture) return;
        model_->setImageName(std::nullopt);  // a drop without a file name
        setImage(std::move(picture));
        event->acceptProposedAction();
    }
}
