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

}  // namespace
