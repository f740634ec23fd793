// The "Info.plist" reader of clip packages and frame folders, fed arbitrary bytes; whatever it
// accepts must name frames inside the clip's own folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/clips/TLVideoClipFunctios.h"
#include "platform/foundation/Log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const tl::LogSink quiet = tl::setLogSink([](const std::string&) {});
    (void)quiet;
    auto info = tl::clipInfoFromBytes(data, size, "fuzz");
    if (!info) return 0;
    if (!tl::clipSeedNameIsSafe(info->seedName) || info->timeValue < 0 || info->timeValue > tl::kMaxClipFrames)
        std::abort();
    for (int64_t t : {int64_t(0), int64_t(1), info->timeValue, -info->timeValue, INT64_MIN, INT64_MAX}) {
        int64_t k = tl::clipFrameNumber(t, info->timeValue);
        if (info->timeValue > 0 && (k < 1 || k > info->timeValue)) std::abort();
        const std::string file = tl::clipFrameFileName(info->seedName, k);
        if (file.find('/') != std::string::npos) std::abort();
    }
    // What the reader accepts, the writer writes back readable and equal.
    const std::string xml = tl::plistToXML(tl::clipInfoPlist(*info));
    auto again = tl::clipInfoFromBytes(reinterpret_cast<const uint8_t*>(xml.data()), xml.size(), "fuzz again");
    if (!again || !(*again == *info)) std::abort();
    return 0;
}
