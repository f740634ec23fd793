#pragma once
// Tile choice of the render: for one cell signature, the library tile with the smallest match
// score among the tiles that still have Repeat budget and are not barred by the Distance window,
// the lowest library number winning ties.
//
// The score is the exact integer sum of the squares of all byte differences, alpha included
// (tilvaneDelta). A single-precision sum would round once sums pass 2^24 and could then
// rank a worse tile first, so no float takes part.
//
// Works on plain byte arrays, so it can be built and tested without a matrix.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "engine/TLLimits.h"

namespace tl {

// An allocator whose new elements are left unset rather than zeroed: for large arrays that are
// written whole right after they are sized, so the pages are first touched by the threads that
// fill them, once.
template <class T>
struct TLUninitializedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = TLUninitializedAllocator<U>;
    };
    TLUninitializedAllocator() = default;
    template <class U>
    TLUninitializedAllocator(const TLUninitializedAllocator<U>&) noexcept {}
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        if constexpr (sizeof...(Args) == 0)
            ::new (static_cast<void*>(p)) U;
        else
            ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// The match score of count bytes: the exact sum of every (a[i] - b[i])^2.
uint64_t tilvaneDelta(const uint8_t* a, const uint8_t* b, size_t count);

// The tiles one cell may not take because the Distance rule bars them. Filled once per cell from
// the placement table; clearing is O(1), so one object serves a whole render.
class TLBarredTiles {
public:
    explicit TLBarredTiles(size_t tileCount = 0);
    void resize(size_t tileCount);  // also clears
    size_t tileCount() const { return stamp_.size(); }

    void clear();
    // Library numbers outside 0 ... tileCount-1 (empty cells, custom pictures) bar nothing.
    void bar(int32_t libraryNumber);
    bool isBarred(int32_t libraryNumber) const {
        return libraryNumber >= 0 && size_t(libraryNumber) < stamp_.size() && stamp_[size_t(libraryNumber)] == epoch_;
    }
    bool empty() const { return count_ == 0; }
    size_t count() const { return count_; }  // distinct barred tiles

    // Clears, then bars every tile that placement (one library number or -1 per cell index
    // row * columns + column) holds in the window of columns max(column - distance, 0) up to but
    // excluding min(column + distance + 1, columns), and the same for rows.
    void barWindow(std::span<const int32_t> placement, int rows, int columns, int row, int column, int distance);

private:
    std::vector<uint32_t> stamp_;
    uint32_t epoch_ = 1;
    size_t count_ = 0;
};

// Work counters of findBest, for the benchmark.
struct TLMatchStats {
    uint64_t visited = 0;   // tiles whose sums were looked at
    uint64_t compared = 0;  // tiles whose signature bytes were compared (perhaps cut short)
};

// The weights of the tiles a search visits (tests their sums) and compares (reads their bytes),
// in whatever unit the caller measures cost by.
struct TLWalkCost {
    uint32_t perVisited = 0, perCompared = 1;
};

// The byte comparison loop: Auto picks the widest the processor runs. Avx512 scores blocks of
// cells with the AVX-512 VNNI byte dot products (vpdpbusd) and searches one cell as Avx2 does.
enum class TLMatchKernel { Auto, Scalar, Sse2, Avx2, Avx512 };

class TLTileMatcher {
public:
    static constexpr int32_t kNoTile = -1;
    // Larger samples would let a score overflow 32 bits.
    static constexpr long kMaxSamplePixels = long(tl::kMaxSamplePixels);
    static constexpr size_t kMaxTiles = size_t(INT32_MAX);
    static constexpr size_t kDefaultThreadedFromTiles = 4096;

    // signatures: one per library tile, in library order. A signature that does not hold
    // scanW x scanH x 4 bytes takes no part in matching (one log line). nullptr with a log line
    // for a sample size outside 1 ... kMaxSamplePixels pixels or too many tiles.
    static std::unique_ptr<TLTileMatcher> make(std::span<const std::span<const uint8_t>> signatures, int scanW,
                                               int scanH);

