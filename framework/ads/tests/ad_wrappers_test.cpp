// The interstitial and banner wrappers over the scripted client, and the banner
// layout.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/ads/ad_wrappers.h"
#include "framework/ads/scripted_ad_client.h"
#include "framework/ads/tests/ads_test_support.h"

namespace {

using namespace fw::ads;

// Every state the callbacks heard, as "<caller> <state> <message>".
struct Heard {
    // In the order heard. InterstitialRig adds its focus notifications to the same list, so one
    // comparison checks how the two kinds interleave.
    std::vector<std::string> lines;
    // The returned function keeps a pointer to this Heard, which therefore has to outlive whoever
    // holds the callback; `who` is copied. An empty message leaves a trailing space, as in "a 0 ".
    InterstitialCallback callback(const std::string& who) {
        return [this, who](int state, const std::string& message) {
            lines.push_back(who + " " + std::to_string(state) + " " + message);
        };
    }
    // Gives an empty string when nothing was heard, so a missing callback fails the comparison
    // instead of reading back() of an empty vector.
    std::string last() const { return lines.empty() ? "" : lines.back(); }
};

// Puts one interstitial wrapper on a scripted client. Tests act as the game through `ad` and as
// the ad network through `scripted->delegate`. Members are destroyed in reverse order, so the
// wrapper goes first, while the client, the heard lines and the base's clock and loop still exist.
struct InterstitialRig : ads_test::AdsRig {
    // The conditions are passed by pointer, so a test declares its set before the rig to let it
    // outlive the wrapper. Null means that no rule holds a show back.
    explicit InterstitialRig(const AdShowConditions* conditions = nullptr, TargetingParameters targeting = {}) {
        ad = std::make_unique<InterstitialAd>(ads, client, "pub", "zone", conditions, std::move(targeting));
        // Works only after the line above: building the wrapper is what makes the client create
        // its interstitial, and before that the list has no front.
        scripted = client.interstitials.front();
        notifications.addObserver(kAdTakingFullScreenFocusNotification,
                                  [this](const fw::Notification&) { heard.lines.push_back("take-over"); });
        notifications.addObserver(kAdResigningFullScreenFocusNotification,
                                  [this](const fw::Notification&) { heard.lines.push_back("give-back"); });
    }
    // Before the ad: its destructor may still call back.
    Heard heard;
    ScriptedAdClient client;
    std::unique_ptr<InterstitialAd> ad;
    ScriptedAdClient::Interstitial* scripted = nullptr;
};

TEST(InterstitialWrapper, RefusalsComeInTheOrderOfTheirChecks) {
    // Conditions first: they refuse even a request that would also be in flight.
    AdShowConditions oneMinute;
    // The clock never moves in this test, so the minute cannot be up. Caller a also has no ad and
    // no time-out; hearing about the conditions shows that they are checked before readiness.
    oneMinute.addTimeIntervalCondition(1.0);
    InterstitialRig rig(&oneMinute);
    rig.ad->showWithCallback(rig.heard.callback("a"), nullptr, 0);
    EXPECT_EQ(rig.heard.last(), "a 3 Ad show conditions not meet");

    InterstitialRig plain;
    EXPECT_EQ(plain.ad->state(), InterstitialAd::kRequesting);
    // The request comes from the constructor: no show has been asked for yet.
    EXPECT_EQ(plain.scripted->cacheRequests, 1);
    // No ad and no time-out.
    plain.ad->showWithCallback(plain.heard.callback("b"), nullptr, 0);
    EXPECT_EQ(plain.heard.last(), "b 3 Ad not ready to present, timeout of 0 sec");
    // In flight beats not ready.
    plain.ad->showWithCallback(plain.heard.callback("c"), nullptr, 5);
    // Caller c is waiting, so d meets two reasons for refusal, and its message tells which check
    // comes first.
    plain.ad->showWithCallback(plain.heard.callback("d"), nullptr, 0);
    EXPECT_EQ(plain.heard.last(), "d 3 Request already in flight");
    // The two lines are the refusals of b and d; c has heard nothing yet.
    EXPECT_EQ(plain.heard.lines.size(), 2u) << "the first caller keeps waiting";
    // A null callback hears nothing, and changes nothing.
    plain.ad->showWithCallback(nullptr, nullptr, 0);
    // The callback still held is c's. Had the null one replaced it, c would never learn how its
    // request ended.
    EXPECT_TRUE(plain.ad->hasCallback());
}

TEST(InterstitialWrapper, ShortTimeOutsBecomeHalfASecondAndTheClientGivesUpFirst) {
    // Each pair is the time-out asked for and the one the client gets, which is 0.01 s shorter:
    // 2.0 gives 1.99. The 0.05 is first raised to 0.5 and gives 0.49, while 0.1 is long enough to
    // be kept and gives 0.09.
    const std::vector<std::pair<float, double>> rows = {{0.05f, 0.49}, {2.0f, 1.99}, {0.1f, 0.09}};
    for (const auto& [timeout, client] : rows) {
        SCOPED_TRACE(timeout);
        InterstitialRig rig;
        rig.ad->showWithCallback(rig.heard.callback("a"), nullptr, timeout);
        // Compared with a tolerance because the time-out starts as a float, and 0.1f is not
        // exactly 0.1.
        EXPECT_NEAR(rig.scripted->requestTimeout, client, 1e-6);
        EXPECT_EQ(rig.ad->state(), InterstitialAd::kWaitingToShow);
    }
    // Non-finite from a script: none, so with no ad it is refused at once.
    InterstitialRig rig;
    rig.ad->showWithCallback(rig.heard.callback("a"), nullptr, std::numeric_limits<float>::infinity());
    EXPECT_EQ(rig.heard.last(), "a 3 Ad not ready to present, timeout of 0 sec");
    // A refusal at once must not leave a time-out timer behind in the loop.
    EXPECT_EQ(rig.loop.pendingTimers(), 0u);
}

TEST(InterstitialWrapper, AShownAdRunsItsStatesAndRequestsTheNext) {
    AdShowConditions conditions;
    conditions.addTimeIntervalCondition(1.0);
    InterstitialRig rig(&conditions);
    // Brings the one-minute rule to a yes; without it the show below would be refused before the
    // cached ad mattered.
    rig.clock.advance(60);
    rig.scripted->delegate.interstitialCached();
    EXPECT_TRUE(rig.ad->isAdReady());
    // A time-out of 0 is enough here, since the ad is already cached and there is nothing to wait
    // for.
    rig.ad->showWithCallback(rig.heard.callback("a"), nullptr, 0);
    EXPECT_EQ(rig.scripted->shows, 1);
    EXPECT_EQ(rig.ad->state(), InterstitialAd::kShowing);
    rig.scripted->playShownAd();
    // State 0 is told when the show starts, 1 after the take-over is posted, and 2 after the
    // give-back. A listener to the notifications thus acts before the caller hears of the same
    // step.
    EXPECT_EQ(rig.heard.lines,
              (std::vector<std::string>{"a 0 ", "take-over", "a 1 Success", "give-back", "a 2 Success"}));
    EXPECT_EQ(rig.scripted->cacheRequests, 2) << "the next ad is asked for at once";
    EXPECT_FALSE(rig.ad->hasCallback());
    // The clock has stood still since the show, so the recorded date must equal the present
    // calendar time exactly.
    EXPECT_EQ(rig.ads.lastInterstitialShown(), rig.clock.wall());
    // The minute starts again from the show.
    rig.scripted->delegate.interstitialCached();
    // An ad is cached again, so only the rule can refuse: 30 s have passed since the show and it
    // wants 60.
    rig.clock.advance(30);
    rig.ad->showWithCallback(rig.heard.callback("b"), nullptr, 0);
    EXPECT_EQ(rig.heard.last(), "b 3 Ad show conditions not meet");
}

TEST(InterstitialWrapper, FiveFailuresStopRequestsUntilTheNextShowWhichRequestsAgain) {
    InterstitialRig rig;
    // The constructor made request 1 and failures one to four bring requests 2 to 5. The fifth
    // failure brings none, which ends the chain of retries until someone asks for a show.
    for (int i = 0; i < 5; ++i) rig.scripted->delegate.interstitialFailed({kAdClientErrorDomain, 204, "No fill"});
    EXPECT_EQ(rig.scripted->cacheRequests, 5) << "the first, then one after each of the first four failures";
    // This show is itself refused, yet it has two effects: it sets the failure count back to 0 and
    // sends request 6. Without them the wrapper would stay blocked, as the next caller would meet
    // the same limit.
    rig.ad->showWithCallback(rig.heard.callback("a"), nullptr, 5);
    EXPECT_EQ(rig.heard.last(), "a 3 Consecutive failure limit reached");
    EXPECT_EQ(rig.scripted->cacheRequests, 6);
    EXPECT_EQ(rig.ad->consecutiveFailures(), 0);
    // The next proceeds: it waits for the request under way.
    rig.ad->showWithCallback(rig.heard.callback("b"), nullptr, 5);
    EXPECT_TRUE(rig.ad->hasCallback());
    rig.scripted->delegate.interstitialCached();
    EXPECT_EQ(rig.heard.last(), "b 0 ");
}

TEST(InterstitialWrapper, AFailureWhileWaitingEndsTheRequestWithTheClientsError) {
    InterstitialRig rig;
    rig.ad->showWithCallback(rig.heard.callback("a"), nullptr, 5);
    // The caller's message is put together from the error's text, domain and code.
    rig.scripted->delegate.interstitialFailed({kAdClientErrorDomain, 204, "No fill"});
    EXPECT_EQ(rig.heard.last(), "a 3 No fill (AdClient 204)");
    // The time-out set for the waiting show is taken back to 0, so it does not carry over to a
    // later request that nobody waits for.
    EXPECT_EQ(rig.scripted->requestTimeout, 0);
    EXPECT_EQ(rig.loop.pendingTimers(), 0u) << "the time-out timer is gone";
}

TEST(InterstitialWrapper, ATimeOutLeavesTheRequestRunningSoTheNextShowIsImmediate) {
    InterstitialRig rig;
    rig.ad->showWithCallback(rig.heard.callback("a"), nullptr, 1.0f);
    // Uses rig.advance, not the bare clock, because the time-out is a run loop timer and fires
    // only when due timers are run. At 0.99 s it is not due yet.
    rig.advance(0.99);
    EXPECT_TRUE(rig.heard.lines.empty());
    rig.advance(0.01);
    EXPECT_EQ(rig.heard.lines, (std::vector<std::string>{"a 3 Timed out"}));
    // Only the wait has ended. The wrapper falls back from waiting to requesting, so an ad that
    // arrives later is still kept.
    EXPECT_EQ(rig.ad->state(), InterstitialAd::kRequesting);
    EXPECT_EQ(rig.scripted->cacheRequests, 1) << "no second request";
    rig.scripted->delegate.interstitialCached();
    EXPECT_EQ(rig.heard.lines.size(), 1u) << "a late ad goes to nobody";
    // With a time-out of 0 this succeeds only because the late ad was kept.
    rig.ad->showWithCallback(rig.heard.callback("b"), nullptr, 0);
    EXPECT_EQ(rig.heard.last(), "b 0 ");
}

TEST(InterstitialWrapper, ShowTimeTargetingMakesANewRequestAndIsDroppedAfterwards) {
    InterstitialRig rig(nullptr, {{"m_sessions", "4"}, {"game", "classic"}});
    // The registration's pairs come out in key order although m_sessions was given first.
    EXPECT_EQ(rig.scripted->targeting, "game=classic,m_sessions=4");
    // The second key contains the comma that separates pairs in the client's string, and the pair
    // is left out of the result.
    const TargetingParameters extra{{"level", "3"}, {"bad,key", "x"}};
    rig.ad->showWithCallback(rig.heard.callback("a"), &extra, 5);
    // The show's pairs are appended after the registration's, not sorted in: by key, level would
    // stand between game and m_sessions.
    EXPECT_EQ(rig.scripted->targeting, "game=classic,m_sessions=4,level=3");
    // The request under way was made with the old targeting, so the show sends another and waits
    // for that one.
    EXPECT_EQ(rig.scripted->cacheRequests, 2);
    EXPECT_EQ(rig.ad->state(), InterstitialAd::kWaitingToShow);
    rig.scripted->delegate.interstitialCached();
    EXPECT_EQ(rig.heard.last(), "a 0 ");
    rig.scripted->playShownAd();
    EXPECT_EQ(rig.scripted->targeting, "game=classic,m_sessions=4") << "the re-request carries the registration's only";
}

TEST(InterstitialWrapper, DestroyingAWaitingWrapperTellsItsCallerOnceAndNothingAfter) {
    InterstitialRig rig;
    rig.ad->showWithCallback(rig.heard.callback("a"), nullptr, 2.0f);
    // The destructor itself tells the waiting caller, so the callback runs during this reset and
    // its target must still be alive.
    rig.ad.reset();
    EXPECT_EQ(rig.heard.lines, (std::vector<std::string>{"a 3 Ad being deleted"}));
    // Goes well past the 2 s time-out; a timer left in the loop would fire here into a destroyed
    // wrapper.
    rig.advance(5);
    EXPECT_EQ(rig.heard.lines.size(), 1u) << "the cancelled time-out calls nobody";
    EXPECT_EQ(rig.loop.pendingTimers(), 0u);
}

TEST(InterstitialWrapper, ACallbackMayAskForTheNextShowFromItsLastState) {
    InterstitialRig rig;
    std::vector<std::string> again;
    rig.ad->showWithCallback(
        [&](int state, const std::string& message) {
            // Calls back into the wrapper while it is still reporting the failure. This works only
            // if the wrapper lets go of the finished callback before calling it; otherwise the new
            // request would be refused as already in flight.
            if (state == 3) rig.ad->showWithCallback(rig.heard.callback("again"), nullptr, 5);
        },
        nullptr, 5);
    rig.scripted->delegate.interstitialFailed({kAdClientErrorDomain, 204, "No fill"});
    EXPECT_TRUE(rig.heard.lines.empty()) << "not refused as in flight: the first request was over";
    // The callback now held is the one given from inside the first, so the wrapper must not clear
    // its callback after the call returns.
    EXPECT_TRUE(rig.ad->hasCallback());
}

// ---- banners ----

struct BannerRig : ads_test::AdsRig {
    // The defaults describe a banner placed by location alone. A negative refresh stands for no
    // choice, and the wrapper then uses its default interval.
    BannerRig(int location, std::optional<engine::Vector2<float>> anchor = std::nullopt,
              std::optional<fw::ui::Size> forced = std::nullopt, double refresh = -1) {
        banner = std::make_unique<BannerAd>(ads, client, "pub", "zone", nullptr, TargetingParameters{}, layer, anchor,
                                            forced, refresh, location);
        scripted = client.banners.front();
    }
    ScriptedAdClient client;
    // Declared before the banner, and so destroyed after it, because a banner that is still shown
    // takes its view off this layer in its destructor.
    AdLayer layer{{320, 480}};
    std::unique_ptr<BannerAd> banner;
    ScriptedAdClient::Banner* scripted = nullptr;
};

TEST(BannerWrapper, StartsPausedRequestingAndShowsOnceBothShownAndCached) {
    BannerRig rig(kBannerBottomCenter, std::nullopt, std::nullopt, 45);
    // Caching does not wait for the banner to be on screen: it starts paused, yet its first
    // request is already out.
    EXPECT_TRUE(rig.scripted->paused);
    EXPECT_EQ(rig.scripted->cacheRequests, 1);
    EXPECT_EQ(rig.scripted->refreshInterval, 45);
    EXPECT_EQ(rig.scripted->anchor, BannerAnchor::BottomCenter);
    // Cached while off screen: nothing shows yet.
    rig.scripted->fill();
    EXPECT_EQ(rig.scripted->shows, 0);
    // The ad is there already, so this one call puts the view in the layer, resumes the client and
    // shows the ad.
    rig.banner->showWithCallback(nullptr, nullptr, 0);
    EXPECT_TRUE(rig.banner->getView()->isInLayer());
    EXPECT_FALSE(rig.scripted->paused);
    EXPECT_EQ(rig.scripted->shows, 1);
    // A 50 high ad at the bottom of a 480 high layer starts at 480 - 50 = 430, and at a width of
    // 320 it fills the layer from x 0.
    EXPECT_EQ(rig.banner->getView()->frame, (fw::ui::Rect{0, 430, 320, 50}));

    // Shown first, cached later: it shows when the ad comes.
    BannerRig late(kBannerTopLeft);
    EXPECT_EQ(late.scripted->refreshInterval, BannerAd::kDefaultRefreshInterval);
    late.banner->showWithCallback(nullptr, nullptr, 0);
    EXPECT_EQ(late.scripted->shows, 0);
    late.scripted->fill();
    // The earlier show left its mark by putting the view on screen, so the arriving ad is shown
    // without a second call.
    EXPECT_EQ(late.scripted->shows, 1);
    EXPECT_EQ(late.scripted->relayouts, 1);
}

TEST(BannerWrapper, PauseSticksAcrossShowsButPauseForHideDoesNot) {
    BannerRig rig(kBannerTopCenter);
    // Sets the wrapper's own paused flag, which a show respects. Only resume() lifts it.
    rig.banner->pause();
    rig.banner->showWithCallback(nullptr, nullptr, 0);
    EXPECT_TRUE(rig.scripted->paused) << "paused by pause(): a show does not resume it";
    rig.banner->resume();
    EXPECT_FALSE(rig.scripted->paused);
    // Pauses the client but leaves the wrapper's flag alone, so isPaused() stays false and the
    // next show resumes by itself.
    rig.banner->pauseForHide();
    EXPECT_TRUE(rig.scripted->paused);
    EXPECT_FALSE(rig.banner->isPaused());
    rig.banner->showWithCallback(nullptr, nullptr, 0);
    EXPECT_FALSE(rig.scripted->paused);
    // Goes further than pauseForHide: the view leaves the layer as well.
    rig.banner->disable();
    EXPECT_TRUE(rig.scripted->paused);
    EXPECT_FALSE(rig.banner->getView()->isInLayer());
    // Destroying a shown banner takes its view off the layer.
    rig.banner->showWithCallback(nullptr, nullptr, 0);
    EXPECT_EQ(rig.layer.views().size(), 1u);
    rig.banner.reset();
    EXPECT_TRUE(rig.layer.views().empty());
}

TEST(BannerWrapper, TakeOverAndGiveBackArePosted) {
    BannerRig rig(kBannerTopCenter);
    std::vector<std::string> posted;
    // Both names write to one list, so the comparison below also fixes their order.
    for (const char* name : {kAdTakingFullScreenFocusNotification, kAdResigningFullScreenFocusNotification})
        rig.notifications.addObserver(name, [&posted](const fw::Notification& n) { posted.push_back(n.name); });
    // The banner was never shown: posting follows the client's calls alone and does not depend on
    // the view being in the layer.
    rig.scripted->delegate.bannerWillTakeOverFullScreen();
    rig.scripted->delegate.bannerWillGiveBackFullScreen();
    EXPECT_EQ(posted, (std::vector<std::string>{kAdTakingFullScreenFocusNotification,
                                                kAdResigningFullScreenFocusNotification}));
}

TEST(BannerLayout, LocationsForcedSizesAndAnchors) {
    using fw::ui::Rect;
    using fw::ui::Size;
    // A flexible margin takes up the slack when the parent changes size. A banner at the left edge
    // therefore leaves its right margin flexible, and a centred one leaves both sides flexible.
    constexpr unsigned L = kFlexibleLeftMargin, R = kFlexibleRightMargin, T = kFlexibleTopMargin,
                       B = kFlexibleBottomMargin;
    // The ad is narrower than the parent so that the columns differ: left at 0, centre at (320 -
    // 300) / 2 = 10, right at 320 - 300 = 20. The bottom row is at 480 - 50 = 430.
    const Size parent{320, 480}, ad{300, 50};
    struct Row {
        const char* name;
        int location;
        std::optional<engine::Vector2<float>> anchor;
        std::optional<Size> forced;
        BannerLayout expected;
    };
    // The layout before the call. Its odd origin of 5, 7 shows up in the result wherever the
    // location leaves the position alone.
    const BannerLayout start{{5, 7, 0, 0}, {}, 0};
    // The transform lists the scale, then the translation. Forced from 300 to 600 wide, the scale
    // is 2 and the translation 300, half the forced width; forced to 150, it is 0.5 and -75; an
    // unchanged side gives 1 and 0. With the anchor at 72, 440 the origin is 72 - 300 = -228 and
    // 440 - 50 = 390. In the last row the location's frame replaces the forced one, but the
    // transform stays.
    const std::vector<Row> rows = {
        {"0 top left", 0, {}, {}, {{0, 0, 300, 50}, {}, R | B}},
        {"1 top centre", 1, {}, {}, {{10, 0, 300, 50}, {}, L | R | B}},
        {"2 top right", 2, {}, {}, {{20, 0, 300, 50}, {}, L | B}},
        {"3 bottom left", 3, {}, {}, {{0, 430, 300, 50}, {}, R | T}},
        {"4 bottom centre", 4, {}, {}, {{10, 430, 300, 50}, {}, L | R | T}},
        {"5 bottom right", 5, {}, {}, {{20, 430, 300, 50}, {}, L | T}},
        {"6 custom: left where it was", 6, {}, {}, start},
        {"other: the origin, no margins", 9, {}, {}, {{0, 0, 300, 50}, {}, 0}},
        {"twice the ad: scale 2, half the forced size on",
         6,
         {},
         Size{600, 100},
         {{5, 7, 600, 100}, {2, 2, 300, 50}, 0}},
        {"half the ad: the translation is negative",
         6,
         {},
         Size{150, 25},
         {{5, 7, 150, 25}, {0.5f, 0.5f, -75, -12.5f}, 0}},
        {"only one side scaled", 6, {}, Size{300, 100}, {{5, 7, 300, 100}, {1, 2, 0, 50}, 0}},
        {"an anchor moves the centre and drops the translation",
         6,
         engine::Vector2<float>{72, 440},
         Size{600, 100},
         {{-228, 390, 600, 100}, {2, 2, 0, 0}, 0}},
        {"a forced size that is not positive is none", 4, {}, Size{0, 50}, {{10, 430, 300, 50}, {}, L | R | T}},
        {"a forced size that is not finite is none", 6, {}, Size{std::numeric_limits<float>::quiet_NaN(), 50}, start},
        {"an anchor that is not finite is none",
         6,
         engine::Vector2<float>{std::numeric_limits<float>::infinity(), 0},
         Size{600, 100},
         {{5, 7, 600, 100}, {2, 2, 300, 50}, 0}},
        {"a forced size, then the location's frame",
         1,
         {},
         Size{600, 100},
         {{10, 0, 300, 50}, {2, 2, 300, 50}, L | R | B}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The last argument is left out, which means that the banner is in a parent; the final
        // check passes false instead.
        const BannerLayout got = layoutBanner(parent, ad, row.location, row.anchor, row.forced, start);
        // Exact equality is fine here: the expected values are whole numbers or binary fractions
        // such as 0.5 and -12.5, which a float holds without rounding.
        EXPECT_EQ(got.frame, row.expected.frame);
        EXPECT_EQ(got.transform, row.expected.transform);
        EXPECT_EQ(got.autoresizing, row.expected.autoresizing);
    }
    // The case the shell relies on: 320 x 50 at the bottom centre of 320 x 480.
    const BannerLayout menu = layoutBanner({320, 480}, {320, 50}, 4, {}, {}, {});
    EXPECT_EQ(menu.frame, (Rect{0, 430, 320, 50}));
    EXPECT_EQ(menu.autoresizing, L | R | T);
    // Not in a parent: only the forced size applies.
    EXPECT_EQ(layoutBanner(parent, ad, 4, {}, {}, start, false).frame, start.frame);
}

}  // namespace
