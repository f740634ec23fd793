/*
 * Turns property lists in XML or binary form into PlistValue trees and back, and gives typed
 * access to those values. On reading, the bytes pass checkBinary or checkXML, libplist builds a
 * node tree, and toValue copies that tree into a PlistValue that no longer depends on it. On
 * writing, fromValue builds a node tree and toBinary or toXML serialises it. Failures on the
 * reading side travel up as nullptr or nullopt with a reason, which the outer functions log. Dates
 * are adjusted in both directions so that they survive libplist's binary form; a per-thread
 * counter, set and reset by toValue, bounds that work while reading.
 */
#include "platform/foundation/PropertyList.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/foundation/AtomicFileWriter.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PlistNode.h"
#include "platform/foundation/UnicodeText.h"

namespace tl {

namespace {

// Files we read whole; settings and package descriptions are far smaller.
constexpr uint64_t kMaxPlistFileBytes = uint64_t(64) << 20;

// The getters return references, so a value of another kind needs something lasting to refer to;
// these constants serve all such calls.
const std::string kEmptyString;
const Bytes kEmptyBytes;
const PlistArray kEmptyArray;
const PlistDict kEmptyDict;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Converting an out-of-range double to an integer is undefined in C++, so the limits are tested
// first. The constant is 2^63 as a double; INT64_MAX itself has no exact double, hence >= and not
// >. NaN fails both comparisons and needs its own line.
int64_t saturatingInt64(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
    if (d <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
    return int64_t(d);
}

// Leading integer of a string, as the desktop's string-to-integer reading does: whitespace, an
// optional sign, digits; saturates instead of overflowing.
int64_t parseLeadingInteger(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && isSpace(s[i])) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    uint64_t v = 0;
    // The negative range reaches one further: the magnitude may be 9223372036854775808 after a
    // minus sign, but 9223372036854775807 without one.
    const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                    : uint64_t(std::numeric_limits<int64_t>::max());
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        unsigned digit = unsigned(s[i] - '0');
        // Asks whether v * 10 + digit would pass the limit without computing it. With the positive
        // limit and v = 922337203685477580, digit 7 gives a bound of 922337203685477580 and is
        // accepted, while digit 8 gives 922337203685477579 and saturates.
        if (v > (limit - digit) / 10) {
            v = limit;
            break;
        }
        v = v * 10 + digit;
    }
    // A magnitude of 2^63 has no positive int64_t to negate, so the minimum is returned directly.
    if (negative) return v == limit ? std::numeric_limits<int64_t>::min() : -int64_t(v);
    return int64_t(v);
}

// std::from_chars skips no whitespace and takes no leading plus sign, so both are passed over by
// hand. It ignores the locale and stops at the first character that does not fit: "2.5x" reads as
// 2.5. No number at all, or one out of range such as "1e999", gives 0.
double parseLeadingDouble(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && isSpace(s[i])) ++i;
    if (i < s.size() && s[i] == '+') ++i;
    double v = 0;
    auto r = std::from_chars(s.data() + i, s.data() + s.size(), v);
    return r.ec == std::errc() ? v : 0.0;
}

// "YES", "true", "1": the first significant character after blanks, a sign and leading zeros.
bool parseBool(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && isSpace(s[i])) ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    while (i < s.size() && s[i] == '0') ++i;
    // Nothing is left for an empty string, a lone sign or "000"; these are false. "0012" stops at
    // '1' and is true, "0.5" stops at '.' and is false.
    if (i >= s.size()) return false;
    char c = s[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

} // namespace

bool PlistValue::boolValue() const {
    if (auto* b = std::get_if<bool>(&v_)) return *b;
    if (auto* i = std::get_if<int64_t>(&v_)) return *i != 0;
    if (auto* d = std::get_if<double>(&v_)) return *d != 0;
    if (auto* s = std::get_if<std::string>(&v_)) return parseBool(*s);
    return false;
}

// A string is read as an integer and not by way of a double, so "2.9" gives 2 and large whole
// numbers keep all their digits.
int64_t PlistValue::integerValue() const {
    if (auto* b = std::get_if<bool>(&v_)) return *b ? 1 : 0;
    if (auto* i = std::get_if<int64_t>(&v_)) return *i;
    if (auto* d = std::get_if<double>(&v_)) return saturatingInt64(*d);
    if (auto* s = std::get_if<std::string>(&v_)) return parseLeadingInteger(*s);
    return 0;
}

double PlistValue::doubleValue() const {
    if (auto* b = std::get_if<bool>(&v_)) return *b ? 1.0 : 0.0;
    if (auto* i = std::get_if<int64_t>(&v_)) return double(*i);
    if (auto* d = std::get_if<double>(&v_)) return *d;
    if (auto* s = std::get_if<std::string>(&v_)) return parseLeadingDouble(*s);
    return 0.0;
}

const std::string& PlistValue::stringValue() const {
    if (auto* s = std::get_if<std::string>(&v_)) return *s;
    return kEmptyString;
}

