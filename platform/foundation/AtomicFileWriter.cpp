/*
 * Collects a file's new contents in a hidden temporary file beside the target and renames it into
 * place on commit. The order is open, any number of writes, then commit, with finishWriting
 * available as a separate step before it. A failure at any stage latches in failed_ until the next
 * open, so callers may check only the final result. A non-empty tempPath_ marks a temporary file
 * that this object still has to rename or remove.
 */
#include "platform/foundation/AtomicFileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/foundation/Log.h"

namespace tl {

AtomicFileWriter::~AtomicFileWriter() { discard(); }

bool AtomicFileWriter::open(const std::string& path) {
    // Reusing the writer drops an uncommitted file from the previous path first.
    discard();
    path_ = path;
    failed_ = false;
    written_ = 0;
    std::string dir = ".";
    std::string base = path;
    if (auto slash = path.rfind('/'); slash != std::string::npos) {
        dir = slash == 0 ? "/" : path.substr(0, slash);
        base = path.substr(slash + 1);
    }
    // The same folder keeps both names on one file system, which rename needs. For "a/b.txt" the
    // template is "a/.b.txt.tmp-XXXXXX".
    std::string tmpl = dir + "/." + base + ".tmp-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    int fd = ::mkstemp(buf.data());
    if (fd < 0) {
        logLine("AtomicFileWriter: can not create a file beside %s (%s)", path.c_str(), std::strerror(errno));
        failed_ = true;
        return false;
    }
    // mkstemp makes the file private; give it the permissions a plain new file would get.
    mode_t mask = ::umask(0);
    ::umask(mask);
    // An existing target passes on its permission bits, so a 0600 file stays 0600. A new one under
    // umask 022 gets 0644.
    struct stat st;
    ::fchmod(fd, ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~mask));
    tempPath_ = buf.data();
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
        ::close(fd);
        ::unlink(tempPath_.c_str());
        tempPath_.clear();
        failed_ = true;
        return false;
    }
    return true;
}

bool AtomicFileWriter::write(const void* data, size_t size) {
    if (!file_ || failed_) {
        failed_ = true;
        return false;
    }
    if (size == 0) return true;
    if (std::fwrite(data, 1, size, file_) != size) {
        failed_ = true;
        return false;
    }
    written_ += size;
    return true;
}

bool AtomicFileWriter::finishWriting() {
    // With the stream already closed, a remaining temporary path means an earlier call succeeded.
    // This lets commit follow finishWriting, and makes commit fail on a writer that was never
    // opened.
    if (!file_) return !failed_ && !tempPath_.empty();
    bool ok = !failed_;
    ok = ok && std::fflush(file_) == 0;
    // Syncing before the rename keeps the new name from pointing at data that never reached the
    // disk.
    ok = ok && ::fsync(::fileno(file_)) == 0;
    // Closing runs even after a failure, to release the stream, and can itself report a write
    // error.
    if (std::fclose(file_) != 0) ok = false;
    file_ = nullptr;
    if (!ok) {
        ::unlink(tempPath_.c_str());
        tempPath_.clear();
        failed_ = true;
    }
    return ok;
}

bool AtomicFileWriter::commit() {
    if (!finishWriting()) return false;
    bool ok = true;
    if (::rename(tempPath_.c_str(), path_.c_str()) != 0) {
        logLine("AtomicFileWriter: can not replace %s (%s)", path_.c_str(), std::strerror(errno));
        ::unlink(tempPath_.c_str());
        failed_ = true;
        ok = false;
    }
    // Cleared so that the destructor has nothing left to unlink.
    tempPath_.clear();
    return ok;
}

void AtomicFileWriter::discard() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!tempPath_.empty()) {
        ::unlink(tempPath_.c_str());
        tempPath_.clear();
    }
}

bool writeFileAtomically(const std::string& path, const void* data, size_t size) {
    AtomicFileWriter w;
    if (!w.open(path)) return false;
    // The result can be ignored because a failed write makes commit return false.
    w.write(data, size);
    if (!w.commit()) {
        logLine("writeFileAtomically: can not write %s", path.c_str());
        return false;
    }
    return true;
}

} // namespace tl
