#pragma once
// Clips: a movie taken apart into numbered JPEG frames, as a clip package (extension "tlvclp",
// frames in sub-folders of 255) or a frame folder (extension "tlframes", frames directly inside),
// each with an "Info.plist" that says how many frames there are and how they are named.
// Time values of a clip are frame numbers, run back and forth over 1..N.
// Everything read from a clip is untrusted; nothing here keeps state.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/TimePair.h"
#include "platform/graphics/Picture.h"

namespace tl {

// What a clip's "Info.plist" says.
struct ClipInfo {
    std::string seedName;
    int64_t timeValue = 0;  // number of frames N
    int64_t timeScale = 0;  // frames per second
    int64_t width = 0;
    int64_t height = 0;
    bool operator==(const ClipInfo&) const = default;
};

// Bounds beyond which an "Info.plist" is refused as damaged: over a month of frames at 25 per second,
// and sizes no picture of ours can have.
constexpr int64_t kMaxClipFrames = 100'000'000;
constexpr int64_t kMaxClipTimeScale = 1'000'000;

// Parses "Info.plist" bytes; nullopt, with a log line naming where, when they are damaged or say
// something absurd (negative or huge numbers, a seed name that could leave the clip's folder).
std::optional<ClipInfo> clipInfoFromBytes(const uint8_t* data, size_t size, const std::string& where);
// Reads clipPath/"Info.plist"; nullopt without a log line when there is none.
std::optional<ClipInfo> readClipInfo(const std::string& clipPath);

// The "Info.plist" of a clip: the five keys and the copyright line. saveClipInfo writes it atomically
// into clipPath (which must exist); false, with a log line, when it could not.
PlistValue clipInfoPlist(const ClipInfo& info);
bool saveClipInfo(const std::string& clipPath, const ClipInfo& info);

// A seed name is used literally as the start of a file name: no "/", no NUL, not "." or "..".
bool clipSeedNameIsSafe(const std::string& seed);

// True when the folder's extension, in any case, is "tlframes"; every other name is a package.
bool clipIsFrameFolder(const std::string& clipPath);

// The frame that time value t shows in a clip of N frames: forward, backward, forward again.
// A one-frame clip always shows its frame; 0 or less for a clip without frames. Only the low
// 32 bits of t count, as a signed number.
int64_t clipFrameNumber(int64_t t, int64_t frameCount);

// "seed-000042.jpg", in the sub-folder "000000" (k / 255) of a package or directly in a frame folder.
std::string clipFrameFileName(const std::string& seed, int64_t k);
std::string clipFramePath(const std::string& clipPath, const std::string& seed, int64_t k);

// A single JPEG counts as a clip of one frame at scale 1; a clip without a readable "Info.plist"
// gives zeros. Returns true always.
bool getVideoProperties(const std::string& path, int64_t* timeValue, int* timeScale, int* width, int* height);

// How many of the clip's declared frames are there: frames are written 1, 2, 3 ... so the answer is
// the last frame k <= info.timeValue whose file exists, found in a few dozen looks whatever the count.
// An "Info.plist" may declare far more frames than its package holds.
int64_t clipFramesPresent(const std::string& clipPath, const ClipInfo& info);

// The frame that the back-and-forth rule picks for time.timeValue, covering 600 x 600; a frame file
// that is not a JPEG comes at full size. nullptr when the clip or the frame cannot be read.
PicturePtr frameImageAtTime(const std::string& clipPath, const TimePair& time);

} // namespace tl