const Bytes& PlistValue::dataValue() const {
    if (auto* b = std::get_if<Bytes>(&v_)) return *b;
    return kEmptyBytes;
}

// The reference points into the shared array and lasts as long as that array does. The pointer is
// followed without a null test, so a value of array kind must hold one.
const PlistArray& PlistValue::arrayValue() const {
    if (auto* a = std::get_if<std::shared_ptr<PlistArray>>(&v_)) return **a;
    return kEmptyArray;
}

const PlistDict& PlistValue::dictValue() const {
    if (auto* d = std::get_if<std::shared_ptr<PlistDict>>(&v_)) return **d;
    return kEmptyDict;
}

PlistValue::Date PlistValue::dateValue() const {
    if (auto* d = std::get_if<Date>(&v_)) return *d;
    return {};
}

// nullptr means either that this is no dictionary or that the key is missing. Otherwise the
// pointer leads into the dictionary itself and ends with that entry.
const PlistValue* PlistValue::find(const std::string& key) const {
    auto* d = std::get_if<std::shared_ptr<PlistDict>>(&v_);
    if (!d) return nullptr;
    auto it = (*d)->find(key);
    return it == (*d)->end() ? nullptr : &it->second;
}

// Values of different kinds are unequal even when their numbers agree: integer 1 differs from real
// 1.0 and from true. Arrays and dictionaries are compared by content, because comparing the
// variants would compare the shared pointers' addresses.
bool PlistValue::operator==(const PlistValue& other) const {
    if (v_.index() != other.v_.index()) return false;
    if (isArray()) return arrayValue() == other.arrayValue();
    if (isDict()) return dictValue() == other.dictValue();
    return v_ == other.v_;
}

// ---------------------------------------------------------------------------------------------
// Checks of untrusted input before libplist sees it.

