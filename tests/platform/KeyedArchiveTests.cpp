// Keyed archives: round trips, the exact archive form, an independent reader, damaged input.
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <atomic>

#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "support/TestSupport.h"

namespace {

using tl::Bytes;
using tl::KeyedArchiver;
using tl::KeyedUnarchiver;
using tl::PlistArray;
using tl::PlistValue;

// A record with one field of every kind the archiver writes.
class TestRecord : public tl::Archivable {
public:
    // Plain fields start at the same zero values that the unarchiver gives for missing keys, so a
    // default record and a record decoded from an archive without these keys compare alike.
    bool flag = false;
    int32_t count = 0;
    int64_t big = 0;
    double ratio = 0;
    float single = 0;
    // The optional keeps a missing name apart from an empty one: nullopt comes back as nullopt,
    // while "" would be a real string object.
    std::optional<std::string> name;
    // As with name, a present but empty blob is a different value from no blob, and sampleRecord
    // uses both.
    std::optional<Bytes> blob;
    tl::Size size;
    tl::Rect rect;
    // Null means there is no child and is written as nil. A chain of children is also how the
    // depth limit test builds its nesting.
    std::shared_ptr<TestRecord> child;
    // The same pointer may appear more than once. The archive then holds one object with two
    // references to it, and decoding restores that identity instead of making copies.
    std::vector<std::shared_ptr<TestRecord>> children;
    std::vector<std::string> tags;

    // This must equal the name given to registerArchiveClass, because decoding finds the decode
    // function through the class name stored in the archive.
    std::string archiveClassName() const override { return "TLTestRecord"; }
    // Every key written here is read under the same name in decode, so the two must change
    // together. The plistlib test also compares the full sorted key list, so a new key changes its
    // expected output too.
    void encodeWithCoder(KeyedArchiver& c) const override {
        c.encodeBool(flag, "flag");
        c.encodeInt32(count, "count");
        c.encodeInt64(big, "big");
        c.encodeDouble(ratio, "ratio");
        c.encodeFloat(single, "single");
        c.encodeString(name, "name");
        c.encodeData(blob, "blob");
        // No member stands behind this key. It puts an explicit nil in the archive, which decode
        // and the form test then look for.
        c.encodeNil("old");
        c.encodeSize(size, "size");
        c.encodeRect(rect, "rect");
        c.encodeObject(child, "child");
        // The iterator pair builds the container that encodeArray takes and converts each
        // TestRecord pointer to the element type; a vector of derived pointers does not convert to
        // one of base pointers by itself.
        c.encodeArray({children.begin(), children.end()}, "children");
        c.encodeStringArray(tags, "tags");
    }
    // Reads each field by key into a new record. It does not stop at a bad value: a failure is
    // noted in the coder, the remaining reads still run, and the caller gets nil in place of the
    // half-filled record returned here.
    static tl::ArchivablePtr decode(KeyedUnarchiver& c) {
        auto r = std::make_shared<TestRecord>();
        r->flag = c.decodeBool("flag");
        r->count = c.decodeInt32("count");
        r->big = c.decodeInt64("big");
        r->ratio = c.decodeDouble("ratio");
        r->single = c.decodeFloat("single");
        r->name = c.decodeString("name");
        r->blob = c.decodeData("blob");
        // Only nil was encoded under this key, so an object found here means the archive does not
        // match the encoder.
        if (c.decodeObject("old")) c.fail();
        r->size = c.decodeSize("size");
        r->rect = c.decodeRect("rect");
        // An object of another registered class under this key fails the whole decode; it is not
        // quietly read as a missing child.
        r->child = c.decodeObjectOfClass<TestRecord>("child");
        for (auto& o : c.decodeArray("children")) {
            auto t = std::dynamic_pointer_cast<TestRecord>(o);
            // A nil element is allowed and stays in the list as a null pointer. An element that
            // exists but is not a TestRecord, such as an OtherRecord, leaves t null while o is
            // set, and that fails the decode.
            if (o && !t) c.fail();
            r->children.push_back(t);
        }
        r->tags = c.decodeStringArray("tags");
        return r;
    }
};

// A second class, for the wrong-class check of decodeObjectOfClass.
class OtherRecord : public tl::Archivable {
public:
    std::string archiveClassName() const override { return "TLOtherRecord"; }
    // Overrides the default list, which for TestRecord is just its own name and NSObject. The
    // extra middle name lets RootStringsAndArrays check that the whole chain reaches the archive
    // in order, most derived class first.
    std::vector<std::string> archiveClassHierarchy() const override { return {"TLOtherRecord", "TLBase", "NSObject"}; }
    // The constant is a small self-check: the decoder registered below accepts the object only if
    // it reads 7 back.
    void encodeWithCoder(KeyedArchiver& c) const override { c.encodeInt32(7, "seven"); }
};

// Runs before each test through SetUp, and the once flag keeps the registration to a single time
// per process however many tests run.
void registerTestClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        tl::registerArchiveClass("TLTestRecord", &TestRecord::decode);
        // The explicit return type is needed because the conditional yields a pointer to
        // OtherRecord. A missing key reads as 0, so an object without "seven" decodes to null.
        tl::registerArchiveClass("TLOtherRecord", [](KeyedUnarchiver& c) -> tl::ArchivablePtr {
            return c.decodeInt32("seven") == 7 ? std::make_shared<OtherRecord>() : nullptr;
        });
    });
}

// The common starting point for the round trip, form and damage tests. Several damage cases edit
// the child, children and tags objects in place, so all three must stay present, and the literals
// below are repeated in the expected results.
std::shared_ptr<TestRecord> sampleRecord() {
    auto r = std::make_shared<TestRecord>();
    r->flag = true;
    r->count = -999;
    // 2^40 is 1099511627776, too large for 32 bits, so any narrowing on the way would show.
    r->big = int64_t(1) << 40;
    // 0.1 has no exact binary form and shows lost double precision, while 2.5 is exact in both
    // float and double, so the single can be compared after widening.
    r->ratio = 0.1;
    r->single = 2.5f;
    // The non-ASCII letter matters: binary property lists store such text as UTF-16 instead of one
    // byte per character, so this name exercises the second string form.
    r->name = "Pictures/ä photo.jpg";
    r->blob = Bytes{0, 1, 2, 255, 128};
    r->size = {80, 0.5};
    r->rect = tl::makeRect(1, 2, 3.25, 4);
    auto c = std::make_shared<TestRecord>();
    c->count = 5;
    c->name = "Pictures/ä photo.jpg";  // the same text as the parent's: may share one string object
    // Present but empty, so the round trip can tell it from the missing blob of the third element
    // in children.
    c->blob = Bytes{};
    r->child = c;
    auto shared = std::make_shared<TestRecord>();
    shared->count = 42;
    // The first two elements are one object and the third is a separate default record, which
    // gives the identity checks both an equal and an unequal pair.
    r->children = {shared, shared, std::make_shared<TestRecord>()};
    // The empty string in the middle must keep its place; dropping it or turning it into nil would
    // shift or change the list.
    r->tags = {"one", "", "three"};
    return r;
}

