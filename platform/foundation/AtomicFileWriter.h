#pragma once
// Writes a user's file so that a failure never damages the old one: everything goes to a temporary
// file in the same folder, which replaces the target only when every write succeeded.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tl {

class AtomicFileWriter {
public:
    AtomicFileWriter() = default;
    explicit AtomicFileWriter(const std::string& path) { open(path); }
    ~AtomicFileWriter();  // discards an uncommitted temporary file
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    bool open(const std::string& path);
    bool isOpen() const { return file_ != nullptr; }
    // Any failed write latches: later writes do nothing and commit fails.
    bool write(const void* data, size_t size);
    bool write(const std::vector<uint8_t>& bytes) { return write(bytes.data(), bytes.size()); }
    bool failed() const { return failed_; }
    void markFailed() { failed_ = true; }
    // Flushes, syncs and closes the temporary file without replacing the target yet, so that files
    // saved as a pair are all complete before the first one is renamed. False (temporary file
    // dropped) when anything failed.
    bool finishWriting();
    // Finishes writing if needed and renames over the target; false (old file kept) when anything failed.
    bool commit();
    // Drops the temporary file; the target is left as it was.
    void discard();

    const std::string& path() const { return path_; }
    const std::string& temporaryPath() const { return tempPath_; }
    // Where a streamed writer is (bytes written so far).
    uint64_t bytesWritten() const { return written_; }
    // The underlying stream, for writers that must seek back (header patching).
    std::FILE* stream() { return file_; }

private:
    std::string path_;
    std::string tempPath_;
    std::FILE* file_ = nullptr;
    bool failed_ = false;
    uint64_t written_ = 0;
};

// Writes bytes to path atomically; false, with a log line, on failure.
bool writeFileAtomically(const std::string& path, const void* data, size_t size);

} // namespace tl
