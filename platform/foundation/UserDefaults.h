#pragma once
// Settings of one program: a registration domain (never written) under a persistent domain
// stored as an XML property list in $XDG_CONFIG_HOME (default ~/.config)/<program>.plist,
// written atomically. A missing key reads 0, NO, "" or nil.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/PropertyList.h"

namespace tl {

class UserDefaults {
public:
    // The program's defaults, loaded on first use from the file named by setProgramName (or "tilvane").
    static UserDefaults& standardUserDefaults();
    static void setProgramName(const std::string& name);

    // A private store over an explicit file, for tests and tools.
    explicit UserDefaults(std::string filePath);

    void registerDefaults(const PlistDict& defaults);

    PlistValue objectForKey(const std::string& key) const;  // none when missing
    bool boolForKey(const std::string& key) const;
    int64_t integerForKey(const std::string& key) const;
    float floatForKey(const std::string& key) const;
    double doubleForKey(const std::string& key) const;
    std::string stringForKey(const std::string& key) const;  // "" when missing or not a string
    std::optional<Bytes> dataForKey(const std::string& key) const;
    std::vector<std::string> stringArrayForKey(const std::string& key) const;

    void setObject(const PlistValue& value, const std::string& key);
    void setBool(bool value, const std::string& key);
    void setInteger(int64_t value, const std::string& key);
    void setFloat(float value, const std::string& key);
    void setDouble(double value, const std::string& key);
    void setString(const std::string& value, const std::string& key);
    void removeObjectForKey(const std::string& key);

    // Writes the persistent domain; false when the file could not be written (the old one stays).
    bool synchronize();
    const std::string& filePath() const { return path_; }

private:
    // Reads the file on first use; the caller holds mutex_.
    void loadLocked() const;
    const PlistValue* lookupLocked(const std::string& key) const;
    void storeLocked(const std::string& key, PlistValue value);

    std::string path_;
    mutable std::mutex mutex_;
    PlistDict registration_;
    mutable PlistDict persistent_;
    mutable bool loaded_ = false;
    bool dirty_ = false;
    bool createFolder_ = false;  // the program's own store makes its config folder when needed
};

} // namespace tl
