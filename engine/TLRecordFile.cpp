#include "engine/TLRecordFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "engine/TLLimits.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Parallel.h"

namespace tl {
namespace {

// No record file is read whole beyond this, nor beyond the machine's memory.
constexpr uint64_t kMaxRecordFileBytes = uint64_t(64) << 30;
// Records archived per pipeline token when writing: enough to keep threads busy, few enough that
// only a handful of chunks are in memory at once.
constexpr size_t kWriteChunk = 64;
// Bytes of records split off and decoded at a time when reading; the pages behind them are then
// released, so this (with the decoded records) bounds what opening a file holds.
constexpr size_t kReadWindowBytes = size_t(16) << 20;

constexpr size_t kLibraryHeaderBytes = 6 * 4;

void putLE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

uint32_t getLE32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void writeItem(const Bytes& archive, AtomicFileWriter& handle, const char* what) {
    // An empty archive can not be read back, and the length must fit the 4-byte prefix.
    if (archive.empty() || archive.size() > size_t(INT32_MAX)) {
        logLine("%s: can not archive an item of %zu bytes for %s", what, archive.size(), handle.path().c_str());
        handle.markFailed();
        return;
    }
    uint8_t len[4];
    putLE32(len, uint32_t(archive.size()));
    handle.write(len, 4);
    handle.write(archive);
}

uint64_t physicalMemory() {
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return kMaxRecordFileBytes;
    return uint64_t(pages) * uint64_t(pageSize);
}

// A record file mapped read-only. Pages already decoded are handed back as the reading goes on,
// so that opening a file holds its decoded records and about one window of its bytes, not the
// whole file as well. The writers replace files by renaming, so a mapped file is never truncated.
class MappedFile {
public:
    MappedFile() = default;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile() {
        if (map_) ::munmap(map_, size_);
    }

    bool open(const std::string& path, const char* who);
    const uint8_t* data() const { return static_cast<const uint8_t*>(map_); }
    size_t size() const { return size_; }
    // Drops the pages wholly below offset from memory; reading them again would fetch them anew.
    void release(size_t offset) {
        const size_t end = offset / pageSize_ * pageSize_;
        if (!map_ || end <= released_) return;
        ::madvise(static_cast<uint8_t*>(map_) + released_, end - released_, MADV_DONTNEED);
        released_ = end;
    }

private:
    void* map_ = nullptr;
    size_t size_ = 0;
    size_t released_ = 0;
    size_t pageSize_ = size_t(std::max(1L, ::sysconf(_SC_PAGESIZE)));
};

bool MappedFile::open(const std::string& path, const char* who) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        logLine("%s: can not open %s (%s)", who, path.c_str(), std::strerror(errno));
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        logLine("%s: %s is not a regular file", who, path.c_str());
        ::close(fd);
        return false;
    }
    // The decoded records take about as much memory as the file.
    const uint64_t size = uint64_t(st.st_size);
    if (size > std::min(kMaxRecordFileBytes, physicalMemory())) {
        logLine("%s: %s is too large (%llu bytes)", who, path.c_str(), (unsigned long long)size);
        ::close(fd);
        return false;
    }
    size_ = size_t(size);
    if (size_ == 0) {  // nothing to map; the reader refuses it as too short
        ::close(fd);
        return true;
    }
    void* map = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    const int mapError = errno;
    ::close(fd);
    if (map == MAP_FAILED) {
        logLine("%s: can not read %s (%s)", who, path.c_str(), std::strerror(mapError));
        size_ = 0;
        return false;
    }
    map_ = map;
    ::madvise(map_, size_, MADV_SEQUENTIAL);
    return true;
}

// The byte length every signature of a file must have, or -1 for a sample size that can not be
// matched (the render could place nothing from such a file).
long expectedScanBytesFor(int32_t sampleW, int32_t sampleH) {
    if (sampleW < 0 || sampleH < 0) return -1;
    int64_t pixels = int64_t(sampleW) * int64_t(sampleH);
    if (pixels > kMaxSamplePixels) return -1;
    return long(pixels * 4);
}