namespace plistnode {

namespace {

// Big-endian, for n up to 8: the bytes 01 02 give 0x0102, which is 258. With more bytes the first
// ones would be shifted out.
uint64_t readBE(const uint8_t* p, unsigned n) {
    uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// Answers false so that a check can store its reason and leave in one return statement. The reason
// is optional.
bool reject(std::string* why, const char* reason) {
    if (why) *why = reason;
    return false;
}

// Any sum above the cap becomes cap + 1, so callers test for "> cap" and the addition never wraps.
// With cap 10, 7 + 5 finds 5 > 10 - 7 and gives 11.
uint64_t saturatingAdd(uint64_t a, uint64_t b, uint64_t cap) { return (a > cap || b > cap - a) ? cap + 1 : a + b; }

// One object of a binary property list, as its marker describes it.
struct BinObject {
    // Scalar stands for everything that has no references and is not a string, data included.
    // Strings are told apart because dictionary keys must be strings.
    enum Kind { Scalar, String, Array, Dict } kind = Scalar;
    uint64_t refs = 0;       // where the references start (containers)
    uint64_t count = 0;      // entries (containers)
    uint64_t payload = 0;    // bytes libplist allocates for its value
};

} // namespace

// After the header and trailer, walks the objects reachable from the top one depth first, with its
// own stack in place of recursion. Objects that nothing refers to are not examined. Both mends and
// plain are filled along the way, so they are complete only when the result is true.
bool checkBinary(const uint8_t* d, size_t n, std::string* why, BinaryMends* mends, bool* plain) {
    constexpr size_t kHeader = 8, kTrailer = 32;
    if (plain) *plain = true;
    // The smallest list has 42 bytes: 8 of header, one object of 1 byte, one table entry of 1 byte
    // and 32 of trailer. The subtractions of kTrailer from n below rely on this.
    if (n < kHeader + 1 + 1 + kTrailer) return reject(why, "too short for a binary property list");
    if (std::memcmp(d, "bplist00", kHeader) != 0) return reject(why, "not a bplist00 property list");
    const uint8_t* t = d + n - kTrailer;
    const unsigned offSize = t[6], refSize = t[7];
    const uint64_t numObjects = readBE(t + 8, 8), top = readBE(t + 16, 8), tableOffset = readBE(t + 24, 8);
    if (offSize < 1 || offSize > 8 || refSize < 1 || refSize > 8) return reject(why, "bad offset or reference size");
    if (numObjects == 0 || numObjects > kMaxNodes) return reject(why, "bad object count");
    if (top >= numObjects) return reject(why, "top object out of range");
    // The table starts after at least one object byte and not beyond the trailer, which also keeps
    // the subtraction in the next check from wrapping.
    if (tableOffset < kHeader + 1 || tableOffset > n - kTrailer) return reject(why, "offset table out of range");
    // Divides instead of multiplying, so a huge object count can not overflow. In a 42-byte list
    // with its table at 9 and 1-byte offsets, (42 - 32 - 9) / 1 leaves room for exactly one
    // object.
    if (numObjects > (n - kTrailer - tableOffset) / offSize) return reject(why, "offset table does not fit");
    const uint64_t end = tableOffset;  // objects lie in [8, end)

    // index must be below numObjects; the check that the table fits covers no more than that.
    auto offsetOf = [&](uint64_t index) { return readBE(d + tableOffset + index * offSize, offSize); };

    // Reads the marker of an object; false for anything libplist must not be given.
    auto describe = [&](uint64_t index, BinObject& obj) -> bool {
        uint64_t o = offsetOf(index);
        // Objects may not start in the header, the offset table or the trailer. From here on o <
        // end holds, so end - o - 1 can not wrap.
        if (o < kHeader || o >= end) return false;
        const uint8_t marker = d[o], hi = marker >> 4, lo = marker & 15;
        // UIDs of 8 bytes are left out: libplist may hold a UID to 32 bits.
        if (plain && !(hi == 0x0 || (hi == 0x1 && lo <= 3) || hi == 0x4 || hi == 0x5 || (hi == 0x8 && lo < 7) ||
                       hi == 0xA || hi == 0xD))
            *plain = false;
        auto fixed = [&](uint64_t bytes) { return bytes <= end - o - 1; };
        // Reads the element count after a marker and finds where the elements start. Low bits
        // below 15 are the count itself; 15 says that an integer object with the count follows.
        // The bytes 5F 10 14 at o give k = 1, count 20 and start o + 3.
        auto counted = [&](uint64_t elementSize, uint64_t& count, uint64_t& start) -> bool {
            uint64_t p = o + 1;
            if (lo < 15) {
                count = lo;
            } else {
                if (p >= end) return false;
                const uint8_t m = d[p];
                // The count has to be an integer of 1, 2, 4 or 8 bytes, the widths that readBE can
                // return whole.
                if ((m >> 4) != 1 || (m & 15) > 3) return false;
                const unsigned k = 1u << (m & 15);
                if (k > end - p - 1) return false;
                count = readBE(d + p + 1, k);
                p += 1 + k;
            }
            start = p;
            // Dividing the room that is left keeps a count near 2^64 from overflowing, as count *
            // elementSize would.
            return count <= (end - p) / elementSize;
        };
        obj = BinObject{};
        uint64_t start = 0, count = 0;
        switch (hi) {
        case 0x0: return marker == 0x08 || marker == 0x09;  // booleans (no null or fill)
        case 0x1: return lo <= 4 && fixed(uint64_t(1) << lo);
        case 0x2: return (lo == 2 || lo == 3) && fixed(uint64_t(1) << lo);
        case 0x3: return lo == 3 && fixed(8);
        case 0x4:
            if (!counted(1, count, start)) return false;
            obj.payload = count;
            return true;
        // Strings with a NUL inside make libplist's getters assert; no sound file has them.
        case 0x5:
            if (!counted(1, count, start)) return false;
            if (std::memchr(d + start, 0, count)) return false;
            obj.kind = BinObject::String;
            // One byte more than the text, for the terminating NUL.
            obj.payload = count + 1;
            return true;
        case 0x6:
            if (!counted(2, count, start)) return false;
            // libplist refuses a UTF-16 string of no units, which earlier writers made.
            if (count == 0 && mends) mends->emptyUtf16.push_back(size_t(o));
            for (uint64_t k = 0; k < count; ++k) {
                const unsigned u = unsigned(readBE(d + start + 2 * k, 2));
                if (u == 0) return false;
                // libplist turns a string with an unpaired surrogate into "": note it for mending.
                const bool high = u >= 0xD800 && u <= 0xDBFF, low = u >= 0xDC00 && u <= 0xDFFF;
                const unsigned next = k + 1 < count ? unsigned(readBE(d + start + 2 * k + 2, 2)) : 0;
                // A high unit followed by a low one is a sound pair, and the extra step passes
                // over its second half, which would otherwise be noted as lone. D83D DE00 notes
                // nothing; D83D 0041 notes the first unit, and 0041 is then looked at by itself.
                if (high && next >= 0xDC00 && next <= 0xDFFF) {
                    ++k;
                } else if ((high || low) && mends) {
                    mends->loneSurrogates.push_back(size_t(start + 2 * k));
                }
            }
            obj.kind = BinObject::String;
            obj.payload = 4 * (count + 1);  // libplist's UTF-8 buffer
            return true;
        case 0x8: {
            const unsigned k = lo + 1u;
            // The low bits hold the UID's length less one, so 0x80 has 1 byte and 0x83 has 4.
            // Lengths such as 3 are refused.
            return (k == 1 || k == 2 || k == 4 || k == 8) && fixed(k);
        }
        case 0xA:
            if (!counted(refSize, count, start)) return false;
            obj.kind = BinObject::Array;
            obj.refs = start;
            obj.count = count;
            return true;
        case 0xD:
            // A dictionary stores count key references and then count value references, so each
            // entry takes two. The walk below tells keys from values by this order.
            if (!counted(2ull * refSize, count, start)) return false;
            obj.kind = BinObject::Dict;
            obj.refs = start;
            obj.count = count;
            return true;
        default: return false;
        }
    };

    // libplist expands shared objects into copies, so bound the expanded tree, not just the file.
    const uint64_t maxBytes = 16 * uint64_t(n) + (uint64_t(1) << 20);
    // Open marks the objects on the stack, that is, the one at hand and its ancestors; meeting one
    // again is a cycle. Done objects have their totals in nodes and bytes.
    enum : uint8_t { Unseen, Open, Done };
    std::vector<uint8_t> state(numObjects, Unseen);
    // Expanded totals of finished objects, so that a shared object is walked once but counted at
    // each use. In a chain of arrays that each hold the next one twice, above a single boolean,
    // the totals run 1, 3, 7, 15: level 21 has 4194303 nodes and passes, level 22 is refused.
    std::vector<uint64_t> nodes(numObjects, 0), bytes(numObjects, 0);

    struct Frame {
        uint64_t index;
        BinObject obj;
        uint64_t next = 0;   // next reference to visit
        uint64_t nodes = 1;  // expanded size so far
        uint64_t bytes = 0;
    };
    std::vector<Frame> stack;
    // Pushes an object that has not been seen before. The top object takes the first place, so 512
    // levels pass and the 513th is refused.
    auto open = [&](uint64_t index) -> bool {
        if (stack.size() >= size_t(kMaxDepth)) return reject(why, "nested too deeply");
        Frame f{index, {}};
        if (!describe(index, f.obj)) return reject(why, "damaged object");
        f.bytes = f.obj.payload;
        state[index] = Open;
        stack.push_back(f);
        return true;
    };
    if (!open(top)) return false;
    while (!stack.empty()) {
        Frame& f = stack.back();
        // Number of references to visit: keys and values for a dictionary, elements for an array,
        // none for the rest, which close on their first turn.
        const uint64_t total = f.obj.kind == BinObject::Dict ? 2 * f.obj.count : f.obj.kind == BinObject::Array ? f.obj.count : 0;
        if (f.next < total) {
            // Advanced before the child is opened, so that the child, when it closes, finds its
            // own position at next - 1.
            const uint64_t at = f.next++;
            const uint64_t child = readBE(d + f.obj.refs + at * refSize, refSize);
            // Must come before child is used as an index into state, nodes and bytes.
            if (child >= numObjects) return reject(why, "reference out of range");
            const bool isKey = f.obj.kind == BinObject::Dict && at < f.obj.count;
            if (state[child] == Open) return reject(why, "reference cycle");
            if (state[child] == Unseen) {
                if (!open(child)) return false;
                continue;  // f may have moved; the child's result is added when it closes
            }
            if (isKey) {
                // Kinds of finished objects are not kept, so a shared key is described again. That
                // succeeded when it was opened. It may note the same mends twice, which does no
                // harm, as parseBinary then writes the same bytes again.
                BinObject key;
                describe(child, key);
                if (key.kind != BinObject::String) return reject(why, "dictionary key is not a string");
            }
            f.nodes = saturatingAdd(f.nodes, nodes[child], kMaxNodes);
            f.bytes = saturatingAdd(f.bytes, bytes[child], maxBytes);
            if (f.nodes > kMaxNodes || f.bytes > maxBytes) return reject(why, "expands too much");
            continue;
        }
        // All children visited: close this object and add it to its parent.
        const Frame done = f;
        stack.pop_back();
        state[done.index] = Done;
        nodes[done.index] = done.nodes;
        bytes[done.index] = done.bytes;
        if (!stack.empty()) {
            Frame& parent = stack.back();
            const uint64_t at = parent.next - 1;
            // A key seen for the first time is judged here, when it closes; one that was already
            // finished is judged in the branch above.
            if (parent.obj.kind == BinObject::Dict && at < parent.obj.count && done.obj.kind != BinObject::String)
                return reject(why, "dictionary key is not a string");
            parent.nodes = saturatingAdd(parent.nodes, done.nodes, kMaxNodes);
            parent.bytes = saturatingAdd(parent.bytes, done.bytes, maxBytes);
            if (parent.nodes > kMaxNodes || parent.bytes > maxBytes) return reject(why, "expands too much");
        }
    }
    return true;
}

namespace {

// The length is tested first, so the comparison never reads past n, even when the prefix would run
// over the end.
bool startsWith(const char* s, size_t n, size_t i, const char* prefix) {
    size_t k = std::strlen(prefix);
    return i + k <= n && std::memcmp(s + i, prefix, k) == 0;
}

size_t findFrom(const char* s, size_t n, size_t i, const char* needle) {
    size_t k = std::strlen(needle);
    for (; i + k <= n; ++i)
        if (std::memcmp(s + i, needle, k) == 0) return i;
    return std::string::npos;
}

} // namespace

// An upper bound of the nesting depth libplist would build: every "<array" or "<dict" anywhere
// counts as an opening (even in comments), a closing counts only as a real tag, so odd input can
// only make the bound larger. Constructs that different parsers might delimit differently
// (internal DTD subsets, '<' inside a tag, unbalanced quotes) are refused.
bool checkXML(const char* s, size_t n, std::string* why) {
    if (std::memchr(s, 0, n)) return reject(why, "NUL character in XML");
    int64_t depth = 0;
    uint64_t tags = 0;
    auto opensIn = [&](size_t a, size_t b) {
        for (size_t k = a; k < b; ++k)
            if (s[k] == '<' && (startsWith(s, n, k + 1, "array") || startsWith(s, n, k + 1, "dict"))) ++depth;
    };
    auto tooDeep = [&] { return depth > kMaxDepth; };
    size_t i = 0;
    while (i < n) {
        if (s[i] != '<') {
            ++i;
            continue;
        }
        // Allows an opening and a closing tag for each permitted node and 64 more for prologue and
        // the like. Comments, CDATA sections and declarations count too.
        if (++tags > 2 * kMaxNodes + 64) return reject(why, "too many elements");
        const char* close = nullptr;
        size_t skip = 0;
        if (startsWith(s, n, i, "<!--")) close = "-->", skip = 4;
        else if (startsWith(s, n, i, "<![CDATA[")) close = "]]>", skip = 9;
        else if (startsWith(s, n, i, "<?")) close = "?>", skip = 2;
        if (close) {
            size_t e = findFrom(s, n, i + skip, close);
            if (e == std::string::npos) return reject(why, "unterminated markup");
            // Openings inside comments and the like are never taken back: a comment with "<dict>"
            // in it keeps the bound one higher up to the end of the text.
            opensIn(i + skip, e);
            if (tooDeep()) return reject(why, "nested too deeply");
            i = e + std::strlen(close);
            continue;
        }
        // A tag, or a declaration such as the DOCTYPE line: up to the first '>'.
        size_t e = i + 1;
        int doubleQuotes = 0, singleQuotes = 0;
        bool hasBracket = false;
        for (; e < n && s[e] != '>'; ++e) {
            if (s[e] == '<') return reject(why, "'<' inside a tag");
            if (s[e] == '"') ++doubleQuotes;
            if (s[e] == '\'') ++singleQuotes;
            if (s[e] == '[') hasBracket = true;
        }
        if (e >= n) return reject(why, "unterminated tag");
        if ((doubleQuotes & 1) || (singleQuotes & 1)) return reject(why, "unbalanced quotes in a tag");
        // In range even for "<>", because the loop above ended on a '>' at e, and e is at least i
        // + 1.
        const bool declaration = s[i + 1] == '!';
        if (declaration && hasBracket) return reject(why, "internal DTD subsets are not supported");
        if (!declaration) {
            const bool quoted = doubleQuotes || singleQuotes;
            if (startsWith(s, n, i + 1, "array") || startsWith(s, n, i + 1, "dict")) {
                // "<array/>" adds no level. With any quote in the tag the slash is not trusted to
                // end it, so the tag counts as an opening and the bound can only be too high.
                const bool selfClosing = !quoted && s[e - 1] == '/';
                if (!selfClosing) ++depth;
            } else if (startsWith(s, n, i + 1, "/array") || startsWith(s, n, i + 1, "/dict")) {
                // Position just after the name: "/array" has 6 characters and "/dict" 5, told
                // apart by the letter after the slash. For "</array>" at i = 0 this is 7, which
                // equals e, so the level closes; "</arrays>" has an 's' there and closes nothing.
                // Openings are matched by prefix alone, so "<arrays>" does count.
                const size_t nameEnd = i + 1 + (s[i + 2] == 'a' ? 6 : 5);
                if (nameEnd == e || isSpace(s[nameEnd])) --depth;
            }
        }
        if (tooDeep()) return reject(why, "nested too deeply");
        i = e + 1;
    }
    return true;
}

Ptr parseBinary(const uint8_t* data, size_t size, std::string* why) {
    // libplist takes a 32-bit length; a larger size would be cut short by the cast and only part
    // of the input parsed.
    if (size > std::numeric_limits<uint32_t>::max()) {
        reject(why, "too large");
        return nullptr;
    }
    BinaryMends mends;
    if (!checkBinary(data, size, why, &mends)) return nullptr;
    plist_t node = nullptr;
    // Most lists need no mending and are parsed in place, without a copy.
    if (mends.empty()) {
        plist_from_bin(reinterpret_cast<const char*>(data), uint32_t(size), &node);
    } else {
        // Each unpaired surrogate becomes U+FFFD, each empty UTF-16 string an empty ASCII one, in a
        // copy: same length, so every offset holds.
        Bytes mended(data, data + size);
        for (size_t at : mends.loneSurrogates) mended[at] = 0xFF, mended[at + 1] = 0xFD;
        // 0x50 is the marker of an ASCII string of length 0. If the old marker was followed by a
        // separate zero count, those bytes stay behind, where no offset leads to them.
        for (size_t at : mends.emptyUtf16) mended[at] = 0x50;
        plist_from_bin(reinterpret_cast<const char*>(mended.data()), uint32_t(size), &node);
    }
    if (!node) reject(why, "not readable as a binary property list");
    return Ptr(node);
}

Ptr parseXML(const char* text, size_t size, std::string* why) {
    if (size > std::numeric_limits<uint32_t>::max()) {
        reject(why, "too large");
        return nullptr;
    }
    // Has to come before libplist is called: the depth bound is what keeps its recursion within
    // the stack.
    if (!checkXML(text, size, why)) return nullptr;
    // libplist may look one past the end; give it a terminated copy.
    std::string copy(text, size);
    plist_t node = nullptr;
    plist_from_xml(copy.c_str(), uint32_t(size), &node);
    if (!node) reject(why, "not readable as an XML property list");
    return Ptr(node);
}

Bytes toBinary(plist_t node) {
    if (!node) return {};
    char* buf = nullptr;
    uint32_t len = 0;
    plist_to_bin(node, &buf, &len);
    Bytes out;
    if (buf) {
        out.assign(reinterpret_cast<uint8_t*>(buf), reinterpret_cast<uint8_t*>(buf) + len);
        // The buffer belongs to libplist's allocator, so it goes back through the library once its
        // bytes are copied.
        plist_to_bin_free(buf);
    }
    return out;
}

std::string toXML(plist_t node) {
    if (!node) return {};
    char* buf = nullptr;
    uint32_t len = 0;
    plist_to_xml(node, &buf, &len);
    std::string out;
    if (buf) {
        out.assign(buf, len);
        plist_to_xml_free(buf);
    }
    return out;
}

std::string stringOf(plist_t node) {
    if (!node || plist_get_node_type(node) != PLIST_STRING) return {};
    uint64_t len = 0;
    // Points into the node's own storage; the returned string is a copy and may outlive the node.
    const char* p = plist_get_string_ptr(node, &len);
    return p ? validUnicodeText(std::string_view(p, size_t(len))) : std::string();
}

plist_t newString(const std::string& text) { return plist_new_string(validUnicodeText(text).c_str()); }

// The dictionary takes over item, so the caller must not free it afterwards. A key already present
// gets the new item.
void setItem(plist_t dict, const std::string& key, plist_t item) {
    plist_dict_set_item(dict, validUnicodeText(key).c_str(), item);
}

namespace {

// Joins the two parts by giving the fraction the sign of the seconds: -1 and 500000 make -1.5.
double dateOf(plist_t node) {
    int32_t sec = 0, usec = 0;
    plist_get_date_val(node, &sec, &usec);
    // libplist truncates toward zero and reports the fraction's magnitude.
    return double(sec) + (sec < 0 ? -1.0 : 1.0) * double(usec) / 1e6;
}

// Settling dates costs a small serialisation per try; a file full of odd dates gets no more than
// this many tries per read, and its later dates are taken as libplist gives them. Writers (of
// values the program holds) are not limited: -1.
constexpr int kDateTriesPerRead = 4096;
// Negative means no limit, 0 means used up. One counter per thread, so reads running at the same
// time do not spend each other's tries.
thread_local int gDateTriesLeft = -1;

// The value a date node reads back as after libplist has written it in binary form.
std::optional<double> binaryReadBack(plist_t node) {
    // No answer once the tries are used up; both callers then keep the value or node they have.
    if (gDateTriesLeft == 0) return std::nullopt;
    if (gDateTriesLeft > 0) --gDateTriesLeft;
    Bytes bin = toBinary(node);
    plist_t back = nullptr;
    if (!bin.empty()) plist_from_bin(reinterpret_cast<const char*>(bin.data()), uint32_t(bin.size()), &back);
    if (!back) return std::nullopt;
    std::optional<double> v;
    if (plist_get_node_type(back) == PLIST_DATE) v = dateOf(back);
    plist_free(back);
    return v;
}

// The date node of a value. libplist keeps seconds and microseconds, but its binary form does
// not give every pair back (the fraction comes back truncated, or on a coarser grid): when the
// plain pair would read back changed, the nearest pair that reads back as the value is taken.
plist_t newDate(double s) {
    // NaN and infinities have no date and become 0. The clamp keeps the seconds within int32_t,
    // since converting a larger double would be undefined.
    if (!std::isfinite(s)) s = 0;
    s = std::clamp(s, double(std::numeric_limits<int32_t>::min()), double(std::numeric_limits<int32_t>::max()));
    // Rounding down leaves a fraction that is never negative, also before the epoch: -1.5 becomes
    // -2 seconds and 500000 microseconds.
    double whole = std::floor(s);
    int64_t usec = std::llround((s - whole) * 1e6);
    // Rounding can fill the second: 4.9999999 gives 4 and 1000000, which is carried over to 5 and
    // 0.
    if (usec >= 1000000) {
        whole += 1;
        usec -= 1000000;
    }
    const int32_t sec = int32_t(std::min(whole, double(std::numeric_limits<int32_t>::max())));
    plist_t plain = plist_new_date(sec, int32_t(usec));
    auto back = binaryReadBack(plain);
    if (usec > 0 && back && *back != s) {
        // Works outwards from the plain fraction, so the first match is also the nearest. At most
        // 32 pairs are tried; if none reads back as s, the plain one stands.
        for (int64_t step = 1; step <= 16; ++step) {
            for (int64_t u : {usec + step, usec - step}) {
                if (u <= 0 || u > 999999) continue;
                Ptr other(plist_new_date(sec, int32_t(u)));
                if (auto b = binaryReadBack(static_cast<plist_t>(other.get())); b && *b == s) {
                    plist_free(plain);
                    // The caller owns the node from here on; every other candidate is freed by its
                    // Ptr.
                    return static_cast<plist_t>(other.release());
                }
            }
        }
    }
    return plain;
}

// A date read is settled on a value that our writing reads back as, so that what a reader
// accepted is written back equal.
double settledDate(double v) {
    // Writes and reads the date back until it no longer changes. The round limit ends the loop for
    // a value that keeps moving, and the last one reached is then used.
    for (int i = 0; i < 8; ++i) {
        Ptr node(newDate(v));
        auto again = binaryReadBack(static_cast<plist_t>(node.get()));
        if (!again || *again == v) return v;
        v = *again;
    }
    return v;
}

} // namespace

// Each visitor call returns a raw node that its caller must take over: the outermost goes into the
// Ptr returned here, and children are released into their container. Containers call fromValue
// again, so the recursion is as deep as the value.
Ptr fromValue(const PlistValue& value) {
    struct Visitor {
        plist_t operator()(std::monostate) const { return nullptr; }
        plist_t operator()(bool b) const { return plist_new_bool(b ? 1 : 0); }
        // A negative number travels as its two's complement: -1 is stored as 2^64 - 1, and
        // toValueAt's cast turns it back into -1.
        plist_t operator()(int64_t i) const { return plist_new_uint(uint64_t(i)); }
        plist_t operator()(double d) const { return plist_new_real(d); }
        plist_t operator()(const std::string& s) const { return newString(s); }
        plist_t operator()(const Bytes& b) const {
            // An empty vector's data() may be null, so libplist gets a valid pointer with length 0
            // instead.
            return plist_new_data(b.empty() ? "" : reinterpret_cast<const char*>(b.data()), b.size());
        }
        plist_t operator()(const PlistValue::Date& date) const { return newDate(date.secondsSince2001); }
        plist_t operator()(const std::shared_ptr<PlistArray>& a) const {
            plist_t node = plist_new_array();
            for (const auto& item : *a)
                if (auto child = fromValue(item)) plist_array_append_item(node, static_cast<plist_t>(child.release()));
            return node;
        }
        plist_t operator()(const std::shared_ptr<PlistDict>& d) const {
            plist_t node = plist_new_dict();
            for (const auto& [key, item] : *d)
                if (auto child = fromValue(item)) setItem(node, key, static_cast<plist_t>(child.release()));
            return node;
        }
    };
    return Ptr(std::visit(Visitor{}, value.storage()));
}

namespace {

// Copies a node and what lies below it. One child that can not be converted makes the whole result
// nullopt, so a reader never gets a list with parts silently left out.
std::optional<PlistValue> toValueAt(plist_t node, int depth) {
    if (!node || depth > kMaxDepth) return std::nullopt;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return PlistValue(b != 0);
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        return PlistValue(int64_t(v));
    }
    case PLIST_REAL: {
        double v = 0;
        plist_get_real_val(node, &v);
        return PlistValue(v);
    }
    case PLIST_STRING: return PlistValue(stringOf(node));
    case PLIST_DATA: {
        uint64_t len = 0;
        const char* p = plist_get_data_ptr(node, &len);
        return PlistValue(p ? Bytes(reinterpret_cast<const uint8_t*>(p), reinterpret_cast<const uint8_t*>(p) + len) : Bytes());
    }
    case PLIST_DATE: return PlistValue(PlistValue::Date{settledDate(dateOf(node))});
    case PLIST_UID: {
        uint64_t v = 0;
        plist_get_uid_val(node, &v);
        return PlistValue(PlistDict{{"CF$UID", PlistValue(int64_t(v))}});
    }
    case PLIST_ARRAY: {
        PlistArray out;
        plist_array_iter it = nullptr;
        plist_array_new_iter(node, &it);
        bool ok = true;
        // The end of the array shows as a null item. On a failed child the loop is left by break,
        // not by return, so that the iterator is still freed.
        for (plist_t item = nullptr;;) {
            plist_array_next_item(node, it, &item);
            if (!item) break;
            auto v = toValueAt(item, depth + 1);
            if (!v) {
                ok = false;
                break;
            }
            out.push_back(std::move(*v));
        }
        std::free(it);
        if (!ok) return std::nullopt;
        return PlistValue(std::move(out));
    }
    case PLIST_DICT: {
        PlistDict out;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        bool ok = true;
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, it, &key, &item);
            if (!item) {
                std::free(key);
                break;
            }
            auto v = toValueAt(item, depth + 1);
            // Two keys that differ only in damaged text can become the same here; the later one
            // then replaces the earlier.
            if (v && key) out[validUnicodeText(key)] = std::move(*v);
            // libplist hands out a copy of the key for each entry, so it is freed on every turn,
            // before a failed child ends the loop.
            std::free(key);
            if (!v) {
                ok = false;
                break;
            }
        }
        std::free(it);
        if (!ok) return std::nullopt;
        return PlistValue(std::move(out));
    }
    default: return std::nullopt;
    }
}

} // namespace

