// The per-player store on real files: the fresh layout, players signing in and
// switching, player file names, the two first-run migrations, a damaged registry and
// a Documents directory that cannot be made.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/storage/file_io.h"
#include "game/game_user_data_backend.h"
#include "game/plist_backends.h"
#include "game/tests/game_test_support.h"

namespace fs = std::filesystem;
using game::GameUserDataBackend;
using game_test::readWhole;
using game_test::writeWhole;
using storage::PlistHashedVerificationBackend;

namespace {

const std::string kDefaultFile = "____default___udv2_.plist";

class UserDataBackend : public ::testing::Test {
protected:
    game_test::TempHome home;
    game_test::SystemLogCapture log;

    std::string dataDir() const { return home.documents() + "/__udv3"; }
    std::string dataFile(const std::string& name) const { return dataDir() + "/" + name; }
    std::string registryPath() const { return dataFile("___udv3_registry.plist"); }

    // A verified store written outside the backend, as older versions left them.
    static void writeStore(const std::string& path, int score, const char* user = nullptr,
                           const char* dataPath = nullptr) {
        fs::create_directories(fs::path(path).parent_path());
        PlistHashedVerificationBackend store(path, 1, true);
        if (score != 0) store.setInt32(score, "high_score", "scores");
        if (user != nullptr) store.setString(user, "current_user", nullptr);
        if (user != nullptr && dataPath != nullptr) store.setString(dataPath, "data_path", user);
        store.save();
    }
    static std::string registryValue(const std::string& path, const char* key, const char* group) {
        return PlistHashedVerificationBackend(path, 1, true).getString("?", key, group);
    }
};

TEST_F(UserDataBackend, AFreshInstallMakesTheDefaultPlayersLayout) {
    GameUserDataBackend backend;
    EXPECT_TRUE(fs::is_directory(dataDir()));
    EXPECT_EQ(registryValue(registryPath(), "current_user", nullptr), "____default___udv2_");
    EXPECT_EQ(registryValue(registryPath(), "data_path", "____default___udv2_"), kDefaultFile);
    EXPECT_EQ(backend.currentUserName(), "");
    EXPECT_TRUE(backend.listKeys(nullptr).empty());
    backend.setInt32(10, "high_score", "scores");
    backend.save();
    EXPECT_EQ(PlistHashedVerificationBackend(dataFile(kDefaultFile), 1, true).getInt32(0, "high_score", "scores"), 10);
    EXPECT_TRUE(log.lines().empty()) << log.joined();
}

TEST_F(UserDataBackend, TheFirstPlayerKeepsWhatWasPlayedBeforeAndOthersStartEmpty) {
    GameUserDataBackend backend;
    backend.setInt32(500, "high_score", "scores");  // not saved: switching saves it
    backend.switchUser("P");
    const std::string fileOfP = GameUserDataBackend::userFileName("P");
    EXPECT_EQ(backend.currentUserName(), "P");
    EXPECT_EQ(backend.getInt32(0, "high_score", "scores"), 500);
    EXPECT_TRUE(fs::exists(dataFile(fileOfP)));
    EXPECT_FALSE(fs::exists(dataFile(kDefaultFile)));
    EXPECT_EQ(registryValue(registryPath(), "data_path", "P"), fileOfP);

    backend.setInt32(700, "high_score", "scores");
    backend.switchUser("Q");
    EXPECT_EQ(backend.currentUserName(), "Q");
    EXPECT_EQ(backend.getInt32(0, "high_score", "scores"), 0);
    EXPECT_TRUE(backend.listKeys(nullptr).empty());

    backend.switchUser("P");
    EXPECT_EQ(backend.getInt32(0, "high_score", "scores"), 700);
    EXPECT_EQ(GameUserDataBackend().currentUserName(), "P");  // the registry was saved
}

TEST_F(UserDataBackend, SwitchingToTheCurrentPlayerTouchesNothing) {
    GameUserDataBackend backend;
    backend.switchUser("P");
    struct stat before {};
    ASSERT_EQ(::stat(registryPath().c_str(), &before), 0);
    const std::string playerFile = dataFile(GameUserDataBackend::userFileName("P"));
    const bool existed = fs::exists(playerFile);
    backend.setInt32(1, "k", nullptr);
    backend.switchUser("P");
    EXPECT_EQ(fs::exists(playerFile), existed);
    struct stat after {};
    ASSERT_EQ(::stat(registryPath().c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(backend.getInt32(0, "k", nullptr), 1);
}

// An empty name is the default player, not a group of the registry's top level.
TEST_F(UserDataBackend, AnEmptyNameSwitchesBackToTheDefaultPlayer) {
    GameUserDataBackend backend;
    backend.switchUser("P");
    backend.switchUser("");
    EXPECT_EQ(backend.currentUserName(), "");
    EXPECT_EQ(registryValue(registryPath(), "current_user", nullptr), "____default___udv2_");
}

TEST_F(UserDataBackend, PlayerFileNamesAreDigestsWithLettersAndDigitsOnly) {
    std::string longName;
    for (int i = 0; i < 1024; ++i) longName += static_cast<char>('a' + i % 26);
    const struct {
        std::string name;
        const char* file;
    } rows[] = {
        {"A", "VZrq0IJk1XldOQlxjN0Fq9SVcuhP5VWQ7vMaiKCP30.plist"},
        {"", "47DEQpj8HBSaTImW5JCeuQeRkm5NMpJWZG3hSuFU.plist"},
        {longName, "26SmMVt2VIt6TdB572qimns0ouSwRZoRzRBcVxfCvU.plist"},
    };
    for (const auto& row : rows) {
        const std::string file = GameUserDataBackend::userFileName(row.name);
        EXPECT_EQ(file, row.file);
        EXPECT_EQ(file.find_first_of("+/="), std::string::npos);
    }
}

TEST_F(UserDataBackend, AVersion2LayoutHandsOverItsCurrentPlayer) {
    const std::string v2 = home.documents() + "/__udv2";
    writeStore(v2 + "/___udv2_registry.plist", 0, "P", "oldP.plist");
    writeStore(v2 + "/oldP.plist", 900);
    writeStore(v2 + "/other.plist", 5);
    GameUserDataBackend backend;
    EXPECT_EQ(backend.currentUserName(), "P");
    EXPECT_EQ(backend.getInt32(0, "high_score", "scores"), 900);
    EXPECT_EQ(registryValue(registryPath(), "data_path", "P"), "oldP.plist");
    EXPECT_TRUE(fs::exists(dataFile("other.plist")));
    EXPECT_FALSE(fs::exists(v2));
    EXPECT_TRUE(log.lines().empty()) << log.joined();
}

// With the registry alone, the registry file itself becomes the default player's file.
TEST_F(UserDataBackend, AVersion2LayoutWithOneEntryMovesItToTheDefaultFile) {
    const std::string v2 = home.documents() + "/__udv2";
    writeStore(v2 + "/___udv2_registry.plist", 0, "P", "oldP.plist");
    GameUserDataBackend backend;
    EXPECT_EQ(backend.currentUserName(), "");
    EXPECT_FALSE(fs::exists(v2));
    EXPECT_EQ(backend.getString("", "current_user", nullptr), "P");
    EXPECT_EQ(registryValue(dataFile(kDefaultFile), "data_path", "P"), "oldP.plist");
}

TEST_F(UserDataBackend, TheFileStoreLayoutMovesALinkedFileFromInsideIt) {
    const std::string gae = home.documents() + "/gaesbackend";
    writeStore(gae + "/real.data.plist", 42);
    writeWhole(gae + "/extra.bin", "extra");
    fs::create_symlink("real.data.plist", gae + "/default.data.plist");
    GameUserDataBackend backend;
    EXPECT_EQ(backend.getInt32(0, "high_score", "scores"), 42);
    EXPECT_EQ(readWhole(dataFile("extra.bin")), "extra");
    EXPECT_FALSE(fs::exists(fs::symlink_status(gae)));
    EXPECT_TRUE(log.lines().empty()) << log.joined();
}

TEST_F(UserDataBackend, TheFileStoreLayoutMovesAPlainDefaultFile) {
    const std::string gae = home.documents() + "/gaesbackend";
    writeStore(gae + "/default.data.plist", 43);
    GameUserDataBackend backend;
    EXPECT_EQ(backend.getInt32(0, "high_score", "scores"), 43);
    EXPECT_FALSE(fs::exists(gae));
}

// A link out of the legacy directory would let the migration take any file of the user.
TEST_F(UserDataBackend, TheFileStoreLayoutLeavesALinkedFileOutsideIt) {
    const std::string gae = home.documents() + "/gaesbackend";
    const std::string outside = home.file("elsewhere.plist");
    writeStore(outside, 77);
    const std::string outsideBytes = readWhole(outside);
    fs::create_directories(gae);
    fs::create_symlink(outside, gae + "/default.data.plist");
    GameUserDataBackend backend;
    EXPECT_EQ(readWhole(outside), outsideBytes);
    EXPECT_FALSE(fs::exists(dataFile(kDefaultFile)));
    EXPECT_EQ(backend.getInt32(0, "high_score", "scores"), 0);
    EXPECT_TRUE(log.containsBoth("Failed to move legacy file store file to default store file (gae): ", outside))
        << log.joined();
    EXPECT_FALSE(fs::exists(fs::symlink_status(gae)));
}

// A file that cannot be moved keeps its legacy directory, so removing it loses nothing.
TEST_F(UserDataBackend, ALegacyFileThatCannotMoveIsNotDeleted) {
    const std::string gae = home.documents() + "/gaesbackend";
    writeStore(gae + "/default.data.plist", 44);
    writeStore(dataFile(kDefaultFile), 1);  // already there: never overwritten
    GameUserDataBackend backend;
    EXPECT_EQ(backend.getInt32(0, "high_score", "scores"), 1);
    EXPECT_TRUE(fs::exists(gae + "/default.data.plist"));
    EXPECT_TRUE(log.contains("Failed to move legacy file store file to default store file (gae): ")) << log.joined();
    EXPECT_TRUE(log.contains("Failed to remove legacy file store (gae): ")) << log.joined();
}

TEST_F(UserDataBackend, ADamagedRegistryFallsBackToTheDefaultPlayerAndLosesNothing) {
    {
        GameUserDataBackend backend;
        backend.switchUser("P");
        backend.setInt32(800, "high_score", "scores");
        backend.save();
    }
    std::string registry = readWhole(registryPath());
    const size_t at = registry.find("<string>P</string>");
    ASSERT_NE(at, std::string::npos);
    registry[at + 8] = 'R';
    writeWhole(registryPath(), registry);

    GameUserDataBackend backend;
    EXPECT_EQ(backend.currentUserName(), "");
    EXPECT_EQ(backend.getInt32(0, "high_score", "scores"), 0);
    EXPECT_TRUE(log.containsBoth(registryPath(), "fails verification")) << log.joined();
    backend.switchUser("P");
    EXPECT_EQ(backend.getInt32(0, "high_score", "scores"), 800);
    EXPECT_EQ(readWhole(registryPath() + ".corrupt"), registry);
}

TEST_F(UserDataBackend, ACurrentPlayerWithoutAFileNameIsANewPlayer) {
    for (const char* dataPath : {"", "../escape.plist", "a/b.plist"}) {
        SCOPED_TRACE(dataPath);
        fs::remove_all(dataDir());
        writeStore(registryPath(), 0, "P", dataPath);
        {
            GameUserDataBackend backend;
            EXPECT_EQ(backend.currentUserName(), "P");
            backend.setInt32(3, "k", nullptr);
            backend.save();
        }
        const std::string fileOfP = GameUserDataBackend::userFileName("P");
        EXPECT_EQ(registryValue(registryPath(), "data_path", "P"), fileOfP);
        EXPECT_EQ(PlistHashedVerificationBackend(dataFile(fileOfP), 1, true).getInt32(0, "k", nullptr), 3);
        EXPECT_FALSE(fs::exists(home.documents() + "/escape.plist"));
    }
}

TEST_F(UserDataBackend, WithoutADocumentsDirectoryTheStoreWorksInMemory) {
    writeWhole(home.documents(), "a file where the directory belongs");
    GameUserDataBackend backend;
    EXPECT_TRUE(log.containsBoth("Failed to create user data directory: ", dataDir())) << log.joined();
    backend.setInt32(12, "high_score", "scores");
    EXPECT_EQ(backend.getInt32(0, "high_score", "scores"), 12);
    backend.save();
    EXPECT_TRUE(log.contains("Failed to save!"));
    backend.switchUser("P");
    EXPECT_EQ(backend.currentUserName(), "P");
}

// What a purchase is marked with: the default player's data belongs, once taken
// over, to the first player who signed in (the registry names them, also for the
// next launch), not to a later one; every player the registry names has a mark. A
// registry of an earlier version, which does not say who took it over, leaves it
// to any player.
using UnitHeardByOnePlayerData = UserDataBackend;
TEST_F(UnitHeardByOnePlayerData, TheRegistryNamesWhoTookTheDefaultDataOver) {
    auto markOf = [](const std::string& name) {
        const std::string file = GameUserDataBackend::userFileName(name);
        return file.substr(0, file.size() - 6);
    };
    {
        GameUserDataBackend backend;
        EXPECT_EQ(backend.playerMark(), "");
        EXPECT_TRUE(backend.holdsDefaultData());
        EXPECT_TRUE(backend.playerMarks().empty());
        backend.setInt32(5, "shields", "shields");
        backend.switchUser("P");
        EXPECT_EQ(backend.playerMark(), markOf("P"));
        EXPECT_TRUE(backend.holdsDefaultData());
        backend.switchUser("Q");
        EXPECT_FALSE(backend.holdsDefaultData());
        EXPECT_EQ(backend.playerMarks(), (std::vector<std::string>{markOf("P"), markOf("Q")}));
    }
    GameUserDataBackend again;
    EXPECT_EQ(again.currentUserName(), "Q");
    EXPECT_FALSE(again.holdsDefaultData());
    again.switchUser("P");
    EXPECT_TRUE(again.holdsDefaultData());
    EXPECT_EQ(again.getInt32(0, "shields", "shields"), 5);

    fs::remove_all(dataDir());
    writeStore(registryPath(), 0, "Q", GameUserDataBackend::userFileName("Q").c_str());
    GameUserDataBackend earlier;
    EXPECT_TRUE(earlier.holdsDefaultData());
}

// A switch of players whose registry could not be saved (a full disk) is saved at
// the next save: who took the first data over, and who plays, are not lost.
TEST_F(UnitHeardByOnePlayerData, ARegistryTheSwitchCouldNotSaveIsSavedAtTheNextSave) {
    {
        GameUserDataBackend backend;
        backend.setInt32(5, "shields", "shields");
        backend.save();
        {
            engine::storage::testing::RefusedSaves full(ENOSPC);
            backend.switchUser("P");
        }
        EXPECT_EQ(registryValue(registryPath(), "current_user", nullptr), GameUserDataBackend::kDefaultUser);
        backend.save();
    }
    EXPECT_EQ(registryValue(registryPath(), "current_user", nullptr), "P");
    EXPECT_EQ(registryValue(registryPath(), GameUserDataBackend::kDefaultDataTakenBy, nullptr), "P");
    GameUserDataBackend again;
    EXPECT_EQ(again.currentUserName(), "P");
    EXPECT_EQ(again.getInt32(0, "shields", "shields"), 5);
}

// A foreign registry of the older layout can name any file as its player's: the
// registry file itself used to be taken, so the player's saves went into the registry
// and his real store was never opened. Only a player file's plain name is taken.
using PlayerMigrationRefusal = UserDataBackend;
TEST_F(PlayerMigrationRefusal, AFileNameThatIsNoPlayersFileIsRefusedAndTheDefaultPlayerStays) {
    const std::string v2 = home.documents() + "/__udv2";
    for (const char* named : {"___udv3_registry.plist", "___udv3_registry.plist.tmp", "oldP.plist.tmp",
                              "oldP.plist.corrupt", "../oldP.plist", "sub/oldP.plist", "..", ""}) {
        SCOPED_TRACE(named);
        fs::remove_all(home.documents());
        log.clear();
        writeStore(v2 + "/___udv2_registry.plist", 0, "P", named);
        writeStore(v2 + "/oldP.plist", 900);
        {
            GameUserDataBackend backend;
            EXPECT_EQ(backend.currentUserName(), "");
            if (*named) {
                EXPECT_TRUE(log.containsBoth("names '" + std::string(named) + "' as the file of player 'P'",
                                             "not a player file's name"))
                    << log.joined();
            }
            backend.setInt32(5, "high_score", "scores");
            backend.save();
        }
        // The registry is the registry, and the default player's data went to its own file.
        EXPECT_EQ(registryValue(registryPath(), "current_user", nullptr), "____default___udv2_");
        EXPECT_EQ(registryValue(registryPath(), "high_score", "scores"), "?");
        EXPECT_EQ(PlistHashedVerificationBackend(dataFile(kDefaultFile), 1, true).getInt32(0, "high_score", "scores"),
                  5);
        // The old player's file was moved in untouched.
        EXPECT_EQ(PlistHashedVerificationBackend(dataFile("oldP.plist"), 1, true).getInt32(0, "high_score", "scores"),
                  900);
    }
}

// The same names in the registry of this layout: the player is taken as a new one.
TEST_F(PlayerMigrationRefusal, TheCurrentRegistryNamingItselfMakesANewPlayer) {
    writeStore(registryPath(), 0, "P", "___udv3_registry.plist");
    {
        GameUserDataBackend backend;
        EXPECT_EQ(backend.currentUserName(), "P");
        backend.setInt32(3, "k", nullptr);
        backend.save();
    }
    EXPECT_EQ(registryValue(registryPath(), "data_path", "P"), GameUserDataBackend::userFileName("P"));
    EXPECT_EQ(registryValue(registryPath(), "current_user", nullptr), "P");
}

// A damaged registry of the older layout used to go with its directory.
using StoreKeepAsideLegacy = UserDataBackend;
TEST_F(StoreKeepAsideLegacy, ADamagedVersion2RegistryIsKeptBeforeItsDirectoryGoes) {
    const std::string v2 = home.documents() + "/__udv2";
    writeStore(v2 + "/oldP.plist", 900);
    writeWhole(v2 + "/___udv2_registry.plist", "<plist><dict><key>data</key><dict/></dict></plist>");
    GameUserDataBackend backend;
    EXPECT_EQ(backend.currentUserName(), "");
    EXPECT_FALSE(fs::exists(v2));
    EXPECT_EQ(readWhole(dataFile("___udv2_registry.plist.corrupt")),
              "<plist><dict><key>data</key><dict/></dict></plist>");
    EXPECT_TRUE(log.containsBoth("is kept as", "___udv2_registry.plist.corrupt")) << log.joined();
    EXPECT_TRUE(fs::exists(dataFile("oldP.plist")));
}

// A player directory (or a store file) that a link leads out of Documents: nothing
// is read, moved or written there, also when the link is planted after the stores
// were opened. Both store files used to be written outside.
class SaveLinks : public UserDataBackend {
protected:
    void SetUp() override { fs::create_directories(outside); }
    std::vector<std::string> outsideListing() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(outside)) names.push_back(entry.path().string());
        return names;
    }
    const fs::path outside = home.path() / "outside";
};

TEST_F(SaveLinks, ALinkedPlayerDirectoryIsNeverWritten) {
    fs::create_directories(home.documents());
    writeStore((outside / "elsewhere.plist").string(), 1);
    const auto before = outsideListing();
    fs::create_directory_symlink(outside, dataDir());
    {
        GameUserDataBackend backend;
        EXPECT_TRUE(log.containsBoth("a link leads", dataDir())) << log.joined();
        backend.setInt32(10, "high_score", "scores");
        EXPECT_EQ(backend.getInt32(0, "high_score", "scores"), 10);
        backend.save();
        backend.switchUser("P");
        backend.save();
        EXPECT_TRUE(log.contains("Failed to save!"));
    }
    EXPECT_EQ(outsideListing(), before);
}

TEST_F(SaveLinks, ALinkPlantedAfterTheStoresOpenedIsNotFollowed) {
    GameUserDataBackend backend;
    backend.setInt32(10, "high_score", "scores");
    backend.save();
    const std::string saved = readWhole(dataFile(kDefaultFile));
    // The player directory swapped for a link to elsewhere, and a store file for a link.
    fs::rename(dataDir(), home.file("moved"));
    fs::create_directory_symlink(outside, dataDir());
    backend.setInt32(20, "high_score", "scores");
    backend.save();
    EXPECT_TRUE(log.contains("Failed to save!"));
    EXPECT_TRUE(outsideListing().empty());
    fs::remove(dataDir());
    fs::rename(home.file("moved"), dataDir());
    fs::rename(dataFile(kDefaultFile), home.file("real.plist"));
    fs::create_symlink(outside / "target.plist", dataFile(kDefaultFile));
    backend.save();
    EXPECT_TRUE(outsideListing().empty());
    EXPECT_EQ(readWhole(home.file("real.plist")), saved);
}

}  // namespace
