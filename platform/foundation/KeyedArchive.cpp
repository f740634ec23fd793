/*
 * Writes object graphs as keyed archives, binary property lists whose "$objects" table holds
 * numbered entries that refer to one another by UID, and reads them back. On the way out,
 * encodeObject calls an object's encodeWithCoder, whose own encode calls fill that object's
 * dictionary, and encodedData assembles the table. On the way in, a class name picks a registered
 * factory, which pulls its fields from a coder scoped to one dictionary. A decode can first read
 * the bytes in place, and runs again on libplist's tree when that gives no sure answer. One shared
 * state carries failure, budget and finished objects.
 */
#include "platform/foundation/KeyedArchive.h"

#include <plist/plist.h>

#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string_view>

#include "platform/foundation/Log.h"
#include "platform/foundation/PlistNode.h"
#include "platform/foundation/UnicodeText.h"

namespace tl {

namespace {

const char* const kArchiverName = "NSKeyedArchiver";
constexpr uint64_t kArchiveVersion = 100000;

// Factories by archived class name. The mutex guards the map, because classes may be registered on
// one thread while another decodes.
struct Registry {
    std::mutex mutex;
    std::map<std::string, ArchiveFactory> factories;
};

Registry& registry() {
    // Built on first use, so a registration made while another source file's statics are being
    // initialised still finds a constructed map.
    static Registry r;
    return r;
}

ArchiveFactory findFactory(const std::string& name) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.factories.find(name);
    // Returns a copy, so the lock is released before the factory runs. A factory that decodes a
    // nested object comes back here, and with the lock still held that second call would block on
    // the same mutex.
    return it == r.factories.end() ? ArchiveFactory() : it->second;
}

// Shortest text that reads back to the same double; whole numbers without a fraction or exponent.
std::string formatNumber(double v) {
    // Below 2^53 in magnitude the cast to long long is in range and exact, so 3.0 becomes "3". The
    // finiteness test comes first because infinities and NaN must not reach the cast.
    if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9007199254740992.0)
        return std::to_string(static_cast<long long>(v));
    char buf[64];
    // Without a format or precision, to_chars picks the shortest round-trip form and does not
    // depend on the locale. That form of a double is far shorter than 64 characters, so the error
    // code needs no test.
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string formatSize(Size s) { return "{" + formatNumber(s.width) + ", " + formatNumber(s.height) + "}"; }

std::string formatRect(Rect r) {
    return "{{" + formatNumber(r.origin.x) + ", " + formatNumber(r.origin.y) + "}, {" + formatNumber(r.size.width) +
           ", " + formatNumber(r.size.height) + "}}";
}

// Reader of "{w, h}" and "{{x, y}, {w, h}}": blanks anywhere between the tokens.
struct GeometryParser {
    // The cursor moves forward through text the parser does not own. The string given to parseSize
    // or parseRect must stay unchanged while the parser is in use.
    const char* p;
    const char* end;
    void blanks() {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    }
    bool expect(char c) {
        blanks();
        if (p >= end || *p != c) return false;
        ++p;
        return true;
    }
    bool number(double& v) {
        blanks();
        // from_chars does not accept a leading plus sign, so it is skipped here. The cursor moves
        // past the digits only after a successful conversion.
        if (p < end && *p == '+') ++p;
        auto r = std::from_chars(p, end, v);
        if (r.ec != std::errc()) return false;
        p = r.ptr;
        return true;
    }
    bool pair(double& a, double& b) { return expect('{') && number(a) && expect(',') && number(b) && expect('}'); }
    // Rejects trailing text: "{1, 2} " is accepted, while "{1, 2}x" stops at the x and is refused.
    bool finished() {
        blanks();
        return p == end;
    }
};

// On failure out may already hold the first number, as with "{5, x}", which leaves width at 5. Use
// out only when the result is true.
bool parseSize(const std::string& s, Size& out) {
    GeometryParser g{s.data(), s.data() + s.size()};
    return g.pair(out.width, out.height) && g.finished();
}

// Same contract as parseSize: a false result can leave some fields of out written.
bool parseRect(const std::string& s, Rect& out) {
    GeometryParser g{s.data(), s.data() + s.size()};
    return g.expect('{') && g.pair(out.origin.x, out.origin.y) && g.expect(',') && g.pair(out.size.width, out.size.height) &&
           g.expect('}') && g.finished();
}

// Accepts a null or non-dictionary node and answers null, so lookups can be chained without a test
// at each step. The node returned still belongs to the dictionary.
plist_t dictItem(plist_t dict, const char* key) {
    if (!dict || plist_get_node_type(dict) != PLIST_DICT) return nullptr;
    return plist_dict_get_item(dict, key);
}

bool isType(plist_t node, plist_type type) { return node && plist_get_node_type(node) == type; }

} // namespace

// Default ancestry for "$classes", nearest class first: an object whose archiveClassName is "Foo"
// is written with "Foo", "NSObject". Override it for a class with archived superclasses in
// between.
std::vector<std::string> Archivable::archiveClassHierarchy() const { return {archiveClassName(), "NSObject"}; }

// Registering a name again replaces its earlier factory. Decodes look the factory up for each
// object, so a replacement also affects objects that a running decode has yet to reach.
void registerArchiveClass(const std::string& className, ArchiveFactory factory) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.factories[className] = std::move(factory);
}

// ---------------------------------------------------------------------------------------------
// Archiving

struct KeyedArchiver::Impl {
    // Handed to encodeWithCoder so that nested encode calls come back to this same Impl. The
    // KeyedArchiver constructor sets it, as Impl's own constructor does not know its owner.
    KeyedArchiver* owner = nullptr;
    // $objects by reference number; entries stay owned here until the archive is assembled.
    std::vector<plist_t> objects;
    // Dictionaries being filled, innermost last; the first is "$top".
    std::vector<plist_t> open;
    // Reference numbers already given out, by class name, by text and by object address. They let
    // repeated uses share one entry in "$objects".
    std::map<std::string, uint64_t> classes;
    std::map<std::string, uint64_t> strings;
    std::map<const Archivable*, uint64_t> encoded;
    // Keeps encoded objects alive so that no later object can reuse an address in `encoded`.
    std::vector<std::shared_ptr<const Archivable>> retained;
    bool finished = false;
    Bytes result;

    Impl() {
        // Takes number 0 for "$null", which makes UID 0 mean nil throughout the format. It must
        // stay the first entry: encodeNil and the absent cases of the other encoders write 0
        // without looking anything up.
        objects.push_back(plist_new_string("$null"));
        open.push_back(plist_new_dict());
    }
    ~Impl() {
        // Until finish() runs, the table entries and the "$top" dictionary belong to this Impl.
        // Afterwards they have been moved into the root node, which finish() frees, so freeing
        // them here would be a double free.
        if (!finished) {
            for (plist_t o : objects)
                if (o) plist_free(o);
            if (!open.empty()) plist_free(open.front());
        }
    }

    // Takes ownership of node in both branches. The target is the innermost open dictionary, so
    // the same encode call writes to "$top" from outside and to an object's own dictionary from
    // within its encodeWithCoder.
    void set(const std::string& key, plist_t node) {
        if (open.empty()) {  // encoding after the archive was assembled
            plist_free(node);
            logLine("KeyedArchiver: key %s encoded after the archive was finished", key.c_str());
            return;
        }
        plistnode::setItem(open.back(), key, node);
    }