// The archive as a value tree, where references read as {"CF$UID": n}.
struct ArchiveView {
    PlistValue top;
    const PlistArray& objects() const { return top.find("$objects")->arrayValue(); }
    // Gives -1 for a value that is not a reference, which keeps it apart from 0, the valid
    // reference to "$null".
    static int64_t ref(const PlistValue& v) {
        const PlistValue* n = v.find("CF$UID");
        return n ? n->integerValue() : -1;
    }
    // A value that is no reference gives -1, which as size_t is the largest index there is, so a
    // mistaken lookup falls outside the array and does not quietly pick "$null".
    const PlistValue& object(const PlistValue& refValue) const { return objects().at(size_t(ref(refValue))); }
    // Follows the root reference in "$top" into the object list. It needs an archive with a root
    // key, so archives made of bare top-level keys must be read through top directly.
    const PlistValue& root() const { return object(*top.find("$top")->find("root")); }
};

ArchiveView view(const Bytes& archive) {
    auto v = tl::plistFromBinary(archive.data(), archive.size());
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and can only stand
    // in void functions. A failed parse therefore goes on with an empty value below.
    EXPECT_TRUE(v.has_value());
    return ArchiveView{v ? *v : PlistValue()};
}

// Edits an archive at the libplist level, for damaged and foreign variants.
Bytes editArchive(const Bytes& archive, const std::function<void(plist_t root, plist_t objects)>& edit) {
    // The archive is parsed into a libplist tree, changed by the callback and written out again.
    // The node starts as null so that a failed parse can be recognised.
    plist_t root = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(archive.data()), uint32_t(archive.size()), &root);
    EXPECT_NE(root, nullptr);
    if (!root) return {};
    // Both nodes passed on belong to the tree, and nodes the callback inserts become part of it
    // and are released with it. A callback that replaces "$objects" must not use the objects node
    // afterwards.
    edit(root, plist_dict_get_item(root, "$objects"));
    char* buf = nullptr;
    uint32_t len = 0;
    plist_to_bin(root, &buf, &len);
    // libplist owns the buffer, so its bytes are copied out before it goes back through the
    // library's own free function.
    Bytes out(reinterpret_cast<uint8_t*>(buf), reinterpret_cast<uint8_t*>(buf) + len);
    plist_to_bin_free(buf);
    plist_free(root);
    return out;
}

uint64_t uidOf(plist_t node) {
    // Starts at 0 because the call below writes only for a UID node; a node of another kind then
    // reads as the reference to "$null".
    uint64_t v = 0;
    plist_get_uid_val(node, &v);
    return v;
}

plist_t rootObject(plist_t root, plist_t objects) {
    // Two steps: take the UID stored at "$top" / "root", then use it as an index into the objects.
    // In a fresh record archive that UID is 1.
    return plist_array_get_item(objects, uint32_t(uidOf(plist_dict_get_item(plist_dict_get_item(root, "$top"), "root"))));
}

// Adding at the end leaves every existing reference valid. The returned index is the number to put
// in a UID: with 10 objects before the call, the new one is number 10. The array takes ownership
// of the node.
uint32_t appendObject(plist_t objects, plist_t node) {
    plist_array_append_item(objects, node);
    return plist_array_get_size(objects) - 1;
}

// An archive assembled by hand from its objects, for the forms other archivers write.
Bytes archiveOf(const std::vector<plist_t>& objects, uint64_t root) {
    // Takes over all the nodes passed in, since they are attached to this tree and released with
    // it. A caller must not free them or use them in a second archive.
    plist_t top = plist_new_dict();
    plist_dict_set_item(top, "$archiver", plist_new_string("NSKeyedArchiver"));
    plist_dict_set_item(top, "$version", plist_new_uint(100000));
    plist_t t = plist_new_dict();
    // The root index is written as given, without a check against the number of objects.
    plist_dict_set_item(t, "root", plist_new_uid(root));
    plist_dict_set_item(top, "$top", t);
    plist_t list = plist_new_array();
    // The position in the vector is the reference number, so callers put "$null" first and number
    // the rest from 1.
    for (plist_t o : objects) plist_array_append_item(list, o);
    plist_dict_set_item(top, "$objects", list);
    char* buf = nullptr;
    uint32_t len = 0;
    plist_to_bin(top, &buf, &len);
    Bytes out(reinterpret_cast<uint8_t*>(buf), reinterpret_cast<uint8_t*>(buf) + len);
    plist_to_bin_free(buf);
    plist_free(top);
    return out;
}

// Builds the dictionary that an object's "$class" refers to. The caller must insert the returned
// node into a tree, which then owns it.
plist_t classEntry(const char* name, std::initializer_list<const char*> hierarchy) {
    plist_t d = plist_new_dict();
    plist_dict_set_item(d, "$classname", plist_new_string(name));
    plist_t list = plist_new_array();
    for (const char* c : hierarchy) plist_array_append_item(list, plist_new_string(c));
    plist_dict_set_item(d, "$classes", list);
    return d;
}

// Null has two causes here: the archive was refused, or it decoded to an object that is not a
// TestRecord. Tests that need to tell them apart also look at the log.
std::shared_ptr<TestRecord> decodeRecord(const Bytes& b) {
    return std::dynamic_pointer_cast<TestRecord>(KeyedUnarchiver::unarchiveObjectWithData(b));
}

class KeyedArchive : public ::testing::Test {
protected:
    void SetUp() override { registerTestClasses(); }
};

