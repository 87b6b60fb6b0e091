// The application's lifecycle in process: window events and recorded lines
// through the same handlers, covering screens, the Game Center sign-in, and the
// ad placements.

#include <SDL.h>
#include <gtest/gtest.h>
#include <lua.hpp>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "app/bridge/game_bridge_controller.h"
#include "app/frame_statistics.h"
#include "app/game_view_controller.h"
#include "app/tests/shell_fixture.h"
#include "engine/audio/audio.h"
#include "engine/lua/lua_state.h"
#include "engine/scene/engine.h"
#include "game/game_user_data_backend.h"
#include "game/kirvolt_engine.h"
#include "game/user_data.h"
#include "platform/device/launch_options.h"

namespace {

using namespace shell_test;
using game_test::SystemLogCapture;

// Compares whole entries, so "currency delegate" does not match "currency delegate none".
bool contains(const Trace& trace, const std::string& entry) {
    return std::find(trace.begin(), trace.end(), entry) != trace.end();
}

SDL_Event windowEvent(uint8_t which) {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = which;
    return event;
}

// Reduces the state of the shell to one line of text, so a sequence of lifecycle steps can be
// compared as a list and a failure shows which part differed at which step.
class LifecycleHandlers : public ShellTest {
protected:
    // What the handlers left: frames, audio, engine, lock, statistics files.
    std::string state() {
        // The controller is dereferenced, so state() may be called only once launch() has created
        // it.
        app::GameViewController& game = *controller->gameViewController();
        // The audio is null before the sound starts and after it shuts down. Both read as "none".
        engine::Audio* audio = engine::Audio::getIfAny();
        size_t files = 0;
        std::error_code ec;
        // With the error_code form, a documents directory that cannot be opened gives the end
        // iterator, and the count stays 0 instead of throwing.
        for (auto it = std::filesystem::directory_iterator(home.documents(), ec);
             it != std::filesystem::directory_iterator(); it.increment(ec))
            files += it->path().filename().string().starts_with("stats_");
        return std::string("frames ") + (view().isAnimationStarted() ? "on" : "off") + ", audio " +
               (audio ? (audio->isPaused() ? "paused" : "playing") : "none") + ", engine " +
               (kt::KirvoltEngine::get().isSuspended() ? "suspended" : "running") + ", lock " +
               (game.isAnimationStateLocked() ? "held" : "free") + ", stats files " + std::to_string(files);
    }