    // The position in the vector is the UID by which others refer to the node, so entries must not
    // be removed or reordered once added.
    uint64_t add(plist_t node) {
        objects.push_back(node);
        return objects.size() - 1;
    }

    // Classes are shared by name alone. The hierarchy passed with the first object of a class is
    // the one written, and later ones for that name are ignored.
    uint64_t classRef(const std::string& name, const std::vector<std::string>& hierarchy) {
        auto it = classes.find(name);
        if (it != classes.end()) return it->second;
        plist_t d = plist_new_dict();
        plist_t list = plist_new_array();
        for (const auto& c : hierarchy) plist_array_append_item(list, plistnode::newString(c));
        plist_dict_set_item(d, "$classes", list);
        plist_dict_set_item(d, "$classname", plistnode::newString(name));
        uint64_t ref = add(d);
        classes[name] = ref;
        return ref;
    }

    // Equal texts share one entry: encoding "a" under two keys writes two UIDs with the same
    // number.
    uint64_t stringRef(const std::string& s) {
        auto it = strings.find(s);
        if (it != strings.end()) return it->second;
        uint64_t ref = add(plistnode::newString(s));
        strings[s] = ref;
        return ref;
    }

    // Writes the object once per address and returns its number; later calls for the same address
    // return that number without encoding again. With a root that encodes one string, the root
    // takes number 1, the string 2 and the class entry 3, since the class is added after the
    // fields.
    uint64_t objectRef(const Archivable& obj) {
        auto it = encoded.find(&obj);
        if (it != encoded.end()) return it->second;
        // The number is taken before the fields, so an object refers to itself by it (as the
        // desktop's archiver does) and precedes the objects it holds.
        uint64_t ref = add(nullptr);
        // Recorded before encodeWithCoder runs. Without it an object that reaches itself through
        // its fields would recurse without end.
        encoded[&obj] = ref;
        plist_t d = plist_new_dict();
        // From here until the pop, set() writes to this object's dictionary. Nested objects push
        // and pop their own, so on return the top of the stack is this one again.
        open.push_back(d);
        obj.encodeWithCoder(*owner);
        open.pop_back();
        std::vector<std::string> hierarchy = obj.archiveClassHierarchy();
        // "$classes" should name at least the class itself, so an override that returns an empty
        // list falls back to the class name.
        if (hierarchy.empty()) hierarchy = {obj.archiveClassName()};
        plist_dict_set_item(d, "$class", plist_new_uid(classRef(obj.archiveClassName(), hierarchy)));
        // Stored by index, not through a reference taken earlier, because encoding the fields can
        // grow the vector and move its storage.
        objects[ref] = d;
        return ref;
    }

    // An NSArray of the given references, made by `fill` after the array's own number is taken.
    template <class Fill>
    uint64_t arrayRef(Fill fill) {
        // For two different new strings in a fresh archive the array is number 1, the strings are
        // 2 and 3, and the NSArray class entry is 4. Arrays are not shared: encoding the same
        // vector twice makes two entries.
        uint64_t ref = add(nullptr);
        plist_t list = plist_new_array();
        fill(list);
        plist_t d = plist_new_dict();
        plist_dict_set_item(d, "NS.objects", list);
        plist_dict_set_item(d, "$class", plist_new_uid(classRef("NSArray", {"NSArray", "NSObject"})));
        objects[ref] = d;
        return ref;
    }

    Bytes finish() {
        // The assembled bytes are kept, so asking again returns the same archive without touching
        // the freed nodes.
        if (finished) return result;
        // Exactly one open dictionary means "$top" alone. More than one means a call from inside
        // some encodeWithCoder, whose object is still incomplete, so an empty result is returned
        // and encoding can go on.
        if (open.size() != 1) {
            logLine("KeyedArchiver: the archive was asked for while an object was being encoded");
            return {};
        }
        finished = true;
        plist_t root = plist_new_dict();
        plist_dict_set_item(root, "$archiver", plist_new_string(kArchiverName));
        plist_dict_set_item(root, "$version", plist_new_uint(kArchiveVersion));
        // The root takes ownership of "$top" here and of the table entries below, so the one
        // plist_free of root releases them all.
        plist_dict_set_item(root, "$top", open.front());
        plist_t list = plist_new_array();
        // A number that was reserved but not filled still gets a dictionary in its place. Dropping
        // it would shift later entries and make their references point at the wrong objects.
        for (plist_t o : objects) plist_array_append_item(list, o ? o : plist_new_dict());
        plist_dict_set_item(root, "$objects", list);
        // An empty stack is what set() tests to recognise encoding after the end.
        open.clear();
        objects.clear();
        result = plistnode::toBinary(root);
        plist_free(root);
        if (result.empty()) logLine("KeyedArchiver: the archive could not be serialised");
        return result;
    }
};

KeyedArchiver::KeyedArchiver() : impl_(new Impl) { impl_->owner = this; }
KeyedArchiver::~KeyedArchiver() { delete impl_; }

void KeyedArchiver::encodeBool(bool value, const std::string& key) { impl_->set(key, plist_new_bool(value ? 1 : 0)); }
void KeyedArchiver::encodeInt32(int32_t value, const std::string& key) {
    // Sign-extended to 64 bits first, so -1 is stored as the same bit pattern that encodeInt64
    // would store. decodeInt32 takes the low 32 bits and gets -1 back.
    impl_->set(key, plist_new_uint(uint64_t(int64_t(value))));
}
void KeyedArchiver::encodeInt64(int64_t value, const std::string& key) { impl_->set(key, plist_new_uint(uint64_t(value))); }
void KeyedArchiver::encodeFloat(float value, const std::string& key) { impl_->set(key, plist_new_real(double(value))); }
void KeyedArchiver::encodeDouble(double value, const std::string& key) { impl_->set(key, plist_new_real(value)); }
void KeyedArchiver::encodeSize(Size value, const std::string& key) {
    // Sizes and rectangles are stored as text directly under the key, not as a reference into the
    // table. A width of 10 and a height of 2.5 give "{10, 2.5}".
    impl_->set(key, plistnode::newString(formatSize(value)));
}
void KeyedArchiver::encodeRect(Rect value, const std::string& key) {
    impl_->set(key, plistnode::newString(formatRect(value)));
}

void KeyedArchiver::encodeString(const std::optional<std::string>& value, const std::string& key) {
    // An absent value is written as UID 0. An empty string gets an entry of its own, so the two
    // stay distinct in the archive.
    impl_->set(key, plist_new_uid(value ? impl_->stringRef(*value) : 0));
}

// Data is not shared: each call with a value adds a new entry, even for equal bytes. An absent
// value is written as UID 0.
void KeyedArchiver::encodeData(const std::optional<Bytes>& value, const std::string& key) {
    uint64_t ref = 0;
    // libplist copies from the pointer even for no bytes; never hand it a null one.
    if (value) ref = impl_->add(plist_new_data(value->empty() ? "" : reinterpret_cast<const char*>(value->data()), value->size()));
    impl_->set(key, plist_new_uid(ref));
}

