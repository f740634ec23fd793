// Tile choice of a render: a 150 x 100 grid at 6 x 6 samples, Distance 6, Repeat 0 (no limit),
// cells in a random order, against libraries of 10,000 and 100,000 tiles. Compares the matcher
// (serial and threaded) with the plain loop, which is run on the first cells of the same order
// and extrapolated to the whole grid; the placements of those cells are checked to agree.
//
// Usage: render_match_bench [seconds per plain-loop case, default 3] [photo|uniform: only those cases]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "engine/TLTileMatcher.h"

namespace {

// Builds a plan of cells and libraries of flat ARGB signatures, then runs one placement loop with
// three ways of choosing a tile. Each run bars tiles by its own earlier placements, so a single
// different choice can change later ones; all runs of a case therefore share one cell order. The
// matcher covers the whole grid, while the plain loops may stop at a time budget and have their
// time per cell scaled up. A disagreement between placements ends the program with exit code 1.
constexpr int kColumns = 150, kRows = 100, kScan = 6, kDistance = 6;
// 6 * 6 * 4 = 144 bytes; the first byte of each sample is 255 in all the signatures made here.
constexpr size_t kLength = kScan * kScan * 4;

using Clock = std::chrono::steady_clock;
double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Clamping comes before the cast because converting an out-of-range double to uint8_t is
// undefined: 300.2 becomes 255 and -3.7 becomes 0.
uint8_t clampByte(double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

// Signatures lie back to back, so number i starts at byte i * kLength; number 2 starts at byte
// 288.
struct Signatures {
    std::vector<uint8_t> bytes;  // count x kLength
    size_t count = 0;
    // The spans point into bytes and own nothing, so this object must outlive them and bytes must
    // not be resized meanwhile.
    std::vector<std::span<const uint8_t>> spans() const {
        std::vector<std::span<const uint8_t>> s;
        for (size_t i = 0; i < count; ++i) s.emplace_back(bytes.data() + i * kLength, kLength);
        return s;
    }
    const uint8_t* at(size_t i) const { return bytes.data() + i * kLength; }
};

// Tiles that look like small photos: a colour (brightness spread over the range, moderate
// saturation), a gradient across the tile and sensor-like noise.
Signatures photoTiles(size_t count, std::mt19937& rng) {
    Signatures s;
    s.count = count;
    s.bytes.resize(count * kLength);
    std::uniform_real_distribution<double> luma(15, 240), slope(-70, 70), noise(-10, 10);
    std::normal_distribution<double> chroma(0, 28);
    for (size_t t = 0; t < count; ++t) {
        const double y = luma(rng), cr = chroma(rng), cb = chroma(rng);
        // Brightness plus two colour differences, turned into red, green and blue: y = 100, cr =
        // 10, cb = 0 gives 114, 92.9 and 100.
        const double base[3] = {y + 1.4 * cr, y - 0.34 * cb - 0.71 * cr, y + 1.77 * cb};
        double gx[3], gy[3];
        const double sx = slope(rng), sy = slope(rng);
        for (int c = 0; c < 3; ++c) {
            // The channels share one slope and add a fifth of a slope of their own, so the
            // gradient is mainly one of brightness with a slight drift in colour.
            gx[c] = sx + slope(rng) * 0.2;
            gy[c] = sy + slope(rng) * 0.2;
        }
        uint8_t* p = s.bytes.data() + t * kLength;
        for (int py = 0; py < kScan; ++py) {
            for (int px = 0; px < kScan; ++px, p += 4) {
                // 2.5 is the middle of the indices 0 to 5, so the offsets cancel out over the tile
                // and the gradient leaves its mean at base, apart from noise and clamping.
                const double fx = (px - 2.5) / kScan, fy = (py - 2.5) / kScan;
                p[0] = 255;
                for (int c = 0; c < 3; ++c) p[1 + c] = clampByte(base[c] + gx[c] * fx + gy[c] * fy + noise(rng));
            }
        }
    }
    return s;
}

Signatures uniformSignatures(size_t count, std::mt19937& rng) {
    Signatures s;
    s.count = count;
    s.bytes.resize(count * kLength);
    for (size_t i = 0; i < s.bytes.size(); ++i) s.bytes[i] = (i % 4 == 0) ? 255 : uint8_t(rng() & 0xff);
    return s;
}

// The plan of a smooth picture with a few edges, sampled 6 x 6 per cell (cell index row * columns
// + column, row 0 at the bottom as in the grid).
Signatures photoPlan(std::mt19937& rng) {
    Signatures s;
    s.count = size_t(kRows * kColumns);
    s.bytes.resize(s.count * kLength);
    std::uniform_real_distribution<double> phase(0, 6.283), noise(-6, 6);
    double ph[3][4];
    for (auto& c : ph) {
        for (double& v : c) v = phase(rng);
    }
    // Positions are measured over the samples of the whole grid, 900 x 600, so the picture runs on
    // across cell borders and neighbouring cells resemble each other, which makes them compete for
    // the same tiles.
    const double W = kColumns * kScan, H = kRows * kScan;
    for (int row = 0; row < kRows; ++row) {
        for (int column = 0; column < kColumns; ++column) {
            uint8_t* p = s.bytes.data() + size_t(row * kColumns + column) * kLength;
            for (int py = 0; py < kScan; ++py) {
                for (int px = 0; px < kScan; ++px, p += 4) {
                    const double x = (column * kScan + px) / W, y = (row * kScan + py) / H;
                    const bool sky = y > 0.55 + 0.1 * std::sin(9 * x + ph[0][0]);
                    const bool disc = (x - 0.3) * (x - 0.3) + (y - 0.3) * (y - 0.3) < 0.02;
                    p[0] = 255;
                    for (int c = 0; c < 3; ++c) {
                        double v = 128 + 60 * std::sin(3 * x + ph[c][1]) + 40 * std::sin(5 * y + ph[c][2]) +
                                   20 * std::sin(23 * x + 17 * y + ph[c][3]);
                        // The sky halves the contrast and lifts blue most: a value of 128 becomes
                        // 184 in blue and 134 in red and green.
                        if (sky) v = 0.5 * v + (c == 2 ? 120 : 70);
                        if (disc) v = c == 0 ? 230 : 40;
                        p[1 + c] = clampByte(v + noise(rng));
                    }
                }
            }
        }
    }
    return s;
}

// The same loop as tight as it can be written (one contiguous array, no Repeat check), for a
// baseline the compiler can vectorise.
int32_t plainIntegerFindBest(const Signatures& lib, const uint8_t* cell, const tl::TLBarredTiles& barred) {
    // Stays -1 when the library is empty or every tile is barred.
    int32_t best = -1;
    uint64_t bestScore = UINT64_MAX;
    for (size_t j = 0; j < lib.count; ++j) {
        if (barred.isBarred(int32_t(j))) continue;
        const uint8_t* t = lib.at(j);
        // 32 bits are enough: the largest possible sum is 144 * 255 * 255 = 9,363,600.
        uint32_t s = 0;
        for (size_t i = 0; i < kLength; ++i) {
            const int d = int(cell[i]) - int(t[i]);
            s += uint32_t(d * d);
        }
        // Strictly less, so the lowest index wins a tie. The placements are compared tile by tile,
        // so another tie rule here could show up as a disagreement.
        if (s < bestScore) {
            bestScore = s;
            best = int32_t(j);
        }
    }
    return best;
}

// placement is indexed by cell number, not by position in the order, and holds -1 where nothing
// was placed. cells counts the cells tried, including those that found no tile; stats is filled
// only by the Fast way.
struct Run {
    double seconds = 0;
    size_t cells = 0;
    tl::TLMatchStats stats;
    std::vector<int32_t> placement;
};

// Only Fast uses the matcher; the other two ways are called with a null one.
enum class Way { Fast, Reference, PlainInteger };

// Cells in order until all are done or the time budget is spent; Repeat 0 leaves every tile
// available, Distance bars the tiles of the window.
Run render(Way way, const Signatures& lib, const std::vector<std::span<const uint8_t>>& spans,
           const tl::TLTileMatcher* matcher, const Signatures& plan, const std::vector<int>& order, double budget) {
    Run r;
    r.placement.assign(plan.count, -1);
    tl::TLBarredTiles barred(lib.count);
    const auto t0 = Clock::now();
    for (int k : order) {
        // The window depends on the cell and on what has been placed so far, so it is set anew
        // before each search. k = 437 is row 2, column 137.
        barred.barWindow(r.placement, kRows, kColumns, k / kColumns, k % kColumns, kDistance);
        int32_t best = -1;
        switch (way) {
        case Way::Fast: best = matcher->findBest(plan.at(size_t(k)), &barred, &r.stats); break;
        case Way::Reference: best = tl::referenceFindBest(spans, kScan, kScan, plan.at(size_t(k)), {}, &barred); break;
        case Way::PlainInteger: best = plainIntegerFindBest(lib, plan.at(size_t(k)), barred); break;
        }
        if (best >= 0) r.placement[size_t(k)] = best;
        ++r.cells;
        // A budget of 0 means no limit. The clock is read after every eighth cell, which keeps its
        // cost out of the figures but lets a run overshoot by up to eight cells.
        if (budget > 0 && (r.cells & 7) == 0 && secondsSince(t0) > budget) break;
    }
    r.seconds = secondsSince(t0);
    return r;
}

// Both runs must have followed this order. Cells past the shorter run are still -1 there and would
// count as false differences, so only the common prefix is compared.
bool samePrefix(const Run& a, const Run& b, const std::vector<int>& order) {
    const size_t n = std::min(a.cells, b.cells);
    for (size_t i = 0; i < n; ++i) {
        const size_t k = size_t(order[i]);
        if (a.placement[k] != b.placement[k]) return false;
    }
    return true;
}

void report(const char* what, const Run& r, size_t tiles, double perGrid) {
    // Multiplied by the library's size below, this gives tiles disposed of per second, whether or
    // not each was really compared: 1000 cells/s against 10,000 tiles is 1e+07.
    const double cellsPerSecond = double(r.cells) / r.seconds;
    std::printf("  %-26s %7zu cells in %7.3f s  %10.1f cells/s  %9.3g tiles/s  grid %8.2f s%s\n", what, r.cells,
                r.seconds, cellsPerSecond, cellsPerSecond * double(tiles), perGrid,
                r.cells < size_t(kRows * kColumns) ? " (extrapolated)" : "");
}

void runCase(const char* name, const Signatures& lib, const Signatures& plan, const std::vector<int>& order,
             double budget) {
    const auto spans = lib.spans();
    const auto t0 = Clock::now();
    auto matcher = tl::TLTileMatcher::make(spans, kScan, kScan);
    const double build = secondsSince(t0);
    const size_t grid = plan.count;
    std::printf("\n%s: %zu tiles, %d x %d cells, %d x %d samples, Distance %d, Repeat 0 (matcher built in %.3f s)\n",
                name, lib.count, kColumns, kRows, kScan, kScan, kDistance, build);

    // No library reaches a threshold of SIZE_MAX tiles, so this run stays on one thread; the
    // default is put back before the threaded run.
    matcher->setThreadedFromTiles(SIZE_MAX);
    const Run serial = render(Way::Fast, lib, spans, matcher.get(), plan, order, 0);
    matcher->setThreadedFromTiles(tl::TLTileMatcher::kDefaultThreadedFromTiles);
    const Run threaded = render(Way::Fast, lib, spans, matcher.get(), plan, order, 0);
    const Run reference = render(Way::Reference, lib, spans, nullptr, plan, order, budget);
    const Run plainInt = render(Way::PlainInteger, lib, spans, nullptr, plan, order, budget);

    // Time per cell times the 15,000 cells of the grid: 300 cells in 3 s give 150 s. For a
    // complete run this is simply its own time.
    auto perGrid = [&](const Run& r) { return r.seconds / double(r.cells) * double(grid); };
    report("matcher, one thread", serial, lib.count, perGrid(serial));
    report("matcher, threaded", threaded, lib.count, perGrid(threaded));
    report("reference loop", reference, lib.count, perGrid(reference));
    report("tight plain loop", plainInt, lib.count, perGrid(plainInt));
    std::printf("  matcher work per cell: %.0f tiles looked at, %.0f signatures compared (%.2f %% of the library); "
                "%.3g compared/s one thread\n",
                double(serial.stats.visited) / double(serial.cells), double(serial.stats.compared) / double(serial.cells),
                100.0 * double(serial.stats.compared) / double(serial.cells) / double(lib.count),
                double(serial.stats.compared) / serial.seconds);
    std::printf("  speed-up over the reference loop: %.1fx one thread, %.1fx threaded; over the tight loop: %.1fx, %.1fx\n",
                perGrid(reference) / perGrid(serial), perGrid(reference) / perGrid(threaded),
                perGrid(plainInt) / perGrid(serial), perGrid(plainInt) / perGrid(threaded));
    // Serial and threaded ran without a budget and can be compared whole; the plain loops only
    // over the cells they reached.
    const bool agree = serial.placement == threaded.placement && samePrefix(serial, reference, order) &&
                       samePrefix(serial, plainInt, order);
    std::printf("  placements: serial and threaded %s over all cells; plain loops %s over their first %zu cells\n",
                serial.placement == threaded.placement ? "identical" : "DIFFER",
                samePrefix(serial, reference, order) && samePrefix(serial, plainInt, order) ? "identical" : "DIFFER",
                std::min(reference.cells, plainInt.cells));
    // Comes after the printing, so the figures of the failing case are still seen; later cases do
    // not run.
    if (!agree) std::exit(1);
}

} // namespace

int main(int argc, char** argv) {
    // Text that atof cannot read gives 0, which lets the plain loops run over the whole grid.
    const double budget = argc > 1 ? std::atof(argv[1]) : 3.0;
    const std::string only = argc > 2 ? argv[2] : "";
    std::mt19937 rng(20240611);
    // The plan, the shuffle and the photo-like libraries draw from one generator in turn, so
    // reordering these calls changes all data made after them.
    const Signatures plan = photoPlan(rng);
    std::vector<int> order(plan.count);
    for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
    std::shuffle(order.begin(), order.end(), rng);  // render mode 1: random order
    std::printf("Plain loops run for about %.1f s per case on the first cells of the order; their grid times are "
                "extrapolated from that.\n",
                budget);

    for (size_t tiles : {size_t(10000), size_t(100000)}) {
        if (only == "uniform") break;
        const Signatures lib = photoTiles(tiles, rng);
        runCase(tiles == 10000 ? "photo-like, 10k" : "photo-like, 100k", lib, plan, order, budget);
    }
    // A generator of its own keeps the uniform cases the same whether or not the photo cases ran
    // before them.
    std::mt19937 rngU(7);
    const Signatures uniformPlan = uniformSignatures(plan.count, rngU);
    for (size_t tiles : {size_t(10000), size_t(100000)}) {
        if (only == "photo") break;
        const Signatures lib = uniformSignatures(tiles, rngU);
        runCase(tiles == 10000 ? "uniform random, 10k" : "uniform random, 100k", lib, uniformPlan, order, budget);
    }
    return 0;
}
