// Paid units and the scripts, over the real purchase add-on: the same product asked
// for twice before the first answer (one payment, the second refused at once), and a
// unit paid in a run that ended before the game heard of it, which that run's
// successor hands to the scripts' next request for the product.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/bridge/bridge_log.h"
#include "app/tests/bridge_controller_fixture.h"
#include "engine/foundation/testing/machine_needs.h"
#include "engine/storage/file_io.h"
#include "framework/device_information_addon.h"
#include "framework/gc/gc_addons.h"
#include "framework/secure/keychain.h"
#include "framework/store/ad_buyout_addon.h"
#include "framework/store/local_store.h"
#include "framework/store/purchase_addon.h"
#include "framework/testing/scripted_store.h"
#include "game/plist_backends.h"
#include "game/tests/game_test_support.h"
#include "game/user_data.h"

using engine::testing::Need;

namespace bridge_test {
namespace {

using fw::store::StorePurchaseAddon;
using fw::testing::ScriptedStore;

constexpr const char* kSmall = "com.x.small";
constexpr const char* kBuyout = "com.x.buyout";
// Sold as a product not used up only where a suite adds it.
constexpr const char* kLevels = "com.x.levels";
constexpr const char* kRefused =
    "GameBridgeController: Purchase failed. com.x.small (A purchase of com.x.small is "
    "already under way.";
constexpr const char* kRefusedAnalytics =
    "analytics PURCHASE_FAILED {REASON=org.kirvolt.framework.PurchaseAddon--3,TIER=shields_small}";

// A phone with a network: purchases are possible, and not simulated.
class ConnectedPhone : public fw::DeviceInformationAddon {
public:
    ConnectedPhone() : DeviceInformationAddon("iPhone5,1", "7.0") {}
    int deviceConnectivity() const override { return kWiFi; }
};

class RealStoreTest : public BridgeControllerTest {
protected:
    void SetUp() override {
        BridgeControllerTest::SetUp();
        fw::DeviceInformationAddon::setShared(&phone);
    }
    void TearDown() override {
        for (const auto& rig : rigs) rig->notifications.removeObservers(this);
        dropAddons();
        rigs.clear();
        fw::DeviceInformationAddon::setShared(nullptr);
        BridgeControllerTest::TearDown();
    }

    // A rig with the real purchase add-on and ad buyout over the store `makeStore`
    // makes on the rig's loop, launched as the shell launches them; the products are
    // described before it returns. The ledger is `ledgerPath`, or a new one.
    Rig& rigOver(const std::function<std::shared_ptr<fw::store::StoreClient>(Rig&)>& makeStore,
                 const std::string& ledgerPath = "", engine::BridgeLog* bridgeLog = nullptr) {
        RigOptions options;
        options.store = false;
        options.adBuyout = false;
        // The rig before goes with its loop: what runs on it goes first.
        dropAddons();
        Rig& rig = makeRig(options, bridgeLog);
        rig.notifications.addObserver(
            fw::store::AdBuyoutAddon::kAdBuyoutSuccessfulNotification,
            [this](const fw::Notification&) { transcript.add("ads bought"); }, this);
        purchases = std::make_shared<StorePurchaseAddon>(
            productIds,
            StorePurchaseAddon::Context{
                rig.runtime, makeStore(rig), &rig.presenter, nullptr, "game",
                ledgerPath.empty() ? home.file("ledger-" + std::to_string(++ledgers) + ".plist") : ledgerPath,
                fw::ws::ServiceConfig{}});
        if (purchasesMade) purchasesMade(*purchases);
        rig.application.registerAddon(purchases);
        buyout = std::make_shared<fw::store::StoreAdBuyoutAddon>(kBuyout, rig.runtime, [this] { return purchases; });
        rig.application.registerAddon(buyout);
        // The addons' launch calls, before any turn of the loop.
        buyout->applicationDidFinishLaunching();
        purchases->refreshProducts();
        settle(rig, 0.5);
        EXPECT_TRUE(purchases->haveProducts());
        return rig;
    }

    // The add-ons and the stores use the rig's loop: they go before it.
    void dropAddons() {
        buyout.reset();
        purchases.reset();
        scripted.reset();
        local.reset();
    }

    Rig& rigOverScriptedStore(const std::string& ledgerPath = "") {
        return rigOver(
            [this](Rig& rig) {
                scripted = std::make_shared<ScriptedStore>(rig.loop);
                scripted->products = {{kSmall, "Shields", "", "0.99", "USD", "en_US", true},
                                      {kBuyout, "No Ads", "", "1.99", "USD", "en_US", false}};
                return scripted;
            },
            ledgerPath);
    }

    Lines notes() const { return transcript.startingWith("lua "); }

    // The store's answers come on later turns: the clock goes on in small steps.
    static void settle(Rig& rig, double seconds = 1.5) {
        for (double passed = 0; passed < seconds; passed += 0.1) rig.advance(0.1);
        rig.advance(0);
    }

    void expectAtRest(Rig& rig) {
        EXPECT_EQ(rig.controller->openStoreOperations(), 0u);
        EXPECT_EQ(rig.controller->heldPurchaseCallbacks(), 0u);
        EXPECT_FALSE(rig.view.locked) << transcript.joined();
        EXPECT_TRUE(rig.view.animating) << transcript.joined();
        EXPECT_FALSE(purchases->isPurchaseUnderWay(kSmall));
    }

    ConnectedPhone phone;
    // What the purchase add-on sells.
    std::vector<std::string> productIds{kSmall, kBuyout};
    // Called with each purchase add-on made, before anything reaches it.
    std::function<void(StorePurchaseAddon&)> purchasesMade;
    std::shared_ptr<ScriptedStore> scripted;
    std::shared_ptr<fw::store::LocalStore> local;
    std::shared_ptr<StorePurchaseAddon> purchases;
    std::shared_ptr<fw::store::StoreAdBuyoutAddon> buyout;
    // Each rig's ledger is new: a new scripted store numbers its transactions anew.
    int ledgers = 0;
};

using SameProductTwice = RealStoreTest;

// Two requests for one product in one turn: one payment, one unit, the first
// callback once; the second hears at once, before any payment, that a purchase of
// the product is under way.
TEST_F(SameProductTwice, OnePaymentAndTheSecondFailsAtOnce) {
    Rig& rig = rigOverScriptedStore();
    run(R"(
        dispatch('purchase_product', {purchase_name = 'shields_small', success_callback = function() note('first') end})
        dispatch('purchase_product', {purchase_name = 'shields_small', success_callback = function() note('second') end})
    )");
    EXPECT_TRUE(log.contains(kRefused)) << log.joined();
    EXPECT_TRUE(transcript.contains(kRefusedAnalytics)) << transcript.joined();
    EXPECT_TRUE(scripted->payments.empty()) << "the refusal came after a payment";
    settle(rig);
    EXPECT_EQ(scripted->payments, std::vector<std::string>{kSmall});
    EXPECT_EQ(purchases->numberPurchasedForProductWithId(kSmall), 1);
    EXPECT_EQ(notes(), Lines{"lua first"});
    EXPECT_EQ(log.count("Purchase failed."), 1u) << log.joined();
    expectAtRest(rig);
    // Once it is over, the product can be bought again.
    run("dispatch('purchase_product', {purchase_name = 'shields_small', success_callback = function() note('again') "
        "end})");
    settle(rig);
    EXPECT_EQ(scripted->payments.size(), 2u);
    EXPECT_EQ(notes(), (Lines{"lua first", "lua again"}));
    expectAtRest(rig);
}

// A store that does not answer in time: the frames come back, and a second tap of
// the product takes the same path; the late answer calls the first callback.
TEST_F(SameProductTwice, ASecondTapAfterTheTimeOutIsRefusedToo) {
    Rig& rig = rigOverScriptedStore();
    rig.controller->setStoreTimeout(5);
    scripted->outcome = ScriptedStore::Outcome::Hold;
    run("dispatch('purchase_product', {purchase_name = 'shields_small', success_callback = function() note('first') "
        "end})");
    settle(rig, 6);
    EXPECT_TRUE(rig.view.animating);
    EXPECT_EQ(scripted->payments.size(), 1u);
    run("dispatch('purchase_product', {purchase_name = 'shields_small', success_callback = function() note('second') "
        "end})");
    EXPECT_TRUE(log.contains(kRefused)) << log.joined();
    EXPECT_FALSE(rig.view.locked);
    settle(rig);
    EXPECT_EQ(scripted->payments.size(), 1u);
    scripted->deliver({scripted->transaction(kSmall, fw::store::TransactionState::Purchased)});
    settle(rig, 0.2);
    EXPECT_EQ(notes(), Lines{"lua first"});
    EXPECT_EQ(purchases->numberPurchasedForProductWithId(kSmall), 1);
    expectAtRest(rig);
}

// The ad buyout's product: asked twice, or through both events, in one turn: one
// payment, and the first request's function once.
TEST_F(SameProductTwice, TheBuyoutsProductIsPaidOnce) {
    const struct {
        const char* title;
        const char* lua;
    } rows[] = {
        {"the buyout twice",
         "dispatch('ad_buyout', {success_callback = function() note('first') end})\n"
         "dispatch('ad_buyout', {success_callback = function() note('second') end})"},
        {"the buyout, then its product as a purchase",
         "dispatch('ad_buyout', {success_callback = function() note('first') end})\n"
         "dispatch('purchase_product', {purchase_name = 'ad_buyout', success_callback = function() note('second') "
         "end})"},
        {"its product as a purchase, then the buyout",
         "dispatch('purchase_product', {purchase_name = 'ad_buyout', success_callback = function() note('first') "
         "end})\n"
         "dispatch('ad_buyout', {success_callback = function() note('second') end})"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        transcript.clear();
        buyout.reset();
        purchases.reset();
        scripted.reset();
        Rig& rig = rigOverScriptedStore();
        rig.defaults.removeObject(fw::store::StoreAdBuyoutAddon::kDefaultsKey);
        engine::lua::testing::runChunk(L, row.lua, __FILE__, __LINE__);
        settle(rig);
        EXPECT_EQ(scripted->payments, std::vector<std::string>{kBuyout});
        EXPECT_EQ(purchases->numberPurchasedForProductWithId(kBuyout), 1);
        EXPECT_EQ(notes(), Lines{"lua first"});
        EXPECT_EQ(rig.controller->openStoreOperations(), 0u);
        EXPECT_FALSE(rig.view.locked) << transcript.joined();
        EXPECT_TRUE(rig.view.animating) << transcript.joined();
        EXPECT_FALSE(buyout->isBuying());
    }
}

using LaterDelivery = RealStoreTest;

// The store kept a paid purchase, and the game was gone before it heard of it (a
// kill between the two saves). The next launch counts the unit and the scripts'
// next request for the product receives it at once, without a new payment; the
// request after it buys as usual.
TEST_F(LaterDelivery, AUnitLeftUnfinishedByAKillReachesTheNextRequest) {
    const std::string catalogue = home.file("catalogue.json");
    game_test::writeWhole(catalogue, R"({"products": [
        {"identifier": "com.x.small", "title": "Shields", "price": "0.99", "currency": "USD", "locale": "en_US",
         "consumable": true}]})");
    fw::store::LocalStore::Options options;
    options.cataloguePath = catalogue;
    options.autoConfirm = fw::store::LocalStore::AutoConfirm::Buy;
    {
        // The earlier run: the payment saved, then the kill.
        Rig& rig = makeRig();
        fw::store::LocalStore store(rig.loop, rig.clock, nullptr, options);
        store.addPayment(kSmall);
        settle(rig, 1.0);
        ASSERT_EQ(store.records().size(), 1u);
        ASSERT_FALSE(store.records().front().finished);
    }
    game_test::SystemLogCapture system;
    Rig& rig = rigOver([&](Rig& r) {
        local = std::make_shared<fw::store::LocalStore>(r.loop, r.clock, nullptr, options);
        return local;
    });
    settle(rig, 1.0);
    EXPECT_EQ(purchases->numberPurchasedForProductWithId(kSmall), 1);
    EXPECT_FALSE(local->records().front().finished) << "finished before the scripts heard of it";
    EXPECT_TRUE(notes().empty()) << "no script asked yet";

