#include "game/game_user_data_backend.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <stdio.h>

#include <cctype>
#include <climits>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "engine/files/confinement.h"
#include "engine/plist/plist.h"
#include "engine/storage/failed_saves.h"
#include "engine/storage/file_io.h"
#include "engine/storage/store_lock.h"
#include "game/plist_backends.h"
#include "platform/os/directories.h"
#include "platform/os/system_log.h"

namespace fs = std::filesystem;

namespace game {

namespace {

constexpr const char* kCurrentUser = "current_user";
constexpr const char* kDataPath = "data_path";
constexpr const char* kFileStoreDirectory = "gaesbackend";
constexpr const char* kFileStoreDefault = "default.data.plist";
constexpr const char* kVersion2Directory = "__udv2";
constexpr const char* kVersion2Registry = "___udv2_registry.plist";

void logLine(const std::string& line) { platform::systemLog(line.c_str()); }

// The system's error text with the paths it concerns.
std::string describe(const std::error_code& ec, const fs::path& from, const fs::path& to = {}) {
    std::string text = ec.message() + ": '" + from.string() + "'";
    if (!to.empty()) text += " -> '" + to.string() + "'";
    return text;
}

// Moves without replacing: an existing destination is a failure, never overwritten.
// Both ends are reached by the walk that refuses links under the home.
std::error_code moveEntry(const fs::path& from, const fs::path& to) {
    engine::ConfinedParent source, target;
    std::string why;
    if (!engine::storage::openStoreParent(source, from.string(), false, why))
        return std::error_code(source.error(), std::system_category());
    if (!engine::storage::openStoreParent(target, to.string(), false, why))
        return std::error_code(target.error(), std::system_category());
    if (::renameat2(source.directory(), source.name().c_str(), target.directory(), target.name().c_str(),
                    RENAME_NOREPLACE) != 0)
        return std::error_code(errno, std::system_category());
    return {};
}

std::vector<std::string> entryNames(const fs::path& directory) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    return names;
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A registry's file name is a player file's plain name inside the data directory,
// nothing more: not the registry (a foreign registry naming it would send a player's
// saves into the registry), nor a save's temporary or a kept-aside copy of another
// file. Anything else counts as no file name.
std::string plainFileName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.size() > NAME_MAX ||
        name.find_first_of(std::string("/\0", 2)) != std::string::npos)
        return {};
    if (name.rfind(GameUserDataBackend::kRegistryFile, 0) == 0 || endsWith(name, ".tmp") ||
        name.find(".corrupt") != std::string::npos)
        return {};
    return name;
}

// A legacy directory being emptied into the data directory. A file that could not be
// moved keeps the directory in place, so removing it never deletes what was not moved.
class LegacyDirectory {
public:
    LegacyDirectory(fs::path path, std::string moveFailed)
        : m_path(std::move(path)), m_moveFailed(std::move(moveFailed)) {}

    const fs::path& path() const { return m_path; }
    void move(const fs::path& from, const fs::path& to) {
        if (std::error_code ec = moveEntry(from, to)) {
            logLine(m_moveFailed + describe(ec, from, to));
            m_keep = true;
        }
    }
    // Every entry of `names` but `except`, under the same name into `directory`.
    void moveAllBut(const std::vector<std::string>& names, const char* except, const fs::path& directory) {
        for (const std::string& name : names)
            if (name != except) move(m_path / name, directory / name);
    }
    // A damaged file of the directory, kept under `base` before the directory goes;
    // one that cannot be kept keeps the directory.
    void keepAside(const fs::path& file, const std::string& base) {
        std::string keptAs, why;
        if (const int kept = engine::storage::keepAside(file.string(), keptAs, base, &why)) {
            logLine("GameUserDataBackend: unable to keep '" + file.string() + "' aside: " + why);
            m_keep = true;
        } else if (!keptAs.empty()) {
            logLine("GameUserDataBackend: the unreadable '" + file.string() + "' is kept as '" + keptAs + "'");
        }
    }
    void remove(const std::string& removeFailed) {
        std::error_code ec;
        if (m_keep) {
            logLine(removeFailed + "files that could not be moved stay in '" + m_path.string() + "'");
        } else if (fs::remove_all(m_path, ec), ec) {
            logLine(removeFailed + describe(ec, m_path));
        }
    }

private:
    fs::path m_path;
    std::string m_moveFailed;
    bool m_keep = false;
};

