// UserDefaults: small typed settings kept as the property list "UserDefault.xml" in the writable path.
#pragma once

#include <mutex>
#include <string>

#include "engine/value.h"

namespace engine {

class UserDefaults {
public:
    static constexpr const char* kFileName = "UserDefault.xml";

    static UserDefaults* getInstance();

    // Getters return defaultValue when the key is missing; a value of another type is converted.
    bool getBoolForKey(const std::string& key, bool defaultValue = false);
    int getIntegerForKey(const std::string& key, int defaultValue = 0);
    float getFloatForKey(const std::string& key, float defaultValue = 0.0f);
    double getDoubleForKey(const std::string& key, double defaultValue = 0.0);
    std::string getStringForKey(const std::string& key, const std::string& defaultValue = std::string());

    // Setters change the values in memory; flush() saves them.
    void setBoolForKey(const std::string& key, bool value);
    void setIntegerForKey(const std::string& key, int value);
    void setFloatForKey(const std::string& key, float value);
    void setDoubleForKey(const std::string& key, double value);
    void setStringForKey(const std::string& key, const std::string& value);

    // Writes every value atomically (temporary file, then rename). False when there is no writable
    // path or the write failed; the values stay in memory either way.
    bool flush();
    // Writable path + kFileName, or "" while the host has set no writable path.
    std::string getFilePath() const;

private:
    UserDefaults() = default;
    // Loads the file the first time, and again whenever the writable path has changed.
    void ensureLoaded();
    const Value& lookup(const std::string& key);
    void store(const std::string& key, Value value);

    std::mutex m_mutex;
    Value m_values = Value::makeDictionary();
    bool m_loaded = false;
    bool m_dirty = false;
    std::string m_loadedPath;
};

}  // namespace engine
