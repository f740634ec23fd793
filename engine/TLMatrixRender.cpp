// The render: fills every cell that the rules let it change with the closest library tile,
// in the order of the render mode and the rendering-sequence mask, within Repeat and Distance.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/TLLimits.h"
#include "engine/TLMatrix.h"
#include "engine/TLNotificationNames.h"
#include "engine/TLRandom.h"
#include "engine/TLRender.h"
#include "engine/TLTileMatcher.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Parallel.h"

namespace tl {

double planSortDelta(const uint8_t* sample, long n) {
    if (!sample || n <= 0) return 0.0;
    // Integer sums are exact; a float accumulator loses whole units on large samples.
    uint64_t sum = 0;
    for (long k = 0; k < n; ++k) {
        const uint8_t* a = sample + size_t(k) * 4;
        const uint8_t* b = sample + size_t(n - 1 - k) * 4;
        for (int c = 0; c < 4; ++c) {
            int d = int(a[c]) - int(b[c]);
            sum += uint64_t(d * d);
        }
    }
    return double(sum);
}

std::vector<TLPlanSortType> renderOrder(const TLRenderOrderInput& in) {
    const int64_t N = int64_t(in.rows) * in.columns;
    std::vector<TLPlanSortType> order;
    if (N <= 0) return order;
    order.reserve(size_t(N));
    const long samplePixels = long(in.scanW) * in.scanH;
    for (int64_t i = 0; i < N; ++i) {
        TLPlanSortType e{int32_t(i), 0.0};
        switch (in.renderingMode) {
            case 0: {
                const uint8_t* sig = nullptr;
                if (in.planSignatures && size_t(i) < in.planSignatures->size()) {
                    const DataRef& s = (*in.planSignatures)[size_t(i)];
                    if (s && long(s->size()) >= samplePixels * 4) sig = s->data();
                }
                e.planDiff = planSortDelta(sig, samplePixels) * 100.0 + double(tlRandom() % 100);
                break;
            }
            case 1:
                e.planDiff = double(tlRandom());
                break;
            case 2:
                break;
            default:
                e.planRecNo = int32_t(N - 1 - i);
                break;
        }
        order.push_back(e);
    }
    auto larger = [](const TLPlanSortType& a, const TLPlanSortType& b) { return a.planDiff > b.planDiff; };
    std::stable_sort(order.begin(), order.end(), larger);

    if (in.useRenderingSequence) {
        for (int64_t p = 0; p < N; ++p) {
            TLPlanSortType& e = order[size_t(p)];
            const int k = e.planRecNo;
            // A cell the mask does not cover counts as unpainted.
            const int v = (k >= 0 && size_t(k) < in.sequenceArray.size()) ? in.sequenceArray[size_t(k)] : -1;
            const double w = v >= 0 ? double(22 - v) * 2.0 * double(N) : -20.0 * double(N);
            const bool randomGroup = v >= 0 && v <= 9 && in.randFlags[size_t(v)];
            e.planDiff = randomGroup ? w + double(tlRandom() % N) : double(N - p) + w;
        }
        std::stable_sort(order.begin(), order.end(), larger);
    }
    return order;
}

namespace {
// Auto chooses how to search per group of this many cells in render order, from this many of them.
constexpr size_t kRenderGroupCells = 256;
constexpr size_t kRenderProbeCells = 8;
// Cells scored in blocks together: each block of tiles is read once for all of them.
constexpr size_t kBlockedTaskCells = 32;
// The longest candidate list of cells searched with the bounds.
constexpr size_t kPrunedCandidates = 24;
// The lists of cells searched with the bounds are twice as long in the next batch when more than
// one in this many ran out in the walk.
constexpr size_t kGrowWhenOneRanOutIn = 32;
// Thumbnails per task of a parallel decode.
constexpr size_t kDecodeTaskTiles = 4;
// Library records per task while their signatures are gathered.
constexpr size_t kGatherGrain = 4096;
} // namespace

size_t renderCandidatesFor(int distance) {
    // A window of (2d + 1)^2 cells bars at most that many tiles less the cell's own slot.
    const int64_t side = 2 * int64_t(std::clamp(distance, -1, 64)) + 1;
    return size_t(std::clamp<int64_t>(side * side + 8, 16, 512));
}

TLRenderStats TLMatrix::lastRenderStats() const {
    std::lock_guard<std::mutex> lock(fieldsMutex_);
    return renderStats_;
}

bool TLMatrix::renderMosaic() {
    return worker_.start([this] { renderMosaicInThread(); });
}

void TLMatrix::renderMosaicInThread() {
    {
        // Tiles whose signatures can not be scored: nothing could be placed, so nothing is
        // started and no change is posted.
        const TLRecordArrayRef library = libraryData();
        if (library && !library->empty() && !sampleSizeIsScorable(scanSampleW(), scanSampleH())) {
            logLine("renderMosaicInThread: samples of %d x %d pixels can not be matched; nothing rendered",
                    scanSampleW(), scanSampleH());
            return;
        }
    }
    post(notif::kProcedureRenderingBegin);
    post(notif::kProcedureProgressStarted);

    // What the render works on, taken once: later changes of the grid, the selection or the mask
    // by the main thread do not reach a running render.
    int R = 0, C = 0;
    getNumberOfRows(R, C);
    const TLRecordArrayRef plan = planData();
    const TLRecordArrayRef mosaic = mosaicData();
    const TLRecordArrayRef library = libraryData();
    const CellVisitRules rules = cellVisitRules();
    const int W = scanSampleW(), H = scanSampleH();
    const int repeat = mosaicRepeat();
    // A negative Distance makes an empty window: it bars nothing.
    const int d = mosaicDistance();

    TLRenderOrderInput orderInput;
    orderInput.rows = R;
    orderInput.columns = C;
    orderInput.renderingMode = renderingMode();
    orderInput.scanW = W;
    orderInput.scanH = H;
    orderInput.useRenderingSequence = useRenderingSequence();
    // The plan's signatures are never changed in place, only replaced: holding them is enough.
    std::vector<DataRef> planSignatures;
    {
        auto lock = lockCells();
        if (plan)
            for (const auto& rec : *plan) planSignatures.push_back(rec ? rec->scanData() : nullptr);
    }
    orderInput.planSignatures = &planSignatures;
    if (orderInput.useRenderingSequence) {
        if (auto seq = sequenceImage()) {
            TLSequenceSnapshot snapshot = seq->sequenceSnapshot();
            orderInput.sequenceArray = std::move(snapshot.values);
            orderInput.randFlags = snapshot.randFlags;
        }
    }
    const std::vector<TLPlanSortType> order = renderOrder(orderInput);

    // The library's signatures, packed for matching, and the Repeat budget.
    std::vector<std::span<const uint8_t>> signatures;
    std::vector<DataRef> keepAlive;
    {
        auto lock = lockCells();
        if (library) {
            const size_t tiles = library->size();
            signatures.resize(tiles);
            keepAlive.resize(tiles);
            const int32_t budget = repeat >= 1 ? repeat : 1000000000;
            // Read on all threads, so that the main thread's draws wait on the lock briefly.
            parallelFor(0, tiles, kGatherGrain, [&](size_t b, size_t e) {
                for (size_t j = b; j < e; ++j) {
                    const TLPicLibRecPtr& rec = (*library)[j];
                    if (!rec) continue;
                    keepAlive[j] = rec->scanData();
                    if (keepAlive[j]) signatures[j] = std::span<const uint8_t>(*keepAlive[j]);
                    rec->setTimesUsed(budget);
                }
            });
        }
    }
    std::unique_ptr<TLTileMatcher> matcher;
    if (!signatures.empty() && W > 0 && H > 0) matcher = TLTileMatcher::make(signatures, W, H);
    // The matcher keeps its own copy: the signatures are let go now, on all threads as they were taken.
    parallelFor(0, keepAlive.size(), kGatherGrain, [&](size_t b, size_t e) {
        for (size_t j = b; j < e; ++j) keepAlive[j].reset();
    });

    const size_t count = plan ? plan->size() : 0;
    const size_t cells = std::min({count, order.size(), mosaic ? mosaic->size() : size_t(0)});
    std::vector<int32_t> placement(size_t(std::max<int64_t>(int64_t(R) * C, 0)), -1);
    const size_t step = std::max<size_t>(count / 30, 1);
    setStopRendering(false);
    const size_t sigBytes = size_t(std::max(W, 0)) * size_t(std::max(H, 0)) * 4;
    TLBarredTiles barred(library ? library->size() : 0);
    size_t placements = 0;
    float last = 0.0f;

    // Cells are matched in batches, in render order. For each cell of a batch the best K tiles are
    // found in parallel without the Repeat and Distance rules; the walk then takes the cells one
    // by one in render order and places the first candidate that the rules allow. That is the
    // tile the plain loop places: no tile outside the list scores below any tile in it, and
    // equal scores are ordered by library number. When the rules bar every candidate, the cell
    // gets a full exact scan. Direct cells get no candidates: the walk searches each with its
    // window barred.
    const size_t explicitK = renderCandidateCount_.load();
    const size_t K = explicitK ? explicitK : renderCandidatesFor(d);
    // Searched with the bounds, every entry of a list widens its search (the list's last entry is
    // the bound), while a list that runs out costs the walk one search that skips the barred tiles.
    // So those lists start as short as the rules allow: one tile when nothing can bar the best
    // (Distance 0 or less and Repeat unlimited), and they grow for the next batch when the walk
    // saw too many of them run out. Scored in blocks, a list that runs out costs a scan of the
    // whole library, so those lists are long enough for a Distance window.
    const bool nothingBars = d <= 0 && repeat < 1;
    size_t prunedK = explicitK ? explicitK : nothingBars ? 1 : std::min(K, kPrunedCandidates);
    const size_t threads = parallelConcurrency();
    // A batch ends in a barrier, so on many threads it holds enough work that the barrier is rare.
    const size_t batch = threads == 1 ? kRenderGroupCells : std::max<size_t>(kRenderGroupCells, 128 * threads);
    std::vector<DataRef> batchSignature(batch);
    std::vector<int32_t> candidates(batch * K);
    std::vector<size_t> candidateCount(batch, 0);
    std::vector<TLCandidateSearch> cellSearch(batch, TLCandidateSearch::Direct);
    TLRenderStats stats;
    stats.candidatesPerCell = K;
    uint64_t compared = 0;
    bool stopped = false;
    using Clock = std::chrono::steady_clock;
    const TLCandidateSearch search = renderCandidateSearch_.load();
    // On one thread the candidate lists buy nothing: K tiles per cell cost more than the one
    // search that skips the barred tiles itself.
    const TLCandidateSearch cheap = search == TLCandidateSearch::Direct ||
                                            (search == TLCandidateSearch::Auto && explicitK == 0 && threads == 1)
                                        ? TLCandidateSearch::Direct
                                        : TLCandidateSearch::Pruned;

    // Placements decided by the walk are put into their cells before each redraw (and at the end
    // of a batch), so a redraw shows the cells placed until then, and a stop keeps exactly them.
    // The thumbnails they need are decoded outside the cells lock: most of them already by the
    // batch's search, which decodes each cell's first candidate. On one thread the others are
    // decoded there and then; on many, a placement whose thumbnail is not decoded yet waits for
    // the next batch's parallel loop, which decodes it beside the searches (or for one loop at the
    // end), so that the walk does not stop for a parallel loop of a few decodes at every redraw.
    struct Placement {
        int cell;
        int32_t tile;
    };
    std::vector<Placement> pending;
    const bool decodeLater = threads > 1;
    auto decodeInParallel = [&](const std::vector<const TLPicLibRec*>& tiles) {
        parallelFor(0, tiles.size(), kDecodeTaskTiles, [&](size_t b, size_t e) {
            for (size_t i = b; i < e; ++i) (void)tiles[i]->thumbPic();
        });
    };
    // The distinct tiles of pending placements whose thumbnails are not decoded.
    auto undecodedPending = [&] {
        std::vector<const TLPicLibRec*> tiles;
        for (const Placement& pl : pending) {
            const TLPicLibRec* tile = (*library)[size_t(pl.tile)].get();
            if (!tile->thumbPicIsReady()) tiles.push_back(tile);
        }
        std::sort(tiles.begin(), tiles.end());
        tiles.erase(std::unique(tiles.begin(), tiles.end()), tiles.end());
        return tiles;
    };
    auto applyPending = [&](bool all) {
        if (pending.empty()) return;
        if (all || !decodeLater) decodeInParallel(undecodedPending());
        std::vector<Placement> later;
        auto lock = lockCells();
        for (const Placement& pl : pending) {
            const TLPicLibRec& tile = *(*library)[size_t(pl.tile)];
            if (!tile.thumbPicIsReady()) {
                later.push_back(pl);
                continue;
            }
            TLPicLibRec& cell = *(*mosaic)[size_t(pl.cell)];
            cell.replaceWithLibRec(tile);
            cell.setLibraryNumber(pl.tile);
            cell.setIsFixed(false);
        }
        pending = std::move(later);
    };

    // What the probes' searches cost, in cells scored against one tile in blocks: with the
    // narrower products, about a quarter of a byte comparison. The wide ones cost much less, and
    // on many threads the walk's scattered reads slow down as the threads share the caches, so
    // there a tile visited costs about six and one compared sixteen. (On one thread the choice is
    // against the search without lists, which the comparisons alone judge well.)
    const TLWalkCost probeCost =
        matcher && matcher->blockedScoresAreWide() && threads > 1 ? TLWalkCost{6, 16} : TLWalkCost{0, 4};

    // With Repeat unlimited, a cell's tile depends only on the tiles placed before it in its
    // Distance window. So a cell whose list ran out does not hold up the walk: it waits while the
    // walk goes on, and the waiting cells get their full searches together, in parallel, once a
    // cell whose window holds one of them comes up (or the batch ends). No waiting cell lies in
    // another's window, so each gets the tile it would get in render order.
    const bool waitOnRunOuts = repeat < 1 && d > 0 && matcher && search != TLCandidateSearch::Direct &&
                               cheap != TLCandidateSearch::Direct;
    constexpr int32_t kWaiting = -2;  // in placement: a cell whose tile is still to be found
    std::vector<size_t> waiting;      // render-order positions, in order
    auto windowHoldsWaiting = [&](int k) {
        const int row = k / C, column = k % C;
        for (int r = std::max(row - d, 0); r < std::min(row + d + 1, R); ++r)
            for (int c = std::max(column - d, 0); c < std::min(column + d + 1, C); ++c)
                if (placement[size_t(r) * size_t(C) + size_t(c)] == kWaiting) return true;
        return false;
    };
    auto place = [&](int k, int32_t best) {
        if (best < 0) return;
        placement[size_t(k)] = best;
        const TLPicLibRecPtr& tile = (*library)[size_t(best)];
        {
            auto lock = lockCells();
            tile->setTimesUsed(tile->timesUsed() - 1);
        }
        if (tile->timesUsed() < 1) matcher->setAvailable(best, false);
        pending.push_back({k, best});
        ++placements;
    };

    for (size_t p0 = 0, p1 = 0; p0 < cells && !stopped; p0 = p1) {
        p1 = std::min(cells, p0 + batch);
        const size_t n = p1 - p0;
        const auto t0 = Clock::now();
        // The cells of the batch that the walk will match (the rules give the same answer now as
        // at their turn: only a cell's own placement changes it), with their signatures.
        {
            auto lock = lockCells();
            for (size_t p = p0; p < p1; ++p) {
                DataRef& sig = batchSignature[p - p0];
                sig = nullptr;
                candidateCount[p - p0] = 0;
                const TLPlanSortType& e = order[p];
                if (orderInput.useRenderingSequence && e.planDiff < 0) continue;
                const int k = e.planRecNo;
                if (k < 0 || size_t(k) >= count || size_t(k) >= mosaic->size() || C <= 0) continue;
                if (!rules.selectionAllows(k) || !rules.fixingAllows((*mosaic)[size_t(k)].get())) continue;
                const TLPicLibRec* sample = (*plan)[size_t(k)].get();
                if (sample && sample->scanData() && sample->scanData()->size() == sigBytes) sig = sample->scanData();
            }
        }
        // How each group of the batch is searched. Auto judges every group on a spread sample of
        // its own cells, so the choice follows the cells actually searched (the first cells of a
        // render order are often far more detailed than the rest): when their searches cost more
        // than scoring them in blocks would (probeCost), the bounds do not pay and the group is
        // scored in blocks. The sample's candidate lists are kept. The probes of a group share
        // one count and stop once it passes that: the rest would not change the choice (on
        // noise-like tiles each probe compares nearly the whole library).
        struct Probe {
            size_t cell, group;
        };
        std::vector<Probe> probes;
        const size_t groups = (n + kRenderGroupCells - 1) / kRenderGroupCells;
        std::vector<std::atomic<uint64_t>> groupWork(groups);
        std::vector<uint64_t> groupLimit(groups, 0);
        if (matcher && search == TLCandidateSearch::Auto) {
            for (size_t g = 0; g < n; g += kRenderGroupCells) {
                std::vector<size_t> withSig;
                for (size_t i = g; i < std::min(n, g + kRenderGroupCells); ++i)
                    if (batchSignature[i]) withSig.push_back(i);
                const size_t take = std::min(withSig.size(), kRenderProbeCells);
                for (size_t j = 0; j < take; ++j)
                    probes.push_back({withSig[(2 * j + 1) * withSig.size() / (2 * take)], g / kRenderGroupCells});
                groupLimit[g / kRenderGroupCells] = uint64_t(take) * uint64_t(matcher->usableTiles());
            }
            parallelFor(0, probes.size(), 1, [&](size_t b, size_t e) {
                int32_t best[1];
                for (size_t j = b; j < e; ++j) {
                    const size_t i = probes[j].cell, g = probes[j].group;
                    // On one thread the search judged is the one without lists.
                    const bool direct = cheap == TLCandidateSearch::Direct;
                    const size_t got = matcher->findBestCandidatesUnless(batchSignature[i]->data(), direct ? 1 : prunedK,
                                                                         direct ? best : &candidates[i * K], probeCost,
                                                                         groupWork[g], groupLimit[g]);
                    if (!direct && got != SIZE_MAX && (candidateCount[i] = got) > 0)
                        (void)(*library)[size_t(candidates[i * K])]->thumbPic();
                }
            });
            stats.probedCells += probes.size();
        }
        for (size_t g = 0, j = 0; g < n; g += kRenderGroupCells) {
            const size_t gEnd = std::min(n, g + kRenderGroupCells);
            TLCandidateSearch how = search == TLCandidateSearch::Auto ? cheap : search;
            if (search == TLCandidateSearch::Auto) {
                size_t m = 0;
                for (; j < probes.size() && probes[j].cell < gEnd; ++j) ++m;
                if (m > 0 && groupWork[g / kRenderGroupCells].load() > groupLimit[g / kRenderGroupCells])
                    how = TLCandidateSearch::Blocked;
            }
            std::fill(cellSearch.begin() + ptrdiff_t(g), cellSearch.begin() + ptrdiff_t(gEnd), how);
        }
        // One parallel loop finds the lists the batch still needs: cells scored exactly in blocks
        // and runs of cells searched with the bounds.
        struct Task {
            TLCandidateSearch how;  // Direct: decodes
            size_t first, count;    // into cellsToScore, or into walkDecodes
        };
        std::vector<size_t> cellsToScore;
        std::vector<Task> tasks;
        // And the thumbnails of the placements that wait for them.
        const std::vector<const TLPicLibRec*> walkDecodes = undecodedPending();
        for (size_t f = 0; f < walkDecodes.size(); f += kDecodeTaskTiles)
            tasks.push_back({TLCandidateSearch::Direct, f, std::min(kDecodeTaskTiles, walkDecodes.size() - f)});
        if (matcher) {
            for (TLCandidateSearch how : {TLCandidateSearch::Blocked, TLCandidateSearch::Pruned}) {
                const size_t from = cellsToScore.size();
                for (size_t i = 0; i < n; ++i)
                    if (batchSignature[i] && cellSearch[i] == how && !(how == TLCandidateSearch::Pruned && candidateCount[i]))
                        cellsToScore.push_back(i);
                const size_t per = how == TLCandidateSearch::Blocked ? kBlockedTaskCells : 4;
                for (size_t f = from; f < cellsToScore.size(); f += per)
                    tasks.push_back({how, f, std::min(per, cellsToScore.size() - f)});
                if (how == TLCandidateSearch::Blocked && cellsToScore.size() > from) ++stats.blockedBatches;
                if (how == TLCandidateSearch::Blocked) stats.blockedCells += cellsToScore.size() - from;
            }
        }
        std::atomic<uint64_t> batchCompared{0};
        // The tile a cell most likely gets (and often its neighbours' too).
        auto decodeFirst = [&](size_t i) {
            if (candidateCount[i] > 0) (void)(*library)[size_t(candidates[i * K])]->thumbPic();
        };
        parallelFor(0, tasks.size(), 1, [&](size_t b, size_t e) {
            TLMatchStats local;
            const uint8_t* sigs[kBlockedTaskCells];
            size_t counts[kBlockedTaskCells];
            for (size_t t = b; t < e; ++t) {
                const Task& task = tasks[t];
                if (task.how == TLCandidateSearch::Direct) {
                    for (size_t q = task.first; q < task.first + task.count; ++q) (void)walkDecodes[q]->thumbPic();
                } else if (task.how == TLCandidateSearch::Blocked) {
                    for (size_t q = 0; q < task.count; ++q) sigs[q] = batchSignature[cellsToScore[task.first + q]]->data();
                    thread_local std::vector<int32_t> lists;
                    lists.resize(kBlockedTaskCells * K);
                    matcher->findBestCandidatesBlocked(sigs, task.count, K, lists.data(), counts);
                    for (size_t q = 0; q < task.count; ++q) {
                        const size_t i = cellsToScore[task.first + q];
                        candidateCount[i] = counts[q];
                        std::copy_n(&lists[q * K], counts[q], &candidates[i * K]);
                        decodeFirst(i);
                    }
                } else {
                    for (size_t q = task.first; q < task.first + task.count; ++q) {
                        const size_t i = cellsToScore[q];
                        candidateCount[i] =
                            matcher->findBestCandidates(batchSignature[i]->data(), prunedK, &candidates[i * K], &local);
                        decodeFirst(i);
                    }
                }
            }
            batchCompared.fetch_add(local.compared, std::memory_order_relaxed);
        });
        compared += batchCompared.load();
        applyPending(false);
        TLMatchStats directWork;
        size_t prunedCells = 0, prunedRanOut = 0;
        const auto t1 = Clock::now();
        stats.candidateSeconds += std::chrono::duration<double>(t1 - t0).count();

        // The first tile of cell i's list that its window (in barred) and the budget allow.
        auto fromList = [&](size_t i, const TLBarredTiles& bars) {
            const int32_t* list = &candidates[i * K];
            for (size_t c = 0; c < candidateCount[i]; ++c)
                if (!bars.isBarred(list[c]) && matcher->isAvailable(list[c])) return list[c];
            return TLTileMatcher::kNoTile;
        };
        // A shorter list held every available tile.
        auto ranOut = [&](size_t i) {
            return candidateCount[i] == (cellSearch[i] == TLCandidateSearch::Blocked ? K : prunedK);
        };
        // The full search of a cell whose list ran out, with its window barred: on one thread where
        // the bounds prune (once the best tiles are barred, a search split across threads costs
        // more than it gives), split across threads where they do not.
        auto fullSearch = [&](size_t i, const TLBarredTiles& bars) {
            matcher->setThreadedFromTiles(cellSearch[i] == TLCandidateSearch::Blocked
                                              ? TLTileMatcher::kDefaultThreadedFromTiles
                                              : SIZE_MAX);
            return matcher->findBest(batchSignature[i]->data(), &bars);
        };
        auto matchWaiting = [&] {
            if (waiting.empty()) return;
            if (waiting.size() == 1) {
                const int k = order[waiting[0]].planRecNo;
                barred.barWindow(placement, R, C, k / C, k % C, d);
                placement[size_t(k)] = -1;
                place(k, fullSearch(waiting[0] - p0, barred));
                waiting.clear();
                return;
            }
            // The searches split across threads would share the threads with each other.
            matcher->setThreadedFromTiles(SIZE_MAX);
            std::vector<int32_t> found(waiting.size(), TLTileMatcher::kNoTile);
            parallelFor(0, waiting.size(), 1, [&](size_t b, size_t e) {
                thread_local TLBarredTiles own;
                if (own.tileCount() != library->size()) own.resize(library->size());
                for (size_t w = b; w < e; ++w) {
                    const int k = order[waiting[w]].planRecNo;
                    own.barWindow(placement, R, C, k / C, k % C, d);
                    found[w] = matcher->findBest(batchSignature[waiting[w] - p0]->data(), &own);
                }
            });
            stats.waitedCells += waiting.size();
            for (size_t w = 0; w < waiting.size(); ++w) {
                placement[size_t(order[waiting[w]].planRecNo)] = -1;
                place(order[waiting[w]].planRecNo, found[w]);
            }
            waiting.clear();
        };

        for (size_t p = p0; p < p1; ++p) {
            const TLPlanSortType& e = order[p];
            if (orderInput.useRenderingSequence && e.planDiff < 0) continue;
            if (stopRendering()) {
                matchWaiting();
                applyPending(true);
                stopped = true;
                break;
            }
            const float q = float(p) / float(count) * 100.0f;
            if (q - last > 1.0f) {
                postNumber(notif::kProcedureProgressPercent, q);
                last = q;
            }
            const int k = e.planRecNo;
            if (k < 0 || size_t(k) >= count || size_t(k) >= mosaic->size() || C <= 0) continue;
            const int row = k / C, column = k % C;

            if (!rules.selectionAllows(k)) continue;
            const TLPicLibRecPtr& cell = (*mosaic)[size_t(k)];
            {
                auto lock = lockCells();
                if (!rules.fixingAllows(cell.get())) continue;
            }
            const size_t i = p - p0;
            if (!batchSignature[i]) continue;  // no plan signature of the sample size
            ++stats.matchedCells;

            int32_t best = TLTileMatcher::kNoTile;
            if (matcher && cellSearch[i] == TLCandidateSearch::Direct) {
                barred.barWindow(placement, R, C, row, column, d);
                best = matcher->findBest(batchSignature[i]->data(), &barred, &directWork);
                ++stats.directCells;
            } else if (matcher) {
                const bool blocked = cellSearch[i] == TLCandidateSearch::Blocked;
                if (!blocked) ++prunedCells;
                if (!waiting.empty() && windowHoldsWaiting(k)) matchWaiting();
                barred.barWindow(placement, R, C, row, column, d);
                best = fromList(i, barred);
                if (best < 0 && ranOut(i)) {
                    ++stats.fallbacks;
                    if (!blocked) ++prunedRanOut;
                    if (waitOnRunOuts) {
                        placement[size_t(k)] = kWaiting;
                        waiting.push_back(p);
                        continue;
                    }
                    best = fullSearch(i, barred);
                }
            }
            place(k, best);
            if (placements % step == 0) {
                applyPending(false);
                setNeedsDisplay();
            }
        }
        if (!stopped) matchWaiting();
        applyPending(p1 == cells);
        if (prunedCells > 0) stats.prunedCandidatesPerCell = prunedK;
        if (!explicitK && prunedRanOut * kGrowWhenOneRanOutIn > prunedCells) prunedK = std::min(2 * prunedK, K);
        compared += directWork.compared;
        stats.walkSeconds += std::chrono::duration<double>(Clock::now() - t1).count();
    }
    applyPending(true);
    stats.placements = placements;
    stats.comparedTiles = compared;
    {
        std::lock_guard<std::mutex> lock(fieldsMutex_);
        stats.serial = renderStats_.serial + 1;
        renderStats_ = stats;
    }

    setNeedsDisplay();
    post(notif::kProcedureProgressStopped);
    post(notif::kProcedureRenderingEnd);
    post(notif::kProjectWasCanged);
}

} // namespace tl
