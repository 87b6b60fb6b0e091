// The shell's controller destroyed in the states quitting finds it in, over the
// real ad add-on (a scripted client), the real purchase add-on (a scripted store)
// and the real ad buyout: the start-up card asked for and on screen, a buyout
// waiting on the store's sheet, and an interstitial whose callback unregisters the
// ads. A use of anything gone is a sanitizer report; after the controller has
// gone the loop runs on, so that a timer or callback left behind that names it
// fires too.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/bridge/bridge_log.h"
#include "app/tests/shell_fixture.h"
#include "engine/foundation/device_info.h"
#include "engine/lua/lua_state.h"
#include "framework/ads/ad_network_support_addon.h"
#include "framework/ads/scripted_ad_client.h"
#include "framework/gc/game_kit_gc.h"
#include "framework/gc/local_gc.h"
#include "framework/store/ad_buyout_addon.h"
#include "framework/store/purchase_addon.h"
#include "framework/testing/scripted_store.h"
#include "framework/testing/service_fakes.h"

namespace {

using namespace shell_test;

constexpr const char* kBuyout = "com.x.buyout";

const char kSettings[] = R"({
  "advertisement": [ { "name": "ad_mediation", "iphone": "PUB" } ],
  "products": [ { "name": "standard", "iphone": "", "values": [
      { "name": "shields", "iphone": "com.x.shields" }, { "name": "ad_buyout", "iphone": "com.x.buyout" } ] } ]
})";

class QuitWhileShowing : public ShellTest {
protected:
    QuitWhileShowing() {
        // The fixture keeps the add-ons weakly: they go with the controller.
        factory.makeRealAdAddon = [this] {
            auto made = std::make_shared<fw::ads::AdNetworkSupportAddon>(
                "PUB", fw::ads::AdNetworkSupportAddon::Context{
                           clock, loop, notifications, controller.get(), client, layer, "id", "1.0", {320, 480}});
            ads = made;
            return made;
        };
        factory.makeRealPurchaseAddon = [this] {
            auto made = std::make_shared<fw::store::StorePurchaseAddon>(
                std::vector<std::string>{"com.x.shields", kBuyout},
                fw::store::StorePurchaseAddon::Context{*runtime, store, &controller->presenter(), nullptr, "game",
                                                       home.file("ledger.plist"), fw::ws::ServiceConfig{}});
            purchases = made;
            return made;
        };
        factory.makeRealBuyoutAddon = [this] {
            return std::make_shared<fw::store::StoreAdBuyoutAddon>(kBuyout, *runtime,
                                                                   [this] { return purchases.lock(); });
        };
        store->products = {{"com.x.shields", "Shields", "", "0.99", "USD", "en_US", true},
                           {kBuyout, "No Ads", "", "1.99", "USD", "en_US", false}};
        useSettings(kSettings);
        // The fourth launch, with a network: the start-up asks for its card.
        defaults->setInteger(fw::ApplicationController::kLaunchCountKey, 3);
        engine::DeviceInfo::instance().setStringGetter("net.connection_type", [] { return std::string("lan"); });
    }

    // As the shell quits: terminate, then the controller goes; then the loop runs on.
    void quit() {
        lifecycle->terminate();
        lifecycle.reset();
        controller.reset();
        advance(10);
        EXPECT_TRUE(ads.expired()) << "the ad add-on outlived the controller";
        EXPECT_TRUE(purchases.expired()) << "the purchase add-on outlived the controller";
    }

    // The client's interstitial of the placement `zone`.
    fw::ads::ScriptedAdClient::Interstitial* clientInterstitial(const std::string& zone) const {
        for (auto* interstitial : client->interstitials)
            if (interstitial->zoneId == zone) return interstitial;
        return nullptr;
    }

    std::shared_ptr<fw::ads::ScriptedAdClient> client = std::make_shared<fw::ads::ScriptedAdClient>();
    std::shared_ptr<fw::ads::AdLayer> layer = std::make_shared<fw::ads::AdLayer>(fw::ui::Size{320, 480});
    std::shared_ptr<fw::testing::ScriptedStore> store = std::make_shared<fw::testing::ScriptedStore>(loop);
    std::weak_ptr<fw::ads::AdNetworkSupportAddon> ads;
    std::weak_ptr<fw::store::PurchaseAddon> purchases;
};

// The start-up's card waits for its ad: the request's callback, which would put
// the game's screen up, hears the ad's end as the add-ons go and does nothing.
TEST_F(QuitWhileShowing, TheStartUpCardAskedFor) {
    start();
    ASSERT_TRUE(clientInterstitial("zone-iphone-startup"));
    EXPECT_FALSE(controller->rootViewControllerInstalled()) << "no start-up card was asked for";
    quit();
}

TEST_F(QuitWhileShowing, TheStartUpCardOnScreen) {
    start();
    fw::ads::ScriptedAdClient::Interstitial* card = clientInterstitial("zone-iphone-startup");
    ASSERT_TRUE(card);
    card->delegate.interstitialCached();
    card->delegate.interstitialWillTakeOverFullScreen();
    card->delegate.interstitialShown();
    EXPECT_EQ(card->shows, 1);
    EXPECT_TRUE(controller->isGamePaused());
    EXPECT_FALSE(controller->rootViewControllerInstalled());
    quit();
}

