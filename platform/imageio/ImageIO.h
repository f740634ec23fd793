#pragma once
// Decoding picture files into bitmaps and encoding pictures. Every decoder treats its
// input as untrusted: a damaged file or one whose size overflows or passes the cap gives
// nullptr and a log line, before any large allocation.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/graphics/BitmapRep.h"
#include "platform/graphics/Picture.h"

namespace tl {

using Bytes = std::vector<uint8_t>;

enum class ImageFileType { Unknown, JPEG, PNG, GIF, TIFF };

// By content (magic bytes), not by name.
ImageFileType sniffImageType(const uint8_t* data, size_t size);

// The first image of the file in its own sample layout.
BitmapRepPtr decodeImageData(const uint8_t* data, size_t size);
BitmapRepPtr decodeImageData(const Bytes& data);
BitmapRepPtr decodeImageFile(const std::string& path);

BitmapRepPtr decodeJPEG(const uint8_t* data, size_t size);
BitmapRepPtr decodePNG(const uint8_t* data, size_t size);
BitmapRepPtr decodeGIF(const uint8_t* data, size_t size);
BitmapRepPtr decodeTIFF(const uint8_t* data, size_t size);
// Also refuses a picture of more than maxPixels before its data is read (pictures kept inside
// records, which are never large); the overall cap of Picture::sizeIsSane holds either way.
BitmapRepPtr decodeTIFFWithin(const uint8_t* data, size_t size, int64_t maxPixels);

// JPEG of an ARGB picture (alpha dropped), quality 0..1 as the desktop's compression factor.
bool encodeJPEG(const Picture& picture, double quality, Bytes& out);
// TIFF of an ARGB picture in memory: RGBA with unassociated alpha when the picture has alpha,
// else RGB. Readable by decodeTIFF and by common tools.
bool encodeTIFF(const Picture& picture, Bytes& out);
// PNG, for tests and previews.
bool encodePNG(const Picture& picture, Bytes& out);

// Reads a whole file; false (and a log line) when it cannot, or when it is larger than maxBytes.
bool readFileBytes(const std::string& path, Bytes& out, uint64_t maxBytes = uint64_t(1) << 32);

} // namespace tl
