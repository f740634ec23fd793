// The render's tile choice: the fast matcher must place exactly the tile the plain loop places,
// whatever the data, the Repeat budget, the Distance window, the comparison loop or threading.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <optional>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "ScoreTestSupport.h"
#include "engine/TLTileMatcher.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Parallel.h"

namespace {

using tl::TLBarredTiles;
using tl::TLMatchKernel;
using tl::TLTileMatcher;
using tltest::roundedSingleSum;

// Owns signatures and hands out the span list the matcher takes.
struct Library {
    // The bytes live here. The spans made below point into them, so a Library has to outlive the
    // spans taken from it.
    std::vector<std::vector<uint8_t>> sigs;
    std::vector<std::span<const uint8_t>> spans() const {
        std::vector<std::span<const uint8_t>> s;
        // Each span has the length of its own signature, so one of the wrong length reaches the
        // matcher as it is.
        for (const auto& v : sigs) s.emplace_back(v.data(), v.size());
        return s;
    }
};

enum class Data { Uniform, Photo, Coarse, Bright, Dark };

// Rounds first and cuts afterwards: 259.6 becomes 260 and then 255, and -3 becomes 0. A plain cast
// to a byte would not stop at the ends.
uint8_t clampByte(double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

// Uniform: any byte. Photo: a colour with a gradient and some noise, alpha 255. Coarse: bytes from
// four levels, so that many tiles share a score. Bright: bytes from 240 to 255, so that the dot
// products of the largest samples pass 2^31. Dark: bytes from 0 to 15, whose scores against
// bright tiles pass 2^31.
std::vector<uint8_t> makeSignature(int w, int h, Data kind, bool randomAlpha, std::mt19937& rng) {
    // Four bytes per sample, alpha first and then three colour bytes.
    std::vector<uint8_t> s(size_t(w) * size_t(h) * 4);
    std::uniform_int_distribution<int> byte(0, 255);
    if (kind != Data::Photo) {
        for (size_t i = 0; i < s.size(); ++i) {
            // Coarse takes the low two bits, 0 to 3, times 85, which gives 0, 85, 170 and 255.
            // Bright adds 0 to 15 to 240.
            s[i] = kind == Data::Uniform  ? uint8_t(byte(rng))
                   : kind == Data::Coarse ? uint8_t(85 * (byte(rng) & 3))
                   : kind == Data::Dark   ? uint8_t(byte(rng) & 15)
                                          : uint8_t(240 + (byte(rng) & 15));
            // The random byte is drawn even where alpha is overwritten, so in these kinds the
            // colours for a seed are the same with and without random alpha.
            if (i % 4 == 0 && !randomAlpha) s[i] = 255;
        }
        return s;
    }
    // The mean and the two slopes are drawn once per colour, the noise anew for each byte.
    // Neighbouring samples are therefore alike, as in a picture.
    std::uniform_real_distribution<double> mean(0, 255), slope(-40, 40), noise(-8, 8);
    double base[3], gx[3], gy[3];
    for (int c = 0; c < 3; ++c) {
        base[c] = mean(rng);
        gx[c] = slope(rng);
        gy[c] = slope(rng);
    }
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &s[(size_t(y) * size_t(w) + size_t(x)) * 4];
            p[0] = randomAlpha ? uint8_t(byte(rng)) : 255;
            for (int c = 0; c < 3; ++c) {
                // The position runs from -0.5 to just below 0.5 across the signature, so a slope
                // of 40 moves the colour by at most 20 to either side. Means near 0 or 255 can run
                // over the end and are cut there.
                p[1 + c] = clampByte(base[c] + gx[c] * (x - w / 2.0) / w + gy[c] * (y - h / 2.0) / h + noise(rng));
            }
        }
    }
    return s;
}

// tiles signatures of one kind, of which duplicates copy an earlier one (equal scores).
Library randomLibrary(int w, int h, int tiles, Data kind, bool randomAlpha, int duplicates, std::mt19937& rng) {
    Library lib;
    for (int j = 0; j < tiles; ++j) lib.sigs.push_back(makeSignature(w, h, kind, randomAlpha, rng));
    for (int k = 0; k < duplicates && tiles > 1; ++k) {
        // A target from 1 to tiles - 1 and a source below it, so a copy repeats a tile with a
        // lower number. With 5 tiles the target is 1 to 4, and target 3 copies tile 0, 1 or 2. A
        // target may be drawn twice, so fewer copies can result.
        const size_t to = 1 + rng() % size_t(tiles - 1);
        lib.sigs[to] = lib.sigs[rng() % to];
    }
    return lib;
}

std::vector<TLMatchKernel> supportedKernels(const TLTileMatcher& m) {
    std::vector<TLMatchKernel> out;
    // Trying a kernel changes the matcher, so the cast is needed. The earlier kernel is put back
    // at the end. No other thread may search with this matcher meanwhile.
    TLTileMatcher& mm = const_cast<TLTileMatcher&>(m);
    const TLMatchKernel was = m.kernel();
    // From the narrowest to the widest. The test of Auto relies on the last entry being the widest
    // that works.
    for (TLMatchKernel k : {TLMatchKernel::Scalar, TLMatchKernel::Sse2, TLMatchKernel::Avx2, TLMatchKernel::Avx512}) {
        // setKernel returns false for a kernel this processor cannot run, so the list differs
        // between machines.
        if (mm.setKernel(k)) out.push_back(k);
    }
    mm.setKernel(was);
    return out;
}

const char* kernelName(TLMatchKernel k) {
    switch (k) {
    case TLMatchKernel::Scalar: return "scalar";
    case TLMatchKernel::Sse2: return "sse2";
    case TLMatchKernel::Avx2: return "avx2";
    case TLMatchKernel::Avx512: return "avx512";
    case TLMatchKernel::Auto: return "auto";
    }
    // Reached just for a value outside the enumeration.
    return "?";
}

// Serial, threaded as built, and threaded in tiny pieces so that many tasks start before any
// good bound is known and chunks straddle the edge of reach.
struct Split {
    const char* name;
    // threadedFrom is the number of tiles from which a search uses threads: SIZE_MAX keeps it
    // serial and 0 threads it for any library. seed and chunk go to setThreadedSplit.
    size_t threadedFrom, seed, chunk;
};
// The splits change the order in which tiles are met and the bound known at that time, and must
// not change the result.
const Split kSplits[] = {{"serial", SIZE_MAX, 2048, 1024}, {"threaded", 0, 2048, 1024},
                         {"threaded in small pieces", 0, 16, 16}, {"threaded without a start", 0, 0, 7},
                         {"threaded one position per task", 0, 0, 1}};

