// The ad add-on over the scripted client: registration by tag, showing and hiding
// with fades, the interstitial requests, the background interstitial, targeting
// values and the game pause.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/ads/ad_network_support_addon.h"
#include "framework/ads/null_ad_client.h"
#include "framework/ads/scripted_ad_client.h"
#include "framework/ads/tests/ads_test_support.h"
#include "framework/testing/service_fakes.h"
#include "framework/ws/checks/installed_app_checker.h"
#include "framework/xdg/url_opener.h"

namespace {

using namespace fw::ads;

// The add-on with either client behind it. The scripted pointer is derived from client in the
// initialiser list, so client has to stay declared before it.
struct AddonRig : ads_test::AdsRig {
    explicit AddonRig(bool nullClient = false, std::string identifier = "ABC")
        : client(nullClient ? std::shared_ptr<AdMediationClient>(std::make_shared<NullAdClient>(loop))
                            : std::make_shared<ScriptedAdClient>()),
          scripted(dynamic_cast<ScriptedAdClient*>(client.get())) {
        addon = std::make_shared<AdNetworkSupportAddon>(
            "pub",
            AdNetworkSupportAddon::Context{
                clock, loop, notifications, &controller, client, layer, std::move(identifier), "1.2.3", {320, 480}});
    }
    // The controller is shared by the whole process, so a checker built on this rig's loop and
    // defaults must be taken out before they go.
    ~AddonRig() { AdNetworkController::shared().setInstalledAppChecker(nullptr); }
    std::shared_ptr<AdMediationClient> client;
    // Null when the rig was made with the null client; such a test must not use it.
    ScriptedAdClient* scripted;
    std::shared_ptr<AdLayer> layer = std::make_shared<AdLayer>(fw::ui::Size{320, 480});
    std::shared_ptr<AdNetworkSupportAddon> addon;
};

// The callback keeps a reference to the list, so the list must outlive the add-on. Tests that use
// this declare it before the rig for that reason.
InterstitialCallback recorder(std::vector<std::string>& heard) {
    return [&heard](int state, const std::string& message) { heard.push_back(std::to_string(state) + " " + message); };
}

TEST(AdNetworkAddon, ShowingOneBannerTagFadesAndPausesTheOthersAndRemovesWhatFadedOut) {
    AddonRig rig;
    rig.addon->registerBannerAd("menu", "z1", -1, kBannerBottomCenter, nullptr, nullptr);
    rig.addon->registerBannerAd("game", "z2", -1, kBannerTopCenter, nullptr, nullptr);
    // The scripted client lists its banners in order of creation, so the index follows the order
    // of registration.
    ScriptedAdClient::Banner* menu = rig.scripted->banners[0];
    ScriptedAdClient::Banner* game = rig.scripted->banners[1];
    menu->fill();
    game->fill();
    rig.addon->showAdForTag("game");
    rig.advance(AdNetworkSupportAddon::kFadeSeconds);
    // The filled menu banner is not in the window: filling alone does not show a banner whose tag
    // was not asked for.
    ASSERT_EQ(rig.addon->findBannerAdsInWindow().size(), 1u);

    rig.addon->showAdForTag("menu");
    EXPECT_TRUE(game->paused);
    EXPECT_FALSE(menu->paused);
    // Half of the 0.4 s that a fade takes here, so the outgoing banner is near 0.5 and must still
    // be in the layer to be drawn.
    rig.advance(0.2);
    EXPECT_NEAR(menu->view()->alpha, 1.0f, 1e-6);
    EXPECT_NEAR(game->view()->alpha, 0.5f, 0.05f) << "half way";
    EXPECT_TRUE(game->view()->isInLayer());
    rig.advance(0.2);
    EXPECT_EQ(game->view()->alpha, 0.0f);
    EXPECT_FALSE(game->view()->isInLayer()) << "faded out: off the layer";
    EXPECT_EQ(rig.addon->runningFades(), 0u);
    // Compares the pointers, so it has to be the menu's own view that is left and not just one
    // view.
    EXPECT_EQ(rig.addon->findBannerAdsInWindow(), (std::vector<std::shared_ptr<AdView>>{menu->view()}));
    // The next show of that tag adds it again and fades it in from 0.
    rig.addon->showAdForTag("game");
    EXPECT_TRUE(game->view()->isInLayer());
    rig.advance(0.4);
    EXPECT_EQ(game->view()->alpha, 1.0f);
    // The swap works in this direction too: the menu has faded out and left the layer by the end
    // of the same 0.4 s.
    EXPECT_FALSE(menu->view()->isInLayer());
}

TEST(AdNetworkAddon, HidingATagNotOnScreenPausesEveryBannerAndStartsNoFade) {
    AddonRig rig;
    rig.addon->registerBannerAd("menu", "z1", -1, kBannerBottomCenter, nullptr, nullptr);
    rig.addon->registerBannerAd("game", "z2", -1, kBannerTopCenter, nullptr, nullptr);
    rig.scripted->banners[0]->fill();
    rig.addon->showAdForTag("menu");
    rig.advance(0.4);
    EXPECT_FALSE(rig.scripted->banners[0]->paused);
    // The hidden tag has nothing in the window, so no fade starts, yet the banner of the other tag
    // is paused too. Callers cannot count on a hide leaving other tags running.
    rig.addon->hideAdForTag("game");
    EXPECT_TRUE(rig.scripted->banners[0]->paused);
    EXPECT_TRUE(rig.scripted->banners[1]->paused);
    EXPECT_EQ(rig.addon->runningFades(), 0u);
    // The menu is paused but stays fully visible.
    EXPECT_EQ(rig.scripted->banners[0]->view()->alpha, 1.0f);
    // Hiding the tag on screen fades it out; hideAllAds fades without pausing.
    rig.addon->hideAdForTag("menu");
    EXPECT_EQ(rig.addon->runningFades(), 1u);
    rig.advance(0.4);
    EXPECT_TRUE(rig.addon->findBannerAdsInWindow().empty());
    // Unknown tags change nothing.
    for (const char* tag : {"none"}) {
        // None of these calls may start a fade or fail on a tag without ads.
        rig.addon->pauseAdForTag(tag);
        rig.addon->resumeAdForTag(tag);
        rig.addon->refreshAdForTag(tag);
        rig.addon->showAdForTag(tag);
    }
    EXPECT_EQ(rig.addon->runningFades(), 0u);
}

TEST(AdNetworkAddon, PauseResumeAndRefreshReachEveryBannerOfTheTag) {
    AddonRig rig;
    rig.addon->registerBannerAd("menu", "z1", -1, kBannerBottomCenter, nullptr, nullptr);
    rig.addon->registerBannerAd("menu", "z2", -1, kBannerTopCenter, nullptr, nullptr);
    rig.addon->resumeAdForTag("menu");
    // Uses || so that one banner still paused is enough to fail.
    EXPECT_FALSE(rig.scripted->banners[0]->paused || rig.scripted->banners[1]->paused);
    rig.addon->pauseAdForTag("menu");
    EXPECT_TRUE(rig.scripted->banners[0]->paused && rig.scripted->banners[1]->paused);
    rig.addon->refreshAdForTag("menu");
    // The counters run from creation, so the sum covers the requests made before the refresh as
    // well as those it makes.
    EXPECT_EQ(rig.scripted->banners[0]->cacheRequests + rig.scripted->banners[1]->cacheRequests, 4);
}

TEST(AdNetworkAddonDeathTest, ASecondInterstitialOnATagIsRefused) {
    AddonRig rig;
    rig.addon->registerIntersitialAd("play", "z1", nullptr, nullptr);
    // A banner beside it is allowed.
    rig.addon->registerBannerAd("play", "z2", -1, kBannerTopCenter, nullptr, nullptr);
    EXPECT_EQ(rig.addon->adsForTag("play")->size(), 2u);
    // In a debug build googletest runs the statement in a child process and expects it to die with
    // this message. With NDEBUG it simply runs here. The checks after it hold in both cases: the
    // child's changes do not reach this process, and a call made here must refuse the ad.
    EXPECT_DEBUG_DEATH(rig.addon->registerIntersitialAd("play", "z3", nullptr, nullptr),
                       "Invalid Use: Interstitial ads require unqiue tags");
    EXPECT_EQ(rig.addon->adsForTag("play")->size(), 2u);
    EXPECT_EQ(rig.scripted->interstitials.size(), 1u) << "no wrapper was made for it";
}

TEST(AdNetworkAddon, InterstitialRequestsByTag) {
    std::vector<std::string> heard;
    AddonRig rig;
    rig.addon->showIntersitialForTag("none", recorder(heard), 5);
    // The answer comes inside the call itself, with no turn of the loop.
    EXPECT_EQ(heard, (std::vector<std::string>{"3 No ad mapping for tag"}));
    // A null callback must be accepted on the failure path too.
    rig.addon->showIntersitialForTag("none", nullptr, 5);

    // Two ads under one tag: the first answers, and its caller hears one end only.
    rig.addon->registerIntersitialAd("play", "z1", nullptr, nullptr);
    rig.addon->registerBannerAd("play", "z2", -1, kBannerTopCenter, nullptr, nullptr);
    heard.clear();
    // Nothing is cached yet, so the request stays open until the scripted ad reports below.
    rig.addon->showIntersitialForTag("play", recorder(heard), 5);
    EXPECT_TRUE(heard.empty()) << "no early 3 for the second ad";
    rig.scripted->interstitials[0]->delegate.interstitialCached();
    rig.scripted->interstitials[0]->playShownAd();
    // State 0 comes from the cached report and the rest from the ad's course: four reports from
    // the client, but two states for the caller.
    EXPECT_EQ(heard, (std::vector<std::string>{"0 ", "1 Success", "2 Success"}));

    // Show-time targeting reaches the request.
    const TargetingParameters extra{{"level", "2"}};
    rig.addon->showIntersitialForTagWithTargeting("play", &extra, recorder(heard), 5);
    // The leading comma means the value is added after others and does not replace them.
    EXPECT_NE(rig.scripted->interstitials[0]->targeting.find(",level=2"), std::string::npos);
}

TEST(AdNetworkAddon, TheBackgroundInterstitialShowsAfterFiveMinutesOnlyWhenCached) {
    AddonRig rig;
    rig.addon->registerIntersitialAd("startup", "z1", nullptr, nullptr);
    AdShowConditions background;
    background.addBackgroundTimeIntervalWithDefaultTime();
    // Ties the conditions to the tag; from here on the test makes no show call itself, so the
    // counted shows come from the returns from the background.
    rig.addon->markBackgroundInterstitial("startup", background);
    rig.controller.registerAddon(rig.addon);
    ScriptedAdClient::Interstitial* ad = rig.scripted->interstitials[0];
    // Reports the ad as cached, so that the first stay below can fail on its length alone.
    ad->delegate.interstitialCached();
    rig.stayInBackground(240);
    EXPECT_EQ(ad->shows, 0) << "4 minutes";
    rig.stayInBackground(300);
    EXPECT_EQ(ad->shows, 1) << "5 minutes, cached";
    // Uses up the cached ad. No new cached report follows, so the third stay is long enough and
    // still must not show.
    ad->playShownAd();
    rig.stayInBackground(300);
    EXPECT_EQ(ad->shows, 1) << "5 minutes, the next ad not here yet";
    // Lets queued work finish before the rig is torn down under it.
    rig.controller.waitForBackgroundWork();
}

TEST(AdNetworkAddon, UserSegmentsSumUtf16CodeUnitsModuloTen) {
    // The rows tell the ways of counting apart. For U+00E9 the UTF-8 bytes would sum to 195 + 169
    // = 364 and give 4, where the single unit 233 gives 3. For U+1F600 the code point 128512 would
    // give 2, where the surrogates 55357 + 56832 = 112189 give 9.
    const struct {
        std::string identifier;
        unsigned segment;
    } rows[] = {
        {std::string(12, 'd') + "\"", 4},  // 12 x 100 + 34 = 1234
        {std::string(12, 'd') + "(", 0},   // 1240
        {"", 0},
        {"\xC3\xA9", 3},          // U+00E9: 233
        {"\xF0\x9F\x98\x80", 9},  // U+1F600: D83D + DE00 = 112189
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.identifier);
        EXPECT_EQ(AdNetworkSupportAddon::userSegmentFor(row.identifier), row.segment);
    }
    AddonRig rig(false, std::string(12, 'd') + "\"");
    // The segment goes into the targeting map as text.
    EXPECT_EQ(rig.addon->createStandardTargetingParameters().at("m_usersegment"), "4");
}

