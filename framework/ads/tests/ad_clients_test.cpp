// The house client: its cards, its interstitial card with the delayed Close, its
// banner strips, and the shields its cards grant, through the ad wrappers.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/ads/ad_network_support_addon.h"
#include "framework/ads/house_ad_client.h"
#include "framework/ads/tests/ads_test_support.h"
#include "framework/testing/service_fakes.h"
#include "game/tests/game_test_support.h"

namespace {

using namespace fw::ads;

// ADS_FIXTURE_DIR comes from the build as a string literal, so the tests do not depend on the
// working directory.
std::string fixture(const char* name) { return std::string(ADS_FIXTURE_DIR) + "/" + name; }

TEST(HouseAdClient, CardsComeFromTheFileOrTheBuiltInOne) {
    const std::vector<HouseCard> cards = HouseAdClient::loadCards(fixture("house_good.json"));
    // Fatal, because the lines below index up to cards[2].
    ASSERT_EQ(cards.size(), 3u) << "the card without a title is skipped";
    EXPECT_EQ(cards[0],
              (HouseCard{"Shields!", "Stock up before the castle.", 0xD43A2A, HouseCard::Action::ShieldStore, 3}));
    EXPECT_EQ(cards[1].shields, 1) << "one shield unless the card says";
    EXPECT_EQ(cards[1].action, HouseCard::Action::RemoveAds);
    EXPECT_EQ(cards[2].action, HouseCard::Action::None) << "an unknown action is none";
    // A card that gives no usable colour takes the built-in card's.
    EXPECT_EQ(cards[2].colour, HouseAdClient::builtInCard().colour);
    // Whatever is wrong with the file, the loader must come back with exactly one card, the
    // built-in one, so the client has something to show.
    for (const char* bad : {"house_missing.json", "house_truncated.json", "house_empty.json", "house_not_object.json",
                            "house_deep.json"}) {
        SCOPED_TRACE(bad);
        const std::vector<HouseCard> fallback = HouseAdClient::loadCards(fixture(bad));
        ASSERT_EQ(fallback.size(), 1u);
        EXPECT_EQ(fallback[0].title, "Kirvolt");
        EXPECT_EQ(fallback[0].text, "Enjoy the game!");
    }
}

// A house client and an add-on joined over one run loop and clock. Members are destroyed in
// reverse order: the add-on first, then the client, and after them the presenter and the lists
// they reach through a raw pointer or a captured this.
struct HouseRig : ads_test::AdsRig {
    HouseRig() {
        // Built in the constructor's body, when the members declared further down, such as the
        // layer, are already initialised. The first false makes it a phone's client. The buyout
        // action just notes that it was called; a test does the unregistering itself.
        client = std::make_shared<HouseAdClient>(loop, clock, &presenter,
                                                 HouseAdClient::loadCards(fixture("house_good.json")), false,
                                                 HouseAdClient::Actions{[this] { actions.push_back("remove ads"); }});
        addon = std::make_shared<AdNetworkSupportAddon>(
            "pub", AdNetworkSupportAddon::Context{
                       clock, loop, notifications, &controller, client, layer, "id", "1", {320, 480}});
    }
    // Before the add-on: its wrappers may still call back as they go.
    std::vector<std::string> actions;
    std::vector<std::string> heard;
    fw::testing::Transcript transcript;
    // Built on the transcript, so it must be declared after it.
    fw::testing::ScriptedPresenter presenter{transcript, nullptr};
    std::shared_ptr<HouseAdClient> client;
    std::shared_ptr<AdLayer> layer = std::make_shared<AdLayer>(fw::ui::Size{320, 480});
    std::shared_ptr<AdNetworkSupportAddon> addon;
    InterstitialCallback callback() {
        return [this](int state, const std::string& message) {
            // The suffix records whether the game was paused at the very moment of the call, which
            // a check after the fact could not tell. A state 1 heard during the pause becomes "1
            // Success paused".
            heard.push_back(std::to_string(state) + " " + message + (controller.isGamePaused() ? " paused" : ""));
        };
    }
};

TEST(HouseAdClient, TheCardShowsOverTheGameAndClosesOnlyAfterTwoSeconds) {
    HouseRig rig;
    rig.addon->registerIntersitialAd("play", "z", nullptr, nullptr);
    // Asked before the ad has filled, so the request has to wait and the card comes up by itself
    // once the fill arrives.
    rig.addon->showIntersitialForTag("play", rig.callback(), 5);
    rig.advance(0.29);
    EXPECT_TRUE(rig.presenter.panels.empty()) << "fills after 0.3 s";
    // Brings the total to 0.29 + 0.01 = 0.3 s, the moment of the fill.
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
    // Fatal, because the next line reads through the image.
    ASSERT_TRUE(panel.image);
    // The first byte is the red of the card's colour: 0xD43A2A gives 0xD4.
    EXPECT_EQ(panel.image->rgba[0], 0xD4);
    // There is no "paused" after state 0: the caller hears that the ad is about to show before the
    // game is paused.
    EXPECT_EQ(rig.heard, (std::vector<std::string>{"0 "}));
    EXPECT_TRUE(rig.controller.isGamePaused());

    // The delay counts from the card's appearance, so this is 1.9 s of the 2 s. The further 0.11 s
    // below makes 2.01 s.
    rig.advance(1.9);
    rig.presenter.pressPanelButton(id, 0);
    EXPECT_TRUE(rig.presenter.isPanelShown(id)) << "Close is not active before 2 s";
    rig.presenter.pressPanelButton(id, 1);
    EXPECT_TRUE(rig.presenter.isPanelShown(id)) << "nor is \"Get shields\"";
    // A press that comes too early must not grant the shields either, even though the card stays
    // up.
    EXPECT_EQ(rig.client->currencyManager()->balance(HouseAdClient::kShieldCurrency), 0);
    rig.advance(0.11);
    rig.presenter.pressPanelButton(id, 0);
    EXPECT_FALSE(rig.presenter.isPanelShown(id));
    // State 1 comes while the game is still paused and state 2 after it runs again, so a caller
    // may resume play on state 2.
    EXPECT_EQ(rig.heard, (std::vector<std::string>{"0 ", "1 Success paused", "2 Success"}));
    EXPECT_FALSE(rig.controller.isGamePaused());
    // The next card is on its way.
    rig.advance(0.3);
    // The next ad has been fetched without a new registration, and the cards go in file order: the
    // second one carries the buyout button.
    rig.addon->showIntersitialForTag("play", rig.callback(), 0);
    ASSERT_EQ(rig.presenter.panels.size(), 1u);
    EXPECT_EQ(rig.presenter.panels.begin()->second.buttons, (std::vector<std::string>{"Close", "Remove ads"}));
}

TEST(HouseAdClient, WithoutAPresenterTheCardFails) {
    // Declared before the add-on, whose callback writes to it.
    std::vector<std::string> heard;
    ads_test::AdsRig rig;
    // The null presenter is the point of this test: an ad can fill but there is nothing to show it
    // with.
    auto client = std::make_shared<HouseAdClient>(rig.loop, rig.clock, nullptr, std::vector<HouseCard>{}, false);
    auto addon = std::make_shared<AdNetworkSupportAddon>(
        "pub", AdNetworkSupportAddon::Context{
                   rig.clock, rig.loop, rig.notifications, &rig.controller, client, nullptr, "id", "1", {320, 480}});
    addon->registerIntersitialAd("play", "z", nullptr, nullptr);
    rig.advance(0.3);
    addon->showIntersitialForTag(
        "play", [&](int state, const std::string&) { heard.push_back(std::to_string(state)); }, 0);
    // The fill itself succeeds, so state 0 is heard first and the failure comes from the show.
    EXPECT_EQ(heard, (std::vector<std::string>{"0", "3"}));
    // A failed show must not leave the game paused, since no give-back would follow to resume it.
    EXPECT_FALSE(rig.controller.isGamePaused());
}

TEST(HouseAdClient, BannersAreStripsWithTheCardsTitleAtTheWrappersFrame) {
    HouseRig rig;
    rig.addon->registerBannerAd("menu", "z", -1, kBannerBottomCenter, nullptr, nullptr);
    rig.addon->showAdForTag("menu");
    // Showing a tag whose banner has not filled puts nothing in the window; the request is
    // remembered and the strip appears with the fill.
    EXPECT_TRUE(rig.addon->findBannerAdsInWindow().empty());
    rig.advance(0.3);
    const auto banners = rig.addon->findBannerAdsInWindow();
    ASSERT_EQ(banners.size(), 1u);
    // Bottom centre on a 320 x 480 screen: a strip 50 high starts at 480 - 50 = 430, and at 320
    // wide it starts at 0.
    EXPECT_EQ(banners[0]->frame, (fw::ui::Rect{0, 430, 320, 50}));
    EXPECT_EQ(banners[0]->title, "Shields!");
    EXPECT_EQ(banners[0]->text, "Ad placeholder");
    // Refreshes at the default interval while shown, with the next card.
    rig.advance(30);
    // The refresh asks for a new ad at this point, but a fill takes 0.3 s, so the old title stays
    // until then.
    EXPECT_EQ(banners[0]->title, "Shields!");
    rig.advance(0.3);
    // Read through the pointer fetched before the refresh: the same view object takes the new
    // card's content.
    EXPECT_EQ(banners[0]->title, "No more ads");
    // A tablet's strip is 728 x 90.
    ads_test::AdsRig tablet;
    HouseAdClient big(tablet.loop, tablet.clock, nullptr, {}, true);
    EXPECT_EQ(big.bannerSize(), (fw::ui::Size{728, 90}));
}

// A strip is scaled down, keeping its shape, to the screen's width and to a tenth
// of its height or so (a phone's strip on a phone's screen; a tablet's to 43 of 480,
// never a fraction more): as it is where it fits.
TEST(HouseAdClient, StripsAreFittedToTheScreen) {
    using fw::ui::Size;
    // Worked rows for a tablet: at 1024 x 768 the height limit is 43 * 768 / 480 = 68.8, cut to
    // 68, and the width follows as 728 * 68 / 90 = 550. At 320 x 480 the width is the tighter
    // limit: 90 * 320 / 728 = 39.6, which becomes 40. At 10 x 11 the limit is 0.99, cut to 0, so
    // there is no strip.
    const struct {
        bool tablet;
        Size screen, strip;
    } rows[] = {
        {false, {320, 480}, {320, 50}},
        {false, {320, 568}, {320, 50}},
        {false, {640, 960}, {320, 50}},
        {false, {320, 240}, {160, 25}},
        {false, {160, 480}, {160, 25}},
        {false, {0, 0}, {320, 50}},
        {true, {768, 1024}, {728, 90}},
        {true, {320, 480}, {320, 40}},
        {true, {768, 480}, {348, 43}},
        {true, {1024, 768}, {550, 68}},
        {true, {480, 320}, {226, 28}},
        {true, {320, 240}, {170, 21}},
        {true, {500, 500}, {356, 44}},
        {true, {2048, 1536}, {728, 90}},
        {true, {16384, 16384}, {728, 90}},
        // Too short for a point of strip: none.
        {true, {10, 11}, {0, 0}},
        {true, {1, 1}, {0, 0}},
    };
    ads_test::AdsRig rig;
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.screen.width) + "x" + std::to_string(row.screen.height));
        // The screen is the last argument; the empty braces before it leave the card actions
        // unset.
        HouseAdClient client(rig.loop, rig.clock, nullptr, {}, row.tablet, {}, row.screen);
        EXPECT_EQ(client.bannerSize(), row.strip) << client.bannerSize().width << "x" << client.bannerSize().height;
    }
    // On a tablet of any size the flags allow, a menu laid out for a phone's 480
    // points rises by at most 43 of them, and the strip fits the screen.
    for (const float width : {1.0f, 100.0f, 320.0f, 768.0f, 1024.0f, 2048.0f, 16384.0f})
        for (int height = 1; height <= 2048; ++height) {
            const Size screen{width, static_cast<float>(height)};
            // A client is made for each size because the screen is given at construction.
            const Size strip = HouseAdClient(rig.loop, rig.clock, nullptr, {}, true, {}, screen).bannerSize();
            // Puts the strip's height on the 480-point scale of the menu: 68 on a screen 768 high
            // is 68 * 480 / 768 = 42.5. Fatal, so one fault does not print thousands of lines.
            ASSERT_LE(strip.height * 480 / screen.height, 43.0f) << width << "x" << height;
            ASSERT_LE(strip.width, width) << width << "x" << height;
        }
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
    // Registered but not shown, so the count of give-backs below also proves that an ad which does
    // not hold the screen stays silent when it is unregistered.
    rig.addon->registerIntersitialAd("unseen", "z", nullptr, nullptr);
    rig.advance(0.3);
    // The second card is the buyout's.
    rig.addon->showIntersitialForTag("play", rig.callback(), 0);
    rig.advance(2.1);
    // Closes the first card, which accounts for the first give-back.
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
    // Drops the states heard so far, so the last comparison sees what the unregistering alone
    // causes.
    rig.heard.clear();

    // Still the first card's give-back: pressing the buyout button does not by itself give the
    // screen back.
    EXPECT_EQ(givenBack, 1);
    rig.addon->unregisterAllAds();
    EXPECT_EQ(givenBack, 2) << "once, by the card that held the screen";
    EXPECT_FALSE(rig.presenter.isPanelShown(card));
    EXPECT_FALSE(rig.controller.isGamePaused()) << "the card went without giving the screen back";
    // No "paused" suffix, which shows that the game was resumed before the caller was told.
    EXPECT_EQ(rig.heard, std::vector<std::string>{"3 Ad being deleted"});
    // Long enough for a leftover timer of the removed ads to show itself by pausing the game
    // again.
    rig.advance(5);
    EXPECT_FALSE(rig.controller.isGamePaused());
}

