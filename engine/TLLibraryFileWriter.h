#pragma once
// A tile library written as its records are made: the header goes out first with a count of 0,
// records follow one by one, and finish() puts the real count into the header and renames the
// temporary file over the target. Memory holds one record at a time, whatever the library's size;
// until finish() succeeds the file at the target is left exactly as it was.
#include <cstdint>
#include <string>

#include "engine/TLRecordFile.h"

namespace tl {

class TLLibraryFileWriter {
public:
    // Opens the temporary file beside path and writes the header; false (with a log line) when the
    // folder can not be written.
    bool open(const std::string& path, const TLLibraryHeader& header);
    bool isOpen() const { return writer_.isOpen(); }
    // Appends one record; a failed write latches and makes finish() fail.
    void append(const TLPicLibRec& record);
    void appendArchived(const Bytes& archive);
    int32_t count() const { return count_; }
    bool failed() const { return writer_.failed() || overflow_; }
    // Patches the count and commits; false, the target untouched, when anything failed.
    bool finish();
    // Drops the temporary file.
    void discard() { writer_.discard(); }

private:
    AtomicFileWriter writer_;
    int32_t count_ = 0;
    bool overflow_ = false;
};

} // namespace tl