std::optional<PlistValue> toValue(plist_t node) {
    // Gives this read its full number of date tries and lifts the limit afterwards. The destructor
    // does so even when the conversion throws; otherwise later writes on this thread would run
    // under what was left.
    struct Budget {
        Budget() { gDateTriesLeft = kDateTriesPerRead; }
        ~Budget() { gDateTriesLeft = -1; }
    } budget;
    return toValueAt(node, 0);
}

} // namespace plistnode

// ---------------------------------------------------------------------------------------------

namespace {

// A reader that runs out of memory refuses its input.
template <class Read>
std::optional<PlistValue> readGuarded(const char* who, Read read) {
    // Catches whatever derives from std::exception, std::bad_alloc included. Trees and buffers
    // held by their owners are released on the way out.
    try {
        return read();
    } catch (const std::exception& e) {
        logLine("%s: property list refused (%s)", who, e.what());
        return std::nullopt;
    }
}

} // namespace

std::optional<PlistValue> plistFromXML(const std::string& xml) {
    return readGuarded("plistFromXML", [&]() -> std::optional<PlistValue> {
    std::string why;
    auto node = plistnode::parseXML(xml.data(), xml.size(), &why);
    if (!node) {
        logLine("plistFromXML: damaged property list (%s)", why.c_str());
        return std::nullopt;
    }
    // The value holds copies of everything, so the tree can be freed when node goes out of scope.
    auto v = plistnode::toValue(static_cast<plist_t>(node.get()));
    if (!v) logLine("plistFromXML: unsupported value in property list");
    return v;
    });
}