void KeyedArchiver::encodeObject(const std::shared_ptr<const Archivable>& value, const std::string& key) {
    uint64_t ref = 0;
    if (value) {
        // Kept for the life of the archiver. If the caller dropped the last pointer, another
        // object could be created at the same address and objectRef would wrongly return the old
        // number for it.
        impl_->retained.push_back(value);
        ref = impl_->objectRef(*value);
    }
    // The number is worked out before the key is set. By then objectRef has popped the nested
    // dictionary, and the UID lands in the one that was open when this call began.
    impl_->set(key, plist_new_uid(ref));
}

void KeyedArchiver::encodeArray(const std::vector<std::shared_ptr<const Archivable>>& values, const std::string& key) {
    uint64_t ref = impl_->arrayRef([&](plist_t list) {
        for (const auto& v : values) {
            // A null element keeps its position as UID 0, so the indices of the elements after it
            // do not change.
            uint64_t item = 0;
            if (v) {
                impl_->retained.push_back(v);
                item = impl_->objectRef(*v);
            }
            plist_array_append_item(list, plist_new_uid(item));
        }
    });
    impl_->set(key, plist_new_uid(ref));
}

void KeyedArchiver::encodeStringArray(const std::vector<std::string>& values, const std::string& key) {
    uint64_t ref = impl_->arrayRef([&](plist_t list) {
        for (const auto& s : values) plist_array_append_item(list, plist_new_uid(impl_->stringRef(s)));
    });
    impl_->set(key, plist_new_uid(ref));
}

void KeyedArchiver::encodeNil(const std::string& key) { impl_->set(key, plist_new_uid(0)); }

Bytes KeyedArchiver::encodedData() { return impl_->finish(); }

// Only for this call is root borrowed, without being added to retained, so the caller must keep it
// alive until the bytes are returned. The UID is stored under "root" in "$top", the key the
// unarchive functions read.
Bytes KeyedArchiver::archivedDataWithRootObject(const Archivable& root) {
    KeyedArchiver a;
    a.impl_->set("root", plist_new_uid(a.impl_->objectRef(root)));
    return a.encodedData();
}

Bytes KeyedArchiver::archivedDataWithRootString(const std::optional<std::string>& root) {
    KeyedArchiver a;
    a.encodeString(root, "root");
    return a.encodedData();
}

Bytes KeyedArchiver::archivedDataWithRootArray(const std::vector<std::shared_ptr<const Archivable>>& roots) {
    KeyedArchiver a;
    a.encodeArray(roots, "root");
    return a.encodedData();
}

// ---------------------------------------------------------------------------------------------
// Unarchiving

namespace {

// A binary property list read in place, without building libplist's tree (which costs most of a
// decode in allocations and string compares). Used only for lists checkBinary found plain, whose
// objects libplist reads one to one; it answers what the tree of the same bytes would answer, and
// where it is not sure it says so, and the decode is run again on the tree.
class PlainList {
public:
    // The kinds node() can tell apart. Reals, dates and UTF-16 strings have no kind here, so a
    // list that holds them must not pass for plain.
    enum class Kind : uint8_t { Bool, Int, Data, String, Uid, Array, Dict };
    struct Node {
        Kind kind = Kind::Bool;
        uint64_t value = 0;  // booleans, integers, UIDs
        uint64_t start = 0;  // first byte of the payload (data, strings) or of the references
        uint64_t count = 0;  // bytes, or entries
        // The view points into the archive's bytes, so those must outlive it.
        std::string_view bytes(const uint8_t* d) const { return {reinterpret_cast<const char*>(d + start), size_t(count)}; }
    };
    enum class Look { Missing, Found, Unsure };
    // Dictionaries searched in place are this small; libplist finds the first of equal keys in them.
    static constexpr uint64_t kMaxPlainDictEntries = 64;

    // False for a list that is damaged or not plain.
    bool open(const uint8_t* data, size_t size) {
        bool plain = false;
        plistnode::BinaryMends mends;
        // This check must come first: the trailer fields and offsets below are used without
        // further tests. A list that needed mending is declined too, since its raw bytes would
        // differ from what the tree shows.
        if (!plistnode::checkBinary(data, size, nullptr, &mends, &plain) || !plain || !mends.empty()) return false;
        d_ = data;
        // The last 32 bytes are the trailer, which gives the widths of offsets and references, the
        // number of the top object and the position of the offset table.
        const uint8_t* t = data + size - 32;
        offSize_ = t[6];
        refSize_ = t[7];
        top_ = readBE(t + 16, 8);
        table_ = readBE(t + 24, 8);
        return true;
    }
    const uint8_t* data() const { return d_; }
    // Checked by checkBinary: every object reached from the top is in bounds and of a plain kind.
    Node node(uint64_t index) const {
        // The offset table turns an object number into a byte position. The marker byte there
        // holds the kind in its high half and a length or size code in its low half.
        const uint64_t o = readBE(d_ + table_ + index * offSize_, offSize_);
        const uint8_t marker = d_[o], hi = marker >> 4, lo = marker & 15;
        Node n;
        // A low half under 15 is the count itself: marker 0x53 is a string of 3 bytes starting
        // right after it. With 15 an integer follows that holds the count: 0x5F 0x10 0x14 gives k
        // = 1 and a count of 20, with the text starting 3 bytes after the marker.
        auto counted = [&] {
            if (lo < 15) {
                n.count = lo;
                n.start = o + 1;
            } else {
                const unsigned k = 1u << (d_[o + 1] & 15);
                n.count = readBE(d_ + o + 2, k);
                n.start = o + 2 + k;
            }
        };
        switch (hi) {
        case 0x0: n.kind = Kind::Bool, n.value = marker == 0x09; break;
        // Integer widths are powers of two (0x12 is 4 bytes wide), while UID widths are the low
        // half plus one (0x81 is 2 bytes wide).
        case 0x1: n.kind = Kind::Int, n.value = readBE(d_ + o + 1, 1u << lo); break;
        case 0x4: n.kind = Kind::Data, counted(); break;
        case 0x5: n.kind = Kind::String, counted(); break;
        case 0x8: n.kind = Kind::Uid, n.value = readBE(d_ + o + 1, lo + 1u); break;
        case 0xA: n.kind = Kind::Array, counted(); break;
        default: n.kind = Kind::Dict, counted(); break;
        }
        return n;
    }
    Node top() const { return node(top_); }
    // Entry k of an array, or key k of a dictionary (its values follow the keys).
    Node child(const Node& container, uint64_t k) const {
        // In a dictionary of 3 entries, key 1 is reference 1 and its value is reference 1 + 3 = 4.
        // Callers pass count + k to get a value.
        return node(readBE(d_ + container.start + k * refSize_, refSize_));
    }
    // A dictionary's keys in order, read once for the many lookups of one object's decode.
    struct Keys {
        // Only the first count slots are filled. The names are views into the archive's bytes.
        std::array<std::string_view, kMaxPlainDictEntries> names;
        std::array<uint64_t, kMaxPlainDictEntries> values;  // object numbers in the list
        uint64_t count = 0;
        enum { Unread, Read, Unsure } state = Unread;
    };
    void readKeys(const Node& dict, Keys& keys) const {
        // Set before the tests so that each early return leaves the keys marked Unsure. Read is
        // set only once all the names are in place, and lookup refuses anything else.
        keys.state = Keys::Unsure;
        if (dict.kind != Kind::Dict || dict.count > kMaxPlainDictEntries) return;
        for (uint64_t k = 0; k < dict.count; ++k) {
            const Node name = child(dict, k);
            if (name.kind != Kind::String) return;
            keys.names[k] = name.bytes(d_);
            // Only the value's number is stored. Its node is decoded when a lookup asks for it, so
            // unused fields cost no more than this read.
            keys.values[k] = readBE(d_ + dict.start + (dict.count + k) * refSize_, refSize_);
        }
        keys.count = dict.count;
        keys.state = Keys::Read;
    }
    // The first entry of key, as libplist finds it.
    Look lookup(const Keys& keys, std::string_view key, Node& out) const {
        if (keys.state != Keys::Read) return Look::Unsure;
        for (uint64_t k = 0; k < keys.count; ++k) {
            if (keys.names[k] == key) {
                out = node(keys.values[k]);
                return Look::Found;
            }
        }
        return Look::Missing;
    }
    // Searches without a key cache, for dictionaries asked only a question or two, such as the
    // root and the class entries. A key that is not a string gives Unsure if it comes before the
    // match.
    Look lookup(const Node& dict, std::string_view key, Node& out) const {
        if (dict.kind != Kind::Dict || dict.count > kMaxPlainDictEntries) return Look::Unsure;
        for (uint64_t k = 0; k < dict.count; ++k) {
            const Node name = child(dict, k);
            if (name.kind != Kind::String) return Look::Unsure;
            if (name.bytes(d_) == key) {
                out = child(dict, dict.count + k);
                return Look::Found;
            }
        }
        return Look::Missing;
    }

private:
    static uint64_t readBE(const uint8_t* p, unsigned n) {
        // Multi-byte numbers in a binary property list are big-endian: bytes 01 02 give 0x0102 =
        // 258.
        uint64_t v = 0;
        for (unsigned i = 0; i < n; ++i) v = (v << 8) | p[i];
        return v;
    }
    const uint8_t* d_ = nullptr;
    unsigned offSize_ = 1, refSize_ = 1;
    uint64_t top_ = 0, table_ = 0;
};

// What one decode of a whole archive shares between the coders of its objects.
struct DecodeState {
    // Nodes borrowed from the libplist tree, indexed by reference number. The tree must outlive
    // them.
    std::vector<plist_t> objects;
    // Read in place: the list, its "$objects" array, and whether a question could not be answered
    // so (the decode is then run again on libplist's tree, which decides).
    const PlainList* plain = nullptr;
    PlainList::Node plainObjects;
    bool unsure = false;
    // Finished objects by number. Two references to one number therefore yield the same shared
    // object, which keeps the sharing of the original graph.
    std::map<uint64_t, ArchivablePtr> decoded;
    // One flag for each entry of "$objects", set while that entry is being decoded.
    std::vector<uint8_t> inProgress;
    int depth = 0;
    // Every decode step costs one unit; a sound archive needs a few per object, so running out
    // means references are being expanded over and over.
    uint64_t budget = 0;
    bool failed = false;
    std::string reason;