// The Distance rule as written: j is barred when it stands anywhere in the window.
bool literallyBarred(const std::vector<int32_t>& placement, int rows, int columns, int row, int column, int d,
                     int32_t j) {
    // The window reaches d cells to each side and is cut at the edges: row 0 with d = 1 covers
    // rows 0 and 1. With d = 0 it is the cell itself, and with d = -1 it is empty.
    for (int r = std::max(row - d, 0); r < std::min(row + d + 1, rows); ++r) {
        for (int c = std::max(column - d, 0); c < std::min(column + d + 1, columns); ++c) {
            // Empty cells hold -1, which equals no library number.
            if (placement[size_t(r * columns + c)] == j) return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------

TEST(TileScore, SumsSquaresOfEveryByteIncludingAlpha) {
    const uint8_t a[8] = {255, 10, 20, 30, 0, 0, 0, 0};
    // Alpha 0 against 255 gives 65025 alone. A score that skipped the alpha bytes would be 9 + 16
    // + 0 + 0 + 1 + 4 = 30.
    const uint8_t b[8] = {250, 13, 16, 30, 255, 0, 1, 2};
    // 25 + 9 + 16 + 0 + 65025 + 0 + 1 + 4
    EXPECT_EQ(tl::tilvaneDelta(a, b, 8), 65080u);
    EXPECT_EQ(tl::tilvaneDelta(a, a, 8), 0u);
}

TEST(TileScore, ExactSumKeepsTheUnitsASinglePrecisionSumLoses) {
    // 258 x 255^2 + 27^2 + 6^2 + 1 = 2^24; each further 1 would round back to 2^24 in a float.
    std::vector<uint8_t> zero(400, 0), tile(400, 0);
    size_t i = 0;
    // The large squares come first: 258 x 65025 = 16776450, and 729, 36 and 1 bring it to
    // 16777216. The order matters, because 1s added while the sum is still small would not be
    // lost.
    for (; i < 258; ++i) tile[i] = 255;
    tile[i++] = 27;
    tile[i++] = 6;
    tile[i++] = 1;
    for (int k = 0; k < 100; ++k) tile[i++] = 1;
    EXPECT_EQ(tl::tilvaneDelta(zero.data(), tile.data(), 400), (1u << 24) + 100u);
    EXPECT_EQ(roundedSingleSum(zero.data(), tile.data(), 400), 16777216.0f);
}

TEST(TileScore, LargestPossibleDistanceIsExact) {
    // 128 x 128 samples of 255 against 0: 65536 x 65025, past 2^32 / 2 and far past 2^24.
    const size_t n = 128 * 128 * 4;
    std::vector<uint8_t> white(n, 255), black(n, 0);
    // 4261478400 lies above 2^31 = 2147483648 and just below 2^32 = 4294967296, so a 32-bit sum
    // holds it only without a sign.
    EXPECT_EQ(tl::tilvaneDelta(white.data(), black.data(), n), 4261478400ull);
}

// ---------------------------------------------------------------------------------------------

TEST(BarredTiles, BarsClearsAndIgnoresNumbersOutsideTheLibrary) {
    // Room for library numbers 0 to 9. Barring a tile twice counts once, and numbers outside the
    // range are passed over without changing the count.
    TLBarredTiles b(10);
    EXPECT_TRUE(b.empty());
    b.bar(3);
    b.bar(3);
    b.bar(-1);
    b.bar(-999);
    b.bar(10);
    EXPECT_EQ(b.count(), 1u);
    EXPECT_TRUE(b.isBarred(3));
    EXPECT_FALSE(b.isBarred(4));
    // Asking about a number outside the library is allowed and answers false.
    EXPECT_FALSE(b.isBarred(-1));
    EXPECT_FALSE(b.isBarred(1000));
    b.clear();
    EXPECT_TRUE(b.empty());
    EXPECT_FALSE(b.isBarred(3));
    // The object is reused for many cells, so a clear must remove all earlier bars. Tile (round +
    // 1) % 10 was barred nine rounds before, so a mark that survived would be found.
    for (int round = 0; round < 1000; ++round) {
        b.clear();
        b.bar(round % 10);
        ASSERT_EQ(b.count(), 1u);
        ASSERT_TRUE(b.isBarred(round % 10));
        ASSERT_FALSE(b.isBarred((round + 1) % 10));
    }
}

TEST(BarredTiles, WindowBarsExactlyTheTilesPlacedAroundTheCell) {
    // A fixed seed, so that a failure comes back in the next run.
    std::mt19937 rng(7);
    struct Case {
        int rows, columns, tiles;
    };
    // A single cell, two ordinary grids, and a long flat one with 200 tiles for 90 cells, where
    // many tiles are placed nowhere.
    for (const Case& c : {Case{1, 1, 3}, Case{5, 7, 12}, Case{10, 15, 40}, Case{3, 30, 200}}) {
        std::vector<int32_t> placement(size_t(c.rows * c.columns), -1);
        std::uniform_int_distribution<int> tile(-1, c.tiles - 1);
        // About a third of the cells are emptied, and the draw from -1 upward adds a few more.
        for (auto& p : placement) p = (rng() % 3 == 0) ? -1 : tile(rng);
        // Kept across all cells and distances, so barWindow also has to drop the bars of the
        // window before.
        TLBarredTiles b{size_t(c.tiles)};
        // -1 gives an empty window and 100 reaches over the whole grid from any cell.
        for (int d : {-1, 0, 1, 2, 6, 100}) {
            for (int row = 0; row < c.rows; ++row) {
                for (int column = 0; column < c.columns; ++column) {
                    b.barWindow(placement, c.rows, c.columns, row, column, d);
                    size_t expected = 0;
                    for (int32_t j = 0; j < c.tiles; ++j) {
                        const bool want = literallyBarred(placement, c.rows, c.columns, row, column, d, j);
                        // Counts different tiles. A tile that stands several times in the window
                        // is one tile in count().
                        expected += want;
                        ASSERT_EQ(b.isBarred(j), want) << c.rows << "x" << c.columns << " d " << d << " cell " << row
                                                       << "," << column << " tile " << j;
                    }
                    ASSERT_EQ(b.count(), expected);
                }
            }
        }
    }
}

TEST(BarredTiles, DistanceZeroBarsNothingWhileTheCellItselfIsEmpty) {
    std::vector<int32_t> placement = {4, 4, 4, -1, 4, 4};  // 2 rows x 3 columns, cell 3 not yet placed
    TLBarredTiles b(5);
    // Distance 0 looks at cell 3 alone, which is still -1. The equal tiles around it do not
    // matter.
    b.barWindow(placement, 2, 3, 1, 0, 0);
    EXPECT_TRUE(b.empty());
    // Distance 1 from row 1, column 0 covers cells 0, 1, 3 and 4. Three of them hold tile 4.
    b.barWindow(placement, 2, 3, 1, 0, 1);
    EXPECT_TRUE(b.isBarred(4));
}

TEST(BarredTiles, ShortPlacementTableIsReadOnlyAsFarAsItGoes) {
    std::vector<int32_t> placement = {1, 2};
    TLBarredTiles b(5);
    // The window covers all nine cells, but the table ends after cell 1. The missing cells count
    // as empty.
    b.barWindow(placement, 3, 3, 1, 1, 1);
    EXPECT_TRUE(b.isBarred(1));
    EXPECT_TRUE(b.isBarred(2));
    EXPECT_EQ(b.count(), 2u);
}

// ---------------------------------------------------------------------------------------------

TEST(TileMatcher, RefusesAbsurdSampleSizesWithALogLine) {
    Library lib;
    // A zero, a negative number, and 200 x 200 = 40000 samples. 128 x 128, used further below, is
    // accepted.
    for (auto [w, h] : {std::pair{0, 6}, std::pair{6, -1}, std::pair{200, 200}}) {
        tl::LogCapture log;
        // The size is checked even when the library is empty, and the result is a null pointer
        // that callers must test for.
        EXPECT_EQ(TLTileMatcher::make(lib.spans(), w, h), nullptr);
        EXPECT_TRUE(log.contains("sample size")) << w << "x" << h;
    }
}

TEST(TileMatcher, EmptyLibraryPlacesNothing) {
    Library lib;
    auto m = TLTileMatcher::make(lib.spans(), 6, 6);
    // A library without tiles is no error: the matcher exists and its searches find nothing.
    ASSERT_NE(m, nullptr);
    std::vector<uint8_t> cell(144, 100);
    EXPECT_EQ(m->findBest(cell.data()), TLTileMatcher::kNoTile);
    EXPECT_EQ(tl::referenceFindBest(lib.spans(), 6, 6, cell.data(), {}, nullptr), TLTileMatcher::kNoTile);
    // With no tiles to compare, a null cell gives kNoTile as well.
    EXPECT_EQ(m->findBest(nullptr), TLTileMatcher::kNoTile);
}

TEST(TileMatcher, SignatureOfWrongLengthTakesNoPart) {
    Library lib;
    // Tile 1 would match the cell exactly but is one byte short. Taking part would make it the
    // winner.
    lib.sigs = {std::vector<uint8_t>(144, 10), std::vector<uint8_t>(143, 100), std::vector<uint8_t>(144, 50)};
    tl::LogCapture log;
    auto m = TLTileMatcher::make(lib.spans(), 6, 6);
    ASSERT_NE(m, nullptr);
    // One line for the whole library, not one for each bad signature.
    EXPECT_EQ(log.count(), 1u);
    EXPECT_TRUE(log.contains("1 of 3"));
    EXPECT_FALSE(m->isUsable(1));
    EXPECT_FALSE(m->isAvailable(1));
    std::vector<uint8_t> cell(144, 100);
    // Tile 2 scores 144 x 50 x 50 = 360000 and tile 0 scores 144 x 90 x 90 = 1166400. The number
    // is still 2, so the skipped tile keeps its place in the numbering.
    EXPECT_EQ(m->findBest(cell.data()), 2);
    EXPECT_EQ(tl::referenceFindBest(lib.spans(), 6, 6, cell.data(), {}, nullptr), 2);
}

TEST(TileMatcher, ALargeLibraryWithUnusableSignaturesAndOneTileNotOpaqueMatchesThePlainLoop) {
    // Many tiles, so that the matcher is made in pieces on several threads: signatures of the
    // wrong length (none, short, long, missing bytes) scattered through it, equal byte sums, and a
    // single tile with alpha, far from the first tiles, which must keep alpha in every score. Its
    // colours equal those of an opaque tile with a lower number: a cell that is the tile itself
    // must get it, not its opaque twin.
    constexpr int kTiles = 20000, kAlphaTile = 17321, kTwin = 3;
    std::mt19937 rng(41);
    Library lib;
    for (int j = 0; j < kTiles; ++j) lib.sigs.push_back(makeSignature(6, 6, Data::Photo, false, rng));
    // Each of these tiles repeats the one before it, so equal scores occur all through the library
    // and the lower number has to win.
    for (int j = 100; j < kTiles; j += 997) lib.sigs[size_t(j)] = lib.sigs[size_t(j - 1)];
    lib.sigs[kAlphaTile] = lib.sigs[kTwin];
    // Overwrites alpha alone: 0 where p is a multiple of 28, 200 elsewhere. The colours stay those
    // of the twin, whose alpha is 255.
    for (size_t p = 0; p < lib.sigs[kAlphaTile].size(); p += 4) lib.sigs[kAlphaTile][p] = uint8_t(p % 7 == 0 ? 0 : 200);
    const std::vector<size_t> wrongLengths = {0, 143, 145, 4, 288};
    std::vector<int32_t> wrong;
    // Tiles 7, 1506 and so on, 14 in all. Neither the alpha tile nor its twin is among them.
    for (int j = 7; j < kTiles; j += 1499) {
        lib.sigs[size_t(j)].resize(wrongLengths[wrong.size() % wrongLengths.size()]);
        wrong.push_back(j);
    }
    // The first two cells are the alpha tile and its twin. The checks below refer to them by these
    // positions.
    std::vector<std::vector<uint8_t>> cells = {lib.sigs[kAlphaTile], lib.sigs[kTwin]};
    for (int k = 0; k < 12; ++k) cells.push_back(makeSignature(6, 6, Data::Photo, k % 3 == 0, rng));
    const auto spans = lib.spans();
    // 1 limits the work to one thread, and 0 sets no limit. Both must build the same matcher.
    for (size_t threads : {size_t(1), size_t(0)}) {
        SCOPED_TRACE(testing::Message() << "threads " << threads);
        // Lives until the end of the round, so the limit covers the making of the matcher and the
        // searches.
        std::optional<tl::ParallelLimit> limit;
        if (threads) limit.emplace(threads);
        tl::LogCapture log;
        auto m = TLTileMatcher::make(spans, 6, 6);
        ASSERT_NE(m, nullptr);
        // The count in the line is the number of signatures shortened or lengthened above.
        EXPECT_TRUE(log.contains(std::to_string(wrong.size()) + " of 20000 signatures do not hold 144 bytes"));
        EXPECT_EQ(m->usableTiles(), size_t(kTiles) - wrong.size());
        for (int32_t j : wrong) EXPECT_FALSE(m->isUsable(j)) << j;
        EXPECT_TRUE(m->isUsable(kAlphaTile));
        // Its score against itself is 0. Without alpha the twin would reach 0 too and win by its
        // lower number 3.
        EXPECT_EQ(m->findBest(cells[0].data()), kAlphaTile);
        EXPECT_EQ(m->findBest(cells[1].data()), kTwin);
        for (const auto& cell : cells) {
            EXPECT_EQ(m->findBest(cell.data()), tl::referenceFindBest(spans, 6, 6, cell.data(), {}, nullptr));
            // Pairs of score and number sort by score first and by library number at equal scores,
            // which is the order the matcher has to keep.
            std::vector<std::pair<uint64_t, int32_t>> ranked;
            for (int j = 0; j < kTiles; ++j)
                if (lib.sigs[size_t(j)].size() == 144)
                    ranked.emplace_back(tl::tilvaneDelta(cell.data(), lib.sigs[size_t(j)].data(), 144), j);
            // Nine entries are needed, so the other 20000 or so are left unsorted.
            std::partial_sort(ranked.begin(), ranked.begin() + 9, ranked.end());
            std::vector<int32_t> want, got(9);
            for (size_t i = 0; i < 9; ++i) want.push_back(ranked[i].second);
            // The call returns how many entries it wrote, and the list is cut to that length
            // before it is compared.
            got.resize(m->findBestCandidates(cell.data(), 9, got.data()));
            EXPECT_EQ(got, want);
        }
    }
}

TEST(TileMatcher, EqualScoresGoToTheLowestAllowedLibraryNumber) {
    std::mt19937 rng(3);
    Library lib;
    for (int j = 0; j < 12; ++j) lib.sigs.push_back(makeSignature(6, 6, Data::Photo, false, rng));
    // Copied first, since it is then written over tiles 2, 5 and 9. Together with tile 0 four
    // tiles score 0 against the cell.
    const std::vector<uint8_t> twin = lib.sigs[0];
    for (int j : {9, 2, 5}) lib.sigs[size_t(j)] = twin;
    auto m = TLTileMatcher::make(lib.spans(), 6, 6);
    ASSERT_NE(m, nullptr);
    TLBarredTiles barred(lib.sigs.size());
    // Barring applies to a single search through the argument, while setAvailable changes the
    // matcher until it is set again. A tile must pass both.
    barred.bar(0);
    for (size_t threaded : {SIZE_MAX, size_t(0)}) {
        m->setThreadedFromTiles(threaded);
        // The round before switched tiles 2 and 5 off, so all are switched on again.
        m->setAllAvailable(true);
        EXPECT_EQ(m->findBest(twin.data()), 0);
        // The winner moves through the equal tiles by number: 0, then 2 when 0 is barred, then 5
        // and 9 as 2 and 5 become unavailable.
        EXPECT_EQ(m->findBest(twin.data(), &barred), 2);
        m->setAvailable(2, false);
        EXPECT_EQ(m->findBest(twin.data(), &barred), 5);
        m->setAvailable(5, false);
        EXPECT_EQ(m->findBest(twin.data(), &barred), 9);
    }
}

TEST(TileMatcher, TileLevelWithTheBestAtTheEdgeOfEveryBoundStillWinsByItsNumber) {
    // A tile that differs by the same amount in every byte (tile 0) meets each lower bound with
    // equality; found after tile 1, which ties it (above the cell's byte sum while tile 0 lies
    // below), it must still take the cell. Far tiles around them keep threaded scans busy.
    for (auto [w, h] : {std::pair{6, 6}, std::pair{1, 1}, std::pair{5, 3}}) {
        const size_t n = size_t(w * h * 4);
        Library lib;
        // Also on one side: tile 1 (+3, +3, +3, -3 per pixel) ties tile 0 (+3 throughout) with a
        // nearer byte sum, so tile 0 comes second, exactly at the edge of reach.
        std::vector<uint8_t> mixed(n, 103);
        for (size_t i = 3; i < n; i += 4) mixed[i] = 97;
        // Against a cell of 100, low, high and mixed all differ by 3 in every byte. For 6 x 6
        // samples each scores 144 x 9 = 1296.
        const std::vector<uint8_t> low(n, 97), high(n, 103);
        // In the first pair the byte sums are 13968 and 14832 against the cell's 14400, 432 away
        // on both sides. A sum 432 away already implies a score of at least 432 x 432 / 144 =
        // 1296, so the bound equals the score. In the second pair mixed is just 216 away and is
        // met earlier.
        for (const auto& [first, second] : {std::pair{low, high}, std::pair{high, mixed}}) {
            Library lib;
            lib.sigs = {first, second};
            // Levels 0 to 29 and 230 upward. Past 255 the cast wraps to 0 to 3, which is just as
            // far from 100.
            for (int k = 0; k < 60; ++k) lib.sigs.push_back(std::vector<uint8_t>(n, uint8_t(k < 30 ? k : 200 + k)));
            auto m = TLTileMatcher::make(lib.spans(), w, h);
            ASSERT_NE(m, nullptr);
            const std::vector<uint8_t> cell(n, 100);
            for (TLMatchKernel k : supportedKernels(*m)) {
                m->setKernel(k);
                for (const Split& split : kSplits) {
                    m->setThreadedFromTiles(split.threadedFrom);
                    m->setThreadedSplit(split.seed, split.chunk);
                    // A search that stops at a bound equal to the best score, instead of above it,
                    // would miss tile 0 and return 1.
                    EXPECT_EQ(m->findBest(cell.data()), 0)
                        << w << "x" << h << " " << kernelName(k) << " " << split.name;
                }
            }
        }
    }
}

TEST(TileMatcher, NothingAllowedPlacesNothing) {
    std::mt19937 rng(4);
    Library lib;
    for (int j = 0; j < 50; ++j) lib.sigs.push_back(makeSignature(6, 6, Data::Uniform, false, rng));
    auto m = TLTileMatcher::make(lib.spans(), 6, 6);
    ASSERT_NE(m, nullptr);
    const auto cell = makeSignature(6, 6, Data::Uniform, false, rng);
    TLBarredTiles all(50);
    for (int j = 0; j < 50; ++j) all.bar(j);
    // With all tiles barred the search ends without a tile, and not with the least bad of the
    // barred ones.
    EXPECT_EQ(m->findBest(cell.data(), &all), TLTileMatcher::kNoTile);
    all.clear();
    for (int j = 0; j < 50; ++j) {
        if (j != 31) all.bar(j);
    }
    // One free tile must be found wherever it stands, however far it is from the cell.
    EXPECT_EQ(m->findBest(cell.data(), &all), 31);
    // The same from the other side: no bars are passed, and availability alone decides.
    m->setAllAvailable(false);
    EXPECT_EQ(m->findBest(cell.data()), TLTileMatcher::kNoTile);
    m->setAvailable(17, true);
    EXPECT_EQ(m->findBest(cell.data()), 17);
}

TEST(TileMatcher, FarthestPossibleTileIsStillPlaced) {
    const size_t n = 128 * 128 * 4;
    Library lib;
    lib.sigs = {std::vector<uint8_t>(n, 255)};
    auto m = TLTileMatcher::make(lib.spans(), 128, 128);
    ASSERT_NE(m, nullptr);
    std::vector<uint8_t> cell(n, 0);
    for (TLMatchKernel k : supportedKernels(*m)) {
        m->setKernel(k);
        // The score is the largest there can be, 4261478400. A search that starts from a smaller
        // best value would turn the only tile away.
        EXPECT_EQ(m->findBest(cell.data()), 0) << kernelName(k);
    }
    // Tile 1 at level 254 scores 65536 x 64516 = 4228120576, below the 4261478400 of tiles 0 and
    // 2, so it wins from the middle.
    lib.sigs.push_back(std::vector<uint8_t>(n, 254));
    lib.sigs.push_back(std::vector<uint8_t>(n, 255));
    // Made anew, since the library has grown by two tiles.
    m = TLTileMatcher::make(lib.spans(), 128, 128);
    ASSERT_NE(m, nullptr);
    for (TLMatchKernel k : supportedKernels(*m)) {
        m->setKernel(k);
        EXPECT_EQ(m->findBest(cell.data()), 1) << kernelName(k);
    }
    EXPECT_EQ(tl::referenceFindBest(lib.spans(), 128, 128, cell.data(), {}, nullptr), 1);
}

TEST(TileMatcher, ScoresPastSinglePrecisionRankByTheirExactSums) {
    // Tile 0 has the smaller exact sum (2^24 + 50); tile 1 (2^24 + 100) the smaller single-precision
    // sum (2^24, its last hundred 1s lost to rounding). The exact sum places tile 0.
    std::vector<uint8_t> cell(400, 0), a(400, 0), b(400, 0);
    size_t i = 0;
    for (; i < 258; ++i) a[i] = 255;
    a[i++] = 27;
    a[i++] = 6;
    a[i++] = 1;
    for (int k = 0; k < 100; ++k) a[i++] = 1;
    // Here the 1s come first, while the sum is small enough to keep them, and the large squares
    // follow. In tile a above they come last and are lost.
    for (i = 0; i < 50; ++i) b[i] = 1;
    for (int k = 0; k < 258; ++k) b[i++] = 255;
    b[i++] = 27;
    b[i++] = 6;
    b[i++] = 1;
    ASSERT_EQ(tl::tilvaneDelta(cell.data(), b.data(), 400), (1u << 24) + 50u);
    // Makes sure the two ways of summing really disagree on the order; otherwise the searches
    // below would show nothing.
    ASSERT_GT(roundedSingleSum(cell.data(), b.data(), 400), roundedSingleSum(cell.data(), a.data(), 400));

    // Both orders of the two tiles, so that a win by the lower number cannot pass for a win by the
    // smaller score.
    for (const auto& order : {std::vector{b, a}, std::vector{a, b}}) {
        Library lib;
        lib.sigs = order;
        const int32_t expected = order[0] == b ? 0 : 1;
        EXPECT_EQ(tl::referenceFindBest(lib.spans(), 10, 10, cell.data(), {}, nullptr), expected);
        auto m = TLTileMatcher::make(lib.spans(), 10, 10);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->findBest(cell.data()), expected);
    }
    // Equal exact sums past 2^24 still go to the lower number.
    Library lib;
    // Tiles 1 and 2 are equal, with 2^24 + 50 each, and tile 0 is worse by 50. Barring tile 1 must
    // lead to tile 2 and not back to 0.
    lib.sigs = {a, b, b};
    auto m = TLTileMatcher::make(lib.spans(), 10, 10);
    EXPECT_EQ(m->findBest(cell.data()), 1);
    TLBarredTiles barred(3);
    barred.bar(1);
    EXPECT_EQ(m->findBest(cell.data(), &barred), 2);
    EXPECT_EQ(tl::referenceFindBest(lib.spans(), 10, 10, cell.data(), {}, &barred), 2);
}

// ---------------------------------------------------------------------------------------------

struct RandomCase {
    const char* name;
    int w, h, tiles;
    Data kind;
    bool randomAlpha;
    int duplicates;     // tiles that copy an earlier one, to force equal scores
    double available;   // share of tiles with Repeat budget left
    int barred;         // tiles barred per query
    int queries;
};

// Lets the test framework print the case by name instead of by its bytes.
void PrintTo(const RandomCase& c, std::ostream* os) { *os << c.name; }

class TileMatcherRandom : public ::testing::TestWithParam<RandomCase> {};

// For each query the plain loop gives the expected tile, and each kernel must find it under each
// split. The candidate lists are then compared with a full ranking, one cell at a time and in a
// block.
TEST_P(TileMatcherRandom, PlacesTheSameTileAsThePlainLoop) {
    const RandomCase& c = GetParam();
    // The seed follows from the size and the tile count, so a case repeats exactly when it is run
    // alone.
    std::mt19937 rng(uint32_t(c.w * 1000003 + c.h * 101 + c.tiles));
    const Library lib = randomLibrary(c.w, c.h, c.tiles, c.kind, c.randomAlpha, c.duplicates, rng);
    const auto spans = lib.spans();
    auto m = TLTileMatcher::make(spans, c.w, c.h);
    ASSERT_NE(m, nullptr);
    const auto kernels = supportedKernels(*m);

    std::vector<int32_t> timesUsed(size_t(c.tiles), 1);
    TLBarredTiles barred{size_t(c.tiles)};
    std::uniform_real_distribution<double> unit(0, 1);
    // Counts the queries that found a tile. A run in which nothing was placed would make all
    // comparisons agree without testing much.
    size_t placed = 0;
    for (int qi = 0; qi < c.queries; ++qi) {
        // Cells: new signatures, copies of tiles (exact hits), and tiles with a little noise.
        std::vector<uint8_t> cell;
        // The three kinds take turns, while every fourth query also gets random alpha below. As 3
        // and 4 share no factor, 12 queries bring all combinations.
        const int mode = qi % 3;
        if (mode == 0 || c.tiles == 0) {
            cell = makeSignature(c.w, c.h, c.kind, c.randomAlpha, rng);
        } else {
            cell = lib.sigs[rng() % size_t(c.tiles)];
            if (mode == 2) {
                // Moves each byte by -4 to +4, so the source tile stays close to the cell without
                // being an exact hit.
                for (auto& v : cell) v = clampByte(v + int(rng() % 9) - 4);
            }
        }
        if (qi % 4 == 3) {  // a cell that is not opaque, against opaque tiles too
            for (size_t p = 0; p < cell.size(); p += 4) cell[p] = uint8_t(rng());
        }
        for (int j = 0; j < c.tiles; ++j) {
            // A budget of 0 shuts the tile out, and 1 to 3 leaves it in. The plain loop reads this
            // table.
            timesUsed[size_t(j)] = unit(rng) < c.available ? 1 + int(rng() % 3) : 0;
            // The matcher does not see the table. It has to be told for each tile whether any
            // budget is left.
            m->setAvailable(j, timesUsed[size_t(j)] >= 1);
        }
        barred.clear();
        // A number may be drawn twice, so c.barred is the most that can be barred.
        for (int k = 0; k < c.barred && c.tiles > 0; ++k) barred.bar(int32_t(rng() % size_t(c.tiles)));

        const int32_t want = tl::referenceFindBest(spans, c.w, c.h, cell.data(), timesUsed, &barred);
        placed += want >= 0;
        for (TLMatchKernel k : kernels) {
            m->setKernel(k);
            for (const Split& split : kSplits) {
                m->setThreadedFromTiles(split.threadedFrom);
                m->setThreadedSplit(split.seed, split.chunk);
                ASSERT_EQ(m->findBest(cell.data(), &barred), want)
                    << c.name << " query " << qi << " kernel " << kernelName(k) << " " << split.name;
            }
        }
        // The best k available tiles without Distance: the k smallest (score, number) pairs.
        std::vector<std::pair<uint64_t, int32_t>> ranked;
        // Barred tiles are ranked too, as findBestCandidates takes no list of them. Budget is the
        // one condition here.
        for (int j = 0; j < c.tiles; ++j)
            if (timesUsed[size_t(j)] >= 1)
                ranked.emplace_back(tl::tilvaneDelta(cell.data(), lib.sigs[size_t(j)].data(), cell.size()), j);
        std::sort(ranked.begin(), ranked.end());
        // 40 is more than the smallest libraries offer. The list is then as long as the number of
        // available tiles.
        for (size_t k : {size_t(1), size_t(5), size_t(40)}) {
            std::vector<int32_t> got(k);
            got.resize(m->findBestCandidates(cell.data(), k, got.data()));
            std::vector<int32_t> wantK;
            for (size_t i = 0; i < std::min(k, ranked.size()); ++i) wantK.push_back(ranked[i].second);
            ASSERT_EQ(got, wantK) << c.name << " query " << qi << " k " << k;
        }
        // The blocked exact scores give the same lists, for a block of several cells.
        {
            const size_t k = 7;
            std::vector<std::vector<uint8_t>> block;
            // The present cell comes back at places 0, 3, 6 and 9, with new ones between them.
            // Equal cells in a block must get equal lists.
            for (int b = 0; b < 11; ++b)
                block.push_back(b % 3 == 0 ? cell : makeSignature(c.w, c.h, c.kind, c.randomAlpha, rng));
            std::vector<const uint8_t*> pointers;
            // The pointers refer to the signatures in block, which is not changed after this.
            for (const auto& b : block) pointers.push_back(b.data());
            for (TLMatchKernel kernel : kernels) {
                m->setKernel(kernel);
                std::vector<int32_t> lists(block.size() * k);
                std::vector<size_t> counts(block.size());
                m->findBestCandidatesBlocked(pointers.data(), block.size(), k, lists.data(), counts.data());
                for (size_t b = 0; b < block.size(); ++b) {
                    std::vector<int32_t> one(k);
                    one.resize(m->findBestCandidates(block[b].data(), k, one.data()));
                    // The list of cell b starts at b x k, so for cell 2 at 14. Just the first
                    // counts[b] of its k places are filled.
                    ASSERT_EQ(std::vector<int32_t>(lists.begin() + ptrdiff_t(b * k),
                                                   lists.begin() + ptrdiff_t(b * k + counts[b])),
                              one)
                        << c.name << " query " << qi << " block cell " << b << " kernel " << kernelName(kernel);
                }
            }
        }
    }
    // With a very small share of budget a run might place nothing, so that case is left out of the
    // check.
    if (c.tiles > 0 && c.available > 0.2) {
        EXPECT_GT(placed, 0u);
    }
}

// The last argument makes each case's name part of the test name, so names must be unique and
// without spaces. 24 x 24 samples are 2304 bytes, and two uniform bytes differ by about 10920 when
// squared, so scores come near 25 million, past 2^24 = 16777216. 65536 bright bytes have dot
// products of at least 65536 x 57600 = 3774873600, past 2^31.
INSTANTIATE_TEST_SUITE_P(
    Libraries, TileMatcherRandom,
    ::testing::Values(
        RandomCase{"one_tile_1x1", 1, 1, 1, Data::Uniform, true, 0, 1.0, 0, 20},
        RandomCase{"tiny_1x1_coarse", 1, 1, 40, Data::Coarse, true, 10, 0.8, 3, 60},
        RandomCase{"6x6_uniform", 6, 6, 500, Data::Uniform, false, 0, 1.0, 0, 40},
        RandomCase{"6x6_photo_dups", 6, 6, 800, Data::Photo, false, 200, 0.9, 20, 60},
        RandomCase{"6x6_coarse_ties", 6, 6, 600, Data::Coarse, false, 100, 0.7, 50, 60},
        RandomCase{"6x6_sparse_budget", 6, 6, 600, Data::Photo, false, 50, 0.05, 5, 40},
        RandomCase{"3x5_random_alpha", 3, 5, 700, Data::Uniform, true, 50, 0.8, 10, 40},
        RandomCase{"7x3_photo", 7, 3, 900, Data::Photo, true, 20, 1.0, 30, 40},
        RandomCase{"8x8_photo_large", 8, 8, 6000, Data::Photo, false, 300, 0.95, 169, 24},
        RandomCase{"6x6_uniform_split_across_threads", 6, 6, 30000, Data::Uniform, false, 100, 0.9, 169, 10},
        RandomCase{"6x6_photo_split_across_threads", 6, 6, 40000, Data::Photo, false, 100, 0.9, 169, 10},
        RandomCase{"16x16_photo", 16, 16, 600, Data::Photo, false, 30, 0.9, 10, 20},
        RandomCase{"24x24_uniform_past_2p24", 24, 24, 200, Data::Uniform, true, 10, 0.9, 5, 20},
        RandomCase{"24x24_coarse_past_2p24", 24, 24, 200, Data::Coarse, true, 40, 0.9, 5, 20},
        RandomCase{"128x128_bright_dots_past_2p31", 128, 128, 40, Data::Bright, true, 4, 0.9, 3, 4}),
    [](const ::testing::TestParamInfo<RandomCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------

TEST(TileMatcher, AutoTakesTheWidestKernelTheProcessorRuns) {
    std::mt19937 rng(8);
    Library lib;
    for (int j = 0; j < 30; ++j) lib.sigs.push_back(makeSignature(6, 6, Data::Uniform, false, rng));
    auto m = TLTileMatcher::make(lib.spans(), 6, 6);
    ASSERT_NE(m, nullptr);
    const auto kernels = supportedKernels(*m);
    ASSERT_FALSE(kernels.empty());
    ASSERT_TRUE(m->setKernel(TLMatchKernel::Auto));
    // The names are compared so that a failure shows readable text. The widest supported kernel is
    // the last in the list.
    EXPECT_STREQ(kernelName(m->kernel()), kernelName(kernels.back()));
}

TEST(TileMatcher, CandidatesUnlessGiveUpOnceTheSharedCostPassesTheLimit) {
    std::mt19937 rng(12);
    // Noise and photo-like tiles: the bounds prune little, but some tiles by their sums alone.
    Library lib = randomLibrary(6, 6, 20000, Data::Uniform, false, 0, rng);
    // The photo-like tiles follow the 20000 noise tiles, for 40000 in all.
    for (int j = 0; j < 20000; ++j) lib.sigs.push_back(makeSignature(6, 6, Data::Photo, false, rng));
    auto m = TLTileMatcher::make(lib.spans(), 6, 6);
    ASSERT_NE(m, nullptr);
    const std::vector<uint8_t> cell = makeSignature(6, 6, Data::Uniform, false, rng);
    std::vector<int32_t> want(16);
    tl::TLMatchStats stats;
    // This plain search gives the expected list and, through the statistics, the numbers of tiles
    // visited and compared from which the limits are worked out.
    want.resize(m->findBestCandidates(cell.data(), 16, want.data(), &stats));
    ASSERT_GT(stats.compared, 10000u);
    // Visits must clearly outnumber comparisons. Otherwise the two prices could be mixed up
    // without a case noticing.
    ASSERT_GT(stats.visited, stats.compared + 1000);

    struct Case {
        tl::TLWalkCost cost;
        // Work already in the shared counter, as if other searches had run before this one.
        uint64_t before;
        std::optional<int64_t> aboveAll;  // the limit less the whole search's cost; none: no limit
        bool finishes;
    };
    // Finished searches add what they cost; a search given up stops within a step of 64 blocks of
    // 16 tiles after the limit, and one that finds the limit passed does not start.
    for (const Case& c : {Case{{0, 1}, 0, std::nullopt, true}, Case{{0, 1}, 0, 0, true}, Case{{0, 1}, 7, 0, true},
                          Case{{0, 1}, 0, -1, false}, Case{{1, 0}, 0, 0, true}, Case{{1, 0}, 0, -1, false},
                          Case{{3, 5}, 11, 0, true}, Case{{3, 5}, 0, -1, false}, Case{{3, 5}, 0, -40000, false}}) {
        // The cost of a search that runs to its end. At prices 3 and 5 it is 3 times the tiles
        // visited plus 5 times the tiles compared.
        const uint64_t whole = c.cost.perVisited * stats.visited + c.cost.perCompared * stats.compared;
        // The sum is formed with a sign because aboveAll can be negative. With 0 the search lands
        // exactly on the limit and may finish; with -1 it passes it by one and has to give up.
        const uint64_t limit = c.aboveAll ? uint64_t(int64_t(c.before + whole) + *c.aboveAll) : UINT64_MAX;
        SCOPED_TRACE(testing::Message() << "cost " << c.cost.perVisited << " per visit, " << c.cost.perCompared
                                        << " per compare; limit " << limit);
        std::atomic<uint64_t> work{c.before};
        std::vector<int32_t> got(16, -1);
        const size_t count = m->findBestCandidatesUnless(cell.data(), 16, got.data(), c.cost, work, limit);
        if (c.finishes) {
            ASSERT_EQ(count, want.size());
            got.resize(count);
            EXPECT_EQ(got, want);
            // The cost is added to what was there, so several searches can share one counter and
            // one limit.
            EXPECT_EQ(work.load(), c.before + whole);
        } else {
            // SIZE_MAX means given up. It must be told apart from a count before the list is
            // resized or read.
            EXPECT_EQ(count, SIZE_MAX);
            EXPECT_GT(work.load(), limit);
            // A step covers 64 x 16 = 1024 tiles. At prices 3 and 5 the counter may thus end up to
            // 8 x 1024 = 8192 above the limit.
            EXPECT_LE(work.load(), limit + (c.cost.perVisited + c.cost.perCompared) * 64 * 16);
        }
    }
    // A search that finds the limit passed does not start.
    std::atomic<uint64_t> work{5000};
    std::vector<int32_t> got(16, -1);
    // The counter stands at 5000 and the limit at 4000, so the call returns at once and adds
    // nothing.
    EXPECT_EQ(m->findBestCandidatesUnless(cell.data(), 16, got.data(), {0, 1}, work, 4000), SIZE_MAX);
    EXPECT_EQ(work.load(), 5000u);
}

// The lists of the blocked scores against the plain ranking (every available tile scored by
// tilvaneDelta, sorted by score and then library number), with every kernel this processor runs.
struct BlockedCase {
    const char* name;
    int w, h, tiles;
    // Tiles and cells have separate kinds, so that dark cells can be set against bright tiles for
    // very large scores.
    Data tileKind, cellKind;
    bool randomAlpha;
    int duplicates;    // tiles that copy an earlier one: equal scores, ordered by library number
    double available;  // share of tiles with Repeat budget left
    int cells;         // scored in one call
    size_t k;
};

void PrintTo(const BlockedCase& c, std::ostream* os) { *os << c.name; }

class TileMatcherBlocked : public ::testing::TestWithParam<BlockedCase> {};

TEST_P(TileMatcherBlocked, ListsEqualThePlainRankingInEveryKernel) {
    const BlockedCase& c = GetParam();
    // The number of cells and the list length enter the seed too, so cases with the same library
    // size get different data.
    std::mt19937 rng(uint32_t(c.tiles * 7919 + c.cells * 31 + int(c.k)));
    const Library lib = randomLibrary(c.w, c.h, c.tiles, c.tileKind, c.randomAlpha, c.duplicates, rng);
    auto m = TLTileMatcher::make(lib.spans(), c.w, c.h);
    ASSERT_NE(m, nullptr);
    std::uniform_real_distribution<double> unit(0, 1);
    // Remembered for the plain ranking, which has to leave out the same tiles as the matcher.
    std::vector<bool> available(size_t(c.tiles));
    for (int j = 0; j < c.tiles; ++j) {
        available[size_t(j)] = unit(rng) < c.available;
        m->setAvailable(j, available[size_t(j)]);
    }
    // Cells: new signatures, and copies of tiles (a score of 0 and its ties).
    std::vector<std::vector<uint8_t>> cells;
    // Every fourth cell is a copy of a tile, unless the library is empty. The copied tile may be
    // unavailable and is then missing from the list despite its score of 0.
    for (int i = 0; i < c.cells; ++i)
        cells.push_back(i % 4 == 3 && c.tiles > 0 ? lib.sigs[rng() % size_t(c.tiles)]
                                                  : makeSignature(c.w, c.h, c.cellKind, c.randomAlpha, rng));
    std::vector<const uint8_t*> pointers;
    std::vector<std::vector<int32_t>> want;
    // The expected lists are made once, before any kernel runs, and do not depend on the matcher.
    for (const auto& cell : cells) {
        pointers.push_back(cell.data());
        std::vector<std::pair<uint64_t, int32_t>> ranked;
        for (int j = 0; j < c.tiles; ++j)
            if (available[size_t(j)])
                ranked.emplace_back(tl::tilvaneDelta(cell.data(), lib.sigs[size_t(j)].data(), cell.size()), j);
        // Equal scores fall into the order of library numbers, because the number is the second
        // part of the pair.
        std::sort(ranked.begin(), ranked.end());
        std::vector<int32_t> list;
        for (size_t i = 0; i < std::min(c.k, ranked.size()); ++i) list.push_back(ranked[i].second);
        want.push_back(list);
    }
    for (TLMatchKernel kernel : supportedKernels(*m)) {
        m->setKernel(kernel);
        std::vector<int32_t> lists(cells.size() * c.k, -7);
        // 999 is above all the values of k used here, so a count that was not written fails the
        // check below.
        std::vector<size_t> counts(cells.size(), 999);
        m->findBestCandidatesBlocked(pointers.data(), cells.size(), c.k, lists.data(), counts.data());
        for (size_t i = 0; i < cells.size(); ++i) {
            // An assertion, since a count above k would make the range below run into the next
            // cell's list or past the end.
            ASSERT_LE(counts[i], c.k) << c.name << " cell " << i << " kernel " << kernelName(kernel);
            EXPECT_EQ(std::vector<int32_t>(lists.begin() + ptrdiff_t(i * c.k),
                                           lists.begin() + ptrdiff_t(i * c.k + counts[i])),
                      want[i])
                << c.name << " cell " << i << " kernel " << kernelName(kernel);
        }
    }
}

// Dark cells on bright tiles differ by at least 240 - 15 = 225 in each colour byte, while alpha is
// equal. With 3 x 16384 = 49152 colour bytes the score is at least 49152 x 50625 = 2488320000,
// past 2^31, where a signed comparison would take it for a negative number.
INSTANTIATE_TEST_SUITE_P(
    Libraries, TileMatcherBlocked,
    ::testing::Values(
        // 1000 tiles: a last group of 8 and an odd number of groups; 37 cells: a last block of 5.
        BlockedCase{"6x6_noise_37_cells", 6, 6, 1000, Data::Uniform, Data::Uniform, false, 0, 1.0, 37, 16},
        BlockedCase{"6x6_noise_one_cell", 6, 6, 517, Data::Uniform, Data::Uniform, false, 0, 1.0, 1, 16},
        BlockedCase{"6x6_noise_8_cells_long_lists", 6, 6, 3001, Data::Uniform, Data::Uniform, false, 0, 1.0, 8, 177},
        // Past one block of tiles of each kernel, with Repeat budget left on a few tiles only.
        BlockedCase{"6x6_photo_many_tile_blocks", 6, 6, 5003, Data::Photo, Data::Photo, false, 200, 0.3, 17, 24},
        BlockedCase{"6x6_coarse_ties_by_number", 6, 6, 700, Data::Coarse, Data::Coarse, false, 300, 0.9, 33, 40},
        // Scores below 700 in long runs of ties: lists cut at a score that many tiles share.
        BlockedCase{"1x1_dark_ties_at_the_cut", 1, 1, 3000, Data::Dark, Data::Dark, false, 0, 1.0, 9, 40},
        BlockedCase{"2x1_dark_ties_at_the_cut", 2, 1, 4000, Data::Dark, Data::Dark, false, 0, 0.9, 9, 16},
        BlockedCase{"k_above_the_library", 6, 6, 21, Data::Uniform, Data::Uniform, false, 3, 0.8, 9, 50},
        BlockedCase{"k_equal_to_the_library", 4, 4, 32, Data::Uniform, Data::Uniform, false, 0, 1.0, 7, 32},
        BlockedCase{"nothing_available", 6, 6, 40, Data::Uniform, Data::Uniform, false, 0, 0.0, 3, 5},
        BlockedCase{"one_tile_1x1", 1, 1, 1, Data::Uniform, Data::Uniform, true, 0, 1.0, 2, 3},
        // Alpha compared byte by byte, and lengths that are no multiple of 4 or 16 bytes.
        BlockedCase{"3x5_random_alpha", 3, 5, 300, Data::Uniform, Data::Uniform, true, 20, 0.9, 12, 10},
        BlockedCase{"7x3_photo", 7, 3, 333, Data::Photo, Data::Photo, false, 10, 1.0, 10, 12},
        BlockedCase{"5x5_photo_alpha", 5, 5, 250, Data::Photo, Data::Photo, true, 10, 1.0, 11, 9},
        // Dot products past 2^31, and scores past 2^31 (unsigned compares).
        BlockedCase{"128x128_bright_dots_past_2p31", 128, 128, 40, Data::Bright, Data::Bright, true, 4, 0.9, 9, 5},
        BlockedCase{"128x128_dark_on_bright_scores_past_2p31", 128, 128, 35, Data::Bright, Data::Dark, false, 4, 1.0, 9,
                    6}),
    [](const ::testing::TestParamInfo<BlockedCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------

// A whole render pass in a random cell order, with the Repeat countdown and the Distance window,
// once with the plain loop (window checked tile by tile) and once with the matcher.
std::vector<int32_t> renderPlacements(const Library& lib, int w, int h, int rows, int columns, int repeat,
                                      int distance, const std::vector<std::vector<uint8_t>>& plan,
                                      const std::vector<int>& order, bool fast, size_t threadedFrom) {
    const auto spans = lib.spans();
    const int tiles = int(lib.sigs.size());
    // A repeat of 0 means no limit. The large number stands for it, as no grid here has that many
    // cells.
    std::vector<int32_t> timesUsed(size_t(tiles), repeat >= 1 ? repeat : 1000000000);
    std::vector<int32_t> placement(size_t(rows * columns), -1);
    auto m = TLTileMatcher::make(spans, w, h);
    // Affects the matcher's own searches, so it makes no difference when fast is false.
    m->setThreadedFromTiles(threadedFrom);
    TLBarredTiles barred{size_t(tiles)};
    for (int k : order) {
        const int row = k / columns, column = k % columns;
        int32_t best;
        if (fast) {
            // The window is read from the placements made so far, so the result depends on the
            // order of the cells.
            barred.barWindow(placement, rows, columns, row, column, distance);
            best = m->findBest(plan[size_t(k)].data(), &barred);
        } else {
            barred.clear();
            for (int32_t j = 0; j < tiles; ++j) {
                // Asks the rule for each tile in turn, which is slow but does not use barWindow,
                // the method under test.
                if (literallyBarred(placement, rows, columns, row, column, distance, j)) barred.bar(j);
            }
            // The plain loop reads the remaining budget from timesUsed, while the matcher above
            // knows it from setAvailable.
            best = tl::referenceFindBest(spans, w, h, plan[size_t(k)].data(), timesUsed, &barred);
        }
        // Without an allowed tile the cell stays at -1 and no budget is used.
        if (best >= 0) {
            placement[size_t(k)] = best;
            // The countdown stands on the left of && so that it runs in both modes. With the
            // operands exchanged, the plain loop would not count at all. A repeat of 2 goes to 1
            // and then to 0, and the tile is switched off after its second use.
            if (--timesUsed[size_t(best)] < 1 && fast) m->setAvailable(best, false);
        }
    }
    return placement;
}

TEST(TileMatcherRender, WholeRenderPlacesTheSameTilesAsThePlainLoop) {
    struct Case {
        int rows, columns, tiles, repeat, distance;
        Data kind;
    };
    // The cases mix no limit with small budgets and Distance 0 with wide windows. In the fourth,
    // 60 tiles used twice give 120 placements for 100 cells. In the fifth, the window of 6 covers
    // almost the whole grid, so the tiles barred pile up.
    for (const Case& c : {Case{9, 12, 300, 0, 0, Data::Photo}, Case{9, 12, 300, 0, 2, Data::Photo},
                          Case{9, 12, 150, 1, 1, Data::Photo}, Case{10, 10, 60, 2, 3, Data::Coarse},
                          Case{6, 8, 5000, 0, 6, Data::Photo}, Case{8, 8, 80, 1, 0, Data::Uniform}}) {
        std::mt19937 rng(uint32_t(c.rows * 31 + c.tiles + c.repeat * 7 + c.distance));
        Library lib;
        for (int j = 0; j < c.tiles; ++j) lib.sigs.push_back(makeSignature(6, 6, c.kind, false, rng));
        // About a tenth of the tiles become copies of tile 0, so equal scores occur during the
        // render. Tile 0 itself is not a target.
        for (int j = 0; j < c.tiles / 10; ++j) lib.sigs[size_t(1 + rng() % size_t(c.tiles - 1))] = lib.sigs[0];
        std::vector<std::vector<uint8_t>> plan;
        for (int k = 0; k < c.rows * c.columns; ++k) plan.push_back(makeSignature(6, 6, c.kind, false, rng));
        std::vector<int> order(size_t(c.rows * c.columns));
        for (size_t k = 0; k < order.size(); ++k) order[k] = int(k);
        // A shuffled order, so that cells are surrounded by filled and empty neighbours in
        // changing patterns. All three renders below use the same one.
        std::shuffle(order.begin(), order.end(), rng);

        // One wrong choice early on changes the budgets and windows of later cells, so comparing
        // the whole table is stricter than comparing single searches.
        const auto want = renderPlacements(lib, 6, 6, c.rows, c.columns, c.repeat, c.distance, plan, order, false, 0);
        EXPECT_EQ(renderPlacements(lib, 6, 6, c.rows, c.columns, c.repeat, c.distance, plan, order, true, SIZE_MAX),
                  want)
            << "serial, " << c.tiles << " tiles, repeat " << c.repeat << " distance " << c.distance;
        EXPECT_EQ(renderPlacements(lib, 6, 6, c.rows, c.columns, c.repeat, c.distance, plan, order, true, 0), want)
            << "threaded, " << c.tiles << " tiles, repeat " << c.repeat << " distance " << c.distance;
    }
}

TEST(TileMatcherRender, RepeatOneWithThreeTilesLeavesTheFourthCellEmpty) {
    std::mt19937 rng(11);
    Library lib;
    for (int j = 0; j < 3; ++j) lib.sigs.push_back(makeSignature(6, 6, Data::Photo, false, rng));
    // Four cells that all look like tile 1 and so compete for it.
    std::vector<std::vector<uint8_t>> plan(4, lib.sigs[1]);
    const auto placed = renderPlacements(lib, 6, 6, 2, 2, 1, 0, plan, {0, 1, 2, 3}, true, SIZE_MAX);
    // Repeat 1 lets each of the three tiles be used once. The fourth cell finds none and keeps -1.
    EXPECT_EQ(placed[3], -1);
    std::vector<int32_t> first(placed.begin(), placed.begin() + 3);
    // Which of tiles 0 and 2 comes second depends on the random data, so the first three are
    // compared as a sorted list.
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(placed[0], 1);  // the exact match goes first
}

TEST(TileMatcherRender, DistanceOneKeepsATileOutOfItsEightNeighbours) {
    std::mt19937 rng(12);
    Library lib;
    for (int j = 0; j < 20; ++j) lib.sigs.push_back(makeSignature(6, 6, Data::Photo, false, rng));
    // All 25 cells prefer tile 7, so without the Distance rule neighbours would be equal.
    std::vector<std::vector<uint8_t>> plan(25, lib.sigs[7]);
    std::vector<int> order(25);
    for (int k = 0; k < 25; ++k) order[size_t(k)] = k;
    // Going row by row, a cell has at most four neighbours filled before it: the one to its left
    // and three in the row above. With 20 tiles one is free for each cell, so no two neighbours
    // are left empty, which would count as equal below.
    const auto placed = renderPlacements(lib, 6, 6, 5, 5, 0, 1, plan, order, true, SIZE_MAX);
    for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 5; ++c) {
            for (int dr = -1; dr <= 1; ++dr) {
                for (int dc = -1; dc <= 1; ++dc) {
                    const int rr = r + dr, cc = c + dc;
                    // Leaves out the cell itself and places beyond the edges.
                    if ((dr || dc) && rr >= 0 && rr < 5 && cc >= 0 && cc < 5) {
                        EXPECT_NE(placed[size_t(r * 5 + c)], placed[size_t(rr * 5 + cc)]) << r << "," << c;
                    }
                }
            }
        }
    }
    // The first cell has no filled neighbours and takes the exact match.
    EXPECT_EQ(placed[0], 7);
    // Repeat 0 and Distance 0: every cell takes the same best tile.
    const auto same = renderPlacements(lib, 6, 6, 5, 5, 0, 0, plan, order, true, SIZE_MAX);
    EXPECT_EQ(std::count(same.begin(), same.end(), 7), 25);
}

TEST(TileMatcher, ConcurrentQueriesAgree) {
    // findBest is const; the render uses one caller, but a preview may query alongside it.
    std::mt19937 rng(21);
    Library lib;
    for (int j = 0; j < 9000; ++j) lib.sigs.push_back(makeSignature(6, 6, Data::Photo, false, rng));
    auto m = TLTileMatcher::make(lib.spans(), 6, 6);
    ASSERT_NE(m, nullptr);
    std::vector<std::vector<uint8_t>> cells;
    for (int k = 0; k < 16; ++k) cells.push_back(makeSignature(6, 6, Data::Photo, false, rng));
    std::vector<int32_t> serial;
    // The setting is changed while a single thread uses the matcher, here and again before the
    // callers start.
    m->setThreadedFromTiles(SIZE_MAX);
    for (const auto& c : cells) serial.push_back(m->findBest(c.data()));
    m->setThreadedFromTiles(0);
    // -2 marks a result that was not written. It is no tile number, so a skipped cell would show
    // in the comparison.
    std::vector<int32_t> threaded(cells.size(), -2);
    std::vector<std::thread> callers;
    for (size_t t = 0; t < 4; ++t) {
        // t is captured by value, because the loop goes on changing it while the threads run.
        callers.emplace_back([&, t] {
            // Caller t takes cells t, t + 4, t + 8 and t + 12. No two callers write the same
            // element, so the results need no lock.
            for (size_t k = t; k < cells.size(); k += 4) threaded[k] = m->findBest(cells[k].data());
        });
    }
    // All callers must have finished before the results are read and before the matcher and the
    // cells go out of scope.
    for (auto& th : callers) th.join();
    EXPECT_EQ(threaded, serial);
    for (size_t k = 0; k < cells.size(); ++k) {
        // The serial results are checked as well, since both runs could agree on the same wrong
        // tile.
        EXPECT_EQ(serial[k], tl::referenceFindBest(lib.spans(), 6, 6, cells[k].data(), {}, nullptr));
    }
}

} // namespace