    // Starts the game with frame statistics, runs `steps`, noting the state after each.
    Trace run(const std::vector<std::function<void()>>& steps) {
        // The current options are copied so the headless flag and fixed step are kept. They must
        // be stored before start(), because launch() reads them back.
        platform::LaunchOptions options = platform::launchOptions();
        options.frameStatistics = true;
        platform::setLaunchOptions(options);
        start();
        for (int i = 0; i < 3; ++i) view().drawViewIfAnimating();
        // The first entry is taken before any step, so four steps give five states and index i
        // holds the state after step i.
        Trace states{state()};
        for (const auto& step : steps) {
            step();
            states.push_back(state());
        }
        return states;
    }
};

TEST_F(LifecycleHandlers, WindowEventsAndRecordedLinesGiveTheSameTrace) {
    const Trace expected{
        "frames on, audio playing, engine running, lock free, stats files 0",
        // Resign: statistics saved, frames stopped, audio paused.
        "frames off, audio paused, engine running, lock free, stats files 1",
        // Background: the engine suspended under the lock.
        "frames off, audio paused, engine suspended, lock held, stats files 1",
        // Foreground: lock released, engine resumed, frames still stopped.
        "frames off, audio paused, engine running, lock free, stats files 1",
        // Active: frames, then the audio.
        "frames on, audio playing, engine running, lock free, stats files 1",
    };
    // The steps call the driver directly; the test that follows reaches the same handlers through
    // SDL events. The file count rises to 1 on resigning and then stays, so neither the background
    // step nor the later ones save statistics again.
    const Trace recorded = run({[&] { lifecycle->resignActive(); }, [&] { lifecycle->enterBackground(); },
                                [&] { lifecycle->enterForeground(); }, [&] { lifecycle->becomeActive(); }});
    EXPECT_EQ(recorded, expected);
}

TEST_F(LifecycleHandlers, WindowEventsKeepTheOrderWhateverTheWindowManagerReports) {
    // Created before run() launches the application, so the launch's own activation is among the
    // captured lines.
    SystemLogCapture log;
    // Each event takes the view's own path to the driver, which has to fill in the steps the
    // window manager leaves out. Minimising alone must resign and then enter the background, so
    // the focus loss that follows changes nothing. Gaining the focus must enter the foreground and
    // then activate, so the later restore changes nothing either.
    auto send = [&](uint8_t which) {
        const SDL_Event event = windowEvent(which);
        view().handleEvent(event, *lifecycle);
    };
    // Minimised before the focus loss arrives; focus back before the restore.
    const Trace states = run({[&] { send(SDL_WINDOWEVENT_MINIMIZED); }, [&] { send(SDL_WINDOWEVENT_FOCUS_LOST); },
                              [&] { send(SDL_WINDOWEVENT_FOCUS_GAINED); }, [&] { send(SDL_WINDOWEVENT_RESTORED); }});
    EXPECT_EQ(states, (Trace{
                          "frames on, audio playing, engine running, lock free, stats files 0",
                          "frames off, audio paused, engine suspended, lock held, stats files 1",
                          "frames off, audio paused, engine suspended, lock held, stats files 1",
                          "frames on, audio playing, engine running, lock free, stats files 1",
                          "frames on, audio playing, engine running, lock free, stats files 1",
                      }));
    Trace handlers;
    // The matched prefix has 20 characters and a space follows it, so cutting 21 leaves only the
    // handler's text, such as "did become active".
    for (const std::string& line : log.lines())
        if (line.starts_with("kirvolt: application")) handlers.push_back(line.substr(21));
    // The launch's own activation, then the four handlers once each.
    EXPECT_EQ(handlers, (Trace{"did become active", "will resign active", "did enter background",
                               "will enter foreground", "did become active"}));
}

// The application's notifications over a launch, a background and a foreground:
// one became-active notice per activation, from the platform's side once the
// controller has done its whole handling (so an observer finds the frames and the
// sound back), and from the controller nothing but the pause and the resume.
using ActiveNotifications = LifecycleHandlers;

TEST_F(ActiveNotifications, OneNoticePerActivationAfterTheControllersHandling) {
    Trace posted;
    const std::pair<const char*, const char*> names[] = {
        {fw::BaseApplicationController::kApplicationDidBecomeActiveNotification, "became active"},
        {fw::BaseApplicationController::kGamePausedNotification, "game paused"},
        {fw::BaseApplicationController::kGameResumedNotification, "game resumed"}};
    // All three observers share the address of posted as their owner, so one removeObservers call
    // takes them all away. The launch's notice arrives inside start(), when the controller is
    // already assigned, so state() can be used there.
    for (const auto& [name, label] : names)
        notifications.addObserver(
            name,
            [this, &posted, label = label](const fw::Notification&) {
                posted.push_back(std::string(label) + ": " + state());
            },
            &posted);
    // The first step enters the background without resigning separately. The file count of 1 in
    // the second notice shows that the driver resigned on the way.
    const Trace states = run({[&] { lifecycle->enterBackground(); }, [&] { lifecycle->enterForeground(); },
                              [&] { lifecycle->becomeActive(); },
                              // Repeated window events and the controller called alone post nothing.
                              [&] { lifecycle->becomeActive(); }, [&] { controller->applicationDidBecomeActive(); }});
    // At the launch the sound starts later, with the engine.
    EXPECT_EQ(posted, (Trace{"became active: frames on, audio none, engine running, lock free, stats files 0",
                             "became active: frames on, audio playing, engine running, lock free, stats files 1"}));
    // Index 3 is the state after the third step, the activation. It equals the state the observer
    // saw, so nothing was left to do after the notice.
    EXPECT_EQ(states.at(3), "frames on, audio playing, engine running, lock free, stats files 1");
    // The fixture's destructor terminates the application after posted has gone out of scope, so
    // the observers that write to it must be removed here.
    notifications.removeObservers(&posted);
}

// A store operation holds the frames when the game goes to the background; its
// answer (or its time-out) comes while the engine is suspended: the frames stay
// off until the game is active again.
using OverlappingStoreOperations = LifecycleHandlers;

TEST_F(OverlappingStoreOperations, AStoreAnswerInTheBackgroundRestartsNoFrames) {
    // Both variables live outside the steps, because the step that takes the lock and the one that
    // gives it back must share the key.
    app::GameViewController* game = nullptr;
    unsigned key = 0;
    const Trace states = run({[&] {
                                  // Fetched inside the step because the controller does not exist
                                  // until run() has started the game.
                                  game = controller->gameViewController();
                                  game->stopAnimating();
                                  ASSERT_TRUE(game->lockAnimationStateWithReturnLockKey(key));
                              },
                              [&] { lifecycle->resignActive(); }, [&] { lifecycle->enterBackground(); },
                              [&] {
                                  // The store's answer: its lock given back, its frames asked for.
                                  EXPECT_TRUE(game->unlockAnimationStateWithLockKey(key));
                                  // The engine is still suspended here, so this request must not
                                  // start the frames: the state after the step reads "frames off"
                                  // with the lock free. They come back with the activation, two
                                  // steps later.
                                  game->startAnimating();
                              },
                              [&] { lifecycle->enterForeground(); }, [&] { lifecycle->becomeActive(); }});
    EXPECT_EQ(states, (Trace{
                          "frames on, audio playing, engine running, lock free, stats files 0",
                          "frames off, audio playing, engine running, lock held, stats files 0",
                          "frames off, audio paused, engine running, lock held, stats files 1",
                          "frames off, audio paused, engine suspended, lock held, stats files 1",
                          "frames off, audio paused, engine suspended, lock free, stats files 1",
                          "frames off, audio paused, engine running, lock free, stats files 1",
                          "frames on, audio playing, engine running, lock free, stats files 1",
                      }));
}

// The red channel of the sample's score line, read from its Text's options.
float scoreRed() {
    lua_State* L = engine::lua::LuaState::instance().state;
    // The stack height is remembered so that one lua_settop drops the table and all the fields
    // pushed below, however many there are.
    const int top = lua_gettop(L);
    // The lookups run outside a protected call, so a missing table on the way would raise an error
    // that ends the process. The sample scene must be loaded before this is called.
    kt::KirvoltEngine::get().getLuaTable().push(L);
    lua_getfield(L, -1, "score");
    lua_getfield(L, -1, "options");
    lua_getfield(L, -1, "font_color");
    lua_getfield(L, -1, "r");
    const float red = static_cast<float>(lua_tonumber(L, -1));
    lua_settop(L, top);
    return red;
}

// The sample module's "suspend" dims the score line and "resume" restores it
// (nothing is drawn while suspended, so the dimmed line is never on screen).
TEST_F(LifecycleHandlers, TheSampleSceneDimsItsScoreLineWhileSuspended) {
    start();
    EXPECT_FLOAT_EQ(scoreRed(), 1.0f);
    // Called while active, so the driver passes through resigning first. Likewise, the activation
    // below comes without a separate foreground step and must still resume the engine, which
    // brings the red from 0.5 back to 1.
    lifecycle->enterBackground();
    EXPECT_FLOAT_EQ(scoreRed(), 0.5f);
    lifecycle->becomeActive();
    EXPECT_FLOAT_EQ(scoreRed(), 1.0f);
}

// Told of the termination after the engine and the sound are gone.
struct TerminationWitness : fw::ApplicationControllerAddon {
    // The checks are made during the call, because afterwards everything is gone and the order
    // could no longer be seen. The engine counts as gone once its root is null.
    void applicationWillTerminate() override {
        engineGone = kt::KirvoltEngine::get().getRoot() == nullptr;
        audioGone = engine::Audio::getIfAny() == nullptr;
        told = true;
    }
    bool told = false, engineGone = false, audioGone = false;
};

TEST_F(LifecycleHandlers, TerminateDestroysTheEngineThenShutsTheSoundDownThenTellsTheAddons) {
    start();
    // The test keeps its own share, so the flags can be read after the controller has let the
    // add-on go.
    auto witness = std::make_shared<TerminationWitness>();
    controller->registerAddon(witness);
    // Without sound running beforehand, finding it gone at the termination would prove nothing.
    ASSERT_NE(engine::Audio::getIfAny(), nullptr);
    SystemLogCapture log;
    // The fixture's destructor calls terminate again after the test, so the driver has to accept
    // being told twice.
    lifecycle->terminate();
    EXPECT_TRUE(witness->told);
    EXPECT_TRUE(witness->engineGone);
    EXPECT_TRUE(witness->audioGone);
    EXPECT_TRUE(log.contains("kirvolt: application will resign active")) << "quitting resigns first";
    EXPECT_FALSE(engine::lua::LuaState::instance()) << "the script state outlived the engine";
}

// The bridge controller lets go of the script functions it holds before the
// script state closes: an ad that answers after the termination calls nothing.
TEST_F(LifecycleHandlers, TerminateDropsTheHeldScriptFunctionsBeforeTheScriptsClose) {
    start();
    ASSERT_TRUE(factory.adAddon);
    app::GameBridgeController* bridge = controller->gameBridgeController();
    ASSERT_NE(bridge, nullptr);
    // The script sends the event with a Lua function as its callback. The bridge holds that
    // function and gives the ad add-on a C++ callback in its place, which the recording add-on
    // keeps.
    ASSERT_TRUE(engine::lua::LuaState::instance().runString(
        "local c = GameEventContext('show_gameplay_interstitial')\n"
        "c.parameters = {callback = function() error('called after the end') end}\n"
        "GameBridge.instance():dispatchGameEvent(c)"));
    ASSERT_TRUE(factory.adAddon->interstitialCallback);
    EXPECT_EQ(bridge->heldInterstitialCallbacks(), 1u);
    lifecycle->terminate();
    EXPECT_EQ(bridge->heldInterstitialCallbacks(), 0u);
    EXPECT_FALSE(engine::lua::LuaState::instance());
    // The factory still owns the add-on, so its callback can be called after the scripts have
    // closed. It must find nothing to call, since the Lua function it stood for went with the
    // bridge's held callbacks.
    factory.adAddon->interstitialCallback(fw::ads::kInterstitialFailed, "late");
}

TEST_F(LifecycleHandlers, ACoveringScreenPausesTheSoundAndOnATabletTheFrames) {
    // Both passes use one controller, so the change of device has to be noticed when the pause
    // happens and not only at the launch.
    for (bool tablet : {false, true}) {
        SCOPED_TRACE(tablet ? "tablet" : "phone");
        device.tablet = tablet;
        if (!controller) start();
        controller->registerNotificationForGamePause("web_opened");
        controller->registerNotificationForGamePause("movie_opened");
        controller->registerNotificationForGameResume("web_closed");
        int paused = 0, resumed = 0;
        // The observers write to counters that live for one pass, so they are removed before the
        // pass ends. The address of paused serves as the owner of both.
        notifications.addObserver(
            fw::BaseApplicationController::kGamePausedNotification, [&](const fw::Notification&) { ++paused; },
            &paused);
        notifications.addObserver(
            fw::BaseApplicationController::kGameResumedNotification, [&](const fw::Notification&) { ++resumed; },
            &paused);
        // Two pause notices arrive before any resume, yet the game may be paused only once, and
        // the doubled resume notice below may likewise resume it only once. Both counters
        // therefore end at 1.
        notifications.post("web_opened");
        notifications.post("movie_opened");
        EXPECT_TRUE(engine::Audio::getIfAny()->isPaused());
        // The frames keep running on a phone and stop on a tablet, while the sound is paused on
        // both.
        EXPECT_EQ(view().isAnimationStarted(), !tablet);
        notifications.post("web_closed");
        notifications.post("web_closed");
        EXPECT_FALSE(engine::Audio::getIfAny()->isPaused());
        EXPECT_TRUE(view().isAnimationStarted());
        EXPECT_EQ(paused, 1);
        EXPECT_EQ(resumed, 1);
        notifications.removeObservers(&paused);
        // Taken back so that the tablet pass registers the same names afresh on the same
        // controller.
        controller->unregisterNotificationForGamePause("web_opened");
        controller->unregisterNotificationForGamePause("movie_opened");
        controller->unregisterNotificationForGameResume("web_closed");
    }
}

// A module whose engine table records the sign-in callbacks and whether each
// received the engine that "bindEngine" did.
const char kRecordingModule[] = R"(
calls = {}
return { bindEngine = function(engine, product)
  bound = engine
  engine.lua = {
    onWillChangeUser = function(self, e)
      calls[#calls + 1] = "will:" .. tostring(rawequal(e, bound))
      if failWill then error("refused") end
    end,
    onDidChangeUser = function(self, e) calls[#calls + 1] = "did:" .. tostring(rawequal(e, bound)) end,
  }
end }
)";

// Runs a chunk and returns its result as text: "<error>" when there is no script state or the
// chunk fails, and empty when the result is neither a string nor a number. The chunk must return
// exactly one value, because one value is read and popped; a chunk run only for its effect
// therefore ends with return ''.
std::string luaText(const char* chunk) {
    lua_State* L = engine::lua::LuaState::instance().state;
    if (!L || luaL_dostring(L, chunk) != 0) return "<error>";
    std::string text = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
    lua_pop(L, 1);
    return text;
}

TEST_F(LifecycleHandlers, AGameCenterSignInSwitchesThePlayerAndTellsTheScriptsAfterTheFirst) {
    const std::string module = home.file("signin.lua");
    // The temporary stream closes at the end of the statement, so the module is complete on disk
    // before the launch loads it.
    std::ofstream(module) << kRecordingModule;
    platform::LaunchOptions options = platform::launchOptions();
    options.scriptPath = module;
    platform::setLaunchOptions(options);
    factory.gameCenter = true;
    start();
    ASSERT_TRUE(factory.authAddon);
    auto* backend = dynamic_cast<game::GameUserDataBackend*>(kt::UserData::get()->getBackend());
    ASSERT_NE(backend, nullptr);
    // Sets the player first, then posts the log-in as the service would, since its observers ask
    // the add-on who signed in. The returned text lists all callbacks since calls was last
    // emptied, so it grows over several sign-ins.
    auto signIn = [&](const std::string& player) {
        factory.authAddon->player = player;
        notifications.post(fw::gc::AuthAddon::kLogInNotification, factory.authAddon.get());
        return luaText("return table.concat(calls, ',')");
    };
    EXPECT_EQ(signIn("A"), "") << "the first sign-in after the default player is silent";
    EXPECT_EQ(backend->currentUserName(), "A");
    EXPECT_EQ(signIn("B"), "will:true,did:true");
    EXPECT_EQ(backend->currentUserName(), "B");
    // The list is cumulative, so the same text as after the first B means that no further callback
    // ran.
    EXPECT_EQ(signIn("B"), "will:true,did:true") << "the same player again changes nothing";
    // The engine handed over is not the scripts' to collect.
    lua_gc(engine::lua::LuaState::instance().state, LUA_GCCOLLECT, 0);
    clock.advance(1.0 / 60);
    // Drawing a frame after the forced collection shows that the engine is still alive and
    // running.
    EXPECT_TRUE(view().drawViewIfAnimating());
    EXPECT_NE(kt::KirvoltEngine::get().getRoot(), nullptr);
    // A failing callback does not stop the switch.
    luaText("failWill = true; calls = {}; return ''");
    // The list was emptied just before, so these entries belong to C alone. The first callback
    // notes its call before it raises the error, and the second one still runs.
    EXPECT_EQ(signIn("C"), "will:true,did:true");
    EXPECT_EQ(backend->currentUserName(), "C");
}

using AdPlacementSetup = ShellTest;

// Each zone has a short name of its own, so a trace line shows whether a zone was read from these
// settings, like GZ, or is a fixed one, like zone-iphone-gameplay.
const char kAdSettings[] = R"({
  "advertisement": [ { "name": "ad_mediation", "iphone": "PUB", "values": [
      { "name": "news", "iphone": "NEWS" }, { "name": "startup_interstitial", "iphone": "SZ" },
      { "name": "gameplay_interstitial", "iphone": "GZ" }, { "name": "main_menu", "iphone": "MZ" } ] } ]
})";

