// What a player is charged, given and told when the store's own files fail it: a
// home whose receipt key is lost (and what it had bought for good), a purchase whose
// record the store cannot write, a unit the ledger cannot count. The game's side is
// played as the bridge plays it: the add-on's gate before a purchase, its alert for
// a failure.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/testing/machine_needs.h"
#include "engine/storage/file_io.h"
#include "framework/secure/keychain.h"
#include "framework/secure/secure_property_list.h"
#include "framework/secure/unique_identifier.h"
#include "framework/store/ad_buyout_addon.h"
#include "framework/store/local_store.h"
#include "framework/store/purchase_addon.h"
#include "framework/tests/store_test_support.h"

using engine::testing::Need;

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

// The game's side of a purchase, as the bridge does it: "callback ID" for a success
// (the unit's name kept in `units`), the add-on's alert for a failure, "restored
// [IDS]" for a restore.
class Game : public fw::store::PurchaseAddonObserver {
public:
    explicit Game(fw::testing::Transcript& t) : t(t) {}
    void completedTransactionForProductWithId(fw::store::PurchaseAddon&, const std::string& id,
                                              const std::string& transactionId) override {
        t.add("callback " + id);
        units.push_back(transactionId);
    }
    void restoredPurchasedProducts(fw::store::PurchaseAddon&, const std::vector<std::string>& ids) override {
        std::string line = "restored [";
        for (size_t i = 0; i < ids.size(); ++i) line += (i ? "," : "") + ids[i];
        t.add(line + "]");
    }
    void failedToCompleteTransactionForProductWithId(fw::store::PurchaseAddon& addon, const std::string& id,
                                                     const fw::Error& error) override {
        t.add("failed " + id + " " + error.domain + " " + std::to_string(error.code));
        addon.showPurchaseErrorDialogForError(error);
    }
    fw::testing::Transcript& t;
    std::vector<std::string> units;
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
    if (::geteuid() != 0) engine::testing::leaveRowsOut({Need::Root}, "another user's file: only root makes one");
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

// A home that bought the ad buyout (for good) and a shield pack (used up), both
// finished: answers the buyout's transaction.
constexpr const char* kBuyout = "ad_buyout";
// A shield pack a kill left unfinished is said after it, as kept for the player.
constexpr const char* kRestoredOne = "alert 'Restore Purchases' 'Restored 1 products";

std::string primeBuyout(store_test::StoreRuntime& rt) {
    Launch launch(rt);
    launch.request(kBuyout);
    launch.request();
    EXPECT_EQ(sheets(rt.transcript), 2u) << rt.transcript.joined();
    const std::vector<LocalStore::Record>& records = launch.store->records();
    EXPECT_EQ(records.size(), 2u);
    const std::string unit = records.empty() ? std::string() : records[0].identifier;
    EXPECT_EQ(launch.game.units, (std::vector<std::string>{unit, records.back().identifier}));
    rt.transcript.clear();
    return unit;
}

// What a launch tells of the buyout: a restore, a request of it, and a payment of
// it asked of the store itself.
void expectBuyoutOwned(Launch& launch, const std::string& unit) {
    store_test::StoreRuntime& rt = launch.rt;
    rt.transcript.clear();
    launch.addon->restoreProducts();
    launch.settle();
    EXPECT_EQ(rt.transcript.count("restored [ad_buyout]"), 1u) << "the shield pack is used up\n"
                                                               << rt.transcript.joined();
    EXPECT_EQ(rt.transcript.startingWith(kRestoredOne).size(), 1u) << rt.transcript.joined();
    launch.game.units.clear();
    launch.request(kBuyout);
    EXPECT_EQ(sheets(rt.transcript), 0u) << "paid twice\n" << rt.transcript.joined();
    EXPECT_EQ(rt.transcript.count("callback ad_buyout"), 1u) << rt.transcript.joined();
    EXPECT_EQ(launch.game.units, std::vector<std::string>{unit}) << "not named by its purchase";
    launch.store->addPayment(kBuyout);
    launch.settle();
    EXPECT_EQ(sheets(rt.transcript), 0u) << "paid twice\n" << rt.transcript.joined();
    EXPECT_EQ(launch.game.units, (std::vector<std::string>{unit, unit}));
    for (const LocalStore::Record& r : launch.store->records()) {
        if (r.product == kBuyout) {
            EXPECT_EQ(r.identifier, unit) << "a new record";
        }
    }
}

// The receipt key lost after the buyout: the records are kept aside, and the buyout
// stays bought. A restore gives it back, and asking for it again takes no payment
// and names its purchase, with the ledger kept or lost too, in that launch and the
// next; the shield pack, used up, is not given back.
TEST(OwnedAfterLostKey, ABuyoutBoughtBeforeTheKeyWasLostIsRestoredAndNeverPaidAgain) {
    for (const KeychainDamage& row : keychainDamages()) {
        for (const bool ledgerLost : {false, true}) {
            SCOPED_TRACE(std::string(row.title) + (ledgerLost ? ", the ledger lost too" : ""));
            store_test::StoreRuntime rt;
            const std::string unit = primeBuyout(rt);
            const std::string outside = rt.home.file("outside");
            game_test::writeWhole(outside, "not the player's keychain");
            row.plant(fw::Keychain::path(), outside);
            if (ledgerLost) fs::remove(StorePurchaseAddon::defaultLedgerPath());
            {
                game_test::SystemLogCapture logs;
                Launch launch(rt);
                ASSERT_TRUE(logs.contains("2 finished transaction(s) cannot be checked; the file is kept aside"))
                    << logs.joined();
                // The buyout only, signed with the new key; the used-up shield pack goes aside.
                ASSERT_EQ(launch.store->records().size(), 1u);
                EXPECT_EQ(launch.store->records()[0].identifier, unit);
                expectBuyoutOwned(launch, unit);
                // Payments go on for what is used up.
                launch.request();
                EXPECT_EQ(sheets(rt.transcript), 1u) << rt.transcript.joined();
            }
            Launch next(rt);
            expectBuyoutOwned(next, unit);
        }
    }
}

// The launch that finds the key lost, killed at each of its save points (the
// non-consumables named, the key made, the file kept aside and written, the
// ledger): the next launch, its ledger lost too, still owns the buyout.

TEST(OwnedAfterLostKey, AKillAtAnyStepOfTheKeysRecoveryLosesNothing) {
    int killed = 0;
    for (int n = 1; n < 100; ++n) {
        SCOPED_TRACE("killed at save point " + std::to_string(n));
        store_test::StoreRuntime rt;
        const std::string unit = primeBuyout(rt);
        game_test::writeWhole(fw::Keychain::path(), "<plist>\x01");
        const bool stopped = store_test::killAtSavePoint(n, [&rt] {
            Launch launch(rt);
            launch.settle();
        });
        if (!stopped) break;
        ++killed;
        fs::remove(StorePurchaseAddon::defaultLedgerPath());
        Launch after(rt);
        expectBuyoutOwned(after, unit);
    }
    // Naming, the key, keeping aside, the new file, the ledger: each has its points.
    EXPECT_GE(killed, 10);
}

// While the non-consumables cannot be named (a link at finished.plist: never
// followed, never replaced), no new key is made: the purchases wait as unfinished
// ones do, no payment is taken, and a restore still gives the buyout back from the
// records that wait (the ledger lost too); once the link is gone the next launch
// makes the key and keeps the buyout.
TEST(OwnedAfterLostKey, WhileTheBuyoutCannotBeNamedNoKeyIsMadeAndItStaysOwned) {
    store_test::StoreRuntime rt;
    const std::string unit = primeBuyout(rt);
    game_test::writeWhole(fw::Keychain::path(), "<plist>\x01");
    const std::string finished = LocalStore::defaultDirectory() + "/finished.plist";
    const std::string outside = rt.home.file("outside");
    fs::rename(finished, outside);
    fs::create_symlink(outside, finished);
    const std::string before = game_test::readWhole(outside);
    fs::remove(StorePurchaseAddon::defaultLedgerPath());
    {
        game_test::SystemLogCapture logs;
        Launch launch(rt);
        EXPECT_TRUE(logs.contains("could not be named in finished.plist")) << logs.joined();
        EXPECT_TRUE(logs.contains("2 transaction(s) wait until it is back")) << logs.joined();
        launch.request(kBuyout);
        EXPECT_EQ(sheets(rt.transcript), 0u);
        EXPECT_EQ(rt.transcript.count(kRecordsUnchecked), 1u) << rt.transcript.joined();
        rt.transcript.clear();
        launch.addon->restoreProducts();
        launch.settle();
        EXPECT_EQ(rt.transcript.count("restored [ad_buyout]"), 1u) << rt.transcript.joined();
    }
    EXPECT_EQ(game_test::readWhole(outside), before);
    fs::remove(finished);
    fs::remove(StorePurchaseAddon::defaultLedgerPath());
    Launch back(rt);
    expectBuyoutOwned(back, unit);
}

// What finished.plist names is taken only in the shape the store writes it: a
// non-consumable of the catalogue named by an identifier of the store's own making
// ("LS-" and 16 upper-case hexadecimal digits), whichever key signed the list, or
// none: a keychain put back holds another key than the one that signed it, and a
// forged list gives away no more than the ads flag in the defaults already does. A
// consumable, an unknown product, anything else at the name (the finished list's
// text moved there, a number, another identifier) or a list of another kind gives
// nothing away, and the buyout is sold as before.
TEST(OwnedAfterLostKey, OnlyANonConsumableNamedInTheFinishedListIsOwnedWhicheverKeySignedIt) {
    using engine::plist::Value;
    using Named = std::map<std::string, std::string>;
    constexpr const char* kUnit = "LS-00000000000000A1";
    const std::vector<uint8_t> key(32, 0x5a), otherKey(32, 0xa5);
    enum class Signed { None, TheKey, OtherKey, NoKeyInTheHome };
    const struct {
        const char* title;
        Value list;
        // What the signature covers: the entries the store takes from the list.
        Named named;
        Signed signature;
        bool owned;
    } rows[] = {
        {"a dictionary of every kind of entry, signed",
         Value::dictionary({{kBuyout, Value::string(kUnit)},
                            {kShields, Value::string("LS-00000000000000B2")},
                            {"com.unknown", Value::string("LS-00000000000000C3")},
                            {"shields_large", Value::integer(5)},
                            {"", Value::string("LS-00000000000000D4")}}),
         {{kBuyout, kUnit}, {kShields, "LS-00000000000000B2"}, {"com.unknown", "LS-00000000000000C3"}},
         Signed::TheKey,
         true},
        {"the buyout's purchase, in a home whose key is lost",
         Value::dictionary({{kBuyout, Value::string(kUnit)}}),
         {},
         Signed::NoKeyInTheHome,
         true},
        {"the buyout's purchase, not signed",
         Value::dictionary({{kBuyout, Value::string(kUnit)}}),
         {},
         Signed::None,
         true},
        {"the buyout's purchase, signed with another key",
         Value::dictionary({{kBuyout, Value::string(kUnit)}}),
         {{kBuyout, kUnit}},
         Signed::OtherKey,
         true},
        {"the finished list's text moved under the buyout",
         Value::dictionary({{kBuyout, Value::string("LS-84F9F8170141D7A8\n")}}),
         {},
         Signed::NoKeyInTheHome,
         false},
        {"the buyout named by an identifier in lower case",
         Value::dictionary({{kBuyout, Value::string("LS-00000000000000a1")}}),
         {},
         Signed::NoKeyInTheHome,
         false},
        {"the buyout named by a longer identifier",
         Value::dictionary({{kBuyout, Value::string("LS-00000000000000A12")}}),
         {},
         Signed::NoKeyInTheHome,
         false},
        {"the buyout named by a number",
         Value::dictionary({{kBuyout, Value::integer(7)}}),
         {},
         Signed::NoKeyInTheHome,
         false},
        {"the buyout named by an empty string",
         Value::dictionary({{kBuyout, Value::string("")}}),
         {},
         Signed::NoKeyInTheHome,
         false},
        {"a string in place of the dictionary",
         Value::string("ad_buyout LS-00000000000000A1"),
         {},
         Signed::NoKeyInTheHome,
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        store_test::StoreRuntime rt;
        fw::testing::forgetKeychain();
        if (row.signature != Signed::NoKeyInTheHome) {
            ASSERT_TRUE(fw::Keychain::setPasswordData(key, LocalStore::kReceiptKeyItem, "", false));
        }
        fw::SecurePropertyList finished =
            fw::SecurePropertyList::open(LocalStore::defaultDirectory() + "/finished.plist", &rt.clock);
        ASSERT_TRUE(finished.update([&](Value::Dictionary& properties) {
            properties[LocalStore::kKeptAsideOwnedKey] = row.list;
            if (row.signature == Signed::TheKey || row.signature == Signed::OtherKey)
                properties[LocalStore::kKeptAsideOwnedMacKey] =
                    Value::data(LocalStore::keptAsideMac(row.named, row.signature == Signed::TheKey ? key : otherKey));
            return true;
        }));
        Launch launch(rt);
        launch.addon->restoreProducts();
        launch.settle();
        EXPECT_EQ(rt.transcript.count(row.owned ? "restored [ad_buyout]" : "restored []"), 1u)
            << rt.transcript.joined();
        launch.request(kBuyout);
        launch.request();
        EXPECT_EQ(sheets(rt.transcript), row.owned ? 1u : 2u) << rt.transcript.joined();
        ASSERT_FALSE(launch.game.units.empty());
        if (row.owned) {
            EXPECT_EQ(launch.game.units.front(), kUnit);
        } else {
            EXPECT_TRUE(LocalStore::isTransactionIdentifier(launch.game.units.front())) << launch.game.units.front();
            EXPECT_NE(launch.game.units.front(), kUnit);
        }
        EXPECT_EQ(launch.store->records().size(), row.owned ? 1u : 2u);
    }
}

// A record that waits for its lost key cannot be checked: it names the buyout as
// owned only by an identifier of the store's own making, so nothing else reaches a
// callback as the buyout's purchase.
TEST(OwnedAfterLostKey, ARecordWaitingForItsKeyNamesTheBuyoutOnlyByAnIdentifier) {
    const struct {
        const char* identifier;
        bool owned;
    } rows[] = {
        {"LS-00000000000000A1", true},
        {"LS-84F9F8170141D7A8\n", false},
        {"not an identifier", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.identifier);
        store_test::StoreRuntime rt;
        LocalStore::Record waiting;
        waiting.identifier = row.identifier;
        waiting.product = kBuyout;
        waiting.state = "purchased";
        waiting.receipt.assign(32, 1);
        fs::create_directories(LocalStore::defaultDirectory());
        game_test::writeWhole(LocalStore::defaultDirectory() + "/transactions.plist",
                              LocalStore::transactionsFileBytes({waiting}));
        Launch launch(rt);
        EXPECT_EQ(launch.store->ownedPurchase(kBuyout),
                  row.owned ? std::optional<std::string>(row.identifier) : std::nullopt);
        EXPECT_EQ(launch.addon->ownedUnit(kBuyout).has_value(), row.owned);
    }
}

// A home that bought the buyout and whose key was lost: a list rewritten after the
// recovery (another entry added, a shield pack named by the buyout's purchase) no
// longer verifies under the new key, and is taken all the same: the buyout stays
// bought with the ledger lost too, and the shield pack, used up, is never given.
TEST(OwnedAfterLostKey, AListRewrittenAfterTheKeysRecoveryGivesNothingUsedUp) {
    store_test::StoreRuntime rt;
    const std::string unit = primeBuyout(rt);
    game_test::writeWhole(fw::Keychain::path(), "<plist>\x01");
    {
        Launch launch(rt);
        expectBuyoutOwned(launch, unit);
    }
    fw::SecurePropertyList finished =
        fw::SecurePropertyList::open(LocalStore::defaultDirectory() + "/finished.plist", &rt.clock);
    ASSERT_TRUE(finished.update([&](engine::plist::Value::Dictionary& properties) {
        auto& list = properties[LocalStore::kKeptAsideOwnedKey].asDictionary();
        list["shields_large"] = engine::plist::Value::string(unit);
        return true;
    }));
    fs::remove(StorePurchaseAddon::defaultLedgerPath());
    Launch launch(rt);
    expectBuyoutOwned(launch, unit);
    launch.request("shields_large");
    EXPECT_EQ(sheets(rt.transcript), 1u) << "the shield pack was given\n" << rt.transcript.joined();
}

// The store's files of a home that bought the buyout, each lost, damaged or put back
// (a copy of before the key's loss), in the ways a backup, a disk or a hand does it,
// with the ledger lost too and no ads flag to say it: the buyout is still answered as
// owned, named by its purchase, restored, and never paid again, in that launch and
// the next, while a shield pack still sells once.
struct StoreFiles {
    std::string keychain, transactions, finished;
    static std::string transactionsPath() { return LocalStore::defaultDirectory() + "/transactions.plist"; }
    static std::string finishedPath() { return LocalStore::defaultDirectory() + "/finished.plist"; }
    static StoreFiles copy() {
        return {game_test::readWhole(fw::Keychain::path()), game_test::readWhole(transactionsPath()),
                game_test::readWhole(finishedPath())};
    }
};

void putBack(const std::string& path, const std::string& bytes) {
    fs::remove_all(path);
    game_test::writeWhole(path, bytes);
    ::chmod(path.c_str(), 0600);
}

// The receipt key lost (the keychain damaged) and the launch that recovers from it.
void loseTheKeyAndRecover(store_test::StoreRuntime& rt, const std::string& unit) {
    game_test::writeWhole(fw::Keychain::path(), "<plist>\x01");
    Launch launch(rt);
    expectBuyoutOwned(launch, unit);
}

// finished.plist names the buyout in a list signed with the key the keychain holds
// now, the only list an earlier version takes.
void expectNamedForEarlierVersions(store_test::StoreRuntime& rt, const std::string& unit) {
    fw::testing::forgetKeychain();
    const std::optional<std::vector<uint8_t>> key = fw::Keychain::passwordData(LocalStore::kReceiptKeyItem, "");
    ASSERT_TRUE(key);
    const fw::SecurePropertyList finished = fw::SecurePropertyList::open(StoreFiles::finishedPath(), &rt.clock);
    const engine::plist::Value::Dictionary& properties = finished.properties();
    auto list = properties.find(LocalStore::kKeptAsideOwnedKey);
    auto mac = properties.find(LocalStore::kKeptAsideOwnedMacKey);
    ASSERT_TRUE(list != properties.end() && list->second.is(engine::plist::Kind::Dictionary));
    ASSERT_TRUE(mac != properties.end() && mac->second.is(engine::plist::Kind::Data));
    std::map<std::string, std::string> named;
    for (const auto& [product, id] : list->second.asDictionary())
        if (id.is(engine::plist::Kind::String)) named.emplace(product, id.asString());
    EXPECT_EQ(named, (std::map<std::string, std::string>{{kBuyout, unit}}));
    EXPECT_EQ(mac->second.asData(), LocalStore::keptAsideMac(named, *key)) << "not signed with the key there is";
}

TEST(KeyPutBack, WhateverStoreFileIsLostDamagedOrPutBackTheBuyoutIsNeverPaidAgain) {
    const struct {
        const char* title;
        std::function<void(store_test::StoreRuntime&, const std::string& unit, const StoreFiles& before)> happen;
    } rows[] = {
        {"the transactions file lost", [](store_test::StoreRuntime&, const std::string&,
                                          const StoreFiles&) { fs::remove(StoreFiles::transactionsPath()); }},
        {"the transactions file damaged",
         [](store_test::StoreRuntime&, const std::string&, const StoreFiles&) {
             game_test::writeWhole(StoreFiles::transactionsPath(), "<plist>\x01");
         }},
        {"finished.plist lost", [](store_test::StoreRuntime&, const std::string&,
                                   const StoreFiles&) { fs::remove(StoreFiles::finishedPath()); }},
        {"the keychain of before the key's loss put back after the recovery",
         [](store_test::StoreRuntime& rt, const std::string& unit, const StoreFiles& before) {
             loseTheKeyAndRecover(rt, unit);
             putBack(fw::Keychain::path(), before.keychain);
         }},
        {"that keychain put back, and finished.plist lost",
         [](store_test::StoreRuntime& rt, const std::string& unit, const StoreFiles& before) {
             loseTheKeyAndRecover(rt, unit);
             putBack(fw::Keychain::path(), before.keychain);
             fs::remove(StoreFiles::finishedPath());
         }},
        {"that keychain put back, and the transactions file lost",
         [](store_test::StoreRuntime& rt, const std::string& unit, const StoreFiles& before) {
             loseTheKeyAndRecover(rt, unit);
             putBack(fw::Keychain::path(), before.keychain);
             fs::remove(StoreFiles::transactionsPath());
         }},
        {"that keychain and the store's files of before the loss put back",
         [](store_test::StoreRuntime& rt, const std::string& unit, const StoreFiles& before) {
             loseTheKeyAndRecover(rt, unit);
             putBack(fw::Keychain::path(), before.keychain);
             putBack(StoreFiles::transactionsPath(), before.transactions);
             putBack(StoreFiles::finishedPath(), before.finished);
         }},
        {"finished.plist lost after the recovery",
         [](store_test::StoreRuntime& rt, const std::string& unit, const StoreFiles&) {
             loseTheKeyAndRecover(rt, unit);
             fs::remove(StoreFiles::finishedPath());
         }},
        {"the key lost again after the recovery",
         [](store_test::StoreRuntime& rt, const std::string& unit, const StoreFiles&) {
             loseTheKeyAndRecover(rt, unit);
             fs::remove(fw::Keychain::path());
         }},
        {"finished.plist as an earlier version left it (no list), a launch, then the transactions file lost",
         [](store_test::StoreRuntime& rt, const std::string&, const StoreFiles&) {
             fw::SecurePropertyList finished = fw::SecurePropertyList::open(StoreFiles::finishedPath(), &rt.clock);
             ASSERT_TRUE(finished.update([](engine::plist::Value::Dictionary& properties) {
                 properties.erase(LocalStore::kKeptAsideOwnedKey);
                 properties.erase(LocalStore::kKeptAsideOwnedMacKey);
                 return true;
             }));
             { Launch launch(rt); }
             fs::remove(StoreFiles::transactionsPath());
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        store_test::StoreRuntime rt;
        const std::string unit = primeBuyout(rt);
        const StoreFiles before = StoreFiles::copy();
        row.happen(rt, unit, before);
        fs::remove(StorePurchaseAddon::defaultLedgerPath());
        ASSERT_EQ(rt.defaults.object(fw::store::StoreAdBuyoutAddon::kDefaultsKey), nullptr) << "an ads flag says it";
        for (const char* launchTitle : {"the launch after", "the next launch"}) {
            SCOPED_TRACE(launchTitle);
            rt.transcript.clear();
            Launch launch(rt);
            expectBuyoutOwned(launch, unit);
            launch.request();
            EXPECT_EQ(sheets(rt.transcript), 1u) << "a shield pack sells once\n" << rt.transcript.joined();
            EXPECT_EQ(rt.transcript.count("callback shields_small"), 1u) << rt.transcript.joined();
        }
        expectNamedForEarlierVersions(rt, unit);
    }
}

// The launch after the keychain of before a recovery was put back, killed at each of
// its save points (finished.plist signed anew, the shield pack's purchase, the
// transactions file kept aside and written with the buyout carried over, the ledger):
// the next launch, its ledger lost too, still owns the buyout.
TEST(KeyPutBack, AKillAtAnyStepOfTheLaunchAfterTheKeyIsPutBackLosesNothing) {
    int killed = 0;
    for (int n = 1; n < 100; ++n) {
        SCOPED_TRACE("killed at save point " + std::to_string(n));
        store_test::StoreRuntime rt;
        const std::string unit = primeBuyout(rt);
        const std::string keychain = game_test::readWhole(fw::Keychain::path());
        loseTheKeyAndRecover(rt, unit);
        putBack(fw::Keychain::path(), keychain);
        fs::remove(StorePurchaseAddon::defaultLedgerPath());
        const bool stopped = store_test::killAtSavePoint(n, [&rt] {
            Launch launch(rt);
            launch.request();
        });
        if (!stopped) break;
        ++killed;
        fs::remove(StorePurchaseAddon::defaultLedgerPath());
        rt.transcript.clear();
        Launch after(rt);
        expectBuyoutOwned(after, unit);
    }
    EXPECT_GE(killed, 6);
}

// A restore that gives nothing back while the store holds purchases it cannot check
// says so; "No purchases to restore." answers only a home that holds none.
TEST(KeyPutBack, ARestoreThatGivesNothingBackSaysWhatItCannotCheck) {
    constexpr const char* kNone = "alert 'Restore Purchases' 'No purchases to restore.' [OK]";
    constexpr const char* kUnchecked =
        "alert 'Restore Purchases' 'The purchases kept on this device cannot be checked right now, so none could be "
        "restored.' [OK]";
    // A shield pack bought in a run that ended before the game heard of it.
    const auto paidUnfinished = [](store_test::StoreRuntime& rt) {
        fw::testing::forgetKeychain();
        fw::testing::ScriptedPresenter presenter(rt.transcript, &rt.loop);
        presenter.answerIndex = 1;
        LocalStore::Options options;
        options.cataloguePath = kCatalogue;
        LocalStore store(rt.loop, rt.clock, &presenter, options);
        store.addPayment(kShields);
        rt.advance(1.0);
        ASSERT_EQ(store.records().size(), 1u);
    };
    const struct {
        const char* title;
        std::function<void(store_test::StoreRuntime&)> before;
        const char* said;
    } rows[] = {
        {"nothing bought", [](store_test::StoreRuntime&) {}, kNone},
        {"a shield pack used up", [](store_test::StoreRuntime& rt) { prime(rt); }, kNone},
        {"a shield pack waiting for its lost key",
         [&](store_test::StoreRuntime& rt) {
             paidUnfinished(rt);
             fs::remove(fw::Keychain::path());
         },
         kUnchecked},
        {"a shield pack whose receipt another key signed",
         [&](store_test::StoreRuntime& rt) {
             paidUnfinished(rt);
             fw::testing::forgetKeychain();
             ASSERT_TRUE(
                 fw::Keychain::setPasswordData(std::vector<uint8_t>(32, 0x5a), LocalStore::kReceiptKeyItem, "", true));
         },
         kUnchecked},
        {"a transactions file that is not a property list",
         [](store_test::StoreRuntime&) {
             fs::create_directories(LocalStore::defaultDirectory());
             game_test::writeWhole(StoreFiles::transactionsPath(), "<plist>\x01");
         },
         kUnchecked},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        store_test::StoreRuntime rt;
        row.before(rt);
        rt.transcript.clear();
        Launch launch(rt);
        launch.addon->restoreProducts();
        launch.settle();
        EXPECT_EQ(rt.transcript.count("restored []"), 1u) << rt.transcript.joined();
        EXPECT_EQ(rt.transcript.count(row.said), 1u) << rt.transcript.joined();
    }
}

}  // namespace
