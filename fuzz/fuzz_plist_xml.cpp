// The XML property-list reader; what it accepts both writers write back equal.
#include "fuzz/FuzzChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tlfuzz::fuzzSetUp();
    if (auto value = tl::plistFromXML(std::string(reinterpret_cast<const char*>(data), size))) {
        tlfuzz::checkPlistRoundTrip("plist_xml", *value);
    }
    return 0;
}