std::string defaultFileName() { return std::string(GameUserDataBackend::kDefaultUser) + ".plist"; }

}  // namespace

std::string GameUserDataBackend::userFileName(const std::string& name) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(name.data(), name.size(), digest, &length, EVP_sha256(), nullptr);
    std::string fileName;
    for (char c : engine::plist::base64Encode(digest, length))
        if (std::isalnum(static_cast<unsigned char>(c))) fileName += c;
    return fileName + ".plist";
}

// Opened on no file: which file is the current player's is known only once the
// registry is read, and the constructor then opens it.
GameUserDataBackend::GameUserDataBackend()
    : PlistHashedVerificationBackend(std::string(), 1, true),
      m_documents(platform::documentsDirectory()),
      m_directory(m_documents + "/" + kDataDirectory) {
    // Made by the walk that refuses links under the home: the stores refuse a file
    // reached through a link, and nothing is moved there either.
    std::string why;
    m_confined = engine::storage::makeStoreDirectories(m_directory, why) == engine::storage::kFileOk;
    if (!m_confined && why.find(" is a link to ") != std::string::npos)
        logLine("GameUserDataBackend: a link leads '" + m_directory + "' away (" + why +
                "); the user data is neither read nor written there");
    else if (!m_confined)
        engine::storage::reportFailedSave(m_directory,
                                          "Failed to create user data directory: '" + m_directory + "' (" + why + ")");
    m_registry = std::make_unique<storage::PlistHashedVerificationBackend>(pathOf(kRegistryFile), 1, true);
    std::string user = m_registry->getString("", kCurrentUser, nullptr);
    std::string fileName;
    if (user.empty()) {
        firstRun(user, fileName);
    } else {
        fileName = plainFileName(m_registry->getString("", kDataPath, user.c_str()));
        if (fileName.empty()) {
            // Never written by this program: the player is taken as a new one.
            fileName = user == kDefaultUser ? defaultFileName() : userFileName(user);
            m_registry->setString(fileName.c_str(), kDataPath, user.c_str());
            m_registry->save();
        }
    }
    openData(user, fileName);
}

GameUserDataBackend::~GameUserDataBackend() = default;

std::string GameUserDataBackend::pathOf(const std::string& fileName) const { return m_directory + "/" + fileName; }

void GameUserDataBackend::firstRun(std::string& user, std::string& fileName) {
    user = kDefaultUser;
    fileName = defaultFileName();
    const std::string defaultPath = pathOf(fileName);
    if (m_confined) {
        migrateFileStore(defaultPath);
        migrateVersion2(defaultPath, user, fileName);
    }
    m_registry->setString(user.c_str(), kCurrentUser, nullptr);
    m_registry->setString(fileName.c_str(), kDataPath, user.c_str());
    m_registry->save();
}

