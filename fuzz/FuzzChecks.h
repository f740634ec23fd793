#pragma once
// What every fuzz target checks beyond "no crash": the round-trip law. Whatever a reader accepts,
// our writer writes, and reading that back gives an equal value. A broken law aborts with a line on
// standard error, which libFuzzer (and the regression replay) report as a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/TLPicLibRec.h"
#include "engine/TLRecordFile.h"
#include "platform/foundation/PropertyList.h"
#include "platform/graphics/BitmapRep.h"
#include "platform/imageio/ImageIO.h"

namespace tlfuzz {

[[noreturn]] void lawBroken(const char* target, const std::string& what);
#define TL_FUZZ_REQUIRE(target, condition, what) \
    do {                                        \
        if (!(condition)) ::tlfuzz::lawBroken(target, what); \
    } while (0)

// Quiets the log for the process (fuzzers feed millions of damaged inputs) and makes a private
// scratch folder; returns its path.
const std::string& fuzzSetUp();

// A bitmap our picture writer for `type` writes back and whose read-back equals it (lossless types),
// or at least decodes to the same size (JPEG).
void checkPictureRoundTrip(const char* target, const tl::BitmapRep& rep, tl::ImageFileType type);

// Values equal in the sense the files keep: NaN equals NaN; `datesToTheSecond` for the XML form,
// which keeps dates to the second as the desktop's does.
bool samePlistValue(const tl::PlistValue& a, const tl::PlistValue& b, bool datesToTheSecond);
void checkPlistRoundTrip(const char* target, const tl::PlistValue& value);

bool sameRecord(const tl::TLPicLibRec& a, const tl::TLPicLibRec& b, std::string& why);

// Input bytes as a file in the scratch folder.
std::string writeScratch(const std::string& name, const uint8_t* data, size_t size);

} // namespace tlfuzz
