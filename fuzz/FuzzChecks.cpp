/*
 * Holds the comparisons behind the round-trip law: an accepted picture or property list goes
 * through the project's writer and reader, and a mismatch ends the process in lawBroken. Pictures
 * are first brought to ARGB and compared byte by byte, while property lists are walked
 * recursively. Records are compared field by field, and that result is returned to the caller
 * instead of aborting. The process shares one scratch folder, created on the first call of
 * fuzzSetUp or writeScratch. The same step silences the log, and the check functions do not
 * trigger it themselves.
 */
#include "fuzz/FuzzChecks.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "engine/TLFunctions.h"
#include "platform/foundation/Log.h"

namespace tlfuzz {

void lawBroken(const char* target, const std::string& what) {
    std::fprintf(stderr, "fuzz_%s: round-trip law broken: %s\n", target, what.c_str());
    // abort runs no static destructors, so after a finding the scratch folder and the last file
    // written there stay on disk.
    std::abort();
}

namespace {

// The scratch folder lives as long as the process.
struct ScratchFolder {
    std::string path;
    ScratchFolder() {
        tl::setLogSink([](const std::string&) {});
        // The process id keeps fuzzers running side by side out of each other's files. A folder
        // left behind under the same id is reused, because create_directories accepts one that
        // exists.
        auto p = std::filesystem::temp_directory_path() / ("tl-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(p);
        path = p.string();
    }
    ~ScratchFolder() {
        // With an error code remove_all reports a failure instead of throwing; an exception
        // leaving this destructor would terminate the process.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

} // namespace

const std::string& fuzzSetUp() {
    // The static is built once, on the first call, even when threads race to it. The returned
    // reference stays valid until the statics are destroyed at exit.
    static const ScratchFolder folder;
    return folder.path;
}

// A second call with the same name replaces the earlier contents. The stream closes as the
// function returns, so the caller can open the path at once.
std::string writeScratch(const std::string& name, const uint8_t* data, size_t size) {
    const std::string path = fuzzSetUp() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    return path;
}

namespace {

// Large pictures are decoded but not written again: re-encoding them only slows the fuzzer.
constexpr int64_t kMaxCheckedPixels = int64_t(1) << 22;

// Pixels are four bytes with alpha in byte 0, so x counts bytes and x % 4 == 0 picks out the
// alpha. Without alpha that byte is skipped, as it may differ while the visible colours agree.
// Going through row() compares only width * 4 bytes of each row.
bool samePixels(const tl::Picture& a, const tl::Picture& b, bool alpha) {
    if (a.width() != b.width() || a.height() != b.height()) return false;
    for (int y = 0; y < a.height(); ++y) {
        const uint8_t *p = a.row(y), *q = b.row(y);
        for (int x = 0; x < a.width() * 4; ++x) {
            if (x % 4 == 0 && !alpha) continue;
            if (p[x] != q[x]) return false;
        }
    }
    return true;
}

// NaN is unequal to itself under ==, so without the second test a stored NaN would look like a
// broken round trip. Zero and minus zero count as equal.
bool sameNumber(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

} // namespace

void checkPictureRoundTrip(const char* target, const tl::BitmapRep& rep, tl::ImageFileType type) {
    TL_FUZZ_REQUIRE(target, rep.pixelsWide > 0 && rep.pixelsHigh > 0 && !rep.planes.empty(), "empty bitmap accepted");
    // The product is taken in 64 bits so that large sides cannot overflow int. The limit is
    // 4194304 pixels: 2048 x 2048 is still checked, 2049 x 2048 is not.
    if (int64_t(rep.pixelsWide) * rep.pixelsHigh > kMaxCheckedPixels) return;
    tl::PicturePtr picture = tl::ensureARGBImageRep(rep);
    TL_FUZZ_REQUIRE(target, picture != nullptr, "accepted bitmap has no ARGB form");
    // The writers get the picture with the source's alpha flag, and the final comparison uses that
    // same flag to decide whether alpha bytes count.
    picture->setAlpha(rep.hasAlpha);
    tl::Bytes written;
    tl::BitmapRepPtr back;
    switch (type) {
    case tl::ImageFileType::PNG:
        TL_FUZZ_REQUIRE(target, tl::encodePNG(*picture, written), "PNG writer refused an accepted picture");
        back = tl::decodePNG(written.data(), written.size());
        break;
    case tl::ImageFileType::TIFF:
        TL_FUZZ_REQUIRE(target, tl::encodeTIFF(*picture, written), "TIFF writer refused an accepted picture");
        back = tl::decodeTIFF(written.data(), written.size());
        break;
    case tl::ImageFileType::JPEG:
        TL_FUZZ_REQUIRE(target, tl::encodeJPEG(*picture, 0.7, written), "JPEG writer refused an accepted picture");
        back = tl::decodeJPEG(written.data(), written.size());
        // JPEG is lossy, so only the size is compared, and the case returns before the pixel
        // comparison below.
        TL_FUZZ_REQUIRE(target, back && back->pixelsWide == rep.pixelsWide && back->pixelsHigh == rep.pixelsHigh,
                        "our JPEG of an accepted picture does not read back at its size");
        return;
    default: return;  // no writer
    }
    TL_FUZZ_REQUIRE(target, back != nullptr, "our file of an accepted picture does not read back");
    tl::PicturePtr again = tl::ensureARGBImageRep(*back);
    TL_FUZZ_REQUIRE(target, again && samePixels(*picture, *again, rep.hasAlpha), "pictures differ after a round trip");
}

bool samePlistValue(const tl::PlistValue& a, const tl::PlistValue& b, bool datesToTheSecond) {
    // The stored kinds must match first, so an integer 1 and a real 1.0 are different values. The
    // typed accessors below rely on this, since only the kind of a is tested.
    if (a.storage().index() != b.storage().index()) return false;
    if (a.isReal()) return sameNumber(a.doubleValue(), b.doubleValue());
    if (a.isDate()) {
        const double x = a.dateValue().secondsSince2001, y = b.dateValue().secondsSince2001;
        // With the tolerance, 86400.0 and 86400.75 are the same date, while 86400.0 and 86401.0
        // are not.
        return datesToTheSecond ? std::fabs(x - y) < 1.0 : sameNumber(x, y);
    }
    if (a.isArray()) {
        const auto &x = a.arrayValue(), &y = b.arrayValue();
        if (x.size() != y.size()) return false;
        for (size_t i = 0; i < x.size(); ++i)
            if (!samePlistValue(x[i], y[i], datesToTheSecond)) return false;
        return true;
    }
    if (a.isDict()) {
        const auto &x = a.dictValue(), &y = b.dictValue();
        if (x.size() != y.size()) return false;
        // Both dictionaries are walked in step, so equal entries must come in the same order. The
        // size check above keeps j from running past its end.
        for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
            if (i->first != j->first || !samePlistValue(i->second, j->second, datesToTheSecond)) return false;
        return true;
    }
    // Reals, dates and containers have returned by now because they need the NaN or tolerance
    // rule; the other kinds use their own equality.
    return a == b;
}

void checkPlistRoundTrip(const char* target, const tl::PlistValue& value) {
    tl::Bytes binary = tl::plistToBinary(value);
    auto fromBinary = tl::plistFromBinary(binary.data(), binary.size());
    // TL_FUZZ_REQUIRE evaluates its message only when the condition fails, so these dumps cost
    // nothing on a successful run.
    auto both = [&](const std::optional<tl::PlistValue>& back) {
        return "\nread:\n" + tl::plistToXML(value) + "read back:\n" + (back ? tl::plistToXML(*back) : "nothing");
    };
    TL_FUZZ_REQUIRE(target, fromBinary && samePlistValue(value, *fromBinary, false),
                    "value differs after the binary writer" + both(fromBinary));
    // This starts again from the original value, not from the binary result, so each writer is
    // judged alone.
    auto fromXML = tl::plistFromXML(tl::plistToXML(value));
    TL_FUZZ_REQUIRE(target, fromXML && samePlistValue(value, *fromXML, true),
                    "value differs after the XML writer" + both(fromXML));
}

// On a difference why receives the name of the first differing field in table order; when the
// records are equal it is left untouched.
bool sameRecord(const tl::TLPicLibRec& a, const tl::TLPicLibRec& b, std::string& why) {
    // An absent value equals only another absent one; when both are present the contents are
    // compared, not the pointers.
    auto sameData = [](const tl::DataRef& x, const tl::DataRef& y) { return x ? (y && *x == *y) : !y; };
    auto samePicture = [](const tl::PictureRef& x, const tl::PictureRef& y) {
        return x ? (y && samePixels(*x, *y, true)) : !y;
    };
    auto sameTime = [](const tl::TimePair& x, const tl::TimePair& y) { return x == y; };
    auto sameSize = [](tl::Size x, tl::Size y) { return sameNumber(x.width, y.width) && sameNumber(x.height, y.height); };
    auto sameRect = [&](tl::Rect x, tl::Rect y) {
        return sameNumber(x.origin.x, y.origin.x) && sameNumber(x.origin.y, y.origin.y) && sameSize(x.size, y.size);
    };
    // Each comparison is made while the table is filled, and the loop below only looks for the
    // first false entry. A new record field is covered only once it has a row here.
    struct Field {
        const char* name;
        bool same;
    } fields[] = {
        {"isDeleted", a.isDeleted() == b.isDeleted()},
        {"isFixed", a.isFixed() == b.isFixed()},
        {"timesUsed", a.timesUsed() == b.timesUsed()},
        {"libraryNumber", a.libraryNumber() == b.libraryNumber()},
        {"meanRGBColor", sameData(a.meanRGBColor(), b.meanRGBColor())},
        {"jpegData", sameData(a.jpegData(), b.jpegData())},
        {"scanData", sameData(a.scanData(), b.scanData())},
        {"thumbPic", samePicture(a.thumbPicField(), b.thumbPicField())},
        {"picName", a.picName() == b.picName()},
        {"largerImagePath", a.largerImagePath() == b.largerImagePath()},
        {"picSize", sameSize(a.picSize(), b.picSize())},
        {"picRect", sameRect(a.picRect(), b.picRect())},
        {"frameTime", sameTime(a.frameTime(), b.frameTime())},
        {"originalFrameTime", sameTime(a.originalFrameTime(), b.originalFrameTime())},
        {"clipDuration", sameTime(a.clipDuration(), b.clipDuration())},
    };
    for (const Field& f : fields) {
        if (!f.same) {
            why = f.name;
            return false;
        }
    }
    return true;
}

} // namespace tlfuzz
