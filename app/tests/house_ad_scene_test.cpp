// The sample scene with the ads on, kirvolt run as a process: the gameplay
// interstitial as a house card over the dimmed scene, closed after 2 s, its states
// in the bridge log and Play turned green by its callback; the null client's
// failure; no ad add-on without --ads=; and the shields of the card's "Get
// shields" counted in the game. Then the shell's ad set-up over the ad add-on itself.
//
// The gameplay interstitial holds back for a minute after it is registered (its
// time-interval rule), so these runs step the clock by 0.1 s a frame and tap Play
// at frame 620 (62 s in).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app/tests/kirvolt_process.h"
#include "app/tests/shell_fixture.h"
#include "engine/foundation/testing/machine_needs.h"
#include "framework/ads/ad_network_support_addon.h"
#include "framework/ads/house_ad_client.h"
#include "framework/ads/scripted_ad_client.h"
#include "framework/store/store_addons.h"
#include "platform/device/linux_device_info.h"

using engine::testing::Need;

namespace {

using namespace kirvolt_test;

constexpr Point kPlay{244, 444};
// Play at the menu with the house ads: it stands above the menu's 50-point strip.
constexpr Point kPlayOverStrip{244, 394};
// The card (280 x 400, centred in 320 x 480): its Close button at the bottom left.
constexpr Point kClose{90, 418};
constexpr int kPlayFrame = 620;
// 3 s after the card came: Close answers.
constexpr int kCloseFrame = 650;
// The card's action button, right of Close.
constexpr Point kGetShields{230, 418};
constexpr const char* kFlags = "--headless --fixed-step=0.1 --input-replay=taps.txt";

void writeTaps(const ScratchDir& dir, const Point& play) {
    std::ofstream replay(dir.path + "/taps.txt");
    replay << kPlayFrame << " begin 1 " << play.x << " " << play.y << "\n"
           << kPlayFrame + 1 << " end 1 " << play.x << " " << play.y << "\n"
           << kCloseFrame << " begin 2 " << kClose.x << " " << kClose.y << "\n"
           << kCloseFrame + 1 << " end 2 " << kClose.x << " " << kClose.y << "\n";
}

std::string lineAt(int frame, const std::string& text) { return std::to_string(frame) + " " + text + "\n"; }

// Play, in the green the interstitial's callback gives it.
void expectPlayGreen(const Picture& shot) { expectColor(shot, 290, 460, {0.1f, 0.75f, 0.2f, 1}); }

TEST(HouseAdScene, TheGameplayInterstitialIsAHouseCardClosedAfterTwoSeconds) {
    ScratchDir dir;
    writeTaps(dir, kPlayOverStrip);
    // The card up.
    ProcessRun card = runHeadless(dir, std::string(kFlags) + " --ads=house --frames=640 --screenshot=card.png");
    ASSERT_EQ(card.status, 0) << card.output;
    EXPECT_NE(card.output.find("AddonFactory: the ad add-on runs the house client (--ads=house)"), std::string::npos);
    Picture shot;
    ASSERT_TRUE(readPng(dir.path + "/card.png", shot)) << card.output;
    // The card's picture, in its colour ("Play without ads", #2A8FD4), at the card's centre.
    expectColor(shot, 160, 240, {0x2A / 255.0f, 0x8F / 255.0f, 0xD4 / 255.0f, 1});
    // Play below the card, white dimmed to 60%: no callback yet.
    expectColor(shot, 290, 460, {0.6f, 0.6f, 0.6f, 1});

    // The whole course, Close tapped.
    ProcessRun run =
        runHeadless(dir, std::string(kFlags) + " --ads=house --frames=700 --bridge-log=log.txt --screenshot=after.png");
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string log = fileText(dir.path + "/log.txt");
    const int shown = kPlayFrame + 1, closed = kCloseFrame + 2;
    // The card covers the game: paused while it shows.
    const std::string expected = lineAt(shown, "event show_gameplay_interstitial callback=function") +
                                 lineAt(shown, "interstitial gameplay_interstitial state 0") +
                                 lineAt(shown, "game paused");
    EXPECT_NE(log.find(expected), std::string::npos) << log;
    const std::string end = lineAt(closed, "interstitial gameplay_interstitial state 1") +
                            lineAt(closed, "call show_gameplay_interstitial.callback") +
                            lineAt(closed, "game resumed") +
                            lineAt(closed, "interstitial gameplay_interstitial state 2");
    EXPECT_NE(log.find(end), std::string::npos) << log;
    EXPECT_EQ(log.find("state 3"), std::string::npos) << log;
    ASSERT_TRUE(readPng(dir.path + "/after.png", shot)) << run.output;
    expectPlayGreen(shot);
}

TEST(HouseAdScene, TheNullClientFailsAtOnceAndWithoutAdsThereIsNoAddon) {
    ScratchDir dir;
    writeTaps(dir, kPlay);
    for (const char* ads : {"--ads=null", "--ads=off", ""}) {
        SCOPED_TRACE(ads);
        ProcessRun run = runHeadless(
            dir, std::string(kFlags) + " " + ads + " --frames=630 --bridge-log=log.txt --screenshot=shot.png");
        ASSERT_EQ(run.status, 0) << run.output;
        const bool none = std::string(ads) != "--ads=null";
        EXPECT_EQ(run.output.find("AddonFactory: no 'ad_network' add-on: the ads are off") != std::string::npos, none)
            << run.output;
        const std::string log = fileText(dir.path + "/log.txt");
        const int at = kPlayFrame + 1;
        // With the null client the request ends in state 3 in the frame it was made; without an
        // add-on the callback comes at once, with no state.
        const std::string course = lineAt(at, "event show_gameplay_interstitial callback=function") +
                                   (none ? "" : lineAt(at, "interstitial gameplay_interstitial state 3")) +
                                   lineAt(at, "call show_gameplay_interstitial.callback");
        EXPECT_NE(log.find(course), std::string::npos) << log;
        Picture shot;
        ASSERT_TRUE(readPng(dir.path + "/shot.png", shot)) << run.output;
        expectPlayGreen(shot);
    }
}

int presentedFrames(const std::string& output) {
    const std::string mark = "kirvolt: presented ";
    const size_t at = output.find(mark);
    return at == std::string::npos ? -1 : std::atoi(output.c_str() + at + mark.size());
}

// "Remove ads" on the house card, bought through the store simulator's sheet: the
// buyout unregisters the ads while the card holds the screen, and the card gives
// the screen back as it goes. On a tablet the game's frames stop while a card
// covers the game, so the frames drawn show whether it runs again; on a phone the
// pause holds the sound only, and its end is the master audio resumed.
TEST(PauseBalance, RemoveAdsFromTheHouseCardLeavesTheGameRunning) {
    if (!platform::networkConnected())
        ENGINE_SKIP_LACKING(Need::Network) << "no network connection: the store refuses the purchase";
    // The card comes at kPlayFrame + 1 and its buttons answer 2 s (20 frames) later.
    constexpr int kRemoveFrame = 650, kBuyFrame = 665, kFrames = 760;
    // The sheet's Buy, right of Cancel.
    constexpr Point kBuy{235, 276};
    struct Case {
        const char* device;
        const char* flags;
        // Play above the menu's strip, 50 points high (the tablet's 728 x 90 fitted to
        // the screen's 320: 40).
        Point play;
        Point removeAds;  // the card's second button
        bool framesStop;
    };
    for (const Case& c : {Case{"phone", "", kPlayOverStrip, {230, 418}, false},
                          Case{"tablet", " --tablet", {244, 404}, {234, 447}, true}}) {
        SCOPED_TRACE(c.device);
        ScratchDir dir;
        std::ofstream(dir.path + "/taps.txt")
            << kPlayFrame << " begin 1 " << c.play.x << " " << c.play.y << "\n"
            << kPlayFrame + 1 << " end 1 " << c.play.x << " " << c.play.y << "\n"
            << kRemoveFrame << " begin 2 " << c.removeAds.x << " " << c.removeAds.y << "\n"
            << kRemoveFrame + 1 << " end 2 " << c.removeAds.x << " " << c.removeAds.y << "\n"
            << kBuyFrame << " begin 3 " << kBuy.x << " " << kBuy.y << "\n"
            << kBuyFrame + 1 << " end 3 " << kBuy.x << " " << kBuy.y << "\n";
        const ProcessRun run = runHeadless(dir, std::string(kFlags) + c.flags +
                                                    " --ads=house --store=local --frames=" + std::to_string(kFrames) +
                                                    " --bridge-log=log.txt --screenshot=after.png");
        ASSERT_EQ(run.status, 0) << run.output;
        const size_t bought = run.output.find("Presenter: sheet 'Confirm Your In-App Purchase' answered 1");
        ASSERT_NE(bought, std::string::npos) << "the card's button did not start the buyout: " << run.output;
        EXPECT_NE(run.output.find("Analytics: ADS_BUYOUT_SUCCESS", bought), std::string::npos) << run.output;
        // The card was the one pause, ended once, by the buyout.
        EXPECT_EQ(occurrences(run.output, "resuming the master audio"), 1u) << run.output;
        EXPECT_NE(run.output.find("resuming the master audio", bought), std::string::npos) << run.output;

        const int presented = presentedFrames(run.output);
        if (c.framesStop) {
            EXPECT_LT(presented, kFrames) << "the frames did not stop under the card";
            // A game left paused draws nothing after the card came.
            EXPECT_GE(presented, kPlayFrame + (kFrames - kBuyFrame) - 30) << run.output;
        } else {
            EXPECT_EQ(presented, kFrames) << run.output;
        }
        // The card went with its ad, its request answered, and Play turned green by the callback.
        const std::string log = fileText(dir.path + "/log.txt");
        EXPECT_NE(log.find(" interstitial gameplay_interstitial state 3\n"), std::string::npos) << log;
        EXPECT_EQ(occurrences(log, "call show_gameplay_interstitial.callback"), 1u) << log;
        Picture shot;
        ASSERT_TRUE(readPng(dir.path + "/after.png", shot)) << run.output;
        expectPlayGreen(shot);
        const uint8_t* picture = shot.at(160, 150);
        EXPECT_FALSE(picture[0] == 0x2A && picture[1] == 0x8F && picture[2] == 0xD4) << "the card is still up";
    }
}

// "Get shields" on the sample's shield card, in a copy of the bundle that holds
// only that card: the card closes, the ad add-on relays its shields to the game
// (a "currency" line in the bridge log), and the count beside "Buy shields" shows them.
TEST(HouseAdScene, GetShieldsOnTheCardCountsItsShieldsBesideBuyShields) {
    const std::optional<Point> buy = serviceButtonCentre("Buy shields");
    ASSERT_TRUE(buy);
    const std::string sample = ENGINE_SAMPLE_BUNDLE_DIR;
    fw::ads::HouseCard shieldCard;
    for (const fw::ads::HouseCard& card : fw::ads::HouseAdClient::loadCards(sample + "/ads/house.json"))
        if (card.action == fw::ads::HouseCard::Action::ShieldStore) shieldCard = card;
    ASSERT_EQ(shieldCard.action, fw::ads::HouseCard::Action::ShieldStore) << "the sample has no shield card";
    EXPECT_EQ(shieldCard.shields, 3);

    ScratchDir dir;
    std::filesystem::copy(sample, dir.path + "/bundle", std::filesystem::copy_options::recursive);
    {
        char colour[8];
        std::snprintf(colour, sizeof colour, "#%06X", static_cast<unsigned>(shieldCard.colour));
        std::ofstream(dir.path + "/bundle/ads/house.json", std::ios::trunc)
            << R"({"cards": [{"title": ")" << shieldCard.title << R"(", "colour": ")" << colour
            << R"(", "action": "shield_store", "shields": )" << shieldCard.shields << "}]}";
    }
    {
        // Play, then "Get shields" beside Close 3 s after the card came.
        std::ofstream replay(dir.path + "/taps.txt");
        replay << kPlayFrame << " begin 1 " << kPlayOverStrip.x << " " << kPlayOverStrip.y << "\n"
               << kPlayFrame + 1 << " end 1 " << kPlayOverStrip.x << " " << kPlayOverStrip.y << "\n"
               << kCloseFrame << " begin 2 " << kGetShields.x << " " << kGetShields.y << "\n"
               << kCloseFrame + 1 << " end 2 " << kGetShields.x << " " << kGetShields.y << "\n";
    }
    ProcessRun run = runHeadless(dir, std::string(kFlags) +
                                          " --ads=house --bundle-dir=bundle --frames=700 "
                                          "--bridge-log=log.txt --screenshot=shields.png");
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string log = fileText(dir.path + "/log.txt");
    const int closed = kCloseFrame + 2;
    const std::string course = lineAt(closed, "interstitial gameplay_interstitial state 1") +
                               lineAt(closed, "call show_gameplay_interstitial.callback") +
                               lineAt(closed, "game resumed") +
                               lineAt(closed, "interstitial gameplay_interstitial state 2");
    EXPECT_NE(log.find(course), std::string::npos) << log;
    EXPECT_EQ(occurrences(log, " currency \"shields\" 3\n"), 1u) << log;
    EXPECT_GT(log.find(" currency "), log.find(course)) << "relayed once the card gave the screen back\n" << log;
    Picture shot;
    ASSERT_TRUE(readPng(dir.path + "/shields.png", shot)) << run.output;
    // The count's orange right of the button.
    int orange = 0;
    for (int y = buy->y - 12; y < buy->y + 12; ++y)
        for (int x = buy->x + 42; x < buy->x + 90; ++x) {
            const uint8_t* p = shot.at(x, y);
            orange += p[0] > 200 && p[1] > 90 && p[1] < 170 && p[2] < 70;
        }
    EXPECT_GT(orange, 10) << "no shield count beside the button";
}

