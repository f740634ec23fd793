#pragma once
// Where the frames of a clip package or frame folder lie, as the clip tools find and write them.
#include <cstdint>
#include <string>
#include <string_view>

namespace tl {

// Frame numbers run from 1; no list, loop or package ever goes past this many.
constexpr int64_t kMaxClipFrames = 999'999;
// A package's frames are grouped in sub-folders of this many (by frame number ÷ 255).
constexpr int64_t kFramesPerSubfolder = 255;

// A seed name becomes part of a path: it must not reach outside its folder. Refused when empty,
// "." or "..", or holding "/" or a NUL byte. Anything else (a "%" too) is used literally.
bool seedNameIsSafe(std::string_view seedName);

// Six digits with leading zeros (more when the number is larger).
std::string sixDigits(int64_t number);
// "<seed>-<six digits>.jpg", the seed taken literally.
std::string clipFrameFileName(const std::string& seedName, int64_t frame);
// The package sub-folder of a frame: frame ÷ 255 in six digits.
std::string clipFrameSubfolderName(int64_t frame);
// A folder whose extension, in lower case, is "tlframes" holds its frames directly.
bool isFrameFolderPath(const std::string& path);
// The frame's full path in a package or frame folder (decided by the folder's name).
std::string clipFramePath(const std::string& folder, const std::string& seedName, int64_t frame);

// The extension of a path's last component in lower case, without the dot ("" when none).
std::string lowerExtension(const std::string& path);

} // namespace tl
