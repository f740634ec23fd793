/*
 * Resizes, blends and remaps 8-bit ARGB buffers that the caller owns, splitting large jobs into
 * row ranges that run in parallel. Scaling builds a table of Lanczos weights for each axis that
 * changes, picks a kernel set for the processor, then runs one or two filtering passes, with a
 * 16-bit intermediate between them when both axes change. The blend, permute, overwrite and lookup
 * operations work pixel by pixel and need buffers of equal size. Public calls validate their
 * buffers first and report problems as result codes. The vector kernels repeat the portable
 * arithmetic, so rounding and shifts must be changed in all of them together.
 */
#include "platform/foundation/Parallel.h"
#include "platform/graphics/VectorImage.h"


#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <numbers>
#include <type_traits>
#include <vector>

#include "platform/graphics/VectorImageDetail.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Elsewhere the name stays undefined, which #if reads as 0, so just the portable kernels and the
// scalar loops are built.
#define TL_VECTOR_X86 1
#endif

namespace tl {

namespace {

// ---------------------------------------------------------------------------------------------
// Buffers and rows

// The largest side the scaler indexes with 32-bit integers; far beyond any sane picture.
constexpr size_t kMaxScaleSide = size_t(1) << 28;

// The order of the checks matters: the width limit keeps width * 4 from wrapping, and the stride
// check then guarantees a nonzero rowBytes for the division that bounds the height.
bool bufferIsValid(const ImageBuffer& b) {
    if (b.data == nullptr || b.width == 0 || b.height == 0) return false;
    if (b.width > std::numeric_limits<size_t>::max() / 4) return false;
    if (b.rowBytes < b.width * 4) return false;
    // The whole extent must be addressable.
    if (b.height > std::numeric_limits<size_t>::max() / b.rowBytes) return false;
    return true;
}

bool sameSize(const ImageBuffer& a, const ImageBuffer& b) { return a.width == b.width && a.height == b.height; }

// The stride is in bytes and may be larger than width * 4, so rows have to be reached through here
// and not by assuming packed pixels.
uint8_t* rowOf(const ImageBuffer& b, size_t y) { return b.data + y * b.rowBytes; }

// Rows in parallel when the work is worth a thread; workPerRow is in multiply-adds (or bytes).
template <class F>
void forRows(size_t rows, double workPerRow, F&& f) {
    // Below four tasks' worth of work, 524288 units, the caller's thread does everything in one
    // call. A 1000 x 1000 mapPixels counts 1000000 units, so it is split, with a grain of 131
    // rows.
    constexpr double kTaskWork = 1 << 17;
    const double total = double(rows) * workPerRow;
    if (rows < 2 || total < 4 * kTaskWork) {
        f(size_t(0), rows);
        return;
    }
    // The inner max avoids dividing by a tiny or zero cost, and the outer one keeps the grain at
    // one row or more when a single row already exceeds a task.
    const size_t grain = std::max<size_t>(1, size_t(kTaskWork / std::max(workPerRow, 1.0)));
    // Ranges can run at the same time, so f may write just the rows it is given, or state that is
    // made for sharing.
    parallelFor(0, rows, grain, [&](size_t y0, size_t y1) { f(y0, y1); });
}

// Byte i of a pixel (0 = alpha) as a shift inside the pixel loaded as one 32-bit word.
constexpr unsigned byteShift(unsigned i) { return std::endian::native == std::endian::little ? 8 * i : 8 * (3 - i); }

// Maps whole rows of 32-bit pixels through f. Blocks of eight with a fixed trip count let the
// compiler vectorise even at -O2, and the local copies make in-place calls safe.
template <class F>
void mapPixels(const ImageBuffer& src, const ImageBuffer& dst, F f) {
    // The loop bounds come from dst alone; callers check beforehand that src has the same size.
    forRows(dst.height, double(dst.width), [&](size_t y0, size_t y1) {
        for (size_t y = y0; y < y1; ++y) {
            const uint8_t* s = rowOf(src, y);
            uint8_t* d = rowOf(dst, y);
            size_t x = 0;
            for (; x + 8 <= dst.width; x += 8) {
                uint32_t in[8], out[8];
                std::memcpy(in, s + 4 * x, sizeof in);
                for (int k = 0; k < 8; ++k) out[k] = f(in[k]);
                std::memcpy(d + 4 * x, out, sizeof out);
            }
            // Handles the last width % 8 pixels one at a time, so nothing past the end of the row
            // is read or written.
            for (; x < dst.width; ++x) {
                uint32_t p;
                std::memcpy(&p, s + 4 * x, 4);
                p = f(p);
                std::memcpy(d + 4 * x, &p, 4);
            }
        }
    });
}

// ---------------------------------------------------------------------------------------------
// Scaling: contribution tables

constexpr int kWeightBits = 14;  // weights sum to exactly 1 << 14
// Six bits put a full channel at 255 * 64 = 16320, about half the int16 range, which leaves room
// for the overshoot and negative values that Lanczos weights produce between the two passes.
constexpr int kMidBits = 6;      // fraction bits of the 16-bit intermediate

// Per output index: the first source index, the number of taps and where its weights start.
struct Axis {
    // First source index of the window, after trimming and padding; start + count never passes the
    // end of the source row.
    std::vector<int32_t> start;
    // Number of weights to read, including any zero padding.
    std::vector<int32_t> count;
    // Position in weight where this output's run begins; runs follow each other without gaps.
    std::vector<size_t> offset;
    // Signed fixed-point weights, where 16384 stands for 1.0. The outer lobes of the kernel are
    // negative.
    std::vector<int16_t> weight;
    // Sum of all counts, which is the multiply-adds per channel to filter one line along this
    // axis. The scaler uses it to estimate cost.
    size_t totalTaps = 0;
    size_t size() const { return start.size(); }
};

// The windowed sinc, zero from distance a outwards. With a = 3 and x = 1.5 the sines are -1 and 1,
// giving 3 * -1 / 22.2, about -0.135.
double lanczos(double x, double a) {
    x = std::fabs(x);
    if (x >= a) return 0.0;
    // At the centre the formula would be 0 / 0; its limit is 1.
    if (x < 1e-9) return 1.0;
    const double px = std::numbers::pi * x;
    return a * std::sin(px) * std::sin(px / a) / (px * px);
}

// Output pixel i covers source positions around its centre (i + 0.5) * scale - 0.5. Downscaling
// stretches the kernel by the factor, so each output averages every source pixel under it; taps
// that fall outside the row fold onto the edge pixel (clamp to edge).
void makeAxis(size_t inN, size_t outN, double a, int64_t padTo, Axis& axis) {
    // Shrinking 8 pixels to 4 with a = 3 gives scale 2, stretch 2 and support 6. Enlarging keeps
    // stretch at 1, so the kernel never gets narrower than its natural width.
    const double scale = double(inN) / double(outN);
    const double stretch = std::max(scale, 1.0);
    const double support = a * stretch;
    const auto last = int64_t(inN) - 1;
    axis.start.resize(outN);
    axis.count.resize(outN);
    axis.offset.resize(outN);
    axis.weight.clear();
    // A window holds no more than about 2 * support + 2 taps and no more than the whole row, so
    // this estimate limits regrowth while the weights are appended.
    axis.weight.reserve(outN * size_t(std::min<double>(2 * support + 2, double(inN))));
    std::vector<double> w;
    std::vector<int32_t> q;
    for (size_t i = 0; i < outN; ++i) {
        const double centre = (double(i) + 0.5) * scale - 0.5;
        // The limits leave out positions exactly at the support's edge, where the kernel is zero.
        // For 8 to 4, output 0 has its centre at 0.5 and covers -5 to 6.
        const auto lo = int64_t(std::floor(centre - support)) + 1;
        const auto hi = int64_t(std::ceil(centre + support)) - 1;
        // The clamped window is what gets stored. In the 8 to 4 case it is 0 to 6, and the taps at
        // -5 to -1 are added to pixel 0 by the loop below.
        const int64_t first = std::clamp<int64_t>(lo, 0, last);
        const int64_t end = std::clamp<int64_t>(hi, 0, last);
        w.assign(size_t(end - first + 1), 0.0);
        for (int64_t j = lo; j <= hi; ++j) w[size_t(std::clamp(j, first, end) - first)] += lanczos((double(j) - centre) / stretch, a);
        double sum = 0;
        for (double v : w) sum += v;
        // The test is written as a negation so that a NaN sum takes the fallback as well.
        if (!(std::fabs(sum) > 1e-12)) {
            // Cannot happen for a Lanczos window around a sample; fall back to the nearest pixel.
            std::fill(w.begin(), w.end(), 0.0);
            w[size_t(std::clamp<int64_t>(std::llround(centre), first, end) - first)] = 1.0;
            sum = 1.0;
        }
        // Quantise, then put the rounding remainder on the largest weight so the sum is exact:
        // a flat image stays exactly flat.
        q.resize(w.size());
        int32_t qsum = 0;
        size_t biggest = 0;
        for (size_t k = 0; k < w.size(); ++k) {
            // Dividing by the sum normalises the weights before rounding, since sampled kernel
            // values do not add up to exactly 1.
            q[k] = int32_t(std::lround(w[k] / sum * (1 << kWeightBits)));
            qsum += q[k];
            if (std::fabs(w[k]) > std::fabs(w[biggest])) biggest = k;
        }
        // Three equal weights each round to 5461 and add up to 16383; the first of them then
        // receives the missing 1. The remainder can also be negative.
        q[biggest] += (1 << kWeightBits) - qsum;
        // Drops weights that rounded to zero at both ends, which saves reads. The conditions leave
        // at least one tap.
        size_t b = 0, e = q.size();
        while (b + 1 < e && q[b] == 0) ++b;
        while (e > b + 1 && q[e - 1] == 0) --e;
        // Round the tap count up with zero weights, staying inside the row, so that the vector
        // kernels run whole steps.
        auto tapStart = first + int64_t(b);
        const auto taps = int64_t(e - b);
        // With padTo = 4, five taps become eight. If the row has fewer pixels than that, the count
        // stays unpadded and the kernels' remainder code handles it.
        const int64_t padded = (taps + padTo - 1) / padTo * padTo;
        int64_t lead = 0, trail = 0;
        if (padded <= int64_t(inN)) {
            // The window moves left when padding on the right would leave the row. Taps 5 to 9 of
            // a 10-pixel row become a window starting at 2, with three leading zeros and no
            // trailing ones, so the real weights still meet their own pixels.
            const int64_t newStart = std::min(tapStart, int64_t(inN) - padded);
            lead = tapStart - newStart;
            trail = padded - taps - lead;
            tapStart = newStart;
        }
        axis.start[i] = int32_t(tapStart);
        axis.count[i] = int32_t(lead + taps + trail);
        // Has to be recorded before the weights are appended, because the current length is where
        // this run starts.
        axis.offset[i] = axis.weight.size();
        axis.weight.insert(axis.weight.end(), size_t(lead), int16_t(0));
        for (size_t k = b; k < e; ++k) axis.weight.push_back(int16_t(q[k]));
        axis.weight.insert(axis.weight.end(), size_t(trail), int16_t(0));
    }
    axis.totalTaps = axis.weight.size();
}

// The table for one axis, from the last few that this thread made: an export or a library scales
// thousands of tiles between the same two sizes, and for a small tile the table (a sine per tap)
// costs as much as the scaling. Only tables of small sides are kept. Shared pointers, because a
// thread that waits in a parallel loop may scale another picture and replace an entry meanwhile.
std::shared_ptr<const Axis> axisFor(size_t inN, size_t outN, double a, int64_t padTo) {
    // Sides above this are computed afresh for each call, which bounds the memory that a thread
    // holds on to.
    constexpr size_t kKeptSide = 4096;
    struct Entry {
        size_t inN = 0, outN = 0;
        double a = 0;
        int64_t padTo = 0;
        std::shared_ptr<const Axis> axis;
    };
    // Kept per thread, so no lock is needed. A hit needs all four parameters to match; comparing a
    // exactly works because the caller passes the constants 3.0 and 5.0.
    thread_local std::array<Entry, 4> kept;
    thread_local size_t nextEntry = 0;
    for (const Entry& e : kept)
        if (e.axis && e.inN == inN && e.outN == outN && e.a == a && e.padTo == padTo) return e.axis;
    // Allocation here or in makeAxis may throw; scaleImpl turns that into an error code. The entry
    // is stored after the table is complete, so a failure leaves the kept ones intact.
    auto axis = std::make_shared<Axis>();
    makeAxis(inN, outN, a, padTo, *axis);
    // Replaces the slots in turn, so the table made longest ago goes first, however recently it
    // was used.
    if (inN <= kKeptSide && outN <= kKeptSide) kept[nextEntry++ % kept.size()] = Entry{inN, outN, a, padTo, axis};
    return axis;
}

// ---------------------------------------------------------------------------------------------
// Scaling: row kernels. A horizontal kernel filters one row of pixels; a vertical kernel makes
// one output row from a run of input rows. Inputs and outputs are 8-bit or the 16-bit
// intermediate with kMidBits fraction bits; the shift removes the weight and input fractions.

template <class T>
constexpr int fracBits() {
    // An 8-bit sample is a whole number; the 16-bit intermediate is scaled by 64.
    return std::is_same_v<T, uint8_t> ? 0 : kMidBits;
}
template <class In, class Out>
constexpr int shiftFor() {
    // This gives 14 + 0 - 6 = 8 from bytes to the intermediate, 14 + 6 - 0 = 20 back to bytes, and
    // 14 for a single pass of bytes to bytes.
    return kWeightBits + fracBits<In>() - fracBits<Out>();
}

// Negative weights make results overshoot at sharp edges, so values below 0 or above 255 are
// normal here and would wrap around without the clamp.
template <class Out>
inline Out saturate(int32_t v) {
    if constexpr (std::is_same_v<Out, uint8_t>) return uint8_t(std::clamp(v, 0, 255));
    else return int16_t(std::clamp(v, -32768, 32767));
}

// Adding half before the shift rounds to nearest. A flat row of 200 sums to 200 * 16384, which
// shifts down by 8 to 12800, and the vertical pass brings that back to exactly 200. All four
// channels, alpha included, get the same weights.
template <class In, class Out>
void hRowPortable(const In* src, Out* dst, const Axis& ax) {
    constexpr int shift = shiftFor<In, Out>();
    constexpr int32_t half = 1 << (shift - 1);
    for (size_t x = 0; x < ax.size(); ++x) {
        const In* s = src + size_t(ax.start[x]) * 4;
        const int16_t* w = ax.weight.data() + ax.offset[x];
        int32_t a0 = 0, a1 = 0, a2 = 0, a3 = 0;
        for (int32_t k = 0; k < ax.count[x]; ++k) {
            a0 += w[k] * s[4 * k + 0];
            a1 += w[k] * s[4 * k + 1];
            a2 += w[k] * s[4 * k + 2];
            a3 += w[k] * s[4 * k + 3];
        }
        dst[4 * x + 0] = saturate<Out>((a0 + half) >> shift);
        dst[4 * x + 1] = saturate<Out>((a1 + half) >> shift);
        dst[4 * x + 2] = saturate<Out>((a2 + half) >> shift);
        dst[4 * x + 3] = saturate<Out>((a3 + half) >> shift);
    }
}

// The stride is in bytes even when the rows hold int16 values, which is why base is a byte
// pointer. The length n counts channel values, not pixels.
template <class In, class Out>
void vRowPortable(const uint8_t* base, size_t stride, int32_t start, int32_t count, const int16_t* w, Out* dst,
                  size_t n) {
    constexpr int shift = shiftFor<In, Out>();
    constexpr int32_t half = 1 << (shift - 1);
    constexpr size_t kChunk = 512;
    int32_t acc[kChunk];
    // Works in strips of 512 values, so the sums fit in a small fixed array on the stack and each
    // source row is read in order within a strip.
    for (size_t x0 = 0; x0 < n; x0 += kChunk) {
        const size_t m = std::min(kChunk, n - x0);
        std::fill(acc, acc + m, 0);
        for (int32_t k = 0; k < count; ++k) {
            const In* r = reinterpret_cast<const In*>(base + size_t(start + k) * stride) + x0;
            const int32_t wk = w[k];
            for (size_t i = 0; i < m; ++i) acc[i] += wk * r[i];
        }
        for (size_t i = 0; i < m; ++i) dst[x0 + i] = saturate<Out>((acc[i] + half) >> shift);
    }
}

#if TL_VECTOR_X86

// Copying through memcpy allows unaligned addresses and avoids aliasing trouble. It also loads two
// neighbouring int16 weights as one 32-bit pair.
inline int32_t load32(const void* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void store32(void* p, int32_t v) { std::memcpy(p, &v, 4); }

// Shifts, saturates and stores one pixel (4 lanes of int32).
template <class Out, int Shift>
inline void storePixelSse2(Out* dst, __m128i acc) {
    // Packing saturates twice, first to int16 and then, for bytes, to 0..255, which gives the same
    // result as saturate.
    acc = _mm_srai_epi32(_mm_add_epi32(acc, _mm_set1_epi32(1 << (Shift - 1))), Shift);
    const __m128i words = _mm_packs_epi32(acc, acc);
    if constexpr (std::is_same_v<Out, uint8_t>) store32(dst, _mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
    else _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), words);
}

// Two neighbouring pixels as the word pairs (p0.c, p1.c) for c = A, R, G, B, ready for pmaddwd
// against the weight pair (w0, w1).
inline __m128i pairU8(__m128i twoPixels) {
    // Bytes A0 R0 G0 B0 A1 R1 G1 B1 become A0 A1 R0 R1 G0 G1 B0 B1, and interleaving with zero
    // then widens each to a word.
    return _mm_unpacklo_epi8(_mm_unpacklo_epi8(twoPixels, _mm_srli_si128(twoPixels, 4)), _mm_setzero_si128());
}
// Here the samples are already words, so interleaving the low pixel with the high one is enough.
inline __m128i pairI16(__m128i twoPixels) { return _mm_unpacklo_epi16(twoPixels, _mm_unpackhi_epi64(twoPixels, twoPixels)); }

// Sum of taps k..n-1 of one output pixel, four lanes of int32.
template <class In>
inline __m128i hTapsSse2(const In* s, const int16_t* w, int32_t k, int32_t n) {
    // Starting at k lets the 256-bit kernels pass on the taps they did not finish. The loads in
    // each loop cover just the pixels of their taps, so a window that ends at the row's last pixel
    // reads nothing beyond it.
    const __m128i zero = _mm_setzero_si128();
    __m128i acc0 = zero, acc1 = zero;
    for (; k + 4 <= n; k += 4) {
        const __m128i ww = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + k));
        __m128i p01, p23;
        if constexpr (std::is_same_v<In, uint8_t>) {
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * k));
            const __m128i q = _mm_srli_si128(p, 4);
            p01 = _mm_unpacklo_epi8(_mm_unpacklo_epi8(p, q), zero);
            p23 = _mm_unpacklo_epi8(_mm_unpackhi_epi8(p, q), zero);
        } else {
            p01 = pairI16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * k)));
            p23 = pairI16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * k + 8)));
        }
        // The shuffles repeat one weight pair across the register: 0x00 selects (w0, w1) for
        // pixels 0 and 1, and 0x55 selects (w2, w3) for pixels 2 and 3. Each pmaddwd then adds two
        // taps per channel.
        acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(p01, _mm_shuffle_epi32(ww, 0x00)));
        acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(p23, _mm_shuffle_epi32(ww, 0x55)));
    }
    for (; k + 2 <= n; k += 2) {
        const __m128i ww = _mm_set1_epi32(load32(w + k));
        __m128i p01;
        if constexpr (std::is_same_v<In, uint8_t>) p01 = pairU8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 4 * k)));
        else p01 = pairI16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * k)));
        acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(p01, ww));
    }
    // One tap is left when the count is odd, which happens if the row was too narrow to pad. Its
    // samples are paired with zeros, so just w[k] contributes.
    if (k < n) {
        const __m128i ww = _mm_set1_epi32(uint16_t(w[k]));
        __m128i p;
        if constexpr (std::is_same_v<In, uint8_t>) p = _mm_unpacklo_epi8(_mm_cvtsi32_si128(load32(s + 4 * k)), zero);
        else p = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 4 * k));
        acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(_mm_unpacklo_epi16(p, zero), ww));
    }
    return _mm_add_epi32(acc0, acc1);
}

