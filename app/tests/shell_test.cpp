// The application shell in process: the launch sequence and the start-up's
// continuation, the game view controller, frame statistics, the lifecycle
// handlers, the Game Center sign-in and the ad set-up.

#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <lua.hpp>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/frame_statistics.h"
#include "app/game_view_controller.h"
#include "app/launch_screen.h"
#include "app/startup.h"
#include "app/tests/shell_fixture.h"
#include "engine/audio/audio.h"
#include "engine/files/dedaro.h"
#include "engine/files/files.h"
#include "engine/foundation/analytics.h"
#include "engine/foundation/clock.h"
#include "engine/foundation/device_info.h"
#include "engine/foundation/random.h"
#include "engine/foundation/testing/log_capture.h"
#include "engine/lua/lua_state.h"
#include "engine/opengl/gl_api.h"
#include "engine/scene/actor.h"
#include "engine/scene/engine.h"
#include "engine/scene/game.h"
#include "engine/scene/touch_mapper.h"
#include "engine/storage/file_io.h"
#include "game/game_user_data_backend.h"
#include "game/kirvolt_engine.h"
#include "game/user_data.h"
#include "platform/device/launch_options.h"
#include "platform/os/directories.h"

namespace {

using namespace shell_test;
using game_test::SystemLogCapture;

// The connection kind the device reports; tests change it.
std::string g_connection = "lan";

// The getter reads g_connection each time it is queried, not when it is registered, so a test may
// change the string before or after this call and the device reports the current value.
void reportConnection() {
    engine::DeviceInfo::instance().setStringGetter("net.connection_type", [] { return g_connection; });
}

// Service settings with every entry the start-up reads.
const char kSettings[] = R"({
  "advertisement": [
    { "name": "ad_mediation", "iphone": "PUB", "values": [
        { "name": "news", "iphone": "NEWS" },
        { "name": "startup_interstitial", "iphone": "SZ" },
        { "name": "gameplay_interstitial", "iphone": "GZ" },
        { "name": "main_menu", "iphone": "MZ" } ] },
    { "name": "push_client", "iphone": "", "values": [
        { "name": "dev_key", "iphone": "DK" }, { "name": "dev_secret", "iphone": "DS" },
        { "name": "prod_key", "iphone": "PK" }, { "name": "prod_secret", "iphone": "PS" } ] } ],
  "analytics": [ { "name": "analytics_client", "iphone": "KEY" } ],
  "crashreporter": [ { "name": "crash_reporter", "iphone": "", "values": [
      { "name": "betaID", "iphone": "B1" }, { "name": "liveID", "iphone": "L1" } ] } ],
  "leaderboards": [ { "name": "standard", "iphone": "", "values": [
      { "name": "classic", "iphone": "lb.classic" }, { "name": "plenor", "iphone": "lb.plenor" } ] } ],
  "products": [ { "name": "standard", "iphone": "", "values": [
      { "name": "shields", "iphone": "com.x.shields" }, { "name": "ad_buyout", "iphone": "com.x.buyout" } ] } ],
  "social": [ { "name": "facebook", "iphone": "FB" },
              { "name": "twitter", "iphone": "TW", "values": [ { "name": "consumer_secret", "iphone": "TWS" } ] } ]
})";

// Matches a whole trace entry, not a part of one: looking for "make push(" would fail where "make
// push(,,,,production)" was recorded, so tests that know only a prefix search the entries
// themselves.
bool contains(const Trace& trace, const std::string& entry) {
    return std::find(trace.begin(), trace.end(), entry) != trace.end();
}

using LaunchSequence = ShellTest;