    run("dispatch('purchase_product', {purchase_name = 'shields_small', success_callback = function() note('paid "
        "earlier') end})");
    EXPECT_EQ(notes(), Lines{"lua paid earlier"});
    EXPECT_TRUE(system.contains("PurchaseAddon: transaction " + local->records().front().identifier +
                                " of com.x.small, paid in an earlier run, answers this request; no new payment"))
        << system.joined();
    EXPECT_TRUE(
        system.contains("GameBridgeController: 1 unit(s) of com.x.small paid before this request answer it; no new "
                        "payment"))
        << system.joined();
    EXPECT_TRUE(local->records().front().finished);
    settle(rig);
    EXPECT_EQ(local->records().size(), 1u) << "a new payment was made";
    EXPECT_EQ(purchases->numberPurchasedForProductWithId(kSmall), 1);
    expectAtRest(rig);

    run("dispatch('purchase_product', {purchase_name = 'shields_small', success_callback = function() note('bought') "
        "end})");
    EXPECT_EQ(notes(), Lines{"lua paid earlier"});
    settle(rig);
    EXPECT_EQ(local->records().size(), 2u);
    EXPECT_EQ(notes(), (Lines{"lua paid earlier", "lua bought"}));
    EXPECT_EQ(purchases->numberPurchasedForProductWithId(kSmall), 2);
    expectAtRest(rig);
}

// What earlier runs left in a home: a local store selling both products, one
// ledger for every launch, and units the store kept for runs that ended before the
// game heard of them.
class EarlierRuns : public RealStoreTest {
protected:
    // How far an earlier run got with its unit before it ended.
    enum class Got { Kept, Counted, Finished };

    void SetUp() override {
        RealStoreTest::SetUp();
        const std::string catalogue = home.file("catalogue.json");
        game_test::writeWhole(catalogue, R"({"products": [
            {"identifier": "com.x.small", "title": "Shields", "price": "0.99", "currency": "USD", "locale": "en_US",
             "consumable": true},
            {"identifier": "com.x.buyout", "title": "No Ads", "price": "1.99", "currency": "USD", "locale": "en_US",
             "consumable": false}]})");
        options.cataloguePath = catalogue;
        options.autoConfirm = fw::store::LocalStore::AutoConfirm::Buy;
        ledgerPath = StorePurchaseAddon::defaultLedgerPath();
    }

    // A run that paid one unit of `product` and ended: after the store's record
    // (Kept), after the ledger counted it too (Counted: a kill at the callback), or
    // with everything saved but the buyout's flag (Finished). Answers its transaction.
    // The payment was made for `player` (none: nobody in particular).
    std::string paidEarlier(const std::string& product, Got got, const std::string& player = "") {
        dropAddons();
        Rig& rig = makeRig();
        fw::store::LocalStore store(rig.loop, rig.clock, nullptr, options);
        store.addPayment(product, player);
        settle(rig, 1.0);
        EXPECT_FALSE(store.records().empty());
        const std::string id = store.records().empty() ? std::string() : store.records().back().identifier;
        if (got != Got::Kept) {
            StorePurchaseAddon ledger({kSmall, kBuyout},
                                      StorePurchaseAddon::Context{rig.runtime, nullptr, nullptr, nullptr, "game",
                                                                  ledgerPath, fw::ws::ServiceConfig{}});
            EXPECT_EQ(ledger.recordPurchase(product, id), StorePurchaseAddon::Recorded::Counted);
        }
        if (got == Got::Finished) store.finishTransaction(id);
        return id;
    }
    // Nothing of earlier runs: no store, no ledger, no flag.
    void forgetEarlierRuns() {
        std::filesystem::remove_all(fw::store::LocalStore::defaultDirectory());
        std::filesystem::remove_all(std::filesystem::path(ledgerPath).parent_path());
        fw::UserDefaults(fw::UserDefaults::standardPath()).removeObject(fw::store::StoreAdBuyoutAddon::kDefaultsKey);
        transcript.clear();
    }
    // A launch over the local store and the ledger at `ledger` (the default one);
    // `wrap` may put the store behind a client of the test's own.
    Rig& launch(const std::string& ledger = "", engine::BridgeLog* bridgeLog = nullptr,
                const std::function<std::shared_ptr<fw::store::StoreClient>(std::shared_ptr<fw::store::LocalStore>)>&
                    wrap = nullptr) {
        Rig& rig = rigOver(
            [this, &wrap](Rig& r) -> std::shared_ptr<fw::store::StoreClient> {
                local = std::make_shared<fw::store::LocalStore>(r.loop, r.clock, nullptr, options);
                if (wrap) return wrap(local);
                return local;
            },
            ledger.empty() ? ledgerPath : ledger, bridgeLog);
        settle(rig, 1.0);
        return rig;
    }
    bool isFinished(const std::string& id) const {
        for (const auto& r : local->records())
            if (r.identifier == id) return r.finished;
        ADD_FAILURE() << "no transaction " << id;
        return false;
    }
    // Units the player paid for: every record of the store is one.
    size_t paid() const { return local->records().size(); }

    fw::store::LocalStore::Options options;
    std::string ledgerPath;
};

using BuyoutLaterLaunch = EarlierRuns;

// The buyout paid in a run that ended before its flag was written (killed before
// or after the ledger counted it, or the disk refusing the flag alone): the next
// launch marks the ads bought, and no way of asking for the buyout pays again: the
// house card's "Remove ads", the game's "ad_buyout" (answered as bought), a
// purchase of its product.
TEST_F(BuyoutLaterLaunch, TheNextLaunchMarksTheAdsBoughtAndASecondTapPaysNothing) {
    const struct {
        const char* title;
        Got got;
    } rows[] = {
        {"killed after the store's record, before the ledger's", Got::Kept},
        {"killed after the ledger's record, before the flag", Got::Counted},
        {"the flag alone refused by the disk", Got::Finished},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        forgetEarlierRuns();
        const std::string id = paidEarlier(kBuyout, row.got);
        Rig& rig = launch();
        EXPECT_TRUE(buyout->areAdsDisabled());
        EXPECT_TRUE(
            fw::UserDefaults(fw::UserDefaults::standardPath()).boolForKey(fw::store::StoreAdBuyoutAddon::kDefaultsKey))
            << "the flag is not on disk";
        EXPECT_EQ(transcript.count("ads bought"), 1u) << transcript.joined();
        EXPECT_EQ(purchases->numberPurchasedForProductWithId(kBuyout), 1);
        EXPECT_TRUE(isFinished(id)) << "the flag is saved: nothing is left for the next launch";

        buyout->purchaseAdBuyoutWithDelegate(nullptr);
        run("dispatch('ad_buyout', {success_callback = function() note('buyout') end})");
        run("dispatch('purchase_product', {purchase_name = 'ad_buyout', success_callback = function() note('owned') "
            "end})");
        settle(rig);
        EXPECT_EQ(paid(), 1u) << "paid again";
        EXPECT_EQ(purchases->numberPurchasedForProductWithId(kBuyout), 1);
        EXPECT_EQ(notes(), (Lines{"lua buyout", "lua owned"}));
        expectAtRest(rig);
    }
}

// A buyout the ledger lost (a damaged ledger opens empty) that the store still
// holds: asked for again, the store gives it back as a restore does, with no sheet
// and no payment, and the ads are marked bought.
TEST_F(BuyoutLaterLaunch, ABuyoutTheLedgerLostIsGivenBackWithoutAPayment) {
    paidEarlier(kBuyout, Got::Finished);
    std::filesystem::remove(ledgerPath);
    Rig& rig = launch();
    EXPECT_FALSE(buyout->areAdsDisabled());
    run("dispatch('ad_buyout', {success_callback = function() note('buyout') end})");
    settle(rig);
    EXPECT_EQ(paid(), 1u) << "paid again";
    EXPECT_TRUE(buyout->areAdsDisabled());
    EXPECT_EQ(notes(), Lines{"lua buyout"});
    EXPECT_TRUE(transcript.startingWith("sheet").empty()) << transcript.joined();
    expectAtRest(rig);
}

