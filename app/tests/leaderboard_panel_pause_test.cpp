// The local leaderboard's panel covers the game as the other covering screens do:
// its opened notification pauses the game by the shell's rule (the sound; on a
// tablet the frames too), its closed one resumes it, and the bridge log says so.
// In process over the shell with a scripted presenter, and kirvolt run as a
// process through the sample scene's Scores button.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/bridge/bridge_log.h"
#include "app/tests/kirvolt_process.h"
#include "app/tests/shell_fixture.h"
#include "engine/audio/audio.h"
#include "framework/gc/game_kit_gc.h"
#include "framework/gc/local_gc.h"
#include "framework/testing/service_fakes.h"

namespace {

using fw::gc::GameKitAuthAddon;
using fw::gc::GameKitLeaderboardAddon;
using fw::gc::LocalGameCenter;
using kirvolt_test::fileText;
using kirvolt_test::occurrences;

constexpr const char* kClassic = "com.example.arcadewalls.classic";
constexpr const char* kJungle = "com.example.arcadewalls.jungle";

// The shell started with a bridge log, and the leaderboard service with its two
// add-ons as the factory makes them, its panels on a scripted presenter.
class LeaderboardPanelPause : public shell_test::ShellTest {
protected:
    // A new bridge log (its own file) and a new service with its add-ons, signed in.
    void showWithLeaderboard(const std::string& logName) {
        if (!controller) start();
        std::string error;
        logPath = home.file(logName);
        log = engine::BridgeLog::open(
            logPath, [] { return 0u; }, error);
        ASSERT_TRUE(log) << error;
        controller->setBridgeLog(log.get());
        service = std::make_shared<LocalGameCenter>(
            loop, clock, &presenter,
            LocalGameCenter::Options{home.file("Library/LocalGameCenter/service.plist"),
                                     "alice",
                                     "INSTALL",
                                     {kClassic, kJungle},
                                     &notifications,
                                     controller.get()});
        auth = std::make_shared<GameKitAuthAddon>(service, notifications);
        gc = std::make_shared<GameKitLeaderboardAddon>(
            GameKitLeaderboardAddon::Context{service, notifications, clock, loop, [this] { return auth.get(); },
                                             &presenter, home.file("Documents/QVGameKit/qvgamekit.plist")});
        gc->enableLeaderboards();
        auth->authenticate();
        // The service answers on later turns, an answer's work setting more.
        for (int i = 0; i < 100 && loop.runDueTimers() > 0; ++i) {
        }
        ASSERT_TRUE(auth->isAuthenticated());
    }
    void dropLeaderboard() {
        gc.reset();
        auth.reset();
        service.reset();
    }
    void TearDown() override {
        dropLeaderboard();
        if (controller) controller->setBridgeLog(nullptr);
    }

    // The bridge log's pause lines, the sound and the frames.
    std::string state() {
        const std::string text = fileText(logPath);
        engine::Audio* audio = engine::Audio::getIfAny();
        return std::to_string(occurrences(text, " game paused\n")) + " paused " +
               std::to_string(occurrences(text, " game resumed\n")) + " resumed, sound " +
               (audio ? (audio->isPaused() ? "paused" : "playing") : "none") + ", frames " +
               (view().isAnimationStarted() ? "on" : "off") + (controller->isGamePaused() ? ", game paused" : "");
    }

