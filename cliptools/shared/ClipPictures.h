#pragma once
// Pictures as the clip tools load and save them: a frame scaled to cover a box (JPEG at reduced
// size, any other picture at full size), a JPEG written atomically, and the one conversion to a
// QImage at the widget boundary.
#include <string>

#include "platform/graphics/Picture.h"

class QImage;

namespace tl {

// The JPEG at path decoded at the smallest size that covers box × box with its aspect kept; any
// other picture file at full size. nullptr (and a log line) when it cannot be read.
PicturePtr loadCoverPicture(const std::string& path, int box);
// JPEG at quality 0..1, written atomically; false when anything failed.
bool saveJpegPicture(const Picture& picture, const std::string& path, double quality);

QImage qimageFromPicture(const Picture& picture);

} // namespace tl
