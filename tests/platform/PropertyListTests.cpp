// Property-list values, their XML and binary forms, files, and damaged input.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>

#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "support/TestSupport.h"

namespace {

using tl::Bytes;
using tl::PlistArray;
using tl::PlistDict;
using tl::PlistValue;

// Builds a dictionary of fifteen entries chosen for what an encoder can lose: 1 << 40 needs more
// than 32 bits, the string holds characters that XML must escape plus a non-ASCII one, and empty
// text and data must survive as such. The date is the caller's, because the two forms keep
// different precision.
PlistValue sampleValue(double dateSeconds) {
    return PlistDict{
        {"bool", true},
        {"false", false},
        {"int", 42},
        {"negative", int64_t(-7)},
        {"wide", int64_t(1) << 40},
        {"min", std::numeric_limits<int64_t>::min()},
        {"real", 0.1},
        {"tiny", 1e-300},
        {"string", "a<&>\"'é"},
        {"empty", ""},
        {"data", Bytes{0, 1, 2, 254, 255}},
        {"nodata", Bytes{}},
        {"date", PlistValue::Date{dateSeconds}},
        {"array", PlistArray{1, "two", PlistArray{}, PlistDict{{"k", 3.5}}}},
        {"dict", PlistDict{{"nested", PlistDict{{"deeper", PlistArray{true}}}}}},
    };
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(PropertyList, AccessorsAnswerLenientlyAndSafely) {
    // Each row pairs a value with what its three conversions must answer. Reals truncate toward
    // zero (-2.75 gives -2, not -3) and clamp to the integer range, as 1e300 does. Text is read
    // from its leading number: " 42abc" skips the space, stops at the a and gives 42. Data and
    // arrays give false and 0.
    struct Case {
        const char* name;
        PlistValue value;
        bool b;
        int64_t i;
        double d;
    } cases[] = {
        {"none", PlistValue(), false, 0, 0},
        {"true", true, true, 1, 1},
        {"integer", 12, true, 12, 12},
        {"zero", 0, false, 0, 0},
        {"real", 2.75, true, 2, 2.75},
        {"negative real", -2.75, true, -2, -2.75},
        {"huge real", 1e300, true, std::numeric_limits<int64_t>::max(), 1e300},
        {"YES", "YES", true, 0, 0},
        {"true text", "true", true, 0, 0},
        {"NO", "NO", false, 0, 0},
        {"numeric text", " 42abc", true, 42, 42},
        {"signed text", "-0012.5", true, -12, -12.5},
        {"zero text", "000", false, 0, 0},
        {"overflowing text", "99999999999999999999", true, std::numeric_limits<int64_t>::max(), 1e20},
        {"data", Bytes{1}, false, 0, 0},
        {"array", PlistArray{1}, false, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.boolValue(), c.b) << c.name;
        EXPECT_EQ(c.value.integerValue(), c.i) << c.name;
        EXPECT_DOUBLE_EQ(c.value.doubleValue(), c.d) << c.name;
    }
    // A value holding nothing answers with the zero or empty value of the type asked for, and find
    // gives a null pointer, so a caller may read without testing the type first.
    PlistValue n;
    EXPECT_TRUE(n.isNone());
    EXPECT_EQ(n.stringValue(), "");
    EXPECT_TRUE(n.dataValue().empty());
    EXPECT_TRUE(n.arrayValue().empty());
    EXPECT_TRUE(n.dictValue().empty());
    EXPECT_EQ(n.dateValue().secondsSince2001, 0);
    EXPECT_EQ(n.find("x"), nullptr);
    PlistValue s = "text";
    EXPECT_EQ(s.stringValue(), "text");
    EXPECT_FALSE(s.isNumber());
    EXPECT_TRUE(PlistValue(true).isNumber());

    PlistValue v = sampleValue(0);
    ASSERT_NE(v.find("int"), nullptr);
    EXPECT_EQ(v.find("int")->integerValue(), 42);
    EXPECT_EQ(v.find("missing"), nullptr);
    // Equality takes in the stored type as well as the value; int and int64_t end up in the same
    // one. The round-trip tests lean on this: a reader that gave back 1 for true, or 1.0 for 1,
    // would fail them.
    EXPECT_EQ(PlistValue(1), PlistValue(int64_t(1)));
    EXPECT_FALSE(PlistValue(1) == PlistValue(1.0));
    EXPECT_FALSE(PlistValue(1) == PlistValue(true));
    EXPECT_FALSE(PlistValue(PlistArray{1}) == PlistValue(PlistArray{2}));
}

TEST(PropertyList, BothFormsRoundTripEveryType) {
    // XML dates keep whole seconds; the binary form keeps microseconds.
    PlistValue whole = sampleValue(-86400 * 365.0);
    std::string xml = tl::plistToXML(whole);
    EXPECT_NE(xml.find("<?xml"), std::string::npos);
    auto fromXml = tl::plistFromXML(xml);
    ASSERT_TRUE(fromXml);
    EXPECT_EQ(*fromXml, whole);

    // These fractions are exact in binary and whole numbers of microseconds (0.25 is 250000), so
    // plain equality can hold after the trip. -99.75 covers the time before the reference date.
    for (double seconds : {-99.75, 0.25, 700000000.5, 1.0}) {
        PlistValue v = sampleValue(seconds);
        Bytes bin = tl::plistToBinary(v);
        ASSERT_GE(bin.size(), 8u);
        EXPECT_EQ(std::string(bin.begin(), bin.begin() + 8), "bplist00");
        auto back = tl::plistFromBinary(bin.data(), bin.size());
        ASSERT_TRUE(back) << seconds;
        EXPECT_EQ(*back, v) << seconds;
        auto either = tl::plistFromBytes(bin.data(), bin.size());
        ASSERT_TRUE(either);
        EXPECT_EQ(*either, v);
    }
    auto either = tl::plistFromBytes(reinterpret_cast<const uint8_t*>(xml.data()), xml.size());
    ASSERT_TRUE(either);
    EXPECT_EQ(*either, whole);
}

TEST(PropertyList, XMLWithCommentsAndCDATAReads) {
    // The comment closes a dictionary that is not open yet, and the CDATA section holds what looks
    // like an opening tag. A reader that matched tags by plain text search would go wrong on both.
    const char* text = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<!-- a comment with </dict> in it -->
<dict>
	<key>a</key><string><![CDATA[<array>]]></string>
	<key>b</key><array/>
	<key>c</key><dict/>
</dict>
</plist>
)";
    auto v = tl::plistFromXML(text);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->find("a")->stringValue(), "<array>");
    EXPECT_TRUE(v->find("b")->isArray());
    EXPECT_TRUE(v->find("c")->isDict());
}

