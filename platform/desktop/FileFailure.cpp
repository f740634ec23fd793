#include "platform/desktop/FileFailure.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace tl {
namespace {

const char* kindWord(TLFileKind kind) { return kind == TLFileKind::project ? "project" : "library"; }

// Less than this is as good as full: the temporary file of a save did not fit.
constexpr unsigned long long kFullDiskBytes = 64 * 1024;

} // namespace

std::string writeFailureReason(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path folder = fs::path(path).parent_path();
    if (folder.empty()) folder = ".";
    if (!fs::is_directory(folder, ec)) return "The folder " + folder.string() + " does not exist.";
    // A probe file asks the file system itself: permission bits do not stop every user, and a
    // read-only mount or a full disk shows only when a file is made.
    const fs::path probe = folder / (".tilvane-probe-" + std::to_string(::getpid()));
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        const int e = errno;
        if (e == ENOSPC || e == EDQUOT) return "The disk is full.";
        return "The folder " + folder.string() + " is not writable.";
    }
    ::close(fd);
    ::unlink(probe.c_str());
    if (fs::exists(path, ec) && ::access(path.c_str(), W_OK) != 0) return "The file is read-only.";
    struct statvfs disk {};
    if (::statvfs(folder.c_str(), &disk) == 0 &&
        static_cast<unsigned long long>(disk.f_bavail) * disk.f_frsize < kFullDiskBytes)
        return "The disk is full.";
    return kWriteFailedReason;
}

AlertRequest saveFailureAlert(TLFileKind kind, const std::string& path, const std::string& reason) {
    AlertRequest a;
    a.messageText = std::string("The ") + kindWord(kind) + " could not be saved.";
    a.informativeText = path + "\n\n" + reason + " Nothing was changed on the disk; your work is still open.";
    a.defaultButton = "OK";
    return a;
}

AlertRequest openFailureAlert(TLFileKind kind, const std::string& path) {
    std::error_code ec;
    const bool present = std::filesystem::is_regular_file(path, ec);
    AlertRequest a;
    a.messageText = std::string("The ") + kindWord(kind) + " could not be opened.";
    a.informativeText = path + "\n\n" +
                        (present ? std::string("The file is damaged, cut short, too large, or not a Tilvane ") +
                                       kindWord(kind) + " file."
                                 : std::string("There is no such file.")) +
                        (kind == TLFileKind::project ? " The open project stays as it was."
                                                     : " The open library stays as it was.");
    a.defaultButton = "OK";
    return a;
}

} // namespace tl