long scanBytesOf(const TLPicLibRec& rec) { return rec.scanData() ? long(rec.scanData()->size()) : 0; }

using ItemList = std::vector<std::pair<const uint8_t*, size_t>>;

// The first item that failed to decode, and why.
struct DecodeFailure {
    size_t index = SIZE_MAX;
    long scanBytes = -1;  // the signature length found, when the record itself decoded

    std::string reason(long expectedScanBytes) const {
        if (scanBytes < 0) return "is damaged or not a picture record";
        return "has a signature of " + std::to_string(scanBytes) + " bytes where " +
               std::to_string(expectedScanBytes) + " were expected";
    }
};

// Decodes in parallel, keeping the order. On failure, failure names the lowest failing item seen.
bool decodeItems(const ItemList& items, long expectedScanBytes, std::vector<TLPicLibRecPtr>& out,
                 DecodeFailure& failure) {
    out.assign(items.size(), nullptr);
    std::atomic<bool> anyBad{false};
    std::mutex failureMutex;
    parallelFor(0, items.size(), 16, [&](size_t first, size_t last) {
        for (size_t i = first; i != last; ++i) {
            if (anyBad.load(std::memory_order_relaxed)) return;  // the file is refused anyway
            // The signature length is checked here rather than in the decoder, so that a refused
            // file logs one line, not one per record.
            TLPicLibRecPtr rec;
            try {
                rec = TLPicLibRec::fromArchivedData(items[i].first, items[i].second);
            } catch (const std::exception&) {
                rec = nullptr;  // out of memory: the file is refused, nothing escapes the loop
            }
            if (!rec || (expectedScanBytes >= 0 && scanBytesOf(*rec) != expectedScanBytes)) {
                anyBad.store(true);
                std::lock_guard<std::mutex> lock(failureMutex);
                if (i < failure.index) failure = DecodeFailure{i, rec ? scanBytesOf(*rec) : -1};
                return;
            }
            out[i] = std::move(rec);
        }
    });
    if (anyBad.load()) {
        out.clear();
        return false;
    }
    return true;
}

// Reads count records off the reader a window at a time, decoding each window in parallel and
// releasing its pages before the next. On failure, why names the first bad record.
bool readRecords(RecordFileReader& reader, MappedFile& file, int32_t count, long expectedScanBytes,
                 const char* what, std::vector<TLPicLibRecPtr>& out, std::string& why) {
    // Each item needs at least its 4-byte length: a larger count is damage, refused before any reserve.
    if (count < 0 || uint64_t(count) > reader.remaining() / 4) {
        why = std::string(what) + " count " + std::to_string(count) + " does not fit the " +
              std::to_string(reader.remaining()) + " bytes left";
        return false;
    }
    out.clear();
    out.reserve(size_t(count));
    ItemList window;
    std::vector<TLPicLibRecPtr> decoded;
    size_t done = 0;
    while (done < size_t(count)) {
        window.clear();
        size_t windowBytes = 0;
        while (done + window.size() < size_t(count) && windowBytes < kReadWindowBytes) {
            const uint8_t* item = nullptr;
            size_t length = 0;
            if (!reader.nextItem(item, length)) {
                why = std::string(what) + " record " + std::to_string(done + window.size()) +
                      " has a bad length or runs past the end";
                return false;
            }
            window.emplace_back(item, length);
            windowBytes += length + 4;
        }
        DecodeFailure failure;
        if (!decodeItems(window, expectedScanBytes, decoded, failure)) {
            why = std::string(what) + " record " + std::to_string(done + failure.index) + " " +
                  failure.reason(expectedScanBytes);
            return false;
        }
        std::move(decoded.begin(), decoded.end(), std::back_inserter(out));
        done += window.size();
        file.release(reader.offset());
    }
    return true;
}

