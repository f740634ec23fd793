/*
 * Streams a tile library into a temporary file and commits it at the end. The calls go open(), any
 * number of appends, then finish(). Errors on the way are latched, not returned by the appends, so
 * finish() is where a caller learns whether the library was written.
 */
#include "engine/TLLibraryFileWriter.h"

#include <climits>
#include <cstdio>

#include "platform/foundation/Log.h"

namespace tl {

bool TLLibraryFileWriter::open(const std::string& path, const TLLibraryHeader& header) {
    // Resetting both fields lets one writer object be opened again for another library.
    count_ = 0;
    overflow_ = false;
    if (!writer_.open(path)) {
        logLine("TLLibraryFileWriter: can not write a library at %s", path.c_str());
        return false;
    }
    writeIntToFile(header.version, writer_);
    writeIntToFile(0, writer_);  // the count, patched by finish()
    writeIntToFile(header.ratioX, writer_);
    writeIntToFile(header.ratioY, writer_);
    writeIntToFile(header.sampleW, writer_);
    writeIntToFile(header.sampleH, writer_);
    return !writer_.failed();
}

void TLLibraryFileWriter::appendArchived(const Bytes& archive) {
    // The count is stored as a signed 32-bit number; one record more would overflow it, so the
    // record is dropped and finish() will refuse the file.
    if (count_ == INT32_MAX) {
        overflow_ = true;
        return;
    }
    writeArchivedRecordToFile(archive, writer_);
    ++count_;
}

void TLLibraryFileWriter::append(const TLPicLibRec& record) { appendArchived(record.archivedData()); }

bool TLLibraryFileWriter::finish() {
    // Also false when open() was never called or did not succeed.
    bool ok = writer_.isOpen() && !failed();
    if (ok) {
        std::FILE* f = writer_.stream();
        const uint32_t n = uint32_t(count_);
        // The bytes are laid out lowest first, independent of the machine: 300 becomes 44, 1, 0,
        // 0.
        const uint8_t le[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
        // The count sits at offset 4, right behind the version. Flushing first brings out a write
        // error in the buffered records before the header is patched.
        ok = std::fflush(f) == 0 && std::fseek(f, 4, SEEK_SET) == 0 && std::fwrite(le, 1, 4, f) == 4;
        if (!ok) writer_.markFailed();
    }
    if (!ok || !writer_.commit()) {
        writer_.discard();
        logLine("TLLibraryFileWriter: can not write %s; the old file is kept", writer_.path().c_str());
        return false;
    }
    return true;
}

} // namespace tl