TEST_F(AdPlacementSetup, WithoutAPublisherThereIsNoAdAddonNoPlacementAndNoPromotionFlag) {
    useSettings(R"({ "advertisement": [ { "name": "ad_mediation", "iphone": "" } ] })");
    launch();
    // The search is for a part of the line, so it covers the factory's "make ad_network(" entry as
    // well as every form of interstitial and banner line.
    for (const std::string& e : trace) {
        EXPECT_EQ(e.find("ad_network"), std::string::npos) << e;
        EXPECT_EQ(e.find("interstitial"), std::string::npos) << e;
        EXPECT_EQ(e.find("banner"), std::string::npos) << e;
    }
    // The promotion flag must be absent altogether, which is different from being stored as false.
    EXPECT_FALSE(controller->hasAdNetworkAddon());
    EXPECT_FALSE(kt::UserData::get()->hasFirstLaunchDuringFreePromotion());
}

TEST_F(AdPlacementSetup, TheNewsBannerSitsByDevice) {
    useSettings(kAdSettings);
    // Set before the launch, since the banner is registered during it. A phone gets 72,440 and
    // 84x70 instead, as the buyout test shows.
    device.tablet = true;
    launch();
    EXPECT_TRUE(contains(trace, "banner PUB NEWS at 152,932 size 184x140 refresh 60 location 6 none"));
}