// The settings and the Game Center flag go in before launch(), because the sequence reads them as
// it runs. The whole vector is compared, so an added, missing, repeated or moved step fails, not
// only a wrong argument.
TEST_F(LaunchSequence, TheHooksRunInOrderWithTheStartUpsStepsInside) {
    useSettings(kSettings);
    factory.gameCenter = true;
    launch();
    // "Pre", "Mid" and "Post" mark the hooks; the entries between them place each step. Crash
    // reporting and analytics come before the window exists, and the add-ons are made once it is
    // visible. Arguments such as B1,L1 or DK,DS,PK,PS are the values of kSettings, so a key read
    // under the wrong name shows up here as a changed or empty argument.
    const Trace expected{
        "Pre",
        "make crash_report(B1,L1)",
        "make analytics(KEY)",
        "startSession",
        "event SESSION_START()",
        "window",
        "Mid",
        "visible",
        "register",
        "make ad_buyout(com.x.buyout)",
        "make ad_network(PUB,stack,game)",
        "banner PUB NEWS at 72,440 size 84x70 refresh 60 location 6 none",
        "interstitial startup_interstitial zone-iphone-startup none",
        "background interstitial startup_interstitial background",
        "interstitial gameplay_interstitial zone-iphone-gameplay interval 1.000000+global 30.000000",
        "banner main_menu MZ refresh -1 location 4 none",
        "currency types shields",
        "currency delegate",
        "make purchase([com.x.shields,com.x.buyout],game)",
        "make gl_view_force_render()",
        "make social(FB)",
        "make tweet(game,TW,TWS)",
        "make game_center_auth()",
        "make game_center(game,[lb.classic,lb.plenor])",
        "make push(DK,DS,PK,PS,production)",
        "Post",
    };
    EXPECT_EQ(trace, expected);
    // The launch screen shows; the engine waits for the continuation.
    EXPECT_EQ(controller->screens().top(), controller->launchScreen());
    EXPECT_FALSE(controller->engineStarted());
    // The provider hears the engine's events with their parameters.
    trace.clear();
    analytics::Event event("STARTED_GAME_classic");
    event.add("mode", "classic");
    event.send();
    // The trace was cleared after the launch, so equality also proves that the event reaches the
    // provider once and that nothing else is recorded with it.
    EXPECT_EQ(trace, Trace{"event STARTED_GAME_classic(mode=classic;)"});
}

// Both conditions are set in one launch: the factory reports no Game Center and the device reports
// system version 3. Sign-in depends on the first and push on the second.
TEST_F(LaunchSequence, WithoutGameCenterOrBeforeSystemFourTheirAddonsAreNotMade) {
    useSettings(kSettings);
    factory.gameCenter = false;
    device.major = 3;
    launch();
    // "make push(" is left open on purpose: it matches the push add-on whatever keys it was given,
    // while the sign-in entry has no arguments and can be spelled out.
    for (const char* kind : {"make game_center_auth()", "make push("})
        for (const std::string& e : trace) EXPECT_EQ(e.find(kind), std::string::npos) << e;
    // With no sign-in add-on there must be no listener for its log-in notification either; a count
    // above zero would mean the start-up subscribed without checking that the add-on exists.
    EXPECT_EQ(notifications.observerCount(fw::gc::AuthAddon::kLogInNotification), 0u);
}

// The text is the same kSettings that yields full values in the launch order test. Only the way it
// is placed in the bundle differs, so the empty results come from the file being refused, not from
// its content.
TEST_F(LaunchSequence, TamperedSettingsLeaveEveryQueryEmptyAndSessionStartGoesToTheEngineLog) {
    useBundleWith("thirdparty.json", std::string(kSettings));
    SystemLogCapture log;
    engine::testing::LogCapture engineLog;
    launch();
    // Crash reporting, purchases, social and push are still made, with empty arguments;
    // "production" stays because it does not come from the settings. The ad network and analytics
    // are skipped altogether, which the loop below checks.
    EXPECT_TRUE(contains(trace, "make crash_report(,)"));
    EXPECT_TRUE(contains(trace, "make purchase([],game)"));
    EXPECT_TRUE(contains(trace, "make social()"));
    EXPECT_TRUE(contains(trace, "make push(,,,,production)"));
    for (const std::string& e : trace) {
        EXPECT_EQ(e.find("ad_network"), std::string::npos) << e;
        EXPECT_EQ(e.find("analytics"), std::string::npos) << e;
    }
    // Without an analytics service the events are the engine log's, which release builds leave out.
    EXPECT_TRUE(engineLog.contains("Analytics: SESSION_START()")) << engineLog.joined();
    EXPECT_FALSE(log.contains("Analytics: ")) << log.joined();
}

