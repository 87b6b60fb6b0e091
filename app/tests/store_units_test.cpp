// Paid units and the scripts, over the real purchase add-on: the same product asked
// for twice before the first answer (one payment, the second refused at once), and a
// unit paid in a run that ended before the game heard of it, which that run's
// successor hands to the scripts' next request for the product.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/tests/bridge_controller_fixture.h"
#include "framework/device_information_addon.h"
#include "framework/store/ad_buyout_addon.h"
#include "framework/store/local_store.h"
#include "framework/store/purchase_addon.h"
#include "framework/testing/scripted_store.h"
#include "game/tests/game_test_support.h"

namespace bridge_test {
namespace {

using fw::store::StorePurchaseAddon;
using fw::testing::ScriptedStore;

constexpr const char* kSmall = "com.x.small";
constexpr const char* kBuyout = "com.x.buyout";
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
        // The add-ons and the stores use the rig's loop: they go first.
        buyout.reset();
        purchases.reset();
        scripted.reset();
        local.reset();
        rigs.clear();
        fw::DeviceInformationAddon::setShared(nullptr);
        BridgeControllerTest::TearDown();
    }

    // A rig with the real purchase add-on and ad buyout over the store `makeStore`
    // makes on the rig's loop; the products are described before it returns.
    Rig& rigOver(const std::function<std::shared_ptr<fw::store::StoreClient>(Rig&)>& makeStore) {
        RigOptions options;
        options.store = false;
        options.adBuyout = false;
        Rig& rig = makeRig(options);
        purchases = std::make_shared<StorePurchaseAddon>(
            std::vector<std::string>{kSmall, kBuyout},
            StorePurchaseAddon::Context{rig.runtime, makeStore(rig), &rig.presenter, nullptr, "game",
                                        home.file("ledger-" + std::to_string(++ledgers) + ".plist"),
                                        fw::ws::ServiceConfig{}});
        rig.application.registerAddon(purchases);
        buyout = std::make_shared<fw::store::StoreAdBuyoutAddon>(kBuyout, rig.runtime, [this] { return purchases; });
        rig.application.registerAddon(buyout);
        purchases->refreshProducts();
        settle(rig, 0.5);
        EXPECT_TRUE(purchases->haveProducts());
        return rig;
    }

    Rig& rigOverScriptedStore() {
        return rigOver([this](Rig& rig) {
            scripted = std::make_shared<ScriptedStore>(rig.loop);
            scripted->products = {{kSmall, "Shields", "", "0.99", "USD", "en_US", true},
                                  {kBuyout, "No Ads", "", "1.99", "USD", "en_US", false}};
            return scripted;
        });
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
        EXPECT_FALSE(buyout->isObserving());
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
    ASSERT_TRUE(local->records().front().finished);
    EXPECT_TRUE(notes().empty()) << "no script asked yet";

    run("dispatch('purchase_product', {purchase_name = 'shields_small', success_callback = function() note('paid "
        "earlier') end})");
    EXPECT_EQ(notes(), Lines{"lua paid earlier"});
    EXPECT_TRUE(
        system.contains("GameBridgeController: 1 unit(s) of com.x.small paid in an earlier run answer this "
                        "request; no new payment"))
        << system.joined();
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

}  // namespace
}  // namespace bridge_test
