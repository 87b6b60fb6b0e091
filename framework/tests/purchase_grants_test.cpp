// A paid unit is finished in the store only once the game kept what it granted
// for it, and a unit left waiting reaches the player it was paid for. The purchase
// add-on over the local store, with the grant keeper and the player source the
// shell gives it, its requests made as the bridge makes them: the units that wait
// for a request answer it, and only a request nothing waits for pays.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/plist/plist.h"
#include "framework/secure/keychain.h"
#include "framework/secure/unique_identifier.h"
#include "framework/store/ad_buyout_addon.h"
#include "framework/store/local_store.h"
#include "framework/store/purchase_addon.h"
#include "framework/tests/store_test_support.h"

namespace {

using fw::store::LocalStore;
using fw::store::StorePurchaseAddon;
using Lines = std::vector<std::string>;

constexpr const char* kShields = "shields_small";
constexpr const char* kBuyout = "ad_buyout";
const std::string kCatalogue = std::string(FRAMEWORK_FIXTURE_DIR) + "/store/catalogue.json";

// One run of the game on the home's store and ledger.
class GameRun : public fw::store::PurchaseAddonObserver {
public:
    // With `withBuyout`, the ad buyout observes from the launch on, as in the shell.
    explicit GameRun(store_test::StoreRuntime& rt, bool simulated = false, bool withBuyout = false)
        : rt(rt), device(simulated ? "x86_64" : "iPhone5,1", simulated ? "4.3" : "7.0"), scope(device) {
        LocalStore::Options options;
        options.cataloguePath = kCatalogue;
        options.autoConfirm = LocalStore::AutoConfirm::Buy;
        store = std::make_shared<LocalStore>(rt.loop, rt.clock, nullptr, options);
        addon = std::make_shared<StorePurchaseAddon>(
            Lines{kShields, kBuyout},
            StorePurchaseAddon::Context{rt.runtime, store, nullptr, nullptr, "game", "", fw::ws::ServiceConfig{}});
        addon->setGrantKeeper([this] {
            ++keeperAsked;
            return keeps;
        });
        addon->setPlayerSource([this] { return fw::store::PurchaseAddon::Players{player, takesUnmarked, home}; });
        addon->addObserver(this);
        if (withBuyout) {
            buyout = std::make_unique<fw::store::StoreAdBuyoutAddon>(kBuyout, rt.runtime, [this] { return addon; });
            buyout->applicationDidFinishLaunching();
        }
        addon->refreshProducts();
        settle();
    }
    ~GameRun() override {
        buyout.reset();
        addon->removeObserver(this);
        addon.reset();
        store.reset();
    }
    void settle() {
        rt.advance(3.0, [this] { return addon->pendingOperations() > 0; });
    }

    // A request of the game for `product`, as the bridge makes it.
    void request(const std::string& product = kShields) {
        const int units =
            addon->announceUnannouncedUnits(product, [this](const std::string& unit) { told.push_back(unit); });
        if (units > 0) return;
        asking = product;
        addon->purchaseProductWithProductId(product);
        settle();
    }
    // The ad buyout's own purchase, its success told as the bridge tells it.
    void buyAdsAway() {
        buyout->purchaseAdBuyoutWithDelegate(&buyoutTold);
        settle();
    }
    const LocalStore::Record* record(const std::string& id) const {
        for (const LocalStore::Record& r : store->records())
            if (r.identifier == id) return &r;
        return nullptr;
    }
    bool finished(const std::string& id) const {
        const LocalStore::Record* r = record(id);
        EXPECT_TRUE(r) << "no record " << id;
        return r && r->finished;
    }
    size_t paid() const { return store->records().size(); }

    void completedTransactionForProductWithId(fw::store::PurchaseAddon&, const std::string& product,
                                              const std::string& unit) override {
        // Only a purchase the game asked for tells it, as in the bridge.
        if (product != asking) return;
        asking.clear();
        told.push_back(unit);
    }
    void failedToCompleteTransactionForProductWithId(fw::store::PurchaseAddon&, const std::string& product,
                                                     const fw::Error& error) override {
        if (product != asking) return;
        asking.clear();
        failures.push_back(error.code);
    }