TEST(PropertyList, DamagedInputReadsAsNothing) {
    std::string xml = tl::plistToXML(sampleValue(0));
    Bytes bin = tl::plistToBinary(sampleValue(0));
    tl::LogCapture log;
    // Every cut of the binary form loses its trailer.
    for (size_t n = 0; n < bin.size(); ++n) EXPECT_FALSE(tl::plistFromBinary(bin.data(), n)) << n;
    // A cut of the XML form may still be a whole document (the closing tags are all that is
    // missing); it must then be the whole value.
    for (size_t n = 0; n < xml.size(); ++n) {
        auto v = tl::plistFromXML(xml.substr(0, n));
        if (v) {
            EXPECT_EQ(*v, sampleValue(0)) << n;
        }
    }
    std::mt19937 rng(7);
    for (int round = 0; round < 3000; ++round) {
        Bytes b = bin;
        std::string x = xml;
        // The bound is drawn again at each pass but lies between 1 and 4, so a round makes one to
        // four edits. The XML edits favour markup characters, to hit the structure. Results are
        // dropped, since damaged input may still be valid; what counts is that both readers
        // return.
        for (int e = 0; e < 1 + int(rng() % 4); ++e) {
            b[rng() % b.size()] = uint8_t(rng());
            x[rng() % x.size()] = "<>/!-[]ad\"x "[rng() % 12];
        }
        (void)tl::plistFromBinary(b.data(), b.size());
        (void)tl::plistFromXML(x);
    }
    EXPECT_FALSE(tl::plistFromBytes(nullptr, 0));
    EXPECT_FALSE(tl::plistFromXML("just text"));
    // At one line per refusal the binary cuts alone give bin.size() lines. The strict comparison
    // asks for at least one more from the reads that follow them.
    EXPECT_GT(log.count(), bin.size());
}

// Wraps one true in depth arrays, with between placed after each opening tag. Without closed the
// text stops right after the true, leaving the arrays and the plist element open.
std::string nestedXML(int depth, bool closed, const std::string& between = "") {
    std::string s = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (int i = 0; i < depth; ++i) s += "<array>" + between;
    s += "<true/>";
    if (closed)
        for (int i = 0; i < depth; ++i) s += "</array>";
    if (closed) s += "</plist>";
    return s;
}