std::optional<PlistValue> plistFromBinary(const uint8_t* data, size_t size) {
    return readGuarded("plistFromBinary", [&]() -> std::optional<PlistValue> {
    std::string why;
    auto node = plistnode::parseBinary(data, size, &why);
    if (!node) {
        logLine("plistFromBinary: damaged property list (%s)", why.c_str());
        return std::nullopt;
    }
    auto v = plistnode::toValue(static_cast<plist_t>(node.get()));
    if (!v) logLine("plistFromBinary: unsupported value in property list");
    return v;
    });
}

std::optional<PlistValue> plistFromBytes(const uint8_t* data, size_t size) {
    // The size is tested first, so that shorter input is not read past its end. Anything without
    // the binary signature is tried as XML, where checkXML and libplist decide.
    if (size >= 8 && std::memcmp(data, "bplist00", 8) == 0) return plistFromBinary(data, size);
    return plistFromXML(std::string(reinterpret_cast<const char*>(data), size));
}

// A none value has no node and gives an empty string, which writePlistFileXML takes as a failure.
std::string plistToXML(const PlistValue& value) {
    auto node = plistnode::fromValue(value);
    return plistnode::toXML(static_cast<plist_t>(node.get()));
}

Bytes plistToBinary(const PlistValue& value) {
    auto node = plistnode::fromValue(value);
    return plistnode::toBinary(static_cast<plist_t>(node.get()));
}