void GameUserDataBackend::migrateFileStore(const std::string& defaultPath) {
    std::error_code ec;
    if (!fs::is_directory(fs::path(m_documents) / kFileStoreDirectory, ec)) return;
    const std::string moveFailed = "Failed to move legacy file store file to default store file (gae): ";
    LegacyDirectory legacy(fs::path(m_documents) / kFileStoreDirectory, moveFailed);

    const fs::path store = legacy.path() / kFileStoreDefault;
    const fs::file_status status = fs::symlink_status(store, ec);
    if (fs::is_symlink(status)) {
        fs::path target = fs::read_symlink(store, ec);
        if (target.is_relative()) target = legacy.path() / target;
        std::error_code ec1, ec2;
        const fs::path inside = fs::weakly_canonical(target, ec1).lexically_relative(fs::canonical(legacy.path(), ec2));
        if (ec1 || ec2 || inside.empty() || *inside.begin() == ".." || inside == "." ||
            !fs::is_regular_file(legacy.path() / inside, ec)) {
            // Only the legacy directory's own files are taken; the link goes with it.
            logLine(moveFailed + "the link '" + store.string() + "' points to '" + target.string() +
                    "', which is not a file inside '" + legacy.path().string() + "'; left in place");
        } else {
            legacy.move(legacy.path() / inside, defaultPath);
        }
    } else if (fs::exists(status)) {
        legacy.move(store, defaultPath);
    }
    legacy.moveAllBut(entryNames(legacy.path()), kFileStoreDefault, m_directory);
    legacy.remove("Failed to remove legacy file store (gae): ");
}

void GameUserDataBackend::migrateVersion2(const std::string& defaultPath, std::string& user, std::string& fileName) {
    std::error_code ec;
    if (!fs::is_directory(fs::path(m_documents) / kVersion2Directory, ec)) return;
    LegacyDirectory legacy(fs::path(m_documents) / kVersion2Directory,
                           "Failed to move legacy file store file to default store file (GameUserDataBackend v2): ");
    const fs::path registry = legacy.path() / kVersion2Registry;
    const std::vector<std::string> names = entryNames(legacy.path());
    if (names.size() == 1) {
        legacy.move(registry, defaultPath);
    } else if (names.size() > 1) {
        legacy.moveAllBut(names, kVersion2Registry, m_directory);
        storage::PlistHashedVerificationBackend old(registry.string(), 1, true);
        const std::string oldUser = old.getString("", kCurrentUser, nullptr);
        const std::string named = oldUser.empty() ? "" : old.getString("", kDataPath, oldUser.c_str());
        const std::string oldFile = plainFileName(named);
        if (!oldFile.empty()) {
            user = oldUser;
            fileName = oldFile;
        } else if (!oldUser.empty()) {
            logLine("GameUserDataBackend: '" + registry.string() + "' names '" + named + "' as the file of player '" +
                    oldUser + "', which is not a player file's name in '" + m_directory +
                    "'; the default player stays current");
        }
        // The directory goes: a registry that could not be read is kept, beside the
        // data it described.
        if (old.isDamaged()) legacy.keepAside(registry, pathOf(kVersion2Registry));
    }
    legacy.remove("Failed to remove legacy file store symlink (GameUserDataBackend v2): ");
}

std::string GameUserDataBackend::currentUserName() {
    std::string user = m_registry->getString("", kCurrentUser, nullptr);
    return user == kDefaultUser ? std::string() : user;
}

namespace {
std::string markOf(const std::string& user) {
    const std::string file = GameUserDataBackend::userFileName(user);
    return file.substr(0, file.size() - std::string_view(".plist").size());
}
}  // namespace

std::string GameUserDataBackend::playerMark() {
    const std::string user = currentUserName();
    return user.empty() ? std::string() : markOf(user);
}

std::string GameUserDataBackend::defaultDataTaker() { return m_registry->getString("", kDefaultDataTakenBy, nullptr); }

bool GameUserDataBackend::holdsDefaultData() {
    const std::string user = currentUserName();
    const std::string taker = defaultDataTaker();
    return user.empty() || taker.empty() || taker == user;
}

void GameUserDataBackend::setPlayerAlias(const std::string& name, const std::string& alias) {
    if (name.empty() || alias.empty() || name == kDefaultUser) return;
    if (m_registry->getString("", kAlias, name.c_str()) != alias)
        m_registry->setString(alias.c_str(), kAlias, name.c_str());
}

std::map<std::string, std::string> GameUserDataBackend::playerNames() {
    std::map<std::string, std::string> names;
    auto called = [this](const std::string& user) {
        const std::string alias = m_registry->getString("", kAlias, user.c_str());
        return alias.empty() ? user : alias;
    };
    for (const auto& [key, user] : m_registry->listKeys(nullptr))
        if (key == kDataPath && !user.empty() && user != kDefaultUser) names[markOf(user)] = called(user);
    if (const std::string taker = defaultDataTaker(); !taker.empty() && taker != kDefaultUser)
        names[""] = called(taker);
    return names;
}

