// The binary property-list reader; what it accepts both writers write back equal.
#include "fuzz/FuzzChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tlfuzz::fuzzSetUp();
    if (auto value = tl::plistFromBinary(data, size)) tlfuzz::checkPlistRoundTrip("plist_binary", *value);
    return 0;
}