TEST(AdNetworkAddon, StandardTargetingValues) {
    AddonRig rig;
    TargetingParameters values = rig.addon->createStandardTargetingParameters();
    // The key is left out altogether when there is nothing to ask, which differs from the "0" it
    // gets further down.
    EXPECT_EQ(values.count("m_totalpurchases"), 0u) << "no purchase add-on";
    EXPECT_EQ(values.at("m_libversion"), "12");
    EXPECT_EQ(values.at("m_version"), "1.2.3");
    EXPECT_EQ(values.at("m_screenwidth"), "320");
    EXPECT_EQ(values.at("m_screenheight"), "480");
    EXPECT_EQ(values.at("m_sessions"), "0");
    EXPECT_EQ(values.at("m_timesincelastplay"), "0");

    fw::testing::Transcript transcript;
    // With a purchase add-on registered in the controller the total becomes known, so the key
    // appears.
    rig.controller.registerAddon(std::make_shared<fw::testing::FakePurchaseAddon>(transcript, nullptr));
    fw::LogOnlyUrlOpener opener;
    auto iac = std::make_shared<fw::InstalledAppChecker>(
        fw::ServiceCheckContext{rig.loop, rig.defaults, rig.clock, rig.controller.operationQueue(), opener, {}});
    // The flag at the end of each entry comes back as "1" or "0" under the entry's short name, as
    // checked below.
    iac->setApps({{"org.a", {"A1", "a://", true}}, {"org.b", {"B2", "b://", false}}});
    // Set on the shared controller, which is where the add-on finds it; the rig's destructor takes
    // it out again.
    AdNetworkController::shared().setInstalledAppChecker(iac);
    values = rig.addon->createStandardTargetingParameters();
    EXPECT_EQ(values.at("m_totalpurchases"), "0");
    EXPECT_EQ(values.at("A1"), "1");
    EXPECT_EQ(values.at("B2"), "0");
    // The registration's values overlay the standard ones, and reach the request.
    const TargetingParameters mine{{"m_version", "9"}};
    // Merged while registering: the scripted ad already holds the finished text on the next line.
    // "m_version" is in both maps, and 9 wins over 1.2.3.
    rig.addon->registerIntersitialAd("play", "z", nullptr, &mine);
    EXPECT_NE(rig.scripted->interstitials[0]->targeting.find("m_version=9"), std::string::npos);
    EXPECT_NE(rig.scripted->interstitials[0]->targeting.find("A1=1"), std::string::npos);
}