    struct BuyoutTold : fw::store::AdBuyoutDelegate {
        explicit BuyoutTold(Lines& told) : told(told) {}
        void adBuyoutSucceeded(fw::store::AdBuyoutAddon&, const std::string& unit) override { told.push_back(unit); }
        Lines& told;
    };

    store_test::StoreRuntime& rt;
    store_test::TestDevice device;
    store_test::DeviceScope scope;
    std::shared_ptr<LocalStore> store;
    std::shared_ptr<StorePurchaseAddon> addon;
    std::unique_ptr<fw::store::StoreAdBuyoutAddon> buyout;
    // What the grant keeper answers, and how often it was asked.
    bool keeps = true;
    int keeperAsked = 0;
    // What the player source says: the current player, whether their data takes
    // units paid for nobody in particular, and the home's players.
    std::string player;
    bool takesUnmarked = true;
    Lines home;
    std::string asking;
    // The units the game was told of, in order, and the codes of its failures.
    Lines told;
    std::vector<int> failures;
    BuyoutTold buyoutTold{told};
};

class PurchaseGrants : public ::testing::Test {
protected:
    PurchaseGrants() {
        fw::testing::forgetKeychain();
        fw::testing::forgetUniqueIdentifier();
    }
    // A run that paid one unit of `product` for `player` and ended before the game
    // heard of it (the store's record kept, nothing else). Answers its transaction.
    std::string paidInARunThatEnded(const std::string& product, const std::string& player) {
        store_test::TestDevice device;
        store_test::DeviceScope scope(device);
        LocalStore::Options options;
        options.cataloguePath = kCatalogue;
        options.autoConfirm = LocalStore::AutoConfirm::Buy;
        LocalStore store(rt.loop, rt.clock, nullptr, options);
        store.addPayment(product, player);
        rt.advance(1.0);
        EXPECT_EQ(store.records().empty() ? "" : store.records().back().player, player);
        return store.records().empty() ? std::string() : store.records().back().identifier;
    }

