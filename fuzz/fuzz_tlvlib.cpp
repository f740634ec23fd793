// The tile-library reader; what it accepts the library writer writes back equal.
#include "fuzz/FuzzChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The reader takes a path, not bytes, so the input goes through a scratch file first.
    const std::string path = tlfuzz::writeScratch("input.tlvlib", data, size);
    auto library = tl::readLibraryFile(path);
    if (!library) return 0;
    // The copy gets its own name in the scratch folder, so writing it leaves the input file as it
    // was.
    const std::string again = tlfuzz::fuzzSetUp() + "/again.tlvlib";
    TL_FUZZ_REQUIRE("tlvlib", tl::writeLibraryFile(again, library->header, library->records),
                    "the writer refused an accepted library");
    auto back = tl::readLibraryFile(again);
    TL_FUZZ_REQUIRE("tlvlib", back, "the written library does not read back");
    const tl::TLLibraryHeader &a = library->header, &b = back->header;
    // The record counts are compared here as well, because the loop below indexes both lists with
    // the same i.
    TL_FUZZ_REQUIRE("tlvlib", a.count == b.count && a.ratioX == b.ratioX && a.ratioY == b.ratioY &&
                                  a.sampleW == b.sampleW && a.sampleH == b.sampleH && back->records.size() == library->records.size(),
                    "header differs");
    for (size_t i = 0; i < back->records.size(); ++i) {
        // A fresh text for each record: sameRecord gets it to say what differs, and it ends the
        // message.
        std::string why;
        TL_FUZZ_REQUIRE("tlvlib", tlfuzz::sameRecord(*library->records[i], *back->records[i], why),
                        "record " + std::to_string(i) + " differs: " + why);
    }
    return 0;
}