    __attribute__((format(printf, 2, 3))) void failWith(const char* format, ...) {
        // The first failure wins. Later ones are often consequences of it, and callers report
        // their own without checking whether the cause was already recorded.
        if (failed) return;
        failed = true;
        char buf[512];
        va_list ap;
        va_start(ap, format);
        std::vsnprintf(buf, sizeof buf, format, ap);
        va_end(ap);
        reason = buf;
    }
    size_t objectCount() const { return plain ? size_t(plainObjects.count) : objects.size(); }
    // Ends the in-place decode through the ordinary failure path, so nested decoders stop early,
    // and flags that the tree should decide. A failure recorded earlier keeps its standing and is
    // not turned into an unsure answer.
    void markUnsure() {
        if (failed) return;
        unsure = true;
        failWith("not read in place");
    }
    void markUnsureIf(bool inPlace) {
        if (inPlace) markUnsure();
    }
    // Returns false once the decode has failed, so a caller needs this one test for both
    // conditions. The comparison before the subtraction keeps the unsigned budget from wrapping
    // round.
    bool spend(uint64_t units = 1) {
        if (failed) return false;
        if (units > budget) {
            failWith("the archive expands too much");
            return false;
        }
        budget -= units;
        return true;
    }
};

bool isArrayClass(const std::string& n) { return n == "NSArray" || n == "NSMutableArray"; }
bool isStringClass(const std::string& n) { return n == "NSString" || n == "NSMutableString"; }
bool isDataClass(const std::string& n) { return n == "NSData" || n == "NSMutableData"; }

} // namespace

struct KeyedUnarchiver::Impl {
    DecodeState* state = nullptr;
    plist_t dict = nullptr;
    PlainList::Node plainDict;  // the object's dictionary, when state->plain is set
    // Filled by the first lookup, which happens inside const methods, hence mutable.
    mutable PlainList::Keys plainKeys;

    bool plain() const { return state && state->plain; }

    std::optional<std::string> stringFor(const std::string& key) const {
        if (!plain()) return stringValue(value(key));
        PlainList::Node n;
        auto look = plainValue(key, n);
        return plainString(look, n);
    }

    // Arrays are read on the tree; in place only a missing or nil one (which reads empty) is answered.
    void plainNilOnly(const std::string& key) const {
        // A non-empty or even an empty array object ends the in-place decode, which is then
        // repeated on the tree. The empty result the caller returns in that case is thrown away
        // with the rest of the first run.
        PlainList::Node n;
        if (plainValue(key, n) != PlainList::Look::Found) return;
        if (n.kind != PlainList::Kind::Uid || n.value != 0) state->markUnsure();
    }

    // The in-place counterpart of value(): Found with out set, Missing, or Unsure (then failed).
    PlainList::Look plainValue(std::string_view key, PlainList::Node& out, bool spend = true) const {
        if (!state || state->failed) return PlainList::Look::Unsure;
        if (spend && !state->spend()) {
            state->markUnsure();
            return PlainList::Look::Unsure;
        }
        if (plainKeys.state == PlainList::Keys::Unread) state->plain->readKeys(plainDict, plainKeys);
        auto look = state->plain->lookup(plainKeys, key, out);
        if (look == PlainList::Look::Unsure) state->markUnsure();
        return look;
    }

    // The object a UID names, as object() does: false for nil (reference 0) and when unsure.
    bool plainObject(const PlainList::Node& uid, PlainList::Node& out, uint64_t* number = nullptr) const {
        if (uid.kind != PlainList::Kind::Uid || uid.value >= state->plainObjects.count) {
            state->markUnsure();
            return false;
        }
        // Set before the nil test, so a caller that asked for the number can tell a nil reference
        // from an object.
        if (number) *number = uid.value;
        if (uid.value == 0) return false;
        out = state->plain->child(state->plainObjects, uid.value);
        return true;
    }

    // Integers and booleans as integerOf reads them; anything else is left to the tree.
    bool plainInteger(const PlainList::Node& n, int64_t& out) const {
        if (n.kind != PlainList::Kind::Bool && n.kind != PlainList::Kind::Int) {
            state->markUnsure();
            return false;
        }
        // The 64 stored bits are taken as signed, so all ones reads as -1, the same as integerOf
        // on the tree.
        out = n.kind == PlainList::Kind::Bool ? (n.value ? 1 : 0) : int64_t(n.value);
        return true;
    }

