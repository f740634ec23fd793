#pragma once
// libplist trees shared by the property-list and keyed-archive code. Everything that hands foreign
// bytes to libplist goes through parseBinary / parseXML, which check the input first: libplist 2.2
// recurses once per nesting level (and frees a damaged tree recursively), so deep or cyclic input
// would overflow the stack inside the library.
#include <plist/plist.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/PropertyList.h"

namespace tl::plistnode {

// Nesting and size limits for any property list we read.
constexpr int kMaxDepth = 512;
constexpr uint64_t kMaxNodes = uint64_t(1) << 22;

struct Deleter {
    void operator()(void* node) const {
        if (node) plist_free(static_cast<plist_t>(node));
    }
};
using Ptr = std::unique_ptr<void, Deleter>;

// Structural checks of untrusted input; false with a reason.
// Places in a sound binary list that libplist misreads, mended in a copy of the same length.
struct BinaryMends {
    std::vector<size_t> loneSurrogates;  // UTF-16 units without their partner: become U+FFFD
    std::vector<size_t> emptyUtf16;      // markers of UTF-16 strings without units: become empty ASCII
    bool empty() const { return loneSurrogates.empty() && emptyUtf16.empty(); }
};
// mends, when given, receives those places. plain, when given, tells whether every object reached is
// a boolean, an integer of at most 8 bytes, data, an ASCII string, a UID of at most 4 bytes, an
// array or a dictionary.
bool checkBinary(const uint8_t* data, size_t size, std::string* why, BinaryMends* mends = nullptr,
                 bool* plain = nullptr);
bool checkXML(const char* text, size_t size, std::string* why);

// Checked parses: nullptr with a reason for damaged input.
Ptr parseBinary(const uint8_t* data, size_t size, std::string* why);
Ptr parseXML(const char* text, size_t size, std::string* why);

// Serialisation of a tree; empty for a null node.
Bytes toBinary(plist_t node);
std::string toXML(plist_t node);

// Conversion between trees and values. A none value has no node (nullptr); none members of arrays
// and dictionaries are left out. UIDs read as {"CF$UID": n}, as in the XML form.
Ptr fromValue(const PlistValue& value);
std::optional<PlistValue> toValue(plist_t node);

// A string node's text ("" for others), made valid Unicode (UnicodeText.h): what every reader holds.
std::string stringOf(plist_t node);
// String nodes and dictionary keys from held text, by the same rule, so that the binary writer
// (which drops text that is not UTF-8) and the XML writer keep every string.
plist_t newString(const std::string& text);
void setItem(plist_t dict, const std::string& key, plist_t item);

} // namespace tl::plistnode
