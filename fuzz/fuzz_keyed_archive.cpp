// The keyed unarchiver on any bytes, as a record (the class the record files hold) and as a
// string; what it accepts the archiver writes back equal, and reading in place answers as
// reading through libplist's tree does.
#include "fuzz/FuzzChecks.h"
#include "platform/foundation/KeyedArchive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tlfuzz::fuzzSetUp();
    tl::KeyedUnarchiver::setReadsInPlace(false);
    auto treeRec = tl::TLPicLibRec::fromArchivedData(data, size);
    auto treeString = tl::KeyedUnarchiver::unarchiveStringWithData(data, size);
    tl::KeyedUnarchiver::setReadsInPlace(true);
    {
        auto rec = tl::TLPicLibRec::fromArchivedData(data, size);
        std::string why = "one reading refused it";
        TL_FUZZ_REQUIRE("keyed_archive", (rec == nullptr) == (treeRec == nullptr) && (!rec || tlfuzz::sameRecord(*rec, *treeRec, why)),
                        "record read in place differs: " + why);
        TL_FUZZ_REQUIRE("keyed_archive", tl::KeyedUnarchiver::unarchiveStringWithData(data, size) == treeString,
                        "string read in place differs");
    }
    if (auto rec = tl::TLPicLibRec::fromArchivedData(data, size)) {
        tl::Bytes written = rec->archivedData();
        auto back = tl::TLPicLibRec::fromArchivedData(written.data(), written.size());
        std::string why = "the record does not read back";
        TL_FUZZ_REQUIRE("keyed_archive", back && tlfuzz::sameRecord(*rec, *back, why), "record differs: " + why);
    }
    if (auto s = tl::KeyedUnarchiver::unarchiveStringWithData(data, size)) {
        tl::Bytes written = tl::KeyedArchiver::archivedDataWithRootString(*s);
        auto back = tl::KeyedUnarchiver::unarchiveStringWithData(written.data(), written.size());
        TL_FUZZ_REQUIRE("keyed_archive", back && *back == *s, "archived string differs");
    }
    tl::KeyedUnarchiver::unarchiveArrayWithData(data, size);
    return 0;
}