TEST_F(KeyedArchive, RecordsRoundTripWithEveryKindOfField) {
    auto r = sampleRecord();
    Bytes b = KeyedArchiver::archivedDataWithRootObject(*r);
    // Checked with ASSERT because the next line takes eight bytes from the start and would run
    // past the end of a shorter archive.
    ASSERT_GE(b.size(), 8u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 8), "bplist00");

    auto d = decodeRecord(b);
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->flag);
    EXPECT_EQ(d->count, -999);
    EXPECT_EQ(d->big, int64_t(1) << 40);
    // Exact comparison without a tolerance is intended: the archive stores the double in binary,
    // so no bit may change.
    EXPECT_EQ(d->ratio, 0.1);
    EXPECT_EQ(d->single, 2.5f);
    EXPECT_EQ(d->name, r->name);
    EXPECT_EQ(d->blob, r->blob);
    EXPECT_EQ(d->size, r->size);
    EXPECT_EQ(d->rect, r->rect);
    ASSERT_TRUE(d->child);
    EXPECT_EQ(d->child->count, 5);
    EXPECT_EQ(d->child->name, r->name);
    // Must stop the test when the blob is missing, because the next line dereferences the
    // optional.
    ASSERT_TRUE(d->child->blob.has_value());
    EXPECT_TRUE(d->child->blob->empty());
    EXPECT_FALSE(d->child->child);
    EXPECT_EQ(d->tags, r->tags);
    ASSERT_EQ(d->children.size(), 3u);
    EXPECT_EQ(d->children[0]->count, 42);
    // One object archived twice is one object again.
    EXPECT_EQ(d->children[0], d->children[1]);
    // The third record must stay a separate object, so sharing goes by identity and does not merge
    // different records.
    EXPECT_NE(d->children[1], d->children[2]);
    // A record with nothing set reads back as nothing set.
    EXPECT_FALSE(d->children[2]->name.has_value());
    EXPECT_FALSE(d->children[2]->blob.has_value());
    EXPECT_TRUE(d->children[2]->tags.empty());
}

TEST_F(KeyedArchive, ArchiveHasThePlatformForm) {
    auto r = sampleRecord();
    ArchiveView a = view(KeyedArchiver::archivedDataWithRootObject(*r));
    ASSERT_TRUE(a.top.isDict());
    EXPECT_EQ(a.top.find("$archiver")->stringValue(), "NSKeyedArchiver");
    ASSERT_TRUE(a.top.find("$version")->isInteger());
    EXPECT_EQ(a.top.find("$version")->integerValue(), 100000);
    // "$archiver", "$version", "$top" and "$objects" and nothing else; an extra top-level key
    // would fail here.
    EXPECT_EQ(a.top.dictValue().size(), 4u);
    EXPECT_EQ(a.objects().at(0), PlistValue("$null"));
    // The root takes the first number after "$null", which has 0.
    EXPECT_EQ(ArchiveView::ref(*a.top.find("$top")->find("root")), 1);

    const PlistValue& root = a.root();
    // Booleans and numbers inline; geometry as inline strings.
    EXPECT_EQ(*root.find("flag"), PlistValue(true));
    EXPECT_EQ(*root.find("count"), PlistValue(-999));
    EXPECT_EQ(*root.find("big"), PlistValue(int64_t(1) << 40));
    EXPECT_EQ(*root.find("ratio"), PlistValue(0.1));
    // The float is compared as a double; 2.5 is exact in both, so widening does not change it.
    EXPECT_EQ(*root.find("single"), PlistValue(2.5));
    EXPECT_EQ(*root.find("size"), PlistValue("{80, 0.5}"));
    EXPECT_EQ(*root.find("rect"), PlistValue("{{1, 2}, {3.25, 4}}"));
    // Objects by reference; nil is reference 0.
    EXPECT_EQ(ArchiveView::ref(*root.find("old")), 0);
    // The object list is followed by hand here, so an error shared by the archiver and the
    // unarchiver can not hide the way it could in a round trip.
    EXPECT_EQ(a.object(*root.find("name")), PlistValue("Pictures/ä photo.jpg"));
    EXPECT_EQ(a.object(*root.find("blob")), PlistValue(Bytes{0, 1, 2, 255, 128}));

    const PlistValue& cls = a.object(*root.find("$class"));
    EXPECT_EQ(cls, PlistValue(tl::PlistDict{{"$classname", "TLTestRecord"},
                                            {"$classes", PlistArray{"TLTestRecord", "NSObject"}}}));
    // One class entry per class, shared by every object of it.
    const PlistValue& child = a.object(*root.find("child"));
    EXPECT_EQ(ArchiveView::ref(*child.find("$class")), ArchiveView::ref(*root.find("$class")));

    const PlistValue& list = a.object(*root.find("children"));
    EXPECT_EQ(a.object(*list.find("$class")),
              PlistValue(tl::PlistDict{{"$classname", "NSArray"}, {"$classes", PlistArray{"NSArray", "NSObject"}}}));
    const PlistArray& items = list.find("NS.objects")->arrayValue();
    ASSERT_EQ(items.size(), 3u);
    // The record that appears twice in the list is written once, and both elements carry its
    // number.
    EXPECT_EQ(ArchiveView::ref(items[0]), ArchiveView::ref(items[1]));
    const PlistValue& tags = a.object(*root.find("tags"));
    ASSERT_EQ(tags.find("NS.objects")->arrayValue().size(), 3u);
    // An empty string is an object of its own, not reference 0, which would read back as nil.
    EXPECT_EQ(a.object(tags.find("NS.objects")->arrayValue()[1]), PlistValue(""));

    // Every object but "$null" is a dictionary with a class, or a plain string or data.
    for (size_t i = 1; i < a.objects().size(); ++i) {
        const PlistValue& o = a.objects()[i];
        // A class entry has "$classname" but no "$class" of its own, so either key is accepted for
        // a dictionary.
        EXPECT_TRUE(o.isString() || o.isData() || (o.isDict() && (o.find("$class") || o.find("$classname")))) << i;
    }
}

TEST_F(KeyedArchive, GeometryIsWrittenInShortestForm) {
    // The texts fix the number format: whole values without a decimal point, an exponent of at
    // least two digits as in 1e-07, and no more digits than are needed to read the same double
    // back, which makes 16 for 1/3.
    struct Case {
        tl::Size size;
        const char* text;
    } cases[] = {
        {{80, 0.5}, "{80, 0.5}"},         {{0, 0}, "{0, 0}"},
        {{-3, 1e-7}, "{-3, 1e-07}"},      {{100000, 0.1}, "{100000, 0.1}"},
        {{1.0 / 3, 2}, "{0.3333333333333333, 2}"},
    };
    for (const auto& c : cases) {
        // Encodes straight into the archiver without a root object, so the keys "s" and "r" land
        // in "$top" itself.
        KeyedArchiver a;
        a.encodeSize(c.size, "s");
        a.encodeRect(tl::makeRect(c.size.width, c.size.height, 7, 8.5), "r");
        Bytes b = a.encodedData();
        ArchiveView v = view(b);
        const PlistValue& top = *v.top.find("$top");
        EXPECT_EQ(top.find("s")->stringValue(), c.text);
        // Takes off the outer braces to reuse the size text as the origin: "{80, 0.5}" has 9
        // characters, so 7 are kept from position 1, giving "80, 0.5" and then "{{80, 0.5}, {7,
        // 8.5}}" for the rectangle.
        std::string inner = std::string(c.text).substr(1, std::strlen(c.text) - 2);
        EXPECT_EQ(top.find("r")->stringValue(), "{{" + inner + "}, {7, 8.5}}");
    }
}