using CountedUnannounced = EarlierRuns;

// The ledger counted the unit and the run was killed before the scripts heard of
// it (at the callback): the next launch does not count it again, and the scripts'
// next request of the product receives it at once, without a payment.
TEST_F(CountedUnannounced, AUnitCountedBeforeAKillAtTheCallbackReachesTheNextRequest) {
    const std::string id = paidEarlier(kSmall, Got::Counted);
    game_test::SystemLogCapture system;
    Rig& rig = launch();
    EXPECT_EQ(purchases->numberPurchasedForProductWithId(kSmall), 1);
    EXPECT_FALSE(isFinished(id));
    EXPECT_TRUE(notes().empty());

    run("dispatch('purchase_product', {purchase_name = 'shields_small', success_callback = function() note('paid "
        "earlier') end})");
    EXPECT_EQ(notes(), Lines{"lua paid earlier"});
    EXPECT_TRUE(isFinished(id));
    EXPECT_TRUE(system.contains("transaction " + id + " of com.x.small, paid in an earlier run, answers this request"))
        << system.joined();
    settle(rig);
    EXPECT_EQ(paid(), 1u) << "a new payment was made";
    EXPECT_EQ(purchases->numberPurchasedForProductWithId(kSmall), 1);
    expectAtRest(rig);
}

// A unit no request asked for in the launch that counted it is not lost when that
// launch ends: it waits, unfinished and counted once, for a request in a later one.
TEST_F(CountedUnannounced, AUnitNobodyAskedForWaitsForALaterLaunch) {
    for (Got got : {Got::Kept, Got::Counted}) {
        SCOPED_TRACE(got == Got::Kept ? "not counted before" : "counted before");
        forgetEarlierRuns();
        const std::string id = paidEarlier(kSmall, got);
        launch();
        EXPECT_FALSE(isFinished(id));
        Rig& rig = launch();
        EXPECT_EQ(purchases->numberPurchasedForProductWithId(kSmall), 1);
        run("dispatch('purchase_product', {purchase_name = 'shields_small', success_callback = function() "
            "note('paid earlier') end})");
        EXPECT_EQ(notes(), Lines{"lua paid earlier"});
        EXPECT_TRUE(isFinished(id));
        settle(rig);
        EXPECT_EQ(paid(), 1u) << "a new payment was made";
        expectAtRest(rig);
    }
}

using SeveralEarlierUnits = EarlierRuns;

// Two units paid in earlier runs answer one request with two calls, however far
// each had got before its run ended; each is finished, none paid again.
TEST_F(SeveralEarlierUnits, TwoUnitsTwoCallbacks) {
    const struct {
        const char* title;
        Got first, second;
    } rows[] = {
        {"neither counted", Got::Kept, Got::Kept},
        {"the first counted before a kill at its callback", Got::Counted, Got::Kept},
        {"both counted", Got::Counted, Got::Counted},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        forgetEarlierRuns();
        const std::string first = paidEarlier(kSmall, row.first);
        const std::string second = paidEarlier(kSmall, row.second);
        Rig& rig = launch();
        EXPECT_EQ(purchases->numberPurchasedForProductWithId(kSmall), 2);
        run("dispatch('purchase_product', {purchase_name = 'shields_small', success_callback = function() "
            "note('unit') end})");
        EXPECT_EQ(notes(), (Lines{"lua unit", "lua unit"}));
        EXPECT_TRUE(isFinished(first));
        EXPECT_TRUE(isFinished(second));
        settle(rig);
        EXPECT_EQ(paid(), 2u) << "a new payment was made";
        EXPECT_EQ(purchases->numberPurchasedForProductWithId(kSmall), 2);
        expectAtRest(rig);
    }
}

// The player's saved data as each launch opens it: read anew from its file, so
// that what a run did not save is gone, as after a kill.
class SavedDataOnDisk : public engine::storage::StorageBackend {
public:
    explicit SavedDataOnDisk(std::string path) : m_path(std::move(path)) { reopen(); }
    void reopen() { m_inner = std::make_unique<storage::PlistFileBackend>(m_path, true); }
    // Another player's data, read from `path`.
    void openAs(std::string path) {
        m_path = std::move(path);
        reopen();
    }

    void setBool(bool v, const char* k, const char* g) override { m_inner->setBool(v, k, g); }
    void setInt32(int32_t v, const char* k, const char* g) override { m_inner->setInt32(v, k, g); }
    void setUInt32(uint32_t v, const char* k, const char* g) override { m_inner->setUInt32(v, k, g); }
    void setInt64(int64_t v, const char* k, const char* g) override { m_inner->setInt64(v, k, g); }
    void setUInt64(uint64_t v, const char* k, const char* g) override { m_inner->setUInt64(v, k, g); }
    void setDouble(double v, const char* k, const char* g) override { m_inner->setDouble(v, k, g); }
    void setString(const char* v, const char* k, const char* g) override { m_inner->setString(v, k, g); }
    void setData(const std::vector<uint8_t>& v, const char* k, const char* g) override { m_inner->setData(v, k, g); }
    bool getBool(bool d, const char* k, const char* g) override { return m_inner->getBool(d, k, g); }
    int32_t getInt32(int32_t d, const char* k, const char* g) override { return m_inner->getInt32(d, k, g); }
    uint32_t getUInt32(uint32_t d, const char* k, const char* g) override { return m_inner->getUInt32(d, k, g); }
    int64_t getInt64(int64_t d, const char* k, const char* g) override { return m_inner->getInt64(d, k, g); }
    uint64_t getUInt64(uint64_t d, const char* k, const char* g) override { return m_inner->getUInt64(d, k, g); }
    double getDouble(double d, const char* k, const char* g) override { return m_inner->getDouble(d, k, g); }
    std::string getString(const char* d, const char* k, const char* g) override { return m_inner->getString(d, k, g); }
    void getData(std::vector<uint8_t>& out, const char* k, const char* g) override { m_inner->getData(out, k, g); }
    void removeKey(const char* k, const char* g) override { m_inner->removeKey(k, g); }
    bool hasGroup(const char* g) override { return m_inner->hasGroup(g); }
    bool hasKey(const char* k, const char* g) override { return m_inner->hasKey(k, g); }
    KeyList listKeys(const char* g) override { return m_inner->listKeys(g); }
    void save() override {
        if (refusals == 0) return m_inner->save();
        // A disk full for this file only: the store's small writes fit.
        if (refusals > 0) --refusals;
        engine::storage::testing::RefusedSaves full(ENOSPC);
        m_inner->save();
    }
    bool isDirty() const override { return m_inner->isDirty(); }

    // The next saves the disk refuses; -1: every save.
    int refusals = 0;

private:
    std::string m_path;
    std::unique_ptr<storage::PlistFileBackend> m_inner;
};

// The local store, with its finish of a transaction interrupted: the run killed
// at its entry (nothing of it happens), or a disk that fills just before it.
class InterruptedFinish : public fw::store::StoreClient {
public:
    enum class How { Kill, DiskFull };
    // `interrupted` counts the finishes interrupted; it outlives the store.
    InterruptedFinish(std::shared_ptr<fw::store::LocalStore> store, How how, int& interrupted)
        : m_store(std::move(store)), m_how(how), m_interrupted(interrupted) {}
    void setObserver(fw::store::StoreObserver* observer) override { m_store->setObserver(observer); }
    void requestProducts(const std::vector<std::string>& ids) override { m_store->requestProducts(ids); }
    bool canMakePayments() const override { return m_store->canMakePayments(); }
    void addPayment(const std::string& productId, const std::string& player) override {
        m_store->addPayment(productId, player);
    }
    void restoreCompletedTransactions() override { m_store->restoreCompletedTransactions(); }
    void finishTransaction(const std::string& id) override {
        ++m_interrupted;
        if (m_how == How::Kill) return;
        engine::storage::testing::RefusedSaves full(ENOSPC);
        m_store->finishTransaction(id);
    }

private:
    std::shared_ptr<fw::store::LocalStore> m_store;
    How m_how;
    int& m_interrupted;
};

// The sample scene's shield store ("Buy shields" of engine.lua) over the real
// store, its shields in the player's saved data, and the bridge's transcript.
class RepeatedUnitTold : public EarlierRuns {
protected:
    void SetUp() override {
        EarlierRuns::SetUp();
        auto backend = std::make_unique<SavedDataOnDisk>(home.file("player.plist"));
        saved = backend.get();
        kt::UserData::install(std::move(backend));
        // As the shell makes it.
        purchasesMade = [this](StorePurchaseAddon& addon) {
            addon.setGrantKeeper([] { return kt::UserData::get()->save(); });
            addon.setPlayerSource([this] { return fw::store::PurchaseAddon::Players{player, true, {}}; });
        };
        ASSERT_EQ(luaL_loadfile(L, ENGINE_SAMPLE_SCRIPT), 0) << lua_tostring(L, -1);
        ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0) << lua_tostring(L, -1);
    }
    void TearDown() override {
        dropAddons();
        rigs.clear();
        bridgeLog.reset();
        EarlierRuns::TearDown();
    }
    // A launch: the saved data read from its file, a new bridge transcript (its
    // file numbered by launch), the store behind `wrap` when given. As in the
    // shell, a unit is finished once the player's data is saved, and payments are
    // made for `player`.
    Rig& launchGame(
        std::function<std::shared_ptr<fw::store::StoreClient>(std::shared_ptr<fw::store::LocalStore>)> wrap = nullptr) {
        dropAddons();
        rigs.clear();
        saved->reopen();
        std::string error;
        bridgeLog = engine::BridgeLog::open(
            home.file("launch" + std::to_string(++launches) + ".bridge"), [] { return 0u; }, error);
        EXPECT_TRUE(bridgeLog) << error;
        return launch("", bridgeLog.get(), wrap);
    }
    // The identifiers the scripts' purchase callbacks got, in every launch so far.
    Lines told() const {
        Lines ids;
        for (int n = 1; n <= launches; ++n) {
            std::istringstream lines(game_test::readWhole(home.file("launch" + std::to_string(n) + ".bridge")));
            const std::string mark = " call purchase_product.success_callback ";
            for (std::string line; std::getline(lines, line);)
                if (const size_t at = line.find(mark); at != std::string::npos)
                    ids.push_back(line.substr(at + mark.size()));
        }
        return ids;
    }
    // The shields as the player's file holds them.
    static int savedShields(const std::string& path) {
        return storage::PlistFileBackend(path, true).getInt32(0, "shields", "shields");
    }
    void buyShields(Rig& rig) {
        run("engine.buyShields()");
        settle(rig);
    }

    SavedDataOnDisk* saved = nullptr;
    std::unique_ptr<engine::BridgeLog> bridgeLog;
    int launches = 0;
    // The player the shell's player source names.
    std::string player;
};

