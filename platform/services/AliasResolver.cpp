#include "platform/services/AliasResolver.h"

#include <filesystem>
#include <system_error>

namespace tl {

std::string resolveAlias(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (path.empty() || !fs::is_symlink(fs::path(path), ec)) return path;
    // canonical follows every link in the chain and fails on dangling links and loops.
    fs::path target = fs::canonical(fs::path(path), ec);
    if (ec) return path;
    return target.string();
}

} // namespace tl
