// The JPEG decoder on any bytes; what it accepts our writer writes back.
#include "fuzz/FuzzChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tlfuzz::fuzzSetUp();
    if (auto rep = tl::decodeJPEG(data, size)) tlfuzz::checkPictureRoundTrip("jpeg", *rep, tl::ImageFileType::JPEG);
    return 0;
}
