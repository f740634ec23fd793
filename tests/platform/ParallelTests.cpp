// The parallel loop wrapper: every index once, several threads at once, the limit, and the ordered
// pipeline's order, in-flight bound and stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "platform/foundation/Parallel.h"

namespace {

// True once two threads are inside the loop body together (waits at most a second per body).
bool sawTwoThreadsAtOnce(size_t count, size_t grain) {
    // Counts the bodies currently running: it goes up on entry and down on exit, so a value of 2
    // means two calls overlap.
    std::atomic<int> inside{0};
    std::atomic<bool> together{false};
    tl::parallelFor(0, count, grain, [&](size_t, size_t) {
        inside.fetch_add(1);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        // The first body spins here until a second one arrives. Once the flag is set, later bodies
        // fall straight through, while a loop that ran its bodies serially would reach the
        // deadline in each one and return false instead of hanging.
        while (!together.load() && std::chrono::steady_clock::now() < until) {
            if (inside.load() >= 2) together.store(true);
            std::this_thread::yield();
        }
        inside.fetch_sub(1);
    });
    return together.load();
}

TEST(ParallelTest, ForCoversEveryIndexOnce) {
    struct Case {
        size_t begin, end, grain;
    };
    // Covers an empty range, a reversed one, a single index, a non-zero start, a grain of zero and
    // a grain larger than the range.
    const Case cases[] = {{0, 0, 1}, {5, 3, 4}, {0, 1, 1}, {0, 1000, 1}, {7, 1000, 64}, {0, 100, 0}, {3, 10, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.begin << " ... " << c.end << " by " << c.grain);
        // Sized by the end rather than the length, so slots below the start exist and can be
        // checked as untouched: for {7, 1000, 64}, slots 0 to 6 must stay 0.
        std::vector<std::atomic<int>> hits(c.end > c.begin ? c.end : 0);
        tl::parallelFor(c.begin, c.end, c.grain, [&](size_t b, size_t e) {
            for (size_t i = b; i < e; ++i) hits[i].fetch_add(1);
        });
        for (size_t i = 0; i < hits.size(); ++i) EXPECT_EQ(hits[i].load(), i >= c.begin ? 1 : 0) << i;
    }
}

TEST(ParallelTest, ForRunsOnSeveralThreadsAndHonoursTheLimit) {
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one processor";
    EXPECT_GE(tl::parallelConcurrency(), 2u);
    EXPECT_TRUE(sawTwoThreadsAtOnce(64, 1));
    {
        // The limit lasts for this scope; the check after the block expects the concurrency to be
        // back up.
        tl::ParallelLimit one(1);
        EXPECT_EQ(tl::parallelConcurrency(), 1u);
        std::set<std::thread::id> ids;
        std::mutex m;
        tl::parallelFor(0, 64, 1, [&](size_t, size_t) {
            // The set needs the lock because, if the limit failed to hold, several threads would
            // insert at once.
            std::lock_guard<std::mutex> lock(m);
            ids.insert(std::this_thread::get_id());
        });
        EXPECT_EQ(ids.size(), 1u);
    }
    EXPECT_GE(tl::parallelConcurrency(), 2u);
}

TEST(ParallelTest, SortOrdersEveryValueOnOneThreadAndOnAll) {
    // Long enough to be split up; duplicates, runs and the extremes of the range included.
    std::mt19937_64 rng(7);
    for (size_t count : {size_t(0), size_t(1), size_t(5), size_t(4095), size_t(100003)}) {
        std::vector<uint64_t> values(count);
        // The first matching divisor wins, so index 0 gets the maximum, 7 gets zero and 5 gets a
        // small, often repeated number.
        for (size_t i = 0; i < count; ++i)
            values[i] = i % 11 == 0 ? ~uint64_t(0) : i % 7 == 0 ? 0 : i % 5 == 0 ? rng() % 50 : rng();
        // Overwrites part of the second half with a descending run. For 4095 values, indices 2047
        // to 3046 get 2048 down to 1049; for 0 or 1 values nothing is written.
        for (size_t i = count / 2; i < count / 2 + std::min<size_t>(count / 4, 1000); ++i) values[i] = count - i;
        std::vector<uint64_t> expected = values;
        std::sort(expected.begin(), expected.end());
        for (size_t threads : {size_t(1), size_t(0)}) {
            SCOPED_TRACE(testing::Message() << count << " values, threads " << threads);
            std::vector<uint64_t> sorted = values;
            {
                // Stays empty when threads is 0, so that pass sorts without a limit.
                std::optional<tl::ParallelLimit> limit;
                if (threads) limit.emplace(threads);
                tl::parallelSort(sorted.data(), sorted.size());
            }
            EXPECT_EQ(sorted, expected);
        }
    }
}

TEST(ParallelTest, PipelineConsumesInOrderWithinTheInFlightBound) {
    for (size_t inFlight : {size_t(1), size_t(3), size_t(16)}) {
        SCOPED_TRACE(inFlight);
        // Items whose making has begun but whose consumption has not, and the highest such count
        // seen.
        std::atomic<int> between{0}, most{0};
        std::vector<size_t> order;
        tl::orderedPipeline<std::vector<size_t>>(
            200, inFlight,
            [&](size_t i) {
                const int now = between.fetch_add(1) + 1;
                // Raises the maximum atomically: a failed exchange reloads seen, and the loop ends
                // once another thread has stored a value at least as high.
                for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
                }
                return std::vector<size_t>(i % 5 + 1, i);
            },
            [&](size_t i, std::vector<size_t>& made) {
                between.fetch_sub(1);
                EXPECT_EQ(made, std::vector<size_t>(i % 5 + 1, i));
                // A plain vector without a lock, so this relies on consumer calls never
                // overlapping.
                order.push_back(i);
                return true;
            });
        ASSERT_EQ(order.size(), 200u);
        for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i);
        EXPECT_LE(most.load(), int(inFlight));
    }
}

TEST(ParallelTest, PipelineStopsWhenTheConsumerSaysSo) {
    std::atomic<size_t> made{0};
    std::vector<size_t> consumed;
    tl::orderedPipeline<size_t>(
        1000, 4,
        [&](size_t i) {
            made.fetch_add(1);
            return i;
        },
        [&](size_t i, size_t& v) {
            consumed.push_back(v);
            // Item 9 is recorded before false is returned, hence ten consumed values.
            return i < 9;
        });
    EXPECT_EQ(consumed.size(), 10u);
    // Ten consumed plus at most four in flight allows 14 made out of 1000.
    EXPECT_LE(made.load(), 10u + 4u);
    // With zero items the pipeline must simply return.
    tl::orderedPipeline<int>(0, 4, [](size_t) { return 1; }, [](size_t, int&) { return true; });
}

} // namespace
