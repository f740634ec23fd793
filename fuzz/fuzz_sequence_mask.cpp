// The rendering-sequence mask reader (tlseq), fed arbitrary bytes for the grid its header names
// (or a small fixed one when that grid is absurd). What it accepts the mask writer writes back, and
// reading that gives the same mask: every value below 100 (a value of 100 or more loses 100 on
// every reading, so the file cannot keep it) and every flag; from then on writing and reading
// changes nothing.
#include <cstddef>
#include <cstdint>

#include "app/TLSequenceImageModel.h"
#include "fuzz/FuzzChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& scratch = tlfuzz::fuzzSetUp();
    int64_t columns = 4, rows = 3;
    if (size >= 12) {
        tl::RecordFileReader header(data, size);
        header.readIntValueFromFile();
        const int64_t c = *header.readIntValueFromFile(), r = *header.readIntValueFromFile();
        if (c >= 0 && r >= 0 && c * r <= 4096) columns = c, rows = r;
    }
    // The plain reader, and the file reader of the mask, must agree.
    const tl::TLSequenceFileContents plain = tl::readSequenceBytes(data, size, columns, rows);
    tl::TLSequenceImageModel mask;
    mask.setGrid(rows, columns, true);
    const std::string path = tlfuzz::writeScratch("input.tlseq", data, size);
    const auto status = mask.openSequenceFile(path);
    TL_FUZZ_REQUIRE("sequence_mask", status == plain.status, "the file and byte readers disagree");
    if (status != tl::TLSequenceFileContents::Status::ok) {
        TL_FUZZ_REQUIRE("sequence_mask", mask.values() == std::vector<int>(size_t(rows * columns), 5),
                        "a refused file changed the mask");
        return 0;
    }
    TL_FUZZ_REQUIRE("sequence_mask", mask.values() == plain.values, "values differ between the readers");
    const std::string again = scratch + "/again.tlseq", twice = scratch + "/twice.tlseq";
    TL_FUZZ_REQUIRE("sequence_mask", mask.saveSequenceToPath(again), "the writer refused an accepted mask");
    tl::TLSequenceImageModel back;
    back.setGrid(rows, columns, true);
    TL_FUZZ_REQUIRE("sequence_mask", back.openSequenceFile(again) == tl::TLSequenceFileContents::Status::ok,
                    "the written mask does not read back");
    const auto a = mask.values(), b = back.values();
    TL_FUZZ_REQUIRE("sequence_mask", a.size() == b.size(), "cell count differs");
    for (size_t i = 0; i < a.size(); ++i) {
        const bool ambiguous = a[i] >= tl::TLSequenceImageModel::kRandomOffset;
        TL_FUZZ_REQUIRE("sequence_mask", ambiguous || a[i] == b[i], "cell " + std::to_string(i) + " differs");
    }
    for (int g = 0; g < 10; ++g)
        TL_FUZZ_REQUIRE("sequence_mask", !mask.randFlag(g) || back.randFlag(g), "a flag was lost");
    TL_FUZZ_REQUIRE("sequence_mask", back.saveSequenceToPath(twice), "the writer refused its own mask");
    tl::TLSequenceImageModel third;
    third.setGrid(rows, columns, true);
    TL_FUZZ_REQUIRE("sequence_mask", third.openSequenceFile(twice) == tl::TLSequenceFileContents::Status::ok,
                    "the mask written twice does not read back");
    TL_FUZZ_REQUIRE("sequence_mask", third.values() == back.values(), "values change on a second round trip");
    for (int g = 0; g < 10; ++g)
        TL_FUZZ_REQUIRE("sequence_mask", third.randFlag(g) == back.randFlag(g), "flags change on a second round trip");
    return 0;
}
