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

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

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
    // The current store, and the registry where a save of its last change failed
    // (a switch of players on a full disk): each save tries it again.
    void save() override;
    // Told, with true, when a save writes the current player's data whole after
    // one that left changes unwritten; with false, when a switch of player closes
    // that data with changes no save could write (they are gone). Empty: nobody.
    void setSavedListener(std::function<void(bool written)> listener) { m_savedListener = std::move(listener); }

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
    // Whether the current data is the default player's, or the one that took it
    // over (the registry names who did, from the switch that moved it; a home
    // whose registry does not say counts as any player's).
    bool holdsDefaultData();
    // The marks of every player the registry names (the default player apart).
    std::vector<std::string> playerMarks();
    // What the player `name` is called where the game names whose data is whose
    // (the service's alias); kept in the registry beside the player's file name,
    // saved with its next save. An empty alias changes nothing.
    void setPlayerAlias(const std::string& name, const std::string& alias);
    // What each player the registry names is called, by mark: the alias, else the
    // player's name; "" maps to whoever took the default player's data over.
    std::map<std::string, std::string> playerNames();

    static constexpr const char* kDataDirectory = "__udv3";
    static constexpr const char* kRegistryFile = "___udv3_registry.plist";
    static constexpr const char* kDefaultUser = "____default___udv2_";
    // Registry key: the player whose sign-in took the default player's data over.
    // It is saved before that data moves under the player's file name: on a disk
    // that refuses it, the data stays where it was (the player plays on it in
    // that run) and moves at the first registry save that succeeds, or never, so
    // that the data and the record of whose it is never part. A record whose move
    // did not happen (a kill between the two) is completed when the player's data
    // is next opened.
    static constexpr const char* kDefaultDataTakenBy = "default_data_taken_by";
    // Registry key in a player's group: what the player is called.
    static constexpr const char* kAlias = "alias";

private:
    void firstRun(std::string& user, std::string& fileName);
    void migrateFileStore(const std::string& defaultPath);
    void migrateVersion2(const std::string& defaultPath, std::string& user, std::string& fileName);
    std::string pathOf(const std::string& fileName) const;
    // Opens `user`'s data, stored as `fileName`: where a first sign-in's record is
    // on disk and its data not yet moved, moves it first (opening it in place
    // while the move cannot be made).
    void openData(const std::string& user, const std::string& fileName);
    // Saves the registry; when that puts a first sign-in's record on disk whose
    // data is the current store, moves the data under the player's file name.
    void saveRegistry();
    // The player whose data is the default player's data moved to them, or none.
    std::string defaultDataTaker();

    std::string m_documents;
    std::string m_directory;
    // No link leads the data directory out of Documents.
    bool m_confined = true;
    std::unique_ptr<storage::PlistHashedVerificationBackend> m_registry;
    std::function<void(bool)> m_savedListener;
};

}  // namespace game
