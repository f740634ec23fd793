// The render: cell order by mode and mask, Repeat, Distance, ties, selection and fix rules, stop,
// and the placements against a plain loop written straight from the rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <span>

#include "engine/MatrixTestSupport.h"
#include "engine/TLRandom.h"
#include "engine/TLRender.h"
#include "engine/TLTileMatcher.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Parallel.h"

namespace {

using tl::TLPicLibRec;
using tl::TLPicLibRecPtr;

constexpr int kScan = 2;  // 2 x 2 samples keep the cases readable

TLPicLibRecPtr flatRecord(int value, const std::string& name = "") {
    auto rec = TLPicLibRec::make();
    tl::Bytes sd;
    for (int i = 0; i < kScan * kScan; ++i) sd.insert(sd.end(), {255, uint8_t(value), uint8_t(value), uint8_t(value)});
    rec->setScanData(tl::makeData(std::move(sd)));
    rec->setPicName(name);
    return rec;
}

class SequenceMask : public tl::TLSequenceImageSource {
public:
    std::vector<int> values;
    std::array<bool, 10> flags{};
    std::vector<int> sequenceArray() const override { return values; }
    bool randFlagOfGroup(int g) const override { return flags[size_t(g)]; }
};

class RenderTest : public tltest::MatrixTestBase {
protected:
    // A grid of columns x rows whose plan cells have the given flat values (by cell index), and a
    // library of flat tiles.
    void setUpGrid(int columns, int rows, const std::vector<int>& plan, const std::vector<int>& tiles) {
        matrix.setScanSampleW(kScan);
        matrix.setScanSampleH(kScan);
        matrix.renewRows(rows, columns);
        tl::TLRecordArray p, m, l;
        for (int i = 0; i < columns * rows; ++i) {
            int v = plan.empty() ? 100 : plan[size_t(i)];
            p.push_back(flatRecord(v));
            m.push_back(flatRecord(v));
        }
        for (size_t j = 0; j < tiles.size(); ++j) l.push_back(flatRecord(tiles[j], "/tile/" + std::to_string(j)));
        matrix.setPlanData(tl::makeRecordArray(p));
        matrix.setMosaicData(tl::makeRecordArray(m));
        matrix.setLibraryData(tl::makeRecordArray(l));
        matrix.setMosaicRepeat(0);
        matrix.setMosaicDistance(0);
        matrix.setRenderingMode(2);
    }
    // A grid of columns x rows of side x side samples with these plan signatures (by cell index)
    // and tile signatures.
    void setUpSignatures(int side, int columns, int rows, const std::vector<tl::Bytes>& plan,
                         const std::vector<tl::Bytes>& tiles) {
        tl::TLRecordArray p, l;
        for (const auto& sig : plan) {
            p.push_back(TLPicLibRec::make());
            p.back()->setScanData(tl::makeData(sig));
        }
        for (const auto& sig : tiles) {
            l.push_back(TLPicLibRec::make());
            l.back()->setScanData(tl::makeData(sig));
        }
        matrix.setScanSampleW(side);
        matrix.setScanSampleH(side);
        matrix.renewRows(rows, columns);
        matrix.setPlanData(tl::makeRecordArray(p));
        matrix.setLibraryData(tl::makeRecordArray(l));
    }
    // Renders into empty cells with this search on threads threads (0: all); the placements.
    std::vector<int> renderEmptyCells(tl::TLCandidateSearch how, size_t threads) {
        tl::TLRecordArray cells;
        for (size_t k = 0; k < matrix.planData()->size(); ++k) cells.push_back(TLPicLibRec::make());
        matrix.setMosaicData(tl::makeRecordArray(cells));
        matrix.setRenderCandidateSearch(how);
        std::optional<tl::ParallelLimit> limit;
        if (threads) limit.emplace(threads);
        tl::tlSeedRandom(5);
        matrix.renderMosaicInThread();
        return placed();
    }
    // Renders in cell order with Repeat unlimited and this Distance, by Auto on one thread and on
    // all, each time expecting Direct's placements; the stats of each render by its threads.
    std::vector<std::pair<size_t, tl::TLRenderStats>> autoAgainstDirectInCellOrder(int distance) {
        matrix.setRenderingMode(2);
        matrix.setMosaicRepeat(0);
        matrix.setMosaicDistance(distance);
        const std::vector<int> expected = renderEmptyCells(tl::TLCandidateSearch::Direct, 1);
        std::vector<std::pair<size_t, tl::TLRenderStats>> out;
        for (size_t threads : {size_t(1), size_t(0)}) {
            EXPECT_EQ(renderEmptyCells(tl::TLCandidateSearch::Auto, threads), expected) << "threads " << threads;
            out.emplace_back(threads, matrix.lastRenderStats());
        }
        matrix.setRenderCandidateSearch(tl::TLCandidateSearch::Auto);
        return out;
    }
    std::vector<int> placed() const {
        std::vector<int> out;
        for (const auto& rec : *matrix.mosaicData()) out.push_back(rec->libraryNumber());
        return out;
    }
};

// With N identical tiles and Repeat 1 the k-th cell rendered takes tile k, so the placements
// spell out the order.
TEST_F(RenderTest, ModesAndMaskSetTheOrder) {
    struct Case {
        const char* name;
        int mode;
        std::vector<int> mask;  // empty: no mask
        std::vector<int> placed;
    };
    const std::vector<Case> cases = {
        {"mode 2: bottom row first, left to right", 2, {}, {0, 1, 2, 3, 4, 5}},
        {"mode 3: top row first, right to left", 3, {}, {5, 4, 3, 2, 1, 0}},
        {"mask groups, unpainted never", 2, {1, 0, -1, 0, 2, 1}, {2, 0, -1, 1, 4, 3}},
        {"mask over mode 3", 3, {1, 0, 0, 0, 1, 1}, {5, 2, 1, 0, 4, 3}},
        {"mask shorter than grid: missing cells unpainted", 2, {0, 0}, {0, 1, -1, -1, -1, -1}},
    };
    for (const auto& c : cases) {
        setUpGrid(3, 2, {}, std::vector<int>(6, 100));
        matrix.setMosaicRepeat(1);
        matrix.setRenderingMode(c.mode);
        auto mask = std::make_shared<SequenceMask>();
        mask->values = c.mask;
        matrix.setSequenceImage(mask);
        matrix.setUseRenderingSequence(!c.mask.empty());
        matrix.renderMosaicInThread();
        EXPECT_EQ(placed(), c.placed) << c.name;
    }
}

// The visiting order inside flagged groups, worked by hand. Render mode 2 draws nothing before
// the mask step, which draws one value per flagged cell in cell order. Seeded with 5489, the
// generator's first values (low 31 bits) are 1351727964, 581869302, 1742863086, 1438850937,
// 545404204, 2013771743, 1775435781, 949333985. A flagged cell's key is its band plus (r mod N);
// equal keys keep cell order. Repeat 1 over identical tiles makes placed[k] the visit position.
TEST_F(RenderTest, FlaggedGroupsVisitInTheDrawnOrderAndOthersKeepTheirBandOrder) {
    struct Case {
        const char* name;
        int columns, rows;
        std::vector<int> mask;
        int flaggedGroup;
        std::vector<int> placed;
    };
    const Case cases[] = {
        // r mod 4 = 0, 2, 2, 1 for cells 0 ... 3: cells 1, 2, 3, 0.
        {"one flagged group", 4, 1, {1, 1, 1, 1}, 1, {3, 0, 1, 2}},
        // Group 0 (cells 0, 1) first in band order; group 1 draws 0, 2 for cells 2, 3.
        {"flag on the later group", 4, 1, {0, 0, 1, 1}, 1, {0, 1, 3, 2}},
        // Group 0 draws 0, 2 for cells 0, 1: cell 1 first; group 1 keeps band order.
        {"flag on the first group", 4, 1, {0, 0, 1, 1}, 0, {1, 0, 2, 3}},
        // r mod 8 = 4, 6, 6, 1, 4, 7, 5, 1: cells 5, 1, 2, 6, 0, 4, 3, 7.
        {"eight cells of group 3", 4, 2, {3, 3, 3, 3, 3, 3, 3, 3}, 3, {4, 1, 2, 6, 5, 0, 3, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setUpGrid(c.columns, c.rows, {}, std::vector<int>(size_t(c.columns * c.rows), 100));
        matrix.setMosaicRepeat(1);
        auto mask = std::make_shared<SequenceMask>();
        mask->values = c.mask;
        mask->flags[size_t(c.flaggedGroup)] = true;
        matrix.setSequenceImage(mask);
        matrix.setUseRenderingSequence(true);
        tl::tlSeedRandom(5489);
        matrix.renderMosaicInThread();
        EXPECT_EQ(placed(), c.placed);
    }
}

TEST_F(RenderTest, RepeatDistanceAndTies) {
    struct Case {
        const char* name;
        int columns, rows, repeat, distance;
        std::vector<int> tiles;
        std::vector<int> placed;
    };
    const std::vector<Case> cases = {
        {"repeat 1, 3 tiles, 2 x 2: the fourth keeps its plan", 2, 2, 1, 0, {100, 90, 80}, {0, 1, 2, -1}},
        {"repeat 0 is no limit", 2, 2, 0, 0, {100, 90}, {0, 0, 0, 0}},
        {"repeat 2", 3, 1, 2, 0, {100, 90}, {0, 0, 1}},
        {"distance 1 bars the 8 neighbours", 3, 3, 0, 1, {100, 99, 98, 97},
         {0, 1, 0, 2, 3, 2, 0, 1, 0}},
        {"distance 0 bars nothing", 3, 1, 0, 0, {101, 100}, {1, 1, 1}},
        {"ties go to the lowest number", 2, 1, 0, 0, {110, 90, 110}, {0, 0}},
        {"no library: cells keep their plan", 2, 1, 0, 0, {}, {-1, -1}},
    };
    for (const auto& c : cases) {
        setUpGrid(c.columns, c.rows, {}, c.tiles);
        matrix.setMosaicRepeat(c.repeat);
        matrix.setMosaicDistance(c.distance);
        matrix.renderMosaicInThread();
        EXPECT_EQ(placed(), c.placed) << c.name;
    }
}

TEST_F(RenderTest, PlacementCopiesTheTileAndClearsFixed) {
    setUpGrid(1, 1, {50}, {60, 50});
    (*matrix.mosaicData())[0]->setIsFixed(true);
    matrix.renderMosaicInThread();
    const auto& cell = *(*matrix.mosaicData())[0];
    EXPECT_EQ(cell.libraryNumber(), 1);
    EXPECT_FALSE(cell.isFixed());
    EXPECT_EQ(cell.picName(), "/tile/1");
    EXPECT_EQ((*matrix.libraryData())[1]->timesUsed(), 1000000000 - 1);
}

TEST_F(RenderTest, SelectionAndFixRules) {
    auto run = [&](const std::vector<int>& selected, bool inverse, bool fixAuto, bool fixCustom,
                   const std::vector<int>& before) {
        setUpGrid(4, 1, {}, {100});
        for (size_t k = 0; k < before.size(); ++k) {
            auto& rec = *(*matrix.mosaicData())[k];
            rec.setLibraryNumber(before[k] == 5 ? -999 : before[k]);
            rec.setIsFixed(before[k] == 5);
        }
        for (int k : selected) matrix.setCellSelected(k, true);
        matrix.setInvSelect(inverse);
        matrix.setFixAuto(fixAuto);
        matrix.setFixCustom(fixCustom);
        matrix.renderMosaicInThread();
        return placed();
    };
    EXPECT_EQ(run({1, 2}, false, false, false, {}), (std::vector<int>{-1, 0, 0, -1}));
    EXPECT_EQ(run({1, 2}, true, false, false, {}), (std::vector<int>{0, -1, -1, 0}));
    EXPECT_EQ(run({2}, false, false, false, {}), (std::vector<int>{0, 0, 0, 0})) << "one cell selected is no selection";
    // 5 marks a fixed custom picture (-999); 3 a library tile left from an earlier render.
    EXPECT_EQ(run({}, false, true, false, {3, -1, 5, -1}), (std::vector<int>{3, 0, 0, 0}));
    EXPECT_EQ(run({}, false, false, true, {3, -1, 5, -1}), (std::vector<int>{0, 0, -999, 0}));
    EXPECT_EQ(run({}, false, true, true, {3, -1, 5, -1}), (std::vector<int>{3, 0, -999, 0}));
}

// A tile placed in many cells is decoded once, and those cells show that one picture; later
// renders and draws decode nothing more.
TEST_F(RenderTest, APlacedTileIsDecodedOnceAndSharedByItsCells) {
    setUpGrid(4, 4, {}, {});
    tl::TLRecordArray tiles;
    for (int j = 0; j < 3; ++j) tiles.push_back(tltest::makeMatrixTile(j, kScan, kScan));  // JPEG only
    matrix.setLibraryData(tl::makeRecordArray(tiles));
    matrix.setMosaicRepeat(6);  // 16 cells: every tile placed five or six times
    const uint64_t before = TLPicLibRec::thumbnailDecodes();
    for (int run = 0; run < 2; ++run) {
        for (const auto& cell : *matrix.mosaicData()) cell->setLibraryNumber(-1);
        matrix.renderMosaicInThread();
    }
    matrix.setMosaicViewMode(1);
    for (int k = 0; k < 16; ++k) (void)matrix.imageFromThumbScan(k);
    std::set<int> used;
    for (const auto& cell : *matrix.mosaicData()) {
        ASSERT_GE(cell->libraryNumber(), 0);
        used.insert(cell->libraryNumber());
        EXPECT_EQ(cell->thumbPicField(), tiles[size_t(cell->libraryNumber())]->thumbPic());
    }
    EXPECT_EQ(used.size(), 3u);
    EXPECT_EQ(TLPicLibRec::thumbnailDecodes() - before, 3u);
}

// Samples beyond what the matcher scores: the render can not run, so it changes nothing and
// posts no change.
TEST_F(RenderTest, ARenderThatCanNotScoreChangesNothingAndPostsNoChange) {
    const int w = 129, h = 128;
    matrix.setScanSampleW(w);
    matrix.setScanSampleH(h);
    matrix.renewRows(1, 2);
    tl::TLRecordArray p, m, l;
    for (int i = 0; i < 2; ++i) {
        auto rec = TLPicLibRec::make();
        rec->setScanData(tl::makeData(tl::Bytes(size_t(w * h * 4), 255)));
        p.push_back(rec);
        m.push_back(TLPicLibRec::make());
        l.push_back(rec);
    }
    matrix.setPlanData(tl::makeRecordArray(p));
    matrix.setMosaicData(tl::makeRecordArray(m));
    matrix.setLibraryData(tl::makeRecordArray(l));
    recorder.clear();
    tl::LogCapture log;
    matrix.renderMosaicInThread();
    EXPECT_EQ(placed(), (std::vector<int>{-1, -1}));
    const auto names = recorder.names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "ProjectWasCanged"), 0);
    EXPECT_FALSE(log.text().empty());
}

// Stops the render from its first redraw request.
class StoppingView : public tltest::RecordingRedrawTarget {
public:
    explicit StoppingView(tl::TLMatrix& m) : matrix(m) {}
    void setNeedsDisplay() override {
        ++displays;
        matrix.setStopRendering(true);
    }
    tl::TLMatrix& matrix;
};

TEST_F(RenderTest, StopEndsTheRunAndStillClosesIt) {
    setUpGrid(4, 1, {}, {100});
    matrix.setRedrawTarget(std::make_shared<StoppingView>(matrix));
    recorder.clear();
    matrix.setStopRendering(true);  // a stale request from an earlier run does not count
    matrix.renderMosaicInThread();
    EXPECT_EQ(placed(), (std::vector<int>{0, -1, -1, -1}));
    EXPECT_EQ(recorder.namesWithoutPercent(),
              (std::vector<std::string>{"ProcedureRenderingBegin", "ProcedureProgressStarted", "ProcedureProgressStopped",
                                        "ProcedureRenderingEnd", "ProjectWasCanged"}));
}

TEST_F(RenderTest, WorkerRenderPostsProgressOnTheMainThread) {
    setUpGrid(20, 20, {}, {100, 50});
    recorder.clear();
    ASSERT_TRUE(matrix.renderMosaic());
    matrix.waitForWorker();
    dispatcher.drain();
    auto all = recorder.all();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front().name, "ProcedureRenderingBegin");
    EXPECT_EQ(all.back().name, "ProjectWasCanged");
    float last = 0;
    int percents = 0;
    for (const auto& n : all)
        if (n.name == "ProcedureProgressPercent") {
            EXPECT_TRUE(n.hasFloat);
            EXPECT_GT(n.number - last, 1.0f);
            last = n.number;
            ++percents;
        }
    EXPECT_GT(percents, 10);
    EXPECT_LE(percents, 100);
    for (int v : placed()) EXPECT_EQ(v, 0);
}

