#pragma once
// Clipmill's clip package: its name, its "Info.plist" and the building of the package from the
// frames that ffmpeg decoded into the package folder.
#include <atomic>
#include <cstdint>
#include <string>

namespace tl {

// "<index>-<movie name without extension>.tlvclp"; also the package's seed name.
std::string clipmillPackageName(int64_t index, const std::string& moviePath);

// Writes the package's "Info.plist" (the five clip keys and "NSHumanReadableCopyright")
// atomically at path; false when the write failed.
bool saveClipDataToFile(const std::string& seedName, int64_t timeValue, int64_t timeScale, int64_t width,
                        int64_t height, const std::string& path);

struct ClipPackageResult {
    bool ok = false;
    int64_t frames = 0;
    int width = 0;
    int height = 0;
    std::string failure;  // why it is not a package, for the log and the status
};

// Moves every decoded frame "<seed>-<six digits>.jpg" of the folder into its sub-folder, writes the
// "QuickLook" previews and then "Info.plist", last, so that only a complete package looks like
// one. Stops (not ok) at a failed move, at the stop flag, and when there is no frame at all.
ClipPackageResult buildClipPackage(const std::string& packageFolder, const std::string& seedName,
                                   const std::atomic<bool>& stop);

} // namespace tl