    // stringValue in place: an inline string or one a UID names.
    std::optional<std::string> plainString(PlainList::Look look, const PlainList::Node& n) const {
        if (look != PlainList::Look::Found) return std::nullopt;
        PlainList::Node s = n;
        if (n.kind == PlainList::Kind::Uid && !plainObject(n, s)) return std::nullopt;
        // An NSString dictionary is also sent to the tree here, where stringObject knows how to
        // read it.
        if (s.kind != PlainList::Kind::String) {
            state->markUnsure();
            return std::nullopt;
        }
        return validUnicodeText(s.bytes(state->plain->data()));
    }

    // "$classname" of an archived object, as className() reads it; "" when unsure.
    std::string plainClassName(const PlainList::Node& obj) const {
        PlainList::Node c, cd, name, list;
        // Follows "$class" to the class entry and takes "$classname" from it. Any step that is
        // missing, nil or of another kind becomes unsure, leaving the exact message to
        // className().
        if (state->plain->lookup(obj, "$class", c) != PlainList::Look::Found || !plainObject(c, cd) ||
            state->plain->lookup(cd, "$classname", name) != PlainList::Look::Found ||
            name.kind != PlainList::Kind::String) {
            state->markUnsure();
            return {};
        }
        auto hasList = state->plain->lookup(cd, "$classes", list);
        if (hasList == PlainList::Look::Unsure || (hasList == PlainList::Look::Found && list.kind != PlainList::Kind::Array)) {
            state->markUnsure();
            return {};
        }
        std::string s = validUnicodeText(name.bytes(state->plain->data()));
        if (s.empty()) state->markUnsure();
        return s;
    }

    // Null means a missing key, a failed decode or a spent budget. Decoders treat them alike and
    // return their default, and the failed flag tells the cases apart at the end.
    plist_t value(const std::string& key) const {
        if (!state || state->failed || !state->spend()) return nullptr;
        return dictItem(dict, key.c_str());
    }

    // The object a reference node names; nullptr for nil (reference 0) and for failures.
    plist_t object(plist_t ref, uint64_t* number = nullptr) const {
        // For a table of 5 entries, numbers 1 to 4 give an object, 0 gives null without a failure
        // and 5 fails as out of range.
        uint64_t n = 0;
        plist_get_uid_val(ref, &n);
        if (number) *number = n;
        if (n >= state->objects.size()) {
            state->failWith("reference %llu out of range (%zu objects)", (unsigned long long)n, state->objects.size());
            return nullptr;
        }
        return n == 0 ? nullptr : state->objects[n];
    }

    // "$classname" of an archived object; "" (and a failure) when its class entry is damaged.
    std::string className(plist_t obj) const {
        plist_t c = dictItem(obj, "$class");
        if (!isType(c, PLIST_UID)) {
            state->failWith("object without a class reference");
            return {};
        }
        plist_t cd = object(c);
        if (state->failed) return {};
        // A class reference of 0 makes cd null without a failure. dictItem passes that on as a
        // null name, which the next test reports as a damaged class entry.
        plist_t name = dictItem(cd, "$classname");
        if (!isType(name, PLIST_STRING)) {
            state->failWith("damaged class entry");
            return {};
        }
        plist_t list = dictItem(cd, "$classes");
        if (list && !isType(list, PLIST_ARRAY)) {
            state->failWith("damaged class list");
            return {};
        }
        std::string s = plistnode::stringOf(name);
        if (s.empty()) state->failWith("empty class name");
        return s;
    }

    // Text of an archived string (a plain string object or an NSString dictionary).
    std::optional<std::string> stringObject(plist_t obj) const {
        // Accepts both forms: the bare string that stringRef writes, and a dictionary of class
        // NSString or NSMutableString with its text under "NS.string".
        if (isType(obj, PLIST_STRING)) return plistnode::stringOf(obj);
        if (isType(obj, PLIST_DICT)) {
            std::string cls = className(obj);
            if (state->failed) return std::nullopt;
            plist_t s = dictItem(obj, "NS.string");
            if (isStringClass(cls) && isType(s, PLIST_STRING)) return plistnode::stringOf(s);
        }
        state->failWith("a string was expected");
        return std::nullopt;
    }

    // A string value: inline, or by reference; nullopt for nil, missing or failure.
    std::optional<std::string> stringValue(plist_t node) const {
        if (!node) return std::nullopt;
        if (isType(node, PLIST_STRING)) return plistnode::stringOf(node);
        if (!isType(node, PLIST_UID)) {
            state->failWith("a string reference was expected");
            return std::nullopt;
        }
        plist_t obj = object(node);
        if (!obj) return std::nullopt;
        return stringObject(obj);
    }