// A unit whose grant was saved and whose finish never happened (a kill at the
// store's finish, or a disk full there), twice in a row: at each next launch the
// tap announces it again with the same identifier, and the sample grants nothing
// more; the saved shields equal the units paid. The tap after pays and grants.
TEST_F(RepeatedUnitTold, AKillOrAFullDiskBetweenTheGrantAndTheFinishGrantsOnce) {
    for (InterruptedFinish::How how : {InterruptedFinish::How::Kill, InterruptedFinish::How::DiskFull}) {
        SCOPED_TRACE(how == InterruptedFinish::How::Kill ? "killed at the finish" : "the disk full at the finish");
        forgetEarlierRuns();
        std::filesystem::remove(home.file("player.plist"));
        for (int n = 1; n <= launches; ++n)
            std::filesystem::remove(home.file("launch" + std::to_string(n) + ".bridge"));
        launches = 0;
        int interrupted = 0;
        auto interrupt = [&](std::shared_ptr<fw::store::LocalStore> store) {
            return std::make_shared<InterruptedFinish>(std::move(store), how, interrupted);
        };
        // Two launches whose finish is interrupted, then one where it is not.
        for (int run = 1; run <= 2; ++run) {
            Rig& rig = launchGame(interrupt);
            buyShields(rig);
            EXPECT_EQ(interrupted, run) << "launch " << run;
            ASSERT_EQ(paid(), 1u) << "launch " << run;
            EXPECT_FALSE(local->records().front().finished);
        }
        const std::string unit = local->records().front().identifier;
        Rig& rig = launchGame();
        buyShields(rig);
        EXPECT_EQ(paid(), 1u) << "paid again";
        EXPECT_TRUE(isFinished(unit));
        EXPECT_TRUE(log.contains("engine.lua: purchase " + unit + " was granted before; nothing more")) << log.joined();
        EXPECT_EQ(savedShields(home.file("player.plist")), 1) << "granted twice for one payment";
        const std::string quoted = "\"" + unit + "\"";
        EXPECT_EQ(told(), (Lines{quoted, quoted, quoted}));

        buyShields(rig);
        ASSERT_EQ(paid(), 2u);
        const std::string second = "\"" + local->records().back().identifier + "\"";
        EXPECT_EQ(told(), (Lines{quoted, quoted, quoted, second}));
        EXPECT_EQ(savedShields(home.file("player.plist")), 2);
        EXPECT_EQ(kt::UserData::get()->getGrantedPurchases(),
                  "#shields_small\n" + unit + "\n" + local->records().back().identifier + "\n");
        expectAtRest(rig);
    }
}

// Every way a paid unit reaches a success callback names it by the transaction
// the store keeps for it: its own purchase, the ad buyout's own purchase, and the
// buyout's product that the store gives back (the ledger lost it) named by the
// purchase it gives back.
TEST_F(RepeatedUnitTold, EverySuccessCallbackGetsThePaidUnitsIdentifier) {
    run("function keep(id) note('got ' .. tostring(id)) end");
    {
        Rig& rig = launchGame();
        run("dispatch('purchase_product', {purchase_name = 'shields_small', success_callback = keep})");
        settle(rig);
        run("dispatch('ad_buyout', {success_callback = keep})");
        settle(rig);
        ASSERT_EQ(paid(), 2u);
        EXPECT_EQ(notes(),
                  (Lines{"lua got " + local->records()[0].identifier, "lua got " + local->records()[1].identifier}));
        expectAtRest(rig);
    }
    const std::string buyoutUnit = local->records()[1].identifier;
    std::filesystem::remove(ledgerPath);
    transcript.clear();
    Rig& rig = launchGame();
    run("dispatch('purchase_product', {purchase_name = 'ad_buyout', success_callback = keep})");
    settle(rig);
    EXPECT_EQ(paid(), 2u) << "paid again";
    EXPECT_EQ(notes(), Lines{"lua got " + buyoutUnit});
    expectAtRest(rig);
}

// The sample's shield store over a home where several players play, each with
// the saved data of their own.
class SampleOnOneHome : public RepeatedUnitTold {
protected:
    // Nothing of earlier launches: stores, ledger, flag, saved data, transcripts.
    void startOver() {
        forgetEarlierRuns();
        for (const char* name : {"player.plist", "alice.plist", "bob.plist"}) std::filesystem::remove(home.file(name));
        for (int n = 1; n <= launches; ++n)
            std::filesystem::remove(home.file("launch" + std::to_string(n) + ".bridge"));
        launches = 0;
    }
    // A launch in which `who` plays, with their saved data.
    Rig& launchAs(
        const std::string& who,
        std::function<std::shared_ptr<fw::store::StoreClient>(std::shared_ptr<fw::store::LocalStore>)> wrap = nullptr) {
        player = who;
        saved->openAs(home.file(who + ".plist"));
        return launchGame(std::move(wrap));
    }
    bool allFinished() const {
        return std::all_of(local->records().begin(), local->records().end(),
                           [](const fw::store::LocalStore::Record& r) { return r.finished; });
    }
};

using GrantKeptBeforeFinishSample = SampleOnOneHome;