TEST(AdNetworkAddon, TakeOverPausesTheGameOnceAndGiveBackResumesIt) {
    AddonRig rig;
    int paused = 0, resumed = 0;
    rig.notifications.addObserver(fw::BaseApplicationController::kGamePausedNotification,
                                  [&paused](const fw::Notification&) { ++paused; });
    rig.notifications.addObserver(fw::BaseApplicationController::kGameResumedNotification,
                                  [&resumed](const fw::Notification&) { ++resumed; });
    rig.addon->registerIntersitialAd("play", "z", nullptr, nullptr);
    rig.addon->registerBannerAd("menu", "z2", -1, kBannerTopCenter, nullptr, nullptr);
    ScriptedAdClient::Interstitial* ad = rig.scripted->interstitials[0];
    ad->delegate.interstitialWillTakeOverFullScreen();
    // A second ad takes over while the game is already paused: the pause must not be posted again.
    rig.scripted->banners[0]->delegate.bannerWillTakeOverFullScreen();
    EXPECT_TRUE(rig.controller.isGamePaused());
    EXPECT_EQ(paused, 1);
    ad->delegate.interstitialWillGiveBackFullScreen();
    // One give-back is enough after two take-overs, so the pause is a plain state here and not a
    // count.
    EXPECT_FALSE(rig.controller.isGamePaused());
    EXPECT_EQ(resumed, 1);
    // Gone with the add-on.
    rig.addon.reset();
    // With the add-on gone its observer must be gone too, or this post would call into a destroyed
    // object.
    rig.notifications.post(kAdTakingFullScreenFocusNotification);
    EXPECT_EQ(paused, 1);
}