    size_t tileCount() const { return tileCount_; }
    size_t signatureLength() const { return length_; }
    int scanW() const { return scanW_; }
    int scanH() const { return scanH_; }
    bool isUsable(int32_t libraryNumber) const { return posOf(libraryNumber) >= 0; }

    // Repeat budget: a tile is available while its timesUsed is at least 1. All usable tiles
    // start available.
    void setAvailable(int32_t libraryNumber, bool available);
    void setAllAvailable(bool available);
    bool isAvailable(int32_t libraryNumber) const;

    // The scan of one cell is split across threads once this many tiles are usable (0: always,
    // SIZE_MAX: never). The winner does not depend on it.
    void setThreadedFromTiles(size_t tiles) { threadedFromTiles_ = tiles; }
    size_t threadedFromTiles() const { return threadedFromTiles_; }
    // How a threaded scan is cut up: a serial start over the seed positions nearest the cell
    // finds a first best; what is still within its reach goes to tasks of chunk positions (at
    // least 1), unless that is under four chunks, which one thread finishes. For tuning and tests.
    void setThreadedSplit(size_t seed, size_t chunk) {
        seed_ = seed;
        chunk_ = chunk < 1 ? 1 : chunk;
    }

    // Chooses the comparison loop; false (and no change) when this processor cannot run it.
    bool setKernel(TLMatchKernel kernel);
    TLMatchKernel kernel() const { return kernel_; }

    // The library number of the tile the render places for a cell with this signature (length
    // signatureLength()), or kNoTile when no usable tile is available and unbarred. barred may be
    // nullptr. Safe to call from several threads at once while nothing changes availability.
    int32_t findBest(const uint8_t* cellSignature, const TLBarredTiles* barred = nullptr,
                     TLMatchStats* stats = nullptr) const;
    // The k available tiles that findBest would try first, best first: the k smallest (score,
    // library number) pairs, with no Distance rule. Writes them to out (room for k) and answers how
    // many there are (fewer than k when fewer tiles are available). One thread; safe to call from
    // several threads at once while nothing changes availability.
    size_t findBestCandidates(const uint8_t* cellSignature, size_t k, int32_t* out,
                              TLMatchStats* stats = nullptr) const;
    // findBestCandidates for judging what such a search costs: it adds the tiles it visits and
    // compares, each times its weight in cost, to work (which several searches may share) as it
    // goes, and gives up, answering SIZE_MAX, once work holds more than giveUpAbove.
    size_t findBestCandidatesUnless(const uint8_t* cellSignature, size_t k, int32_t* out, TLWalkCost cost,
                                    std::atomic<uint64_t>& work, uint64_t giveUpAbove) const;
    // The same for cellCount cells at once, by exact scores of every available tile: each score is
    // |a|^2 + |b|^2 - 2 a.b, and the dot products of a block of cells with each tile are integer
    // multiply-adds (vpmaddwd with the Avx2 kernel; with Avx512, vpdpbusd on 16 tiles at once,
    // whose scores meet each list's bound in one vector test), so the work is bound by arithmetic
    // rather than by streaming the library once per cell. For libraries that the bounds can not
    // prune (noise-like signatures). Cell c's list goes to out + c * k, its length to counts[c];
    // the lists equal findBestCandidates'. One thread.
    void findBestCandidatesBlocked(const uint8_t* const* cellSignatures, size_t cellCount, size_t k, int32_t* out,
                                   size_t* counts) const;
    size_t usableTiles() const { return usable_; }
    // True when findBestCandidatesBlocked scores with the wide byte products (the Avx512 kernel).
    bool blockedScoresAreWide() const { return quads_ != nullptr && kernel_ == TLMatchKernel::Avx512; }

    ~TLTileMatcher();