// The player's saved data refused by a full disk while the store's small writes
// fit: the shown balance counts the unit, and the unit stays unfinished while its
// grant is not on disk. After room and a restart its next tap takes it again, by
// its name, with no new payment, and the sample grants it there unless the grant
// was saved meanwhile (at the run's end, or by the retry before the finish):
// units paid equal the saved shields, every unit finished.
TEST_F(GrantKeptBeforeFinishSample, ASaveRefusedInTheCallbackLeavesTheUnitToComeAgain) {
    const struct {
        const char* title;
        // The saves the disk refuses from the tap on (-1: all of that run).
        int refusals;
        // The run's end saves what is left, with room again.
        bool savedAtTheEnd;
        // Then the unit is finished in its own run.
        bool finishedAtOnce;
    } rows[] = {
        {"no room until the restart", -1, false, false},
        {"room before the run ended, saved at its end", -1, true, false},
        {"room made before the store's finish", 1, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        startOver();
        std::string unit;
        {
            Rig& rig = launchAs("alice");
            saved->refusals = row.refusals;
            buyShields(rig);
            saved->refusals = 0;
            ASSERT_EQ(paid(), 1u);
            unit = local->records().front().identifier;
            EXPECT_EQ(kt::UserData::get()->getShields(), 1) << "the shown balance";
            EXPECT_EQ(isFinished(unit), row.finishedAtOnce);
            if (row.savedAtTheEnd) kt::UserData::get()->flush();
            expectAtRest(rig);
        }
        const int savedBefore = savedShields(home.file("alice.plist"));
        Rig& rig = launchAs("alice");
        buyShields(rig);
        if (!row.finishedAtOnce) {
            EXPECT_EQ(paid(), 1u) << "the unit did not come again: a new one was paid";
            EXPECT_EQ(told().back(), "\"" + unit + "\"");
            EXPECT_EQ(log.contains("engine.lua: purchase " + unit + " was granted before; nothing more"),
                      savedBefore == 1)
                << log.joined();
        }
        buyShields(rig);
        EXPECT_TRUE(allFinished());
        EXPECT_EQ(savedShields(home.file("alice.plist")), static_cast<int>(paid())) << "units paid, shields saved";
        expectAtRest(rig);
    }
}

// While the player's saved data cannot be written, each tap hands back the same
// unit, paid in this run, with no sheet and no payment: the player is told once
// that the game could not save it and keeps it for them, and the log says it was
// paid in this run and why it comes again, never that an earlier run paid it.
TEST_F(GrantKeptBeforeFinishSample, ThePlayerIsToldOnceThatTheUnitIsKeptAndTheLogSaysWhy) {
    startOver();
    game_test::SystemLogCapture system;
    Rig& rig = launchAs("alice");
    saved->refusals = -1;
    for (int tap = 0; tap < 3; ++tap) buyShields(rig);
    saved->refusals = 0;
    ASSERT_EQ(paid(), 1u);
    const std::string unit = local->records().front().identifier;
    EXPECT_EQ(told(), Lines(3, "\"" + unit + "\""));
    EXPECT_EQ(transcript.count("alert 'Purchase Not Saved' 'Your purchase was charged, but the game could not save "
                               "it on this device right now. It is kept for you: if it is missing the next time you "
                               "play, choose the same item again and it is delivered without a new charge.' [OK]"),
              1u)
        << transcript.joined();
    EXPECT_EQ(transcript.startingWith("alert '").size(), 1u) << transcript.joined();
    EXPECT_EQ(system.count("PurchaseAddon: transaction " + unit +
                           " of com.x.small, paid in this run, whose grant the game's saved data could not keep, "
                           "answers this request; no new payment"),
              2u)
        << system.joined();
    EXPECT_FALSE(system.contains("paid in an earlier run")) << system.joined();
    EXPECT_EQ(kt::UserData::get()->getShields(), 1);
    expectAtRest(rig);
}

// The sample remembers the newest 1000 identifiers it granted of each product: a
// unit comes again only at a request of its own product, so however many units of
// another product are granted meanwhile, its identifier is still known and the
// repeat grants nothing; each product's own oldest still go past the bound. The
// text keeps each identifier on a line of its own, as earlier versions read it,
// and what they wrote (identifiers without a product line) is still known.
TEST_F(GrantKeptBeforeFinishSample, TheSamplesWindowKeepsEachProductsNewestGrants) {
    kt::UserData& data = *kt::UserData::get();
    data.setGrantedPurchases("LS-EARLIER\n");
    run(R"(
        engine.grantPurchase('LS-LARGE', 10, 'shields_large')
        for i = 1, 1001 do engine.grantPurchase('LS-SMALL-' .. i, 1, 'shields_small') end
    )");
    EXPECT_EQ(data.getShields(), 10 + 1001);
    const std::string granted = data.getGrantedPurchases();
    for (const char* id : {"LS-EARLIER", "LS-LARGE", "LS-SMALL-2", "LS-SMALL-1001"})
        EXPECT_NE(("\n" + granted).find("\n" + std::string(id) + "\n"), std::string::npos) << id << " is not on a line";
    run(R"(
        engine.grantPurchase('LS-LARGE', 10, 'shields_large')
        engine.grantPurchase('LS-EARLIER', 1, 'shields_small')
        engine.grantPurchase('LS-SMALL-1001', 1, 'shields_small')
    )");
    EXPECT_EQ(data.getShields(), 10 + 1001) << "a unit the store may still announce was granted again";
    EXPECT_TRUE(log.contains("engine.lua: purchase LS-LARGE was granted before; nothing more")) << log.joined();
    run("engine.grantPurchase('LS-SMALL-1', 1, 'shields_small')");
    EXPECT_EQ(data.getShields(), 10 + 1001 + 1) << "the product's oldest beyond 1000 are still remembered";
}

using UnitHeardByOnePlayerSample = SampleOnOneHome;

// Two players on one home, alice's run ending between her callback and the
// store's finish, or before her callback: bob's tap pays for his own shield, and
// alice's next tap takes hers (granted before or not, once): units paid equal the
// shields over both players, each unit the shield of the player who paid it.
TEST_F(UnitHeardByOnePlayerSample, AnotherPlayersTapPaysItsOwnAndTheUnitWaitsForItsPlayer) {
    for (bool afterTheCallback : {true, false}) {
        SCOPED_TRACE(afterTheCallback ? "killed between alice's callback and the finish"
                                      : "killed before her callback");
        startOver();
        std::string alices;
        if (afterTheCallback) {
            int interrupted = 0;
            Rig& rig = launchAs("alice", [&](std::shared_ptr<fw::store::LocalStore> store) {
                return std::make_shared<InterruptedFinish>(std::move(store), InterruptedFinish::How::Kill, interrupted);
            });
            buyShields(rig);
            ASSERT_EQ(interrupted, 1);
            ASSERT_EQ(paid(), 1u);
            alices = local->records().front().identifier;
            EXPECT_EQ(savedShields(home.file("alice.plist")), 1);
        } else {
            alices = paidEarlier(kSmall, Got::Counted, "alice");
        }
        {
            Rig& rig = launchAs("bob");
            buyShields(rig);
            EXPECT_EQ(paid(), 2u) << "bob's tap took alice's unit";
            EXPECT_EQ(savedShields(home.file("bob.plist")), 1);
            EXPECT_FALSE(isFinished(alices));
            expectAtRest(rig);
        }
        Rig& rig = launchAs("alice");
        buyShields(rig);
        EXPECT_EQ(paid(), 2u) << "alice paid again";
        EXPECT_TRUE(allFinished());
        EXPECT_EQ(told().back(), "\"" + alices + "\"");
        EXPECT_EQ(savedShields(home.file("alice.plist")), 1);
        EXPECT_EQ(savedShields(home.file("alice.plist")) + savedShields(home.file("bob.plist")),
                  static_cast<int>(paid()));
        expectAtRest(rig);
    }
}

// A player switch between alice's tap and her unit's delivery (bob signs in while
// the store answers): the unit is not granted into bob's data. Her purchase ends
// with an alert that says it is kept for the player who asked, bob's own tap pays
// for his, and alice, back, takes hers with no new payment: one shield a unit, each
// the payer's.
TEST_F(UnitHeardByOnePlayerSample, AUnitThatComesAfterAPlayerSwitchWaitsForThePlayerWhoAsked) {
    startOver();
    Rig& rig = launchAs("alice");
    run("engine.buyShields()");
    player = "bob";
    saved->openAs(home.file("bob.plist"));
    settle(rig);
    ASSERT_EQ(paid(), 1u);
    const std::string alices = local->records().front().identifier;
    EXPECT_TRUE(told().empty()) << "a callback was called for bob";
    EXPECT_EQ(transcript.count("alert 'Purchase Kept' 'This purchase was made for the player who was playing when it "
                               "was asked for, and another player is playing now. It is kept for them: when they "
                               "choose the same item again, it is delivered without a new charge.' [OK]"),
              1u)
        << transcript.joined();
    EXPECT_FALSE(isFinished(alices));
    EXPECT_EQ(savedShields(home.file("bob.plist")), 0);
    expectAtRest(rig);

    buyShields(rig);
    EXPECT_EQ(paid(), 2u) << "bob's tap took alice's unit";
    EXPECT_EQ(savedShields(home.file("bob.plist")), 1);

    player = "alice";
    saved->openAs(home.file("alice.plist"));
    buyShields(rig);
    EXPECT_EQ(paid(), 2u) << "alice paid again";
    EXPECT_EQ(told().back(), "\"" + alices + "\"");
    EXPECT_TRUE(allFinished());
    EXPECT_EQ(savedShields(home.file("alice.plist")), 1);
    expectAtRest(rig);
}

using WaitingUnitsSaidSample = SampleOnOneHome;

// Two of alice's units wait (paid in a run that ended before the game heard of
// them), and her tap takes both: the disk refuses the saves of the first one's
// grant (the sample's and the keeper's) and takes the sample's save of the
// second's, which writes both grants. Both units are finished, and no alert says
// a grant was not kept.
TEST_F(WaitingUnitsSaidSample, ASaveAfterARefusedOneKeepsTheGrantsOfTheSameRequest) {
    startOver();
    const std::string first = paidEarlier(kSmall, Got::Counted, "alice");
    const std::string second = paidEarlier(kSmall, Got::Counted, "alice");
    Rig& rig = launchAs("alice");
    saved->refusals = 2;
    buyShields(rig);
    EXPECT_EQ(paid(), 2u) << "paid again";
    EXPECT_EQ(told(), (Lines{"\"" + first + "\"", "\"" + second + "\""}));
    EXPECT_TRUE(isFinished(first)) << "its grant is on disk and it is left to take a later tap";
    EXPECT_TRUE(isFinished(second));
    EXPECT_EQ(savedShields(home.file("alice.plist")), 2);
    EXPECT_TRUE(transcript.startingWith("alert '").empty()) << transcript.joined();
    expectAtRest(rig);
}

// The sign-in of the launch, under way until the test answers it.
class SignInUnderWay : public fw::gc::AuthAddon {
public:
    bool isSigningIn() const override { return signingIn; }
    void afterSignIn(std::function<void()> then) override {
        if (signingIn)
            waiting.push_back(std::move(then));
        else
            then();
    }
    void answer() {
        signingIn = false;
        std::vector<std::function<void()>> then = std::move(waiting);
        waiting.clear();
        for (auto& f : then) f();
    }
    bool signingIn = true;
    std::vector<std::function<void()>> waiting;
};

using SignInBound = RealStoreTest;

// A purchase asked for while the player's sign-in is under way asks the store
// nothing until it has answered: meanwhile the game is held still under "Signing
// in...", a second request of the product is refused as under way, and a restore
// goes on and answers its callback. Answered, the request goes on as if made then,
// and its callback is called once. Not answered within the bound, the request
// ends with nothing paid and its callback never called, through the add-on's
// dialog for a player not signed in; a request made after that ends so at once,
// until the sign-in answers, however late: a later sign-in is waited for again.
TEST_F(SignInBound, ARequestWaitsForTheSignInUnderWayAndEndsUnpaidPastTheBound) {
    const std::string refusedNotSignedIn = "store showPurchaseErrorDialog org.kirvolt.framework.PurchaseAddon -7";
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "the sign-in answers" : "the sign-in never answers");
        transcript.clear();
        Rig& rig = makeRig();
        auto auth = std::make_shared<SignInUnderWay>();
        rig.application.registerAddon(auth);
        run("dispatch('purchase_product', {purchase_name = 'shields_small', success_callback = function() "
            "note('bought') end})");
        rig.advance(1.0);
        EXPECT_EQ(transcript.count("store purchase com.x.small"), 0u) << transcript.joined();
        EXPECT_EQ(transcript.count("activity show #1 'Signing in...' fade=YES"), 1u) << transcript.joined();
        EXPECT_FALSE(rig.view.animating);
        run("dispatch('purchase_product', {purchase_name = 'shields_small', success_callback = function() "
            "note('second') end})");
        EXPECT_EQ(transcript.count(kRefusedAnalytics), 1u) << transcript.joined();
        run("dispatch('restore_purchases', {callback = function() note('restored') end})");
        rig.advance(0.5);
        EXPECT_EQ(notes(), Lines{"lua restored"});
        EXPECT_FALSE(rig.view.animating) << "the restore let the frames go while the purchase waits";
        if (answers)
            auth->answer();
        else
            rig.advance(app::GameBridgeController::kSignInWait);
        rig.advance(1.0);
        EXPECT_EQ(transcript.count("store purchase com.x.small"), answers ? 1u : 0u) << transcript.joined();
        EXPECT_EQ(transcript.count(refusedNotSignedIn), answers ? 0u : 1u) << transcript.joined();
        EXPECT_EQ(transcript.count("activity remove #1"), 1u) << transcript.joined();
        EXPECT_EQ(notes(), answers ? (Lines{"lua restored", "lua bought"}) : Lines{"lua restored"});
        EXPECT_EQ(rig.controller->openStoreOperations(), 0u);
        EXPECT_EQ(rig.controller->heldPurchaseCallbacks(), 0u);
        EXPECT_TRUE(rig.view.animating);
        EXPECT_FALSE(rig.view.locked);
        if (!answers) {
            // Waited for once: the next request ends at once, and waits again once it has answered.
            run("dispatch('purchase_product', {purchase_name = 'shields_small', success_callback = function() "
                "note('later') end})");
            EXPECT_EQ(transcript.count(refusedNotSignedIn), 2u) << transcript.joined();
            EXPECT_EQ(transcript.startingWith("activity show").size(), 1u) << transcript.joined();
            EXPECT_TRUE(rig.view.animating);
            auth->answer();
            run("dispatch('purchase_product', {purchase_name = 'shields_small', success_callback = function() "
                "note('later') end})");
            rig.advance(1.0);
            EXPECT_EQ(transcript.count("store purchase com.x.small"), 1u) << transcript.joined();
            EXPECT_EQ(notes(), (Lines{"lua restored", "lua later"}));
            // A later sign-in (the game back in the foreground asks again) is
            // waited for as the first was: the late answer ended the refusals.
            auth->signingIn = true;
            run("dispatch('purchase_product', {purchase_name = 'shields_small', success_callback = function() "
                "note('again') end})");
            rig.advance(1.0);
            EXPECT_EQ(transcript.count(refusedNotSignedIn), 2u) << "refused at once after the late answer";
            EXPECT_EQ(transcript.count("activity show #2 'Signing in...' fade=YES"), 1u) << transcript.joined();
            auth->answer();
            rig.advance(1.0);
            EXPECT_EQ(transcript.count("store purchase com.x.small"), 2u) << transcript.joined();
            EXPECT_EQ(notes(), (Lines{"lua restored", "lua later", "lua again"}));
        }
        rigs.clear();
    }
}