TEST(AdNetworkAddon, UnregisterAllAdsLeavesNoBannerInTheLayer) {
    std::vector<std::string> heard;
    AddonRig rig;
    rig.addon->registerBannerAd("menu", "z1", -1, kBannerBottomCenter, nullptr, nullptr);
    rig.addon->registerIntersitialAd("play", "z2", nullptr, nullptr);
    // Filled before the show, so there is a view in the layer for the unregistering to remove.
    rig.scripted->banners[0]->fill();
    rig.addon->showAdForTag("menu");
    // This ad is not reported as cached, so its request is still open and has to be ended with a
    // state when the ad goes.
    rig.addon->showIntersitialForTag("play", recorder(heard), 5);
    ASSERT_EQ(rig.layer->views().size(), 1u);
    rig.addon->unregisterAllAds();
    EXPECT_TRUE(rig.layer->views().empty());
    EXPECT_EQ(heard, (std::vector<std::string>{"3 Ad being deleted"}));
    EXPECT_EQ(rig.addon->adsForTag("menu"), nullptr);
    // Time for a fade or timer of the removed ads to run out; nothing may reach them any more.
    rig.advance(1);
    rig.addon->unregisterAdForTag("menu");
}

struct Earned : CurrencyRewardEarnedDelegate {
    void currencyEarned(int amount, const std::string& type) override {
        lines.push_back(type + " " + std::to_string(amount));
    }
    std::vector<std::string> lines;
};

