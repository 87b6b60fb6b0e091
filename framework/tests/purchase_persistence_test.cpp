// What a paid purchase survives: a kill at any save point of it, a full disk at any
// of its writes, a store grown to thousands of purchases, a store folder copied back
// from before a delivery, and a second process saving the same files. In every case
// the ledger's count of a product equals the store's finished purchases of it once
// the next launch has settled, and the game never hears success for a unit that is
// not on disk.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/plist/checksum.h"
#include "engine/plist/plist.h"
#include "engine/storage/file_io.h"
#include "framework/secure/keychain.h"
#include "framework/secure/secure_property_list.h"
#include "framework/secure/unique_identifier.h"
#include "framework/store/local_store.h"
#include "framework/store/purchase_addon.h"
#include "framework/tests/store_test_support.h"

namespace {

namespace fs = std::filesystem;
using engine::plist::Kind;
using engine::plist::Value;
using engine::storage::testing::SavePoint;
using fw::store::LocalStore;
using fw::store::StorePurchaseAddon;

constexpr const char* kGame = "com.example.arcadewalls";
constexpr const char* kShields = "shields_small";
const std::string kCatalogue = std::string(FRAMEWORK_FIXTURE_DIR) + "/store/catalogue.json";

std::string ledgerPath() { return StorePurchaseAddon::defaultLedgerPath(); }
std::string storeDirectory() { return LocalStore::defaultDirectory(); }

// One run of the game's store: the local store answering its sheet with Buy, and
// the purchase add-on over it, reporting to no service.
struct Launch {
    explicit Launch(store_test::StoreRuntime& rt) : rt(rt), observer(rt.transcript), device_(device) {
        fw::testing::forgetKeychain();
        fw::testing::forgetUniqueIdentifier();
        LocalStore::Options options;
        options.cataloguePath = kCatalogue;
        options.autoConfirm = LocalStore::AutoConfirm::Buy;
        store = std::make_shared<LocalStore>(rt.loop, rt.clock, nullptr, options);
        addon = std::make_unique<StorePurchaseAddon>(
            std::vector<std::string>{kShields, "shields_large", "ad_buyout"},
            StorePurchaseAddon::Context{rt.runtime, store, nullptr, nullptr, kGame, "", fw::ws::ServiceConfig{}});
        addon->addObserver(&observer);
    }
    ~Launch() {
        addon->removeObserver(&observer);
        addon.reset();
        store.reset();
    }
    // Lets deliveries, purchases and reports run to their end.
    void settle() {
        rt.advance(3.0, [this] { return addon->pendingOperations() > 0; });
    }
    void buy() {
        addon->purchaseProductWithProductId(kShields);
        settle();
    }

