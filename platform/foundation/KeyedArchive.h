#pragma once
// Keyed archives in the binary property-list form that the desktop's keyed archiver writes:
// "$archiver" "NSKeyedArchiver", "$version" 100000, "$top" {"root": ref}, "$objects" with "$null"
// first; objects are dictionaries with "$class" pointing at {"$classname", "$classes"}; booleans and
// numbers inline; strings and data as plain objects; sizes and rectangles as inline "{w, h}" and
// "{{x, y}, {w, h}}" strings; reference 0 is nil.
//
// The unarchiver treats its bytes as untrusted: every count, reference and type is checked, cycles and
// excessive depth are refused, and any fault makes the whole decode answer nil.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/Geometry.h"

namespace tl {

using Bytes = std::vector<uint8_t>;
class KeyedArchiver;
class KeyedUnarchiver;

// An object that can be archived by key.
class Archivable {
public:
    virtual ~Archivable() = default;
    // "$classname" of the object, e.g. "TLPicLibRec".
    virtual std::string archiveClassName() const = 0;
    // "$classes": the class and its ancestors, most derived first. Default: {name, "NSObject"}.
    virtual std::vector<std::string> archiveClassHierarchy() const;
    virtual void encodeWithCoder(KeyedArchiver& coder) const = 0;
};

using ArchivablePtr = std::shared_ptr<Archivable>;

// Factories by class name, for decoding. A factory reads its keys from the coder and returns the new
// object, or nullptr to refuse it (which makes the whole decode fail).
using ArchiveFactory = std::function<ArchivablePtr(KeyedUnarchiver&)>;
void registerArchiveClass(const std::string& className, ArchiveFactory factory);

class KeyedArchiver {
public:
    KeyedArchiver();
    ~KeyedArchiver();
    KeyedArchiver(const KeyedArchiver&) = delete;
    KeyedArchiver& operator=(const KeyedArchiver&) = delete;

    void encodeBool(bool value, const std::string& key);
    void encodeInt32(int32_t value, const std::string& key);
    void encodeInt64(int64_t value, const std::string& key);
    void encodeFloat(float value, const std::string& key);
    void encodeDouble(double value, const std::string& key);
    void encodeSize(Size value, const std::string& key);
    void encodeRect(Rect value, const std::string& key);
    // Objects: nil (nullopt / nullptr) encodes reference 0.
    void encodeString(const std::optional<std::string>& value, const std::string& key);
    void encodeData(const std::optional<Bytes>& value, const std::string& key);
    void encodeObject(const std::shared_ptr<const Archivable>& value, const std::string& key);
    void encodeArray(const std::vector<std::shared_ptr<const Archivable>>& values, const std::string& key);
    void encodeStringArray(const std::vector<std::string>& values, const std::string& key);
    // Encodes an explicit nil object reference (for fields kept for older files).
    void encodeNil(const std::string& key);

    // Assembles the archive of everything encoded so far (keys at the top level go into "$top");
    // later encodes are ignored.
    Bytes encodedData();

    // Whole archives with one root object.
    static Bytes archivedDataWithRootObject(const Archivable& root);
    static Bytes archivedDataWithRootString(const std::optional<std::string>& root);
    static Bytes archivedDataWithRootArray(const std::vector<std::shared_ptr<const Archivable>>& roots);

    struct Impl;

private:
    Impl* impl_;
};

class KeyedUnarchiver {
public:
    // Limits on untrusted input.
    static constexpr size_t kMaxArchiveBytes = size_t(1) << 30;
    static constexpr int kMaxDepth = 64;

    bool containsValueForKey(const std::string& key) const;
    // Missing keys read 0, NO, nil; a value of the wrong type fails the whole decode.
    bool decodeBool(const std::string& key);
    int32_t decodeInt32(const std::string& key);
    int64_t decodeInt64(const std::string& key);
    float decodeFloat(const std::string& key);
    double decodeDouble(const std::string& key);
    Size decodeSize(const std::string& key);
    Rect decodeRect(const std::string& key);
    std::optional<std::string> decodeString(const std::string& key);
    std::optional<Bytes> decodeData(const std::string& key);
    // An archived object of a registered class, or nullptr (nil, or failure).
    ArchivablePtr decodeObject(const std::string& key);
    template <class T>
    std::shared_ptr<T> decodeObjectOfClass(const std::string& key) {
        auto o = decodeObject(key);
        auto t = std::dynamic_pointer_cast<T>(o);
        if (o && !t) fail();
        return t;
    }
    std::vector<ArchivablePtr> decodeArray(const std::string& key);
    std::vector<std::string> decodeStringArray(const std::string& key);

    // Marks the decode as failed; the top-level call then answers nil.
    void fail();
    bool failed() const;

    // Whole archives. nullptr / nullopt for damaged, foreign or wrongly typed input.
    static ArchivablePtr unarchiveObjectWithData(const uint8_t* data, size_t size);
    static ArchivablePtr unarchiveObjectWithData(const Bytes& data) {
        return unarchiveObjectWithData(data.data(), data.size());
    }
    // The root string; outer nullopt for damage, inner nullopt for an archived nil.
    static std::optional<std::optional<std::string>> unarchiveStringWithData(const uint8_t* data, size_t size);
    static std::optional<std::vector<ArchivablePtr>> unarchiveArrayWithData(const uint8_t* data, size_t size);

    // Plain archives (booleans, integers, data, ASCII strings, references) are read in place, without
    // libplist's tree; both readings give the same answer. The switch (on by default) and the count of
    // archives answered in place are for comparing the two in tests and benchmarks.
    static void setReadsInPlace(bool inPlace);
    static uint64_t decodesInPlace();

    struct Impl;
    explicit KeyedUnarchiver(Impl* impl) : impl_(impl) {}

private:
    Impl* impl_;
};

} // namespace tl