template <class In, class Out>
void hRowSse2(const In* src, Out* dst, const Axis& ax) {
    for (size_t x = 0; x < ax.size(); ++x) {
        const In* s = src + size_t(ax.start[x]) * 4;
        const int16_t* w = ax.weight.data() + ax.offset[x];
        // Rounding and shift come from the same shiftFor as in the portable kernel, so both give
        // the same bytes.
        storePixelSse2<Out, shiftFor<In, Out>()>(dst + 4 * x, hTapsSse2(s, w, 0, ax.count[x]));
    }
}

// E elements (a multiple of 4) of two rows as E/4 vectors of word pairs (a.i, b.i).
template <class In, int E>
inline void loadPairsSse2(const In* a, const In* b, __m128i* out) {
    // Samples at the same position in two rows end up side by side, so that one pmaddwd against a
    // pair of row weights advances the sum by two rows. The output order follows the element
    // order.
    const __m128i zero = _mm_setzero_si128();
    if constexpr (std::is_same_v<In, uint8_t>) {
        if constexpr (E >= 16) {
            for (int j = 0; j < E / 16; ++j) {
                const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16 * j));
                const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * j));
                const __m128i lo = _mm_unpacklo_epi8(va, vb), hi = _mm_unpackhi_epi8(va, vb);
                out[4 * j + 0] = _mm_unpacklo_epi8(lo, zero);
                out[4 * j + 1] = _mm_unpackhi_epi8(lo, zero);
                out[4 * j + 2] = _mm_unpacklo_epi8(hi, zero);
                out[4 * j + 3] = _mm_unpackhi_epi8(hi, zero);
            }
        } else if constexpr (E == 8) {
            const __m128i lo = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
            out[0] = _mm_unpacklo_epi8(lo, zero);
            out[1] = _mm_unpackhi_epi8(lo, zero);
        } else {
            out[0] = _mm_unpacklo_epi8(_mm_unpacklo_epi8(_mm_cvtsi32_si128(load32(a)), _mm_cvtsi32_si128(load32(b))), zero);
        }
    } else {
        // Eight int16 values fill a register, so each load yields two output vectors; no widening
        // is needed.
        if constexpr (E >= 8) {
            for (int j = 0; j < E / 8; ++j) {
                const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 8 * j));
                const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8 * j));
                out[2 * j + 0] = _mm_unpacklo_epi16(va, vb);
                out[2 * j + 1] = _mm_unpackhi_epi16(va, vb);
            }
        } else {
            out[0] = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                                        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
        }
    }
}

