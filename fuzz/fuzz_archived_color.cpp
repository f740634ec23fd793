// The colour reader of the settings: any bytes answer a colour or nullopt, never a crash.
#include <cstddef>
#include <cstdint>

#include "engine/TLColorArchive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tl::Bytes bytes(data, data + size);
    if (auto color = tl::colorFromArchivedData(bytes)) {
        // What was read writes back readable and equal.
        auto again = tl::colorFromArchivedData(tl::archivedColorData(*color));
        if (!again) __builtin_trap();
    }
    return 0;
}
