/*
 * Splits index ranges across threads, sorts 64-bit values in parallel, and runs a
 * make-then-consume pipeline that keeps index order. The same functions are built in two ways: on
 * oneTBB, or on standard threads when ThreadSanitizer is on. In the plain build, loops go to a
 * shared pool while each pipeline starts its own threads, and a thread-local mark makes nested
 * calls run serially. A ParallelLimit caps the thread count while it lives. Pipeline items share a
 * ring of inFlight slots, and a slot is reused only after its item was consumed.
 */
#include "platform/foundation/Parallel.h"

#include <algorithm>
#include <atomic>
#include <thread>

#if defined(__SANITIZE_THREAD__) || defined(TL_TSAN)
#define TL_PARALLEL_PLAIN_THREADS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// Clang reports the sanitizer through __has_feature. The test has its own #if because a
// preprocessor without that feature could not parse the call in a shared condition.
#define TL_PARALLEL_PLAIN_THREADS 1
#endif
#endif

#ifdef TL_PARALLEL_PLAIN_THREADS
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#else
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/parallel_sort.h>
#endif

namespace tl {

#ifndef TL_PARALLEL_PLAIN_THREADS

// --- oneTBB ----------------------------------------------------------------------------------

size_t parallelConcurrency() {
    // The smaller of the two counts wins: on 8 hardware threads with a limit of 2 in force, the
    // answer is 2.
    const size_t machine = size_t(std::max(1, tbb::info::default_concurrency()));
    const size_t allowed = tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
    return std::max<size_t>(1, std::min(machine, allowed));
}

void parallelFor(size_t begin, size_t end, size_t grain, const std::function<void(size_t, size_t)>& body) {
    if (end <= begin) return;
    grain = std::max<size_t>(grain, 1);
    if (end - begin <= grain) {
        body(begin, end);
        return;
    }
    // TBB halves the range while pieces exceed grain but may stop sooner, so body must accept
    // sub-ranges of varying size. With 100 items and grain 40, pieces of 50 or 25 can arrive, in
    // no fixed order.
    tbb::parallel_for(tbb::blocked_range<size_t>(begin, end, grain),
                      [&](const tbb::blocked_range<size_t>& r) { body(r.begin(), r.end()); });
}

void parallelSort(uint64_t* values, size_t count) {
    if (count < 2) return;
    tbb::parallel_sort(values, values + count);
}

// The cap holds for as long as the control object exists. TBB applies the smallest of the active
// controls, so an inner limit can lower the outer one but not raise it.
struct ParallelLimit::Impl {
    explicit Impl(size_t threads) : control(tbb::global_control::max_allowed_parallelism, std::max<size_t>(threads, 1)) {}
    tbb::global_control control;
};

ParallelLimit::ParallelLimit(size_t threads) : impl_(new Impl(threads)) {}
ParallelLimit::~ParallelLimit() { delete impl_; }

void orderedPipelineSlots(size_t count, size_t inFlight, const std::function<void(size_t, size_t)>& make,
                          const std::function<bool(size_t, size_t)>& consume) {
    if (count == 0) return;
    inFlight = std::max<size_t>(inFlight, 1);
    // Needs no atomic, because only the serial feeding stage touches it.
    size_t next = 0;
    // Set by the consuming stage, read by the feeding one on another thread.
    std::atomic<bool> stop{false};
    auto feed = [&](tbb::flow_control& fc) -> size_t {
        if (next >= count || stop.load()) {
            fc.stop();
            return 0;
        }
        return next++;
    };
    // At most inFlight items hold a token, and tokens are given back in index order, so item
    // i + inFlight starts only after item i was consumed: index mod inFlight is a free slot.
    auto work = [&](size_t index) -> size_t {
        // After a stop, items already fed still pass through so that their tokens come back, but
        // nothing is made for them.
        if (!stop.load()) make(index, index % inFlight);
        return index;
    };
    // Runs for one item at a time, though successive items may be taken on different threads. Once
    // consume answers false it is not called again.
    auto take = [&](size_t index) {
        if (stop.load()) return;
        if (!consume(index, index % inFlight)) stop.store(true);
    };
    // The in-order last stage is what makes slots reusable. With inFlight 3, item 5 uses slot 2,
    // which item 2 gave up when it was consumed.
    tbb::parallel_pipeline(inFlight, tbb::make_filter<void, size_t>(tbb::filter_mode::serial_in_order, feed) &
                                         tbb::make_filter<size_t, size_t>(tbb::filter_mode::parallel, work) &
                                         tbb::make_filter<size_t, void>(tbb::filter_mode::serial_in_order, take));
}

#else

// --- plain threads (ThreadSanitizer build) ---------------------------------------------------

namespace {

std::atomic<size_t> gLimit{0};  // 0: no limit
// A loop started on one of our workers runs on that worker: the outer loop already keeps the
// machine busy, and nested loops would multiply the threads.
thread_local bool tOnWorker = false;

// hardware_concurrency may answer 0 when the count is unknown.
size_t machineThreads() { return std::max<size_t>(1, std::thread::hardware_concurrency()); }

// Restoring the earlier value, not false, keeps a pool thread marked after a job, while a calling
// thread becomes unmarked again.
struct WorkerMark {
    bool was = tOnWorker;
    WorkerMark() { tOnWorker = true; }
    ~WorkerMark() { tOnWorker = was; }
};

// The workers live for the whole run, so a loop costs no thread start. Each loop hands them a
// job whose chunks they claim one at a time; the calling thread claims chunks too and then waits
// for the chunks the workers took.
class WorkerPool {
public:
    // Shared ownership matters because queue entries can outlast the loop. A worker arriving late
    // finds no chunk left and does not touch body, which is valid only until run returns.
    struct Job {
        size_t begin = 0, end = 0, grain = 1, chunks = 0;
        const std::function<void(size_t, size_t)>* body = nullptr;
        std::atomic<size_t> next{0};
        std::mutex m;
        std::condition_variable cv;
        size_t done = 0;  // chunks finished, under m