// "Get shields" on a card: from 2 s on it adds the card's shields to the client's
// balance and closes the card; the add-on's currency check on the give-back
// relays them on the next turn and takes them off the balance.
struct Earned : CurrencyRewardEarnedDelegate {
    // Writes one line for each report, so a test can check the amounts and also how many reports
    // came.
    void currencyEarned(int amount, const std::string& type) override {
        lines.push_back(type + " " + std::to_string(amount));
    }
    std::vector<std::string> lines;
};

// Names the shield currency to the add-on, which relays just the types it has been given, and
// waits out the first fill so that a card can be shown at once.
struct CurrencyRig : HouseRig {
    CurrencyRig() {
        addon->setCurrencyStringTypes({HouseAdClient::kShieldCurrency});
        addon->registerIntersitialAd("play", "z", nullptr, nullptr);
        advance(0.3);
    }
    // Shows the next card; its panel.
    fw::ui::PanelId showCard() {
        // The ad must have filled by now, because the panel is expected with no advance in
        // between. After a card closes, callers first advance 0.3 s for the next one.
        addon->showIntersitialForTag("play", callback(), 0);
        EXPECT_EQ(presenter.panels.size(), 1u);
        // The check above is not fatal, so an empty map can get here and its begin() must not be
        // read.
        return presenter.panels.empty() ? 0 : presenter.panels.begin()->first;
    }
    int balance() { return client->currencyManager()->balance(HouseAdClient::kShieldCurrency); }
    Earned earned;
};

