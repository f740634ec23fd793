#pragma once
// What every benchmark program prints beside its figures.
#include <cstdio>

namespace tlbench {

// The one-minute load average: other work on the machine makes timings noisy, so each figure
// says how busy the machine was.
inline double loadAverage() {
    double one = 0;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &one) != 1) one = 0;
        std::fclose(f);
    }
    return one;
}

} // namespace tlbench
