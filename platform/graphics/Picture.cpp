/*
 * Allocates zero-filled pixel storage; the constructor clamps negative sides to zero, while make
 * checks the size first and returns null on refusal.
 */
#include "platform/graphics/Picture.h"

namespace tl {

Picture::Picture(int width, int height)
    : width_(width > 0 ? width : 0),
      height_(height > 0 ? height : 0),
      rowBytes_(size_t(width_) * 4),
      pixels_(size_t(width_) * size_t(height_) * 4, 0) {}

std::shared_ptr<Picture> Picture::make(int width, int height) {
    if (!sizeIsSane(width, height)) return nullptr;
    return std::make_shared<Picture>(width, height);
}

} // namespace tl