// ---- the placements against a plain loop -----------------------------------------------------

struct Scenario {
    int columns, rows, scan, tiles, mode, repeat, distance;
    bool mask, selection, inverse, fixAuto, fixCustom;
};

// The render written out plainly: the order, then every tile in library order for every cell,
// barred when placed in the window this run, scored by the exact sum of squares, strict less.
std::vector<int> referenceRender(const Scenario& s, const std::vector<tl::Bytes>& plan, const std::vector<tl::Bytes>& lib,
                                 std::vector<int> cellNumbers, const std::vector<bool>& fixed,
                                 const std::vector<uint8_t>& selected, const SequenceMask& mask, uint32_t seed) {
    tl::tlSeedRandom(seed);
    const int N = s.columns * s.rows, C = s.columns, R = s.rows;
    struct E {
        int k;
        double key;
    };
    std::vector<E> order;
    for (int i = 0; i < N; ++i) {
        E e{i, 0};
        if (s.mode == 0) {
            const auto& p = plan[size_t(i)];
            long n = s.scan * s.scan;
            double sum = 0;
            for (long k = 0; k < n; ++k)
                for (int c = 0; c < 4; ++c) {
                    int d = p[size_t(k * 4 + c)] - p[size_t((n - 1 - k) * 4 + c)];
                    sum += d * d;
                }
            e.key = sum * 100 + double(tl::tlRandom() % 100);
        } else if (s.mode == 1) {
            e.key = double(tl::tlRandom());
        } else if (s.mode > 2) {
            e.k = N - 1 - i;
        }
        order.push_back(e);
    }
    std::stable_sort(order.begin(), order.end(), [](const E& a, const E& b) { return a.key > b.key; });
    if (s.mask) {
        for (int p = 0; p < N; ++p) {
            int v = mask.values[size_t(order[size_t(p)].k)];
            double w = v >= 0 ? (22.0 - v) * 2 * N : -20.0 * N;
            order[size_t(p)].key = (v >= 0 && v <= 9 && mask.flags[size_t(v)]) ? w + double(tl::tlRandom() % N) : (N - p) + w;
        }
        std::stable_sort(order.begin(), order.end(), [](const E& a, const E& b) { return a.key > b.key; });
    }
    std::vector<int> budget(lib.size(), s.repeat >= 1 ? s.repeat : 1000000000);
    std::vector<int> placement(size_t(N), -1);
    int nSelected = int(std::count(selected.begin(), selected.end(), 1));
    for (const auto& e : order) {
        if (s.mask && e.key < 0) continue;
        int k = e.k, row = k / C, col = k % C;
        if (nSelected >= 2 && (s.inverse ? selected[size_t(k)] : !selected[size_t(k)])) continue;
        if (s.fixAuto && cellNumbers[size_t(k)] >= 0) continue;
        if (s.fixCustom && fixed[size_t(k)]) continue;
        int best = -1;
        uint64_t bestScore = UINT64_MAX;
        for (size_t j = 0; j < lib.size(); ++j) {
            bool barred = false;
            for (int y = std::max(row - s.distance, 0); y < std::min(row + s.distance + 1, R) && !barred; ++y)
                for (int x = std::max(col - s.distance, 0); x < std::min(col + s.distance + 1, C); ++x)
                    if (placement[size_t(y * C + x)] == int(j)) barred = true;
            if (barred || budget[j] < 1) continue;
            uint64_t score = tl::tilvaneDelta(plan[size_t(k)].data(), lib[j].data(), lib[j].size());
            if (score < bestScore) {
                bestScore = score;
                best = int(j);
            }
        }
        if (best >= 0) {
            placement[size_t(k)] = best;
            cellNumbers[size_t(k)] = best;
            --budget[size_t(best)];
        }
    }
    return cellNumbers;
}

