#pragma once
// The JPEG made from a RAW stream (the still and frame exports' temporary file), or from any source
// of RGB rows: baseline, with the standard Huffman tables and no progressive mode.
//
// The picture is cut into strips of whole MCU rows whose layout depends on its size alone. Each strip
// is encoded by a compressor of its own on any thread, and the file joins them as the restart
// intervals of one scan (a DRI marker, RST0 ... RST7 between strips), so the bytes are the same on
// one thread and on many, and memory stays a few strips however large the picture.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/writers/QDStream.h"
#include "platform/foundation/AtomicFileWriter.h"

namespace tl {

// The encoder's limit on a side.
inline constexpr int64_t kQDJPEGMaxSide = 65500;
// About this many bytes of RGB rows make a strip (at least one MCU row).
inline constexpr size_t kQDJPEGStripBytes = size_t(512) << 10;

// Where the strips of a W x H picture lie: stripRows picture rows each (a multiple of the MCU
// height), the last one possibly shorter; mcusPerStrip is the restart interval, at most 65535.
struct QDJPEGStripLayout {
    int64_t stripRows = 0;
    int64_t strips = 0;
    uint32_t mcusPerStrip = 0;
};
QDJPEGStripLayout QDJPEGStrips(int64_t W, int64_t H, size_t stripBytes = kQDJPEGStripBytes);

// Fills rgb with picture rows y ... y + n - 1 (3 x W bytes a row: red, green, blue; rows top first).
// Called from several threads at once, for disjoint rows; false when the rows can not be had.
using QDJPEGRowReader = std::function<bool(int64_t y, int64_t n, uint8_t* rgb)>;

enum class QDJPEGResult { written, stopped, readFailed, failed };

// Encodes the W x H picture that read delivers into out. quality is the desktop's compression factor
// 0 ... 1, or negative for the encoder's default. A set stop flag ends the encode early. Anything but
// written marks out failed, so that it can not be committed; why gets the encoder's message on
// failed. Logs nothing: the caller knows what the rows were.
QDJPEGResult QDWriteJPEGFromRows(const QDJPEGRowReader& read, int64_t W, int64_t H, double quality,
                                 AtomicFileWriter& out, const std::atomic<bool>* stop = nullptr,
                                 std::string* why = nullptr, size_t stripBytes = kQDJPEGStripBytes);

// Encodes the W x H RAW stream into out (which the caller commits), reading it from several threads
// after flushing it. A set stop flag ends the encode early with false. False, with one log line, when
// the stream or the output fails.
bool QDWriteJPEGFromStreamRAW(QDStream& raw, int64_t W, int64_t H, double quality, AtomicFileWriter& out,
                              const std::atomic<bool>* stop = nullptr);

} // namespace tl