TEST(CardCurrency, GetShieldsGrantsTheCardsShieldsThroughTheRelay) {
    CurrencyRig rig;
    rig.addon->setCurrencyEarnedDelegate(&rig.earned);
    const fw::ui::PanelId card = rig.showCard();
    ASSERT_EQ(rig.presenter.panels.at(card).buttons, (std::vector<std::string>{"Close", "Get shields"}));
    rig.advance(2.1);
    // The button does three things in one press: it grants, it closes the card and it gives the
    // screen back, which starts the currency check.
    rig.presenter.pressPanelButton(card, 1);
    EXPECT_FALSE(rig.presenter.isPanelShown(card)) << "the card closes with its grant";
    EXPECT_EQ(rig.heard, (std::vector<std::string>{"0 ", "1 Success paused", "2 Success"}));
    EXPECT_FALSE(rig.controller.isGamePaused());
    EXPECT_TRUE(rig.earned.lines.empty()) << "the balances come on the next turn";
    EXPECT_EQ(rig.balance(), 3);
    // Runs what is due without moving the clock, so the relay is shown to need a turn of the loop
    // but no time.
    rig.loop.runDueTimers();
    EXPECT_EQ(rig.earned.lines, std::vector<std::string>{"shields 3"});
    // The relay takes off what it reported, so the same shields cannot be reported by the next
    // check.
    EXPECT_EQ(rig.balance(), 0);
    // A second press on a card gone grants nothing more.
    rig.presenter.pressPanelButton(card, 1);
    rig.advance(1);
    EXPECT_EQ(rig.earned.lines.size(), 1u);
}

