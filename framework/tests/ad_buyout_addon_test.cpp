// The ad buyout over the purchase add-on and a scripted store: the flag and its
// relaunch, the unavailable and failure paths with their analytics and alerts, the
// notification, and an attempt that hears only its own product.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/analytics_manager.h"
#include "framework/secure/unique_identifier.h"
#include "framework/store/ad_buyout_addon.h"
#include "framework/store/purchase_addon.h"
#include "framework/testing/scripted_store.h"
#include "framework/tests/store_test_support.h"

namespace {

using fw::store::StoreAdBuyoutAddon;
using fw::store::StorePurchaseAddon;
using fw::store::TransactionState;
using Lines = std::vector<std::string>;

constexpr const char* kBuyout = "ad_buyout";
constexpr const char* kShields = "shields_small";

class Delegate : public fw::store::AdBuyoutDelegate {
public:
    explicit Delegate(fw::testing::Transcript& t) : t(t) {}
    void adBuyoutSucceeded(fw::store::AdBuyoutAddon&, const std::string&) override { t.add("delegate succeeded"); }
    void adBuyoutFailed(fw::store::AdBuyoutAddon&, const std::optional<fw::Error>& error) override {
        t.add(error ? "delegate failed " + error->domain + " " + std::to_string(error->code) : "delegate failed nil");
    }
    fw::testing::Transcript& t;
};

class AdBuyoutAddon : public ::testing::Test {
protected:
    AdBuyoutAddon() : presenter(rt.transcript, &rt.loop), delegate(rt.transcript), scope(device) {
        fw::testing::forgetUniqueIdentifier();
        fw::AnalyticsManager::setProvider(std::make_shared<fw::testing::RecordingAnalyticsProvider>(rt.transcript));
        store = std::make_shared<fw::testing::ScriptedStore>(rt.loop);
        store->products = {{kBuyout, "No Ads", "", "1.99", "USD", "en_US", false},
                           {kShields, "Shields", "", "0.99", "USD", "en_US", true}};
        purchases = std::make_shared<StorePurchaseAddon>(
            Lines{kBuyout, kShields},
            StorePurchaseAddon::Context{rt.runtime, store, &presenter, nullptr, "game", "", fw::ws::ServiceConfig{}});
        rt.notifications.addObserver(
            fw::store::AdBuyoutAddon::kAdBuyoutSuccessfulNotification,
            [this](const fw::Notification&) { rt.transcript.add("notification"); }, this);
        buyout = makeBuyout();
    }
    ~AdBuyoutAddon() override {
        buyout.reset();
        purchases.reset();
        rt.notifications.removeObservers(this);
        fw::AnalyticsManager::setProvider(nullptr);
    }
    std::unique_ptr<StoreAdBuyoutAddon> makeBuyout() {
        return std::make_unique<StoreAdBuyoutAddon>(kBuyout, rt.runtime, [this] { return purchases; });
    }
    void loadProducts() {
        purchases->refreshProducts();
        rt.pump();
    }
    void buy() {
        buyout->purchaseAdBuyoutWithDelegate(&delegate);
        rt.advance(1);
    }

