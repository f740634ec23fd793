#pragma once
// The one conversion of our ARGB8888 pictures (alpha first, rows top to bottom) to the screen's
// image format, at the widget boundary.
#include <QImage>

#include "platform/graphics/Picture.h"

namespace tl {

// A picture without the alpha mark becomes opaque RGB32; with it, premultiplied ARGB32 (the
// formats Qt draws fastest). A null image for an empty picture.
QImage imageFromPicture(const Picture& picture);

} // namespace tl
