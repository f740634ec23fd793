#pragma once
// Whole-buffer ARGB8888 operations, written for speed: row loops the compiler vectorises,
// threads for large images. Return codes follow the vector-library convention: 0 success.
#include <cstdint>

#include "platform/graphics/Picture.h"

namespace tl {

enum : long {
    kImageNoError = 0,
    kImageInvalidParameter = -21773,
    kImageBufferSizeMismatch = -21766,
    kImageMemoryAllocationError = -21771,
};

enum class ScaleQuality {
    Default,  // Lanczos-3
    High,     // Lanczos-5 for the calls that ask for the better filter
};

// Separable resampling of src into dst (both ARGB8888, all four channels treated alike).
// Edges clamp; downscaling widens the kernel so every source pixel contributes.
long scaleARGB8888(const ImageBuffer& src, const ImageBuffer& dst, ScaleQuality quality = ScaleQuality::Default);

// dst[i] = src[permuteMap[i]] for each of the four bytes of a pixel. src and dst may be the same buffer.
long permuteChannelsARGB8888(const ImageBuffer& src, const ImageBuffer& dst, const uint8_t permuteMap[4]);

// Sets the channels named in copyMask (bit 3 = byte 0 alpha, bit 2 = red, bit 1 = green, bit 0 = blue)
// to scalar. src and dst may be the same buffer.
long overwriteChannelsWithScalarARGB8888(uint8_t scalar, const ImageBuffer& src, const ImageBuffer& dst,
                                         uint8_t copyMask);

// Non-premultiplied alpha compositing: top over bottom into dest (dest may be bottom).
long alphaBlendARGB8888(const ImageBuffer& top, const ImageBuffer& bottom, const ImageBuffer& dest);

// Premultiplied blend with an extra constant alpha c:
// result = top * c / 255 + bottom * (1 - topAlpha * c / 255^2). dest may be bottom.
long premultipliedConstAlphaBlendARGB8888(const ImageBuffer& top, uint8_t constAlpha, const ImageBuffer& bottom,
                                          const ImageBuffer& dest);

// Maps each channel through its 256-entry table; a null table leaves that channel unchanged.
long tableLookUpARGB8888(const ImageBuffer& src, const ImageBuffer& dst, const uint8_t* alphaTable,
                         const uint8_t* redTable, const uint8_t* greenTable, const uint8_t* blueTable);

} // namespace tl
