/*
 * Turns a clip folder and a time value into a frame picture. The property list is read and checked
 * first, giving frame count and seed name; the time value is then folded into a frame number, and
 * seed and number make the path to decode. Nothing is cached, so each lookup reads the property
 * list again.
 */
#include "engine/clips/TLVideoClipFunctios.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>

#include "engine/TLFunctions.h"
#include "engine/clips/EpegWrapper.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/imageio/ImageIO.h"

namespace tl {

namespace {

// A real "Info.plist" is a few hundred bytes.
constexpr uint64_t kMaxInfoBytes = uint64_t(1) << 20;
constexpr size_t kMaxSeedBytes = 200;

// Trailing slashes go first, so "Trip.TLFrames/" gives "tlframes"; a dot in a parent folder does
// not count, so "a.b/clip" gives "".
std::string lowerExtension(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    size_t slash = p.rfind('/');
    size_t dot = p.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = p.substr(dot + 1);
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// A missing key reads as 0 and passes, so callers must expect zero frames or sizes. The value is
// stored even when it is refused.
bool numberInRange(const PlistValue& dict, const char* key, int64_t maxValue, int64_t* out, std::string* why) {
    const PlistValue* v = dict.find(key);
    *out = v ? v->integerValue() : 0;
    if (*out < 0 || *out > maxValue) {
        *why = std::string("\"") + key + "\" out of range";
        return false;
    }
    return true;
}

} // namespace

bool clipSeedNameIsSafe(const std::string& seed) {
    // The limit counts bytes, not characters. A slash would lead into another folder, and a NUL
    // would end the path early in a C call.
    return seed.size() <= kMaxSeedBytes && seed != "." && seed != ".." && seed.find('/') == std::string::npos &&
           seed.find('\0') == std::string::npos;
}

std::optional<ClipInfo> clipInfoFromBytes(const uint8_t* data, size_t size, const std::string& where) {
    std::string why;
    auto root = size > 0 && size <= kMaxInfoBytes ? plistFromBytes(data, size) : std::nullopt;
    ClipInfo info;
    if (!root || !root->isDict()) {
        why = "not a property-list dictionary";
    } else {
        const PlistValue* seed = root->find("seedName");
        info.seedName = seed ? seed->stringValue() : std::string();
        if (!clipSeedNameIsSafe(info.seedName))
            why = "unusable \"seedName\"";
        else if (numberInRange(*root, "timeValue", kMaxClipFrames, &info.timeValue, &why) &&
                 numberInRange(*root, "timeScale", kMaxClipTimeScale, &info.timeScale, &why) &&
                 numberInRange(*root, "width", Picture::kMaxSide, &info.width, &why) &&
                 numberInRange(*root, "height", Picture::kMaxSide, &info.height, &why))
            return info;
    }
    logLine("Clip info %s refused: %s", where.c_str(), why.c_str());
    return std::nullopt;
}

std::optional<ClipInfo> readClipInfo(const std::string& clipPath) {
    const std::string path = clipPath + "/Info.plist";
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;  // a clip without frames, not a damaged one
    Bytes bytes;
    // The limit goes to the read as well, because the file may grow after stat.
    if (!S_ISREG(st.st_mode) || uint64_t(st.st_size) > kMaxInfoBytes || !readFileBytes(path, bytes, kMaxInfoBytes)) {
        logLine("Clip info %s refused: not a readable file of at most %" PRIu64 " bytes", path.c_str(), kMaxInfoBytes);
        return std::nullopt;
    }
    return clipInfoFromBytes(bytes.data(), bytes.size(), path);
}

bool clipIsFrameFolder(const std::string& clipPath) { return lowerExtension(clipPath) == "tlframes"; }

int64_t clipFrameNumber(int64_t t, int64_t n) {
    // Played back and forth, a single frame would need a period of 0; it simply stays.
    if (n == 1) return 1;
    if (n <= 0 || n > kMaxClipFrames) return 0;
    // One period runs up and back without repeating either end: for n = 4, p = 6 and t = 1 to 6
    // gives 1, 2, 3, 4, 3, 2. At t = 5, r is past n, so 8 - 5 = 3.
    const int64_t p = std::max<int64_t>(2 * n - 2, 1);
    const int64_t r = t % p;
    if (r >= 1) return r <= n ? r : 2 * n - r;
    // The remainder keeps the sign of t, so r is 0 or negative here and is mirrored about frame 1:
    // with n = 4, t = 0 gives 2, and t = -3 gives a = 5, then 8 - 5 = 3.
    const int64_t a = 2 - r;
    return a <= n ? a : 2 * n - a;
}

std::string clipFrameFileName(const std::string& seed, int64_t k) {
    char number[32];
    std::snprintf(number, sizeof number, "-%06" PRId64 ".jpg", k);
    return seed + number;  // the seed is literal text, never a format
}

std::string clipFramePath(const std::string& clipPath, const std::string& seed, int64_t k) {
    if (clipIsFrameFolder(clipPath)) return clipPath + "/" + clipFrameFileName(seed, k);
    char folder[32];
    // Integer division puts frames 1 to 254 in "000000" and 255 to 509 in "000001".
    std::snprintf(folder, sizeof folder, "/%06" PRId64 "/", k / 255);
    return clipPath + folder + clipFrameFileName(seed, k);
}

bool getVideoProperties(const std::string& path, int64_t* timeValue, int* timeScale, int* width, int* height) {
    ClipInfo info;
    const std::string ext = lowerExtension(path);
    // The extension alone decides; the JPEG itself is not opened.
    if (ext == "jpg" || ext == "jpeg") {
        info.timeValue = info.timeScale = info.width = info.height = 1;
    } else if (auto read = readClipInfo(path)) {
        info = *read;
    }
    if (timeValue) *timeValue = info.timeValue;
    if (timeScale) *timeScale = int(info.timeScale);
    if (width) *width = int(info.width);
    if (height) *height = int(info.height);
    return true;
}

PicturePtr frameImageAtTime(const std::string& clipPath, const TimePair& time) {
    auto info = readClipInfo(clipPath);
    if (!info) return nullptr;
    const int64_t k = clipFrameNumber(time.timeValue, info->timeValue);
    if (k <= 0) return nullptr;
    const std::string path = clipFramePath(clipPath, info->seedName, k);
    int rw = -1, rh = -1;
    auto pic = EpegWrapper::imageWithPath(path, Size{600, 600}, &rw, &rh);
    // The reported sizes, not pic, decide: once neither is negative, pic is returned even if null,
    // and the full-size decode is skipped.
    if (rw >= 0 && rh >= 0) return pic;
    return ensureARGBImage(openImageFile(path));
}

} // namespace tl