TEST_F(RenderTest, PlacementsEqualThePlainLoopOnRandomData) {
    const Scenario scenarios[] = {
        {12, 9, 3, 300, 2, 0, 3, false, false, false, false, false},
        {12, 9, 3, 300, 0, 0, 2, false, false, false, false, false},
        {10, 10, 2, 60, 1, 2, 1, false, false, false, false, false},
        {10, 8, 4, 500, 3, 1, 4, false, true, false, true, false},
        {9, 9, 3, 120, 2, 3, 2, true, false, false, false, true},
        {16, 12, 2, 5000, 0, 0, 6, true, true, true, true, true},
        {16, 12, 3, 40, 2, 1, 0, false, false, false, false, false},  // runs out of tiles
        {10, 10, 2, 60, 0, 1, 1, true, false, false, false, false},   // scarce tiles: the mask order decides
        {8, 6, 2, 30, 1, 2, -2, false, false, false, false, false},   // negative Distance bars nothing
    };
    // The render finds a few best tiles per cell in parallel (by the pruned walk or by exact scores
    // of blocks of cells) and walks the cells with the rules; with one or three candidates per
    // cell the rules bar them all often, so the full scan of the fallback runs too. Direct (and
    // Auto on one thread) skips the candidates and searches each cell with its window barred.
    struct Search {
        size_t candidates;  // 0: automatic
        tl::TLCandidateSearch how;
        size_t threads;  // 0: all
    };
    const Search searches[] = {{0, tl::TLCandidateSearch::Pruned, 0},  {1, tl::TLCandidateSearch::Pruned, 0},
                               {3, tl::TLCandidateSearch::Pruned, 0},  {0, tl::TLCandidateSearch::Blocked, 0},
                               {1, tl::TLCandidateSearch::Blocked, 0}, {0, tl::TLCandidateSearch::Direct, 0},
                               {0, tl::TLCandidateSearch::Auto, 1}};
    constexpr size_t kSearches = std::size(searches);
    size_t fallbacks[kSearches] = {};
    std::mt19937 rng(11);
    uint32_t seed = 1;
    for (const auto& s : scenarios) {
        SCOPED_TRACE("scenario " + std::to_string(seed));
        const int N = s.columns * s.rows, L = s.scan * s.scan * 4;
        // Tiles cluster around a few colours, with duplicates, so near-ties and exact ties occur.
        auto randomSig = [&](int base) {
            tl::Bytes b(static_cast<size_t>(L));
            for (int i = 0; i < L; ++i) b[size_t(i)] = i % 4 == 0 ? 255 : uint8_t(std::clamp(base + int(rng() % 41) - 20, 0, 255));
            return b;
        };
        std::vector<tl::Bytes> plan, lib;
        for (int i = 0; i < N; ++i) plan.push_back(randomSig(int(rng() % 256)));
        for (int j = 0; j < s.tiles; ++j) lib.push_back(j % 7 == 3 && j > 0 ? lib[size_t(j - 1)] : randomSig(int(rng() % 256)));
        std::vector<int> numbers(size_t(N), -1);
        std::vector<bool> fixed(size_t(N), false);
        std::vector<uint8_t> selected(size_t(N), 0);
        SequenceMask mask;
        mask.values.resize(size_t(N));
        for (int k = 0; k < N; ++k) {
            if (rng() % 5 == 0) numbers[size_t(k)] = int(rng() % unsigned(s.tiles));
            if (rng() % 6 == 0) numbers[size_t(k)] = -999;
            fixed[size_t(k)] = rng() % 4 == 0;
            selected[size_t(k)] = s.selection && rng() % 2 == 0;
            mask.values[size_t(k)] = int(rng() % 12) - 2;  // -2 ... 9
        }
        mask.flags[0] = mask.flags[2] = mask.flags[5] = mask.flags[9] = true;

        matrix.setScanSampleW(s.scan);
        matrix.setScanSampleH(s.scan);
        matrix.renewRows(s.rows, s.columns);
        tl::TLRecordArray p, l;
        for (int k = 0; k < N; ++k) {
            auto rec = TLPicLibRec::make();
            rec->setScanData(tl::makeData(plan[size_t(k)]));
            p.push_back(rec);
            if (selected[size_t(k)]) matrix.setCellSelected(k, true);
        }
        for (const auto& sig : lib) {
            auto rec = TLPicLibRec::make();
            rec->setScanData(tl::makeData(sig));
            l.push_back(rec);
        }
        matrix.setPlanData(tl::makeRecordArray(p));
        matrix.setLibraryData(tl::makeRecordArray(l));
        matrix.setRenderingMode(s.mode);
        matrix.setMosaicRepeat(s.repeat);
        matrix.setMosaicDistance(s.distance);
        matrix.setInvSelect(s.inverse);
        matrix.setFixAuto(s.fixAuto);
        matrix.setFixCustom(s.fixCustom);
        auto maskSource = std::make_shared<SequenceMask>(mask);
        matrix.setSequenceImage(maskSource);
        matrix.setUseRenderingSequence(s.mask);

        auto expected = referenceRender(s, plan, lib, numbers, fixed, selected, mask, seed);
        for (size_t c = 0; c < kSearches; ++c) {
            SCOPED_TRACE(testing::Message() << searches[c].candidates << " candidates per cell (0: automatic), search "
                                            << int(searches[c].how) << ", threads " << searches[c].threads);
            tl::TLRecordArray m;
            for (int k = 0; k < N; ++k) {
                auto cell = TLPicLibRec::make();
                cell->setLibraryNumber(numbers[size_t(k)]);
                cell->setIsFixed(fixed[size_t(k)]);
                m.push_back(cell);
            }
            matrix.setMosaicData(tl::makeRecordArray(m));
            matrix.setRenderCandidateCount(searches[c].candidates);
            matrix.setRenderCandidateSearch(searches[c].how);
            tl::tlSeedRandom(seed);
            {
                std::optional<tl::ParallelLimit> limit;
                if (searches[c].threads) limit.emplace(searches[c].threads);
                matrix.renderMosaicInThread();
            }
            EXPECT_EQ(placed(), expected);
            const tl::TLRenderStats stats = matrix.lastRenderStats();
            fallbacks[c] += stats.fallbacks;
            EXPECT_EQ(stats.blockedBatches > 0, searches[c].how == tl::TLCandidateSearch::Blocked);
            EXPECT_EQ(stats.directCells, c >= 5 ? stats.matchedCells : 0u);
        }
        ++seed;
    }
    EXPECT_GT(fallbacks[1], 0u);
    EXPECT_GT(fallbacks[2], 0u);
    EXPECT_GT(fallbacks[4], 0u);
}

