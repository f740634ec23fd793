/*
 * Serves all threads from one mutex-guarded Mersenne Twister, seeded from the random device on
 * first use.
 */
#include "engine/TLRandom.h"

#include <mutex>
#include <random>

namespace tl {
namespace {
std::mutex& randomMutex() {
    static std::mutex m;
    return m;
}
std::mt19937& generator() {
    static std::mt19937 g(std::random_device{}());
    return g;
}
} // namespace

long tlRandom() {
    std::lock_guard<std::mutex> lock(randomMutex());
    // Dropping the top bit keeps even a 32-bit long nonnegative: 0xffffffff becomes 2147483647.
    return long(generator()() & 0x7fffffffu);
}

void tlSeedRandom(uint32_t seed) {
    std::lock_guard<std::mutex> lock(randomMutex());
    generator().seed(seed);
}

} // namespace tl
