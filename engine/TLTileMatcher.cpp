#include "engine/TLTileMatcher.h"

#include <algorithm>
#include <bit>
#include <atomic>
#include <cmath>
#include <cstring>

#include "platform/foundation/Log.h"
#include "platform/foundation/Parallel.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TL_MATCHER_X86 1
#endif

namespace tl {

uint64_t tilvaneDelta(const uint8_t* a, const uint8_t* b, size_t count) {
    uint64_t sum = 0;
    for (size_t i = 0; i < count; ++i) {
        const int d = int(a[i]) - int(b[i]);
        sum += uint64_t(d * d);
    }
    return sum;
}

// ---------------------------------------------------------------------------------------------
// TLBarredTiles

TLBarredTiles::TLBarredTiles(size_t tileCount) : stamp_(tileCount, 0) {}

void TLBarredTiles::resize(size_t tileCount) {
    stamp_.assign(tileCount, 0);
    epoch_ = 1;
    count_ = 0;
}

void TLBarredTiles::clear() {
    count_ = 0;
    if (++epoch_ == 0) {  // after 2^32 clears the old stamps could match again
        std::fill(stamp_.begin(), stamp_.end(), 0u);
        epoch_ = 1;
    }
}

void TLBarredTiles::bar(int32_t libraryNumber) {
    if (libraryNumber < 0 || size_t(libraryNumber) >= stamp_.size()) return;
    uint32_t& s = stamp_[size_t(libraryNumber)];
    if (s != epoch_) {
        s = epoch_;
        ++count_;
    }
}

void TLBarredTiles::barWindow(std::span<const int32_t> placement, int rows, int columns, int row, int column,
                              int distance) {
    clear();
    if (rows <= 0 || columns <= 0) return;
    const int64_t d = distance;
    const int64_t c0 = std::max<int64_t>(column - d, 0), c1 = std::min<int64_t>(column + d + 1, columns);
    const int64_t r0 = std::max<int64_t>(row - d, 0), r1 = std::min<int64_t>(row + d + 1, rows);
    for (int64_t r = r0; r < r1; ++r) {
        for (int64_t c = c0; c < c1; ++c) {
            const int64_t k = r * columns + c;
            if (k >= 0 && size_t(k) < placement.size()) bar(placement[size_t(k)]);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Signature distance kernels. Each returns the exact sum when it is at most bound, else some
// partial sum above bound: a tile whose partial sum already exceeds the best cannot win, and
// one that equals it still can (by a lower library number), so the cut is strictly "above".
// stride is a multiple of 16 and both signatures are zero padded to it.

namespace {

constexpr size_t kPad = 16;
constexpr size_t kCheckBytes = 128;  // bytes between two looks at the partial sum

uint32_t distanceScalar(const uint8_t* a, const uint8_t* b, size_t stride, uint32_t bound) {
    uint32_t sum = 0;
    for (size_t i = 0; i < stride; i += kCheckBytes) {
        const size_t end = std::min(i + kCheckBytes, stride);
        uint32_t part = 0;
        for (size_t k = i; k < end; ++k) {
            const int d = int(a[k]) - int(b[k]);
            part += uint32_t(d * d);
        }
        sum += part;
        if (sum > bound) return sum;
    }
    return sum;
}

#ifdef TL_MATCHER_X86

inline uint32_t horizontalSum(__m128i v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return uint32_t(_mm_cvtsi128_si32(v));
}

// Squares of |a - b| for 16 bytes, added in pairs into four 32-bit lanes. Lane sums never exceed
// the whole score, which fits 32 bits for the sample sizes the matcher accepts.
inline __m128i squares16(const uint8_t* a, const uint8_t* b) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    const __m128i d = _mm_or_si128(_mm_subs_epu8(va, vb), _mm_subs_epu8(vb, va));
    const __m128i lo = _mm_unpacklo_epi8(d, zero), hi = _mm_unpackhi_epi8(d, zero);
    return _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi));
}

uint32_t distanceSse2(const uint8_t* a, const uint8_t* b, size_t stride, uint32_t bound) {
    __m128i acc = _mm_setzero_si128();
    size_t i = 0;
    while (i < stride) {
        const size_t end = std::min(i + kCheckBytes, stride);
        for (; i < end; i += 16) acc = _mm_add_epi32(acc, squares16(a + i, b + i));
        const uint32_t sum = horizontalSum(acc);
        if (sum > bound) return sum;
    }
    return horizontalSum(acc);
}

__attribute__((target("avx2"))) uint32_t distanceAvx2(const uint8_t* a, const uint8_t* b, size_t stride,
                                                       uint32_t bound) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i acc = zero;
    const size_t whole = stride & ~size_t(31);
    size_t i = 0;
    while (i < whole) {
        const size_t end = std::min(i + kCheckBytes, whole);
        for (; i < end; i += 32) {
            const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
            const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
            const __m256i d = _mm256_or_si256(_mm256_subs_epu8(va, vb), _mm256_subs_epu8(vb, va));
            const __m256i lo = _mm256_unpacklo_epi8(d, zero), hi = _mm256_unpackhi_epi8(d, zero);
            acc = _mm256_add_epi32(acc, _mm256_add_epi32(_mm256_madd_epi16(lo, lo), _mm256_madd_epi16(hi, hi)));
        }
        if (i < stride) {
            const uint32_t sum =
                horizontalSum(_mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1)));
            if (sum > bound) return sum;
        }
    }
    __m128i half = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    if (i < stride) half = _mm_add_epi32(half, squares16(a + i, b + i));  // the 16-byte tail
    return horizontalSum(half);
}

#endif

using DistanceFn = uint32_t (*)(const uint8_t*, const uint8_t*, size_t, uint32_t);

// The loop for kernel, or nullptr when the processor lacks it; Auto resolves to the widest.
// AVX-512 with the byte dot products, and an operating system that saves the wide registers
// (which the compiler's check includes).
bool processorHasAvx512Vnni() {
#ifdef TL_MATCHER_X86
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
           __builtin_cpu_supports("avx512vnni");
#else
    return false;
#endif
}

DistanceFn distanceFor(TLMatchKernel& kernel) {
#ifdef TL_MATCHER_X86
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2");
    const bool avx512 = processorHasAvx512Vnni();
    if (kernel == TLMatchKernel::Auto)
        kernel = avx512 ? TLMatchKernel::Avx512 : avx2 ? TLMatchKernel::Avx2 : TLMatchKernel::Sse2;
    switch (kernel) {
    case TLMatchKernel::Scalar: return distanceScalar;
    case TLMatchKernel::Sse2: return distanceSse2;
    case TLMatchKernel::Avx2: return avx2 ? distanceAvx2 : nullptr;
    // One cell's search stops early on its partial sums, which the wider registers do not help.
    case TLMatchKernel::Avx512: return avx512 ? distanceAvx2 : nullptr;
    case TLMatchKernel::Auto: break;
    }
    return nullptr;
#else
    if (kernel == TLMatchKernel::Auto) kernel = TLMatchKernel::Scalar;
    return kernel == TLMatchKernel::Scalar ? distanceScalar : nullptr;
#endif
}