TEST(AdNetworkAddon, RewardedCurrencyIsRelayedAndTakenOffTheBalance) {
    // Declared before the rig, because the add-on is given its bare address.
    Earned earned;
    AddonRig rig;
    ScriptedAdClient::Currency& currency = rig.scripted->currency;
    EXPECT_EQ(currency.publisherId, "pub");
    // The add-on hooks itself up to the currency manager when it is built, without any call from
    // the test.
    ASSERT_NE(currency.delegate, nullptr);
    // Without a delegate a dismissed ad asks nothing.
    rig.notifications.post(kAdResigningFullScreenFocusNotification);
    EXPECT_EQ(currency.updateChecks, 0);
    rig.addon->setCurrencyEarnedDelegate(&earned);
    rig.addon->setCurrencyStringTypes({"shields", "coins", "gems"});
    rig.notifications.post(kAdResigningFullScreenFocusNotification);
    EXPECT_EQ(currency.updateChecks, 1);
    // Covers the cases of the relay: shields has a balance, coins is at 0, gems is asked for but
    // has no entry, and stars is there but was not asked for. One line comes out, "shields 3".
    currency.balances = {{"shields", 3}, {"coins", 0}, {"stars", 9}};
    currency.delegate->currencyBalancesUpdated();
    EXPECT_EQ(earned.lines, std::vector<std::string>{"shields 3"});
    EXPECT_EQ(currency.balances["shields"], 0);
    EXPECT_EQ(currency.balances["stars"], 9) << "not one of the relayed currencies";
    currency.delegate->currencyUpdateFailed({kAdClientErrorDomain, 500, "down"});
    // A failed update reports nothing, and the lines already there stay as they were.
    EXPECT_EQ(earned.lines.size(), 1u);
    rig.addon.reset();
    // The add-on detaches itself when destroyed; otherwise the manager, which the rig's client
    // keeps alive, would hold a dangling pointer.
    EXPECT_EQ(currency.delegate, nullptr);
}

