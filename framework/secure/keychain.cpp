#include "framework/secure/keychain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

#include "engine/plist/plist.h"
#include "engine/storage/failed_saves.h"
#include "engine/storage/file_io.h"
#include "engine/storage/store_lock.h"
#include "framework/secure/private_directory.h"
#include "platform/os/directories.h"
#include "platform/os/system_log.h"

#if ENGINE_TESTING
#include "engine/foundation/test_hooks.h"
#endif

namespace fw {
namespace {

using engine::plist::Kind;
using engine::plist::Value;
using Items = std::map<std::string, Keychain::Bytes, std::less<>>;
using Groups = std::map<std::string, Items, std::less<>>;

// A keychain holds a few small items; a file far larger is not one.
constexpr size_t kMaxFileSize = 1u << 20;

enum class Status {
    Unread,      // not read yet
    Ready,       // read (or missing): the items are in memory
    Unreadable,  // could not be read: left alone, tried again at the next call
    Refused,     // owned by another user, or reached through a link out of the home: never used
};

struct State {
    std::string path;
    Status status = Status::Unread;
    Groups groups;
    // The damaged file still lies at `path`: kept aside before anything replaces it.
    bool keepAside = false;
    bool reportedUnreadable = false;
    // The file as last read or written here: another process's save is read again.
    std::optional<engine::storage::FileVersion> seen;
};

State& state() {
    static State s;
    return s;
}

#if ENGINE_TESTING
[[maybe_unused]] const bool s_resetHookAdded =
    (engine::testing::addResetHook("keychain", [] { state() = State{}; }), true);
#endif

void log(const std::string& line) { platform::systemLog(line.c_str()); }

std::string directoryOf(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

// A key's text as the XML writer escaped it; none when it holds an entity this
// writer never makes, or bytes that are not UTF-8.
std::optional<std::string> unescapeKey(std::string_view text) {
    static const std::pair<std::string_view, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (text[i] != '&') {
            out += text[i++];
            continue;
        }
        bool known = false;
        for (const auto& [entity, c] : kEntities) {
            if (text.substr(i, entity.size()) == entity) {
                out += c;
                i += entity.size();
                known = true;
                break;
            }
        }
        if (!known) return std::nullopt;
    }
    if (engine::plist::validUtf8(out) != out) return std::nullopt;
    return out;
}

// The items of a damaged file that still read. At the second level of
// dictionaries, a <key> followed by <data> is an item of the group whose <key>
// opened that dictionary; everything else is passed over, and a tag broken by the
// damage loses only its own item.
Groups salvage(std::string_view text) {
    Groups groups;
    int depth = 0;
    std::optional<std::string> pendingKey;
    std::optional<std::string> group;
    size_t pos = 0;
    // The text from `pos` to the next tag when that tag is `end` (then past it);
    // otherwise none, with `pos` left at that tag.
    auto contentUpTo = [&](std::string_view end) -> std::optional<std::string_view> {
        const size_t next = text.find('<', pos);
        if (next == std::string_view::npos) return std::nullopt;
        const std::string_view body = text.substr(pos, next - pos);
        if (text.substr(next, end.size()) != end) {
            pos = next;
            return std::nullopt;
        }
        pos = next + end.size();
        return body;
    };
    while ((pos = text.find('<', pos)) != std::string_view::npos) {
        const size_t close = text.find('>', pos);
        if (close == std::string_view::npos) break;
        const std::string_view tag = text.substr(pos + 1, close - pos - 1);
        pos = close + 1;
        if (tag == "key") {
            const auto body = contentUpTo("</key>");
            pendingKey.reset();
            if (body) pendingKey = unescapeKey(*body);
        } else if (tag == "dict") {
            ++depth;
            if (depth == 2) group = pendingKey;
            pendingKey.reset();
        } else if (tag == "/dict") {
            if (depth > 0) --depth;
            if (depth < 2) group.reset();
            pendingKey.reset();
        } else if (tag == "data") {
            const auto body = contentUpTo("</data>");
            Keychain::Bytes bytes;
            if (body && depth == 2 && group && pendingKey && !pendingKey->empty() &&
                engine::plist::base64Decode(*body, bytes))
                groups[*group][*pendingKey] = std::move(bytes);
            pendingKey.reset();
        } else {
            // A value of another kind, or markup: no item.
            pendingKey.reset();
        }
    }
    return groups;
}

size_t countItems(const Groups& groups) {
    size_t n = 0;
    for (const auto& [name, items] : groups) n += items.size();
    return n;
}

// The directory made or tightened to 0700 (private_directory.h).
void prepareDirectory(const std::string& directory) {
    const PrivateDirectory prepared = preparePrivateDirectory(directory, true);
    if (!prepared.ready)
        engine::storage::reportFailedSave(directory, "Keychain: cannot make '" + directory + "' (" + prepared.why + ")");
    else if (prepared.tightened)
        log("Keychain: tightened permissions of '" + directory + "'");
}

bool write(State& s) {
    prepareDirectory(directoryOf(s.path));
    if (s.keepAside) {
        std::string aside, dropped;
        std::string why;
        const int kept = engine::storage::keepAsideForSave(s.path, aside, dropped, {}, &why);
        if (!dropped.empty())
            log("Keychain: every kept copy of '" + s.path + "' is taken; the oldest, '" + dropped + "', is dropped");
        if (kept != engine::storage::kFileOk) {
            log("Keychain: cannot keep the damaged '" + s.path + "' aside (" + why + "); it is not replaced");
            return false;
        }
        if (!aside.empty()) log("Keychain: the damaged keychain is kept as '" + aside + "'");
        s.keepAside = false;
    }
    Value root = Value::dictionary();
    for (const auto& [name, items] : s.groups) {
        if (items.empty()) continue;
        Value group = Value::dictionary();
        for (const auto& [key, data] : items) group.asDictionary().emplace(key, Value::data(data));
        root.asDictionary().emplace(name, std::move(group));
    }
    const std::string text = engine::plist::write(root);
    int count = 0;
    const int result =
        engine::storage::writeFileAtomic(s.path.c_str(), text.data(), static_cast<int>(text.size()), count, 0600);
    if (result != engine::storage::kFileOk) {
        engine::storage::reportFailedSave(
            s.path, "Keychain: cannot write '" + s.path + "' (" + engine::storage::resultText(result) + ")");
        return false;
    }
    s.seen = engine::storage::fileVersion(s.path);
    return true;
}

void damaged(State& s, const std::string& why, Groups salvaged) {
    s.groups = std::move(salvaged);
    s.status = Status::Ready;
    s.keepAside = true;
    log("Keychain: '" + s.path + "' is damaged (" + why + "); " + std::to_string(countItems(s.groups)) +
        " item(s) that still read are carried into a new keychain");
    write(s);
}

// Something else at the keychain's name (a FIFO, a directory, another user's file):
// never opened nor trusted, and kept aside as a damaged keychain is, so that nothing
// is lost and a keychain of the player's own is made in its place.
void taken(State& s, const std::string& problem) {
    s.groups.clear();
    s.status = Status::Ready;
    s.keepAside = true;
    log("Keychain: '" + s.path + "' " + problem + "; it is not used, and it is kept aside for a new keychain");
    write(s);
}

void unreadable(State& s, const std::string& why) {
    s.status = Status::Unreadable;
    if (s.reportedUnreadable) return;
    s.reportedUnreadable = true;
    log("Keychain: cannot read '" + s.path + "' (" + why + "); it is left as it is and the keychain answers failure");
}

void load(State& s) {
    s.groups.clear();
    s.seen = engine::storage::fileVersion(s.path);
    // Nothing is read, made or written where a link leads out of the home.
    if (std::string link = engine::storage::linkOutOfStoreRoot(s.path); !link.empty()) {
        s.status = Status::Refused;
        log("Keychain: refused (" + link + "); it is not used, and every call answers failure");
        return;
    }
    const std::string directory = directoryOf(s.path);
    struct stat st;
    if (::lstat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) prepareDirectory(directory);
    {
        // What a killed save left, removed under the keychain's lock.
        const engine::storage::StoreLock lock(s.path);
        if (lock.refusal().empty()) engine::storage::removeStaleTemporaries(s.path);
    }

    engine::ConfinedParent parent;
    std::string why;
    int fd = -1;
    if (!engine::storage::openStoreParent(parent, s.path, false, why)) {
        errno = parent.error();
    } else {
        // Looked at before it is opened: opening a device can act on it.
        if (::fstatat(parent.directory(), parent.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            if (const std::string problem = engine::storage::storeEntryProblem(st, s.path); !problem.empty())
                return taken(s, problem);
        fd = ::openat(parent.directory(), parent.name().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    }
    if (fd < 0) {
        if (errno == ENOENT) {
            s.status = Status::Ready;
            return;
        }
        return unreadable(s, errno == ELOOP ? "it is a symbolic link" : std::strerror(errno));
    }
    std::string bytes;
    std::string failure;
    if (::fstat(fd, &st) != 0) {
        failure = std::strerror(errno);
    } else if (const std::string problem = engine::storage::storeEntryProblem(st, s.path); !problem.empty()) {
        // Put there since it was looked at.
        ::close(fd);
        return taken(s, problem);
    } else {
        if ((st.st_mode & 077) != 0) {
            // A mode is changed where the file lies: never on bytes another name shares.
            if (const std::string problem = engine::inPlaceProblem(st); !problem.empty())
                log("Keychain: cannot tighten the permissions of '" + s.path + "': it " + problem +
                    "; the next save writes a file of its own");
            else if (::fchmod(fd, 0600) == 0)
                log("Keychain: tightened permissions of '" + s.path + "'");
            else
                log("Keychain: cannot tighten the permissions of '" + s.path + "': " + std::strerror(errno));
        }
        // Bounded: one byte past the limit shows a file over it.
        char chunk[16384];
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                failure = std::strerror(errno);
                break;
            }
            if (n == 0 || bytes.size() > kMaxFileSize) break;
            bytes.append(chunk, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    if (!failure.empty()) return unreadable(s, failure);

    if (bytes.size() > kMaxFileSize) return damaged(s, "over " + std::to_string(kMaxFileSize) + " bytes", {});
    if (bytes.empty()) return damaged(s, "the file is empty", {});
    Value root;
    std::string error;
    if (!engine::plist::parse(bytes.data(), bytes.size(), root, error))
        return damaged(s, "not a property list: " + error, salvage(bytes));
    if (!root.is(Kind::Dictionary)) return damaged(s, "the top level is not a dictionary", salvage(bytes));

    s.status = Status::Ready;
    for (auto& [name, group] : root.asDictionary()) {
        if (!group.is(Kind::Dictionary)) {
            log("Keychain: share group '" + name + "' of '" + s.path + "' is not a dictionary; skipped");
            continue;
        }
        for (auto& [key, item] : group.asDictionary()) {
            if (key.empty()) {
                log("Keychain: an item without a key in share group '" + name + "' of '" + s.path + "' is refused");
            } else if (!item.is(Kind::Data)) {
                log("Keychain: item '" + key + "' of share group '" + name + "' in '" + s.path +
                    "' is not data; skipped");
            } else {
                s.groups[name][key] = item.asData();
            }
        }
    }
}

// Never saved unlocked: another writer's items could be lost under it.
bool lockedToSave(const engine::storage::StoreLock& lock) {
    if (lock.refusal().empty()) return true;
    log("Keychain: '" + Keychain::path() + "' is not written (" + lock.refusal() + ")");
    return false;
}

// The keychain of the current home directory, read when needed; null when it
// cannot be used.
State* ready() {
    State& s = state();
    const std::string path = Keychain::path();
    if (s.path != path) {
        s = State{};
        s.path = path;
    }
    if (s.status == Status::Refused) return nullptr;
    if (s.status == Status::Ready && engine::storage::fileVersion(s.path) != s.seen) s.status = Status::Unread;
    if (s.status != Status::Ready) load(s);
    return s.status == Status::Ready ? &s : nullptr;
}

}  // namespace

std::string Keychain::path() { return platform::homeDirectory() + "/Library/Keychain/keychain.plist"; }

bool Keychain::setPasswordData(const Bytes& data, std::string_view key, std::string_view shareGroup, bool overwrite) {
    if (key.empty()) {
        log("Keychain: an item without a key is refused");
        return false;
    }
    // Held from the read to the write: another process's items are not lost.
    prepareDirectory(directoryOf(path()));
    const engine::storage::StoreLock lock(path());
    if (!lockedToSave(lock)) return false;
    State* s = ready();
    if (s == nullptr) return false;
    // The item's identity is its key: an add finds it in any group.
    std::vector<std::pair<Items*, Bytes>> existing;
    for (auto& [name, items] : s->groups) {
        auto it = items.find(key);
        if (it != items.end()) existing.emplace_back(&items, it->second);
    }
    if (existing.empty()) {
        Items& items = s->groups[std::string(shareGroup)];
        items.insert_or_assign(std::string(key), data);
        if (write(*s)) return true;
        items.erase(items.find(key));
        return false;
    }
    if (!overwrite) return false;
    for (auto& [items, old] : existing) items->find(key)->second = data;
    if (write(*s)) return true;
    for (auto& [items, old] : existing) items->find(key)->second = std::move(old);
    return false;
}

std::optional<Keychain::Bytes> Keychain::passwordData(std::string_view key, std::string_view shareGroup) {
    State* s = ready();
    if (s == nullptr) return std::nullopt;
    for (const auto& [name, items] : s->groups) {
        if (!shareGroup.empty() && name != shareGroup) continue;
        auto it = items.find(key);
        if (it != items.end()) return it->second;
    }
    return std::nullopt;
}

bool Keychain::removePasswordData(std::string_view key, std::string_view shareGroup) {
    prepareDirectory(directoryOf(path()));
    const engine::storage::StoreLock lock(path());
    if (!lockedToSave(lock)) return false;
    State* s = ready();
    if (s == nullptr) return false;
    std::vector<std::pair<Items*, Bytes>> removed;
    for (auto& [name, items] : s->groups) {
        if (!shareGroup.empty() && name != shareGroup) continue;
        auto it = items.find(key);
        if (it == items.end()) continue;
        removed.emplace_back(&items, std::move(it->second));
        items.erase(it);
    }
    if (removed.empty()) return false;
    if (write(*s)) return true;
    for (auto& [items, data] : removed) items->insert_or_assign(std::string(key), std::move(data));
    return false;
}

#if ENGINE_TESTING
void testing::forgetKeychain() { state() = State{}; }
#endif

}  // namespace fw
