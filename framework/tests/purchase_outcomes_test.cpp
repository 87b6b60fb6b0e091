// What a player is charged, given and told when the store's own files fail it: a
// home whose receipt key is lost, a purchase whose record the store cannot write, a
// unit the ledger cannot count. The game's side is played as the bridge plays it:
// the add-on's gate before a purchase, its alert for a failure.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/testing/rows_left_out.h"
#include "engine/storage/file_io.h"
#include "framework/secure/keychain.h"
#include "framework/secure/unique_identifier.h"
#include "framework/store/local_store.h"
#include "framework/store/purchase_addon.h"
#include "framework/tests/store_test_support.h"

namespace {

namespace fs = std::filesystem;
using engine::storage::testing::SavePoint;
using fw::store::LocalStore;
using fw::store::StorePurchaseAddon;

constexpr const char* kShields = "shields_small";
const std::string kCatalogue = std::string(FRAMEWORK_FIXTURE_DIR) + "/store/catalogue.json";
constexpr const char* kNothingCharged =
    "alert 'Unable to Continue' 'Purchases cannot be recorded on this device right now. Nothing was charged; please "
    "try again later.' [OK]";
constexpr const char* kRecordsUnchecked =
    "alert 'Unable to Continue' 'The purchases kept on this device cannot be checked right now, so no purchase can be "
    "made. Nothing was charged.' [OK]";
constexpr const char* kNotRecorded =
    "alert 'Purchase Not Recorded' 'Your purchase was charged but could not be recorded on this device right now. It "
    "is kept for you: after the game restarts, choose the same item again and it is delivered without a new "
    "charge.' [OK]";

// The game's side of a purchase, as the bridge does it: "callback ID" for a success,
// the add-on's alert for a failure.
class Game : public fw::store::PurchaseAddonObserver {
public:
    explicit Game(fw::testing::Transcript& t) : t(t) {}
    void completedTransactionForProductWithId(fw::store::PurchaseAddon&, const std::string& id,
                                              const std::string& /*transactionId*/) override {
        t.add("callback " + id);
    }
    void failedToCompleteTransactionForProductWithId(fw::store::PurchaseAddon& addon, const std::string& id,
                                                     const fw::Error& error) override {
        t.add("failed " + id + " " + error.domain + " " + std::to_string(error.code));
        addon.showPurchaseErrorDialogForError(error);
    }
    fw::testing::Transcript& t;
};

// One run of the game: the local store asking with its sheet (answered Buy) and the
// purchase add-on over it.
struct Launch {
    explicit Launch(store_test::StoreRuntime& rt)
        : rt(rt), presenter(rt.transcript, &rt.loop), game(rt.transcript), scope(device) {
        fw::testing::forgetKeychain();
        fw::testing::forgetUniqueIdentifier();
        presenter.answerIndex = 1;
        LocalStore::Options options;
        options.cataloguePath = kCatalogue;
        store = std::make_shared<LocalStore>(rt.loop, rt.clock, &presenter, options);
        addon = std::make_unique<StorePurchaseAddon>(
            std::vector<std::string>{kShields, "shields_large", "ad_buyout"},
            StorePurchaseAddon::Context{rt.runtime, store, &presenter, nullptr, "game", "", fw::ws::ServiceConfig{}});
        addon->addObserver(&game);
        addon->refreshProducts();
        settle();
    }
    ~Launch() {
        addon->removeObserver(&game);
        addon.reset();
        store.reset();
    }
    void settle() {
        rt.advance(3.0, [this] { return addon->pendingOperations() > 0; });
    }
    // A request of the game: the gate, then the purchase.
    void request(const std::string& id = kShields) {
        if (!addon->canPurchase())
            addon->showCannotPurchaseErrorDialog();
        else
            addon->purchaseProductWithProductId(id);
        settle();
    }