// A search result packs (score, library number) into one word, so that "smaller score, or the
// same score and a lower number" is a plain integer comparison, also for an atomic minimum.
constexpr uint64_t packKey(uint64_t score, uint32_t tile) { return (score << 32) | tile; }
constexpr uint32_t keyScore(uint64_t key) { return uint32_t(key >> 32); }
constexpr uint32_t keyTile(uint64_t key) { return uint32_t(key & 0xffffffffu); }
constexpr uint64_t kNoKey = ~uint64_t(0);  // above every real key (scores stay below 2^32 - 1)

constexpr size_t kBlock = 16;        // positions whose sums are tested together

// The AVX-512 blocked scores: 16 tiles a group (one 32-bit lane each), met by kQuadCells cells
// kQuadGroupStep groups at a time, so that 16 accumulators stay in registers.
constexpr size_t kQuadLanes = 16;
constexpr size_t kQuadCells = 8;
constexpr size_t kQuadGroupStep = 2;

inline uint64_t square(int64_t v) { return uint64_t(v * v); }

uint64_t integerSqrt(uint64_t v) {
    uint64_t r = uint64_t(std::sqrt(double(v)));
    while (r > 0 && r * r > v) --r;
    while ((r + 1) * (r + 1) <= v) ++r;
    return r;
}