// libplist recurses per level, so deep input must be refused before it gets there.
TEST(PropertyList, DeepNestingIsRefused) {
    EXPECT_TRUE(tl::plistFromXML(nestedXML(100, true)));
    tl::LogCapture log;
    EXPECT_FALSE(tl::plistFromXML(nestedXML(200000, true)));
    EXPECT_FALSE(tl::plistFromXML(nestedXML(200000, false)));
    // Closing tags hidden where no parser counts them must not lower the count.
    EXPECT_FALSE(tl::plistFromXML(nestedXML(200000, false, "<!-- </array> -->")));
    EXPECT_FALSE(tl::plistFromXML(nestedXML(200000, false, "<![CDATA[</array>]]>")));
    EXPECT_FALSE(tl::plistFromXML(nestedXML(200000, false, "<?x </array> ?>")));
    // The body is the 100-level text accepted at the start, so it is the prefix, with a closing
    // tag inside its brackets, that must get this one refused.
    EXPECT_FALSE(tl::plistFromXML("<!DOCTYPE x [ </array> ]>" + nestedXML(100, true)));
    EXPECT_FALSE(tl::plistFromXML(nestedXML(200000, false, "<x a=\"</array>\">")));

    // Binary: a chain of one-element arrays.
    const int depth = 200000;
    Bytes b{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<uint64_t> offsets;
    // Object i is the marker 0xA1, an array of one element, then a four-byte big-endian reference
    // to object i + 1. At five bytes each, object i starts at 8 + 5 * i: object 1 sits at 13 and
    // points to object 2.
    for (int i = 0; i < depth; ++i) {
        offsets.push_back(b.size());
        b.push_back(0xA1);
        for (int k = 3; k >= 0; --k) b.push_back(uint8_t(uint32_t(i + 1) >> (8 * k)));
    }
    offsets.push_back(b.size());
    b.push_back(0x09);
    uint64_t table = b.size();
    for (uint64_t o : offsets)
        for (int k = 3; k >= 0; --k) b.push_back(uint8_t(o >> (8 * k)));
    Bytes trailer(32, 0);
    // Offsets and references are both four bytes wide. Three big-endian eight-byte numbers follow:
    // the object count at 8 (here 200001), the top object at 16 and the offset table's position at
    // 24. Bytes 16 to 23 stay zero, which makes object 0, the outermost array, the top.
    trailer[6] = 4;
    trailer[7] = 4;
    for (int k = 0; k < 8; ++k) {
        trailer[size_t(8 + k)] = uint8_t(uint64_t(offsets.size()) >> (8 * (7 - k)));
        trailer[size_t(24 + k)] = uint8_t(table >> (8 * (7 - k)));
    }
    b.insert(b.end(), trailer.begin(), trailer.end());
    EXPECT_FALSE(tl::plistFromBinary(b.data(), b.size()));
    EXPECT_TRUE(log.contains("nested too deeply"));
}

TEST(PropertyList, FilesAreWrittenAtomicallyAndReadInEitherForm) {
    tltest::TempDir dir;
    std::string path = dir.file("settings.plist");
    PlistValue v = sampleValue(3600);
    ASSERT_TRUE(tl::writePlistFileXML(path, v));
    // rfind from position 0 can match only at the very start, so this is a starts-with test.
    EXPECT_EQ(readFile(path).rfind("<?xml", 0), 0u);
    auto back = tl::readPlistFile(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, v);

    Bytes bin = tl::plistToBinary(v);
    std::string binPath = dir.file("binary.plist");
    // Built from an iterator range, because the binary form contains zero bytes that would end a C
    // string.
    writeFile(binPath, std::string(bin.begin(), bin.end()));
    auto fromBin = tl::readPlistFile(binPath);
    ASSERT_TRUE(fromBin);
    EXPECT_EQ(*fromBin, v);

    // Replacing keeps nothing of the old file and leaves no temporary beside it.
    PlistValue smaller = PlistDict{{"only", 1}};
    ASSERT_TRUE(tl::writePlistFileXML(path, smaller));
    EXPECT_EQ(*tl::readPlistFile(path), smaller);
    size_t files = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 2u);
}

TEST(PropertyList, UnreadableAndUnwritablePathsAnswerNoWithALogLine) {
    tltest::TempDir dir;
    writeFile(dir.file("plain"), "x");
    writeFile(dir.file("damaged.plist"), "<?xml version=\"1.0\"?><plist><dict><key>a</key>");
    std::filesystem::create_directory(dir.file("folder"));
    struct Case {
        const char* name;
        std::string path;
    } reads[] = {
        {"missing", dir.file("missing.plist")},
        {"damaged", dir.file("damaged.plist")},
        {"folder", dir.file("folder")},
        {"not a plist", dir.file("plain")},
    };
    for (const auto& c : reads) {
        // A new capture per path, so that a line logged for one case can not satisfy the next.
        tl::LogCapture log;
        EXPECT_FALSE(tl::readPlistFile(c.path)) << c.name;
        EXPECT_GE(log.count(), 1u) << c.name;
    }
    Case writes[] = {
        {"missing folder", dir.file("no/such/folder/x.plist")},
        {"parent is a file", dir.file("plain") + "/x.plist"},
        {"target is a folder", dir.file("folder")},
    };
    for (const auto& c : writes) {
        tl::LogCapture log;
        EXPECT_FALSE(tl::writePlistFileXML(c.path, PlistDict{{"a", 1}})) << c.name;
        EXPECT_GE(log.count(), 1u) << c.name;
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("folder")));
    EXPECT_EQ(readFile(dir.file("plain")), "x");
    tl::LogCapture log;
    // A value holding nothing has to be refused without a file, even an empty one, appearing at
    // the path.
    EXPECT_FALSE(tl::writePlistFileXML(dir.file("none.plist"), PlistValue()));
    EXPECT_FALSE(std::filesystem::exists(dir.file("none.plist")));
}

} // namespace
