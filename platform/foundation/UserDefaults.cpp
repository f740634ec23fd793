/*
 * Answers settings from two dictionaries in memory: stored values first, registered ones as the
 * fallback. The file is read once, when a lookup, a store or synchronize first needs it, and
 * changes reach the disk only through synchronize. The helpers ending in Locked take no lock
 * themselves and rely on the caller holding mutex_. The shared instance fixes its path when first
 * requested, so setProgramName has an effect only before that.
 */
#include "platform/foundation/UserDefaults.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>

#include "platform/foundation/Log.h"

namespace tl {

namespace {

std::mutex& nameMutex() {
    // A function-local static is built on first call, so it is ready even for code running during
    // static initialisation.
    static std::mutex m;
    return m;
}

std::string& programName() {
    static std::string name = "tilvane";
    return name;
}

std::string configFolder() {
    // Relative XDG paths are to be ignored.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return xdg;
    std::string home;
    if (const char* h = std::getenv("HOME"); h && h[0]) {
        home = h;
    } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
        home = pw->pw_dir;
    } else {
        home = ".";
    }
    return home + "/.config";
}

} // namespace

void UserDefaults::setProgramName(const std::string& name) {
    std::lock_guard<std::mutex> lock(nameMutex());
    programName() = name;
}

UserDefaults& UserDefaults::standardUserDefaults() {
    static UserDefaults& instance = [] () -> UserDefaults& {
        std::string name;
        {
            std::lock_guard<std::mutex> lock(nameMutex());
            name = programName();
        }
        // Never destroyed: other statics may still read settings while the program exits.
        auto* d = new UserDefaults(configFolder() + "/" + name + ".plist");
        // A store built over an explicit path leaves this false, and synchronize then creates no
        // folders for it.
        d->createFolder_ = true;
        return *d;
    }();
    return instance;
}

UserDefaults::UserDefaults(std::string filePath) : path_(std::move(filePath)) {}

void UserDefaults::loadLocked() const {
    if (loaded_) return;
    // Set before the read, so a missing or damaged file is tried and logged once, not at each
    // lookup.
    loaded_ = true;
    struct stat st;
    // First run (or a folder not made yet): nothing stored.
    if (::stat(path_.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return;
    auto v = readPlistFile(path_);
    if (!v || !v->isDict()) {
        // Kept as it is until the next synchronize replaces it.
        logLine("UserDefaults: %s is damaged; using empty settings", path_.c_str());
        return;
    }
    persistent_ = v->dictValue();
}

// The pointer leads into one of the maps, so callers must finish with it or copy the value before
// they release mutex_.
const PlistValue* UserDefaults::lookupLocked(const std::string& key) const {
    loadLocked();
    // A stored value hides the registered one whatever its type: a stored string under a key
    // registered as a number is still the one returned.
    if (auto it = persistent_.find(key); it != persistent_.end()) return &it->second;
    if (auto it = registration_.find(key); it != registration_.end()) return &it->second;
    return nullptr;
}

void UserDefaults::storeLocked(const std::string& key, PlistValue value) {
    // Loading first keeps the file's other keys for the next save, and stops a later load from
    // overwriting this change.
    loadLocked();
    if (value.isNone()) {
        // Removing a key that was not stored changes nothing on disk, so it leaves dirty_ alone. A
        // registered value for the key shows through again.
        if (persistent_.erase(key)) dirty_ = true;
        return;
    }
    persistent_[key] = std::move(value);
    dirty_ = true;
}

void UserDefaults::registerDefaults(const PlistDict& defaults) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Merges with earlier registrations, the newest winning for a repeated key. Nothing here marks
    // the store dirty, as this domain is not saved.
    for (const auto& [key, value] : defaults) registration_[key] = value;
}

PlistValue UserDefaults::objectForKey(const std::string& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const PlistValue* v = lookupLocked(key);
    // The copy shares an array's or dictionary's contents through its shared_ptr instead of
    // cloning them.
    return v ? *v : PlistValue();
}

bool UserDefaults::boolForKey(const std::string& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const PlistValue* v = lookupLocked(key);
    return v && v->boolValue();
}

int64_t UserDefaults::integerForKey(const std::string& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const PlistValue* v = lookupLocked(key);
    return v ? v->integerValue() : 0;
}

float UserDefaults::floatForKey(const std::string& key) const {
    // Called before any locking here, because doubleForKey takes mutex_ itself and a std::mutex
    // can not be locked twice by one thread.
    double d = doubleForKey(key);
    // Converting a finite double beyond float's range is undefined behaviour, so 1e39 is turned
    // into infinity by hand. NaN and infinities go through the plain cast.
    if (std::isfinite(d) && std::fabs(d) > double(std::numeric_limits<float>::max()))
        return d > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    return float(d);
}

double UserDefaults::doubleForKey(const std::string& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const PlistValue* v = lookupLocked(key);
    return v ? v->doubleValue() : 0.0;
}

std::string UserDefaults::stringForKey(const std::string& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const PlistValue* v = lookupLocked(key);
    return v ? v->stringValue() : std::string();
}

std::optional<Bytes> UserDefaults::dataForKey(const std::string& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const PlistValue* v = lookupLocked(key);
    // nullopt tells a missing or differently typed value apart from stored data that is empty.
    if (!v || !v->isData()) return std::nullopt;
    return v->dataValue();
}

std::vector<std::string> UserDefaults::stringArrayForKey(const std::string& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const PlistValue* v = lookupLocked(key);
    if (!v || !v->isArray()) return {};
    std::vector<std::string> out;
    for (const auto& item : v->arrayValue()) {
        if (!item.isString()) return {};  // only an array made wholly of strings answers
        out.push_back(item.stringValue());
    }
    return out;
}

void UserDefaults::setObject(const PlistValue& value, const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    storeLocked(key, value);
}

void UserDefaults::setBool(bool value, const std::string& key) { setObject(PlistValue(value), key); }
void UserDefaults::setInteger(int64_t value, const std::string& key) { setObject(PlistValue(value), key); }
void UserDefaults::setFloat(float value, const std::string& key) { setObject(PlistValue(double(value)), key); }
void UserDefaults::setDouble(double value, const std::string& key) { setObject(PlistValue(value), key); }
void UserDefaults::setString(const std::string& value, const std::string& key) { setObject(PlistValue(value), key); }

void UserDefaults::removeObjectForKey(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A none value is storeLocked's request to erase the key.
    storeLocked(key, PlistValue());
}

bool UserDefaults::synchronize() {
    std::lock_guard<std::mutex> lock(mutex_);
    loadLocked();
    if (!dirty_) return true;
    if (createFolder_) {
        std::error_code ec;
        std::filesystem::path folder = std::filesystem::path(path_).parent_path();
        // The error code form does not throw; if the folder could not be made, the write below
        // reports the failure.
        if (!folder.empty()) std::filesystem::create_directories(folder, ec);
    }
    if (!writePlistFileXML(path_, PlistValue(persistent_))) {
        logLine("UserDefaults: can not save settings to %s", path_.c_str());
        return false;
    }
    // Cleared only after a successful write, so a failed save is tried again by the next
    // synchronize.
    dirty_ = false;
    return true;
}

} // namespace tl
