#pragma once
// The render's cell order, as plain functions so it can be tested without a worker.
#include <array>
#include <cstdint>
#include <vector>

#include "engine/TLPicLibRec.h"
#include "platform/imageio/ImageIO.h"

namespace tl {

// One entry of the cell order: larger planDiff renders first.
struct TLPlanSortType {
    int32_t planRecNo = 0;
    double planDiff = 0.0;  // double: a float key loses the order of large detail measures

    // Larger keys first: -1 when this entry goes first, 1 when the other does, 0 when equal.
    int compareDiff(const TLPlanSortType& other) const {
        return planDiff > other.planDiff ? -1 : (planDiff < other.planDiff ? 1 : 0);
    }
};

// The detail measure of render mode 0: a signature against its own half-turn, summed exactly.
double planSortDelta(const uint8_t* sample, long n);

struct TLRenderOrderInput {
    int rows = 0;
    int columns = 0;
    int renderingMode = 0;
    int scanW = 0;
    int scanH = 0;
    const std::vector<DataRef>* planSignatures = nullptr;  // for mode 0, by cell index
    bool useRenderingSequence = false;
    std::vector<int> sequenceArray;  // one value per cell index: -1 unpainted, else group 0 ... 9
    std::array<bool, 10> randFlags{};
};

// The cells in render order (stable sorts, so equal keys keep cell order).
std::vector<TLPlanSortType> renderOrder(const TLRenderOrderInput& input);

// How the render finds each cell's candidates: by the pruned walk, by exact scores of every tile
// for blocks of cells, or (Auto) for each group of cells in render order by the pruned walk unless
// the searches of a spread sample of the group's cells cost more than scoring them in blocks
// would, then in blocks. Direct finds no candidates: the walk runs one search per cell with the
// Distance window barred, which is cheaper when no other thread could share the work; Auto does
// that on one thread, again where the bounds pay.
enum class TLCandidateSearch { Auto, Pruned, Blocked, Direct };

// What the last render did, for tests and the benchmark.
struct TLRenderStats {
    uint64_t serial = 0;       // counts the renders that ended, so a reader can tell a new one
    size_t matchedCells = 0;   // cells the rules let the render fill
    size_t placements = 0;
    size_t fallbacks = 0;      // cells whose candidates were all barred or used up: scanned whole
    size_t waitedCells = 0;    // of those, cells searched together with others while the walk went on
    size_t blockedBatches = 0;  // batches of cells whose candidates came from exact scores of all tiles
    size_t directCells = 0;     // cells matched by one search with the window barred, no candidates
    size_t blockedCells = 0;    // cells whose candidates came from exact scores of all tiles
    size_t probedCells = 0;     // cells Auto searched to choose how to search their group
    size_t candidatesPerCell = 0;
    size_t prunedCandidatesPerCell = 0;  // the list length of the last batch searched with the bounds
    uint64_t comparedTiles = 0;  // tiles whose bytes the candidate search compared (not Auto's probes)
    double candidateSeconds = 0;  // finding the candidates, cells in parallel
    double walkSeconds = 0;       // the walk in render order: rules, fallbacks, placements
};

// How many candidates the render finds per cell for Distance d: more than a Distance window can
// bar, so that the fallback is rare, within a bound that keeps the per-cell lists small.
size_t renderCandidatesFor(int distance);

} // namespace tl