// Auto judges each group of cells on its own: a first group of noise cells, which the bounds can
// not prune against smooth tiles, is scored in blocks, and the smooth cells after it are searched
// with the bounds again (directly on one thread), with the placements of Direct.
TEST_F(RenderTest, AutoChoosesTheSearchForEachGroupOfCellsInRenderOrder) {
    constexpr int kSide = 4, kColumns = 24, kRows = 32, kNoiseCells = 256, kTiles = 3000;
    std::mt19937 rng(5);
    auto signature = [&](int level, int spread) {
        tl::Bytes b(kSide * kSide * 4);
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = i % 4 == 0 ? 255 : uint8_t(std::clamp(level + int(rng() % unsigned(2 * spread + 1)) - spread, 0, 255));
        return b;
    };
    std::vector<tl::Bytes> plan, library;
    for (int k = 0; k < kColumns * kRows; ++k)
        plan.push_back(k < kNoiseCells ? signature(128, 128) : signature(int(rng() % 256), 2));
    for (int j = 0; j < kTiles; ++j) library.push_back(signature(j % 256, 2));
    setUpSignatures(kSide, kColumns, kRows, plan, library);
    for (const auto& [threads, stats] : autoAgainstDirectInCellOrder(1)) {
        SCOPED_TRACE(testing::Message() << "threads " << threads);
        EXPECT_EQ(stats.matchedCells, size_t(kColumns * kRows));
        EXPECT_EQ(stats.blockedCells, size_t(kNoiseCells));
        EXPECT_EQ(stats.probedCells, size_t(3 * 8));
        EXPECT_EQ(stats.directCells, tl::parallelConcurrency() == 1 || threads == 1 ? size_t(kColumns * kRows - kNoiseCells) : 0u);
    }
}