void atomicMin(std::atomic<uint64_t>& target, uint64_t value) {
    uint64_t seen = target.load(std::memory_order_relaxed);
    while (value < seen && !target.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

struct Counters {
    uint64_t visited = 0, compared = 0;
};

// What a walk keeps: the best key alone (a plain word) or the best k keys. threshold() is the key a
// tile must beat to be kept; offer() keeps a key that beats it.
inline uint64_t threshold(uint64_t best) { return best; }
inline void offer(uint64_t& best, uint64_t key) {
    if (key < best) best = key;
}

struct BestKeys {
    size_t k = 1;
    std::vector<uint64_t> heap;  // a max-heap of at most k keys
};
inline uint64_t threshold(const BestKeys& b) { return b.heap.size() < b.k ? kNoKey : b.heap.front(); }
inline void offer(BestKeys& b, uint64_t key) {
    if (b.heap.size() < b.k) {
        b.heap.push_back(key);
        std::push_heap(b.heap.begin(), b.heap.end());
    } else if (key < b.heap.front()) {
        std::pop_heap(b.heap.begin(), b.heap.end());
        b.heap.back() = key;
        std::push_heap(b.heap.begin(), b.heap.end());
    }
}

// The making of the matcher, per tile. Tiles per task: enough work for a task on a large library,
// and a small one is made at once on the calling thread.
constexpr size_t kMakeGrain = 2048;

// Libraries from this many tiles on may be sorted by counting.
constexpr size_t kCountingSortFrom = 4096;

// Signatures lie each in its own allocation: the next ones are fetched while one is worked on.
constexpr size_t kFetchAhead = 8;
inline void fetchSignature(std::span<const uint8_t> s, size_t length) {
    if (s.size() != length || s.data() == nullptr) return;
    for (size_t i = 0; i < length; i += 64) __builtin_prefetch(s.data() + i);
    __builtin_prefetch(s.data() + length - 1);
}

// The sums of the A, R, G and B bytes of pixels pixels.
inline void channelSums(const uint8_t* s, size_t pixels, uint32_t* ch) {
    uint32_t sums[4] = {0, 0, 0, 0};
    for (size_t p = 0; p < pixels; ++p)
        for (size_t c = 0; c < 4; ++c) sums[c] += s[p * 4 + c];
    for (size_t c = 0; c < 4; ++c) ch[c] = sums[c];
}

// The R, G, B bytes of every pixel, alpha left out.
inline void packColours(const uint8_t* s, size_t pixels, uint8_t* out) {
    for (size_t p = 0; p < pixels; ++p)
        for (size_t c = 0; c < 3; ++c) out[p * 3 + c] = s[p * 4 + 1 + c];
}

// length bytes as 16-bit values, zero padded to stride16.
inline void widen(const uint8_t* in, size_t length, size_t stride16, int16_t* out) {
    for (size_t i = 0; i < length; ++i) out[i] = int16_t(in[i]);
    for (size_t i = length; i < stride16; ++i) out[i] = 0;
}

// The sum of the squares of length bytes.
inline uint32_t sumOfSquares(const uint8_t* in, size_t length) {
    uint32_t norm = 0;
    for (size_t i = 0; i < length; ++i) norm += uint32_t(in[i]) * in[i];
    return norm;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TLTileMatcher

struct TLTileMatcher::Query {
    const uint8_t* packed = nullptr;  // the cell in the tiles' packed layout, padded
    int64_t key = 0;                  // byte sum (alpha counted as the tiles' when folded)
    int32_t channel[4] = {0, 0, 0, 0};
    uint32_t folded = 0;    // the alpha bytes' part of every score when folded, else 0
    uint64_t lbBase = 0;    // pixels x folded
};

TLTileMatcher::~TLTileMatcher() = default;

std::unique_ptr<TLTileMatcher> TLTileMatcher::make(std::span<const std::span<const uint8_t>> signatures, int scanW,
                                                   int scanH) {
    if (scanW < 1 || scanH < 1 || long(scanW) * long(scanH) > kMaxSamplePixels) {
        logLine("Tile matching: sample size %d x %d is not supported", scanW, scanH);
        return nullptr;
    }
    if (signatures.size() > kMaxTiles) {
        logLine("Tile matching: %zu tiles are too many", signatures.size());
        return nullptr;
    }
    std::unique_ptr<TLTileMatcher> m(new TLTileMatcher());
    m->scanW_ = scanW;
    m->scanH_ = scanH;
    m->tileCount_ = signatures.size();
    m->pixels_ = size_t(scanW) * size_t(scanH);
    m->length_ = m->pixels_ * 4;
    m->setKernel(TLMatchKernel::Auto);

    // Byte sums of every usable tile, then the order by sum (library number breaking equal sums,
    // which only keeps the layout reproducible: the winner does not depend on the order). A sum
    // (below 255 x 4 x kMaxSamplePixels < 2^32) and a library number (below 2^32) pack into one
    // word that sorts in that order; an unusable tile's word sorts after every usable one.
    const size_t n = signatures.size();
    const size_t length = m->length_, pixels = m->pixels_;
    size_t wrong = 0, firstWrong = 0, firstWrongSize = 0;
    for (size_t j = 0; j < n; ++j) {
        const auto& s = signatures[j];
        if (s.size() != length || s.data() == nullptr) {
            if (wrong++ == 0) {
                firstWrong = j;
                firstWrongSize = s.size();
            }
        }
    }
    if (wrong > 0) {
        logLine("Tile matching: %zu of %zu signatures do not hold %zu bytes and take no part (first: tile %zu, %zu "
                "bytes)",
                wrong, n, length, firstWrong, firstWrongSize);
    }
    constexpr uint64_t kUnusable = ~uint64_t(0);
    std::vector<uint64_t, TLUninitializedAllocator<uint64_t>> order(n);
    std::atomic<bool> opaque{true};
    parallelFor(0, n, kMakeGrain, [&](size_t b, size_t e) {
        bool chunkOpaque = true;
        for (size_t j = b; j < e; ++j) {
            if (j + kFetchAhead < e) fetchSignature(signatures[j + kFetchAhead], length);
            const auto& s = signatures[j];
            if (s.size() != length || s.data() == nullptr) {
                order[j] = kUnusable;
                continue;
            }
            uint32_t ch[4];
            channelSums(s.data(), pixels, ch);
            order[j] = uint64_t(ch[0] + ch[1] + ch[2] + ch[3]) << 32 | j;
            // Alpha sums to 255 per pixel only when every alpha byte is 255.
            chunkOpaque = chunkOpaque && ch[0] == 255 * pixels;
        }
        if (!chunkOpaque) opaque.store(false, std::memory_order_relaxed);
    });
    const size_t u = n - wrong;
    // Sums take at most 255 x length + 1 values. When that is not many more than there are tiles,
    // a counting sort by sum, which keeps the library order of equal sums, costs two passes.
    const size_t sums = 255 * length + 1;
    if (n >= kCountingSortFrom && sums <= 4 * n) {
        std::vector<uint32_t> start(sums + 1, 0);
        for (size_t j = 0; j < n; ++j)
            if (order[j] != kUnusable) ++start[(order[j] >> 32) + 1];
        for (size_t v = 1; v <= sums; ++v) start[v] += start[v - 1];
        std::vector<uint64_t, TLUninitializedAllocator<uint64_t>> sorted(u);
        for (size_t j = 0; j < n; ++j)
            if (order[j] != kUnusable) sorted[start[order[j] >> 32]++] = order[j];
        order.swap(sorted);
    } else {
        parallelSort(order.data(), n);
    }

    m->alphaFolded_ = opaque.load();
    m->packedLength_ = pixels * (m->alphaFolded_ ? 3 : 4);
    m->stride_ = (m->packedLength_ + kPad - 1) / kPad * kPad;
    m->stride16_ = (m->packedLength_ + 15) / 16 * 16;
    m->usable_ = u;
    // Every byte of these is written below, each tile's by the thread that packs it.
    m->packedStore_.resize(u * m->stride_ + 64);
    uint8_t* base = m->packedStore_.data();
    base += (64 - reinterpret_cast<uintptr_t>(base) % 64) % 64;
    m->packed_ = base;
    m->normOfPos_.resize(u);
    m->keyOfPos_.resize(u);
    m->channelOfPos_.resize(u * 4);
    m->tileOfPos_.resize(u);
    m->availableOfPos_.assign(u, 1);
    m->posOfTile_.assign(n, -1);
    m->prepareByteQuads();
    TLTileMatcher& t = *m;
    // In position order, so that the writes stream; the signatures, scattered in memory, are
    // fetched ahead.
    parallelFor(0, u, kMakeGrain, [&](size_t b, size_t e) {
        for (size_t pos = b; pos < e; ++pos) {
            if (pos + 2 * kFetchAhead < e) __builtin_prefetch(&signatures[uint32_t(order[pos + 2 * kFetchAhead])]);
            if (pos + kFetchAhead < e) fetchSignature(signatures[uint32_t(order[pos + kFetchAhead])], length);
            const uint32_t j = uint32_t(order[pos]);
            const uint8_t* s = signatures[j].data();
            uint8_t* out = base + pos * t.stride_;
            uint32_t ch[4];
            channelSums(s, pixels, ch);
            for (size_t c = 0; c < 4; ++c) t.channelOfPos_[pos * 4 + c] = int32_t(ch[c]);
            if (t.alphaFolded_)
                packColours(s, pixels, out);
            else
                std::memcpy(out, s, length);
            std::memset(out + t.packedLength_, 0, t.stride_ - t.packedLength_);
            t.normOfPos_[pos] = sumOfSquares(out, t.packedLength_);
            if (t.quads_) t.packByteQuad(pos, ch[1] + ch[2] + ch[3] + (t.alphaFolded_ ? 0 : ch[0]));
            t.keyOfPos_[pos] = int64_t(order[pos] >> 32);
            t.tileOfPos_[pos] = int32_t(j);
            t.posOfTile_[j] = int64_t(pos);
        }
    });
    m->widenBytesUnlessWide();
    return m;
}

void TLTileMatcher::prepareByteQuads() {
    quadStore_.reset();
    quads_ = nullptr;
    termOfPos_.clear();
    quadCount_ = (packedLength_ + 3) / 4;
    if (!processorHasAvx512Vnni() || usable_ == 0) return;
    // An even number of groups: the kernel meets two at a time.
    const size_t groups = (usable_ + kQuadLanes * kQuadGroupStep - 1) / (kQuadLanes * kQuadGroupStep) * kQuadGroupStep;
    const size_t groupBytes = quadCount_ * kQuadLanes * 4;
    // Not cleared first: packByteQuad writes every tile's lanes, and the padding lanes are
    // cleared here.
    quadStore_.reset(new uint8_t[groups * groupBytes + 64]);
    uint8_t* base = quadStore_.get();
    base += (64 - reinterpret_cast<uintptr_t>(base) % 64) % 64;
    quads_ = base;
    termOfPos_.resize(groups * kQuadLanes);
    for (size_t pos = usable_; pos < groups * kQuadLanes; ++pos) {
        uint8_t* out = base + pos / kQuadLanes * groupBytes + pos % kQuadLanes * 4;
        for (size_t q = 0; q < quadCount_; ++q) std::memset(out + q * kQuadLanes * 4, 0, 4);
        termOfPos_[pos] = 0;
    }
}

void TLTileMatcher::packByteQuad(size_t pos, uint32_t byteSum) {
    const size_t groupBytes = quadCount_ * kQuadLanes * 4;
    uint8_t* out = quads_ + pos / kQuadLanes * groupBytes + pos % kQuadLanes * 4;
    const uint8_t* in = packed_ + pos * stride_;
    for (size_t q = 0; q < quadCount_; ++q) {
        const size_t bytes = std::min<size_t>(4, packedLength_ - q * 4);
        std::memcpy(out + q * kQuadLanes * 4, in + q * 4, bytes);
        std::memset(out + q * kQuadLanes * 4 + bytes, 0, 4 - bytes);
    }
    // The cells' bytes enter the products less 128, as signed bytes; 128 times the tile's byte
    // sum gives that back (see quadScoresAvx512).
    termOfPos_[pos] = normOfPos_[pos] - 256u * byteSum;
}

void TLTileMatcher::widenBytesUnlessWide() {
    if (blockedScoresAreWide() || usable_ == 0 || wide_.size() == usable_ * stride16_) return;
    wide_.resize(usable_ * stride16_);
    parallelFor(0, usable_, kMakeGrain, [&](size_t b, size_t e) {
        for (size_t pos = b; pos < e; ++pos)
            widen(packed_ + pos * stride_, packedLength_, stride16_, &wide_[pos * stride16_]);
    });
}

bool TLTileMatcher::setKernel(TLMatchKernel kernel) {
    const DistanceFn f = distanceFor(kernel);
    if (f == nullptr) return false;
    distance_ = f;
    kernel_ = kernel;
    widenBytesUnlessWide();
    return true;
}

void TLTileMatcher::setAvailable(int32_t libraryNumber, bool available) {
    const int64_t pos = posOf(libraryNumber);
    if (pos >= 0) availableOfPos_[size_t(pos)] = available ? 1 : 0;
}

void TLTileMatcher::setAllAvailable(bool available) {
    std::fill(availableOfPos_.begin(), availableOfPos_.end(), uint8_t(available ? 1 : 0));
}

bool TLTileMatcher::isAvailable(int32_t libraryNumber) const {
    const int64_t pos = posOf(libraryNumber);
    return pos >= 0 && availableOfPos_[size_t(pos)] != 0;
}

// The search. For a cell and a tile, with n pixels and L compared bytes per tile (3n, or 4n
// when alpha is compared byte by byte), and F the alpha part of the score when it is folded:
//   score >= F + (t - T)^2 / L                      (Cauchy-Schwarz over the L differences; t, T
//                                                     the byte sums of tile and cell)
//   score >= F + sum over channels (t_c - T_c)^2 / n (the same, channel by channel)
// Tiles lie sorted by t. Walking outward from T, nearer sums first, the first bound only grows,
// so once it exceeds the best score so far nothing further out can win and the walk ends; the
// second, which is never below the first, skips single tiles before their bytes are read; and the
// byte comparison stops once its partial sum exceeds the best. Every cut is strict, so a tile
// that could still tie (and win by its lower number) is never cut, and the result is the
// smallest (score, library number) over all allowed tiles: the winner of the plain loop, which
// keeps the first of equal scores in library order.
class TLTileMatcherWalk {
public:
    TLTileMatcherWalk(const TLTileMatcher& m, const TLTileMatcher::Query& q, const TLBarredTiles* barred)
        : m_(m), q_(q), barred_(barred && !barred->empty() ? barred : nullptr) {}

    // Channel bound of the tile at pos, times n.
    inline uint64_t bound(size_t pos) const {
        const int32_t* ch = &m_.channelOfPos_[pos * 4];
        return q_.lbBase + square(int64_t(q_.channel[0]) - ch[0]) + square(int64_t(q_.channel[1]) - ch[1]) +
               square(int64_t(q_.channel[2]) - ch[2]) + square(int64_t(q_.channel[3]) - ch[3]);
    }

    // True when no tile whose byte sum lies d from the cell's can reach bestScore.
    inline bool outOfReach(int64_t d, uint64_t bestScore) const {
        if (bestScore < q_.folded) return true;
        return square(d) > uint64_t(m_.packedLength_) * (bestScore - q_.folded);
    }
    inline bool outOfReachAt(size_t pos, uint64_t bestScore) const {
        return outOfReach(m_.keyOfPos_[pos] - q_.key, bestScore);
    }

    // The exact score of the tile at pos when it is at most bestScore, else some value above it.
    inline uint64_t score(size_t pos, uint64_t bestScore) const {
        const uint64_t room = bestScore - q_.folded;  // every score holds the folded part
        const uint32_t limit = room > UINT32_MAX ? UINT32_MAX : uint32_t(room);
        return uint64_t(m_.distance_(q_.packed, m_.packed_ + pos * m_.stride_, m_.stride_, limit)) + q_.folded;
    }

    // Tests count positions from first, upward or downward, against what best keeps. The sums of
    // the whole block are tested first, without branches; then the survivors' bytes, nearest first.
    template <class Best>
    void scanBlock(size_t first, size_t count, bool downward, Best& bestKeys, Counters& c) const {
        size_t candidates[kBlock];
        uint64_t bounds[kBlock];
        size_t found = 0;
        const uint64_t limit = uint64_t(m_.pixels_) * keyScore(threshold(bestKeys));
        for (size_t i = 0; i < count; ++i) {
            const size_t pos = downward ? first - i : first + i;
            const uint64_t b = bound(pos);
            candidates[found] = pos;
            bounds[found] = b;
            found += size_t((b <= limit) & (m_.availableOfPos_[pos] != 0));
        }
        c.visited += count;
        for (size_t k = 0; k < found; ++k) {
            const size_t pos = candidates[k];
            const uint64_t best = keyScore(threshold(bestKeys));
            if (bounds[k] > uint64_t(m_.pixels_) * best) continue;  // the best improved meanwhile
            const int32_t tile = m_.tileOfPos_[pos];
            if (barred_ && barred_->isBarred(tile)) continue;
            ++c.compared;
            offer(bestKeys, packKey(score(pos, best), uint32_t(tile)));
        }
    }

    const std::vector<int64_t>& keys() const { return m_.keyOfPos_; }

    const TLTileMatcher& m_;
    const TLTileMatcher::Query& q_;
    const TLBarredTiles* barred_;
};

namespace {

// Outward walk: positions below lo and from hi on are still to visit.
struct Outward {
    size_t lo = 0, hi = 0;
    bool finished = false;
};

// Walks outward a block at a time, the side with the nearer byte sum first, for at most maxSteps
// positions.
template <class Best>
void walkOutward(const TLTileMatcherWalk& w, size_t end, Outward& o, Best& bestKey, Counters& c,
                 size_t maxSteps) {
    const std::vector<int64_t>& keys = w.keys();
    const int64_t target = w.q_.key;
    size_t steps = 0;
    while (steps < maxSteps) {
        const bool loOpen = o.lo > 0, hiOpen = o.hi < end;
        if (!loOpen && !hiOpen) {
            o.finished = true;
            return;
        }
        const bool takeHi = loOpen && hiOpen ? keys[o.hi] - target <= target - keys[o.lo - 1] : hiOpen;
        // The nearer side is out of reach, so the farther one is too.
        if (w.outOfReachAt(takeHi ? o.hi : o.lo - 1, keyScore(threshold(bestKey)))) {
            o.finished = true;
            return;
        }
        if (takeHi) {
            const size_t count = std::min(kBlock, end - o.hi);
            w.scanBlock(o.hi, count, false, bestKey, c);
            o.hi += count;
            steps += count;
        } else {
            const size_t count = std::min(kBlock, o.lo);
            w.scanBlock(o.lo - 1, count, true, bestKey, c);
            o.lo -= count;
            steps += count;
        }
    }
}

Outward startAt(const std::vector<int64_t>& keys, int64_t key) {
    Outward o;
    o.hi = size_t(std::lower_bound(keys.begin(), keys.end(), key) - keys.begin());
    o.lo = o.hi;
    return o;
}

} // namespace

uint64_t TLTileMatcher::searchSerial(const Query& q, const TLBarredTiles* barred, TLMatchStats& stats) const {
    const TLTileMatcherWalk w(*this, q, barred);
    Outward o = startAt(keyOfPos_, q.key);
    uint64_t bestKey = kNoKey;
    Counters c;
    walkOutward(w, usable_, o, bestKey, c, SIZE_MAX);
    stats.visited += c.visited;
    stats.compared += c.compared;
    return bestKey;
}

uint64_t TLTileMatcher::searchThreaded(const Query& q, const TLBarredTiles* barred, TLMatchStats& stats) const {
    const TLTileMatcherWalk w(*this, q, barred);
    Outward o = startAt(keyOfPos_, q.key);
    uint64_t bestKey = kNoKey;
    Counters c;
    walkOutward(w, usable_, o, bestKey, c, seed_);
    if (!o.finished) {
        // Only the byte sums within reach of the best found so far are left to look at.
        const uint64_t best = keyScore(bestKey);
        const uint64_t reach =
            best < q.folded ? 0 : std::min<uint64_t>(integerSqrt(uint64_t(packedLength_) * (best - q.folded)),
                                                     uint64_t(INT64_MAX / 4));
        const size_t below0 = size_t(std::lower_bound(keyOfPos_.begin(), keyOfPos_.end(), q.key - int64_t(reach)) -
                                     keyOfPos_.begin());
        const size_t above1 = size_t(std::upper_bound(keyOfPos_.begin(), keyOfPos_.end(), q.key + int64_t(reach)) -
                                     keyOfPos_.begin());
        const size_t below1 = std::max(o.lo, below0);  // [below0, below1) downward
        const size_t above0 = std::min(o.hi, above1);  // [above0, above1) upward
        const size_t left = (below1 - below0) + (above1 - above0);
        if (left <= 4 * chunk_) {
            walkOutward(w, usable_, o, bestKey, c, SIZE_MAX);
        } else {
            // Chunks nearest first; a chunk below runs downward, one above upward, each a block
            // at a time until its next byte sum is out of reach of the shared best.
            struct Chunk {
                size_t begin, end;
                bool downward;
            };
            std::vector<Chunk> chunks;
            chunks.reserve(left / chunk_ + 2);
            size_t bTop = below1, aBottom = above0;
            while (bTop > below0 || aBottom < above1) {
                if (bTop > below0) {
                    const size_t b = bTop - std::min(chunk_, bTop - below0);
                    chunks.push_back({b, bTop, true});
                    bTop = b;
                }
                if (aBottom < above1) {
                    const size_t e = aBottom + std::min(chunk_, above1 - aBottom);
                    chunks.push_back({aBottom, e, false});
                    aBottom = e;
                }
            }
            std::atomic<uint64_t> shared{bestKey};
            std::atomic<uint64_t> visited{0}, compared{0};
            parallelFor(0, chunks.size(), 1,
                              [&](size_t first, size_t last) {
                                  Counters cc;
                                  for (size_t i = first; i != last; ++i) {
                                      const Chunk& ch = chunks[i];
                                      uint64_t local = shared.load(std::memory_order_relaxed);
                                      for (size_t done = 0; done < ch.end - ch.begin;) {
                                          const size_t first = ch.downward ? ch.end - 1 - done : ch.begin + done;
                                          local = std::min(local, shared.load(std::memory_order_relaxed));
                                          if (w.outOfReachAt(first, keyScore(local))) break;
                                          const size_t count = std::min(kBlock, ch.end - ch.begin - done);
                                          const uint64_t was = local;
                                          w.scanBlock(first, count, ch.downward, local, cc);
                                          if (local != was) atomicMin(shared, local);
                                          done += count;
                                      }
                                  }
                                  visited.fetch_add(cc.visited, std::memory_order_relaxed);
                                  compared.fetch_add(cc.compared, std::memory_order_relaxed);
                              });
            bestKey = shared.load();
            c.visited += visited.load();
            c.compared += compared.load();
        }
    }
    stats.visited += c.visited;
    stats.compared += c.compared;
    return bestKey;
}

void TLTileMatcher::prepareQuery(const uint8_t* cellSignature, uint8_t* packed, Query& q) const {
    q = Query{};
    q.packed = packed;
    for (size_t p = 0; p < pixels_; ++p) {
        for (int c = 0; c < 4; ++c) q.channel[c] += cellSignature[p * 4 + size_t(c)];
    }
    if (alphaFolded_) {
        uint32_t alphaPart = 0;
        for (size_t p = 0; p < pixels_; ++p) {
            const int d = 255 - int(cellSignature[p * 4]);
            alphaPart += uint32_t(d * d);
            std::memcpy(packed + p * 3, cellSignature + p * 4 + 1, 3);
        }
        // Every tile's alpha sum is 255 n; the alpha part is counted whole in folded instead.
        q.channel[0] = int32_t(255 * pixels_);
        q.folded = alphaPart;
        q.lbBase = uint64_t(pixels_) * alphaPart;
    } else {
        std::memcpy(packed, cellSignature, length_);
    }
    std::memset(packed + packedLength_, 0, stride_ - packedLength_);
    q.key = int64_t(q.channel[0]) + q.channel[1] + q.channel[2] + q.channel[3];
}

namespace {
// Room for one cell's packed signature: on the stack for the usual sizes.
struct PackedCell {
    explicit PackedCell(size_t stride) {
        if (stride > sizeof small) {
            large.assign(stride, 0);
            data = large.data();
        }
    }
    alignas(64) uint8_t small[1024];
    std::vector<uint8_t> large;
    uint8_t* data = small;
};
} // namespace

int32_t TLTileMatcher::findBest(const uint8_t* cellSignature, const TLBarredTiles* barred,
                                TLMatchStats* stats) const {
    if (cellSignature == nullptr || usable_ == 0) return kNoTile;
    PackedCell cell(stride_);
    Query q;
    prepareQuery(cellSignature, cell.data, q);

    TLMatchStats local;
    TLMatchStats& st = stats ? *stats : local;
    const uint64_t key = usable_ >= threadedFromTiles_ ? searchThreaded(q, barred, st) : searchSerial(q, barred, st);
    return key == kNoKey ? kNoTile : int32_t(keyTile(key));
}

namespace {

// The k smallest keys offered to the blocked scores: a buffer of up to 2k keys (at least k + 32),
// cut back to the k smallest when it fills. A key costs a store; the cut sets the bound a key must
// beat from then on (the k-th smallest so far), and the bound's score goes into the vector test,
// so only the few tiles that pass it reach the buffer.
struct TopKeys {
    size_t k = 1, room = 1;
    std::vector<uint64_t> keys;
    uint64_t bound = kNoKey;

    void start(size_t want) {
        k = want;
        room = std::max(2 * k, k + 32);
        keys.reserve(room);
    }
    // Keeps key (below bound); true when the bound changed.
    bool offer(uint64_t key) {
        keys.push_back(key);
        if (keys.size() < room) return false;
        cut();
        return true;
    }
    // The bound from one histogram of the scores: the top of the score range of the bucket that
    // holds the k-th smallest key, and the keys above it dropped, all without branches on the keys
    // (a selection's comparisons of random keys are mostly mispredicted). When that does not free
    // half the room (many equal scores), the exact selection.
    void cut() {
        constexpr unsigned kBits = 9;
        uint32_t lo = UINT32_MAX, hi = 0;
        for (const uint64_t key : keys) {
            lo = std::min(lo, keyScore(key));
            hi = std::max(hi, keyScore(key));
        }
        const uint32_t span = hi - lo;
        const unsigned shift = unsigned(std::max(0, int(std::bit_width(span)) - int(kBits)));
        uint32_t count[1u << kBits] = {};
        for (const uint64_t key : keys) ++count[(keyScore(key) - lo) >> shift];
        size_t seen = 0, b = 0;
        while ((seen += count[b]) < k) ++b;
        const uint32_t top = lo + uint32_t(std::min<uint64_t>((uint64_t(b + 1) << shift) - 1, span));
        size_t kept = 0;
        for (const uint64_t key : keys) {
            keys[kept] = key;
            kept += keyScore(key) <= top;
        }
        if (kept > k + (room - k) / 2) {
            selectExactly();
            return;
        }
        keys.resize(kept);
        bound = packKey(top, UINT32_MAX);
    }
    void selectExactly() {
        std::nth_element(keys.begin(), keys.begin() + ptrdiff_t(k - 1), keys.end());
        keys.resize(k);
        bound = keys[k - 1];
    }
    // The k smallest in order.
    void finish() {
        if (keys.size() > k) selectExactly();
        std::sort(keys.begin(), keys.end());
    }
};

// Offers a tile's key to a cell's list when it beats the bound, and follows the bound's changes.
inline void offerBlocked(TopKeys& best, uint64_t key, uint64_t& limit, uint32_t& limitScore) {
    if (key < limit && best.offer(key)) {
        limit = best.bound;
        limitScore = keyScore(limit);
    }
}

constexpr size_t kCellBlock = 8;
// Tiles whose 16-bit rows stay in cache while every block of cells meets them.
constexpr size_t kTileBlock = 1024;

// For cells c of a block of kCellBlock (16-bit, length n, a multiple of 16) and one tile: the
// score base[c] + tileNorm - 2 * (cell . tile) in scores[c], and a mask of the cells whose score
// is at most limit[c]. A true score lies below 2^32, and so does every dot product (at most
// kMaxSamplePixels * 4 * 255^2), so arithmetic modulo 2^32 gives them exactly.
int blockScoresScalar(const int16_t* cells, size_t n, const int16_t* tile, const uint32_t* base, uint32_t tileNorm,
                      const uint32_t* limit, uint32_t* scores) {
    int mask = 0;
    for (size_t c = 0; c < kCellBlock; ++c) {
        const int16_t* a = cells + c * n;
        uint32_t dot = 0;
        for (size_t i = 0; i < n; ++i) dot += uint32_t(int32_t(a[i]) * tile[i]);
        scores[c] = base[c] + tileNorm - 2 * dot;
        if (scores[c] <= limit[c]) mask |= 1 << c;
    }
    return mask;
}

#ifdef TL_MATCHER_X86
__attribute__((target("avx2"))) int blockScoresAvx2(const int16_t* cells, size_t n, const int16_t* tile,
                                                     const uint32_t* base, uint32_t tileNorm, const uint32_t* limit,
                                                     uint32_t* scores) {
    __m256i acc[kCellBlock];
    for (size_t c = 0; c < kCellBlock; ++c) acc[c] = _mm256_setzero_si256();
    for (size_t i = 0; i < n; i += 16) {
        const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tile + i));
        for (size_t c = 0; c < kCellBlock; ++c) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cells + c * n + i));
            acc[c] = _mm256_add_epi32(acc[c], _mm256_madd_epi16(a, t));
        }
    }
    // Eight lanes of eight accumulators down to one lane each.
    const __m256i s01 = _mm256_hadd_epi32(acc[0], acc[1]), s23 = _mm256_hadd_epi32(acc[2], acc[3]);
    const __m256i s45 = _mm256_hadd_epi32(acc[4], acc[5]), s67 = _mm256_hadd_epi32(acc[6], acc[7]);
    const __m256i s0123 = _mm256_hadd_epi32(s01, s23), s4567 = _mm256_hadd_epi32(s45, s67);
    const __m256i dots = _mm256_add_epi32(_mm256_permute2x128_si256(s0123, s4567, 0x20),
                                          _mm256_permute2x128_si256(s0123, s4567, 0x31));
    const __m256i b = _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(base)),
                                       _mm256_set1_epi32(int32_t(tileNorm)));
    const __m256i score = _mm256_sub_epi32(b, _mm256_add_epi32(dots, dots));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(scores), score);
    // Unsigned score > limit, by signed comparison of both shifted by 2^31.
    const __m256i bias = _mm256_set1_epi32(INT32_MIN);
    const __m256i above = _mm256_cmpgt_epi32(_mm256_xor_si256(score, bias),
                                             _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(limit)), bias));
    return ~_mm256_movemask_ps(_mm256_castsi256_ps(above)) & 0xff;
}
// The lists of cellCount cells against every available tile in the byte layout. cellQuads holds
// the cells' bytes less 128 as signed bytes, in blocks of kQuadCells cells (padded), each block
// word q of its cells side by side. With u the tile's bytes and c the cell's, vpdpbusd sums
// u * (c - 128) exactly, so u.c = that + 128 * sum(u), and the score
// base + |u|^2 - 2 u.c = base + term - 2 * that, all modulo 2^32, where the true score lies.
struct QuadLibrary {
    const uint8_t* quads;
    size_t quadCount;
    const uint32_t* term;
    const uint8_t* available;
    const int32_t* tileOf;
    size_t usable;
};

