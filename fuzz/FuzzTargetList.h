#pragma once
// The fuzz targets compiled into the regression replay (generated from fuzz/targets.cmake).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tlfuzz {

struct FuzzTarget {
    const char* name;
    int (*entry)(const uint8_t* data, size_t size);
};

const std::vector<FuzzTarget>& fuzzTargets();

} // namespace tlfuzz