// Tiles whose byte sums are all equal leave the walk no end short of the whole library, while
// their channel sums spare it most byte comparisons. On many threads, scored with the wide byte
// products, every tile visited costs more than a cell scored against it in blocks, so Auto scores
// every group in blocks; with the narrower ones, or on one thread, it judges by the comparisons
// alone and keeps the bounds. The placements are Direct's either way.
TEST_F(RenderTest, AutoWeighsTheTilesItsProbesVisitAgainstTheBlockedScores) {
    constexpr int kSide = 4, kColumns = 32, kRows = 16, kTiles = 4000;
    std::mt19937 rng(23);
    // Every pixel's red, green and blue add up to 384.
    auto signature = [&](int red, int green) {
        tl::Bytes b(kSide * kSide * 4);
        for (size_t p = 0; p < b.size(); p += 4) {
            b[p] = 255;
            b[p + 1] = uint8_t(red);
            b[p + 2] = uint8_t(green);
            b[p + 3] = uint8_t(384 - red - green);
        }
        return b;
    };
    auto randomSignature = [&] {
        const int red = 129 + int(rng() % 127), green = 129 + int(rng() % 127);
        return signature(red, std::min(green, 384 - red));
    };
    std::vector<tl::Bytes> plan, library;
    for (int k = 0; k < kColumns * kRows; ++k) plan.push_back(randomSignature());
    for (int j = 0; j < kTiles; ++j) library.push_back(randomSignature());
    setUpSignatures(kSide, kColumns, kRows, plan, library);
    std::vector<std::span<const uint8_t>> spans(library.begin(), library.end());
    const auto matcher = tl::TLTileMatcher::make(spans, kSide, kSide);
    ASSERT_NE(matcher, nullptr);
    std::vector<int32_t> list(24);
    tl::TLMatchStats work;
    (void)matcher->findBestCandidates(plan[0].data(), 24, list.data(), &work);
    ASSERT_EQ(work.visited, uint64_t(kTiles));
    ASSERT_LT(work.compared * 8, uint64_t(kTiles));

    for (const auto& [threads, stats] : autoAgainstDirectInCellOrder(1)) {
        SCOPED_TRACE(testing::Message() << "threads " << threads);
        EXPECT_EQ(stats.matchedCells, size_t(kColumns * kRows));
        const bool manyThreads = threads != 1 && tl::parallelConcurrency() > 1;
        EXPECT_EQ(stats.blockedCells, manyThreads && matcher->blockedScoresAreWide() ? stats.matchedCells : 0u);
    }
}

