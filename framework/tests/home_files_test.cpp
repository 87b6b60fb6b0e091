// The services' files under the home at their edges: the transactions file read in
// the order that keeps another writer's save, every kept-aside name taken, and the
// temporaries of saves killed before their rename.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/plist/plist.h"
#include "engine/storage/file_io.h"
#include "framework/runtime/user_defaults.h"
#include "framework/secure/keychain.h"
#include "framework/secure/secure_property_list.h"
#include "framework/store/local_store.h"
#include "framework/tests/store_test_support.h"
#include "game/tests/game_test_support.h"
#include "platform/os/directories.h"

namespace {

namespace fs = std::filesystem;
using engine::storage::testing::SavePoint;
using fw::store::LocalStore;

const std::string kCatalogue = std::string(FRAMEWORK_FIXTURE_DIR) + "/store/catalogue.json";

std::unique_ptr<LocalStore> openStore(store_test::StoreRuntime& rt) {
    LocalStore::Options options;
    options.cataloguePath = kCatalogue;
    options.autoConfirm = LocalStore::AutoConfirm::Buy;
    return std::make_unique<LocalStore>(rt.loop, rt.clock, nullptr, options);
}

std::string transactionsPath() { return LocalStore::defaultDirectory() + "/transactions.plist"; }

// The identifiers of the records in the transactions file on disk.
std::vector<std::string> recordsOnDisk() {
    const std::string bytes = game_test::readWhole(transactionsPath());
    std::vector<LocalStore::Record> records;
    size_t skipped = 0;
    std::string error;
    EXPECT_TRUE(LocalStore::parseTransactions({bytes.begin(), bytes.end()}, records, skipped, error)) << error;
    std::vector<std::string> ids;
    for (const LocalStore::Record& r : records) ids.push_back(r.identifier);
    return ids;
}

// At the second read of a store file after it is armed (a store's constructor reads
// its catalogue, then its transactions file), another writer saves a purchase.
store_test::StoreRuntime* s_rt = nullptr;
int s_readsUntilWriter = 0;
int anotherWriterSavesAtRead(SavePoint point) {
    if (point != SavePoint::Read || s_readsUntilWriter == 0 || --s_readsUntilWriter > 0) return 0;
    fw::testing::forgetKeychain();
    std::unique_ptr<LocalStore> other = openStore(*s_rt);
    other->addPayment("shields_small");
    s_rt->advance(1.0);
    return 0;
}

// The transactions file's version is noted before it is read: a save of another
// writer between the open and the read is then seen at the next save, which reads
// the file again instead of writing its stale list over the other's record.
TEST(TransactionsReadOrder, ASaveOfAnotherWriterBetweenOpenAndReadIsKept) {
    store_test::StoreRuntime rt;
    {
        std::unique_ptr<LocalStore> first = openStore(rt);
        first->addPayment("shields_small");
        rt.advance(1.0);
    }
    ASSERT_EQ(recordsOnDisk().size(), 1u);
    s_rt = &rt;
    s_readsUntilWriter = 2;
    engine::storage::testing::setSaveHook(anotherWriterSavesAtRead);
    fw::testing::forgetKeychain();
    std::unique_ptr<LocalStore> store = openStore(rt);
    engine::storage::testing::setSaveHook(nullptr);
    EXPECT_EQ(s_readsUntilWriter, 0) << "the other writer never ran";
    const std::vector<std::string> withOthers = recordsOnDisk();
    ASSERT_EQ(withOthers.size(), 2u);
    store->addPayment("shields_small");
    rt.advance(1.0);
    const std::vector<std::string> after = recordsOnDisk();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + 2), withOthers);
}

// Fills every kept-aside name of `path` (the first kept oldest) and puts a damaged
// file at `path`.
void takeEveryKeptName(const std::string& path, const std::string& damaged) {
    fs::create_directories(fs::path(path).parent_path());
    for (int n = 1; n <= engine::storage::kMaxKeptAside; ++n) {
        const std::string name = path + ".corrupt" + (n == 1 ? std::string() : "." + std::to_string(n));
        game_test::writeWhole(name, "kept " + std::to_string(n));
        fs::last_write_time(name, fs::file_time_type::clock::now() - std::chrono::hours(100 - n));
    }
    game_test::writeWhole(path, damaged);
}

