#pragma once
// The one pixel layout of the system: 8-bit ARGB (alpha first), rows top to bottom.
// A picture shared as PictureRef never changes after it is made, so a draw can hold
// one while a worker replaces it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tl {

// A non-owning view of ARGB8888 pixels, like a vector-library buffer.
struct ImageBuffer {
    uint8_t* data = nullptr;
    size_t height = 0;
    size_t width = 0;
    size_t rowBytes = 0;
};

class Picture {
public:
    Picture() = default;
    // Zero-filled pixels of width x height; rows of width * 4 bytes.
    Picture(int width, int height);

    // nullptr when width or height is not positive or the size passes the sane cap.
    static std::shared_ptr<Picture> make(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    size_t rowBytes() const { return rowBytes_; }
    bool isEmpty() const { return width_ <= 0 || height_ <= 0; }

    // The "has alpha for drawing" mark; the alpha bytes are kept either way.
    bool hasAlpha() const { return hasAlpha_; }
    void setAlpha(bool a) { hasAlpha_ = a; }

    uint8_t* data() { return pixels_.data(); }
    const uint8_t* data() const { return pixels_.data(); }
    uint8_t* row(int y) { return pixels_.data() + size_t(y) * rowBytes_; }
    const uint8_t* row(int y) const { return pixels_.data() + size_t(y) * rowBytes_; }
    size_t byteCount() const { return pixels_.size(); }

    ImageBuffer buffer() { return ImageBuffer{pixels_.data(), size_t(height_), size_t(width_), rowBytes_}; }
    // The vector operations take non-const buffers; sources are only read.
    ImageBuffer buffer() const {
        return ImageBuffer{const_cast<uint8_t*>(pixels_.data()), size_t(height_), size_t(width_), rowBytes_};
    }

    std::shared_ptr<Picture> clone() const { return std::make_shared<Picture>(*this); }

    // Largest picture any decoder or constructor makes: 2^31 bytes of pixels, 65535 a side.
    static constexpr int64_t kMaxSide = 65535;
    static constexpr int64_t kMaxBytes = int64_t(1) << 31;
    static bool sizeIsSane(int64_t width, int64_t height) {
        return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide && width * height * 4 <= kMaxBytes;
    }

private:
    int width_ = 0;
    int height_ = 0;
    size_t rowBytes_ = 0;
    bool hasAlpha_ = false;
    std::vector<uint8_t> pixels_;
};

using PicturePtr = std::shared_ptr<Picture>;
using PictureRef = std::shared_ptr<const Picture>;

} // namespace tl
