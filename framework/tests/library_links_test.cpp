// The stores under the home's Library (the keychain, the store's transactions, the
// game service's file, the catalogue's cache) reached through a link that leads out
// of the home: nothing of theirs is read or written at the link's target, and a
// line names the link.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/catalogue/library.h"
#include "framework/gc/local_gc.h"
#include "framework/runtime/run_loop.h"
#include "framework/runtime/shell_clock.h"
#include "framework/runtime/user_defaults.h"
#include "framework/secure/keychain.h"
#include "framework/secure/secure_property_list.h"
#include "framework/store/local_store.h"
#include "game/tests/game_test_support.h"
#include "platform/os/directories.h"

namespace {

namespace fs = std::filesystem;

// The regular files below `directory`.
std::vector<std::string> filesBelow(const fs::path& directory) {
    std::vector<std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(directory, ec); it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file()) files.push_back(it->path().string());
    return files;
}

struct Store {
    const char* name;
    // Its directory under Library.
    const char* directory;
    // Saves something, as the application does.
    std::function<void(fw::TestShellClock&, fw::RunLoop&)> save;
};

const Store kStores[] = {
    {"keychain", "Keychain",
     [](fw::TestShellClock&, fw::RunLoop&) {
         fw::testing::forgetKeychain();
         EXPECT_FALSE(fw::Keychain::setPasswordData({1, 2, 3}, "install", "", true));
         EXPECT_FALSE(fw::Keychain::passwordData("install", ""));
     }},
    {"transactions", "LocalStore",
     [](fw::TestShellClock& clock, fw::RunLoop& loop) {
         fw::store::LocalStore::Options options;
         options.cataloguePath = std::string(FRAMEWORK_FIXTURE_DIR) + "/store/catalogue.json";
         options.autoConfirm = fw::store::LocalStore::AutoConfirm::Buy;
         fw::store::LocalStore store(loop, clock, nullptr, options);
         store.addPayment("shields_small");
         for (int i = 0; i < 20; ++i) {
             clock.advance(0.1);
             loop.runDueTimers();
         }
     }},
    {"game service file", "LocalGameCenter",
     [](fw::TestShellClock& clock, fw::RunLoop&) {
         fw::SecurePropertyList file = fw::SecurePropertyList::open(fw::gc::LocalGameCenter::defaultPath(), &clock);
         file.replaceStore({{"best", engine::plist::Value::string("900")}});
         EXPECT_FALSE(file.flush());
     }},
    {"catalogue cache", "Caches",
     [](fw::TestShellClock& clock, fw::RunLoop& loop) {
         fw::catalogue::LibraryContext context;
         context.runLoop = &loop;
         context.clock = &clock;
         context.cachesDirectory = platform::homeDirectory() + "/Library/Caches";
         fw::catalogue::Library library(std::move(context));
         library.flushGamesSeen();
     }},
};

TEST(LibraryLinks, StoresReachedThroughALinkOutOfTheHomeWriteNothingThereAndNameTheLink) {
    for (const Store& store : kStores) {
        for (const std::string& linked : {std::string("Library"), std::string("Library/") + store.directory}) {
            SCOPED_TRACE(std::string(store.name) + ", " + linked + " linked out");
            // The second is the home while both live.
            game_test::TempHome outside;
            game_test::TempHome home;
            const fs::path target = outside.path() / "target";
            fs::create_directories(target);
            const fs::path link = home.path() / linked;
            fs::create_directories(link.parent_path());
            fs::create_directory_symlink(target, link);
            {
                game_test::SystemLogCapture log;
                fw::TestShellClock clock(1.5e9);
                fw::RunLoop loop(clock);
                store.save(clock, loop);
                loop.shutdown();
                EXPECT_TRUE(
                    log.contains("'" + link.string() + "' is a link to '" + target.string() + "'; nothing below"))
                    << log.joined();
            }
            EXPECT_EQ(filesBelow(target), std::vector<std::string>{});
        }
    }
}

// A link that stays inside the home is refused too: no component below the home
// may be a link, wherever it leads, so no check of where it leads can be raced.
TEST(LibraryLinks, ALinkThatStaysInsideTheHomeIsRefusedToo) {
    game_test::TempHome home;
    fs::create_directories(home.file("elsewhere"));
    fs::create_directories(home.file("Library"));
    fs::create_directory_symlink(home.file("elsewhere"), home.file("Library/Keychain"));
    game_test::SystemLogCapture log;
    fw::testing::forgetKeychain();
    EXPECT_FALSE(fw::Keychain::setPasswordData({1, 2, 3}, "install", "", true));
    EXPECT_TRUE(log.contains("'" + home.file("Library/Keychain") + "' is a link to")) << log.joined();
    EXPECT_TRUE(filesBelow(home.file("elsewhere")).empty());
}

// A link at a store's own file (not at a folder on its way) is refused by the walk
// in its own words, naming the link and where it leads; the store neither reads nor
// writes its target, nor replaces the link.
TEST(StoreFileLinkLine, ALinkAtEachStoresOwnFileIsNamedByTheWalkAndLeftInPlace) {
    const struct {
        const char* name;
        // The store's file under the home.
        std::function<std::string()> path;
        std::function<void(fw::TestShellClock&, fw::RunLoop&)> save;
    } stores[] = {
        {"keychain", fw::Keychain::path, kStores[0].save},
        {"transactions", [] { return fw::store::LocalStore::defaultDirectory() + "/transactions.plist"; },
         kStores[1].save},
        {"game service file", fw::gc::LocalGameCenter::defaultPath, kStores[2].save},
        {"catalogue's seen games",
         [] { return platform::homeDirectory() + "/Library/Caches/QuorvaneLibrary/games_seen.plist"; },
         kStores[3].save},
        {"ledger", [] { return platform::homeDirectory() + "/Documents/___a13/__a13.plist"; },
         [](fw::TestShellClock& clock, fw::RunLoop&) {
             fw::SecurePropertyList ledger =
                 fw::SecurePropertyList::open(platform::homeDirectory() + "/Documents/___a13/__a13.plist", &clock);
             ledger.replaceStore({{"__e22", engine::plist::Value::string("player")}});
             EXPECT_FALSE(ledger.flush());
         }},
        {"defaults", fw::UserDefaults::standardPath,
         [](fw::TestShellClock&, fw::RunLoop&) {
             fw::UserDefaults defaults(fw::UserDefaults::standardPath());
             defaults.setInteger("launches", 3);
             EXPECT_FALSE(defaults.synchronize());
         }},
    };
    for (const auto& store : stores) {
        SCOPED_TRACE(store.name);
        game_test::TempHome outside;
        game_test::TempHome home;
        const std::string target = outside.file("elsewhere");
        game_test::writeWhole(target, "outside");
        const std::string link = store.path();
        fs::create_directories(fs::path(link).parent_path());
        fs::create_symlink(target, link);
        {
            game_test::SystemLogCapture log;
            fw::TestShellClock clock(1.5e9);
            fw::RunLoop loop(clock);
            store.save(clock, loop);
            loop.shutdown();
            EXPECT_TRUE(log.contains("'" + link + "' is a link to '" + target + "'; nothing below '" +
                                     home.path().string() + "' is reached through a link"))
                << log.joined();
        }
        EXPECT_EQ(fs::read_symlink(link), target);
        EXPECT_EQ(game_test::readWhole(target), "outside");
    }
}

}  // namespace