using LedgerGate = EarlierRuns;

constexpr const char* kLedgerAlert =
    "alert 'Unable to Continue' 'Purchases cannot be recorded on this device right now. Nothing was charged; please "
    "try again later.' [OK]";

// A file outside the home that a link points at: it must stay as it is.
struct OutsideFile {
    OutsideFile() : path(std::filesystem::temp_directory_path() / ("ledger-outside-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path);
        game_test::writeWhole((path / "__a13.plist").string(), "not yours");
    }
    ~OutsideFile() { std::filesystem::remove_all(path); }
    std::string file() const { return (path / "__a13.plist").string(); }
    std::filesystem::path path;
};

// A ledger that cannot be read (a link in its way), or whose saves the disk refuses:
// a tap of a product or of the buyout takes no payment, an alert and a log line say
// why, and the game is not left waiting. With room on the disk again, a tap pays.
// (Anything else in the ledger's place is kept aside and the ledger saves: below.)
TEST_F(LedgerGate, ARefusedLedgerTakesNoPaymentAndSaysWhy) {
    OutsideFile outside;
    const struct {
        const char* title;
        std::function<void(const std::string& ledger)> make;
        const char* why;
        bool refusedSaves = false;
    } rows[] = {
        {"a link at the ledger",
         [&](const std::string& ledger) { std::filesystem::create_symlink(outside.file(), ledger); }, "link"},
        {"a link at its folder",
         [&](const std::string& ledger) {
             std::filesystem::remove(std::filesystem::path(ledger).parent_path());
             std::filesystem::create_directory_symlink(outside.path, std::filesystem::path(ledger).parent_path());
         },
         "link"},
        {"a disk that refuses its saves", [](const std::string&) {}, "no space left on the device", true},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        transcript.clear();
        const std::string ledger = home.file("gate-" + std::to_string(++n) + "/___a13/__a13.plist");
        std::filesystem::create_directories(std::filesystem::path(ledger).parent_path());
        row.make(ledger);
        game_test::SystemLogCapture system;
        Rig& rig = rigOverScriptedStore(ledger);
        {
            std::optional<engine::storage::testing::RefusedSaves> full;
            if (row.refusedSaves) full.emplace(ENOSPC);
            run("dispatch('purchase_product', {purchase_name = 'shields_small', success_callback = function() "
                "note('bought') end})");
            run("dispatch('ad_buyout', {success_callback = function() note('buyout') end})");
            settle(rig);
        }
        EXPECT_TRUE(scripted->payments.empty()) << "paid with nowhere to count it";
        EXPECT_TRUE(notes().empty());
        EXPECT_EQ(transcript.count(kLedgerAlert), 2u) << transcript.joined();
        EXPECT_TRUE(system.containsBoth("refused before any payment: the ledger", row.why)) << system.joined();
        EXPECT_FALSE(buyout->areAdsDisabled());
        expectAtRest(rig);
        EXPECT_EQ(game_test::readWhole(outside.file()), "not yours");
        if (row.refusedSaves) {
            run("dispatch('purchase_product', {purchase_name = 'shields_small', success_callback = function() "
                "note('bought') end})");
            settle(rig);
            EXPECT_EQ(scripted->payments, std::vector<std::string>{kSmall});
            EXPECT_EQ(notes(), Lines{"lua bought"});
            expectAtRest(rig);
        }
    }
}

// What else is in the ledger's place (a folder, a FIFO, another user's file) is never
// read nor lost: the ledger's save before the payment keeps it aside whole, as a
// damaged ledger is, and the purchase and the buyout each pay once and are counted.
TEST_F(LedgerGate, WhatElseIsInTheLedgersPlaceIsKeptAsideAndEachTapPaysOnceAndCounts) {
    struct Row {
        const char* title;
        std::function<void(const std::string& ledger)> make;
        const char* words;
        std::filesystem::file_type kept;
    };
    std::vector<Row> rows{
        {"a folder in its place", [](const std::string& ledger) { std::filesystem::create_directories(ledger); },
         "is a directory", std::filesystem::file_type::directory},
        {"a FIFO in its place", [](const std::string& ledger) { ASSERT_EQ(::mkfifo(ledger.c_str(), 0600), 0); },
         "is a FIFO, not a regular file", std::filesystem::file_type::fifo},
    };
    if (::geteuid() != 0) engine::testing::leaveRowsOut({Need::Root}, "a ledger of another user: only root makes one");
    if (::geteuid() == 0)
        rows.push_back({"a file of another user",
                        [](const std::string& ledger) {
                            game_test::writeWhole(ledger, "theirs");
                            ASSERT_EQ(::chown(ledger.c_str(), 65534, 65534), 0);
                        },
                        "belongs to another user (uid 65534)", std::filesystem::file_type::regular});
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        // The buyout bought in the row before is bought no more.
        forgetEarlierRuns();
        const std::string ledger = home.file("kept-" + std::to_string(++n) + "/___a13/__a13.plist");
        std::filesystem::create_directories(std::filesystem::path(ledger).parent_path());
        row.make(ledger);
        game_test::SystemLogCapture system;
        Rig& rig = rigOverScriptedStore(ledger);
        run("dispatch('purchase_product', {purchase_name = 'shields_small', success_callback = function() "
            "note('bought') end})");
        settle(rig);
        run("dispatch('ad_buyout', {success_callback = function() note('buyout') end})");
        settle(rig);
        EXPECT_EQ(scripted->payments, (std::vector<std::string>{kSmall, kBuyout}));
        EXPECT_EQ(notes(), (Lines{"lua bought", "lua buyout"}));
        EXPECT_EQ(transcript.count(kLedgerAlert), 0u) << transcript.joined();
        EXPECT_EQ(purchases->numberPurchasedForProductWithId(kSmall), 1);
        EXPECT_TRUE(buyout->areAdsDisabled());
        EXPECT_TRUE(system.contains("'" + ledger + "' " + row.words)) << system.joined();
        EXPECT_EQ(std::filesystem::symlink_status(ledger + ".corrupt").type(), row.kept);
        expectAtRest(rig);
    }
}

// The disk fills between the ledger's save before a payment and the save of its
// unit: that unit is paid, not counted, and waits in the store; from then on no
// payment is taken until the ledger saves again.
int s_ledgerWrites = 0;
int noSpaceFromTheSecondWrite(engine::storage::testing::SavePoint point) {
    if (point == engine::storage::testing::SavePoint::Opened) ++s_ledgerWrites;
    return point == engine::storage::testing::SavePoint::MidWrite && s_ledgerWrites >= 2 ? ENOSPC : 0;
}

TEST_F(LedgerGate, AfterAFailedSaveInTheRunNoPaymentUntilTheLedgerSavesAgain) {
    Rig& rig = rigOverScriptedStore();
    game_test::SystemLogCapture system;
    s_ledgerWrites = 0;
    // The scripted store writes nothing: write 1 is the ledger's before the
    // payment, write 2 the unit's.
    engine::storage::testing::setSaveHook(noSpaceFromTheSecondWrite);
    run("dispatch('purchase_product', {purchase_name = 'shields_small', success_callback = function() note('first') "
        "end})");
    settle(rig);
    EXPECT_EQ(scripted->payments.size(), 1u);
    EXPECT_EQ(scripted->unfinishedCount(), 1u) << "the paid unit is left for the next launch";
    EXPECT_EQ(transcript.count("alert 'Purchase Not Recorded' 'Your purchase was charged but could not be recorded on "
                               "this device right now. It is kept for you: after the game restarts, choose the same "
                               "item again and it is delivered without a new charge.' [OK]"),
              1u)
        << transcript.joined();
    run("dispatch('purchase_product', {purchase_name = 'shields_small', success_callback = function() note('second') "
        "end})");
    settle(rig);
    engine::storage::testing::setSaveHook(nullptr);
    EXPECT_EQ(scripted->payments.size(), 1u) << "paid with nowhere to count it";
    EXPECT_TRUE(notes().empty());
    EXPECT_EQ(transcript.count(kLedgerAlert), 1u) << transcript.joined();
    EXPECT_TRUE(system.contains("purchases are refused before any payment: the ledger")) << system.joined();
    expectAtRest(rig);

    run("dispatch('purchase_product', {purchase_name = 'shields_small', success_callback = function() note('third') "
        "end})");
    settle(rig);
    EXPECT_EQ(scripted->payments.size(), 2u);
    EXPECT_EQ(notes(), Lines{"lua third"});
    EXPECT_EQ(purchases->numberPurchasedForProductWithId(kSmall), 1);
    expectAtRest(rig);
}