// The leaderboard panel on screen when the application quits: the service, going
// with its add-ons, ends the screen that paused the game while the controller is
// whole, so the game's own resume runs (the sound, the frames, the bridge log's
// last line).
TEST_F(QuitWhileShowing, TheLeaderboardPanelGivesTheGameBackAsTheAddOnsGo) {
    // The shell's presenter here only logs: the panel goes on a scripted one.
    fw::testing::Transcript transcript;
    fw::testing::ScriptedPresenter panels{transcript, &loop};
    // The service the two add-ons share, made with the first of them.
    std::shared_ptr<fw::gc::LocalGameCenter> made;
    std::weak_ptr<fw::gc::LocalGameCenter> service;
    std::weak_ptr<fw::gc::GameKitLeaderboardAddon> leaderboards;
    const auto shared = [this, &panels, &made, &service] {
        if (auto kept = service.lock()) return kept;
        made = std::make_shared<fw::gc::LocalGameCenter>(
            loop, clock, &panels,
            fw::gc::LocalGameCenter::Options{home.file("Library/LocalGameCenter/service.plist"),
                                             "alice",
                                             "INSTALL",
                                             {"com.x.classic"},
                                             &notifications,
                                             controller.get()});
        service = made;
        return made;
    };
    factory.gameCenter = true;
    factory.makeRealAuthAddon = [this, &shared] {
        return std::make_shared<fw::gc::GameKitAuthAddon>(shared(), notifications);
    };
    factory.makeRealGameCenterAddon = [this, &shared, &leaderboards] {
        auto addon = std::make_shared<fw::gc::GameKitLeaderboardAddon>(fw::gc::GameKitLeaderboardAddon::Context{
            shared(), notifications, clock, loop, [this] { return controller->addonByClass<fw::gc::AuthAddon>(); },
            &controller->presenter(), home.file("Documents/QVGameKit/qvgamekit.plist")});
        leaderboards = addon;
        return addon;
    };
    start();
    // Only the add-ons hold the service.
    made.reset();
    // The quiet sign-in, half a second after the game's screen, the service answering on later turns.
    advance(1);
    auto* auth = controller->addonByClass<fw::gc::AuthAddon>();
    ASSERT_NE(auth, nullptr);
    auth->authenticate();
    for (int i = 0; i < 100 && loop.runDueTimers() > 0; ++i) {
    }
    ASSERT_TRUE(auth->isAuthenticated());
    const std::string path = home.file("bridge.log");
    std::string error;
    std::unique_ptr<engine::BridgeLog> log = engine::BridgeLog::open(
        path, [] { return 0u; }, error);
    ASSERT_TRUE(log) << error;
    controller->setBridgeLog(log.get());
    ASSERT_TRUE(leaderboards.lock());
    leaderboards.lock()->enableLeaderboards();
    leaderboards.lock()->displayLeaderboardUI(std::string("com.x.classic"));
    advance(1);
    ASSERT_NE(service.lock()->screenPanel(), 0u);
    ASSERT_TRUE(controller->isGamePaused());
    quit();
    EXPECT_TRUE(service.expired());
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "0 game paused\n0 game resumed\n");
}

// The game's buyout (the bridge controller its delegate) waits on the store's sheet
// when the application quits.
TEST_F(QuitWhileShowing, ABuyoutWaitingOnTheStore) {
    start();
    advance(0.1);
    auto* buyout = controller->addonByClass<fw::store::StoreAdBuyoutAddon>();
    ASSERT_NE(buyout, nullptr);
    ASSERT_TRUE(purchases.lock() && purchases.lock()->haveProducts());
    store->outcome = fw::testing::ScriptedStore::Outcome::Hold;
    ASSERT_TRUE(
        engine::lua::LuaState::instance().runString("local c = GameEventContext('ad_buyout')\n"
                                                    "GameBridge.instance():dispatchGameEvent(c)"));
    advance(1);
    EXPECT_TRUE(buyout->isBuying());
    EXPECT_EQ(store->payments, std::vector<std::string>{kBuyout});
    quit();
}

// The gameplay interstitial's callback hears of a buyout as the card gives the
// screen back, and the ads are unregistered under the ad's own report.
TEST_F(QuitWhileShowing, AnInterstitialWhoseCallbackUnregistersTheAds) {
    start();
    // The placement's one minute since its registration.
    advance(61);
    auto addon = ads.lock();
    ASSERT_TRUE(addon);
    fw::ads::ScriptedAdClient::Interstitial* card = clientInterstitial("zone-iphone-gameplay");
    ASSERT_TRUE(card);
    fw::ads::InterstitialDelegate& delegate = card->delegate;
    std::vector<int> states;
    addon->showIntersitialForTag(
        "gameplay_interstitial",
        [&](int state, const std::string&) {
            states.push_back(state);
            if (state == fw::ads::kInterstitialWillGiveBackScreen) controller->onAdBuyoutSuccess();
        },
        5);
    addon.reset();
    delegate.interstitialCached();
    delegate.interstitialWillTakeOverFullScreen();
    delegate.interstitialShown();
    delegate.interstitialWillGiveBackFullScreen();
    EXPECT_EQ(states, (std::vector<int>{fw::ads::kInterstitialAboutToShow, fw::ads::kInterstitialWillGiveBackScreen,
                                        fw::ads::kInterstitialFailed}));
    EXPECT_EQ(ads.lock()->adsForTag("gameplay_interstitial"), nullptr);
    quit();
}

}  // namespace