bool checkRecordsForWriting(const std::vector<TLPicLibRecPtr>& records, long expectedScanBytes, const char* who,
                            const std::string& path, const char* what) {
    if (records.size() > size_t(INT32_MAX)) {
        logLine("%s: %s: too many %s records (%zu)", who, path.c_str(), what, records.size());
        return false;
    }
    for (size_t i = 0; i < records.size(); ++i) {
        // The readers refuse such files, so they are not written either.
        if (!records[i]) {
            logLine("%s: %s: %s record %zu is missing", who, path.c_str(), what, i);
            return false;
        }
        if (expectedScanBytes >= 0 && scanBytesOf(*records[i]) != expectedScanBytes) {
            logLine("%s: %s: %s record %zu has a signature of %ld bytes where %ld were expected", who, path.c_str(),
                    what, i, scanBytesOf(*records[i]), expectedScanBytes);
            return false;
        }
    }
    return true;
}

// Archives the records on all threads and writes them in order; only a few chunks are held at once.
void writeRecords(const std::vector<TLPicLibRecPtr>& records, AtomicFileWriter& handle) {
    if (records.empty() || handle.failed()) return;
    const size_t chunks = (records.size() + kWriteChunk - 1) / kWriteChunk;
    const size_t inFlight = std::max<size_t>(2, parallelConcurrency() * 2);
    orderedPipeline<std::vector<Bytes>>(
        chunks, inFlight,
        [&](size_t chunk) {
            const size_t begin = chunk * kWriteChunk;
            const size_t end = std::min(records.size(), begin + kWriteChunk);
            std::vector<Bytes> archives(end - begin);
            for (size_t i = begin; i < end; ++i) archives[i - begin] = records[i]->archivedData();
            return archives;
        },
        [&](size_t, std::vector<Bytes>& archives) {
            for (const Bytes& a : archives) writeItem(a, handle, "writeLibRecToFile");
            return !handle.failed();
        });
}

// Everything written and synced to the temporary file, which is renamed over the target only
// when replace is set.
bool finishWriting(AtomicFileWriter& w, const char* who, const std::string& path, bool replace = false) {
    if (w.failed() || !(replace ? w.commit() : w.finishWriting())) {
        w.discard();
        logLine("%s: can not write %s; the old file is kept", who, path.c_str());
        return false;
    }
    return true;
}

bool finish(AtomicFileWriter& w, const char* who, const std::string& path) { return finishWriting(w, who, path, true); }

} // namespace

// Framing ---------------------------------------------------------------------------------------

void writeIntToFile(int32_t value, AtomicFileWriter& handle) {
    uint8_t b[4];
    putLE32(b, uint32_t(value));
    handle.write(b, 4);
}

void writeFloatToFile(float value, AtomicFileWriter& handle) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    uint8_t b[4];
    putLE32(b, bits);
    handle.write(b, 4);
}

void writeNSStringToFile(const std::optional<std::string>& string, AtomicFileWriter& handle) {
    writeItem(KeyedArchiver::archivedDataWithRootString(string), handle, "writeNSStringToFile");
}

void writeLibRecToFile(const TLPicLibRec& record, AtomicFileWriter& handle) {
    writeItem(record.archivedData(), handle, "writeLibRecToFile");
}

void writeArchivedRecordToFile(const Bytes& archive, AtomicFileWriter& handle) {
    writeItem(archive, handle, "writeLibRecToFile");
}

void writeStringToFile(const std::string& string, AtomicFileWriter& handle) {
    handle.write(string.data(), string.size());
}

std::optional<int32_t> RecordFileReader::readIntValueFromFile() {
    if (failed_ || size_ - pos_ < 4) {
        failed_ = true;
        return std::nullopt;
    }
    uint32_t v = getLE32(data_ + pos_);
    pos_ += 4;
    return int32_t(v);
}