    fw::testing::Transcript transcript;
    fw::testing::ScriptedPresenter presenter{transcript, &loop};
    std::string logPath;
    std::unique_ptr<engine::BridgeLog> log;
    std::shared_ptr<LocalGameCenter> service;
    std::shared_ptr<GameKitAuthAddon> auth;
    std::shared_ptr<GameKitLeaderboardAddon> gc;
};

TEST_F(LeaderboardPanelPause, ThePanelPausesTheGameUntilItsScreenEnds) {
    // Done: the panel's last button.
    const auto pressDone = [this] {
        const fw::ui::PanelId panel = service->screenPanel();
        presenter.pressPanelButton(panel, static_cast<int>(presenter.panels.at(panel).buttons.size()) - 1);
    };
    struct Row {
        const char* name;
        bool tablet;
        // Ends the screen shown.
        std::function<void()> close;
    };
    const Row rows[] = {
        {"Done on a phone", false, pressDone},
        {"Done on a tablet", true, pressDone},
        {"the player closes the panel", true, [this] { presenter.closePanel(service->screenPanel()); }},
        {"the add-on dismisses it", false, [this] { gc->leaderboardViewControllerDidFinish(); }},
        {"the service goes with it up", true, [this] { dropLeaderboard(); }},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        device.tablet = row.tablet;
        showWithLeaderboard("bridge" + std::to_string(++n) + ".log");
        const std::string running = state();
        EXPECT_EQ(running, "0 paused 0 resumed, sound playing, frames on");

        gc->displayLeaderboardUI(std::string(kClassic));
        ASSERT_NE(service->screenPanel(), 0u);
        const std::string covered =
            std::string("1 paused 0 resumed, sound paused, frames ") + (row.tablet ? "off" : "on") + ", game paused";
        EXPECT_EQ(state(), covered);

        // Switching boards replaces the panel, not the screen: the game stays paused, once.
        const fw::ui::PanelId first = service->screenPanel();
        ASSERT_TRUE(presenter.pressPanelButton(first, 1));
        EXPECT_EQ(service->screenBoard(), kJungle);
        EXPECT_NE(service->screenPanel(), first);
        EXPECT_EQ(state(), covered);

        row.close();
        EXPECT_EQ(state(), "1 paused 1 resumed, sound playing, frames on");
        // Nothing of the panel is left to resume twice.
        if (service) gc->leaderboardViewControllerDidFinish();
        EXPECT_EQ(state(), "1 paused 1 resumed, sound playing, frames on");
        dropLeaderboard();
    }
}

// A panel that cannot be shown (no presenter) and the achievements' panel leave
// the game running.
TEST_F(LeaderboardPanelPause, NoPanelShownNoPause) {
    showWithLeaderboard("bridge.log");
    gc->enableAchievements();
    gc->displayAchievementsUI();
    ASSERT_NE(service->screenPanel(), 0u);
    EXPECT_EQ(state(), "0 paused 0 resumed, sound playing, frames on");
    gc->achievementViewControllerDidFinish();

    LocalGameCenter blind(
        loop, clock, nullptr,
        LocalGameCenter::Options{
            home.file("blind.plist"), "alice", "INSTALL", {kClassic}, &notifications, controller.get()});
    blind.presentLeaderboard(kClassic, [] {});
    EXPECT_EQ(state(), "0 paused 0 resumed, sound playing, frames on");
}

// kirvolt with a signed-in local player: a tap on Scores shows the leaderboard,
// the bridge log has the game paused after the event and resumed only by the
// quit, and on a tablet the game's frames stop from there.
TEST(LeaderboardPanelPauseScene, TheScoresTapPausesTheGame) {
    const std::optional<kirvolt_test::Point> scores = kirvolt_test::serviceButtonCentre("Scores");
    ASSERT_TRUE(scores) << "the scene has no Scores button";
    int drawn[2] = {0, 0};
    for (bool tablet : {false, true}) {
        SCOPED_TRACE(tablet ? "tablet" : "phone");
        kirvolt_test::ScratchDir dir;
        // At frame 60 the quiet sign-in (0.5 s after the game's screen) is done.
        std::ofstream(dir.path + "/tap.txt")
            << "59 begin 1 " << scores->x << " " << scores->y << "\n60 end 1 " << scores->x << " " << scores->y << "\n";
        const kirvolt_test::ProcessRun run = kirvolt_test::runHeadless(
            dir, std::string("--headless --fixed-step=0.0166666667 --frames=150 --gc-profile=alice "
                             "--bridge-log=bridge.log --input-replay=tap.txt --frame-stats") +
                     (tablet ? " --tablet" : ""));
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(occurrences(run.output, "CoveringScreens: __qv_gc_leaderboard_opened"), 1u) << run.output;
        const std::string text = fileText(dir.path + "/bridge.log");
        const size_t event = text.find(" event leaderboard_ui");
        const size_t paused = text.find(" game paused\n");
        ASSERT_NE(event, std::string::npos) << text;
        ASSERT_NE(paused, std::string::npos) << text;
        EXPECT_LT(event, paused);
        EXPECT_EQ(occurrences(text, " game paused\n"), 1u) << text;
        // Paused to the end: only the quit, as the service goes, resumes it.
        const size_t resumed = text.find(" game resumed\n");
        ASSERT_NE(resumed, std::string::npos) << text;
        EXPECT_EQ(text.find('\n', resumed + 1), text.size() - 1) << text;
        drawn[tablet] = kirvolt_test::gameFramesDrawn(dir);
    }
    // The phone's game draws every frame; the tablet's stops at the tap (the
    // panel's own frames are not the game's).
    EXPECT_GT(drawn[0], 140);
    EXPECT_GT(drawn[1], 0);
    EXPECT_LT(drawn[1], 100);
}

}  // namespace
