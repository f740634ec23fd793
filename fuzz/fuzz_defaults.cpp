// The defaults store over any file: every value it reads, it writes back (as XML) and reads equal.
#include "fuzz/FuzzChecks.h"
#include "platform/foundation/UserDefaults.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = tlfuzz::writeScratch("defaults.plist", data, size);
    auto stored = tl::readPlistFile(path);
    {
        tl::UserDefaults defaults(path);
        if (!stored || !stored->isDict()) {
            TL_FUZZ_REQUIRE("defaults", defaults.objectForKey("any").isNone(), "a damaged file gave values");
            return 0;
        }
        for (const auto& [key, value] : stored->dictValue()) {
            TL_FUZZ_REQUIRE("defaults", tlfuzz::samePlistValue(defaults.objectForKey(key), value, false),
                            "value of " + key + " differs from the file");
        }
        defaults.setInteger(1, "tl-fuzz-touched");  // so that the store writes its file
        TL_FUZZ_REQUIRE("defaults", defaults.synchronize(), "the store could not write what it read");
    }
    tl::UserDefaults reopened(path);
    for (const auto& [key, value] : stored->dictValue()) {
        if (key == "tl-fuzz-touched") continue;
        TL_FUZZ_REQUIRE("defaults", tlfuzz::samePlistValue(reopened.objectForKey(key), value, true),
                        "value of " + key + " differs after a save");
    }
    return 0;
}