// A unit paid earlier waits in the store while the ledger cannot count it (a
// link in its place): not counted, not announced, not finished, and no payment is
// taken meanwhile. The first launch with a ledger counts it and announces it.
TEST_F(LedgerGate, AUnitPaidEarlierWaitsForALaunchWhoseLedgerCanCountIt) {
    OutsideFile outside;
    const std::string id = paidEarlier(kSmall, Got::Kept);
    std::filesystem::create_directories(std::filesystem::path(ledgerPath).parent_path());
    std::filesystem::create_symlink(outside.file(), ledgerPath);
    {
        Rig& rig = launch();
        run("dispatch('purchase_product', {purchase_name = 'shields_small', success_callback = function() "
            "note('refused') end})");
        settle(rig);
        EXPECT_TRUE(notes().empty());
        EXPECT_EQ(paid(), 1u) << "paid with nowhere to count it";
        EXPECT_FALSE(isFinished(id));
        EXPECT_EQ(transcript.count(kLedgerAlert), 1u) << transcript.joined();
        expectAtRest(rig);
    }
    std::filesystem::remove(ledgerPath);
    Rig& rig = launch();
    EXPECT_EQ(purchases->numberPurchasedForProductWithId(kSmall), 1);
    run("dispatch('purchase_product', {purchase_name = 'shields_small', success_callback = function() "
        "note('paid earlier') end})");
    EXPECT_EQ(notes(), Lines{"lua paid earlier"});
    EXPECT_TRUE(isFinished(id));
    settle(rig);
    EXPECT_EQ(paid(), 1u);
    expectAtRest(rig);
}

// The scripting guide's purchase callback, as the guide shows it: a chunk that
// defines the local function onShieldsBought.
std::string guidePattern() {
    const std::string guide = game_test::readWhole(ENGINE_SCRIPTING_GUIDE);
    const size_t section = guide.find("## 9. Purchases a game saves");
    const size_t from = section == std::string::npos ? section : guide.find("```lua\n", section);
    const size_t to = from == std::string::npos ? from : guide.find("```", from + 7);
    if (to == std::string::npos) return {};
    return guide.substr(from + 7, to - from - 7);
}

// Forgets the store's records, its kept-aside copies and its finished list: what no
// store holds any more.
void forgetTheStore() { std::filesystem::remove_all(fw::store::LocalStore::defaultDirectory()); }

using OwnedAnswerNamesThePurchase = RepeatedUnitTold;

// The buyout's product asked for as a purchase in three launches, granted by the
// guide's own callback: the first pays; the next (the ledger counting it) is
// answered as owned under the identifier of that purchase; the last, whose store
// lost its records, under "". One payment, one shield in all.
TEST_F(OwnedAnswerNamesThePurchase, TheGuidesPatternGrantsTheBuyoutsProductOnce) {
    const std::string pattern = guidePattern();
    ASSERT_NE(pattern.find("local function onShieldsBought(identifier)"), std::string::npos) << pattern;
    const std::string request = pattern +
                                "\ndispatch('purchase_product', {purchase_name = 'ad_buyout', success_callback = "
                                "function(id) note('got ' .. id) onShieldsBought(id) end})";
    std::string unit;
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE("launch " + std::to_string(n));
        if (n == 3) forgetTheStore();
        Rig& rig = launchGame();
        run(request.c_str());
        settle(rig);
        if (n == 1) {
            ASSERT_EQ(paid(), 1u);
            unit = local->records().front().identifier;
        }
        EXPECT_EQ(paid(), n < 3 ? 1u : 0u) << "paid again";
        EXPECT_EQ(notes(), Lines{"lua got " + std::string(n < 3 ? unit : "")});
        EXPECT_EQ(savedShields(home.file("player.plist")), 1) << "granted again";
        expectAtRest(rig);
        transcript.clear();
    }
    const std::string quoted = "\"" + unit + "\"";
    EXPECT_EQ(told(), (Lines{quoted, quoted, "\"\""}));
}

// Once the buyout is bought, "ad_buyout" is answered as bought: its callback runs,
// named by the buyout's purchase (and by "" once no store holds it), with no
// payment, a line saying so, in that launch and later ones; a callback that asks
// again from its answer is answered on a later turn, each time.
TEST_F(OwnedAnswerNamesThePurchase, ASecondBuyoutRequestIsAnsweredAsTheSameUnit) {
    run("function keep(id) note('got ' .. id) end\n"
        "asked = 0\n"
        "function again(id) note('again ' .. id) asked = asked + 1 "
        "if asked < 3 then dispatch('ad_buyout', {success_callback = again}) end end");
    std::string unit;
    {
        Rig& rig = launchGame();
        run("dispatch('ad_buyout', {success_callback = keep})");
        settle(rig);
        ASSERT_EQ(paid(), 1u);
        unit = local->records().front().identifier;
        game_test::SystemLogCapture system;
        run("dispatch('ad_buyout', {success_callback = keep})");
        EXPECT_TRUE(notes().size() == 1) << "answered inside the request";
        settle(rig);
        EXPECT_TRUE(
            system.contains("GameBridgeController: the ad buyout was bought already; it is answered without a payment"))
            << system.joined();
        EXPECT_EQ(notes(), (Lines{"lua got " + unit, "lua got " + unit}));
        run("dispatch('ad_buyout', {success_callback = again})");
        settle(rig);
        EXPECT_EQ(notes(), (Lines{"lua got " + unit, "lua got " + unit, "lua again " + unit, "lua again " + unit,
                                  "lua again " + unit}));
        EXPECT_EQ(paid(), 1u);
        expectAtRest(rig);
    }
    for (const bool storeLost : {false, true}) {
        SCOPED_TRACE(storeLost ? "the store's records lost, the flag kept" : "a later launch");
        if (storeLost) forgetTheStore();
        transcript.clear();
        Rig& rig = launchGame();
        run("dispatch('ad_buyout', {success_callback = keep})");
        settle(rig);
        EXPECT_EQ(notes(), Lines{"lua got " + std::string(storeLost ? "" : unit)});
        EXPECT_EQ(paid(), storeLost ? 0u : 1u) << "paid again";
        expectAtRest(rig);
    }
}

// Once the buyout is bought, several "ad_buyout" requests in one frame are each
// answered, in their order, each function with the buyout's purchase, and nothing
// is paid; the frames go on after the last.
TEST_F(OwnedAnswerNamesThePurchase, EveryBuyoutRequestIsAnsweredOnceItIsBought) {
    Rig& rig = launchGame();
    run("dispatch('ad_buyout', {success_callback = function(id) note('bought ' .. id) end})");
    settle(rig);
    ASSERT_EQ(paid(), 1u);
    const std::string unit = local->records().front().identifier;
    run("for _, name in ipairs({'first', 'second', 'third'}) do\n"
        "    dispatch('ad_buyout', {success_callback = function(id) note(name .. ' ' .. id) end})\n"
        "end\n"
        "dispatch('ad_buyout', {})");
    settle(rig);
    EXPECT_EQ(notes(), (Lines{"lua bought " + unit, "lua first " + unit, "lua second " + unit, "lua third " + unit}));
    EXPECT_EQ(paid(), 1u);
    EXPECT_FALSE(rig.controller->holdsAdBuyoutCallback());
    expectAtRest(rig);
}

// The sample's "Buy shields" over a store that sells its pack as a product not used
// up and holds no record of it (so the owned answer names nothing): the second
// launch's answer "" grants no shield.
TEST_F(OwnedAnswerNamesThePurchase, TheSampleGrantsNothingOnAnOwnedAnswerWithoutAName) {
    for (int n = 1; n <= 2; ++n) {
        SCOPED_TRACE("launch " + std::to_string(n));
        dropAddons();
        rigs.clear();
        saved->reopen();
        Rig& rig = rigOver(
            [this](Rig& r) {
                scripted = std::make_shared<ScriptedStore>(r.loop);
                scripted->products = {{kSmall, "Shields", "", "0.99", "USD", "en_US", false}};
                return scripted;
            },
            ledgerPath);
        buyShields(rig);
        EXPECT_EQ(scripted->payments.size(), n == 1 ? 1u : 0u);
        EXPECT_EQ(savedShields(home.file("player.plist")), 1) << "granted again";
        expectAtRest(rig);
    }
    EXPECT_TRUE(log.contains("engine.lua: a purchase answered as owned already; nothing more")) << log.joined();
}

class OwnedAfterLostKeyScripts : public EarlierRuns {
protected:
    // A restore asks the web service from the add-on's queue, which hands the answer
    // back through the loop: hand-overs are taken until the queue is idle.
    void settleRestore(Rig& rig) {
        for (int i = 0; i < 60000 && purchases->pendingOperations() > 0; ++i) {
            rig.loop.performHandoffs();
            rig.loop.waitForHandoffs(0.001);
        }
        rig.loop.performHandoffs();
        settle(rig);
    }
};