    store_test::StoreRuntime& rt;
    fw::testing::ScriptedPresenter presenter;
    store_test::TestDevice device;
    Game game;
    std::shared_ptr<LocalStore> store;
    std::unique_ptr<StorePurchaseAddon> addon;

private:
    store_test::DeviceScope scope;
};

size_t sheets(const fw::testing::Transcript& t) { return t.startingWith("sheet 'Confirm").size(); }

// A primed home: one purchase, finished.
void prime(store_test::StoreRuntime& rt) {
    Launch launch(rt);
    launch.request();
    ASSERT_EQ(rt.transcript.count("callback shields_small"), 1u) << rt.transcript.joined();
    ASSERT_EQ(launch.store->records().size(), 1u);
    ASSERT_TRUE(launch.store->records()[0].finished);
    rt.transcript.clear();
}

// What can stand at the keychain's name in place of the file that held the key.
struct KeychainDamage {
    const char* title;
    std::function<void(const std::string& path, const std::string& outside)> plant;
};

std::vector<KeychainDamage> keychainDamages() {
    std::vector<KeychainDamage> rows{
        {"damaged bytes",
         [](const std::string& path, const std::string&) { game_test::writeWhole(path, "<plist>\x01"); }},
        {"a FIFO",
         [](const std::string& path, const std::string&) {
             fs::remove(path);
             ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
         }},
        {"a directory",
         [](const std::string& path, const std::string&) {
             fs::remove(path);
             fs::create_directory(path);
         }},
        {"a hard link to a file elsewhere",
         [](const std::string& path, const std::string& outside) {
             fs::remove(path);
             fs::create_hard_link(outside, path);
         }},
    };
    if (::geteuid() != 0) engine::testing::leaveRowsOut("another user's file: only root makes one");
    if (::geteuid() == 0)
        rows.push_back({"another user's file", [](const std::string& path, const std::string&) {
                            ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
                        }});
    return rows;
}

// Finished purchases whose key is lost are owed nothing: the file is kept aside, a
// new key made, and the home buys again, paid once, counted, one callback.
TEST(LostKeyFinishedRecords, APrimedHomeWhoseKeychainIsDamagedOrOddBuysAgain) {
    for (const KeychainDamage& row : keychainDamages()) {
        SCOPED_TRACE(row.title);
        store_test::StoreRuntime rt;
        prime(rt);
        const std::string outside = rt.home.file("outside");
        game_test::writeWhole(outside, "not the player's keychain");
        row.plant(fw::Keychain::path(), outside);

        game_test::SystemLogCapture logs;
        Launch launch(rt);
        EXPECT_TRUE(
            logs.contains("1 finished transaction(s) cannot be checked; the file is kept aside, a new key is "
                          "made and payments go on"))
            << logs.joined();
        launch.request();
        EXPECT_EQ(sheets(rt.transcript), 1u) << rt.transcript.joined();
        EXPECT_EQ(rt.transcript.count("callback shields_small"), 1u) << rt.transcript.joined();
        EXPECT_TRUE(rt.transcript.startingWith("alert").empty()) << rt.transcript.joined();
        EXPECT_EQ(launch.addon->numberPurchasedForProductWithId(kShields), 2);
        ASSERT_EQ(launch.store->records().size(), 1u) << "the new purchase, in a file of its own";
        EXPECT_TRUE(launch.store->records()[0].finished);
        EXPECT_TRUE(fs::exists(launch.store->transactionsPath() + ".corrupt")) << "the old purchases are kept aside";
        EXPECT_EQ(game_test::readWhole(outside), "not the player's keychain");
        rt.transcript.clear();

        // The next launch verifies the new file with the new key: nothing is kept aside again.
        logs.clear();
        Launch next(rt);
        EXPECT_FALSE(logs.contains("receipt key is missing")) << logs.joined();
        EXPECT_FALSE(logs.contains("does not verify")) << logs.joined();
        next.request();
        EXPECT_EQ(sheets(rt.transcript), 1u);
        EXPECT_EQ(next.addon->numberPurchasedForProductWithId(kShields), 3);
    }
}

// An unfinished purchase whose key is lost waits for that key: no new key, no
// payment, and the player is told that the purchases cannot be checked, not that
// payments are not allowed; with the key back it is delivered.
TEST(LostKeyFinishedRecords, AnUnfinishedPurchaseWhoseKeyIsLostTakesNoPaymentAndSaysWhy) {
    std::vector<KeychainDamage> rows = keychainDamages();
    // A link is never followed nor replaced: no key can be made while it stands.
    rows.push_back({"a link (left in place)", [](const std::string& path, const std::string& outside) {
                        fs::remove(path);
                        fs::create_symlink(outside, path);
                    }});
    for (const KeychainDamage& row : rows) {
        SCOPED_TRACE(row.title);
        store_test::StoreRuntime rt;
        {
            // Paid in a run that ended before the game heard of it.
            fw::testing::forgetKeychain();
            fw::testing::ScriptedPresenter presenter(rt.transcript, &rt.loop);
            presenter.answerIndex = 1;
            LocalStore::Options options;
            options.cataloguePath = kCatalogue;
            LocalStore store(rt.loop, rt.clock, &presenter, options);
            store.addPayment(kShields);
            rt.advance(1.0);
            ASSERT_EQ(store.records().size(), 1u);
            ASSERT_FALSE(store.records()[0].finished);
        }
        const std::string keychain = game_test::readWhole(fw::Keychain::path());
        const std::string outside = rt.home.file("outside");
        game_test::writeWhole(outside, "not the player's keychain");
        row.plant(fw::Keychain::path(), outside);
        rt.transcript.clear();

        game_test::SystemLogCapture logs;
        {
            Launch launch(rt);
            EXPECT_TRUE(logs.contains("1 transaction(s) wait until it is back, and payments are refused"))
                << logs.joined();
            launch.request();
            // Past the gate too (a caller that does not ask first): refused before any sheet.
            launch.addon->purchaseProductWithProductId(kShields);
            launch.settle();
            EXPECT_EQ(sheets(rt.transcript), 0u) << rt.transcript.joined();
            EXPECT_EQ(rt.transcript.count("callback shields_small"), 0u);
            EXPECT_EQ(rt.transcript.count(kRecordsUnchecked), 2u) << rt.transcript.joined();
            EXPECT_EQ(rt.transcript.count("You do not have permission"), 0u);
            EXPECT_EQ(launch.addon->numberPurchasedForProductWithId(kShields), 0);
        }
        if (fs::is_symlink(fw::Keychain::path())) {
            EXPECT_EQ(game_test::readWhole(outside), "not the player's keychain");
            fs::remove(fw::Keychain::path());
        }
        // The keychain put back: the unit arrives, paid once.
        fs::remove_all(fw::Keychain::path());
        game_test::writeWhole(fw::Keychain::path(), keychain);
        ::chmod(fw::Keychain::path().c_str(), 0600);
        rt.transcript.clear();
        Launch back(rt);
        EXPECT_EQ(back.addon->numberPurchasedForProductWithId(kShields), 1);
        EXPECT_EQ(sheets(rt.transcript), 0u);
    }
}

// A home whose keychain takes no key (a link at its name) is refused before the
// sheet; a fresh home otherwise buys.
TEST(LostKeyFinishedRecords, AKeychainThatTakesNoKeyRefusesBeforeTheSheet) {
    store_test::StoreRuntime rt;
    const std::string outside = rt.home.file("outside");
    game_test::writeWhole(outside, "elsewhere");
    fs::create_directories(fs::path(fw::Keychain::path()).parent_path());
    fs::create_symlink(outside, fw::Keychain::path());
    Launch launch(rt);
    launch.request();
    EXPECT_EQ(sheets(rt.transcript), 0u) << rt.transcript.joined();
    EXPECT_EQ(rt.transcript.count(kNothingCharged), 1u) << rt.transcript.joined();
    EXPECT_TRUE(launch.store->records().empty());
    EXPECT_EQ(game_test::readWhole(outside), "elsewhere");
}

// The disk fills from the moment the sheet is answered, or the store's folder or file
// cannot be written: the store keeps no record, so nothing was charged, and the
// player is told so in the words of the ledger's gate.
int s_failWrites = 0;
int noSpace(SavePoint point) { return point == SavePoint::MidWrite && s_failWrites ? ENOSPC : 0; }

TEST(ChargedOrNotSaid, ARecordTheStoreCannotWriteSaysNothingWasCharged) {
    const struct {
        const char* title;
        std::function<void(store_test::StoreRuntime&)> before;  // the home before the launch
        bool fullAfterSheet;
    } rows[] = {
        {"a disk full once the sheet is answered", [](store_test::StoreRuntime&) {}, true},
        {"a link at the store's folder",
         [](store_test::StoreRuntime& rt) {
             fs::create_directories(rt.home.file("elsewhere"));
             fs::create_directories(rt.home.file("Library"));
             fs::create_directory_symlink(rt.home.file("elsewhere"), LocalStore::defaultDirectory());
         },
         false},
        {"a link at the transactions file",
         [](store_test::StoreRuntime& rt) {
             game_test::writeWhole(rt.home.file("elsewhere"), "");
             fs::create_directories(LocalStore::defaultDirectory());
             fs::create_symlink(rt.home.file("elsewhere"), LocalStore::defaultDirectory() + "/transactions.plist");
         },
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        store_test::StoreRuntime rt;
        row.before(rt);
        Launch launch(rt);
        launch.presenter.answer = fw::testing::Answer::never();
        launch.request();
        ASSERT_EQ(sheets(rt.transcript), 1u) << rt.transcript.joined();
        s_failWrites = row.fullAfterSheet ? 1 : 0;
        engine::storage::testing::setSaveHook(noSpace);
        ASSERT_TRUE(launch.presenter.press(1));
        launch.settle();
        engine::storage::testing::setSaveHook(nullptr);
        s_failWrites = 0;
        EXPECT_EQ(rt.transcript.count(kNothingCharged), 1u) << rt.transcript.joined();
        EXPECT_EQ(rt.transcript.count("iTunes Error"), 0u);
        EXPECT_EQ(rt.transcript.count("callback shields_small"), 0u);
        EXPECT_TRUE(launch.store->records().empty()) << "nothing was charged";
        EXPECT_EQ(launch.addon->numberPurchasedForProductWithId(kShields), 0);
    }
}

// A unit paid whose count the ledger refused: the alert says it was charged and what
// the player does to have it; after a restart the next request of the product gets
// it, with no sheet and no second charge.
int s_writes = 0;
int ledgerFull(SavePoint point) {
    if (point == SavePoint::Opened) ++s_writes;
    // After the sheet: write 1 is the store's record, write 2 the ledger's count.
    return point == SavePoint::MidWrite && s_writes >= 2 ? ENOSPC : 0;
}

TEST(ChargedOrNotSaid, AUnitTheLedgerCannotCountSaysItWasChargedAndHowItComes) {
    store_test::StoreRuntime rt;
    {
        Launch launch(rt);
        launch.presenter.answer = fw::testing::Answer::never();
        launch.request();
        ASSERT_EQ(sheets(rt.transcript), 1u);
        s_writes = 0;
        engine::storage::testing::setSaveHook(ledgerFull);
        ASSERT_TRUE(launch.presenter.press(1));
        launch.settle();
        engine::storage::testing::setSaveHook(nullptr);
        EXPECT_EQ(rt.transcript.count(kNotRecorded), 1u) << rt.transcript.joined();
        EXPECT_EQ(rt.transcript.count("callback shields_small"), 0u);
        ASSERT_EQ(launch.store->records().size(), 1u) << "charged";
    }
    rt.transcript.clear();
    Launch again(rt);
    EXPECT_EQ(again.addon->numberPurchasedForProductWithId(kShields), 1);
    int announced = 0;
    EXPECT_EQ(again.addon->announceUnannouncedUnits(kShields, [&](const std::string&) { ++announced; }), 1);
    again.settle();
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(sheets(rt.transcript), 0u);
    ASSERT_EQ(again.store->records().size(), 1u) << "one charge in all";
    EXPECT_TRUE(again.store->records()[0].finished);
}

}  // namespace
