#pragma once
// Helpers of the hostile-file tests: foreign bytes put into files our writers made, and the
// memory bound every refusal must keep.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/HeapPeak.h"

namespace tltest {

// Replaces the first occurrence of `from` by `to` (same length): a binary property list keeps
// ASCII text raw, so a foreign byte can be put into a file without moving any offset.
inline void patchBytes(std::vector<uint8_t>& bytes, const std::string& from, const std::string& to) {
    ASSERT_EQ(from.size(), to.size());
    const std::vector<uint8_t> pattern(from.begin(), from.end());
    auto at = std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end());
    ASSERT_NE(at, bytes.end()) << from;
    std::copy(to.begin(), to.end(), at);
}

constexpr uint64_t kHostilePeakLimit = 64 * kMiB;

// Runs work and checks its peak; the figure is printed under `label` for the record.
inline void expectSmallPeak(const std::function<void()>& work, const std::string& label = "") {
    HeapPeak peak = measurePeak(work);
    if (!label.empty()) std::printf("[ peak     ] %s: %llu KiB\n", label.c_str(), (unsigned long long)(peak.bytes >> 10));
    EXPECT_LT(peak.bytes, kHostilePeakLimit) << (peak.fromHeap ? "heap" : "resident size") << " peak "
                                               << peak.bytes / kMiB << " MiB";
}

} // namespace tltest