TEST_F(AdPlacementSetup, AfterABuyoutOnlyTheNewsBannerComesBack) {
    useSettings(kAdSettings);
    launch();
    ASSERT_TRUE(controller->hasAdNetworkAddon());
    EXPECT_TRUE(
        contains(trace, "interstitial gameplay_interstitial zone-iphone-gameplay interval 1.000000+global 30.000000"));
    // Emptied so that the comparison below sees only what the buyout causes. The exact match then
    // also proves that no interstitial and no menu banner return.
    trace.clear();
    notifications.post(fw::store::AdBuyoutAddon::kAdBuyoutSuccessfulNotification);
    EXPECT_EQ(trace, (Trace{"unregisterAllAds", "banner PUB NEWS at 72,440 size 84x70 refresh 60 location 6 none"}));
    // Every zone from the settings, for the variant that reads them all.
    trace.clear();
    // Called directly on the recording add-on. It takes SZ and GZ from the settings, whereas the
    // launch above registered the gameplay interstitial under zone-iphone-gameplay.
    controller->installAdsWithAddon(*factory.adAddon);
    EXPECT_EQ(trace, (Trace{"interstitial startup_interstitial SZ none",
                            "background interstitial startup_interstitial background",
                            "interstitial gameplay_interstitial GZ interval 1.000000+global 30.000000",
                            "banner main_menu MZ refresh -1 location 4 none"}));
}

