#pragma once
// Pictures as the clip tools load them: a frame scaled to cover a box, and a picture file's size.
#include <string>

#include "platform/graphics/Picture.h"

namespace tl {

// The JPEG at path covering box × box (EpegWrapper); any other picture file at full size.
// nullptr when it cannot be read.
PicturePtr loadCoverPicture(const std::string& path, int box);

// The pixel size stored in a picture file, a JPEG read by its header alone (0 × 0 when it cannot
// be read).
void pictureFileSize(const std::string& path, int& width, int& height);

} // namespace tl