// A home that bought the ad buyout, then lost its receipt key (the records kept
// aside) and more: the ledger, the ads' flag, or the store's folder altogether. The
// buyout's tap, or a purchase of its product, takes no payment and names the
// buyout's purchase where a record of it is kept; "Restore" gives it back to the
// script's callback and marks the ads bought.
TEST_F(OwnedAfterLostKeyScripts, ARestoreGivesTheBuyoutBackAndNoRequestPaysForItAgain) {
    const struct {
        const char* title;
        bool storeLost, ledgerLost, flagLost;
        const char* request;
        bool named;
    } rows[] = {
        {"the key, the ledger and the flag lost: the buyout's tap", false, true, true, "ad_buyout", true},
        {"the key and the ledger lost: a purchase of its product", false, true, false, "purchase_product", true},
        {"the key lost: a purchase of its product", false, false, false, "purchase_product", true},
        {"the store and the ledger lost, the flag kept: a purchase of its product", true, true, false,
         "purchase_product", false},
    };
    const std::string keep =
        "function keep(id) note('got ' .. id) end\n"
        "function names(list) note('restored ' .. table.concat(list, ',')) end";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        forgetEarlierRuns();
        std::string unit;
        {
            Rig& rig = launch();
            run((keep + "\ndispatch('ad_buyout', {success_callback = keep})").c_str());
            settle(rig);
            ASSERT_EQ(paid(), 1u);
            unit = local->records().front().identifier;
        }
        game_test::writeWhole(fw::Keychain::path(), "<plist>\x01");
        if (row.storeLost) forgetTheStore();
        if (row.ledgerLost) std::filesystem::remove(ledgerPath);
        if (row.flagLost)
            fw::UserDefaults(fw::UserDefaults::standardPath())
                .removeObject(fw::store::StoreAdBuyoutAddon::kDefaultsKey);
        transcript.clear();
        Rig& rig = launch();
        // A payment of this launch: the recovery carries the buyout's own record over.
        const auto paidAgain = [&] {
            size_t n = 0;
            for (const fw::store::LocalStore::Record& r : local->records()) n += r.identifier != unit;
            return n;
        };
        EXPECT_EQ(buyout->areAdsDisabled(), !row.flagLost);
        const std::string request =
            keep + (std::string(row.request) == "ad_buyout"
                        ? "\ndispatch('ad_buyout', {success_callback = keep})"
                        : "\ndispatch('purchase_product', {purchase_name = 'ad_buyout', success_callback = keep})");
        run(request.c_str());
        settle(rig);
        EXPECT_EQ(paidAgain(), 0u) << "paid again";
        EXPECT_EQ(notes(), Lines{"lua got " + std::string(row.named ? unit : "")});
        run("dispatch('restore_purchases', {callback = names})");
        settleRestore(rig);
        EXPECT_EQ(notes(), (Lines{"lua got " + std::string(row.named ? unit : ""), "lua restored ad_buyout"}));
        EXPECT_TRUE(buyout->areAdsDisabled());
        EXPECT_EQ(paidAgain(), 0u) << "paid again";
        expectAtRest(rig);
    }
}

// Units that wait for their players, on a home where alice, bob, carol and dave
// play (dave unnamed by the player source) and whose store sells a level pack,
// which is not used up: a restore says what waits, for the player restoring and
// for the others, named.
class WaitingUnitsSaid : public EarlierRuns {
protected:
    void SetUp() override {
        EarlierRuns::SetUp();
        const std::string catalogue = home.file("catalogue-levels.json");
        game_test::writeWhole(catalogue, R"({"products": [
            {"identifier": "com.x.small", "title": "Shields", "price": "0.99", "currency": "USD", "locale": "en_US",
             "consumable": true},
            {"identifier": "com.x.buyout", "title": "No Ads", "price": "1.99", "currency": "USD", "locale": "en_US",
             "consumable": false},
            {"identifier": "com.x.levels", "title": "Levels", "price": "2.99", "currency": "USD", "locale": "en_US",
             "consumable": false}]})");
        options.cataloguePath = catalogue;
        productIds.push_back(kLevels);
        purchasesMade = [this](StorePurchaseAddon& addon) {
            addon.setPlayerSource([this] {
                fw::store::PurchaseAddon::Players players{player,
                                                          false,
                                                          {"alice", "bob", "carol", "dave"},
                                                          {{"alice", "Alice"}, {"bob", "Bob"}, {"carol", "Carol"}}};
                players.known = !signingIn;
                return players;
            });
        };
    }
    // The restore's alert, once its request and the store's restore are over.
    std::string restoreSays(Rig& rig) {
        transcript.clear();
        run("dispatch('restore_purchases', {callback = function() end})");
        for (int i = 0; i < 60000 && purchases->pendingOperations() > 0; ++i) {
            rig.loop.performHandoffs();
            rig.loop.waitForHandoffs(0.001);
        }
        rig.loop.performHandoffs();
        settle(rig);
        const Lines alerts = transcript.startingWith("alert 'Restore Purchases'");
        return alerts.empty() ? std::string() : alerts.back();
    }
    // The store's file with the first purchase's player mark made `mark`, its
    // signature left as it was or, with `signature`, damaged too.
    void editFirstMark(const std::string& mark, bool signature) {
        const std::string path = fw::store::LocalStore::defaultDirectory() + "/transactions.plist";
        const std::string bytes = game_test::readWhole(path);
        std::vector<fw::store::LocalStore::Record> records;
        size_t skipped = 0;
        std::string error;
        ASSERT_TRUE(fw::store::LocalStore::parseTransactions(std::vector<uint8_t>(bytes.begin(), bytes.end()), records,
                                                             skipped, error))
            << error;
        ASSERT_FALSE(records.empty());
        records[0].player = mark;
        if (signature) records[0].playerReceipt.assign(32, 7);
        game_test::writeWhole(path, fw::store::LocalStore::transactionsFileBytes(records));
    }

    // The player the player source names as current.
    std::string player;
    // The sign-in under way has not answered: who plays is not known.
    bool signingIn = false;
};

// A unit paid for a player who has not come back since (a run that ended before
// the game heard of it): a restore by another player says it is kept for that
// player, named, and one by its own player says it is kept for them. A product
// not used up is the home's, kept for whoever restores. While the sign-in has
// not answered, the data current (bob's, who played last) is not who restores:
// no unit is said to be theirs or another player's, only whom it was paid for,
// and one whose mark names nobody of the home is anyone's. No restore with a
// unit waiting says no more than "No purchases to restore.".
TEST_F(WaitingUnitsSaid, ARestoreSaysWhatIsKeptForWhichPlayerOfThisDevice) {
    const std::string kept1 =
        "1 purchase is kept for another player of this device (Alice): it is delivered to them, without a new "
        "charge, when they choose the same item again.";
    const std::string keptForYou =
        "1 purchase is kept for you on this device: choose the same item again and it is delivered without a new "
        "charge.";
    const std::string bobsWhileSigningIn =
        "1 purchase is kept on this device for the player who paid for it (Bob); signing in has not finished yet, so "
        "whether that is you is not known. It is delivered to them, without a new charge, when they choose the same "
        "item again.";
    constexpr const char* kNone = "No purchases to restore.";
    // The first purchase's mark edited in the store's file: its signature still
    // names its player, or is damaged too (the unit is then anyone's).
    enum class Edit { None, Mark, MarkAndSignature };
    const struct {
        const char* title;
        std::vector<const char*> paidFor;
        const char* restoredBy;
        std::string says;
        // A level pack paid for this player, before the shields.
        const char* levelsFor = nullptr;
        bool signingIn = false;
        Edit edit = Edit::None;
        const char* first = kNone;
    } rows[] = {
        {"alice's unit, bob restores", {"alice"}, "bob", kept1},
        {"alice's unit, alice restores", {"alice"}, "alice", keptForYou},
        {"alice's and carol's, bob restores",
         {"alice", "carol"},
         "bob",
         "2 purchases are kept for other players of this device (Alice and Carol): each is delivered to its player, "
         "without a new charge, when they choose the same item again."},
        {"alice's, dave's and bob's own, bob restores",
         {"alice", "dave", "bob"},
         "bob",
         keptForYou + "\n\n2 purchases are kept for other players of this device (Alice and another player): each is "
                      "delivered to its player, without a new charge, when they choose the same item again."},
        {"dave's unit, bob restores",
         {"dave"},
         "bob",
         "1 purchase is kept for another player of this device: it is delivered to them, without a new charge, when "
         "they choose the same item again."},
        {"nothing waits", {}, "bob", ""},
        {"alice's level pack, bob restores", {}, "bob", keptForYou, "alice", false, Edit::None, "Restored 1 products"},
        {"bob's unit while the sign-in has not answered", {"bob"}, "bob", bobsWhileSigningIn, nullptr, true},
        {"alice's level pack and bob's unit while the sign-in has not answered",
         {"bob"},
         "bob",
         keptForYou + "\n\n" + bobsWhileSigningIn,
         "alice",
         true,
         Edit::None,
         "Restored 1 products"},
        {"alice's, bob's and dave's while the sign-in has not answered",
         {"alice", "bob", "dave"},
         "bob",
         "3 purchases are kept on this device for the players who paid for them (Alice, Bob and another player); "
         "signing in has not finished yet, so which of them you are is not known. Each is delivered to its player, "
         "without a new charge, when they choose the same item again.",
         nullptr,
         true},
        {"bob's unit, its mark edited, while the sign-in has not answered",
         {"bob"},
         "bob",
         bobsWhileSigningIn,
         nullptr,
         true,
         Edit::Mark},
        {"bob's unit, its mark and signature edited, while the sign-in has not answered",
         {"bob"},
         "bob",
         keptForYou,
         nullptr,
         true,
         Edit::MarkAndSignature},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        forgetEarlierRuns();
        if (row.levelsFor) paidEarlier(kLevels, Got::Counted, row.levelsFor);
        for (const char* who : row.paidFor) paidEarlier(kSmall, Got::Counted, who);
        if (row.edit != Edit::None) {
            ASSERT_NO_FATAL_FAILURE(editFirstMark("carol", row.edit == Edit::MarkAndSignature));
        }
        player = row.restoredBy;
        signingIn = row.signingIn;
        Rig& rig = launch();
        const std::string says = restoreSays(rig);
        EXPECT_EQ(says, "alert 'Restore Purchases' '" + std::string(row.first) +
                            (row.says.empty() ? std::string() : "\n\n" + row.says) + "' [OK]");
        EXPECT_EQ(paid(), row.paidFor.size() + (row.levelsFor ? 1 : 0));
        expectAtRest(rig);
    }
}

}  // namespace
}  // namespace bridge_test