TEST(CardCurrency, ShieldsEarnedWithoutADelegateWaitForTheNextGiveBackWithOne) {
    CurrencyRig rig;
    fw::ui::PanelId card = rig.showCard();
    rig.advance(2.1);
    // Grants 3 shields while no delegate is set, so the give-back that follows has nobody to
    // report to.
    rig.presenter.pressPanelButton(card, 1);
    rig.advance(1);
    EXPECT_EQ(rig.balance(), 3) << "nobody to relay to: the balance keeps them";
    // The next two cards ("No more ads", "Jungle") are closed; the delegate came meanwhile.
    rig.addon->setCurrencyEarnedDelegate(&rig.earned);
    // Each round gives the screen back once and so can start a check. The first relays the 3
    // shields and empties the balance; the second finds 0 and must say nothing.
    for (int i = 0; i < 2; ++i) {
        rig.advance(0.3);
        card = rig.showCard();
        rig.advance(2.1);
        rig.presenter.pressPanelButton(card, 0);
    }
    rig.loop.runDueTimers();
    EXPECT_EQ(rig.earned.lines, std::vector<std::string>{"shields 3"}) << "two give-backs, one balance";
    EXPECT_EQ(rig.balance(), 0);
}

TEST(CardCurrency, AReportAfterTheDelegateOrTheAddonWentRelaysNothing) {
    for (const bool addonGoes : {false, true}) {
        SCOPED_TRACE(addonGoes ? "the add-on goes" : "the delegate is cleared");
        CurrencyRig rig;
        rig.addon->setCurrencyEarnedDelegate(&rig.earned);
        const fw::ui::PanelId card = rig.showCard();
        rig.advance(2.1);
        // The check is now under way but its answer waits for the next turn. The lines below
        // remove the listener in that gap.
        rig.presenter.pressPanelButton(card, 1);
        if (addonGoes)
            rig.addon.reset();
        else
            rig.addon->setCurrencyEarnedDelegate(nullptr);
        rig.advance(1);
        EXPECT_TRUE(rig.earned.lines.empty());
        // Shields that were not relayed stay on the balance. It can be read even without the
        // add-on, because the rig holds the client too.
        EXPECT_EQ(rig.balance(), 3);
    }
}

