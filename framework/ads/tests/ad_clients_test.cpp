// The house client: its cards, its interstitial card with the delayed Close, and
// its banner strips, through the ad wrappers.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/ads/ad_network_support_addon.h"
#include "framework/ads/house_ad_client.h"
#include "framework/ads/tests/ads_test_support.h"
#include "framework/testing/service_fakes.h"

namespace {

using namespace fw::ads;

std::string fixture(const char* name) { return std::string(ADS_FIXTURE_DIR) + "/" + name; }

TEST(HouseAdClient, CardsComeFromTheFileOrTheBuiltInOne) {
    const std::vector<HouseCard> cards = HouseAdClient::loadCards(fixture("house_good.json"));
    ASSERT_EQ(cards.size(), 3u) << "the card without a title is skipped";
    EXPECT_EQ(cards[0], (HouseCard{"Shields!", "Stock up before the castle.", 0xD43A2A, HouseCard::Action::ShieldStore}));
    EXPECT_EQ(cards[1].action, HouseCard::Action::RemoveAds);
    EXPECT_EQ(cards[2].action, HouseCard::Action::None) << "an unknown action is none";
    EXPECT_EQ(cards[2].colour, HouseAdClient::builtInCard().colour);
    for (const char* bad :
         {"house_missing.json", "house_truncated.json", "house_empty.json", "house_not_object.json", "house_deep.json"}) {
        SCOPED_TRACE(bad);
        const std::vector<HouseCard> fallback = HouseAdClient::loadCards(fixture(bad));
        ASSERT_EQ(fallback.size(), 1u);
        EXPECT_EQ(fallback[0].title, "Kirvolt");
        EXPECT_EQ(fallback[0].text, "Enjoy the game!");
    }
}

struct HouseRig : ads_test::AdsRig {
    HouseRig() {
        client = std::make_shared<HouseAdClient>(loop, clock, &presenter,
                                                 HouseAdClient::loadCards(fixture("house_good.json")), false,
                                                 HouseAdClient::Actions{[this] { actions.push_back("shields"); },
                                                                        [this] { actions.push_back("remove ads"); }});
        addon = std::make_shared<AdNetworkSupportAddon>(
            "pub", AdNetworkSupportAddon::Context{clock, loop, notifications, &controller, client, layer, "id", "1",
                                                  {320, 480}});
    }
    // Before the add-on: its wrappers may still call back as they go.
    std::vector<std::string> actions;
    std::vector<std::string> heard;
    fw::testing::Transcript transcript;
    fw::testing::ScriptedPresenter presenter{transcript, nullptr};
    std::shared_ptr<HouseAdClient> client;
    std::shared_ptr<AdLayer> layer = std::make_shared<AdLayer>(fw::ui::Size{320, 480});
    std::shared_ptr<AdNetworkSupportAddon> addon;
    InterstitialCallback callback() {
        return [this](int state, const std::string& message) {
            heard.push_back(std::to_string(state) + " " + message + (controller.isGamePaused() ? " paused" : ""));
        };
    }
};

TEST(HouseAdClient, TheCardShowsOverTheGameAndClosesOnlyAfterTwoSeconds) {
    HouseRig rig;
    rig.addon->registerIntersitialAd("play", "z", nullptr, nullptr);
    rig.addon->showIntersitialForTag("play", rig.callback(), 5);
    rig.advance(0.29);
    EXPECT_TRUE(rig.presenter.panels.empty()) << "fills after 0.3 s";
    rig.advance(0.01);
    ASSERT_EQ(rig.presenter.panels.size(), 1u);
    const fw::ui::PanelId id = rig.presenter.panels.begin()->first;
    const fw::ui::Panel& panel = rig.presenter.panels.begin()->second;
    EXPECT_EQ(panel.title, "Shields!");
    EXPECT_EQ(panel.text, "Stock up before the castle.");
    EXPECT_EQ(panel.buttons, (std::vector<std::string>{"Close", "Get shields"}));
    EXPECT_EQ(panel.placement, fw::ui::Panel::Placement::Centered);
    EXPECT_EQ(panel.size, HouseAdClient::kPhoneCardSize);
    EXPECT_TRUE(panel.dimsBackground);
    EXPECT_FALSE(panel.closeButton);
    EXPECT_EQ(panel.buttonsInactiveFor, HouseAdClient::kCloseDelay);
    ASSERT_TRUE(panel.image);
    EXPECT_EQ(panel.image->rgba[0], 0xD4);
    EXPECT_EQ(rig.heard, (std::vector<std::string>{"0 "}));
    EXPECT_TRUE(rig.controller.isGamePaused());

    rig.advance(1.9);
    rig.presenter.pressPanelButton(id, 0);
    EXPECT_TRUE(rig.presenter.isPanelShown(id)) << "Close is not active before 2 s";
    rig.presenter.pressPanelButton(id, 1);
    EXPECT_EQ(rig.actions, (std::vector<std::string>{"shields"}));
    rig.advance(0.11);
    rig.presenter.pressPanelButton(id, 0);
    EXPECT_FALSE(rig.presenter.isPanelShown(id));
    EXPECT_EQ(rig.heard, (std::vector<std::string>{"0 ", "1 Success paused", "2 Success"}));
    EXPECT_FALSE(rig.controller.isGamePaused());
    // The next card is on its way.
    rig.advance(0.3);
    rig.addon->showIntersitialForTag("play", rig.callback(), 0);
    ASSERT_EQ(rig.presenter.panels.size(), 1u);
    EXPECT_EQ(rig.presenter.panels.begin()->second.buttons, (std::vector<std::string>{"Close", "Remove ads"}));
}

TEST(HouseAdClient, WithoutAPresenterTheCardFails) {
    std::vector<std::string> heard;
    ads_test::AdsRig rig;
    auto client = std::make_shared<HouseAdClient>(rig.loop, rig.clock, nullptr, std::vector<HouseCard>{}, false);
    auto addon = std::make_shared<AdNetworkSupportAddon>(
        "pub", AdNetworkSupportAddon::Context{rig.clock, rig.loop, rig.notifications, &rig.controller, client,
                                              nullptr, "id", "1", {320, 480}});
    addon->registerIntersitialAd("play", "z", nullptr, nullptr);
    rig.advance(0.3);
    addon->showIntersitialForTag("play", [&](int state, const std::string&) { heard.push_back(std::to_string(state)); }, 0);
    EXPECT_EQ(heard, (std::vector<std::string>{"0", "3"}));
    EXPECT_FALSE(rig.controller.isGamePaused());
}

TEST(HouseAdClient, BannersAreStripsWithTheCardsTitleAtTheWrappersFrame) {
    HouseRig rig;
    rig.addon->registerBannerAd("menu", "z", -1, kBannerBottomCenter, nullptr, nullptr);
    rig.addon->showAdForTag("menu");
    EXPECT_TRUE(rig.addon->findBannerAdsInWindow().empty());
    rig.advance(0.3);
    const auto banners = rig.addon->findBannerAdsInWindow();
    ASSERT_EQ(banners.size(), 1u);
    EXPECT_EQ(banners[0]->frame, (fw::ui::Rect{0, 430, 320, 50}));
    EXPECT_EQ(banners[0]->title, "Shields!");
    EXPECT_EQ(banners[0]->text, "Ad placeholder");
    // Refreshes at the default interval while shown, with the next card.
    rig.advance(30);
    EXPECT_EQ(banners[0]->title, "Shields!");
    rig.advance(0.3);
    EXPECT_EQ(banners[0]->title, "No more ads");
    // A tablet's strip is 728 x 90.
    ads_test::AdsRig tablet;
    HouseAdClient big(tablet.loop, tablet.clock, nullptr, {}, true);
    EXPECT_EQ(big.bannerSize(), (fw::ui::Size{728, 90}));
}

// "Remove ads" on a card: the buyout's success unregisters every ad (as the shell
// does) while the card holds the full screen; the interstitial gives the screen
// back as it goes, so the game runs again, before its caller hears of its end.
TEST(PauseBalance, TheHouseCardsBuyoutEndsWithTheGameRunning) {
    HouseRig rig;
    int givenBack = 0;
    rig.notifications.addObserver(kAdResigningFullScreenFocusNotification,
                                  [&givenBack](const fw::Notification&) { ++givenBack; });
    rig.addon->registerIntersitialAd("play", "z", nullptr, nullptr);
    rig.addon->registerIntersitialAd("unseen", "z", nullptr, nullptr);
    rig.advance(0.3);
    // The second card is the buyout's.
    rig.addon->showIntersitialForTag("play", rig.callback(), 0);
    rig.advance(2.1);
    rig.presenter.pressPanelButton(rig.presenter.panels.begin()->first, 0);
    ASSERT_TRUE(rig.presenter.panels.empty());
    rig.advance(0.3);
    rig.addon->showIntersitialForTag("play", rig.callback(), 0);
    ASSERT_EQ(rig.presenter.panels.size(), 1u);
    const fw::ui::PanelId card = rig.presenter.panels.begin()->first;
    ASSERT_EQ(rig.presenter.panels.at(card).buttons, (std::vector<std::string>{"Close", "Remove ads"}));
    EXPECT_TRUE(rig.controller.isGamePaused());
    rig.presenter.pressPanelButton(card, 1);
    EXPECT_EQ(rig.actions, std::vector<std::string>{"remove ads"});
    rig.heard.clear();

    EXPECT_EQ(givenBack, 1);
    rig.addon->unregisterAllAds();
    EXPECT_EQ(givenBack, 2) << "once, by the card that held the screen";
    EXPECT_FALSE(rig.presenter.isPanelShown(card));
    EXPECT_FALSE(rig.controller.isGamePaused()) << "the card went without giving the screen back";
    EXPECT_EQ(rig.heard, std::vector<std::string>{"3 Ad being deleted"});
    rig.advance(5);
    EXPECT_FALSE(rig.controller.isGamePaused());
}

}  // namespace