template <class In, class Out, int E>
inline void vBlockSse2(const uint8_t* base, size_t stride, int32_t start, int32_t count, const int16_t* w, size_t x,
                       Out* dst) {
    // The sums for the whole block stay in local vectors while the loop walks down the rows, and
    // the output is written once at the end. Each vector holds the four channels of one pixel.
    constexpr int V = E / 4;
    constexpr int shift = shiftFor<In, Out>();
    __m128i acc[V], pairs[V];
    for (int j = 0; j < V; ++j) acc[j] = _mm_setzero_si128();
    auto rowAt = [&](int32_t k) { return reinterpret_cast<const In*>(base + size_t(start + k) * stride) + x; };
    int32_t k = 0;
    for (; k + 2 <= count; k += 2) {
        loadPairsSse2<In, E>(rowAt(k), rowAt(k + 1), pairs);
        const __m128i ww = _mm_set1_epi32(load32(w + k));
        for (int j = 0; j < V; ++j) acc[j] = _mm_add_epi32(acc[j], _mm_madd_epi16(pairs[j], ww));
    }
    if (k < count) {
        // The odd last row pairs with itself at weight zero.
        const In* r = rowAt(k);
        loadPairsSse2<In, E>(r, r, pairs);
        // The cast to uint16_t keeps the upper half of the pair zero. Without it a weight of -5
        // would be sign-extended to the pair (-5, -1), and the row would be subtracted once more.
        const __m128i ww = _mm_set1_epi32(uint16_t(w[k]));
        for (int j = 0; j < V; ++j) acc[j] = _mm_add_epi32(acc[j], _mm_madd_epi16(pairs[j], ww));
    }
    const __m128i half = _mm_set1_epi32(1 << (shift - 1));
    for (int j = 0; j < V; ++j) acc[j] = _mm_srai_epi32(_mm_add_epi32(acc[j], half), shift);
    Out* d = dst + x;
    if constexpr (std::is_same_v<Out, uint8_t>) {
        // Four vectors of int32 narrow to words and then to 16 bytes. The smaller blocks fill the
        // unused half with duplicates and store just the low part.
        if constexpr (V >= 4) {
            for (int j = 0; j < V; j += 4)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * j),
                                 _mm_packus_epi16(_mm_packs_epi32(acc[j], acc[j + 1]), _mm_packs_epi32(acc[j + 2], acc[j + 3])));
        } else if constexpr (V == 2) {
            const __m128i words = _mm_packs_epi32(acc[0], acc[1]);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(words, words));
        } else {
            const __m128i words = _mm_packs_epi32(acc[0], acc[0]);
            store32(d, _mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
        }
    } else {
        if constexpr (V >= 2) {
            for (int j = 0; j < V; j += 2)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * j), _mm_packs_epi32(acc[j], acc[j + 1]));
        } else {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packs_epi32(acc[0], acc[0]));
        }
    }
}