TEST_F(KeyedArchive, RootStringsAndArrays) {
    auto s = KeyedArchiver::archivedDataWithRootString(std::string("/Users/x/lib.tlvlib"));
    // The result is an optional inside an optional: the outer one is empty when the archive is
    // damaged, the inner one when the root is validly nil.
    auto back = KeyedUnarchiver::unarchiveStringWithData(s.data(), s.size());
    ASSERT_TRUE(back && *back);
    EXPECT_EQ(**back, "/Users/x/lib.tlvlib");

    auto nil = KeyedArchiver::archivedDataWithRootString(std::nullopt);
    EXPECT_EQ(ArchiveView::ref(*view(nil).top.find("$top")->find("root")), 0);
    auto nilBack = KeyedUnarchiver::unarchiveStringWithData(nil.data(), nil.size());
    // A nil root is a successful decode, so the outer optional must be set while the inner one is
    // empty.
    ASSERT_TRUE(nilBack.has_value());
    EXPECT_FALSE(nilBack->has_value());

    auto r = sampleRecord();
    auto o = std::make_shared<OtherRecord>();
    // The same record stands at both ends to show that identity also holds across a root array,
    // with an object of another class between them.
    auto arr = KeyedArchiver::archivedDataWithRootArray({r, o, r});
    auto list = KeyedUnarchiver::unarchiveArrayWithData(arr.data(), arr.size());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 3u);
    EXPECT_TRUE(std::dynamic_pointer_cast<TestRecord>((*list)[0]));
    EXPECT_TRUE(std::dynamic_pointer_cast<OtherRecord>((*list)[1]));
    EXPECT_EQ((*list)[0], (*list)[2]);
    ArchiveView av = view(arr);
    // Follows the second list element to its object and from there to its class entry, where the
    // overridden hierarchy must appear in full.
    const PlistValue& second = av.object(av.root().find("NS.objects")->arrayValue()[1]);
    EXPECT_EQ(*av.object(*second.find("$class")).find("$classes"),
              PlistValue(PlistArray{"TLOtherRecord", "TLBase", "NSObject"}));

    // A string archive is not an object archive and the other way round.
    tl::LogCapture log;
    EXPECT_FALSE(KeyedUnarchiver::unarchiveObjectWithData(s));
    EXPECT_FALSE(KeyedUnarchiver::unarchiveStringWithData(arr.data(), arr.size()));
    // A record is a valid root object but not an array, so the array reader must refuse it.
    Bytes rec = KeyedArchiver::archivedDataWithRootObject(*r);
    EXPECT_FALSE(KeyedUnarchiver::unarchiveArrayWithData(rec.data(), rec.size()));
    // Three refusals, each expected to leave at least one line of its own in the log.
    EXPECT_GE(log.count(), 3u);
}

TEST_F(KeyedArchive, ObjectOfTheWrongClassFailsTheDecode) {
    auto r = std::make_shared<TestRecord>();
    Bytes b = KeyedArchiver::archivedDataWithRootObject(*r);
    // Put an OtherRecord where the child record belongs.
    Bytes other = editArchive(b, [](plist_t root, plist_t objects) {
        // The class entry goes in first, because the object below needs its number for "$class".
        uint32_t cls = appendObject(objects, classEntry("TLOtherRecord", {"TLOtherRecord", "NSObject"}));
        plist_t o = plist_new_dict();
        plist_dict_set_item(o, "$class", plist_new_uid(cls));
        // With 7 in place the OtherRecord decoder accepts the object, so the refusal must come
        // from the class check in decodeObjectOfClass and not from a broken object.
        plist_dict_set_item(o, "seven", plist_new_uint(7));
        uint32_t n = appendObject(objects, o);
        // Replaces the nil reference that the default record wrote for its child.
        plist_dict_set_item(rootObject(root, objects), "child", plist_new_uid(n));
    });
    tl::LogCapture log;
    EXPECT_FALSE(decodeRecord(other));
    EXPECT_TRUE(log.contains("damaged keyed archive"));
}

TEST_F(KeyedArchive, PythonPlistlibReadsTheArchive) {
    if (!tltest::pythonAvailable()) GTEST_SKIP() << "python3 with plistlib is not available";
    tltest::TempDir dir;
    std::string path = dir.file("record.archive");
    Bytes b = KeyedArchiver::archivedDataWithRootObject(*sampleRecord());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // Python opens the file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    // Reads the archive with a parser that shares no code with this library. The UID check proves
    // that references are real UID values and not integers or dictionaries, and the type check on
    // the version excludes a float, which would also compare equal to 100000.
    const char* script = R"PY(
import plistlib, sys
with open(sys.argv[1], 'rb') as f:
    d = plistlib.load(f)
assert d['$archiver'] == 'NSKeyedArchiver'
assert d['$version'] == 100000 and type(d['$version']) is int
objs = d['$objects']
assert objs[0] == '$null'
ref = d['$top']['root']
assert isinstance(ref, plistlib.UID)
root = objs[ref.data]
cls = objs[root['$class'].data]
print(','.join(sorted(root.keys())))
print(cls['$classname'], ','.join(cls['$classes']))
print(root['flag'] is True, root['count'], root['big'], root['size'], root['rect'])
print(objs[root['name'].data], root['old'].data)
print(len(objs[root['children'].data]['NS.objects']))
)PY";
    std::string out;
    // The captured output is added to the failure message, so a failed assert in the script can be
    // seen in the test log.
    ASSERT_EQ(tltest::runPython(script, {path}, &out), 0) << out;
    EXPECT_EQ(out,
              "$class,big,blob,child,children,count,flag,name,old,ratio,rect,single,size,tags\n"
              "TLTestRecord TLTestRecord,NSObject\n"
              "True -999 1099511627776 {80, 0.5} {{1, 2}, {3.25, 4}}\n"
              "Pictures/ä photo.jpg 0\n"
              "3\n");
}