std::optional<PlistValue> readPlistFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        logLine("readPlistFile: can not open %s (%s)", path.c_str(), std::strerror(errno));
        return std::nullopt;
    }
    struct stat st;
    // Asks the open descriptor and not the path, so the size and kind belong to the very file that
    // is read below, even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        logLine("readPlistFile: %s is not a regular file", path.c_str());
        ::close(fd);
        return std::nullopt;
    }
    // Checked before the buffer is allocated. A file of exactly 64 MiB (67108864 bytes) still
    // passes.
    if (uint64_t(st.st_size) > kMaxPlistFileBytes) {
        logLine("readPlistFile: %s is too large for a property list (%lld bytes)", path.c_str(), (long long)st.st_size);
        ::close(fd);
        return std::nullopt;
    }
    Bytes bytes(size_t(st.st_size));
    size_t got = 0;
    // read may deliver less than asked for, so it is repeated until the buffer is full. A call
    // interrupted by a signal is tried again; an error or an early end of the file stops the loop.
    while (got < bytes.size()) {
        ssize_t r = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += size_t(r);
    }
    ::close(fd);
    // A file that shrank after fstat ends here and is not parsed in part. Bytes added since then
    // are not read.
    if (got != bytes.size()) {
        logLine("readPlistFile: can not read %s", path.c_str());
        return std::nullopt;
    }
    auto v = plistFromBytes(bytes.data(), bytes.size());
    if (!v) logLine("readPlistFile: %s is not a readable property list", path.c_str());
    return v;
}

bool writePlistFileXML(const std::string& path, const PlistValue& value) {
    if (value.isNone()) {
        logLine("writePlistFileXML: nothing to write to %s", path.c_str());
        return false;
    }
    std::string xml = plistToXML(value);
    // Tested before the file is touched, so a failed serialisation leaves whatever is at path as
    // it was.
    if (xml.empty()) {
        logLine("writePlistFileXML: can not serialise the property list for %s", path.c_str());
        return false;
    }
    return writeFileAtomically(path, xml.data(), xml.size());
}

} // namespace tl