TEST(CardCurrency, TheCardsShieldsAreAWholeNumberFromOneTo99) {
    // The value is pasted into the JSON as it stands, so the row "\"4\"" is a JSON string and not
    // a number. The rows 0, 99 and 100 try the ends of the range; a value that is turned down
    // grants 1 and is logged.
    const struct {
        const char* shields;
        int granted;
        bool logged;
    } rows[] = {{"5", 5, false}, {"99", 99, false}, {"0", 1, true},     {"100", 1, true},
                {"-3", 1, true}, {"2.5", 1, true},  {"\"4\"", 1, true}, {"true", 1, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.shields);
        // A fresh capture for each row, so a message from one row cannot satisfy the next.
        game_test::SystemLogCapture log;
        const std::vector<HouseCard> cards = HouseAdClient::parseCards(
            std::string(R"({"cards": [{"title": "S", "action": "shield_store", "shields": )") + row.shields + "}]}",
            "cards.json");
        ASSERT_EQ(cards.size(), 1u);
        EXPECT_EQ(cards[0].shields, row.granted);
        // Compares "was it found" with the row's flag, so it fails on a missing message and
        // equally on one that should not be there.
        EXPECT_EQ(log.joined().find("'cards.json': card 'S' has \"shields\" that are not a whole number from 1 to 99"
                                    "; it grants 1") != std::string::npos,
                  row.logged)
            << log.joined();
    }
}

}  // namespace