template <class In, class Out>
void vRowSse2(const uint8_t* base, size_t stride, int32_t start, int32_t count, const int16_t* w, Out* dst, size_t n) {
    // The steps go down to four values, one pixel. A remainder under four would be left unwritten,
    // so n must be a multiple of 4, as width * 4 is.
    size_t x = 0;
    for (; x + 32 <= n; x += 32) vBlockSse2<In, Out, 32>(base, stride, start, count, w, x, dst);
    for (; x + 8 <= n; x += 8) vBlockSse2<In, Out, 8>(base, stride, start, count, w, x, dst);
    for (; x + 4 <= n; x += 4) vBlockSse2<In, Out, 4>(base, stride, start, count, w, x, dst);
}

// 256-bit kernels for the processors that have them; the narrower helpers above finish the
// remainders (they inline into these).
#define TL_AVX2 __attribute__((target("avx2")))

// Eight taps at a time: pshufb pairs neighbouring pixels per lane, vpermd spreads the weights.
template <class Out>
TL_AVX2 void hRowAvx2(const uint8_t* src, Out* dst, const Axis& ax) {
    // An index of -1 makes pshufb write a zero byte, which widens the samples to words in the same
    // step. The shuffle stays inside 128-bit lanes, so this mask picks pixels 0 and 1 in the low
    // lane and 4 and 5 in the high one.
    const __m256i pair01 = _mm256_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1,  //
                                            0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1);
    const __m256i pair23 = _mm256_setr_epi8(8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1,  //
                                            8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1);
    // Indices count weight pairs: pair 0 is (w0, w1) and pair 2 is (w4, w5), matching pixels 0, 1
    // and 4, 5. The other table takes pairs 1 and 3 for pixels 2, 3 and 6, 7.
    const __m256i spread01 = _mm256_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2);
    const __m256i spread23 = _mm256_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3);
    for (size_t x = 0; x < ax.size(); ++x) {
        const uint8_t* s = src + size_t(ax.start[x]) * 4;
        const int16_t* w = ax.weight.data() + ax.offset[x];
        const int32_t n = ax.count[x];
        __m256i acc = _mm256_setzero_si256();
        int32_t k = 0;
        for (; k + 8 <= n; k += 8) {
            const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * k));
            // The cast leaves the upper 128 bits undefined, which does no harm because the spread
            // tables use indices 0 to 3 and so read the low half alone.
            const __m256i ww = _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k)));
            acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_shuffle_epi8(p, pair01), _mm256_permutevar8x32_epi32(ww, spread01)));
            acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_shuffle_epi8(p, pair23), _mm256_permutevar8x32_epi32(ww, spread23)));
        }
        // Adds the two lanes together, then the sum of the remaining taps. Rounding happens once,
        // on the total, so splitting the taps does not alter the result.
        const __m128i sum = _mm_add_epi32(_mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1)),
                                          hTapsSse2(s, w, k, n));
        storePixelSse2<Out, shiftFor<uint8_t, Out>()>(dst + 4 * x, sum);
    }
}

// The 16-bit intermediate: four pixels per 256-bit load, one pshufb pairs each lane's two.
template <class Out>
TL_AVX2 void hRowAvx2I16(const int16_t* src, Out* dst, const Axis& ax) {
    // Each lane holds two four-word pixels, so bytes 0, 1 and 8, 9 are the same channel of both
    // neighbours.
    const __m256i pairs = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15,  //
                                           0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    // The first load has pixels 0, 1 and 2, 3 in its lanes and needs weight pairs 0 and 1. The
    // second has 4, 5 and 6, 7 and needs pairs 2 and 3.
    const __m256i spreadA = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
    const __m256i spreadB = _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3);
    for (size_t x = 0; x < ax.size(); ++x) {
        const int16_t* s = src + size_t(ax.start[x]) * 4;
        const int16_t* w = ax.weight.data() + ax.offset[x];
        const int32_t n = ax.count[x];
        __m256i acc = _mm256_setzero_si256();
        int32_t k = 0;
        for (; k + 8 <= n; k += 8) {
            const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * k));
            const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * k + 16));
            const __m256i ww = _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k)));
            acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_shuffle_epi8(p, pairs), _mm256_permutevar8x32_epi32(ww, spreadA)));
            acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_shuffle_epi8(q, pairs), _mm256_permutevar8x32_epi32(ww, spreadB)));
        }
        const __m128i sum = _mm_add_epi32(_mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1)),
                                          hTapsSse2(s, w, k, n));
        storePixelSse2<Out, shiftFor<int16_t, Out>()>(dst + 4 * x, sum);
    }
}