TEST_F(KeyedArchive, FormsOfOtherArchiversDecode) {
    // Strings and data as class objects, booleans as integers, integers read as doubles and a
    // bool read as an integer, geometry by reference, a mutable array.
    std::vector<plist_t> o;
    o.push_back(plist_new_string("$null"));                                              // 0
    // Pushed while still empty and filled at the end. The vector holds node pointers, so later
    // changes to rec still show in the archive, and its number 1 stays fixed.
    plist_t rec = plist_new_dict();                                                      // 1
    o.push_back(rec);
    o.push_back(classEntry("TLTestRecord", {"TLTestRecord", "NSObject"}));               // 2
    o.push_back(classEntry("NSMutableString", {"NSMutableString", "NSString", "NSObject"}));  // 3
    plist_t str = plist_new_dict();                                                      // 4
    plist_dict_set_item(str, "$class", plist_new_uid(3));
    plist_dict_set_item(str, "NS.string", plist_new_string("from a string object"));
    o.push_back(str);
    o.push_back(classEntry("NSData", {"NSData", "NSObject"}));                           // 5
    plist_t data = plist_new_dict();                                                     // 6
    plist_dict_set_item(data, "$class", plist_new_uid(5));
    plist_dict_set_item(data, "NS.data", plist_new_data("\x01\x02\x03", 3));
    o.push_back(data);
    o.push_back(plist_new_string("{12.5, 7}"));                                          // 7
    o.push_back(plist_new_string("{{0, 0}, {16, 9}}"));                                  // 8
    o.push_back(classEntry("NSMutableArray", {"NSMutableArray", "NSArray", "NSObject"}));  // 9
    plist_t arr = plist_new_dict();                                                      // 10
    plist_dict_set_item(arr, "$class", plist_new_uid(9));
    plist_t items = plist_new_array();
    plist_array_append_item(items, plist_new_uid(4));
    // Points forward to object 11, which is only pushed further down. References may go in either
    // direction as long as the target exists when the archive is read.
    plist_array_append_item(items, plist_new_uid(11));
    plist_dict_set_item(arr, "NS.objects", items);
    o.push_back(arr);
    o.push_back(plist_new_string("plain"));                                              // 11
    plist_dict_set_item(rec, "$class", plist_new_uid(2));
    plist_dict_set_item(rec, "flag", plist_new_uint(1));
    // A boolean in an integer field must read as 1, the reverse of the flag case just above.
    plist_dict_set_item(rec, "count", plist_new_bool(1));
    plist_dict_set_item(rec, "ratio", plist_new_uint(3));
    // The cast gives the 64-bit pattern of -5, which is 2^64 - 5 as an unsigned number; the read
    // must bring it back as -5.
    plist_dict_set_item(rec, "big", plist_new_uint(uint64_t(int64_t(-5))));
    // Object 4 serves as the name here and as the first tag, so one string object must be readable
    // from a field and from an array.
    plist_dict_set_item(rec, "name", plist_new_uid(4));
    plist_dict_set_item(rec, "blob", plist_new_uid(6));
    // KeyedArchiver writes geometry text inline in the record; here the field holds a UID and the
    // text is an object of its own.
    plist_dict_set_item(rec, "size", plist_new_uid(7));
    plist_dict_set_item(rec, "rect", plist_new_uid(8));
    plist_dict_set_item(rec, "tags", plist_new_uid(10));
    Bytes b = archiveOf(o, 1);

    auto d = decodeRecord(b);
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->flag);
    EXPECT_EQ(d->count, 1);
    EXPECT_EQ(d->ratio, 3.0);
    EXPECT_EQ(d->big, -5);
    EXPECT_EQ(d->name, "from a string object");
    EXPECT_EQ(d->blob, (Bytes{1, 2, 3}));
    EXPECT_EQ(d->size, (tl::Size{12.5, 7}));
    EXPECT_EQ(d->rect, tl::makeRect(0, 0, 16, 9));
    EXPECT_EQ(d->tags, (std::vector<std::string>{"from a string object", "plain"}));
    // Keys that are not there read as nothing.
    EXPECT_FALSE(d->child);
    EXPECT_TRUE(d->children.empty());
    EXPECT_EQ(d->single, 0.0f);
}

TEST_F(KeyedArchive, WideIntegersKeepTheirLow32BitsInInt32Reads) {
    TestRecord r;
    Bytes b = editArchive(KeyedArchiver::archivedDataWithRootObject(r), [](plist_t root, plist_t objects) {
        // The value is 0x1FFFFFFFE, or 8589934590. Its low 32 bits are 0xFFFFFFFE, which is -2 as
        // a signed 32-bit integer, so the read wraps and neither clamps nor fails.
        plist_dict_set_item(rootObject(root, objects), "count", plist_new_uint((uint64_t(1) << 32) + 0xFFFFFFFEull));
    });
    auto d = decodeRecord(b);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->count, -2);
}

TEST_F(KeyedArchive, MissingKeysReadAsNothing) {
    std::vector<plist_t> o{plist_new_string("$null"), plist_new_dict(), classEntry("TLTestRecord", {"TLTestRecord"})};
    // The class is the one key the record can not do without, since it selects the decode
    // function. Everything else is left out, and the hierarchy here does not even name NSObject.
    plist_dict_set_item(o[1], "$class", plist_new_uid(2));
    auto d = decodeRecord(archiveOf(o, 1));
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->flag);
    EXPECT_EQ(d->count, 0);
    EXPECT_EQ(d->big, 0);
    EXPECT_EQ(d->ratio, 0.0);
    EXPECT_FALSE(d->name);
    EXPECT_FALSE(d->blob);
    EXPECT_EQ(d->size, tl::Size{});
    EXPECT_EQ(d->rect, tl::Rect{});
    EXPECT_FALSE(d->child);
    EXPECT_TRUE(d->tags.empty());
}

TEST_F(KeyedArchive, NestingBeyondTheDepthLimitIsRefused) {
    // Builds a straight line of exactly length records, counting the head, and returns the head,
    // which keeps the rest alive through the child pointers. The loop starts at 1 because the head
    // already exists.
    auto chain = [](int length) {
        auto head = std::make_shared<TestRecord>();
        auto at = head;
        for (int i = 1; i < length; ++i) {
            at->child = std::make_shared<TestRecord>();
            at = at->child;
        }
        at->count = length;
        return head;
    };
    // Four levels on either side of the limit, so the test does not depend on which step of the
    // decode counts as the first level.
    auto ok = decodeRecord(KeyedArchiver::archivedDataWithRootObject(*chain(KeyedUnarchiver::kMaxDepth - 4)));
    ASSERT_TRUE(ok);
    // The capture starts after the successful decode, so the message checked below belongs to the
    // chain that is too long.
    tl::LogCapture log;
    EXPECT_FALSE(decodeRecord(KeyedArchiver::archivedDataWithRootObject(*chain(KeyedUnarchiver::kMaxDepth + 4))));
    EXPECT_TRUE(log.contains("nested too deeply"));
}

