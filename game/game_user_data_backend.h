#pragma once
// The store behind the game's user data: one verified store per player, and a
// verified registry naming the current player and each player's file. The backend
// is the current player's verified store itself; switching players saves it and
// opens the other player's file in its place. Before anyone signs in the data
// belongs to a fixed default player; the first player to sign in takes that file
// over, later players start empty. The first run also moves the files of the two
// older layouts ("gaesbackend", "__udv2") into "__udv3". File problems are logged
// and start-up goes on: a store that cannot be written still works in memory. A
// registry's file name is taken only when it is a player file's plain name in
// "__udv3"; a damaged legacy registry is kept aside before its directory goes; and
// nothing is read, moved or written through a link that leads out of Documents.

#include <memory>
#include <string>

#include "game/plist_backends.h"

namespace game {

class GameUserDataBackend : public storage::PlistHashedVerificationBackend {
public:
    // Under platform::documentsDirectory().
    GameUserDataBackend();
    // Does not save.
    ~GameUserDataBackend() override;
    GameUserDataBackend(const GameUserDataBackend&) = delete;
    GameUserDataBackend& operator=(const GameUserDataBackend&) = delete;

    // The current store's keys; `group` is ignored (top-level keys are labelled "").
    KeyList listKeys(const char* group) override;

    // The current player, "" while the default player is current.
    std::string currentUserName();
    // Saves and closes the current store and opens `name`'s; the current name does
    // nothing. "" names the default player.
    void switchUser(const std::string& name);

    // SHA-256 of the name, Base64 with only letters and digits kept, then ".plist".
    static std::string userFileName(const std::string& name);
    // The current player as a payment names it (the store keeps it with the
    // purchase): "" for the default player, whose data the first player to sign in
    // takes over; else userFileName without ".plist", a digest, not the name.
    std::string playerMark();

    static constexpr const char* kDataDirectory = "__udv3";
    static constexpr const char* kRegistryFile = "___udv3_registry.plist";
    static constexpr const char* kDefaultUser = "____default___udv2_";

private:
    void firstRun(std::string& user, std::string& fileName);
    void migrateFileStore(const std::string& defaultPath);
    void migrateVersion2(const std::string& defaultPath, std::string& user, std::string& fileName);
    std::string pathOf(const std::string& fileName) const;

    std::string m_documents;
    std::string m_directory;
    // No link leads the data directory out of Documents.
    bool m_confined = true;
    std::unique_ptr<storage::PlistHashedVerificationBackend> m_registry;
};

}  // namespace game