// On a phone the switch lies just above 480: 480 gives Default.png, while 481 already gives the
// 568h image. A tablet gets Default.png at every height listed, including 480, so the tablet flag
// has to be tested before the height.
TEST_F(LaunchSequence, TheLaunchImageFollowsTheDevice) {
    const struct {
        bool tablet;
        int height;
        const char* image;
    } rows[] = {
        {false, 568, "Default-568h.png"}, {false, 480, "Default.png"}, {false, 481, "Default-568h.png"},
        {true, 1024, "Default.png"},      {true, 480, "Default.png"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(app::launchImageName(row.tablet, row.height), row.image) << row.tablet << " " << row.height;
}

TEST_F(LaunchSequence, ContinuationRunsAfterOneSecondOrAtOnceWhenAdsAreDisabled) {
    launch();
    // The two steps of 0.999 and 0.001 seconds bracket the delay: a continuation that came early
    // fails the first check, and one that came late fails the second.
    advance(0.999);
    EXPECT_FALSE(controller->engineStarted());
    advance(0.001);
    EXPECT_TRUE(controller->engineStarted());
    EXPECT_TRUE(controller->rootViewControllerInstalled());
    EXPECT_EQ(controller->screens().top(), controller->gameViewController());
    lifecycle->terminate();

    // The first controller has been terminated by now and is destroyed before the second is built.
    // With the lifecycle object gone too, the rest of the test calls the application handlers on
    // the controller directly.
    controller.reset();
    lifecycle.reset();
    controller = std::make_unique<TracedController>(*runtime, factory, view(), trace);
    // This must be set before the launch handler runs, since that is where the continuation gets
    // its delay.
    controller->adsDisabled = true;
    controller->applicationDidFinishLaunching(platform::launchOptions());
    // The clock is not advanced here, so only a timer that is due at once can run. A continuation
    // still waiting its one second would leave the engine unstarted.
    loop.runDueTimers();
    EXPECT_TRUE(controller->engineStarted());
    controller->applicationWillTerminate();
}

TEST_F(LaunchSequence, TheVariantTableFollowsTheDisplay) {
    using Tags = std::vector<std::string>;
    const Tags phone{"engine_sd", "classic_regular", "plenor_regular"};
    const Tags tablet{"engine_hd", "classic_hd", "plenor_hd"};
    // The widescreen tag depends on height divided by width on a phone at scale 2. 568/320 and
    // 1136/640 are both 1.775 and get it, 800/500 is exactly 1.6 and still gets it, while 480/320
    // = 1.5 and 178/100 = 1.78 do not. A width of 0 must give plain "retina" and not a division
    // result. Scale 1 gives "iphone" even at 320x568, and a tablet gives "ipad" whatever its scale
    // or shape.
    const struct {
        bool tablet;
        float scale;
        int width, height;
        Tags tags;
    } rows[] = {
        {false, 2, 320, 568, {"retina", "widescreen_high"}},
        {false, 2, 320, 480, {"retina"}},
        {false, 2, 640, 1136, {"retina", "widescreen_high"}},
        {false, 2, 500, 800, {"retina", "widescreen_high"}},  // exactly 1.6
        {false, 2, 100, 178, {"retina"}},                     // 1.78
        {false, 1, 320, 568, {"iphone"}},
        {false, 2, 0, 480, {"retina"}},
        {true, 1, 768, 1024, {"ipad"}},
        {true, 2, 320, 568, {"ipad"}},
    };
    for (const auto& row : rows) {
        const app::AssetVariant v = app::assetVariant(row.tablet, row.scale, row.width, row.height);
        EXPECT_EQ(v.tags, row.tags) << row.width << "x" << row.height << "@" << row.scale;
        // The databases follow the tablet flag alone; scale and proportions affect only the tags.
        EXPECT_EQ(v.databases, row.tablet ? tablet : phone);
    }
}

TEST_F(LaunchSequence, AnUnknownLanguageMountsWithEnglish) {
    // A copy of the current options is changed and put back before start(), so the language is the
    // only launch option that differs from the fixture's.
    platform::LaunchOptions options = platform::launchOptions();
    options.language = "xx";
    platform::setLaunchOptions(options);
    start();
    EXPECT_EQ(engine::Dedaro::get().getMainLanguage(), engine::Dedaro::English);
    EXPECT_EQ(engine::Dedaro::get().getFallbackLanguage(), engine::Dedaro::English);
}

TEST_F(LaunchSequence, ATamperedManifestStillReachesCreatedWithoutSchemesDigestsOrScripts) {
    useBundleWith("manifest.json", "{\"schemes\": []}");
    start();
    // This stops the test if the continuation did not run, since the checks below would otherwise
    // look at an engine that was never started.
    ASSERT_TRUE(controller->engineStarted());
    engine::Engine& engine = kt::KirvoltEngine::get();
    EXPECT_NE(engine.getRoot(), nullptr) << "created did not run";
    // The refused manifest leaves the "lua" scheme unregistered and the digests null. The start-up
    // must get through with both missing, and the empty Lua table then serves as the sign that no
    // script was executed.
    EXPECT_EQ(engine::Files::instance().getSchemes().count("lua"), 0u);
    EXPECT_EQ(engine::Files::instance().getDigests(), nullptr);
    EXPECT_TRUE(engine.getLuaTable().empty()) << "a script ran";
}

TEST_F(LaunchSequence, TheSameWallClockGivesTheSameFirstRandomDraw) {
    start();
    // The clock's calendar at the continuation, in whole seconds.
    engine::random expected(static_cast<uint32_t>(fw::VirtualShellClock::kDefaultWallStart + 1.0));
    EXPECT_EQ(engine::sharedRandom.draw(), expected.draw());
}

TEST_F(LaunchSequence, TheStartUpInterstitialTable) {
    // The timeout is a budget less the time already spent. The rows imply 8 seconds for "lan" at
    // performance 7 (8 - 0.5 = 7.5) and 6 seconds both for "wwan" at 10 (6 - 0.5 = 5.5) and for
    // "lan" at 50 (6 - 7 = -1). The result is not clamped, so it can be negative while show stays
    // true. Three launches are too few and four are enough; no connection or no ad means no
    // interstitial.
    const struct {
        bool ad;
        int launches;
        const char* connection;
        int performance;
        double spent;
        bool show;
        float timeout;
    } rows[] = {
        {true, 3, "lan", 7, 0.5, false, 0},  {true, 4, "lan", 7, 0.5, true, 7.5}, {true, 4, "wwan", 10, 0.5, true, 5.5},
        {true, 4, "none", 7, 0.5, false, 0}, {false, 9, "lan", 7, 0.5, false, 0}, {true, 4, "lan", 50, 7.0, true, -1.0},
    };
    for (const auto& row : rows) {
        const app::StartupInterstitial s =
            app::startupInterstitial(row.ad, row.launches, row.connection, row.performance, row.spent);
        EXPECT_EQ(s.show, row.show) << row.launches << " " << row.connection << " " << row.performance;
        // The timeout has a meaning only when the interstitial is to be shown, so the zeros in the
        // other rows are placeholders and go unchecked.
        if (row.show) {
            EXPECT_FLOAT_EQ(s.timeout, row.timeout);
        }
    }
}

TEST_F(LaunchSequence, TheInterstitialsCallbackInstallsTheGameOnceAndTheSignInFollowsHalfASecondLater) {
    useSettings(kSettings);
    factory.gameCenter = true;
    // The stored count is 3, which the table above treats as too few. That the interstitial is
    // asked for all the same shows that the current launch is counted before the decision, making
    // it 4.
    defaults->setInteger(fw::ApplicationController::kLaunchCountKey, 3);
    g_connection = "lan";
    reportConnection();
    start();
    ASSERT_TRUE(factory.adAddon);
    ASSERT_TRUE(factory.adAddon->interstitialCallback) << "no start-up interstitial was asked for";
    EXPECT_TRUE(contains(trace, "show startup_interstitial"));
    // The timeout is checked as a range because the time spent in the start-up is taken off: the
    // bounds fit the 8 second budget less anything under one second.
    EXPECT_LE(factory.adAddon->interstitialTimeout, 8.0f);
    EXPECT_GT(factory.adAddon->interstitialTimeout, 7.0f);
    // Working on a copy keeps the callable valid for the later calls, whatever happens to the
    // add-on's own member once the game is installed.
    auto callback = factory.adAddon->interstitialCallback;
    // Neither the notice before showing nor the hidden event may install the game. Only the event
    // that gives the screen back does, so the root view controller does not change while the ad
    // still owns the display.
    callback(fw::ads::kInterstitialAboutToShow, "");
    callback(fw::ads::kInterstitialHidden, "");
    EXPECT_FALSE(controller->rootViewControllerInstalled());
    callback(fw::ads::kInterstitialWillGiveBackScreen, "");
    EXPECT_TRUE(controller->rootViewControllerInstalled());
    // Counted after the install, so the sign-in timer is already included. The failure event that
    // follows is a second ending for the same interstitial; it must leave the count as it is and
    // produce one log line.
    const size_t timers = loop.pendingTimers();
    SystemLogCapture log;
    callback(fw::ads::kInterstitialFailed, "");
    EXPECT_EQ(loop.pendingTimers(), timers) << "a second sign-in timer";
    EXPECT_EQ(log.count("a second install is ignored"), 1u) << log.joined();
    // The clock has not moved since the install, so 0.49 and then 0.01 seconds bracket the
    // half-second delay of the sign-in.
    advance(0.49);
    EXPECT_FALSE(contains(trace, "authenticate"));
    advance(0.01);
    EXPECT_TRUE(contains(trace, "authenticate"));
}

TEST_F(LaunchSequence, WithoutAViewTheScreenSizeIsZero) {
    // The view is allocated once and never deleted. The controller belongs to the fixture and
    // outlives this function's locals, so an ordinary local view would be gone while the
    // controller still existed.
    static platform::GLView& closed = *new platform::GLView;
    controller = std::make_unique<TracedController>(*runtime, factory, closed, trace);
    controller->applicationDidFinishLaunching(platform::launchOptions());
    advance(1.0);
    ASSERT_TRUE(controller->engineStarted());
    EXPECT_EQ(kt::KirvoltEngine::get().getScreenSize(), (engine::Vector2<int>{0, 0}));
    // This controller was launched by hand and not through launch() or start(), so the test also
    // ends it by hand.
    controller->applicationWillTerminate();
}

using GameViewController = ShellTest;

TEST_F(GameViewController, TheAnimationLockHandsOutKeysAndRefusesStaleOnes) {
    engine::Engine& engine = kt::KirvoltEngine::get();
    app::GameViewController game(view(), engine);
    // 77 is a marker: a refused lock must leave the caller's variable alone, so that a holder who
    // ignores the result does not end up with a key that looks valid.
    unsigned first = 0, second = 0, untouched = 77;
    EXPECT_TRUE(game.lockAnimationStateWithReturnLockKey(first));
    EXPECT_FALSE(game.lockAnimationStateWithReturnLockKey(untouched));
    EXPECT_EQ(untouched, 77u);
    // Locked, the frame driver does not move.
    game.startAnimating();
    EXPECT_FALSE(view().isAnimationStarted());
    EXPECT_TRUE(game.unlockAnimationStateWithLockKey(first));
    EXPECT_FALSE(game.unlockAnimationStateWithLockKey(first));
    ASSERT_TRUE(game.lockAnimationStateWithReturnLockKey(second));
    // A refused attempt uses up no key: one lock failed in between, yet the second key is still
    // first + 1. Since every granted lock gets a new number, the old key can no longer open it.
    EXPECT_EQ(second, first + 1);
    EXPECT_FALSE(game.unlockAnimationStateWithLockKey(first)) << "a stale key released a later lock";
    EXPECT_TRUE(game.isAnimationStateLocked());
    EXPECT_TRUE(game.unlockAnimationStateWithLockKey(second));
}

TEST_F(GameViewController, SuspendUnderAnotherHoldersLockLeavesTheLockWithIt) {
    start();
    app::GameViewController& game = *controller->gameViewController();
    unsigned purchase = 0;
    // This is the state during a purchase: the frames are stopped and the lock is held by someone
    // other than the controller. suspend() cannot take the lock then, but must still suspend the
    // engine, and resume() must not release a lock it did not take.
    game.stopAnimating();
    ASSERT_TRUE(game.lockAnimationStateWithReturnLockKey(purchase));
    game.suspend();
    EXPECT_TRUE(kt::KirvoltEngine::get().isSuspended());
    game.resume();
    EXPECT_FALSE(kt::KirvoltEngine::get().isSuspended());
    EXPECT_TRUE(game.isAnimationStateLocked()) << "resume released the purchase's lock";
    // activate() is a request to run the frames again, and the held lock has to win over it. That
    // the purchase's key still unlocks afterwards proves the lock was never released and taken
    // anew in between.
    game.activate();
    EXPECT_FALSE(view().isAnimationStarted());
    EXPECT_TRUE(game.unlockAnimationStateWithLockKey(purchase));
}

TEST_F(GameViewController, ActivateUnderAnotherScreenLeavesTheFramesStopped) {
    start();
    app::GameViewController& game = *controller->gameViewController();
    game.deactivate();
    // The covering screen is a local object, so it has to be popped before the test returns. The
    // second activate() then shows that the game's place at the top of the stack is what decides
    // whether frames start.
    fw::Screen cover;
    controller->screens().push(cover);
    game.activate();
    EXPECT_FALSE(view().isAnimationStarted());
    controller->screens().pop();
    game.activate();
    EXPECT_TRUE(view().isAnimationStarted());
}

TEST_F(GameViewController, TheFrameCounterShowsTheMeanRate) {
    app::GameViewController game(view(), kt::KirvoltEngine::get());
    EXPECT_EQ(game.updateFPS(), "0");
    game.setShowFPS(true);
    // Forty frames are enough to fill the list of frame times, which must stop growing at its
    // capacity. Each lasts 0.02 seconds, so the mean rate is 1 / 0.02 = 50, printed with two
    // decimals; before any frame the answer is "0".
    for (int i = 0; i < 40; ++i) {
        game.glViewPreDraw(view());
        clock.advance(0.02);
        game.glViewPostDraw(view());
    }
    EXPECT_EQ(game.frameTimes().size(), app::GameViewController::kFrameTimesCapacity);
    EXPECT_EQ(game.updateFPS(), "50.00");
}

TEST_F(GameViewController, EachDrawnFrameRunsOneUpdateAndOneIdleStepAndNoneWhileStopped) {
    start();
    engine::Engine& engine = kt::KirvoltEngine::get();
    int updates = 0, idles = 0;
    // The address of each counter serves as the callback's owner key, which is what
    // removeCallbacks() is given at the end. Phase 0 counts updates and IdlePhase counts idle
    // steps.
    engine.addFrameCallback(
        0, &updates, [&](engine::Engine&, float) { ++updates; }, 0);
    engine.addFrameCallback(
        engine::Engine::IdlePhase, &idles, [&](engine::Engine&, float) { ++idles; }, 0);
    for (int i = 0; i < 3; ++i) {
        clock.advance(1.0 / 60);
        EXPECT_TRUE(view().drawViewIfAnimating());
    }
    EXPECT_EQ(updates, 3);
    EXPECT_EQ(idles, 3);
    controller->gameViewController()->deactivate();
    bool fired = false;
    // Ten passes of 1/60 second add up to about 0.167 seconds, past the timer's 0.1. It must fire
    // although no frame is drawn, because timers run from the loop and not from the frame driver.
    loop.after(0.1, [&] { fired = true; });
    for (int i = 0; i < 10; ++i) {
        clock.advance(1.0 / 60);
        EXPECT_FALSE(view().drawViewIfAnimating());
        loop.runDueTimers();
    }
    EXPECT_EQ(updates, 3);
    EXPECT_EQ(idles, 3);
    EXPECT_TRUE(fired) << "timers stopped with the frames";
    // The callbacks capture these locals by reference, so they must be gone before the function
    // returns; a later frame would otherwise write to dead stack memory.
    engine.removeCallbacks(&updates);
    engine.removeCallbacks(&idles);
}

// What the presenter shows under its own frames once the game's frames stop: the
// scene drawn again as the last frame left it, with no step run.
TEST_F(GameViewController, TheLastFrameDrawnAgainIsTheSamePictureWithNoStep) {
    start();
    engine::Engine& engine = kt::KirvoltEngine::get();
    app::GameViewController& game = *controller->gameViewController();
    for (int i = 0; i < 3; ++i) {
        clock.advance(1.0 / 60);
        ASSERT_TRUE(view().drawViewIfAnimating());
    }
    std::vector<uint8_t> shown, again;
    // The picture is read while the frames still run, as the reference for the redraw. The update
    // callback is added only after deactivate(), so any count it gathers comes from the redraw
    // itself.
    ASSERT_TRUE(view().readPixels(shown));
    game.deactivate();
    int updates = 0;
    engine.addFrameCallback(
        0, &updates, [&](engine::Engine&, float) { ++updates; }, 0);
    const uint32_t frames = engine.getFrameCount();
    view().renderer()->prepareRenderBuffer();
    // Clearing to opaque black first keeps the old picture from passing for a new one: if
    // redrawLastFrame() drew nothing, the comparison would find black instead of the scene.
    ENGINE_GL(glClearColor, 0.0f, 0.0f, 0.0f, 1.0f);
    ENGINE_GL(glClear, GL_COLOR_BUFFER_BIT);
    ASSERT_TRUE(game.implementsRedrawLastFrame());
    ASSERT_TRUE(game.redrawLastFrame(view()));
    ASSERT_TRUE(view().readPixels(again));
    ASSERT_EQ(again.size(), shown.size());
    size_t differing = 0;
    // Pixels are four bytes each and only the first three are compared, so a difference in alpha
    // alone does not count. The comparison adds 0 or 1 per pixel.
    for (size_t i = 0; i < shown.size(); i += 4) differing += std::memcmp(&shown[i], &again[i], 3) != 0;
    EXPECT_EQ(differing, 0u) << "of " << shown.size() / 4 << " pixels";
    EXPECT_EQ(updates, 0);
    EXPECT_EQ(engine.getFrameCount(), frames);
    // A suspended engine has no renderer: nothing to draw.
    game.suspend();
    EXPECT_FALSE(game.redrawLastFrame(view()));
    game.resume();
    engine.removeCallbacks(&updates);
}

TEST_F(GameViewController, OneTouchAtATime) {
    start();
    engine::Engine& engine = kt::KirvoltEngine::get();
    // The start-up may have queued input events of its own, so the check is relative: three
    // touches begin, but only the first is followed and adds an event.
    const size_t before = engine.getPendingInputEvents().size();
    view().touchBegan(1, 10, 10);
    view().touchBegan(2, 20, 20);
    view().touchBegan(3, 30, 30);
    EXPECT_EQ(engine.getPendingInputEvents().size(), before + 1);
    EXPECT_EQ(controller->gameViewController()->touchMapper()->followedTouches(), 1u);
    // While the frames are stopped, user interaction is off: no new touch.
    view().touchEnded(1, 10, 10, 1);
    // Touch 1 was ended first, so no touch is followed at this point. A count of zero after touch
    // 4 therefore means that it was refused, not that it was turned away because another finger
    // was down.
    controller->gameViewController()->deactivate();
    view().touchBegan(4, 40, 40);
    EXPECT_EQ(controller->gameViewController()->touchMapper()->followedTouches(), 0u);
}

TEST_F(GameViewController, TheDebugVariablesProviderLeavesWithTheController) {
    engine::Engine& engine = kt::KirvoltEngine::get();
    {
        app::GameViewController game(view(), engine);
        const auto& providers = engine.getDebugVarsProviders();
        // Exactly one entry is expected: the constructor registers the provider itself, and a
        // double registration would fail here as well as a missing one.
        ASSERT_EQ(std::count(providers.begin(), providers.end(), &game.debugVarsProvider()), 1);
        EXPECT_EQ(game.debugVarsProvider().sortKey, 99);
        EXPECT_EQ(game.debugVarsProvider().engine, &engine);
        struct Presenter : app::DebugVarsPresenter {
            void present(app::GameViewController&) override { ++shown; }
            void dismiss(app::GameViewController&) override { --shown; }
            int shown = 0;
        } presenter;
        // With no presenter set, the trigger must do nothing. It is not remembered either: once
        // the presenter is in place, one more trigger brings the count to 1, not 2.
        game.triggerDebugVarsView();
        game.setDebugVarsPresenter(&presenter);
        game.triggerDebugVarsView();
        EXPECT_EQ(presenter.shown, 1);
        game.closeDebugVarsView();
        EXPECT_EQ(presenter.shown, 0);
    }
    // The inner block has destroyed the controller. An entry left in the engine's list would point
    // to a provider that no longer exists.
    EXPECT_TRUE(engine.getDebugVarsProviders().empty());
}

using FrameStatistics = ShellTest;

// A file that cannot be opened gives an empty list and no error, so the number of lines should be
// checked before any of them is indexed. A final newline adds no empty entry.
std::vector<std::string> linesOf(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST_F(FrameStatistics, SavesNumberTheFilesAndLeaveOutTheNewestRecord) {
    app::GLView2Statistics stats(kt::KirvoltEngine::get());
    // Not recording: nothing is kept, and a save writes nothing.
    stats.glViewPreDraw(view());
    EXPECT_TRUE(stats.frames().empty());
    EXPECT_EQ(stats.saveCSV("stats_%d.csv"), "");
    stats.start();
    // A post-draw with nothing before it records nothing.
    stats.glViewPostDraw(view());
    EXPECT_TRUE(stats.frames().empty());
    // A quarter of a second is exact in binary floating point, so the times print as 0.25 and 0.5
    // and can be compared as text.
    auto frame = [&] {
        stats.glViewPreDraw(view());
        clock.advance(0.25);
        stats.glViewPostDraw(view());
    };
    frame();
    const std::string one = stats.saveCSV("stats_%d.csv");
    EXPECT_EQ(one, home.documents() + "/stats_1.csv");
    // One header and one row. The newest record is normally left out of a save, but a lone record
    // is kept; with three records below, the third is dropped and the file has 1 + 2 = 3 lines.
    EXPECT_EQ(linesOf(one).size(), 2u) << "a single record is written";
    frame();
    frame();
    const std::string two = stats.saveCSV("stats_%d.csv");
    EXPECT_EQ(two, home.documents() + "/stats_2.csv");
    const auto lines = linesOf(two);
    ASSERT_EQ(lines.size(), 3u) << "three records write two rows";
    EXPECT_EQ(lines[0],
              "Frame Number, Start, End, Duration, Stats Cost , Lua Mem (kb), Resource Mem (kb), Scene Actors, "
              "Window Actors");
    // rfind with position 0 asks whether the line starts with the text. Only the first five
    // columns are fixed: number, start, end, duration and a cost of 0, as the test's clock stands
    // still while statistics are gathered. The memory and actor columns vary. The first record
    // starts at 0, and the second starts at 0.25, where the first ended.
    EXPECT_EQ(lines[1].rfind("0, 0, 0.25, 0.25, 0, ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("1, 0.25, 0.5, 0.25, 0, ", 0), 0u) << lines[2];
    EXPECT_EQ(stats.frames().size(), 3u) << "saving keeps the records";

    // Turning the two memory sources off removes their columns from the header and from rows
    // recorded earlier, since the choice is applied when saving. The last column is then still the
    // window actors, 0 in every row.
    stats.setGatherLuaMemory(false);
    stats.setGatherTextureMemory(false);
    const auto actorsOnly = linesOf(stats.saveCSV("stats_%d.csv"));
    EXPECT_EQ(actorsOnly[0], "Frame Number, Start, End, Duration, Stats Cost , Scene Actors, Window Actors");
    for (size_t i = 1; i < actorsOnly.size(); ++i)
        EXPECT_EQ(actorsOnly[i].substr(actorsOnly[i].size() - 3), ", 0") << actorsOnly[i];
}

TEST_F(FrameStatistics, ActorsUnderADestroyedActorAreNotCountedAndLuaMemoryIsTheStatesOwn) {
    start();
    engine::Engine& engine = kt::KirvoltEngine::get();
    app::GLView2Statistics stats(engine);
    stats.start();
    // Records one frame of no duration and returns a copy of it, so a result stays as it was when
    // later calls add more records.
    auto record = [&] {
        stats.glViewPreDraw(view());
        stats.glViewPostDraw(view());
        return stats.frames().back();
    };
    // The started scene already has actors, so the counts are taken relative to this. Parent and
    // two children add 3; destroying only the parent must take all three out of the count, though
    // destroy() was never called on the children.
    const int32_t before = record().sceneActors;
    engine::ActorBase* parent = engine::ActorBase::spawn(engine.getRoot(), new engine::ActorBase);
    engine::ActorBase::spawn(parent, new engine::ActorBase);
    engine::ActorBase::spawn(parent, new engine::ActorBase);
    EXPECT_EQ(record().sceneActors, before + 3);
    parent->destroy();
    EXPECT_EQ(record().sceneActors, before);
    lua_State* L = engine::lua::LuaState::instance().state;
    ASSERT_NE(L, nullptr);
    const app::glview2::FrameData frame = record();
    // Lua reports its memory in two parts, whole kilobytes and the bytes left over, so 200 and 37
    // make 200 * 1024 + 37 = 204837 bytes. The equality is exact and needs a Lua state that
    // allocates nothing between the recorded frame and this line.
    EXPECT_EQ(frame.luaMemory, lua_gc(L, LUA_GCCOUNT, 0) * 1024 + lua_gc(L, LUA_GCCOUNTB, 0));
    EXPECT_GT(frame.luaMemory, 0);
}

// A save hook that returns an error number makes the save fail at that point, and 0 lets it go on.
// Only the Opened point is refused, with the error a directory without write permission gives.
int denyWrites(engine::storage::testing::SavePoint point) {
    return point == engine::storage::testing::SavePoint::Opened ? EACCES : 0;
}

// Read-only as the file layer reports it (a test running as root would write
// into a directory without write bits).
TEST_F(FrameStatistics, AReadOnlyDocumentsDirectoryGivesOneLogLineAndNoFile) {
    app::GLView2Statistics stats(kt::KirvoltEngine::get());
    stats.start();
    stats.glViewPreDraw(view());
    stats.glViewPostDraw(view());
    // The directory is made before the hook is set, so a missing directory cannot be the cause of
    // the failure, and is_empty() below has a path to look at; it throws when the path does not
    // exist.
    std::filesystem::create_directories(home.documents());
    engine::storage::testing::setSaveHook(&denyWrites);
    SystemLogCapture log;
    EXPECT_EQ(stats.saveCSV("stats_%d.csv"), "");
    // The hook is global to the file layer and is taken out right after the save, or writes in
    // later tests would be refused too. The check before it is an EXPECT, which does not leave the
    // function on failure, so this line is still reached.
    engine::storage::testing::setSaveHook(nullptr);
    EXPECT_EQ(log.count("could not be written"), 1u) << log.joined();
    // An empty directory also rules out a partial or temporary file left behind by the refused
    // save.
    EXPECT_TRUE(std::filesystem::is_empty(home.documents()));
}

}  // namespace
