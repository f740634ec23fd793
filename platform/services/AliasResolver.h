#pragma once
// Aliases on Linux are symbolic links.
#include <string>

namespace tl {

// The path a symbolic link at path leads to, following chains of links, or path itself for
// anything else (a plain file, a missing file, a dangling or looping link).
std::string resolveAlias(const std::string& path);

} // namespace tl