// The shell's ad set-up over the ad add-on itself (a scripted client): the game
// pauses once while an ad covers it, and a buyout leaves no banner on screen.
class AdNetworkAddonInTheShell : public shell_test::ShellTest {
protected:
    AdNetworkAddonInTheShell() {
        factory.makeRealAdAddon = [this] {
            addon = std::make_shared<fw::ads::AdNetworkSupportAddon>(
                "PUB", fw::ads::AdNetworkSupportAddon::Context{
                           clock, loop, notifications, controller.get(), client, layer, "id", "1.0", {320, 480}});
            return addon;
        };
        useSettings(R"({ "advertisement": [ { "name": "ad_mediation", "iphone": "PUB", "values": [
            { "name": "news", "iphone": "NEWS" } ] } ] })");
    }
    std::shared_ptr<fw::ads::ScriptedAdClient> client = std::make_shared<fw::ads::ScriptedAdClient>();
    std::shared_ptr<fw::ads::AdLayer> layer = std::make_shared<fw::ads::AdLayer>(fw::ui::Size{320, 480});
    std::shared_ptr<fw::ads::AdNetworkSupportAddon> addon;
};

TEST_F(AdNetworkAddonInTheShell, TakeOverPausesTheGameOnceAndABuyoutLeavesNoBanner) {
    launch();
    ASSERT_TRUE(addon);
    ASSERT_TRUE(addon->adsForTag("gameplay_interstitial"));
    int paused = 0;
    notifications.addObserver(fw::BaseApplicationController::kGamePausedNotification,
                              [&paused](const fw::Notification&) { ++paused; });
    fw::ads::ScriptedAdClient::Interstitial* gameplay = client->interstitials.back();
    gameplay->delegate.interstitialWillTakeOverFullScreen();
    gameplay->delegate.interstitialWillTakeOverFullScreen();
    EXPECT_EQ(paused, 1);
    EXPECT_TRUE(controller->isGamePaused());
    gameplay->delegate.interstitialWillGiveBackFullScreen();
    EXPECT_FALSE(controller->isGamePaused());

    // The news banner on screen, then the buyout.
    ASSERT_EQ(client->banners.size(), 1u);
    client->banners[0]->fill();
    addon->showAdForTag("PUB");
    ASSERT_EQ(layer->views().size(), 1u);
    notifications.post(fw::store::AdBuyoutAddon::kAdBuyoutSuccessfulNotification);
    EXPECT_TRUE(layer->views().empty());
    EXPECT_EQ(addon->adsForTag("gameplay_interstitial"), nullptr);
    ASSERT_TRUE(addon->adsForTag("PUB"));
    EXPECT_EQ(addon->adsForTag("PUB")->size(), 1u) << "the news banner is registered again";
}

}  // namespace
