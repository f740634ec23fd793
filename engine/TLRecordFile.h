#pragma once
// The framing of the engine's record files (4-byte little-endian integers and floats, length-prefixed
// keyed archives) and the two file layouts built from it: the tile library (tlvlib) and the project
// (tlvproj, and the older tlproj). Readers treat every file as untrusted and refuse damage whole;
// writers go through a temporary file so a failure leaves the old file untouched.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/TLPicLibRec.h"
#include "platform/foundation/AtomicFileWriter.h"

namespace tl {

// Framing: writes append to the writer; a failure latches in it (see AtomicFileWriter::failed).
void writeIntToFile(int32_t value, AtomicFileWriter& handle);
void writeFloatToFile(float value, AtomicFileWriter& handle);
void writeNSStringToFile(const std::optional<std::string>& string, AtomicFileWriter& handle);
void writeLibRecToFile(const TLPicLibRec& record, AtomicFileWriter& handle);
// A record archived beforehand (TLPicLibRec::archivedData), written as a record item.
void writeArchivedRecordToFile(const Bytes& archive, AtomicFileWriter& handle);
// Plain UTF-8 bytes, no length, no terminator (text outputs).
void writeStringToFile(const std::string& string, AtomicFileWriter& handle);

// A bounded cursor over a file's bytes. Every read checks what is left; a short or damaged item
// answers nullopt / nullptr and sets failed().
class RecordFileReader {
public:
    RecordFileReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    explicit RecordFileReader(const Bytes& bytes) : RecordFileReader(bytes.data(), bytes.size()) {}

    std::optional<int32_t> readIntValueFromFile();
    std::optional<float> readFloatFromFile();
    // Outer nullopt: damage; inner nullopt: an archived nil string.
    std::optional<std::optional<std::string>> readNSStringFromFile();
    // expectedScanBytes >= 0 refuses a record whose signature has another length.
    TLPicLibRecPtr readLibRecFromFile(long expectedScanBytes = -1);

    // The next length-prefixed item without decoding it (for parallel decoding).
    bool nextItem(const uint8_t*& item, size_t& length);

    size_t offset() const { return pos_; }
    size_t remaining() const { return size_ - pos_; }
    bool failed() const { return failed_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    bool failed_ = false;
};

// Decodes records from length-prefixed items in parallel, keeping their order. False when any
// item fails to decode (or has a signature of another length than expectedScanBytes, when >= 0).
bool decodeRecordItems(const std::vector<std::pair<const uint8_t*, size_t>>& items, long expectedScanBytes,
                       std::vector<TLPicLibRecPtr>& out);

struct TLLibraryHeader {
    int32_t version = 1;
    int32_t count = 0;
    int32_t ratioX = 0;
    int32_t ratioY = 0;
    int32_t sampleW = 0;
    int32_t sampleH = 0;
};

struct TLLibraryFileContents {
    TLLibraryHeader header;
    std::vector<TLPicLibRecPtr> records;
};

// The first six integers of a library file; nullopt when the file is missing or shorter.
std::optional<TLLibraryHeader> readLibraryHeader(const std::string& path);
// The whole library; nullopt (with a log line) for a missing, damaged or foreign file.
std::optional<TLLibraryFileContents> readLibraryFile(const std::string& path);
// Writes header (count taken from records) and records; false and the old file kept on failure.
bool writeLibraryFile(const std::string& path, const TLLibraryHeader& header,
                      const std::vector<TLPicLibRecPtr>& records);
// The same up to a complete, synced temporary file in handle; handle.commit() then replaces the
// file. For files saved as a pair. False (nothing left behind) on failure.
bool prepareLibraryFile(const std::string& path, const TLLibraryHeader& header,
                        const std::vector<TLPicLibRecPtr>& records, AtomicFileWriter& handle);

struct TLProjectFileContents {
    int32_t sampleWidth = 0;
    int32_t sampleHeight = 0;
    int32_t cellsX = 0;
    int32_t cellsY = 0;
    int32_t sourceImageWidth = 0;
    int32_t sourceImageHeight = 0;
    int32_t sourceImageRecOriginX = 0;
    int32_t sourceImageRecOriginY = 0;
    int32_t sourceImageRecSizeWidth = 0;
    int32_t sourceImageRecSizeHeight = 0;
    std::optional<std::string> libraryFileName;
    std::optional<std::string> sourceImageName;
    std::vector<TLPicLibRecPtr> planData;
    std::vector<TLPicLibRecPtr> mosaicData;
};

// nullopt (with a log line) for a missing, damaged or foreign file: bad counts, lengths past the end,
// cellsX x cellsY not matching the record counts, signatures not of the sample size.
std::optional<TLProjectFileContents> readProjectFile(const std::string& path);
bool writeProjectFile(const std::string& path, const TLProjectFileContents& project);
bool prepareProjectFile(const std::string& path, const TLProjectFileContents& project, AtomicFileWriter& handle);

} // namespace tl
