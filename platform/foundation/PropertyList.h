#pragma once
// Property-list values and their XML and binary forms (on libplist).
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tl {

using Bytes = std::vector<uint8_t>;

class PlistValue;
using PlistArray = std::vector<PlistValue>;
using PlistDict = std::map<std::string, PlistValue>;

// A property-list value: boolean, integer, real, string, data, date (seconds since 2001), array
// or dictionary. A default-constructed value is "none" (what a missing key reads as).
class PlistValue {
public:
    struct Date {
        double secondsSince2001 = 0;
        bool operator==(const Date&) const = default;
    };
    using Storage = std::variant<std::monostate, bool, int64_t, double, std::string, Bytes, Date,
                                 std::shared_ptr<PlistArray>, std::shared_ptr<PlistDict>>;

    PlistValue() = default;
    PlistValue(bool v) : v_(v) {}
    PlistValue(int v) : v_(int64_t(v)) {}
    PlistValue(int64_t v) : v_(v) {}
    PlistValue(double v) : v_(v) {}
    PlistValue(const char* v) : v_(std::string(v)) {}
    PlistValue(std::string v) : v_(std::move(v)) {}
    PlistValue(Bytes v) : v_(std::move(v)) {}
    PlistValue(Date v) : v_(v) {}
    PlistValue(PlistArray v) : v_(std::make_shared<PlistArray>(std::move(v))) {}
    PlistValue(PlistDict v) : v_(std::make_shared<PlistDict>(std::move(v))) {}

    bool isNone() const { return v_.index() == 0; }
    bool isBool() const { return std::holds_alternative<bool>(v_); }
    bool isInteger() const { return std::holds_alternative<int64_t>(v_); }
    bool isReal() const { return std::holds_alternative<double>(v_); }
    bool isNumber() const { return isInteger() || isReal() || isBool(); }
    bool isString() const { return std::holds_alternative<std::string>(v_); }
    bool isData() const { return std::holds_alternative<Bytes>(v_); }
    bool isDate() const { return std::holds_alternative<Date>(v_); }
    bool isArray() const { return std::holds_alternative<std::shared_ptr<PlistArray>>(v_); }
    bool isDict() const { return std::holds_alternative<std::shared_ptr<PlistDict>>(v_); }

    // Lenient numeric reads, as user defaults answer them: numbers convert, numeric strings parse,
    // anything else reads 0 / NO.
    bool boolValue() const;
    int64_t integerValue() const;
    double doubleValue() const;
    // The string, or "" for anything that is not one.
    const std::string& stringValue() const;
    const Bytes& dataValue() const;
    const PlistArray& arrayValue() const;  // empty array for non-arrays
    const PlistDict& dictValue() const;    // empty dictionary for non-dictionaries
    Date dateValue() const;

    // nullptr when absent or not a dictionary.
    const PlistValue* find(const std::string& key) const;

    bool operator==(const PlistValue& other) const;
    const Storage& storage() const { return v_; }

private:
    Storage v_;
};

// Serialisation. Parsers return nullopt for damaged input, never crash.
std::optional<PlistValue> plistFromXML(const std::string& xml);
std::optional<PlistValue> plistFromBinary(const uint8_t* data, size_t size);
// Either form, chosen by the "bplist00" header.
std::optional<PlistValue> plistFromBytes(const uint8_t* data, size_t size);
std::string plistToXML(const PlistValue& value);
Bytes plistToBinary(const PlistValue& value);

// Reads a file in either form; nullopt (and a log line) when missing or damaged.
std::optional<PlistValue> readPlistFile(const std::string& path);
// Writes the XML form atomically (temporary file, then rename).
bool writePlistFileXML(const std::string& path, const PlistValue& value);

} // namespace tl