    store_test::StoreRuntime rt;
};

using GrantKeptBeforeFinish = PurchaseGrants;

// Every way a unit reaches the game: while the game could not keep its grant the
// unit stays unfinished and answers the game's next request of its product again,
// by the same name and with no new payment; the request after the game kept it
// finishes it, and only the one after that pays.
TEST_F(GrantKeptBeforeFinish, AUnitWhoseGrantWasNotKeptComesAgainUntilItIs) {
    const struct {
        const char* title;
        bool simulated;
        // Before the run: a unit paid in a run that ended before the game heard of it.
        bool earlier;
    } rows[] = {
        {"its own purchase", false, false},
        {"a unit of an earlier run, taken by a request", false, true},
        {"the old simulator's purchase", true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        fw::testing::forgetKeychain();
        std::filesystem::remove_all(LocalStore::defaultDirectory());
        std::filesystem::remove_all(std::filesystem::path(StorePurchaseAddon::defaultLedgerPath()).parent_path());
        const std::string earlier = row.earlier ? paidInARunThatEnded(kShields, "") : std::string();
        GameRun run(rt, row.simulated);
        run.keeps = false;
        run.request();
        ASSERT_EQ(run.told.size(), 1u);
        const std::string unit = run.told[0];
        if (row.earlier) {
            EXPECT_EQ(unit, earlier);
        }
        EXPECT_EQ(run.keeperAsked, 1) << "the keeper was not asked after the game heard of the unit";
        if (!row.simulated) {
            ASSERT_EQ(run.paid(), 1u);
            EXPECT_FALSE(run.finished(unit)) << "finished while the game had not kept its grant";
        }

        run.request();
        EXPECT_EQ(run.told, (Lines{unit, unit})) << "the unit did not come again, by its name";
        if (!row.simulated) {
            EXPECT_FALSE(run.finished(unit));
        }
        run.keeps = true;
        run.request();
        EXPECT_EQ(run.told, (Lines{unit, unit, unit}));
        if (!row.simulated) {
            EXPECT_TRUE(run.finished(unit));
            EXPECT_EQ(run.paid(), 1u) << "a unit that waited was paid again";
        }
        EXPECT_EQ(run.addon->numberPurchasedForProductWithId(kShields), 1);

        run.request();
        ASSERT_EQ(run.told.size(), 4u);
        EXPECT_NE(run.told[3], unit);
        EXPECT_EQ(run.addon->numberPurchasedForProductWithId(kShields), 2);
        if (!row.simulated) {
            EXPECT_EQ(run.paid(), 2u);
            EXPECT_TRUE(run.finished(run.told[3]));
        }
    }
}

// A unit left unfinished because the game could not keep its grant is delivered
// again at the next launch and answers the first request there, however that run
// ended; the ad buyout's unit is kept by its flag, and finished once the flag is.
TEST_F(GrantKeptBeforeFinish, AnUnkeptUnitOutlivesItsRun) {
    std::string shields, buyout;
    {
        GameRun run(rt, false, true);
        run.keeps = false;
        run.request();
        run.buyAdsAway();
        ASSERT_EQ(run.told.size(), 2u);
        shields = run.told[0];
        buyout = run.told[1];
        EXPECT_FALSE(run.finished(shields));
        EXPECT_FALSE(run.finished(buyout));
        EXPECT_TRUE(run.buyout->areAdsDisabled());
    }
    GameRun run(rt, false, true);
    EXPECT_TRUE(run.finished(buyout));
    EXPECT_FALSE(run.finished(shields));
    run.request();
    EXPECT_EQ(run.told, Lines{shields});
    EXPECT_TRUE(run.finished(shields));
    EXPECT_EQ(run.paid(), 2u) << "paid again";
    EXPECT_EQ(run.addon->numberPurchasedForProductWithId(kShields), 1);
    EXPECT_EQ(run.addon->numberPurchasedForProductWithId(kBuyout), 1);
}

using UnitHeardByOnePlayer = PurchaseGrants;

// A unit paid for one player waits for that player's request: another player's
// request pays its own, and a unit paid for nobody in particular (a home's first
// player, a record of an earlier version) answers anyone. Without a script told
// (the ad buyout's flag) every player's units are taken.
TEST_F(UnitHeardByOnePlayer, AWaitingUnitAnswersOnlyThePlayerItWasPaidFor) {
    const std::string alices = paidInARunThatEnded(kShields, "alice");
    const std::string anyones = paidInARunThatEnded(kShields, "");
    const std::string buyout = paidInARunThatEnded(kBuyout, "alice");
    GameRun run(rt);
    run.player = "bob";
    run.request();
    EXPECT_EQ(run.told, Lines{anyones});
    run.request();
    ASSERT_EQ(run.told.size(), 2u);
    const std::string bobs = run.told[1];
    EXPECT_NE(bobs, alices) << "bob was given alice's unit";
    EXPECT_EQ(run.paid(), 4u) << "bob's request did not pay its own";
    ASSERT_NE(run.record(bobs), nullptr);
    EXPECT_EQ(run.record(bobs)->player, "bob");
    EXPECT_FALSE(run.finished(alices));

    run.player = "alice";
    run.request();
    EXPECT_EQ(run.told, (Lines{anyones, bobs, alices}));
    EXPECT_TRUE(run.finished(alices));
    EXPECT_EQ(run.paid(), 4u);

    run.player = "bob";
    EXPECT_EQ(run.addon->announceUnannouncedUnits(kBuyout, nullptr), 1);
    EXPECT_TRUE(run.finished(buyout));
}

// A payment is made for the player who asked, also when another has signed in by
// the time it goes out.
TEST_F(UnitHeardByOnePlayer, APaymentNamesThePlayerWhoAsked) {
    GameRun run(rt);
    run.player = "alice";
    run.asking = kShields;
    run.addon->purchaseProductWithProductId(kShields);
    run.player = "bob";
    run.settle();
    ASSERT_EQ(run.paid(), 1u);
    EXPECT_EQ(run.store->records()[0].player, "alice");
}

// A unit of a product used up is granted only into the data of the player it was
// paid for: one that comes while another player's data is current (a sign-in
// between the request and the payment's answer) is not announced; its purchase
// fails saying so, and it waits, unfinished, for its player, whose next request
// takes it with no new payment, while the other player's request pays its own. A
// product not used up is the home's and comes to whoever plays.
TEST_F(UnitHeardByOnePlayer, AUnitThatComesWhileAnotherPlayerPlaysWaitsForItsPlayer) {
    const struct {
        const char* title;
        bool simulated;
        const char* product;
        bool waits;
    } rows[] = {
        {"the store's purchase", false, kShields, true},
        {"the old simulator's purchase", true, kShields, true},
        {"the ad buyout's product, the home's", false, kBuyout, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        fw::testing::forgetKeychain();
        std::filesystem::remove_all(LocalStore::defaultDirectory());
        std::filesystem::remove_all(std::filesystem::path(StorePurchaseAddon::defaultLedgerPath()).parent_path());
        GameRun run(rt, row.simulated);
        run.player = "alice";
        run.asking = row.product;
        run.addon->purchaseProductWithProductId(row.product);
        run.player = "bob";
        run.settle();
        if (!row.waits) {
            ASSERT_EQ(run.told.size(), 1u);
            EXPECT_TRUE(run.failures.empty());
            EXPECT_TRUE(run.finished(run.told[0]));
            continue;
        }
        EXPECT_TRUE(run.told.empty()) << "granted into bob's data";
        EXPECT_EQ(run.failures, std::vector<int>{StorePurchaseAddon::kPlayerChangedCode});
        std::string alices;
        if (!row.simulated) {
            ASSERT_EQ(run.paid(), 1u);
            alices = run.store->records()[0].identifier;
            EXPECT_EQ(run.store->records()[0].player, "alice");
            EXPECT_FALSE(run.finished(alices));
        }
        run.request();
        ASSERT_EQ(run.told.size(), 1u);
        EXPECT_NE(run.told[0], alices);
        EXPECT_EQ(run.addon->numberPurchasedForProductWithId(kShields), 2) << "bob's request did not pay its own";

        run.player = "alice";
        run.request();
        ASSERT_EQ(run.told.size(), 2u);
        EXPECT_NE(run.told[1], run.told[0]);
        EXPECT_EQ(run.addon->numberPurchasedForProductWithId(kShields), 2) << "alice paid again";
        if (!row.simulated) {
            EXPECT_EQ(run.told[1], alices);
            EXPECT_TRUE(run.finished(alices));
        }
    }
}

// A unit paid for nobody in particular (before anyone signed in) belongs to the
// data the first player to sign in took over: another player's request pays its
// own, and the unit waits for the player whose data takes it.
TEST_F(UnitHeardByOnePlayer, AnUnmarkedUnitGoesToTheDataThatTakesUnmarkedUnits) {
    const std::string unmarked = paidInARunThatEnded(kShields, "");
    GameRun run(rt);
    run.player = "bob";
    run.takesUnmarked = false;
    run.request();
    ASSERT_EQ(run.told.size(), 1u);
    EXPECT_NE(run.told[0], unmarked) << "bob was given the unit of the data alice took over";
    EXPECT_FALSE(run.finished(unmarked));
    run.player = "alice";
    run.takesUnmarked = true;
    run.request();
    EXPECT_EQ(run.told.back(), unmarked);
    EXPECT_TRUE(run.finished(unmarked));
    EXPECT_EQ(run.paid(), 2u);
}

// The player a payment was made for is kept in the store's file with its purchase,
// signed apart from its receipt, so that a version that knows no player still
// verifies the record. A mark edited in the file no longer verifies and is not
// trusted, but stays in the file as it was: its signature still names the home's
// player it was paid for, whose unit it stays (another player's request pays its
// own). Only a signature that names none of the home's players lets the unit
// answer anyone, also a player whose data does not take unmarked units: it was
// paid for a player, not before anyone signed in. The purchase itself is
// delivered either way. A signature binds its transaction: a mark copied with its
// signature from bob's own purchase fails its check on alice's, and names nobody.
TEST_F(UnitHeardByOnePlayer, AMarkThatFailsItsCheckGoesToThePlayerItsSignatureNames) {
    enum class Signature { Kept, Edited, CopiedFromBobs };
    const struct {
        const char* title;
        Signature signature;
        Lines home;
        // The unit waits for alice; else the first request takes it, bob's.
        bool alices;
    } rows[] = {
        {"the mark's text edited", Signature::Kept, {"alice", "bob", "carol"}, true},
        {"the mark and its signature edited", Signature::Edited, {"alice", "bob", "carol"}, false},
        {"the mark's text edited, its player unknown to the home", Signature::Kept, {"bob", "carol"}, false},
        {"the mark and its signature copied from bob's purchase",
         Signature::CopiedFromBobs,
         {"alice", "bob", "carol"},
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        fw::testing::forgetKeychain();
        std::filesystem::remove_all(LocalStore::defaultDirectory());
        std::filesystem::remove_all(std::filesystem::path(StorePurchaseAddon::defaultLedgerPath()).parent_path());
        const std::string unit = paidInARunThatEnded(kShields, "alice");
        const bool copied = row.signature == Signature::CopiedFromBobs;
        if (copied) paidInARunThatEnded(kShields, "bob");
        const std::string path = LocalStore::defaultDirectory() + "/transactions.plist";
        const std::string bytes = game_test::readWhole(path);
        std::vector<LocalStore::Record> records;
        size_t skipped = 0;
        std::string error;
        ASSERT_TRUE(
            LocalStore::parseTransactions(std::vector<uint8_t>(bytes.begin(), bytes.end()), records, skipped, error))
            << error;
        ASSERT_EQ(records.size(), copied ? 2u : 1u);
        EXPECT_EQ(records[0].player, "alice");
        LocalStore::Record unmarked = records[0];
        unmarked.player.clear();
        const std::vector<uint8_t> key = *fw::Keychain::passwordData(LocalStore::kReceiptKeyItem, "");
        EXPECT_EQ(records[0].receipt, LocalStore::receiptFor(unmarked, key)) << "the mark changed the receipt";

        records[0].player = "bob";
        if (row.signature == Signature::Edited) records[0].playerReceipt.assign(32, 7);
        if (copied) records[0].playerReceipt = records[1].playerReceipt;
        const std::string edited = LocalStore::transactionsFileBytes(records);
        game_test::writeWhole(path, edited);
        game_test::SystemLogCapture system;
        GameRun run(rt);
        run.home = row.home;
        EXPECT_TRUE(system.contains("LocalStore: the player mark of transaction " + unit + " does not verify"))
            << system.joined();
        EXPECT_EQ(game_test::readWhole(path), edited) << "the mark was not kept as it was";
        // Whom the signature names, asked of the store as the add-on asks it.
        EXPECT_EQ(run.store->paymentNamesPlayer(unit, "alice"), row.signature == Signature::Kept);
        EXPECT_FALSE(run.store->paymentNamesPlayer(unit, "bob"));
        run.player = "bob";
        run.takesUnmarked = false;
        run.request();
        // Bob's own purchase, where there is one, answers his request too.
        const size_t bobs = copied ? 2u : 1u;
        ASSERT_EQ(run.told.size(), bobs);
        EXPECT_EQ(run.told[0] == unit, !row.alices) << "bob's request and alice's unit";
        run.player = "alice";
        run.takesUnmarked = true;
        run.request();
        ASSERT_EQ(run.told.size(), bobs + 1);
        EXPECT_EQ(run.told.back() == unit, row.alices);
        EXPECT_TRUE(run.finished(unit));
        EXPECT_EQ(run.paid(), bobs + 1);
        EXPECT_EQ(run.addon->numberPurchasedForProductWithId(kShields), static_cast<int>(bobs + 1));
    }
}

}  // namespace
