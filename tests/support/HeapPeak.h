#pragma once
// The most memory a piece of code held at once: heap bytes seen through the sanitizer's allocation
// hooks (every malloc of every library, all threads), or else the growth of the resident size.
#include <cstdint>
#include <functional>

namespace tltest {

struct HeapPeak {
    uint64_t bytes = 0;   // above what was held when the measurement began
    bool fromHeap = false;  // false: measured by the resident size
};

HeapPeak measurePeak(const std::function<void()>& work);

constexpr uint64_t kMiB = uint64_t(1) << 20;

} // namespace tltest