TEST_F(KeyedArchive, LargeArchivesUseWideReferences) {
    // More than 65536 objects: references need four bytes.
    auto r = std::make_shared<TestRecord>();
    // Each tag has its own text, so an archiver that shares equal strings still needs 70000
    // objects. Two-byte references end at 65535.
    for (int i = 0; i < 70000; ++i) r->tags.push_back("tag " + std::to_string(i));
    r->name = "last";
    Bytes b = KeyedArchiver::archivedDataWithRootObject(*r);
    auto d = decodeRecord(b);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->tags, r->tags);
    EXPECT_EQ(d->name, "last");
    // A plain return and not a skip, because the round trip above has already been checked and its
    // result should count.
    if (!tltest::pythonAvailable()) return;
    tltest::TempDir dir;
    std::string path = dir.file("large.archive");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    const char* script = R"PY(
import plistlib, sys
d = plistlib.load(open(sys.argv[1], 'rb'))
objs = d['$objects']
root = objs[d['$top']['root'].data]
tags = objs[root['tags'].data]['NS.objects']
print(len(objs) > 70000, objs[tags[-1].data], objs[root['name'].data])
)PY";
    std::string out;
    ASSERT_EQ(tltest::runPython(script, {path}, &out), 0) << out;
    EXPECT_EQ(out, "True tag 69999 last\n");
}

TEST_F(KeyedArchive, ThreadsDecodeAndRegisterAtTheSameTime) {
    // One archive is shared by all threads. They only read it, so it needs no lock.
    Bytes b = KeyedArchiver::archivedDataWithRootObject(*sampleRecord());
    std::vector<std::thread> threads;
    std::atomic<int> decoded{0};
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop variable changes while threads
        // are running. The rest is captured by reference and stays valid, since all threads are
        // joined before the test ends.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // Registers the same name again on every pass, so the class registry is written
                // while the other threads look up TLTestRecord in it.
                tl::registerArchiveClass("TLThreadClass" + std::to_string(t), &TestRecord::decode);
                // Threads only count successes, and the expectation is checked on the main thread
                // afterwards. The count of -999 shows that the record was filled, not just
                // created.
                if (auto d = decodeRecord(b); d && d->count == -999) ++decoded;
            }
        });
    }
    // All threads must finish before the total is read: 4 threads with 50 passes each make 200.
    for (auto& th : threads) th.join();
    EXPECT_EQ(decoded.load(), 200);
}

// ---------------------------------------------------------------------------------------------
// Damaged input: every case must answer nil with a log line, and never crash.

struct DamageCase {
    // Printed with every failed check, because all cases run inside one test.
    const char* name;
    // Receives the whole tree, its "$objects" array and the root record, and changes them in
    // place. The damage must sit where decoding really looks, or the archive still decodes and the
    // case fails.
    std::function<void(plist_t root, plist_t objects, plist_t record)> edit;
};

// The table is built on first use and then shared. The nodes are created inside the lambdas, so
// every run inserts new ones and no node ends up in two trees.
const std::vector<DamageCase>& damageCases() {
    static const std::vector<DamageCase> cases = {
        {"int read from a string", [](plist_t, plist_t, plist_t r) { plist_dict_set_item(r, "count", plist_new_string("3")); }},
        {"bool read from data", [](plist_t, plist_t, plist_t r) { plist_dict_set_item(r, "flag", plist_new_data("x", 1)); }},
        {"double read from a reference", [](plist_t, plist_t, plist_t r) { plist_dict_set_item(r, "ratio", plist_new_uid(0)); }},
        {"data read from a string object",
         [](plist_t, plist_t o, plist_t r) { plist_dict_set_item(r, "blob", plist_new_uid(appendObject(o, plist_new_string("s")))); }},
        {"string read from a data object",
         [](plist_t, plist_t o, plist_t r) { plist_dict_set_item(r, "name", plist_new_uid(appendObject(o, plist_new_data("d", 1)))); }},
        {"string read from an integer", [](plist_t, plist_t, plist_t r) { plist_dict_set_item(r, "name", plist_new_uint(4)); }},
        {"size read from an integer", [](plist_t, plist_t, plist_t r) { plist_dict_set_item(r, "size", plist_new_uint(4)); }},
        {"malformed size", [](plist_t, plist_t, plist_t r) { plist_dict_set_item(r, "size", plist_new_string("{1, 2")); }},
        {"malformed rectangle", [](plist_t, plist_t, plist_t r) { plist_dict_set_item(r, "rect", plist_new_string("{{1, 2}, {3}}")); }},
        {"object read from an integer", [](plist_t, plist_t, plist_t r) { plist_dict_set_item(r, "child", plist_new_uint(1)); }},
        {"object read from a string object",
         [](plist_t, plist_t o, plist_t r) { plist_dict_set_item(r, "child", plist_new_uid(appendObject(o, plist_new_string("s")))); }},
        {"class reference is a string", [](plist_t, plist_t, plist_t r) { plist_dict_set_item(r, "$class", plist_new_string("TLTestRecord")); }},
        {"object without a class", [](plist_t, plist_t, plist_t r) { plist_dict_remove_item(r, "$class"); }},
        {"class entry is not a dictionary",
         [](plist_t, plist_t o, plist_t r) { plist_dict_set_item(r, "$class", plist_new_uid(appendObject(o, plist_new_string("c")))); }},
        {"class name is not a string",
         [](plist_t, plist_t o, plist_t r) {
             // The entry is a dictionary this time, and only the type of the name in it is wrong.
             plist_t c = plist_new_dict();
             plist_dict_set_item(c, "$classname", plist_new_uint(1));
             plist_dict_set_item(r, "$class", plist_new_uid(appendObject(o, c)));
         }},
        {"class not registered",
         [](plist_t, plist_t o, plist_t r) {
             // The class entry is well formed; what fails is the lookup of a name that was never
             // registered.
             plist_dict_set_item(r, "$class", plist_new_uid(appendObject(o, classEntry("TLNoSuchClass", {"TLNoSuchClass"}))));
         }},
        {"array field names a record",
         [](plist_t root, plist_t o, plist_t r) { plist_dict_set_item(r, "children", plist_new_uid(uidOf(plist_dict_get_item(plist_dict_get_item(root, "$top"), "root")))); }},
        {"array elements are not references",
         [](plist_t, plist_t o, plist_t r) {
             // Fetches the array object behind the field and changes it in place, so its class
             // stays correct. The new element is the bare integer 1, not a UID with the value 1.
             plist_t list = plist_array_get_item(o, uint32_t(uidOf(plist_dict_get_item(r, "children"))));
             plist_t items = plist_new_array();
             plist_array_append_item(items, plist_new_uint(1));
             plist_dict_set_item(list, "NS.objects", items);
         }},
        {"array without its objects",
         [](plist_t, plist_t o, plist_t r) {
             // The object keeps its class and is still recognised as an array, but has no list to
             // read.
             plist_dict_remove_item(plist_array_get_item(o, uint32_t(uidOf(plist_dict_get_item(r, "children")))), "NS.objects");
         }},
        {"string array holds a record",
         [](plist_t, plist_t o, plist_t r) {
             plist_t list = plist_array_get_item(o, uint32_t(uidOf(plist_dict_get_item(r, "tags"))));
             plist_t items = plist_new_array();
             // The reference itself is valid and leads to a good record, which is just not a
             // string.
             plist_array_append_item(items, plist_new_uid(uidOf(plist_dict_get_item(r, "child"))));
             plist_dict_set_item(list, "NS.objects", items);
         }},
        {"record refers to itself",
         [](plist_t root, plist_t, plist_t r) { plist_dict_set_item(r, "child", plist_new_uid(uidOf(plist_dict_get_item(plist_dict_get_item(root, "$top"), "root")))); }},
        {"two records refer to each other",
         [](plist_t root, plist_t o, plist_t r) {
             // Closes a loop of two: the root refers to its child, and the child refers back to
             // the root. Every single reference is in range, so only tracking the objects being
             // decoded or limiting the depth can end the walk.
             plist_t child = plist_array_get_item(o, uint32_t(uidOf(plist_dict_get_item(r, "child"))));
             plist_dict_set_item(child, "child", plist_new_uid(uidOf(plist_dict_get_item(plist_dict_get_item(root, "$top"), "root"))));
         }},
        {"array contains itself",
         [](plist_t, plist_t o, plist_t r) {
             // The array's own number becomes its only element, which makes a cycle without any
             // record in it.
             uint64_t n = uidOf(plist_dict_get_item(r, "children"));
             plist_t items = plist_new_array();
             plist_array_append_item(items, plist_new_uid(n));
             plist_dict_set_item(plist_array_get_item(o, uint32_t(n)), "NS.objects", items);
         }},
        {"array contains its owner",
         [](plist_t root, plist_t o, plist_t r) {
             // A mixed cycle: decoding the root record leads to its children array, and the array
             // leads back to the root record.
             plist_t items = plist_new_array();
             plist_array_append_item(items, plist_new_uid(uidOf(plist_dict_get_item(plist_dict_get_item(root, "$top"), "root"))));
             plist_dict_set_item(plist_array_get_item(o, uint32_t(uidOf(plist_dict_get_item(r, "children")))), "NS.objects", items);
         }},
        {"reference out of range", [](plist_t, plist_t, plist_t r) { plist_dict_set_item(r, "child", plist_new_uid(9999)); }},
        {"string reference out of range", [](plist_t, plist_t, plist_t r) { plist_dict_set_item(r, "name", plist_new_uid(uint64_t(1) << 31)); }},
        {"root reference out of range",
         [](plist_t root, plist_t, plist_t) { plist_dict_set_item(plist_dict_get_item(root, "$top"), "root", plist_new_uid(500)); }},
        {"root is not a reference",
         [](plist_t root, plist_t, plist_t) { plist_dict_set_item(plist_dict_get_item(root, "$top"), "root", plist_new_uint(1)); }},
        {"root is a string",
         [](plist_t root, plist_t o, plist_t) { plist_dict_set_item(plist_dict_get_item(root, "$top"), "root", plist_new_uid(appendObject(o, plist_new_string("x")))); }},
        {"no root", [](plist_t root, plist_t, plist_t) { plist_dict_remove_item(plist_dict_get_item(root, "$top"), "root"); }},
        {"$top is not a dictionary", [](plist_t root, plist_t, plist_t) { plist_dict_set_item(root, "$top", plist_new_string("root")); }},
        {"$objects is not an array", [](plist_t root, plist_t, plist_t) { plist_dict_set_item(root, "$objects", plist_new_dict()); }},
        {"no $objects", [](plist_t root, plist_t, plist_t) { plist_dict_remove_item(root, "$objects"); }},
    };
    return cases;
}