// With every kept name taken, the transactions file and the keychain drop the
// oldest kept copy with a line, keep the newest damage and save, instead of
// refusing every later purchase.
TEST(KeptAsideFull, TheTransactionsFileAndTheKeychainDropTheOldestAndSave) {
    const std::string damaged = "<plist><dict><key>transactions</key><array><dict>";
    {
        SCOPED_TRACE("transactions file");
        store_test::StoreRuntime rt;
        takeEveryKeptName(transactionsPath(), damaged);
        game_test::SystemLogCapture log;
        fw::testing::forgetKeychain();
        std::unique_ptr<LocalStore> store = openStore(rt);
        store->addPayment("shields_small");
        rt.advance(1.0);
        EXPECT_TRUE(log.contains("the oldest, " + transactionsPath() + ".corrupt, is dropped")) << log.joined();
        EXPECT_EQ(recordsOnDisk().size(), 1u);
        EXPECT_EQ(game_test::readWhole(transactionsPath() + ".corrupt"), damaged);
        EXPECT_EQ(game_test::readWhole(transactionsPath() + ".corrupt.2"), "kept 2");
    }
    {
        SCOPED_TRACE("keychain");
        game_test::TempHome home;
        takeEveryKeptName(fw::Keychain::path(), damaged);
        game_test::SystemLogCapture log;
        fw::testing::forgetKeychain();
        EXPECT_TRUE(fw::Keychain::setPasswordData({1, 2, 3}, "install", "", true));
        EXPECT_TRUE(log.contains("the oldest, '" + fw::Keychain::path() + ".corrupt', is dropped")) << log.joined();
        fw::testing::forgetKeychain();
        EXPECT_EQ(fw::Keychain::passwordData("install", ""), (fw::Keychain::Bytes{1, 2, 3}));
        EXPECT_EQ(game_test::readWhole(fw::Keychain::path() + ".corrupt"), damaged);
    }
}

// Each of the services' stores removes what saves killed before their rename left
// beside its file when it is opened; nothing else at such names.
TEST(StaleTemporaries, TheServicesStoresRemoveTheirsWhenOpened) {
    const struct {
        const char* name;
        std::function<std::string()> path;
        std::function<void(store_test::StoreRuntime&)> open;
    } stores[] = {
        {"transactions file", transactionsPath,
         [](store_test::StoreRuntime& rt) {
             fw::testing::forgetKeychain();
             openStore(rt);
         }},
        {"keychain", fw::Keychain::path,
         [](store_test::StoreRuntime&) {
             fw::testing::forgetKeychain();
             fw::Keychain::passwordData("install", "");
         }},
        {"secure property list", [] { return platform::homeDirectory() + "/Library/ledger.plist"; },
         [](store_test::StoreRuntime& rt) {
             fw::SecurePropertyList::open(platform::homeDirectory() + "/Library/ledger.plist", &rt.clock);
         }},
        {"user defaults", [] { return platform::homeDirectory() + "/Preferences/other.plist"; },
         [](store_test::StoreRuntime&) {
             fw::UserDefaults defaults(platform::homeDirectory() + "/Preferences/other.plist");
         }},
    };
    for (const auto& store : stores) {
        SCOPED_TRACE(store.name);
        store_test::StoreRuntime rt;
        const std::string path = store.path();
        fs::create_directories(fs::path(path).parent_path());
        game_test::writeWhole(path + ".tmp.Ab12Cd", "a killed save's whole copy");
        game_test::writeWhole(path + ".tmp.x9Y8z7", "another");
        game_test::writeWhole(path + ".tmp.keep-me", "not a save's temporary");
        store.open(rt);
        EXPECT_FALSE(fs::exists(path + ".tmp.Ab12Cd"));
        EXPECT_FALSE(fs::exists(path + ".tmp.x9Y8z7"));
        EXPECT_TRUE(fs::exists(path + ".tmp.keep-me"));
    }
}

}  // namespace