// The menu's banner comes from its zone in the settings, only with the paid
// placements; the currency relay is set up with any ad add-on.
TEST_F(AdPlacementSetup, TheMainMenuBannerComesFromItsZoneUnlessAdsAreDisabled) {
    useSettings(kAdSettings);
    for (const bool disabled : {false, true}) {
        SCOPED_TRACE(disabled ? "ads disabled" : "ads on");
        // On the second pass the first controller is still there. It is taken down in the same
        // order as in the fixture's destructor, the driver before the controller.
        if (lifecycle) lifecycle->terminate();
        lifecycle.reset();
        controller.reset();
        trace.clear();
        // The steps of launch() are written out because adsDisabled has to be set after the
        // controller is made and before it finishes launching, when the placements are registered.
        controller = std::make_unique<TracedController>(*runtime, factory, view(), trace);
        controller->adsDisabled = disabled;
        lifecycle = std::make_unique<app::LifecycleDriver>(*controller);
        controller->applicationDidFinishLaunching(platform::launchOptions());
        int banners = 0;
        // Searching backwards from position 0 can match only at the start of the line, so this
        // counts the lines that begin with the text.
        for (const std::string& e : trace) banners += e.rfind("banner main_menu", 0) == 0;
        EXPECT_EQ(banners, disabled ? 0 : 1);
        EXPECT_EQ(contains(trace, "banner main_menu MZ refresh -1 location 4 none"), !disabled);
        EXPECT_TRUE(contains(trace, "currency types shields"));
        // Each launch replaces the factory's add-on, so this one belongs to the current pass.
        ASSERT_TRUE(factory.adAddon);
        EXPECT_NE(factory.adAddon->currencyDelegate, nullptr);
    }
    // The controller going clears the relay's delegate first.
    lifecycle->terminate();
    lifecycle.reset();
    controller.reset();
    // The factory's share keeps the add-on alive, so its delegate can still be read here. Had the
    // pointer been left set, it would refer to a relay that went with the controller.
    EXPECT_EQ(factory.adAddon->currencyDelegate, nullptr);
}