TEST(AdNetworkAddon, TheNullClientEndsAnInterstitialInStateThreeOnTheNextTurn) {
    std::vector<std::string> heard;
    AddonRig rig(true);
    rig.addon->registerIntersitialAd("play", "z", nullptr, nullptr);
    rig.addon->registerBannerAd("menu", "z2", -1, kBannerBottomCenter, nullptr, nullptr);
    // Lets a failure that stems from registration pass while no caller is listening, so the one
    // heard below belongs to the show.
    rig.loop.runDueTimers();
    rig.addon->showIntersitialForTag("play", recorder(heard), 5);
    // The failure must not come from inside the show call, so callers can finish their own set-up
    // first.
    EXPECT_TRUE(heard.empty());
    rig.loop.runDueTimers();
    EXPECT_EQ(heard, (std::vector<std::string>{"3 No fill (AdClient 204)"}));
    rig.addon->showAdForTag("menu");
    EXPECT_TRUE(rig.addon->findBannerAdsInWindow().empty()) << "a banner never shows";
}

// A callback that unregisters every ad (a buyout heard in it) destroys the wrapper
// and its client interstitial under their own calls: neither touches itself after,
// in whichever state the callback does it. Under the sanitizers a touch is a report.
TEST(QuitWhileShowingInterstitial, ACallbackMayUnregisterTheAdsInEachState) {
    // Each row names the state in which the callback pulls the ads away. Until state 2 the caller
    // has had no end, so "3 Ad being deleted" follows. After state 2 or a failure the end has been
    // told, and nothing more may come.
    const struct {
        int state;
        std::vector<std::string> heard;
    } rows[] = {
        {kInterstitialAboutToShow, {"0 ", "3 Ad being deleted"}},
        {kInterstitialWillGiveBackScreen, {"0 ", "1 Success", "3 Ad being deleted"}},
        {kInterstitialHidden, {"0 ", "1 Success", "2 Success"}},
        {kInterstitialFailed, {"3 No fill (AdClient 204)"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.state);
        AddonRig rig;
        rig.addon->registerIntersitialAd("gameplay", "z", nullptr, nullptr);
        ScriptedAdClient::Interstitial* scripted = rig.scripted->interstitials.back();
        // Bound to the wrapper itself, so it can be used without going through the scripted ad,
        // which dies along with the wrapper.
        InterstitialDelegate& delegate = scripted->delegate;
        std::vector<std::string> heard;
        bool unregistered = false;
        rig.addon->showIntersitialForTag(
            "gameplay",
            [&](int state, const std::string& message) {
                heard.push_back(std::to_string(state) + " " + message);
                if (state == row.state && !unregistered) {
                    // Set before the call, because unregistering calls this same callback again
                    // with state 3 while the outer call is still running.
                    unregistered = true;
                    rig.addon->unregisterAllAds();
                }
            },
            5);
        // Each report is the client's last act on the wrapper once the wrapper may be gone.
        if (row.state == kInterstitialFailed) {
            delegate.interstitialFailed({kAdClientErrorDomain, 204, "No fill"});
        } else {
            delegate.interstitialCached();
            // Once the callback has run, the delegate refers to a destroyed wrapper, so each
            // further report is held back. In the row for state 0 that happens during the cached
            // report.
            if (!unregistered) delegate.interstitialWillTakeOverFullScreen();
            if (!unregistered) delegate.interstitialShown();
            if (!unregistered) delegate.interstitialWillGiveBackFullScreen();
            if (!unregistered) delegate.interstitialHidden();
        }
        EXPECT_TRUE(unregistered);
        EXPECT_EQ(heard, row.heard);
        // The tag is gone from the add-on as well, so a later show would find no ad.
        EXPECT_EQ(rig.addon->adsForTag("gameplay"), nullptr);
        // Nothing of the wrapper is left to fire.
        rig.advance(10);
        EXPECT_EQ(heard, row.heard);
    }
}

}  // namespace
