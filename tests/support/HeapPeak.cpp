/*
 * Runs a piece of work and works out how far memory rose above its starting level. In sanitizer
 * builds, hooks on each allocation and free keep a running total and its maximum in two atomics;
 * measurePeak levels the maximum with the total before the work and subtracts afterwards. Without
 * hooks, it compares the kernel's own figures for the process, read from /proc.
 */
#include "support/HeapPeak.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TL_HEAP_HOOKS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TL_HEAP_HOOKS 1
#endif

#ifdef TL_HEAP_HOOKS
// The sanitizer runtime's allocator interface (GCC ships the runtime without its headers).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#endif

namespace tltest {
namespace {

#ifdef TL_HEAP_HOOKS
// Signed, because blocks allocated before the hooks went in are subtracted when freed and can take
// the total below zero.
std::atomic<int64_t> gLive{0};
std::atomic<int64_t> gPeak{0};

void onMalloc(const volatile void*, size_t size) {
    int64_t now = gLive.fetch_add(int64_t(size), std::memory_order_relaxed) + int64_t(size);
    int64_t peak = gPeak.load(std::memory_order_relaxed);
    // A failed exchange reloads peak, so the loop ends once this thread has stored its total or
    // another has stored one at least as high.
    while (now > peak && !gPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

void onFree(const volatile void* p) {
    if (p) gLive.fetch_sub(int64_t(__sanitizer_get_allocated_size(p)), std::memory_order_relaxed);
}

bool installHooks() {
    // The static makes this happen once per process; a second installation would count every block
    // twice.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
    return installed;
}
#endif

// VmRSS or VmHWM of this process in bytes.
uint64_t statusValue(const char* name) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(name);
    while (std::getline(in, line)) {
        // The colon check stops a name from matching a longer one. For "VmHWM: 1234 kB" the number
        // parser stops at the blank before kB, and 1234 * 1024 gives 1263616.
        if (line.compare(0, n, name) == 0 && line.size() > n && line[n] == ':') {
            return uint64_t(std::strtoull(line.c_str() + n + 1, nullptr, 10)) * 1024;
        }
    }
    return 0;
}

std::mutex gMeasuring;  // one measurement at a time: the counters are process-wide

} // namespace

HeapPeak measurePeak(const std::function<void()>& work) {
    // The mutex is not recursive, so work must not call measurePeak itself.
    std::lock_guard<std::mutex> lock(gMeasuring);
    HeapPeak result;
#ifdef TL_HEAP_HOOKS
    if (installHooks()) {
        const int64_t start = gLive.load();
        gPeak.store(start);
        work();
        const int64_t peak = gPeak.load();
        // From a start of 1000, allocating 500, freeing it and allocating 300 peaks at 1500, so
        // the result is 500.
        result.bytes = peak > start ? uint64_t(peak - start) : 0;
        result.fromHeap = true;
        return result;
    }
#endif
    // Writing 5 to clear_refs resets the high-water mark of the resident size.
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
    const uint64_t start = statusValue("VmRSS");
    work();
    const uint64_t peak = statusValue("VmHWM");
    result.bytes = peak > start ? peak - start : 0;
    return result;
}

} // namespace tltest