std::vector<std::string> GameUserDataBackend::playerMarks() {
    std::vector<std::string> marks;
    for (const auto& [key, user] : m_registry->listKeys(nullptr))
        if (key == kDataPath && !user.empty() && user != kDefaultUser) marks.push_back(markOf(user));
    return marks;
}

void GameUserDataBackend::switchUser(const std::string& name) {
    const std::string user = name.empty() ? std::string(kDefaultUser) : name;
    const std::string leaving = m_registry->getString("", kCurrentUser, nullptr);
    if (leaving == user) return;
    save();
    // What the save could not write goes with the store.
    if (isDirty() && m_savedListener) m_savedListener(false);
    std::string fileName = plainFileName(m_registry->getString("", kDataPath, user.c_str()));
    if (fileName.empty()) {
        fileName = user == kDefaultUser ? defaultFileName() : userFileName(user);
        // The first player to sign in takes over what was played before, and what
        // was bought then: the record first, the data moved once it is on disk. Looked
        // at in the home held, whatever its name names now.
        if (m_confined && leaving == kDefaultUser && user != kDefaultUser &&
            !engine::storage::fileVersion(pathOf(fileName)))
            m_registry->setString(user.c_str(), kDefaultDataTakenBy, nullptr);
        m_registry->setString(fileName.c_str(), kDataPath, user.c_str());
    }
    m_registry->setString(user.c_str(), kCurrentUser, nullptr);
    m_registry->save();
    openData(user, fileName);
}

void GameUserDataBackend::openData(const std::string& user, const std::string& fileName) {
    const std::string path = pathOf(fileName);
    const std::string defaultPath = pathOf(defaultFileName());
    const bool movePending = m_confined && user != kDefaultUser && path != defaultPath && defaultDataTaker() == user &&
                             !engine::storage::fileVersion(path) && engine::storage::fileVersion(defaultPath);
    if (!movePending) return reopen(path);
    // Not yet on disk: the data stays the default player's file, played on in place.
    if (m_registry->isDirty()) {
        logLine("GameUserDataBackend: the registry could not record that '" + user +
                "' takes the data played before any sign-in over; it is played on in '" + defaultPath +
                "' and moves once the registry is saved");
        return reopen(defaultPath);
    }
    if (const std::error_code moved = moveEntry(defaultPath, path)) {
        logLine("Failed to move default store file: " + describe(moved, defaultPath, path));
        return reopen(defaultPath);
    }
    reopen(path);
}

void GameUserDataBackend::saveRegistry() {
    m_registry->save();
    const std::string defaultPath = pathOf(defaultFileName());
    if (m_registry->isDirty() || path() != defaultPath) return;
    const std::string user = m_registry->getString("", kCurrentUser, nullptr);
    if (user == kDefaultUser || defaultDataTaker() != user) return;
    // The record is on disk now: the data it names moves under the player's name.
    const std::string fileName = plainFileName(m_registry->getString("", kDataPath, user.c_str()));
    if (fileName.empty() || pathOf(fileName) == defaultPath) return;
    if (const std::error_code moved = moveEntry(defaultPath, pathOf(fileName))) {
        logLine("Failed to move default store file: " + describe(moved, defaultPath, pathOf(fileName)));
        return;
    }
    m_path = pathOf(fileName);
}

void GameUserDataBackend::save() {
    const bool unwritten = isDirty();
    PlistHashedVerificationBackend::save();
    saveRegistry();
    if (unwritten && !isDirty() && m_savedListener) m_savedListener(true);
}

engine::storage::StorageBackend::KeyList GameUserDataBackend::listKeys(const char*) {
    return PlistHashedVerificationBackend::listKeys(nullptr);
}

}  // namespace game