    bool integerOf(plist_t node, int64_t& out) const {
        switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t b = 0;
            plist_get_bool_val(node, &b);
            out = b ? 1 : 0;
            return true;
        }
        case PLIST_UINT: {
            uint64_t v = 0;
            plist_get_uint_val(node, &v);
            out = int64_t(v);
            return true;
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            // The bounds are -2^63, which fits an int64, and 2^63, which does not, as casting a
            // value outside them is undefined. The test is negated so that NaN, which fails both
            // comparisons, is refused as well. Accepted values are cut towards zero: 2.9 reads as
            // 2.
            if (!(d >= -9.2233720368547758e18 && d < 9.2233720368547758e18)) break;
            out = int64_t(d);
            return true;
        }
        default: break;
        }
        state->failWith("a number was expected");
        return false;
    }

    bool realOf(plist_t node, double& out) const {
        switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN:
        case PLIST_UINT: {
            int64_t i = 0;
            // Integers pass through the signed reading first, so a stored -1 becomes -1.0 and not
            // a huge unsigned value.
            if (!integerOf(node, i)) return false;
            out = double(i);
            return true;
        }
        case PLIST_REAL: plist_get_real_val(node, &out); return true;
        default: break;
        }
        state->failWith("a number was expected");
        return false;
    }

    // The element references of an archived array; `number` is the array's own reference.
    std::vector<uint64_t> arrayElements(plist_t node, uint64_t& number) const {
        // Stays 0 for a missing key or a nil reference, which lets callers tell those from an
        // empty array, whose own number is not 0.
        number = 0;
        if (!node) return {};
        if (!isType(node, PLIST_UID)) {
            state->failWith("an array reference was expected");
            return {};
        }
        plist_t obj = object(node, &number);
        if (!obj) return {};
        if (!isType(obj, PLIST_DICT)) {
            state->failWith("an array was expected");
            return {};
        }
        std::string cls = className(obj);
        if (state->failed) return {};
        plist_t list = dictItem(obj, "NS.objects");
        if (!isArrayClass(cls) || !isType(list, PLIST_ARRAY)) {
            state->failWith("an array was expected, found %s", cls.c_str());
            return {};
        }
        std::vector<uint64_t> out;
        plist_array_iter it = nullptr;
        plist_array_new_iter(list, &it);
        for (plist_t item = nullptr;;) {
            plist_array_next_item(list, it, &item);
            if (!item) break;
            // Failures in this loop break instead of returning, because the iterator that libplist
            // allocated has to be freed after it.
            if (!isType(item, PLIST_UID)) {
                state->failWith("array element is not a reference");
                break;
            }
            uint64_t n = 0;
            plist_get_uid_val(item, &n);
            // Callers index the object table with these numbers directly, so the range is settled
            // here.
            if (n >= state->objects.size()) {
                state->failWith("array element out of range");
                break;
            }
            out.push_back(n);
        }
        std::free(it);
        // Each element costs a unit, so a long list that is referred to many times uses up the
        // budget instead of being expanded again and again.
        if (state->failed || !state->spend(out.size())) return {};
        return out;
    }

    // Marks a reference as being decoded for the lifetime of the guard; a second entry is a cycle.
    struct Entry {
        DecodeState* s;
        uint64_t n;
        bool ok = false;
        // The number must be below the object count, since it indexes inProgress without a test.
        // Callers have checked it by then.
        Entry(DecodeState* state, uint64_t number) : s(state), n(number) {
            if (s->failed) return;
            if (s->inProgress[n]) {
                s->failWith("reference cycle at object %llu", (unsigned long long)n);
                return;
            }
            if (s->depth >= KeyedUnarchiver::kMaxDepth) {
                s->failWith("objects nested too deeply");
                return;
            }
            s->inProgress[n] = 1;
            ++s->depth;
            ok = true;
        }
        // An entry that was refused must not undo anything: on a cycle the flag belongs to the
        // outer guard for the same object, which is still decoding.
        ~Entry() {
            if (ok) {
                s->inProgress[n] = 0;
                --s->depth;
            }
        }
    };

    // The rest of objectNumbered in place; every refusal is left to the tree, which words it.
    ArchivablePtr plainObjectNumbered(uint64_t n) const {
        PlainList::Node obj = state->plain->child(state->plainObjects, n);
        if (obj.kind != PlainList::Kind::Dict) {
            state->markUnsure();
            return nullptr;
        }
        std::string cls = plainClassName(obj);
        if (state->failed) return nullptr;
        ArchiveFactory factory = findFactory(cls);
        if (!factory) {
            state->markUnsure();
            return nullptr;
        }
        // The inner coder shares the state but sees only this object's dictionary, with its key
        // cache unread. It lives on this stack frame, so a factory must not keep the coder after
        // it returns.
        KeyedUnarchiver::Impl inner{state, nullptr, obj, {}};
        KeyedUnarchiver coder(&inner);
        ArchivablePtr result = factory(coder);
        // Checked before the result, because a factory may return an object even though one of its
        // fields failed to decode.
        if (state->failed) return nullptr;
        if (!result) {
            state->markUnsure();
            return nullptr;
        }
        state->decoded[n] = result;
        return result;
    }

    // Null stands for nil as well as for failure, so callers must look at the failed flag to tell
    // them apart.
    ArchivablePtr objectNumbered(uint64_t n) const {
        if (state->failed || n == 0) return nullptr;
        if (n >= state->objectCount()) {
            state->failWith("reference out of range");
            return nullptr;
        }
        // Looked up before the guard is made. For an array with references 5 and 5 the first
        // decodes object 5 and the second gets the same pointer from here, without counting as a
        // cycle or as more depth.
        if (auto it = state->decoded.find(n); it != state->decoded.end()) return it->second;
        // Covers both ways of reading below, and marks the object until this function returns. Its
        // fields may refer to other objects, but not back to this one.
        Entry entry(state, n);
        if (!entry.ok) return nullptr;
        if (plain()) return plainObjectNumbered(n);
        plist_t obj = state->objects[n];
        if (!isType(obj, PLIST_DICT)) {
            state->failWith("object %llu is not an archived object", (unsigned long long)n);
            return nullptr;
        }
        std::string cls = className(obj);
        if (state->failed) return nullptr;
        ArchiveFactory factory = findFactory(cls);
        if (!factory) {
            state->failWith("class %s is not known", cls.c_str());
            return nullptr;
        }
        KeyedUnarchiver::Impl inner{state, obj, {}, {}};
        KeyedUnarchiver coder(&inner);
        ArchivablePtr result = factory(coder);
        if (state->failed) return nullptr;
        if (!result) {
            state->failWith("object of class %s refused", cls.c_str());
            return nullptr;
        }
        // Stored only after the factory succeeded, so a half-built object is not handed out to a
        // later reference.
        state->decoded[n] = result;
        return result;
    }
};

// A key holding a nil reference counts as present. Asking costs no budget, and a coder that has
// failed answers false.
bool KeyedUnarchiver::containsValueForKey(const std::string& key) const {
    if (!impl_ || !impl_->state || impl_->state->failed) return false;
    if (impl_->plain()) {
        PlainList::Node n;
        return impl_->plainValue(key, n, false) == PlainList::Look::Found;
    }
    return dictItem(impl_->dict, key.c_str()) != nullptr;
}

// A missing key reads as false, and so does a failure. Any integer other than zero reads as true.
bool KeyedUnarchiver::decodeBool(const std::string& key) {
    int64_t v = 0;
    if (impl_->plain()) {
        PlainList::Node n;
        return impl_->plainValue(key, n) == PlainList::Look::Found && impl_->plainInteger(n, v) && v != 0;
    }
    plist_t node = impl_->value(key);
    return node && impl_->integerOf(node, v) && v != 0;
}

// Reads through decodeInt64 and so shares its default of 0 for a missing key. A stored 4294967297
// (2^32 + 1) reads as 1.
int32_t KeyedUnarchiver::decodeInt32(const std::string& key) {
    // 32-bit values are written as such; wider ones keep their low 32 bits.
    return int32_t(uint32_t(uint64_t(decodeInt64(key))));
}

// The result 0 may be a stored zero, a missing key or a failure. A factory that must know uses
// containsValueForKey and failed().
int64_t KeyedUnarchiver::decodeInt64(const std::string& key) {
    int64_t v = 0;
    if (impl_->plain()) {
        PlainList::Node n;
        return impl_->plainValue(key, n) == PlainList::Look::Found && impl_->plainInteger(n, v) ? v : 0;
    }
    plist_t node = impl_->value(key);
    return node && impl_->integerOf(node, v) ? v : 0;
}

float KeyedUnarchiver::decodeFloat(const std::string& key) {
    double d = decodeDouble(key);
    // Converting a finite double beyond the float range is undefined in C++, so 1e300 is turned
    // into infinity explicitly, keeping its sign. NaN and infinities convert as they are.
    if (std::isfinite(d) && std::fabs(d) > double(std::numeric_limits<float>::max()))
        return d > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    return float(d);
}

double KeyedUnarchiver::decodeDouble(const std::string& key) {
    double v = 0;
    if (impl_->plain()) {
        PlainList::Node n;
        int64_t i = 0;
        // In place only integers and booleans are read. A key of another kind makes plainInteger
        // mark the decode unsure, and the 0.0 returned here is dropped with that run.
        return impl_->plainValue(key, n) == PlainList::Look::Found && impl_->plainInteger(n, i) ? double(i) : 0.0;
    }
    plist_t node = impl_->value(key);
    return node && impl_->realOf(node, v) ? v : 0.0;
}

