#pragma once
// Streamed uncompressed pictures that may be far larger than memory: the file is made at its final
// size first, then rectangles are filled and tile bitmaps drawn into it in any order.
//
// TIFF: little-endian baseline RGB, 8 bits a sample; the pixel rows start at byte 32 (after the
// header and a 24-byte producer text) and the directory follows them, one strip per row. RAW: the
// pixel rows alone from byte 0, 3 bytes a pixel (red, green, blue), rows top first; W and H are kept
// by the caller. Rectangles are given by their top-left pixel and size and are clipped to the picture.
//
// Every function answers whether the stream is still sound (the stream's sticky error; see
// QDStream). Create refuses sizes the format cannot hold before it writes anything.
#include <cstdint>

#include "engine/writers/QDStream.h"
#include "platform/graphics/Picture.h"

namespace tl {

// The producer text written at byte 8 of every TIFF stream (at most 23 characters).
extern const char* const kQDStreamTIFFProducer;

// W and H are SHORT fields; offsets are unsigned LONGs, so the whole file must stay below 4 GiB.
inline constexpr int64_t kQDStreamTIFFMaxSide = 65535;
uint64_t QDStreamTIFFFileSize(int64_t W, int64_t H);
bool QDStreamTIFFSizeIsWritable(int64_t W, int64_t H);
// Bytes of a RAW stream, 0 when W x H is not positive or 3 x W x H would overflow.
uint64_t QDStreamRAWFileSize(int64_t W, int64_t H);

bool QDCreateStreamTIFF(QDStream& stream, int64_t W, int64_t H, uint32_t resolution, uint16_t resolutionUnit);
bool QDFillStreamTIFF(QDStream& stream, int64_t W, int64_t H, int64_t x, int64_t y, int64_t w, int64_t h,
                      uint8_t red, uint8_t green, uint8_t blue);
bool QDDrawStreamTIFF(QDStream& stream, int64_t W, int64_t H, int64_t x, int64_t y, const Picture& bitmap);

// A w x h block of RGB pixels (3 bytes a pixel, rows rowBytes apart) with its top-left corner at
// (x, y); a block of whole picture rows goes out as one write.
bool QDDrawStreamTIFFRGB(QDStream& stream, int64_t W, int64_t H, int64_t x, int64_t y, int64_t w, int64_t h,
                         const uint8_t* rgb, size_t rowBytes);
// The colours of count ARGB pixels as RGB bytes, alpha dropped: what the plain draws write.
void QDPixelsARGBToRGB(const uint8_t* argb, uint8_t* rgb, int64_t count);

bool QDCreateStreamRAW(QDStream& stream, int64_t W, int64_t H);
bool QDFillStreamRAW(QDStream& stream, int64_t W, int64_t H, int64_t x, int64_t y, int64_t w, int64_t h,
                     uint8_t red, uint8_t green, uint8_t blue);
bool QDDrawStreamRAW(QDStream& stream, int64_t W, int64_t H, int64_t x, int64_t y, const Picture& bitmap);
bool QDDrawStreamRAWRGB(QDStream& stream, int64_t W, int64_t H, int64_t x, int64_t y, int64_t w, int64_t h,
                        const uint8_t* rgb, size_t rowBytes);
// Blends the bitmap over what the file holds: its colours are premultiplied by their alpha A, then
// each channel becomes copy x a + file x (1 - a), a = A / 255 x opacity, truncated.
bool QDDrawStreamRAWWithAlpha(QDStream& stream, int64_t W, int64_t H, int64_t x, int64_t y, const Picture& bitmap,
                              double opacity);
// The same blend on count pixels in memory: dst points at the red byte of the first pixel, pixels
// dstStep bytes apart (3 for RGB rows, 4 for ARGB pictures at byte 1).
void QDBlendPixelsWithAlpha(uint8_t* dst, size_t dstStep, const uint8_t* argb, int64_t count, double opacity);

} // namespace tl