// 32 elements of two rows as four vectors of word pairs. The lanes come out interleaved
// (see storeBlockAvx2, which undoes it).
template <class In>
TL_AVX2 inline void loadPairsAvx2(const In* a, const In* b, __m256i* out) {
    // The unpack instructions work inside each 128-bit lane, so the order of the outputs differs
    // between byte and word input. Anything that changes it must change storeBlockAvx2 as well.
    const __m256i zero = _mm256_setzero_si256();
    if constexpr (std::is_same_v<In, uint8_t>) {
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
        const __m256i lo = _mm256_unpacklo_epi8(va, vb), hi = _mm256_unpackhi_epi8(va, vb);
        out[0] = _mm256_unpacklo_epi8(lo, zero);  // elements 0..3 | 16..19
        out[1] = _mm256_unpackhi_epi8(lo, zero);  // 4..7 | 20..23
        out[2] = _mm256_unpacklo_epi8(hi, zero);  // 8..11 | 24..27
        out[3] = _mm256_unpackhi_epi8(hi, zero);  // 12..15 | 28..31
    } else {
        for (int j = 0; j < 2; ++j) {
            const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 16 * j));
            const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 16 * j));
            out[2 * j + 0] = _mm256_unpacklo_epi16(va, vb);  // 16j + 0..3 | 16j + 8..11
            out[2 * j + 1] = _mm256_unpackhi_epi16(va, vb);  // 16j + 4..7 | 16j + 12..15
        }
    }
}

template <class In, class Out>
TL_AVX2 inline void storeBlockAvx2(const __m256i* acc, Out* d) {
    // Packing works per lane too, which is why the input type decides the reordering. From bytes,
    // p01 holds elements 0..7 | 16..23 and p23 holds 8..15 | 24..31; from words, p01 holds 0..15
    // and p23 holds 16..31, both in order.
    const __m256i p01 = _mm256_packs_epi32(acc[0], acc[1]), p23 = _mm256_packs_epi32(acc[2], acc[3]);
    if constexpr (std::is_same_v<In, uint8_t>) {
        if constexpr (std::is_same_v<Out, uint8_t>) {
            // The second pack joins the lanes as 0..15 | 16..31, so no permutation is needed.
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_packus_epi16(p01, p23));
        } else {
            // Gathers both low lanes for elements 0..15, then both high lanes for 16..31.
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_permute2x128_si256(p01, p23, 0x20));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 16), _mm256_permute2x128_si256(p01, p23, 0x31));
        }
    } else {
        if constexpr (std::is_same_v<Out, uint8_t>) {
            // The pack yields 0..7, 16..23 | 8..15, 24..31 in groups of eight bytes; 0xD8 swaps
            // the two middle groups.
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_permute4x64_epi64(_mm256_packus_epi16(p01, p23), 0xD8));
        } else {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), p01);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 16), p23);
        }
    }
}

// 64 elements of one output row.
template <class In, class Out>
TL_AVX2 inline void vBlockAvx2(const uint8_t* base, size_t stride, int32_t start, int32_t count, const int16_t* w, size_t x,
                               Out* dst) {
    constexpr int shift = shiftFor<In, Out>();
    // Eight vectors of eight int32 sums cover the 64 values, which are 16 pixels. The two halves
    // are loaded and stored separately because the helpers handle 32 values each.
    __m256i acc[8], pairs[8];
    for (auto& v : acc) v = _mm256_setzero_si256();
    auto rowAt = [&](int32_t k) { return reinterpret_cast<const In*>(base + size_t(start + k) * stride) + x; };
    int32_t k = 0;
    for (; k + 2 <= count; k += 2) {
        const In* a = rowAt(k);
        const In* b = rowAt(k + 1);
        loadPairsAvx2<In>(a, b, pairs);
        loadPairsAvx2<In>(a + 32, b + 32, pairs + 4);
        const __m256i ww = _mm256_set1_epi32(load32(w + k));
        for (int j = 0; j < 8; ++j) acc[j] = _mm256_add_epi32(acc[j], _mm256_madd_epi16(pairs[j], ww));
    }
    if (k < count) {
        const In* r = rowAt(k);
        loadPairsAvx2<In>(r, r, pairs);
        loadPairsAvx2<In>(r + 32, r + 32, pairs + 4);
        // As in the narrower block, the unsigned cast gives the duplicated row a weight of zero.
        const __m256i ww = _mm256_set1_epi32(uint16_t(w[k]));
        for (int j = 0; j < 8; ++j) acc[j] = _mm256_add_epi32(acc[j], _mm256_madd_epi16(pairs[j], ww));
    }
    const __m256i half = _mm256_set1_epi32(1 << (shift - 1));
    for (auto& v : acc) v = _mm256_srai_epi32(_mm256_add_epi32(v, half), shift);
    storeBlockAvx2<In, Out>(acc, dst + x);
    storeBlockAvx2<In, Out>(acc + 4, dst + x + 32);
}

template <class In, class Out>
TL_AVX2 void vRowAvx2(const uint8_t* base, size_t stride, int32_t start, int32_t count, const int16_t* w, Out* dst,
                      size_t n) {
    // Narrower blocks finish the row with identical arithmetic, so the place where one width hands
    // over to the next does not show in the output. Here too n must be a multiple of 4.
    size_t x = 0;
    for (; x + 64 <= n; x += 64) vBlockAvx2<In, Out>(base, stride, start, count, w, x, dst);
    for (; x + 32 <= n; x += 32) vBlockSse2<In, Out, 32>(base, stride, start, count, w, x, dst);
    for (; x + 8 <= n; x += 8) vBlockSse2<In, Out, 8>(base, stride, start, count, w, x, dst);
    for (; x + 4 <= n; x += 4) vBlockSse2<In, Out, 4>(base, stride, start, count, w, x, dst);
}

#undef TL_AVX2

#endif  // TL_VECTOR_X86

// One set of the four kernels the two passes need.
template <class In, class Out>
using HRow = void (*)(const In*, Out*, const Axis&);
// The arguments are the first row's address, the stride in bytes, the first row index, the number
// of rows, their weights, the output, and the number of channel values.
template <class In, class Out>
using VRow = void (*)(const uint8_t*, size_t, int32_t, int32_t, const int16_t*, Out*, size_t);

// The tables below fill these members by position, so a reordering here has to be repeated in each
// of them. The digits in the names give input and output bit depth.
struct KernelSet {
    HRow<uint8_t, int16_t> h8to16;
    HRow<int16_t, uint8_t> h16to8;
    HRow<uint8_t, uint8_t> h8to8;
    VRow<uint8_t, int16_t> v8to16;
    VRow<int16_t, uint8_t> v16to8;
    VRow<uint8_t, uint8_t> v8to8;
};

constexpr KernelSet kPortable{hRowPortable<uint8_t, int16_t>, hRowPortable<int16_t, uint8_t>,
                              hRowPortable<uint8_t, uint8_t>, vRowPortable<uint8_t, int16_t>,
                              vRowPortable<int16_t, uint8_t>, vRowPortable<uint8_t, uint8_t>};
#if TL_VECTOR_X86
constexpr KernelSet kSse2{hRowSse2<uint8_t, int16_t>, hRowSse2<int16_t, uint8_t>, hRowSse2<uint8_t, uint8_t>,
                          vRowSse2<uint8_t, int16_t>, vRowSse2<int16_t, uint8_t>, vRowSse2<uint8_t, uint8_t>};
#endif

