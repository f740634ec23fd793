#pragma once
// The one conversion of our ARGB8888 pictures (alpha first, rows top to bottom) to the screen's
// image format, at the widget boundary.
#include <QImage>

#include "platform/graphics/Picture.h"

namespace tl {

// A picture without the alpha mark becomes opaque RGB32; with it, premultiplied ARGB32 (the
// formats Qt draws fastest). A null image for an empty picture.
QImage imageFromPicture(const Picture& picture);
// The other way, for pictures dropped on a view: nullptr for a null image or one whose size is
// not sane. The alpha mark follows the image's alpha channel.
PicturePtr pictureFromImage(const QImage& image);

} // namespace tl
