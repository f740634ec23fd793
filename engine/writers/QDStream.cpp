#include "engine/writers/QDStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>

namespace tl {

namespace {
constexpr size_t kLargestWrite = size_t(1) << 20;
} // namespace

std::unique_ptr<QDStream> QDStream::inMemory() {
    auto s = std::make_unique<QDStream>();
    s->memory_ = true;
    return s;
}

bool QDStream::memoryResize(uint64_t length) {
    if (length > uint64_t(std::numeric_limits<off_t>::max()) || length > bytes_.max_size()) {
        fail(EFBIG);
        return false;
    }
    try {
        bytes_.resize(size_t(length));
    } catch (const std::bad_alloc&) {
        fail(ENOMEM);
        return false;
    }
    return true;
}

bool QDStream::memoryWrite(uint64_t offset, const void* data, size_t size) {
    if (offset > uint64_t(std::numeric_limits<off_t>::max()) - size) {
        fail(EFBIG);
        return false;
    }
    if (offset + size > bytes_.size() && !memoryResize(offset + size)) return false;
    if (size > 0) std::memcpy(bytes_.data() + offset, data, size);
    return true;
}

// Reads nothing but bytes_, so readers on several threads do not disturb each other.
bool QDStream::memoryRead(uint64_t offset, void* data, size_t size) const {
    auto* p = static_cast<uint8_t*>(data);
    const size_t have = offset < bytes_.size() ? std::min<size_t>(size, size_t(bytes_.size() - offset)) : 0;
    if (have > 0) std::memcpy(p, bytes_.data() + offset, have);
    if (have < size) std::memset(p + have, 0, size - have);  // past the end reads as zeros
    return true;
}

void QDStream::fail(int code) {
    int none = 0;
    error_.compare_exchange_strong(none, code != 0 ? code : EIO);
}

bool QDStream::rawWrite(uint64_t offset, const void* data, size_t size) {
    if (failed()) return false;
    if (memory_) return memoryWrite(offset, data, size);
    if (fd_ < 0) {
        fail(EBADF);
        return false;
    }
    if (offset > uint64_t(std::numeric_limits<off_t>::max()) - size) {
        fail(EFBIG);
        return false;
    }
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        // In pieces: the kernel copies one write of many megabytes into the page cache several times
        // slower than the same bytes a megabyte at a time.
        ssize_t n = ::pwrite(fd_, p, std::min(size, kLargestWrite), off_t(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
            return false;
        }
        if (n == 0) {
            fail(ENOSPC);
            return false;
        }
        p += n;
        size -= size_t(n);
        offset += uint64_t(n);
    }
    return true;
}

bool QDStream::rawRead(uint64_t offset, void* data, size_t size) {
    if (failed()) return false;
    if (memory_) return memoryRead(offset, data, size);
    if (fd_ < 0) {
        fail(EBADF);
        return false;
    }
    auto* p = static_cast<uint8_t*>(data);
    while (size > 0) {
        ssize_t n = ::pread(fd_, p, size, off_t(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
            return false;
        }
        if (n == 0) {  // past the end reads as the zeros a presized file would hold
            std::memset(p, 0, size);
            return true;
        }
        p += n;
        size -= size_t(n);
        offset += uint64_t(n);
    }
    return true;
}

bool QDStream::presize(uint64_t length) {
    if (failed()) return false;
    if (memory_) {
        if (!memoryResize(length)) return false;
        length_ = length;
        return true;
    }
    if (fd_ < 0 || length > uint64_t(std::numeric_limits<off_t>::max())) {
        fail(fd_ < 0 ? EBADF : EFBIG);
        return false;
    }
    if (length > 0 && ::fallocate(fd_, 0, 0, off_t(length)) != 0) {
        int e = errno;
        // Only a file system without reservation falls back to a sparse extension.
        if (e != EOPNOTSUPP && e != ENOSYS && e != EINTR) {
            fail(e);
            return false;
        }
    }
    if (::ftruncate(fd_, off_t(length)) != 0) {
        fail(errno);
        return false;
    }
    length_ = length;
    return true;
}

void QDStream::setCacheBytes(size_t bytes, size_t pageBytes) {
    if (memory_) return;  // already in memory: a cache would only copy
    pageBytes_ = std::max<size_t>(pageBytes, 4096);
    maxPages_ = bytes / pageBytes_;
    if (maxPages_ == 0) pageBytes_ = 0;
}

bool QDStream::writeBack(Page& p) {
    if (!p.dirty) return true;
    p.dirty = false;
    return rawWrite(p.index * pageBytes_, p.bytes.data(), p.bytes.size());
}

QDStream::Page* QDStream::page(uint64_t index) {
    if (auto it = index_.find(index); it != index_.end()) {
        pages_.splice(pages_.begin(), pages_, it->second);
        return &*pages_.begin();
    }
    if (pages_.size() >= maxPages_) {
        Page& last = pages_.back();
        if (!writeBack(last)) return nullptr;
        index_.erase(last.index);
        pages_.pop_back();
    }
    const uint64_t start = index * pageBytes_;
    // Pages end at the presized length, so writing one back never makes the file longer.
    size_t size = pageBytes_;
    if (length_ > start) size = size_t(std::min<uint64_t>(pageBytes_, length_ - start));
    Page p{index, std::vector<uint8_t>(size), false};
    if (!rawRead(start, p.bytes.data(), size)) return nullptr;
    pages_.push_front(std::move(p));
    index_[index] = pages_.begin();
    return &*pages_.begin();
}

bool QDStream::writeAt(uint64_t offset, const void* data, size_t size) {
    if (failed()) return false;
    if (pageBytes_ == 0 || offset + size > length_) return rawWrite(offset, data, size);
    if (size >= pageBytes_) return writeAround(offset, data, size);
    const auto* src = static_cast<const uint8_t*>(data);
    while (size > 0) {
        Page* p = page(offset / pageBytes_);
        if (!p) return false;
        size_t in = size_t(offset % pageBytes_);
        size_t n = std::min(size, p->bytes.size() - in);
        std::memcpy(p->bytes.data() + in, src, n);
        p->dirty = true;
        src += n;
        size -= n;
        offset += n;
    }
    return true;
}

bool QDStream::writeAround(uint64_t offset, const void* data, size_t size) {
    // Cached pages under the write go back first (their bytes outside it must reach the file) and are
    // dropped, so that the file holds the newest bytes and the cache nothing older.
    const uint64_t first = offset / pageBytes_, last = (offset + size - 1) / pageBytes_;
    auto drop = [&](std::unordered_map<uint64_t, std::list<Page>::iterator>::iterator it) {
        const bool ok = writeBack(*it->second);
        pages_.erase(it->second);
        index_.erase(it);
        return ok;
    };
    if (last - first < index_.size()) {
        for (uint64_t i = first; i <= last; ++i)
            if (auto it = index_.find(i); it != index_.end() && !drop(it)) return false;
    } else {
        for (auto it = index_.begin(); it != index_.end();) {
            auto next = std::next(it);
            if (it->first >= first && it->first <= last && !drop(it)) return false;
            it = next;
        }
    }
    return rawWrite(offset, data, size);
}

bool QDStream::readAt(uint64_t offset, void* data, size_t size) {
    if (failed()) return false;
    // Pages not in the cache hold nothing newer than the file; with none cached, nothing is touched.
    if (pageBytes_ == 0 || pages_.empty() || offset + size > length_) return rawRead(offset, data, size);
    auto* dst = static_cast<uint8_t*>(data);
    while (size > 0) {
        Page* p = page(offset / pageBytes_);
        if (!p) return false;
        size_t in = size_t(offset % pageBytes_);
        size_t n = std::min(size, p->bytes.size() - in);
        std::memcpy(dst, p->bytes.data() + in, n);
        dst += n;
        size -= n;
        offset += n;
    }
    return true;
}

bool QDStream::flush() {
    // Write back in file order: the device sees one forward sweep.
    std::vector<Page*> dirty;
    for (Page& p : pages_)
        if (p.dirty) dirty.push_back(&p);
    std::sort(dirty.begin(), dirty.end(), [](const Page* a, const Page* b) { return a->index < b->index; });
    for (Page* p : dirty) writeBack(*p);
    pages_.clear();
    index_.clear();
    return ok();
}

QDClip QDClipRect(int64_t W, int64_t H, int64_t x, int64_t y, int64_t w, int64_t h) {
    QDClip c;
    if (w <= 0 || h <= 0 || W <= 0 || H <= 0) return c;
    c.x0 = std::max<int64_t>(x, 0);
    c.y0 = std::max<int64_t>(y, 0);
    c.x1 = std::min<int64_t>(x + w, W);
    c.y1 = std::min<int64_t>(y + h, H);
    if (c.isEmpty()) c = QDClip{};
    return c;
}

} // namespace tl
