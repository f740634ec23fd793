// The project reader; what it accepts the project writer writes back equal.
#include "fuzz/FuzzChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The project reader works on a path, so the bytes are put in a scratch file before it is
    // called.
    const std::string path = tlfuzz::writeScratch("input.tlvproj", data, size);
    auto project = tl::readProjectFile(path);
    // A refused input is a normal end of the run; from here on a failure to write or read back is
    // a finding.
    if (!project) return 0;
    const std::string again = tlfuzz::fuzzSetUp() + "/again.tlvproj";
    TL_FUZZ_REQUIRE("tlvproj", tl::writeProjectFile(again, *project), "the writer refused an accepted project");
    auto back = tl::readProjectFile(again);
    TL_FUZZ_REQUIRE("tlvproj", back, "the written project does not read back");
    const tl::TLProjectFileContents &a = *project, &b = *back;
    // Both list sizes are part of this check because the loop below reads b at indexes taken from
    // the sizes of a.
    TL_FUZZ_REQUIRE("tlvproj",
                    a.sampleWidth == b.sampleWidth && a.sampleHeight == b.sampleHeight && a.cellsX == b.cellsX &&
                        a.cellsY == b.cellsY && a.sourceImageWidth == b.sourceImageWidth &&
                        a.sourceImageHeight == b.sourceImageHeight && a.sourceImageRecOriginX == b.sourceImageRecOriginX &&
                        a.sourceImageRecOriginY == b.sourceImageRecOriginY &&
                        a.sourceImageRecSizeWidth == b.sourceImageRecSizeWidth &&
                        a.sourceImageRecSizeHeight == b.sourceImageRecSizeHeight &&
                        a.libraryFileName == b.libraryFileName && a.sourceImageName == b.sourceImageName &&
                        a.planData.size() == b.planData.size() && a.mosaicData.size() == b.mosaicData.size(),
                    "project fields differ");
    // One loop walks both lists, plan records first and mosaic records after them. With 3 plan and
    // 2 mosaic records, i = 2 is plan record 2 and i = 4 is mosaic record 4 - 3 = 1, which is also
    // the number the message gives.
    for (size_t i = 0; i < a.planData.size() + a.mosaicData.size(); ++i) {
        const bool plan = i < a.planData.size();
        const size_t k = plan ? i : i - a.planData.size();
        std::string why;
        TL_FUZZ_REQUIRE("tlvproj", tlfuzz::sameRecord(plan ? *a.planData[k] : *a.mosaicData[k],
                                                      plan ? *b.planData[k] : *b.mosaicData[k], why),
                        std::string(plan ? "plan" : "mosaic") + " record " + std::to_string(k) + " differs: " + why);
    }
    return 0;
}
