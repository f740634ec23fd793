// The epeg library on any bytes: open, decode at a smaller size, re-encode, and open that again.
#include "epeg/Epeg.h"
#include "fuzz/FuzzChecks.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tlfuzz::fuzzSetUp();
    // The open call takes its length as an int, so a size past INT_MAX has to be turned away
    // before the cast; empty input ends here too.
    if (size == 0 || size > size_t(INT_MAX)) return 0;
    Epeg_Image* im = epeg_memory_open(data, int(size));
    if (!im) return 0;
    int w = 0, h = 0;
    epeg_size_get(im, &w, &h);
    TL_FUZZ_REQUIRE("epeg", w > 0 && h > 0, "opened image without a size");
    // The product is taken in 64 bits because two large int sides could overflow. The limit is
    // 1048576 pixels, so 1024 x 1024 is still decoded.
    if (int64_t(w) * h <= (int64_t(1) << 20)) {  // larger ones only slow the fuzzer
        // A third of each side, but at least 1: a 2 x 900 image asks for 1 x 300, where plain
        // division would ask for a width of 0.
        epeg_decode_size_set(im, std::max(1, w / 3), std::max(1, h / 3));
        epeg_decode_colorspace_set(im, EPEG_RGB8);
        int sw = 0, sh = 0;
        epeg_scaled_size_get(im, &sw, &sh);
        if (const void* pixels = epeg_pixels_get(im, 0, 0, sw, sh)) {
            epeg_pixels_free(im, pixels);
            unsigned char* out = nullptr;
            int outSize = 0;
            // The output must be set before the encode, which fills out and outSize; the buffer is
            // ours to release with free afterwards.
            epeg_memory_output_set(im, &out, &outSize);
            TL_FUZZ_REQUIRE("epeg", epeg_encode(im) == 0, "decoded pixels could not be encoded");
            Epeg_Image* again = epeg_memory_open(out, outSize);
            int aw = 0, ah = 0;
            if (again) epeg_size_get(again, &aw, &ah);
            TL_FUZZ_REQUIRE("epeg", again && aw == sw && ah == sh, "our JPEG does not open at its size");
            epeg_close(again);
            std::free(out);
        }
    }
    epeg_close(im);
    return 0;
}