TEST_F(AdPlacementSetup, WithoutItsZoneThereIsNoMainMenuBanner) {
    useSettings(R"({ "advertisement": [ { "name": "ad_mediation", "iphone": "PUB", "values": [
        { "name": "news", "iphone": "NEWS" } ] } ] })");
    launch();
    ASSERT_TRUE(controller->hasAdNetworkAddon());
    for (const std::string& e : trace) EXPECT_NE(e.rfind("banner main_menu", 0), 0u) << e;
    // The whole entry must match, and a null delegate would have been traced as "currency delegate
    // none", so a relay was set even without the menu banner.
    EXPECT_TRUE(contains(trace, "currency delegate"));
}

// The promotion window is local time: the tests run in UTC.
class AdPlacementSetupFreePromotion : public ShellTest {
protected:
    AdPlacementSetupFreePromotion() {
        const char* tz = std::getenv("TZ");
        // Copied before setenv, which may invalidate the pointer that getenv returned. The
        // separate flag tells an unset TZ from an empty one, so the destructor can restore either.
        oldZone = tz ? tz : "";
        hadZone = tz != nullptr;
        setenv("TZ", "UTC", 1);
        // Makes the C library read the changed TZ, so that local dates are worked out in UTC from
        // here on.
        tzset();
        useSettings(kAdSettings);
    }
    ~AdPlacementSetupFreePromotion() override {
        if (hadZone)
            setenv("TZ", oldZone.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // A launch on `day` of October 2013 at noon, after `previousLaunches`.
    void launchOn(int day, int previousLaunches) {
        // A count of 0 makes the coming launch the first one. It must be stored before the launch
        // reads it.
        defaults->setInteger(fw::ApplicationController::kLaunchCountKey, previousLaunches);
        // Advancing by the difference puts the wall clock exactly at noon of the given day. From 1
        // to 3 October that is 48 hours.
        clock.advance(app::localDate(2013, 10, day, 12) - clock.wall());
        trace.clear();
        if (lifecycle) lifecycle->terminate();
        lifecycle.reset();
        controller.reset();
        launch();
    }
    // Tells the promotion apart by the startup interstitial's zone: zone-iphone-promo-startup with
    // it, zone-iphone-startup without.
    bool promotionZones() const {
        return contains(trace, "interstitial startup_interstitial zone-iphone-promo-startup none");
    }

    std::string oldZone;
    bool hadZone = false;
};

TEST_F(AdPlacementSetupFreePromotion, AFirstLaunchInsideTheWindowKeepsThePromotionOnLaterLaunches) {
    // Both ends belong to the window: it opens on 27 September at 02:00 and closes on 2 October at
    // 23:00, and one second later is already outside. Noon on 1 October is therefore inside and
    // noon on 3 October outside.
    EXPECT_FALSE(app::inFreePromotionWindow(app::localDate(2013, 9, 27, 1)));
    EXPECT_TRUE(app::inFreePromotionWindow(app::localDate(2013, 9, 27, 2)));
    EXPECT_TRUE(app::inFreePromotionWindow(app::localDate(2013, 10, 2, 23)));
    EXPECT_FALSE(app::inFreePromotionWindow(app::localDate(2013, 10, 2, 23) + 1));
    launchOn(1, 0);
    EXPECT_TRUE(kt::UserData::get()->isFirstLaunchDuringFreePromotion());
    EXPECT_TRUE(promotionZones());
    // The date is past the window and one launch is already counted, so only the flag stored by
    // the launch before can still select the promotion zone.
    launchOn(3, 1);
    EXPECT_TRUE(promotionZones()) << "the stored flag holds after the window";
}

TEST_F(AdPlacementSetupFreePromotion, AFirstLaunchAfterTheWindowStoresFalse) {
    launchOn(3, 0);
    // The launch stores its answer even when it is no. Having the flag and its value are checked
    // separately, because a missing flag would not show that the decision was made.
    EXPECT_TRUE(kt::UserData::get()->hasFirstLaunchDuringFreePromotion());
    EXPECT_FALSE(kt::UserData::get()->isFirstLaunchDuringFreePromotion());
    EXPECT_TRUE(contains(trace, "interstitial startup_interstitial zone-iphone-startup none"));
}

TEST_F(AdPlacementSetupFreePromotion, ASecondLaunchInsideTheWindowWithNoStoredFlagStoresFalse) {
    // The date lies inside the window, but one launch is already counted, so this is not a first
    // launch and the date alone must not grant the promotion.
    launchOn(1, 1);
    EXPECT_TRUE(kt::UserData::get()->hasFirstLaunchDuringFreePromotion());
    EXPECT_FALSE(kt::UserData::get()->isFirstLaunchDuringFreePromotion());
    EXPECT_FALSE(promotionZones());
}

}  // namespace
