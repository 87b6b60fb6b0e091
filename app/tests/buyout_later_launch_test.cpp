// The launches after an ad buyout: a player who bought the ads away, in a run
// that went well or in one that ended before the game heard of it, sees at every
// later launch what the buyout left (the news banner): no start-up card, no
// gameplay interstitial, no menu banner. The shell over the real ad add-on (a
// scripted client), the real purchase add-on over the store simulator and the
// real ad buyout; then kirvolt itself, with the house ads and the store simulator.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/service_wiring.h"
#include "app/tests/kirvolt_process.h"
#include "app/tests/shell_fixture.h"
#include "engine/foundation/device_info.h"
#include "engine/foundation/testing/machine_needs.h"
#include "framework/ads/ad_network_support_addon.h"
#include "framework/ads/house_ad_client.h"
#include "framework/ads/scripted_ad_client.h"
#include "framework/store/ad_buyout_addon.h"
#include "framework/store/local_store.h"
#include "framework/store/purchase_addon.h"
#include "platform/device/linux_device_info.h"

using engine::testing::Need;

namespace {

using namespace shell_test;
using fw::store::LocalStore;
using fw::store::StorePurchaseAddon;

constexpr const char* kShields = "com.x.shields";
constexpr const char* kBuyout = "com.x.buyout";

const char kSettings[] = R"({
  "advertisement": [ { "name": "ad_mediation", "iphone": "PUB", "values": [
      { "name": "news", "iphone": "NEWS" }, { "name": "main_menu", "iphone": "MZ" } ] } ],
  "products": [ { "name": "standard", "iphone": "", "values": [
      { "name": "shields", "iphone": "com.x.shields" }, { "name": "ad_buyout", "iphone": "com.x.buyout" } ] } ]
})";

// A phone with a network: purchases are possible.
class ConnectedDevice : public TestDevice {
public:
    int deviceConnectivity() const override { return kWiFi; }
};

class BuyoutLaterLaunch : public ShellTest {
protected:
    // How far the run that paid for the buyout got before it ended.
    enum class Got { Bought, Kept, Counted, Finished };