Size KeyedUnarchiver::decodeSize(const std::string& key) {
    auto s = impl_->stringFor(key);
    Size out;
    if (s && !parseSize(*s, out)) {
        // Order matters: in place this records the decode as unsure, and failWith then changes
        // nothing because the first failure stands. On the tree the first call does nothing and
        // the second records the text, cut to 60 bytes.
        impl_->state->markUnsureIf(impl_->plain());
        impl_->state->failWith("damaged size \"%.60s\" for key %s", s->c_str(), key.c_str());
        return {};
    }
    // A missing or nil value gives a default Size without failing. The failed test covers a value
    // that was present but was not a string.
    return impl_->state->failed ? Size{} : out;
}

Rect KeyedUnarchiver::decodeRect(const std::string& key) {
    auto s = impl_->stringFor(key);
    Rect out;
    if (s && !parseRect(*s, out)) {
        impl_->state->markUnsureIf(impl_->plain());
        impl_->state->failWith("damaged rectangle \"%.60s\" for key %s", s->c_str(), key.c_str());
        return {};
    }
    return impl_->state->failed ? Rect{} : out;
}

std::optional<std::string> KeyedUnarchiver::decodeString(const std::string& key) {
    auto s = impl_->stringFor(key);
    if (impl_->state->failed) return std::nullopt;
    return s;
}

// Accepts bytes stored directly under the key or named by a UID. The result is a copy and stays
// valid after the archive is gone.
std::optional<Bytes> KeyedUnarchiver::decodeData(const std::string& key) {
    if (impl_->plain()) {
        PlainList::Node n;
        if (impl_->plainValue(key, n) != PlainList::Look::Found) return std::nullopt;
        PlainList::Node data = n;
        // A nil reference ends here without a failure. An out-of-range one ends here too, but
        // plainObject has by then marked the decode unsure.
        if (n.kind == PlainList::Kind::Uid && !impl_->plainObject(n, data)) return std::nullopt;
        if (data.kind != PlainList::Kind::Data) {
            impl_->state->markUnsure();
            return std::nullopt;
        }
        const uint8_t* p = impl_->state->plain->data() + data.start;
        return Bytes(p, p + data.count);
    }
    plist_t node = impl_->value(key);
    if (!node) return std::nullopt;
    plist_t data = node;
    if (isType(node, PLIST_UID)) {
        plist_t obj = impl_->object(node);
        if (!obj) return std::nullopt;
        data = obj;
        if (isType(obj, PLIST_DICT)) {
            std::string cls = impl_->className(obj);
            if (impl_->state->failed) return std::nullopt;
            // A dictionary of any other class leaves data null, which the type test below turns
            // into a failure.
            data = isDataClass(cls) ? dictItem(obj, "NS.data") : nullptr;
        }
    }
    if (!isType(data, PLIST_DATA)) {
        impl_->state->failWith("data was expected for key %s", key.c_str());
        return std::nullopt;
    }
    uint64_t len = 0;
    const char* p = plist_get_data_ptr(data, &len);
    if (!p) return Bytes();
    return Bytes(reinterpret_cast<const uint8_t*>(p), reinterpret_cast<const uint8_t*>(p) + len);
}

ArchivablePtr KeyedUnarchiver::decodeObject(const std::string& key) {
    if (impl_->plain()) {
        PlainList::Node n;
        if (impl_->plainValue(key, n) != PlainList::Look::Found) return nullptr;
        if (n.kind != PlainList::Kind::Uid) {
            impl_->state->markUnsure();
            return nullptr;
        }
        return impl_->objectNumbered(n.value);
    }
    plist_t node = impl_->value(key);
    if (!node) return nullptr;
    if (!isType(node, PLIST_UID)) {
        impl_->state->failWith("an object reference was expected for key %s", key.c_str());
        return nullptr;
    }
    uint64_t n = 0;
    plist_get_uid_val(node, &n);
    return impl_->objectNumbered(n);
}

std::vector<ArchivablePtr> KeyedUnarchiver::decodeArray(const std::string& key) {
    if (impl_->plain()) {
        impl_->plainNilOnly(key);
        return {};
    }
    uint64_t number = 0;
    std::vector<uint64_t> refs = impl_->arrayElements(impl_->value(key), number);
    // A missing or nil array reads as an empty vector without failing.
    if (impl_->state->failed || number == 0) return {};
    // The array counts as being decoded while its elements are, so an element that holds this same
    // array is reported as a cycle instead of recursing.
    Impl::Entry entry(impl_->state, number);
    if (!entry.ok) return {};
    std::vector<ArchivablePtr> out;
    out.reserve(refs.size());
    for (uint64_t r : refs) {
        // A nil element stays in the result as a null pointer, so positions match the encoded
        // array. Only the failed flag marks an element that could not be read.
        out.push_back(impl_->objectNumbered(r));
        if (impl_->state->failed) return {};
    }
    return out;
}

std::vector<std::string> KeyedUnarchiver::decodeStringArray(const std::string& key) {
    if (impl_->plain()) {
        impl_->plainNilOnly(key);
        return {};
    }
    uint64_t number = 0;
    std::vector<uint64_t> refs = impl_->arrayElements(impl_->value(key), number);
    if (impl_->state->failed || number == 0) return {};
    std::vector<std::string> out;
    out.reserve(refs.size());
    for (uint64_t r : refs) {
        // The numbers were range-checked by arrayElements. No cycle guard is needed, since reading
        // a string does not decode further objects.
        plist_t obj = r == 0 ? nullptr : impl_->state->objects[r];
        auto s = obj ? impl_->stringObject(obj) : std::nullopt;
        // Unlike decodeArray, a nil element is refused, as the result has no way to show it. If
        // stringObject has already recorded a reason, that one is kept.
        if (!s) {
            impl_->state->failWith("array element is not a string");
            return {};
        }
        out.push_back(std::move(*s));
    }
    return out;
}

// Lets a factory refuse the whole archive, for instance when its fields contradict each other. In
// place this is a final answer: the decode is not marked unsure, so the tree is not tried.
void KeyedUnarchiver::fail() {
    if (impl_ && impl_->state) impl_->state->failWith("refused by a decoder");
}

// A coder without a state counts as failed, so a loop that tests this flag stops.
bool KeyedUnarchiver::failed() const { return !impl_ || !impl_->state || impl_->state->failed; }

namespace {

// True for a decode that went through; otherwise logs why.
bool finishDecode(const DecodeState& state, const char* caller) {
    if (!state.failed) return true;
    logLine("%s: damaged keyed archive (%s)", caller, state.reason.c_str());
    return false;
}

// A parsed archive and the coder scoped to its "$top" dictionary.
struct OpenArchive {
    // Owns the tree that state.objects and top.dict point into. Being declared first, it is
    // destroyed last. After open(), top points at the sibling state, so the struct must not be
    // copied or moved.
    plistnode::Ptr root;
    DecodeState state;
    KeyedUnarchiver::Impl top;