    store_test::StoreRuntime& rt;
    store_test::TestDevice device;
    store_test::RecordingObserver observer;
    std::shared_ptr<LocalStore> store;
    std::unique_ptr<StorePurchaseAddon> addon;

private:
    store_test::DeviceScope device_;
};

// What the disk says: the ledger's count of shields and the store's purchases of them.
struct Tally {
    int64_t counted = 0;
    int purchased = 0;
    int finished = 0;
};

Tally tallyOnDisk() {
    Tally tally;
    const fw::SecurePropertyList ledger = fw::SecurePropertyList::open(ledgerPath());
    const auto& p = ledger.properties();
    if (auto all = p.find(StorePurchaseAddon::kProductsKey); all != p.end() && all->second.is(Kind::Dictionary)) {
        if (auto e = all->second.asDictionary().find(kShields); e != all->second.asDictionary().end()) {
            const auto& d = e->second.asDictionary();
            if (auto c = d.find(StorePurchaseAddon::kBoughtKey); c != d.end()) tally.counted = c->second.asInteger();
        }
    }
    const std::string transactions = storeDirectory() + "/transactions.plist";
    if (!fs::exists(transactions)) return tally;
    const std::string bytes = game_test::readWhole(transactions);
    std::vector<LocalStore::Record> records;
    size_t skipped = 0;
    std::string error;
    EXPECT_TRUE(LocalStore::parseTransactions({bytes.begin(), bytes.end()}, records, skipped, error)) << error;
    for (const LocalStore::Record& r : records) {
        if (r.product != kShields) continue;
        ++tally.purchased;
        if (r.finished) ++tally.finished;
    }
    return tally;
}

std::string describe(const Tally& t) {
    return "counted " + std::to_string(t.counted) + ", purchased " + std::to_string(t.purchased) + ", finished " +
           std::to_string(t.finished);
}

// A purchase in a forked child, killed at its `n`th save point; false when the
// purchase ended before reaching it.
bool killPurchaseAt(store_test::StoreRuntime& rt, int n) {
    return store_test::killAtSavePoint(n, [&rt] {
        Launch launch(rt);
        launch.buy();
    });
}

TEST(PurchaseKillPoints, AKillAtAnySavePointThenALaunchCountsThePaidUnitOnce) {
    int points = 0;
    for (int n = 1; n < 200; ++n) {
        SCOPED_TRACE("killed at save point " + std::to_string(n));
        store_test::StoreRuntime rt;
        const bool killed = killPurchaseAt(rt, n);
        {
            Launch next(rt);
            next.settle();
            // A unit the game may not have heard of waits for its next request.
            EXPECT_LE(next.addon->announceUnannouncedUnits(kShields, nullptr), 1);
        }
        const Tally t = tallyOnDisk();
        // Paid (kept by the store) means counted once and finished; not kept means
        // not paid and not counted.
        EXPECT_LE(t.purchased, 1) << describe(t);
        EXPECT_EQ(t.counted, t.purchased) << describe(t);
        EXPECT_EQ(t.finished, t.purchased) << describe(t);
        if (!killed) {
            EXPECT_EQ(t.purchased, 1) << describe(t);
            points = n - 1;
            break;
        }
    }
    // The purchase has the store's, the ledger's and the finished list's writes at least.
    EXPECT_GE(points, 10);
}

// The hook of a full disk at the Nth write: its bytes do not fit.
int s_writes = 0;
int s_fullAt = 0;
int noSpaceAtNthWrite(SavePoint point) {
    if (point == SavePoint::Opened) ++s_writes;
    return point == SavePoint::MidWrite && s_writes == s_fullAt ? ENOSPC : 0;
}

TEST(PurchaseFullDisk, NoSuccessForAnUnstoredUnitAndTheUnitArrivesWhenThereIsSpace) {
    int writes = 0;
    for (int n = 1; n < 100; ++n) {
        SCOPED_TRACE("no space at write " + std::to_string(n));
        store_test::StoreRuntime rt;
        game_test::SystemLogCapture logs;
        s_writes = 0;
        s_fullAt = n;
        engine::storage::testing::setSaveHook(noSpaceAtNthWrite);
        {
            Launch launch(rt);
            launch.buy();
        }
        engine::storage::testing::setSaveHook(nullptr);
        const bool told = rt.transcript.contains("observer completed " + std::string(kShields));
        const Tally before = tallyOnDisk();
        // Success only for a unit the ledger holds.
        if (told) {
            EXPECT_EQ(before.counted, 1) << describe(before);
        }
        {
            Launch next(rt);
            next.settle();
            EXPECT_LE(next.addon->announceUnannouncedUnits(kShields, nullptr), 1);
        }
        const Tally after = tallyOnDisk();
        EXPECT_EQ(after.counted, after.purchased) << describe(after);
        EXPECT_EQ(after.finished, after.purchased) << describe(after);
        EXPECT_LE(after.purchased, 1) << describe(after);
        // A unit the store kept arrives now, whether or not the game heard of it.
        if (before.purchased == 1) {
            EXPECT_EQ(after.counted, 1) << describe(after);
        }
        if (s_writes < n) {
            writes = n - 1;
            EXPECT_TRUE(told);
            break;
        }
    }
    EXPECT_GE(writes, 4);
}

// The transactions file of `count` finished purchases of shields, with receipts under
// the store's key, written as the store writes it.
void seedFinishedPurchases(size_t count) {
    fw::testing::forgetKeychain();
    std::optional<fw::Keychain::Bytes> key = fw::Keychain::passwordData(LocalStore::kReceiptKeyItem, "");
    if (!key) {
        key = fw::Keychain::Bytes(32, 0x5a);
        ASSERT_TRUE(fw::Keychain::setPasswordData(*key, LocalStore::kReceiptKeyItem, "", false));
    }
    std::vector<LocalStore::Record> records(count);
    for (size_t i = 0; i < count; ++i) {
        LocalStore::Record& r = records[i];
        char id[32];
        std::snprintf(id, sizeof id, "LS-%016zX", i + 1);
        r.identifier = id;
        r.product = kShields;
        r.date = 1.7e9 + static_cast<double>(i);
        r.state = "purchased";
        r.finished = true;
        r.receipt = LocalStore::receiptFor(r, *key);
    }
    fs::create_directories(storeDirectory());
    game_test::writeWhole(storeDirectory() + "/transactions.plist", LocalStore::transactionsFileBytes(records));
}

TEST(StoreFileBound, ThreeThousandPurchasesReopenWhole) {
    store_test::StoreRuntime rt;
    seedFinishedPurchases(2999);
    {
        Launch launch(rt);
        launch.buy();
        EXPECT_EQ(launch.addon->numberPurchasedForProductWithId(kShields), 1);
    }
    game_test::SystemLogCapture logs;
    Launch reopened(rt);
    EXPECT_FALSE(logs.contains("is damaged")) << logs.joined();
    EXPECT_EQ(reopened.store->records().size(), 3000u);
    EXPECT_GT(fs::file_size(storeDirectory() + "/transactions.plist"), LocalStore::kMaxFileBytes);
    reopened.settle();
    // Nothing comes again: the one unfinished purchase was finished in the first run.
    EXPECT_EQ(reopened.addon->numberPurchasedForProductWithId(kShields), 1);
}

// A store that reaches its record bound keeps within it and still reopens whole.
TEST(StoreFileBound, AStoreAtItsRecordBoundDropsTheOldestFinishedAndReopens) {
    store_test::StoreRuntime rt;
    seedFinishedPurchases(LocalStore::kMaxTransactions);
    {
        Launch launch(rt);
        launch.buy();
        launch.buy();
        EXPECT_EQ(launch.addon->numberPurchasedForProductWithId(kShields), 2);
    }
    game_test::SystemLogCapture logs;
    Launch reopened(rt);
    EXPECT_FALSE(logs.contains("is damaged")) << logs.joined();
    ASSERT_EQ(reopened.store->records().size(), LocalStore::kMaxTransactions);
    // The two oldest went, the two new ones are the last.
    EXPECT_EQ(reopened.store->records().front().identifier, "LS-0000000000000003");
    EXPECT_TRUE(reopened.store->records().back().finished);
    const fw::SecurePropertyList finished = fw::SecurePropertyList::open(storeDirectory() + "/finished.plist");
    EXPECT_FALSE(finished.properties().empty());
}

void copyFolder(const std::string& from, const std::string& to) {
    fs::remove_all(to);
    fs::copy(from, to, fs::copy_options::recursive);
}

TEST(StoreReplay, AStoreFolderCopiedBackFromBeforeADeliveryDeliversNothingTwice) {
    store_test::StoreRuntime rt;
    const std::string saved = rt.home.file("saved-LocalStore");
    {
        // The store keeps the purchase; the game is gone before it hears of it.
        Launch launch(rt);
        launch.store->setObserver(nullptr);
        launch.store->addPayment(kShields);
        rt.advance(1.0);
        ASSERT_EQ(launch.store->records().size(), 1u);
        EXPECT_FALSE(launch.store->records().front().finished);
    }
    copyFolder(storeDirectory(), saved);
    {
        Launch delivered(rt);
        delivered.settle();
        EXPECT_EQ(delivered.addon->numberPurchasedForProductWithId(kShields), 1);
        EXPECT_EQ(delivered.addon->announceUnannouncedUnits(kShields, nullptr), 1);
        EXPECT_TRUE(delivered.store->records().front().finished);
    }
    for (int replay = 0; replay < 2; ++replay) {
        SCOPED_TRACE("replay " + std::to_string(replay));
        copyFolder(saved, storeDirectory());
        Launch again(rt);
        again.settle();
        EXPECT_EQ(again.addon->numberPurchasedForProductWithId(kShields), 1);
        // Counted but unfinished, it cannot be told from a unit whose run ended
        // before the game heard of it: it is announced again, and never counted again.
        EXPECT_EQ(again.addon->announceUnannouncedUnits(kShields, nullptr), 1);
        EXPECT_TRUE(again.store->records().front().finished);
        const Tally t = tallyOnDisk();
        EXPECT_EQ(t.counted, 1) << describe(t);
        EXPECT_EQ(t.finished, 1) << describe(t);
    }
}

// finished.plist's list of finished transactions is covered by its checksum: taking
// an identifier out of it without the program's key makes the file fail to open.
TEST(StoreReplay, TheFinishedListCannotBeEditedWithoutBreakingItsChecksum) {
    store_test::StoreRuntime rt;
    {
        Launch launch(rt);
        launch.buy();
        launch.buy();
    }
    const std::string path = storeDirectory() + "/finished.plist";
    const std::string bytes = game_test::readWhole(path);
    Value root;
    std::string error;
    ASSERT_TRUE(engine::plist::parse(bytes.data(), bytes.size(), root, error)) << error;
    Value::Dictionary& data = root.asDictionary()["data"].asDictionary();
    bool edited = false;
    if (auto list = data.find("finished"); list != data.end() && list->second.is(Kind::Array)) {
        list->second.asArray().pop_back();
        edited = true;
    }
    if (auto text = data.find("finished_ids"); text != data.end() && text->second.is(Kind::String)) {
        std::string ids = text->second.asString();
        ids.erase(0, ids.find('\n') + 1);
        text->second = Value::string(ids);
        edited = true;
    }
    ASSERT_TRUE(edited);
    game_test::writeWhole(path, engine::plist::write(root));
    game_test::SystemLogCapture logs;
    const fw::SecurePropertyList reopened = fw::SecurePropertyList::open(path);
    EXPECT_TRUE(reopened.properties().empty());
    EXPECT_TRUE(logs.contains("checksum mismatch")) << logs.joined();
}

// Files of the earlier layout: a ledger without the set of counted transactions and
// a finished list held as an array open with their contents, and are carried on.
TEST(StoreReplay, FilesOfTheEarlierLayoutOpenWithTheirContents) {
    store_test::StoreRuntime rt;
    {
        Launch launch(rt);
        launch.store->setObserver(nullptr);
        launch.store->addPayment(kShields);
        rt.advance(1.0);
    }
    LocalStore::Options options;
    options.cataloguePath = kCatalogue;
    const std::string unfinished = LocalStore(rt.loop, rt.clock, nullptr, options).records().front().identifier;
    {
        fw::SecurePropertyList ledger = fw::SecurePropertyList::open(ledgerPath());
        ledger.properties()[StorePurchaseAddon::kUserIdKey] = Value::string("6F1C0E2A-9B7D-4C3E-8A21-5D4B3C2A1F00");
        ledger.properties()[StorePurchaseAddon::kProductsKey] = Value::dictionary(
            {{kShields, Value::dictionary({{"__c99", Value::integer(4)}, {"__d12", Value::integer(0)}})}});
        ASSERT_TRUE(ledger.flush());
        // The earlier list names the store's one purchase as finished.
        fw::SecurePropertyList finished = fw::SecurePropertyList::open(storeDirectory() + "/finished.plist");
        finished.properties()["finished"] =
            Value::array({Value::string("LS-00000000000000AA"), Value::string(unfinished)});
        ASSERT_TRUE(finished.flush());
    }
    {
        Launch launch(rt);
        launch.settle();
        // Listed as finished: not delivered, not counted.
        EXPECT_EQ(launch.addon->numberPurchasedForProductWithId(kShields), 4);
        EXPECT_EQ(launch.addon->userIdentifier(), std::nullopt);
        launch.buy();
        EXPECT_EQ(launch.addon->numberPurchasedForProductWithId(kShields), 5);
    }
    const fw::SecurePropertyList ledger = fw::SecurePropertyList::open(ledgerPath());
    EXPECT_EQ(ledger.properties().at(StorePurchaseAddon::kUserIdKey).asString(),
              "6F1C0E2A-9B7D-4C3E-8A21-5D4B3C2A1F00");
    Launch again(rt);
    again.settle();
    EXPECT_EQ(again.addon->numberPurchasedForProductWithId(kShields), 5);
    ASSERT_EQ(again.store->records().size(), 2u);
    EXPECT_TRUE(again.store->records().front().finished);
}

// Pipes between the test and a child paused inside a save.
struct Pause {
    int ready[2] = {-1, -1};
    int go[2] = {-1, -1};
    Pause() {
        EXPECT_EQ(::pipe(ready), 0);
        EXPECT_EQ(::pipe(go), 0);
    }
    ~Pause() {
        for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
    }
    void waitReady() {
        char c = 0;
        EXPECT_EQ(::read(ready[0], &c, 1), 1);
    }
    void release() { EXPECT_EQ(::write(go[1], "g", 1), 1); }
};

Pause* s_pause = nullptr;
SavePoint s_pauseAt = SavePoint::BeforeRename;
int pauseHere(SavePoint point) {
    if (point != s_pauseAt || !s_pause) return 0;
    char c = 'r';
    if (::write(s_pause->ready[1], &c, 1) != 1) return EIO;
    if (::read(s_pause->go[0], &c, 1) != 1) return EIO;
    return 0;
}

// A child that writes `bytes` to `path`, pausing at `at`, and exits with 0 when the
// write answered success and the file then held its bytes, 1 when it answered
// success over other bytes, 2 when it answered failure.
pid_t pausedWriter(const std::string& path, const std::string& bytes, SavePoint at, Pause& pause) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    s_pause = &pause;
    s_pauseAt = at;
    engine::storage::testing::setSaveHook(pauseHere);
    int count = 0;
    const int result =
        engine::storage::writeFileAtomic(path.c_str(), bytes.data(), static_cast<int>(bytes.size()), count);
    if (result != engine::storage::kFileOk) ::_exit(2);
    ::_exit(game_test::readWhole(path) == bytes ? 0 : 1);
}