#if TL_VECTOR_X86
// The wide horizontal kernels are separate functions for byte and int16 input, so they take just
// the output type as a parameter.
constexpr KernelSet kAvx2{hRowAvx2<int16_t>, hRowAvx2I16<uint8_t>, hRowAvx2<uint8_t>,
                          vRowAvx2<uint8_t, int16_t>, vRowAvx2<int16_t, uint8_t>, vRowAvx2<uint8_t, uint8_t>};

// The processor is asked once; initialisation of a local static is thread-safe.
bool haveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

// Fastest falls back to SSE2 when AVX2 is absent. Where the vector code is not built, any request
// gets the portable set.
const KernelSet& kernelsFor(detail::ScaleKernels which) {
#if TL_VECTOR_X86
    if (which == detail::ScaleKernels::Fastest && haveAvx2()) return kAvx2;
    if (which != detail::ScaleKernels::Portable) return kSse2;
#endif
    (void)which;
    return kPortable;
}

// When the sizes differ, src and dst must not overlap: the single-pass, banded and vertical-first
// paths still read source pixels after they have written output.
long scaleImpl(const ImageBuffer& src, const ImageBuffer& dst, ScaleQuality quality, detail::ScaleKernels which,
               detail::ScaleOrder order) {
    if (!bufferIsValid(src) || !bufferIsValid(dst)) return kImageInvalidParameter;
    // Keeps source indices within the int32 fields of Axis.
    if (src.width > kMaxScaleSide || src.height > kMaxScaleSide || dst.width > kMaxScaleSide ||
        dst.height > kMaxScaleSide)
        return kImageInvalidParameter;

    // Equal sizes need no filtering. An identical view returns untouched; otherwise memmove copies
    // row by row and leaves any stride padding in dst alone.
    if (sameSize(src, dst)) {
        if (src.data != dst.data || src.rowBytes != dst.rowBytes)
            forRows(dst.height, double(dst.width * 4) / 16, [&](size_t y0, size_t y1) {
                for (size_t y = y0; y < y1; ++y) std::memmove(rowOf(dst, y), rowOf(src, y), dst.width * 4);
            });
        return kImageNoError;
    }

    const double a = quality == ScaleQuality::High ? 5.0 : 3.0;
    // An unchanged axis can be skipped: the samples would fall on whole distances, where the
    // kernel is 1 at the centre and practically 0 elsewhere.
    const bool changeX = src.width != dst.width, changeY = src.height != dst.height;
    std::shared_ptr<const Axis> hxTable, vyTable;
    try {
        // Horizontal windows are padded to four taps, the step of the kernels. Vertical ones are
        // not, since each extra tap would mean reading another whole row.
        if (changeX) hxTable = axisFor(src.width, dst.width, a, 4);
        if (changeY) vyTable = axisFor(src.height, dst.height, a, 1);
    } catch (const std::exception&) {  // bad_alloc or length_error: the tables do not fit
        return kImageMemoryAllocationError;
    }
    // The empty table stands in for a pass that is not run, so the references below are valid
    // either way. The shared pointers above keep the real tables alive until the parallel loops
    // are done.
    static const Axis kUnchanged;
    const Axis& hx = hxTable ? *hxTable : kUnchanged;
    const Axis& vy = vyTable ? *vyTable : kUnchanged;
    const KernelSet& ks = kernelsFor(which);

    // One axis unchanged: a single pass, 8 bits in and out.
    if (!changeY) {
        forRows(dst.height, double(hx.totalTaps), [&](size_t y0, size_t y1) {
            for (size_t y = y0; y < y1; ++y) ks.h8to8(rowOf(src, y), rowOf(dst, y), hx);
        });
        return kImageNoError;
    }
    if (!changeX) {
        // Dividing by the output rows gives the average taps per row, and multiplying by the width
        // turns that into work per row.
        forRows(dst.height, double(vy.totalTaps) / double(dst.height) * double(dst.width), [&](size_t y0, size_t y1) {
            for (size_t y = y0; y < y1; ++y)
                ks.v8to8(src.data, src.rowBytes, vy.start[y], vy.count[y], vy.weight.data() + vy.offset[y], rowOf(dst, y),
                         dst.width * 4);
        });
        return kImageNoError;
    }

    // Both axes. Horizontal first filters each source row once into an intermediate of
    // dst.width: whole when it is small, else in bands of rows that stay in cache, neighbouring
    // bands recomputing the rows they share. Vertical first makes one intermediate row per
    // output row, but reads each source row for several output rows, which costs memory
    // traffic once those rows no longer fit in cache. Pick the cheaper.
    constexpr size_t kWholeIntermediateBytes = size_t(8) << 20;
    constexpr size_t kCachedWindowBytes = size_t(2) << 20;
    const double scaleY = double(src.height) / double(dst.height);
    int32_t maxTapsV = 0;
    for (int32_t c : vy.count) maxTapsV = std::max(maxTapsV, c);
    const size_t midElems = dst.width * 4;  // one horizontally filtered row
    // An intermediate row takes 8 bytes per output pixel, so at a width of 1024 up to 1024 source
    // rows fit in the 8 MiB limit.
    const bool wholeIntermediate = src.height * midElems * sizeof(int16_t) <= kWholeIntermediateBytes;
    // Output rows per band: the shared rows cost at most a quarter more.
    const size_t bandOut = wholeIntermediate ? dst.height
                                             : std::clamp<size_t>(size_t(std::ceil(4.0 * maxTapsV / scaleY)), 1, dst.height);
    // In bands, 4000 rows to 1000 with a = 3 has scaleY 4 and 24 taps, so a band makes ceil(4 * 24
    // / 4) = 24 output rows and 42 bands cover the picture.
    const size_t bandCount = (dst.height + bandOut - 1) / bandOut;
    // Counts the source rows filtered, repeats included. In the same example that is 42 * (24 * 4
    // + 24) = 5040 rows instead of 4000.
    const double hRows = wholeIntermediate ? double(src.height)
                                           : std::max(double(src.height), double(bandCount) * (double(bandOut) * scaleY + maxTapsV));
    // Both costs count multiply-adds per channel. The first pass runs at the source size of the
    // other axis and the second at the output size, so the better order depends on which axis
    // shrinks more.
    const double hFirstCost = hRows * double(hx.totalTaps) + double(dst.width) * double(vy.totalTaps);
    // Doubles the vertical cost when the source rows under one window exceed 2 MiB.
    const double windowPenalty = double(maxTapsV) * double(src.rowBytes) > double(kCachedWindowBytes) ? 2.0 : 1.0;
    const double vFirstCost =
        windowPenalty * double(src.width) * double(vy.totalTaps) + double(dst.height) * double(hx.totalTaps);
    // An explicit order overrides the estimate; a tie goes to horizontal first.
    const bool horizontalFirst = order == detail::ScaleOrder::HorizontalFirst ||
                                 (order == detail::ScaleOrder::Cheapest && hFirstCost <= vFirstCost);
    // Range functions return nothing, so a failed allocation on any thread is recorded here and
    // read after the loop.
    std::atomic<bool> failed{false};
    // The table's row numbers refer to the full source, so the number of the buffer's first row is
    // subtracted. The stride is passed in bytes.
    auto vRowFrom = [&](const int16_t* mid, size_t firstRow, size_t y) {
        ks.v16to8(reinterpret_cast<const uint8_t*>(mid), midElems * sizeof(int16_t), vy.start[y] - int32_t(firstRow),
                  vy.count[y], vy.weight.data() + vy.offset[y], rowOf(dst, y), midElems);
    };

    if (horizontalFirst && wholeIntermediate) {
        // The nothrow form reports failure as null. The memory starts uninitialised; the first
        // loop fills all of it.
        std::unique_ptr<int16_t[]> mid(new (std::nothrow) int16_t[src.height * midElems]);
        if (!mid) return kImageMemoryAllocationError;
        forRows(src.height, double(hx.totalTaps), [&](size_t y0, size_t y1) {
            for (size_t y = y0; y < y1; ++y) ks.h8to16(rowOf(src, y), mid.get() + y * midElems, hx);
        });
        // Has to be a separate loop after the first, because one output row draws on several
        // intermediate rows that other threads may have made.
        forRows(dst.height, double(vy.totalTaps) / double(dst.height) * double(dst.width), [&](size_t y0, size_t y1) {
            for (size_t y = y0; y < y1; ++y) vRowFrom(mid.get(), 0, y);
        });
    } else if (horizontalFirst) {
        forRows(bandCount, hFirstCost / double(bandCount), [&](size_t b0, size_t b1) {
            // The buffer belongs to one range and is reused from band to band, growing when a band
            // needs more rows.
            std::unique_ptr<int16_t[]> buf;
            size_t bufRows = 0;
            for (size_t band = b0; band < b1; ++band) {
                const size_t y0 = band * bandOut, y1 = std::min(dst.height, y0 + bandOut);
                // Finds the half-open span [r0, r1) of source rows that the band's windows touch.
                // In the 4000 to 1000 example, output rows 24 to 47 need source rows 86 to 201,
                // which is 116 rows.
                size_t r0 = size_t(vy.start[y0]), r1 = 0;
                for (size_t y = y0; y < y1; ++y) {
                    r0 = std::min(r0, size_t(vy.start[y]));
                    r1 = std::max(r1, size_t(vy.start[y]) + size_t(vy.count[y]));
                }
                if (r1 - r0 > bufRows) {
                    bufRows = r1 - r0;
                    buf.reset(new (std::nothrow) int16_t[bufRows * midElems]);
                    if (!buf) {
                        failed = true;
                        return;
                    }
                }
                // Rows are stored relative to r0, the same offset that vRowFrom subtracts. All of
                // them must be ready before the vertical step starts.
                for (size_t r = r0; r < r1; ++r) ks.h8to16(rowOf(src, r), buf.get() + (r - r0) * midElems, hx);
                for (size_t y = y0; y < y1; ++y) vRowFrom(buf.get(), r0, y);
            }
        });
    } else {
        forRows(dst.height, vFirstCost / double(dst.height), [&](size_t y0, size_t y1) {
            // One row of source width is enough, as each output row is finished before the next
            // overwrites it.
            std::unique_ptr<int16_t[]> row(new (std::nothrow) int16_t[src.width * 4]);
            if (!row) {
                failed = true;
                return;
            }
            for (size_t y = y0; y < y1; ++y) {
                ks.v8to16(src.data, src.rowBytes, vy.start[y], vy.count[y], vy.weight.data() + vy.offset[y], row.get(),
                          src.width * 4);
                ks.h16to8(row.get(), rowOf(dst, y), hx);
            }
        });
    }
    // On failure dst may already hold some finished rows, so its contents are not usable.
    if (failed) return kImageMemoryAllocationError;
    return kImageNoError;
}