// Lists searched with the bounds start short and grow when they run out: on cells that want the
// same few tiles as their neighbours, with Repeat unlimited (cells whose lists ran out wait and
// are searched together) and limited (each searched at its turn), the placements equal Direct's
// on one thread and on all. With nothing to bar, one candidate per cell does.
TEST_F(RenderTest, ListsThatRunOutGrowAndGiveDirectsPlacements) {
    constexpr int kColumns = 48, kRows = 40, kTiles = 160;
    std::mt19937 rng(17);
    auto signature = [&](int level) {
        tl::Bytes b(kScan * kScan * 4);
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = i % 4 == 0 ? 255 : uint8_t(std::clamp(level + int(rng() % 7) - 3, 0, 255));
        return b;
    };
    std::vector<tl::Bytes> plan, library;
    // Broad bands of one level, so that neighbours want the same tiles.
    for (int k = 0; k < kColumns * kRows; ++k)
        plan.push_back(signature(((k % kColumns) / 12 + (k / kColumns) / 10 * 4) * 16));
    // Ten tiles of each of the plan's levels, so that a window of Distance 4 bars whole lists.
    for (int j = 0; j < kTiles; ++j) library.push_back(signature(j % 16 * 16));
    setUpSignatures(kScan, kColumns, kRows, plan, library);
    struct Case {
        int mode, repeat, distance;
        bool wait;  // cells whose lists ran out are searched together
    };
    // In cell order a cell whose list ran out is a window neighbour of the next: it is searched at
    // once, alone.
    for (const Case& c : {Case{1, 0, 4, true}, Case{2, 0, 4, false}, Case{0, 20, 4, false}, Case{1, 0, 0, false}}) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", Repeat " << c.repeat << ", Distance " << c.distance);
        matrix.setRenderingMode(c.mode);
        matrix.setMosaicRepeat(c.repeat);
        matrix.setMosaicDistance(c.distance);
        const std::vector<int> expected = renderEmptyCells(tl::TLCandidateSearch::Direct, 1);
        EXPECT_EQ(std::count(expected.begin(), expected.end(), -1), 0);
        for (size_t threads : {size_t(1), size_t(0)}) {
            SCOPED_TRACE(testing::Message() << "threads " << threads);
            EXPECT_EQ(renderEmptyCells(tl::TLCandidateSearch::Pruned, threads), expected);
            const tl::TLRenderStats stats = matrix.lastRenderStats();
            EXPECT_EQ(stats.matchedCells, size_t(kColumns * kRows));
            if (c.distance > 0) {
                EXPECT_GT(stats.fallbacks, 0u);
                // On one thread a batch is short enough for the lists to grow within this render.
                if (threads == 1) EXPECT_GT(stats.prunedCandidatesPerCell, 24u);
                EXPECT_EQ(stats.waitedCells > 0, c.wait);
            } else {
                EXPECT_EQ(stats.prunedCandidatesPerCell, 1u);
                EXPECT_EQ(stats.fallbacks, 0u);
            }
        }
    }
    matrix.setRenderCandidateSearch(tl::TLCandidateSearch::Auto);
}