    store_test::StoreRuntime rt;
    store_test::TestDevice device;
    fw::testing::ScriptedPresenter presenter;
    Delegate delegate;
    std::shared_ptr<fw::testing::ScriptedStore> store;
    std::shared_ptr<StorePurchaseAddon> purchases;
    std::unique_ptr<StoreAdBuyoutAddon> buyout;

private:
    store_test::DeviceScope scope;
};

TEST_F(AdBuyoutAddon, BoughtOnceAndRememberedAcrossARelaunch) {
    EXPECT_FALSE(buyout->areAdsDisabled());
    loadProducts();
    buy();
    EXPECT_TRUE(buyout->areAdsDisabled());
    EXPECT_EQ(rt.transcript.startingWith("delegate"), (Lines{"delegate succeeded"}));
    EXPECT_EQ(rt.transcript.count("notification"), 1u);
    EXPECT_TRUE(rt.transcript.contains("analytics ADS_BUYOUT_SUCCESS {CONNECTIVITY=WiFi}"));
    EXPECT_FALSE(buyout->isBuying());

    // A new process reads the same defaults file.
    fw::UserDefaults relaunched(rt.defaults.path());
    fw::Runtime runtime{rt.clock, rt.loop, rt.notifications, relaunched};
    StoreAdBuyoutAddon again(kBuyout, runtime, [] { return nullptr; });
    EXPECT_TRUE(again.areAdsDisabled());
}

TEST_F(AdBuyoutAddon, RestoreSetsTheFlagAndAnnouncesIt) {
    buyout->restoreAdBuyout();
    EXPECT_TRUE(buyout->areAdsDisabled());
    EXPECT_EQ(rt.transcript.lines(), (Lines{"notification"}));
}

TEST_F(AdBuyoutAddon, AFlagOfAnotherKindReadsAsNotBought) {
    for (auto value : {engine::plist::Value::string("YES"), engine::plist::Value::integer(1),
                       engine::plist::Value::boolean(false)}) {
        rt.defaults.setObject(StoreAdBuyoutAddon::kDefaultsKey, value);
        EXPECT_FALSE(buyout->areAdsDisabled());
    }
}

TEST_F(AdBuyoutAddon, UnavailableWithoutProductsOrPayments) {
    const struct {
        bool products;
        bool payments;
        const char* analytics;
        const char* alert;
    } rows[] = {
        {false, true, "analytics ADS_BUYOUT_UNAVAILABLE {CONNECTIVITY=WiFi,REASON=NO_PRODUCTS}",
         "alert 'iTunes Error' 'Unable to communicate with iTunes, please try again later.' [OK]"},
        {true, false, "analytics ADS_BUYOUT_UNAVAILABLE {CONNECTIVITY=WiFi,REASON=CANNOT_PURCHASE}",
         "alert 'Unable to Continue' 'You do not have permission to make purchases using iTunes.' [OK]"},
    };
    for (const auto& row : rows) {
        rt.transcript.clear();
        if (row.products) loadProducts();
        store->paymentsAllowed = row.payments;
        buyout->purchaseAdBuyoutWithDelegate(&delegate);
        EXPECT_EQ(rt.transcript.startingWith("analytics"), (Lines{row.analytics}));
        EXPECT_EQ(rt.transcript.startingWith("alert '"), (Lines{row.alert}));
        EXPECT_EQ(rt.transcript.startingWith("delegate"), (Lines{"delegate failed nil"}));
        EXPECT_FALSE(buyout->isBuying());
        // No delegate at all is told nothing, and nothing breaks.
        buyout->purchaseAdBuyoutWithDelegate(nullptr);
        EXPECT_TRUE(store->payments.empty());
    }
}

TEST_F(AdBuyoutAddon, ACancelledPurchaseFailsWithoutAnAlertAndEndsTheAttempt) {
    loadProducts();
    store->outcome = fw::testing::ScriptedStore::Outcome::Failed;
    buy();
    EXPECT_EQ(rt.transcript.startingWith("delegate"), (Lines{"delegate failed SKErrorDomain 2"}));
    EXPECT_TRUE(rt.transcript.contains("analytics ADS_BUYOUT_FAILED {CONNECTIVITY=WiFi,REASON=PaymentCancelled}"));
    EXPECT_TRUE(rt.transcript.startingWith("alert '").empty());
    EXPECT_FALSE(buyout->isBuying());
    EXPECT_FALSE(buyout->areAdsDisabled());

    // A later purchase of another product does not reach the buyout.
    rt.transcript.clear();
    store->outcome = fw::testing::ScriptedStore::Outcome::Purchased;
    purchases->purchaseProductWithProductId(kShields);
    rt.advance(1);
    EXPECT_TRUE(rt.transcript.startingWith("delegate").empty());
    EXPECT_FALSE(buyout->areAdsDisabled());
}

TEST_F(AdBuyoutAddon, AnotherProductCompletingDuringTheAttemptIsNotTheBuyout) {
    loadProducts();
    store->outcome = fw::testing::ScriptedStore::Outcome::Hold;
    buyout->purchaseAdBuyoutWithDelegate(&delegate);
    rt.advance(1);
    ASSERT_EQ(store->payments, (Lines{kBuyout}));
    // A shield pack delivered again at start-up, and another that failed.
    store->deliver({store->transaction(kShields, TransactionState::Purchased),
                    store->transaction(kShields, TransactionState::Failed)});
    rt.pump();
    EXPECT_FALSE(buyout->areAdsDisabled());
    EXPECT_TRUE(buyout->isBuying()) << "the attempt is still pending";
    EXPECT_TRUE(rt.transcript.startingWith("delegate").empty());
    EXPECT_TRUE(rt.transcript.startingWith("analytics ADS_BUYOUT").empty());

    store->deliver({store->transaction(kBuyout, TransactionState::Purchased)});
    rt.pump();
    EXPECT_TRUE(buyout->areAdsDisabled());
    EXPECT_EQ(rt.transcript.startingWith("delegate"), (Lines{"delegate succeeded"}));
}

// A non-consumable the ledger counts is never sold again, however it is asked for:
// here the buyout's product requested as a plain purchase (not the buyout's own tap,
// which the saved flag answers first) in a home whose ledger counts it and whose
// flag is not saved yet. A consumable the ledger counts is sold again.
using OwnedNotSoldAgain = AdBuyoutAddon;

TEST_F(OwnedNotSoldAgain, TheBuyoutsProductAskedForAsAPurchaseTakesNoPayment) {
    loadProducts();
    store_test::RecordingObserver observer(rt.transcript);
    purchases->addObserver(&observer);
    purchases->recordPurchaseForProductWithId(kBuyout);
    purchases->recordPurchaseForProductWithId(kShields);
    ASSERT_EQ(purchases->numberPurchasedForProductWithId(kBuyout), 1);
    ASSERT_FALSE(rt.defaults.object(StoreAdBuyoutAddon::kDefaultsKey)) << "the flag is not saved yet";

    purchases->purchaseProductWithProductId(kBuyout);
    rt.advance(1);
    EXPECT_TRUE(store->payments.empty()) << "no sheet, no payment";
    EXPECT_EQ(rt.transcript.startingWith("observer"), (Lines{"observer completed ad_buyout"}));
    EXPECT_EQ(purchases->numberPurchasedForProductWithId(kBuyout), 1);
    EXPECT_TRUE(buyout->areAdsDisabled()) << "the ledger's count marks it";

    purchases->purchaseProductWithProductId(kShields);
    rt.advance(1);
    EXPECT_EQ(store->payments, (Lines{kShields}));
    purchases->removeObserver(&observer);
}

// The shell lets its add-ons go last registered first, so the purchase add-on goes
// before the buyout registered ahead of it: a buyout waiting on it (the store sheet
// open) lets go of nothing that is gone, and hears nothing after.
using QuitWhileShowingBuyout = AdBuyoutAddon;

TEST_F(QuitWhileShowingBuyout, ABuyoutWaitingOnAPurchaseAddonThatWentFirst) {
    loadProducts();
    buyout->purchaseAdBuyoutWithDelegate(&delegate);
    ASSERT_TRUE(buyout->isBuying());
    purchases.reset();
    EXPECT_FALSE(buyout->isBuying());
    buyout.reset();
    rt.advance(1);
    EXPECT_TRUE(rt.transcript.startingWith("delegate").empty()) << rt.transcript.joined();
}

// The other order: a waiting buyout that goes first leaves the purchase add-on's
// observers, so the purchase it started completes to nobody.
TEST_F(QuitWhileShowingBuyout, ABuyoutThatGoesFirstLeavesThePurchaseAddonsObservers) {
    loadProducts();
    buyout->purchaseAdBuyoutWithDelegate(&delegate);
    buyout.reset();
    rt.advance(1);
    EXPECT_EQ(purchases->numberPurchasedForProductWithId(kBuyout), 1);
    EXPECT_TRUE(rt.transcript.startingWith("delegate").empty()) << rt.transcript.joined();
    EXPECT_EQ(rt.transcript.count("notification"), 0u);
}

}  // namespace
