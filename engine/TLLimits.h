#pragma once
// Limits shared by the record readers, plan sampling, the record maker and the render, so that
// whatever one of them accepts the others can handle.
#include <cstdint>

namespace tl {

// The most pixels a signature (scanW x scanH) may have. The exact match score of two such
// signatures, 4 x 255^2 per pixel, then still fits 32 bits, which the fast matcher relies on.
// Libraries and projects with larger samples are refused when they are opened.
inline constexpr int64_t kMaxSamplePixels = 16384;

inline bool sampleSizeIsScorable(int64_t scanW, int64_t scanH) {
    return scanW >= 1 && scanH >= 1 && scanW * scanH <= kMaxSamplePixels;
}

// More cells than this are refused (by the grid, the sampling and so the files); a cell's column or
// row therefore lies below it.
inline constexpr int64_t kMaxGridCells = int64_t(1) << 22;

} // namespace tl