    bool open(const uint8_t* data, size_t size, const char* caller) {
        auto bad = [&](const char* why) {
            logLine("%s: damaged keyed archive (%s)", caller, why);
            return false;
        };
        if (!data && size) return bad("no data");
        if (size > KeyedUnarchiver::kMaxArchiveBytes) return bad("too large");
        // The size test comes first because memcmp reads 8 bytes.
        if (size < 8 || std::memcmp(data, "bplist00", 8) != 0) return bad("not a binary property list");
        std::string why;
        root = plistnode::parseBinary(data, size, &why);
        if (!root) return bad(why.c_str());
        plist_t r = static_cast<plist_t>(root.get());
        if (!isType(r, PLIST_DICT)) return bad("the top level is not a dictionary");
        plist_t archiver = dictItem(r, "$archiver");
        // The "$archiver" and "$version" entries may be absent, but must have the right type when
        // present. Their values are not compared with what this archiver writes.
        if (archiver && !isType(archiver, PLIST_STRING)) return bad("damaged $archiver");
        plist_t version = dictItem(r, "$version");
        if (version && !isType(version, PLIST_UINT)) return bad("damaged $version");
        plist_t objects = dictItem(r, "$objects");
        if (!isType(objects, PLIST_ARRAY)) return bad("no $objects array");
        plist_t topDict = dictItem(r, "$top");
        if (!isType(topDict, PLIST_DICT)) return bad("no $top dictionary");
        plist_array_iter it = nullptr;
        plist_array_new_iter(objects, &it);
        for (plist_t item = nullptr;;) {
            plist_array_next_item(objects, it, &item);
            if (!item) break;
            state.objects.push_back(item);
        }
        std::free(it);
        if (state.objects.empty()) return bad("empty $objects");
        state.inProgress.assign(state.objects.size(), 0);
        // For 10 objects this allows 640 + 1048576 = 1049216 steps. The fixed part gives small
        // archives ample room, and the other part grows with the table.
        state.budget = 64 * uint64_t(state.objects.size()) + (uint64_t(1) << 20);
        top.state = &state;
        top.dict = topDict;
        // All the unarchive functions read the key "root". A nil root still passes, because UID 0
        // is a node like any other.
        if (!dictItem(topDict, "root")) return bad("no root object");
        return true;
    }

    bool finish(const char* caller) { return finishDecode(state, caller); }
};

// The switch is read once at the start of each decode, so changing it does not affect one that is
// already running.
std::atomic<bool> gReadsInPlace{true};
std::atomic<uint64_t> gDecodesInPlace{0};

// The same archive read in place. open() is false (and logs nothing) for any archive that is
// damaged or not plain; such archives, and any decode that ends unsure, are read by OpenArchive.
struct PlainArchive {
    // Reads straight from the caller's buffer, which must stay valid and unchanged during the
    // decode. After open(), state points at list and top at state, so this struct must stay where
    // it is.
    PlainList list;
    DecodeState state;
    KeyedUnarchiver::Impl top;

    bool open(const uint8_t* data, size_t size) {
        if (!data || size < 8 || size > KeyedUnarchiver::kMaxArchiveBytes || std::memcmp(data, "bplist00", 8) != 0)
            return false;
        if (!list.open(data, size)) return false;
        using Kind = PlainList::Kind;
        using Look = PlainList::Look;
        const PlainList::Node root = list.top();
        PlainList::Node archiver, version, objects, topDict, rootRef;
        auto found = [&](std::string_view key, PlainList::Node& out, Kind kind, bool required) {
            const Look look = list.lookup(root, key, out);
            // A required entry must be found with the right kind, and an optional one may be
            // missing. An unsure lookup is refused in both cases.
            return look == Look::Found ? out.kind == kind : look == Look::Missing && !required;
        };
        if (root.kind != Kind::Dict || !found("$archiver", archiver, Kind::String, false) ||
            !found("$version", version, Kind::Int, false) || !found("$objects", objects, Kind::Array, true) ||
            !found("$top", topDict, Kind::Dict, true) || objects.count == 0 ||
            list.lookup(topDict, "root", rootRef) != Look::Found)
            return false;
        state.plain = &list;
        state.plainObjects = objects;
        state.inProgress.assign(size_t(objects.count), 0);
        // The same allowance as OpenArchive gives.
        state.budget = 64 * objects.count + (uint64_t(1) << 20);
        top.state = &state;
        top.plainDict = topDict;
        return true;
    }
};

// Runs one whole decode; a decoder that runs out of memory (or throws otherwise) refuses the archive.
// Plain archives are read in place first; the tree decides whatever that could not answer.
template <class Result, class Decode>
Result unarchiveGuarded(const uint8_t* data, size_t size, const char* caller, Result refused, Decode decode) {
    try {
        {
            // The inner scope releases the in-place state and any objects it built before the tree
            // is parsed, so the two are not held in memory together.
            PlainArchive p;
            if (gReadsInPlace.load(std::memory_order_relaxed) && p.open(data, size)) {
                KeyedUnarchiver coder(&p.top);
                Result root = decode(coder);
                // An unsure run is thrown away and decode is called again below, so factories can
                // run twice for one archive and should not have lasting side effects. Any other
                // failure is final and returns refused.
                if (!p.state.unsure) {
                    // Counted before the verdict, so an archive that was refused in place is
                    // included.
                    gDecodesInPlace.fetch_add(1, std::memory_order_relaxed);
                    return finishDecode(p.state, caller) ? root : refused;
                }
            }
        }
        OpenArchive a;
        if (!a.open(data, size, caller)) return refused;
        KeyedUnarchiver coder(&a.top);
        Result root = decode(coder);
        if (!a.finish(caller)) return refused;
        return root;
    } catch (const std::exception& e) {
        logLine("%s: keyed archive refused (%s)", caller, e.what());
        return refused;
    }
}

} // namespace

void KeyedUnarchiver::setReadsInPlace(bool inPlace) { gReadsInPlace.store(inPlace); }
// Counts the decodes settled in place since the program started, across all threads. Those that
// went on to the tree are left out.
uint64_t KeyedUnarchiver::decodesInPlace() { return gDecodesInPlace.load(); }

// Null means either a nil root or a refused archive; the log line is what tells them apart.
ArchivablePtr KeyedUnarchiver::unarchiveObjectWithData(const uint8_t* data, size_t size) {
    return unarchiveGuarded<ArchivablePtr>(data, size, "unarchiveObjectWithData", nullptr,
                                           [](KeyedUnarchiver& coder) { return coder.decodeObject("root"); });
}

// The outer optional is empty when the archive was refused. The inner one is empty when the root
// is nil, so a nil string can be told from damage.
std::optional<std::optional<std::string>> KeyedUnarchiver::unarchiveStringWithData(const uint8_t* data, size_t size) {
    return unarchiveGuarded<std::optional<std::optional<std::string>>>(
        data, size, "unarchiveStringWithData", std::nullopt,
        [](KeyedUnarchiver& coder) { return std::optional<std::optional<std::string>>(coder.decodeString("root")); });
}

// Empty when the archive was refused. A nil root array comes back as an empty vector, just like an
// archived array without elements.
std::optional<std::vector<ArchivablePtr>> KeyedUnarchiver::unarchiveArrayWithData(const uint8_t* data, size_t size) {
    return unarchiveGuarded<std::optional<std::vector<ArchivablePtr>>>(
        data, size, "unarchiveArrayWithData", std::nullopt,
        [](KeyedUnarchiver& coder) { return std::optional<std::vector<ArchivablePtr>>(coder.decodeArray("root")); });
}

} // namespace tl
