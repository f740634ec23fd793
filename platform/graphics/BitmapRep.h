#pragma once
// A decoded bitmap in whatever sample layout its file had (grey, grey + alpha, RGB,
// RGB in 32-bit pixels with a filler byte, RGBA, ...). The engine brings it into the
// one ARGB layout; decoders never convert on their own.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tl {

struct BitmapRep {
    int pixelsWide = 0;
    int pixelsHigh = 0;
    int bitsPerSample = 8;
    int samplesPerPixel = 0;   // colour samples plus alpha, not counting a filler byte
    int bitsPerPixel = 0;      // 32 for 3 samples with a filler byte
    size_t bytesPerRow = 0;    // of one plane when planar
    bool hasAlpha = false;
    bool alphaFirst = false;    // alpha (or the filler byte) leads each pixel
    bool planar = false;
    std::vector<std::vector<uint8_t>> planes;  // one plane when meshed
    std::vector<uint8_t> colorProfile;         // ICC bytes, empty when none

    const uint8_t* plane(int i) const { return planes[size_t(i)].data(); }
};

using BitmapRepPtr = std::shared_ptr<BitmapRep>;
using BitmapRepRef = std::shared_ptr<const BitmapRep>;

} // namespace tl
