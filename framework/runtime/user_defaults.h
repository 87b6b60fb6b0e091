#pragma once
// The application's small settings that are not game data: launch statistics,
// prompts already shown, dates of checks. One property list,
// "Preferences/defaults.plist" under the home directory, read once when made and
// written whole, atomically, on every change, so nothing waits for a later save.
// A file that cannot be read or does not parse is logged and the defaults start
// empty (the file stays until the next change replaces it). A value of another
// kind than asked for reads as the kind's zero, with a log line. Main thread only.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/plist/plist.h"

namespace fw {

class UserDefaults {
public:
    // Property lists larger than this are not defaults: refused unread.
    static constexpr size_t kMaxFileSize = 1 << 20;

    // Reads `path`; an empty path keeps the defaults in memory only.
    explicit UserDefaults(std::string path);
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // platform::homeDirectory() + "/Preferences/defaults.plist".
    static std::string standardPath();

    // Null when the key is absent.
    const engine::plist::Value* object(std::string_view key) const;
    // 0 when absent or not an integer.
    int64_t integerForKey(std::string_view key) const;
    // 0 when absent or not a number (integers are taken as they are).
    double doubleForKey(std::string_view key) const;
    bool boolForKey(std::string_view key) const;
    std::string stringForKey(std::string_view key) const;

    // Each change writes the file; false when the write failed (logged). The
    // value stays set in memory either way, and the file keeps its old content.
    bool setObject(const std::string& key, engine::plist::Value value);
    bool setInteger(const std::string& key, int64_t value);
    bool setDouble(const std::string& key, double value);
    bool setBool(const std::string& key, bool value);
    bool setString(const std::string& key, std::string value);
    bool setDate(const std::string& key, engine::plist::Date value);
    bool removeObject(std::string_view key);
    // Writes the file now.
    bool synchronize();

    const std::string& path() const { return m_path; }
    const engine::plist::Value::Dictionary& dictionary() const { return m_values.asDictionary(); }

private:
    void load();
    const engine::plist::Value* typed(std::string_view key, const char* wanted,
                                      bool (*accepts)(const engine::plist::Value&)) const;

    std::string m_path;
    engine::plist::Value m_values;
    // What the load found at the path and could not use: kept aside before the next save.
    bool m_keepAside = false;
};

}  // namespace fw
