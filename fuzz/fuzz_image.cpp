// The format-sniffing loader on any bytes; what it accepts our writer of that format writes back.
#include "fuzz/FuzzChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tlfuzz::fuzzSetUp();
    if (auto rep = tl::decodeImageData(data, size)) {
        tlfuzz::checkPictureRoundTrip("image", *rep, tl::sniffImageType(data, size));
    }
    return 0;
}
