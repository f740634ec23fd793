#pragma once
// Streamed large-document picture (signature "8BPS", version 2): one flattened RGB image, no layers,
// no profile and no resources, written like the TIFF and RAW streams. The 44-byte big-endian header is
// followed by three planes (red, green, blue) of W x H bytes, rows top first; offsets are 64-bit.
#include <cstdint>

#include "engine/writers/QDStream.h"
#include "platform/graphics/Picture.h"

namespace tl {

// The format's own limit on a side.
inline constexpr int64_t kStreamPSBMaxSide = 300000;
// 44 + 3 x W x H, or 0 when W or H is out of range.
uint64_t streamPSBFileSize(int64_t W, int64_t H);

// The resolution arguments are taken for symmetry with the TIFF stream and not written.
bool createStreamPSB(QDStream& stream, int64_t W, int64_t H, uint32_t resolution, uint16_t resolutionUnit);
bool fillStreamPSB(QDStream& stream, int64_t W, int64_t H, int64_t x, int64_t y, int64_t w, int64_t h, uint8_t red,
                   uint8_t green, uint8_t blue);
bool drawStreamPSB(QDStream& stream, int64_t W, int64_t H, int64_t x, int64_t y, const Picture& bitmap);
// A w x h block of interleaved RGB pixels (rows rowBytes apart) with its top-left corner at (x, y).
bool drawStreamPSBRGB(QDStream& stream, int64_t W, int64_t H, int64_t x, int64_t y, int64_t w, int64_t h,
                      const uint8_t* rgb, size_t rowBytes);

} // namespace tl