    struct Query;  // one cell's precomputed sums and padded signature

private:
    friend class TLTileMatcherWalk;
    TLTileMatcher() = default;
    int64_t posOf(int32_t libraryNumber) const {
        if (libraryNumber < 0 || size_t(libraryNumber) >= tileCount_) return -1;
        return posOfTile_[size_t(libraryNumber)];
    }
    // Fills q for a cell; packed has room for stride_ bytes.
    void prepareQuery(const uint8_t* cellSignature, uint8_t* packed, Query& q) const;
    uint64_t searchSerial(const Query& q, const TLBarredTiles* barred, TLMatchStats& stats) const;
    uint64_t searchThreaded(const Query& q, const TLBarredTiles* barred, TLMatchStats& stats) const;
    // The walk of both candidate searches; with shared, it counts into it and gives up past giveUpAbove.
    size_t candidatesWalk(const uint8_t* cellSignature, size_t k, int32_t* out, TLMatchStats* stats,
                          std::atomic<uint64_t>* shared, TLWalkCost cost, uint64_t giveUpAbove) const;

    int scanW_ = 0, scanH_ = 0;
    size_t tileCount_ = 0;  // library size, usable or not
    size_t length_ = 0;     // signature bytes
    size_t pixels_ = 0;     // scanW x scanH
    // When every usable tile is opaque (alpha 255 throughout, the normal case), the alpha bytes
    // add the same amount to every tile's score: it is computed once per cell and only the
    // R, G, B bytes are packed and compared.
    bool alphaFolded_ = false;
    size_t packedLength_ = 0;  // compared bytes per tile: 3 or 4 per pixel
    size_t stride_ = 0;        // packedLength_ rounded up to 16

    // Usable tiles sorted by the sum of their bytes; index = position in that order.
    size_t usable_ = 0;
    std::vector<uint8_t, TLUninitializedAllocator<uint8_t>> packedStore_;
    const uint8_t* packed_ = nullptr;      // usable_ x stride_, zero padded, 64-byte aligned
    std::vector<int64_t> keyOfPos_;        // byte sum
    std::vector<int32_t> channelOfPos_;    // 4 per position: sums of A, R, G, B
    std::vector<int32_t> tileOfPos_;       // library number
    std::vector<uint8_t> availableOfPos_;  // Repeat budget left
    std::vector<int64_t> posOfTile_;       // -1 for an unusable tile
    // The packed bytes again as 16-bit values (stride16_ per position, zero padded to 16), for the
    // blocked scores without the byte quads: made only for a kernel that scores that way.
    void widenBytesUnlessWide();
    std::vector<int16_t, TLUninitializedAllocator<int16_t>> wide_;
    // The sum of the squares of each position's packed bytes.
    std::vector<uint32_t> normOfPos_;
    size_t stride16_ = 0;
    // The packed bytes again for the AVX-512 blocked scores, made only where the processor runs
    // them: groups of 16 positions, each group quadCount_ rows of 64 bytes, row q holding bytes
    // 4q ... 4q + 3 of its 16 tiles side by side (zero padded), and per position the score part
    // that depends on the tile alone. prepareByteQuads makes room once the packed layout is known;
    // packByteQuad fills in one position, once its packed bytes (summing to byteSum) and its norm are.
    void prepareByteQuads();
    void packByteQuad(size_t pos, uint32_t byteSum);
    std::unique_ptr<uint8_t[]> quadStore_;
    uint8_t* quads_ = nullptr;  // 64-byte aligned
    std::vector<uint32_t> termOfPos_;
    size_t quadCount_ = 0;
    size_t threadedFromTiles_ = kDefaultThreadedFromTiles;
    size_t seed_ = 2048, chunk_ = 1024;

    using Distance = uint32_t (*)(const uint8_t*, const uint8_t*, size_t, uint32_t);
    Distance distance_ = nullptr;
    TLMatchKernel kernel_ = TLMatchKernel::Auto;
};

// The render's tile choice written plainly: every tile in library order, skipped when barred or
// when its timesUsed is below 1, scored by tilvaneDelta, replacing the best only when
// strictly smaller. timesUsed empty: every tile has budget. A signature of the wrong length takes no part.
// For tests and the benchmark.
int32_t referenceFindBest(std::span<const std::span<const uint8_t>> signatures, int scanW, int scanH,
                          const uint8_t* cellSignature, std::span<const int32_t> timesUsed,
                          const TLBarredTiles* barred);

} // namespace tl