// Bytes of tiles per block: 128 groups of 6 x 6 signatures, which stay in the core's own cache
// while every block of cells meets them.
constexpr size_t kQuadTileBlockBytes = 128 * 27 * 64;

static_assert(kQuadCells == 8 && kQuadGroupStep == 2, "the accumulators below are written out");

__attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vnni"))) void
quadScoresAvx512(const QuadLibrary& lib, const uint32_t* cellQuads, size_t cellCount, const uint32_t* base,
                 uint32_t* limitScore, uint64_t* limit, TopKeys* best) {
    const size_t Q = lib.quadCount, groupBytes = Q * kQuadLanes * 4;
    const size_t groups = (lib.usable + kQuadLanes - 1) / kQuadLanes;
    // An even number of groups a block, so that no group is met twice.
    const size_t blockGroups = std::max<size_t>(kQuadTileBlockBytes / groupBytes / kQuadGroupStep, 1) * kQuadGroupStep;
    alignas(64) uint32_t dots[kQuadGroupStep][kQuadCells][kQuadLanes];
    alignas(64) uint32_t scores[kQuadLanes];
    for (size_t g0 = 0; g0 < groups; g0 += blockGroups) {
        const size_t g1 = std::min(groups, g0 + blockGroups);
        for (size_t first = 0; first < cellCount; first += kQuadCells) {
            const size_t live = std::min(kQuadCells, cellCount - first);
            const uint32_t* cq = cellQuads + first * Q;
            // The layout holds an even number of groups, so g + 1 can be read past g1.
            for (size_t g = g0; g < g1; g += kQuadGroupStep) {
                const uint8_t* t = lib.quads + g * groupBytes;
                // Sixteen accumulators, named so that they stay in registers: cell 0 ... 7, group a or b.
                __m512i d0a = _mm512_setzero_si512(), d0b = d0a, d1a = d0a, d1b = d0a, d2a = d0a, d2b = d0a,
                        d3a = d0a, d3b = d0a, d4a = d0a, d4b = d0a, d5a = d0a, d5b = d0a, d6a = d0a, d6b = d0a,
                        d7a = d0a, d7b = d0a;
                for (size_t q = 0; q < Q; ++q) {
                    const __m512i u0 = _mm512_load_si512(t + q * 64);
                    const __m512i u1 = _mm512_load_si512(t + groupBytes + q * 64);
                    const uint32_t* v = cq + q * kQuadCells;
#define TL_QUAD_CELL(c)                                                  \
    {                                                                    \
        const __m512i w = _mm512_set1_epi32(int32_t(v[c]));              \
        d##c##a = _mm512_dpbusd_epi32(d##c##a, u0, w);                   \
        d##c##b = _mm512_dpbusd_epi32(d##c##b, u1, w);                   \
    }
                    TL_QUAD_CELL(0) TL_QUAD_CELL(1) TL_QUAD_CELL(2) TL_QUAD_CELL(3)
                    TL_QUAD_CELL(4) TL_QUAD_CELL(5) TL_QUAD_CELL(6) TL_QUAD_CELL(7)
#undef TL_QUAD_CELL
                }
                const __m512i all[kQuadGroupStep][kQuadCells] = {{d0a, d1a, d2a, d3a, d4a, d5a, d6a, d7a},
                                                                 {d0b, d1b, d2b, d3b, d4b, d5b, d6b, d7b}};
                for (size_t h = 0; h < kQuadGroupStep; ++h)
                    for (size_t c = 0; c < kQuadCells; ++c) _mm512_store_si512(dots[h][c], all[h][c]);
                for (size_t h = 0; h < kQuadGroupStep; ++h) {
                    const size_t p0 = (g + h) * kQuadLanes;
                    if (p0 >= lib.usable) break;
                    const size_t inGroup = std::min(kQuadLanes, lib.usable - p0);
                    const __m128i av = _mm_maskz_loadu_epi8(__mmask16((1u << inGroup) - 1), lib.available + p0);
                    const __mmask16 valid = _mm_test_epi8_mask(av, av);
                    if (!valid) continue;
                    const __m512i term = _mm512_loadu_si512(lib.term + p0);
                    for (size_t c = 0; c < live; ++c) {
                        const size_t cell = first + c;
                        const __m512i dot = _mm512_load_si512(dots[h][c]);
                        const __m512i score = _mm512_sub_epi32(
                            _mm512_add_epi32(term, _mm512_set1_epi32(int32_t(base[cell]))), _mm512_add_epi32(dot, dot));
                        __mmask16 pass =
                            _mm512_cmple_epu32_mask(score, _mm512_set1_epi32(int32_t(limitScore[cell]))) & valid;
                        if (!pass) continue;
                        _mm512_store_si512(scores, score);
                        while (pass) {
                            const unsigned lane = unsigned(__builtin_ctz(unsigned(pass)));
                            pass &= __mmask16(pass - 1);
                            offerBlocked(best[cell], packKey(scores[lane], uint32_t(lib.tileOf[p0 + lane])), limit[cell],
                                         limitScore[cell]);
                        }
                    }
                }
            }
        }
    }
}
#endif

} // namespace

