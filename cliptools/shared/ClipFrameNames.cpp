/*
 * Finds a path's extension from its text alone, lowering only the letters A to Z, so the locale
 * has no effect.
 */
#include "cliptools/shared/ClipFrameNames.h"

#include <filesystem>

namespace tl {

std::string lowerExtension(const std::string& path) {
    std::string name = std::filesystem::path(path).filename().string();
    // A trailing slash leaves the file name empty: "a/b.MOV/" gives "mov" through its parent.
    if (name.empty()) name = std::filesystem::path(path).parent_path().filename().string();
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    std::string ext = name.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return ext;
}

} // namespace tl