TEST_F(KeyedArchive, WrongTypesCyclesAndBadReferencesDecodeToNil) {
    Bytes good = KeyedArchiver::archivedDataWithRootObject(*sampleRecord());
    // The control case: the unedited archive decodes, so each nil below is the result of the edit.
    ASSERT_TRUE(decodeRecord(good));
    for (const auto& c : damageCases()) {
        Bytes bad = editArchive(good, [&](plist_t root, plist_t objects) {
            // The record is looked up before the edit runs, since some cases remove or replace the
            // root reference that leads to it.
            c.edit(root, objects, rootObject(root, objects));
        });
        // An empty archive would also decode to nil, so a failed rewrite has to stop the test here
        // instead of passing as a detected fault.
        ASSERT_FALSE(bad.empty()) << c.name;
        // A new capture for every case, so a message from an earlier case can not satisfy the
        // check.
        tl::LogCapture log;
        EXPECT_FALSE(KeyedUnarchiver::unarchiveObjectWithData(bad)) << c.name;
        EXPECT_TRUE(log.contains("damaged keyed archive")) << c.name << ": " << log.text();
    }
}

TEST_F(KeyedArchive, EveryTruncationDecodesToNil) {
    Bytes good = KeyedArchiver::archivedDataWithRootObject(*sampleRecord());
    tl::LogCapture log;
    // Runs from the empty archive to one byte short of the full one. The trailer is the last 32
    // bytes of a binary property list, so even a single missing byte shifts every field read from
    // it.
    for (size_t n = 0; n < good.size(); ++n) {
        Bytes cut(good.begin(), good.begin() + long(n));
        EXPECT_FALSE(KeyedUnarchiver::unarchiveObjectWithData(cut)) << n;
        EXPECT_FALSE(KeyedUnarchiver::unarchiveStringWithData(cut.data(), cut.size())) << n;
    }
    // Two decodes run per length, and the check asks for one line per length on average.
    EXPECT_GE(log.count(), good.size());
}

TEST_F(KeyedArchive, CorruptedBytesNeverCrash) {
    Bytes good = KeyedArchiver::archivedDataWithRootObject(*sampleRecord());
    tl::LogCapture log;
    // Each byte replaced by values that matter to the format: markers, counts, sizes.
    for (size_t i = 0; i < good.size(); ++i) {
        // The last value flips the lowest bit of the original byte, which gives a near miss such
        // as a count that is off by one. Some replacements equal the original byte or still form a
        // valid archive, so the result is not checked.
        for (uint8_t v : {uint8_t(0x00), uint8_t(0xFF), uint8_t(0x0F), uint8_t(0xAF), uint8_t(0xDF), uint8_t(good[i] ^ 1)}) {
            Bytes bad = good;
            bad[i] = v;
            auto r = KeyedUnarchiver::unarchiveObjectWithData(bad);
            (void)r;
        }
    }
    // The fixed seed makes the sequence the same in every run, so a crash can be repeated.
    std::mt19937 rng(12345);
    for (int round = 0; round < 2000; ++round) {
        Bytes bad = good;
        // Between 1 and 8 edits, and two of them may hit the same position.
        int edits = 1 + int(rng() % 8);
        for (int e = 0; e < edits; ++e) bad[rng() % bad.size()] = uint8_t(rng());
        auto r = KeyedUnarchiver::unarchiveObjectWithData(bad);
        (void)r;
    }
    // There is nothing to compare: reaching this line without a crash or an escaped exception is
    // the result.
    SUCCEED();
}