    BuyoutLaterLaunch() {
        fw::DeviceInformationAddon::setShared(&connected);
        factory.makeRealAdAddon = [this] {
            auto made = std::make_shared<fw::ads::AdNetworkSupportAddon>(
                "PUB", fw::ads::AdNetworkSupportAddon::Context{clock,
                                                               loop,
                                                               notifications,
                                                               controller.get(),
                                                               std::make_shared<fw::ads::ScriptedAdClient>(),
                                                               layer,
                                                               "id",
                                                               "1.0",
                                                               {320, 480}});
            ads = made;
            return made;
        };
        factory.makeRealPurchaseAddon = [this] {
            auto made = std::make_shared<StorePurchaseAddon>(
                std::vector<std::string>{kShields, kBuyout},
                StorePurchaseAddon::Context{*runtime, std::make_shared<LocalStore>(loop, clock, nullptr, storeOptions),
                                            &controller->presenter(), nullptr, "game", ledgerPath(),
                                            fw::ws::ServiceConfig{}});
            purchases = made;
            return made;
        };
        factory.makeRealBuyoutAddon = [this] {
            return std::make_shared<fw::store::StoreAdBuyoutAddon>(kBuyout, *runtime,
                                                                   [this] { return purchases.lock(); });
        };
        const std::string catalogue = home.file("catalogue.json");
        std::ofstream(catalogue) << R"({"products": [
            {"identifier": "com.x.shields", "title": "Shields", "price": "0.99", "currency": "USD",
             "locale": "en_US", "consumable": true},
            {"identifier": "com.x.buyout", "title": "No Ads", "price": "1.99", "currency": "USD",
             "locale": "en_US", "consumable": false}]})";
        storeOptions.cataloguePath = catalogue;
        storeOptions.autoConfirm = LocalStore::AutoConfirm::Buy;
        useSettings(kSettings);
        // From the fourth launch on, with a network: the start-up asks for its card.
        defaults->setInteger(fw::ApplicationController::kLaunchCountKey, 3);
        engine::DeviceInfo::instance().setStringGetter("net.connection_type", [] { return std::string("lan"); });
    }

    // The add-ons go while the device they ask is here.
    ~BuyoutLaterLaunch() override {
        quit();
        fw::DeviceInformationAddon::setShared(&device);
    }

    std::string ledgerPath() const { return home.file("ledger.plist"); }

    // A launch of the shell up to the game's screen, or to the start-up card it asks for.
    void startAnother() {
        quit();
        start();
        settle(1.0);
    }
    // The store answers on later turns: the clock goes on in small steps.
    void settle(double seconds) {
        for (double passed = 0; passed < seconds; passed += 0.1) advance(0.1);
    }
    void quit() {
        if (lifecycle) lifecycle->terminate();
        lifecycle.reset();
        controller.reset();
    }

    // A run that paid for the buyout: bought through the buyout in a launch of the
    // shell (Bought), or ended after the store's record (Kept), after the ledger
    // counted it too (Counted), or with everything saved but the buyout's flag
    // (Finished).
    void paidEarlier(Got got) {
        if (got == Got::Bought) {
            startAnother();
            auto* buyout = controller->addonByClass<fw::store::StoreAdBuyoutAddon>();
            ASSERT_NE(buyout, nullptr);
            buyout->purchaseAdBuyoutWithDelegate(nullptr);
            settle(3.0);
            ASSERT_TRUE(buyout->areAdsDisabled());
            quit();
            return;
        }
        LocalStore store(loop, clock, nullptr, storeOptions);
        store.addPayment(kBuyout);
        settle(1.0);
        ASSERT_EQ(store.records().size(), 1u);
        const std::string id = store.records().front().identifier;
        if (got != Got::Kept) {
            StorePurchaseAddon ledger({kShields, kBuyout},
                                      StorePurchaseAddon::Context{*runtime, nullptr, nullptr, nullptr, "game",
                                                                  ledgerPath(), fw::ws::ServiceConfig{}});
            ASSERT_EQ(ledger.recordPurchase(kBuyout, id), StorePurchaseAddon::Recorded::Counted);
        }
        if (got == Got::Finished) store.finishTransaction(id);
    }

    // What this launch has: the placements by tag, and whether the game's screen
    // is up (no start-up card holds it).
    struct Placements {
        bool news = false, startup = false, gameplay = false, menu = false, gameUp = false;
        float menuHeight = 0;
    };
    Placements placements() const {
        Placements seen;
        const auto addon = ads.lock();
        if (!addon) {
            ADD_FAILURE() << "no ad add-on";
            return seen;
        }
        auto has = [&](const char* tag) { return addon->adsForTag(tag) && !addon->adsForTag(tag)->empty(); };
        seen.news = has("PUB") && addon->adsForTag("PUB")->size() == 1;
        seen.startup = has(app::kStartupInterstitial);
        seen.gameplay = has(app::kGameplayInterstitial);
        seen.menu = has(app::kMainMenuBanner);
        seen.gameUp = controller->rootViewControllerInstalled();
        seen.menuHeight = controller->mainMenuBannerHeight();
        return seen;
    }
    // Only what a buyout leaves.
    void expectBoughtAway(const char* which) {
        SCOPED_TRACE(which);
        const Placements seen = placements();
        EXPECT_TRUE(seen.news) << "the news banner is not as a buyout leaves it";
        EXPECT_FALSE(seen.startup) << "a start-up interstitial is registered";
        EXPECT_FALSE(seen.gameplay) << "a gameplay interstitial is registered";
        EXPECT_FALSE(seen.menu) << "the menu's banner is registered";
        EXPECT_TRUE(seen.gameUp) << "a start-up card holds the game's screen";
        EXPECT_EQ(seen.menuHeight, 0);
    }

    ConnectedDevice connected;
    std::shared_ptr<fw::ads::AdLayer> layer = std::make_shared<fw::ads::AdLayer>(fw::ui::Size{320, 480});
    LocalStore::Options storeOptions;
    std::weak_ptr<fw::ads::AdNetworkSupportAddon> ads;
    std::weak_ptr<fw::store::PurchaseAddon> purchases;
};