void TLTileMatcher::findBestCandidatesBlocked(const uint8_t* const* cellSignatures, size_t cellCount, size_t k,
                                              int32_t* out, size_t* counts) const {
    if (cellCount == 0) return;
    for (size_t c = 0; c < cellCount; ++c) counts[c] = 0;
    if (usable_ == 0 || k == 0) return;
    const size_t n = stride16_;
    auto scoresOf = blockScoresScalar;
#ifdef TL_MATCHER_X86
    if (kernel_ == TLMatchKernel::Avx2) scoresOf = blockScoresAvx2;
    const bool quads = kernel_ == TLMatchKernel::Avx512 && quads_ != nullptr;
#else
    const bool quads = false;
#endif
    // Every cell is prepared once; padding cells of the last block take part in no list.
    const size_t cellBlock = quads ? kQuadCells : kCellBlock;
    const size_t blocks = (cellCount + cellBlock - 1) / cellBlock, padded = blocks * cellBlock;
    std::vector<int16_t> cells(quads ? 0 : padded * n, 0);
    std::vector<uint32_t> cellQuads(quads ? padded * quadCount_ : 0, 0);
    std::vector<uint32_t> base(padded, 0);
    // The score part of each cell's threshold key: a tile scoring above it can not enter the list,
    // so only the few that pass the vector test are looked at one by one.
    std::vector<uint32_t> limitScore(padded, 0);
    std::vector<uint64_t> limit(padded, 0);
    std::vector<TopKeys> best(cellCount);
    PackedCell packed(stride_);
    for (size_t c = 0; c < cellCount; ++c) {
        Query q;
        prepareQuery(cellSignatures[c], packed.data, q);
        uint32_t norm = 0;
        for (size_t i = 0; i < packedLength_; ++i) norm += uint32_t(packed.data[i]) * packed.data[i];
        if (quads) {
            // Word q of the cells of a block side by side; c - 128 as a signed byte.
            uint8_t* to = reinterpret_cast<uint8_t*>(&cellQuads[(c / kQuadCells) * kQuadCells * quadCount_]);
            for (size_t i = 0; i < packedLength_; ++i)
                to[((i / 4) * kQuadCells + c % kQuadCells) * 4 + i % 4] = uint8_t(packed.data[i] ^ 0x80);
        } else {
            for (size_t i = 0; i < packedLength_; ++i) cells[c * n + i] = int16_t(packed.data[i]);
        }
        base[c] = q.folded + norm;
        best[c].start(std::min(k, usable_));
        limit[c] = best[c].bound;
        limitScore[c] = keyScore(limit[c]);
    }
#ifdef TL_MATCHER_X86
    if (quads) {
        const QuadLibrary lib{quads_, quadCount_, termOfPos_.data(), availableOfPos_.data(), tileOfPos_.data(), usable_};
        quadScoresAvx512(lib, cellQuads.data(), cellCount, base.data(), limitScore.data(), limit.data(), best.data());
    }
#endif
    uint32_t scores[kCellBlock];
    for (size_t t0 = 0; t0 < (quads ? 0 : usable_); t0 += kTileBlock) {
        const size_t t1 = std::min(usable_, t0 + kTileBlock);
        for (size_t first = 0; first < cellCount; first += kCellBlock) {
            const int live = int((1u << std::min(kCellBlock, cellCount - first)) - 1);
            const int16_t* block = &cells[first * n];
            for (size_t pos = t0; pos < t1; ++pos) {
                if (!availableOfPos_[pos]) continue;
                int mask = scoresOf(block, n, &wide_[pos * n], &base[first], normOfPos_[pos], &limitScore[first],
                                    scores) &
                           live;
                while (mask) {
                    const int c = __builtin_ctz(unsigned(mask));
                    mask &= mask - 1;
                    const size_t cell = first + size_t(c);
                    offerBlocked(best[cell], packKey(scores[c], uint32_t(tileOfPos_[pos])), limit[cell], limitScore[cell]);
                }
            }
        }
    }
    for (size_t c = 0; c < cellCount; ++c) {
        best[c].finish();
        const std::vector<uint64_t>& keys = best[c].keys;
        int32_t* list = out + c * k;
        for (size_t i = 0; i < keys.size(); ++i) list[i] = int32_t(keyTile(keys[i]));
        counts[c] = keys.size();
    }
}