int exitCode(pid_t pid) {
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The interleaving that lost saves with one temporary name: A written and about to
// rename, B half written. A's rename publishes A's bytes, and B, finishing after,
// publishes its own: both answer success, each for its own bytes.
TEST(TwoProcessSaves, EverySaveAnsweredSuccessIsTheOneOnDisk) {
    store_test::StoreRuntime rt;
    const std::string path = rt.home.file("Library/state.plist");
    fs::create_directories(rt.home.file("Library"));
    const std::string a(4096, 'A'), b(4096, 'B');
    Pause pauseA, pauseB;
    const pid_t writerA = pausedWriter(path, a, SavePoint::BeforeRename, pauseA);
    pauseA.waitReady();
    const pid_t writerB = pausedWriter(path, b, SavePoint::MidWrite, pauseB);
    pauseB.waitReady();
    pauseA.release();
    EXPECT_EQ(exitCode(writerA), 0);
    pauseB.release();
    EXPECT_EQ(exitCode(writerB), 0);
    EXPECT_EQ(game_test::readWhole(path), b);
}

// Two processes counting purchases in one ledger, 1,000 each: none is lost.
TEST(TwoProcessSaves, TwoProcessesCountingInOneLedgerLoseNothing) {
    store_test::StoreRuntime rt;
    constexpr int kEach = 1000;
    {
        Launch first(rt);  // the ledger and its user id exist before the race
    }
    std::vector<pid_t> children;
    for (int child = 0; child < 2; ++child) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            fw::testing::forgetKeychain();
            fw::testing::forgetUniqueIdentifier();
            store_test::TestDevice device;
            store_test::DeviceScope scope(device);
            StorePurchaseAddon addon({kShields}, StorePurchaseAddon::Context{rt.runtime, nullptr, nullptr, nullptr,
                                                                             kGame, "", fw::ws::ServiceConfig{}});
            for (int i = 0; i < kEach; ++i) addon.recordPurchaseForProductWithId(kShields);
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) EXPECT_EQ(exitCode(pid), 0);
    EXPECT_EQ(tallyOnDisk().counted, 2 * kEach);
}

// Two processes buying through one local store: every purchase is kept.
TEST(TwoProcessSaves, TwoProcessesBuyingFromOneStoreKeepEveryPurchase) {
    store_test::StoreRuntime rt;
    constexpr int kEach = 100;
    {
        Launch first(rt);
        first.buy();  // the receipt key exists before the race
    }
    std::vector<pid_t> children;
    for (int child = 0; child < 2; ++child) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            fw::testing::forgetKeychain();
            LocalStore::Options options;
            options.cataloguePath = kCatalogue;
            options.autoConfirm = LocalStore::AutoConfirm::Buy;
            LocalStore store(rt.loop, rt.clock, nullptr, options);
            for (int i = 0; i < kEach; ++i) {
                store.addPayment(kShields);
                rt.advance(0.6);
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) EXPECT_EQ(exitCode(pid), 0);
    const Tally t = tallyOnDisk();
    EXPECT_EQ(t.purchased, 1 + 2 * kEach) << describe(t);
    EXPECT_EQ(t.finished, 1) << describe(t);
}

}  // namespace
