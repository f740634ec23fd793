// The reader of ffmpeg's output text: any bytes, cut into chunks anywhere, are taken without a
// crash and with bounded memory.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cliptools/shared/FFmpegOutputParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte chooses the chunk length, so split records are explored too.
    size_t chunk = size_t(data[0] % 64) + 1;
    tl::FFmpegOutputParser parser([](std::string_view record) {
        (void)tl::parseDurationSeconds(record);
        (void)tl::parseProgressSeconds(record);
        (void)tl::lineMarksPortrait(record);
    });
    for (size_t at = 1; at < size; at += chunk)
        parser.feed(reinterpret_cast<const char*>(data) + at, std::min(chunk, size - at));
    parser.finish();
    return 0;
}
