// UserDefaults: lazy loading from the writable path, typed access and atomic saving.
#include "engine/user_defaults.h"

#include <charconv>

#include "engine/file_utils.h"
#include "engine/log.h"
#include "engine/plist.h"

namespace engine {

// Keeps typed settings in one dictionary Value, read from disk on first use. Each getter and
// setter locks m_mutex and goes through lookup or store, which call ensureLoaded first, so a
// changed writable path is noticed on the next access. Setters only touch memory and set m_dirty;
// flush writes the file and clears the flag. The flag also tells ensureLoaded whether values must
// be saved or carried over when the path changes.
UserDefaults* UserDefaults::getInstance() {
    static UserDefaults instance;
    return &instance;
}

std::string UserDefaults::getFilePath() const {
    const std::string writable = FileUtils::getInstance()->getWritablePath();
    // The two are joined as they stand, so the writable path has to end with a separator.
    return writable.empty() ? std::string() : writable + kFileName;
}

// Expects the caller to hold m_mutex, as do lookup and store; std::mutex is not recursive, so
// locking again here would not work.
void UserDefaults::ensureLoaded() {
    const std::string path = getFilePath();
    if (m_loaded && path == m_loadedPath) return;

    // Changes not yet flushed belong to the old location; save them there before switching. Values
    // set before any writable path existed are carried over to the first real one.
    Value carried;
    if (m_loaded && m_dirty) {
        if (m_loadedPath.empty()) {
            carried = std::move(m_values);
        } else if (!writePlistFile(m_values, m_loadedPath)) {
            log("UserDefaults: unsaved values for %s are lost", m_loadedPath.c_str());
        }
    }
    m_values = Value::makeDictionary();
    m_dirty = false;
    // Set before the file is read, so a missing or damaged file leaves an empty dictionary and is
    // not tried again on every access.
    m_loaded = true;
    m_loadedPath = path;

    FileUtils* files = FileUtils::getInstance();
    if (!path.empty() && files->isFileExist(path)) {
        const FileData data = files->getFileData(path);
        Value loaded = data ? parsePlist(data.data(), data.size()) : Value();
        if (loaded.isDictionary()) {
            m_values = std::move(loaded);
        } else {
            // Keep the damaged file for inspection rather than overwrite it on the next flush.
            const std::string aside = path + ".bad";
            log("UserDefaults: %s is not a property list dictionary, moving it to %s", path.c_str(), aside.c_str());
            FileUtils::renameFile(path, aside);
        }
    }
    // Carried values win over those in the file: with 3 on disk and 5 set earlier for the same
    // key, 5 stays and is marked for saving.
    for (const auto& member : carried.asDictionary()) {
        m_values.set(member.first, member.second);
        m_dirty = true;
    }
}

// The reference points into m_values or to a shared null value, so callers convert it before they
// release the lock.
const Value& UserDefaults::lookup(const std::string& key) {
    ensureLoaded();
    return m_values[key];
}

void UserDefaults::store(const std::string& key, Value value) {
    ensureLoaded();
    m_values.set(key, std::move(value));
    m_dirty = true;
}

bool UserDefaults::getBoolForKey(const std::string& key, bool defaultValue) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const Value& value = lookup(key);
    // Only a null value yields the default; a stored value that cannot be converted, such as an
    // array, gives false instead.
    return value.isNull() ? defaultValue : value.asBool();
}

int UserDefaults::getIntegerForKey(const std::string& key, int defaultValue) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const Value& value = lookup(key);
    return value.isNull() ? defaultValue : value.asInt();
}

float UserDefaults::getFloatForKey(const std::string& key, float defaultValue) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const Value& value = lookup(key);
    return value.isNull() ? defaultValue : value.asFloat();
}

double UserDefaults::getDoubleForKey(const std::string& key, double defaultValue) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const Value& value = lookup(key);
    return value.isNull() ? defaultValue : value.asDouble();
}

std::string UserDefaults::getStringForKey(const std::string& key, const std::string& defaultValue) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const Value& value = lookup(key);
    return value.isNull() ? defaultValue : value.asString();
}

void UserDefaults::setBoolForKey(const std::string& key, bool value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    store(key, Value(value));
}

void UserDefaults::setIntegerForKey(const std::string& key, int value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    store(key, Value(value));
}

void UserDefaults::setFloatForKey(const std::string& key, float value) {
    // Through the float's shortest text, so 0.1f is saved as 0.1 rather than 0.10000000149011612.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    double widened = value;
    // Reads the short text back as a double; if that failed, widened would keep the plain
    // conversion it starts with.
    std::from_chars(text, end, widened);
    std::lock_guard<std::mutex> lock(m_mutex);
    store(key, Value(widened));
}

void UserDefaults::setDoubleForKey(const std::string& key, double value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    store(key, Value(value));
}

void UserDefaults::setStringForKey(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    store(key, Value(value));
}

bool UserDefaults::flush() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Without this, a flush before any other access would write an empty dictionary over the saved
    // settings.
    ensureLoaded();
    if (m_loadedPath.empty()) {
        log("UserDefaults: no writable path, values kept in memory only");
        return false;
    }
    if (!FileUtils::createDirectories(FileUtils::getInstance()->getWritablePath())) return false;
    // On failure m_dirty is left as it was, so unsaved changes still count as unsaved.
    if (!writePlistFile(m_values, m_loadedPath)) return false;
    m_dirty = false;
    return true;
}

}  // namespace engine
