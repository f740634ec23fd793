#include "cliptools/shared/ClipFrameNames.h"

#include <cstdio>
#include <filesystem>

namespace tl {

bool seedNameIsSafe(std::string_view seedName) {
    if (seedName.empty() || seedName == "." || seedName == "..") return false;
    return seedName.find('/') == std::string_view::npos && seedName.find('\0') == std::string_view::npos;
}

std::string sixDigits(int64_t number) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%06lld", static_cast<long long>(number));
    return buf;
}

std::string clipFrameFileName(const std::string& seedName, int64_t frame) {
    return seedName + "-" + sixDigits(frame) + ".jpg";
}

std::string clipFrameSubfolderName(int64_t frame) { return sixDigits(frame / kFramesPerSubfolder); }

std::string lowerExtension(const std::string& path) {
    std::string name = std::filesystem::path(path).filename().string();
    if (name.empty()) name = std::filesystem::path(path).parent_path().filename().string();
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    std::string ext = name.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return ext;
}

bool isFrameFolderPath(const std::string& path) { return lowerExtension(path) == "tlframes"; }

std::string clipFramePath(const std::string& folder, const std::string& seedName, int64_t frame) {
    std::filesystem::path p(folder);
    if (!isFrameFolderPath(folder)) p /= clipFrameSubfolderName(frame);
    return (p / clipFrameFileName(seedName, frame)).string();
}

} // namespace tl
