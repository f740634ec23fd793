#pragma once
// The JPEG made from a RAW stream (the still and frame exports' temporary file): encoded by
// libjpeg-turbo in bands of rows read back from the file, baseline, with the standard Huffman tables
// and no progressive mode, so memory stays one band however large the picture.
#include <atomic>
#include <cstdint>

#include "engine/writers/QDStream.h"
#include "platform/foundation/AtomicFileWriter.h"

namespace tl {

// The encoder's limit on a side.
inline constexpr int64_t kQDJPEGMaxSide = 65500;

// Encodes the W x H RAW stream into out (which the caller commits). quality is the desktop's
// compression factor 0 ... 1, or negative for the encoder's default. A set stop flag ends the encode
// early with false. False, with one log line, when the stream or the output fails.
bool QDWriteJPEGFromStreamRAW(QDStream& raw, int64_t W, int64_t H, double quality, AtomicFileWriter& out,
                              const std::atomic<bool>* stop = nullptr);

} // namespace tl
