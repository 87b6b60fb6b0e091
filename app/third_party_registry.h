#pragma once
// The service settings: identifiers and texts of the outside services, read once
// from the bundle's "thirdparty.json" for one platform word ("iphone" or "ipad").
// The top level's non-empty arrays are groups; their objects (and nulls) are
// entries with a name, a value (the member named after the platform word) and
// optionally children, taken from the entry's first array member in byte order of
// the member names. Queries are dotted keys, "group.operation", and find nothing
// rather than fail: the file is bundle data, and a bad one must not stop start-up.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

class ThirdPartyServiceEntry {
public:
    using Children = std::vector<std::unique_ptr<ThirdPartyServiceEntry>>;

    explicit ThirdPartyServiceEntry(ThirdPartyServiceEntry* parentEntry = nullptr) : parent(parentEntry) {}

    // Null for an entry of a group.
    ThirdPartyServiceEntry* parent;
    // Empty for an entry without children; children never have their own.
    Children children;
    std::string name;
    std::string value;
};

class ThirdPartyRegistry {
public:
    using Entries = std::vector<std::unique_ptr<ThirdPartyServiceEntry>>;

    // An empty `json` gives an empty registry; so does text that does not parse,
    // after the log line "ThirdPartyRegistry: JSON Parse Error ...".
    ThirdPartyRegistry(const std::string& json, const std::string& platform);
    virtual ~ThirdPartyRegistry();
    ThirdPartyRegistry(const ThirdPartyRegistry&) = delete;
    ThirdPartyRegistry& operator=(const ThirdPartyRegistry&) = delete;

    // "group.field": the value of the group's first entry named field.
    std::optional<std::string> query(std::string_view key) const;
    // "group.value" looks a value up by entry name, "group.name" a name by value;
    // the first entry of the group that answers wins.
    std::optional<std::string> query(std::string_view key, std::string_view parameter) const;
    // The two-parameter rules over the children of the group's first entry named
    // `entryName`.
    std::optional<std::string> query(std::string_view key, std::string_view entryName,
                                     std::string_view parameter) const;
    // Every child value ("group.value") or name ("group.name") of the group's first
    // entry named `entryName`; nothing when that entry has no children.
    std::optional<std::vector<std::string>> queryAll(std::string_view key, std::string_view entryName) const;

    const std::map<std::string, Entries, std::less<>>& getGroups() const { return m_groups; }
    const std::string& getPlatform() const { return m_platform; }

private:
    void parse(const std::string& json);
    // The group and the entry of `key`'s first-dot split, or null.
    const Entries* findGroup(std::string_view key, std::string_view& operation) const;

    std::map<std::string, Entries, std::less<>> m_groups;
    std::string m_platform;
};

}  // namespace engine
