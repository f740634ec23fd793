#pragma once
// Entry points behind scaleARGB8888 that pin the kernel set and the pass order, so tests can
// check that every kernel gives the same bytes and benchmarks can compare them.
#include "platform/graphics/VectorImage.h"

namespace tl::detail {

enum class ScaleKernels {
    Fastest,   // what scaleARGB8888 uses: the widest the processor supports
    Sse2,      // 128-bit kernels (every x86-64)
    Portable,  // plain C++
};

enum class ScaleOrder {
    Cheapest,         // what scaleARGB8888 uses: the order with fewer multiply-adds
    HorizontalFirst,
    VerticalFirst,
};

// The kernels a processor lacks fall back to the next narrower set.
long scaleARGB8888Using(const ImageBuffer& src, const ImageBuffer& dst, ScaleQuality quality, ScaleKernels kernels,
                        ScaleOrder order);

// Which set Fastest resolves to on this processor ("avx2", "sse2" or "portable").
const char* fastestScaleKernels();

} // namespace tl::detail
