// Strings that are not valid in their declared encoding: every reader holds them as valid Unicode,
// and what it accepted is written back in a form that reads back equal, in both property-list
// forms and in keyed archives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UnicodeText.h"
#include "platform/foundation/UserDefaults.h"
#include "support/HostileSupport.h"
#include "support/TestSupport.h"

using tl::Bytes;
using tl::PlistDict;
using tl::PlistValue;

namespace {

// The value read back from both written forms equals the value first read.
void expectBothFormsReadBackEqual(const PlistValue& value) {
    Bytes binary = tl::plistToBinary(value);
    auto fromBinary = tl::plistFromBinary(binary.data(), binary.size());
    ASSERT_TRUE(fromBinary);
    EXPECT_EQ(*fromBinary, value);
    auto fromXML = tl::plistFromXML(tl::plistToXML(value));
    ASSERT_TRUE(fromXML);
    EXPECT_EQ(*fromXML, value);
}

} // namespace

TEST(UnicodeText, ForeignBytesTakeTheDeclaredRule) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain/ascii.jpg", "plain/ascii.jpg"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},  // valid text is kept
        {"\xAFtiles/0.jpg", "\xC2\xAFtiles/0.jpg"},                        // Latin-1
        {"a\xFF" "b", "a\xC3\xBF" "b"},
        {"\xC3", "\xC3\x83"},                                             // cut sequence
        {"\xC0\xAF", "\xC3\x80\xC2\xAF"},                                 // overlong
        {"\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"},         // past U+10FFFF
        {"a\xED\xA0\x80" "b", "a\xEF\xBF\xBD" "b"},                        // surrogate spelled in UTF-8
        {std::string("a\0b", 3), "a\xEF\xBF\xBD" "b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tl::validUnicodeText(c.in), c.out) << c.in;
        EXPECT_TRUE(tl::isValidUnicodeText(c.out)) << c.in;
        EXPECT_EQ(tl::validUnicodeText(c.out), c.out) << c.in;
    }
}

TEST(HostileStrings, BinaryListStringsReadAsUnicodeAndReopenEqual) {
    // ASCII string with a byte of 0x80 or above, and UTF-16 with unpaired surrogates.
    struct Case {
        const char* name;
        std::string written, from, to, expected;
    } cases[] = {
        {"ascii high byte", "Xtiles/0.jpg", "Xtiles", "\xAFtiles", "\xC2\xAFtiles/0.jpg"},
        {"lone high surrogate", "\xC3\xA9" "ab", std::string("\x00\xE9", 2), std::string("\xD8\x00", 2), "\xEF\xBF\xBD" "ab"},
        {"lone low surrogate", "ab\xC3\xA9", std::string("\x00\xE9", 2), std::string("\xDC\x01", 2), "ab\xEF\xBF\xBD"},
        // An empty UTF-16 string, as an earlier writer made them: marker 0x60, no units.
        {"empty UTF-16", "\xC3\xA9", std::string("\x61\x00\xE9", 3), std::string("\x60\x00\xE9", 3), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tltest::expectSmallPeak([&] {
            Bytes file = tl::plistToBinary(PlistValue(PlistDict{{"pn", PlistValue(c.written)}}));
            tltest::patchBytes(file, c.from, c.to);
            auto read = tl::plistFromBinary(file.data(), file.size());
            ASSERT_TRUE(read);
            EXPECT_EQ(read->find("pn")->stringValue(), c.expected);
            expectBothFormsReadBackEqual(*read);
        });
    }
}

TEST(HostileStrings, EmptyStringsAreWrittenAsASCII) {
    // A dictionary, its key "pn" and the empty value: the value's marker is that of an empty ASCII
    // string (0x50), never the empty UTF-16 one (0x60) that older readers refuse.
    const Bytes file = tl::plistToBinary(PlistValue(PlistDict{{"pn", PlistValue(std::string())}}));
    const Bytes objects(file.begin() + 8, file.end() - 32);
    EXPECT_NE(std::find(objects.begin(), objects.end(), uint8_t(0x50)), objects.end());
    EXPECT_EQ(std::find(objects.begin(), objects.end(), uint8_t(0x60)), objects.end());
}

TEST(HostileStrings, XMLStringsAndKeysReadAsUnicodeAndReopenEqual) {
    struct Case {
        const char* name;
        std::string key, text, expectedKey, expectedText;
    } cases[] = {
        {"invalid UTF-8", "k", "a\xFF" "b", "k", "a\xC3\xBF" "b"},
        {"invalid key", "k\xE9y", "v", "k\xC3\xA9y", "v"},
        {"surrogate reference", "k", "a&#xD800;b", "k", "a\xEF\xBF\xBD" "b"},
        {"control characters", "k", "a\x01\r\nb\t", "k", "a\x01\r\nb\t"},
    };
    tltest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>" + c.key +
                                "</key><string>" + c.text + "</string></dict></plist>\n";
        tltest::expectSmallPeak([&] {
            auto read = tl::plistFromXML(xml);
            ASSERT_TRUE(read);
            ASSERT_TRUE(read->find(c.expectedKey));
            EXPECT_EQ(read->find(c.expectedKey)->stringValue(), c.expectedText);
            expectBothFormsReadBackEqual(*read);

            // The defaults store writes what it read, and reads that back equal.
            const std::string path = dir.file("defaults.plist");
            tltest::writeFile(path, Bytes(xml.begin(), xml.end()));
            {
                tl::UserDefaults defaults(path);
                EXPECT_EQ(defaults.stringForKey(c.expectedKey), c.expectedText);
                defaults.setInteger(1, "touched");
                ASSERT_TRUE(defaults.synchronize());
            }
            tl::UserDefaults reopened(path);
            EXPECT_EQ(reopened.stringForKey(c.expectedKey), c.expectedText);
        });
    }
}

TEST(HostileStrings, ArchivedStringsReopenEqual) {
    tltest::expectSmallPeak([&] {
        Bytes archive = tl::KeyedArchiver::archivedDataWithRootString(std::string("Xtiles/0.jpg"));
        tltest::patchBytes(archive, "Xtiles", "\xAFtiles");
        auto read = tl::KeyedUnarchiver::unarchiveStringWithData(archive.data(), archive.size());
        ASSERT_TRUE(read && *read);
        EXPECT_EQ(**read, "\xC2\xAFtiles/0.jpg");
        Bytes again = tl::KeyedArchiver::archivedDataWithRootString(*read);
        auto reread = tl::KeyedUnarchiver::unarchiveStringWithData(again.data(), again.size());
        ASSERT_TRUE(reread && *reread);
        EXPECT_EQ(**reread, **read);
    });
}

TEST(HostileStrings, WritersKeepHeldTextThatIsNotUnicode) {
    // Text from outside (a file name in another encoding) is written by the same rule, not dropped.
    const std::string held = "\xAFtiles/0.jpg";
    Bytes archive = tl::KeyedArchiver::archivedDataWithRootString(held);
    auto read = tl::KeyedUnarchiver::unarchiveStringWithData(archive.data(), archive.size());
    ASSERT_TRUE(read && *read);
    EXPECT_EQ(**read, tl::validUnicodeText(held));
    auto fromXML = tl::plistFromXML(tl::plistToXML(PlistValue(held)));
    ASSERT_TRUE(fromXML);
    EXPECT_EQ(fromXML->stringValue(), tl::validUnicodeText(held));
}