std::optional<float> RecordFileReader::readFloatFromFile() {
    if (failed_ || size_ - pos_ < 4) {
        failed_ = true;
        return std::nullopt;
    }
    uint32_t bits = getLE32(data_ + pos_);
    pos_ += 4;
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

bool RecordFileReader::nextItem(const uint8_t*& item, size_t& length) {
    size_t start = pos_;
    auto n = readIntValueFromFile();
    if (!n || *n < 0 || size_t(*n) > size_ - pos_) {
        pos_ = start;
        failed_ = true;
        return false;
    }
    item = data_ + pos_;
    length = size_t(*n);
    pos_ += length;
    return true;
}

std::optional<std::optional<std::string>> RecordFileReader::readNSStringFromFile() {
    const uint8_t* item = nullptr;
    size_t length = 0;
    if (!nextItem(item, length)) return std::nullopt;
    auto s = KeyedUnarchiver::unarchiveStringWithData(item, length);
    if (!s) failed_ = true;
    return s;
}

TLPicLibRecPtr RecordFileReader::readLibRecFromFile(long expectedScanBytes) {
    const uint8_t* item = nullptr;
    size_t length = 0;
    if (!nextItem(item, length)) return nullptr;
    auto rec = TLPicLibRec::fromArchivedData(item, length, expectedScanBytes);
    if (!rec) failed_ = true;
    return rec;
}

bool decodeRecordItems(const std::vector<std::pair<const uint8_t*, size_t>>& items, long expectedScanBytes,
                       std::vector<TLPicLibRecPtr>& out) {
    DecodeFailure failure;
    return decodeItems(items, expectedScanBytes, out, failure);
}

// Library file ----------------------------------------------------------------------------------

std::optional<TLLibraryHeader> readLibraryHeader(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        logLine("readLibraryHeader: can not open %s (%s)", path.c_str(), std::strerror(errno));
        return std::nullopt;
    }
    uint8_t b[kLibraryHeaderBytes];
    size_t got = 0;
    while (got < sizeof b) {
        ssize_t n = ::read(fd, b + got, sizeof b - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    ::close(fd);
    if (got != sizeof b) {
        logLine("readLibraryHeader: %s is too short for a library header", path.c_str());
        return std::nullopt;
    }
    TLLibraryHeader h;
    h.version = int32_t(getLE32(b));
    h.count = int32_t(getLE32(b + 4));
    h.ratioX = int32_t(getLE32(b + 8));
    h.ratioY = int32_t(getLE32(b + 12));
    h.sampleW = int32_t(getLE32(b + 16));
    h.sampleH = int32_t(getLE32(b + 20));
    return h;
}

namespace {

// A reader that runs out of memory refuses the file like any other damage.
template <class Contents, class Read>
std::optional<Contents> readGuarded(const char* who, const std::string& path, Read read) {
    try {
        return read();
    } catch (const std::exception& e) {
        logLine("%s: %s refused (%s)", who, path.c_str(), e.what());
        return std::nullopt;
    }
}

std::optional<TLLibraryFileContents> readLibraryFileUnguarded(const std::string& path);
std::optional<TLProjectFileContents> readProjectFileUnguarded(const std::string& path);

} // namespace

std::optional<TLLibraryFileContents> readLibraryFile(const std::string& path) {
    return readGuarded<TLLibraryFileContents>("readLibraryFile", path, [&] { return readLibraryFileUnguarded(path); });
}

std::optional<TLProjectFileContents> readProjectFile(const std::string& path) {
    return readGuarded<TLProjectFileContents>("readProjectFile", path, [&] { return readProjectFileUnguarded(path); });
}

namespace {

std::optional<TLLibraryFileContents> readLibraryFileUnguarded(const std::string& path) {
    const char* who = "readLibraryFile";
    MappedFile file;
    if (!file.open(path, who)) return std::nullopt;
    RecordFileReader reader(file.data(), file.size());

    TLLibraryHeader h;
    auto version = reader.readIntValueFromFile();
    auto count = reader.readIntValueFromFile();
    auto ratioX = reader.readIntValueFromFile();
    auto ratioY = reader.readIntValueFromFile();
    auto sampleW = reader.readIntValueFromFile();
    auto sampleH = reader.readIntValueFromFile();
    if (reader.failed()) {
        logLine("%s: %s is too short for a library header", who, path.c_str());
        return std::nullopt;
    }
    h.version = *version;  // not checked: every writer puts 1 there
    h.count = *count;
    h.ratioX = *ratioX;
    h.ratioY = *ratioY;
    h.sampleW = *sampleW;
    h.sampleH = *sampleH;
    long scanBytes = expectedScanBytesFor(h.sampleW, h.sampleH);
    if (scanBytes < 0) {
        logLine("%s: %s has an impossible sample size %d x %d", who, path.c_str(), h.sampleW, h.sampleH);
        return std::nullopt;
    }

    // Bytes after the last record are ignored, as they always were.
    TLLibraryFileContents contents;
    contents.header = h;
    std::string why;
    if (!readRecords(reader, file, h.count, scanBytes, "library", contents.records, why)) {
        logLine("%s: %s: %s", who, path.c_str(), why.c_str());
        return std::nullopt;
    }
    return contents;
}

} // namespace

bool writeLibraryFile(const std::string& path, const TLLibraryHeader& header,
                      const std::vector<TLPicLibRecPtr>& records) {
    AtomicFileWriter w;
    return prepareLibraryFile(path, header, records, w) && finish(w, "writeLibraryFile", path);
}

bool prepareLibraryFile(const std::string& path, const TLLibraryHeader& header,
                        const std::vector<TLPicLibRecPtr>& records, AtomicFileWriter& w) {
    const char* who = "writeLibraryFile";
    long scanBytes = expectedScanBytesFor(header.sampleW, header.sampleH);
    if (scanBytes < 0) {
        logLine("%s: %s: impossible sample size %d x %d", who, path.c_str(), header.sampleW, header.sampleH);
        return false;
    }
    if (!checkRecordsForWriting(records, scanBytes, who, path, "library")) return false;
    if (!w.open(path)) {
        logLine("%s: can not create %s", who, path.c_str());
        return false;
    }
    writeIntToFile(1, w);  // version
    writeIntToFile(int32_t(records.size()), w);
    writeIntToFile(header.ratioX, w);
    writeIntToFile(header.ratioY, w);
    writeIntToFile(header.sampleW, w);
    writeIntToFile(header.sampleH, w);
    writeRecords(records, w);
    return finishWriting(w, who, path);
}

// Project file ----------------------------------------------------------------------------------

namespace {

std::optional<TLProjectFileContents> readProjectFileUnguarded(const std::string& path) {
    const char* who = "readProjectFile";
    MappedFile file;
    if (!file.open(path, who)) return std::nullopt;
    RecordFileReader reader(file.data(), file.size());
    auto fail = [&](const std::string& why) {
        logLine("%s: %s: %s", who, path.c_str(), why.c_str());
        return std::nullopt;
    };

    TLProjectFileContents p;
    int32_t ints[15];
    for (int32_t& v : ints) v = reader.readIntValueFromFile().value_or(0);
    reader.readFloatFromFile();  // colorCorrection, written as 1.0 and not used
    reader.readFloatFromFile();  // colorBlending, likewise
    if (reader.failed()) return fail("too short for a project header");
    // ints[0] version, [3] [4] ratio, [13] [14] repeat and distance: constants, not used.
    p.sampleWidth = ints[1];
    p.sampleHeight = ints[2];
    p.cellsX = ints[5];
    p.cellsY = ints[6];
    p.sourceImageWidth = ints[7];
    p.sourceImageHeight = ints[8];
    p.sourceImageRecOriginX = ints[9];
    p.sourceImageRecOriginY = ints[10];
    p.sourceImageRecSizeWidth = ints[11];
    p.sourceImageRecSizeHeight = ints[12];

    long scanBytes = expectedScanBytesFor(p.sampleWidth, p.sampleHeight);
    if (scanBytes < 0) {
        return fail("impossible sample size " + std::to_string(p.sampleWidth) + " x " +
                    std::to_string(p.sampleHeight));
    }
    if (p.cellsX < 0 || p.cellsY < 0) {
        return fail("impossible grid " + std::to_string(p.cellsX) + " x " + std::to_string(p.cellsY));
    }
    int64_t cells = int64_t(p.cellsX) * int64_t(p.cellsY);

    auto libraryName = reader.readNSStringFromFile();
    if (!libraryName) return fail("the library path is damaged");
    auto sourceName = reader.readNSStringFromFile();
    if (!sourceName) return fail("the source image name is damaged");
    p.libraryFileName = std::move(*libraryName);
    p.sourceImageName = std::move(*sourceName);

    std::string why;
    auto planCount = reader.readIntValueFromFile();
    if (!planCount) return fail("the plan count is missing");
    if (*planCount != cells) {
        return fail("plan count " + std::to_string(*planCount) + " does not match " + std::to_string(p.cellsX) +
                    " x " + std::to_string(p.cellsY) + " cells");
    }
    if (!readRecords(reader, file, *planCount, scanBytes, "plan", p.planData, why)) return fail(why);
    auto mosaicCount = reader.readIntValueFromFile();
    if (!mosaicCount) return fail("the mosaic count is missing");
    if (*mosaicCount != cells) {
        return fail("mosaic count " + std::to_string(*mosaicCount) + " does not match " +
                    std::to_string(p.cellsX) + " x " + std::to_string(p.cellsY) + " cells");
    }
    if (!readRecords(reader, file, *mosaicCount, scanBytes, "mosaic", p.mosaicData, why)) return fail(why);
    // Bytes after the last record are ignored, as they always were.
    return p;
}

} // namespace

bool writeProjectFile(const std::string& path, const TLProjectFileContents& project) {
    AtomicFileWriter w;
    return prepareProjectFile(path, project, w) && finish(w, "writeProjectFile", path);
}

bool prepareProjectFile(const std::string& path, const TLProjectFileContents& project, AtomicFileWriter& w) {
    const char* who = "writeProjectFile";
    long scanBytes = expectedScanBytesFor(project.sampleWidth, project.sampleHeight);
    if (scanBytes < 0) {
        logLine("%s: %s: impossible sample size %d x %d", who, path.c_str(), project.sampleWidth,
                project.sampleHeight);
        return false;
    }
    // A file the reader would refuse is not written.
    int64_t cells = int64_t(project.cellsX) * int64_t(project.cellsY);
    if (project.cellsX < 0 || project.cellsY < 0 || uint64_t(cells) != project.planData.size() ||
        uint64_t(cells) != project.mosaicData.size()) {
        logLine("%s: %s: %d x %d cells do not match %zu plan and %zu mosaic records", who, path.c_str(),
                project.cellsX, project.cellsY, project.planData.size(), project.mosaicData.size());
        return false;
    }
    if (!checkRecordsForWriting(project.planData, scanBytes, who, path, "plan") ||
        !checkRecordsForWriting(project.mosaicData, scanBytes, who, path, "mosaic")) {
        return false;
    }
    if (!w.open(path)) {
        logLine("%s: can not create %s", who, path.c_str());
        return false;
    }
    writeIntToFile(1, w);  // version
    writeIntToFile(project.sampleWidth, w);
    writeIntToFile(project.sampleHeight, w);
    writeIntToFile(1, w);  // ratioX
    writeIntToFile(1, w);  // ratioY
    writeIntToFile(project.cellsX, w);
    writeIntToFile(project.cellsY, w);
    writeIntToFile(project.sourceImageWidth, w);
    writeIntToFile(project.sourceImageHeight, w);
    writeIntToFile(project.sourceImageRecOriginX, w);
    writeIntToFile(project.sourceImageRecOriginY, w);
    writeIntToFile(project.sourceImageRecSizeWidth, w);
    writeIntToFile(project.sourceImageRecSizeHeight, w);
    writeIntToFile(1, w);  // mosaicRepeat
    writeIntToFile(1, w);  // mosaicDistance
    writeFloatToFile(1.0f, w);  // colorCorrection
    writeFloatToFile(1.0f, w);  // colorBlending
    writeNSStringToFile(project.libraryFileName, w);
    writeNSStringToFile(project.sourceImageName, w);
    writeIntToFile(int32_t(project.planData.size()), w);
    writeRecords(project.planData, w);
    writeIntToFile(int32_t(project.mosaicData.size()), w);
    writeRecords(project.mosaicData, w);
    return finishWriting(w, who, path);
}

} // namespace tl