size_t TLTileMatcher::findBestCandidates(const uint8_t* cellSignature, size_t k, int32_t* out,
                                         TLMatchStats* stats) const {
    return candidatesWalk(cellSignature, k, out, stats, nullptr, TLWalkCost{}, 0);
}

size_t TLTileMatcher::findBestCandidatesUnless(const uint8_t* cellSignature, size_t k, int32_t* out, TLWalkCost cost,
                                               std::atomic<uint64_t>& work, uint64_t giveUpAbove) const {
    return candidatesWalk(cellSignature, k, out, nullptr, &work, cost, giveUpAbove);
}

size_t TLTileMatcher::candidatesWalk(const uint8_t* cellSignature, size_t k, int32_t* out, TLMatchStats* stats,
                                     std::atomic<uint64_t>* shared, TLWalkCost cost, uint64_t giveUpAbove) const {
    if (cellSignature == nullptr || usable_ == 0 || k == 0 || out == nullptr) return 0;
    if (shared && shared->load(std::memory_order_relaxed) > giveUpAbove) return SIZE_MAX;
    PackedCell cell(stride_);
    Query q;
    prepareQuery(cellSignature, cell.data, q);
    const TLTileMatcherWalk w(*this, q, nullptr);
    Outward o = startAt(keyOfPos_, q.key);
    BestKeys best;
    best.k = std::min(k, usable_);
    best.heap.reserve(best.k);
    Counters c;
    if (!shared) {
        walkOutward(w, usable_, o, best, c, SIZE_MAX);
    } else {
        // A look at the shared count every few blocks.
        constexpr size_t kStepsBetweenLooks = 64 * kBlock;
        auto workOf = [&](const Counters& n) { return cost.perVisited * n.visited + cost.perCompared * n.compared; };
        for (uint64_t told = 0; !o.finished;) {
            walkOutward(w, usable_, o, best, c, kStepsBetweenLooks);
            const uint64_t now = workOf(c), added = now - told;
            told = now;
            if (shared->fetch_add(added, std::memory_order_relaxed) + added > giveUpAbove) return SIZE_MAX;
        }
    }
    if (stats) {
        stats->visited += c.visited;
        stats->compared += c.compared;
    }
    std::sort_heap(best.heap.begin(), best.heap.end());
    for (size_t i = 0; i < best.heap.size(); ++i) out[i] = int32_t(keyTile(best.heap[i]));
    return best.heap.size();
}

// ---------------------------------------------------------------------------------------------

int32_t referenceFindBest(std::span<const std::span<const uint8_t>> signatures, int scanW, int scanH,
                          const uint8_t* cellSignature, std::span<const int32_t> timesUsed,
                          const TLBarredTiles* barred) {
    if (scanW < 1 || scanH < 1 || cellSignature == nullptr) return TLTileMatcher::kNoTile;
    const size_t length = size_t(scanW) * size_t(scanH) * 4;
    int32_t best = TLTileMatcher::kNoTile;
    uint64_t bestScore = UINT64_MAX;  // above every real score: any allowed tile is placed
    for (size_t j = 0; j < signatures.size(); ++j) {
        if (barred && barred->isBarred(int32_t(j))) continue;
        if (!timesUsed.empty() && (j >= timesUsed.size() || timesUsed[j] < 1)) continue;
        if (signatures[j].size() != length || signatures[j].data() == nullptr) continue;
        const uint64_t s = tilvaneDelta(cellSignature, signatures[j].data(), length);
        if (s < bestScore) {
            best = int32_t(j);
            bestScore = s;
        }
    }
    return best;
}

} // namespace tl
