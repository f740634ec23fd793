#pragma once
// The one way our code runs loops in parallel: a parallel for over an index range and an ordered
// pipeline (items made in parallel, consumed one at a time in index order).
//
// Normally this runs on oneTBB. In the ThreadSanitizer build it runs on plain std::thread workers
// instead: the distribution's oneTBB is not instrumented, so the sanitizer could neither see its
// synchronisation nor be allowed to watch our code on several threads. With the plain workers it
// sees our own parallel code on several threads, as it runs in the release build.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tl {

// How many threads a parallel loop may use now (the machine's, or a ParallelLimit's).
size_t parallelConcurrency();

// Calls body(begin, end) on disjoint chunks that together cover [begin, end), from several
// threads, and returns when all are done. grain (at least 1) is the length below which a chunk is
// not split further, so a range of at most grain indices runs at once on the calling thread.
// Chunks run in any order; body must not throw.
void parallelFor(size_t begin, size_t end, size_t grain, const std::function<void(size_t, size_t)>& body);

// Sorts count values ascending, on several threads when there are many of them.
void parallelSort(uint64_t* values, size_t count);

// Limits every parallel loop started while it lives to at most threads threads (at least 1); for
// benchmarks that compare one thread with all. Limits do not nest: the latest one counts.
class ParallelLimit {
public:
    explicit ParallelLimit(size_t threads);
    ~ParallelLimit();
    ParallelLimit(const ParallelLimit&) = delete;
    ParallelLimit& operator=(const ParallelLimit&) = delete;

private:
    struct Impl;
    Impl* impl_;
};

// The pipeline's type-erased core: make(index, slot) runs in parallel for indices 0, 1, 2 ... and
// consume(index, slot) runs for each of them in index order, one at a time, after its make. At
// most inFlight items (at least 1) are between the two; slot (below inFlight) names the item's
// storage, which is free again once its consume returns. A consume that answers false stops the
// pipeline: no further item is made or consumed.
void orderedPipelineSlots(size_t count, size_t inFlight, const std::function<void(size_t, size_t)>& make,
                          const std::function<bool(size_t, size_t)>& consume);

// make(index) -> R in parallel, consume(index, R&) -> bool in index order.
template <class R, class Make, class Consume>
void orderedPipeline(size_t count, size_t inFlight, Make&& make, Consume&& consume) {
    if (inFlight < 1) inFlight = 1;
    std::vector<std::optional<R>> items(inFlight);
    orderedPipelineSlots(
        count, inFlight, [&](size_t index, size_t slot) { items[slot].emplace(make(index)); },
        [&](size_t index, size_t slot) {
            const bool goOn = consume(index, *items[slot]);
            items[slot].reset();
            return goOn;
        });
}

} // namespace tl
