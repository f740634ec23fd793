// tl_fuzz_seeds <folder>: writes the seed inputs of every fuzz target into <folder>/<target>/.
#include <cstdio>

#include "fuzz/FuzzSeeds.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    if (!tlfuzz::writeFuzzSeeds(argv[1])) {
        std::fprintf(stderr, "%s: could not write the seeds into %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