// ---------------------------------------------------------------------------------------------
// Blending

inline uint32_t div255(uint32_t x) { return (x * 0x8081u) >> 23; }  // exact floor(x / 255) for x < 65536

// One channel of the premultiplied constant-alpha blend, in 16-bit steps (the vector code does
// the same): top * c / 255 + bottom * (255^2 - topA * c) / 255^2, each term rounded.
inline uint32_t constAlphaChannel(uint32_t top, uint32_t bottom, uint32_t topA, uint32_t c) {
    // Top 100 with alpha 255, bottom 50 and c = 128: term1 is 12927 / 255 = 50, g is 6527 / 255 =
    // 25, and the result is 50 + 50 - 25 = 75.
    const uint32_t term1 = div255(top * c + 127);
    // bottom * (255^2 - topA*c) / 255^2 rounded = bottom - floor((bottom*topA*c + 32512) / 255^2),
    // split so that every intermediate fits 16 bits.
    const uint32_t u = bottom * topA;
    // Splitting the product into quotient and remainder keeps the next sum at or below 65025 + 127
    // + 254 = 65406, inside the range where div255 is exact.
    const uint32_t uq = div255(u), ur = u - uq * 255;
    const uint32_t g = div255(uq * c + 127 + div255(ur * c + 127));
    // The limit matters when a colour exceeds its own alpha, which premultiplied data should not
    // contain: top 255 with alpha 0 over 255 would give 510.
    return std::min<uint32_t>(term1 + bottom - g, 255);
}

#if TL_VECTOR_X86
// Taking the high half shifts by 16 and the second shift adds 7, which makes the 23 of the scalar
// div255.
inline __m128i div255Epu16(__m128i x) { return _mm_srli_epi16(_mm_mulhi_epu16(x, _mm_set1_epi16(short(0x8081))), 7); }

// Eight 16-bit channels (two pixels) of constAlphaChannel.
inline __m128i constAlphaSse2(__m128i top, __m128i bottom, __m128i c) {
    const __m128i k127 = _mm_set1_epi16(127), k255 = _mm_set1_epi16(255);
    // Copies word 0 of each pixel, its alpha, over that pixel's four channels.
    const __m128i topA = _mm_shufflehi_epi16(_mm_shufflelo_epi16(top, 0x00), 0x00);
    const __m128i term1 = div255Epu16(_mm_add_epi16(_mm_mullo_epi16(top, c), k127));
    // The product is at most 255 * 255 = 65025, so the low 16 bits hold all of it.
    const __m128i u = _mm_mullo_epi16(bottom, topA);
    const __m128i uq = div255Epu16(u);
    const __m128i ur = _mm_sub_epi16(u, _mm_mullo_epi16(uq, k255));
    const __m128i inner = div255Epu16(_mm_add_epi16(_mm_mullo_epi16(ur, c), k127));
    const __m128i g = div255Epu16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(uq, c), k127), inner));
    // Results up to 510 can leave here; the caller's unsigned pack clamps them to 255 as the
    // scalar code does.
    return _mm_add_epi16(term1, _mm_sub_epi16(bottom, g));
}
#endif

} // namespace

// -------------------------------------------------------------------------------------------------

namespace detail {

// Lets the caller force a kernel set and a pass order, for instance to compare their results,
// where scaleARGB8888 chooses both itself.
long scaleARGB8888Using(const ImageBuffer& src, const ImageBuffer& dst, ScaleQuality quality, ScaleKernels kernels,
                        ScaleOrder order) {
    return scaleImpl(src, dst, quality, kernels, order);
}

const char* fastestScaleKernels() {
#if TL_VECTOR_X86
    return haveAvx2() ? "avx2" : "sse2";
#else
    return "portable";
#endif
}

} // namespace detail

long scaleARGB8888(const ImageBuffer& src, const ImageBuffer& dst, ScaleQuality quality) {
    return scaleImpl(src, dst, quality, detail::ScaleKernels::Fastest, detail::ScaleOrder::Cheapest);
}

// Output channel i takes source channel permuteMap[i], so {3, 2, 1, 0} turns the bytes 1, 2, 3, 4
// into 4, 3, 2, 1. A source channel may be used more than once.
long permuteChannelsARGB8888(const ImageBuffer& src, const ImageBuffer& dst, const uint8_t permuteMap[4]) {
    if (!bufferIsValid(src) || !bufferIsValid(dst) || permuteMap == nullptr) return kImageInvalidParameter;
    // An index above 3 would lead to an invalid shift of the 32-bit pixel.
    for (int i = 0; i < 4; ++i)
        if (permuteMap[i] > 3) return kImageInvalidParameter;
    if (!sameSize(src, dst)) return kImageBufferSizeMismatch;
    unsigned from[4], to[4];
    for (unsigned i = 0; i < 4; ++i) {
        from[i] = byteShift(permuteMap[i]);
        to[i] = byteShift(i);
    }
    mapPixels(src, dst, [=](uint32_t p) {
        return (((p >> from[0]) & 0xffu) << to[0]) | (((p >> from[1]) & 0xffu) << to[1]) |
               (((p >> from[2]) & 0xffu) << to[2]) | (((p >> from[3]) & 0xffu) << to[3]);
    });
    return kImageNoError;
}