// On many threads the thumbnails that the walk needs and the search did not decode wait for the
// next batch's parallel loop: over several batches every cell still ends with its tile and the
// tile's one decoded thumbnail, as on one thread.
TEST_F(RenderTest, CellsPlacedAcrossBatchesAllGetTheirTilesDecodedThumbnails) {
    constexpr int kColumns = 64, kRows = 48, kTiles = 40;
    std::vector<int> plan;
    for (int k = 0; k < kColumns * kRows; ++k) plan.push_back((k % kColumns) * 4 % 256);
    setUpGrid(kColumns, kRows, plan, {});
    tl::TLRecordArray tiles;
    for (int j = 0; j < kTiles; ++j) tiles.push_back(tltest::makeMatrixTile(j, kScan, kScan));  // JPEG only
    matrix.setLibraryData(tl::makeRecordArray(tiles));
    matrix.setRenderingMode(1);
    matrix.setMosaicDistance(2);
    const std::vector<int> expected = renderEmptyCells(tl::TLCandidateSearch::Direct, 1);
    for (size_t threads : {size_t(1), size_t(0)}) {
        SCOPED_TRACE(testing::Message() << "threads " << threads);
        for (const auto& tile : tiles) tile->setJpegData(tile->jpegData());  // decoded afresh
        const uint64_t before = TLPicLibRec::thumbnailDecodes();
        EXPECT_EQ(renderEmptyCells(tl::TLCandidateSearch::Auto, threads), expected);
        std::set<int> used;
        for (const auto& cell : *matrix.mosaicData()) {
            ASSERT_GE(cell->libraryNumber(), 0);
            used.insert(cell->libraryNumber());
            ASSERT_NE(cell->thumbPicField(), nullptr);
            EXPECT_EQ(cell->thumbPicField(), tiles[size_t(cell->libraryNumber())]->thumbPic());
        }
        EXPECT_GT(used.size(), 25u);
        EXPECT_EQ(TLPicLibRec::thumbnailDecodes() - before, used.size());
    }
    matrix.setRenderCandidateSearch(tl::TLCandidateSearch::Auto);
}

TEST(RenderOrderTest, PlanSortDeltaComparesASampleWithItsHalfTurn) {
    const uint8_t sample[8] = {255, 10, 20, 30, 255, 13, 24, 35};  // two pixels
    EXPECT_EQ(tl::planSortDelta(sample, 2), 2.0 * (9 + 16 + 25));
    EXPECT_EQ(tl::planSortDelta(sample, 0), 0.0);
    tl::TLPlanSortType a{0, 5.0}, b{1, 7.0};
    EXPECT_EQ(a.compareDiff(b), 1);
    EXPECT_EQ(b.compareDiff(a), -1);
    EXPECT_EQ(a.compareDiff(a), 0);
}

} // namespace
