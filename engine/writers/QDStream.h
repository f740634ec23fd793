#pragma once
// The file stream under the streamed picture writers: positional 64-bit writes and reads on a file
// descriptor, presizing without writing every byte, and a sticky error. Once a call fails, every
// later call does nothing and answers false, so a writer can issue a whole run of writes and check
// once at the end; the first error's errno is kept for the log line.
//
// Writes can go through a small write-back cache of whole pages (see setCacheBytes): tiles of a
// mosaic row touch every file row a few hundred bytes at a time, and gathering them into large
// pages turns millions of small writes into a few thousand large ones.
//
// A stream may also hold its bytes in memory (inMemory), for a picture small enough that a
// temporary file would only cost its creation and the copies through the kernel.
//
// After flush(), and until the next write, readAt may be called from several threads at once: the
// cache is empty then, so a read is one pread and touches no shared state but the atomic error.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

namespace tl {

class QDStream {
public:
    QDStream() = default;
    // Does not take ownership of fd; the caller closes it after flush().
    explicit QDStream(int fd) : fd_(fd) {}
    // A stream over bytes in memory, with no file: presize, writes past the end and reads behave as
    // on a file (reads past the end give zeros), a refused allocation fails with ENOMEM, and there
    // is no cache. Writes inside the presized length to bytes that no other thread touches may come
    // from several threads at once, and once the writes are done so may readAt.
    static std::unique_ptr<QDStream> inMemory();
    ~QDStream() = default;
    QDStream(const QDStream&) = delete;
    QDStream& operator=(const QDStream&) = delete;

    int fd() const { return fd_; }
    bool isInMemory() const { return memory_; }
    bool failed() const { return error_.load() != 0; }
    bool ok() const { return error_.load() == 0; }
    // errno of the first failure (EFBIG for a size refused before writing), 0 while all went well.
    int errorCode() const { return error_.load(); }
    // Latches a failure (the first code is kept).
    void fail(int code);

    // Writes (reads) exactly size bytes at offset; false once anything failed.
    bool writeAt(uint64_t offset, const void* data, size_t size);
    bool readAt(uint64_t offset, void* data, size_t size);
    // Makes the file exactly length bytes, reading zero where nothing was written. Space is reserved
    // where the file system can (so a full device fails here, not half way), else the file is extended
    // sparsely; no byte is written either way.
    bool presize(uint64_t length);

    // A write-back cache of up to bytes (0, the default, writes through). Call before the first write.
    // A write of a page or more goes around it, straight to the file: reading its pages in first would
    // cost more than the write itself.
    void setCacheBytes(size_t bytes, size_t pageBytes = size_t(1) << 18);
    // Writes every cached page back and empties the cache; false when this or anything before failed.
    bool flush();

private:
    struct Page {
        uint64_t index;
        std::vector<uint8_t> bytes;
        bool dirty = false;
    };
    bool rawWrite(uint64_t offset, const void* data, size_t size);
    bool writeAround(uint64_t offset, const void* data, size_t size);
    bool rawRead(uint64_t offset, void* data, size_t size);
    Page* page(uint64_t index);
    bool writeBack(Page& p);

    bool memoryWrite(uint64_t offset, const void* data, size_t size);
    bool memoryRead(uint64_t offset, void* data, size_t size) const;
    bool memoryResize(uint64_t length);

    int fd_ = -1;
    std::atomic<int> error_{0};  // atomic: readers on several threads may latch a failure
    bool memory_ = false;
    std::vector<uint8_t> bytes_;  // the stream's bytes when memory_
    uint64_t length_ = 0;  // file length as presized, for clamping the cache's pages
    size_t pageBytes_ = 0;
    size_t maxPages_ = 0;
    std::list<Page> pages_;  // most recently used first
    std::unordered_map<uint64_t, std::list<Page>::iterator> index_;
};

// The part of a rectangle (top-left x, y and size w, h, any of them possibly negative or past the
// edge) inside a W x H picture: columns x0 ... x1 - 1 and rows y0 ... y1 - 1.
struct QDClip {
    int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool isEmpty() const { return x1 <= x0 || y1 <= y0; }
    int64_t width() const { return x1 - x0; }
    int64_t height() const { return y1 - y0; }
};
QDClip QDClipRect(int64_t W, int64_t H, int64_t x, int64_t y, int64_t w, int64_t h);

} // namespace tl
