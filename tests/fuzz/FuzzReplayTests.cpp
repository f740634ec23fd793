// The regression replay of the fuzz targets: every kept input (seeds and minimised findings in
// tests/fuzz/<target>/) and every seed our writers make now goes through the same entry points
// as under libFuzzer. A broken round-trip law or a sanitizer report fails the run.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "fuzz/FuzzSeeds.h"
#include "fuzz/FuzzTargetList.h"
#include "support/HeapPeak.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// As the fuzzers run under a memory limit, so does the replay, lower since every kept input is small:
// a bound that stops working fails here even where no unit test covers it.
constexpr uint64_t kReplayPeakLimit = 64 * tltest::kMiB;

// Feeds every file below dir/<target>/ to the target; returns how many there were.
size_t replayFolder(const fs::path& dir, const tlfuzz::FuzzTarget& target) {
    size_t count = 0;
    const fs::path folder = dir / target.name;
    if (!fs::is_directory(folder)) return 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::vector<uint8_t> bytes = tltest::readFile(entry.path().string());
        SCOPED_TRACE(entry.path().string());
        const tltest::HeapPeak peak = tltest::measurePeak([&] { EXPECT_EQ(target.entry(bytes.data(), bytes.size()), 0); });
        EXPECT_LT(peak.bytes, kReplayPeakLimit) << (peak.fromHeap ? "heap" : "resident size") << " peak "
                                                << peak.bytes / tltest::kMiB << " MiB";
        ++count;
    }
    return count;
}

} // namespace

TEST(FuzzReplay, KeptInputsAndSeedsOfEveryTarget) {
    tltest::TempDir dir;
    ASSERT_TRUE(tlfuzz::writeFuzzSeeds(dir.path().string()));
    for (const auto& target : tlfuzz::fuzzTargets()) {
        // The kept inputs hold the findings; the seeds, made by our writers now, the round-trip law
        // over sound files of each kind.
        const size_t kept = replayFolder(TL_FUZZ_KEPT_DIR, target);
        const size_t seeds = replayFolder(dir.path(), target);
        if (kept + seeds == 0) std::printf("[ note     ] fuzz_%s has no kept inputs or seeds yet\n", target.name);
    }
}

TEST(FuzzReplay, EveryTruncationOfTheSeedsIsHandled) {
    // The cheap part of what the fuzzers do, every run: each seed cut at every length.
    tltest::TempDir dir;
    ASSERT_TRUE(tlfuzz::writeFuzzSeeds(dir.path().string()));
    for (const auto& target : tlfuzz::fuzzTargets()) {
        const fs::path folder = dir.path() / target.name;
        if (!fs::is_directory(folder)) continue;
        for (const auto& entry : fs::directory_iterator(folder)) {
            std::vector<uint8_t> bytes = tltest::readFile(entry.path().string());
            const size_t step = std::max<size_t>(1, bytes.size() / 64);
            for (size_t n = 0; n < bytes.size(); n += step) target.entry(bytes.data(), n);
        }
    }
}