        void work() {
            WorkerMark mark;
            size_t finished = 0;
            // fetch_add gives each chunk to exactly one thread. With begin 10, end 35 and grain 10
            // there are 3 chunks, and chunk 2 covers 30 to 35.
            for (size_t c; (c = next.fetch_add(1)) < chunks; ++finished) {
                const size_t b = begin + c * grain;
                (*body)(b, std::min(end, b + grain));
            }
            if (finished == 0) return;
            // Adding the count under m also makes this thread's writes from body visible to the
            // caller waiting in run.
            std::lock_guard<std::mutex> lock(m);
            done += finished;
            if (done == chunks) cv.notify_all();
        }
    };

    static WorkerPool& shared() {
        static WorkerPool pool;
        return pool;
    }

    void run(const std::shared_ptr<Job>& job, size_t helpers) {
        {
            std::lock_guard<std::mutex> lock(m_);
            for (size_t i = 0; i < helpers; ++i) queue_.push_back(job);
        }
        cv_.notify_all();
        // The caller takes part, so the loop completes even if the pool is busy with other jobs.
        job->work();
        std::unique_lock<std::mutex> lock(job->m);
        job->cv.wait(lock, [&] { return job->done == job->chunks; });
    }

private:
    // One worker fewer than the hardware threads, as the caller fills the last place. They start
    // in the body, after all members, quit_ included, are initialised.
    WorkerPool() {
        for (size_t i = 1; i < machineThreads(); ++i) threads_.emplace_back([this] { loop(); });
    }
    ~WorkerPool() {
        {
            // Setting the flag under the lock keeps a worker from missing the wake-up between its
            // test and its wait.
            std::lock_guard<std::mutex> lock(m_);
            quit_ = true;
        }
        cv_.notify_all();
        for (auto& t : threads_) t.join();
    }
    void loop() {
        tOnWorker = true;
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock<std::mutex> lock(m_);
                cv_.wait(lock, [&] { return quit_ || !queue_.empty(); });
                // An empty queue here means quit_ is set; jobs still queued are worked off before
                // the thread ends.
                if (queue_.empty()) return;
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            job->work();
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::shared_ptr<Job>> queue_;
    std::vector<std::thread> threads_;
    bool quit_ = false;
};

} // namespace

size_t parallelConcurrency() {
    const size_t limit = gLimit.load();
    return limit ? std::min(limit, machineThreads()) : machineThreads();
}

void parallelFor(size_t begin, size_t end, size_t grain, const std::function<void(size_t, size_t)>& body) {
    if (end <= begin) return;
    grain = std::max<size_t>(grain, 1);
    const size_t n = end - begin;
    // Rounds up without adding grain to n, which could overflow: 25 items at grain 10 give 2 + 1
    // chunks.
    const size_t chunks = n / grain + (n % grain ? 1 : 0);
    const size_t threads = tOnWorker ? 1 : std::min(parallelConcurrency(), chunks);
    if (threads <= 1) {
        // Serial runs keep the same chunk bounds as parallel ones, so body sees at most grain
        // items per call either way.
        for (size_t b = begin; b < end; b += grain) body(b, std::min(end, b + grain));
        return;
    }
    auto job = std::make_shared<WorkerPool::Job>();
    job->begin = begin;
    job->end = end;
    job->grain = grain;
    job->chunks = chunks;
    job->body = &body;
    WorkerPool::shared().run(job, threads - 1);
}

void parallelSort(uint64_t* values, size_t count) {
    // Runs sorted in parallel, then merged pairwise, each round's merges in parallel.
    constexpr size_t kSerialBelow = 4096;
    const size_t threads = tOnWorker ? 1 : parallelConcurrency();
    if (count < kSerialBelow || threads <= 1) {
        std::sort(values, values + count);
        return;
    }
    // Runs hold about 2048 values or more, and a count of at least 4096 ensures two of them. For
    // 6144 values and 8 threads, runs is 3 and run is 2048.
    const size_t runs = std::min(threads, count / (kSerialBelow / 2));
    const size_t run = (count + runs - 1) / runs;
    parallelFor(0, runs, 1, [&](size_t b, size_t e) {
        for (size_t r = b; r < e; ++r) std::sort(values + std::min(count, r * run), values + std::min(count, (r + 1) * run));
    });
    // Each round doubles the sorted width. With 6144 values in runs of 2048, the first round
    // merges two runs and leaves the third alone, since its middle and last are both clamped to
    // 6144; the second round merges 4096 with 2048. Pairs do not overlap, so they can merge at
    // once.
    for (size_t width = run; width < count; width *= 2) {
        const size_t pairs = (count + 2 * width - 1) / (2 * width);
        parallelFor(0, pairs, 1, [&](size_t b, size_t e) {
            for (size_t q = b; q < e; ++q) {
                const size_t first = q * 2 * width, middle = std::min(count, first + width),
                             last = std::min(count, first + 2 * width);
                std::inplace_merge(values + first, values + middle, values + last);
            }
        });
    }
}

struct ParallelLimit::Impl {
    size_t previous = 0;
};

ParallelLimit::ParallelLimit(size_t threads) : impl_(new Impl) {
    // At least 1, because 0 in gLimit means no limit. The new limit replaces the current one, and
    // the destructor puts that back, so nested limits must end in reverse order.
    impl_->previous = gLimit.exchange(std::max<size_t>(threads, 1));
}
ParallelLimit::~ParallelLimit() {
    gLimit.store(impl_->previous);
    delete impl_;
}

void orderedPipelineSlots(size_t count, size_t inFlight, const std::function<void(size_t, size_t)>& make,
                          const std::function<bool(size_t, size_t)>& consume) {
    if (count == 0) return;
    inFlight = std::max<size_t>(inFlight, 1);
    const size_t threads = tOnWorker ? 1 : std::min(parallelConcurrency(), count);
    if (threads <= 1) {
        for (size_t i = 0; i < count; ++i) {
            make(i, i % inFlight);
            if (!consume(i, i % inFlight)) return;
        }
        return;
    }
    // Workers make items while fewer than inFlight wait to be consumed; this thread consumes them
    // in order.
    std::mutex m;
    std::condition_variable cv;
    size_t nextToMake = 0, consumed = 0;
    bool stop = false;
    std::vector<char> ready(inFlight, 0);
    auto work = [&] {
        WorkerMark mark;
        for (;;) {
            size_t index;
            {
                std::unique_lock<std::mutex> lock(m);
                // Holding makers to this window protects the slots. With inFlight 2, items 0 and 1
                // may start, but item 2 needs slot 0 and waits until consumed reaches 1.
                cv.wait(lock, [&] { return stop || nextToMake >= count || nextToMake < consumed + inFlight; });
                if (stop || nextToMake >= count) return;
                index = nextToMake++;
            }
            make(index, index % inFlight);
            {
                std::lock_guard<std::mutex> lock(m);
                ready[index % inFlight] = 1;
            }
            // Makers and the consumer wait on the same condition variable, so waking just one
            // could pick a thread that cannot proceed.
            cv.notify_all();
        }
    };
    std::vector<std::thread> workers;
    workers.reserve(threads);
    for (size_t t = 0; t < threads; ++t) workers.emplace_back(work);
    for (size_t i = 0; i < count; ++i) {
        {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return ready[i % inFlight] != 0; });
            // Clear the flag before consumed advances; later, it could wipe out the mark of item i
            // + inFlight, which uses the same slot.
            ready[i % inFlight] = 0;
        }
        const bool goOn = consume(i, i % inFlight);
        {
            std::lock_guard<std::mutex> lock(m);
            // Advanced only after consume returns, because this releases the slot for overwriting.
            consumed = i + 1;
            if (!goOn) stop = true;
        }
        cv.notify_all();
        if (!goOn) break;
    }
    {
        // Wakes makers still waiting for room. One already inside make finishes its item, which is
        // then not consumed. The join must come before returning, as the workers use this
        // function's locals by reference.
        std::lock_guard<std::mutex> lock(m);
        stop = true;
    }
    cv.notify_all();
    for (auto& w : workers) w.join();
}

#endif

} // namespace tl
