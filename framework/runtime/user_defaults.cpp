/*
 * Keeps a dictionary of property-list values in memory and saves it whole to one file. The
 * constructor fills it through load; after that, reads are answered from m_values alone, the typed
 * getters going through typed to object. The setters meet in setObject, which stores the value and
 * calls synchronize. When load finds content it cannot use, it may set m_keepAside, and the next
 * synchronize then has that content kept aside before it writes.
 */
#include "framework/runtime/user_defaults.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "engine/foundation/strings.h"
#include "engine/storage/failed_saves.h"
#include "engine/storage/file_io.h"
#include "platform/os/directories.h"
#include "platform/os/system_log.h"

namespace fw {
namespace {

// The phrases carry their article because they are set into log lines such as "holds an array, not
// an integer".
const char* kindName(engine::plist::Kind kind) {
    using engine::plist::Kind;
    switch (kind) {
        case Kind::Boolean: return "a boolean";
        case Kind::Integer: return "an integer";
        case Kind::HugeUnsigned: return "a huge integer";
        case Kind::Real: return "a real";
        case Kind::String: return "a string";
        case Kind::Data: return "data";
        case Kind::Date: return "a date";
        case Kind::Array: return "an array";
        case Kind::Dictionary: return "a dictionary";
    }
    // Reached only by a kind outside the cases above.
    return "a value";
}

}  // namespace

UserDefaults::UserDefaults(std::string path) : m_path(std::move(path)) { load(); }

std::string UserDefaults::standardPath() { return platform::homeDirectory() + "/Preferences/defaults.plist"; }

// Every early return leaves the dictionary empty, so the constructor needs no error path and the
// getters give their zeros. The branches differ in whether they log and whether they set
// m_keepAside.
void UserDefaults::load() {
    m_values.asDictionary().clear();
    if (m_path.empty()) return;
    // Opened by the one process that holds the home: what a killed save left goes.
    engine::storage::removeStaleTemporaries(m_path);
    // Read as the stores read: by the walk that refuses links under the home, a
    // regular file within the limit; what is refused is named with what is wrong.
    const engine::storage::StoreFile file = engine::storage::readStoreFile(m_path, kMaxFileSize);
    if (file.state == engine::storage::StoreFile::Missing) return;
    // m_keepAside stays false here, so the next save goes to the write without a keep-aside step.
    if (file.state == engine::storage::StoreFile::Refused) {
        platform::systemLog(engine::format("UserDefaults: %s; the defaults start empty", file.why.c_str()).c_str());
        return;
    }
    // What is there but cannot be used is kept aside at the next save, as the stores
    // keep a damaged file, never lost under the new one.
    if (file.state == engine::storage::StoreFile::Unreadable || file.state == engine::storage::StoreFile::Odd) {
        platform::systemLog(
            engine::format("UserDefaults: %s; the defaults start empty, and it is kept aside at the next save",
                           file.why.c_str())
                .c_str());
        m_keepAside = true;
        return;
    }
    const std::vector<uint8_t>& bytes = file.bytes;
    engine::plist::Value root;
    std::string error;
    if (bytes.empty()) {
        // Nothing in it to keep.
        platform::systemLog(
            engine::format("UserDefaults: '%s' is not a property list (it is empty); the defaults start empty",
                           m_path.c_str())
                .c_str());
        return;
    }
    // When a damaged file fails here, the next setInteger leads to synchronize, which has the
    // damaged file kept aside and then writes a dictionary holding just that one key.
    if (!engine::plist::parse(bytes.data(), bytes.size(), root, error)) {
        platform::systemLog(engine::format("UserDefaults: '%s' is not a property list (%s); the defaults start "
                                           "empty, and it is kept aside at the next save",
                                           m_path.c_str(), error.c_str())
                                .c_str());
        m_keepAside = true;
        return;
    }
    // Parsing is not enough: a root array is a valid property list but has no keys to look up, so
    // it counts as unusable too.
    if (!root.is(engine::plist::Kind::Dictionary)) {
        platform::systemLog(engine::format("UserDefaults: '%s' holds %s, not a dictionary; the defaults start empty, "
                                           "and it is kept aside at the next save",
                                           m_path.c_str(), kindName(root.kind()))
                                .c_str());
        m_keepAside = true;
        return;
    }
    // Swapping takes over the parsed entries without copying them.
    m_values.asDictionary().swap(root.asDictionary());
}

// The pointer leads into m_values, so it must not be kept across a change that removes or replaces
// the key.
const engine::plist::Value* UserDefaults::object(std::string_view key) const {
    const auto& values = m_values.asDictionary();
    auto it = values.find(key);
    return it == values.end() ? nullptr : &it->second;
}

// Gives the value only when accepts agrees to its kind. An absent key gives null without a log
// line; a wrong kind also gives null, but is logged. accepts is a plain function pointer, so the
// lambdas passed in cannot capture anything.
const engine::plist::Value* UserDefaults::typed(std::string_view key, const char* wanted,
                                                bool (*accepts)(const engine::plist::Value&)) const {
    const engine::plist::Value* value = object(key);
    if (!value || accepts(*value)) return value;
    // A string_view need not end in a null character, hence the explicit length for the key.
    platform::systemLog(engine::format("UserDefaults: '%.*s' holds %s, not %s; read as empty",
                                       static_cast<int>(key.size()), key.data(), kindName(value->kind()), wanted)
                            .c_str());
    return nullptr;
}

// Nothing is converted: a stored real 5.0 reads as 0 with a log line, and so does a HugeUnsigned.
int64_t UserDefaults::integerForKey(std::string_view key) const {
    const auto* v =
        typed(key, "an integer", [](const engine::plist::Value& v) { return v.is(engine::plist::Kind::Integer); });
    return v ? v->asInteger() : 0;
}

// A stored integer 3 reads as 3.0; beyond 2^53 the conversion to double may round.
double UserDefaults::doubleForKey(std::string_view key) const {
    const auto* v = typed(key, "a number", [](const engine::plist::Value& v) {
        return v.is(engine::plist::Kind::Real) || v.is(engine::plist::Kind::Integer);
    });
    if (!v) return 0;
    return v->is(engine::plist::Kind::Real) ? v->asReal() : static_cast<double>(v->asInteger());
}

// Integers are not taken for booleans: a stored integer 1 reads as false.
bool UserDefaults::boolForKey(std::string_view key) const {
    const auto* v =
        typed(key, "a boolean", [](const engine::plist::Value& v) { return v.is(engine::plist::Kind::Boolean); });
    return v && v->asBool();
}

// An absent key, a wrong kind and a stored empty string all give the same result; object tells
// them apart.
std::string UserDefaults::stringForKey(std::string_view key) const {
    const auto* v =
        typed(key, "a string", [](const engine::plist::Value& v) { return v.is(engine::plist::Kind::String); });
    return v ? v->asString() : std::string();
}

// Adds or overwrites the key, then writes the whole file even when the value is the same as
// before. After a failed write the new value is still in m_values, so the next successful save
// includes it.
bool UserDefaults::setObject(const std::string& key, engine::plist::Value value) {
    m_values.asDictionary()[key] = std::move(value);
    return synchronize();
}

bool UserDefaults::setInteger(const std::string& key, int64_t value) {
    return setObject(key, engine::plist::Value::integer(value));
}

bool UserDefaults::setDate(const std::string& key, engine::plist::Date value) {
    return setObject(key, engine::plist::Value::date(value));
}

bool UserDefaults::setDouble(const std::string& key, double value) {
    return setObject(key, engine::plist::Value::real(value));
}

bool UserDefaults::setBool(const std::string& key, bool value) {
    return setObject(key, engine::plist::Value::boolean(value));
}

bool UserDefaults::setString(const std::string& key, std::string value) {
    return setObject(key, engine::plist::Value::string(std::move(value)));
}

// An absent key counts as success and causes no write, so it does not bring on a pending
// keep-aside either.
bool UserDefaults::removeObject(std::string_view key) {
    auto& values = m_values.asDictionary();
    auto it = values.find(key);
    if (it == values.end()) return true;
    values.erase(it);
    return synchronize();
}

// The order matters: the directories must exist before the write, and a pending keep-aside must
// succeed before the path is written. Without a path there is nothing to write, which counts as
// success.
bool UserDefaults::synchronize() {
    if (m_path.empty()) return true;
    // Made by the walk that refuses links under the home; a failure shows at the write.
    std::string why;
    engine::storage::makeStoreDirectories(std::filesystem::path(m_path).parent_path().string(), why);
    const std::string text = engine::plist::write(m_values);
    if (m_keepAside) {
        std::string keptAs, dropped;
        const int kept = engine::storage::keepAsideForSave(m_path, keptAs, dropped, {}, &why);
        if (!dropped.empty())
            platform::systemLog(engine::format("UserDefaults: every kept copy of '%s' is taken; the oldest, '%s', is "
                                               "dropped",
                                               m_path.c_str(), dropped.c_str())
                                    .c_str());
        // m_keepAside stays set on this path, so each later save tries the keep-aside again before
        // it may write.
        if (kept != engine::storage::kFileOk) {
            // Never written over what may still be recovered.
            platform::systemLog(engine::format("UserDefaults: '%s' is not written: what was there cannot be kept "
                                               "aside (%s); the defaults stay in memory",
                                               m_path.c_str(), why.c_str())
                                    .c_str());
            return false;
        }
        if (!keptAs.empty())
            platform::systemLog(
                engine::format("UserDefaults: what was at '%s' is kept as '%s'", m_path.c_str(), keptAs.c_str())
                    .c_str());
        // Cleared once the keep has succeeded, so that the file written below is not itself put
        // aside at the next save.
        m_keepAside = false;
    }
    int count = 0;
    const int result =
        engine::storage::writeFileAtomic(m_path.c_str(), text.data(), static_cast<int>(text.size()), count);
    if (result == engine::storage::kFileOk) return true;
    // A link in the way is named, as the walk names it.
    const std::string link =
        result == engine::storage::kFileAccessDenied ? engine::storage::linkOutOfStoreRoot(m_path) : std::string();
    // Access denied can have other causes than a link, so an empty answer from the link check
    // falls to the general message with the result's text.
    if (!link.empty())
        engine::storage::reportFailedSave(
            m_path, engine::format("UserDefaults: not written (%s); it keeps its old content", link.c_str()));
    else
        engine::storage::reportFailedSave(
            m_path, engine::format("UserDefaults: '%s' could not be written (%s); it keeps its old content",
                                   m_path.c_str(), engine::storage::resultText(result)));
    return false;
}

}  // namespace fw
