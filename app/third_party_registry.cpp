/*
 * Turns a JSON text into groups of named entries and answers dotted-key lookups on them. The
 * constructor keeps the platform word and hands the text to parse, which fills a map aside and
 * stores it only once the whole tree has been read; no method here changes it afterwards. The
 * queries go through findGroup to split the key, then scan the group's entries, or one entry's
 * children, in file order. A lookup that finds nothing answers nullopt, and an unusable text
 * leaves a registry without groups.
 */
#include "app/third_party_registry.h"

#include <json/json.h>

#include <exception>

#include "engine/foundation/log.h"

namespace engine {
namespace {

const char* kindOf(const Json::Value& value) {
    switch (value.type()) {
        case Json::nullValue: return "null";
        case Json::intValue:
        case Json::uintValue:
        case Json::realValue: return "a number";
        case Json::stringValue: return "a string";
        case Json::booleanValue: return "a boolean";
        case Json::arrayValue: return "an array";
        case Json::objectValue: return "an object";
    }
    // The switch has no default; this return covers a value outside the listed types.
    return "a value";
}

// A member of a child read as text. jsoncpp would turn numbers and booleans into
// text and throw on objects and arrays; only a JSON string is text here, anything
// else reads as empty with one line, so one bad child does not empty every service.
std::string childText(const Json::Value& child, const std::string& member, const std::string& group, size_t entryIndex,
                      const std::string& entryName, size_t childIndex) {
    if (!child.isObject()) return {};
    // This find answers a pointer and adds no member, so a missing one is null and reads as empty
    // without a log line. A member that is present but null does get the line.
    const Json::Value* found = child.find(member.data(), member.data() + member.size());
    if (!found) return {};
    if (found->isString()) return found->asString();
    dbg::print("ThirdPartyRegistry: group '%s', entry %zu '%s': child %zu has %s '%s', read as empty", group.c_str(),
               entryIndex, entryName.c_str(), childIndex, kindOf(*found), member.c_str());
    return {};
}

const std::string kName = "name";

}  // namespace

// m_platform is set before the body runs; parse needs it to pick the member that holds each value.
ThirdPartyRegistry::ThirdPartyRegistry(const std::string& json, const std::string& platform) : m_platform(platform) {
    if (!json.empty()) parse(json);
}

ThirdPartyRegistry::~ThirdPartyRegistry() = default;

void ThirdPartyRegistry::parse(const std::string& json) {
    Json::Value root;
    std::string errors;
    // Stays false when the reader throws, so a throw and an ordinary syntax error both end in the
    // one log line below.
    bool parsed = false;
    // jsoncpp throws past its nesting limit instead of answering an error.
    try {
        Json::CharReaderBuilder builder;
        builder["collectComments"] = false;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        parsed = reader->parse(json.data(), json.data() + json.size(), &root, &errors);
    } catch (const std::exception& e) {
        errors = e.what();
    }
    if (!parsed) {
        dbg::print("ThirdPartyRegistry: JSON Parse Error %s", errors.c_str());
        return;
    }
    if (!root.isObject()) {
        dbg::print("ThirdPartyRegistry: the top level is %s, not an object; no services", kindOf(root));
        return;
    }

    // Built aside and swapped in whole, so nothing half-read is ever answered.
    std::map<std::string, Entries, std::less<>> groups;
    try {
        // Objects are visited in ascending byte order of their member names.
        for (auto member = root.begin(); member != root.end(); ++member) {
            const Json::Value& list = *member;
            // Only the array's own length counts: [1, 2] still makes a group, one with no entries,
            // because both elements are skipped below.
            if (!list.isArray() || list.empty()) continue;
            const std::string groupName = member.name();
            Entries entries;
            for (const Json::Value& element : list) {
                // A null element has no members to visit, so it becomes an entry with empty name,
                // empty value and no children.
                if (!element.isObject() && !element.isNull()) continue;
                auto entry = std::make_unique<ThirdPartyServiceEntry>();
                // With platform "iphone", {"ipad": "b", "iphone": "a", "name": "banner"} gives
                // name "banner" and value "a". The order matters once an array is present: members
                // sorting after it are not read, so an array called "list" leaves a "name" beside
                // it unseen.
                for (auto field = element.begin(); field != element.end(); ++field) {
                    const Json::Value& value = *field;
                    if (value.isArray() || value.isNull()) {
                        // The first array (or null) supplies the children and ends the visit.
                        for (Json::ArrayIndex childIndex = 0; childIndex < value.size(); ++childIndex) {
                            const Json::Value& child = value[childIndex];
                            if (!child.isObject() && !child.isNull()) continue;
                            // The parent pointer stays good after the entry is moved into the
                            // list, since moving a unique_ptr leaves the object where it is.
                            auto made = std::make_unique<ThirdPartyServiceEntry>(entry.get());
                            // entries.size() is the index this entry will get, so skipped elements
                            // are not counted in the log line, while childIndex is the position in
                            // the JSON array and does count skipped children.
                            made->name = childText(child, kName, groupName, entries.size(), entry->name, childIndex);
                            made->value =
                                childText(child, m_platform, groupName, entries.size(), entry->name, childIndex);
                            entry->children.push_back(std::move(made));
                        }
                        break;
                    }
                    // Numbers, booleans and objects are passed over without a log line and do not
                    // end the visit.
                    if (!value.isString()) continue;
                    const std::string fieldName = field.name();
                    if (fieldName == kName) entry->name = value.asString();
                    if (fieldName == m_platform) entry->value = value.asString();
                }
                entries.push_back(std::move(entry));
            }
            groups.emplace(groupName, std::move(entries));
        }
    } catch (const std::exception& e) {
        dbg::print("ThirdPartyRegistry: JSON Parse Error %s", e.what());
        return;
    }
    m_groups.swap(groups);
}

const ThirdPartyRegistry::Entries* ThirdPartyRegistry::findGroup(std::string_view key,
                                                                 std::string_view& operation) const {
    // Only the first dot splits: "ads.banner.top" gives group "ads" and operation "banner.top". A
    // group whose own name holds a dot therefore cannot be reached by a key.
    const size_t dot = key.find('.');
    if (dot == std::string_view::npos) return nullptr;
    operation = key.substr(dot + 1);
    // The map's transparent std::less<> lets a string_view be looked up without building a string.
    auto found = m_groups.find(key.substr(0, dot));
    return found == m_groups.end() ? nullptr : &found->second;
}

namespace {

const ThirdPartyServiceEntry* firstNamed(const ThirdPartyRegistry::Entries& entries, std::string_view name) {
    for (const auto& entry : entries)
        if (entry->name == name) return entry.get();
    return nullptr;
}

// An entry that is found but has an empty text answers that empty string, not nullopt; an unknown
// operation answers nullopt.
std::optional<std::string> lookUp(const ThirdPartyRegistry::Entries& entries, std::string_view operation,
                                  std::string_view parameter) {
    if (operation == "value") {
        if (const ThirdPartyServiceEntry* entry = firstNamed(entries, parameter)) return entry->value;
    } else if (operation == "name") {
        for (const auto& entry : entries)
            if (entry->value == parameter) return entry->name;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> ThirdPartyRegistry::query(std::string_view key) const {
    std::string_view field;
    const Entries* entries = findGroup(key, field);
    if (!entries) return std::nullopt;
    // Here the part after the dot is an entry name, not an operation: "ads.value" looks for an
    // entry called "value".
    const ThirdPartyServiceEntry* entry = firstNamed(*entries, field);
    if (!entry) return std::nullopt;
    return entry->value;
}

std::optional<std::string> ThirdPartyRegistry::query(std::string_view key, std::string_view parameter) const {
    std::string_view operation;
    const Entries* entries = findGroup(key, operation);
    if (!entries) return std::nullopt;
    return lookUp(*entries, operation, parameter);
}

std::optional<std::string> ThirdPartyRegistry::query(std::string_view key, std::string_view entryName,
                                                     std::string_view parameter) const {
    std::string_view operation;
    const Entries* entries = findGroup(key, operation);
    if (!entries) return std::nullopt;
    const ThirdPartyServiceEntry* entry = firstNamed(*entries, entryName);
    if (!entry) return std::nullopt;
    return lookUp(entry->children, operation, parameter);
}

std::optional<std::vector<std::string>> ThirdPartyRegistry::queryAll(std::string_view key,
                                                                     std::string_view entryName) const {
    std::string_view operation;
    const Entries* entries = findGroup(key, operation);
    if (!entries) return std::nullopt;
    const ThirdPartyServiceEntry* entry = firstNamed(*entries, entryName);
    if (!entry || entry->children.empty()) return std::nullopt;
    const bool values = operation == "value";
    if (!values && operation != "name") return std::nullopt;
    std::vector<std::string> all;
    all.reserve(entry->children.size());
    // Children keep their order, with empty and repeated texts left in, so item i of the values
    // and item i of the names belong to the same child.
    for (const auto& child : entry->children) all.push_back(values ? child->value : child->name);
    return all;
}

}  // namespace engine