// Without a buyout every placement is there and the fourth launch asks for the
// card; a buyout bought while the card is up takes the card down with the ads.
// After one, however its run ended, the launch that finds it and every launch
// after it have only the news banner, and no payment is taken again.
TEST_F(BuyoutLaterLaunch, EveryLaunchAfterTheBuyoutHasOnlyTheNewsBanner) {
    {
        SCOPED_TRACE("never bought");
        startAnother();
        const Placements seen = placements();
        EXPECT_TRUE(seen.news && seen.startup && seen.gameplay && seen.menu);
        ASSERT_FALSE(seen.gameUp) << "no start-up card was asked for";
        auto* buyout = controller->addonByClass<fw::store::StoreAdBuyoutAddon>();
        ASSERT_NE(buyout, nullptr);
        buyout->purchaseAdBuyoutWithDelegate(nullptr);
        settle(3.0);
        expectBoughtAway("bought under the start-up card");
    }
    const struct {
        const char* title;
        Got got;
    } rows[] = {
        {"bought in an earlier run", Got::Bought},
        {"paid in a run that ended after the store's record, delivered at this launch", Got::Kept},
        {"counted in a run that ended before the flag, found at this launch", Got::Counted},
        {"all saved but the flag, found at this launch", Got::Finished},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        quit();
        std::filesystem::remove_all(LocalStore::defaultDirectory());
        std::filesystem::remove(ledgerPath());
        defaults->removeObject(fw::store::StoreAdBuyoutAddon::kDefaultsKey);
        paidEarlier(row.got);
        if (HasFatalFailure()) return;
        startAnother();
        expectBoughtAway("the launch after the payment");
        startAnother();
        expectBoughtAway("the launch after that");
        auto store = purchases.lock();
        ASSERT_TRUE(store);
        EXPECT_EQ(store->numberPurchasedForProductWithId(kBuyout), 1) << "paid again";
    }
}

// kirvolt as a player runs it: "Remove ads" on the house card between games,
// bought through the store simulator's sheet; the next launches show neither the
// menu's strip nor, from the fourth, the start-up card.
TEST_F(BuyoutLaterLaunch, APlayerWhoBoughtTheAdsSeesNoneAtTheNextLaunches) {
    if (!platform::networkConnected())
        ENGINE_SKIP_LACKING(Need::Network) << "no network connection: the store refuses the purchase";
    using namespace kirvolt_test;
    const std::vector<fw::ads::HouseCard> cards =
        fw::ads::HouseAdClient::loadCards(std::string(ENGINE_SAMPLE_BUNDLE_DIR) + "/ads/house.json");
    ASSERT_EQ(cards.size(), 3u);
    // The news banner takes the first card, the menu's strip the second, the start-up card the third.
    const uint32_t strip = cards[1].colour, card = cards[2].colour;
    auto shows = [](const Picture& shot, int x, int y, uint32_t rgb) {
        const uint8_t* p = shot.at(x, y);
        return std::abs(p[0] - static_cast<int>((rgb >> 16) & 0xFF)) <= 2 &&
               std::abs(p[1] - static_cast<int>((rgb >> 8) & 0xFF)) <= 2 &&
               std::abs(p[2] - static_cast<int>(rgb & 0xFF)) <= 2;
    };

    ScratchDir dir;
    // Play over the menu's strip at 62 s (the gameplay interstitial's minute), then
    // the card's "Remove ads" and the sheet's Buy.
    std::ofstream(dir.path + "/taps.txt") << "620 begin 1 244 394\n621 end 1 244 394\n"
                                          << "650 begin 2 230 418\n651 end 2 230 418\n"
                                          << "665 begin 3 235 276\n666 end 3 235 276\n";
    const std::string flags = "--headless --ads=house --store=local";
    const ProcessRun bought =
        runHeadless(dir, flags + " --fixed-step=0.1 --input-replay=taps.txt --frames=760 --bridge-log=bought.log");
    ASSERT_EQ(bought.status, 0) << bought.output;
    ASSERT_NE(bought.output.find("Analytics: ADS_BUYOUT_SUCCESS"), std::string::npos) << bought.output;

    for (int launch = 2; launch <= 4; ++launch) {
        SCOPED_TRACE("launch " + std::to_string(launch));
        const std::string log = "launch" + std::to_string(launch) + ".log";
        const std::string shot = "launch" + std::to_string(launch) + ".png";
        const ProcessRun run = runHeadless(
            dir, flags + " --fixed-step=0.0166666667 --frames=120 --bridge-log=" + log + " --screenshot=" + shot);
        ASSERT_EQ(run.status, 0) << run.output;
        const std::string bridge = fileText(dir.path + "/" + log);
        EXPECT_NE(bridge.find("query ads.main_menu_banner_height -> 0\n"), std::string::npos) << bridge;
        EXPECT_EQ(bridge.find("game paused"), std::string::npos) << "something covered the game\n" << bridge;
        Picture picture;
        ASSERT_TRUE(readPng(dir.path + "/" + shot, picture)) << run.output;
        EXPECT_FALSE(shows(picture, 30, 476, strip)) << "the menu's strip shows";
        EXPECT_FALSE(shows(picture, 160, 160, card)) << "the start-up card shows";
        // Play's white face in its place, not lifted over a strip.
        expectColor(picture, 300, 460, {1, 1, 1, 1});
    }
}

}  // namespace