// A binary property list assembled from raw objects, for headers no writer would produce.
Bytes rawBplist(const std::vector<Bytes>& objects, uint64_t claimedObjects, uint64_t top, uint8_t refSize = 1,
                uint8_t offsetSize = 1, int64_t tableShift = 0) {
    // The layout is an 8-byte header, the objects back to back, the offset table and a 32-byte
    // trailer. The objects are copied in unchecked, so a caller can give them any content.
    Bytes out{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<uint64_t> offsets;
    for (const auto& o : objects) {
        // The offset counts from the start of the file, so the first object is at 8.
        offsets.push_back(out.size());
        out.insert(out.end(), o.begin(), o.end());
    }
    uint64_t table = out.size();
    // Offsets are written with the highest byte first. With the default size of one byte, every
    // object has to start below position 256.
    for (uint64_t off : offsets)
        for (int k = offsetSize - 1; k >= 0; --k) out.push_back(uint8_t(off >> (8 * k)));
    // Bytes 0 to 5 stay zero, the two sizes follow, and then come three 64-bit numbers: the object
    // count, the top object and the position of the offset table.
    Bytes trailer(32, 0);
    trailer[6] = offsetSize;
    trailer[7] = refSize;
    auto put = [&](int at, uint64_t v) {
        // Also highest byte first: 2^31 written at position 8 puts 0x80 into byte 12 and leaves
        // the other seven bytes zero.
        for (int k = 0; k < 8; ++k) trailer[size_t(at + k)] = uint8_t(v >> (8 * (7 - k)));
    };
    // The caller's claim goes in and not the real number of objects, so the two can disagree.
    put(8, claimedObjects);
    put(16, top);
    // The shift moves only the claimed position, not the table. With a single one-byte object the
    // table is at 9, so a shift of -8 claims position 1, inside the header.
    put(24, uint64_t(int64_t(table) + tableShift));
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
}

TEST_F(KeyedArchive, ForeignAndHugeClaimsDecodeToNil) {
    const uint64_t huge = uint64_t(1) << 31;
    Bytes good = KeyedArchiver::archivedDataWithRootObject(*sampleRecord());
    // Holds the same content as the good archive, so it can only be refused for its format.
    std::string xml = tl::plistToXML(*tl::plistFromBinary(good.data(), good.size()));
    // At 51 characters this is longer than the 40 bytes of header and trailer together, so it is
    // not refused just for being short.
    std::string garbage = "This is not a property list at all, just some text.";
    struct Case {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"garbage", Bytes(garbage.begin(), garbage.end())},
        {"xml form of the archive", Bytes(xml.begin(), xml.end())},
        {"header only", Bytes{'b', 'p', 'l', 'i', 's', 't', '0', '0'}},
        {"other version", [&] { Bytes b = good; b[7] = '1'; return b; }()},
        {"trailer claims 2^31 objects", rawBplist({{0xD0}}, huge, 0)},
        {"trailer claims 2^64-1 objects", rawBplist({{0xD0}}, ~uint64_t(0), 0)},
        {"top object out of range", rawBplist({{0xD0}}, 1, huge)},
        {"offset table beyond the end", rawBplist({{0xD0}}, 1, 0, 1, 1, 1 << 20)},
        {"offset table inside the header", rawBplist({{0xD0}}, 1, 0, 1, 1, -8)},
        {"zero reference size", rawBplist({{0xD0}}, 1, 0, 0, 1)},
        {"array claims 2^31 elements", rawBplist({{0xAF, 0x12, 0x80, 0x00, 0x00, 0x00}}, 1, 0)},
        {"array claims 2^64-1 elements", rawBplist({{0xAF, 0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}, 1, 0)},
        {"dictionary claims 2^31 entries", rawBplist({{0xDF, 0x12, 0x80, 0x00, 0x00, 0x00}}, 1, 0)},
        {"data claims 2^31 bytes", rawBplist({{0xDF}, {0x4F, 0x12, 0x80, 0x00, 0x00, 0x00}}, 2, 0)},
        {"string claims 2^31 characters", rawBplist({{0x6F, 0x12, 0x80, 0x00, 0x00, 0x00}}, 1, 0)},
        {"array containing itself", rawBplist({{0xA1, 0x00}}, 1, 0)},
        {"dictionary with a key that is not a string", rawBplist({{0xD1, 0x01, 0x01}, {0x10, 0x05}}, 2, 0)},
        {"reference beyond the objects", rawBplist({{0xA1, 0x07}}, 1, 0)},
    };
    for (const auto& c : cases) {
        // One capture per case covers both calls below; at least one of them must report the
        // damage.
        tl::LogCapture log;
        EXPECT_FALSE(KeyedUnarchiver::unarchiveObjectWithData(c.bytes)) << c.name;
        EXPECT_FALSE(KeyedUnarchiver::unarchiveArrayWithData(c.bytes.data(), c.bytes.size())) << c.name;
        EXPECT_TRUE(log.contains("damaged keyed archive")) << c.name << ": " << log.text();
    }
}

TEST_F(KeyedArchive, SharedSubtreesCanNotExpandWithoutBound) {
    // 40 levels of [x, x]: 80 bytes that would expand to 2^40 nodes.
    std::vector<Bytes> objs;
    // Object i holds two references to object i + 1 and none to itself, so there is no cycle and
    // every reference is in range.
    for (int i = 0; i < 40; ++i) objs.push_back({0xA2, uint8_t(i + 1), uint8_t(i + 1)});
    // Object 40 ends the chain; without it the last array would refer to an object that does not
    // exist.
    objs.push_back({0x08});
    // The 40 arrays of 3 bytes put the last object at 8 + 120 = 128, which still fits the default
    // one-byte offsets.
    Bytes b = rawBplist(objs, objs.size(), 0);
    tl::LogCapture log;
    EXPECT_FALSE(KeyedUnarchiver::unarchiveObjectWithData(b));
    // The plain property list reader must refuse it as well, because a value tree holds a separate
    // copy for each reference to a shared object, before any archive rule applies.
    EXPECT_FALSE(tl::plistFromBinary(b.data(), b.size()));
    EXPECT_TRUE(log.contains("expands too much"));
}

} // namespace
