#pragma once
// Names the clip tools need besides the clip functions of the engine (engine/clips).
#include <cstdint>
#include <string>

namespace tl {

// No decode, list expansion or package holds more frames than this.
constexpr int64_t kMaxToolFrames = 999'999;

// The extension of a path's last component in lower case, without the dot ("" when none).
std::string lowerExtension(const std::string& path);

} // namespace tl