// The mask's bit 0x8 selects alpha, 0x4 red, 0x2 green and 0x1 blue; higher bits are ignored. Mask
// 0x8 with scalar 255 makes a picture opaque and keeps its colours, and mask 0 just copies.
long overwriteChannelsWithScalarARGB8888(uint8_t scalar, const ImageBuffer& src, const ImageBuffer& dst,
                                         uint8_t copyMask) {
    if (!bufferIsValid(src) || !bufferIsValid(dst)) return kImageInvalidParameter;
    if (!sameSize(src, dst)) return kImageBufferSizeMismatch;
    uint32_t set = 0;
    for (unsigned i = 0; i < 4; ++i)
        if (copyMask & (0x8u >> i)) set |= 0xffu << byteShift(i);
    // The multiplication repeats the scalar in all four bytes, and the mask keeps it where it was
    // asked for.
    const uint32_t fill = set & (uint32_t(scalar) * 0x01010101u);
    const uint32_t keep = ~set;
    mapPixels(src, dst, [=](uint32_t p) { return (p & keep) | fill; });
    return kImageNoError;
}

// Takes and returns colours that are not premultiplied, hence the division by the result's alpha.
// Top 200 at alpha 128 over an opaque 100 gives bw = 32385 and den = 65025, so the colour is
// 9799012 / 65025 = 150 and alpha 255.
long alphaBlendARGB8888(const ImageBuffer& top, const ImageBuffer& bottom, const ImageBuffer& dest) {
    if (!bufferIsValid(top) || !bufferIsValid(bottom) || !bufferIsValid(dest)) return kImageInvalidParameter;
    if (!sameSize(top, dest) || !sameSize(bottom, dest)) return kImageBufferSizeMismatch;
    forRows(dest.height, double(dest.width) * 4, [&](size_t y0, size_t y1) {
        for (size_t y = y0; y < y1; ++y) {
            const uint8_t* t = rowOf(top, y);
            const uint8_t* b = rowOf(bottom, y);
            uint8_t* d = rowOf(dest, y);
            for (size_t x = 0; x < dest.width; ++x, t += 4, b += 4, d += 4) {
                const uint32_t ta = t[0];
                if (ta == 255) {  // the formula gives the top pixel exactly; most overlays are opaque
                    // The destination may be the top buffer itself, and memmove permits source and
                    // target to coincide.
                    std::memmove(d, t, 4);
                    continue;
                }
                // Weight of the bottom layer, times 255: bottomA * (255 - topA).
                const uint32_t bw = uint32_t(b[0]) * (255 - ta);
                const uint32_t den = ta * 255 + bw;  // resultAlpha * 255
                uint8_t out[4];
                // Adding 127 rounds to nearest. When both layers are fully transparent den is 0,
                // and the test below writes zero colours instead of dividing by it.
                out[0] = uint8_t((den + 127) / 255);
                for (int c = 1; c < 4; ++c)
                    out[c] = den == 0 ? 0 : uint8_t((uint32_t(t[c]) * ta * 255 + uint32_t(b[c]) * bw + den / 2) / den);
                std::memcpy(d, out, 4);
            }
        }
    });
    return kImageNoError;
}

// Colours here are already multiplied by their alpha, so the top is just scaled by constAlpha. A
// constAlpha of 0 gives back the bottom layer unchanged.
long premultipliedConstAlphaBlendARGB8888(const ImageBuffer& top, uint8_t constAlpha, const ImageBuffer& bottom,
                                          const ImageBuffer& dest) {
    if (!bufferIsValid(top) || !bufferIsValid(bottom) || !bufferIsValid(dest)) return kImageInvalidParameter;
    if (!sameSize(top, dest) || !sameSize(bottom, dest)) return kImageBufferSizeMismatch;
    const uint32_t c = constAlpha;
    forRows(dest.height, double(dest.width) * 4, [&](size_t y0, size_t y1) {
        for (size_t y = y0; y < y1; ++y) {
            const uint8_t* t = rowOf(top, y);
            const uint8_t* b = rowOf(bottom, y);
            uint8_t* d = rowOf(dest, y);
            size_t x = 0;
#if TL_VECTOR_X86
            const __m128i zero = _mm_setzero_si128(), cv = _mm_set1_epi16(short(c));
            // Both inputs are loaded before the store, so dest may be the same buffer as top or
            // bottom.
            for (; x + 4 <= dest.width; x += 4) {
                const __m128i tv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 4 * x));
                const __m128i bv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 4 * x));
                const __m128i lo = constAlphaSse2(_mm_unpacklo_epi8(tv, zero), _mm_unpacklo_epi8(bv, zero), cv);
                const __m128i hi = constAlphaSse2(_mm_unpackhi_epi8(tv, zero), _mm_unpackhi_epi8(bv, zero), cv);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * x), _mm_packus_epi16(lo, hi));
            }
#endif
            // Finishes the last pixels, or the whole row where there is no vector code, with the
            // same rounding, so a pixel's result does not depend on its column.
            for (; x < dest.width; ++x) {
                const uint8_t* tp = t + 4 * x;
                const uint8_t* bp = b + 4 * x;
                uint8_t out[4];
                for (int k = 0; k < 4; ++k) out[k] = uint8_t(constAlphaChannel(tp[k], bp[k], tp[0], c));
                std::memcpy(d + 4 * x, out, 4);
            }
        }
    });
    return kImageNoError;
}

// A null table leaves its channel unchanged. A table that is given needs 256 entries, because any
// byte value can serve as an index.
long tableLookUpARGB8888(const ImageBuffer& src, const ImageBuffer& dst, const uint8_t* alphaTable,
                         const uint8_t* redTable, const uint8_t* greenTable, const uint8_t* blueTable) {
    if (!bufferIsValid(src) || !bufferIsValid(dst)) return kImageInvalidParameter;
    if (!sameSize(src, dst)) return kImageBufferSizeMismatch;
    // Built once on first use and shared by later calls; replacing null pointers with it spares
    // the pixel loop a test per channel.
    static const auto identity = [] {
        std::array<uint8_t, 256> t{};
        for (int i = 0; i < 256; ++i) t[size_t(i)] = uint8_t(i);
        return t;
    }();
    const uint8_t* tables[4] = {alphaTable, redTable, greenTable, blueTable};
    for (auto& tb : tables)
        if (tb == nullptr) tb = identity.data();
    forRows(dst.height, double(dst.width) * 4, [&](size_t y0, size_t y1) {
        const uint8_t *ta = tables[0], *tr = tables[1], *tg = tables[2], *tb = tables[3];
        for (size_t y = y0; y < y1; ++y) {
            const uint8_t* s = rowOf(src, y);
            uint8_t* d = rowOf(dst, y);
            for (size_t x = 0; x < dst.width; ++x, s += 4, d += 4) {
                // All four lookups finish before the pixel is written, so src and dst may be the
                // same buffer.
                const uint8_t out[4] = {ta[s[0]], tr[s[1]], tg[s[2]], tb[s[3]]};
                std::memcpy(d, out, 4);
            }
        }
    });
    return kImageNoError;
}

} // namespace tl
