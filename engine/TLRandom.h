#pragma once
// The one source of random numbers of the engine (render order, sequence groups, video noise),
// like the C library's random(): values 0 ... 2^31 - 1. Seedable so tests can fix it.
#include <cstdint>

namespace tl {

long tlRandom();
void tlSeedRandom(uint32_t seed);

} // namespace tl
