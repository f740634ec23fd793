#pragma once
// The one crossing between our ARGB pictures (alpha first, rows top down) and QImage, used only
// where a picture reaches the screen or a drop brings one in.
#include <QImage>

#include "platform/graphics/Picture.h"

namespace tl {

// A picture marked as having no alpha comes out opaque (its alpha bytes are not shown).
QImage qImageFromPicture(const Picture& picture);
// nullptr for a null image or one whose size is not sane.
PicturePtr pictureFromQImage(const QImage& image);

} // namespace tl
